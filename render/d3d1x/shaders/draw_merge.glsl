// Merge (and copy channel): each output channel weighs the source's and the destination's channels
// by one row of each matrix.
void main()
{
    vec4 s = texture(t0, vtc[0]), d = texture(t1, vtc[1]);
    vec4 r;
    for (int k = 0; k < 4; ++k)
        r[k] = dot(pc[cxmul_REG + k], s) + dot(pc[cxmul1_REG + k], d);
    // Whole levels rounded down, as the software path shifts: the exact sums are multiples of 1/256 of
    // a level, so half of that absorbs the float error without reaching the next level.
    fragColor = clamp(floor(r * 255.0 + 1.0 / 512.0) / 255.0, 0.0, 1.0);
}
