// Merge: two channel matrices over the source and destination images.
void main()
{
    mat4 a = mat4(pc[cxmul_REG], pc[cxmul_REG + 1], pc[cxmul_REG + 2], pc[cxmul_REG + 3]);
    mat4 b = mat4(pc[cxmul1_REG], pc[cxmul1_REG + 1], pc[cxmul1_REG + 2], pc[cxmul1_REG + 3]);
    fragColor = clamp(a * texture(t0, vtc[0]) + b * texture(t1, vtc[1]), 0.0, 1.0);
}
