// The gl backend: OpenGL 3.3 core through SDL's context of an OpenGL window, or EGL surfaceless when
// there is no such window (tests, tools, a window made without OpenGL).
//
// Render targets are textures attached to framebuffer objects of our own; the window's framebuffer is
// reached only by present, which resolves a multisampled buffer and flips it onto the window.
#include "port/gpu/Device.h"

#define GL_GLEXT_PROTOTYPES 1
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/glcorearb.h>
#include <SDL2/SDL.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

namespace port::gpu
{
namespace
{

// One GL context and the thread that holds it.
class Conn
{
public:
    static std::shared_ptr<Conn> open(void* nativeWindow, bool software);
    ~Conn();

    bool makeCurrent()
    {
        std::lock_guard<std::mutex> lock(M);
        const auto me = std::this_thread::get_id();
        if (Owner == me) return true;
        if (Owner != std::thread::id()) return false;
        const bool ok = Window
                            ? SDL_GL_MakeCurrent(Window, SdlContext) == 0
                            : eglMakeCurrent(Display, EGL_NO_SURFACE, EGL_NO_SURFACE, EglContext) == EGL_TRUE;
        if (ok) Owner = me;
        return ok;
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(M);
        if (Owner != std::this_thread::get_id()) return;
        if (Window)
            SDL_GL_MakeCurrent(Window, nullptr);
        else
            eglMakeCurrent(Display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        Owner = std::thread::id();
    }
    bool isCurrent() const
    {
        std::lock_guard<std::mutex> lock(M);
        return Owner == std::this_thread::get_id();
    }

    SDL_Window* Window = nullptr; // set when the context is SDL's
    SDL_GLContext SdlContext = nullptr;
    EGLDisplay Display = EGL_NO_DISPLAY;
    EGLContext EglContext = EGL_NO_CONTEXT;
    std::string Renderer, Vendor;

private:
    mutable std::mutex M;
    std::thread::id Owner;
};

using ConnPtr = std::shared_ptr<Conn>;

EGLDisplay surfacelessDisplay()
{
    static EGLDisplay display = []
    {
        auto getDisplay =
            reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
        if (!getDisplay) return EGL_NO_DISPLAY;
        EGLDisplay d = getDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        EGLint major = 0, minor = 0;
        if (d == EGL_NO_DISPLAY || !eglInitialize(d, &major, &minor)) return EGL_NO_DISPLAY;
        return d;
    }();
    return display;
}

ConnPtr Conn::open(void* nativeWindow, bool software)
{
    // The software choice was made at start-up (selectSoftwareRasterizer): setting the environment
    // here would race the threads that read it.
    (void)software;
    auto c = std::make_shared<Conn>();
    auto* window = static_cast<SDL_Window*>(nativeWindow);
    if (window && (SDL_GetWindowFlags(window) & SDL_WINDOW_OPENGL))
    {
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
        c->SdlContext = SDL_GL_CreateContext(window);
        if (c->SdlContext)
        {
            c->Window = window;
            SDL_GL_MakeCurrent(window, nullptr);
        }
    }
    if (!c->Window)
    {
        c->Display = surfacelessDisplay();
        if (c->Display == EGL_NO_DISPLAY || !eglBindAPI(EGL_OPENGL_API)) return nullptr;
        const EGLint attribs[] = {EGL_CONTEXT_MAJOR_VERSION,
                                  3,
                                  EGL_CONTEXT_MINOR_VERSION,
                                  3,
                                  EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                  EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                  EGL_NONE};
        c->EglContext = eglCreateContext(c->Display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attribs);
        if (c->EglContext == EGL_NO_CONTEXT) return nullptr;
    }
    if (!c->makeCurrent()) return nullptr;
    auto str = [](GLenum name)
    {
        const GLubyte* s = glGetString(name);
        return std::string(s ? reinterpret_cast<const char*>(s) : "");
    };
    c->Renderer = str(GL_RENDERER);
    c->Vendor = str(GL_VENDOR);
    return c;
}

Conn::~Conn()
{
    release();
    if (SdlContext) SDL_GL_DeleteContext(SdlContext);
    if (EglContext != EGL_NO_CONTEXT) eglDestroyContext(Display, EglContext);
}

// The desktop rectangle and name of an SDL display.
bool sdlDisplayBounds(int index, OutputDesc* out)
{
    SDL_Rect r{};
    if (SDL_GetDisplayBounds(index, &r) != 0) return false;
    const char* name = SDL_GetDisplayName(index);
    out->DeviceName = name ? name : "";
    out->Left = r.x;
    out->Top = r.y;
    out->Right = r.x + r.w;
    out->Bottom = r.y + r.h;
    out->AttachedToDesktop = true;
    return true;
}

struct GlFormat
{
    GLenum Internal, Format, Type;
    uint32_t Bytes;
};

bool glFormat(Format f, GlFormat* out)
{
    switch (f)
    {
    case Format_R8G8B8A8_Typeless:
    case Format_R8G8B8A8_Unorm:
        *out = {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 4};
        return true;
    case Format_R8G8B8A8_Unorm_SRGB:
        *out = {GL_SRGB8_ALPHA8, GL_RGBA, GL_UNSIGNED_BYTE, 4};
        return true;
    case Format_R8G8B8A8_Uint:
        *out = {GL_RGBA8UI, GL_RGBA_INTEGER, GL_UNSIGNED_BYTE, 4};
        return true;
    case Format_R8G8B8A8_Snorm:
        *out = {GL_RGBA8_SNORM, GL_RGBA, GL_BYTE, 4};
        return true;
    case Format_R8G8B8A8_Sint:
        *out = {GL_RGBA8I, GL_RGBA_INTEGER, GL_BYTE, 4};
        return true;
    case Format_R16G16B16A16_Typeless:
    case Format_R16G16B16A16_Float:
        *out = {GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, 8};
        return true;
    case Format_R16G16B16A16_Unorm:
        *out = {GL_RGBA16, GL_RGBA, GL_UNSIGNED_SHORT, 8};
        return true;
    case Format_R16G16B16A16_Uint:
        *out = {GL_RGBA16UI, GL_RGBA_INTEGER, GL_UNSIGNED_SHORT, 8};
        return true;
    case Format_R16G16B16A16_Snorm:
        *out = {GL_RGBA16_SNORM, GL_RGBA, GL_SHORT, 8};
        return true;
    case Format_R16G16B16A16_Sint:
        *out = {GL_RGBA16I, GL_RGBA_INTEGER, GL_SHORT, 8};
        return true;
    case Format_D24_Unorm_S8_Uint:
        *out = {GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, 4};
        return true;
    case Format_D16_Unorm:
        *out = {GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT, 2};
        return true;
    case Format_D32_Float:
        *out = {GL_DEPTH_COMPONENT32F, GL_DEPTH_COMPONENT, GL_FLOAT, 4};
        return true;
    case Format_D32_Float_S8X24_Uint:
        *out = {GL_DEPTH32F_STENCIL8, GL_DEPTH_STENCIL, GL_FLOAT_32_UNSIGNED_INT_24_8_REV, 8};
        return true;
    default:
        return false;
    }
}

bool hasStencil(Format f)
{
    return f == Format_D24_Unorm_S8_Uint || f == Format_D32_Float_S8X24_Uint;
}
bool isDepth(Format f)
{
    return hasStencil(f) || f == Format_D16_Unorm || f == Format_D32_Float;
}

class GlTexture final : public Resource
{
public:
    GlTexture(ConnPtr c, const Texture2DDesc& d) : C(std::move(c)), Desc(d) {}
    ~GlTexture() override
    {
        if (Name && C->isCurrent()) glDeleteTextures(1, &Name);
    }
    Texture2DDesc desc() const override { return Desc; }
    GLenum target() const { return Desc.SampleCount > 1 ? GL_TEXTURE_2D_MULTISAMPLE : GL_TEXTURE_2D; }
    bool staging() const { return Desc.Use == Usage_Staging; }

