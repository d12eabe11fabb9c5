// Palette map: each channel's byte picks an entry of its row; the four entries add up as 32-bit
// 0xAARRGGBB words, carries from one channel into the next included.
uint paletteWord(vec2 at)
{
    uvec4 e = uvec4(floor(texture(t0, at) * 255.0 + 0.5));
    return (e.a << 24) | (e.r << 16) | (e.g << 8) | e.b;
}

void main()
{
    vec4 s = floor(texture(t1, vtc[0]) * 255.0 + 0.5);
    vec4 u = (s + 0.5) / 256.0;
    uint w = paletteWord(vec2(u.r, 0.125)) + paletteWord(vec2(u.g, 0.375)) + paletteWord(vec2(u.b, 0.625)) +
             paletteWord(vec2(u.a, 0.875));
    fragColor = vec4(float((w >> 16) & 255u), float((w >> 8) & 255u), float(w & 255u), float(w >> 24)) / 255.0;
}
