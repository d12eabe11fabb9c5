// The generated shader tables: the key lookup, which sets have programs, record sharing, register
// layouts and attributes, and the committed listing against a fresh run of the generator.
#include "render/d3d1x/ShaderTables.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

using namespace Lodestone::Render::D3D1x;

namespace
{

// A file that cannot be opened gives an empty string, not an error, so a caller that needs the
// text must check for emptiness. Binary mode keeps the line ends as they are on disk, which the
// comparison of whole listings relies on.
std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Record number 0 means that the set has no shader for the key. Asking for the vertex number is
// enough, because ProgramsBySet also checks that vertex and pixel numbers are zero together.
bool hasProgram(ShaderKey key, ShaderSet set)
{
    return getVertexRecordNumber(key, set) != 0;
}

} // namespace

TEST(ShaderTables, KeyLookup)
{
    struct Case
    {
        ShaderKey Key;
        int Index;
    } cases[] = {{0, 0}, {0x7, 0}, {0x1, 1}, {0x600010, 1319}, {0x5a0000, 1312}, {0x5c0000, 1313}, {0x144, 0}, {0x600011, 0}, {0xffffffff, 0}};
    // Index 0 answers for a key without a row, both for gaps such as 0x7 and for values past the
    // last key such as 0x600011. Real rows count from 1.
    for (const Case& c : cases)
        EXPECT_EQ(shaderKeyIndex(c.Key), c.Index) << std::hex << c.Key;
    // The last key's index equals the key count, so loops over the rows run from 1 to
    // ShaderKeyCount inclusive. As static_asserts these stop the build, not just the test, when
    // the tables are generated with other counts.
    static_assert(shaderKeyIndex(0x600010) == ShaderKeyCount);
    static_assert(ShaderKeyCount == 1319 && PixelShaderRecordCount == 1350 && VertexShaderRecordCount == 514);
}

TEST(ShaderTables, ProgramsBySet)
{
    struct Case
    {
        ShaderKey Key;
        bool Sets[4];
    } cases[] = {
        {0x1, {true, true, true, true}},        {0x5, {false, false, true, true}},
        {0x201, {false, false, false, false}},  {0x81, {false, false, true, true}},
        {0x280000, {false, false, true, true}}, {0x200021, {true, true, true, true}},
        {0x600004, {true, true, true, true}},   {0x1c0000, {false, false, false, false}},
        {0x100000, {true, true, true, true}},   {0x7, {false, false, false, false}},
        {0x45, {false, false, true, true}},     {0x400080, {true, true, true, true}},
    };
    for (const Case& c : cases)
        for (int set = 0; set < 4; ++set)
        {
            EXPECT_EQ(hasProgram(c.Key, set), c.Sets[set]) << std::hex << c.Key << " set " << set;
            // hasProgram looks at the vertex stage only; this ties the pixel stage to it, so no
            // key may have one stage without the other.
            EXPECT_EQ(getVertexRecordNumber(c.Key, set) != 0, getPixelRecordNumber(c.Key, set) != 0);
        }
    // A set outside 0 to 3 gets number 0 just as a missing program does, and a missing program
    // gets a null record.
    EXPECT_EQ(getVertexRecordNumber(0x1, -1), 0);
    EXPECT_EQ(getPixelRecordNumber(0x1, 4), 0);
    EXPECT_EQ(getVertexShaderRecord(0x201, 2), nullptr);

    // with gathers one bit per set that has a program: 0xf is a key present in all four sets, 0xc
    // one present in sets 2 and 3 only. The expected totals cover the whole table, 486 + 481 + 352
    // = 1319 rows, which leaves no key with another mix of sets.
    int none = 0, all = 0, upper = 0;
    for (int i = 1; i <= ShaderKeyCount; ++i)
    {
        int with = 0;
        for (int set = 0; set < 4; ++set)
        {
            const ProgramRecord& cell = ProgramRecords[i][set];
            EXPECT_EQ(cell.Vertex == 0, cell.Pixel == 0) << "row " << i;
            with |= (cell.Vertex != 0) << set;
        }
        none += with == 0;
        all += with == 0xf;
        upper += with == 0xc;
    }
    EXPECT_EQ(none, 486);
    EXPECT_EQ(all, 481);
    EXPECT_EQ(upper, 352);
}