    ConnPtr C;
    Texture2DDesc Desc;
    GLuint Name = 0;
    std::vector<uint8_t> Cpu; // staging textures live in memory
};

class GlRTV final : public RenderTargetView
{
public:
    explicit GlRTV(Resource* r) : Res(r) {}
    Resource* resource() const override { return Res.get(); }
    Ref<Resource> Res;
};

class GlDSV final : public DepthStencilView
{
public:
    explicit GlDSV(Resource* r) : Res(r) {}
    Resource* resource() const override { return Res.get(); }
    Ref<Resource> Res;
};

GlTexture* tex(Resource* r)
{
    return static_cast<GlTexture*>(r);
}

// Attaches a texture (or nothing) to the framebuffer bound at target.
void attach(GLenum target, GLenum attachment, GlTexture* t)
{
    if (t)
        glFramebufferTexture2D(target, attachment, t->target(), t->Name, 0);
    else
        glFramebufferTexture2D(target, attachment, GL_TEXTURE_2D, 0, 0);
}

void attachDepth(GLenum target, GlTexture* t)
{
    attach(target, GL_DEPTH_STENCIL_ATTACHMENT, nullptr);
    attach(target, GL_DEPTH_ATTACHMENT, nullptr);
    if (t) attach(target, hasStencil(t->Desc.Fmt) ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT, t);
}

class GlContext final : public Context
{
public:
    GlContext(ConnPtr c, bool deferred) : C(std::move(c)), Deferred(deferred) {}
    ~GlContext() override
    {
        if (C->isCurrent())
        {
            GLuint fbos[] = {DrawFbo, ReadFbo, TmpFbo};
            glDeleteFramebuffers(3, fbos);
        }
    }

