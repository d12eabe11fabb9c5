// The shader manager and interface on the record backend: the set from the feature level, shaders
// made once per distinct text (eagerly or on first use), commits that upload only what changed and
// bind only what differs, and writes that stay inside their uniform's slot.
#include "render/d3d1x/ShaderManager.h"
#include "tests/render/d3d1x/GpuTestSupport.h"

#include <gtest/gtest.h>

#include <set>

using namespace Lodestone::Render::D3D1x;
namespace gpu = port::gpu;

namespace
{

class D3D1xShaderManager : public testing::Test
{
protected:
    // Called by each test rather than from SetUp, so that the test picks the feature level and
    // with it the shader set. It returns void because ASSERT_TRUE needs that.
    void open(gpu::FeatureLevel level = gpu::Level_11_0)
    {
        gpu::RecordSettings settings = gpu::RecordSettings::Default();
        settings.Level = level;
        ASSERT_TRUE(Gpu.Open(gpu::Backend::Record, settings));
        // The ring is created on the device, so the device has to be open first.
        ASSERT_TRUE(Ring.create(Gpu.Device.get(), 3840));
    }
    void TearDown() override { Gpu.Close(); }

    LsTest::GpuDevice Gpu;
    ConstantBufferRing Ring;
};

} // namespace

TEST_F(D3D1xShaderManager, SetFromFeatureLevel)
{
    // Pairs of raw feature level and expected set. Neighbouring levels share a set, as 0x9100 and
    // 0x9200 do with 0, and 0xC000 still gives the highest set, 3.
    const std::pair<uint32_t, ShaderSet> cases[] = {{0x9100, 0}, {0x9200, 0}, {0x9300, 1}, {0xA000, 2},
                                                    {0xA100, 2}, {0xB000, 3}, {0xB100, 3}, {0xC000, 3}};
    for (auto [level, set] : cases)
        EXPECT_EQ(ShaderManager::shaderSetForLevel(gpu::FeatureLevel(level)), set) << std::hex << level;
    open(gpu::Level_10_0);
    ShaderManager manager;
    ASSERT_TRUE(manager.initialize(Gpu.Device.get(), ShaderConfig_LazyCreation));
    EXPECT_EQ(manager.getShaderSet(), 2);
    EXPECT_TRUE(manager.supportsInstancing());
    // Without a device, initialize reports failure through its result.
    ShaderManager none;
    EXPECT_FALSE(none.initialize(nullptr, 0));
}

TEST_F(D3D1xShaderManager, EagerCreationMakesOneShaderPerText)
{
    open(gpu::Level_10_0);
    ShaderManager manager;
    ASSERT_TRUE(manager.initialize(Gpu.Device.get(), 0));
    // Holds addresses, so records of set 2 with the same Code pointer count once. Both stages go
    // into one set, whose size is then the total number of shaders expected.
    std::set<const char*> texts;
    for (int n = 1; n <= VertexShaderRecordCount; ++n)
        if (VertexShaderRecords[n]->Set == 2) texts.insert(VertexShaderRecords[n]->Code);
    for (int n = 1; n <= PixelShaderRecordCount; ++n)
        if (PixelShaderRecords[n]->Set == 2) texts.insert(PixelShaderRecords[n]->Code);
    EXPECT_EQ(manager.shaderCount(), texts.size());
    // The backend's own count of live objects has to agree with the manager's, which shows that no
    // shader was made twice and then forgotten.
    EXPECT_EQ(gpu::recordLive(gpu::RecordKind::VertexShader) + gpu::recordLive(gpu::RecordKind::PixelShader),
              texts.size());
    // The manager is still in scope here, so the zero counts come from this call and not from its
    // destructor.
    manager.releaseShaders();
    EXPECT_EQ(gpu::recordLive(gpu::RecordKind::VertexShader), 0u);
    EXPECT_EQ(gpu::recordLive(gpu::RecordKind::PixelShader), 0u);
}

