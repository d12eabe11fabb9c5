// The gl backend's drawing pipeline on llvmpipe, read back from 64x64 targets: blend, depth and
// stencil states, viewports and scissors, sampling, uploads, instancing, constant buffers, fences,
// deferred replay and refused requests. Every test runs with the debug checks on and ends with no GL
// error.
#include "port/gpu/Device.h"
#include "tests/kernel/StrictTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

using namespace port::gpu;

namespace
{

// Side of the square targets in pixels. at() works out its offsets from this, so it suits only
// images of this width.
constexpr uint32_t Size = 64;

// Locations 0, 1, 5 and 6 take the layout's POSITION, COLOR, TEXCOORD 0 and TEXCOORD 1. The
// position is moved by the instance's shift and by vc[0].xy, both in clip space, where 2 units
// span the 64 pixels. The block's 240 registers of 16 bytes give the 3840 bytes used for constant
// buffers throughout.
constexpr const char* vsText = R"(#version 330 core
layout(location = 0) in vec3 pos;
layout(location = 1) in vec4 color;
layout(location = 5) in vec2 uv;
layout(location = 6) in vec2 shift;
layout(std140) uniform VSConstants { vec4 vc[240]; };
out vec4 vColor;
out vec2 vUv;
void main()
{
    gl_Position = vec4(pos.xy + shift + vc[0].xy, pos.z, 1.0);
    vColor = color;
    vUv = uv;
}
)";

// Colour from the vertex, times pc[0], plus the texture times pc[1].
constexpr const char* psText = R"(#version 330 core
layout(std140) uniform PSConstants { vec4 pc[8]; };
uniform sampler2D t0;
in vec4 vColor;
in vec2 vUv;
out vec4 outColor;
void main()
{
    outColor = vColor * pc[0] + texture(t0, vUv) * pc[1];
}
)";

// The input layout in SetUp reads these bytes by offset: position at 0, colour at 12, texture
// coordinate at 16, 24 bytes in all. Moving or resizing a field means changing those offsets as
// well.
struct Vertex
{
    float X, Y, Z;
    uint8_t R, G, B, A;
    float U, V;
};

// Read once per instance from slot 1. The values are in clip space, so 0.5 moves a shape by 16 of
// the 64 pixels.
struct Instance
{
    float DX, DY;
};

using Pixel = std::array<uint8_t, 4>;

// Holds what the drawing tests share: a device, one shader pair and layout, neutral constants and
// a 64x64 target. A test usually clears, calls bindPipeline, sets the state it is about, draws and
// reads the target back. The order matters: bindPipeline overwrites shaders, layout, topology,
// viewport, constants and slot 1, so changes to those go after it. It does not touch blend,
// depth-stencil or rasterizer state, which stay as last set on the context.
class GlPipeline : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setBackend(Backend::Gl);
        setDebugChecks(true);
        ASSERT_EQ(createFactory(nullptr, false, &F), Ok);
        Ref<Adapter> a;
        if (failed(F->adapter(0, &a)))
            LS_SKIP_MISSING("no OpenGL 3.3 core context through EGL surfaceless here");
        const FeatureLevel levels[] = {Level_11_0};
        ASSERT_EQ(F->createDevice(a.get(), Driver_Unknown, levels, 1, 0, &D, nullptr, &C), Ok);
        // The error count belongs to the backend and not to this fixture, so the value after
        // device creation is the baseline; TearDown fails the test if the count has moved.
        ErrorsBefore = debugErrorCount();

        std::string errors;
        ASSERT_EQ(D->createVertexShader(vsText, strlen(vsText), &VS, &errors), Ok) << errors;
        ASSERT_EQ(D->createPixelShader(psText, strlen(psText), &PS, &errors), Ok) << errors;
        // The fourth element differs from the others: it reads slot 1 from offset 0 and steps once
        // per instance, while the first three read the 24-byte vertices in slot 0.
        const InputElement elements[] = {
            {"POSITION", 0, Format_R32G32B32_Float, 0, 0, Input_PerVertex, 0},
            {"COLOR", 0, Format_R8G8B8A8_Unorm, 0, 12, Input_PerVertex, 0},
            {"TEXCOORD", 0, Format_R32G32_Float, 0, 16, Input_PerVertex, 0},
            {"TEXCOORD", 1, Format_R32G32_Float, 1, 0, Input_PerInstance, 1},
        };
        ASSERT_EQ(D->createInputLayout(elements, 4, &Layout), Ok);
        // One instance at no offset for plain draws.
        const Instance none[1] = {{0, 0}};
        NoShift = buffer(Bind_VertexBuffer, none, sizeof none);
        VSConst = constants({0, 0, 0, 0});
        // pc[0] is one and pc[1] is zero, so a draw shows the vertex colour and a plain test needs
        // no texture bound.
        PSConst = constants({1, 1, 1, 1}, {0, 0, 0, 0});
        Target = texture(Format_R8G8B8A8_Unorm, Bind_RenderTarget | Bind_ShaderResource);
        ASSERT_EQ(D->createRenderTargetView(Target.get(), &Rtv), Ok);
    }
    void TearDown() override
    {
        EXPECT_EQ(debugErrorCount(), ErrorsBefore) << lastDebugError();
        setDebugChecks(false);
    }

    // The default usage, immutable, requires data, because such a buffer cannot be filled later. A
    // dynamic buffer gets CPU write access, which mapping it needs.
    Ref<Buffer> buffer(uint32_t bind, const void* data, uint32_t size, Usage use = Usage_Immutable)
    {
        BufferDesc d;
        d.ByteWidth = size;
        d.Use = use;
        d.Bind = bind;
        d.CpuAccess = use == Usage_Dynamic ? Cpu_Write : 0;
        Ref<Buffer> b;
        EXPECT_EQ(D->createBuffer(d, data, &b), Ok);
        return b;
    }
    // Puts r0 and r1 into the first two registers and zeros into the rest: 240 * 4 floats of 4
    // bytes are 3840 bytes. The pixel shader declares eight registers, so a buffer of this size
    // serves both stages.
    Ref<Buffer> constants(std::array<float, 4> r0, std::array<float, 4> r1 = {0, 0, 0, 0})
    {
        std::vector<float> regs(240 * 4, 0.0f);
        std::copy(r0.begin(), r0.end(), regs.begin());
        std::copy(r1.begin(), r1.end(), regs.begin() + 4);
        return buffer(Bind_ConstantBuffer, regs.data(), 3840, Usage_Default);
    }
    Ref<Resource> texture(Format f, uint32_t bind, uint32_t w = Size, uint32_t h = Size,
                          const void* data = nullptr, uint32_t pitch = 0)
    {
        Texture2DDesc d;
        d.Width = w;
        d.Height = h;
        d.Fmt = f;
        d.Bind = bind;
        Ref<Resource> t;
        EXPECT_EQ(D->createTexture2D(d, data, pitch, &t), Ok);
        return t;
    }

    // A rectangle in clip space at depth z, one colour.
    Ref<Buffer> quad(float x0, float y0, float x1, float y1, float z, Pixel c, float u0 = 0, float v0 = 0,
                     float u1 = 1, float v1 = 1)
    {
        // The corners run top left, top right, bottom left, bottom right, which a triangle strip
        // turns into two triangles. v0 goes with the upper edge y1, so with the default
        // coordinates the first row of a texture lands at the top of the quad.
        const Vertex v[4] = {{x0, y1, z, c[0], c[1], c[2], c[3], u0, v0},
                             {x1, y1, z, c[0], c[1], c[2], c[3], u1, v0},
                             {x0, y0, z, c[0], c[1], c[2], c[3], u0, v1},
                             {x1, y0, z, c[0], c[1], c[2], c[3], u1, v1}};
        return buffer(Bind_VertexBuffer, v, sizeof v);
    }

    // Binds the test's pipeline on a context (the immediate one unless given).
    void bindPipeline(Context* c = nullptr, RenderTargetView* rtv = nullptr, DepthStencilView* dsv = nullptr)
    {
        // Null arguments stand for the immediate context and the fixture's own target, while a
        // null dsv is passed on and means no depth buffer.
        c = c ? c : C.get();
        RenderTargetView* views[] = {rtv ? rtv : Rtv.get()};
        c->setRenderTargets(1, views, dsv);
        ViewportDesc vp;
        vp.Width = vp.Height = float(Size);
        c->setViewports(1, &vp);
        c->setVertexShader(VS.get());
        c->setPixelShader(PS.get());
        c->setInputLayout(Layout.get());
        c->setPrimitiveTopology(Topology_TriangleStrip);
        Buffer* vc[] = {VSConst.get()};
        Buffer* pc[] = {PSConst.get()};
        c->setVSConstantBuffers(0, 1, vc);
        c->setPSConstantBuffers(0, 1, pc);
        Buffer* inst[] = {NoShift.get()};
        const uint32_t stride = sizeof(Instance), offset = 0;
        // The layout reads slot 1 even in a plain draw, which counts as one instance, so a single
        // zero shift is bound there.
        c->setVertexBuffers(1, 1, inst, &stride, &offset);
    }
    // Fills slot 0 alone and draws four vertices with the topology in force, so it relies on
    // bindPipeline having chosen the strip and bound slot 1 on the same context.
    void drawQuad(Buffer* vb, Context* c = nullptr)
    {
        c = c ? c : C.get();
        Buffer* b[] = {vb};
        const uint32_t stride = sizeof(Vertex), offset = 0;
        c->setVertexBuffers(0, 1, b, &stride, &offset);
        c->draw(4, 0);
    }
    // Works on the immediate context. Dividing by 255 gives a float that the 8-bit target rounds
    // back to the same byte.
    void clear(Pixel c, RenderTargetView* rtv = nullptr)
    {
        const float rgba[4] = {c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f, c[3] / 255.0f};
        C->clearRenderTargetView(rtv ? rtv : Rtv.get(), rgba);
    }

    // Copies the image to a Uint staging texture of the same size, so the stored bytes arrive
    // without conversion, and takes them out before unmap. Tests compare pixels through at(),
    // which expects 4 bytes per pixel and rows without padding.
    std::vector<uint8_t> readBack(Resource* src)
    {
        const Texture2DDesc d = src->desc();
        Texture2DDesc sd;
        sd.Width = d.Width;
        sd.Height = d.Height;
        sd.Fmt = Format_R8G8B8A8_Uint;
        sd.Use = Usage_Staging;
        sd.CpuAccess = Cpu_Read;
        Ref<Resource> s;
        EXPECT_EQ(D->createTexture2D(sd, nullptr, 0, &s), Ok);
        C->copyResource(s.get(), src);
        Mapped m;
        EXPECT_EQ(C->map(s.get(), 0, Map_Read, 0, &m), Ok);
        auto* p = static_cast<uint8_t*>(m.Data);
        std::vector<uint8_t> out(p, p + m.RowPitch * d.Height);
        C->unmap(s.get(), 0);
        return out;
    }
    static Pixel at(const std::vector<uint8_t>& px, uint32_t x, uint32_t y)
    {
        // Row 0 is the top row. Pixel (10, 10) starts at (10 * 64 + 10) * 4 = 2600.
        const size_t i = (size_t(y) * Size + x) * 4;
        return {px[i], px[i + 1], px[i + 2], px[i + 3]};
    }

    Ref<Factory> F;
    Ref<Device> D;
    Ref<Context> C;
    Ref<VertexShader> VS;
    Ref<PixelShader> PS;
    Ref<InputLayout> Layout;
    Ref<Buffer> NoShift, VSConst, PSConst;
    Ref<Resource> Target;
    Ref<RenderTargetView> Rtv;
    uint32_t ErrorsBefore = 0;
};

