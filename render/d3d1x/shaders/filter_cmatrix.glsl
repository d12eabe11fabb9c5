// Colour matrix over premultiplied colour: unpremultiply, transform, premultiply.
void main()
{
    vec4 c = texture(t0, vtc[0]);
    if (c.a > 0.0)
        c.rgb /= c.a;
    mat4 m = mat4(pc[cxmul_REG], pc[cxmul_REG + 1], pc[cxmul_REG + 2], pc[cxmul_REG + 3]);
    c = clamp(m * c + pc[cxadd_REG], 0.0, 1.0);
    fragColor = vec4(c.rgb * c.a, c.a);
}
