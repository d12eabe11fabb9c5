// Two images cross-faded by the factor colour's first channel.
void main()
{
    fragColor = finishFill(mix(sampleTex(t0, vtc[0]), sampleTex(t1, vtc[1]), vfactor.r));
}