// Compares channel by channel. The tolerance absorbs rounding differences between the driver's
// arithmetic and the doubles used here, and the low endpoint bit of the BC7 blocks further down.
void expectNear(Pixel got, Pixel want, int tolerance = 2)
{
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(int(got[i]), int(want[i]), tolerance)
            << "channel " << i << ": got " << int(got[0]) << "," << int(got[1]) << "," << int(got[2]) << ","
            << int(got[3]);
}

// The twenty blend modes of the renderer: colour op, src, dest, alpha op, src, dest.
struct BlendRow
{
    BlendOp Op;
    Blend Src, Dest;
    BlendOp OpAlpha;
    Blend SrcAlpha, DestAlpha;
};
constexpr BlendOp Add = BlendOp_Add, RevSub = BlendOp_RevSubtract;
constexpr Blend Zero = Blend_Zero, One = Blend_One, SA = Blend_SrcAlpha, ISA = Blend_InvSrcAlpha,
                DC = Blend_DestColor, IDC = Blend_InvDestColor;
constexpr BlendRow blendRows[20] = {
    {Add, SA, ISA, Add, One, ISA},    {Add, SA, ISA, Add, One, ISA},    {Add, SA, ISA, Add, SA, ISA},
    {Add, DC, ISA, Add, One, ISA},    {Add, IDC, One, Add, One, ISA},   {Add, One, Zero, Add, One, Zero},
    {Add, One, Zero, Add, One, Zero}, {Add, One, Zero, Add, One, Zero}, {Add, SA, One, Add, One, One},
    {RevSub, SA, One, Add, One, ISA}, {Add, IDC, ISA, Add, SA, ISA},    {Add, Zero, One, Add, Zero, SA},
    {Add, Zero, One, Add, Zero, ISA}, {Add, One, Zero, Add, One, Zero}, {Add, One, Zero, Add, One, Zero},
    {Add, One, Zero, Add, Zero, One}, {Add, One, Zero, Add, One, Zero}, {Add, One, One, Add, One, One},
    {Add, SA, ISA, Add, One, ISA},    {Add, Zero, One, Add, Zero, One},
};

// The weight that a blend factor gives one channel, from the source channel s, the source alpha sa
// and the destination channel d. The six factors of blendRows have a case each; another one would
// fall through to s and count as source colour.
double factor(Blend b, double s, double sa, double d)
{
    switch (b)
    {
    case Blend_Zero:
        return 0;
    case Blend_One:
        return 1;
    case Blend_SrcAlpha:
        return sa;
    case Blend_InvSrcAlpha:
        return 1 - sa;
    case Blend_DestColor:
        return d;
    case Blend_InvDestColor:
        return 1 - d;
    default:
        return s;
    }
}

// Reverse subtract takes the source from the destination. The clamp follows what a Unorm target
// can hold: row 9 on the red channel gives 0.2 - 0.502 * 0.502 = -0.052, which is stored as 0.
double combine(BlendOp op, double a, double b)
{
    const double v = op == BlendOp_RevSubtract ? b - a : a + b;
    return std::clamp(v, 0.0, 1.0);
}

TEST_F(GlPipeline, EachOfTheFortyOneBlendStatesBlendsAsItsRowSays)
{
    // The alphas differ, 128 and 204, and so do the channels of each colour, so a mixed-up factor
    // or channel moves the result by more than the tolerance in the rows that depend on it.
    const Pixel src = {128, 64, 255, 128}, dst = {51, 102, 153, 204};
    for (int index = 0; index < 41; ++index)
    {
        SCOPED_TRACE(index);
        BlendDesc d;
        const BlendRow& row = blendRows[index % 20];
        // State 40 has no row: its write mask is zero, so the cleared colour has to survive the
        // draw.
        if (index < 40)
        {
            d.BlendEnable = true;
            d.Op = row.Op;
            // States 20-39 are for premultiplied colour: a src-alpha colour source becomes one.
            d.Src = index >= 20 && row.Src == Blend_SrcAlpha ? Blend_One : row.Src;
            d.Dest = row.Dest;
            d.OpAlpha = row.OpAlpha;
            d.SrcAlpha = row.SrcAlpha;
            d.DestAlpha = row.DestAlpha;
        }
        else
            d.WriteMask = 0;
        Ref<BlendState> state;
        ASSERT_EQ(D->createBlendState(d, &state), Ok);
        clear(dst);
        bindPipeline();
        // The mask of ones covers every sample, so nothing but the blend state decides what
        // reaches the target.
        C->setBlendState(state.get(), nullptr, 0xFFFFFFFF);
        drawQuad(quad(-1, -1, 1, 1, 0, src).get());
        const Pixel got = at(readBack(Target.get()), 10, 10);
        Pixel want = dst;
        if (index < 40)
        {
            const double sa = src[3] / 255.0;
            for (int ch = 0; ch < 3; ++ch)
            {
                const double s = src[ch] / 255.0, t = dst[ch] / 255.0;
                // Red in state 0: 0.502 * 0.502 + 0.2 * 0.498 = 0.3516, times 255 is 89.65, so 90.
                // In state 20 the source factor is one instead, which gives 0.502 + 0.0996 =
                // 0.6016 and so 153.
                want[ch] = uint8_t(std::lround(
                    255 * combine(d.Op, s * factor(d.Src, s, sa, t), t * factor(d.Dest, s, sa, t))));
            }
            const double a = src[3] / 255.0, b = dst[3] / 255.0;
            // Alpha takes its own operation and factors, with a as both source channel and source
            // alpha. State 0 gives 0.502 + 0.8 * 0.498 = 0.9004, so 230.
            want[3] = uint8_t(std::lround(255 * combine(d.OpAlpha, a * factor(d.SrcAlpha, a, sa, b),
                                                        b * factor(d.DestAlpha, a, sa, b))));
        }
        expectNear(got, want);
    }
}

