/*
 * Turns the text lines of a graphics call log into a list of small ops and issues them as GL
 * calls, so that one span of the log can be repeated and its pixels read. Parse fills tables with
 * descriptions, view links and layouts and appends ops whose data points into the payloads the
 * object keeps. Load then works out staging copies and changed buffer bytes, runs the ops before
 * Begin and lets Save copy the textures the range writes. Replay sends the rest through Run, where
 * shader, layout and vertex buffer ops just store numbers until Prepare needs them for a draw.
 * Call Open, then Load, then Replay and Restore in turn, with ReadBack after a Replay.
 */
#pragma once
// A minimal GL program that replays a log of the record backend (port/gpu/Record.h) with its payloads
// straight to OpenGL 3.3 on an EGL surfaceless context of its own: buffers, shaders, textures, states,
// targets, copies and draws, following the conventions of port/gpu's gl backend (the vertex stage's y
// flip and depth widening, the uniform block and sampler bindings, the input semantics' locations) so
// that it draws the same pixels: formats, states and shaders go to GL through the backend's own
// translation (port/gpu/GlTranslate.h). The whole log is parsed once; the lines before a range run once
// (objects made, contents as they were), then the range can run again and again, Restore putting its
// targets back between runs. Reads into CPU memory (staging textures) are left out: they draw nothing,
// and what a movie did with such pixels is already in the log.
//
// Threading: one thread; Load, Restore, Replay and ReadBack make the replay's context current and put
// back the one that was current before (none: the replay's stays current).
// Errors: Open and Load answer false with the reason; lines the replay does not know are counted, GL
// errors and shaders that do not build too.
#include "port/gpu/Record.h"

// Has to stand before the GL header: without it glcorearb.h declares the function pointer types
// but not the functions called below.
#define GL_GLEXT_PROTOTYPES 1
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/glcorearb.h>
#include "port/gpu/GlTranslate.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace LsBench
{

namespace gl = port::gpu::gl;

class GlLogReplay
{
public:
    GlLogReplay() = default;
    ~GlLogReplay() { Close(); }
    // Two copies would both delete the same GL names and context, and the copied ops would still
    // point into the first object's Payloads.
    GlLogReplay(const GlLogReplay&) = delete;
    GlLogReplay& operator=(const GlLogReplay&) = delete;

    // Makes the context but leaves it not current; Load is the first to switch to it. A failure
    // leaves Context at EGL_NO_CONTEXT, so Close returns at once.
    bool Open(std::string* why)
    {
        auto getDisplay =
            reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
        // The surfaceless platform needs neither window nor display server; a missing extension
        // function is treated like a missing display.
        Display = getDisplay ? getDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr)
                             : EGL_NO_DISPLAY;
        EGLint major = 0, minor = 0;
        // The order matters: the display is initialised first, and the API must be bound before
        // eglCreateContext, since EGL's default API is OpenGL ES and not desktop OpenGL.
        if (Display == EGL_NO_DISPLAY || !eglInitialize(Display, &major, &minor) ||
            !eglBindAPI(EGL_OPENGL_API))
            return Fail(why, "no EGL surfaceless display");
        const EGLint attribs[] = {EGL_CONTEXT_MAJOR_VERSION,
                                  3,
                                  EGL_CONTEXT_MINOR_VERSION,
                                  3,
                                  EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                  EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                  EGL_NONE};
        // No config is given because no surface is ever attached; rendering goes to framebuffer
        // objects.
        Context = eglCreateContext(Display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attribs);
        if (Context == EGL_NO_CONTEXT) return Fail(why, "no OpenGL 3.3 core context");
        return true;
    }

    void Close()
    {
        // Makes a second call, or one without a successful Open, do nothing; the destructor relies
        // on it.
        if (Context == EGL_NO_CONTEXT) return;
        {
            // GL names can be deleted only while their context is current, and this scope must end
            // before eglDestroyContext so that the caller's context is back by then.
            Current c(this);
            for (TextureState& t : Textures)
                if (t.Name) glDeleteTextures(1, &t.Name);
            for (BufferState& b : Buffers)
                if (b.Name) glDeleteBuffers(1, &b.Name);
            // A pair that failed to link is cached as 0, hence the test.
            for (auto& [key, p] : Programs)
                if (p) glDeleteProgram(p);
            for (ShaderState& s : Shaders)
                if (s.Name) glDeleteShader(s.Name);
            for (GLuint& s : Samplers)
                if (s) glDeleteSamplers(1, &s);
            for (auto& [key, f] : Fbos)
                glDeleteFramebuffers(1, &f);
            if (FlipShader) glDeleteShader(FlipShader);
            if (ReadFbo) glDeleteFramebuffers(1, &ReadFbo);
            for (SavedTexture& saved : Saved)
                glDeleteTextures(1, &saved.Copy);
            if (CopyFbo) glDeleteFramebuffers(1, &CopyFbo);
            if (Vao) glDeleteVertexArrays(1, &Vao);
        }
        eglDestroyContext(Display, Context);
        Context = EGL_NO_CONTEXT;
    }

    // Parses the log and runs its lines before begin; [begin, end) is what Replay runs.
    bool Load(const std::vector<std::string>& log, std::vector<port::gpu::RecordPayload> payloads,
              size_t begin, size_t end, std::string* why)
    {
        // Moved in before any pointer is taken: data and the ops hold addresses of these Bytes
        // vectors, so Payloads must stay unchanged while Ops is in use.
        Payloads = std::move(payloads);
        std::vector<std::vector<const std::vector<uint8_t>*>> data(log.size());
        // Payloads of one line keep their order, since Parse picks them by position: for a texture
        // the description is number 0 and the first pixels number 1.
        for (const auto& p : Payloads)
            if (p.Line < log.size()) data[p.Line].push_back(&p.Bytes);
        Ops.clear();
        Unknown = 0;
        size_t firstReplayed = 0;
        // Lines from end on are not parsed at all, so they add neither ops nor unknown lines.
        for (size_t i = 0; i < log.size() && i < end; ++i)
        {
            // A line gives one op or none, so the range's first line has to be turned into an op
            // index: if 100 lines lie before begin and 30 of them make no op, Begin becomes 70.
            if (i == begin) firstReplayed = Ops.size();
            // The count goes up for each unknown line, while the text is kept for the first one
            // alone.
            if (!Parse(log[i], data[i]) && Unknown++ == 0) FirstUnknown = log[i];
        }
        // Past these two checks begin is below end and end is within the log, so the loop did
        // reach begin and set firstReplayed.
        if (end > log.size() || begin > end) return Fail(why, "the range is not within the log");
        if (begin == end) return Fail(why, "the range holds no calls");
        Begin = firstReplayed;
        // A copy out of a staging texture uploads what the texture's last unmap held (the glyph
        // cache's path): its bytes are found once here.
        Table<const std::vector<uint8_t>*> staged;
        // Walks the ops in log order, so a copy gets the bytes of the latest unmap before it, not
        // of a later one. A staging texture that was not unmapped yet gives null, and Copy then
        // finds no GL texture to read and does nothing.
        for (Op& o : Ops)
            if (o.K == WriteTexture && o.A[5] == 1 && Pending[o.A[0]].Use == port::gpu::Usage_Staging)
                staged[o.A[0]] = o.Data;
            else if (o.K == CopyTexture && Pending[o.A[1]].Use == port::gpu::Usage_Staging)
                o.Data = staged[o.A[1]];
        // Each write of a buffer's whole memory sends only the bytes it changed, as a program writing
        // them itself would: the ranges are found once, over the log's order.
        Table<std::vector<uint8_t>> shadow;
        // Simulates each buffer's contents on the CPU, starting from zeros or its first data, and
        // compares every mapped write with them.
        for (Op& o : Ops)
            if (o.K == MakeBuffer)
            {
                shadow[o.A[0]].assign(o.A[1], 0);
                if (o.Data)
                    std::copy_n(o.Data->begin(), std::min<size_t>(o.Data->size(), o.A[1]),
                                shadow[o.A[0]].begin());
            }
            else if (o.K == WriteBuffer)
            {
                std::vector<uint8_t>& b = shadow[o.A[0]];
                // Clamps the write to the buffer: an offset past the end gives at equal to the
                // size and n equal to 0, an empty range that Run skips.
                const size_t at = std::min<size_t>(o.A[1], b.size());
                const size_t n = std::min(o.Data->size(), b.size() - at);
                const uint8_t* src = o.Data->data();
                size_t first = 0, last = n;
                // A discarding write leaves nothing of the old contents: all of it goes again.
                if (o.A[5] && o.A[4] != port::gpu::Map_WriteDiscard)
                {
                    while (first < n && src[first] == b[at + first])
                        ++first;
                    while (last > first && src[last - 1] == b[at + last - 1])
                        --last;
                }
                // The shadow must follow each write, or the next comparison would be made against
                // stale bytes.
                std::copy(src + first, src + last, b.begin() + ptrdiff_t(at + first));
                // From here A[2] and A[3] are the first changed byte and the one past the last,
                // counted from the buffer's start. With old bytes 1 2 3 4 and new ones 1 9 3 4 at
                // offset 0 they become 1 and 2, so one byte is sent; equal contents make both 4
                // and nothing is sent.
                o.A[2] = uint32_t(at + first);
                o.A[3] = uint32_t(at + last);
            }
        Current c(this);
        // A core profile context draws only with a vertex array object bound. This one stays bound
        // for good and holds the attribute set-up and the index buffer binding.
        glGenVertexArrays(1, &Vao);
        glBindVertexArray(Vao);
        for (size_t i = 0; i < Begin; ++i)
            Run(Ops[i]);
        // Must come after the set-up ops and before the range first runs, as the copies are to
        // hold what the range starts from.
        Save();
        glFinish();
        if (glGetError() != GL_NO_ERROR) return Fail(why, "GL errors while the log's set-up ran");
        return true;
    }

    // Puts back what the range's targets held before it first ran (a frame may draw over, or blend
    // onto, what the frame before left), so that every replay draws the same picture.
    void Restore()
    {
        Current c(this);
        for (const SavedTexture& saved : Saved)
        {
            // The GL name is looked up afresh by log number, because the range may have made the
            // texture again under another name.
            const TextureState& t = Textures[saved.Id];
            for (uint32_t level = 0; level < saved.Levels; ++level)
                Blit(saved.Copy, level, t.Name, level, IsDepth(t), 0, 0,
                     GLint(std::max(1u, t.Desc.Width >> level)), GLint(std::max(1u, t.Desc.Height >> level)),
                     0, 0);
        }
        // Blit leaves the scissor test off and its own framebuffer bound for drawing; both go back
        // to what the log last set, or the next Replay would start from the wrong state.
        ApplyRasterizer();
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, CurrentFbo);
        // Waits for the copies to finish, so that their work does not run into the Replay that
        // follows.
        glFinish();
    }

    // The frame's lines once, and the driver's work for them done.
    void Replay()
    {
        // GL state and the numbers remembered by the last run carry over into this one; Restore
        // puts back texture contents, not bindings.
        Current c(this);
        for (size_t i = Begin; i < Ops.size(); ++i)
            Run(Ops[i]);
        // Returns once the GPU has completed the work, not when the calls have merely been queued.
        glFinish();
        // Each glGetError call clears one flag, so the loop empties them. Errors grows by the
        // flags found, which can be fewer than the calls that failed.
        while (glGetError() != GL_NO_ERROR)
            ++Errors;
    }

    // A texture's pixels as RGBA rows, top row first (empty when it is not a known colour texture).
    std::vector<uint8_t> ReadBack(uint32_t texture, uint32_t* width, uint32_t* height)
    {
        std::vector<uint8_t> out;
        TextureState& t = Textures[texture];
        // Without a GL texture, as for number 0 or a staging texture, the result is empty and
        // width and height are left unwritten.
        if (!t.Name) return out;
        Current c(this);
        GLuint fbo = 0;
        glGenFramebuffers(1, &fbo);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
        glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t.Name, 0);
        *width = t.Desc.Width;
        *height = t.Desc.Height;
        // Four bytes a pixel whatever the texture's own format: 1280 by 720 gives 3,686,400 bytes.
        out.resize(size_t(*width) * *height * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        // GL starts at its row 0, which holds the picture's top here because the vertex stage
        // flips y; the rows need no turning round.
        glReadPixels(0, 0, GLsizei(*width), GLsizei(*height), GL_RGBA, GL_UNSIGNED_BYTE, out.data());
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &fbo);
        return out;
    }

    // Counts ops and not log lines: a range of ten lines with two createQuery calls in it gives 8.
    size_t ReplayedCalls() const { return Ops.size() - Begin; }
    size_t UnknownLines() const { return Unknown; }
    // GL errors, and shaders that did not compile or link, since Load.
    size_t Errors = 0;
    const std::string& FirstUnknownLine() const { return FirstUnknown; }
    size_t Draws() const
    {
        size_t n = 0;
        // Counts the draw ops in the range, including any that Run skips for a zero count or a
        // program that did not link.
        for (size_t i = Begin; i < Ops.size(); ++i)
            n += Ops[i].K == Draw || Ops[i].K == DrawIndexed || Ops[i].K == DrawInstanced;
        return n;
    }