    bool isDeferred() const override { return Deferred; }

    void clearRenderTargetView(RenderTargetView* view, const float rgba[4]) override
    {
        if (!view) return;
        ensureFbos();
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, TmpFbo);
        attach(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, tex(view->resource()));
        attachDepth(GL_DRAW_FRAMEBUFFER, nullptr);
        GLboolean mask[4];
        glGetBooleanv(GL_COLOR_WRITEMASK, mask);
        const GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);
        glDisable(GL_SCISSOR_TEST);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glClearBufferfv(GL_COLOR, 0, rgba);
        glColorMask(mask[0], mask[1], mask[2], mask[3]);
        if (scissor) glEnable(GL_SCISSOR_TEST);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, DrawFbo);
    }

    void clearDepthStencilView(DepthStencilView* view, uint32_t flags, float depth, uint8_t stencil) override
    {
        if (!view) return;
        ensureFbos();
        GlTexture* t = tex(view->resource());
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, TmpFbo);
        attach(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, nullptr);
        attachDepth(GL_DRAW_FRAMEBUFFER, t);
        GLboolean depthMask;
        GLint stencilMask;
        glGetBooleanv(GL_DEPTH_WRITEMASK, &depthMask);
        glGetIntegerv(GL_STENCIL_WRITEMASK, &stencilMask);
        const GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);
        glDisable(GL_SCISSOR_TEST);
        glDepthMask(GL_TRUE);
        glStencilMask(0xFF);
        const bool d = flags & Clear_Depth, s = (flags & Clear_Stencil) && hasStencil(t->Desc.Fmt);
        if (d && s)
            glClearBufferfi(GL_DEPTH_STENCIL, 0, depth, stencil);
        else if (d)
            glClearBufferfv(GL_DEPTH, 0, &depth);
        else if (s)
        {
            const GLint v = stencil;
            glClearBufferiv(GL_STENCIL, 0, &v);
        }
        glDepthMask(depthMask);
        glStencilMask(GLuint(stencilMask));
        if (scissor) glEnable(GL_SCISSOR_TEST);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, DrawFbo);
    }

    void setRenderTargets(uint32_t count, RenderTargetView* const* views, DepthStencilView* depth) override
    {
        ensureFbos();
        Rtv = Ref<RenderTargetView>(count ? views[0] : nullptr);
        Dsv = Ref<DepthStencilView>(depth);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, DrawFbo);
        attach(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, Rtv ? tex(Rtv->resource()) : nullptr);
        attachDepth(GL_DRAW_FRAMEBUFFER, Dsv ? tex(Dsv->resource()) : nullptr);
        if (Rtv)
        {
            const Texture2DDesc d = Rtv->resource()->desc();
            glViewport(0, 0, GLsizei(d.Width), GLsizei(d.Height));
        }
    }

    void getRenderTargets(Ref<RenderTargetView>* view, Ref<DepthStencilView>* depth) override
    {
        if (view) *view = Rtv;
        if (depth) *depth = Dsv;
    }

    void copyResource(Resource* dstRes, Resource* srcRes) override
    {
        GlTexture *dst = tex(dstRes), *src = tex(srcRes);
        if (!dst || !src || dst->Desc.Width != src->Desc.Width || dst->Desc.Height != src->Desc.Height)
            return;
        if (dst->Desc.SampleCount != src->Desc.SampleCount) return; // as the device it stands in for: nothing
        GlFormat sf, df;
        if (!glFormat(src->Desc.Fmt, &sf) || !glFormat(dst->Desc.Fmt, &df)) return;
        const GLsizei w = GLsizei(src->Desc.Width), h = GLsizei(src->Desc.Height);
        if (src->staging() && dst->staging())
        {
            if (dst->Cpu.size() == src->Cpu.size())
                std::memcpy(dst->Cpu.data(), src->Cpu.data(), dst->Cpu.size());
            return;
        }
        ensureFbos();
        if (dst->staging())
        {
            // Read back in the destination's layout; GL converts from the source's format.
            glBindFramebuffer(GL_READ_FRAMEBUFFER, ReadFbo);
            bindForRead(src);
            glPixelStorei(GL_PACK_ALIGNMENT, 1);
            const bool integer = sf.Format == GL_RGBA_INTEGER;
            glReadPixels(0, 0, w, h,
                         integer                        ? GL_RGBA_INTEGER
                         : df.Format == GL_RGBA_INTEGER ? GL_RGBA
                                                        : df.Format,
                         df.Type, dst->Cpu.data());
            glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
            return;
        }
        if (src->staging())
        {
            glBindTexture(GL_TEXTURE_2D, dst->Name);
            glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, df.Format, df.Type, src->Cpu.data());
            glBindTexture(GL_TEXTURE_2D, 0);
            return;
        }
        blit(dst, src);
    }

    void resolveSubresource(Resource* dstRes, uint32_t, Resource* srcRes, uint32_t, Format) override
    {
        GlTexture *dst = tex(dstRes), *src = tex(srcRes);
        if (!dst || !src || dst->staging() || src->staging() || dst->Desc.SampleCount != 1) return;
        ensureFbos();
        blit(dst, src);
    }

    Result map(Resource* res, uint32_t sub, MapType, uint32_t, Mapped* out) override
    {
        GlTexture* t = tex(res);
        if (!t || !t->staging() || sub != 0) return ErrInvalidArg;
        GlFormat f;
        if (!glFormat(t->Desc.Fmt, &f)) return ErrInvalidArg;
        out->Data = t->Cpu.data();
        out->RowPitch = t->Desc.Width * f.Bytes;
        out->DepthPitch = out->RowPitch * t->Desc.Height;
        return Ok;
    }
    void unmap(Resource*, uint32_t) override {}

    void clearState() override
    {
        Rtv.reset();
        Dsv.reset();
        if (DrawFbo)
        {
            glBindFramebuffer(GL_DRAW_FRAMEBUFFER, DrawFbo);
            attach(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, nullptr);
            attachDepth(GL_DRAW_FRAMEBUFFER, nullptr);
        }
        glDisable(GL_SCISSOR_TEST);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    }
    void flush() override { glFlush(); }

