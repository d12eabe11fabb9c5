// Colour matrix over straight colour: the premultiplied input is divided by its alpha, the rows of
// weights and the offsets (with the node's colour transform folded in by the HAL, its alpha on the
// alpha row only) give a straight result, which is multiplied by its own alpha again. A matrix that
// changes alpha must not leave the colour scaled by the old alpha.
void main()
{
    vec4 c = texture(t0, vtc[0]);
    vec4 s = c.a > 0.0 ? vec4(c.rgb / c.a, c.a) : vec4(0.0);
    vec4 r = vec4(dot(pc[cxmul_REG], s), dot(pc[cxmul_REG + 1], s), dot(pc[cxmul_REG + 2], s),
                  dot(pc[cxmul_REG + 3], s)) + pc[cxadd_REG];
    r = clamp(r, 0.0, 1.0);
    r = mix(vec4(0.0), r, vec4(not(isnan(r))));
    fragColor = vec4(r.rgb * r.a, r.a);
}
