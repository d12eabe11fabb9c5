// One blur pass: a box of fsize.x taps along texscale (the filter passes refine the kernel).
void main()
{
    vec4 sum = vec4(0.0);
    int taps = max(int(pc[fsize_REG].x), 1);
    for (int i = 0; i < taps; ++i)
        sum += texture(t0, vtc[0] + (float(i) - 0.5 * float(taps - 1)) * pc[texscale_REG].xy);
    fragColor = sum / float(taps);
}
