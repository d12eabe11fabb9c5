// Effects of the render back end, measured in one run on llvmpipe; compare as ratios:
// - HALBlurNode against RawGlBlurPasses: a quality-3 blur (8 px, separable: six passes and the final
//   one) of a 1280x720 node through the HAL's filter stack, against the same taps drawn as full-screen
//   passes over two textures in raw GL (goal: at most 1.5). The node's kept result is dropped every
//   frame, so each frame filters again.
// - HALHardLightLayer against HALDirectContent: a 512x512 "hard light" layer node around a child
//   (layer, composite, draw back: three passes) against drawing the child directly (goal: at most 3).
// "heap_calls_per_frame" of a warm frame: goal 0.
// bench-libs: render kernel
#include "bench/BenchMain.h"
#include "bench/GpuBench.h"
#include "render/Filters.h"
#include "render/Primitive.h"
#include "render/d3d1x/HAL.h"
#include "tests/kernel/CountingHeap.h"

// Times a blur filter and a blend layer drawn through the HAL against simpler ways of filling the
// same area, and counts heap calls in the HAL frames. A HAL frame is Scene's Begin, some
// DrawContent calls, with or without a filter or blend push and pop around them, and End, which
// waits for the GPU. Begin and End must get the same flag, because it decides whether a render
// target is pushed and later popped. One untimed frame comes before each HAL loop so that
// first-use work stays out of the figures. The raw GL blur uses a device of its own and shares
// only the frame size and pass count.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Render;
namespace gpu = port::gpu;

namespace
{

constexpr uint32_t FrameW = 1280, FrameH = 720;
constexpr float BlurTwips = 160.0f; // 8 px: half width 3.5, 8 taps
// Each quality step is one horizontal and one vertical pass, so 3 gives the six passes of the raw
// loop.
constexpr uint32_t Quality = 3;

using BenchGpu::Device;

// Holds the picture and the optional background target on top of the HAL target. Close must follow
// Open even when Open failed.
struct Scene : BenchGpu::HalTarget
{
    Ptr<Render::Texture> Content;
    Ptr<RenderTarget> Background;