TEST_F(GlPipeline, StencilIncrementWrapsAndFunctionsCompareWithTheReferenceGivenAtBind)
{
    Ref<Resource> ds = texture(Format_D24_Unorm_S8_Uint, Bind_DepthStencil);
    Ref<DepthStencilView> dsv;
    ASSERT_EQ(D->createDepthStencilView(ds.get(), &dsv), Ok);
    struct Case
    {
        StencilOp Op;
        uint8_t Start;
        uint32_t EqualRef; // the value the pass draws where the stencil equals it
    };
    // EqualRef differs from Start in each row, so the right half, which keeps Start, must fail the
    // second pass.
    const Case cases[] = {
        {StencilOp_Incr, 254, 0},      // 254 -> 255 -> 0: wraps
        {StencilOp_IncrSat, 254, 255}, // stops at 255
        {StencilOp_Replace, 0, 7},     // takes the reference
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(int(k.Op));
        clear({0, 0, 0, 255});
        C->clearDepthStencilView(dsv.get(), Clear_Depth | Clear_Stencil, 1.0f, k.Start);
        bindPipeline(nullptr, nullptr, dsv.get());
        DepthStencilDesc write;
        // With the depth test off, depth cannot reject a pixel. Both faces get the same operation,
        // so the winding of the quad does not matter either.
        write.DepthEnable = false;
        write.StencilEnable = true;
        write.Front.Pass = write.Back.Pass = k.Op;
        Ref<DepthStencilState> writeState, testState;
        ASSERT_EQ(D->createDepthStencilState(write, &writeState), Ok);
        BlendDesc noColor;
        noColor.WriteMask = 0;
        Ref<BlendState> off;
        ASSERT_EQ(D->createBlendState(noColor, &off), Ok);
        C->setBlendState(off.get(), nullptr, 0xFFFFFFFF);
        // 7 is the reference that Replace writes; the two increments ignore it.
        C->setDepthStencilState(writeState.get(), 7);
        // Left half: stepped twice.
        Ref<Buffer> left = quad(-1, -1, 0, 1, 0, {255, 255, 255, 255});
        drawQuad(left.get());
        drawQuad(left.get());
        DepthStencilDesc test = write;
        // Keep in the three operation slots lets this pass look at the stencil without changing
        // it, and the comparison is against the reference handed over when the state is bound.
        test.Front = test.Back = StencilFace{StencilOp_Keep, StencilOp_Keep, StencilOp_Keep, Cmp_Equal};
        ASSERT_EQ(D->createDepthStencilState(test, &testState), Ok);
        // Null brings back the default blend state. Without it the zero write mask of the stepping
        // pass would hide the green quad as well.
        C->setBlendState(nullptr, nullptr, 0xFFFFFFFF);
        C->setDepthStencilState(testState.get(), k.EqualRef);
        drawQuad(quad(-1, -1, 1, 1, 0, {0, 255, 0, 255}).get());
        const auto px = readBack(Target.get());
        // Column 5 lies in the stepped left half and column 60 in the right half, where the black
        // clear has to show.
        expectNear(at(px, 5, 30), {0, 255, 0, 255});
        expectNear(at(px, 60, 30), {0, 0, 0, 255});
    }
}

TEST_F(GlPipeline, DepthWriteThenEqualAndNotEqualTests)
{
    Ref<Resource> ds = texture(Format_D24_Unorm_S8_Uint, Bind_DepthStencil);
    Ref<DepthStencilView> dsv;
    ASSERT_EQ(D->createDepthStencilView(ds.get(), &dsv), Ok);
    clear({0, 0, 0, 255});
    C->clearDepthStencilView(dsv.get(), Clear_Depth | Clear_Stencil, 1.0f, 0);
    bindPipeline(nullptr, nullptr, dsv.get());
    // The renderer's modes 7-9: depth write (no colour), depth equal, depth not equal.
    DepthStencilDesc write, equal, notEqual;
    // Always lets the quad write its 0.5 over the cleared 1.0 whatever is stored there.
    write.DepthFunc = Cmp_Always;
    // The two tests leave depth alone, so both see the same picture: 0.5 on the left and the
    // cleared 1.0 on the right.
    equal.DepthWrite = notEqual.DepthWrite = false;
    equal.DepthFunc = Cmp_Equal;
    notEqual.DepthFunc = Cmp_NotEqual;
    Ref<DepthStencilState> sWrite, sEqual, sNotEqual;
    ASSERT_EQ(D->createDepthStencilState(write, &sWrite), Ok);
    ASSERT_EQ(D->createDepthStencilState(equal, &sEqual), Ok);
    ASSERT_EQ(D->createDepthStencilState(notEqual, &sNotEqual), Ok);
    BlendDesc noColor;
    noColor.WriteMask = 0;
    Ref<BlendState> off;
    ASSERT_EQ(D->createBlendState(noColor, &off), Ok);

    C->setBlendState(off.get(), nullptr, 0xFFFFFFFF);
    C->setDepthStencilState(sWrite.get(), 0);
    // The three quads use the same z and the same shader, so their depths are equal bit for bit,
    // which the Equal test depends on.
    drawQuad(quad(-1, -1, 0, 1, 0.5f, {255, 255, 255, 255}).get());
    C->setBlendState(nullptr, nullptr, 0xFFFFFFFF);
    C->setDepthStencilState(sEqual.get(), 0);
    drawQuad(quad(-1, -1, 1, 1, 0.5f, {255, 0, 0, 255}).get());
    C->setDepthStencilState(sNotEqual.get(), 0);
    drawQuad(quad(-1, -1, 1, 1, 0.5f, {0, 0, 255, 255}).get());
    const auto px = readBack(Target.get());
    // On the left 0.5 equals the stored depth, so red passes and blue does not; on the right 0.5
    // against 1.0 lets blue alone through.
    expectNear(at(px, 5, 5), {255, 0, 0, 255});
    expectNear(at(px, 60, 5), {0, 0, 255, 255});
}