TEST(ShaderTables, RecordSharingAndCounts)
{
    // The 3-D key keeps its vertex shader and reuses the flat pixel shader.
    EXPECT_EQ(getVertexShaderRecord(0x9, 0)->Key, 0x9u);
    EXPECT_EQ(getPixelShaderRecord(0x9, 0)->Key, 0x1u);
    EXPECT_EQ(getPixelRecordNumber(0x90001, 3), getPixelRecordNumber(0x2, 3));
    EXPECT_EQ(getPixelRecordNumber(0x90019, 1), getPixelRecordNumber(0x12, 1));
    // Pixel-only offsets share the vertex shader; plane families share the texture family's.
    EXPECT_EQ(getVertexRecordNumber(0x143, 2), getVertexRecordNumber(0x13, 2));
    EXPECT_EQ(getVertexRecordNumber(0x1a0022, 0), getVertexRecordNumber(0x23, 0));
    EXPECT_NE(getPixelRecordNumber(0x1a0022, 0), getPixelRecordNumber(0x23, 0));
    EXPECT_EQ(getVertexRecordNumber(0x200000, 1), getVertexRecordNumber(0x3, 1));

    // Numbers of different records in use per set. They add up to the totals asserted in
    // KeyLookup, 2 x 241 + 2 x 434 = 1350 and 2 x 84 + 2 x 173 = 514, and the Set checks below
    // keep a record from being counted under two sets, so a record that no key uses would show
    // here.
    const int pixelCounts[4] = {241, 241, 434, 434}, vertexCounts[4] = {84, 84, 173, 173};
    for (int set = 0; set < 4; ++set)
    {
        std::set<int> pixels, vertices;
        for (int i = 1; i <= ShaderKeyCount; ++i)
            if (ProgramRecords[i][set].Vertex)
            {
                pixels.insert(ProgramRecords[i][set].Pixel);
                vertices.insert(ProgramRecords[i][set].Vertex);
                EXPECT_EQ(PixelShaderRecords[ProgramRecords[i][set].Pixel]->Set, set);
                EXPECT_EQ(VertexShaderRecords[ProgramRecords[i][set].Vertex]->Set, set);
            }
        EXPECT_EQ(int(pixels.size()), pixelCounts[set]) << "set " << set;
        EXPECT_EQ(int(vertices.size()), vertexCounts[set]) << "set " << set;
    }
}

