void main()
{
    fragColor = finishFill(sampleTex(t0, vtc[0]) * vcolor);
}
