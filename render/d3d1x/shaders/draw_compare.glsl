// Compare: the byte-wise difference of two images; equal colours with a different alpha give white
// with the alpha difference.
void main()
{
    vec4 a = floor(texture(t0, vtc[0]) * 255.0 + 0.5), b = floor(texture(t1, vtc[1]) * 255.0 + 0.5);
    vec4 d = mod(a - b + 256.0, 256.0);
    if (all(equal(d.rgb, vec3(0.0))) && d.a != 0.0)
        fragColor = vec4(1.0, 1.0, 1.0, d.a / 255.0);
    else
        fragColor = vec4(d.rgb / 255.0, 1.0);
}
