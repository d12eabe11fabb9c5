// Drawing set-up of the render back end, measured in one run; compare as ratios:
// - CommitBatchUniforms against RawBufferSubData: the shader interface writing 24 batch items of six
//   vectors (a batched texture fill with colour transform) and committing them, against uploading the
//   same 2,304 bytes into a constant buffer with glBufferSubData, on llvmpipe (goal: at most 1.5).
// Counted on the record device: "maps_per_batch" (goal at most 2) and "shader_binds_per_batch" of a
// warm batch (goal 0: the same program is not bound again).
// - HALShapesFrame/0 and HALShapesFrame/1 against RawGlShapesFrame: a 1280x720 frame of 1,000 placements
//   of one square with their own matrices and colour transforms (/0: one mesh, drawn instanced), or of
//   1,000 different squares (/1: merged batches), through the HAL's render queue, mesh cache and
//   shader tables, against a minimal GL program drawing the same 2,000 triangles with one draw call
//   (goal: at most 1.3). "draws_per_frame": goal at most 45 (batches of 24). The HAL's display has a
//   transparent background (no full-frame quad); "covered_pixels" shows both drew the same squares.
// - HALComplexInstances: the same 1,000 placements as instances of one complex mesh ("draws_per_frame":
//   goal 42, batches of 24).
// bench-libs: render kernel
#include "bench/BenchMain.h"
#include "bench/GpuBench.h"
#include "port/gpu/Record.h"
#include "render/Primitive.h"
#include "render/d3d1x/HAL.h"
#include "render/d3d1x/ShaderManager.h"

// Times uniform uploads and whole shape frames through the render back end next to hand-written GL
// doing matching work, and counts device calls by reading a recorded log. Each benchmark opens its
// own device or HalShapes scene, prepares its data before the timed loop and sets its counters
// after it. The HAL scene and the raw GL frame take their squares from the same placement
// function, so their covered pixel counts can be compared. A scene must be opened before a frame
// is drawn, its pixels must be counted before it is closed, and it is closed on the failure paths
// too.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace Lodestone::Render::D3D1x;
namespace gpu = port::gpu;

