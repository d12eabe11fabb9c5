// Drop shadow and glow: the blurred alpha, moved by the offset, in the shadow colour.
void main()
{
    const uint key = FAMILY_KEY;
    bool inner = (key & 0x800u) != 0u;
    bool knockout = (key & 0x2000u) != 0u;
    bool hide = (key & 0x2400u) == 0x2400u;
    float blurred = boxSample(t1, vtc[0] + pc[offset_REG].xy * pc[texscale_REG].xy, pc[fsize_REG], pc[texscale_REG].xy,
                              false).a;
    vec4 src = texture(t0, vtc[0] * pc[srctexscale_REG].xy);
    float a = clamp((inner ? 1.0 - blurred : blurred) * pc[fsize_REG].z, 0.0, 1.0);
    vec4 shadow = premultiply(pc[scolor_REG]) * a;
    vec4 c = hide ? shadow : composeEffect(shadow, src, inner, false, knockout);
    fragColor = cxformPremultiplied(c, vcxmul, vcxadd);
}
