#include "fx/as2/FilterObjects.h"

#include "fx/as2/CallRecord.h"
#include "fx/as2/ScriptGlobals.h"

#include <numbers>

namespace Lodestone::Fx::AS2
{

void BitmapFilterObject::Finalize()
{
    pFilter.Clear();
    Object::Finalize();
}

void CloneBitmapFilter(CallRecord& call, int type, BuiltinName className)
{
    if (!call.CheckThisType(type))
    {
        call.ReportBadThis(BuiltinTexts[className]);
        return;
    }
    auto* source = static_cast<BitmapFilterObject*>(call.pThis);
    ScriptEnvironment* env = call.pEnv;
    ScriptGlobals* globals = env->GetGlobals();
    Object* made = env->CreateObjectByName(globals->GetGlobalObject(), globals->GetBuiltin(className), 0, -1);
    if (!made) return;
    // A script may have replaced the constructor: only an instance of the source's class is written.
    if (made->GetObjectType() != type)
    {
        made->Release();
        return;
    }
    auto* copy = static_cast<BitmapFilterObject*>(made);
    if (Render::Filter* filter = source->GetFilter())
    {
        Ptr<Render::Filter> cloned;
        cloned.Adopt(filter->Clone(Memory::GetAllocHeap(source)));
        copy->SetFilter(cloned.GetPtr());
    }
    call.pResult->SetObject(copy);
    copy->Release();
}

namespace
{

template <int Type>
Render::Filter* NewDefaultFilter()
{
    using namespace Render;
    constexpr float Angle = std::numbers::pi_v<float> / 4;
    if constexpr (Type == ObjectType_DropShadowFilter)
        return new DropShadowFilter(FilterParams(Filter_DropShadow), Angle, 4.0f);
    else if constexpr (Type == ObjectType_GlowFilter)
        return new GlowFilter(FilterParams(Filter_Glow));
    else if constexpr (Type == ObjectType_BlurFilter)
        return new BlurFilter(FilterParams(Filter_Blur));
    else if constexpr (Type == ObjectType_BevelFilter)
        return new BevelFilter(4.0f, 4.0f, 1);
    else
        return new ColorMatrixFilter();
}

template <int Type>
Object* NewFilterInstance(ScriptEnvironment* env)
{
    RefCountCollector* collector = env->GetGlobals()->GetCollector();
    if (!collector) return nullptr;
    Ptr<Render::Filter> filter;
    filter.Adopt(NewDefaultFilter<Type>());
    return new BitmapFilterObject(collector, Type, filter.GetPtr());
}

void NoConstructorWork(CallRecord&) {}

template <int Type, BuiltinName Name>
void Clone(CallRecord& call)
{
    CloneBitmapFilter(call, Type, Name);
}

constexpr FunctionTableEntry DropShadowMethods[] = {
    {"clone", Clone<ObjectType_DropShadowFilter, Builtin_DropShadowFilter>},
    {nullptr, nullptr},
};
constexpr FunctionTableEntry GlowMethods[] = {
    {"clone", Clone<ObjectType_GlowFilter, Builtin_GlowFilter>},
    {nullptr, nullptr},
};
constexpr FunctionTableEntry BlurMethods[] = {
    {"clone", Clone<ObjectType_BlurFilter, Builtin_BlurFilter>},
    {nullptr, nullptr},
};
// Bevel and colour-matrix copies own their renderer filter too: a shared one would let a change
// through either object move both.
constexpr FunctionTableEntry BevelMethods[] = {
    {"clone", Clone<ObjectType_BevelFilter, Builtin_BevelFilter>},
    {nullptr, nullptr},
};
constexpr FunctionTableEntry ColorMatrixMethods[] = {
    {"clone", Clone<ObjectType_ColorMatrixFilter, Builtin_ColorMatrixFilter>},
    {nullptr, nullptr},
};

} // namespace

const ClassRow DropShadowFilterClassRow = {Builtin_DropShadowFilter,
                                           NoConstructorWork,
                                           NewFilterInstance<ObjectType_DropShadowFilter>,
                                           nullptr,
                                           DropShadowMethods,
                                           nullptr};
const ClassRow GlowFilterClassRow = {Builtin_GlowFilter,
                                     NoConstructorWork,
                                     NewFilterInstance<ObjectType_GlowFilter>,
                                     nullptr,
                                     GlowMethods,
                                     nullptr};
const ClassRow BlurFilterClassRow = {Builtin_BlurFilter,
                                     NoConstructorWork,
                                     NewFilterInstance<ObjectType_BlurFilter>,
                                     nullptr,
                                     BlurMethods,
                                     nullptr};
const ClassRow BevelFilterClassRow = {Builtin_BevelFilter,
                                      NoConstructorWork,
                                      NewFilterInstance<ObjectType_BevelFilter>,
                                      nullptr,
                                      BevelMethods,
                                      nullptr};
const ClassRow ColorMatrixFilterClassRow = {Builtin_ColorMatrixFilter,
                                            NoConstructorWork,
                                            NewFilterInstance<ObjectType_ColorMatrixFilter>,
                                            nullptr,
                                            ColorMatrixMethods,
                                            nullptr};

} // namespace Lodestone::Fx::AS2
