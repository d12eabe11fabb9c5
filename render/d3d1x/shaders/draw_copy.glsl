// Copy pixels: the source over the destination by its alpha (times the alpha image's); a destination
// with alpha takes the source's alpha, or merges it with its own.
void main()
{
    const uint key = FAMILY_KEY;
    vec4 s = texture(t0, vtc[0]);
    vec4 d = texture(t1, vtc[1]);
    float a = s.a;
#if tex_SLOTS == 3
    a *= texture(t2, vtc[2]).a;
#endif
    float w = 1.0;
    if ((key & 0x20u) == 0u)
        w = (key & 0x40u) != 0u ? (1.0 - a) * d.a + a : a;
    fragColor = w > 0.0 ? vec4(mix(d.rgb, s.rgb, a / w), w) : vec4(0.0);
}
