/*
 * Builds the script objects that each wrap one renderer filter, and copies them. Every class row
 * pairs a built-in class name with a factory for the default filter and a one-entry table holding
 * clone. Cloning constructs the new instance through the class name that script sees, then swaps
 * the default filter made by that construction for a copy of the source's. The type id runs
 * through all of it: it picks the default filter, is stored in the object, and is what clone
 * compares before writing.
 */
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
    // The name is looked up in the global object, so this constructs whatever script holds there
    // now. No arguments are passed, and -1 stands for the top of the stack.
    Object* made = env->CreateObjectByName(globals->GetGlobalObject(), globals->GetBuiltin(className), 0, -1);
    if (!made) return;
    // A script may have replaced the constructor: only an instance of the source's class is written.
    if (made->GetObjectType() != type)
    {
        // The instance arrives counted, so a rejected one must be given back here.
        made->Release();
        return;
    }
    auto* copy = static_cast<BitmapFilterObject*>(made);
    if (Render::Filter* filter = source->GetFilter())
    {
        Ptr<Render::Filter> cloned;
        // Adopt takes over the count the clone starts with, so the local pointer drops it at the
        // end of the block and the copy remains as holder.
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
    // 45 degrees in radians, about 0.785; only the drop shadow branch uses it.
    constexpr float Angle = std::numbers::pi_v<float> / 4;
    // A type id without a branch of its own ends in the colour matrix case, so a new filter class
    // needs its branch here.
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
    // Tested before the filter is made, so this return leaves nothing to free.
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

// The one method of each filter class. Every clone owns its renderer filter, the bevel and
// colour-matrix ones too: a shared filter would let a change through either object move both.
template <int Type, BuiltinName Name>
constexpr FunctionTableEntry CloneMethods[] = {
    {"clone", Clone<Type, Name>},
    {nullptr, nullptr},
};

// The class row of each filter class.
template <int Type, BuiltinName Name>
constexpr ClassRow FilterClassRow = {
    Name, NoConstructorWork, NewFilterInstance<Type>, nullptr, CloneMethods<Type, Name>, nullptr,
};

} // namespace

const ClassRow DropShadowFilterClassRow =
    FilterClassRow<ObjectType_DropShadowFilter, Builtin_DropShadowFilter>;
const ClassRow GlowFilterClassRow = FilterClassRow<ObjectType_GlowFilter, Builtin_GlowFilter>;
const ClassRow BlurFilterClassRow = FilterClassRow<ObjectType_BlurFilter, Builtin_BlurFilter>;
const ClassRow BevelFilterClassRow = FilterClassRow<ObjectType_BevelFilter, Builtin_BevelFilter>;
const ClassRow ColorMatrixFilterClassRow =
    FilterClassRow<ObjectType_ColorMatrixFilter, Builtin_ColorMatrixFilter>;

} // namespace Lodestone::Fx::AS2
