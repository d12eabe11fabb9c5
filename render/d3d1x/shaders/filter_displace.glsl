// Displacement map: two map channels move the lookup.
void main()
{
    vec4 m = texture(t0, vtc[0]);
    vec2 d = vec2(dot(m, pc[compx_REG]), dot(m, pc[compy_REG])) - 0.5;
    vec2 tc = vtc[0] * pc[mapScale_REG].xy + d * pc[scale_REG].xy;
#ifdef boundColor_REG
    if (any(lessThan(tc, vec2(0.0))) || any(greaterThan(tc, vec2(1.0))))
    {
        fragColor = pc[boundColor_REG];
        return;
    }
#endif
    fragColor = texture(t1, tc);
}
