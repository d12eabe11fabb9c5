// Colour matrix over premultiplied colour: rows of weights and the offsets, with the node's colour
// transform folded in by the HAL; the result is kept premultiplied.
void main()
{
    vec4 c = texture(t0, vtc[0]);
    vec4 r = vec4(dot(pc[cxmul_REG], c), dot(pc[cxmul_REG + 1], c), dot(pc[cxmul_REG + 2], c),
                  dot(pc[cxmul_REG + 3], c)) + pc[cxadd_REG];
    r = clamp(r, 0.0, 1.0);
    r = mix(vec4(0.0), r, vec4(not(isnan(r))));
    fragColor = vec4(min(r.rgb, vec3(r.a)), r.a);
}
