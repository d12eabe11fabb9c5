// The gl backend: OpenGL 3.3 core through SDL's context of an OpenGL window, or EGL surfaceless when
// there is no such window (tests, tools, a window made without OpenGL).
//
// Render targets are textures attached to framebuffer objects of our own; the window's framebuffer is
// reached only by present, which resolves a multisampled buffer and flips it onto the window.
#include "port/gpu/Device.h"
#include "port/gpu/GlTranslate.h"

#define GL_GLEXT_PROTOTYPES 1
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/glcorearb.h>
#include <SDL2/SDL.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

namespace port::gpu
{
namespace
{

using namespace gl;

// One GL context and the thread that holds it.
class Conn
{
public:
    // Returns null when neither route yields a context. On success the new context is left current
    // on the calling thread, because the limits and extensions are read through it before
    // returning. Another thread can take it over only after this one calls release.
    static std::shared_ptr<Conn> open(void* nativeWindow, bool software);
    ~Conn();

    // Claims the context for the calling thread. A thread that already owns it gets true without a
    // driver call, and a context held by another thread gives false at once, without waiting.
    // Owner changes only when the driver call succeeds, so a failed attempt leaves the context
    // free for a later try.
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
    // Does nothing on a thread that does not own the context, so the destructor can call it
    // unconditionally. The driver's binding is dropped before Owner is cleared, both under M, so
    // no other thread can claim the context while it is still bound here.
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
    // Destructors of GL objects ask this before deleting their names: a GL call on a thread
    // without the context would not reach the objects of this one.
    bool isCurrent() const
    {
        std::lock_guard<std::mutex> lock(M);
        return Owner == std::this_thread::get_id();
    }

    // Also decides which API binds and releases the context. Exactly one of the SDL and EGL pairs
    // is filled by a successful open, and present treats a null Window as nothing to show.
    SDL_Window* Window = nullptr; // set when the context is SDL's
    SDL_GLContext SdlContext = nullptr;
    EGLDisplay Display = EGL_NO_DISPLAY;
    EGLContext EglContext = EGL_NO_CONTEXT;
    std::string Renderer, Vendor;
    // Limits and extensions, read once at opening.
    int32_t MaxTextureSize = 0;
    int32_t MaxSamples = 0;
    bool S3tc = false, Bptc = false;
    GLuint FlipShader = 0; // the vertex stage's entry that turns clip space into GL's (made on first use)
    // What this GL context was last given of the state sent only on change. It lives here, not with a
    // device context, because a later device on the same GL context starts from what an earlier one left.
    // A program deleted while in use keeps its name bound but no longer resolvable: whoever deletes one
    // must see that it is current and take it off first.
    GLuint CurrentProgram = 0; // 0: none
    // applyBlend compares these three with the wanted state and sends only differences. Code that
    // changes alpha to coverage, the blend colour or the sample mask by another path must update
    // them too, or a later applyBlend will skip a change that is needed.
    int AppliedA2C = 0;        // the rest at GL's defaults
    float AppliedFactor[4] = {0, 0, 0, 0};
    uint32_t AppliedSampleMask = 0xFFFFFFFF;

private:
    // Guards Owner; mutable so that the const isCurrent can lock it.
    mutable std::mutex M;
    std::thread::id Owner;
};

using ConnPtr = std::shared_ptr<Conn>;

// Opens the EGL display that needs no window system. The static initialiser runs once per process
// and is thread-safe, so every surfaceless Conn shares one initialised display; that is why ~Conn
// destroys its context but leaves the display alone. A failure is remembered too, and later calls
// get EGL_NO_DISPLAY without another attempt.
EGLDisplay surfacelessDisplay()
{
    static EGLDisplay display = []
    {
        // The platform entry point is an EGL extension, so it is looked up at run time and may be
        // absent.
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
        // SDL reads these attributes when the context is created, so they must be set before
        // SDL_GL_CreateContext.
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
        c->SdlContext = SDL_GL_CreateContext(window);
        if (c->SdlContext)
        {
            // Window is set only once the context exists. If SDL cannot create one, Window stays
            // null and the EGL route below is tried instead, which gives a context that works but
            // presents nothing.
            c->Window = window;
            // SDL leaves a new context current. It is unbound here so that the makeCurrent below
            // finds Owner and the driver in agreement and records this thread as the holder.
            SDL_GL_MakeCurrent(window, nullptr);
        }
    }
    if (!c->Window)
    {
        c->Display = surfacelessDisplay();
        // EGL creates contexts for the API bound on the thread, and its default is OpenGL ES.
        // Without this call the core profile attributes below would not describe a desktop GL
        // context.
        if (c->Display == EGL_NO_DISPLAY || !eglBindAPI(EGL_OPENGL_API)) return nullptr;
        const EGLint attribs[] = {EGL_CONTEXT_MAJOR_VERSION,
                                  3,
                                  EGL_CONTEXT_MINOR_VERSION,
                                  3,
                                  EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                  EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                  EGL_NONE};
        // No config is named because no EGL surface will ever be attached; drawing goes to
        // framebuffer objects.
        c->EglContext = eglCreateContext(c->Display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attribs);
        if (c->EglContext == EGL_NO_CONTEXT) return nullptr;
    }
    // Everything below queries the driver and needs a current context. The early returns drop the
    // last reference to c, so its destructor frees whatever context was made so far.
    if (!c->makeCurrent()) return nullptr;
    auto str = [](GLenum name)
    {
        // glGetString may return null, which std::string must not be built from.
        const GLubyte* s = glGetString(name);
        return std::string(s ? reinterpret_cast<const char*>(s) : "");
    };
    c->Renderer = str(GL_RENDERER);
    c->Vendor = str(GL_VENDOR);
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &c->MaxTextureSize);
    glGetIntegerv(GL_MAX_SAMPLES, &c->MaxSamples);
    GLint extensions = 0;
    glGetIntegerv(GL_NUM_EXTENSIONS, &extensions);
    // A core profile has no single extension string, so the names are fetched by index. The two
    // flags decide in formatSupport whether the BC formats are offered.
    for (GLint i = 0; i < extensions; ++i)
    {
        const char* e = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, GLuint(i)));
        if (!e) continue;
        if (!std::strcmp(e, "GL_EXT_texture_compression_s3tc")) c->S3tc = true;
        if (!std::strcmp(e, "GL_ARB_texture_compression_bptc")) c->Bptc = true;
    }
    return c;
}

// The context is unbound before it is deleted, in case this thread still holds it. Every GL object
// keeps a ConnPtr, so this runs after the last of them has gone.
Conn::~Conn()
{
    release();
    if (SdlContext) SDL_GL_DeleteContext(SdlContext);
    if (EglContext != EGL_NO_CONTEXT) eglDestroyContext(Display, EglContext);
}