TEST_F(GlPipeline, ViewportsAndScissorsCountRowsFromTheTop)
{
    struct Case
    {
        const char* Name;
        ViewportDesc Viewport;
        bool Scissor;
        Rect Box;
        float Y0, Y1; // the quad in clip space
        uint32_t FirstRow, EndRow;
    };
    // Rows are counted from the top and EndRow is one past the last. Clip space y from 0 to 1 is
    // the upper half, so rows 0 to 31. A viewport at 40 with height 8 squeezes the whole range
    // into rows 40 to 47. Rect holds left, top, right, bottom with the last two exclusive, so {0,
    // 48, 64, 64} leaves rows 48 to 63 and {10, 10, 10, 10} leaves nothing.
    const Case cases[] = {
        {"upper half of clip space", {0, 0, 64, 64, 0, 1}, false, {}, 0, 1, 0, 32},
        {"viewport over the top rows", {0, 0, 64, 16, 0, 1}, false, {}, -1, 1, 0, 16},
        {"viewport lower down", {0, 40, 64, 8, 0, 1}, false, {}, -1, 1, 40, 48},
        {"scissor of the bottom rows", {0, 0, 64, 64, 0, 1}, true, {0, 48, 64, 64}, -1, 1, 48, 64},
        {"empty scissor", {0, 0, 64, 64, 0, 1}, true, {10, 10, 10, 10}, -1, 1, 0, 0},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.Name);
        clear({0, 0, 0, 255});
        bindPipeline();
        C->setViewports(1, &k.Viewport);
        RasterizerDesc rd;
        rd.Cull = Cull_None;
        rd.Scissor = k.Scissor;
        Ref<RasterizerState> rs;
        ASSERT_EQ(D->createRasterizerState(rd, &rs), Ok);
        C->setRasterizerState(rs.get());
        // The rectangle is set in every case but counts only if the rasterizer state turns
        // scissoring on: the first three cases pass an empty one and still draw.
        C->setScissorRects(1, &k.Box);
        drawQuad(quad(-1, k.Y0, 1, k.Y1, 0, {255, 255, 0, 255}).get());
        const auto px = readBack(Target.get());
        for (uint32_t y = 0; y < Size; ++y)
        {
            const bool inside = y >= k.FirstRow && y < k.EndRow;
            EXPECT_EQ(at(px, 20, y)[0], inside ? 255 : 0) << "row " << y;
        }
        // bindPipeline leaves the rasterizer state as it is, so the case returns to the default
        // itself before rs goes out of scope.
        C->setRasterizerState(nullptr);
    }
}

TEST_F(GlPipeline, FacesFollowTheWindingOnScreen)
{
    // A clockwise triangle on screen is the front face: culling the back keeps it, culling the front
    // removes it.
    const Vertex cw[3] = {{-1, 1, 0, 255, 255, 255, 255, 0, 0},
                          {1, 1, 0, 255, 255, 255, 255, 0, 0},
                          {-1, -1, 0, 255, 255, 255, 255, 0, 0}};
    Ref<Buffer> tri = buffer(Bind_VertexBuffer, cw, sizeof cw);
    for (CullMode cull : {Cull_Back, Cull_Front})
    {
        clear({0, 0, 0, 255});
        bindPipeline();
        C->setPrimitiveTopology(Topology_TriangleList);
        RasterizerDesc rd;
        rd.Cull = cull;
        Ref<RasterizerState> rs;
        ASSERT_EQ(D->createRasterizerState(rd, &rs), Ok);
        C->setRasterizerState(rs.get());
        Buffer* b[] = {tri.get()};
        const uint32_t stride = sizeof(Vertex), offset = 0;
        C->setVertexBuffers(0, 1, b, &stride, &offset);
        C->draw(3, 0);
        // Pixel (2, 2) is near the top left corner, well inside the triangle. When the front is
        // culled it shows the black clear.
        EXPECT_EQ(at(readBack(Target.get()), 2, 2)[0], cull == Cull_Back ? 255 : 0);
    }
}

// Draws the whole of a texture over the target with point sampling.
class GlSampling : public GlPipeline
{
protected:
    // Shows a texture through the fixture's target and returns that target's bytes. The constants
    // {0} and {1} switch the vertex colour off and the texture on. A 64x64 texture maps pixel to
    // pixel; a smaller one is enlarged into flat areas, since point sampling mixes no neighbours.
    // The constants stay bound afterwards until bindPipeline puts the neutral ones back.
    std::vector<uint8_t> sampled(Resource* t)
    {
        Ref<ShaderResourceView> srv;
        EXPECT_EQ(D->createShaderResourceView(t, &srv), Ok);
        SamplerDesc sd;
        sd.Filt = Filter_Point;
        Ref<SamplerState> sampler;
        EXPECT_EQ(D->createSamplerState(sd, &sampler), Ok);
        clear({0, 0, 0, 0});
        bindPipeline();
        Ref<Buffer> textured = constants({0, 0, 0, 0}, {1, 1, 1, 1});
        Buffer* pc[] = {textured.get()};
        C->setPSConstantBuffers(0, 1, pc);
        ShaderResourceView* views[] = {srv.get()};
        SamplerState* samplers[] = {sampler.get()};
        C->setPSShaderResources(0, 1, views);
        C->setPSSamplers(0, 1, samplers);
        drawQuad(quad(-1, -1, 1, 1, 0, {0, 0, 0, 0}).get());
        // Empties the slot so that the texture is not left bound as an input when the caller goes
        // on to draw, copy or release it.
        ShaderResourceView* none[] = {nullptr};
        C->setPSShaderResources(0, 1, none);
        return readBack(Target.get());
    }
};

TEST_F(GlSampling, ARenderTargetIsSampledBackTopRowFirst)
{
    Ref<Resource> layer = texture(Format_R8G8B8A8_Unorm, Bind_RenderTarget | Bind_ShaderResource);
    Ref<RenderTargetView> layerView;
    ASSERT_EQ(D->createRenderTargetView(layer.get(), &layerView), Ok);
    clear({0, 0, 255, 255}, layerView.get());
    // The second argument sends the drawing to the layer; the bindPipeline call inside sampled()
    // then returns to the fixture's target.
    bindPipeline(nullptr, layerView.get());
    drawQuad(quad(-1, 0, 1, 1, 0, {255, 0, 0, 255}).get()); // the upper half red
    const auto px = sampled(layer.get());
    expectNear(at(px, 30, 0), {255, 0, 0, 255});
    // Rows 31 and 32 lie on the two sides of the colour edge, so an image that is upside down or
    // one row off fails here.
    expectNear(at(px, 30, 31), {255, 0, 0, 255});
    expectNear(at(px, 30, 32), {0, 0, 255, 255});
    expectNear(at(px, 30, 63), {0, 0, 255, 255});
}

// 128-bit little-endian bit writer for hand-made compressed blocks.
struct Bits
{
    uint8_t Bytes[16] = {};
    unsigned Pos = 0;
    // Appends the low count bits of value, lowest bit first, and moves Pos on. It only sets bits,
    // which works because the bytes start at zero; the fields of a block must add up to no more
    // than 128 bits.
    void put(uint32_t value, unsigned count)
    {
        for (unsigned i = 0; i < count; ++i, ++Pos)
            if (value >> i & 1) Bytes[Pos / 8] |= uint8_t(1u << (Pos % 8));
    }
};

// A BC7 mode-6 block of one opaque colour (7-bit endpoints with a shared low bit of 1).
std::array<uint8_t, 16> bc7Solid(uint8_t r, uint8_t g, uint8_t b)
{
    Bits w;
    // Six zero bits and then a one: BC7 counts the zeros before the first set bit to find the
    // mode.
    w.put(1u << 6, 7);
    // Both endpoints get the same 7 bits, so the index bits do not matter and can stay zero. With
    // the shared low bit of 1 added below, 255 comes back exactly as 127 * 2 + 1, while 0 comes
    // back as 1, within the tolerance of expectNear. The fields written take 7 + 56 + 2 = 65 bits,
    // and the 63 index bits follow as zeros.
    for (uint8_t c : {r, g, b, uint8_t(255)})
    {
        w.put(c >> 1, 7);
        w.put(c >> 1, 7);
    }
    w.put(1, 1);
    w.put(1, 1);
    std::array<uint8_t, 16> out;
    std::memcpy(out.data(), w.Bytes, 16);
    return out;
}

// A BC1 block whose texels all take the first colour (RGB 565).
std::array<uint8_t, 8> bc1Solid(uint16_t color)
{
    // The first endpoint is stored low byte first. The zero index bits choose it for all 16
    // texels, whatever the second endpoint is.
    return {uint8_t(color), uint8_t(color >> 8), 0, 0, 0, 0, 0, 0};
}

