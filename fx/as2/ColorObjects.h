#pragma once
// The colour classes: ColorTransform (type 18), a value holding one colour transform whose eight
// properties read and write it, and Color (type 21), a controller of one display object's colour
// transform that it refers to weakly.
//
// Units: a ColorTransform keeps multipliers as factors and offsets in colour steps (255 = full); a
// display object keeps its offsets normalised (1.0 = 255 steps). Color's transform objects give
// multipliers in percent. The arithmetic is single precision throughout.
// Errors: a wrong this is a script error naming the class; a Color whose target has gone does
// nothing. Threading: the movie's thread.
#include "fx/as2/Object.h"
#include "render/Cxform.h"

namespace Lodestone::Fx::AS2
{

struct ClassRow;

class ColorTransformObject final : public Object
{
public:
    // The identity, with the ColorTransform prototype.
    explicit ColorTransformObject(ScriptEnvironment* env);
    int GetObjectType() const override { return ObjectType_ColorTransform; }
    // "redMultiplier" to "alphaOffset" answer from the transform; other names as any object's.
    bool GetMember(ScriptEnvironment* env, const ASString& name, Value* out) override;
    bool SetMember(ScriptEnvironment* env, const ASString& name, const Value& value, uint8_t flags) override;

    Render::Cxform& GetCxform() { return Transform; }

private:
    Render::Cxform Transform;
};

class ColorObject final : public Object
{
public:
    // No target, with the Color prototype.
    explicit ColorObject(ScriptEnvironment* env);
    int GetObjectType() const override { return ObjectType_Color; }

    // The target while it lives, counted for the caller.
    Ptr<DisplayObject> GetTarget() { return Target.GetPtr(); }
    void SetTarget(DisplayObject* target);

private:
    WeakPtr<DisplayObject> Target;
};

extern const ClassRow ColorTransformClassRow;
extern const ClassRow ColorClassRow;

} // namespace Lodestone::Fx::AS2
