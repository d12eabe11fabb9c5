// Shared by every shader: the constant blocks, the varyings every stage pair agrees on, and the
// fill colour helpers. Fills work in straight colour; shaders that read render targets work in
// premultiplied colour.
#ifdef VERTEX_SHADER
layout(std140) uniform VSConstants { vec4 vc[240]; };
#define VARYING out
#else
layout(std140) uniform PSConstants { vec4 pc[8]; };
uniform sampler2D t0;
uniform sampler2D t1;
uniform sampler2D t2;
uniform sampler2D t3;
out vec4 fragColor;
#define VARYING in
#endif
VARYING vec2 vtc[3];
VARYING vec4 vcolor;
VARYING vec4 vfactor;
VARYING vec4 vcxadd;
VARYING vec4 vcxmul;

#ifdef PIXEL_SHADER
vec4 sampleTex(sampler2D s, vec2 tc)
{
#ifdef EXPLICIT_MIP
    // The level from the texel footprint, clamped to the levels the texture has.
    vec2 texels = tc * pc[textureDims_REG].xy;
    float footprint = max(length(dFdx(texels)), length(dFdy(texels)));
    float lod = clamp(log2(max(footprint, 1e-6)), 0.0, pc[mipLevels_REG].x - 1.0);
    return textureLod(s, tc, lod);
#else
    return texture(s, tc);
#endif
}

vec4 finishFill(vec4 c)
{
#if defined(CXFORM) || defined(CXFORM2)
    c = clamp(c * vcxmul + vcxadd, 0.0, 1.0);
#endif
#ifdef EDGE_FACTOR
    c.a *= vfactor.a;
#endif
#if defined(CXFORM2)
    // Drawn into a premultiplied layer.
    c.rgb *= c.a;
#endif
#if defined(BLEND_VARIANT1)
    // Multiply and screen: uncovered parts of the pixel leave the target as it is.
    c.rgb = mix(vec3(1.0), c.rgb, c.a);
#elif defined(BLEND_VARIANT2)
    // Invert: the target is inverted where the fill covers it.
    c.rgb = vec3(1.0);
#endif
    return c;
}
#endif
