// Gradient glow and bevel: the blurred alpha (glow) or its difference across the offset (bevel)
// looks up the gradient.
void main()
{
    const uint key = FAMILY_KEY;
    vec2 ts = pc[texscale_REG].xy;
    vec2 off = pc[offset_REG].xy * ts;
    float t;
    if ((key & 0xFF0000u) == 0x340000u)
    {
        float hi = boxSample(t2, vtc[0] - off, pc[fsize_REG], ts, false).a;
        float lo = boxSample(t2, vtc[0] + off, pc[fsize_REG], ts, false).a;
        t = clamp(0.5 + 0.5 * (hi - lo) * pc[fsize_REG].z, 0.0, 1.0);
    }
    else
        t = clamp(boxSample(t2, vtc[0] + off, pc[fsize_REG], ts, false).a * pc[fsize_REG].z, 0.0, 1.0);
    vec4 g = premultiply(texture(t0, vec2(t, 0.5)));
    vec4 src = texture(t1, vtc[0] * pc[srctexscale_REG].xy);
    g = composeEffect(g, src, (key & 0x1000u) != 0u, (key & 0x400u) != 0u, (key & 0x2000u) != 0u);
    fragColor = cxformPremultiplied(g, vcxmul, vcxadd);
}
