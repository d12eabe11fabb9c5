// Premultiplied colour from a straight picture: each colour channel times the alpha.
void main()
{
    vec4 s = texture(t0, vtc[0]);
    fragColor = vec4(s.rgb * s.a, s.a);
}