    bool Open()
    {
        if (!OpenTarget(FrameW, FrameH)) return false;
        // A 64x64 picture: a disc of colour on transparent.
        Content.Adopt(
            Hal->GetTextureManager()->CreateTexture(Image_R8G8B8A8, 1, ImageSize{64, 64}, 0x40, nullptr));
        ImageData data;
        if (!Content || !Content->Map(&data, 0, 1)) return false;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
            {
                // Rows are stepped by the mapped pitch, which need not be 64 * 4 bytes.
                uint8_t* px = data.pPlanes[0].pData + y * data.pPlanes[0].Pitch + x * 4;
                // The radius is 30 around (32, 32), with the rim left out: x = 61 on the middle
                // row gives 841 and is inside, x = 62 gives 900 and is not.
                const bool in = (x - 32) * (x - 32) + (y - 32) * (y - 32) < 900;
                // The gradients peak at 63 * 4 = 252, so they fit a byte. Outside the disc only
                // alpha is zero; the colour is still written.
                px[0] = uint8_t(x * 4), px[1] = uint8_t(y * 4), px[2] = 200, px[3] = in ? 255 : 0;
            }
        return Content->Unmap();
    }
    void Begin(bool textured)
    {
        Hal->BeginFrame();
        Hal->BeginScene();
        Hal->BeginDisplay(Color(0xFF202020u), Viewport(FrameW, FrameH, 0, 0, FrameW, FrameH), Matrix2F());
        // The drawing that follows is done by direct calls, so anything queued is sent first.
        Hal->FlushRenderQueue();
        // Layers read the target below: a textured one.
        if (textured)
        {
            // Made on the first textured frame and kept until Close, so later frames do not create
            // it again.
            if (!Background) Background.Adopt(Hal->CreateTempRenderTarget(ImageSize{FrameW, FrameH}, false));
            Hal->PushRenderTarget(Background.GetPtr(), PRT_Frame, RectF{0, 0, float(FrameW), float(FrameH)},
                                  Color(0xFF204060u));
        }
    }
    void End(bool textured)
    {
        // The target was pushed inside the display, so it is popped before the display ends.
        if (textured) Hal->PopRenderTarget(0);
        Hal->EndDisplay();
        Hal->EndScene();
        Hal->EndFrame();
        glFinish();
    }
    void DrawContent(float x, float y, float w, float h)
    {
        // Stretches the unit square to w by h pixels at (x, y), then applies the current view.
        // With (100, 200, 240, 240) the corner (1, 1) goes to (340, 440).
        Matrix2F mvp(w, 0, 0, h, x, y);
        mvp.Append(Hal->GetMatrixState()->View);
        Hal->applyBlendMode(1, false, true);
        Hal->DrawableCopyback(Content.GetPtr(), mvp, Matrix2F(), 0);
    }
    // Both textures are released before the HAL that made them shuts down. The null test allows
    // for an Open that failed early.
    void Close()
    {
        Background.Clear();
        Content.Clear();
        if (Hal) Hal->ShutdownHAL();
        Hal.Clear();
    }
};

void HALBlurNode(benchmark::State& state)
{
    Scene s;
    if (!s.Open())
    {
        state.SkipWithError("no OpenGL device or HAL");
        s.Close();
        return;
    }
    FilterParams p;
    p.BlurX = p.BlurY = BlurTwips;
    p.Passes = Quality;
    Ptr<FilterSet> set;
    set.Adopt(new FilterSet());
    Ptr<BlurFilter> blur;
    blur.Adopt(new BlurFilter(p));
    set->AddFilter(blur.GetPtr());
    Ptr<FilterItem> node;
    node.Adopt(new FilterItem(set.GetPtr()));
    // The node's matrix scales the unit square to the whole frame, so the filter covers as many
    // pixels as the full-screen passes in RawGlBlurPasses.
    if (!node->InsertMatrix(
            0, s.Hal->GetMatrixPool()->CreateMatrix(Matrix2x4(float(FrameW), 0, 0, float(FrameH), 0, 0))))
    {
        state.SkipWithError("no matrix");
        s.Close();
        return;
    }
    auto frame = [&]
    {
        // Without this a later frame could reuse the filtered picture and time only drawing it
        // back.
        node->SetTargets(0, nullptr, 0);
        s.Begin(false);
        s.Hal->PushFilters(node.GetPtr());
        // Eight discs 130 pixels apart and 240 wide overlap; the last spans x = 1010 to 1250,
        // still inside the frame.
        for (int i = 0; i < 8; ++i)
            s.DrawContent(100.0f + 130 * i, 200, 240, 240);
        s.Hal->PopFilters();
        s.End(false);
    };
    frame();
    double heapCalls = 0, frames = 0;
    for (auto _ : state)
    {
        // A new counter for each iteration, read while it is in scope, so that only the calls of
        // this frame are added.
        LsTest::GlobalHeapCounter counter;
        frame();
        heapCalls += counter.Heap.Allocs + counter.Heap.Reallocs + counter.Heap.Frees;
        ++frames;
    }
    state.counters["heap_calls_per_frame"] = heapCalls / std::max(frames, 1.0);
    // The node holds a matrix from the HAL's pool, so it goes before the HAL is shut down.
    node.Clear();
    s.Close();
}
BENCHMARK(HALBlurNode)->Unit(benchmark::kMillisecond);

GLuint compile(GLenum kind, const char* text)
{
    const GLuint sh = glCreateShader(kind);
    glShaderSource(sh, 1, &text, nullptr);
    glCompileShader(sh);
    return sh;
}

void RawGlBlurPasses(benchmark::State& state)
{
    Device gl;
    if (!gl.Open())
    {
        state.SkipWithError("no OpenGL device");
        return;
    }
    // Textures 0 and 1 take turns as source and destination; texture 2 stands for the frame and
    // receives only the last pass.
    GLuint tex[3], fbo[3];
    glGenTextures(3, tex);
    glGenFramebuffers(3, fbo);
    for (int i = 0; i < 3; ++i)
    {
        glBindTexture(GL_TEXTURE_2D, tex[i]);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, FrameW, FrameH, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        // Only level 0 exists. GL's default minifying filter expects mipmaps and would leave the
        // texture incomplete, so linear has to be set.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        // Taps beyond the border repeat the edge texel and do not wrap to the opposite side.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo[i]);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex[i], 0);
    }
    const GLuint program = glCreateProgram();
    glAttachShader(program,
                   compile(GL_VERTEX_SHADER,
                           "#version 330 core\n"
                           "layout(location = 0) in vec2 pos;\n"
                           "out vec2 tc;\n"
                           "void main() { tc = pos; gl_Position = vec4(pos * 2.0 - 1.0, 0.0, 1.0); }\n"));
    // Averages eight taps at offsets -3.5 to 3.5. Each falls midway between two texels, where
    // linear filtering averages both, so a pass covers nine texels: the outer two weigh 1/16 and
    // the inner seven 1/8, which adds up to 1.
    glAttachShader(program,
                   compile(GL_FRAGMENT_SHADER,
                           "#version 330 core\n"
                           "in vec2 tc;\n"
                           "uniform sampler2D t;\n"
                           "uniform vec2 stepv;\n"
                           "out vec4 o;\n"
                           "void main() {\n"
                           "  vec4 s = vec4(0.0);\n"
                           "  for (int i = 0; i < 8; ++i) s += texture(t, tc + (float(i) - 3.5) * stepv);\n"
                           "  o = s * 0.125;\n"
                           "}\n"));
    glLinkProgram(program);
    const float quad[12] = {0, 0, 1, 0, 1, 1, 0, 0, 1, 1, 0, 1};
    GLuint vao, vbo;
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    glGenBuffers(1, &vbo);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STATIC_DRAW);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 8, nullptr);
    glEnableVertexAttribArray(0);
    glUseProgram(program);
    // Uniform calls act on the program in use, so this has to come after glUseProgram.
    glUniform1i(glGetUniformLocation(program, "t"), 0);
    const GLint stepLoc = glGetUniformLocation(program, "stepv");
    // Each pass must replace what its destination held; with blending on, older passes could show
    // through.
    glDisable(GL_BLEND);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_DEPTH_TEST);
    glViewport(0, 0, FrameW, FrameH);
    glActiveTexture(GL_TEXTURE0);
    for (auto _ : state)
    {
        // The content, then six separable passes ping-ponging, then the last into the frame.
        glBindFramebuffer(GL_FRAMEBUFFER, fbo[0]);
        // A flat colour is enough, as the number of taps does not depend on what they read.
        glClearColor(0.2f, 0.4f, 0.6f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        int src = 0;
        for (unsigned pass = 0; pass < 2 * Quality; ++pass)
        {
            // The destinations run 1, 0, 1, 0, 1, 2 and the sources 0, 1, 0, 1, 0, 1. Source and
            // destination are never the same texture, which GL leaves undefined.
            const int dst = pass + 1 == 2 * Quality ? 2 : 1 - src;
            glBindFramebuffer(GL_FRAMEBUFFER, fbo[dst]);
            glBindTexture(GL_TEXTURE_2D, tex[src]);
            // Even passes step one texel across, odd ones one texel down.
            if (pass % 2 == 0)
                glUniform2f(stepLoc, 1.0f / FrameW, 0.0f);
            else
                glUniform2f(stepLoc, 0.0f, 1.0f / FrameH);
            glDrawArrays(GL_TRIANGLES, 0, 6);
            src = dst;
        }
        glFinish();
    }
    if (glGetError() != GL_NO_ERROR) state.SkipWithError("GL error");
    glDeleteBuffers(1, &vbo);
    glDeleteVertexArrays(1, &vao);
    glDeleteProgram(program);
    glDeleteFramebuffers(3, fbo);
    glDeleteTextures(3, tex);
}
BENCHMARK(RawGlBlurPasses)->Unit(benchmark::kMillisecond);