private:
    // The replay's context current for a scope, the caller's put back after it.
    // Nothing is switched when the replay's context is current already (the replays in a row).
    struct Current
    {
        // The members are initialised in the order they are declared, so C is already set when
        // Switched compares it. A nested scope finds the replay's context current and does nothing
        // at either end.
        explicit Current(GlLogReplay* r)
            : D(eglGetCurrentDisplay()), C(eglGetCurrentContext()), Draw(eglGetCurrentSurface(EGL_DRAW)),
              Read(eglGetCurrentSurface(EGL_READ)), Switched(C != r->Context)
        {
            if (Switched) eglMakeCurrent(r->Display, EGL_NO_SURFACE, EGL_NO_SURFACE, r->Context);
        }
        ~Current()
        {
            // With no display current beforehand there is nothing to go back to, so the replay's
            // context stays current.
            if (Switched && D != EGL_NO_DISPLAY) eglMakeCurrent(D, Draw, Read, C);
        }
        EGLDisplay D;
        EGLContext C;
        EGLSurface Draw, Read;
        bool Switched;
    };

    using FormatGl = gl::FormatInfo;
    static const FormatGl* FormatOf(uint32_t f) { return gl::formatInfo(port::gpu::Format(f)); }

    // Tells Run what to do and fixes how an op's A, F, List and Data are read. A new kind needs a
    // branch in Parse and a case in Run, and Save must know it if it writes a texture.
    enum Kind : uint8_t
    {
        MakeTexture,
        MakeBuffer,
        MakeShader,
        MakeSampler,
        WriteBuffer,  // a buffer's changed bytes
        WriteTexture, // a region of a texture level
        ClearColor,
        ClearDepth,
        SetTargets,
        SetBlend,
        SetDepthStencil,
        SetRasterizer,
        SetViewport,
        SetScissor,
        SetVS,
        SetPS,
        SetLayout,
        SetVertexBuffers,
        SetIndexBuffer,
        SetTopology,
        SetConstants, // A[0] pixel, A[1] start, ids in List
        SetResources,
        SetSamplers,
        Draw,
        DrawIndexed,
        DrawInstanced,
        ClearState,  // the device's default state
        CopyTexture, // A[0] to, A[1] from, A[2] levels, A[3] at, A[4] from (all ones: whole level), A[5]
                     // size; out of a staging texture, Data holds its memory
    };
    struct Op
    {
        Kind K;
        // Meaning depends on K, and A[0] is mostly the log number of the object. For WriteTexture
        // A[1] is the level, A[2] and A[3] the corner, A[4] the pitch, and A[5] is 0 for a whole
        // level, 1 for an unmap, or a packed box with its top bit set.
        uint32_t A[6] = {};
        float F[6] = {};
        // Numbers for consecutive slots, or for SetVertexBuffers triples of buffer, stride and
        // offset.
        std::vector<uint32_t> List;
        // Not owned: points into a payload's Bytes in Payloads, or is null when the line brought
        // no data.
        const std::vector<uint8_t>* Data = nullptr;
    };

    using Element = gl::VertexElement;
    struct TextureState
    {
        // Stays 0 for staging textures, which live in CPU memory alone; many steps test it to skip
        // them.
        GLuint Name = 0;
        port::gpu::Texture2DDesc Desc;
        // Null until the MakeTexture op has run, so it also tells whether the texture exists yet.
        const FormatGl* Info = nullptr;
        std::vector<uint8_t> Cpu; // staging and dynamic: what map handed out
    };
    struct BufferState
    {
        GLuint Name = 0;
    };
    struct ShaderState
    {
        GLuint Name = 0;
        bool Vertex = false;
    };

    // Returns false so that callers can report and leave in one statement; a null why is allowed.
    static bool Fail(std::string* why, const char* text)
    {
        if (why) *why = text;
        return false;
    }
    // Reads the decimal number after the first occurrence of tag: in "rtv#4 tex#7" the tag "tex#"
    // gives 7. A missing tag, or one without digits after it, gives 0, the number for "none".
    static uint32_t IdAfter(const std::string& line, const char* tag)
    {
        const size_t at = line.find(tag);
        return at == std::string::npos
                   ? 0
                   : uint32_t(std::strtoul(line.c_str() + at + std::strlen(tag), nullptr, 10));
    }
    // Collects the number after every occurrence of tag in line order; the callers take position i
    // as slot start + i, so the order must be kept.
    static std::vector<uint32_t> Ids(const std::string& line, const char* tag)
    {
        std::vector<uint32_t> out;
        for (size_t at = line.find(tag); at != std::string::npos; at = line.find(tag, at + 1))
            out.push_back(uint32_t(std::strtoul(line.c_str() + at + std::strlen(tag), nullptr, 10)));
        return out;
    }
    template <class T>
    static bool DescOf(const std::vector<const std::vector<uint8_t>*>& data, size_t index, T* out)
    {
        // The payload is the raw memory of the struct, so its size must match exactly; otherwise
        // out is left untouched and the caller decides whether that is an error.
        if (index >= data.size() || data[index]->size() != sizeof(T)) return false;
        std::memcpy(static_cast<void*>(out), data[index]->data(), sizeof(T));
        return true;
    }

    // One log line into ops (set-up kinds run at once: they make objects the later ops name).
    bool Parse(const std::string& line, const std::vector<const std::vector<uint8_t>*>& data)
    {
        using namespace port::gpu;
        // Returns false for a line to be counted as unknown. Descriptions, view links, layouts and
        // map types go into the tables right here, while GL objects wait for their ops to run;
        // later lines look these tables up, so lines must be parsed from the log's start in order.
        std::istringstream in(line);
        std::string call;
        in >> call;
        Op op;
        auto push = [&](Kind k) -> Op&
        {
            // Moves op away, so a line may push once. The reference it returns is good until the
            // next push, and the callers fill the op through it.
            op.K = k;
            Ops.push_back(std::move(op));
            return Ops.back();
        };
        if (call == "createTexture2D")
        {
            const uint32_t id = IdAfter(line, "tex#");
            Texture2DDesc d;
            // A line without a number made no object and counts as known; one with a number but no
            // usable description or format counts as unknown.
            if (!id || !DescOf(data, 0, &d) || !FormatOf(d.Fmt)) return id == 0;
            Pending[id] = d;
            Op& o = push(MakeTexture);
            o.A[0] = id;
            o.Data = data.size() > 1 ? data[1] : nullptr;
            return true;
        }
        if (call == "createBuffer")
        {
            const uint32_t id = IdAfter(line, "buf#");
            if (!id) return true;
            unsigned size = 0, use = 0, bind = 0;
            // For "createBuffer buf#3 256 usage=2 bind=0x4" the number is skipped, size becomes
            // 256 and use 2.
            std::sscanf(line.c_str(), "createBuffer buf#%*u %u usage=%u bind=0x%x", &size, &use, &bind);
            Op& o = push(MakeBuffer);
            o.A[0] = id;
            o.A[1] = size;
            o.A[2] = use;
            o.Data = data.empty() ? nullptr : data[0];
            return true;
        }
        if (call == "createRenderTargetView" || call == "createDepthStencilView" ||
            call == "createShaderResourceView")
        {
            const char* tag = call == "createRenderTargetView"   ? "rtv#"
                              : call == "createDepthStencilView" ? "dsv#"
                                                                 : "srv#";
            const uint32_t id = IdAfter(line, tag);
            // All three kinds of view share this table, so a view number has to be unique across
            // them. Ops then carry texture numbers and Run needs no views.
            if (id) Views[id] = IdAfter(line, "tex#");
            return true;
        }
        if (call == "createVertexShader" || call == "createPixelShader")
        {
            const bool vertex = call == "createVertexShader";
            const uint32_t id = IdAfter(line, vertex ? "vs#" : "ps#");
            if (!id || data.empty()) return id == 0;
            Op& o = push(MakeShader);
            o.A[0] = id;
            o.A[1] = vertex;
            o.Data = data[0];
            return true;
        }
        if (call == "createInputLayout")
        {
            const uint32_t id = IdAfter(line, "layout#");
            if (!id || data.empty()) return id == 0;
            std::istringstream e(std::string(data[0]->begin(), data[0]->end()));
            std::vector<Element> list;
            // Next free byte of each vertex slot, for elements that ask to follow the one before.
            uint32_t next[16] = {};
            std::string semantic;
            unsigned index, fmt, slot, offset, cls, step;
            while (e >> semantic >> index >> fmt >> slot >> offset >> cls >> step)
            {
                const FormatGl* f = FormatOf(fmt);
                const int loc = gl::semanticLocation(semantic.c_str(), index);
                // One element that cannot be mapped drops the whole layout, and the line is
                // counted as unknown.
                if (!f || loc < 0 || slot >= 16) return false;
                // An offset of all ones means "append". Two such elements of 12 and 8 bytes in one
                // slot land at 0 and 12 and leave next at 20; an explicit offset moves next as
                // well.
                const uint32_t at = offset == 0xFFFFFFFFu ? next[slot] : offset;
                next[slot] = at + f->Bytes;
                list.push_back({GLuint(loc), f, slot, at, cls == Input_PerInstance, step});
            }
            Layouts[id] = std::move(list);
            return true;
        }
        if (call == "createBlendState")
        {
            BlendDesc d;
            // Blend, depth and rasterizer states need no GL object: the description is kept and
            // applied when a set call names it. Without a full payload the entry keeps its
            // defaults.
            if (DescOf(data, 0, &d)) Blends[IdAfter(line, "blend#")] = d;
            return true;
        }
        if (call == "createDepthStencilState")
        {
            DepthStencilDesc d;
            if (DescOf(data, 0, &d)) DepthStates[IdAfter(line, "ds#")] = d;
            return true;
        }
        if (call == "createRasterizerState")
        {
            RasterizerDesc d;
            if (DescOf(data, 0, &d)) Rasterizers[IdAfter(line, "raster#")] = d;
            return true;
        }
        if (call == "createSamplerState")
        {
            SamplerDesc d;
            if (!DescOf(data, 0, &d)) return false;
            SamplerDescs[IdAfter(line, "sampler#")] = d;
            // Unlike the other states a sampler is a GL object in its own right, so it needs an op
            // besides the stored description.
            push(MakeSampler).A[0] = IdAfter(line, "sampler#");
            return true;
        }
        if (call == "unmap")
        {
            if (data.empty()) return true;
            const bool buffer = line.find("buf#") != std::string::npos;
            Op& o = push(buffer ? WriteBuffer : WriteTexture);
            o.A[0] = IdAfter(line, buffer ? "buf#" : "tex#");
            // The unmap line does not carry the map type, so it comes from the buffer's last map
            // line, which must have been parsed before.
            o.A[4] = buffer ? MapTypes[o.A[0]] : 0;
            o.A[5] = 1; // whole memory as map gave it out
            o.Data = data[0];
            return true;
        }
        if (call == "updateSubresource")
        {
            if (data.empty()) return true;
            const bool buffer = line.find("buf#") != std::string::npos;
            unsigned sub = 0, l = 0, t = 0, r = 0, b = 0, pitch = 0;
            const size_t at = line.find("sub=");
            // Six values read means a box was logged. On a "whole" line the scan stops after sub,
            // and the second pattern reads the pitch.
            const bool box =
                at != std::string::npos && std::sscanf(line.c_str() + at, "sub=%u %u,%u..%u,%u pitch=%u",
                                                       &sub, &l, &t, &r, &b, &pitch) == 6;
            if (!box && at != std::string::npos)
                std::sscanf(line.c_str() + at, "sub=%u whole pitch=%u", &sub, &pitch);
            if (buffer)
            {
                Op& o = push(WriteBuffer);
                o.A[0] = IdAfter(line, "buf#");
                // For a buffer the box's left edge is the byte offset. A[5] stays 0, which tells
                // Load not to trim this write.
                o.A[1] = box ? l : 0;
                o.Data = data[0];
                return true;
            }
            Op& o = push(WriteTexture);
            o.A[0] = IdAfter(line, "tex#");
            o.A[1] = sub;
            o.A[2] = box ? l : 0;
            o.A[3] = box ? t : 0;
            o.A[4] = pitch;
            // Packs the box size into 15 bits each below a marker bit. A box 8,16..40,48 is 32 by
            // 32 and gives 0x80100020; the marker keeps it apart from 0, a whole level, and 1, an
            // unmap.
            o.A[5] = box ? 0x80000000u | ((r - l) & 0x7FFF) << 15 | ((b - t) & 0x7FFF) : 0;
            o.Data = data[0];
            return true;
        }
        if (call == "clearRenderTargetView")
        {
            Op& o = push(ClearColor);
            // The view is resolved to its texture now; no view gives texture 0.
            o.A[0] = Views[IdAfter(line, "rtv#")];
            std::sscanf(line.c_str(), "clearRenderTargetView rtv#%*u %f %f %f %f", &o.F[0], &o.F[1], &o.F[2],
                        &o.F[3]);
            return true;
        }
        if (call == "clearDepthStencilView")
        {
            Op& o = push(ClearDepth);
            unsigned flags = 0, stencil = 0;
            std::sscanf(line.c_str(), "clearDepthStencilView dsv#%*u %u %f %u", &flags, &o.F[0], &stencil);
            o.A[0] = Views[IdAfter(line, "dsv#")];
            o.A[1] = flags;
            o.A[2] = stencil;
            return true;
        }
        if (call == "setRenderTargets")
        {
            Op& o = push(SetTargets);
            // Takes the first colour view of the line, as the framebuffers made by FboFor have a
            // single colour attachment.
            o.A[0] = Views[IdAfter(line, "rtv#")];
            o.A[1] = Views[IdAfter(line, "dsv#")];
            return true;
        }
        if (call == "setBlendState")
        {
            Op& o = push(SetBlend);
            o.A[0] = IdAfter(line, "blend#");
            std::sscanf(line.c_str() + line.find("mask="), "mask=0x%x", &o.A[1]);
            // Without a payload the factor is all ones, which is what Direct3D uses when a null
            // blend factor is passed.
            std::fill(o.F, o.F + 4, 1.0f);
            if (!data.empty() && data[0]->size() == 4 * sizeof(float))
                std::memcpy(o.F, data[0]->data(), 4 * sizeof(float));
            return true;
        }
        if (call == "copyResource" || call == "copySubresourceRegion")
        {
            // Textures only: buffer copies and copies into staging memory draw nothing.
            if (line.find("buf#") != std::string::npos) return true;
            Op& o = push(CopyTexture);
            unsigned dst = 0, dstSub = 0, x = 0, y = 0, src = 0, srcSub = 0, l = 0, t = 0, r = 0, b = 0;
            if (call == "copyResource")
            {
                std::sscanf(line.c_str(), "copyResource tex#%u <- tex#%u", &dst, &src);
                // All ones in A[4] stands for a whole level, here and for a region copy logged
                // without a box.
                o.A[4] = ~0u;
            }
            else
            {
                const int n = std::sscanf(
                    line.c_str(),
                    "copySubresourceRegion tex#%u sub=%u at %u,%u,%*u <- tex#%u sub=%u %u,%u..%u,%u", &dst,
                    &dstSub, &x, &y, &src, &srcSub, &l, &t, &r, &b);
                // Six values are needed for both textures, both levels and the target corner, and
                // ten when a source box follows. The op has been pushed by now, but with both
                // texture numbers still 0 in it Copy does nothing.
                if (n < 6) return false;
                o.A[4] = n == 10 ? (l & 0xFFFF) | (t << 16) : ~0u;
                o.A[5] = n == 10 ? ((r - l) & 0xFFFF) | ((b - t) << 16) : 0;
            }
            o.A[0] = dst;
            o.A[1] = src;
            o.A[2] = call == "copyResource" ? ~0u : dstSub | srcSub << 16; // all ones: every level
            // Two 16-bit halves, x below y: a copy to 3,5 is stored as 0x50003. The source corner
            // and size are packed the same way.
            o.A[3] = (x & 0xFFFF) | (y << 16);
            return true;
        }
        if (call == "setDepthStencilState")
        {
            Op& o = push(SetDepthStencil);
            o.A[0] = IdAfter(line, "ds#");
            o.A[1] = IdAfter(line, "ref=");
            return true;
        }
        if (call == "setRasterizerState")
        {
            push(SetRasterizer).A[0] = IdAfter(line, "raster#");
            return true;
        }
        if (call == "setViewports")
        {
            // "%f.." would take the dot of "..": the far depth is read after it.
            float f[5];
            // The last ".." parts the near depth from the far one: in "depth 0..1" the scan takes
            // "0." as the near value and strtof reads the 1 after both dots.
            const size_t dots = line.rfind("..");
            if (std::sscanf(line.c_str(), "setViewports %f,%f %fx%f depth %f", &f[0], &f[1], &f[2], &f[3],
                            &f[4]) != 5 ||
                dots == std::string::npos)
                return line == "setViewports none";
            // F holds x, y, width, height, near and far in that order.
            Op& o = push(SetViewport);
            std::copy(f, f + 5, o.F);
            o.F[5] = std::strtof(line.c_str() + dots + 2, nullptr);
            return true;
        }
        if (call == "setScissorRects")
        {
            int l, t, r, b;
            // A line without a rectangle is known but makes no op, so the last scissor stays.
            if (std::sscanf(line.c_str(), "setScissorRects %d,%d,%d,%d", &l, &t, &r, &b) != 4) return true;
            Op& o = push(SetScissor);
            // Negative edges survive the trip through unsigned, as Run casts them back to GLint.
            o.A[0] = uint32_t(l);
            o.A[1] = uint32_t(t);
            // A rectangle turned inside out becomes empty, since glScissor rejects negative sizes:
            // left 10 and right 5 give width 0.
            o.A[2] = uint32_t(std::max(0, r - l));
            o.A[3] = uint32_t(std::max(0, b - t));
            return true;
        }
        if (call == "setVertexShader" || call == "setPixelShader")
        {
            const bool vertex = call == "setVertexShader";
            push(vertex ? SetVS : SetPS).A[0] = IdAfter(line, vertex ? "vs#" : "ps#");
            return true;
        }
        if (call == "setInputLayout")
        {
            push(SetLayout).A[0] = IdAfter(line, "layout#");
            return true;
        }
        if (call == "setVertexBuffers")
        {
            Op& o = push(SetVertexBuffers);
            o.A[0] = IdAfter(line, "start=");
            for (size_t at = line.find("buf#"); at != std::string::npos; at = line.find("buf#", at + 1))
            {
                unsigned id = 0, stride = 0, offset = 0;
                std::sscanf(line.c_str() + at, "buf#%u:%u:%u", &id, &stride, &offset);
                // Three entries a slot: "buf#5:32:0" appends 5, 32, 0.
                o.List.insert(o.List.end(), {id, stride, offset});
            }
            return true;
        }
        if (call == "setIndexBuffer")
        {
            Op& o = push(SetIndexBuffer);
            o.A[0] = IdAfter(line, "buf#");
            o.A[1] = IdAfter(line, "fmt=");
            o.A[2] = IdAfter(line, "offset=");
            return true;
        }
        if (call == "setPrimitiveTopology")
        {
            unsigned t = 0;
            std::sscanf(line.c_str(), "setPrimitiveTopology %u", &t);
            push(SetTopology).A[0] = t;
            return true;
        }
        if (call == "setVSConstantBuffers" || call == "setPSConstantBuffers")
        {
            Op& o = push(SetConstants);
            o.A[0] = call == "setPSConstantBuffers";
            o.A[1] = IdAfter(line, "start=");
            o.List = Ids(line, "buf#");
            return true;
        }
        if (call == "setPSShaderResources")
        {
            Op& o = push(SetResources);
            o.A[1] = IdAfter(line, "start=");
            for (uint32_t v : Ids(line, "srv#"))
                o.List.push_back(Views[v]);
            return true;
        }
        if (call == "setPSSamplers")
        {
            Op& o = push(SetSamplers);
            o.A[1] = IdAfter(line, "start=");
            o.List = Ids(line, "sampler#");
            return true;
        }
        if (call == "draw")
        {
            Op& o = push(Draw);
            std::sscanf(line.c_str(), "draw %u %u", &o.A[0], &o.A[1]);
            return true;
        }
        if (call == "drawIndexed")
        {
            Op& o = push(DrawIndexed);
            int base = 0;
            std::sscanf(line.c_str(), "drawIndexed %u %u %d", &o.A[0], &o.A[1], &base);
            // The base vertex may be negative; it is kept as its unsigned bits and cast back to
            // GLint for the draw.
            o.A[2] = uint32_t(base);
            return true;
        }
        if (call == "drawIndexedInstanced")
        {
            Op& o = push(DrawInstanced);
            int base = 0;
            // A[0] to A[4] are index count, instance count, first index, base vertex and first
            // instance.
            std::sscanf(line.c_str(), "drawIndexedInstanced %u %u %u %d %u", &o.A[0], &o.A[1], &o.A[2], &base,
                        &o.A[4]);
            o.A[3] = uint32_t(base);
            return true;
        }
        if (call == "map")
        {
            unsigned sub = 0, type = 0;
            // Only buffers need their map type later, to choose how Run writes them; the map
            // itself makes no op, as the bytes come with the unmap.
            if (line.find("buf#") != std::string::npos &&
                std::sscanf(line.c_str(), "map buf#%*u %u %u", &sub, &type) == 2)
                MapTypes[IdAfter(line, "buf#")] = type;
            return true;
        }
        // Calls that draw nothing and change nothing the replay keeps.
        static const char* const quiet[] = {"createFactory",
                                            "createDevice",
                                            "checkFormatSupport",
                                            "checkThreadingSupport",
                                            "flush",
                                            "createQuery",
                                            "end",
                                            "getData",
                                            "destroyDevice"};
        if (call == "clearState")
        {
            push(ClearState);
            return true;
        }
        for (const char* q : quiet)
            if (call == q) return true;
        // Reached by any call name not handled above; Load counts the line and goes on.
        return false;
    }

    GLuint Compile(GLenum stage, const std::string& text)
    {
        const GLuint s = gl::compile(stage, text, nullptr);
        // Adds one for a shader that did not compile, for which gl::compile gives 0.
        Errors += !s;
        return s;
    }

    GLuint ProgramFor(uint32_t vs, uint32_t ps)
    {
        const uint64_t key = uint64_t(vs) << 32 | ps;
        // A pair is linked once. A failed link is found here as 0 too, so it is counted a single
        // time and its draws are skipped.
        if (auto p = Programs.find(key); p != Programs.end()) return p->second;
        if (!FlipShader) FlipShader = Compile(GL_VERTEX_SHADER, gl::flipSource);
        GLuint p = glCreateProgram();
        glAttachShader(p, Shaders[vs].Name);
        // GL can link several shader objects of one stage, but one main must remain among them;
        // that is why MakeShader sends vertex text through gl::renameEntry. One flip shader serves
        // all programs.
        glAttachShader(p, FlipShader);
        glAttachShader(p, Shaders[ps].Name);
        glLinkProgram(p);
        GLint ok = GL_FALSE;
        glGetProgramiv(p, GL_LINK_STATUS, &ok);
        if (!ok)
        {
            ++Errors;
            glDeleteProgram(p);
            p = 0;
        }
        else
        {
            // Waits for a good link, since block and sampler bindings are set on a linked program.
            gl::bindProgramSlots(p);
        }
        Programs[key] = p;
        return p;
    }

    GLuint FboFor(uint32_t color, uint32_t depth)
    {
        const uint64_t key = uint64_t(color) << 32 | depth;
        // Framebuffers are kept by texture pair, colour in the high half of the key and depth in
        // the low half. MakeTexture depends on this layout when it drops the entries of a texture.
        if (auto f = Fbos.find(key); f != Fbos.end()) return f->second;
        GLuint f = 0;
        glGenFramebuffers(1, &f);
        // Making an entry changes the draw framebuffer while a cached hit does not, so every
        // caller binds the one it wants afterwards.
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, f);
        if (color)
            glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                                   Textures[color].Name, 0);
        // Depth and stencil are attached together, so a depth target must have a combined format.
        if (depth)
            glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_TEXTURE_2D,
                                   Textures[depth].Name, 0);
        Fbos[key] = f;
        return f;
    }

    void Upload(TextureState& t, uint32_t level, uint32_t x, uint32_t y, uint32_t w, uint32_t h,
                const uint8_t* src, uint32_t pitch)
    {
        const FormatGl& f = *t.Info;
        glBindTexture(GL_TEXTURE_2D, t.Name);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        if (f.Block)
        {
            // Sizes count in 4 by 4 blocks, rounded up: 10 by 6 pixels with 16-byte blocks give
            // rows of 48 bytes and 2 rows.
            const uint32_t row = (w + 3) / 4 * f.Bytes, rows = (h + 3) / 4;
            std::vector<uint8_t> packed(size_t(row) * rows);
            // The rows are packed tight first, dropping the padding that pitch leaves between
            // them, because the compressed upload takes one unpadded run of blocks.
            for (uint32_t r = 0; r < rows; ++r)
                std::memcpy(&packed[size_t(r) * row], src + size_t(r) * pitch, row);
            glCompressedTexSubImage2D(GL_TEXTURE_2D, GLint(level), GLint(x), GLint(y), GLsizei(w), GLsizei(h),
                                      f.Internal, GLsizei(packed.size()), packed.data());
        }
        else
        {
            // GL counts the row length in texels and not bytes: a pitch of 256 with 4-byte texels
            // is 64. The pitch must therefore be a multiple of the texel size.
            glPixelStorei(GL_UNPACK_ROW_LENGTH, GLint(pitch / f.Bytes));
            glTexSubImage2D(GL_TEXTURE_2D, GLint(level), GLint(x), GLint(y), GLsizei(w), GLsizei(h), f.Upload,
                            f.Type, src);
            // Back to the default, as this setting would otherwise apply to each later upload.
            glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        }
        glBindTexture(GL_TEXTURE_2D, 0);
    }

    void ApplyBlend()
    {
        // Entry 0 is the default state, so this also works before the log has set any. The clears
        // call it to undo their colour mask.
        gl::applyBlendState(Blends[BlendId]);
    }
    void ApplyRasterizer()
    {
        gl::applyRasterizerState(Rasterizers[RasterId]);
    }

    void Run(const Op& o)
    {
        using namespace port::gpu;
        switch (o.K)
        {
        case MakeTexture:
        {
            TextureState& t = Textures[o.A[0]];
            if (t.Name)
            {
                // Made again by a replayed frame: its framebuffers go with it.
                glDeleteTextures(1, &t.Name);
                t.Name = 0;
                // A framebuffer refers to the deleted texture's old name, so each pair with this
                // number in either half of its key is dropped and FboFor builds a new one.
                for (auto f = Fbos.begin(); f != Fbos.end();)
                    if (uint32_t(f->first >> 32) == o.A[0] || uint32_t(f->first) == o.A[0])
                    {
                        glDeleteFramebuffers(1, &f->second);
                        f = Fbos.erase(f);
                    }
                    else
                        ++f;
            }
            t.Desc = Pending[o.A[0]];
            t.Info = FormatOf(t.Desc.Fmt);
            const Texture2DDesc& d = t.Desc;
            uint32_t chain = 1;
            // Halves until both sides are 1 or less: 256 by 64 takes 8 steps and gives 9 levels. A
            // MipLevels of 0 asks for this full chain.
            for (uint32_t w = d.Width, h = d.Height; w > 1 || h > 1; w /= 2, h /= 2)
                ++chain;
            const uint32_t mips = d.MipLevels ? d.MipLevels : chain;
            if (d.Use == Usage_Staging || d.Use == Usage_Dynamic)
                t.Cpu.assign(size_t(d.Width) * d.Height * 4, 0);
            // Staging memory gets no GL texture; Name stays 0 and copies out of it use the op's
            // Data instead.
            if (d.Use == Usage_Staging) break;
            glGenTextures(1, &t.Name);
            glBindTexture(GL_TEXTURE_2D, t.Name);
            // Storage is given to every level now, without contents, so that any of them can be
            // uploaded to or attached later.
            for (uint32_t level = 0; level < mips; ++level)
            {
                const uint32_t w = std::max(1u, d.Width >> level), h = std::max(1u, d.Height >> level);
                if (t.Info->Block)
                    glCompressedTexImage2D(GL_TEXTURE_2D, GLint(level), t.Info->Internal, GLsizei(w),
                                           GLsizei(h), 0,
                                           GLsizei((w + 3) / 4 * ((h + 3) / 4) * t.Info->Bytes), nullptr);
                else
                    glTexImage2D(GL_TEXTURE_2D, GLint(level), GLint(t.Info->Internal), GLsizei(w), GLsizei(h),
                                 0, t.Info->Upload, t.Info->Type, nullptr);
            }
            // GL's default top level is 1000; without this a texture with a shorter chain would
            // count as incomplete when sampled with mipmaps.
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, GLint(mips - 1));
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
            glBindTexture(GL_TEXTURE_2D, 0);
            if (o.Data)
            {
                const uint32_t row =
                    t.Info->Block ? (d.Width + 3) / 4 * t.Info->Bytes : d.Width * t.Info->Bytes;
                const uint32_t rows = t.Info->Block ? (d.Height + 3) / 4 : d.Height;
                // The pitch is not logged for first data, so it is worked out from the payload,
                // whose last row may lack padding. With rows of 400 bytes, 50 rows and 25,488
                // bytes: (25,488 - 400) / 49 = 512.
                const uint32_t pitch = rows > 1 ? uint32_t((o.Data->size() - row) / (rows - 1)) : row;
                Upload(t, 0, 0, 0, d.Width, d.Height, o.Data->data(), pitch);
            }
            break;
        }
        case MakeBuffer:
        {
            BufferState& b = Buffers[o.A[0]];
            if (b.Name) glDeleteBuffers(1, &b.Name); // made again by a replayed frame
            glGenBuffers(1, &b.Name);
            // This binding point is used for all buffer writes because it leaves the vertex and
            // index bindings alone; the index binding is part of Vao.
            glBindBuffer(GL_COPY_WRITE_BUFFER, b.Name);
            glBufferData(GL_COPY_WRITE_BUFFER, GLsizeiptr(o.A[1]), o.Data ? o.Data->data() : nullptr,
                         o.A[2] == Usage_Dynamic ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW);
            glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
            break;
        }
        case MakeShader:
        {
            // Compiled once, when the range first runs: the program being measured keeps its shaders
            // too, while the movie's textures and buffers are made again with each new movie.
            ShaderState& s = Shaders[o.A[0]];
            if (s.Name) break;
            const std::string text(o.Data->begin(), o.Data->end());
            s.Vertex = o.A[1] != 0;
            s.Name =
                s.Vertex ? Compile(GL_VERTEX_SHADER, gl::renameEntry(text)) : Compile(GL_FRAGMENT_SHADER, text);
            break;
        }
        case MakeSampler:
        {
            const SamplerDesc& d = SamplerDescs[o.A[0]];
            GLuint s = Samplers[o.A[0]];
            // An existing sampler keeps its GL name and has its parameters set again, so bindings
            // to it stay valid when the range repeats.
            if (!s) glGenSamplers(1, &s);
            gl::applySamplerState(s, d);
            Samplers[o.A[0]] = s;
            break;
        }
        case WriteBuffer:
        {
            // Nothing changed or nothing fits. This has to come first, since mapping an empty
            // range is a GL error and an offset past the end would make the subtraction below
            // wrap.
            if (o.A[2] == o.A[3]) break;
            // Data starts at buffer offset A[1], so a changed range 16 to 48 of a write at 0
            // begins 16 bytes into it.
            const uint8_t* src = o.Data->data() + (o.A[2] - o.A[1]);
            const GLsizeiptr size = GLsizeiptr(o.A[3] - o.A[2]);
            glBindBuffer(GL_COPY_WRITE_BUFFER, Buffers[o.A[0]].Name);
            // Written as the map asked: a discarding map takes fresh storage, a no-overwrite one does
            // not wait for the draws before it; both keep the driver from stalling.
            GLbitfield access = 0;
            // Invalidating throws the whole buffer away, which is why Load does not trim
            // discarding writes.
            if (o.A[4] == port::gpu::Map_WriteDiscard)
                access = GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT;
            else if (o.A[4] == port::gpu::Map_WriteNoOverwrite)
                access = GL_MAP_WRITE_BIT | GL_MAP_UNSYNCHRONIZED_BIT;
            // Other map types, updates, and a mapping that GL refuses take the plain
            // glBufferSubData path.
            if (void* p =
                    access ? glMapBufferRange(GL_COPY_WRITE_BUFFER, GLintptr(o.A[2]), size, access) : nullptr)
            {
                std::memcpy(p, src, size_t(size));
                glUnmapBuffer(GL_COPY_WRITE_BUFFER);
            }
            else
                glBufferSubData(GL_COPY_WRITE_BUFFER, GLintptr(o.A[2]), size, src);
            glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
            break;
        }
        case WriteTexture:
        {
            TextureState& t = Textures[o.A[0]];
            if (!t.Name || !t.Info) break;
            const Texture2DDesc& d = t.Desc;
            if (o.A[5] == 1)
            {
                // The record backend's map hands out 4 bytes a texel (whole blocks for the block formats).
                const uint32_t pitch = t.Info->Block ? (d.Width + 3) / 4 * t.Info->Bytes : d.Width * 4;
                // With one-byte texels and a width of 64 the pitch is 256, so Upload sets a row
                // length of 256 texels and takes the first 64 of each row.
                Upload(t, 0, 0, 0, d.Width, d.Height, o.Data->data(), pitch);
                break;
            }
            const uint32_t level = o.A[1];
            // Undoes Parse's packing: 0x80100020 gives width 32 and height 32. Without a box the
            // size is that of the level, at least 1 on each side.
            const bool box = o.A[5] & 0x80000000u;
            const uint32_t w = box ? (o.A[5] >> 15) & 0x7FFF : std::max(1u, d.Width >> level);
            const uint32_t h = box ? o.A[5] & 0x7FFF : std::max(1u, d.Height >> level);
            const uint32_t row = t.Info->Block ? (w + 3) / 4 * t.Info->Bytes : w * t.Info->Bytes;
            // A logged pitch of 0 means rows without padding.
            Upload(t, level, o.A[2], o.A[3], w, h, o.Data->data(), o.A[4] ? o.A[4] : row);
            break;
        }
        case ClearColor:
        {
            glBindFramebuffer(GL_DRAW_FRAMEBUFFER, FboFor(o.A[0], 0));
            // GL clears obey the scissor test and the write masks while Direct3D clears do not, so
            // both are opened for the clear. ApplyBlend and ApplyRasterizer then bring back the
            // log's state.
            glDisable(GL_SCISSOR_TEST);
            glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
            glClearBufferfv(GL_COLOR, 0, o.F);
            ApplyBlend();
            ApplyRasterizer();
            glBindFramebuffer(GL_DRAW_FRAMEBUFFER, CurrentFbo);
            break;
        }
        case ClearDepth:
        {
            glBindFramebuffer(GL_DRAW_FRAMEBUFFER, FboFor(0, o.A[0]));
            glDisable(GL_SCISSOR_TEST);
            // The depth and stencil masks would limit the clear as well; ApplyDepthStencil sets
            // them back.
            glDepthMask(GL_TRUE);
            glStencilMask(0xFF);
            const bool d = o.A[1] & Clear_Depth, s = o.A[1] & Clear_Stencil;
            const GLint stencil = GLint(o.A[2]);
            // Clears both in one call; with neither flag set no clear is issued.
            if (d && s)
                glClearBufferfi(GL_DEPTH_STENCIL, 0, o.F[0], stencil);
            else if (d)
                glClearBufferfv(GL_DEPTH, 0, o.F);
            else if (s)
                glClearBufferiv(GL_STENCIL, 0, &stencil);
            ApplyDepthStencil();
            ApplyRasterizer();
            glBindFramebuffer(GL_DRAW_FRAMEBUFFER, CurrentFbo);
            break;
        }
        case SetTargets:
            CurrentFbo = FboFor(o.A[0], o.A[1]);
            glBindFramebuffer(GL_DRAW_FRAMEBUFFER, CurrentFbo);
            break;
        case SetBlend:
            BlendId = o.A[0];
            ApplyBlend();
            // BlendFactor and SampleMask mirror what GL holds, so unchanged values cost no call.
            // Any other code that set them in GL would have to update these copies.
            if (std::memcmp(BlendFactor, o.F, sizeof BlendFactor) != 0)
            {
                std::memcpy(BlendFactor, o.F, sizeof BlendFactor);
                glBlendColor(o.F[0], o.F[1], o.F[2], o.F[3]);
            }
            if (o.A[1] != SampleMask)
            {
                SampleMask = o.A[1];
                // All ones lets every sample through, which is the same as having the test off.
                if (SampleMask != 0xFFFFFFFFu)
                {
                    glEnable(GL_SAMPLE_MASK);
                    glSampleMaski(0, SampleMask);
                }
                else
                    glDisable(GL_SAMPLE_MASK);
            }
            break;
        case CopyTexture:
            Copy(o);
            break;
        case SetDepthStencil:
            DepthId = o.A[0];
            StencilRef = o.A[1];
            ApplyDepthStencil();
            break;
        case SetRasterizer:
            RasterId = o.A[0];
            ApplyRasterizer();
            break;
        case SetViewport:
            // The top-left y passes unchanged: the vertex stage's flip puts the picture's top in
            // GL's row 0.
            glViewport(GLint(o.F[0]), GLint(o.F[1]), GLsizei(o.F[2]), GLsizei(o.F[3]));
            glDepthRange(o.F[4], o.F[5]);
            break;
        case SetScissor:
            glScissor(GLint(o.A[0]), GLint(o.A[1]), GLsizei(o.A[2]), GLsizei(o.A[3]));
            break;
        case SetVS:
            // Just remembered: GL links both stages into one program, so the choice waits for
            // Prepare, when vertex and pixel shader are both known.
            VsId = o.A[0];
            break;
        case SetPS:
            PsId = o.A[0];
            break;
        case SetLayout:
            LayoutId = o.A[0];
            AttribsDirty = true;
            break;
        case SetVertexBuffers:
            // Takes whole triples and stays within the 16 slots of Vertex: with start 1 the second
            // triple goes to slot 2. Slots not named keep their buffers.
            for (size_t i = 0; i + 2 < o.List.size() && o.A[0] + i / 3 < 16; i += 3)
            {
                const size_t slot = o.A[0] + i / 3;
                Vertex[slot] = {o.List[i], o.List[i + 1], o.List[i + 2]};
            }
            AttribsDirty = true;
            break;
        case SetIndexBuffer:
            IndexId = o.A[0];
            // Any format other than the 32-bit one is read as 16-bit indices.
            IndexSize = o.A[1] == Format_R32_Uint ? 4 : 2;
            IndexOffset = o.A[2];
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, IndexId ? Buffers[IndexId].Name : 0);
            break;
        case SetTopology:
            Topology = gl::topologyMode(port::gpu::Topology(o.A[0]));
            break;
        case SetConstants:
            // Vertex and pixel blocks share GL's one range of binding points, interleaved: slot 1
            // is point 2 for the vertex stage and 3 for the pixel stage. It has to agree with what
            // gl::bindProgramSlots gives the programs.
            for (size_t i = 0; i < o.List.size(); ++i)
                glBindBufferBase(GL_UNIFORM_BUFFER, GLuint(2 * (o.A[1] + i) + o.A[0]),
                                 o.List[i] ? Buffers[o.List[i]].Name : 0);
            break;
        case SetResources:
            for (size_t i = 0; i < o.List.size(); ++i)
            {
                glActiveTexture(GLenum(GL_TEXTURE0 + o.A[1] + i));
                glBindTexture(GL_TEXTURE_2D, o.List[i] ? Textures[o.List[i]].Name : 0);
            }
            // Unit 0 must be active again, as MakeTexture, Upload and Save bind and query textures
            // on whichever unit is active.
            glActiveTexture(GL_TEXTURE0);
            break;
        case SetSamplers:
            // With sampler 0 bound, the texture's own parameters apply, which MakeTexture set to
            // nearest.
            for (size_t i = 0; i < o.List.size(); ++i)
                glBindSampler(GLuint(o.A[1] + i), o.List[i] ? Samplers[o.List[i]] : 0);
            break;
        case ClearState:
            // Number 0 selects the default entries, which the Apply calls below then send to GL.
            // With IndexId 0, indexed draws are skipped until a new index buffer is set.
            BlendId = DepthId = RasterId = StencilRef = 0;
            VsId = PsId = LayoutId = IndexId = 0;
            for (VertexSlot& v : Vertex)
                v = VertexSlot();
            ApplyBlend();
            ApplyDepthStencil();
            ApplyRasterizer();
            CurrentFbo = 0;
            glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
            AttribsDirty = true;
            break;
        case Draw:
            // A[0] is the vertex count and A[1] the first vertex. Prepare must run first, and a
            // false from it means there is no program to draw with.
            if (o.A[0] && Prepare(0)) glDrawArrays(Topology, GLint(o.A[1]), GLsizei(o.A[0]));
            break;
        case DrawIndexed:
            // GL takes the start as a byte offset into the bound index buffer: offset 64, first
            // index 6 and 2-byte indices give 76.
            if (o.A[0] && IndexId && Prepare(0))
                glDrawElementsBaseVertex(
                    Topology, GLsizei(o.A[0]), IndexSize == 4 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT,
                    reinterpret_cast<const void*>(uintptr_t(IndexOffset) + uintptr_t(o.A[1]) * IndexSize),
                    GLint(o.A[2]));
            break;
        case DrawInstanced:
            // OpenGL 3.3 has no draw call with a first instance, so that number goes to Prepare,
            // which works it into the vertex inputs.
            if (o.A[0] && o.A[1] && IndexId && Prepare(o.A[4]))
                glDrawElementsInstancedBaseVertex(
                    Topology, GLsizei(o.A[0]), IndexSize == 4 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT,
                    reinterpret_cast<const void*>(uintptr_t(IndexOffset) + uintptr_t(o.A[2]) * IndexSize),
                    GLsizei(o.A[1]), GLint(o.A[3]));
            break;
        }
    }

    void ApplyDepthStencil()
    {
        gl::applyDepthStencilState(DepthStates[DepthId], StencilRef);
    }

    static bool IsDepth(const TextureState& t) { return t.Desc.Fmt == port::gpu::Format_D24_Unorm_S8_Uint; }

    // A region of one texture level into another by a framebuffer blit; the scissor test is left off.
    void Blit(GLuint src, uint32_t srcLevel, GLuint dst, uint32_t dstLevel, bool depth, GLint sx, GLint sy,
              GLint w, GLint h, GLint dx, GLint dy)
    {
        if (!ReadFbo) glGenFramebuffers(1, &ReadFbo);
        if (!CopyFbo) glGenFramebuffers(1, &CopyFbo);
        const GLenum attachment = depth ? GL_DEPTH_STENCIL_ATTACHMENT : GL_COLOR_ATTACHMENT0;
        // Of the usual tests the scissor is the one a blit still obeys, so it goes off while the
        // write masks need no change. The caller must apply the rasterizer state and bind
        // CurrentFbo again once its blits are done.
        glDisable(GL_SCISSOR_TEST);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, ReadFbo);
        glFramebufferTexture2D(GL_READ_FRAMEBUFFER, attachment, GL_TEXTURE_2D, src, GLint(srcLevel));
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, CopyFbo);
        glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, attachment, GL_TEXTURE_2D, dst, GLint(dstLevel));
        // Source and target areas have the same size, so nothing is scaled; GL demands nearest
        // filtering for depth and stencil in any case.
        glBlitFramebuffer(sx, sy, sx + w, sy + h, dx, dy, dx + w, dy + h,
                          depth ? GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT : GL_COLOR_BUFFER_BIT,
                          GL_NEAREST);
        // Detached so that these shared framebuffers neither hold on to a texture deleted later
        // nor mix a colour attachment with the depth one of the next call.
        glFramebufferTexture2D(GL_READ_FRAMEBUFFER, attachment, GL_TEXTURE_2D, 0, 0);
        glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, attachment, GL_TEXTURE_2D, 0, 0);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    }

    // Copies of the textures the range writes, as they are before it. The texture bound to unit 0 stays
    // bound: a frame may draw with what an earlier frame bound.
    void Save()
    {
        GLint bound = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        std::vector<uint32_t> written;
        for (size_t i = Begin; i < Ops.size(); ++i)
        {
            // Gathers the texture numbers the range's ops write. A new op kind that writes
            // textures has to be added here, or Restore would miss its target.
            const Op& o = Ops[i];
            if (o.K == SetTargets)
                written.insert(written.end(), {o.A[0], o.A[1]});
            else if (o.K == ClearColor || o.K == ClearDepth || o.K == CopyTexture || o.K == WriteTexture)
                written.push_back(o.A[0]);
        }
        // Sorting brings repeats together for unique, so a texture written by many ops is copied
        // once.
        std::sort(written.begin(), written.end());
        written.erase(std::unique(written.begin(), written.end()), written.end());
        for (uint32_t id : written)
        {
            const TextureState& t = Textures[id];
            // Left out are number 0, textures without a GL object yet, such as those the range
            // itself makes, block formats, which cannot be framebuffer attachments, and
            // multisampled ones.
            if (!id || !t.Name || !t.Info || t.Info->Block || t.Desc.SampleCount > 1) continue;
            SavedTexture saved{id, 0, Levels(t)};
            glGenTextures(1, &saved.Copy);
            glBindTexture(GL_TEXTURE_2D, saved.Copy);
            // The copy gets the same format and the same levels, so Restore can blit each level
            // back at its own size.
            for (uint32_t level = 0; level < saved.Levels; ++level)
                glTexImage2D(GL_TEXTURE_2D, GLint(level), GLint(t.Info->Internal),
                             GLsizei(std::max(1u, t.Desc.Width >> level)),
                             GLsizei(std::max(1u, t.Desc.Height >> level)), 0, t.Info->Upload, t.Info->Type,
                             nullptr);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, GLint(saved.Levels - 1));
            glBindTexture(GL_TEXTURE_2D, 0);
            for (uint32_t level = 0; level < saved.Levels; ++level)
                Blit(t.Name, level, saved.Copy, level, IsDepth(t), 0, 0,
                     GLint(std::max(1u, t.Desc.Width >> level)), GLint(std::max(1u, t.Desc.Height >> level)),
                     0, 0);
            Saved.push_back(saved);
        }
        glBindTexture(GL_TEXTURE_2D, GLuint(bound));
        ApplyRasterizer();
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, CurrentFbo);
    }

    // A texture region (or every level of the whole) copied by a framebuffer blit, as the gl backend
    // copies between textures the GPU holds.
    void Copy(const Op& o)
    {
        // The larger number is touched first because a growing table moves its entries, which
        // would leave dst dangling when src is looked up.
        Textures[std::max(o.A[0], o.A[1])]; // both entries made before either is held
        TextureState& dst = Textures[o.A[0]];
        TextureState& src = Textures[o.A[1]];
        // Data is set by Load for copies out of staging textures alone; all other copies go
        // through the framebuffer path below.
        if (o.Data && dst.Name && dst.Info && src.Info && o.A[2] != ~0u)
        {
            // Out of staging memory, laid out as the record backend's map gave it out.
            const uint32_t pitch =
                src.Info->Block ? (src.Desc.Width + 3) / 4 * src.Info->Bytes : src.Desc.Width * 4;
            const bool whole = o.A[4] == ~0u;
            const uint32_t sx = whole ? 0 : o.A[4] & 0xFFFF, sy = whole ? 0 : o.A[4] >> 16;
            const uint32_t w = whole ? src.Desc.Width : o.A[5] & 0xFFFF,
                           h = whole ? src.Desc.Height : o.A[5] >> 16;
            // Rows lie at the map's pitch, columns at the format's own texel size: a one-byte
            // texture 256 wide has pitch 1024, so 8,2 starts at 2 * 1024 + 8 = 2056. Block formats
            // count in blocks of 4.
            const size_t at = src.Info->Block ? size_t(sy / 4) * pitch + size_t(sx / 4) * src.Info->Bytes
                                              : size_t(sy) * pitch + size_t(sx) * src.Info->Bytes;
            // An unmap delivers level 0, so a copy from another source level is left out.
            if ((o.A[2] >> 16) == 0 && at + size_t(pitch) * (h ? h - 1 : 0) <= o.Data->size())
                Upload(dst, o.A[2] & 0xFFFF, o.A[3] & 0xFFFF, o.A[3] >> 16, w, h, o.Data->data() + at, pitch);
            return;
        }
        // A staging target has no GL name and ends here, as do block formats, which a framebuffer
        // cannot hold.
        if (!dst.Name || !src.Name || !dst.Info || dst.Info->Block || src.Info->Block) return;
        const bool every = o.A[2] == ~0u, whole = o.A[4] == ~0u;
        // A whole-resource copy stops at the shorter of the two chains, so no blit names a level
        // that one side lacks.
        const uint32_t levels = every ? std::min(Levels(src), Levels(dst)) : 1;
        for (uint32_t i = 0; i < levels; ++i)
        {
            const uint32_t dstLevel = every ? i : o.A[2] & 0xFFFF, srcLevel = every ? i : o.A[2] >> 16;
            const GLint sx = whole ? 0 : GLint(o.A[4] & 0xFFFF), sy = whole ? 0 : GLint(o.A[4] >> 16);
            // The box was given for the source, and a whole copy takes the size of the source
            // level, never below 1.
            const GLint w = whole ? GLint(std::max(1u, src.Desc.Width >> srcLevel)) : GLint(o.A[5] & 0xFFFF);
            const GLint h = whole ? GLint(std::max(1u, src.Desc.Height >> srcLevel)) : GLint(o.A[5] >> 16);
            Blit(src.Name, srcLevel, dst.Name, dstLevel, IsDepth(src), sx, sy, w, h, GLint(o.A[3] & 0xFFFF),
                 GLint(o.A[3] >> 16));
        }
        ApplyRasterizer();
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, CurrentFbo);
    }
    static uint32_t Levels(const TextureState& t)
    {
        // Must follow the same rule as MakeTexture, since Save, Restore and Copy address levels by
        // this count. 5 by 3 goes to 2 by 1 and then 1 by 0, which makes 3 levels.
        uint32_t chain = 1;
        for (uint32_t w = t.Desc.Width, h = t.Desc.Height; w > 1 || h > 1; w /= 2, h /= 2)
            ++chain;
        return t.Desc.MipLevels ? t.Desc.MipLevels : chain;
    }

    // Brings the program and vertex inputs up to date just before a draw, so state set several
    // times between draws is worked out once.
    bool Prepare(uint32_t startInstance)
    {
        const GLuint program = ProgramFor(VsId, PsId);
        if (!program) return false;
        if (program != CurrentProgram)
        {
            glUseProgram(program);
            CurrentProgram = program;
        }
        // The inputs in Vao still fit if no layout or vertex buffer op came since and the first
        // instance is the same; a run of plain draws then skips the rest.
        if (!AttribsDirty && startInstance == AttribsInstance) return true;
        // Inputs of the previous layout must go off first, or an array the new layout does not use
        // would still be read.
        for (GLuint loc = 0; loc < 16; ++loc)
            if (Enabled & (1u << loc)) glDisableVertexAttribArray(loc);
        Enabled = 0;
        for (const Element& e : Layouts[LayoutId])
        {
            const VertexSlot& v = Vertex[e.Slot];
            // An element whose slot has no buffer stays disabled, and the shader then reads GL's
            // constant value for that input.
            if (!v.Buffer) continue;
            glBindBuffer(GL_ARRAY_BUFFER, Buffers[v.Buffer].Name);
            // GL records the bound buffer together with the attribute, so the array buffer can be
            // unbound after the loop.
            gl::enableVertexInput(e, v.Stride, v.Offset, startInstance);
            Enabled |= 1u << e.Location;
        }
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        AttribsDirty = false;
        AttribsInstance = startInstance;
        return true;
    }

    struct SavedTexture
    {
        // The log number and not the GL name, as the name changes when the texture is made again.
        uint32_t Id;
        GLuint Copy;
        uint32_t Levels;
    };
    std::vector<SavedTexture> Saved;

    struct VertexSlot
    {
        uint32_t Buffer = 0, Stride = 0, Offset = 0;
    };

    EGLDisplay Display = EGL_NO_DISPLAY;
    EGLContext Context = EGL_NO_CONTEXT;
    // Must outlive Ops and stay unmodified, as the ops point into it.
    std::vector<port::gpu::RecordPayload> Payloads; // the ops' data
    std::vector<Op> Ops;
    // Index in Ops, not a log line: ops before it ran in Load, ops from it on belong to Replay.
    size_t Begin = 0;
    size_t Unknown = 0;
    std::string FirstUnknown;
    // Objects by their log number (small and dense); number 0 is "none", whose states are the defaults.
    template <class T>
    struct Table
    {
        std::vector<T> Items;
        // Grows to fit any number asked for, so looking up an unknown one yields a default entry:
        // zero, null or an empty description. Growth moves the entries, so a reference does not
        // survive a lookup of a higher number in the same table.
        T& operator[](uint32_t id)
        {
            if (id >= Items.size()) Items.resize(size_t(id) + 1);
            return Items[id];
        }
        typename std::vector<T>::iterator begin() { return Items.begin(); }
        typename std::vector<T>::iterator end() { return Items.end(); }
    };
    Table<port::gpu::Texture2DDesc> Pending;
    Table<uint32_t> Views;    // view -> texture
    Table<uint32_t> MapTypes; // buffer -> its last map's type
    Table<std::vector<Element>> Layouts;
    Table<port::gpu::BlendDesc> Blends;
    Table<port::gpu::DepthStencilDesc> DepthStates;
    Table<port::gpu::RasterizerDesc> Rasterizers;
    Table<port::gpu::SamplerDesc> SamplerDescs;
    Table<TextureState> Textures;
    Table<BufferState> Buffers;
    Table<ShaderState> Shaders;
    Table<GLuint> Samplers;
    // Both are keyed by two 32-bit numbers in one 64-bit value: vertex and pixel shader, or colour
    // and depth texture.
    std::map<uint64_t, GLuint> Programs, Fbos;
    // CurrentFbo and CurrentProgram record what the log has in use, so that helpers which bind
    // other framebuffers can return and Prepare can skip a repeated glUseProgram.
    GLuint FlipShader = 0, Vao = 0, CurrentFbo = 0, CurrentProgram = 0, ReadFbo = 0, CopyFbo = 0;
    float BlendFactor[4] = {0, 0, 0, 0}; // GL's initial constant colour
    uint32_t SampleMask = 0xFFFFFFFFu;
    // Number 0 selects the default entry in each state table, so these are valid before the log
    // sets anything.
    uint32_t BlendId = 0, DepthId = 0, RasterId = 0, StencilRef = 0;
    uint32_t VsId = 0, PsId = 0, LayoutId = 0, IndexId = 0, IndexSize = 2, IndexOffset = 0;
    GLenum Topology = GL_TRIANGLES;
    // 16 slots, the same limit Parse puts on the elements of a layout, so Prepare can index it
    // without a check.
    VertexSlot Vertex[16];
    // Enabled has one bit for each attribute location that is on; AttribsInstance is the first
    // instance the inputs were last set up for.
    uint32_t Enabled = 0, AttribsInstance = 0;
    // Starts true so that the first draw sets up its inputs; layout and vertex buffer changes and
    // ClearState set it again.
    bool AttribsDirty = true;
};

} // namespace LsBench