TEST_F(GlSampling, UploadsWithARowPitchKeepTheirRows)
{
    uint32_t support = 0;
    // BC7 is not part of core OpenGL 3.3, so the format has to be asked for before it is used.
    ASSERT_EQ(D->checkFormatSupport(Format_BC7_Unorm, &support), Ok);
    ASSERT_TRUE(support & Support_Texture2D) << "BC7 textures are not offered";
    struct Case
    {
        const char* Name;
        Format Fmt;
        // Pitch is the distance in bytes from one row to the next, or from one row of blocks to
        // the next for the compressed formats.
        uint32_t W, H, Pitch;
        std::vector<uint8_t> Data;
        Pixel Top, Bottom; // the upper and lower halves as sampled
    };
    std::vector<Case> cases;
    {
        // BGRA: 2x2 texels, top blue, bottom red, rows 12 bytes apart.
        std::vector<uint8_t> d(24, 0xEE);
        // These bytes are in B, G, R, A order, while Top and Bottom below are R, G, B, A. Each row
        // holds 8 bytes of texels and 4 of the 0xEE filler, which would show up as a wrong colour
        // if the pitch were ignored.
        const uint8_t blue[4] = {255, 0, 0, 255}, red[4] = {0, 0, 255, 255};
        for (int x = 0; x < 2; ++x)
        {
            std::memcpy(&d[x * 4], blue, 4);
            std::memcpy(&d[12 + x * 4], red, 4);
        }
        cases.push_back({"BGRA", Format_B8G8R8A8_Unorm, 2, 2, 12, d, {0, 0, 255, 255}, {255, 0, 0, 255}});
    }
    {
        // R8: 3 wide (odd rows), pitch 8.
        std::vector<uint8_t> d(16, 0);
        // Three bytes per row are not a multiple of 4, so an upload that assumes 4-byte row
        // alignment without regard to the pitch would read the second row from the wrong place.
        for (int x = 0; x < 3; ++x)
        {
            d[x] = 200;
            d[8 + x] = 50;
        }
        // A single-channel texture samples with green and blue 0 and alpha 1, hence {200, 0, 0,
        // 255}.
        cases.push_back({"R8", Format_R8_Unorm, 3, 2, 8, d, {200, 0, 0, 255}, {50, 0, 0, 255}});
    }
    {
        // BC1: 4x8, two block rows 16 bytes apart: red above green.
        std::vector<uint8_t> d(32, 0);
        // In RGB 565, 0xF800 sets the five red bits and 0x07E0 the six green ones. A block is 8
        // bytes, so with a pitch of 16 each row of blocks is followed by 8 zero bytes.
        const auto red = bc1Solid(0xF800), green = bc1Solid(0x07E0);
        std::copy(red.begin(), red.end(), d.begin());
        std::copy(green.begin(), green.end(), d.begin() + 16);
        cases.push_back({"BC1", Format_BC1_Unorm, 4, 8, 16, d, {255, 0, 0, 255}, {0, 255, 0, 255}});
    }
    {
        // BC7: 4x8, block rows 24 bytes apart.
        std::vector<uint8_t> d(40, 0);
        // The data is 24 + 16 = 40 bytes: the last row of blocks needs its own 16 bytes and not
        // the full pitch.
        const auto top = bc7Solid(255, 0, 255), bottom = bc7Solid(0, 255, 255);
        std::copy(top.begin(), top.end(), d.begin());
        std::copy(bottom.begin(), bottom.end(), d.begin() + 24);
        cases.push_back({"BC7", Format_BC7_Unorm, 4, 8, 24, d, {255, 0, 255, 255}, {0, 255, 255, 255}});
    }
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.Name);
        Ref<Resource> t = texture(k.Fmt, Bind_ShaderResource, k.W, k.H, k.Data.data(), k.Pitch);
        ASSERT_TRUE(t);
        auto px = sampled(t.get());
        expectNear(at(px, 40, 3), k.Top);
        expectNear(at(px, 40, 60), k.Bottom);
        // The same data through updateSubresource into a fresh texture reads the same.
        Ref<Resource> u = texture(k.Fmt, Bind_ShaderResource, k.W, k.H);
        // The null box means the whole level, and the pitch is the same as at creation, so the
        // padding has to be stepped over here too.
        C->updateSubresource(u.get(), 0, nullptr, k.Data.data(), k.Pitch, 0);
        px = sampled(u.get());
        expectNear(at(px, 40, 3), k.Top);
        expectNear(at(px, 40, 60), k.Bottom);
    }
}

// Texel bytes of every level of a texture, through a staging copy of the whole chain.
std::vector<std::vector<uint8_t>> levelsOf(Device* d, Context* c, Resource* t)
{
    // Starting from the texture's own description keeps size, format and number of levels the
    // same, which a copy of the whole resource needs. The bind flags are cleared because a staging
    // texture cannot be bound to the pipeline.
    Texture2DDesc sd = t->desc();
    sd.Use = Usage_Staging;
    sd.Bind = 0;
    sd.CpuAccess = Cpu_Read;
    Ref<Resource> s;
    EXPECT_EQ(d->createTexture2D(sd, nullptr, 0, &s), Ok);
    std::vector<std::vector<uint8_t>> out;
    // On failure the list stays short, so the caller's comparison fails instead of a null pointer
    // being read.
    if (!s) return out;
    c->copyResource(s.get(), t);
    for (uint32_t level = 0; level < sd.MipLevels; ++level)
    {
        Mapped m;
        EXPECT_EQ(c->map(s.get(), level, Map_Read, 0, &m), Ok);
        if (!m.Data) return out;
        auto* p = static_cast<const uint8_t*>(m.Data);
        // DepthPitch is the size of the whole level in bytes, which holds for block formats too,
        // where the rows are rows of blocks.
        out.emplace_back(p, p + m.DepthPitch);
        c->unmap(s.get(), level);
    }
    return out;
}

TEST_F(GlPipeline, StagingLevelsCarryEveryMipToTheTextureAndBack)
{
    struct Case
    {
        const char* Name;
        Format Fmt;
        uint32_t W, H;
        std::vector<uint32_t> Pitches; // row bytes of each level: all of them kept in memory
        std::vector<uint32_t> Rows;
    };
    // Sizes halve rounding down, with a minimum of 1: 18x10, 9x5, 4x2, 2x1, 1x1, so RGBA rows are
    // 72, 36, 16, 8 and 4 bytes. Block formats round up to whole 4x4 blocks: the 4x12 BC7 texture
    // has levels 12, 6, 3 and 1 high, which take 3, 2, 1 and 1 rows of 16 bytes.
    const Case cases[] = {
        {"RGBA odd", Format_R8G8B8A8_Unorm, 18, 10, {72, 36, 16, 8, 4}, {10, 5, 2, 1, 1}},
        {"R8 odd", Format_R8_Unorm, 18, 10, {18, 9, 4, 2, 1}, {10, 5, 2, 1, 1}},
        {"BC1", Format_BC1_Unorm, 16, 8, {32, 16, 8, 8, 8}, {2, 1, 1, 1, 1}},
        {"BC7 narrow", Format_BC7_Unorm, 4, 12, {16, 16, 16, 16}, {3, 2, 1, 1}},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.Name);
        Texture2DDesc d;
        d.Width = k.W;
        d.Height = k.H;
        d.Fmt = k.Fmt;
        d.MipLevels = 0; // the whole chain
        d.Bind = Bind_ShaderResource;
        Ref<Resource> viaUpdate, viaStaging, staging;
        ASSERT_EQ(D->createTexture2D(d, nullptr, 0, &viaUpdate), Ok);
        ASSERT_EQ(D->createTexture2D(d, nullptr, 0, &viaStaging), Ok);
        const uint32_t levels = uint32_t(k.Pitches.size());
        ASSERT_EQ(viaUpdate->desc().MipLevels, levels);
        d.Use = Usage_Staging;
        d.Bind = 0;
        d.CpuAccess = Cpu_Write;
        ASSERT_EQ(D->createTexture2D(d, nullptr, 0, &staging), Ok);

        std::vector<std::vector<uint8_t>> want(levels);
        for (uint32_t level = 0; level < levels; ++level)
        {
            want[level].resize(size_t(k.Pitches[level]) * k.Rows[level]);
            // The pattern starts at 3 on level 0 and at 64 on level 1, and moves by 7 per byte, so
            // a swapped level or a shifted row does not match.
            for (size_t i = 0; i < want[level].size(); ++i)
                want[level][i] = uint8_t(level * 61 + i * 7 + 3);
            // One texture written by the driver's own upload of the level...
            C->updateSubresource(viaUpdate.get(), level, nullptr, want[level].data(), k.Pitches[level], 0);
            // ...the other through a mapped staging level copied over, as the texture manager does.
            Mapped m;
            ASSERT_EQ(C->map(staging.get(), level, Map_Write, 0, &m), Ok);
            // The mapped rows are expected without padding, which is what allows the single memcpy
            // for the whole level below.
            ASSERT_EQ(m.RowPitch, k.Pitches[level]);
            ASSERT_EQ(m.DepthPitch, want[level].size());
            std::memcpy(m.Data, want[level].data(), want[level].size());
            C->unmap(staging.get(), level);
        }
        // Backwards, so a level copy that reached another level would be overwritten wrongly.
        for (uint32_t level = levels; level-- > 0;)
            C->copySubresourceRegion(viaStaging.get(), level, 0, 0, 0, staging.get(), level, nullptr);
        EXPECT_EQ(levelsOf(D.get(), C.get(), viaUpdate.get()), want);
        EXPECT_EQ(levelsOf(D.get(), C.get(), viaStaging.get()), want);
        Mapped none;
        // levels is one past the last index, so this map has to be refused.
        EXPECT_EQ(C->map(staging.get(), levels, Map_Write, 0, &none), ErrInvalidArg);
    }
}