TEST(ShaderTables, Registers)
{
    // Shadow follows Location at four units a register. Vertex offsets start at 0, so location 2
    // gives 8; pixel constants start at 960, behind the 240 vertex registers, so location 4 gives
    // 976. Textures keep 0. Location -1 with size 0 marks a uniform the shader does not have.
    struct Case
    {
        ShaderKey Key;
        bool Pixel;
        ShaderUniform Uniform;
        int Location, Shadow, ElementSize, Size, Stride;
    } cases[] = {
        {0x1, false, SU_mvp, 0, 0, 4, 8, 0},
        {0x1, false, SU_texgen, 2, 8, 4, 8, 0},
        {0x19, false, SU_cxadd, 0, 0, 4, 4, 0},
        {0x19, false, SU_cxmul, 1, 4, 4, 4, 0},
        {0x19, false, SU_mvp, 2, 8, 4, 16, 0},
        {0x19, false, SU_texgen, 6, 24, 4, 8, 0},
        {0x809, false, SU_texgen, 4, 16, 4, 16, 0},
        {0x1a0000, false, SU_vfuniforms, -1, 0, 0, 0, 0},
        {0x81b, false, SU_vfuniforms, 0, 0, 4, 960, 10}, // the full 240 registers
        {0x13, false, SU_vfuniforms, 0, 0, 4, 576, 6},
        {0x403, false, SU_vfuniforms, 0, 0, 4, 192, 2},
        {0x13, false, SU_mvp, -1, 0, 0, 0, 0},
        {0x80000, true, SU_cxmul, 0, 960, 4, 4, 0},
        {0x200000, true, SU_cxmul, 1, 964, 16, 16, 0},
        {0x380100, true, SU_scale, 4, 976, 4, 4, 0},
        {0x480000, true, SU_cxmul1, 4, 976, 16, 16, 0},
        {0x1a0000, true, SU_tex, 0, 0, 1, 4, 0},
        {0x350000, true, SU_tex, 1, 0, 1, 1, 0},
        {0x81, true, SU_textureDims, 1, 964, 2, 2, 0},
        {0x81, true, SU_mipLevels, 0, 960, 1, 1, 0},
    };
    for (const Case& c : cases)
    {
        const int set = 3;
        const UniformSlot& s = c.Pixel ? getPixelShaderRecord(c.Key, set)->Uniforms[c.Uniform]
                                       : getVertexShaderRecord(c.Key, set)->Uniforms[c.Uniform];
        SCOPED_TRACE(testing::Message() << std::hex << c.Key << " " << ShaderUniformNames[c.Uniform]);
        EXPECT_EQ(s.Location, c.Location);
        EXPECT_EQ(s.ShadowOffset, c.Shadow);
        // Only the low byte of ElementSize is compared; what the field holds above it is not
        // checked here.
        EXPECT_EQ(s.ElementSize & 0xff, c.ElementSize);
        EXPECT_EQ(s.Size, c.Size);
        EXPECT_EQ(s.BatchStride, c.Stride);
    }
    // The batch item of a texture fill with colour transform.
    const BatchSlot* b = getVertexShaderRecord(0x13, 0)->Batch;
    // Uniform, first register and register count within one batch item. The parts follow one
    // another without a gap, 1 + 1 + 2 + 2 = 6 registers, which agrees with the stride of 6
    // expected for key 0x13 above.
    const int item[][3] = {{SU_cxadd, 0, 1}, {SU_cxmul, 1, 1}, {SU_mvp, 2, 2}, {SU_texgen, 4, 2}};
    for (const auto& i : item)
    {
        EXPECT_EQ(b[i[0]].Array, SU_vfuniforms);
        EXPECT_EQ(b[i[0]].Offset, i[1]);
        EXPECT_EQ(b[i[0]].Size, i[2]);
    }
    // A uniform outside the batch item is marked in both fields, SU_Count for the array and -1 for
    // the offset.
    EXPECT_EQ(b[SU_tex].Array, SU_Count);
    EXPECT_EQ(b[SU_tex].Offset, -1);
}

