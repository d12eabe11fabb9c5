// flash.display.DisplayObject: the script face of a runtime display object. Members convert units
// (pixels to twips, ratios to percent) and types (flash.geom and flash.filters values) and forward
// to the runtime object.
#include "fx/as3/classes/flash/display/DisplayObject.h"
#include "fx/as3/classes/flash/geom/GeomClasses.h"

#include "fx/as3/AvmDisplayObj.h"
#include "fx/as3/classes/Array.h"
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/Placeholder.h"
#include "fx/as3/classes/flash/display/DisplayClasses.h"
#include "fx/as3/classes/flash/display/DisplayHost.h"
#include "fx/as3/classes/flash/display/DisplayMembers.h"
#include "fx/as3/classes/flash/filters/RenderFilterHolder.h"
#include "fx/as3/classes/flash/geom/TransformTarget.h"
#include "fx/as3/vm/RefCountCollector.h"
#include "fx/as3/vm/SparseArray.h"
#include "fx/core/DisplayObjContainer.h"
#include "fx/core/MovieImpl.h"
#include "fx/core/Sprite.h"
#include "render/Filters.h"

#include <cmath>
#include <cstring>
#include <iterator>

namespace Lodestone::Fx::AS3
{

namespace instance
{

// Implements the script side of display objects in two layers. The instance classes tie a script
// object to its runtime object: CreateStageObject goes through MakeStageObject, which asks the
// DisplayHost for an object once and returns the same one from then on. The free functions further
// down are the bodies of the DisplayObject members; they fetch the runtime object from the
// receiver, convert the values and forward, and do nothing useful without one. The InstanceMethods
// table binds those bodies to their script names, and the descriptors at the end publish it.
// Garbage collection runs through the ForEachChild_GC overrides, each of which calls its base
// first.
DisplayObject::~DisplayObject()
{
    // Dying inside a collection: the display object (and what it holds) goes once the collection
    // is over, not while the collector walks its lists.
    RefCountCollector* collector = GetCollector();
    // Outside a collection nothing is deferred, and the reference simply goes with the pDispObj
    // member.
    if (pDispObj && collector && (collector->GetFlags() & RefCountCollector::Flag_Collecting))
    {
        Ptr<RefCountCollector::DeferredReleaseHolder> holder;
        // Adopt takes over the reference that comes with new, so the local pointer does not add a
        // second one. The holder carries the display object past the end of this destructor.
        holder.Adopt(new RefCountCollector::DeferredReleaseHolder(nullptr, pDispObj.GetPtr()));
        if (holder) collector->AddDeferredRelease(holder.GetPtr());
    }
}

// Reports the script references this object holds to the collector. A counted reference that is
// left out here would keep a cycle through it from being recognized, so a new script reference in
// the class needs its own Visit.
void DisplayObject::ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor)
{
    EventDispatcher::ForEachChild_GC(collector, visitor);
    pLoaderInfo.Visit(collector, visitor);
}

// Tries to make the runtime object first, so that it exists before the base constructor runs.
// Error 2012 needs both conditions: no runtime object, and DisplayObject as the nearest native
// class. A script class that extends DisplayObject directly therefore fails, while another native
// class whose host is missing carries on without a runtime object.
void DisplayObject::AS3Constructor(unsigned argc, const Value* argv)
{
    // DisplayObject itself makes no display object, and its members would have nothing to work on.
    if (!CreateStageObject() && Classes::NearestNativeClass(*this) == &Classes::DisplayObjectInfo)
    {
        Classes::ThrowArgumentError(GetVM(), 2012);
        return;
    }
    EventDispatcher::AS3Constructor(argc, argv);
}

// Can be called repeatedly: once a runtime object is bound it is returned as it is and kind is
// ignored. Without a host, or when the host cannot make the object, the answer is null and a later
// call tries again.
Fx::DisplayObject* DisplayObject::MakeStageObject(DisplayHost::Kind kind)
{
    if (Fx::DisplayObject* made = GetDisplayObject()) return made;
    DisplayHost* host = DisplayHost::Of(GetVM());
    if (!host) return nullptr;
    Ptr<Fx::DisplayObject> made;
    // The host hands over one reference, which Adopt takes without adding another. When made goes
    // out of scope that reference is dropped, so the returned raw pointer lives on the one
    // SetDisplayObject keeps for this script object.
    made.Adopt(host->CreateDisplayObjectFor(*this, kind));
    SetDisplayObject(made.GetPtr());
    return made.GetPtr();
}

void InteractiveObject::ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor)
{
    DisplayObject::ForEachChild_GC(collector, visitor);
    ContextMenu.Visit(collector, visitor);
}

// Rejects the two abstract classes that the check in DisplayObject::AS3Constructor does not cover.
// The test comes before any runtime object is made and applies even if one is already bound. A
// script class that extends DisplayObjectContainer directly is refused as well, since its nearest
// native class is the container itself.
void InteractiveObject::AS3Constructor(unsigned argc, const Value* argv)
{
    const ClassInfo* native = Classes::NearestNativeClass(*this);
    if (native == &Classes::InteractiveObjectInfo || native == &Classes::DisplayObjectContainerInfo)
    {
        Classes::ThrowArgumentError(GetVM(), 2012);
        return;
    }
    DisplayObject::AS3Constructor(argc, argv);
}

// Reports the script objects of the children, but only when this script object is what keeps the
// runtime container alive.
void DisplayObjectContainer::ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor)
{
    InteractiveObject::ForEachChild_GC(collector, visitor);
    Fx::DisplayObject* d = GetDisplayObject();
    // The flag is what makes the static_cast below valid, since that cast checks nothing at run
    // time.
    if (!d || !(d->Flags & Fx::DisplayObjectBase::Flag_Container)) return;
    // Owned by this object alone, or also by its parent's list (whose own script object then
    // reported this one): the children go when this object goes.
    if (d->GetRefCount() != 1 + (d->Parent ? 1 : 0)) return;
    if (AvmDisplayObjContainer* view = static_cast<Fx::DisplayObjContainer*>(d)->GetAvmObjContainer())
        view->VisitChildScriptObjects(collector, visitor);
}

void Sprite::ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor)
{
    DisplayObjectContainer::ForEachChild_GC(collector, visitor);
    Graphics.Visit(collector, visitor);
}

