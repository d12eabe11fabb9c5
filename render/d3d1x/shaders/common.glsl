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
#if defined(CXFORM2)
    // Read from a premultiplied target: the transform works on straight colour.
    if (c.a > 0.0)
        c.rgb /= c.a;
#endif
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
#if defined(BLEND_VARIANT1) && !defined(CXFORM2)
    // Multiply and screen weigh the target by the source colour and keep (1 - alpha) of it through
    // the destination factor: the colour must carry its coverage once, not be padded towards white.
    c.rgb *= c.a;
#elif defined(BLEND_VARIANT2)
    // Invert: the target is inverted in proportion to the fill's coverage; the destination factor
    // keeps the uncovered share.
    c.rgb = vec3(c.a);
#endif
    return c;
}

// ---- Effects: every pass that reads render targets. Targets hold premultiplied colour.

vec4 premultiply(vec4 c)
{
    return vec4(c.rgb * c.a, c.a);
}

// A colour transform of premultiplied colour, done on straight colour.
vec4 cxformPremultiplied(vec4 c, vec4 mul, vec4 add)
{
    vec4 s = c.a > 0.0 ? vec4(c.rgb / c.a, c.a) : vec4(0.0);
    return premultiply(clamp(s * mul + add, 0.0, 1.0));
}

// The blend of a layer's straight colour s with the straight colour d below it.
vec3 blendLayerChannels(uint mode, vec3 s, vec3 d)
{
    if (mode == 0x600000u)
        return max(s, d); // lighten
    if (mode == 0x600010u)
        return min(s, d); // darken
    if (mode == 0x600002u)
        return abs(s - d); // difference
    vec3 a = mode == 0x600008u ? s : d; // overlay is hard light with the layers swapped
    vec3 b = mode == 0x600008u ? d : s;
    vec3 lo = 2.0 * a * b, hi = 1.0 - 2.0 * (1.0 - a) * (1.0 - b);
    return mix(lo, hi, vec3(greaterThan(b, vec3(0.5))));
}

// A layer texel over the premultiplied background: where only one of them covers the pixel it
// shows as it is, where both do the blend of their colours.
vec4 compositeLayer(uint mode, vec4 s, vec4 dp)
{
    vec3 d = dp.a > 0.0 ? dp.rgb / dp.a : vec3(0.0);
    vec3 b = clamp(blendLayerChannels(mode, s.rgb, d), 0.0, 1.0);
    vec3 rgb = s.a * (1.0 - dp.a) * s.rgb + s.a * dp.a * b + (1.0 - s.a) * dp.rgb;
    return vec4(rgb, s.a + dp.a * (1.0 - s.a));
}

// The share of a linear lookup at tc that falls on the source rectangle [vtc[1], vtc[2]]: the pass
// targets hold nothing beyond it.
float insideSource(sampler2D s, vec2 tc)
{
    vec2 texels = vec2(textureSize(s, 0));
    vec2 w = min(clamp((tc - vtc[1]) * texels + 0.5, 0.0, 1.0), clamp((vtc[2] - tc) * texels + 0.5, 0.0, 1.0));
    return w.x * w.y;
}

// The box average of a filter pass: fsize.x by fsize.y half widths in texels around tc (one texel =
// texscale), times fsize.w. A separable pass walks texscale as one direction.
vec4 boxSample(sampler2D s, vec2 tc, vec4 fsize, vec2 texscale, bool separable)
{
    int nx = min(int(floor(2.0 * fsize.x + 1.0)), 511);
    int ny = min(int(floor(2.0 * fsize.y + 1.0)), 511);
    vec2 stepX = separable ? texscale : vec2(texscale.x, 0.0);
    vec2 stepY = separable ? vec2(0.0) : vec2(0.0, texscale.y);
    vec4 sum = vec4(0.0);
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i)
        {
            vec2 at = tc + (float(i) - fsize.x) * stepX + (float(j) - fsize.y) * stepY;
            sum += texture(s, at) * insideSource(s, at);
        }
    return sum * fsize.w;
}

// The result of a shadow, glow or bevel colour c (premultiplied) beside the object src: inner lies
// on the object, outer around it, full both; knockout shows the effect alone. An outer effect under
// the object is covered by it once: cutting it by the object's alpha as well would thin it twice
// wherever the object is translucent.
vec4 composeEffect(vec4 c, vec4 src, bool inner, bool full, bool knockout)
{
    if (inner)
        c *= src.a;
    else if (!full && knockout)
        c *= 1.0 - src.a;
    if (knockout)
        return c;
    return inner || full ? c + src * (1.0 - c.a) : src + c * (1.0 - src.a);
}
#endif
