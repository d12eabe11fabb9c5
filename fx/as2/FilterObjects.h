#pragma once
// The script filter instances (DropShadowFilter 38, GlowFilter 39, BlurFilter 40, BevelFilter 41,
// ColorMatrixFilter 42): each holds one counted renderer filter, made with the renderer's defaults
// by its constructor. "clone" copies the renderer filter into a new instance of the same class, so
// the two are independent afterwards.
// Errors: clone with a wrong this logs the this error; when the class name no longer constructs an
// instance of the source's type, the result stays Undefined.
// Threading: the movie's thread.
#include "fx/as2/Object.h"
#include "render/Filters.h"

namespace Lodestone::Fx::AS2
{

struct ClassRow;

class BitmapFilterObject final : public Object
{
public:
    BitmapFilterObject(RefCountCollector* collector, int type, Render::Filter* filter)
        : Object(collector), Type(type), pFilter(filter)
    {
    }
    int GetObjectType() const override { return Type; }
    void Finalize() override;

    Render::Filter* GetFilter() const { return pFilter.GetPtr(); }
    void SetFilter(Render::Filter* filter) { pFilter.SetPtr(filter); }

private:
    int Type;
    Ptr<Render::Filter> pFilter;
};

// "clone" of the class with this type id and built-in class name.
void CloneBitmapFilter(CallRecord& call, int type, BuiltinName className);

extern const ClassRow DropShadowFilterClassRow;
extern const ClassRow GlowFilterClassRow;
extern const ClassRow BlurFilterClassRow;
extern const ClassRow BevelFilterClassRow;
extern const ClassRow ColorMatrixFilterClassRow;

} // namespace Lodestone::Fx::AS2
