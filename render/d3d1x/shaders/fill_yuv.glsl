// Video planes (luma, two chroma, optionally alpha) in video range, converted with BT.601.
void main()
{
    float y = 1.164 * (sampleTex(t0, vtc[0]).r - 16.0 / 255.0);
    float u = sampleTex(t1, vtc[0]).r - 128.0 / 255.0;
    float v = sampleTex(t2, vtc[0]).r - 128.0 / 255.0;
    vec3 rgb = vec3(y + 1.596 * v, y - 0.392 * u - 0.813 * v, y + 2.017 * u);
#if PLANES == 4
    float a = sampleTex(t3, vtc[0]).r;
#else
    float a = 1.0;
#endif
    fragColor = finishFill(vec4(clamp(rgb, 0.0, 1.0), a));
}
