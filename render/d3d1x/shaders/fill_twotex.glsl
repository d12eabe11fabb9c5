// Two images cross-faded by the factor colour's first channel, the weight of the first style.
void main()
{
    fragColor = finishFill(mix(sampleTex(t1, vtc[1]), sampleTex(t0, vtc[0]), vfactor.r));
}
