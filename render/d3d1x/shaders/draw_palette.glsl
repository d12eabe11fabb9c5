// Palette map: each channel of the source looks up its row of the palette.
void main()
{
    vec4 s = texture(t0, vtc[0]);
    fragColor = texture(t1, vec2(s.r, 0.125)) + texture(t1, vec2(s.g, 0.375)) + texture(t1, vec2(s.b, 0.625)) +
                texture(t1, vec2(s.a, 0.875));
}
