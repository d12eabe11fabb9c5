// Straight colour from a premultiplied picture: each colour channel divided by the alpha.
void main()
{
    vec4 s = texture(t0, vtc[0]);
    fragColor = s.a > 0.0 ? vec4(min(s.rgb / s.a, vec3(1.0)), s.a) : vec4(0.0);
}
