// Shadow and glow: the blurred alpha at an offset, in the shadow colour, under the source.
void main()
{
    float a = texture(t1, (vtc[0] - pc[offset_REG].xy) * pc[texscale_REG].xy).a * pc[fsize_REG].w;
    vec4 src = texture(t0, vtc[0] * pc[srctexscale_REG].xy);
    vec4 shadow = pc[scolor_REG] * clamp(a, 0.0, 1.0);
    fragColor = src + shadow * (1.0 - src.a);
}