TEST(ShaderTables, EveryRecordIsConsistent)
{
    for (int i = 1; i <= VertexShaderRecordCount; ++i)
    {
        const VertexShaderRecord& r = *VertexShaderRecords[i];
        SCOPED_TRACE(testing::Message() << "vertex " << i << " key " << std::hex << r.Key);
        EXPECT_EQ(r.CodeSize, std::strlen(r.Code));
        const UniformSlot& vf = r.Uniforms[SU_vfuniforms];
        if (vf.Location >= 0)
        {
            // Room for 24 items of BatchStride registers with 4 values each: a stride of 10 gives
            // 24 x 10 x 4 = 960.
            EXPECT_EQ(vf.Size, 24 * vf.BatchStride * 4);
        }
        // Fatal checks, since the loops below use the count to index the attributes.
        ASSERT_GE(r.AttributeCount, 1);
        ASSERT_LE(r.AttributeCount, 4);
        bool batchIndex = false, factor = false;
        for (int a = 0; a < r.AttributeCount; ++a)
        {
            const ShaderAttribute& at = r.Attributes[a];
            if (a > 0)
            {
                // Strictly ascending order also rules out two attributes with the same name.
                EXPECT_LT(std::strcmp(r.Attributes[a - 1].Name, at.Name), 0);
            }
            factor |= (at.Word & 0xff0f) == 0x1204;
            batchIndex |= (at.Word & 0x10000) != 0;
            if (std::strcmp(at.Name, "pos") == 0)
            {
                EXPECT_STREQ(at.Semantic, r.Set < 2 ? "POSITION" : "SV_Position");
            }
            if (std::strcmp(at.Name, "vbatch") == 0)
            {
                EXPECT_EQ(at.Format, r.Set < 2 ? 28u : 62u);
            }
        }
        for (int a = r.AttributeCount; a < 4; ++a)
            EXPECT_EQ(r.Attributes[a].Name, nullptr);
        // A batched shader finds its item in the vertex: a batch index, or a byte of the factor.
        if (r.Flags & SRF_Batched)
        {
            // For two bools, unequal means that exactly one is set, so a batched shader with both
            // sources of the index, or with neither, fails.
            EXPECT_TRUE(batchIndex != factor);
        }
        else
        {
            EXPECT_FALSE(batchIndex);
        }
    }
    for (int i = 1; i <= PixelShaderRecordCount; ++i)
    {
        const PixelShaderRecord& r = *PixelShaderRecords[i];
        EXPECT_EQ(r.CodeSize, std::strlen(r.Code));
        for (int u = 0; u < SU_Count; ++u)
        {
            EXPECT_EQ(r.Batch[u].Offset, -1);
            if (r.Uniforms[u].Location < 0)
            {
                EXPECT_EQ(r.Uniforms[u].Size, 0);
            }
        }
    }
}

TEST(ShaderTables, ListingMatchesGenerator)
{
    // The process id keeps two runs at the same time out of each other's files.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("shadergen-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string command = std::string(LS_SHADERGEN) + " " + LS_SHADER_DIR + " " +
                                (dir / "t.h").string() + " " + (dir / "t.txt").string();
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string fresh = readAll((dir / "t.txt").string());
    const std::string committed = readAll(std::string(LS_SHADER_DIR) + "/ShaderTables.txt");
    std::filesystem::remove_all(dir);
    // An empty text means that the listing could not be read, which should not be reported as a
    // difference in content.
    ASSERT_FALSE(fresh.empty());
    EXPECT_TRUE(fresh == committed) << "the committed shader listing differs from the generator's output";
}

TEST(ShaderTables, GeneratorRefusesAConstantReadByBothStages)
{
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("shadergen-extra-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    struct Case
    {
        const char* Line;
        bool Refused;
    } cases[] = {
        // The batched colour-transform vertex shader reads cxadd and cxmul itself.
        {"600020 0x13 0 layer_blend cxadd:c0 cxmul:c1 dsttex:t0 srctex:t1", true},
        {"600020 Copy 0 layer_blend cxadd:c0 cxmul:c1 dsttex:t0 srctex:t1", false},
        {"600020 0x3 0 draw_palette srctex:t0 tex:t1", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Line);
        // The stream is a temporary that closes at the end of the statement, so the line is on
        // disk before the generator starts. Opening truncates the file, which leaves only this
        // case's line in it.
        std::ofstream((dir / "extra.txt").string()) << c.Line << "\n";
        const std::string command = std::string(LS_SHADERGEN) + " " + LS_SHADER_DIR + " " +
                                    (dir / "t.h").string() + " " + (dir / "t.txt").string() + " " +
                                    (dir / "extra.txt").string() + " 2> " + (dir / "err.txt").string();
        const int status = std::system(command.c_str());
        EXPECT_EQ(status != 0, c.Refused);
        // A non-zero status alone could come from some other failure, so the message in err.txt
        // must name the reason and the key too.
        if (c.Refused)
        {
            EXPECT_NE(readAll((dir / "err.txt").string()).find("read by both stages of key 0x600020"),
                      std::string::npos);
        }
    }
    std::filesystem::remove_all(dir);
}
