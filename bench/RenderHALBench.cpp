// The device layer's drawing overhead: 1,000 small indexed draws that change blend, depth and texture
// between draws, through port/gpu's gl backend and as the same GL calls made directly on the same GL
// context (the baseline). Goal: port/gpu's time at most 1.2 times the baseline's. Both end with
// glFinish, so the driver's work is counted alike. Run pinned and repeated, e.g.
//   taskset -c 1-7 RenderHALBench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
// Also the HAL's render queue: 1,000,000 Draw calls of do-nothing items through the HAL's 256-slot
// ring, each prepared and executed as the HAL does after a push, against a plain two-pointer ring
// doing the same virtual call per item (HALRingDraw / PlainRing, goal at most 1.5; Draw allocates
// nothing per item).
// bench-libs: port_gpu render
#include "bench/BenchMain.h"
#include "port/gpu/Device.h"
#include "render/HAL.h"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <malloc.h>

using namespace port::gpu;

namespace
{

constexpr int Draws = 1000;

constexpr const char* vsText = R"(#version 330 core
layout(location = 0) in vec2 pos;
layout(location = 5) in vec2 uv;
out vec2 vUv;
void main() { gl_Position = vec4(pos, 0.5, 1.0); vUv = uv; }
)";
constexpr const char* psText = R"(#version 330 core
uniform sampler2D t0;
in vec2 vUv;
out vec4 o;
void main() { o = texture(t0, vUv); }
)";

struct Scene
{
    Ref<Factory> F;
    Ref<Device> D;
    Ref<Context> C;
    Ref<Resource> Target, Depth, Tex[2];
    Ref<RenderTargetView> Rtv;
    Ref<DepthStencilView> Dsv;
    Ref<ShaderResourceView> Srv[2];
    Ref<BlendState> Blends[2];
    Ref<DepthStencilState> DepthStates[2];
    Ref<SamplerState> Sampler;
    Ref<VertexShader> VS;
    Ref<PixelShader> PS;
    Ref<InputLayout> Layout;
    Ref<Buffer> VB, IB;
    bool Ok = false;

    Scene()
    {
        setBackend(Backend::Gl);
        if (failed(createFactory(nullptr, false, &F))) return;
        const FeatureLevel level = Level_11_0;
        if (failed(F->createDevice(nullptr, Driver_Unknown, &level, 1, 0, &D, nullptr, &C))) return;
        Texture2DDesc td;
        td.Width = td.Height = 64;
        td.Fmt = Format_R8G8B8A8_Unorm;
        td.Bind = Bind_RenderTarget;
        D->createTexture2D(td, nullptr, 0, &Target);
        D->createRenderTargetView(Target.get(), &Rtv);
        td.Fmt = Format_D24_Unorm_S8_Uint;
        td.Bind = Bind_DepthStencil;
        D->createTexture2D(td, nullptr, 0, &Depth);
        D->createDepthStencilView(Depth.get(), &Dsv);
        uint32_t texels[16 * 16];
        for (int i = 0; i < 2; ++i)
        {
            std::fill(texels, texels + 256, i ? 0xFF00FF00u : 0xFFFF0000u);
            Texture2DDesc sd;
            sd.Width = sd.Height = 16;
            sd.Fmt = Format_R8G8B8A8_Unorm;
            sd.Bind = Bind_ShaderResource;
            D->createTexture2D(sd, texels, 64, &Tex[i]);
            D->createShaderResourceView(Tex[i].get(), &Srv[i]);
        }
        BlendDesc b;
        b.BlendEnable = true;
        b.Src = Blend_SrcAlpha;
        b.Dest = Blend_InvSrcAlpha;
        D->createBlendState(b, &Blends[0]);
        b.Dest = Blend_One;
        D->createBlendState(b, &Blends[1]);
        DepthStencilDesc d;
        d.DepthFunc = Cmp_Always;
        D->createDepthStencilState(d, &DepthStates[0]);
        d.DepthFunc = Cmp_LessEqual;
        d.DepthWrite = false;
        D->createDepthStencilState(d, &DepthStates[1]);
        D->createSamplerState(SamplerDesc(), &Sampler);
        D->createVertexShader(vsText, strlen(vsText), &VS);
        D->createPixelShader(psText, strlen(psText), &PS);
        const InputElement e[] = {{"POSITION", 0, Format_R32G32_Float, 0, 0, Input_PerVertex, 0},
                                  {"TEXCOORD", 0, Format_R32G32_Float, 0, 8, Input_PerVertex, 0}};
        D->createInputLayout(e, 2, &Layout);
        const float v[] = {-0.1f, 0.1f, 0, 0, 0.1f, 0.1f, 1, 0, -0.1f, -0.1f, 0, 1, 0.1f, -0.1f, 1, 1};
        const uint16_t idx[] = {0, 1, 2, 2, 1, 3};
        BufferDesc bd;
        bd.ByteWidth = sizeof v;
        bd.Use = Usage_Immutable;
        bd.Bind = Bind_VertexBuffer;
        D->createBuffer(bd, v, &VB);
        bd.ByteWidth = sizeof idx;
        bd.Bind = Bind_IndexBuffer;
        D->createBuffer(bd, idx, &IB);
        Ok = VB && IB && Layout && VS && PS && Rtv && Dsv && Srv[1];
    }
};