// Finishes a sprite on both ways of creation. With runtime true the display object is already
// bound and is only fetched; with false it is made here through the host.
void Sprite::InitAfterCreation(bool runtime)
{
    DisplayObject::InitAfterCreation(runtime);
    Fx::DisplayObject* made = runtime ? GetDisplayObject() : CreateStageObject();
    // The result is null when the machine has no host, so both the pointer and the sprite flag are
    // checked before the cast.
    if (!made || !(made->Flags & Fx::DisplayObjectBase::Flag_Sprite)) return;
    auto* sprite = static_cast<Fx::Sprite*>(made);
    if (!runtime && !sprite->Parent)
    {
        // An unparented script-made sprite still plays its timeline.
        if (!sprite->IsInPlayList()) sprite->AddToPlayList();
        // Comes after AddToPlayList, so the sprite is already a member of the play list at this
        // point.
        sprite->ModifyOptimizedPlayList();
    }
    // Applies on both paths, so a clip from the timeline and one made by a script carry the same
    // flag.
    if (IsMovieClip()) sprite->Flags |= Fx::DisplayObjectBase::Flag_MovieClip;
}

// Does not call the base constructors, so their 2012 checks play no part for sprites. A sprite
// made by a script gets its display object here; one made by the runtime, or already bound, skips
// that step. Both then run their first frame from the constructor.
void Sprite::AS3Constructor(unsigned, const Value*)
{
    if (!WasCreatedByRuntime() && !GetDisplayObject()) InitAfterCreation(false);
    Fx::DisplayObject* made = GetDisplayObject();
    if (made && (made->Flags & Fx::DisplayObjectBase::Flag_Sprite))
        static_cast<Fx::Sprite*>(made)->ExecuteFirstFrame();
}

Fx::DisplayObject* Sprite::CreateStageObject()
{
    // The kind is fixed when the object is made: MakeStageObject returns an existing object
    // without looking at this choice again.
    return MakeStageObject(IsMovieClip() ? DisplayHost::Kind::MovieClip : DisplayHost::Kind::Sprite);
}

void Shape::ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor)
{
    DisplayObject::ForEachChild_GC(collector, visitor);
    Graphics.Visit(collector, visitor);
}

// Leaves out the base constructor as Sprite does. If no runtime object can be made, the shape
// still exists, and its members find nothing to act on.
void Shape::AS3Constructor(unsigned, const Value*)
{
    CreateStageObject();
}

Fx::DisplayObject* Shape::CreateStageObject()
{
    return MakeStageObject(DisplayHost::Kind::Shape);
}

// Never makes a display object itself. An instance from the timeline is bound before its
// constructor runs and passes; one that a script makes with new has no display object and gets
// error 2012.
void TimelineOnlyObject::AS3Constructor(unsigned argc, const Value* argv)
{
    if (!GetDisplayObject())
    {
        Classes::ThrowArgumentError(GetVM(), 2012);
        return;
    }
    DisplayObject::AS3Constructor(argc, argv);
}

// The runtime button has to exist before the loop, because SetState passes content on only when
// there is one. Arguments map to states by position: with two arguments only up (0) and over (1)
// are set. A null or an argument that is not a display object leaves its state untouched, and
// arguments after the fourth are ignored.
void SimpleButton::AS3Constructor(unsigned argc, const Value* argv)
{
    CreateStageObject();
    for (unsigned i = 0; i < argc && i < 4; ++i)
        if (auto* state = Classes::NativeOf<DisplayObject>(argv[i])) SetState(i, state);
}

Fx::DisplayObject* SimpleButton::CreateStageObject()
{
    return MakeStageObject(DisplayHost::Kind::Button);
}

// Sets one of the four states on the runtime button and keeps the script object beside it. An
// index of 4 or more is ignored, which also guards the States array.
void SimpleButton::SetState(unsigned index, Object* object)
{
    if (index >= 4) return;
    if (DisplayHost* host = DisplayHost::Of(GetVM()); host && GetDisplayObject())
    {
        auto* display = dynamic_cast<DisplayObject*>(object);
        // CreateStageObject gives content that has no runtime object yet the chance to get one.
        // Null, or an object that is not a display object, empties the state.
        host->SetButtonState(GetDisplayObject(), index, display ? display->CreateStageObject() : nullptr);
    }
    // Happens even without a host or runtime button, so the script-side reference is kept in
    // either case.
    States[index] = object;
}

} // namespace instance