// The desktop rectangle and name of an SDL display.
bool sdlDisplayBounds(int index, OutputDesc* out)
{
    // Fills the rectangle in desktop coordinates with exclusive right and bottom edges: a 1920
    // wide display at x = 1920 gives Left 1920 and Right 3840. On failure out is left untouched.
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

// Debug checks, shared by every device of the process.
std::atomic<bool> debugOn{false};
// Counts errors since the process started; nothing resets it.
std::atomic<uint32_t> debugErrors{0};
std::mutex debugMutex;
std::string debugLast;

// Asks the driver for errors after a call when debug checks are on.
class Check
{
public:
    // Keeps the pointer, not a copy, so what must outlive the object. The callers here pass string
    // literals.
    explicit Check(const char* what) : What(what) {}
    // Runs at the end of the caller's scope, so one object at the top of a method covers every GL
    // call after it, early returns included. Errors raised earlier by calls with no Check of their
    // own are reported under this name as well.
    ~Check()
    {
        if (!debugOn.load(std::memory_order_relaxed)) return;
        // GL may hold more than one error flag and returns one per call, so the loop runs until
        // none is left. All of them are counted, while debugLast keeps the final one.
        for (GLenum e = glGetError(); e != GL_NO_ERROR; e = glGetError())
        {
            debugErrors.fetch_add(1);
            char line[96];
            snprintf(line, sizeof line, "%s: 0x%x", What, unsigned(e));
            std::lock_guard<std::mutex> lock(debugMutex);
            debugLast = line;
        }
    }

private:
    const char* What;
};

// What the driver offers of a format (0: nothing).
uint32_t formatSupport(const Conn& c, Format f)
{
    // A format missing from the table and one whose compression extension is absent give the same
    // answer, 0. Callers can therefore test support bits without checking extensions themselves.
    const FormatInfo* i = formatInfo(f);
    if (!i) return 0;
    if ((f == Format_BC1_Unorm || f == Format_BC2_Unorm || f == Format_BC3_Unorm) && !c.S3tc) return 0;
    if (f == Format_BC7_Unorm && !c.Bptc) return 0;
    return i->Support;
}

// The non-integer upload format of an integer one (reading normalised texels into integer memory).
GLenum plainFormat(GLenum f)
{
    // glReadPixels refuses an integer format on a framebuffer that is not integer. readInto uses
    // this mapping so that the channels stay the same while the read becomes legal.
    switch (f)
    {
    case GL_RGBA_INTEGER:
        return GL_RGBA;
    case GL_RG_INTEGER:
        return GL_RG;
    case GL_RED_INTEGER:
        return GL_RED;
    default:
        return f;
    }
}

// Size of one dimension at a mip level, halved and rounded down but at least 1: 20 at level 3 is
// 2, and at level 5 it would be 0 and becomes 1.
uint32_t mipSize(uint32_t size, uint32_t level)
{
    // Shifting a 32-bit value by 32 or more is undefined, hence the test on level.
    size = level < 32 ? size >> level : 0;
    return size ? size : 1;
}

// Bytes of a row (of blocks for a compressed format) and the row count of a w x h region.
uint64_t rowBytes(const FormatInfo& f, uint32_t w)
{
    // Block formats round up to whole 4-texel blocks: with 8-byte blocks, a width of 10 gives (10
    // + 3) / 4 = 3 blocks, or 24 bytes. The product is formed in 64 bits so that a large width
    // cannot wrap.
    return f.Block ? uint64_t((w + 3) / 4) * f.Bytes : uint64_t(w) * f.Bytes;
}
uint32_t rowCount(const FormatInfo& f, uint32_t h)
{
    // A height of 10 is 3 rows of blocks. For an offset that is a multiple of 4 the same formula
    // gives the block row it starts on: 8 gives 2. The upload and copy code relies on that.
    return f.Block ? (h + 3) / 4 : h;
}

// Numbers start at 1, which leaves 0 free to mean "no depth view" in GlRTV::framebuffer. Caches
// use these numbers as keys rather than addresses, since an address can be given to a new object
// after the old one is destroyed.
std::atomic<uint64_t> nextObjectId{1};

// A texture with its description, its format row and, where needed, a copy in memory. A staging
// texture has no GL name at all: uploads, maps and copies work on Cpu. A dynamic one has both,
// with Cpu written by map and sent to GL by unmap.
class GlTexture final : public Resource
{
public:
    GlTexture(ConnPtr c, const Texture2DDesc& d, const FormatInfo* f) : C(std::move(c)), Desc(d), Info(f) {}
    ~GlTexture() override
    {
        // Staging textures, and those whose creation stopped early, have Name 0 and need no GL
        // call. ~GlTexture and the other destructors touch GL only on the thread that holds the
        // context.
        if (Name && C->isCurrent()) glDeleteTextures(1, &Name);
    }
    Texture2DDesc desc() const override { return Desc; }
    // Multisampled textures have a GL target of their own, and a name keeps the target it was
    // first bound to, so binding and attaching must go through this.
    GLenum target() const { return Desc.SampleCount > 1 ? GL_TEXTURE_2D_MULTISAMPLE : GL_TEXTURE_2D; }
    bool staging() const { return Desc.Use == Usage_Staging; }
    // makeTexture stores the resolved count, so a description that asked for 0 levels already
    // holds the full chain here.
    uint32_t levels() const { return Desc.MipLevels ? Desc.MipLevels : 1; }

    ConnPtr C;
    Texture2DDesc Desc;
    const FormatInfo* Info;
    GLuint Name = 0;
    std::vector<uint8_t> Cpu; // staging textures live in memory; dynamic ones keep what map wrote
};

// Dynamic buffers, unlike dynamic textures, keep no copy in memory: map hands out the driver's own
// pointer.
class GlBuffer final : public Buffer
{
public:
    GlBuffer(ConnPtr c, const BufferDesc& d) : C(std::move(c)), Desc(d) {}
    ~GlBuffer() override
    {
        if (Name && C->isCurrent()) glDeleteBuffers(1, &Name);
    }
    BufferDesc bufferDesc() const override { return Desc; }

    ConnPtr C;
    BufferDesc Desc;
    GLuint Name = 0;
};

// The view itself owns no GL object. Its Id is the key under which render target views cache a
// framebuffer made with it.
class GlDSV final : public DepthStencilView
{
public:
    explicit GlDSV(Resource* r) : Res(r) {}
    Resource* resource() const override { return Res.get(); }
    Ref<Resource> Res;
    uint64_t Id = nextObjectId++;
};

// Returns null for a null resource and for one of another kind, so callers can test the result
// alone. The kind check is what makes the static_cast valid.
GlTexture* tex(Resource* r)
{
    return r && r->kind() == ResourceKind::Texture2D ? static_cast<GlTexture*>(r) : nullptr;
}
GlBuffer* buf(Resource* r)
{
    return r && r->kind() == ResourceKind::Buffer ? static_cast<GlBuffer*>(r) : nullptr;
}

// Texture memory kept on our side (staging, a dynamic texture's map) holds every level, tightly packed,
// level 0 first.
uint32_t levelPitch(const GlTexture& t, uint32_t level)
{
    // The pitch depends on the level's own width, without padding: a 20 wide texture of 4-byte
    // texels has a pitch of 80 at level 0 and 40 at level 1.
    return uint32_t(rowBytes(*t.Info, mipSize(t.Desc.Width, level)));
}
size_t levelBytes(const GlTexture& t, uint32_t level)
{
    return size_t(levelPitch(t, level)) * rowCount(*t.Info, mipSize(t.Desc.Height, level));
}
// Sums the levels before this one. Calling it with levels() gives the size of the whole chain: 4 x
// 4 with 4-byte texels is 64 + 16 + 4 = 84 bytes.
size_t levelOffset(const GlTexture& t, uint32_t level)
{
    size_t at = 0;
    for (uint32_t l = 0; l < level; ++l)
        at += levelBytes(t, l);
    return at;
}
// Creates the memory on first use, filled with zeros. The total follows from the description,
// which stays as it was created, so later calls do not resize and pointers handed out by map
// remain valid for the texture's lifetime.
uint8_t* levelMemory(GlTexture& t, uint32_t level)
{
    const size_t total = levelOffset(t, t.levels());
    if (t.Cpu.size() != total) t.Cpu.resize(total);
    return t.Cpu.data() + levelOffset(t, level);
}

// Attaches a texture level (or nothing) to the framebuffer bound at target.
void attach(GLenum target, GLenum attachment, GlTexture* t, uint32_t level = 0)
{
    if (t)
        glFramebufferTexture2D(target, attachment, t->target(), t->Name, GLint(level));
    else
        glFramebufferTexture2D(target, attachment, GL_TEXTURE_2D, 0, 0);
}

// Clears both depth points before attaching, because the shared framebuffers move between textures
// with and without stencil. A stencil attachment left from an earlier texture could differ from
// the new depth texture and make the framebuffer unusable.
void attachDepth(GLenum target, GlTexture* t)
{
    attach(target, GL_DEPTH_STENCIL_ATTACHMENT, nullptr);
    attach(target, GL_DEPTH_ATTACHMENT, nullptr);
    if (t) attach(target, hasStencil(t->Desc.Fmt) ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT, t);
}

// A render target view keeps one framebuffer per depth-stencil view it was bound with.
class GlRTV final : public RenderTargetView
{
public:
    GlRTV(ConnPtr c, Resource* r) : C(std::move(c)), Res(r) {}
    // Framebuffers are deleted with the view that made them. Entries for depth views that have
    // since gone stay until then; they cannot be matched by mistake, because Ids are not reused.
    ~GlRTV() override
    {
        if (!C->isCurrent()) return;
        for (auto& [id, fbo] : Fbos)
            glDeleteFramebuffers(1, &fbo);
    }
    Resource* resource() const override { return Res.get(); }

    // Finds or builds the framebuffer pairing this view's texture with depth. A new one is left
    // bound to the draw target while a cached one is not bound at all, so the caller must bind the
    // result itself, as applyTargets does.
    GLuint framebuffer(GlDSV* depth)
    {
        const uint64_t id = depth ? depth->Id : 0;
        for (auto& [key, fbo] : Fbos)
            if (key == id) return fbo;
        GLuint fbo = 0;
        glGenFramebuffers(1, &fbo);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
        // Level 0 of the texture is the one drawn to.
        attach(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, tex(Res.get()));
        attachDepth(GL_DRAW_FRAMEBUFFER, depth ? tex(depth->resource()) : nullptr);
        Fbos.emplace_back(id, fbo);
        return fbo;
    }

    ConnPtr C;
    Ref<Resource> Res;
    std::vector<std::pair<uint64_t, GLuint>> Fbos;
};

// Holds the resource alive while a slot refers to it. The texture itself is what gets bound, in
// applyResource.
class GlSRV final : public ShaderResourceView
{
public:
    explicit GlSRV(Resource* r) : Res(r) {}
    Resource* resource() const override { return Res.get(); }
    Ref<Resource> Res;
};

// A state object that is only its description. GL has no matching object for these, so the context
// reads desc() and issues the calls when the state is applied.
template <class Base, class Desc>
class GlState final : public Base
{
public:
    explicit GlState(const Desc& d) : D(d) {}
    Desc desc() const override { return D; }
    Desc D;
};
using GlBlend = GlState<BlendState, BlendDesc>;
using GlDepthStencil = GlState<DepthStencilState, DepthStencilDesc>;
using GlRasterizer = GlState<RasterizerState, RasterizerDesc>;

// Unlike the other state objects this one has a GL object, filled once in createSamplerState and
// then bound per slot.
class GlSampler final : public SamplerState
{
public:
    GlSampler(ConnPtr c, const SamplerDesc& d) : C(std::move(c)), D(d) {}
    ~GlSampler() override
    {
        if (Name && C->isCurrent()) glDeleteSamplers(1, &Name);
    }
    SamplerDesc desc() const override { return D; }
    ConnPtr C;
    SamplerDesc D;
    GLuint Name = 0;
};

// Id is the key for the programs that vertex shaders link with this one. Such a program outlives
// the pixel shader, because program() detaches the shaders after linking.
class GlPixelShader final : public PixelShader
{
public:
    explicit GlPixelShader(ConnPtr c) : C(std::move(c)) {}
    ~GlPixelShader() override
    {
        if (Name && C->isCurrent()) glDeleteShader(Name);
    }
    ConnPtr C;
    GLuint Name = 0;
    uint64_t Id = nextObjectId++;
};

// A vertex shader links a program with each pixel shader it is first drawn with.
class GlVertexShader final : public VertexShader
{
public:
    explicit GlVertexShader(ConnPtr c) : C(std::move(c)) {}
    ~GlVertexShader() override
    {
        // Taking the program out of use and deleting it both need the context, and so does the
        // test against CurrentProgram, which describes what is bound in it.
        if (!C->isCurrent()) return;
        for (auto& [id, program] : Programs)
        {
            if (!program) continue;
            // GL keeps a deleted program alive while it is in use, and CurrentProgram would go on
            // naming it. If a new program then received the same name, prepareDraw would skip
            // glUseProgram for it.
            if (program == C->CurrentProgram)
            {
                glUseProgram(0);
                C->CurrentProgram = 0;
            }
            glDeleteProgram(program);
        }
        if (Name) glDeleteShader(Name);
    }
    // 0 when the pair does not link (remembered, so a bad pair is not linked again per draw).
    GLuint program(GlPixelShader* ps);

    ConnPtr C;
    GLuint Name = 0;
    // Pixel shader Id and linked program, searched linearly. A failed link is stored as 0.
    std::vector<std::pair<uint64_t, GLuint>> Programs;
};

using GlElement = VertexElement;

class GlInputLayout final : public InputLayout
{
public:
    std::vector<GlElement> Elements;
};

// An event query built on a fence. Sync is null until end runs on the immediate context. Recorded
// tells a query whose end is still waiting in a command list, which getData reports as pending,
// from one that was not ended, which is an error.
class GlQuery final : public Query
{
public:
    explicit GlQuery(ConnPtr c) : C(std::move(c)) {}
    ~GlQuery() override
    {
        if (Sync && C->isCurrent()) glDeleteSync(Sync);
    }
    ConnPtr C;
    GLsync Sync = nullptr;
    bool Recorded = false; // ended on a deferred context whose list has not run yet
};

class GlContext;
// The calls of one list in recorded order. The captured references keep each resource alive as
// long as the list, and running the list does not consume it.
class GlCommandList final : public CommandList
{
public:
    std::vector<std::function<void(GlContext&)>> Calls;
};

// Also the size of the local arrays used when recorded setters are replayed, so the clamps in the
// setters must use the same constants.
constexpr uint32_t MaxVertexSlots = 16;
// The largest binding used is 2 * 13 + 1 = 27.
constexpr uint32_t MaxConstantSlots = 14; // 2n and 2n + 1 stay below GL's 36 binding points
// Shader textures use units 0 to 15. Unit 16 is the scratch unit for uploads and reads.
constexpr uint32_t MaxPSResources = 16;

// Everything a context's calls select; a default-constructed one is the device's default state.
struct PipelineState
{
    Ref<BlendState> Blend;
    float BlendFactor[4] = {1, 1, 1, 1};
    uint32_t SampleMask = 0xFFFFFFFF;
    Ref<DepthStencilState> DepthStencil;
    uint32_t StencilRef = 0;
    Ref<RasterizerState> Rasterizer;
    ViewportDesc Viewport;
    // False until setViewports is called. While it is, setRenderTargets fits the viewport to the
    // target and applyAll leaves GL's viewport alone.
    bool HasViewport = false;
    Rect Scissor;
    Ref<VertexShader> VS;
    Ref<PixelShader> PS;
    Ref<InputLayout> Layout;
    Ref<Buffer> VertexBuffers[MaxVertexSlots];
    uint32_t Strides[MaxVertexSlots] = {};
    uint32_t Offsets[MaxVertexSlots] = {};
    Ref<Buffer> IndexBuffer;
    Format IndexFormat = Format_R16_Uint;
    uint32_t IndexOffset = 0;
    Topology Prim = Topology_Undefined;
    Ref<Buffer> VSConstants[MaxConstantSlots];
    Ref<Buffer> PSConstants[MaxConstantSlots];
    Ref<ShaderResourceView> Resources[MaxPSResources];
    Ref<SamplerState> Samplers[MaxPSResources];
    Ref<RenderTargetView> Rtv;
    Ref<DepthStencilView> Dsv;
};

// Texture uploads and reads bind on a unit no shader slot uses: unit 0 holds slot 0, which stays
// bound across them as a device context's bindings do (callers skip rebinding a view already set).
struct ScratchTextureUnit
{
    // The destructor returns to unit 0, so code outside such a scope can count on unit 0 being
    // active; applyResource restores it in the same way.
    ScratchTextureUnit() { glActiveTexture(GL_TEXTURE0 + MaxPSResources); }
    ~ScratchTextureUnit() { glActiveTexture(GL_TEXTURE0); }
    ScratchTextureUnit(const ScratchTextureUnit&) = delete;
    ScratchTextureUnit& operator=(const ScratchTextureUnit&) = delete;
};

// A texture or buffer region upload, shared by updateSubresource, unmap and creation.
void uploadTexture(GlTexture* t, uint32_t level, uint32_t x, uint32_t y, uint32_t w, uint32_t h,
                   const void* data, uint32_t rowPitch)
{
    // Expects a region already checked against the level, and block-aligned for compressed
    // formats. Source rows are first brought to a tight layout, then written either to staging
    // memory or to GL. The GL path uses GL_TEXTURE_2D, so multisampled textures must be kept out
    // by the callers.
    const FormatInfo& f = *t->Info;
    const uint64_t tight = rowBytes(f, w);
    const uint32_t rows = rowCount(f, h);
    std::vector<uint8_t> packed;
    const uint8_t* src = static_cast<const uint8_t*>(data);
    // Padded rows are gathered into a buffer. Three rows of 40 bytes at a pitch of 64 become 120
    // bytes, and just the 40 used bytes of each row are read, so the source need not extend to the
    // full pitch after its last row.
    if (rowPitch != tight)
    {
        packed.resize(size_t(tight) * rows);
        for (uint32_t r = 0; r < rows; ++r)
            std::memcpy(&packed[size_t(r) * tight], src + size_t(r) * rowPitch, size_t(tight));
        src = packed.data();
    }
    if (t->staging())
    {
        // The row stride belongs to the whole level, while tight belongs to the region.
        const uint64_t texRow = levelPitch(*t, level);
        uint8_t* base = levelMemory(*t, level);
        // For block formats both the row and the column offset count blocks: with 8-byte blocks, y
        // = 8 and x = 4 land on block row 2, 8 bytes in.
        for (uint32_t r = 0; r < rows; ++r)
            std::memcpy(base + size_t((rowCount(f, y) + r) * texRow + rowBytes(f, x)), src + size_t(r) * tight,
                        size_t(tight));
        return;
    }
    ScratchTextureUnit unit;
    glBindTexture(GL_TEXTURE_2D, t->Name);
    // GL's default of 4 would expect padding after rows whose length is not a multiple of 4, and
    // the rows here have none.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    if (f.Block)
        glCompressedTexSubImage2D(GL_TEXTURE_2D, GLint(level), GLint(x), GLint(y), GLsizei(w), GLsizei(h),
                                  f.Internal, GLsizei(tight * rows), src);
    else
        glTexSubImage2D(GL_TEXTURE_2D, GLint(level), GLint(x), GLint(y), GLsizei(w), GLsizei(h), f.Upload,
                        f.Type, src);
    glBindTexture(GL_TEXTURE_2D, 0);
}

// A box within a texture level (compressed boxes start and end on blocks or at the edge).
bool boxFits(const GlTexture* t, uint32_t level, const Box& b)
{
    const uint32_t w = mipSize(t->Desc.Width, level), h = mipSize(t->Desc.Height, level);
    // Empty and inverted boxes are refused, so the unsigned subtractions made by callers
    // afterwards cannot wrap.
    if (b.Left >= b.Right || b.Top >= b.Bottom || b.Right > w || b.Bottom > h) return false;
    // In a level 10 wide, a box from 8 to 10 is accepted because it ends at the edge, while one
    // from 8 to 9 is refused because it would cut a block.
    if (t->Info->Block)
        return b.Left % 4 == 0 && b.Top % 4 == 0 && (b.Right % 4 == 0 || b.Right == w) &&
               (b.Bottom % 4 == 0 || b.Bottom == h);
    return true;
}

// One class serves both kinds of context. Immediate setters update S and then GL; deferred ones
// update S and append a closure to Recorded, which executeCommandList later runs on an immediate
// context by calling the same public methods. A deferred context therefore needs no GL objects of
// its own, and a setter must do its recording before it touches GL.
class GlContext final : public Context
{
public:
    // Makes no GL call, so a context can be constructed without the GL context being current.
    // Framebuffers and the vertex array are created on first use.
    GlContext(ConnPtr c, bool deferred) : C(std::move(c)), Deferred(deferred) {}
    ~GlContext() override
    {
        // A deferred context creates no GL names. On an immediate one the framebuffer names may
        // still be 0, which glDeleteFramebuffers ignores.
        if (!Deferred && C->isCurrent())
        {
            GLuint fbos[] = {DrawFbo, ReadFbo, TmpFbo};
            glDeleteFramebuffers(3, fbos);
            if (Vao) glDeleteVertexArrays(1, &Vao);
        }
    }

    bool isDeferred() const override { return Deferred; }

    template <class F>
    void record(F&& call)
    {
        Recorded.emplace_back(std::forward<F>(call));
    }

    void clearRenderTargetView(RenderTargetView* view, const float rgba[4]) override
    {
        if (!view) return;
        if (Deferred)
        {
            // The caller's array may be gone by the time the list runs, so the colour is copied
            // into the closure.
            std::array<float, 4> c{rgba[0], rgba[1], rgba[2], rgba[3]};
            record([v = Ref<RenderTargetView>(view), c](GlContext& x)
                   { x.clearRenderTargetView(v.get(), c.data()); });
            return;
        }
        Check check("clearRenderTargetView");
        ensureFbos();
        // The clear goes through TmpFbo so that the framebuffer of the bound targets keeps its
        // attachments. CurFbo is bound again at the end.
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, TmpFbo);
        attach(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, tex(view->resource()));
        attachDepth(GL_DRAW_FRAMEBUFFER, nullptr);
        // GL clears obey the scissor and the colour mask, but this clear must cover the whole
        // target. applyBlend and applyRasterizer below put the selected state back.
        glDisable(GL_SCISSOR_TEST);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glClearBufferfv(GL_COLOR, 0, rgba);
        applyBlend();
        applyRasterizer();
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, CurFbo);
    }

    void clearDepthStencilView(DepthStencilView* view, uint32_t flags, float depth, uint8_t stencil) override
    {
        if (!view) return;
        if (Deferred)
        {
            record([v = Ref<DepthStencilView>(view), flags, depth, stencil](GlContext& x)
                   { x.clearDepthStencilView(v.get(), flags, depth, stencil); });
            return;
        }
        Check check("clearDepthStencilView");
        ensureFbos();
        GlTexture* t = tex(view->resource());
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, TmpFbo);
        // TmpFbo may still carry a colour texture from an earlier clear or blit, whose size or
        // sample count need not match this depth texture.
        attach(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, nullptr);
        attachDepth(GL_DRAW_FRAMEBUFFER, t);
        glDisable(GL_SCISSOR_TEST);
        // The write masks also limit clears, so a depth state with writes off would make this one
        // do nothing. applyDepthStencil restores them.
        glDepthMask(GL_TRUE);
        glStencilMask(0xFF);
        // A stencil request on a format without stencil is dropped, and the depth part still takes
        // effect.
        const bool d = flags & Clear_Depth, s = (flags & Clear_Stencil) && hasStencil(t->Desc.Fmt);
        // Clearing both in one call spares the driver from preserving the other half of a packed
        // depth-stencil format.
        if (d && s)
            glClearBufferfi(GL_DEPTH_STENCIL, 0, depth, stencil);
        else if (d)
            glClearBufferfv(GL_DEPTH, 0, &depth);
        else if (s)
        {
            const GLint v = stencil;
            glClearBufferiv(GL_STENCIL, 0, &v);
        }
        applyDepthStencil();
        applyRasterizer();
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, CurFbo);
    }

    void setRenderTargets(uint32_t count, RenderTargetView* const* views, DepthStencilView* depth) override
    {
        // Only the first view is used; a count of 0 or a null array means no colour target.
        S.Rtv = Ref<RenderTargetView>(count && views ? views[0] : nullptr);
        S.Dsv = Ref<DepthStencilView>(depth);
        if (Deferred)
        {
            record(
                [r = S.Rtv, d = S.Dsv](GlContext& x)
                {
                    // Replayed as a one-element array, or as a count of 0 when there was no colour
                    // target.
                    RenderTargetView* v = r.get();
                    x.setRenderTargets(v ? 1 : 0, &v, d.get());
                });
            return;
        }
        Check check("setRenderTargets");
        applyTargets();
        if (S.Rtv && !S.HasViewport)
        {
            // A target bound with no viewport set yet is drawn whole.
            const Texture2DDesc d = S.Rtv->resource()->desc();
            glViewport(0, 0, GLsizei(d.Width), GLsizei(d.Height));
        }
    }

    void getRenderTargets(Ref<RenderTargetView>* view, Ref<DepthStencilView>* depth) override
    {
        // Answers from S, so on a deferred context it gives the targets recorded so far, not those
        // of the immediate context.
        if (view) *view = S.Rtv;
        if (depth) *depth = S.Dsv;
    }

    void copyResource(Resource* dstRes, Resource* srcRes) override
    {
        if (Deferred)
        {
            record([d = Ref<Resource>(dstRes), s = Ref<Resource>(srcRes)](GlContext& x)
                   { x.copyResource(d.get(), s.get()); });
            return;
        }
        Check check("copyResource");
        if (GlBuffer* db = buf(dstRes), *sb = buf(srcRes); db && sb)
        {
            // Buffers of different sizes are left alone; a partial copy needs
            // copySubresourceRegion.
            if (db->Desc.ByteWidth == sb->Desc.ByteWidth) copyBuffer(db, 0, sb, 0, sb->Desc.ByteWidth);
            return;
        }
        GlTexture *dst = tex(dstRes), *src = tex(srcRes);
        if (!dst || !src || dst->Desc.Width != src->Desc.Width || dst->Desc.Height != src->Desc.Height)
            return;
        if (dst->Desc.SampleCount != src->Desc.SampleCount) return; // as the device it stands in for: nothing
        // Compressed and plain textures are not mixed, and two compressed ones need the same block
        // size, since their blocks are copied as raw bytes.
        if (src->Info->Block != dst->Info->Block || (src->Info->Block && src->Info->Bytes != dst->Info->Bytes))
            return;
        ensureFbos();
        // Copies the levels both textures have: 5 against 3 copies levels 0 to 2. The level 0
        // sizes are equal, so the sizes match at every shared level.
        const uint32_t levels = std::min(src->levels(), dst->levels());
        for (uint32_t level = 0; level < levels; ++level)
            copyLevel(dst, level, 0, 0, src, level, 0, 0, mipSize(src->Desc.Width, level),
                      mipSize(src->Desc.Height, level));
    }

    void resolveSubresource(Resource* dstRes, uint32_t dstSub, Resource* srcRes, uint32_t srcSub,
                            Format fmt) override
    {
        if (Deferred)
        {
            record([d = Ref<Resource>(dstRes), s = Ref<Resource>(srcRes), dstSub, srcSub, fmt](GlContext& x)
                   { x.resolveSubresource(d.get(), dstSub, s.get(), srcSub, fmt); });
            return;
        }
        Check check("resolveSubresource");
        GlTexture *dst = tex(dstRes), *src = tex(srcRes);
        // Staging textures have no GL name to attach, so neither side may be one. The destination
        // must be single-sampled, as that is what makes the blit average the samples.
        if (!dst || !src || dst->staging() || src->staging() || dst->Desc.SampleCount != 1) return;
        ensureFbos();
        blit(dst, 0, 0, 0, src, 0, 0, 0, GLint(src->Desc.Width), GLint(src->Desc.Height));
    }

    Result map(Resource* res, uint32_t sub, MapType type, uint32_t, Mapped* out) override
    {
        // On the immediate context a buffer map gives the driver's memory and a texture map gives
        // our own, which unmap later uploads. On a deferred context both give scratch memory that
        // unmap turns into a recorded write. The caller must write through the pointer before
        // calling unmap.
        if (!res || !out) return ErrInvalidArg;
        Check check("map");
        if (GlBuffer* b = buf(res))
        {
            if (sub != 0) return ErrInvalidArg;
            // Each type other than Map_Read counts as a write here, so Map_ReadWrite is checked
            // for write access alone.
            const bool write = type != Map_Read;
            if ((write && !(b->Desc.CpuAccess & Cpu_Write)) || (!write && !(b->Desc.CpuAccess & Cpu_Read)))
                return ErrInvalidArg;
            if (Deferred)
            {
                // A deferred context keeps what is written and hands it over when the list runs: only a
                // discarding write can be recorded without the buffer's contents at that time.
                if (type != Map_WriteDiscard) return ErrInvalidArg;
                return mapScratch(res, b->Desc.ByteWidth, b->Desc.ByteWidth, out);
            }
            // Discard lets the driver hand out fresh storage instead of waiting for draws that
            // still use the old contents. No-overwrite skips the waiting altogether, so the caller
            // must leave alone the bytes that earlier draws may still read.
            GLbitfield access = 0;
            switch (type)
            {
            case Map_Read:
                access = GL_MAP_READ_BIT;
                break;
            case Map_ReadWrite:
                access = GL_MAP_READ_BIT | GL_MAP_WRITE_BIT;
                break;
            case Map_Write:
                access = GL_MAP_WRITE_BIT;
                break;
            case Map_WriteDiscard:
                access = GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT;
                break;
            case Map_WriteNoOverwrite:
                access = GL_MAP_WRITE_BIT | GL_MAP_UNSYNCHRONIZED_BIT;
                break;
            default:
                return ErrInvalidArg;
            }
            glBindBuffer(GL_COPY_WRITE_BUFFER, b->Name);
            void* p = glMapBufferRange(GL_COPY_WRITE_BUFFER, 0, GLsizeiptr(b->Desc.ByteWidth), access);
            // Clearing the binding does not unmap: the mapping belongs to the buffer object and
            // lasts until unmap binds it again.
            glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
            if (!p) return ErrFail;
            out->Data = p;
            out->RowPitch = out->DepthPitch = b->Desc.ByteWidth;
            return Ok;
        }
        GlTexture* t = tex(res);
        // Checks sub before levelPitch and levelBytes use it.
        if (!t || sub >= t->levels() || t->Desc.SampleCount > 1) return ErrInvalidArg;
        const uint32_t pitch = levelPitch(*t, sub);
        const size_t size = levelBytes(*t, sub);
        if (t->staging())
        {
            if (Deferred) return ErrInvalidArg;
            // Staging memory is given out directly. Reads see what copies put there, since
            // readInto finishes its glReadPixels into this memory before copyResource returns.
            out->Data = levelMemory(*t, sub);
            out->RowPitch = pitch;
            out->DepthPitch = uint32_t(size);
            return Ok;
        }
        // Dynamic textures can only be written. Reading one back goes through a copy into a
        // staging texture.
        if (t->Desc.Use != Usage_Dynamic || type == Map_Read || type == Map_ReadWrite) return ErrInvalidArg;
        if (Deferred)
        {
            if (type != Map_WriteDiscard) return ErrInvalidArg;
            return mapScratch(res, size, pitch, out);
        }
        // A dynamic texture keeps what was written, so a no-overwrite map sees it.
        out->Data = levelMemory(*t, sub);
        out->RowPitch = pitch;
        out->DepthPitch = uint32_t(size);
        return Ok;
    }

    void unmap(Resource* res, uint32_t sub) override
    {
        if (!res) return;
        Check check("unmap");
        if (Deferred)
        {
            // Scratch is searched by resource alone, so one resource has at most one open map on a
            // deferred context. An unmap without a matching map does nothing.
            for (size_t i = 0; i < Scratch.size(); ++i)
                if (Scratch[i].Res.get() == res)
                {
                    // std::function needs a copyable closure; the shared pointer lets it be copied
                    // without copying the bytes.
                    auto bytes = std::make_shared<std::vector<uint8_t>>(std::move(Scratch[i].Bytes));
                    const uint32_t pitch = Scratch[i].Pitch;
                    Scratch.erase(Scratch.begin() + ptrdiff_t(i));
                    record([r = Ref<Resource>(res), bytes, pitch, sub](GlContext& x)
                           { x.writeWhole(r.get(), sub, bytes->data(), pitch); });
                    return;
                }
            return;
        }
        if (GlBuffer* b = buf(res))
        {
            glBindBuffer(GL_COPY_WRITE_BUFFER, b->Name);
            // GL must have the buffer unmapped before ordinary draws or updates use it.
            glUnmapBuffer(GL_COPY_WRITE_BUFFER);
            glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
            return;
        }
        GlTexture* t = tex(res);
        // Cpu is empty when the texture was not mapped before, so there is nothing to send.
        // Otherwise the whole level goes up, including parts the caller did not touch, which hold
        // what earlier maps wrote.
        if (t && t->Desc.Use == Usage_Dynamic && !t->Cpu.empty() && sub < t->levels())
            uploadTexture(t, sub, 0, 0, mipSize(t->Desc.Width, sub), mipSize(t->Desc.Height, sub),
                          levelMemory(*t, sub), levelPitch(*t, sub));
    }

    void clearState() override
    {
        if (Deferred)
        {
            // The local state is reset as well, so that later recorded setters copy the defaults
            // and not the values from before the clear.
            S = PipelineState();
            record([](GlContext& x) { x.clearState(); });
            return;
        }
        Check check("clearState");
        applyAll(PipelineState());
    }
    void flush() override
    {
        // Nothing is recorded: a flush inside a list is simply dropped.
        if (Deferred) return;
        Check check("flush");
        glFlush();
    }

    void setBlendState(BlendState* state, const float factor[4], uint32_t sampleMask) override
    {
        S.Blend = Ref<BlendState>(state);
        // A null factor means 1 in every channel, the same as the default state.
        for (int i = 0; i < 4; ++i)
            S.BlendFactor[i] = factor ? factor[i] : 1.0f;
        S.SampleMask = sampleMask;
        if (Deferred)
            return recordState([](GlContext& x, const PipelineState& s)
                               { x.setBlendState(s.Blend.get(), s.BlendFactor, s.SampleMask); });
        Check check("setBlendState");
        applyBlend();
    }
    void setDepthStencilState(DepthStencilState* state, uint32_t stencilRef) override
    {
        // The reference value is kept apart from the state object because GL takes it together
        // with the stencil functions, so changing it alone reapplies the whole state.
        S.DepthStencil = Ref<DepthStencilState>(state);
        S.StencilRef = stencilRef;
        if (Deferred)
            return recordState([](GlContext& x, const PipelineState& s)
                               { x.setDepthStencilState(s.DepthStencil.get(), s.StencilRef); });
        Check check("setDepthStencilState");
        applyDepthStencil();
    }
    void setRasterizerState(RasterizerState* state) override
    {
        S.Rasterizer = Ref<RasterizerState>(state);
        if (Deferred)
            return recordState([](GlContext& x, const PipelineState& s)
                               { x.setRasterizerState(s.Rasterizer.get()); });
        Check check("setRasterizerState");
        applyRasterizer();
    }
    void setViewports(uint32_t count, const ViewportDesc* viewports) override
    {
        if (!count || !viewports) return;
        // Only the first viewport is used, and setScissorRects treats its rectangles in the same
        // way. A count of 0 leaves the previous value in place.
        S.Viewport = viewports[0];
        S.HasViewport = true;
        if (Deferred)
            return recordState([](GlContext& x, const PipelineState& s) { x.setViewports(1, &s.Viewport); });
        Check check("setViewports");
        applyViewport();
    }
    void setScissorRects(uint32_t count, const Rect* rects) override
    {
        if (!count || !rects) return;
        S.Scissor = rects[0];
        if (Deferred)
            return recordState([](GlContext& x, const PipelineState& s)
                               { x.setScissorRects(1, &s.Scissor); });
        Check check("setScissorRects");
        applyScissor();
    }
    void setVertexShader(VertexShader* shader) override
    {
        // No GL call is made: the program depends on both shaders, so it is chosen in prepareDraw.
        S.VS = Ref<VertexShader>(shader);
        if (Deferred)
            return recordState([](GlContext& x, const PipelineState& s) { x.setVertexShader(s.VS.get()); });
    }
    void setPixelShader(PixelShader* shader) override
    {
        S.PS = Ref<PixelShader>(shader);
        if (Deferred)
            return recordState([](GlContext& x, const PipelineState& s) { x.setPixelShader(s.PS.get()); });
    }
    void setInputLayout(InputLayout* layout) override
    {
        S.Layout = Ref<InputLayout>(layout);
        // The vertex array is rebuilt at the next draw, so several layout and buffer changes in a
        // row cost one rebuild.
        AttribsDirty = true;
        if (Deferred)
            return recordState([](GlContext& x, const PipelineState& s)
                               { x.setInputLayout(s.Layout.get()); });
    }
    void setVertexBuffers(uint32_t startSlot, uint32_t count, Buffer* const* buffers, const uint32_t* strides,
                          const uint32_t* offsets) override
    {
        if (startSlot >= MaxVertexSlots) return;
        // Slots past the end are dropped: start 14 with count 4 sets slots 14 and 15. Testing
        // startSlot first keeps the subtraction from wrapping.
        count = std::min(count, MaxVertexSlots - startSlot);
        for (uint32_t i = 0; i < count; ++i)
        {
            S.VertexBuffers[startSlot + i] = Ref<Buffer>(buffers ? buffers[i] : nullptr);
            S.Strides[startSlot + i] = strides ? strides[i] : 0;
            S.Offsets[startSlot + i] = offsets ? offsets[i] : 0;
        }
        AttribsDirty = true;
        if (Deferred)
            return recordState(
                [startSlot, count](GlContext& x, const PipelineState& s)
                {
                    // Rebuilt from the saved state, as the caller's arrays are not kept. count was
                    // clamped before the capture, so it fits.
                    Buffer* b[MaxVertexSlots];
                    for (uint32_t i = 0; i < count; ++i)
                        b[i] = s.VertexBuffers[startSlot + i].get();
                    x.setVertexBuffers(startSlot, count, b, s.Strides + startSlot, s.Offsets + startSlot);
                });
    }
    void setIndexBuffer(Buffer* buffer, Format fmt, uint32_t offset) override
    {
        S.IndexBuffer = Ref<Buffer>(buffer);
        // Any format other than 32-bit is taken as 16-bit, which lets the draw calls choose
        // between two index sizes.
        S.IndexFormat = fmt == Format_R32_Uint ? Format_R32_Uint : Format_R16_Uint;
        S.IndexOffset = offset;
        if (Deferred)
            return recordState([](GlContext& x, const PipelineState& s)
                               { x.setIndexBuffer(s.IndexBuffer.get(), s.IndexFormat, s.IndexOffset); });
    }
    void setPrimitiveTopology(Topology topology) override
    {
        S.Prim = topology;
        // Records the value itself instead of using recordState, which would copy the full
        // pipeline state for one number.
        if (Deferred) record([topology](GlContext& x) { x.setPrimitiveTopology(topology); });
    }
    void setVSConstantBuffers(uint32_t startSlot, uint32_t count, Buffer* const* buffers) override
    {
        setConstants(false, startSlot, count, buffers);
    }
    void setPSConstantBuffers(uint32_t startSlot, uint32_t count, Buffer* const* buffers) override
    {
        setConstants(true, startSlot, count, buffers);
    }
    void setPSShaderResources(uint32_t startSlot, uint32_t count, ShaderResourceView* const* views) override
    {
        if (startSlot >= MaxPSResources) return;
        count = std::min(count, MaxPSResources - startSlot);
        for (uint32_t i = 0; i < count; ++i)
            S.Resources[startSlot + i] = Ref<ShaderResourceView>(views ? views[i] : nullptr);
        if (Deferred)
            return recordState(
                [startSlot, count](GlContext& x, const PipelineState& s)
                {
                    ShaderResourceView* v[MaxPSResources];
                    for (uint32_t i = 0; i < count; ++i)
                        v[i] = s.Resources[startSlot + i].get();
                    x.setPSShaderResources(startSlot, count, v);
                });
        Check check("setPSShaderResources");
        // Only the slots just set are bound again; the rest keep their GL bindings.
        for (uint32_t i = startSlot; i < startSlot + count; ++i)
            applyResource(i);
    }
    void setPSSamplers(uint32_t startSlot, uint32_t count, SamplerState* const* samplers) override
    {
        if (startSlot >= MaxPSResources) return;
        count = std::min(count, MaxPSResources - startSlot);
        for (uint32_t i = 0; i < count; ++i)
            S.Samplers[startSlot + i] = Ref<SamplerState>(samplers ? samplers[i] : nullptr);
        if (Deferred)
            return recordState(
                [startSlot, count](GlContext& x, const PipelineState& s)
                {
                    SamplerState* v[MaxPSResources];
                    for (uint32_t i = 0; i < count; ++i)
                        v[i] = s.Samplers[startSlot + i].get();
                    x.setPSSamplers(startSlot, count, v);
                });
        Check check("setPSSamplers");
        // A sampler object overrides the filter settings stored in the texture. Binding 0 falls
        // back to those, which makeTexture sets to nearest.
        for (uint32_t i = startSlot; i < startSlot + count; ++i)
            glBindSampler(i, S.Samplers[i] ? static_cast<GlSampler*>(S.Samplers[i].get())->Name : 0);
    }

    void draw(uint32_t vertexCount, uint32_t startVertex) override
    {
        if (Deferred) return record([=](GlContext& x) { x.draw(vertexCount, startVertex); });
        Check check("draw");
        // The instance argument is 0 because this is not an instanced draw. If the previous draw
        // used another start instance, prepareDraw sets the attributes again.
        if (!vertexCount || !prepareDraw(0)) return;
        glDrawArrays(topologyMode(S.Prim), GLint(startVertex), GLsizei(vertexCount));
    }
    void drawIndexed(uint32_t indexCount, uint32_t startIndex, int32_t baseVertex) override
    {
        if (Deferred) return record([=](GlContext& x) { x.drawIndexed(indexCount, startIndex, baseVertex); });
        Check check("drawIndexed");
        if (!indexCount || !S.IndexBuffer || !prepareDraw(0)) return;
        const uint32_t size = S.IndexFormat == Format_R32_Uint ? 4 : 2;
        // With an index buffer bound, the pointer argument is a byte offset into it: 16-bit
        // indices from index 6 with a buffer offset of 100 start at 100 + 6 * 2 = 112.
        glDrawElementsBaseVertex(
            topologyMode(S.Prim), GLsizei(indexCount), size == 4 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT,
            reinterpret_cast<const void*>(uintptr_t(S.IndexOffset) + uintptr_t(startIndex) * size),
            baseVertex);
    }
    void drawIndexedInstanced(uint32_t indexCountPerInstance, uint32_t instanceCount, uint32_t startIndex,
                              int32_t baseVertex, uint32_t startInstance) override
    {
        if (Deferred)
            return record(
                [=](GlContext& x) {
                    x.drawIndexedInstanced(indexCountPerInstance, instanceCount, startIndex, baseVertex,
                                           startInstance);
                });
        Check check("drawIndexedInstanced");
        // The instanced call of GL 3.3 has no start instance, so prepareDraw works it into the
        // vertex attribute setup instead.
        if (!indexCountPerInstance || !instanceCount || !S.IndexBuffer || !prepareDraw(startInstance)) return;
        const uint32_t size = S.IndexFormat == Format_R32_Uint ? 4 : 2;
        glDrawElementsInstancedBaseVertex(
            topologyMode(S.Prim), GLsizei(indexCountPerInstance),
            size == 4 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT,
            reinterpret_cast<const void*>(uintptr_t(S.IndexOffset) + uintptr_t(startIndex) * size),
            GLsizei(instanceCount), baseVertex);
    }

    void updateSubresource(Resource* dst, uint32_t dstSub, const Box* box, const void* data,
                           uint32_t rowPitch, uint32_t depthPitch) override
    {
        if (!dst || !data) return;
        if (GlBuffer* b = buf(dst))
        {
            // Buffers use just Left and Right of a box, counted in bytes.
            const Box whole{0, 0, 0, b->Desc.ByteWidth, 1, 1};
            const Box r = box ? *box : whole;
            // Immutable buffers cannot change after creation and dynamic ones are written through
            // map, so both are refused.
            if (dstSub != 0 || r.Left >= r.Right || r.Right > b->Desc.ByteWidth ||
                b->Desc.Use == Usage_Immutable || b->Desc.Use == Usage_Dynamic)
                return;
            if (Deferred)
            {
                // The caller may reuse its memory once this returns, so the bytes are copied now.
                // Exactly the region's length is read.
                auto bytes = std::make_shared<std::vector<uint8_t>>(static_cast<const uint8_t*>(data),
                                                                    static_cast<const uint8_t*>(data) +
                                                                        (r.Right - r.Left));
                return record([d = Ref<Resource>(dst), r, bytes](GlContext& x)
                              { x.updateSubresource(d.get(), 0, &r, bytes->data(), 0, 0); });
            }
            Check check("updateSubresource");
            glBindBuffer(GL_COPY_WRITE_BUFFER, b->Name);
            glBufferSubData(GL_COPY_WRITE_BUFFER, GLintptr(r.Left), GLsizeiptr(r.Right - r.Left), data);
            glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
            return;
        }
        GlTexture* t = tex(dst);
        if (!t || dstSub >= t->levels() || t->Desc.SampleCount > 1 || t->Desc.Use == Usage_Immutable ||
            t->Desc.Use == Usage_Dynamic)
            return;
        const Box whole{0, 0, 0, mipSize(t->Desc.Width, dstSub), mipSize(t->Desc.Height, dstSub), 1};
        const Box r = box ? *box : whole;
        if (!boxFits(t, dstSub, r)) return;
        const uint64_t tight = rowBytes(*t->Info, r.Right - r.Left);
        // A single row needs no pitch, so 0 is accepted there. With more than one row a pitch of 0
        // fails the next check.
        if (rowPitch == 0 && rowCount(*t->Info, r.Bottom - r.Top) == 1) rowPitch = uint32_t(tight);
        if (rowPitch < tight) return; // rows would overlap: the data is shorter than the region
        if (Deferred)
        {
            // The last row is counted without padding, because the caller's data may end there: 4
            // rows of 40 bytes at a pitch of 64 are 3 * 64 + 40 = 232 bytes.
            const size_t size = size_t(rowPitch) * (rowCount(*t->Info, r.Bottom - r.Top) - 1) + size_t(tight);
            auto bytes = std::make_shared<std::vector<uint8_t>>(static_cast<const uint8_t*>(data),
                                                                static_cast<const uint8_t*>(data) + size);
            return record([d = Ref<Resource>(dst), dstSub, r, bytes, rowPitch, depthPitch](GlContext& x)
                          { x.updateSubresource(d.get(), dstSub, &r, bytes->data(), rowPitch, depthPitch); });
        }
        Check check("updateSubresource");
        uploadTexture(t, dstSub, r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top, data, rowPitch);
    }

    void copySubresourceRegion(Resource* dstRes, uint32_t dstSub, uint32_t x, uint32_t y, uint32_t z,
                               Resource* srcRes, uint32_t srcSub, const Box* box) override
    {
        if (Deferred)
        {
            const bool hasBox = box != nullptr;
            // The box is copied by value and hasBox remembers whether there was one, because a
            // null box means the whole level and an empty one is refused.
            const Box b = box ? *box : Box();
            return record(
                [d = Ref<Resource>(dstRes), s = Ref<Resource>(srcRes), dstSub, x, y, z, srcSub, hasBox,
                 b](GlContext& c) {
                    c.copySubresourceRegion(d.get(), dstSub, x, y, z, s.get(), srcSub, hasBox ? &b : nullptr);
                });
        }
        Check check("copySubresourceRegion");
        if (GlBuffer* db = buf(dstRes), *sb = buf(srcRes); db && sb)
        {
            const Box r = box ? *box : Box{0, 0, 0, sb->Desc.ByteWidth, 1, 1};
            // The sum is formed in 64 bits, so a large x cannot wrap around and pass the test.
            if (dstSub || srcSub || r.Left >= r.Right || r.Right > sb->Desc.ByteWidth ||
                uint64_t(x) + (r.Right - r.Left) > db->Desc.ByteWidth)
                return;
            copyBuffer(db, x, sb, r.Left, r.Right - r.Left);
            return;
        }
        GlTexture *dst = tex(dstRes), *src = tex(srcRes);
        if (!dst || !src || z || srcSub >= src->levels() || dstSub >= dst->levels()) return;
        // Stricter than copyResource: the texel or block size must match here for every pair of
        // textures.
        if (dst->Info->Block != src->Info->Block || dst->Info->Bytes != src->Info->Bytes) return;
        if (dst->Desc.SampleCount != src->Desc.SampleCount) return;
        const Box r =
            box ? *box : Box{0, 0, 0, mipSize(src->Desc.Width, srcSub), mipSize(src->Desc.Height, srcSub), 1};
        if (!boxFits(src, srcSub, r)) return;
        const uint32_t w = r.Right - r.Left, h = r.Bottom - r.Top;
        const uint32_t dw = mipSize(dst->Desc.Width, dstSub), dh = mipSize(dst->Desc.Height, dstSub);
        // A region that does not fit is refused as a whole, not clipped.
        if (uint64_t(x) + w > dw || uint64_t(y) + h > dh) return;
        // Blocks land on blocks: the region may end short of one only at the destination's edge.
        if (dst->Info->Block && (x % 4 || y % 4 || (w % 4 && x + w != dw) || (h % 4 && y + h != dh))) return;
        ensureFbos();
        copyLevel(dst, dstSub, x, y, src, srcSub, r.Left, r.Top, w, h);
    }

    void end(Query* query) override
    {
        if (!query) return;
        auto* q = static_cast<GlQuery*>(query);
        if (Deferred)
        {
            // Set when recording, so that getData on the immediate context answers Pending before
            // the list has run. If the query was ended earlier, its old fence still stands and
            // answers instead.
            q->Recorded = true;
            return record([r = Ref<Query>(query)](GlContext& x) { x.end(r.get()); });
        }
        Check check("end");
        // A query can be ended again; the earlier fence is freed first and the new one covers
        // every command issued up to this point.
        if (q->Sync) glDeleteSync(q->Sync);
        q->Sync = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
        q->Recorded = false;
    }
    Result getData(Query* query, void* data, uint32_t size, uint32_t flags) override
    {
        if (!query || Deferred) return ErrInvalidArg;
        Check check("getData");
        auto* q = static_cast<GlQuery*>(query);
        // Without a fence the query either waits in a list that has not run, or was not ended at
        // all.
        if (!q->Sync) return q->Recorded ? Pending : ErrInvalidArg;
        GLint status = GL_UNSIGNALED;
        // Reading the status does not flush, so with this flag the answer may stay Pending until
        // something else flushes. The other branch flushes and waits 0 nanoseconds, so neither of
        // them blocks.
        if (flags & GetData_DoNotFlush)
            glGetSynciv(q->Sync, GL_SYNC_STATUS, 1, nullptr, &status);
        else
        {
            const GLenum r = glClientWaitSync(q->Sync, GL_SYNC_FLUSH_COMMANDS_BIT, 0);
            status = r == GL_ALREADY_SIGNALED || r == GL_CONDITION_SATISFIED ? GL_SIGNALED : GL_UNSIGNALED;
        }
        if (status != GL_SIGNALED) return Pending;
        // Writes one byte, whatever the size: callers with a wider flag must clear the rest
        // beforehand.
        if (data && size) static_cast<uint8_t*>(data)[0] = 1;
        return Ok;
    }

    Result finishCommandList(bool restoreState, Ref<CommandList>* out) override
    {
        if (!Deferred || !out) return ErrInvalidArg;
        auto* list = new GlCommandList();
        // The swap leaves Recorded empty for the next list. It must come before applyAllRecorded,
        // whose call belongs at the front of that next list.
        list->Calls.swap(Recorded);
        *out = Ref<CommandList>::adopt(list);
        if (restoreState)
            applyAllRecorded();
        else
            S = PipelineState();
        return Ok;
    }
    void executeCommandList(CommandList* list, bool restoreState) override
    {
        if (Deferred || !list) return;
        Check check("executeCommandList");
        // A copy is needed, since applyAll overwrites S just below and the recorded calls go on
        // changing it.
        const PipelineState saved = S;
        // A list starts from the default state, as its deferred context did.
        applyAll(PipelineState());
        for (auto& call : static_cast<GlCommandList*>(list)->Calls)
            call(*this);
        // Reached after the last call of the list, so the list's own state does not leak into what
        // the caller draws next. Without restoreState the context ends in the default state, not
        // in the one it had before.
        applyAll(restoreState ? saved : PipelineState());
    }

    // Whole-subresource write of a deferred map, replayed.
    void writeWhole(Resource* res, uint32_t sub, const uint8_t* bytes, uint32_t pitch)
    {
        if (GlBuffer* b = buf(res))
        {
            glBindBuffer(GL_COPY_WRITE_BUFFER, b->Name);
            // Gives the buffer new storage instead of writing into the old, so draws earlier in
            // the stream keep the contents they were issued with.
            glBufferData(GL_COPY_WRITE_BUFFER, GLsizeiptr(b->Desc.ByteWidth), bytes, GL_STREAM_DRAW);
            glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
        }
        else if (GlTexture* t = tex(res); t && sub < t->levels())
        {
            // The memory copy is refreshed too, so that a later no-overwrite map on the immediate
            // context sees what the list wrote.
            std::memcpy(levelMemory(*t, sub), bytes, levelBytes(*t, sub));
            uploadTexture(t, sub, 0, 0, mipSize(t->Desc.Width, sub), mipSize(t->Desc.Height, sub), bytes, pitch);
        }
    }