TEST_F(GlPipeline, BlockTexturesMapAndCopyWholeBlocks)
{
    // A dynamic BC1 texture written through a map is sampled as written.
    Texture2DDesc d;
    d.Width = 8;
    d.Height = 8;
    d.Fmt = Format_BC1_Unorm;
    d.Use = Usage_Dynamic;
    d.Bind = Bind_ShaderResource;
    d.CpuAccess = Cpu_Write;
    Ref<Resource> dyn;
    ASSERT_EQ(D->createTexture2D(d, nullptr, 0, &dyn), Ok);
    const auto red = bc1Solid(0xF800), blue = bc1Solid(0x001F);
    Mapped m;
    ASSERT_EQ(C->map(dyn.get(), 0, Map_WriteDiscard, 0, &m), Ok);
    // Eight texels are two blocks of 8 bytes across, so 16 bytes per row of blocks.
    ASSERT_EQ(m.RowPitch, 16u);
    // Blocks 0 and 1 are the upper row, red; blocks 2 and 3 are the lower row, blue.
    for (int b = 0; b < 4; ++b)
        std::memcpy(static_cast<uint8_t*>(m.Data) + b * 8, (b < 2 ? red : blue).data(), 8);
    C->unmap(dyn.get(), 0);
    std::vector<uint8_t> want;
    for (int b = 0; b < 4; ++b)
        want.insert(want.end(), (b < 2 ? red : blue).begin(), (b < 2 ? red : blue).end());
    EXPECT_EQ(levelsOf(D.get(), C.get(), dyn.get()), std::vector<std::vector<uint8_t>>{want});

    // Regions into a 12x8 texture (three block columns): aligned ones copy their blocks, others nothing.
    Ref<Resource> dst;
    d.Width = 12;
    d.Use = Usage_Default;
    d.CpuAccess = 0;
    std::vector<uint8_t> zero(48, 0);
    // Three blocks of 8 bytes make the pitch of 24, and two such rows the 48 bytes. d keeps its
    // height, format and bind flag from the dynamic texture.
    ASSERT_EQ(D->createTexture2D(d, zero.data(), 24, &dst), Ok);
    struct Region
    {
        const char* Name;
        uint32_t X, Y;
        Box Src;
        int Changed; // index of the destination block written, -1 for none
    };
    // The box reads left, top, front, right, bottom, back. The aligned case takes the blue block
    // at texel (4, 4) to column 1 of row 1, so index 1 * 3 + 1 = 4. The last case would end at
    // texel 8 + 8 = 16 of 12, and the copy is dropped as a whole, not trimmed to the part that
    // fits.
    const Region regions[] = {
        {"aligned", 4, 4, {4, 4, 0, 8, 8, 1}, 4},
        {"off the block grid", 2, 0, {0, 0, 0, 4, 4, 1}, -1},
        {"source box off the grid", 0, 0, {2, 0, 0, 6, 4, 1}, -1},
        {"past the edge", 8, 4, {0, 0, 0, 8, 4, 1}, -1},
    };
    for (const Region& r : regions)
    {
        SCOPED_TRACE(r.Name);
        // Back to zeros, so the block written by an earlier region cannot be taken for a result of
        // this one.
        C->updateSubresource(dst.get(), 0, nullptr, zero.data(), 24, 0);
        C->copySubresourceRegion(dst.get(), 0, r.X, r.Y, 0, dyn.get(), 0, &r.Src);
        std::vector<uint8_t> expect = zero;
        if (r.Changed >= 0) std::memcpy(&expect[size_t(r.Changed) * 8], blue.data(), 8);
        EXPECT_EQ(levelsOf(D.get(), C.get(), dst.get()), std::vector<std::vector<uint8_t>>{expect});
    }
}

TEST_F(GlPipeline, InstancedDrawsUseTheBaseVertexAndTheStartInstance)
{
    // Four decoy vertices, then the quad of a 16-pixel square at the top left.
    std::vector<Vertex> v(8, Vertex{0, 0, 0, 255, 0, 0, 255, 0, 0});
    const float s = 0.5f; // 16 pixels of clip space
    const Vertex q[4] = {{-1, 1, 0, 0, 255, 0, 255, 0, 0},
                         {-1 + s, 1, 0, 0, 255, 0, 255, 0, 0},
                         {-1, 1 - s, 0, 0, 255, 0, 255, 0, 0},
                         {-1 + s, 1 - s, 0, 0, 255, 0, 255, 0, 0}};
    std::copy(q, q + 4, v.begin() + 4);
    Ref<Buffer> vb = buffer(Bind_VertexBuffer, v.data(), uint32_t(v.size() * sizeof(Vertex)));
    // The two leading 9s are skipped by the start index of 2. The rest are relative to the base
    // vertex: 0 to 3 become vertices 4 to 7, past the decoys, which all sit on one point and would
    // cover nothing.
    const uint16_t indices[] = {9, 9, 0, 1, 2, 2, 1, 3};
    Ref<Buffer> ib = buffer(Bind_IndexBuffer, indices, sizeof indices);
    // Instance 0 would sit at the left; the draw starts at instance 1.
    const Instance inst[3] = {{0, 0}, {0.5f, 0}, {1.0f, -0.5f}};
    Ref<Buffer> instances = buffer(Bind_VertexBuffer, inst, sizeof inst);

    clear({0, 0, 0, 255});
    bindPipeline();
    C->setPrimitiveTopology(Topology_TriangleList);
    Buffer* b[] = {vb.get(), instances.get()};
    const uint32_t strides[] = {sizeof(Vertex), sizeof(Instance)}, offsets[] = {0, 0};
    C->setVertexBuffers(0, 2, b, strides, offsets);
    C->setIndexBuffer(ib.get(), Format_R16_Uint, 0);
    // Six indices, two instances, start index 2, base vertex 4, start instance 1.
    C->drawIndexedInstanced(6, 2, 2, 4, 1);
    const auto px = readBack(Target.get());
    expectNear(at(px, 8, 8), {0, 0, 0, 255});     // instance 0: not drawn
    // Instance 1 moves the square by 0.5, so it covers columns 16 to 31 of the top 16 rows.
    // Instance 2 moves it by 1.0 and down by 0.5, to columns 32 to 47 and rows 16 to 31, which is
    // why (40, 8) stays black.
    expectNear(at(px, 24, 8), {0, 255, 0, 255});  // instance 1
    expectNear(at(px, 40, 24), {0, 255, 0, 255}); // instance 2
    expectNear(at(px, 40, 8), {0, 0, 0, 255});
}

