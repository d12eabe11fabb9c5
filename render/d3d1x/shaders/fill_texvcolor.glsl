// The image and the vertex colour cross-faded by the factor colour's first channel, the weight of the
// first style (the image) of a mesh that joins an image style and a colour style.
void main()
{
    fragColor = finishFill(mix(vcolor, sampleTex(t0, vtc[0]), vfactor.r));
}
