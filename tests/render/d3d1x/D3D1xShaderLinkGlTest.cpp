// Every program of every shader set compiles and links on llvmpipe: each distinct text is compiled
// once and each vertex/pixel pair that a key selects is linked.
#include "render/d3d1x/ShaderTables.h"
#include "tests/kernel/StrictTest.h"
#include "tests/render/d3d1x/GpuTestSupport.h"

// Defined before the include because glcorearb.h declares the GL functions as callable prototypes
// only when it sees this macro; the calls below are made directly, without loaded pointers.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <utility>

using namespace Lodestone::Render::D3D1x;
namespace gpu = port::gpu;

namespace
{

// Needs a context current on the calling thread. Returns 0 on failure, with the reason in *log; on
// success *log is left as it was and the caller owns the shader.
GLuint compileText(GLenum stage, const char* text, std::string* log)
{
    const GLuint s = glCreateShader(stage);
    glShaderSource(s, 1, &text, nullptr);
    glCompileShader(s);
    GLint ok = GL_FALSE;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (!ok)
    {
        // The zero fill keeps buf a valid, empty string if GL writes nothing; a longer log is cut
        // at 2047 characters.
        char buf[2048] = {};
        glGetShaderInfoLog(s, sizeof buf, nullptr, buf);
        *log = buf;
        glDeleteShader(s);
        return 0;
    }
    return s;
}

} // namespace

TEST(D3D1xShaderLinkGl, EveryProgramLinks)
{
    LsTest::GpuDevice gpuDevice;
    if (!gpuDevice.Open(gpu::Backend::Gl))
        LS_SKIP_MISSING("no OpenGL 3.3 core context through EGL surfaceless here");
    ASSERT_TRUE(gpuDevice.Device->bindToCurrentThread());
    // Keyed by the address of the text, so records share a shader when they share the Code
    // pointer.
    std::map<const char*, GLuint> compiled;
    auto shader = [&](GLenum stage, const char* code, const char* what)
    {
        auto it = compiled.find(code);
        if (it != compiled.end()) return it->second;
        std::string log;
        const GLuint s = compileText(stage, code, &log);
        EXPECT_NE(s, 0u) << what << ": " << log;
        // A failed compile is stored too, as 0, so its error is reported once and every later pair
        // that uses it is skipped.
        return compiled.emplace(code, s).first->second;
    };
    std::set<std::pair<int, int>> linked;
    int programs = 0;
    for (int i = 1; i <= ShaderKeyCount; ++i)
        for (int set = 0; set < ShaderSetCount; ++set)
        {
            const ProgramRecord& cell = ProgramRecords[i][set];
            // A zero Vertex means this key has no program in this set. It is tested before the
            // insert so that empty cells never enter linked.
            if (!cell.Vertex || !linked.insert({cell.Vertex, cell.Pixel}).second) continue;
            const VertexShaderRecord& vr = *VertexShaderRecords[cell.Vertex];
            const PixelShaderRecord& pr = *PixelShaderRecords[cell.Pixel];
            const GLuint vs = shader(GL_VERTEX_SHADER, vr.Code, "vertex");
            const GLuint ps = shader(GL_FRAGMENT_SHADER, pr.Code, "pixel");
            if (!vs || !ps) continue;
            const GLuint p = glCreateProgram();
            glAttachShader(p, vs);
            glAttachShader(p, ps);
            glLinkProgram(p);
            GLint ok = GL_FALSE;
            glGetProgramiv(p, GL_LINK_STATUS, &ok);
            if (!ok)
            {
                char buf[2048] = {};
                glGetProgramInfoLog(p, sizeof buf, nullptr, buf);
                ADD_FAILURE() << std::hex << "vertex key " << vr.Key << " pixel key " << pr.Key << " set "
                              << set << ": " << buf;
            }
            glDeleteProgram(p);
            ++programs;
        }
    // This has to run while the context is still current. Entries of 0 from failed compiles are
    // ignored by glDeleteShader.
    for (auto& [code, s] : compiled)
        glDeleteShader(s);
    // A floor on the count, so that empty or mostly skipped tables cannot pass without linking
    // anything.
    EXPECT_GT(programs, 1600);
    gpuDevice.Device->releaseFromThread();
    gpuDevice.Close();
}
