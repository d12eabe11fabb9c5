// Shape meshes over arbitrary path bytes and styles. Input: fill count, stroke count, one kind byte
// per style (bit 0 gradient, bit 1 image, bit 2 translucent, bits 3-7 stroke flags), a 16-bit split,
// then path bytes: before the split the start shape, after it the end shape of a morph (none when
// the split is 0). Layers, bounds under two matrices, point hits and GetData of every layer through
// the recording toolkit run on each input; then every fill layer through the real tessellator.
#include "kernel/SysAlloc.h"
#include "kernel/System.h"
#include "render/RecordingHAL.h"
#include "render/Scale9Grid.h"
#include "render/ShapeData.h"
#include "render/tess/MeshGeneratorImpl.h"
#include "tests/render/support/FakeMeshTools.h"
#include "tests/render/support/ShapeBuilder.h"

using namespace Lodestone;
using namespace Lodestone::Render;

namespace
{

// Shape data straight over fuzz bytes.
class ByteShape final : public ShapeDataInterface
{
public:
    ByteShape(const uint8_t* data, uint32_t size) : Reader(data, size) {}
    bool IsEmpty() const override { return false; }
    unsigned GetFillStyleCount() const override { return unsigned(Fills.size()); }
    unsigned GetStrokeStyleCount() const override { return unsigned(Strokes.size()); }
    // Style numbers start at 1. Path bytes can name any number, so 0 and numbers past the list
    // give a default style instead of an out-of-range read: with 3 fills, 3 gives Fills[2] and 4
    // the default.
    void GetFillStyle(unsigned i, FillStyleType* s) const override
    {
        *s = i && i <= Fills.size() ? Fills[i - 1] : FillStyleType();
    }
    void GetStrokeStyle(unsigned i, StrokeStyleType* s) const override
    {
        *s = i && i <= Strokes.size() ? Strokes[i - 1] : StrokeStyleType();
    }
    unsigned GetStartingPos() const override { return 0; }
    unsigned ReadPathInfo(ShapeReadPosition* p, float c[2], unsigned st[3]) const override
    {
        return Reader.ReadPathInfo(p, c, st);
    }
    unsigned ReadEdge(ShapeReadPosition* p, float c[6]) const override { return Reader.ReadEdge(p, c); }
    void SkipPathData(ShapeReadPosition* p) const override { Reader.SkipPathData(p); }

    std::vector<FillStyleType> Fills;
    std::vector<StrokeStyleType> Strokes;

private:
    PathStreamReader Reader;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static AlignedSysAlloc allocator;
    static bool started = System::Init(&allocator);
    if (!started || size < 4 || size > (1 << 16)) return 0;
    const unsigned fills = data[0] % 12, strokes = data[1] % 6;
    size_t at = 2;
    // The kind bytes and the two split bytes must be there before they are read: 3 fills and 2
    // strokes need 2 + 3 + 2 + 2 = 9 bytes. Exactly 9 passes and leaves no path bytes.
    if (size < at + fills + strokes + 2) return 0;
    // Made once, after System::Init has succeeded, and shared by later inputs; the two fills are
    // made anew for each input.
    static Ptr<Image> image = LsTest::MakeImage();
    Ptr<ComplexFill> gradient = LsTest::MakeGradientFill(),
                     bitmap = LsTest::MakeImageFill(image.GetPtr(), Matrix2x4());
    // Bit 0 wins over bit 1, so kind 3 is a gradient; with neither set the fill is null and the
    // style has just its colour.
    auto kindFill = [&](uint8_t k) { return k & 1 ? gradient.GetPtr() : k & 2 ? bitmap.GetPtr() : nullptr; };

    std::vector<FillStyleType> fillStyles;
    std::vector<StrokeStyleType> strokeStyles;
    for (unsigned i = 0; i < fills; ++i)
    {
        const uint8_t k = data[at++];
        FillStyleType f;
        f.Color = k & 4 ? 0x80406080u : 0xFF406080u;
        f.pFill.SetPtr(kindFill(k));
        fillStyles.push_back(f);
    }
    for (unsigned i = 0; i < strokes; ++i)
    {
        const uint8_t k = data[at++];
        StrokeStyleType s;
        // The low three bits serve twice, as the width and as the fill choice and translucency:
        // kind 5 is a translucent gradient stroke of width 2.5, and kind 0 has width 0.
        s.Width = float(k & 7) * 0.5f;
        s.WidthScale = 1;
        s.Color = k & 4 ? 0x80000000u : 0xFF000000u;
        // Bits 3-7 land on flag bits 4-8, and bit 3 also turns on pixel hinting: kind 0x18 gives
        // 0x30 plus the hinting flag.
        s.Flags = uint32_t(k >> 3) << 4 | (k & 8 ? StrokeFlag_PixelHinting : 0);
        s.pFill.SetPtr(kindFill(k));
        strokeStyles.push_back(s);
    }
    const size_t split = size_t(data[at] | data[at + 1] << 8);
    at += 2;
    const uint8_t* paths = data + at;
    const size_t rest = size - at;
    // A split of 0, or one at or past the end, gives all bytes to the start shape: of 100 path
    // bytes, split 40 makes shapes of 40 and 60, while split 100 leaves end null.
    const size_t startSize = split && split < rest ? split : rest;