TEST_F(D3D1xShaderManager, FailedCreationFailsInitialize)
{
    open();
    // Makes one pixel shader creation fail partway through the eager pass, after others have
    // succeeded; initialize has to pass that failure on.
    gpu::setRecordFailNth(gpu::RecordKind::PixelShader, 3);
    ShaderManager manager;
    EXPECT_FALSE(manager.initialize(Gpu.Device.get(), 0));
    // The setting is made through a free function and not through the fixture's device, so it is
    // put back to 0 here to keep it out of later tests.
    gpu::setRecordFailNth(gpu::RecordKind::PixelShader, 0);
}

TEST_F(D3D1xShaderManager, LazyCreationOnSelect)
{
    open();
    ShaderManager manager;
    ASSERT_TRUE(manager.initialize(Gpu.Device.get(), ShaderConfig_LazyCreation));
    EXPECT_EQ(manager.shaderCount(), 0u);
    ShaderInterface si(&manager, &Ring);
    // The steps run in order on one manager, so each count is cumulative. The first 0x1 makes a
    // vertex and a pixel shader, giving 2; its repeat adds none; 0x41 adds one and so shares its
    // other shader with an earlier key.
    struct Step
    {
        ShaderKey Key;
        size_t Shaders; // after the selection
    } steps[] = {       // 0x90000 has its own vertex shader and the pixel shader of 0x1
                 {0x1, 2}, {0x1, 2}, {0x41, 3}, {0x9, 4}, {0x90000, 5}, {0x180001, 6}};
    for (const Step& s : steps)
    {
        EXPECT_TRUE(si.selectProgram(s.Key));
        EXPECT_EQ(manager.shaderCount(), s.Shaders) << std::hex << s.Key;
    }
#ifdef NDEBUG
    // A failed selection also clears the current program, so the one selected by the last step
    // does not stay in use.
    EXPECT_FALSE(si.selectProgram(0x201));
    EXPECT_EQ(si.current().pVSlot, nullptr);
#endif
}

TEST_F(D3D1xShaderManager, CommitUploadsChangedUniformsOnly)
{
    open();
    ShaderManager manager;
    ASSERT_TRUE(manager.initialize(Gpu.Device.get(), ShaderConfig_LazyCreation));
    ShaderInterface si(&manager, &Ring);
    ASSERT_TRUE(si.selectProgram(0x80000)); // solid: mvp in the vertex stage, the colour in the pixel stage
    // The matrix is two rows of four floats, which fill two registers.
    const float colour[4] = {1, 0, 0, 1}, mvp[8] = {1, 0, 0, 0, 0, 1, 0, 0};
    // Expected counts for one commit. Each stage whose uniforms changed costs one map and one
    // buffer bind, so colour and matrix together give 2 maps, and colour alone gives 1 map with no
    // vertex stage bind.
    struct Case
    {
        bool Colour, Matrix;
        int Maps, VSBinds, PSBinds, ShaderSets;
    } cases[] = {
        {true, true, 2, 1, 1, 2},  // first commit binds both shaders
        {true, false, 1, 0, 1, 0}, // only the pixel stage's buffer
        {false, false, 0, 0, 0, 0},
        {false, true, 1, 1, 0, 0},
    };
    // The cases depend on their order: only the first finds no shaders bound, and the later ones
    // rely on what earlier commits left bound.
    for (const Case& c : cases)
    {
        // Cleared for each case so that the counts cover this commit alone.
        gpu::clearRecordLog();
        si.beginPrimitive(1);
        if (c.Colour) si.setUniform(SU_cxmul, colour, 4);
        if (c.Matrix) si.setUniform(SU_mvp, mvp, 8);
        si.commitUniforms(Gpu.Context.get());
        EXPECT_EQ(LsTest::CountRecordLines("map "), c.Maps);
        EXPECT_EQ(LsTest::CountRecordLines("setVSConstantBuffers"), c.VSBinds);
        EXPECT_EQ(LsTest::CountRecordLines("setPSConstantBuffers"), c.PSBinds);
        EXPECT_EQ(LsTest::CountRecordLines("setVertexShader") + LsTest::CountRecordLines("setPixelShader"),
                  c.ShaderSets);
    }
    // After the reset the interface no longer takes its shaders as bound, so the next commit sets
    // both again although the program is the same and no uniform was written.
    si.resetStages();
    gpu::clearRecordLog();
    si.commitUniforms(Gpu.Context.get());
    EXPECT_EQ(LsTest::CountRecordLines("setVertexShader") + LsTest::CountRecordLines("setPixelShader"), 2);
}

