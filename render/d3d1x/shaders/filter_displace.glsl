// Displacement map: two map channels move the lookup; outside the map nothing moves.
void main()
{
    vec2 muv = vtc[0] * pc[mapScale_REG].xy - pc[mapScale_REG].zw;
    vec4 m = texture(t0, muv);
    vec2 d = (vec2(dot(m, pc[compx_REG]), dot(m, pc[compy_REG])) * 255.0 - 128.0) / 256.0;
    if (any(lessThan(muv, vec2(0.0))) || any(greaterThan(muv, pc[scale_REG].zw)))
        d = vec2(0.0);
    vec2 tc = vtc[0] + d * pc[scale_REG].xy;
    // The source is the rectangle of its target, not the whole texture.
    bool outside = any(lessThan(tc, vtc[1])) || any(greaterThan(tc, vtc[2]));
#ifdef boundColor_REG
    if (outside)
    {
        fragColor = premultiply(pc[boundColor_REG]);
        return;
    }
#endif
    if (FAMILY_KEY == 0x380200u && outside)
        tc = vtc[0];
    // Elsewhere a lookup beyond the source repeats its edge, as the clamped lookup does when the
    // rectangle fills the texture.
    vec2 halfTexel = 0.5 / vec2(textureSize(t1, 0));
    fragColor = texture(t1, clamp(tc, vtc[1] + halfTexel, vtc[2] - halfTexel));
}
