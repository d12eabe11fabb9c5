// One blur pass; the last one scales by the strength and takes the node's colour transform.
void main()
{
    vec4 c = boxSample(t0, vtc[0], pc[fsize_REG], pc[texscale_REG].xy, (FAMILY_KEY & 0xFF0000u) == 0x280000u);
    c = min(c * pc[fsize_REG].z, vec4(1.0));
    c.rgb = min(c.rgb, vec3(c.a));
    fragColor = cxformPremultiplied(c, vcxmul, vcxadd);
}
