// Drawing set-up of the render back end, measured in one run; compare as ratios:
// - CommitBatchUniforms against RawBufferSubData: the shader interface writing 24 batch items of six
//   vectors (a batched texture fill with colour transform) and committing them, against uploading the
//   same 2,304 bytes into a constant buffer with glBufferSubData, on llvmpipe (goal: at most 1.5).
// Counted on the record device: "maps_per_batch" (goal at most 2) and "shader_binds_per_batch" of a
// warm batch (goal 0: the same program is not bound again).
// bench-libs: render kernel
#include "bench/BenchMain.h"
#include "port/gpu/Record.h"
#include "render/d3d1x/ShaderManager.h"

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

constexpr int Items = 24, ItemVectors = 6;

struct Device
{
    gpu::Ref<gpu::Device> Dev;
    gpu::Ref<gpu::Context> Context;
    bool Open(gpu::Backend backend)
    {
        gpu::setBackend(backend);
        if (backend == gpu::Backend::Record) gpu::setRecordSettings(gpu::RecordSettings::Default());
        gpu::Ref<gpu::Factory> f;
        gpu::Ref<gpu::Adapter> a;
        const gpu::FeatureLevel level = gpu::Level_11_0;
        return !gpu::failed(gpu::createFactory(nullptr, false, &f)) && !gpu::failed(f->adapter(0, &a)) &&
               !gpu::failed(
                   f->createDevice(a.get(), gpu::Driver_Unknown, &level, 1, 0, &Dev, nullptr, &Context));
    }
};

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
    ShaderManager manager;
    ConstantBufferRing ring;
    if (!manager.initialize(gl.Dev.get(), ShaderConfig_LazyCreation) || !ring.create(gl.Dev.get(), 3840))
    {
        state.SkipWithError("no shader manager");
        return;
    }
    ShaderInterface si(&manager, &ring);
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
        next = (next + 1) % 8;
        glBindBuffer(GL_UNIFORM_BUFFER, buffers[next]);
        glBufferSubData(GL_UNIFORM_BUFFER, 0, GLsizeiptr(items.size() * sizeof(float)), items.data());
        glBindBufferBase(GL_UNIFORM_BUFFER, 0, buffers[next]);
    }
    glFlush();
    glDeleteBuffers(8, buffers);
}
BENCHMARK(RawBufferSubData);

int countLines(const char* prefix)
{
    const std::vector<std::string> log = gpu::recordLog();
    return int(
        std::count_if(log.begin(), log.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
}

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
    writeBatch(si, items.data());
    si.commitUniforms(rec.Context.get());
    int maps = 0, binds = 0, batches = 0;
    for (auto _ : state)
    {
        gpu::clearRecordLog();
        writeBatch(si, items.data());
        si.commitUniforms(rec.Context.get());
        maps += countLines("map ");
        binds += countLines("setVertexShader") + countLines("setPixelShader");
        ++batches;
    }
    state.counters["maps_per_batch"] = double(maps) / std::max(batches, 1);
    state.counters["shader_binds_per_batch"] = double(binds) / std::max(batches, 1);
    manager.releaseShaders();
    gpu::setBackend(gpu::Backend::Gl);
}
BENCHMARK(BatchDeviceCalls);

} // namespace

int main(int argc, char** argv)
{
    return LsBench::RunWithKernel(argc, argv);
}