// Runs the same frame with or without the blend layer. Both cases use the textured background and
// the same content, so the push and pop are the only difference in the time.
void LayerFrame(benchmark::State& state, bool layer)
{
    Scene s;
    if (!s.Open())
    {
        state.SkipWithError("no OpenGL device or HAL");
        s.Close();
        return;
    }
    Ptr<BlendItem> node;
    node.Adopt(new BlendItem(Blend_HardLight));
    // The node covers the 512-pixel square at (100, 100) that DrawContent fills below; the two
    // have to be changed together.
    if (!node->InsertMatrix(0, s.Hal->GetMatrixPool()->CreateMatrix(Matrix2x4(512, 0, 0, 512, 100, 100))))
    {
        state.SkipWithError("no matrix");
        s.Close();
        return;
    }
    auto frame = [&]
    {
        s.Begin(true);
        if (layer) s.Hal->PushBlendMode(node.GetPtr());
        s.DrawContent(100, 100, 512, 512);
        if (layer) s.Hal->PopBlendMode();
        s.End(true);
    };
    // The first frame creates the background target, which would otherwise show up in the heap
    // count.
    frame();
    double heapCalls = 0, frames = 0;
    for (auto _ : state)
    {
        LsTest::GlobalHeapCounter counter;
        frame();
        heapCalls += counter.Heap.Allocs + counter.Heap.Reallocs + counter.Heap.Frees;
        ++frames;
    }
    state.counters["heap_calls_per_frame"] = heapCalls / std::max(frames, 1.0);
    node.Clear();
    s.Close();
}

void HALHardLightLayer(benchmark::State& state)
{
    LayerFrame(state, true);
}
BENCHMARK(HALHardLightLayer)->Unit(benchmark::kMillisecond);

void HALDirectContent(benchmark::State& state)
{
    LayerFrame(state, false);
}
BENCHMARK(HALDirectContent)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return LsBench::RunWithKernel(argc, argv);
}