private:
    // One open map of a deferred context. The bytes belong to the context until unmap moves them
    // into the recorded write.
    struct MapScratch
    {
        Ref<Resource> Res;
        std::vector<uint8_t> Bytes;
        uint32_t Pitch;
    };

    Result mapScratch(Resource* res, size_t size, uint32_t pitch, Mapped* out)
    {
        for (auto& s : Scratch)
            if (s.Res.get() == res) return ErrInvalidArg; // mapped already
        // The memory starts zeroed: what the caller leaves unwritten arrives as zeros and not as
        // the earlier contents.
        Scratch.push_back({Ref<Resource>(res), std::vector<uint8_t>(size), pitch});
        out->Data = Scratch.back().Bytes.data();
        out->RowPitch = pitch;
        out->DepthPitch = uint32_t(size);
        return Ok;
    }

    // A setter of a deferred context records itself over the state it just took.
    template <class F>
    void recordState(F&& apply)
    {
        // The whole state is copied at the time of the call, so later setters cannot alter what is
        // replayed. Its references also keep the named objects alive until the list is dropped.
        // The closure then reads just the fields its setter changed.
        record([apply = std::forward<F>(apply), s = std::make_shared<PipelineState>(S)](GlContext& x)
               { apply(x, *s); });
    }

    // A deferred context that keeps its state across a finished list replays it at the next list's
    // start.
    void applyAllRecorded()
    {
        record([s = std::make_shared<PipelineState>(S)](GlContext& x) { x.applyAll(*s); });
    }

    void setConstants(bool pixel, uint32_t startSlot, uint32_t count, Buffer* const* buffers)
    {
        if (startSlot >= MaxConstantSlots) return;
        count = std::min(count, MaxConstantSlots - startSlot);
        // Vertex and pixel constants differ in the slot array and in the binding point, so both
        // public setters share this path.
        Ref<Buffer>* slots = pixel ? S.PSConstants : S.VSConstants;
        for (uint32_t i = 0; i < count; ++i)
            slots[startSlot + i] = Ref<Buffer>(buffers ? buffers[i] : nullptr);
        if (Deferred)
            return recordState(
                [pixel, startSlot, count](GlContext& x, const PipelineState& s)
                {
                    Buffer* b[MaxConstantSlots];
                    const Ref<Buffer>* src = pixel ? s.PSConstants : s.VSConstants;
                    for (uint32_t i = 0; i < count; ++i)
                        b[i] = src[startSlot + i].get();
                    x.setConstants(pixel, startSlot, count, b);
                });
        Check check(pixel ? "setPSConstantBuffers" : "setVSConstantBuffers");
        for (uint32_t i = startSlot; i < startSlot + count; ++i)
            applyConstants(pixel, i);
    }

    void applyConstants(bool pixel, uint32_t slot)
    {
        const Ref<Buffer>& b = pixel ? S.PSConstants[slot] : S.VSConstants[slot];
        // Vertex slots take the even binding points and pixel slots the odd ones: slot 3 is 6 for
        // the vertex stage and 7 for the pixel stage. The numbering has to agree with the one
        // bindProgramSlots gives a program.
        glBindBufferBase(GL_UNIFORM_BUFFER, 2 * slot + (pixel ? 1 : 0),
                         b ? static_cast<GlBuffer*>(b.get())->Name : 0);
    }

    void applyResource(uint32_t slot)
    {
        glActiveTexture(GL_TEXTURE0 + slot);
        GlTexture* t = S.Resources[slot] ? tex(S.Resources[slot]->resource()) : nullptr;
        // Only GL_TEXTURE_2D textures are bound here. A multisampled one has another target, so
        // its slot is left empty instead of raising a GL error.
        glBindTexture(GL_TEXTURE_2D, t && t->target() == GL_TEXTURE_2D ? t->Name : 0);
        glActiveTexture(GL_TEXTURE0);
    }

    void applyBlend()
    {
        // With no state object set, a default-constructed description stands for the device's
        // default.
        const BlendDesc d = S.Blend ? S.Blend->desc() : BlendDesc();
        applyBlendState(d);
        // Rarely changed parts go to the driver only when they change: each of them makes the software
        // rasterizer set up its blend stage again.
        if (int(d.AlphaToCoverage) != C->AppliedA2C)
        {
            C->AppliedA2C = d.AlphaToCoverage;
            if (d.AlphaToCoverage)
                glEnable(GL_SAMPLE_ALPHA_TO_COVERAGE);
            else
                glDisable(GL_SAMPLE_ALPHA_TO_COVERAGE);
        }
        if (std::memcmp(C->AppliedFactor, S.BlendFactor, sizeof C->AppliedFactor) != 0)
        {
            std::memcpy(C->AppliedFactor, S.BlendFactor, sizeof C->AppliedFactor);
            glBlendColor(S.BlendFactor[0], S.BlendFactor[1], S.BlendFactor[2], S.BlendFactor[3]);
        }
        if (S.SampleMask != C->AppliedSampleMask)
        {
            C->AppliedSampleMask = S.SampleMask;
            // A mask of all ones keeps every sample, so the test is turned off instead.
            // glSampleMaski is called only for other values, and the stored mask makes a return to
            // the same value free.
            if (S.SampleMask != 0xFFFFFFFF)
            {
                glEnable(GL_SAMPLE_MASK);
                glSampleMaski(0, S.SampleMask);
            }
            else
                glDisable(GL_SAMPLE_MASK);
        }
    }

    void applyDepthStencil()
    {
        applyDepthStencilState(S.DepthStencil ? S.DepthStencil->desc() : DepthStencilDesc(), S.StencilRef);
    }

    // Also used after clears and blits to bring back the scissor test they turned off.
    void applyRasterizer() { applyRasterizerState(S.Rasterizer ? S.Rasterizer->desc() : RasterizerDesc()); }

    void applyViewport()
    {
        const ViewportDesc& v = S.Viewport;
        // Top is passed as GL's y without subtracting it from the target's height. present turns
        // the picture over when it copies to the window.
        glViewport(GLint(v.Left), GLint(v.Top), GLsizei(v.Width), GLsizei(v.Height));
        glDepthRange(v.MinDepth, v.MaxDepth);
    }

    void applyScissor()
    {
        const Rect& r = S.Scissor;
        // glScissor refuses negative sizes, so an inverted rectangle becomes an empty one.
        glScissor(r.Left, r.Top, std::max(0, r.Right - r.Left), std::max(0, r.Bottom - r.Top));
    }

    // Selects the framebuffer that draws go to and remembers it in CurFbo, which clears and blits
    // bind again when they are done. With a colour target it is one cached in the view; without
    // one, DrawFbo is given the depth view alone.
    void applyTargets()
    {
        ensureFbos();
        if (S.Rtv)
            CurFbo = static_cast<GlRTV*>(S.Rtv.get())->framebuffer(static_cast<GlDSV*>(S.Dsv.get()));
        else
        {
            CurFbo = DrawFbo;
            glBindFramebuffer(GL_DRAW_FRAMEBUFFER, DrawFbo);
            attach(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, nullptr);
            attachDepth(GL_DRAW_FRAMEBUFFER, S.Dsv ? tex(S.Dsv->resource()) : nullptr);
        }
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, CurFbo);
    }

    // Makes the GL state what s says, in full.
    void applyAll(const PipelineState& s)
    {
        // S is replaced first because the apply methods read from it and not from s.
        S = s;
        applyBlend();
        applyDepthStencil();
        applyRasterizer();
        // Without a viewport of its own the state leaves GL's as it is; setRenderTargets sets one
        // when a target is bound.
        if (S.HasViewport) applyViewport();
        applyScissor();
        for (uint32_t i = 0; i < MaxConstantSlots; ++i)
        {
            applyConstants(false, i);
            applyConstants(true, i);
        }
        for (uint32_t i = 0; i < MaxPSResources; ++i)
        {
            applyResource(i);
            glBindSampler(i, S.Samplers[i] ? static_cast<GlSampler*>(S.Samplers[i].get())->Name : 0);
        }
        // applyTargets comes after the texture and sampler bindings and leaves CurFbo bound for
        // drawing.
        applyTargets();
        AttribsDirty = true;
        // GL calls made beside this context may have changed the program and vertex array bindings.
        glUseProgram(0);
        C->CurrentProgram = 0;
        if (Vao) glBindVertexArray(Vao);
    }

    // Program, vertex inputs and index buffer for a draw; false when there is nothing to draw with.
    bool prepareDraw(uint32_t startInstance)
    {
        // Shaders are required, but a layout is not: a shader that makes its positions from the
        // vertex number can draw without one.
        if (!S.VS || !S.PS) return false;
        const GLuint program =
            static_cast<GlVertexShader*>(S.VS.get())->program(static_cast<GlPixelShader*>(S.PS.get()));
        if (!program) return false;
        // CurrentProgram lives in the connection, so it also reflects programs left by another
        // device on the same GL context and by program(), which leaves a newly linked one in use.
        if (program != C->CurrentProgram)
        {
            glUseProgram(program);
            C->CurrentProgram = program;
        }
        // A core profile refuses to draw with no vertex array bound. One array serves the context
        // for its whole life, and its attributes are rewritten when they change.
        if (!Vao)
        {
            glGenVertexArrays(1, &Vao);
            glBindVertexArray(Vao);
        }
        // startInstance is part of the test because enableVertexInput takes it into account. Draws
        // with the same inputs and the same start reuse the array as it stands.
        if (AttribsDirty || startInstance != AttribsInstance)
        {
            // Attributes left enabled from an earlier layout could read from buffers that are too
            // small or already deleted.
            for (GLuint loc = 0; loc < 16; ++loc)
                if (Enabled & (1u << loc)) glDisableVertexAttribArray(loc);
            Enabled = 0;
            if (S.Layout)
                for (const GlElement& e : static_cast<GlInputLayout*>(S.Layout.get())->Elements)
                {
                    // An element whose slot has no buffer stays disabled, and the shader then
                    // reads GL's constant attribute value. e.Slot is within the array because
                    // createInputLayout checked it.
                    const auto* b = static_cast<GlBuffer*>(S.VertexBuffers[e.Slot].get());
                    if (!b) continue;
                    // The attribute takes its buffer from GL_ARRAY_BUFFER at the moment it is set
                    // up, so the binding can be cleared after the loop.
                    glBindBuffer(GL_ARRAY_BUFFER, b->Name);
                    enableVertexInput(e, S.Strides[e.Slot], S.Offsets[e.Slot], startInstance);
                    Enabled |= 1u << e.Location;
                }
            glBindBuffer(GL_ARRAY_BUFFER, 0);
            AttribsDirty = false;
            AttribsInstance = startInstance;
        }
        // The index buffer binding belongs to the vertex array and not to AttribsDirty, since
        // setIndexBuffer makes no GL call. It is therefore bound on each draw.
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER,
                     S.IndexBuffer ? static_cast<GlBuffer*>(S.IndexBuffer.get())->Name : 0);
        return true;
    }

    void copyBuffer(GlBuffer* dst, uint32_t dstOffset, GlBuffer* src, uint32_t srcOffset, uint32_t size)
    {
        // The copy targets exist apart from the vertex, index and uniform bindings, so a copy
        // between draws disturbs none of them.
        glBindBuffer(GL_COPY_READ_BUFFER, src->Name);
        glBindBuffer(GL_COPY_WRITE_BUFFER, dst->Name);
        glCopyBufferSubData(GL_COPY_READ_BUFFER, GL_COPY_WRITE_BUFFER, GLintptr(srcOffset),
                            GLintptr(dstOffset), GLsizeiptr(size));
        glBindBuffer(GL_COPY_READ_BUFFER, 0);
        glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
    }

    void ensureFbos()
    {
        // The three names are generated together, so testing one is enough. DrawFbo serves targets
        // without a colour view, ReadFbo is the source of copies, and TmpFbo is the destination of
        // blits and clears.
        if (DrawFbo) return;
        GLuint fbos[3];
        glGenFramebuffers(3, fbos);
        DrawFbo = fbos[0];
        ReadFbo = fbos[1];
        TmpFbo = fbos[2];
        // Until setRenderTargets runs, clears and blits need something of our own to bind again
        // afterwards, not the window's framebuffer.
        if (!CurFbo) CurFbo = DrawFbo;
    }

    // Attaches t to the framebuffer already bound for reading. The other kind of attachment is
    // removed first, as ReadFbo may still hold a texture of another size from an earlier copy.
    void bindForRead(GlTexture* t, uint32_t level)
    {
        if (isDepth(t->Desc.Fmt))
        {
            attach(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, nullptr);
            attachDepth(GL_READ_FRAMEBUFFER, t);
        }
        else
        {
            attachDepth(GL_READ_FRAMEBUFFER, nullptr);
            attach(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, t, level);
        }
    }

    // Reads a region of src into staging memory at (x, y), in the staging texture's layout; GL converts
    // from the source's format.
    void readInto(GlTexture* dst, uint32_t dstLevel, uint32_t x, uint32_t y, GlTexture* src, uint32_t srcLevel,
                  GLint sx, GLint sy, GLint w, GLint h)
    {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, ReadFbo);
        bindForRead(src, srcLevel);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        const uint32_t rowLength = mipSize(dst->Desc.Width, dstLevel);
        // The row length is counted in texels and makes GL step by whole rows of the staging
        // level, so a narrow region lands in place without touching its neighbours.
        glPixelStorei(GL_PACK_ROW_LENGTH, GLint(rowLength));
        const bool integer = src->Info->Integer || src->Info->Upload == GL_RGBA_INTEGER ||
                             src->Info->Upload == GL_RG_INTEGER || src->Info->Upload == GL_RED_INTEGER;
        // The format names the channels of the destination, while its integer or plain variant
        // must follow the source. The start address in a 64 wide level with 4-byte texels, for (3,
        // 2), is (2 * 64 + 3) * 4 = 524.
        glReadPixels(sx, sy, w, h, integer ? dst->Info->Upload : plainFormat(dst->Info->Upload),
                     dst->Info->Type,
                     levelMemory(*dst, dstLevel) + (size_t(y) * rowLength + x) * dst->Info->Bytes);
        // The row length is global GL state and would also apply to readBlocks, so it goes back to
        // 0.
        glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    }

    // A compressed level as the driver holds it (GL has no framebuffer reads of blocks).
    static std::vector<uint8_t> readBlocks(GlTexture* src, uint32_t level)
    {
        // The whole level is fetched even when a small region is wanted, because GL 3.3 can return
        // a compressed image only in full. copyLevel picks out the region afterwards.
        std::vector<uint8_t> out(levelBytes(*src, level));
        ScratchTextureUnit unit;
        glBindTexture(GL_TEXTURE_2D, src->Name);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetCompressedTexImage(GL_TEXTURE_2D, GLint(level), out.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        return out;
    }

    // Copies a w x h region of one level into another, whichever side lives in memory. Regions of block
    // formats start on blocks (the callers check).
    void copyLevel(GlTexture* dst, uint32_t dstLevel, uint32_t x, uint32_t y, GlTexture* src, uint32_t srcLevel,
                   uint32_t sx, uint32_t sy, uint32_t w, uint32_t h)
    {
        // Three routes: GL texture to GL texture by blit, GL texture to staging by a pixel read,
        // and the rest as raw bytes through uploadTexture. The last takes every compressed copy
        // and every copy out of staging memory, whatever the destination is.
        const FormatInfo& f = *src->Info;
        if (!src->staging() && !dst->staging() && !f.Block)
            return blit(dst, dstLevel, GLint(x), GLint(y), src, srcLevel, GLint(sx), GLint(sy), GLint(w),
                        GLint(h));
        if (dst->staging() && !src->staging() && !f.Block)
            return readInto(dst, dstLevel, x, y, src, srcLevel, GLint(sx), GLint(sy), GLint(w), GLint(h));
        if (src->Info->Bytes != dst->Info->Bytes) return; // bytes copied as they are: same texel size only
        // Keeps fetched blocks alive until the upload at the end has read them through from.
        std::vector<uint8_t> blocks;
        const uint8_t* from;
        uint32_t pitch = levelPitch(*src, srcLevel);
        if (src->staging())
            from = levelMemory(*src, srcLevel);
        else
        {
            blocks = readBlocks(src, srcLevel);
            from = blocks.data();
        }
        // Moves to the region's first texel or block. pitch stays that of the whole source level,
        // and uploadTexture drops the gap between rows.
        from += size_t(rowCount(f, sy)) * pitch + rowBytes(f, sx);
        uploadTexture(dst, dstLevel, x, y, w, h, from, pitch);
    }

    // Copies through framebuffers, which lets GL convert between colour formats and resolve
    // samples when the source alone is multisampled. The two rectangles have equal size, as GL
    // requires for a multisampled blit. Neither texture may be staging, since there would be no
    // name to attach.
    void blit(GlTexture* dst, uint32_t dstLevel, GLint dx, GLint dy, GlTexture* src, uint32_t srcLevel,
              GLint sx, GLint sy, GLint w, GLint h)
    {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, ReadFbo);
        bindForRead(src, srcLevel);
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
            attach(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, dst, dstLevel);
        }
        // The scissor limits blits as well. applyRasterizer brings back the selected setting.
        glDisable(GL_SCISSOR_TEST);
        // Depth and stencil blits allow only GL_NEAREST, and at equal sizes no filtering is needed
        // for colour either.
        glBlitFramebuffer(sx, sy, sx + w, sy + h, dx, dy, dx + w, dy + h,
                          depth
                              ? GL_DEPTH_BUFFER_BIT | (hasStencil(src->Desc.Fmt) ? GL_STENCIL_BUFFER_BIT : 0)
                              : GL_COLOR_BUFFER_BIT,
                          GL_NEAREST);
        applyRasterizer();
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, CurFbo);
    }

    ConnPtr C;
    bool Deferred;
    PipelineState S;
    // CurFbo is not owned: it is either DrawFbo or a framebuffer belonging to the bound render
    // target view.
    GLuint DrawFbo = 0, ReadFbo = 0, TmpFbo = 0, CurFbo = 0;
    GLuint Vao = 0;
    uint32_t Enabled = 0; // vertex attribute locations enabled
    bool AttribsDirty = true;
    uint32_t AttribsInstance = 0;
    std::vector<std::function<void(GlContext&)>> Recorded; // deferred: calls since the last list
    std::vector<MapScratch> Scratch;                       // deferred: maps awaiting their unmap
};

