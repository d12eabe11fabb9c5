// "Layer" with alpha and erase children: the layer keeps the alpha image's coverage.
void main()
{
    vec4 c = cxformPremultiplied(texture(t1, vtc[0]), vcxmul, vcxadd);
    fragColor = c * texture(t0, vtc[1]).a;
}
