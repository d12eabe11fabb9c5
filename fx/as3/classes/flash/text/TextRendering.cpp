// flash.text.CSMSettings, a record of three numbers its constructor requires, and
// flash.text.TextRenderer, whose members only report that they are not implemented.
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/NativeSupport.h"
#include "fx/as3/classes/flash/events/EventBinding.h"
#include "fx/as3/classes/flash/text/TextClasses.h"

#include <cstddef>
#include <iterator>

namespace Lodestone::Fx::AS3
{

namespace instance
{

// Sets up two small script classes. The first converts its constructor arguments into three number
// fields, which the member table exposes by offset; without any argument it raises argument error
// 1063 and converts nothing. With one or two arguments the missing fields keep their values, and
// since the walk goes backwards, a failure in a later argument leaves the earlier ones
// unconverted. The second class has no fields of its own: its members are bound to a shared
// handler and its instances are plain Instance objects.
void CSMSettings::AS3Constructor(unsigned argc, const Value* argv)
{
    if (!argc)
    {
        Classes::ThrowArgumentError(GetVM(), 1063);
        return;
    }
    // Last first: the order scripts see the conversions run in.
    if (argc > 2 && !argv[2].ToNumber(OutsideCutoff)) return;
    if (argc > 1 && !argv[1].ToNumber(InsideCutoff)) return;
    (void)argv[0].ToNumber(FontSize);
}

} // namespace instance

namespace Classes
{

namespace
{

using namespace EventBinding;
using instance::CSMSettings;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
// The type tag has to agree with the C++ type of the field at that offset, as the member is bound
// to the memory itself.
const MemberInfo CSMMembers[] = {
    {"fontSize", nullptr, MemberLayout(offsetof(CSMSettings, FontSize), SlotInfo::BT_Number), 0},
    {"insideCutoff", nullptr, MemberLayout(offsetof(CSMSettings, InsideCutoff), SlotInfo::BT_Number), 0},
    {"outsideCutoff", nullptr, MemberLayout(offsetof(CSMSettings, OutsideCutoff), SlotInfo::BT_Number), 0},
};
#pragma GCC diagnostic pop

ClassTraits* MakeCSMSettings(VM& vm)
{
    return MakeNativeClass<NativeClass, PlacedInstanceTraits<CSMSettings>>(vm, CSMSettingsInfo);
}

// The result comes first, with no type named, then the four arguments that Method(4, 4) requires.
const TypeInfo* const AntiAliasingArgs[] = {nullptr, &StringType, &StringType, &StringType, &ArrayType};
constinit const ThunkInfo RendererClassMethods[] = {
    {NotImplementedMember<TextRendererType>, AntiAliasingArgs, "setAdvancedAntiAliasingTable", nullptr,
     Method(4, 4), nullptr},
};
// Both properties have a setter entry only; no getter is listed for them.
constinit const ThunkInfo RendererMethods[] = {
    {NotImplementedMember<TextRendererType, void, true>, StringArg, "displayMode", nullptr, Setter(),
     nullptr},
    {NotImplementedMember<TextRendererType, void, true>, IntArg, "maxLevel", nullptr, Setter(), nullptr},
};

// Places a bare Instance, in step with the sizeof(Instance) in TextRendererType. Giving the class
// a field means changing both.
ClassTraits* MakeTextRenderer(VM& vm)
{
    return MakeNativeClass<NativeClass, PlacedInstanceTraits<Instance>>(vm, TextRendererInfo);
}

} // namespace

const TypeInfo CSMSettingsType = NativeType(TypeInfo::Flag_Final, "CSMSettings", "flash.text", &ObjectType,
                                            sizeof(CSMSettings), {}, {}, {}, CSMMembers);
const ClassInfo CSMSettingsInfo = NativeInfo(CSMSettingsType, MakeCSMSettings, {}, {}, {}, CSMMembers);

const TypeInfo TextRendererType = NativeType(TypeInfo::Flag_Final, "TextRenderer", "flash.text", &ObjectType,
                                             sizeof(Instance), RendererClassMethods, {}, RendererMethods);
const ClassInfo TextRendererInfo =
    NativeInfo(TextRendererType, MakeTextRenderer, RendererClassMethods, {}, RendererMethods);

} // namespace Classes

} // namespace Lodestone::Fx::AS3
