// flash.display.Scene and FrameLabel, and the scene lookups MovieClip shares with them.
#include "fx/as3/classes/flash/display/SceneClasses.h"

#include "fx/as3/classes/ClassRegistration.h"
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/flash/display/DisplayClasses.h"
#include "fx/as3/classes/flash/events/EventBinding.h"
#include "fx/core/Sprite.h"

#include <iterator>

namespace Lodestone::Fx::AS3
{

namespace instance
{

// Name is created from this VM's string manager, so a label that a script constructs has a valid
// name and Frame -1; PushLabel later fills in both.
FrameLabel::FrameLabel(InstanceTraits& traits)
    : Instance(traits), Name(traits.GetVM().GetStringManager().CreateEmptyString())
{
}

} // namespace instance

namespace Classes
{

bool IsMainTimeline(const TimelineDef* def)
{
    // Null is accepted, so callers can pass an unchecked definition. The type code match is also
    // what makes the cast to MovieData in ScenesOf valid.
    return def && def->GetResourceTypeCode() == MovieData::TypeCode;
}

const Fx::SceneInfo* ScenesOf(const TimelineDef* def, uint32_t* count)
{
    *count = 0;
    // The count is already zeroed, so an early return pairs the null pointer with a count of 0.
    if (!IsMainTimeline(def)) return nullptr;
    const MovieDataContent* content = static_cast<const MovieData*>(def)->GetContent();
    return content ? content->GetScenes(count) : nullptr;
}

int32_t SceneIndexAt(const Fx::SceneInfo* scenes, uint32_t count, uint32_t frame)
{
    // A null array ends the loop at once. Testing frame against Offset first keeps the unsigned
    // subtraction from wrapping. With Offset 10 and NumFrames 5, frames 10 to 14 match and frame
    // 15 does not.
    for (uint32_t i = 0; scenes && i < count; ++i)
        if (frame >= scenes[i].Offset && frame - scenes[i].Offset < scenes[i].NumFrames) return int32_t(i);
    return -1;
}

bool MakeScene(VM& vm, TimelineDef* def, int32_t index, Fx::Sprite* sprite, Value& result)
{
    // A pending exception counts as failure even when construction reported success, so callers
    // must not use result after false.
    if (!vm.ConstructByTypeInfo(result, SceneType, 0, nullptr) || vm.IsException()) return false;
    auto* scene = NativeOf<instance::Scene>(result);
    if (!scene) return false;
    scene->Definition = Ptr<TimelineDef>(def);
    // The scene stores an index, not a pointer into the scene array; RecordOf resolves it again on
    // each use through the held definition.
    scene->Record = index;
    // The sprite is held only by an implicit scene, so a recorded scene does not keep a sprite
    // alive.
    if (index < 0) scene->ImplicitSprite = Ptr<Fx::Sprite>(sprite);
    return true;
}

bool MakeCurrentScene(VM& vm, Fx::Sprite& sprite, Value& result)
{
    uint32_t count = 0;
    const Fx::SceneInfo* scenes = ScenesOf(sprite.GetDefinition(), &count);
    // One lookup decides which kind of scene is made. A sprite definition has no scene records, so
    // the index is -1 and the sprite itself is passed on; a found index passes null instead.
    const int32_t at = SceneIndexAt(scenes, count, sprite.GetCurrentFrame());
    return MakeScene(vm, sprite.GetDefinition(), at, at < 0 ? &sprite : nullptr, result);
}

namespace
{

using namespace EventBinding;

// Gives null for an implicit scene, for one a script made without a definition, and for an index
// past the array's end. Callers treat null as the cue to fall back to ImplicitSprite.
const Fx::SceneInfo* RecordOf(const instance::Scene& scene)
{
    uint32_t count = 0;
    const Fx::SceneInfo* scenes = ScenesOf(scene.Definition.GetPtr(), &count);
    return scenes && scene.Record >= 0 && uint32_t(scene.Record) < count ? &scenes[scene.Record] : nullptr;
}

// Appends one label to the array. The frame must already be in the script's numbering, which
// starts at 1. If the label object cannot be made, nothing is appended and the caller's loop goes
// on.
void PushLabel(VM& vm, Object& array, int32_t frame, const char* name)
{
    Value made;
    if (!vm.ConstructByTypeInfo(made, FrameLabelType, 0, nullptr) || vm.IsException()) return;
    auto* label = NativeOf<instance::FrameLabel>(made);
    if (!label) return;
    label->Frame = frame;
    label->Name = vm.GetStringManager().CreateString(name);
    (void)vm.PushToArray(array, made);
}

void GetSceneName(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    auto* scene = NativeOf<instance::Scene>(self);
    const Fx::SceneInfo* record = scene ? RecordOf(*scene) : nullptr;
    result = Value::ConstructString(vm.GetStringManager().CreateString(record ? record->Name.ToCStr() : ""));
}

void GetSceneFrames(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    // A recorded scene answers with its own length, an implicit one with the frame count of its
    // sprite's whole timeline. With neither, r is left unset.
    ThunkResult<int32_t> r(vm, result);
    auto* scene = NativeOf<instance::Scene>(self);
    if (!scene) return;
    if (const Fx::SceneInfo* record = RecordOf(*scene))
        r.Set(int32_t(record->NumFrames));
    else if (scene->ImplicitSprite && scene->ImplicitSprite->GetDefinition())
        r.Set(int32_t(scene->ImplicitSprite->GetDefinition()->GetFrameCount()));
}

void GetSceneLabels(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    // Null is written first because MakeSceneLabels leaves result alone when it cannot make the
    // array.
    result.SetNull();
    if (auto* scene = NativeOf<instance::Scene>(self)) MakeSceneLabels(vm, *scene, result);
}

void GetLabelFrame(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<int32_t> r(vm, result);
    if (auto* label = NativeOf<instance::FrameLabel>(self)) r.Set(label->Frame);
}

void GetLabelName(const ThunkInfo&, VM&, const Value& self, Value& result, unsigned, const Value*)
{
    if (auto* label = NativeOf<instance::FrameLabel>(self)) result = Value::ConstructString(label->Name);
}

constinit const ThunkInfo SceneMethods[] = {
    {GetSceneLabels, ArrayResult, "labels", nullptr, Getter(), nullptr},
    {GetSceneName, StringResult, "name", nullptr, Getter(), nullptr},
    {GetSceneFrames, IntResult, "numFrames", nullptr, Getter(), nullptr},
};
static_assert(std::size(SceneMethods) == 3);

constinit const ThunkInfo FrameLabelMethods[] = {
    {GetLabelFrame, IntResult, "frame", nullptr, Getter(), nullptr},
    {GetLabelName, StringResult, "name", nullptr, Getter(), nullptr},
};
static_assert(std::size(FrameLabelMethods) == 2);

ClassTraits* MakeSceneClass(VM& vm)
{
    // SceneInfo here is the class record defined below; the movie's scene record is the separate
    // type written as Fx::SceneInfo.
    return MakeNativeClass<NativeClass, DisplayInstanceTraits<instance::Scene>>(vm, SceneInfo);
}

ClassTraits* MakeFrameLabelClass(VM& vm)
{
    return MakeNativeClass<NativeClass, DisplayInstanceTraits<instance::FrameLabel>>(vm, FrameLabelInfo);
}

} // namespace

void MakeSceneLabels(VM& vm, const instance::Scene& scene, Value& result)
{
    Value array;
    if (!vm.MakeArray(array)) return;
    Object& out = *static_cast<Object*>(array.GetObject());
    if (const Fx::SceneInfo* record = RecordOf(scene))
    {
        // Record labels count frames from the start of the movie, so they are shifted to the scene
        // and made to start at 1. A label at frame 12 in a scene with Offset 10 becomes frame 3.
        for (const SceneLabel& label : record->Labels)
            PushLabel(vm, out, int32_t(label.Frame - record->Offset + 1), label.Name.ToCStr());
    }
    else if (scene.ImplicitSprite && scene.ImplicitSprite->GetDefinition())
    {
        const TimelineDef* def = scene.ImplicitSprite->GetDefinition();
        // An implicit scene covers the whole timeline, so no offset is taken off: frame index 0 is
        // reported as 1. Frames without labels are skipped, and a frame with several yields one
        // FrameLabel for each.
        for (uint32_t f = 0, n = def->GetFrameCount(); f < n; ++f)
        {
            // A fresh array for each frame keeps the names of earlier frames from being pushed
            // again.
            Array<Lodestone::String> labels;
            if (!def->GetFrameLabels(f, &labels)) continue;
            for (const Lodestone::String& name : labels)
                PushLabel(vm, out, int32_t(f + 1), name.ToCStr());
        }
    }
    result = array;
}

const TypeInfo SceneType = NativeType(TypeInfo::Flag_Final, "Scene", "flash.display", &ObjectType,
                                      sizeof(instance::Scene), {}, {}, SceneMethods);
const ClassInfo SceneInfo = NativeInfo(SceneType, MakeSceneClass, {}, {}, SceneMethods);
const TypeInfo FrameLabelType = NativeType(TypeInfo::Flag_Final, "FrameLabel", "flash.display", &ObjectType,
                                           sizeof(instance::FrameLabel), {}, {}, FrameLabelMethods);
const ClassInfo FrameLabelInfo = NativeInfo(FrameLabelType, MakeFrameLabelClass, {}, {}, FrameLabelMethods);

} // namespace Classes

} // namespace Lodestone::Fx::AS3
