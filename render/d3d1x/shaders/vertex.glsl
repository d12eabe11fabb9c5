layout(location = 0) in vec2 pos;
#ifdef HAS_ACOLOR
layout(location = ACOLOR_LOC) in vec4 acolor;
#endif
#ifdef HAS_AFACTOR
layout(location = AFACTOR_LOC) in vec4 afactor;
#endif
#ifdef HAS_ATC
layout(location = ATC_LOC) in vec2 atc;
#endif
#ifdef HAS_VBATCH
#if SHADER_SET >= 2
layout(location = VBATCH_LOC) in uint vbatch;
#else
layout(location = VBATCH_LOC) in vec4 vbatch;
#endif
#endif

#if defined(BATCHED) || defined(INSTANCED)
int itemBase()
{
#if defined(INSTANCED)
    return gl_InstanceID * ITEM_VECTORS;
#elif defined(BATCH_FROM_FACTOR)
    return int(afactor.b * 255.0 + 0.5) * ITEM_VECTORS;
#elif SHADER_SET >= 2
    return int(vbatch) * ITEM_VECTORS;
#else
    return int(vbatch.x * 255.0 + 0.5) * ITEM_VECTORS;
#endif
}
#define U(reg) vc[base + (reg)]
#else
#define U(reg) vc[reg]
#endif

void main()
{
#if defined(BATCHED) || defined(INSTANCED)
    int base = itemBase();
#endif
    vec4 p = vec4(pos, 0.0, 1.0);
#ifdef THREED
    gl_Position = vec4(dot(U(mvp_REG), p), dot(U(mvp_REG + 1), p), 0.0, dot(U(mvp_REG + 3), p));
#else
    gl_Position = vec4(dot(U(mvp_REG), p), dot(U(mvp_REG + 1), p), 0.0, 1.0);
#endif
    vtc[0] = vec2(0.0);
    vtc[1] = vec2(0.0);
    vtc[2] = vec2(0.0);
#if TEXGENS > 0
    for (int i = 0; i < TEXGENS; ++i)
        vtc[i] = vec2(dot(U(texgen_REG + 2 * i), p), dot(U(texgen_REG + 2 * i + 1), p));
#endif
#if TEXGENS == 1
    // The corners of the texel rectangle the quad maps onto: passes that read a render target take
    // nothing from beyond it (a clamped lookup would repeat its edge there).
    vtc[1] = vec2(U(texgen_REG).w, U(texgen_REG + 1).w);
    vtc[2] = vtc[1] + vec2(U(texgen_REG).x, U(texgen_REG + 1).y);
#endif
#ifdef HAS_ATC
    vtc[0] = atc;
#endif
#ifdef HAS_ACOLOR
    vcolor = acolor;
#else
    vcolor = vec4(1.0);
#endif
#ifdef HAS_AFACTOR
    vfactor = afactor;
#else
    vfactor = vec4(1.0);
#endif
#ifdef CXFORM
    vcxadd = U(cxadd_REG);
    vcxmul = U(cxmul_REG);
#else
    vcxadd = vec4(0.0);
    vcxmul = vec4(1.0);
#endif
}