// A program still in use when its shaders go must not leave a stale name behind: the next pair (which
// the driver may give the same name) links and draws with its own colour, with no GL error.
TEST_F(GlPipeline, ShadersReleasedWhileInUseLeaveTheNextPairDrawingItsOwn)
{
    Ref<Buffer> vb = quad(-1, -1, 1, 1, 0, {255, 255, 255, 255});
    const Pixel colours[] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 0, 255}};
    for (const Pixel& c : colours)
    {
        char ps[256];
        // The channels are 0 or 255, so the integer division gives exactly 0 or 1 for the shader
        // text. The quad is white and this shader ignores it, so the result comes from the pixel
        // shader just linked.
        snprintf(ps, sizeof ps, "#version 330 core\nout vec4 o;\nvoid main() { o = vec4(%d, %d, %d, 1); }\n",
                 c[0] / 255, c[1] / 255, c[2] / 255);
        Ref<VertexShader> vs;
        Ref<PixelShader> pixel;
        ASSERT_EQ(D->createVertexShader(vsText, strlen(vsText), &vs, nullptr), Ok);
        ASSERT_EQ(D->createPixelShader(ps, strlen(ps), &pixel, nullptr), Ok);
        clear({0, 0, 0, 255});
        bindPipeline();
        C->setVertexShader(vs.get());
        C->setPixelShader(pixel.get());
        drawQuad(vb.get());
        expectNear(at(readBack(Target.get()), 32, 32), c);
        // The pair is released with its program still the one in use.
        C->setVertexShader(nullptr);
        C->setPixelShader(nullptr);
        vs.reset();
        pixel.reset();
        // Checked in each round as well as in TearDown, so that an error is tied to the pair that
        // caused it.
        EXPECT_EQ(debugErrorCount(), ErrorsBefore) << lastDebugError();
    }
    // The fixture's own pair, linked after all that, draws too.
    clear({0, 0, 0, 255});
    bindPipeline();
    drawQuad(vb.get());
    expectNear(at(readBack(Target.get()), 32, 32), {255, 255, 255, 255});
}

// Blend settings sent to the driver only on change are known per GL context: a device made after another
// one on the same adapter starts from what that one left, here a sample mask that covers nothing.
TEST_F(GlPipeline, ADeviceMadeAfterAnotherOnTheSameContextStartsFromWhatItLeft)
{
    Texture2DDesc md;
    md.Width = md.Height = Size;
    md.Fmt = Format_R8G8B8A8_Unorm;
    md.Bind = Bind_RenderTarget;
    md.SampleCount = 4;
    Ref<Resource> msaa;
    Ref<RenderTargetView> msaaView;
    Ref<Buffer> vb = quad(-1, -1, 1, 1, 0, {255, 255, 255, 255});
    for (int device = 0; device < 2; ++device)
    {
        ASSERT_EQ(D->createTexture2D(md, nullptr, 0, &msaa), Ok);
        ASSERT_EQ(D->createRenderTargetView(msaa.get(), &msaaView), Ok);
        const float black[4] = {0, 0, 0, 1};
        C->clearRenderTargetView(msaaView.get(), black);
        bindPipeline(nullptr, msaaView.get());
        RasterizerDesc rd;
        // The sample mask has an effect on multisampled drawing, hence this flag and the
        // four-sample target.
        rd.Multisample = true;
        Ref<RasterizerState> rs;
        ASSERT_EQ(D->createRasterizerState(rd, &rs), Ok);
        C->setRasterizerState(rs.get());
        // The first device draws with no sample covered, the second with its default blend state.
        if (device == 0) C->setBlendState(nullptr, nullptr, 0);
        drawQuad(vb.get());
        // A multisampled image cannot be read back by a plain copy, so it is resolved into the
        // fixture's single-sample target first.
        C->resolveSubresource(Target.get(), 0, msaa.get(), 0, Format_R8G8B8A8_Unorm);
        // With mask 0 no sample is written and the black clear remains. The second device sets no
        // blend state, so white appears only if its default mask really reaches the driver.
        const Pixel want = device == 0 ? Pixel{0, 0, 0, 255} : Pixel{255, 255, 255, 255};
        expectNear(at(readBack(Target.get()), 32, 32), want);
        if (device == 1) break;
        // The first device goes with its state set; the second is made on the same adapter, so on the
        // same GL context.
        C->setRenderTargets(0, nullptr, nullptr);
        msaaView.reset();
        msaa.reset();
        C.reset();
        D.reset();
        Ref<Adapter> a;
        ASSERT_EQ(F->adapter(0, &a), Ok);
        const FeatureLevel levels[] = {Level_11_0};
        // D and C are filled anew, but the fixture's shaders, layout, buffers and Target, and vb
        // too, come from the first device. The next round uses them with the new context, which
        // works because both devices share one GL context.
        ASSERT_EQ(F->createDevice(a.get(), Driver_Unknown, levels, 1, 0, &D, nullptr, &C), Ok);
    }
}

TEST_F(GlPipeline, ConstantBufferRingGivesEachDrawItsOwnValues)
{
    // Eight dynamic buffers written with discard, one per draw, as the renderer's ring hands them out.
    std::vector<Ref<Buffer>> ring;
    for (int i = 0; i < 8; ++i)
    {
        BufferDesc d;
        d.ByteWidth = 3840;
        d.Use = Usage_Dynamic;
        d.Bind = Bind_ConstantBuffer;
        d.CpuAccess = Cpu_Write;
        Ref<Buffer> b;
        ASSERT_EQ(D->createBuffer(d, nullptr, &b), Ok);
        ring.push_back(b);
    }
    clear({0, 0, 0, 255});
    bindPipeline();
    // A quarter unit of clip space is 8 pixels, so the column covers the first eighth of the
    // target and a shift of 0.25 * i moves it to pixels 8i to 8i + 7.
    Ref<Buffer> column = quad(-1, -1, -1 + 0.25f, 1, 0, {255, 255, 255, 255});
    // The second round discards buffers that the first round's draws have used. Green is 0 in the
    // first round and 1 in the second, so the expected 255 shows that the later values won.
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < 8; ++i)
        {
            Mapped m;
            ASSERT_EQ(C->map(ring[i].get(), 0, Map_WriteDiscard, 0, &m), Ok);
            auto* f = static_cast<float*>(m.Data);
            // A discarding map hands out memory with undefined content, so the whole 960 floats,
            // 3840 bytes, are written and not just the first.
            std::fill(f, f + 960, 0.0f);
            f[0] = 0.25f * float(i); // vc[0].x: the column
            C->unmap(ring[i].get(), 0);
            Ref<Buffer> tint = constants({float(i) / 7.0f, float(round), 1, 1});
            Buffer* vc[] = {ring[i].get()};
            Buffer* pc[] = {tint.get()};
            C->setVSConstantBuffers(0, 1, vc);
            C->setPSConstantBuffers(0, 1, pc);
            drawQuad(column.get());
        }
    const auto px = readBack(Target.get());
    // Samples the middle of each column: for i = 3, pixel 28 has red 255 * 3 / 7 = 109.3, so 109.
    // If the draws shared one set of values, the columns would coincide or have the same red.
    for (int i = 0; i < 8; ++i)
        expectNear(at(px, uint32_t(4 + 8 * i), 30), {uint8_t(std::lround(255.0 * i / 7.0)), 255, 255, 255});
}

TEST_F(GlPipeline, AFenceIsPendingUntilItsListRunsThenSignalled)
{
    Ref<Query> q;
    ASSERT_EQ(D->createQuery(Query_Event, &q), Ok);
    uint8_t done = 0;
    // A query that was not ended has nothing to wait for and is an invalid argument, not pending.
    EXPECT_EQ(C->getData(q.get(), &done, 1, GetData_DoNotFlush), ErrInvalidArg); // never ended
    Ref<Context> deferred;
    ASSERT_EQ(D->createDeferredContext(&deferred), Ok);
    bindPipeline(deferred.get());
    drawQuad(quad(-1, -1, 1, 1, 0, {255, 255, 255, 255}).get(), deferred.get());
    deferred->end(q.get());
    Ref<CommandList> list;
    ASSERT_EQ(deferred->finishCommandList(false, &list), Ok);
    // end() has been recorded but the list has not run, so the query is known to be waiting and
    // done is left at 0.
    EXPECT_EQ(C->getData(q.get(), &done, 1, GetData_DoNotFlush), Pending);
    EXPECT_EQ(done, 0);
    C->executeCommandList(list.get(), false);
    // Polling with flushes reaches the signal.
    Result r = Pending;
    // Without the DoNotFlush flag the poll may push queued commands to the driver. A loop that
    // forbade flushing could wait for a signal that had not been sent.
    while ((r = C->getData(q.get(), &done, 1, 0)) == Pending)
    {
    }
    EXPECT_EQ(r, Ok);
    EXPECT_EQ(done, 1);
}

