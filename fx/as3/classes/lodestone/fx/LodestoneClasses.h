#pragma once
// The runtime's own script package: the extension switch and the queries past the Flash API
// (Extensions), focus groups per controller (FocusManager), renderer and hit-test extras of single
// display objects, diagnostics (SystemEx), the IME style and requests, and the event classes that
// carry controller, mouse and button indexes. Movie state is reached through the movie of the
// machine's host (GeomHost); a machine without a movie answers the neutral values.
//
// Threading: the movie's script thread.
#include "fx/as3/classes/ClassRegistration.h"
#include "fx/as3/classes/flash/events/Event.h"

#include <cstdint>

namespace Lodestone::Fx
{
class DisplayObject;
class DisplayObjectBase;
class InteractiveObject;
class MovieImpl;
} // namespace Lodestone::Fx

namespace Lodestone::Fx::AS3
{

namespace instance
{

class GamePadAnalogEvent : public Event
{
public:
    explicit GamePadAnalogEvent(InstanceTraits& traits);
    void AS3Constructor(unsigned argc, const Value* argv) override;
    const char* GetClassNameText() const override { return "GamePadAnalogEvent"; }
    Class* GetCloneClass() override;
    // An exact duplicate (target and phase included), made without running the constructor.
    SPtr<Event> Clone() override;

    uint32_t Code = 0;
    uint32_t ControllerIdx = 0;
    double XValue = 0;
    double YValue = 0;
};

class FocusEventEx : public FocusEvent
{
public:
    using FocusEvent::FocusEvent;
    const char* GetClassNameText() const override { return "FocusEventEx"; }
    Class* GetCloneClass() override;
    SPtr<Event> Clone() override;
    uint32_t ControllerIdx = 0;
};

class KeyboardEventEx : public KeyboardEvent
{
public:
    using KeyboardEvent::KeyboardEvent;
    const char* GetClassNameText() const override { return "KeyboardEventEx"; }
    Class* GetCloneClass() override;
    SPtr<Event> Clone() override;
    uint32_t ControllerIdx = 0;
};

class MouseEventEx : public MouseEvent
{
public:
    using MouseEvent::MouseEvent;
    const char* GetClassNameText() const override { return "MouseEventEx"; }
    Class* GetCloneClass() override;
    // buttonIdx and nestingIdx stay 0 in the copy.
    SPtr<Event> Clone() override;
    uint32_t MouseIdx = 0;
    uint32_t ButtonIdx = 0;
    uint32_t NestingIdx = 0;
};

class TextEventEx : public TextEvent
{
public:
    using TextEvent::TextEvent;
    const char* GetClassNameText() const override { return "TextEventEx"; }
    Class* GetCloneClass() override;
    SPtr<Event> Clone() override;
    uint32_t ControllerIdx = 0;
    uint32_t ButtonIdx = 0;
};

// Cancelable and not bubbling until the constructor's arguments say otherwise; a clone keeps
// neither cursor nor mouse index.
class MouseCursorEvent : public Event
{
public:
    explicit MouseCursorEvent(InstanceTraits& traits);
    const char* GetClassNameText() const override { return "MouseCursorEvent"; }
    Class* GetCloneClass() override;
    ASString Cursor;
    uint32_t MouseIdx = 0;
};

// A clone carries type, bubbles and cancelable; the message starts empty.
class IMEEventEx : public Event
{
public:
    explicit IMEEventEx(InstanceTraits& traits);
    const char* GetClassNameText() const override { return "IMEEventEx"; }
    Class* GetCloneClass() override;
    ASString Message;
};

class IMECandidateListStyle : public Instance
{
public:
    explicit IMECandidateListStyle(InstanceTraits& traits);
    // In the movie record's slot order; -1 is not set.
    int32_t Fields[10];
};

} // namespace instance

namespace Classes
{

// The extension switch of vm's movie machine; false for any other machine.
bool ExtensionsEnabled(VM& vm);

extern const TypeInfo ExtensionsType;
extern const ClassInfo ExtensionsInfo;
extern const TypeInfo FocusManagerType;
extern const ClassInfo FocusManagerInfo;
extern const TypeInfo DisplayObjectExType;
extern const ClassInfo DisplayObjectExInfo;
extern const TypeInfo InteractiveObjectExType;
extern const ClassInfo InteractiveObjectExInfo;
extern const TypeInfo TextFieldExType;
extern const ClassInfo TextFieldExInfo;
extern const TypeInfo SystemExType;
extern const ClassInfo SystemExInfo;
extern const TypeInfo IMEExType;
extern const ClassInfo IMEExInfo;
extern const TypeInfo IMECandidateListStyleType;
extern const ClassInfo IMECandidateListStyleInfo;
extern const TypeInfo IMEEventExType;
extern const ClassInfo IMEEventExInfo;
extern const TypeInfo GamePadType;
extern const ClassInfo GamePadInfo;
extern const TypeInfo GamePadAnalogEventType;
extern const ClassInfo GamePadAnalogEventInfo;
extern const TypeInfo FocusEventExType;
extern const ClassInfo FocusEventExInfo;
extern const TypeInfo KeyboardEventExType;
extern const ClassInfo KeyboardEventExInfo;
extern const TypeInfo MouseEventExType;
extern const ClassInfo MouseEventExInfo;
extern const TypeInfo TextEventExType;
extern const ClassInfo TextEventExInfo;
extern const TypeInfo MouseCursorEventType;
extern const ClassInfo MouseCursorEventInfo;

// The null-terminated table of the classes above.
extern const ClassInfo* const LodestoneClassTable[];

// ---- What the package's files share

// The movie of vm's host; null for a machine without one.
Fx::MovieImpl* MovieOf(VM& vm);
// The runtime object behind a display-object argument; null for null and other values.
Fx::DisplayObject* HostObjectOf(const Value& v);
// The same when it is an interactive object.
Fx::InteractiveObject* InteractiveHostOf(const Value& v);
// The script object of a runtime object (made through its binding when none is bound yet); null.
Object* ScriptObjectOf(VM& vm, Fx::DisplayObjectBase* object);

// Class objects whose constants are uint values, one per table row in order.
struct ConstantUInt
{
    const char* Name;
    uint32_t Value;
};

template <const auto& Table>
class UIntConstantsClass : public NativeClass
{
public:
    static constexpr size_t Count = std::size(Table);
    explicit UIntConstantsClass(ClassTraits& traits) : NativeClass(traits)
    {
        for (size_t i = 0; i < Count; ++i)
            Values[i] = Table[i].Value;
    }
    uint32_t Values[Count];
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
template <const auto& Table>
constexpr std::array<MemberInfo, std::size(Table)> UIntConstantMembers()
{
    std::array<MemberInfo, std::size(Table)> members{};
    for (size_t i = 0; i < std::size(Table); ++i)
        members[i] = MemberInfo{
            Table[i].Name, nullptr,
            MemberLayout(uint32_t(offsetof(UIntConstantsClass<Table>, Values) + i * sizeof(uint32_t)),
                         SlotInfo::BT_UInt, true),
            0};
    return members;
}
#pragma GCC diagnostic pop

} // namespace Classes

} // namespace Lodestone::Fx::AS3
