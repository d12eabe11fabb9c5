// Blend-mode layer: the layer's colour (as drawn, straight) blended with the target below it.
void main()
{
    vec4 s = clamp(texture(t1, vtc[0]) * pc[cxmul_REG] + pc[cxadd_REG], 0.0, 1.0);
    fragColor = compositeLayer(FAMILY_KEY, s, texture(t0, vtc[1]));
}
