// The vertex shader always passes a colour transform here.
void main()
{
    vec4 c = clamp(sampleTex(t0, vtc[0]) * vcolor * vcxmul + vcxadd, 0.0, 1.0);
    fragColor = finishFill(c);
}