// Returns the program for this pair, linking it the first time. The pass over Programs compares
// Ids, and since failures are stored as 0, prepareDraw can tell a bad pair and skip the draw.
GLuint GlVertexShader::program(GlPixelShader* ps)
{
    for (auto& [id, p] : Programs)
        if (id == ps->Id) return p;
    // Compiled once for each GL context and linked into every program beside the user's vertex
    // shader. The two shader objects together form one vertex stage.
    if (!C->FlipShader) C->FlipShader = compile(GL_VERTEX_SHADER, flipSource, nullptr);
    GLuint p = glCreateProgram();
    glAttachShader(p, Name);
    glAttachShader(p, C->FlipShader);
    glAttachShader(p, ps->Name);
    glLinkProgram(p);
    GLint ok = GL_FALSE;
    glGetProgramiv(p, GL_LINK_STATUS, &ok);
    // A shader deleted while attached lives on until it is detached. Detaching now lets the shader
    // objects be freed whenever their owners go, and the linked program does not need them.
    glDetachShader(p, Name);
    glDetachShader(p, C->FlipShader);
    glDetachShader(p, ps->Name);
    if (!ok)
    {
        glDeleteProgram(p);
        p = 0;
    }
    else
    {
        // Left in use: it is about to be drawn with.
        bindProgramSlots(p);
        C->CurrentProgram = p;
    }
    Programs.emplace_back(ps->Id, p);
    return p;
}

