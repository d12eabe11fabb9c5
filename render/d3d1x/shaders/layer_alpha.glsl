// Layer mode with an alpha image: the source keeps the alpha image's coverage.
void main()
{
    fragColor = texture(t1, vtc[1]) * vcxmul * texture(t0, vtc[0]).a;
}
