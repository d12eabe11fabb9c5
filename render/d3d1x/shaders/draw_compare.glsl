// Compare: the difference of two images.
void main()
{
    fragColor = abs(texture(t0, vtc[0]) - texture(t1, vtc[1]));
}