Result makeTexture(const ConnPtr& c, const Texture2DDesc& d, const void* data, uint32_t rowPitch,
                   Ref<Resource>* out)
{
    // Everything the driver would refuse is refused here, before it is asked.
    const FormatInfo* f = formatInfo(d.Fmt);
    if (!f || !(formatSupport(*c, d.Fmt) & Support_Texture2D)) return ErrUnsupported;
    if (d.Width == 0 || d.Height == 0 || d.ArraySize != 1 || d.SampleCount == 0) return ErrInvalidArg;
    if (d.Width > uint32_t(c->MaxTextureSize) || d.Height > uint32_t(c->MaxTextureSize)) return ErrInvalidArg;
    // Multisampled textures are limited to one level and may be neither compressed nor staging.
    // Asking for 0 levels passes this test, and the full chain is then stored in the description.
    if (d.SampleCount > 1 &&
        (d.SampleCount > uint32_t(c->MaxSamples) || f->Block || d.Use == Usage_Staging || d.MipLevels > 1))
        return ErrUnsupported;
    // Counts the levels down to 1 x 1. For 256 x 64 the loop runs 8 times and gives 9; for 5 x 3
    // it runs twice and gives 3. A side may reach 0 here, which ends its part of the loop.
    uint32_t chain = 1;
    for (uint32_t w = d.Width, h = d.Height; w > 1 || h > 1; w /= 2, h /= 2)
        ++chain;
    const uint32_t mips = d.MipLevels ? d.MipLevels : chain;
    if (mips > chain) return ErrInvalidArg;
    if (d.Use == Usage_Immutable && !data) return ErrInvalidArg;
    // A pitch of 0 means tightly packed rows, which is worked out below.
    if (data && rowPitch && rowPitch < rowBytes(*f, d.Width)) return ErrInvalidArg;
    Check check("createTexture2D");
    Texture2DDesc desc = d;
    desc.MipLevels = mips;
    auto* t = new GlTexture(c, desc, f);
    // Takes ownership at once, so every failure return below also deletes the GL name through the
    // destructor.
    Ref<Resource> holder = Ref<Resource>::adopt(t);
    const uint32_t pitch = rowPitch ? rowPitch : uint32_t(rowBytes(*f, d.Width));
    if (d.Use == Usage_Staging)
    {
        // Staging memory is made in full here, with zeros, and no GL call is needed.
        t->Cpu.assign(levelOffset(*t, mips), 0);
        if (data) uploadTexture(t, 0, 0, 0, d.Width, d.Height, data, pitch);
        *out = holder;
        return Ok;
    }
    glGenTextures(1, &t->Name);
    // Works on the scratch unit, so a texture bound for a shader slot is not replaced by creating
    // another.
    glActiveTexture(GL_TEXTURE0 + MaxPSResources);
    glBindTexture(t->target(), t->Name);
    // Drops errors left by earlier calls, so that the glGetError below speaks only for this
    // texture. The buffer path does the same.
    while (glGetError() != GL_NO_ERROR)
    {
    }
    if (d.SampleCount > 1)
        glTexImage2DMultisample(GL_TEXTURE_2D_MULTISAMPLE, GLsizei(d.SampleCount), f->Internal,
                                GLsizei(d.Width), GLsizei(d.Height), GL_TRUE);
    else
    {
        // Every level is given storage now, without contents. Initial data fills level 0 alone;
        // the others are written later by updates or copies.
        for (uint32_t level = 0; level < mips; ++level)
        {
            const uint32_t w = mipSize(d.Width, level), h = mipSize(d.Height, level);
            if (f->Block)
                glCompressedTexImage2D(GL_TEXTURE_2D, GLint(level), f->Internal, GLsizei(w), GLsizei(h), 0,
                                       GLsizei(rowBytes(*f, w) * rowCount(*f, h)), nullptr);
            else
                glTexImage2D(GL_TEXTURE_2D, GLint(level), GLint(f->Internal), GLsizei(w), GLsizei(h), 0,
                             f->Upload, f->Type, nullptr);
        }
        // GL expects levels up to 1000 by default and treats a texture with a shorter chain as
        // incomplete, which samples as black. The limit makes the levels that exist sufficient.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, GLint(mips - 1));
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    }
    GLenum err = glGetError();
    glBindTexture(t->target(), 0);
    glActiveTexture(GL_TEXTURE0);
    // The upload comes after unit 0 is active again, because ScratchTextureUnit switches to the
    // scratch unit and back by itself.
    if (err == GL_NO_ERROR && data && d.SampleCount == 1)
    {
        uploadTexture(t, 0, 0, 0, d.Width, d.Height, data, pitch);
        err = glGetError();
    }
    if (err != GL_NO_ERROR) return err == GL_OUT_OF_MEMORY ? ErrOutOfMemory : ErrInvalidArg;
    *out = holder;
    return Ok;
}