private:
    void ensureFbos()
    {
        if (DrawFbo) return;
        GLuint fbos[3];
        glGenFramebuffers(3, fbos);
        DrawFbo = fbos[0];
        ReadFbo = fbos[1];
        TmpFbo = fbos[2];
    }

    void bindForRead(GlTexture* t)
    {
        if (isDepth(t->Desc.Fmt))
        {
            attach(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, nullptr);
            attachDepth(GL_READ_FRAMEBUFFER, t);
        }
        else
        {
            attachDepth(GL_READ_FRAMEBUFFER, nullptr);
            attach(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, t);
        }
    }

    void blit(GlTexture* dst, GlTexture* src)
    {
        const GLint w = GLint(src->Desc.Width), h = GLint(src->Desc.Height);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, ReadFbo);
        bindForRead(src);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, TmpFbo);
        const bool depth = isDepth(src->Desc.Fmt);
        if (depth)
        {
            attach(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, nullptr);
            attachDepth(GL_DRAW_FRAMEBUFFER, dst);
        }
        else
        {
            attachDepth(GL_DRAW_FRAMEBUFFER, nullptr);
            attach(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, dst);
        }
        const GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);
        glDisable(GL_SCISSOR_TEST);
        glBlitFramebuffer(0, 0, w, h, 0, 0, w, h,
                          depth
                              ? GL_DEPTH_BUFFER_BIT | (hasStencil(src->Desc.Fmt) ? GL_STENCIL_BUFFER_BIT : 0)
                              : GL_COLOR_BUFFER_BIT,
                          GL_NEAREST);
        if (scissor) glEnable(GL_SCISSOR_TEST);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, DrawFbo);
    }

    ConnPtr C;
    bool Deferred;
    GLuint DrawFbo = 0, ReadFbo = 0, TmpFbo = 0;
    Ref<RenderTargetView> Rtv;
    Ref<DepthStencilView> Dsv;
};

