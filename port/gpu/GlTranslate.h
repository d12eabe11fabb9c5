#pragma once
// How the gl backend turns device descriptions into OpenGL 3.3: formats, state enums, the states'
// calls, the vertex stage's entry. Internal to the backend; anything else that must draw the same pixels
// from the same descriptions (a replay of a recorded log) includes it rather than keep a copy.
//
// Threading: the apply functions talk to the GL context current on the calling thread.
#include "port/gpu/Device.h"

#ifndef GL_GLEXT_PROTOTYPES
#define GL_GLEXT_PROTOTYPES 1
#endif
#include <GL/glcorearb.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <strings.h>

namespace port::gpu::gl
{

// How a format is stored, uploaded and read as a vertex input. Bytes is per texel, or per 4x4 block
// when Block is set.
struct FormatInfo
{
    Format Fmt;
    GLenum Internal, Upload, Type;
    uint32_t Bytes;
    bool Block;
    uint32_t Support; // before extension checks
    // As a vertex input: component count (GL_BGRA for the swizzled one), normalised, integer.
    GLint Components;
    bool Normalized, Integer;
};

inline constexpr uint32_t SupportColor = Support_Texture2D | Support_ShaderSample | Support_Mip |
                                         Support_RenderTarget | Support_Blendable | Support_CpuLockable |
                                         Support_MultisampleResolve | Support_MultisampleRenderTarget;
inline constexpr uint32_t SupportInteger = Support_Texture2D | Support_Mip | Support_RenderTarget |
                                           Support_CpuLockable | Support_MultisampleRenderTarget;
inline constexpr uint32_t SupportDepth =
    Support_Texture2D | Support_Mip | Support_DepthStencil | Support_MultisampleRenderTarget;
inline constexpr uint32_t SupportCompressed = Support_Texture2D | Support_ShaderSample | Support_Mip;
inline constexpr uint32_t SupportVertex = Support_Buffer | Support_VertexBuffer;

inline constexpr FormatInfo formatTable[] = {
    {Format_R32G32B32A32_Float, GL_RGBA32F, GL_RGBA, GL_FLOAT, 16, false, SupportColor | SupportVertex, 4,
     false, false},
    {Format_R32G32B32_Float, GL_RGB32F, GL_RGB, GL_FLOAT, 12, false, SupportVertex, 3, false, false},
    {Format_R16G16B16A16_Typeless, GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, 8, false, SupportColor, 4, false,
     false},
    {Format_R16G16B16A16_Float, GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, 8, false, SupportColor | SupportVertex, 4,
     false, false},
    {Format_R16G16B16A16_Unorm, GL_RGBA16, GL_RGBA, GL_UNSIGNED_SHORT, 8, false, SupportColor | SupportVertex,
     4, true, false},
    {Format_R16G16B16A16_Uint, GL_RGBA16UI, GL_RGBA_INTEGER, GL_UNSIGNED_SHORT, 8, false,
     SupportInteger | SupportVertex, 4, false, true},
    {Format_R16G16B16A16_Snorm, GL_RGBA16_SNORM, GL_RGBA, GL_SHORT, 8, false, SupportColor | SupportVertex, 4,
     true, false},
    {Format_R16G16B16A16_Sint, GL_RGBA16I, GL_RGBA_INTEGER, GL_SHORT, 8, false,
     SupportInteger | SupportVertex, 4, false, true},
    {Format_R32G32_Float, GL_RG32F, GL_RG, GL_FLOAT, 8, false, SupportColor | SupportVertex, 2, false, false},
    {Format_D32_Float_S8X24_Uint, GL_DEPTH32F_STENCIL8, GL_DEPTH_STENCIL, GL_FLOAT_32_UNSIGNED_INT_24_8_REV,
     8, false, SupportDepth, 0, false, false},
    {Format_R8G8B8A8_Typeless, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 4, false, SupportColor, 4, true, false},
    {Format_R8G8B8A8_Unorm, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 4, false, SupportColor | SupportVertex, 4,
     true, false},
    {Format_R8G8B8A8_Unorm_SRGB, GL_SRGB8_ALPHA8, GL_RGBA, GL_UNSIGNED_BYTE, 4, false, SupportColor, 4, true,
     false},
    {Format_R8G8B8A8_Uint, GL_RGBA8UI, GL_RGBA_INTEGER, GL_UNSIGNED_BYTE, 4, false,
     SupportInteger | SupportVertex, 4, false, true},
    {Format_R8G8B8A8_Snorm, GL_RGBA8_SNORM, GL_RGBA, GL_BYTE, 4, false, SupportColor | SupportVertex, 4, true,
     false},
    {Format_R8G8B8A8_Sint, GL_RGBA8I, GL_RGBA_INTEGER, GL_BYTE, 4, false, SupportInteger | SupportVertex, 4,
     false, true},
    {Format_R16G16_Unorm, GL_RG16, GL_RG, GL_UNSIGNED_SHORT, 4, false, SupportColor | SupportVertex, 2, true,
     false},
    {Format_R16G16_Uint, GL_RG16UI, GL_RG_INTEGER, GL_UNSIGNED_SHORT, 4, false,
     SupportInteger | SupportVertex, 2, false, true},
    {Format_R16G16_Sint, GL_RG16I, GL_RG_INTEGER, GL_SHORT, 4, false, SupportInteger | SupportVertex, 2,
     false, true},
    {Format_D32_Float, GL_DEPTH_COMPONENT32F, GL_DEPTH_COMPONENT, GL_FLOAT, 4, false, SupportDepth, 0, false,
     false},
    {Format_R32_Float, GL_R32F, GL_RED, GL_FLOAT, 4, false, SupportColor | SupportVertex, 1, false, false},
    {Format_R32_Uint, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, 4, false,
     SupportInteger | SupportVertex | Support_IndexBuffer, 1, false, true},
    {Format_D24_Unorm_S8_Uint, GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, 4, false,
     SupportDepth, 0, false, false},
    {Format_R8G8_Unorm, GL_RG8, GL_RG, GL_UNSIGNED_BYTE, 2, false, SupportColor | SupportVertex, 2, true,
     false},
    {Format_R8G8_Uint, GL_RG8UI, GL_RG_INTEGER, GL_UNSIGNED_BYTE, 2, false, SupportInteger | SupportVertex, 2,
     false, true},
    {Format_D16_Unorm, GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT, 2, false, SupportDepth, 0,
     false, false},
    {Format_R16_Uint, GL_R16UI, GL_RED_INTEGER, GL_UNSIGNED_SHORT, 2, false,
     SupportInteger | SupportVertex | Support_IndexBuffer, 1, false, true},
    {Format_R8_Unorm, GL_R8, GL_RED, GL_UNSIGNED_BYTE, 1, false, SupportColor | SupportVertex, 1, true,
     false},
    {Format_R8_Uint, GL_R8UI, GL_RED_INTEGER, GL_UNSIGNED_BYTE, 1, false, SupportInteger | SupportVertex, 1,
     false, true},
    {Format_BC1_Unorm, GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 0, 0, 8, true, SupportCompressed, 0, false, false},
    {Format_BC2_Unorm, GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, 0, 0, 16, true, SupportCompressed, 0, false, false},
    {Format_BC3_Unorm, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 0, 0, 16, true, SupportCompressed, 0, false, false},
    {Format_B8G8R8A8_Unorm, GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, 4, false, SupportColor | SupportVertex,
     GL_BGRA, true, false},
    {Format_BC7_Unorm, GL_COMPRESSED_RGBA_BPTC_UNORM, 0, 0, 16, true, SupportCompressed, 0, false, false},
};

inline const FormatInfo* formatInfo(Format f)
{
    for (const FormatInfo& i : formatTable)
        if (i.Fmt == f) return &i;
    return nullptr;
}

inline bool hasStencil(Format f)
{
    return f == Format_D24_Unorm_S8_Uint || f == Format_D32_Float_S8X24_Uint;
}
inline bool isDepth(Format f)
{
    return hasStencil(f) || f == Format_D16_Unorm || f == Format_D32_Float;
}

inline GLenum compareFunc(Comparison c)
{
    static constexpr GLenum map[] = {GL_ALWAYS,  GL_NEVER,    GL_LESS,   GL_EQUAL, GL_LEQUAL,
                                     GL_GREATER, GL_NOTEQUAL, GL_GEQUAL, GL_ALWAYS};
    return c < 9 ? map[c] : GL_ALWAYS;
}

inline GLenum stencilOp(StencilOp o)
{
    static constexpr GLenum map[] = {GL_KEEP, GL_KEEP,   GL_ZERO,      GL_REPLACE,  GL_INCR,
                                     GL_DECR, GL_INVERT, GL_INCR_WRAP, GL_DECR_WRAP};
    return o < 9 ? map[o] : GL_KEEP;
}

inline GLenum blendFactor(Blend b)
{
    switch (b)
    {
    case Blend_Zero:
        return GL_ZERO;
    case Blend_One:
        return GL_ONE;
    case Blend_SrcColor:
        return GL_SRC_COLOR;
    case Blend_InvSrcColor:
        return GL_ONE_MINUS_SRC_COLOR;
    case Blend_SrcAlpha:
        return GL_SRC_ALPHA;
    case Blend_InvSrcAlpha:
        return GL_ONE_MINUS_SRC_ALPHA;
    case Blend_DestAlpha:
        return GL_DST_ALPHA;
    case Blend_InvDestAlpha:
        return GL_ONE_MINUS_DST_ALPHA;
    case Blend_DestColor:
        return GL_DST_COLOR;
    case Blend_InvDestColor:
        return GL_ONE_MINUS_DST_COLOR;
    case Blend_SrcAlphaSat:
        return GL_SRC_ALPHA_SATURATE;
    case Blend_BlendFactor:
        return GL_CONSTANT_COLOR;
    case Blend_InvBlendFactor:
        return GL_ONE_MINUS_CONSTANT_COLOR;
    }
    return GL_ONE;
}

inline GLenum blendOp(BlendOp o)
{
    static constexpr GLenum map[] = {GL_FUNC_ADD, GL_FUNC_ADD, GL_FUNC_SUBTRACT, GL_FUNC_REVERSE_SUBTRACT,
                                     GL_MIN,      GL_MAX};
    return o < 6 ? map[o] : GL_FUNC_ADD;
}

inline GLenum addressMode(AddressMode a)
{
    static constexpr GLenum map[] = {GL_CLAMP_TO_EDGE, GL_REPEAT,          GL_MIRRORED_REPEAT,
                                     GL_CLAMP_TO_EDGE, GL_CLAMP_TO_BORDER, GL_MIRRORED_REPEAT};
    return a < 6 ? map[a] : GL_CLAMP_TO_EDGE;
}

inline GLenum topologyMode(Topology t)
{
    static constexpr GLenum map[] = {GL_TRIANGLES,  GL_POINTS,    GL_LINES,
                                     GL_LINE_STRIP, GL_TRIANGLES, GL_TRIANGLE_STRIP};
    return t < 6 ? map[t] : GL_TRIANGLES;
}

// An input layout's element as the vertex stage reads it.
struct VertexElement
{
    GLuint Location;
    const FormatInfo* Info;
    uint32_t Slot, Offset;
    bool PerInstance;
    uint32_t StepRate;
};

// Points an element's location at the buffer bound to GL_ARRAY_BUFFER, whose slot starts at
// slotOffset, and enables it.
inline void enableVertexInput(const VertexElement& e, uint32_t stride, uint32_t slotOffset,
                              uint32_t startInstance)
{
    uint64_t offset = uint64_t(slotOffset) + e.Offset;
    // Instances before startInstance are stepped over by the pointer (GL 3.3 has no base instance).
    if (e.PerInstance && e.StepRate) offset += uint64_t(startInstance / e.StepRate) * stride;
    const auto* ptr = reinterpret_cast<const void*>(uintptr_t(offset));
    if (e.Info->Integer)
        glVertexAttribIPointer(e.Location, e.Info->Components, e.Info->Type, GLsizei(stride), ptr);
    else
        glVertexAttribPointer(e.Location, e.Info->Components, e.Info->Type,
                              e.Info->Normalized ? GL_TRUE : GL_FALSE, GLsizei(stride), ptr);
    glVertexAttribDivisor(e.Location, e.PerInstance ? std::max(1u, e.StepRate) : 0);
    glEnableVertexAttribArray(e.Location);
}

// Blending on or off, its factors and equations, and the colour write mask. The constant colour, the
// sample mask and alpha to coverage are left to the caller, which knows whether they changed.
inline void applyBlendState(const BlendDesc& d)
{
    if (d.BlendEnable)
    {
        glEnable(GL_BLEND);
        glBlendFuncSeparate(blendFactor(d.Src), blendFactor(d.Dest), blendFactor(d.SrcAlpha),
                            blendFactor(d.DestAlpha));
        glBlendEquationSeparate(blendOp(d.Op), blendOp(d.OpAlpha));
    }
    else
        glDisable(GL_BLEND);
    glColorMask(d.WriteMask & 1, (d.WriteMask >> 1) & 1, (d.WriteMask >> 2) & 1, (d.WriteMask >> 3) & 1);
}

inline void applyDepthStencilState(const DepthStencilDesc& d, uint32_t stencilRef)
{
    if (d.DepthEnable)
    {
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(compareFunc(d.DepthFunc));
        glDepthMask(d.DepthWrite ? GL_TRUE : GL_FALSE);
    }
    else
    {
        glDisable(GL_DEPTH_TEST);
        glDepthMask(GL_FALSE);
    }
    if (d.StencilEnable)
    {
        glEnable(GL_STENCIL_TEST);
        const StencilFace* faces[2] = {&d.Front, &d.Back};
        const GLenum glFaces[2] = {GL_FRONT, GL_BACK};
        for (int i = 0; i < 2; ++i)
        {
            glStencilFuncSeparate(glFaces[i], compareFunc(faces[i]->Func), GLint(stencilRef & 0xFF),
                                  d.StencilReadMask);
            glStencilOpSeparate(glFaces[i], stencilOp(faces[i]->Fail), stencilOp(faces[i]->DepthFail),
                                stencilOp(faces[i]->Pass));
        }
        glStencilMask(d.StencilWriteMask);
    }
    else
    {
        glDisable(GL_STENCIL_TEST);
        glStencilMask(0xFF);
    }
}

inline void applyRasterizerState(const RasterizerDesc& d)
{
    glPolygonMode(GL_FRONT_AND_BACK, d.Fill == Fill_Wireframe ? GL_LINE : GL_FILL);
    if (d.Cull == Cull_None)
        glDisable(GL_CULL_FACE);
    else
    {
        glEnable(GL_CULL_FACE);
        glCullFace(d.Cull == Cull_Front ? GL_FRONT : GL_BACK);
    }
    // Rows count from the top in both spaces, so a clockwise triangle on screen is counter-clockwise
    // in GL's window coordinates.
    glFrontFace(d.FrontCounterClockwise ? GL_CW : GL_CCW);
    if (d.DepthBias || d.SlopeScaledDepthBias)
    {
        glEnable(GL_POLYGON_OFFSET_FILL);
        glPolygonOffset(d.SlopeScaledDepthBias, float(d.DepthBias));
    }
    else
        glDisable(GL_POLYGON_OFFSET_FILL);
    if (d.DepthClip)
        glDisable(GL_DEPTH_CLAMP);
    else
        glEnable(GL_DEPTH_CLAMP);
    if (d.Scissor)
        glEnable(GL_SCISSOR_TEST);
    else
        glDisable(GL_SCISSOR_TEST);
    if (d.Multisample)
        glEnable(GL_MULTISAMPLE);
    else
        glDisable(GL_MULTISAMPLE);
}

// A sampler object's filters, wrapping and level range as the description asks.
inline void applySamplerState(GLuint s, const SamplerDesc& d)
{
    const bool minLinear = d.Filt & 0x10, magLinear = d.Filt & 0x4, mipLinear = d.Filt & 0x1;
    const bool aniso = d.Filt & 0x40;
    const GLenum minFilter = aniso || (minLinear && mipLinear) ? GL_LINEAR_MIPMAP_LINEAR
                             : minLinear                       ? GL_LINEAR_MIPMAP_NEAREST
                             : mipLinear                       ? GL_NEAREST_MIPMAP_LINEAR
                                                               : GL_NEAREST_MIPMAP_NEAREST;
    glSamplerParameteri(s, GL_TEXTURE_MIN_FILTER, GLint(minFilter));
    glSamplerParameteri(s, GL_TEXTURE_MAG_FILTER, aniso || magLinear ? GL_LINEAR : GL_NEAREST);
    glSamplerParameteri(s, GL_TEXTURE_WRAP_S, GLint(addressMode(d.U)));
    glSamplerParameteri(s, GL_TEXTURE_WRAP_T, GLint(addressMode(d.V)));
    glSamplerParameteri(s, GL_TEXTURE_WRAP_R, GLint(addressMode(d.W)));
    glSamplerParameterf(s, GL_TEXTURE_LOD_BIAS, d.MipLodBias);
    glSamplerParameterf(s, GL_TEXTURE_MIN_LOD, d.MinLod);
    glSamplerParameterf(s, GL_TEXTURE_MAX_LOD, d.MaxLod);
    glSamplerParameterfv(s, GL_TEXTURE_BORDER_COLOR, d.BorderColor);
}

// The location a semantic's inputs are read from (-1: none).
inline int semanticLocation(const char* semantic, uint32_t index)
{
    if (!semantic) return -1;
    const std::string_view s(semantic);
    auto is = [&](std::string_view name)
    { return s.size() == name.size() && strncasecmp(s.data(), name.data(), s.size()) == 0; };
    if ((is("POSITION") || is("SV_Position")) && index == 0) return 0;
    if (is("COLOR") && index < 4) return int(1 + index);
    if (is("TEXCOORD") && index < 11) return int(5 + index);
    return -1;
}

// The vertex stage's entry: the calling code's clip space has y up with the target's top row at +1 and
// depth 0..1; textures here keep their top row first, so y is mirrored and depth widened to GL's -1..1.
inline constexpr const char* flipSource = "#version 330 core\n"
                                          "void ls_vertex_main();\n"
                                          "void main()\n"
                                          "{\n"
                                          "    ls_vertex_main();\n"
                                          "    gl_Position.y = -gl_Position.y;\n"
                                          "    gl_Position.z = 2.0 * gl_Position.z - gl_Position.w;\n"
                                          "}\n";

// A shader of the stage built from its text (0 when it does not compile; errors, when given, gets the
// driver's log).
inline GLuint compile(GLenum stage, const std::string& text, std::string* errors)
{
    const GLuint s = glCreateShader(stage);
    const char* src = text.c_str();
    const GLint len = GLint(text.size());
    glShaderSource(s, 1, &src, &len);
    glCompileShader(s);
    GLint ok = GL_FALSE;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (ok) return s;
    if (errors)
    {
        GLint n = 0;
        glGetShaderiv(s, GL_INFO_LOG_LENGTH, &n);
        std::string log(size_t(std::max(n, 1)), '\0');
        glGetShaderInfoLog(s, n, nullptr, log.data());
        *errors = log.c_str();
    }
    glDeleteShader(s);
    return 0;
}

// A vertex text with its entry renamed, so the flip entry can call it.
inline std::string renameEntry(std::string_view text)
{
    std::string out;
    size_t body = 0;
    if (text.substr(0, 8) == "#version")
    {
        const size_t eol = text.find('\n');
        body = eol == std::string_view::npos ? text.size() : eol + 1;
        out.append(text.substr(0, body));
        if (eol == std::string_view::npos) out += '\n';
    }
    else
        out = "#version 330 core\n";
    out += "#define main ls_vertex_main\n";
    out.append(text.substr(body));
    return out;
}

// A linked program's constant blocks tied to their binding points (vertex 0, pixel 1) and its samplers
// "t0".."t3" to the texture units of their number. Leaves the program in use.
inline void bindProgramSlots(GLuint p)
{
    static constexpr const char* blocks[2] = {"VSConstants", "PSConstants"};
    for (GLuint i = 0; i < 2; ++i)
    {
        const GLuint index = glGetUniformBlockIndex(p, blocks[i]);
        if (index != GL_INVALID_INDEX) glUniformBlockBinding(p, index, i);
    }
    glUseProgram(p);
    for (int unit = 0; unit < 4; ++unit)
    {
        const char name[3] = {'t', char('0' + unit), 0};
        const GLint loc = glGetUniformLocation(p, name);
        if (loc >= 0) glUniform1i(loc, unit);
    }
}

} // namespace port::gpu::gl
