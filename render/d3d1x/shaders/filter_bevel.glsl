// Bevel: highlight and shadow from the blurred alpha at opposite offsets.
void main()
{
    vec2 tc = vtc[0] * pc[texscale_REG].xy;
    float hi = texture(t1, tc - pc[offset_REG].xy).a;
    float lo = texture(t1, tc + pc[offset_REG].xy).a;
    float d = clamp((hi - lo) * pc[fsize_REG].w, -1.0, 1.0);
    vec4 src = texture(t0, vtc[0] * pc[srctexscale_REG].xy);
    vec4 c = d > 0.0 ? pc[scolor_REG] * d : pc[scolor2_REG] * -d;
    fragColor = src + c * (1.0 - src.a);
}
