// flash.text.StaticText: made only by the timeline for its static text; a script's new has no
// runtime object and raises ArgumentError 2012.
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/flash/display/DisplayClasses.h"
#include "fx/as3/classes/flash/display/DisplayObject.h"
#include "fx/as3/classes/flash/events/EventBinding.h"
#include "fx/as3/classes/flash/text/TextClasses.h"
#include "fx/core/StaticTextCharacter.h"

#include <iterator>

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

using namespace EventBinding;

// The text is read through a snapshot holding just this one character. An object that is missing
// or of another type gives the empty string, not null.
void GetText(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    Fx::DisplayObject* object = DisplayObjectOf(self);
    // This test must come before the static_cast below, which does not check the type itself.
    if (!object || object->GetType() != Fx::DisplayObject::Type_StaticText)
    {
        result.SetString(vm.GetStringManager().CreateEmptyString());
        return;
    }
    Fx::StaticTextSnapshotData snapshot;
    snapshot.AddStaticText(static_cast<Fx::StaticTextCharacter*>(object));
    // The range runs from 0 to the character count and so covers the whole text; for five
    // characters it is 0 to 5.
    const String text = snapshot.GetSubString(0, int64_t(snapshot.GetCharCount()), true);
    result.SetString(vm.GetStringManager().CreateStringN(text.ToCStr(), text.GetSize()));
}

constinit const ThunkInfo InstanceMethods[] = {
    {GetText, StringResult, "text", nullptr, Getter(), nullptr},
};

ClassTraits* MakeStaticText(VM& vm)
{
    return MakeNativeClass<NativeClass, DisplayInstanceTraits<instance::TimelineOnlyObject>>(
        vm, StaticTextInfo, -1);
}

} // namespace

// The final flag keeps script classes from deriving from StaticText, and its native object is the
// timeline-only one.
const TypeInfo StaticTextType =
    NativeType(TypeInfo::Flag_Final, "StaticText", "flash.text", &DisplayObjectType,
               sizeof(instance::TimelineOnlyObject), {}, {}, InstanceMethods);
const ClassInfo StaticTextInfo = NativeInfo(StaticTextType, MakeStaticText, {}, {}, InstanceMethods);

} // namespace Lodestone::Fx::AS3::Classes