Result makeTexture(const ConnPtr& c, const Texture2DDesc& d, const void* data, uint32_t rowPitch,
                   Ref<Resource>* out)
{
    GlFormat f;
    if (!glFormat(d.Fmt, &f) || d.Width == 0 || d.Height == 0 || d.ArraySize != 1) return ErrInvalidArg;
    auto* t = new GlTexture(c, d);
    Ref<Resource> holder = Ref<Resource>::adopt(t);
    if (d.Use == Usage_Staging)
    {
        t->Cpu.assign(size_t(d.Width) * d.Height * f.Bytes, 0);
        if (data)
            for (uint32_t y = 0; y < d.Height; ++y)
                std::memcpy(&t->Cpu[size_t(y) * d.Width * f.Bytes],
                            static_cast<const uint8_t*>(data) + size_t(y) * rowPitch,
                            size_t(d.Width) * f.Bytes);
        *out = holder;
        return Ok;
    }
    const uint32_t mips = d.MipLevels ? d.MipLevels : 1;
    glGenTextures(1, &t->Name);
    glBindTexture(t->target(), t->Name);
    while (glGetError() != GL_NO_ERROR)
    {
    }
    if (d.SampleCount > 1)
        glTexImage2DMultisample(GL_TEXTURE_2D_MULTISAMPLE, GLsizei(d.SampleCount), f.Internal,
                                GLsizei(d.Width), GLsizei(d.Height), GL_TRUE);
    else
    {
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        if (data && rowPitch) glPixelStorei(GL_UNPACK_ROW_LENGTH, GLint(rowPitch / f.Bytes));
        uint32_t w = d.Width, h = d.Height;
        for (uint32_t level = 0; level < mips; ++level)
        {
            glTexImage2D(GL_TEXTURE_2D, GLint(level), GLint(f.Internal), GLsizei(w), GLsizei(h), 0, f.Format,
                         f.Type, level == 0 ? data : nullptr);
            w = w > 1 ? w / 2 : 1;
            h = h > 1 ? h / 2 : 1;
        }
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, GLint(mips - 1));
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    }
    const GLenum err = glGetError();
    glBindTexture(t->target(), 0);
    if (err != GL_NO_ERROR) return err == GL_OUT_OF_MEMORY ? ErrOutOfMemory : ErrInvalidArg;
    *out = holder;
    return Ok;
}

