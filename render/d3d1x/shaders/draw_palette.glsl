// Palette map: each channel's byte picks an entry of its row; the four entries add up.
void main()
{
    vec4 s = floor(texture(t1, vtc[0]) * 255.0 + 0.5);
    vec4 u = (s + 0.5) / 256.0;
    fragColor = min(texture(t0, vec2(u.r, 0.125)) + texture(t0, vec2(u.g, 0.375)) + texture(t0, vec2(u.b, 0.625)) +
                        texture(t0, vec2(u.a, 0.875)),
                    vec4(1.0));
}