namespace Classes
{

// Walks from the object's own traits towards the root and returns the first class descriptor it
// meets, or null when there is none. For a script class Hero that extends Sprite the answer is the
// address of SpriteInfo, so callers compare descriptors by address.
const ClassInfo* NearestNativeClass(const Object& object)
{
    for (Traits* t = &object.GetTraits(); t; t = t->GetParent())
        if (t->IsInstanceTraits())
            if (const ClassInfo* info = static_cast<InstanceTraits*>(t)->GetClassInfo()) return info;
    return nullptr;
}

// Goes from a runtime object to its script object through the binding; a null object or a missing
// binding gives null. Callers that only inspect pass create as false, and those that return the
// object to a script pass true.
Object* ScriptObjectOf(Fx::DisplayObjectBase* object, bool create)
{
    AvmDisplayObj* binding = object ? object->GetBinding() : nullptr;
    return binding ? binding->GetScriptObject(create) : nullptr;
}

Fx::DisplayObject* DisplayObjectOf(const Value& v)
{
    auto* d = NativeOf<instance::DisplayObject>(v);
    return d ? d->GetDisplayObject() : nullptr;
}

namespace DisplayMembers
{

// Gives null both for a receiver without a runtime object and for one that is not interactive. The
// flag has to be tested first because the static_cast would accept any display object.
Fx::InteractiveObject* InteractiveOf(const Value& self)
{
    Fx::DisplayObject* d = RuntimeOf(self);
    return d && (d->Flags & Fx::DisplayObjectBase::Flag_Interactive) ? static_cast<Fx::InteractiveObject*>(d)
                                                                     : nullptr;
}

Fx::DisplayObjContainer* ContainerOf(const Value& self)
{
    Fx::DisplayObject* d = RuntimeOf(self);
    return d && (d->Flags & Fx::DisplayObjectBase::Flag_Container) ? static_cast<Fx::DisplayObjContainer*>(d)
                                                                   : nullptr;
}

SPtr<Object> MakeGeometry(VM& vm, const char* className, std::initializer_list<double> args)
{
    return Geom::Make(vm, className, args);
}

// Looks the name up as a public property, so a getter on the object may run and raise an
// exception. That exception stays pending: callers have to test vm.IsException() before they use
// the numbers. While one is pending, further reads give NaN too.
double ReadNumberField(VM& vm, Object& object, const char* name)
{
    const Multiname mn(&vm.GetPublicNamespace(),
                       Value::ConstructString(vm.GetStringManager().CreateConstString(name)));
    Value v;
    double d = std::nan("");
    if (!object.GetProperty(mn, v) || vm.IsException() || !v.ToNumber(d)) return std::nan("");
    return d;
}

bool NullArgument(VM& vm, const Value& v)
{
    if (!v.IsNull() && !v.IsUndefined()) return false;
    ThrowTypeError(vm, 2007);
    return true;
}

} // namespace DisplayMembers

namespace
{

using namespace DisplayMembers;

// Twips in one pixel: 2.5 pixels become 50 twips. The factor 0.05 in the getters is its inverse.
constexpr double Twips = 20.0;

// Gives NaN when the argument is missing. The setters do not filter it, so NaN reaches the runtime
// object's own setter.
double ArgNumber(unsigned argc, const Value* argv)
{
    double v = std::nan("");
    if (argc) (void)argv[0].ToNumber(v);
    return v;
}

// ---- numeric properties: getter factor, setter factor

template <double (Fx::DisplayObjectBase::*Get)() const, int Divisor>
void NumberGetter(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<double> r(vm, result);
    // A divisor of 1 passes the value through unchanged, as for x and width. With 100, as for
    // scaleX, a runtime value of 150 percent reads as 1.5.
    if (Fx::DisplayObject* d = RuntimeOf(self)) r.Set(Divisor == 1 ? (d->*Get)() : (d->*Get)() / Divisor);
}

// The reverse of NumberGetter: scaleX = 1.5 is stored as 150, and z = 3 as 60 because z uses the
// factor 20. The member pointer and the factor are template arguments, so each table row gets its
// own plain function.
template <void (Fx::DisplayObjectBase::*Set)(double), int Factor>
void NumberSetter(const ThunkInfo&, VM&, const Value& self, Value&, unsigned argc, const Value* argv)
{
    if (Fx::DisplayObject* d = RuntimeOf(self)) (d->*Set)(ArgNumber(argc, argv) * Factor);
}

// The runtime keeps z in twips, whereas x and y are passed through with a factor of 1. A stored 60
// reads as 3, which matches the factor of 20 in the z setter.
void GetZ(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<double> r(vm, result);
    if (Fx::DisplayObject* d = RuntimeOf(self)) r.Set(d->GetZ() * 0.05);
}

// The runtime counts alpha in percent, so 50 reads as 0.5.
void GetAlpha(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<double> r(vm, result);
    if (Fx::DisplayObject* d = RuntimeOf(self)) r.Set(d->GetAlpha() / 100.0);
}

void SetAlpha(const ThunkInfo&, VM&, const Value& self, Value&, unsigned argc, const Value* argv)
{
    // The value is not clamped here: 2 arrives at the runtime object as 200.
    if (Fx::DisplayObject* d = RuntimeOf(self)) d->SetAlpha(ArgNumber(argc, argv) * 100.0);
}

void GetVisible(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<bool> r(vm, result);
    if (Fx::DisplayObject* d = RuntimeOf(self)) r.Set(d->GetVisible());
}

void SetVisible(const ThunkInfo&, VM&, const Value& self, Value&, unsigned argc, const Value* argv)
{
    // Unlike the numeric setters, a call without an argument changes nothing.
    if (Fx::DisplayObject* d = RuntimeOf(self); d && argc) d->SetVisible(argv[0].ToBoolean());
}

// ---- blend modes

// Indexed by the runtime code; 0 and 1 both read "normal".
constexpr const char* BlendNames[] = {"normal",  "normal", "layer",      "multiply", "screen",
                                      "lighten", "darken", "difference", "add",      "subtract",
                                      "invert",  "alpha",  "erase",      "overlay",  "hardlight"};

void GetBlendMode(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<ASString> r(vm, result);
    Fx::DisplayObject* d = RuntimeOf(self);
    if (!d) return;
    const uint8_t code = d->GetBlendMode();
    // The bound check keeps a code beyond the last name, 14 for "hardlight", from indexing outside
    // the array; no string is set for it.
    if (code < std::size(BlendNames)) r.Set(vm.GetStringManager().CreateConstString(BlendNames[code]));
}

// Turns a blend-mode name into its runtime code. An unknown name raises no error but selects code
// 0, which reads back as "normal".
void SetBlendMode(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned argc, const Value* argv)
{
    Fx::DisplayObject* d = RuntimeOf(self);
    if (!d || !argc) return;
    const ASString name = ConvertArg<ASString>(vm, argv[0]);
    uint8_t code = 0;
    // Starts at 1, so "normal" itself gives code 1 and 0 is left for names without a match.
    // "multiply" gives 3, while "Multiply" gives 0 because the comparison is case-sensitive. The
    // length test refuses a string with an embedded null character, where strcmp would stop early
    // and report a match.
    for (uint8_t i = 1; i < std::size(BlendNames); ++i)
        if (std::strcmp(name.ToCStr(), BlendNames[i]) == 0 && name.GetSize() == std::strlen(BlendNames[i]))
        {
            code = i;
            break;
        }
    d->SetBlendMode(code);
}

// ---- filters

struct FilterClass
{
    uint32_t Type;
    const char* Name;
};
// Links the runtime filter types with their script classes in both directions: GetFilters picks
// the class to construct, and IsFilterInstance decides what the setter accepts. A filter type
// missing here reads as null in the filters array.
constexpr FilterClass FilterClasses[] = {
    {Render::Filter_Blur, "flash.filters.BlurFilter"},
    {Render::Filter_DropShadow, "flash.filters.DropShadowFilter"},
    {Render::Filter_Glow, "flash.filters.GlowFilter"},
    {Render::Filter_Bevel, "flash.filters.BevelFilter"},
    {Render::Filter_GradientGlow, "flash.filters.GradientGlowFilter"},
    {Render::Filter_GradientBevel, "flash.filters.GradientBevelFilter"},
    {Render::Filter_ColorMatrix, "flash.filters.ColorMatrixFilter"},
    {Render::Filter_DisplacementMap, "flash.filters.DisplacementMapFilter"},
};

// Whether object is an instance of one of the filter classes themselves (not of a subclass, and
// not of a class elsewhere that only shares a name).
bool IsFilterInstance(VM& vm, Object& object)
{
    const Traits& traits = object.GetTraits();
    for (const FilterClass& f : FilterClasses)
    {
        // Looks the class up in the user's application domain on each call, so nothing is cached
        // between calls.
        Class* c =
            vm.GetClassTraitsByName(vm.GetStringManager().CreateConstString(f.Name), *vm.GetUserAppDomain());
        // A failed lookup must not surface as a script error from the filters setter; the loop
        // goes on with the next class.
        if (vm.IsException()) vm.ClearException();
        // Compares the address of the traits, not the name. A subclass has traits of its own and
        // therefore does not match.
        if (c && &c->GetClassTraits().GetInstanceTraits() == &traits) return true;
    }
    return false;
}

void GetCacheAsBitmap(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<bool> r(vm, result);
    // Answers from the presence of a filter set and not from the cache setting, so an object that
    // has a filter set reads true even if no script turned caching on.
    if (Fx::DisplayObject* d = RuntimeOf(self)) r.Set(d->GetFilters() != nullptr);
}

void SetCacheAsBitmap(const ThunkInfo&, VM&, const Value& self, Value&, unsigned argc, const Value* argv)
{
    if (Fx::DisplayObject* d = RuntimeOf(self); d && argc) d->SetCacheAsBitmap(argv[0].ToBoolean());
}

// Builds a new array of new filter objects on each read, so changing the array or a filter in it
// does not touch the display object until the script assigns filters again.
void GetFilters(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    Fx::DisplayObject* d = RuntimeOf(self);
    Value array;
    // Without a runtime object, or when the array cannot be made, the result is left as it came
    // in. An object without a filter set gives an empty array instead.
    if (!d || !vm.MakeArray(array)) return;
    Object& out = *static_cast<Object*>(array.GetObject());
    if (const Render::FilterSet* set = d->GetFilters())
        for (uint32_t i = 0; i < set->GetFilterCount(); ++i)
        {
            const Render::Filter* filter = set->GetFilter(i);
            // The cache-as-bitmap entry stands in the same set as the filters but has no script
            // class, so it is left out rather than reported as null.
            if (!filter || filter->Type == Render::Filter_CacheAsBitmap) continue;
            const FilterClass* cls = nullptr;
            for (const FilterClass& f : FilterClasses)
                if (f.Type == filter->Type) cls = &f;
            // A type that FilterClasses does not know keeps its place as null, so the filters
            // after it do not move up.
            if (!cls)
            {
                Value none;
                none.SetNull();
                (void)vm.PushToArray(out, none);
                continue;
            }
            SPtr<Object> made;
            if (!vm.ConstructInstanceByName(made, vm.GetStringManager().CreateConstString(cls->Name), 0,
                                            nullptr))
                continue;
            if (auto* holder = dynamic_cast<RenderFilterHolder*>(made.GetPtr()))
            {
                // The script object gets a clone, because sharing the live filter would let a
                // script edit it behind the display object's back. Adopt takes over the clone's
                // reference.
                Ptr<Render::Filter> copy;
                copy.Adopt(filter->Clone());
                holder->SetRenderFilter(copy.GetPtr());
            }
            (void)vm.PushToArray(out, Value::ConstructObject(made.GetPtr()));
        }
    result = array;
}

// Builds a complete new set and replaces the old one with it; filters are never added to the
// existing set.
void SetFilters(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned argc, const Value* argv)
{
    Fx::DisplayObject* d = RuntimeOf(self);
    if (!d) return;
    Ptr<Render::FilterSet> set;
    set.Adopt(new Render::FilterSet());
    if (!set) return;
    // Anything but an array, null included, leaves the new set without filters and so removes the
    // ones in place.
    if (instance::Array* array = argc ? AsArray(argv[0]) : nullptr)
    {
        // Clones are made on the movie's heap when the object belongs to a movie; otherwise a null
        // heap is passed to Clone.
        Fx::MovieImpl* movie = d->FindMovieImpl();
        MemoryHeap* heap = movie ? movie->GetHeap() : nullptr;
        const SparseArray& items = array->GetStorage();
        for (uint64_t i = 0; i < items.GetLength(); ++i)
        {
            Object* element = ObjectOf(items.At(i));
            // Unsuitable entries are skipped without an error: [blur, null, glow] gives a set of
            // two filters, in the same order.
            if (!element || !IsFilterInstance(vm, *element)) continue;
            auto* holder = dynamic_cast<RenderFilterHolder*>(element);
            const Render::Filter* filter = holder ? holder->GetRenderFilter() : nullptr;
            if (!filter) continue;
            Ptr<Render::Filter> copy;
            // Copies the filter, so later changes to the script's filter object do not reach the
            // display object.
            copy.Adopt(filter->Clone(heap));
            set->AddFilter(copy.GetPtr());
        }
    }
    // The cache setting travels with the set, so it is copied over before the replacement; without
    // this line assigning filters would lose cacheAsBitmap.
    set->SetCacheAsBitmap(d->GetCacheAsBitmap());
    d->SetFilters(set.GetPtr());
    d->SetAcceptAnimMoves(false);
}

// ---- names and relatives

void GetName(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    Fx::DisplayObject* d = RuntimeOf(self);
    if (!d)
    {
        result.SetNull();
        return;
    }
    const ASString name = d->GetName();
    // Tells a name that was never set from one set to the empty string. SetName clears the
    // default-name flag, so after name = "" the getter gives "" and not null.
    if (name.GetSize() == 0 && (d->DisplayFlags & Fx::DisplayObject::DFlag_DefaultName))
        result.SetNull();
    else
        result.SetString(vm.GetStringManager().CreateStringN(name.ToCStr(), name.GetSize()));
}

void SetName(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned argc, const Value* argv)
{
    Fx::DisplayObject* d = RuntimeOf(self);
    if (!d || !argc) return;
    // Bit 0: placed by a timeline (the Stage and loaded roots carry it too).
    if (d->DisplayFlags & Fx::DisplayObject::DFlag_Stage)
    {
        ThrowTypeError(vm, 1074);
        return;
    }
    const ASString name = ConvertArg<ASString>(vm, argv[0]);
    // The name is made by the display object's own string manager, not by the script machine's.
    // The length is passed on, so an embedded null character does not cut the name short.
    ASStringManager* strings = d->GetStringManager();
    if (!strings) return;
    d->SetName(strings->CreateStringN(name.ToCStr(), name.GetSize()));
    // Cleared last, once the name is in place; if there is no string manager the function has
    // already returned and the flag stays.
    d->DisplayFlags &= uint16_t(~Fx::DisplayObject::DFlag_DefaultName);
}

void GetParent(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    result.SetNull();
    Fx::DisplayObject* d = RuntimeOf(self);
    // Passes false, so a parent that has no script object yet reads as null instead of getting one
    // made for it.
    Object* parent = d ? ScriptObjectOf(d->Parent, false) : nullptr;
    ClassTraits* container = vm.GetClassTraitsByInfo(DisplayObjectContainerType);
    // The property is typed as DisplayObjectContainer, so a parent whose script object is of
    // another type is hidden and null stays in the result.
    if (parent && container && vm.IsOfType(Value::ConstructObject(parent), *container))
        result.SetObject(parent);
}

// A loaded movie's root: its script object holds a loaderInfo, or it roots a movie's definitions
// below the Stage (the Stage, at the top, roots them too).
bool IsLoadedRoot(Fx::DisplayObjectBase* o)
{
    // Asks for an existing script object only, so walking up the tree does not create script
    // objects along the way.
    if (auto* d = dynamic_cast<instance::DisplayObject*>(ScriptObjectOf(o, false)); d && d->HasLoaderInfo())
        return true;
    if (!(o->Flags & Fx::DisplayObjectBase::Flag_Container)) return false;
    auto* container = static_cast<Fx::DisplayObjContainer*>(o);
    // The parent test keeps the Stage out, as it has definitions but nothing above it. Without the
    // test, root would run up to the Stage for objects outside any loaded movie.
    return container->RootDefNode && container->Parent;
}

// Starts with the object itself, so a loaded root is its own root. A null object, or a tree
// without a loaded root, gives null.
Fx::DisplayObjectBase* FindLoadedRoot(Fx::DisplayObjectBase* object)
{
    for (Fx::DisplayObjectBase* o = object; o; o = o->Parent)
        if (IsLoadedRoot(o)) return o;
    return nullptr;
}

void GetRoot(const ThunkInfo&, VM&, const Value& self, Value& result, unsigned, const Value*)
{
    Fx::DisplayObjectBase* root = FindLoadedRoot(RuntimeOf(self));
    // Passes true because the root goes to the script, which needs a script object for it.
    result.SetObject(ScriptObjectOf(root, true));
}

void GetLoaderInfo(const ThunkInfo&, VM&, const Value& self, Value& result, unsigned, const Value*)
{
    result.SetNull();
    auto* d = NativeOf<instance::DisplayObject>(self);
    if (!d) return;
    // A loaderInfo held by the object itself wins; otherwise the one of the nearest loaded root is
    // used, provided that root already has a script object.
    if (d->HasLoaderInfo())
    {
        result.SetObject(d->GetLoaderInfo());
        return;
    }
    if (auto* root = dynamic_cast<instance::DisplayObject*>(
            ScriptObjectOf(FindLoadedRoot(d->GetDisplayObject()), false)))
        result.SetObject(root->GetLoaderInfo());
}

void GetStage(const ThunkInfo&, VM&, const Value& self, Value& result, unsigned, const Value*)
{
    result.SetNull();
    Fx::DisplayObject* d = RuntimeOf(self);
    AvmDisplayObj* binding = d ? d->GetBinding() : nullptr;
    // Without this test the top of a detached tree would be returned as the stage. For a sprite
    // inside a container that was never added, that would be the container.
    if (!binding || !binding->IsAttachedToStage()) return;
    Fx::DisplayObjectBase* top = d;
    while (top->Parent)
        top = top->Parent;
    result.SetObject(ScriptObjectOf(top, true));
}

// ---- masks, scroll rectangle, scale-9 grid

void GetMask(const ThunkInfo&, VM&, const Value& self, Value& result, unsigned, const Value*)
{
    Fx::DisplayObject* d = RuntimeOf(self);
    result.SetObject(d ? ScriptObjectOf(d->GetMask(), true) : nullptr);
}

void SetMask(const ThunkInfo&, VM&, const Value& self, Value&, unsigned argc, const Value* argv)
{
    Fx::DisplayObject* d = RuntimeOf(self);
    if (!d || !argc) return;
    Fx::DisplayObject* mask = nullptr;
    // Makes the mask's runtime object if it has none yet. Null, or a value that is not a display
    // object, keeps mask null and removes the current mask.
    if (auto* m = NativeOf<instance::DisplayObject>(argv[0])) mask = m->CreateStageObject();
    d->SetMask(mask, true);
}

// Halves go away from zero: 2.5 gives 3 and -2.5 gives -3.
double RoundHalfAway(double v)
{
    return std::round(v);
}

void GetScrollRect(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    result.SetNull();
    Fx::DisplayObject* d = RuntimeOf(self);
    if (!d || !d->ScrollRect) return;
    // The runtime stores edges in twips: left, top, right, bottom. The script rectangle wants a
    // position and a size, so {20, 40, 220, 140} reads as x 1, y 2, width 10, height 5. Each of
    // the four values is rounded to a whole pixel, which GetScale9Grid does not do.
    const double* r = d->ScrollRect->Rect;
    SPtr<Object> rect =
        MakeGeometry(vm, "flash.geom.Rectangle",
                     {RoundHalfAway(r[0] * 0.05), RoundHalfAway(r[1] * 0.05),
                      RoundHalfAway((r[2] - r[0]) * 0.05), RoundHalfAway((r[3] - r[1]) * 0.05)});
    result.SetObject(rect.GetPtr());
}

void SetScrollRect(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned argc, const Value* argv)
{
    Fx::DisplayObject* d = RuntimeOf(self);
    if (!d || !argc) return;
    Object* r = ObjectOf(argv[0]);
    // Null, or any value without an object, removes the scroll rectangle.
    if (!r)
    {
        d->SetScrollRect(nullptr);
        return;
    }
    const double x = ReadNumberField(vm, *r, "x"), y = ReadNumberField(vm, *r, "y");
    const double w = ReadNumberField(vm, *r, "width"), h = ReadNumberField(vm, *r, "height");
    // The reads may run script getters, so the check comes before anything is applied, and an
    // exception leaves the old rectangle in place.
    if (vm.IsException()) return;
    // Turns position and size into edges: x 10, y 5, width 100, height 50 become {200, 100, 2200,
    // 1100}.
    const double rect[4] = {x * Twips, y * Twips, (x + w) * Twips, (y + h) * Twips};
    d->SetScrollRect(rect);
}

void GetScale9Grid(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    result.SetNull();
    Fx::DisplayObject* d = RuntimeOf(self);
    if (!d) return;
    const Render::RectF g = d->GetScale9Grid();
    // A grid without width or without height counts as no grid and reads as null.
    if (g.x1 >= g.x2 || g.y1 >= g.y2) return;
    SPtr<Object> rect = MakeGeometry(vm, "flash.geom.Rectangle",
                                     {g.x1 * 0.05, g.y1 * 0.05, (g.x2 - g.x1) * 0.05, (g.y2 - g.y1) * 0.05});
    result.SetObject(rect.GetPtr());
}

void SetScale9Grid(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned argc, const Value* argv)
{
    Fx::DisplayObject* d = RuntimeOf(self);
    if (!d || !argc) return;
    Render::RectF g;
    // For null the block is skipped and the rectangle goes on as constructed.
    if (Object* r = ObjectOf(argv[0]))
    {
        g.x1 = float(ReadNumberField(vm, *r, "x") * Twips);
        g.y1 = float(ReadNumberField(vm, *r, "y") * Twips);
        // Adds to the left edge that is already in twips: x 5 and width 10 give 100 and 300.
        g.x2 = g.x1 + float(ReadNumberField(vm, *r, "width") * Twips);
        g.y2 = g.y1 + float(ReadNumberField(vm, *r, "height") * Twips);
        // Returns before SetScale9Grid, so a getter that throws leaves the old grid in effect.
        if (vm.IsException()) return;
    }
    d->SetScale9Grid(g);
}

// ---- transform

void GetTransform(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    result.SetNull();
    Fx::DisplayObject* d = RuntimeOf(self);
    if (!d) return;
    SPtr<Object> made = MakeGeometry(vm, "flash.geom.Transform", {});
    // The new Transform is tied to the runtime object rather than filled with a copy of its
    // values. Each read makes another Transform, so two reads do not give the same object.
    if (auto* target = dynamic_cast<TransformTarget*>(made.GetPtr())) target->SetTransformObject(d);
    result.SetObject(made.GetPtr());
}

void SetTransform(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned argc, const Value* argv)
{
    Fx::DisplayObject* d = RuntimeOf(self);
    if (!d || !argc || NullArgument(vm, argv[0])) return;
    // The values come from the display object that the given Transform is bound to, as it stands
    // now. A Transform without such an object changes nothing.
    auto* target = dynamic_cast<TransformTarget*>(ObjectOf(argv[0]));
    Fx::DisplayObject* source = target ? target->GetTransformObject() : nullptr;
    if (!source) return;
    d->SetCxform(source->GetCxform());
    // The receiver decides which matrix is copied: a 3D receiver takes the 3D matrix of the
    // source, whatever kind of object the source is.
    if (d->Is3D())
        d->SetMatrix3D(source->GetMatrix3D());
    else
        d->SetMatrix(source->GetMatrix());
    Render::Matrix3x4 view;
    // The view matrix, and the projection below, are copied only when the source reports one;
    // otherwise the receiver keeps its own.
    if (source->GetViewMatrix3D(&view, false)) d->SetViewMatrix3D(view);
    Render::Matrix4x4 projection;
    if (source->GetProjectionMatrix3D(&projection, false)) d->SetProjectionMatrix3D(projection);
}

// ---- bounds, coordinates and hit tests

Render::RectF LocalBounds(const Fx::DisplayObject& d, bool strokes)
{
    // The identity matrix keeps the box in the object's own coordinates. With strokes the line
    // widths count, as getBounds wants; without them only the shape does, as for getRect.
    return strokes ? d.GetBounds(Render::Matrix2x4::Identity) : d.GetRectBounds(Render::Matrix2x4::Identity);
}

template <bool Strokes>
void GetBoundsIn(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned argc, const Value* argv)
{
    result.SetNull();
    Fx::DisplayObject* d = RuntimeOf(self);
    if (!d) return;
    Render::Matrix2x4 m;
    Fx::DisplayObject* target = argc ? DisplayObjectOf(argv[0]) : nullptr;
    // Without a target, or with the object itself as target, no matrices are combined and the box
    // stays in the object's own coordinates.
    if (target && target != d)
    {
        Render::Matrix2x4 world, targetWorld;
        d->GetWorldMatrix(&world);
        target->GetWorldMatrix(&targetWorld);
        // Applies the object's world matrix first and then undoes the target's, which leads from
        // local to world to target coordinates. The other order would give a wrong box as soon as
        // either one is rotated or scaled.
        m.SetToAppend(world, targetWorld.GetInverse());
    }
    // The result is the upright box around the transformed box, so it grows with rotation: a
    // square 100 wide, turned by 45 degrees, gives a box about 141 wide.
    const Render::RectF b = m.EncloseTransform(LocalBounds(*d, Strokes));
    SPtr<Object> rect = MakeGeometry(vm, "flash.geom.Rectangle",
                                     {b.x1 * 0.05, b.y1 * 0.05, (b.x2 - b.x1) * 0.05, (b.y2 - b.y1) * 0.05});
    result.SetObject(rect.GetPtr());
}

// The x and y fields of a point argument in twips; false (TypeError 2007 for null) without one.
bool PointArgument(VM& vm, unsigned argc, const Value* argv, float& x, float& y)
{
    // A missing argument gives false without an error, while null also raises 2007. The callers
    // have set their result to null beforehand and just return.
    if (!argc || NullArgument(vm, argv[0])) return false;
    Object* p = ObjectOf(argv[0]);
    if (!p) return false;
    x = float(ReadNumberField(vm, *p, "x") * Twips);
    y = float(ReadNumberField(vm, *p, "y") * Twips);
    // Covers an exception from either field, so x and y may only be used when the answer is true.
    return !vm.IsException();
}

void SetPointResult(VM& vm, Value& result, Render::PointF p)
{
    SPtr<Object> point = MakeGeometry(vm, "flash.geom.Point", {p.x * 0.05, p.y * 0.05});
    result.SetObject(point.GetPtr());
}

// Converts the point to twips, lets the runtime object map it, and converts back to pixels. The
// result is set to null first, so each early return leaves null behind.
void GlobalToLocal(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned argc,
                   const Value* argv)
{
    result.SetNull();
    Fx::DisplayObject* d = RuntimeOf(self);
    float x = 0, y = 0;
    if (!d || !PointArgument(vm, argc, argv, x, y)) return;
    Render::PointF out;
    d->GlobalToLocal(&out, Render::PointF{x, y});
    SetPointResult(vm, result, out);
}

void LocalToGlobal(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned argc,
                   const Value* argv)
{
    result.SetNull();
    Fx::DisplayObject* d = RuntimeOf(self);
    float x = 0, y = 0;
    if (!d || !PointArgument(vm, argc, argv, x, y)) return;
    Render::PointF out;
    // A plain point has no depth, so it is taken to lie at z 0 of the object.
    d->LocalToGlobal(&out, x, y, 0.0f);
    SetPointResult(vm, result, out);
}

void Local3DToGlobal(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned argc,
                     const Value* argv)
{
    result.SetNull();
    Fx::DisplayObject* d = RuntimeOf(self);
    float x = 0, y = 0;
    if (!d || !PointArgument(vm, argc, argv, x, y)) return;
    // PointArgument has already refused an argument without an object, so the dereference holds
    // here.
    const float z = float(ReadNumberField(vm, *ObjectOf(argv[0]), "z") * Twips);
    if (vm.IsException()) return;
    Render::PointF out;
    d->LocalToGlobal(&out, x, y, z);
    SetPointResult(vm, result, out);
}

void GlobalToLocal3D(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned argc,
                     const Value* argv)
{
    result.SetNull();
    Fx::DisplayObject* d = RuntimeOf(self);
    float x = 0, y = 0;
    if (!d || !PointArgument(vm, argc, argv, x, y)) return;
    Render::PointF out;
    d->GlobalToLocal(&out, Render::PointF{x, y});
    // The mapping yields only x and y, so z is filled in as 0: the point found lies in the
    // object's own plane.
    SPtr<Object> v = MakeGeometry(vm, "flash.geom.Vector3D", {out.x * 0.05, out.y * 0.05, 0.0});
    result.SetObject(v.GetPtr());
}

bool IsPoint(const Render::RectF& r)
{
    // Both width and height must be zero. A flat line from (0, 0) to (100, 0) is not a point and
    // can still be hit.
    return r.x1 == r.x2 && r.y1 == r.y2;
}

// Compares the world boxes of the two objects and not their shapes, so rotated objects may report
// a hit although their drawings do not touch.
void HitTestObject(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned argc,
                   const Value* argv)
{
    ThunkResult<bool> r(vm, result);
    Fx::DisplayObject* d = RuntimeOf(self);
    if (!d) return;
    const Render::RectF own = LocalBounds(*d, true);
    // An object without content has a box of no size. Transformed, it would still be a position
    // that could fall inside the other box, so it is ruled out before the comparison, as is the
    // other object below.
    if (IsPoint(own)) return;
    Fx::DisplayObject* other = argc ? DisplayObjectOf(argv[0]) : nullptr;
    if (!other) return;
    const Render::RectF theirs = LocalBounds(*other, true);
    if (IsPoint(theirs)) return;
    Render::Matrix2x4 mine, their;
    d->GetWorldMatrix(&mine);
    other->GetWorldMatrix(&their);
    const Render::RectF a = mine.EncloseTransform(own), b = their.EncloseTransform(theirs);
    // Edges that just touch count as a hit: spans 0 to 100 and 100 to 200 overlap here. Both axes
    // must overlap.
    r.Set(a.x2 >= b.x1 && b.x2 >= a.x1 && a.y2 >= b.y1 && b.y2 >= a.y1);
}

void HitTestPoint(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned argc,
                  const Value* argv)
{
    ThunkResult<bool> r(vm, result);
    Fx::DisplayObject* d = RuntimeOf(self);
    if (!d || argc < 2) return;
    const bool shape = argc > 2 && argv[2].ToBoolean();
    const Render::RectF bounds = LocalBounds(*d, true);
    if (IsPoint(bounds)) return;
    double x = 0, y = 0;
    (void)argv[0].ToNumber(x);
    (void)argv[1].ToNumber(y);
    const Render::PointF p{float(x * Twips), float(y * Twips)};
    Render::PointF local;
    // A 2D world matrix cannot undo a 3D placement, so the runtime's own mapping is used, and the
    // point test there decides alone, without the box test below.
    if (d->HasAny3D(true) && d->FindMovieImpl())
    {
        d->GlobalToLocal(&local, p);
        r.Set(d->PointTestLocal(local, shape ? 1 : 0));
        return;
    }
    Render::Matrix2x4 world;
    d->GetWorldMatrix(&world);
    // The point is brought into local coordinates instead of moving the box to world coordinates,
    // so the box test follows the object's rotation, unlike hitTestObject.
    local = world.TransformByInverse(p);
    // With a scale-9 grid active the box test is passed over and PointTestLocal decides, even when
    // no shape test was asked for.
    if (!(d->Flags & Fx::DisplayObjectBase::Flag_Scale9Active))
    {
        const bool inside =
            local.x >= bounds.x1 && local.x <= bounds.x2 && local.y >= bounds.y1 && local.y <= bounds.y2;
        // Ends most misses before the costlier shape test; points exactly on an edge count as
        // inside.
        if (!inside) return;
        if (!shape)
        {
            r.Set(true);
            return;
        }
    }
    // Reached by a shape test whose point lies in the box, and by both kinds of test on a scale-9
    // object.
    r.Set(d->PointTestLocal(local, shape ? 1 : 0));
}

// ---- members without a body

void SetOpaqueBackground(const ThunkInfo& ti, VM& vm, const Value&, Value&, unsigned argc, const Value* argv)
{
    // Null and undefined ask for no background and pass silently; any other value is reported as
    // not implemented.
    if (argc && !argv[0].IsUndefined() && !argv[0].IsNull())
        ReportNotImplemented(vm, "", DisplayObjectType.Name, ti);
}

// In these lists the first entry is the result type and the rest are the argument types in order;
// a null entry names no type.
const TypeInfo* const BlendArgs[] = {nullptr, &StringType};
const TypeInfo* const GetBoundsArgs[] = {nullptr, &DisplayObjectType};
const TypeInfo* const HitTestPointArgs[] = {&BooleanType, &NumberType, &NumberType, &BooleanType};
const TypeInfo* const HitTestObjectArgs[] = {&BooleanType, &DisplayObjectType};

using DO = Fx::DisplayObjectBase;

// Each row names the body, its types, the script name and its role. A property that can be written
// needs two rows, one with Getter() and one with Setter(), so names with a single row, such as
// parent or mouseX, are read-only. rotation and rotationZ share the same functions. The numbers in
// Method() are the least and most arguments: hitTestPoint takes 2 or 3, which fits the argc test
// in its body. constinit makes the compiler refuse a table that would need initialization at run
// time.
constinit const ThunkInfo InstanceMethods[] = {
    {NotImplementedMember<DisplayObjectType, SPtr<Object>, true>, AnyResult, "accessibilityProperties",
     nullptr, Getter(), nullptr},
    {NotImplementedMember<DisplayObjectType, void, true>, AnyArg, "accessibilityProperties", nullptr,
     Setter(), nullptr},
    {GetAlpha, NumberResult, "alpha", nullptr, Getter(), nullptr},
    {SetAlpha, NumberArg, "alpha", nullptr, Setter(), nullptr},
    {GetBlendMode, StringResult, "blendMode", nullptr, Getter(), nullptr},
    {SetBlendMode, BlendArgs, "blendMode", nullptr, Setter(), nullptr},
    {GetCacheAsBitmap, BooleanResult, "cacheAsBitmap", nullptr, Getter(), nullptr},
    {SetCacheAsBitmap, BooleanArg, "cacheAsBitmap", nullptr, Setter(), nullptr},
    {GetFilters, ArrayResult, "filters", nullptr, Getter(), nullptr},
    {SetFilters, ArrayArg, "filters", nullptr, Setter(), nullptr},
    {NumberGetter<&DO::GetHeight, 1>, NumberResult, "height", nullptr, Getter(), nullptr},
    {NumberSetter<&DO::SetHeight, 1>, NumberArg, "height", nullptr, Setter(), nullptr},
    {GetLoaderInfo, AnyResult, "loaderInfo", nullptr, Getter(), nullptr},
    {GetMask, DisplayObjectResult, "mask", nullptr, Getter(), nullptr},
    {SetMask, DisplayObjectArg, "mask", nullptr, Setter(), nullptr},
    {NumberGetter<&DO::GetMouseX, 1>, NumberResult, "mouseX", nullptr, Getter(), nullptr},
    {NumberGetter<&DO::GetMouseY, 1>, NumberResult, "mouseY", nullptr, Getter(), nullptr},
    {GetName, StringResult, "name", nullptr, Getter(), nullptr},
    {SetName, StringArg, "name", nullptr, Setter(), nullptr},
    {NotImplementedMember<DisplayObjectType, SPtr<Object>>, AnyResult, "opaqueBackground", nullptr, Getter(),
     nullptr},
    {SetOpaqueBackground, AnyArg, "opaqueBackground", nullptr, Setter(), nullptr},
    {GetParent, ContainerResult, "parent", nullptr, Getter(), nullptr},
    {GetRoot, DisplayObjectResult, "root", nullptr, Getter(), nullptr},
    {NumberGetter<&DO::GetRotation, 1>, NumberResult, "rotation", nullptr, Getter(), nullptr},
    {NumberSetter<&DO::SetRotation, 1>, NumberArg, "rotation", nullptr, Setter(), nullptr},
    {NumberGetter<&DO::GetXRotation, 1>, NumberResult, "rotationX", nullptr, Getter(), nullptr},
    {NumberSetter<&DO::SetXRotation, 1>, NumberArg, "rotationX", nullptr, Setter(), nullptr},
    {NumberGetter<&DO::GetYRotation, 1>, NumberResult, "rotationY", nullptr, Getter(), nullptr},
    {NumberSetter<&DO::SetYRotation, 1>, NumberArg, "rotationY", nullptr, Setter(), nullptr},
    {NumberGetter<&DO::GetRotation, 1>, NumberResult, "rotationZ", nullptr, Getter(), nullptr},
    {NumberSetter<&DO::SetRotation, 1>, NumberArg, "rotationZ", nullptr, Setter(), nullptr},
    {GetScale9Grid, AnyResult, "scale9Grid", nullptr, Getter(), nullptr},
    {SetScale9Grid, AnyArg, "scale9Grid", nullptr, Setter(), nullptr},
    {NumberGetter<&DO::GetXScale, 100>, NumberResult, "scaleX", nullptr, Getter(), nullptr},
    {NumberSetter<&DO::SetXScale, 100>, NumberArg, "scaleX", nullptr, Setter(), nullptr},
    {NumberGetter<&DO::GetYScale, 100>, NumberResult, "scaleY", nullptr, Getter(), nullptr},
    {NumberSetter<&DO::SetYScale, 100>, NumberArg, "scaleY", nullptr, Setter(), nullptr},
    {NumberGetter<&DO::GetZScale, 100>, NumberResult, "scaleZ", nullptr, Getter(), nullptr},
    {NumberSetter<&DO::SetZScale, 100>, NumberArg, "scaleZ", nullptr, Setter(), nullptr},
    {GetScrollRect, AnyResult, "scrollRect", nullptr, Getter(), nullptr},
    {SetScrollRect, AnyArg, "scrollRect", nullptr, Setter(), nullptr},
    {GetStage, StageResult, "stage", nullptr, Getter(), nullptr},
    {GetTransform, AnyResult, "transform", nullptr, Getter(), nullptr},
    {SetTransform, AnyArg, "transform", nullptr, Setter(), nullptr},
    {GetVisible, BooleanResult, "visible", nullptr, Getter(), nullptr},
    {SetVisible, BooleanArg, "visible", nullptr, Setter(), nullptr},
    {NumberGetter<&DO::GetWidth, 1>, NumberResult, "width", nullptr, Getter(), nullptr},
    {NumberSetter<&DO::SetWidth, 1>, NumberArg, "width", nullptr, Setter(), nullptr},
    {NumberGetter<&DO::GetX, 1>, NumberResult, "x", nullptr, Getter(), nullptr},
    {NumberSetter<&DO::SetX, 1>, NumberArg, "x", nullptr, Setter(), nullptr},
    {NumberGetter<&DO::GetY, 1>, NumberResult, "y", nullptr, Getter(), nullptr},
    {NumberSetter<&DO::SetY, 1>, NumberArg, "y", nullptr, Setter(), nullptr},
    {GetZ, NumberResult, "z", nullptr, Getter(), nullptr},
    {NumberSetter<&DO::SetZ, 20>, NumberArg, "z", nullptr, Setter(), nullptr},
    {GetBoundsIn<true>, AnyResult, "getBounds", nullptr, Method(1, 1), nullptr},
    {GetBoundsIn<false>, AnyResult, "getRect", nullptr, Method(1, 1), nullptr},
    {GlobalToLocal, AnyArg, "globalToLocal", nullptr, Method(1, 1), nullptr},
    {GlobalToLocal3D, AnyArg, "globalToLocal3D", nullptr, Method(1, 1), nullptr},
    {HitTestObject, HitTestObjectArgs, "hitTestObject", nullptr, Method(1, 1), nullptr},
    {HitTestPoint, HitTestPointArgs, "hitTestPoint", nullptr, Method(2, 3), nullptr},
    {LocalToGlobal, AnyArg, "localToGlobal", nullptr, Method(1, 1), nullptr},
    {Local3DToGlobal, AnyArg, "local3DToGlobal", nullptr, Method(1, 1), nullptr},
};
// Stops the build when a row is added or lost without this count being changed as well.
static_assert(std::size(InstanceMethods) == 62);

// The list ends with a null entry. The interface is what lets scripts pass any display object
// where an IBitmapDrawable is expected.
const TypeInfo* const DisplayObjectInterfaces[] = {&IBitmapDrawableType, nullptr};

ClassTraits* MakeDisplayObject(VM& vm)
{
    // Kind_DisplayObject, 24, is the lowest display kind, so the class passes IsDisplayKind but
    // not IsContainerKind.
    return MakeNativeClass<NativeClass, DisplayInstanceTraits<instance::DisplayObject>>(vm, DisplayObjectInfo,
                                                                                        Kind_DisplayObject);
}

} // namespace

const TypeInfo DisplayObjectType =
    NativeType(0, "DisplayObject", "flash.display", &EventDispatcherType, sizeof(instance::DisplayObject), {},
               {}, InstanceMethods, {}, DisplayObjectInterfaces);
// There must be one object of this descriptor only, since the constructor check compares its
// address with the result of NearestNativeClass.
const ClassInfo DisplayObjectInfo = NativeInfo(DisplayObjectType, MakeDisplayObject, {}, {}, InstanceMethods);

} // namespace Classes

} // namespace Lodestone::Fx::AS3