class GlFactory;

class GlOutput final : public Output
{
public:
    explicit GlOutput(int display) : Display(display) {}
    Result desc(OutputDesc* out) override
    {
        if (Display < 0)
        {
            *out = OutputDesc();
            out->DeviceName = "offscreen";
            out->AttachedToDesktop = true;
            return Ok;
        }
        return sdlDisplayBounds(Display, out) ? Ok : ErrFail;
    }
    // Windows show 8-bit RGBA; no other format lists a mode.
    Result displayModes(Format fmt, uint32_t, uint32_t* count, ModeDesc* modes) override
    {
        std::vector<ModeDesc> list;
        if (fmt == Format_R8G8B8A8_Unorm)
        {
            const int n = Display >= 0 ? SDL_GetNumDisplayModes(Display) : 0;
            for (int i = 0; i < n; ++i)
            {
                SDL_DisplayMode m{};
                if (SDL_GetDisplayMode(Display, i, &m) == 0)
                    list.push_back({uint32_t(m.w), uint32_t(m.h), uint32_t(m.refresh_rate), 1, fmt});
            }
            if (list.empty()) list.push_back({0, 0, 60, 1, fmt});
        }
        if (modes)
            for (uint32_t i = 0; i < *count && i < list.size(); ++i)
                modes[i] = list[i];
        *count = uint32_t(list.size());
        return Ok;
    }

private:
    int Display; // -1: no display
};

class GlAdapter final : public Adapter
{
public:
    GlAdapter(Factory* f, ConnPtr c) : Parent(f), C(std::move(c)) {}
    Result desc(AdapterDesc* out) override
    {
        *out = AdapterDesc();
        out->Description = C->Vendor + " " + C->Renderer;
        return Ok;
    }
    Result output(uint32_t index, Ref<Output>* out) override
    {
        const bool video = SDL_WasInit(SDL_INIT_VIDEO) != 0;
        const int displays = video ? SDL_GetNumVideoDisplays() : 0;
        if (displays > 0)
        {
            if (int(index) >= displays) return ErrNotFound;
            *out = Ref<Output>::adopt(new GlOutput(int(index)));
            return Ok;
        }
        if (index > 0) return ErrNotFound;
        *out = Ref<Output>::adopt(new GlOutput(-1));
        return Ok;
    }
    Result factory(Ref<Factory>* out) override
    {
        *out = Parent;
        return Ok;
    }

    Ref<Factory> Parent;
    ConnPtr C;
};

class GlDevice final : public Device
{
public:
    GlDevice(ConnPtr c, Adapter* a, FeatureLevel level) : C(std::move(c)), Parent(a), Level(level)
    {
        Immediate = Ref<Context>::adopt(new GlContext(C, false));
    }
    ~GlDevice() override
    {
        // The context's framebuffers go while the GL context can still be made current here.
        const bool bound = C->makeCurrent();
        Immediate.reset();
        if (bound) C->release();
    }

    FeatureLevel featureLevel() const override { return Level; }
    Ref<Context> immediateContext() override { return Immediate; }
    // GL has no command lists: a deferred context runs its calls at once on the same GL context.
    Result createDeferredContext(Ref<Context>* out) override
    {
        *out = Ref<Context>::adopt(new GlContext(C, true));
        return Ok;
    }
    Result createTexture2D(const Texture2DDesc& d, const void* data, uint32_t rowPitch,
                           Ref<Resource>* out) override
    {
        return makeTexture(C, d, data, rowPitch, out);
    }
    Result createRenderTargetView(Resource* res, Ref<RenderTargetView>* out) override
    {
        if (!res || !(res->desc().Bind & Bind_RenderTarget)) return ErrInvalidArg;
        *out = Ref<RenderTargetView>::adopt(new GlRTV(res));
        return Ok;
    }
    Result createDepthStencilView(Resource* res, Ref<DepthStencilView>* out) override
    {
        if (!res || !(res->desc().Bind & Bind_DepthStencil)) return ErrInvalidArg;
        *out = Ref<DepthStencilView>::adopt(new GlDSV(res));
        return Ok;
    }
    Result adapter(Ref<Adapter>* out) override
    {
        if (!Parent) return ErrFail;
        *out = Parent;
        return Ok;
    }
    bool bindToCurrentThread() override { return C->makeCurrent(); }
    void releaseFromThread() override { C->release(); }
    bool isBoundToCurrentThread() const override { return C->isCurrent(); }

