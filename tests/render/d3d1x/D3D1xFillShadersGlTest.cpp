// The fill shaders on llvmpipe: each family draws a quad over a 16x16 target through selectProgram,
// the uniforms and one draw, and the target's centre holds the colour that a CPU computation of the
// fill predicts (straight colour, within 2/255).
#include "render/d3d1x/ShaderManager.h"
#include "tests/kernel/StrictTest.h"
#include "tests/render/d3d1x/GpuTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

using namespace Lodestone::Render::D3D1x;
namespace gpu = port::gpu;

namespace
{

// Copied as raw bytes into vertices, textures and out of the mapped target, so it must stay four
// bytes in R, G, B, A order, the layout of R8G8B8A8.
struct Rgba
{
    uint8_t R, G, B, A;
};

// Inputs left as {} are zero, so a case fills in just what its shader reads.
struct FillCase
{
    const char* Name;
    ShaderKey Key;
    Rgba Colour;              // acolor
    Rgba Factor;              // afactor
    // Element i goes to texture and sampler slot i, so the order here decides which texture is the
    // first. With one texel, the sampled colour does not depend on the coordinates.
    std::vector<Rgba> Texels; // one 1x1 texture each
    // Solid fills take their colour from here. For textures the multiplier is applied before
    // Cxadd: a red of 200 with 0.5 and 0.1 gives 100 + 25.5, about 126.
    float Cxmul[4];
    float Cxadd[4];
    // Worked out by hand or by yuv(). For the half way case the weight is 128/255, so red is 200 *
    // 0.502 + 255 * 0.498, about 227, which the tolerance of 2 lets match 228.
    Rgba Expected;
};

uint8_t unit(float v)
{
    return uint8_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
}

// BT.601 video range, as the video decoder's tables.
Rgba yuv(int y, int u, int v, int a)
{
    // For (100, 90, 160) the luma term is 1.164 * 84 = 97.8 in 255ths. Red adds 1.596 * 32 for
    // 149, green comes to 87, and blue loses 2.017 * 38 for 21.
    const float l = 1.164f * (y - 16) / 255.0f, cu = (u - 128) / 255.0f, cv = (v - 128) / 255.0f;
    return {unit(l + 1.596f * cv), unit(l - 0.392f * cu - 0.813f * cv), unit(l + 2.017f * cu), uint8_t(a)};
}

// SetUp makes the objects that all cases share, and draw() makes the buffers and textures of one
// case. The cases reuse one target, so draw() clears it first.
class D3D1xFillShadersGl : public testing::Test
{
protected:
    void SetUp() override
    {
        if (!Gpu.Open(gpu::Backend::Gl))
            LS_SKIP_MISSING("no OpenGL 3.3 core context through EGL surfaceless here");
        ASSERT_TRUE(Ring.create(Gpu.Device.get(), 3840));
        ASSERT_TRUE(Manager.initialize(Gpu.Device.get(), ShaderConfig_LazyCreation));
        gpu::Texture2DDesc td;
        td.Width = td.Height = 16;
        td.Fmt = gpu::Format_R8G8B8A8_Unorm;
        td.Bind = gpu::Bind_RenderTarget;
        ASSERT_EQ(Gpu.Device->createTexture2D(td, nullptr, 0, &Target), gpu::Ok);
        ASSERT_EQ(Gpu.Device->createRenderTargetView(Target.get(), &Rtv), gpu::Ok);
        // Only usage, binding and CPU access change, so the staging texture keeps the target's
        // size and format, as a copy of the whole resource needs.
        td.Use = gpu::Usage_Staging;
        td.Bind = 0;
        td.CpuAccess = gpu::Cpu_Read;
        ASSERT_EQ(Gpu.Device->createTexture2D(td, nullptr, 0, &Staging), gpu::Ok);
        gpu::RasterizerDesc rd;
        // Without culling the winding of the quad does not matter.
        rd.Cull = gpu::Cull_None;
        ASSERT_EQ(Gpu.Device->createRasterizerState(rd, &Raster), gpu::Ok);
        gpu::DepthStencilDesc dd;
        dd.DepthEnable = false;
        ASSERT_EQ(Gpu.Device->createDepthStencilState(dd, &Depth), gpu::Ok);
        gpu::SamplerDesc sd;
        sd.Filt = 0; // point
        ASSERT_EQ(Gpu.Device->createSamplerState(sd, &Sampler), gpu::Ok);
    }
    void TearDown() override
    {
        // gtest runs TearDown even when SetUp skipped or failed, so there may be no device to ask.
        if (Gpu.Device)
        {
            EXPECT_EQ(gpu::debugErrorCount(), 0u) << gpu::lastDebugError();
        }
        // The shaders belong to the device and must go before it is closed.
        Manager.releaseShaders();
        Gpu.Close();
    }