Scene& scene()
{
    static Scene s;
    return s;
}

// The centre texel of the draw framebuffer: both measurements must have drawn their quads (green, the
// last texture bound).
uint32_t centreTexel()
{
    GLint fbo = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &fbo);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(fbo));
    uint32_t texel = 0;
    glReadPixels(32, 32, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &texel);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return texel;
}

void BM_DeviceLayerDraws(benchmark::State& state)
{
    Scene& s = scene();
    if (!s.Ok) return state.SkipWithError("no OpenGL device");
    Context* c = s.C.get();
    RenderTargetView* views[] = {s.Rtv.get()};
    c->setRenderTargets(1, views, s.Dsv.get());
    ViewportDesc vp{0, 0, 64, 64, 0, 1};
    c->setViewports(1, &vp);
    c->setVertexShader(s.VS.get());
    c->setPixelShader(s.PS.get());
    c->setInputLayout(s.Layout.get());
    Buffer* vb[] = {s.VB.get()};
    const uint32_t stride = 16, offset = 0;
    c->setVertexBuffers(0, 1, vb, &stride, &offset);
    c->setIndexBuffer(s.IB.get(), Format_R16_Uint, 0);
    c->setPrimitiveTopology(Topology_TriangleList);
    SamplerState* samplers[] = {s.Sampler.get()};
    c->setPSSamplers(0, 1, samplers);
    auto drawAll = [&]
    {
        for (int i = 0; i < Draws; ++i)
        {
            c->setBlendState(s.Blends[i & 1].get(), nullptr, 0xFFFFFFFF);
            c->setDepthStencilState(s.DepthStates[(i >> 1) & 1].get(), 0);
            ShaderResourceView* srv[] = {s.Srv[(i >> 2) & 1].get()};
            c->setPSShaderResources(0, 1, srv);
            c->drawIndexed(6, 0, 0);
        }
        glFinish();
    };
    // Once untimed: the driver compiles its shader variants for each state on first use.
    drawAll();
    for (auto _ : state)
        drawAll();
    const uint32_t texel = centreTexel();
    c->clearState();
    if (texel != 0xFF00FF00u) return state.SkipWithError("the quads were not drawn");
    state.SetItemsProcessed(state.iterations() * Draws);
}
BENCHMARK(BM_DeviceLayerDraws)->Unit(benchmark::kMicrosecond);

GLuint compileDirect(GLenum stage, const char* text)
{
    const GLuint s = glCreateShader(stage);
    glShaderSource(s, 1, &text, nullptr);
    glCompileShader(s);
    return s;
}

// The baseline: the same state changes and draws as plain GL calls.
void BM_DirectGlDraws(benchmark::State& state)
{
    Scene& s = scene();
    if (!s.Ok) return state.SkipWithError("no OpenGL device");
    const GLuint vs = compileDirect(GL_VERTEX_SHADER, vsText), ps = compileDirect(GL_FRAGMENT_SHADER, psText);
    const GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, ps);
    glLinkProgram(program);
    glUseProgram(program);
    glUniform1i(glGetUniformLocation(program, "t0"), 0);
    GLuint fbo = 0, vao = 0, buffers[2], textures[2], sampler = 0;
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
    GLuint color = 0, depth = 0;
    glGenTextures(1, &color);
    glBindTexture(GL_TEXTURE_2D, color);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 64, 64, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glGenTextures(1, &depth);
    glBindTexture(GL_TEXTURE_2D, depth);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH24_STENCIL8, 64, 64, 0, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8,
                 nullptr);
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, color, 0);
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_TEXTURE_2D, depth, 0);
    glViewport(0, 0, 64, 64);
    uint32_t texels[256];
    glGenTextures(2, textures);
    for (int i = 0; i < 2; ++i)
    {
        std::fill(texels, texels + 256, i ? 0xFF00FF00u : 0xFFFF0000u);
        glBindTexture(GL_TEXTURE_2D, textures[i]);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 16, 16, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    }
    glGenSamplers(1, &sampler);
    glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glBindSampler(0, sampler);
    const float v[] = {-0.1f, 0.1f, 0, 0, 0.1f, 0.1f, 1, 0, -0.1f, -0.1f, 0, 1, 0.1f, -0.1f, 1, 1};
    const uint16_t idx[] = {0, 1, 2, 2, 1, 3};
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    glGenBuffers(2, buffers);
    glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
    glBufferData(GL_ARRAY_BUFFER, sizeof v, v, GL_STATIC_DRAW);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 16, nullptr);
    glVertexAttribPointer(5, 2, GL_FLOAT, GL_FALSE, 16, reinterpret_cast<const void*>(8));
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(5);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof idx, idx, GL_STATIC_DRAW);
    glEnable(GL_BLEND);
    glEnable(GL_DEPTH_TEST);
    // What the device layer's rasteriser state leaves on: the quads face away from GL's default front.
    glDisable(GL_CULL_FACE);
    glDisable(GL_SCISSOR_TEST);
    auto drawAll = [&]
    {
        for (int i = 0; i < Draws; ++i)
        {
            glBlendFuncSeparate(GL_SRC_ALPHA, (i & 1) ? GL_ONE : GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ZERO);
            glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
            const bool second = (i >> 1) & 1;
            glDepthFunc(second ? GL_LEQUAL : GL_ALWAYS);
            glDepthMask(second ? GL_FALSE : GL_TRUE);
            glActiveTexture(GL_TEXTURE0);
            glBindTexture(GL_TEXTURE_2D, textures[(i >> 2) & 1]);
            glDrawElementsBaseVertex(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, nullptr, 0);
        }
        glFinish();
    };
    // Untimed first pass, as above: this program's variants are new to the driver.
    drawAll();
    for (auto _ : state)
        drawAll();
    const uint32_t texel = centreTexel();
    glBindVertexArray(0);
    glDeleteVertexArrays(1, &vao);
    glDeleteBuffers(2, buffers);
    glDeleteTextures(2, textures);
    glDeleteTextures(1, &color);
    glDeleteTextures(1, &depth);
    glDeleteSamplers(1, &sampler);
    glDeleteFramebuffers(1, &fbo);
    glDeleteProgram(program);
    glDeleteShader(vs);
    glDeleteShader(ps);
    // The device layer's context keeps its own bindings: put its state back.
    glUseProgram(0);
    s.C->clearState();
    if (texel != 0xFF00FF00u) return state.SkipWithError("the quads were not drawn");
    state.SetItemsProcessed(state.iterations() * Draws);
}
BENCHMARK(BM_DirectGlDraws)->Unit(benchmark::kMicrosecond);

} // namespace