    Ptr<ByteShape> start, end;
    start.Adopt(new ByteShape(paths, uint32_t(startSize)));
    start->Fills = fillStyles;
    start->Strokes = strokeStyles;
    if (startSize < rest)
    {
        end.Adopt(new ByteShape(paths + startSize, uint32_t(rest - startSize)));
        end->Fills = fillStyles;
        end->Strokes = strokeStyles;
    }
    Ptr<ShapeMeshProvider> provider;
    provider.Adopt(new ShapeMeshProvider(start.GetPtr(), end.GetPtr()));

    Matrix2x4 turned = Matrix2x4::Scaling(0.05f, 0.07f);
    turned.AppendRotation(0.7f);
    const RectF box = provider->GetBounds(turned, 0.5f);
    for (unsigned i = 0; i < 4; ++i)
        provider->HitTestShape(turned, box.x1 + (box.x2 - box.x1) * float(i) / 3, (box.y1 + box.y2) / 2,
                               0.5f);

    LsTest::FakeMeshGenerator gen;
    LsTest::ScriptedMesh mesh;
    // Raw bytes up to 255 serve as style numbers although the shape has at most 11 fills, so
    // numbers with no style behind them occur too.
    mesh.Info.Style1 = data[0];
    mesh.Info.Style2 = data[1];
    mesh.Info.Flags1 = TessMesh_Complex;
    // x runs from -40000 for byte 0 to 36500 for byte 255, past both ends of the signed 16-bit
    // range. The modulo is needed because size can be as small as 4 while the indices reach 8.
    for (unsigned i = 0; i < 5; ++i)
        mesh.Vertices.push_back({float(data[i % size]) * 300.0f - 4e4f,
                                 float(i),
                                 0,
                                 {uint16_t(data[(i + 1) % size]), uint16_t(data[(i + 2) % size])},
                                 uint16_t(data[(i + 3) % size] | data[(i + 4) % size] << 8),
                                 0});
    mesh.Triangles = {0, 1, 2, 2, 3, 4};
    gen.Tess.Meshes = gen.StrokeAA.Meshes = gen.StrokeAux.Meshes = {mesh};
    Ptr<RecordingHAL> hal;
    hal.Adopt(new RecordingHAL());
    hal->pMeshGenerator = &gen;
    LsTest::RecordingVertexOutput out;
    Scale9GridInfo grid({10, 10, 90, 90}, Matrix2x4::Scaling(2, 1), Matrix2x4(), {0, 0, 100, 100});
    // The inclusive bound also asks for one layer past the last, and runs the body once when there
    // are no layers.
    for (unsigned layer = 0; layer <= provider->GetLayerCount(); ++layer)
        for (unsigned flags : {0u, 1u, 2u, 9u})
        {
            // Flags 1 goes with a half-way morph and flags 9 with the scale-9 grid; 0 and 2 use
            // neither.
            MeshRequest req;
            req.Layer = layer;
            req.ViewMatrix = turned;
            req.MorphRatio = flags == 1 ? 0.5f : 0.0f;
            req.pScale9 = flags == 9 ? &grid : nullptr;
            gen.Log.Lines.clear();
            (void)provider->GetData(hal.GetPtr(), req, &out, flags);
            for (unsigned f = 0; f < provider->GetFillCount(layer, flags); ++f)
            {
                FillData fd(Fill_Mask);
                provider->GetFillData(&fd, layer, f, flags);
                Matrix2x4 m;
                provider->GetFillMatrix(hal.GetPtr(), req, &m, layer, f, flags);
            }
        }

    // The layers again with the real tools: the tessellator for fills (plain and as a mask), the
    // collector and strokers for strokes, true bounds and hits.
    static MeshGeneratorImpl& real = *new MeshGeneratorImpl(Memory::GetGlobalHeap());
    static StrokeQueryGeneratorImpl& query = *new StrokeQueryGeneratorImpl(Memory::GetGlobalHeap());
    hal->pMeshGenerator = &real;
    hal->pStrokeQueryGenerator = &query;
    (void)provider->GetCorrectBounds(turned, 0.5f, &real, nullptr);
    for (unsigned i = 0; i < 4; ++i)
        (void)provider->HitTestShape(turned, box.x1 + (box.x2 - box.x1) * float(i) / 3, (box.y1 + box.y2) / 2,
                                     0.5f, true, nullptr, &query);
    // The bound is exclusive here because GetLayer is called with the index. Stroke layers skip
    // flags 2, so that pass covers fill layers alone.
    for (unsigned layer = 0; layer < provider->GetLayerCount(); ++layer)
        for (unsigned flags : {0u, 1u, 2u})
        {
            if (flags == 2u && provider->GetLayer(layer).StrokeStyle) continue;
            MeshRequest req;
            req.Layer = layer;
            req.ViewMatrix = turned;
            (void)provider->GetData(hal.GetPtr(), req, &out, flags);
        }
    // The real tools outlive this call, so they are cleared before the next input uses them.
    real.Clear();
    query.Clear();
    return 0;
}