    // Writes a vertex-stage uniform of nvec vectors into the program's layout, batched or not.
    void setVertexUniform(ShaderInterface& si, ShaderUniform u, const float* values, int nvec, int item)
    {
        // The record says where this program keeps the uniform. One that is neither batched nor
        // has a location is passed over, so draw() can offer every uniform to every program.
        const VertexShaderRecord* r = si.current().pVRecord;
        const BatchSlot& b = r->Batch[u];
        // Batched programs hold the uniforms of all items in one array, an item's block starting
        // at item * BatchStride. With a stride of 6 and an offset of 2, item 3 writes at 20.
        if (b.Offset >= 0)
            si.setUniform(SU_vfuniforms, values, nvec * 4,
                          item * r->Uniforms[SU_vfuniforms].BatchStride + b.Offset);
        else if (r->Uniforms[u].Location >= 0)
            si.setUniform(u, values, nvec * 4);
    }

    // The program is selected first, because its record decides the vertex layout, the place of
    // the uniforms and the kind of draw call. Failures are recorded with EXPECT, since ASSERT
    // cannot be used in a function that returns a value.
    Rgba draw(const FillCase& c)
    {
        ShaderInterface si(&Manager, &Ring);
        si.resetStages();
        si.beginPrimitive(1);
        EXPECT_TRUE(si.selectProgram(c.Key));
        const VertexShaderRecord* vr = si.current().pVRecord;
        // A batched draw uses slot 3 rather than 0, so a shader that ignored the index in the
        // vertex would read a slot this draw does not fill, and the colour would be wrong.
        const int item = (vr->Flags & SRF_Batched) ? 3 : 0;

        // Vertices in the record's attribute order.
        std::vector<gpu::InputElement> elements;
        uint32_t stride = 0;
        for (int a = 0; a < vr->AttributeCount; ++a)
        {
            const ShaderAttribute& at = vr->Attributes[a];
            elements.push_back(
                {at.Semantic, at.SemanticIndex, gpu::Format(at.Format), 0, stride, gpu::Input_PerVertex, 0});
            // Must agree with the bytes written below, eight for pos and atc and four for the
            // others. For pos, atc and acolor the offsets are 0, 8 and 16 and the stride is 20.
            stride += at.Format == 16 ? 8 : 4;
        }
        // Already in clip space, as the matrix below is the identity in x and y, so the quad
        // covers the whole target.
        const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        std::vector<uint8_t> vertices(4 * stride);
        for (int v = 0; v < 4; ++v)
        {
            uint8_t* p = vertices.data() + v * stride;
            for (int a = 0; a < vr->AttributeCount; ++a)
            {
                const std::string name = vr->Attributes[a].Name;
                if (name == "pos" || name == "atc")
                {
                    float xy[2] = {corners[v][0], corners[v][1]};
                    // Maps -1..1 to 0..1 and flips y, because texture rows run downwards: corner
                    // (-1, -1) gets (0, 1) and corner (1, 1) gets (1, 0).
                    if (name == "atc") xy[0] = (xy[0] + 1) / 2, xy[1] = (1 - xy[1]) / 2;
                    std::memcpy(p, xy, 8);
                    p += 8;
                    continue;
                }
                // An attribute with another name is taken for the batch index, which travels in
                // the first byte.
                Rgba bytes = name == "acolor"    ? c.Colour
                             : name == "afactor" ? c.Factor
                                                 : Rgba{uint8_t(item), 0, 0, 0};
                // In batched programs with a factor the index takes the factor's third byte, so
                // {0, 0, 0, 255} goes out as {0, 0, 3, 255}. A case must not rely on its own B
                // there.
                if (name == "afactor" && (vr->Flags & SRF_Batched)) bytes.B = uint8_t(item);
                std::memcpy(p, &bytes, 4);
                p += 4;
            }
        }
        gpu::BufferDesc bd;
        bd.ByteWidth = uint32_t(vertices.size());
        bd.Bind = gpu::Bind_VertexBuffer;
        gpu::Ref<gpu::Buffer> vb, ib;
        EXPECT_EQ(Gpu.Device->createBuffer(bd, vertices.data(), &vb), gpu::Ok);
        const uint16_t indices[6] = {0, 1, 2, 0, 2, 3};
        bd.ByteWidth = sizeof indices;
        bd.Bind = gpu::Bind_IndexBuffer;
        EXPECT_EQ(Gpu.Device->createBuffer(bd, indices, &ib), gpu::Ok);
        gpu::Ref<gpu::InputLayout> layout;
        EXPECT_EQ(Gpu.Device->createInputLayout(elements.data(), uint32_t(elements.size()), &layout),
                  gpu::Ok);

        // Uniforms: identity placement, coordinates 0..1 over the quad, the case's colour transform.
        const float mvp[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        // Key bit 0x8 marks the 3-D programs, which take all four rows; the others take the first
        // two.
        setVertexUniform(si, SU_mvp, mvp, (c.Key & 0x8) ? 4 : 2, item);
        // u = 0.5x + 0.5 and v = 0.5 - 0.5y, so x from -1 to 1 gives 0 to 1 and the top edge, y =
        // 1, gives v = 0.
        const float texgen[12] = {0.5f, 0, 0, 0.5f, 0, -0.5f, 0, 0.5f, 0.5f, 0, 0, 0.5f};
        // A batched program gives its size in vectors, an unbatched one in floats, hence the
        // division by 4. The buffer below has room for six vectors.
        const int texgenVectors = std::max<int>(vr->Batch[SU_texgen].Size, vr->Uniforms[SU_texgen].Size / 4);
        float texgens[24] = {};
        // Repeats the two rows for each texture: vectors 2 and 3 equal 0 and 1, so a second
        // texture is mapped like the first.
        for (int i = 0; i < texgenVectors; ++i)
            std::memcpy(texgens + 4 * i, texgen + 4 * (i % 2), 16);
        if (texgenVectors) setVertexUniform(si, SU_texgen, texgens, texgenVectors, item);
        setVertexUniform(si, SU_cxadd, c.Cxadd, 1, item);
        setVertexUniform(si, SU_cxmul, c.Cxmul, 1, item);
        // Some programs apply the multiplier in the pixel stage, which setVertexUniform does not
        // look at.
        if (si.current().pPRecord->Uniforms[SU_cxmul].Location >= 0) si.setUniform(SU_cxmul, c.Cxmul, 4);

        // Both vectors live to the end of the function, so the textures outlast the draw and the
        // copy.
        std::vector<gpu::Ref<gpu::Resource>> textures;
        std::vector<gpu::Ref<gpu::ShaderResourceView>> views;
        for (const Rgba& t : c.Texels)
        {
            gpu::Texture2DDesc td;
            td.Width = td.Height = 1;
            td.Fmt = gpu::Format_R8G8B8A8_Unorm;
            td.Bind = gpu::Bind_ShaderResource;
            textures.emplace_back();
            views.emplace_back();
            EXPECT_EQ(Gpu.Device->createTexture2D(td, &t, 4, &textures.back()), gpu::Ok);
            EXPECT_EQ(Gpu.Device->createShaderResourceView(textures.back().get(), &views.back()), gpu::Ok);
        }

        gpu::Context* cx = Gpu.Context.get();
        gpu::RenderTargetView* rtvs[] = {Rtv.get()};
        cx->setRenderTargets(1, rtvs, nullptr);
        const gpu::ViewportDesc vp{0, 0, 16, 16, 0, 1};
        cx->setViewports(1, &vp);
        cx->setRasterizerState(Raster.get());
        cx->setDepthStencilState(Depth.get(), 0);
        // With no blend state the shader's output lands in the target as it is, so an alpha of 128
        // reads back as 128 and is not mixed with the clear colour.
        cx->setBlendState(nullptr, nullptr, 0xffffffff);
        const float clear[4] = {0, 0, 0, 0};
        // Every expected alpha is above zero, so a draw that produces nothing fails instead of
        // passing on the colour of the case before.
        cx->clearRenderTargetView(Rtv.get(), clear);
        // Sends what the calls above gathered, so it has to follow the last setUniform and come
        // before the draw.
        si.commitUniforms(cx);
        cx->setInputLayout(layout.get());
        for (size_t i = 0; i < views.size(); ++i)
        {
            gpu::ShaderResourceView* view = views[i].get();
            gpu::SamplerState* sampler = Sampler.get();
            cx->setPSShaderResources(uint32_t(i), 1, &view);
            cx->setPSSamplers(uint32_t(i), 1, &sampler);
        }
        gpu::Buffer* vbs[] = {vb.get()};
        const uint32_t offset = 0;
        cx->setVertexBuffers(0, 1, vbs, &stride, &offset);
        cx->setIndexBuffer(ib.get(), gpu::Format_R16_Uint, 0);
        cx->setPrimitiveTopology(gpu::Topology_TriangleList);
        if (vr->Flags & SRF_Instanced)
            cx->drawIndexedInstanced(6, 1, 0, 0, 0);
        else
            cx->drawIndexed(6, 0, 0);

        cx->copyResource(Staging.get(), Target.get());
        gpu::Mapped m;
        Rgba out{};
        if (cx->map(Staging.get(), 0, gpu::Map_Read, 0, &m) == gpu::Ok)
        {
            // Texel (8, 8): eight rows of RowPitch, which may exceed the 64 bytes of a row, then
            // eight texels of four bytes. If the map fails the result stays zero and the case
            // fails on its alpha.
            std::memcpy(&out, static_cast<uint8_t*>(m.Data) + 8 * m.RowPitch + 8 * 4, 4);
            cx->unmap(Staging.get(), 0);
        }
        return out;
    }

    // Declared first and so destroyed last, after the ring, the manager and the views.
    LsTest::GpuDevice Gpu;
    ConstantBufferRing Ring;
    ShaderManager Manager;
    gpu::Ref<gpu::Resource> Target, Staging;
    gpu::Ref<gpu::RenderTargetView> Rtv;
    gpu::Ref<gpu::RasterizerState> Raster;
    gpu::Ref<gpu::DepthStencilState> Depth;
    gpu::Ref<gpu::SamplerState> Sampler;
};

// The three colour channels differ, here and in Tex2, so swapped channels or textures show up.
constexpr Rgba Tex{200, 100, 50, 255};
constexpr Rgba Tex2{20, 180, 240, 255};
constexpr Rgba Opaque{255, 255, 255, 255};

} // namespace

TEST_F(D3D1xFillShadersGl, EachFamilyDrawsThePredictedColour)
{
    const Rgba vcol{10, 20, 30, 255};
    // A solid 0.2 is 51. Blend variant 1 fades the colour towards white by its alpha: 1 + (0.2 -
    // 1) * 0.5 = 0.6, which is 153. For the glyph keys the texel scales the vertex alpha: 128 *
    // 102 / 255 is about 51.
    const FillCase cases[] = {
        {"solid", 0x80000, {}, {}, {}, {0.2f, 0.4f, 0.6f, 1}, {}, {51, 102, 153, 255}},
        {"solid 3-D", 0x80008, {}, {}, {}, {0.2f, 0.4f, 0.6f, 1}, {}, {51, 102, 153, 255}},
        {"solid batched", 0x80002, {}, {}, {}, {0.2f, 0.4f, 0.6f, 1}, {}, {51, 102, 153, 255}},
        {"solid instanced", 0x80004, {}, {}, {}, {0.2f, 0.4f, 0.6f, 1}, {}, {51, 102, 153, 255}},
        {"solid blend variant 1", 0x80001, {}, {}, {}, {0.2f, 0.4f, 0.6f, 0.5f}, {}, {153, 179, 204, 128}},
        {"solid blend variant 2", 0x80040, {}, {}, {}, {0.2f, 0.4f, 0.6f, 0.5f}, {}, {255, 255, 255, 128}},
        {"mask", 0x100000, {}, {}, {}, {1, 0, 1, 1}, {}, {255, 0, 255, 255}},
        {"vertex colour", 0x401, vcol, {}, {}, {}, {}, vcol},
        {"vertex colour, edge factor", 0x421, vcol, {0, 0, 0, 128}, {}, {}, {}, {10, 20, 30, 128}},
        {"vertex colour, batched with factor", 0x423, vcol, {0, 0, 0, 255}, {}, {}, {}, vcol},
        {"texture", 0x1, {}, {}, {Tex}, {}, {}, Tex},
        {"texture batched", 0x3, {}, {}, {Tex}, {}, {}, Tex},
        {"texture instanced 3-D", 0xd, {}, {}, {Tex}, {}, {}, Tex},
        {"texture, colour transform",
         0x11,
         {},
         {},
         {Tex},
         {0.5f, 1, 1, 1},
         {0.1f, 0, 0, 0},
         {126, 100, 50, 255}},
        {"texture, second transform", 0x101, {}, {}, {Tex}, {1, 1, 1, 0.5f}, {}, {100, 50, 25, 128}},
        {"texture, batched transform",
         0x13,
         {},
         {},
         {Tex},
         {0.5f, 1, 1, 1},
         {0.1f, 0, 0, 0},
         {126, 100, 50, 255}},
        // The factor's first channel is the weight of the first style.
        {"two textures, first", 0x801, {}, {255, 0, 0, 255}, {Tex, Tex2}, {}, {}, Tex},
        {"two textures, second", 0x801, {}, {0, 0, 0, 255}, {Tex, Tex2}, {}, {}, Tex2},
        {"texture and vertex colour, texture side", 0x2001, {255, 128, 255, 255}, Opaque, {Tex}, {}, {}, Tex},
        {"texture and vertex colour, colour side",
         0x2001,
         {255, 128, 255, 255},
         {0, 0, 0, 255},
         {Tex},
         {},
         {},
         {255, 128, 255, 255}},
        {"texture and vertex colour, half way",
         0x2001,
         {255, 128, 255, 255},
         {128, 0, 0, 255},
         {Tex},
         {},
         {},
         {228, 114, 153, 255}},
        {"per-vertex coordinates", 0x90000, {}, {}, {Tex}, {}, {}, Tex},
        // One-byte alpha images (raster glyphs): the first channel is the coverage of the vertex colour.
        {"coordinates and colour",
         0x88000,
         {255, 128, 255, 255},
         {},
         {Tex},
         {1, 1, 1, 1},
         {},
         {255, 128, 255, 200}},
        {"coordinates and colour, translucent vertex",
         0x88000,
         {40, 80, 120, 128},
         {},
         {{102, 0, 0, 0}},
         {1, 1, 1, 1},
         {},
         {40, 80, 120, 51}},
        {"three planes",
         0x180000,
         {},
         {},
         {{100, 0, 0, 0}, {90, 0, 0, 0}, {160, 0, 0, 0}},
         {},
         {},
         yuv(100, 90, 160, 255)},
        {"four planes",
         0x1a0000,
         {},
         {},
         {{100, 0, 0, 0}, {90, 0, 0, 0}, {160, 0, 0, 0}, {128, 0, 0, 0}},
         {},
         {},
         yuv(100, 90, 160, 128)},
    };
    // The checks do not stop the loop, so one run reports every family that is off.
    for (const FillCase& c : cases)
    {
        const Rgba got = draw(c);
        SCOPED_TRACE(c.Name);
        EXPECT_NEAR(got.R, c.Expected.R, 2);
        EXPECT_NEAR(got.G, c.Expected.G, 2);
        EXPECT_NEAR(got.B, c.Expected.B, 2);
        EXPECT_NEAR(got.A, c.Expected.A, 2);
    }
}
