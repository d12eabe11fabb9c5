void main()
{
    fragColor = finishFill(pc[cxmul_REG]);
}
