// Blend-mode layer: the source over the destination under the layer's colour transform.
void main()
{
    vec4 d = texture(t0, vtc[0]);
    vec4 s = clamp(texture(t1, vtc[1]) * pc[cxmul_REG] + pc[cxadd_REG] * texture(t1, vtc[1]).a, 0.0, 1.0);
    fragColor = s + d * (1.0 - s.a);
}
