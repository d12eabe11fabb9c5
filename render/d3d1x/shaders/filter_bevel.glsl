// Bevel: highlight and shadow where the blurred alpha differs at opposite offsets.
void main()
{
    const uint key = FAMILY_KEY;
    vec2 ts = pc[texscale_REG].xy;
    vec2 off = pc[offset_REG].xy * ts;
    // The offset points away from the light: the highlight lies where the object is ahead of it.
    float hi = boxSample(t1, vtc[0] - off, pc[fsize_REG], ts, false).a;
    float lo = boxSample(t1, vtc[0] + off, pc[fsize_REG], ts, false).a;
    float d = clamp((hi - lo) * pc[fsize_REG].z, -1.0, 1.0);
    vec4 c = d > 0.0 ? premultiply(pc[scolor_REG]) * d : premultiply(pc[scolor2_REG]) * -d;
    vec4 src = texture(t0, vtc[0] * pc[srctexscale_REG].xy);
    c = composeEffect(c, src, (key & 0x1000u) != 0u, (key & 0x400u) != 0u, (key & 0x2000u) != 0u);
    fragColor = cxformPremultiplied(c, vcxmul, vcxadd);
}