class GlFactory;

// A display as SDL numbers it, or a made-up one for running without displays, so that code which
// looks for an output still finds one.
class GlOutput final : public Output
{
public:
    explicit GlOutput(int display) : Display(display) {}
    // The offscreen output keeps an empty rectangle and still counts as attached.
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
            // With no display, or none that lists modes, one entry of size 0 at 60 Hz is given, so
            // the list for this format is not empty.
            if (list.empty()) list.push_back({0, 0, 60, 1, fmt});
        }
        // With modes given, *count is the room on entry. On return it is the full number in either
        // case, so a caller can ask with null first, allocate, and ask again; a short array gets
        // the first entries and still Ok.
        if (modes)
            for (uint32_t i = 0; i < *count && i < list.size(); ++i)
                modes[i] = list[i];
        *count = uint32_t(list.size());
        return Ok;
    }

private:
    int Display; // -1: no display
};

// Holds the factory and the connection. The factory keeps the connection but not the adapter, so
// the references do not form a circle.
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
        // SDL's display calls need its video part running. Without it there is one offscreen
        // output at index 0.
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

// Creates objects on one GL context and owns the immediate context. Most create calls talk to GL
// straight away, so they have to run on the thread that holds the context; views, deferred
// contexts, input layouts and the plain state objects make no GL call when created.
class GlDevice final : public Device
{
public:
    // Expects the GL context to be current already, as createDevice arranges, because clearState
    // issues GL calls.
    GlDevice(ConnPtr c, Adapter* a, FeatureLevel level) : C(std::move(c)), Parent(a), Level(level)
    {
        auto* immediate = new GlContext(C, false);
        Immediate = Ref<Context>::adopt(immediate);
        // GL starts with depth testing off; the device's default state has it on.
        immediate->clearState();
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
        // tex refuses null and buffers before the description is read. The bind flag must have
        // been asked for when the texture was created; the depth and shader views check theirs
        // alike.
        if (!tex(res) || !(res->desc().Bind & Bind_RenderTarget)) return ErrInvalidArg;
        *out = Ref<RenderTargetView>::adopt(new GlRTV(C, res));
        return Ok;
    }
    Result createDepthStencilView(Resource* res, Ref<DepthStencilView>* out) override
    {
        if (!tex(res) || !(res->desc().Bind & Bind_DepthStencil)) return ErrInvalidArg;
        *out = Ref<DepthStencilView>::adopt(new GlDSV(res));
        return Ok;
    }
    Result createShaderResourceView(Resource* res, Ref<ShaderResourceView>* out) override
    {
        if (!tex(res) || !(res->desc().Bind & Bind_ShaderResource)) return ErrInvalidArg;
        *out = Ref<ShaderResourceView>::adopt(new GlSRV(res));
        return Ok;
    }
    Result createBuffer(const BufferDesc& d, const void* data, Ref<Buffer>* out) override
    {
        if (d.ByteWidth == 0 || d.Use == Usage_Staging || (d.Use == Usage_Immutable && !data))
            return ErrInvalidArg;
        // Dynamic buffers are filled through map, which needs the write flag.
        if (d.Use == Usage_Dynamic && !(d.CpuAccess & Cpu_Write)) return ErrInvalidArg;
        // Constant buffers come in whole 16-byte registers: 80 bytes pass and 72 do not.
        if ((d.Bind & Bind_ConstantBuffer) && (d.ByteWidth % 16 || d.ByteWidth > 65536)) return ErrInvalidArg;
        Check check("createBuffer");
        auto* b = new GlBuffer(C, d);
        Ref<Buffer> holder = Ref<Buffer>::adopt(b);
        while (glGetError() != GL_NO_ERROR)
        {
        }
        glGenBuffers(1, &b->Name);
        glBindBuffer(GL_COPY_WRITE_BUFFER, b->Name);
        // data may be null, which reserves the storage and leaves its contents undefined. The last
        // argument is a hint on how often the contents change.
        glBufferData(GL_COPY_WRITE_BUFFER, GLsizeiptr(d.ByteWidth), data,
                     d.Use == Usage_Dynamic ? GL_STREAM_DRAW : GL_STATIC_DRAW);
        glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
        const GLenum err = glGetError();
        if (err != GL_NO_ERROR) return err == GL_OUT_OF_MEMORY ? ErrOutOfMemory : ErrInvalidArg;
        *out = holder;
        return Ok;
    }
    Result createBlendState(const BlendDesc& d, Ref<BlendState>* out) override
    {
        *out = Ref<BlendState>::adopt(new GlBlend(d));
        return Ok;
    }
    Result createDepthStencilState(const DepthStencilDesc& d, Ref<DepthStencilState>* out) override
    {
        *out = Ref<DepthStencilState>::adopt(new GlDepthStencil(d));
        return Ok;
    }
    Result createRasterizerState(const RasterizerDesc& d, Ref<RasterizerState>* out) override
    {
        if (d.Fill != Fill_Solid && d.Fill != Fill_Wireframe) return ErrInvalidArg;
        *out = Ref<RasterizerState>::adopt(new GlRasterizer(d));
        return Ok;
    }
    Result createSamplerState(const SamplerDesc& d, Ref<SamplerState>* out) override
    {
        Check check("createSamplerState");
        auto* s = new GlSampler(C, d);
        Ref<SamplerState> holder = Ref<SamplerState>::adopt(s);
        glGenSamplers(1, &s->Name);
        // The settings are written into the sampler object once, so binding it later needs no
        // description.
        applySamplerState(s->Name, d);
        *out = holder;
        return Ok;
    }
    Result createVertexShader(const char* text, size_t length, Ref<VertexShader>* out,
                              std::string* errors) override
    {
        if (!text) return ErrInvalidArg;
        Check check("createVertexShader");
        // The text's own entry is renamed because the flip shader brings the entry point of the
        // vertex stage, and the two are linked together in GlVertexShader::program.
        const GLuint name = compile(GL_VERTEX_SHADER, renameEntry(std::string_view(text, length)), errors);
        if (!name) return ErrInvalidArg;
        auto* s = new GlVertexShader(C);
        s->Name = name;
        *out = Ref<VertexShader>::adopt(s);
        return Ok;
    }
    Result createPixelShader(const char* text, size_t length, Ref<PixelShader>* out,
                             std::string* errors) override
    {
        if (!text) return ErrInvalidArg;
        Check check("createPixelShader");
        const GLuint name = compile(GL_FRAGMENT_SHADER, std::string(text, length), errors);
        if (!name) return ErrInvalidArg;
        auto* s = new GlPixelShader(C);
        s->Name = name;
        *out = Ref<PixelShader>::adopt(s);
        return Ok;
    }
    Result createInputLayout(const InputElement* elements, uint32_t count, Ref<InputLayout>* out) override
    {
        if (!elements && count) return ErrInvalidArg;
        auto layout = Ref<InputLayout>::adopt(new GlInputLayout());
        auto& list = static_cast<GlInputLayout*>(layout.get())->Elements;
        // Running end of each slot's last element, used when an offset is left to be worked out. A
        // 12-byte element followed by an 8-byte one in the same slot gives offsets 0 and 12, and
        // the next would start at 20.
        uint32_t next[MaxVertexSlots] = {};
        for (uint32_t i = 0; i < count; ++i)
        {
            const InputElement& e = elements[i];
            // Attribute locations come from the semantic name and index, not from the order of the
            // elements. Unknown semantics are refused here instead of failing at draw time.
            const int loc = semanticLocation(e.Semantic, e.SemanticIndex);
            const FormatInfo* f = formatInfo(e.Fmt);
            if (loc < 0 || !f || !(f->Support & Support_VertexBuffer) || e.Slot >= MaxVertexSlots)
                return ErrInvalidArg;
            // Two elements at one location would overwrite each other in the vertex array, so the
            // layout is refused.
            for (const GlElement& g : list)
                if (g.Location == GLuint(loc)) return ErrInvalidArg;
            // All ones: right after the slot's previous element.
            const uint32_t offset = e.Offset == 0xFFFFFFFF ? next[e.Slot] : e.Offset;
            // Advances after explicit offsets too, so an automatic element may follow an explicit
            // one.
            next[e.Slot] = offset + f->Bytes;
            list.push_back({GLuint(loc), f, e.Slot, offset, e.Class == Input_PerInstance, e.StepRate});
        }
        *out = layout;
        return Ok;
    }
    Result createQuery(QueryType type, Ref<Query>* out) override
    {
        if (type != Query_Event) return ErrInvalidArg;
        *out = Ref<Query>::adopt(new GlQuery(C));
        return Ok;
    }
    Result checkFormatSupport(Format fmt, uint32_t* support) override
    {
        if (!support) return ErrInvalidArg;
        *support = formatSupport(*C, fmt);
        return *support ? Ok : ErrInvalidArg;
    }
    Result checkThreadingSupport(ThreadingSupport* out) override
    {
        if (!out) return ErrInvalidArg;
        // Lists are replayed calls, not the driver's: callers that care take their slower path.
        *out = ThreadingSupport();
        return Ok;
    }
    Result adapter(Ref<Adapter>* out) override
    {
        // The out parameter is a new reference to the adapter the device was made with, or to the
        // one createDevice made when none was given.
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

// Stands in for a window's swap chain with a single texture that is drawn to like any other.
// present copies it to the window, so the reference got from buffer stays good from frame to frame
// until resizeBuffers replaces the texture.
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
        // Replaced only after the new texture exists, so a failed resize leaves the old buffer in
        // use. Resolved is dropped because its size and format followed the old one; present makes
        // it again when needed.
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
        // The count is kept for desc alone, since there is a single buffer. A count of 0 keeps the
        // previous value.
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
        // The check comes first because everything below needs the GL context on this thread.
        if (!C->isCurrent()) return ErrFail;
        if (!C->Window)
        {
            // Without a window the commands are still sent off, so work handed over at the end of
            // a frame gets started.
            glFlush();
            return Ok;
        }
        // Made on first use: [0] is the source of both blits and [1] the destination of the
        // resolve.
        if (!ResolveFbo[0]) glGenFramebuffers(2, ResolveFbo);
        // The surface does not know the device context's CurFbo, so it asks GL what is bound and
        // puts it back. The context's next draw then goes to the target it expects without binding
        // it again.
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
                // Kept between frames, as its description changes only with the buffer.
                Texture2DDesc t = src->Desc;
                t.SampleCount = 1;
                if (failed(makeTexture(C, t, nullptr, 0, &Resolved))) return ErrOutOfMemory;
            }
            glBindFramebuffer(GL_READ_FRAMEBUFFER, ResolveFbo[0]);
            attach(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, src);
            glBindFramebuffer(GL_DRAW_FRAMEBUFFER, ResolveFbo[1]);
            attach(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, tex(Resolved.get()));
            // A multisampled blit can neither scale nor flip, so both rectangles are the same
            // here.
            glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
            src = tex(Resolved.get());
        }
        int ww = 0, wh = 0;
        SDL_GL_GetDrawableSize(C->Window, &ww, &wh);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, ResolveFbo[0]);
        attach(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, src);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
        // The destination runs from wh down to 0, which turns the picture over: row 0 of the
        // buffer is its top, while GL's row 0 is the window's bottom. Linear filtering is needed
        // only when the sizes differ.
        glBlitFramebuffer(0, 0, w, h, 0, wh, ww, 0, GL_COLOR_BUFFER_BIT,
                          (ww == w && wh == h) ? GL_NEAREST : GL_LINEAR);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(drawBinding));
        if (scissor) glEnable(GL_SCISSOR_TEST);
        // The driver is asked only when the request changes. Any interval above 0 becomes 1. After
        // a failure Interval is -1, so the next present tries again.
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
    // Resolved exists only for a multisampled buffer in a window, from its first present on.
    Ref<Resource> Buffer, Resolved;
    GLuint ResolveFbo[2] = {0, 0};
    int Interval = -1;
};