TEST_F(GlPipeline, DeferredReplayDrawsWhatTheImmediateContextDraws)
{
    Ref<Resource> other = texture(Format_R8G8B8A8_Unorm, Bind_RenderTarget);
    Ref<RenderTargetView> otherView;
    ASSERT_EQ(D->createRenderTargetView(other.get(), &otherView), Ok);
    BlendDesc bd;
    bd.BlendEnable = true;
    bd.Src = Blend_SrcAlpha;
    bd.Dest = Blend_InvSrcAlpha;
    Ref<BlendState> blend;
    ASSERT_EQ(D->createBlendState(bd, &blend), Ok);
    BufferDesc cd;
    cd.ByteWidth = 3840;
    cd.Use = Usage_Dynamic;
    cd.Bind = Bind_ConstantBuffer;
    cd.CpuAccess = Cpu_Write;
    Ref<Buffer> dyn;
    ASSERT_EQ(D->createBuffer(cd, nullptr, &dyn), Ok);
    Ref<Buffer> a = quad(-1, -1, 0.5f, 0.5f, 0, {255, 0, 0, 255});
    Ref<Buffer> b = quad(-0.5f, -0.5f, 1, 1, 0, {0, 0, 255, 128});

    // Issues the same calls on whichever context it is given. It binds what it needs itself,
    // because a deferred context starts from default state and does not inherit from the immediate
    // one. The first quad is drawn with default blending and the second, half transparent, with
    // the blend state, and vc[0].y = -0.25 moves that one 8 pixels down.
    auto script = [&](Context* c, RenderTargetView* view)
    {
        const float grey[4] = {0.5f, 0.5f, 0.5f, 1};
        c->clearRenderTargetView(view, grey);
        bindPipeline(c, view);
        drawQuad(a.get(), c);
        Mapped m;
        ASSERT_EQ(c->map(dyn.get(), 0, Map_WriteDiscard, 0, &m), Ok);
        std::memset(m.Data, 0, 3840);
        static_cast<float*>(m.Data)[1] = -0.25f; // shifts the second quad down
        c->unmap(dyn.get(), 0);
        Buffer* vc[] = {dyn.get()};
        c->setVSConstantBuffers(0, 1, vc);
        c->setBlendState(blend.get(), nullptr, 0xFFFFFFFF);
        drawQuad(b.get(), c);
    };
    script(C.get(), Rtv.get());
    Ref<Context> deferred;
    ASSERT_EQ(D->createDeferredContext(&deferred), Ok);
    script(deferred.get(), otherView.get());
    // Nothing reached the target before the list runs.
    const auto before = readBack(other.get());
    // The recorded clear would have made this byte about 128, so 0 shows that recording alone does
    // not touch the target.
    EXPECT_EQ(at(before, 32, 32)[0], 0);
    Ref<CommandList> list;
    ASSERT_EQ(deferred->finishCommandList(false, &list), Ok);
    // The immediate context still holds the state of its own run of the script; clearing it makes
    // sure that the list supplies its own.
    C->clearState();
    C->executeCommandList(list.get(), false);
    // Compared byte for byte over the whole image, without a tolerance, since both runs take the
    // same path through the same driver.
    EXPECT_EQ(readBack(other.get()), readBack(Target.get()));
    // Executing leaves the immediate context in its default state.
    Ref<RenderTargetView> bound;
    C->getRenderTargets(&bound, nullptr);
    EXPECT_FALSE(bound);
}

TEST_F(GlPipeline, RequestsTheDriverCannotHonourFailBeforeReachingIt)
{
    struct Case
    {
        const char* Name;
        uint32_t W, H, Samples;
        Format Fmt;
    };
    // Every row must fail and leave the reference empty. The sample counts of 8 and 64 are refused
    // although 4 is accepted elsewhere in these tests, and block formats are refused with the same
    // 4 samples.
    const Case cases[] = {
        {"oversize", 1u << 20, 4, 1, Format_R8G8B8A8_Unorm},
        {"unknown format", 4, 4, 1, Format(9999)},
        {"8 samples", 64, 64, 8, Format_R8G8B8A8_Unorm},
        {"64 samples", 64, 64, 64, Format_R8G8B8A8_Unorm},
        {"multisampled blocks", 64, 64, 4, Format_BC1_Unorm},
        {"no samples", 4, 4, 0, Format_R8G8B8A8_Unorm},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.Name);
        Texture2DDesc d;
        d.Width = k.W;
        d.Height = k.H;
        d.SampleCount = k.Samples;
        d.Fmt = k.Fmt;
        d.Bind = Bind_RenderTarget;
        Ref<Resource> t;
        EXPECT_TRUE(failed(D->createTexture2D(d, nullptr, 0, &t)));
        EXPECT_FALSE(t);
    }
    // Starts at 1, so the 0 expected after the failed call shows that the output is cleared and
    // not left as it was.
    uint32_t support = 1;
    EXPECT_TRUE(failed(D->checkFormatSupport(Format(9999), &support)));
    EXPECT_EQ(support, 0u);
    // A pitch shorter than a row would read past the caller's data.
    Texture2DDesc d;
    d.Width = d.Height = 4;
    d.Fmt = Format_R8G8B8A8_Unorm;
    const uint8_t data[64] = {};
    Ref<Resource> t;
    // A row of four RGBA texels is 16 bytes, so a pitch of 8 is too short. The array itself has 64
    // bytes, enough for four full rows, so the pitch is the reason for the refusal.
    EXPECT_TRUE(failed(D->createTexture2D(d, data, 8, &t)));
    // Buffers: empty, immutable without data, a constant buffer not in whole registers.
    BufferDesc bd;
    Ref<Buffer> b;
    EXPECT_TRUE(failed(D->createBuffer(bd, nullptr, &b)));
    bd.ByteWidth = 16;
    bd.Use = Usage_Immutable;
    EXPECT_TRUE(failed(D->createBuffer(bd, nullptr, &b)));
    bd.Use = Usage_Default;
    // Constant registers are 16 bytes each, and 20 is not a multiple of that.
    bd.ByteWidth = 20;
    bd.Bind = Bind_ConstantBuffer;
    EXPECT_TRUE(failed(D->createBuffer(bd, nullptr, &b)));
    EXPECT_FALSE(b);
    // Shaders that do not compile, and layouts with unknown semantics.
    std::string errors;
    Ref<PixelShader> ps;
    EXPECT_TRUE(
        failed(D->createPixelShader("#version 330 core\nvoid main() { nonsense; }", 44, &ps, &errors)));
    EXPECT_FALSE(errors.empty());
    // POSITION, COLOR and TEXCOORD are the semantics that the fixture's layout uses; NORMAL has no
    // place among the known ones, so the layout is refused.
    const InputElement unknown[] = {{"NORMAL", 0, Format_R32G32B32_Float, 0, 0, Input_PerVertex, 0}};
    Ref<InputLayout> layout;
    EXPECT_TRUE(failed(D->createInputLayout(unknown, 1, &layout)));
}

TEST(GlLevels, TheCallersLevelListIsHonoured)
{
    setBackend(Backend::Gl);
    Ref<Factory> f;
    ASSERT_EQ(createFactory(nullptr, false, &f), Ok);
    Ref<Adapter> a;
    if (failed(f->adapter(0, &a))) LS_SKIP_MISSING("no OpenGL 3.3 core context through EGL surfaceless here");
    // Each list holds one level, lower than what the adapter can give, and the device has to
    // report exactly that level. got starts at 11_1, which none of them expects, so a value that
    // was not written shows up.
    for (FeatureLevel want : {Level_9_1, Level_9_3, Level_10_0})
    {
        Ref<Device> d;
        FeatureLevel got = Level_11_1;
        ASSERT_EQ(f->createDevice(a.get(), Driver_Unknown, &want, 1, 0, &d, &got, nullptr), Ok);
        EXPECT_EQ(got, want);
        EXPECT_EQ(d->featureLevel(), want);
    }
}

} // namespace
