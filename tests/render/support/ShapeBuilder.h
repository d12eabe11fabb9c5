/*
 * Builds vector shapes through chained calls that forward to one shape data object, and makes the
 * gradient and image fills those shapes can use. Styles are appended in call order and paths refer
 * to them by number, so reordering the style calls changes what existing paths mean. A chain adds
 * styles, starts a path, adds its edges and finishes with Done, which returns the shape.
 */
#pragma once
// Small float shapes with styles for the mesh provider tests, the fuzz target and the benchmark.
#include "render/ShapeData.h"
#include "render/image/RawImage.h"

namespace LsTest
{

class ShapeBuilder
{
public:
    using ShapeDataFloat = Lodestone::Render::ShapeDataFloat;

    ShapeBuilder() { S.Adopt(new ShapeDataFloat()); }

    ShapeBuilder& Solid(uint32_t argb)
    {
        Lodestone::Render::FillStyleType f;
        f.Color = argb;
        S->FillStyles.PushBack(f);
        return *this;
    }
    ShapeBuilder& Complex(Lodestone::Render::ComplexFill* fill, uint32_t argb = 0xFF000000)
    {
        Lodestone::Render::FillStyleType f;
        f.Color = argb;
        // The shape's style keeps the fill through its own pointer. The colour is stored next to
        // it, opaque black unless the caller passes another.
        f.pFill.SetPtr(fill);
        S->FillStyles.PushBack(f);
        return *this;
    }
    ShapeBuilder& Stroke(float width, uint32_t argb, uint32_t flags = 0,
                         Lodestone::Render::ComplexFill* fill = nullptr)
    {
        Lodestone::Render::StrokeStyleType s;
        s.Width = width;
        s.WidthScale = 1.0f;
        s.Color = argb;
        s.Flags = flags;
        s.pFill.SetPtr(fill);
        S->StrokeStyles.PushBack(s);
        return *this;
    }
    // A new layer group: the next path begins a new shape.
    ShapeBuilder& Group()
    {
        // A path still open has to be closed before the new shape starts, since it belongs to the
        // previous group.
        closeOpen();
        S->StartShape();
        return *this;
    }
    // Closes the previous path itself, so callers can chain paths without an explicit close. The
    // edge calls that follow continue from (x, y).
    ShapeBuilder& Path(unsigned f0, unsigned f1, unsigned stroke, float x, float y)
    {
        closeOpen();
        S->StartPath(f0, f1, stroke);
        S->MoveTo(x, y);
        return *this;
    }
    ShapeBuilder& Line(float x, float y)
    {
        S->LineTo(x, y);
        return *this;
    }
    ShapeBuilder& Quad(float cx, float cy, float x, float y)
    {
        S->QuadTo(cx, cy, x, y);
        return *this;
    }
    ShapeBuilder& Cubic(float c1x, float c1y, float c2x, float c2y, float x, float y)
    {
        S->CubicTo(c1x, c1y, c2x, c2y, x, y);
        return *this;
    }
    // Goes round from the first corner and back to it: corners (0, 0) and (10, 5) give lines to
    // (10, 0), (10, 5), (0, 5) and (0, 0). The explicit last line makes the outline meet its start
    // point.
    ShapeBuilder& Rect(unsigned f0, unsigned f1, unsigned stroke, float x1, float y1, float x2, float y2)
    {
        return Path(f0, f1, stroke, x1, y1).Line(x2, y1).Line(x2, y2).Line(x1, y2).Line(x1, y1);
    }
    // The builder keeps its own pointer to the same shape, so this is no copy: calls made on the
    // builder afterwards would alter the shape already returned. Call it once, at the end.
    Lodestone::Ptr<ShapeDataFloat> Done()
    {
        S->EndShape();
        return S;
    }

private:
    void closeOpen()
    {
        // Path and Group both come through here, so the check lets them be called when there is no
        // path to close.
        if (S->State == 3 || S->State == 4) S->ClosePath();
    }
    Lodestone::Ptr<ShapeDataFloat> S;
};

// A two-stop linear gradient from near black to white. The tint fills the low byte of the first
// colour, so 0x80 gives 0xFF000080, and different tints give gradients with different content.
inline Lodestone::Ptr<Lodestone::Render::ComplexFill> MakeGradientFill(uint8_t tint = 0)
{
    using namespace Lodestone::Render;
    Lodestone::Ptr<ComplexFill> f;
    f.Adopt(new ComplexFill());
    Lodestone::Ptr<GradientData> g;
    g.Adopt(new GradientData(Gradient_Linear, 2));
    g->At(0).Ratio = 0;
    g->At(0).ColorV = Color(0xFF000000u | tint);
    g->At(1).Ratio = 255;
    g->At(1).ColorV = Color(0xFFFFFFFFu);
    f->pGradient = g;
    return f;
}

// The matrix and wrap mode are stored as given; the fill has an image and no gradient.
inline Lodestone::Ptr<Lodestone::Render::ComplexFill>
MakeImageFill(Lodestone::Render::Image* image, const Lodestone::Render::Matrix2x4& m, uint8_t wrap = 1)
{
    using namespace Lodestone::Render;
    Lodestone::Ptr<ComplexFill> f;
    f.Adopt(new ComplexFill());
    f->pImage.SetPtr(image);
    f->ImageMatrix = m;
    f->WrapMode = wrap;
    return f;
}

// A 4 x 4 picture with one mip level, enough for a fill that needs an image. No pixels are written
// here, so tests should not depend on its colours.
inline Lodestone::Ptr<Lodestone::Render::Image> MakeImage()
{
    using namespace Lodestone::Render;
    Lodestone::Ptr<Image> image;
    image.Adopt(RawImage::Create(Image_R8G8B8, 1, ImageSize{4, 4}, 0));
    return image;
}

} // namespace LsTest
