// Displacement map: two map channels move the lookup; outside the map nothing moves.
void main()
{
    vec2 muv = vtc[0] * pc[mapScale_REG].xy - pc[mapScale_REG].zw;
    vec4 m = texture(t0, muv);
    vec2 d = (vec2(dot(m, pc[compx_REG]), dot(m, pc[compy_REG])) * 255.0 - 128.0) / 256.0;
    if (any(lessThan(muv, vec2(0.0))) || any(greaterThan(muv, pc[scale_REG].zw)))
        d = vec2(0.0);
    vec2 tc = vtc[0] + d * pc[scale_REG].xy;
    bool outside = any(lessThan(tc, vec2(0.0))) || any(greaterThan(tc, vec2(1.0)));
#ifdef boundColor_REG
    if (outside)
    {
        fragColor = premultiply(pc[boundColor_REG]);
        return;
    }
#endif
    if (FAMILY_KEY == 0x380200u && outside)
        tc = vtc[0];
    fragColor = texture(t1, tc);
}