    ConnPtr C;
    Ref<Adapter> Parent;
    FeatureLevel Level;
    Ref<Context> Immediate;
};

class GlSurface final : public Surface
{
public:
    GlSurface(ConnPtr c, const SurfaceDesc& d) : C(std::move(c)), Desc(d) {}
    ~GlSurface() override
    {
        if (ResolveFbo[0] && C->isCurrent()) glDeleteFramebuffers(2, ResolveFbo);
    }

    Result makeBuffer()
    {
        Texture2DDesc t;
        t.Width = Desc.Width;
        t.Height = Desc.Height;
        t.Fmt = Desc.Fmt;
        t.SampleCount = Desc.SampleCount;
        t.Bind = Bind_RenderTarget | Bind_ShaderResource;
        Ref<Resource> b;
        const Result r = makeTexture(C, t, nullptr, 0, &b);
        if (failed(r)) return r;
        Buffer = b;
        Resolved.reset();
        return Ok;
    }

    SurfaceDesc desc() const override { return Desc; }
    Result buffer(uint32_t index, Ref<Resource>* out) override
    {
        if (index != 0 || !Buffer) return ErrInvalidArg;
        *out = Buffer;
        return Ok;
    }
    Result resizeBuffers(uint32_t count, uint32_t width, uint32_t height, Format fmt, uint32_t flags) override
    {
        SurfaceDesc old = Desc;
        if (count) Desc.BufferCount = count;
        // Zero sizes take the window's size.
        if ((width == 0 || height == 0) && C->Window)
        {
            int w = 0, h = 0;
            SDL_GL_GetDrawableSize(C->Window, &w, &h);
            width = width ? width : uint32_t(w);
            height = height ? height : uint32_t(h);
        }
        Desc.Width = width;
        Desc.Height = height;
        if (fmt != Format_Unknown) Desc.Fmt = fmt;
        Desc.Flags = flags;
        const Result r = makeBuffer();
        if (failed(r)) Desc = old;
        return r;
    }
    Result present(uint32_t syncInterval, uint32_t) override
    {
        if (!C->isCurrent()) return ErrFail;
        if (!C->Window)
        {
            glFlush();
            return Ok;
        }
        if (!ResolveFbo[0]) glGenFramebuffers(2, ResolveFbo);
        GLint drawBinding = 0;
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawBinding);
        const GLint w = GLint(Desc.Width), h = GLint(Desc.Height);
        GlTexture* src = tex(Buffer.get());
        const GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);
        glDisable(GL_SCISSOR_TEST);
        if (src->Desc.SampleCount > 1)
        {
            // A multisampled buffer resolves at its own size before the flipped copy.
            if (!Resolved)
            {
                Texture2DDesc t = src->Desc;
                t.SampleCount = 1;
                if (failed(makeTexture(C, t, nullptr, 0, &Resolved))) return ErrOutOfMemory;
            }
            glBindFramebuffer(GL_READ_FRAMEBUFFER, ResolveFbo[0]);
            attach(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, src);
            glBindFramebuffer(GL_DRAW_FRAMEBUFFER, ResolveFbo[1]);
            attach(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, tex(Resolved.get()));
            glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
            src = tex(Resolved.get());
        }
        int ww = 0, wh = 0;
        SDL_GL_GetDrawableSize(C->Window, &ww, &wh);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, ResolveFbo[0]);
        attach(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, src);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
        glBlitFramebuffer(0, 0, w, h, 0, wh, ww, 0, GL_COLOR_BUFFER_BIT,
                          (ww == w && wh == h) ? GL_NEAREST : GL_LINEAR);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(drawBinding));
        if (scissor) glEnable(GL_SCISSOR_TEST);
        if (int(syncInterval) != Interval)
            Interval = SDL_GL_SetSwapInterval(syncInterval ? 1 : 0) == 0 ? int(syncInterval) : -1;
        SDL_GL_SwapWindow(C->Window);
        return Ok;
    }
    Result setFullscreenState(bool fullscreen) override
    {
        // Full screen is a window covering the display: the surface itself stays windowed.
        if (fullscreen) return ErrUnsupported;
        return Ok;
    }
    Result fullscreenState(bool* fullscreen) override
    {
        *fullscreen = false;
        return Ok;
    }