namespace
{

// An item is six vectors of four floats, so a batch is 24 * 6 * 4 = 576 floats. Its 2,304 bytes
// must stay within the 3,840 bytes given to each buffer in RawBufferSubData.
constexpr int Items = 24, ItemVectors = 6;

using BenchGpu::Device;

// Writes the batch item by item. The source advances 24 floats per item while the destination
// offset advances 6, one per vector: item 2 is read from float 48 and written at offset 12. The
// caller must supply all 576 floats.
void writeBatch(ShaderInterface& si, const float* items)
{
    si.beginPrimitive(Items);
    for (int i = 0; i < Items; ++i)
        si.setUniform(SU_vfuniforms, items + i * ItemVectors * 4, ItemVectors * 4, i * ItemVectors);
}

void CommitBatchUniforms(benchmark::State& state)
{
    Device gl;
    if (!gl.Open(gpu::Backend::Gl))
    {
        state.SkipWithError("no OpenGL device");
        return;
    }
    // Manager, ring and interface are declared after the device, so they are destroyed before it,
    // in reverse order.
    ShaderManager manager;
    ConstantBufferRing ring;
    if (!manager.initialize(gl.Dev.get(), ShaderConfig_LazyCreation) || !ring.create(gl.Dev.get(), 3840))
    {
        state.SkipWithError("no shader manager");
        return;
    }
    ShaderInterface si(&manager, &ring);
    // Selected once, outside the loop, so that the loop times only writing and committing the
    // uniforms.
    si.selectProgram(0x13);
    std::vector<float> items(Items * ItemVectors * 4, 0.5f);
    for (auto _ : state)
    {
        // The batch items written as one array, as the batch setters do.
        si.beginPrimitive(Items);
        si.setUniform(SU_vfuniforms, items.data(), Items * ItemVectors * 4);
        si.commitUniforms(gl.Context.get());
    }
    gl.Context->flush();
    // Done while the device is still open; it closes when the function returns.
    manager.releaseShaders();
}
BENCHMARK(CommitBatchUniforms);

void RawBufferSubData(benchmark::State& state)
{
    Device gl;
    if (!gl.Open(gpu::Backend::Gl))
    {
        state.SkipWithError("no OpenGL device");
        return;
    }
    // Eight buffers used in turn keep an update away from the one bound just before, which a
    // driver might otherwise have to wait for or copy.
    GLuint buffers[8];
    glGenBuffers(8, buffers);
    for (GLuint b : buffers)
    {
        glBindBuffer(GL_UNIFORM_BUFFER, b);
        glBufferData(GL_UNIFORM_BUFFER, 3840, nullptr, GL_DYNAMIC_DRAW);
    }
    std::vector<float> items(Items * ItemVectors * 4, 0.5f);
    unsigned next = 0;
    for (auto _ : state)
    {
        // The first iteration takes buffer 1, and after buffer 7 the index wraps to 0.
        next = (next + 1) % 8;
        glBindBuffer(GL_UNIFORM_BUFFER, buffers[next]);
        glBufferSubData(GL_UNIFORM_BUFFER, 0, GLsizeiptr(items.size() * sizeof(float)), items.data());
        // Attaches the buffer to uniform block binding point 0, so that the loop includes the cost
        // of making the data visible to shaders, not just the upload.
        glBindBufferBase(GL_UNIFORM_BUFFER, 0, buffers[next]);
    }
    // This stands after the loop, which has no explicit wait of its own: what is timed is issuing
    // the uploads, not their completion.
    glFlush();
    glDeleteBuffers(8, buffers);
}
BENCHMARK(RawBufferSubData);

// Counts the log lines that begin with the prefix. Searching backwards from position 0 can match
// only at the start of a line, so "unmap 3" does not count for "map ", and the space in that
// prefix keeps out longer names that start with the same letters. An empty log gives 0.
int countLines(const char* prefix)
{
    const std::vector<std::string> log = gpu::recordLog();
    return int(
        std::count_if(log.begin(), log.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
}

// Derives its counters from the record device's log, not from time, so the string work in
// countLines does not affect them.
void BatchDeviceCalls(benchmark::State& state)
{
    Device rec;
    if (!rec.Open(gpu::Backend::Record))
    {
        state.SkipWithError("no record device");
        return;
    }
    ShaderManager manager;
    ConstantBufferRing ring;
    manager.initialize(rec.Dev.get(), ShaderConfig_LazyCreation);
    ring.create(rec.Dev.get(), 3840);
    ShaderInterface si(&manager, &ring);
    si.selectProgram(0x13);
    std::vector<float> items(Items * ItemVectors * 4, 0.5f);
    // One batch before the loop takes the first-time work, such as the first binding of the
    // program, out of the counts.
    writeBatch(si, items.data());
    si.commitUniforms(rec.Context.get());
    int maps = 0, binds = 0, batches = 0;
    for (auto _ : state)
    {
        // Cleared for each batch, so that countLines sees the calls of this batch alone and the
        // sums below add up without counting a line twice.
        gpu::clearRecordLog();
        writeBatch(si, items.data());
        si.commitUniforms(rec.Context.get());
        maps += countLines("map ");
        binds += countLines("setVertexShader") + countLines("setPixelShader");
        ++batches;
    }
    // The lower bound of 1 avoids dividing by zero if the loop never ran.
    state.counters["maps_per_batch"] = double(maps) / std::max(batches, 1);
    state.counters["shader_binds_per_batch"] = double(binds) / std::max(batches, 1);
    manager.releaseShaders();
    // The backend choice outlives this function, so it is put back to Gl for whatever runs next.
    gpu::setBackend(gpu::Backend::Gl);
}
BENCHMARK(BatchDeviceCalls);

// ---- Shape frames

constexpr uint32_t FrameW = 1280, FrameH = 720;
// The grid is 40 columns by 25 rows. In batches of 24 this makes 41 full batches and a last one of
// 16.
constexpr unsigned Placements = 1000;

// A square of side 10 in one colour (0xAARRGGBB).
class SquareProvider final : public Lodestone::Render::MeshProvider
{
public:
    explicit SquareProvider(uint32_t color) : Color(color) {}
    // Delivers four corners and six indices as a single fill. A failed Begin returns before
    // anything is written, and End is then not called.
    bool GetData(Lodestone::Render::HAL*, const Lodestone::Render::MeshRequest&,
                 Lodestone::Render::VertexOutput* output, unsigned) const override
    {
        using namespace Lodestone::Render;
        VertexOutputFill fill;
        fill.VertexCount = 4;
        fill.IndexCount = 6;
        fill.pFormat = &ShapeVertexFormat;
        if (!output->Begin(&fill, 1, Matrix2x4())) return false;
        const ShapeVertex v[4] = {{0, 0, Color, 0xFF, 0, {0, 0}},
                                  {10, 0, Color, 0xFF, 0, {0, 0}},
                                  {10, 10, Color, 0xFF, 0, {0, 0}},
                                  {0, 10, Color, 0xFF, 0, {0, 0}}};
        // Both triangles share the diagonal from corner 0 to corner 2. The corner table in
        // RawGlShapesFrame lists the same order written out.
        const uint16_t idx[6] = {0, 1, 2, 0, 2, 3};
        output->SetVertices(0, 0, v, 4);
        output->SetIndices(0, 0, idx, 6);
        output->End();
        return true;
    }
    unsigned GetLayerCount() const override { return 1; }
    uint32_t Color;
};

// Placement i: a grid over the frame, each square scaled up a little and tinted.
void placement(unsigned i, float m[6], float cx[4])
{
    // Cells are 32 by 28 pixels. Placement 45 is column 5, row 1, so it starts at (160, 28); the
    // last one, 999, starts at (1248, 672).
    const float x = float(i % 40) * 32.0f, y = float(i / 40) * 28.0f;
    // The scale runs from 2.0 to 2.6, so a side is 20 to 26 pixels. That is less than a cell in
    // both directions, so squares never overlap and all of them end inside the frame.
    const float s = 2.0f + float(i % 7) * 0.1f;
    m[0] = s, m[1] = 0, m[2] = 0, m[3] = s, m[4] = x, m[5] = y;
    // Only the second factor varies, from 0.5 to 0.9. None is zero, so a tinted square cannot turn
    // black and drop out of the covered pixel count.
    cx[0] = 1.0f, cx[1] = 0.5f + float(i % 5) * 0.1f, cx[2] = 1.0f, cx[3] = 1.0f;
}

// Owns the primitive and the mesh providers on top of the HAL target. The order is Open, any
// number of Frame calls, Covered if wanted, then Close, which is also right after a failed Open.
struct HalShapes : BenchGpu::HalTarget
{
    std::vector<Lodestone::Ptr<SquareProvider>> Providers;
    Lodestone::Ptr<Lodestone::Render::Primitive> Prim;

    // Builds the primitive with one entry per placement. With differentShapes each entry has its
    // own mesh; otherwise all 1,000 share mesh 0 and differ only in matrix and colour transform.
    // False means that the target or an insertion failed, possibly with the scene half built.
    bool Open(bool differentShapes)
    {
        using namespace Lodestone;
        using namespace Lodestone::Render;
        if (!OpenTarget(FrameW, FrameH)) return false;
        Ptr<PrimitiveFill> fill;
        fill.Adopt(Hal->GetPrimitiveFillManager()->CreateFill(
            PrimitiveFillData(PrimFill_VColor, &ShapeVertexFormat)));
        Prim.Adopt(new Primitive(fill.GetPtr()));
        std::vector<Ptr<Mesh>> meshes;
        for (unsigned i = 0; i < (differentShapes ? Placements : 1u); ++i)
        {
            Providers.emplace_back();
            // The product wraps at 32 bits and its upper 24 bits give the colour, so that
            // neighbouring indices differ widely. For i = 0 it is 0x9E3779B1, shifted to 0x9E3779,
            // and the two masks make it 0xFF9EB7F9. The 0x808080 mask keeps each channel at 128 or
            // more, hence visible after tinting.
            Providers.back().Adopt(
                new SquareProvider(0xFF000000u | ((i + 1) * 2654435761u >> 8) | 0x808080u));
            meshes.emplace_back();
            meshes.back().Adopt(new Mesh(Providers.back().GetPtr(), Matrix2x4(), 0.0f, 0, 0));
        }
        for (unsigned i = 0; i < Placements; ++i)
        {
            float m[6], c[4];
            placement(i, m, c);
            const float add[4] = {0, 0, 0, 0};
            HMatrix h =
                Hal->GetMatrixPool()->CreateMatrix(Matrix2x4(m[0], m[1], m[2], m[3], m[4], m[5]),
                                                   Cxform({c[0], c[1], c[2], c[3]}, add), HMatrix_Cxform);
            if (!Prim->InsertMesh(Hal.GetPtr(), i, meshes[differentShapes ? i : 0].GetPtr(), h)) return false;
        }
        return true;
    }
    // Draws the primitive once and returns how many draws it took, as the difference of two
    // readings of the HAL's counters, so earlier frames do not matter.
    unsigned Frame()
    {
        using namespace Lodestone::Render;
        HALStats before, after;
        Hal->GetStats(&before, false);
        // Frame, scene and display nest, and are ended in the reverse order below.
        Hal->BeginFrame();
        Hal->BeginScene();
        Hal->BeginDisplay(Color(0x00000000u), Viewport(FrameW, FrameH, 0, 0, FrameW, FrameH), Matrix2F());
        Hal->Draw(RenderQueueItem{Prim.GetPtr(), nullptr}, 0);
        Hal->EndDisplay();
        Hal->EndScene();
        Hal->EndFrame();
        // Waits until the GPU work is done, so that the time includes rasterizing;
        // RawGlShapesFrame ends its frames in the same way.
        glFinish();
        Hal->GetStats(&after, false);
        return after.Primitives - before.Primitives;
    }
    // Pixels not black in the target (the same count for every way of drawing the frame).
    unsigned Covered()
    {
        // The staging copy keeps the target's size and format, which a whole-resource copy needs,
        // and changes only what lets the CPU read it. A result of 0 can also mean that creating or
        // mapping the copy failed.
        gpu::Texture2DDesc td = Target->desc();
        td.Use = gpu::Usage_Staging;
        td.Bind = 0;
        td.CpuAccess = gpu::Cpu_Read;
        gpu::Ref<gpu::Resource> staging;
        if (gpu::failed(Gl.Dev->createTexture2D(td, nullptr, 0, &staging))) return 0;
        Gl.Context->copyResource(staging.get(), Target.get());
        gpu::Mapped m;
        unsigned n = 0;
        if (gpu::failed(Gl.Context->map(staging.get(), 0, gpu::Map_Read, 0, &m))) return 0;
        for (uint32_t y = 0; y < FrameH; ++y)
            for (uint32_t x = 0; x < FrameW; ++x)
            {
                // Rows are stepped by the mapped pitch, which may be larger than the 1280 * 4 =
                // 5,120 bytes of pixels.
                const uint8_t* p = static_cast<const uint8_t*>(m.Data) + y * m.RowPitch + x * 4;
                // Alpha is left out, since the test is for colour. Combining the three bytes gives
                // the same answer whether red or blue comes first.
                n += (p[0] | p[1] | p[2]) != 0;
            }
        Gl.Context->unmap(staging.get(), 0);
        return n;
    }
    // Releases the primitive and providers before the HAL shuts down, and drops the HAL itself
    // last. The null test allows for an Open that failed before there was a HAL.
    void Close()
    {
        Prim.Clear();
        Providers.clear();
        if (Hal) Hal->ShutdownHAL();
        Hal.Clear();
    }
};

void HALShapesFrame(benchmark::State& state)
{
    HalShapes scene;
    if (!scene.Open(state.range(0) != 0))
    {
        state.SkipWithError("no OpenGL device or HAL");
        scene.Close();
        return;
    }
    scene.Frame(); // meshes made and cached
    unsigned draws = 0, frames = 0;
    for (auto _ : state)
    {
        draws += scene.Frame();
        ++frames;
    }
    state.counters["draws_per_frame"] = double(draws) / std::max(frames, 1u);
    // Read after the loop, so that the copy and the pixel scan are not timed, and before Close,
    // while the target still exists.
    state.counters["covered_pixels"] = scene.Covered();
    scene.Close();
}
BENCHMARK(HALShapesFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// One layer of one vertex-colour fill for the complex mesh.
class OneFillProvider final : public Lodestone::Render::MeshProvider
{
public:
    // Geometry is passed on from the plain square, so this mesh differs from the one in
    // HALShapesFrame/0 only in its colour and in the fill description that the methods below add.
    bool GetData(Lodestone::Render::HAL* hal, const Lodestone::Render::MeshRequest& request,
                 Lodestone::Render::VertexOutput* output, unsigned flags) const override
    {
        return Square.GetData(hal, request, output, flags);
    }
    unsigned GetLayerCount() const override { return 1; }
    unsigned GetFillCount(unsigned, unsigned) const override { return 1; }
    void GetFillData(Lodestone::Render::FillData* out, unsigned, unsigned, unsigned) const override
    {
        *out = Lodestone::Render::FillData(Lodestone::Render::Fill_VColor);
    }
    // Held by value, so it lives exactly as long as this provider.
    SquareProvider Square{0xFF80C0F0u};
};

// Opens the one-mesh scene only for its target and matrices; the primitive itself is not drawn.
// Its matrix handles are passed with the complex mesh, which puts the instances at the same 1,000
// placements.
void HALComplexInstances(benchmark::State& state)
{
    using namespace Lodestone;
    using namespace Lodestone::Render;
    HalShapes scene;
    if (!scene.Open(false))
    {
        state.SkipWithError("no OpenGL device or HAL");
        scene.Close();
        return;
    }
    Ptr<OneFillProvider> provider;
    provider.Adopt(new OneFillProvider);
    Ptr<ComplexMesh> mesh;
    mesh.Adopt(
        new ComplexMesh(provider.GetPtr(), scene.Hal->GetPrimitiveFillManager(), Matrix2x4(), 0, 0, 0));
    std::vector<HMatrix> handles;
    for (unsigned i = 0; i < Placements; ++i)
        handles.push_back(scene.Prim->GetMeshEntry(i).M);
    unsigned draws = 0, frames = 0;
    for (auto _ : state)
    {
        HALStats before, after;
        scene.Hal->GetStats(&before, false);
        scene.Hal->BeginFrame();
        scene.Hal->BeginScene();
        scene.Hal->BeginDisplay(Color(0), Viewport(FrameW, FrameH, 0, 0, FrameW, FrameH), Matrix2F());
        // The complex mesh is drawn by a direct call and not as a queue item, so anything still
        // queued has to go out first.
        scene.Hal->FlushRenderQueue();
        scene.Hal->DrawProcessedComplexMeshes(mesh.GetPtr(), StridedMatrixList{handles.data(), Placements});
        scene.Hal->EndDisplay();
        scene.Hal->EndScene();
        scene.Hal->EndFrame();
        glFinish();
        scene.Hal->GetStats(&after, false);
        draws += after.Primitives - before.Primitives;
        ++frames;
    }
    state.counters["draws_per_frame"] = double(draws) / std::max(frames, 1u);
    state.counters["covered_pixels"] = scene.Covered();
    // Handles, mesh and provider go before Close shuts down the HAL whose matrix pool and fill
    // manager they were made with.
    handles.clear();
    mesh.Clear();
    provider.Clear();
    scene.Close();
}
BENCHMARK(HALComplexInstances)->Unit(benchmark::kMillisecond);

// Returns the shader without reading its compile status. A program that does not link makes
// glUseProgram raise an error, which the glGetError at the end of the benchmark reports.
GLuint compile(GLenum kind, const char* text)
{
    const GLuint s = glCreateShader(kind);
    glShaderSource(s, 1, &text, nullptr);
    glCompileShader(s);
    return s;
}

void RawGlShapesFrame(benchmark::State& state)
{
    Device gl;
    if (!gl.Open(gpu::Backend::Gl))
    {
        state.SkipWithError("no OpenGL device");
        return;
    }
    // The same squares, transformed and tinted on the CPU once: one buffer, one program, one draw.
    std::vector<float> vertices;
    const float corners[6][2] = {{0, 0}, {10, 0}, {10, 10}, {0, 0}, {10, 10}, {0, 10}};
    for (unsigned i = 0; i < Placements; ++i)
    {
        float m[6], c[4];
        placement(i, m, c);
        for (const auto& p : corners)
        {
            // Applies the matrix as the HAL scene lays it out, then maps pixels to clip space with
            // y turned over. Corner (10, 10) of placement 0 lands on pixel (20, 20), which becomes
            // (-0.96875, 0.9444).
            const float x = m[0] * p[0] + m[2] * p[1] + m[4], y = m[1] * p[0] + m[3] * p[1] + m[5];
            vertices.insert(vertices.end(), {x / FrameW * 2 - 1, 1 - y / FrameH * 2, c[0], c[1], c[2], c[3]});
        }
    }
    // The texture is only a colour attachment that is read back later. It is never sampled, so it
    // needs no filter settings.
    GLuint fbo, colour, vao, vbo;
    glGenTextures(1, &colour);
    glBindTexture(GL_TEXTURE_2D, colour);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, FrameW, FrameH, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour, 0);
    glViewport(0, 0, FrameW, FrameH);
    const GLuint program = glCreateProgram();
    glAttachShader(program, compile(GL_VERTEX_SHADER,
                                    "#version 330 core\n"
                                    "layout(location = 0) in vec2 pos;\n"
                                    "layout(location = 1) in vec4 colour;\n"
                                    "out vec4 c;\n"
                                    "void main() { c = colour; gl_Position = vec4(pos, 0.0, 1.0); }\n"));
    glAttachShader(program, compile(GL_FRAGMENT_SHADER, "#version 330 core\n"
                                                        "in vec4 c;\n"
                                                        "out vec4 o;\n"
                                                        "void main() { o = c; }\n"));
    glLinkProgram(program);
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    glGenBuffers(1, &vbo);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices.size() * sizeof(float)), vertices.data(),
                 GL_STATIC_DRAW);
    // A vertex is six floats, 24 bytes: the position in the first 8, then the colour.
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 24, nullptr);
    glVertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, 24, reinterpret_cast<const void*>(8));
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(1);
    glUseProgram(program);
    // Each of these tests could drop fragments or whole triangles if left on, and so change both
    // the work and the pixel count. Culling matters because turning y over also reverses the
    // winding.
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_CULL_FACE);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    // All alphas are 1, so blending leaves the colours as they are, but its cost is part of the
    // frame.
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    for (auto _ : state)
    {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        // Six floats to a vertex: 36,000 floats are 6,000 vertices, or 2,000 triangles.
        glDrawArrays(GL_TRIANGLES, 0, GLsizei(vertices.size() / 6));
        glFinish();
    }
    // A row is 5,120 bytes, a multiple of GL's default pack alignment of 4, so the rows arrive
    // without padding and one flat loop can scan them.
    std::vector<uint8_t> pixels(size_t(FrameW) * FrameH * 4);
    glReadPixels(0, 0, FrameW, FrameH, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    unsigned covered = 0;
    for (size_t i = 0; i < pixels.size(); i += 4)
        covered += (pixels[i] | pixels[i + 1] | pixels[i + 2]) != 0;
    state.counters["covered_pixels"] = covered;
    // GL keeps an error flag until it is read, so this one test also covers the set-up calls.
    if (glGetError() != GL_NO_ERROR) state.SkipWithError("GL error");
    glDeleteBuffers(1, &vbo);
    glDeleteVertexArrays(1, &vao);
    glDeleteProgram(program);
    glDeleteFramebuffers(1, &fbo);
    glDeleteTextures(1, &colour);
}
BENCHMARK(RawGlShapesFrame)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return LsBench::RunWithKernel(argc, argv);
}
