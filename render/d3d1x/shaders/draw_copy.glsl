// Copy pixels, with a separate alpha image when a third texture is given.
void main()
{
    vec4 c = texture(t0, vtc[0]);
#if tex_SLOTS == 3
    c *= texture(t2, vtc[2]).a;
#endif
    fragColor = mix(c, texture(t1, vtc[1]), 0.0);
}
