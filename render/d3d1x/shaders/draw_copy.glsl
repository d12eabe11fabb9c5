// Copy pixels: the source over the destination by its alpha (times the alpha image's); a destination
// with alpha takes the source's alpha, or merges it with its own.
void main()
{
    const uint key = FAMILY_KEY;
    vec4 s = texture(t0, vtc[0]);
    vec4 d = texture(t1, vtc[1]);
    // In whole levels, as the software path weighs them: the alpha image's level plus one, in 256ths.
    float a = floor(s.a * 255.0 + 0.5);
#if tex_SLOTS == 3
    a = floor(a * (floor(texture(t2, vtc[2]).a * 255.0 + 0.5) + 1.0) / 256.0);
#endif
    float w = 255.0;
    if ((key & 0x20u) == 0u)
        w = (key & 0x40u) != 0u ? floor((255.0 - a) * (floor(d.a * 255.0 + 0.5) / 255.0) + a) : a;
    // The software blend in levels: d + (s - d) * a / w, a half level up, rounded down.
    vec3 dl = floor(d.rgb * 255.0 + 0.5), sl = floor(s.rgb * 255.0 + 0.5);
    vec3 v = floor(dl + (sl - dl) * (a / w) + 0.5);
    fragColor = w > 0.0 ? vec4(v / 255.0, w / 255.0) : vec4(0.0);
}