TEST_F(D3D1xShaderManager, UniformWritesStayInTheirSlot)
{
    open();
    ShaderManager manager;
    ASSERT_TRUE(manager.initialize(Gpu.Device.get(), ShaderConfig_LazyCreation));
    ShaderInterface si(&manager, &Ring);
    ASSERT_TRUE(si.selectProgram(0x1)); // mvp c0-c1, texgen c2-c3
    float values[16];
    for (int i = 0; i < 16; ++i)
        values[i] = float(i + 1);
    // texgen starts at register 2, which is float 8 of the store. Row 1 is register 3, floats 12
    // to 15, so values 1 to 4 land there and float 8, in the first row, stays zero.
    si.setUniform(SU_texgen, values, 4, 1); // the second row
    EXPECT_EQ(si.store()[12], 1.0f);
    EXPECT_EQ(si.store()[15], 4.0f);
    EXPECT_EQ(si.store()[8], 0.0f);
    // values[0] is 1, so a stray write to the start of the store would show as a nonzero float 0.
    si.setUniform(SU_tex, values, 1); // textures have no store
    EXPECT_EQ(si.store()[0], 0.0f);
#ifdef NDEBUG
    // Float 7 is the last of mvp and takes the value 8; float 8 already belongs to texgen and has
    // to stay zero.
    si.setUniform(SU_mvp, values, 16); // two registers: eight floats land, the rest are dropped
    EXPECT_EQ(si.store()[7], 8.0f);
    EXPECT_EQ(si.store()[8], 0.0f);
    // texgen covers floats 8 to 15, so float 16 is the first one past its slot.
    si.setUniform(SU_texgen, values, 4, 9); // beyond the slot altogether
    EXPECT_EQ(si.store()[16], 0.0f);
#endif
}

