// Gradient glow and bevel: the blurred alpha looks up the gradient.
void main()
{
    float a = texture(t2, (vtc[0] - pc[offset_REG].xy) * pc[texscale_REG].xy).a * pc[fsize_REG].w;
    vec4 g = texture(t0, vec2(clamp(a, 0.0, 1.0), 0.5));
    vec4 src = texture(t1, vtc[0] * pc[srctexscale_REG].xy);
    fragColor = src + g * (1.0 - src.a);
}
