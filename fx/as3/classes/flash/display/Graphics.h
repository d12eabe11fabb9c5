#pragma once
// flash.display.Graphics: the script drawing API over a sprite's or shape's drawing context, and the
// behaviours drawGraphicsData replays (fills, line styles, gradient set-up, paths).
//
// Each method turns pixels into twips (x20, single precision) and issues a fixed sequence of calls on
// a GraphicsTarget: the drawing context of the owner with its change notice, or a recorder in tests.
//
// Threading: the movie's script thread.
// Ownership: a Graphics instance holds its drawing context counted and its owner weakly, so a script
// that keeps the Graphics past its owner notifies nothing rather than a freed object.
// Errors: script errors by number (ArgumentError 1063, 1508, 2007, 2008, 2015); an instance without a
// target does nothing.
#include "fx/as3/classes/ClassRegistration.h"
#include "fx/as3/vm/Class.h"
#include "fx/core/DisplayObject.h"
#include "fx/load/DrawingContext.h"
#include "kernel/RefCount.h"
#include "render/Matrix2x4.h"

#include <cstdint>

namespace Lodestone::Fx::AS3
{

// What Graphics sends: the drawing context's calls plus Notify, the owner's change notice.
class GraphicsTarget
{
public:
    virtual ~GraphicsTarget() = default;
    virtual void Clear() = 0;
    virtual void FinishPath(bool closeFill) = 0;
    virtual void MoveTo(float x, float y) = 0;
    virtual void LineTo(float x, float y) = 0;
    virtual void CurveTo(float cx, float cy, float ax, float ay) = 0;
    virtual void BeginSolidFill(uint32_t argb) = 0;
    // The new style's fill for the gradient set-up to complete; null when none could be added.
    virtual Render::ComplexFill* BeginGradientFill() = 0;
    virtual Render::ComplexFill* LineGradientStyle() = 0;
    virtual void StartFill() = 0;
    virtual void BeginBitmapFill(uint32_t kind, ImageResource* image, const Render::Matrix2x4& m) = 0;
    virtual void EndFill() = 0;
    virtual void SetLineStyle(float width, uint32_t argb, bool hinting, uint32_t scaling, uint32_t caps,
                              uint32_t joints, float miterLimit) = 0;
    virtual void Notify() = 0;
};

// The drawing context of a sprite or shape.
class ContextTarget final : public GraphicsTarget
{
public:
    void Attach(DrawingContext* context, Fx::DisplayObject* owner);
    DrawingContext* GetContext() const { return Context.GetPtr(); }

    void Clear() override { Context->Clear(); }
    void FinishPath(bool closeFill) override { (void)Context->FinishPath(closeFill); }
    void MoveTo(float x, float y) override { Context->MoveTo(x, y); }
    void LineTo(float x, float y) override { Context->LineTo(x, y); }
    void CurveTo(float cx, float cy, float ax, float ay) override { Context->CurveTo(cx, cy, ax, ay); }
    void BeginSolidFill(uint32_t argb) override { (void)Context->BeginSolidFill(argb); }
    Render::ComplexFill* BeginGradientFill() override { return Context->BeginGradientFill(); }
    Render::ComplexFill* LineGradientStyle() override { return Context->LineGradientStyle(); }
    void StartFill() override { Context->StartFill(); }
    void BeginBitmapFill(uint32_t kind, ImageResource* image, const Render::Matrix2x4& m) override
    {
        Context->BeginBitmapFill(kind, image, m);
    }
    void EndFill() override { Context->EndFill(); }
    void SetLineStyle(float width, uint32_t argb, bool hinting, uint32_t scaling, uint32_t caps,
                      uint32_t joints, float miterLimit) override
    {
        Context->SetLineStyle(width, argb, hinting, scaling, caps, joints, miterLimit);
    }
    void Notify() override;

private:
    Ptr<DrawingContext> Context;
    WeakPtr<Fx::DisplayObject> Owner;
};

namespace instance
{

class Graphics final : public Instance
{
public:
    explicit Graphics(InstanceTraits& traits) : Instance(traits) {}
    // A script's new Graphics has no drawing context: ArgumentError 2012.
    void AS3Constructor(unsigned argc, const Value* argv) override;

    // Draws into owner's context from now on.
    void Attach(DrawingContext* context, Fx::DisplayObject* owner);
    // Draws into target (not owned) instead; null detaches.
    void AttachTarget(GraphicsTarget* target) { Target = target; }
    GraphicsTarget* GetTarget() const { return Target; }
    DrawingContext* GetContext() const { return Drawing.GetContext(); }

private:
    ContextTarget Drawing;
    GraphicsTarget* Target = nullptr;
};

} // namespace instance

namespace Classes
{

extern const TypeInfo GraphicsType;
extern const ClassInfo GraphicsInfo;

// The Graphics object of a sprite or shape: made on first use into cache (its drawing context asked
// of owner), the same object after. Null when it cannot be made or owner has no drawing context.
Object* GraphicsOf(VM& vm, Fx::DisplayObject* owner, SPtr<Object>& cache);
// A Graphics instance that no constructor ran on, attached to nothing.
SPtr<instance::Graphics> MakeGraphics(VM& vm);

inline const TypeInfo* const GraphicsResult[] = {&GraphicsType};

// The behaviours drawGraphicsData replays; each raises what the Graphics method raises.
namespace GraphicsDrawing
{

void BeginFill(GraphicsTarget& t, uint32_t color, double alpha);
void EndFill(GraphicsTarget& t);
// bitmap: an object holding an image (BitmapImageSource) or anything else (nothing drawn); matrix:
// a flash.geom.Matrix or anything else (the identity).
void BeginBitmapFill(GraphicsTarget& t, const Value& bitmap, const Value& matrix, bool repeat, bool smooth);
// lineStyle's raw arguments.
void LineStyle(VM& vm, GraphicsTarget& t, unsigned argc, const Value* argv);
// beginGradientFill (fill) or lineGradientStyle (line) with their raw arguments.
void GradientFill(VM& vm, GraphicsTarget& t, unsigned argc, const Value* argv);
void LineGradient(VM& vm, GraphicsTarget& t, unsigned argc, const Value* argv);
// drawPath: commands a Vector.<int>, data a Vector.<Number>; ArgumentError 2007 for null, 1034 for
// another kind of value, 2015 for a bad command or short data.
void DrawPath(VM& vm, GraphicsTarget& t, const Value& commands, const Value& data);

} // namespace GraphicsDrawing

} // namespace Classes

} // namespace Lodestone::Fx::AS3