namespace
{

constexpr int RingItems = 1000000;

class NothingItem final : public Lodestone::Render::RenderQueueItem::Interface
{
public:
    void Execute(Lodestone::Render::RenderQueueEntry&, Lodestone::Render::RenderQueueProcessor&) override
    {
        ++Executed;
    }
    bool Accept() const override { return true; }
    uint64_t Executed = 0;
};

// The base with no device.
class RingHAL final : public Lodestone::Render::HAL
{
public:
    Lodestone::Render::TextureManager* GetTextureManager() const override { return nullptr; }
};

void BM_HALRingDraw(benchmark::State& state)
{
    Lodestone::Ptr<RingHAL> hal;
    hal.Adopt(new RingHAL());
    Lodestone::Render::HALInitParams p;
    p.ConfigFlags = Lodestone::Render::HALConfig_NoDefaultTarget;
    Lodestone::Ptr<Lodestone::Render::RenderTarget> target;
    target.Adopt(new Lodestone::Render::RenderTarget(Lodestone::Render::RenderTarget_User, {64, 64}));
    if (!hal->InitHAL(p) || !hal->SetRenderTarget(target.GetPtr(), true) || !hal->BeginFrame())
        return state.SkipWithError("HAL not set up");
    // Drawing items are queued inside a display.
    hal->BeginDisplay(Lodestone::Render::Color(0), Lodestone::Render::Viewport(64, 64, 0, 0, 64, 64),
                      Lodestone::Render::Matrix2F());
    NothingItem item;
    for (auto _ : state)
    {
        for (int i = 0; i < RingItems; ++i)
            hal->DrawQueueItem(&item, nullptr);
        hal->FlushRenderQueue();
    }
    benchmark::DoNotOptimize(item.Executed);
    state.SetItemsProcessed(int64_t(state.iterations()) * RingItems);
    hal->EndDisplay();
    hal->EndFrame();
    hal->ShutdownHAL();
}
BENCHMARK(BM_HALRingDraw)->Unit(benchmark::kMillisecond);

// The baseline: a ring of {interface, data} with a read and a write position, each push consumed at
// once through the same virtual call.
void BM_PlainRing(benchmark::State& state)
{
    struct Slot
    {
        Lodestone::Render::RenderQueueItem::Interface* Item;
        void* Data;
    };
    static Slot ring[256];
    NothingItem item;
    Lodestone::Render::RenderQueueProcessor processor;
    for (auto _ : state)
    {
        unsigned read = 0, write = 0;
        for (int i = 0; i < RingItems; ++i)
        {
            ring[write] = Slot{&item, nullptr};
            write = (write + 1) & 255;
            while (read != write)
            {
                Lodestone::Render::RenderQueueEntry e{{ring[read].Item, ring[read].Data}, 0};
                ring[read].Item->Execute(e, processor);
                read = (read + 1) & 255;
            }
        }
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(item.Executed);
    state.SetItemsProcessed(int64_t(state.iterations()) * RingItems);
}
BENCHMARK(BM_PlainRing)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // The software rasterizer frees its binning memory after every glFinish. With glibc's default trim
    // threshold that memory goes back to the system whenever it sits at the top of the heap, and is
    // faulted in again by the next frame (with TLB shoot-downs to every core the process ran on). Which
    // side of the comparison pays depends only on what the other allocations left at the heap top, not
    // on the calls measured, so both sides run with trimming off.
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
    return LsBench::RunWithKernel(argc, argv);
}