TEST_F(D3D1xShaderManager, DerivedVertexFormats)
{
    open();
    ShaderManager manager;
    ASSERT_TRUE(manager.initialize(Gpu.Device.get(), ShaderConfig_LazyCreation));
    using Lodestone::Render::VertexElement;
    using Lodestone::Render::VertexFormat;
    // Each element is an offset and an attribute, and a zero attribute ends the list.
    const VertexElement posFactor[] = {{0, 0x132}, {4, 0x1211}, {0, 0}};
    const VertexElement posOnly[] = {{0, 0x132}, {0, 0}};
    const VertexElement posColour[] = {{0, 0x132}, {4, 0x251}, {0, 0}};
    const VertexFormat fPosFactor{8, posFactor, nullptr}, fPosOnly{4, posOnly, nullptr},
        fPosColour{8, posColour, nullptr};
    // The expected lists leave out the end marker. The position-only source grows from 4 bytes to
    // 8, and batching adds element 0x10421, which usually takes 4 more: 8 becomes 12. For kind 6
    // it fits into the free byte at offset 2, so both strides stay 12.
    struct Case
    {
        uint32_t Kind;
        const VertexFormat* Source;
        std::vector<VertexElement> Single, Batched;
        uint64_t SingleStride, BatchedStride;
    } cases[] = {
        {6,
         &fPosFactor,
         {{0, 0x2211}, {3, 0x1211}, {4, 0x162}},
         {{0, 0x2211}, {3, 0x1211}, {2, 0x10421}, {4, 0x162}},
         12,
         12},
        {5, &fPosOnly, {{0, 0x162}}, {{0, 0x162}, {8, 0x10421}}, 8, 12},
        {3, &fPosColour, {{0, 0x214}, {4, 0x162}}, {{0, 0x214}, {4, 0x162}, {12, 0x10421}}, 12, 16},
        {2, &fPosColour, {{0, 0x162}}, {{0, 0x162}, {8, 0x10421}}, 8, 12},
    };
    // Turns a format's list into pairs, which gtest can compare and print, stopping at the zero
    // attribute; pairs below does the same for the expected vectors.
    auto elements = [](const VertexFormat* f)
    {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        for (const VertexElement* e = f->Elements; e->Attribute; ++e)
            out.push_back({e->Offset, e->Attribute});
        return out;
    };
    auto pairs = [](const std::vector<VertexElement>& v)
    {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        for (const VertexElement& e : v)
            out.push_back({e.Offset, e.Attribute});
        return out;
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Kind);
        const VertexFormat *single = nullptr, *batched = nullptr, *instanced = nullptr;
        manager.mapVertexFormat(c.Kind, c.Source, &single, &batched, &instanced);
        ASSERT_NE(single, nullptr);
        ASSERT_NE(batched, nullptr);
        ASSERT_NE(instanced, nullptr); // set 3 builds the instanced format
        EXPECT_EQ(elements(single), pairs(c.Single));
        EXPECT_EQ(elements(batched), pairs(c.Batched));
        EXPECT_EQ(single->Size, c.SingleStride);
        EXPECT_EQ(batched->Size, c.BatchedStride);
        // The instanced format keeps the single format's stride, without the extra element that
        // batching adds.
        EXPECT_EQ(instanced->Size, c.SingleStride);
        const VertexFormat *again = nullptr, *b2 = nullptr, *i2 = nullptr;
        manager.mapVertexFormat(c.Kind, c.Source, &again, &b2, &i2);
        // Asking again with the same kind and source returns the same format object, not an equal
        // copy.
        EXPECT_EQ(again, single);
    }
    // A source without the colour the kind needs gives nothing; one with eight elements too.
    const VertexFormat *single = nullptr, *batched = nullptr, *instanced = nullptr;
    manager.mapVertexFormat(3, &fPosOnly, &single, &batched, &instanced);
    EXPECT_EQ(single, nullptr);
#ifdef NDEBUG
    // Eight elements of 4 bytes make up the size of 32 given below; the ninth entry is only the
    // end marker.
    const VertexElement eight[] = {{0, 0x132},  {4, 0x251},  {8, 0x251},  {12, 0x251}, {16, 0x251},
                                   {20, 0x251}, {24, 0x251}, {28, 0x251}, {0, 0}};
    const VertexFormat fEight{32, eight, nullptr};
    manager.mapVertexFormat(3, &fEight, &single, &batched, &instanced);
    EXPECT_EQ(single, nullptr);
    EXPECT_EQ(batched, nullptr);
    EXPECT_EQ(instanced, nullptr);
#endif
    // The first program selected with a format gives it its input layout, bound by the commit.
    manager.mapVertexFormat(6, &fPosFactor, &single, &batched, &instanced);
    ShaderInterface si(&manager, &Ring);
    gpu::clearRecordLog();
    // A batched mesh adds 2 to a shader key, as 0x80000 and 0x80002 show for solid fills, so 0x23
    // is paired with the batched format here.
    ASSERT_TRUE(si.selectProgram(0x23, batched));
    // pBackEnd is filled by the selection itself, before any commit; the commit then only has to
    // bind the layout, once.
    EXPECT_NE(batched->pBackEnd, nullptr);
    si.commitUniforms(Gpu.Context.get());
    EXPECT_EQ(LsTest::CountRecordLines("setInputLayout"), 1);
}
