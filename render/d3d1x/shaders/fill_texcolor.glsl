// Fill kind 12 draws one-byte alpha images (raster glyphs), held in a single-channel texture: the
// coverage is in its first channel and the colour comes from the vertex. The vertex shader always
// passes a colour transform here.
void main()
{
    vec4 c = clamp(vec4(1.0, 1.0, 1.0, sampleTex(t0, vtc[0]).r) * vcolor * vcxmul + vcxadd, 0.0, 1.0);
    fragColor = finishFill(c);
}