// Entry point of the backend. adapter opens one connection and keeps it, so devices made from that
// adapter share a GL context, whereas createDevice without an adapter opens a new one every time.
class GlFactory final : public Factory
{
public:
    GlFactory(void* window, bool software) : Window(window), Software(software) {}

    Result adapter(uint32_t index, Ref<Adapter>* out) override
    {
        if (index > 0) return ErrNotFound;
        // Opened on the first request; a failure is not remembered, so a later call tries again.
        // The connection stays current on the thread that asked first, and that thread must
        // release it before a device can be made elsewhere.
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
        // Fails when another thread holds the context, since the device's constructor issues GL
        // calls at once.
        if (!c || !c->makeCurrent()) return ErrFail;
        // OpenGL 3.3 core offers what level 11_0 asks of the renderer.
        FeatureLevel got = Level_9_1;
        bool found = false;
        // Takes the first acceptable level in the caller's order and not the highest one: 10_0
        // listed before 11_0 gives 10_0. Levels above 11_0 are skipped, and an empty list ends in
        // ErrUnsupported.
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
        // Zero sizes are refused here, unlike in resizeBuffers, which fills them in from the
        // window.
        if (!device || desc.Width == 0 || desc.Height == 0) return ErrInvalidArg;
        auto* s = new GlSurface(static_cast<GlDevice*>(device)->C, desc);
        // The holder frees the surface if its buffer cannot be made, and out is then left as it
        // was.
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

void setDebugChecks(bool on)
{
    // Takes effect for Check objects that end after this point, on every thread. Errors already
    // waiting in the driver are then counted by the first of them.
    debugOn = on;
}

uint32_t debugErrorCount()
{
    return debugErrors.load();
}

std::string lastDebugError()
{
    // The text is copied while the lock is held, since another thread's Check may replace it at
    // any moment.
    std::lock_guard<std::mutex> lock(debugMutex);
    return debugLast;
}

void endThread()
{
    // SDL keeps per-thread data, such as its error text, and frees it by itself only for threads
    // it started. Other threads should call this before they end.
    if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_TLSCleanup();
}

bool windowDisplayBounds(void* nativeWindow, OutputDesc* out)
{
    // out is written only on success, so the caller's values survive when there is no display.
    if (!SDL_WasInit(SDL_INIT_VIDEO) || SDL_GetNumVideoDisplays() < 1) return false;
    int index = nativeWindow ? SDL_GetWindowDisplayIndex(static_cast<SDL_Window*>(nativeWindow)) : 0;
    // A window SDL cannot place on a display falls back to the first one, as does a null window.
    if (index < 0) index = 0;
    return sdlDisplayBounds(index, out);
}

Result createGlFactory(void* nativeWindow, bool software, Ref<Factory>* out)
{
    *out = Ref<Factory>::adopt(new GlFactory(nativeWindow, software));
    // Succeeds without touching GL; a missing driver shows up later, in adapter or createDevice.
    return Ok;
}

} // namespace port::gpu