private:
    ConnPtr C;
    SurfaceDesc Desc;
    Ref<Resource> Buffer, Resolved;
    GLuint ResolveFbo[2] = {0, 0};
    int Interval = -1;
};

class GlFactory final : public Factory
{
public:
    GlFactory(void* window, bool software) : Window(window), Software(software) {}

    Result adapter(uint32_t index, Ref<Adapter>* out) override
    {
        if (index > 0) return ErrNotFound;
        if (!C) C = Conn::open(Window, Software);
        if (!C) return ErrNotFound;
        *out = Ref<Adapter>::adopt(new GlAdapter(this, C));
        return Ok;
    }
    Result createDevice(Adapter* adapter, DriverType driver, const FeatureLevel* levels, uint32_t levelCount,
                        uint32_t, Ref<Device>* device, FeatureLevel* level, Ref<Context>* immediate) override
    {
        ConnPtr c = adapter ? static_cast<GlAdapter*>(adapter)->C
                            : Conn::open(Window, Software || driver == Driver_Warp);
        if (!c || !c->makeCurrent()) return ErrFail;
        // OpenGL 3.3 core offers what level 11_0 asks of the renderer.
        FeatureLevel got = Level_9_1;
        bool found = false;
        for (uint32_t i = 0; i < levelCount && !found; ++i)
            if (levels[i] <= Level_11_0) got = levels[i], found = true;
        if (!found) return ErrUnsupported;
        Ref<Adapter> a(adapter);
        if (!a) a = Ref<Adapter>::adopt(new GlAdapter(this, c));
        auto* d = new GlDevice(c, a.get(), got);
        *device = Ref<Device>::adopt(d);
        if (level) *level = got;
        if (immediate) *immediate = d->immediateContext();
        return Ok;
    }
    Result createSurface(Device* device, const SurfaceDesc& desc, Ref<Surface>* out) override
    {
        if (!device || desc.Width == 0 || desc.Height == 0) return ErrInvalidArg;
        auto* s = new GlSurface(static_cast<GlDevice*>(device)->C, desc);
        Ref<Surface> holder = Ref<Surface>::adopt(s);
        const Result r = s->makeBuffer();
        if (failed(r)) return r;
        *out = holder;
        return Ok;
    }
    Result makeWindowAssociation(void*, uint32_t) override { return Ok; }

private:
    void* Window;
    bool Software;
    ConnPtr C;
};

} // namespace

void endThread()
{
    if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_TLSCleanup();
}

bool windowDisplayBounds(void* nativeWindow, OutputDesc* out)
{
    if (!SDL_WasInit(SDL_INIT_VIDEO) || SDL_GetNumVideoDisplays() < 1) return false;
    int index = nativeWindow ? SDL_GetWindowDisplayIndex(static_cast<SDL_Window*>(nativeWindow)) : 0;
    if (index < 0) index = 0;
    return sdlDisplayBounds(index, out);
}

Result createGlFactory(void* nativeWindow, bool software, Ref<Factory>* out)
{
    *out = Ref<Factory>::adopt(new GlFactory(nativeWindow, software));
    return Ok;
}

} // namespace port::gpu
