#pragma once
// The graphics data classes: fills, paths and strokes that scripts build and hand to
// Graphics.drawGraphicsData, which replays them through Graphics' behaviours.
//
// Threading: the movie's script thread.
// Ownership: object fields are counted and visited by the collector; string fields are counted nodes
// (null for the null String).
// Errors: constructors raise script errors by number (ArgumentError 1034, 1063, 2008) and end there;
// a field holding a value of another kind than its class names counts as absent at replay.
#include "fx/as3/classes/ClassRegistration.h"
#include "fx/as3/vm/Class.h"

#include <cmath>
#include <cstdint>
#include <initializer_list>

namespace Lodestone::Fx::AS3
{

class GraphicsTarget;

namespace instance
{

// A record whose string fields start from texts and are released with it.
class GraphicsDataRecord : public Instance
{
public:
    using Instance::Instance;
    GraphicsDataRecord(const GraphicsDataRecord&) = delete;
    GraphicsDataRecord& operator=(const GraphicsDataRecord&) = delete;

protected:
    // field = the interned text (counted).
    void SetText(ASStringNode*& field, const char* text);
    void SetText(ASStringNode*& field, const ASString& text);
    static void ReleaseText(ASStringNode*& field);
    // ToString of v into field, kept even when refused: ArgumentError 2008 unless it is one of accepted.
    // False with an exception pending.
    bool SetCheckedText(ASStringNode*& field, const Value& v, std::initializer_list<const char*> accepted);
};

class GraphicsBitmapFill final : public GraphicsDataRecord
{
public:
    using GraphicsDataRecord::GraphicsDataRecord;
    void ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor) override;
    void AS3Constructor(unsigned argc, const Value* argv) override;

    SPtr<Object> BitmapData;
    SPtr<Object> Matrix;
    uint8_t Repeat = 1;
    uint8_t Smooth = 0;
};

class GraphicsEndFill final : public GraphicsDataRecord
{
public:
    using GraphicsDataRecord::GraphicsDataRecord;
};

class GraphicsGradientFill final : public GraphicsDataRecord
{
public:
    explicit GraphicsGradientFill(InstanceTraits& traits);
    ~GraphicsGradientFill() override;
    void ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor) override;
    void AS3Constructor(unsigned argc, const Value* argv) override;
    // The eight fields as the gradient set-up's arguments.
    void GetArguments(Value (&args)[8]) const;

    ASStringNode* Type = nullptr;
    SPtr<Object> Colors;
    SPtr<Object> Alphas;
    SPtr<Object> Ratios;
    SPtr<Object> Matrix;
    ASStringNode* SpreadMethod = nullptr;
    ASStringNode* InterpolationMethod = nullptr;
    double FocalPointRatio = 0;

private:
    void SetDefaults();
};

class GraphicsPath final : public GraphicsDataRecord
{
public:
    explicit GraphicsPath(InstanceTraits& traits);
    ~GraphicsPath() override;
    void ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor) override;
    void AS3Constructor(unsigned argc, const Value* argv) override;
    void SetWinding(const ASString& text);
    ASStringNode* GetWinding() const { return Winding; }

    SPtr<Object> Commands;
    SPtr<Object> Data;

private:
    ASStringNode* Winding = nullptr;
};

class GraphicsSolidFill final : public GraphicsDataRecord
{
public:
    using GraphicsDataRecord::GraphicsDataRecord;
    void AS3Constructor(unsigned argc, const Value* argv) override;

    uint32_t Color = 0;
    double Alpha = 1.0;
};

class GraphicsStroke final : public GraphicsDataRecord
{
public:
    explicit GraphicsStroke(InstanceTraits& traits);
    ~GraphicsStroke() override;
    void ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor) override;
    void AS3Constructor(unsigned argc, const Value* argv) override;

    double Thickness = std::nan("");
    uint8_t PixelHinting = 0;
    ASStringNode* ScaleMode = nullptr;
    ASStringNode* Caps = nullptr;
    ASStringNode* Joints = nullptr;
    double MiterLimit = 3.0;
    SPtr<Object> Fill;
};

} // namespace instance

namespace Classes
{

extern const TypeInfo IGraphicsDataType;
extern const ClassInfo IGraphicsDataInfo;
extern const TypeInfo IGraphicsFillType;
extern const ClassInfo IGraphicsFillInfo;
extern const TypeInfo IGraphicsPathType;
extern const ClassInfo IGraphicsPathInfo;
extern const TypeInfo GraphicsBitmapFillType;
extern const ClassInfo GraphicsBitmapFillInfo;
extern const TypeInfo GraphicsEndFillType;
extern const ClassInfo GraphicsEndFillInfo;
extern const TypeInfo GraphicsGradientFillType;
extern const ClassInfo GraphicsGradientFillInfo;
extern const TypeInfo GraphicsPathType;
extern const ClassInfo GraphicsPathInfo;
extern const TypeInfo GraphicsSolidFillType;
extern const ClassInfo GraphicsSolidFillInfo;
extern const TypeInfo GraphicsStrokeType;
extern const ClassInfo GraphicsStrokeInfo;
extern const TypeInfo GraphicsPathCommandType;
extern const ClassInfo GraphicsPathCommandInfo;
extern const TypeInfo GraphicsPathWindingType;
extern const ClassInfo GraphicsPathWindingInfo;

// drawGraphicsData: list a vector of objects (ArgumentError 2007 for null, 1034 for anything else);
// each element replayed by its class, an open fill ended once at the end.
void ReplayGraphicsData(VM& vm, GraphicsTarget& t, const Value& list);

} // namespace Classes

} // namespace Lodestone::Fx::AS3
