#pragma once
// The older engine's setInterval and setTimeout timers in the movie's timer list. A timer calls a
// function, or a named method of an object or of a display object, with the arguments it was made
// with, once (timeout) or on a grid of its interval (at least a tenth of a frame, so a tiny interval
// cannot starve the frame); an advance that skips grid points fires it once, missed periods are not
// made up.
//
// A function timer runs in the environment of the clip that made it (the top clip of its target)
// while that clip exists, else in level 0's; a display-object method timer runs in the object's.
// Methods are looked up with level 0's names, without accessor calls. A due timer while the movie
// has no level 0 makes no call and keeps its schedule; a method timer whose display object is gone
// goes inactive without a call or a message.
//
// Threading: the movie's thread. Ownership: counted (the movie's list holds it); it holds the
// function, the this object, the arguments and the creating clip's handle, and lets them go in a
// fixed order when it dies. Errors: none are reported.
#include "fx/ASString.h"
#include "fx/as2/ASStringHash.h"
#include "fx/as2/Value.h"
#include "fx/core/MovieRecords.h"
#include "kernel/Array.h"
#include "kernel/RefCount.h"

#include <cstdint>

namespace Lodestone::Fx
{
class CharacterHandle;
class DisplayObject;
class MovieImpl;
} // namespace Lodestone::Fx

namespace Lodestone::Fx::AS2
{

class CallRecord;
class Object;

class ScriptIntervalTimer final : public Fx::IntervalTimer
{
public:
    // A function timer.
    ScriptIntervalTimer(const FunctionBinding& function, const ASString& emptyName);
    // A method timer on a display object (not counted: the timer ends once it is gone).
    ScriptIntervalTimer(DisplayObject* character, const ASString& methodName);
    // A method timer on an object (counted).
    ScriptIntervalTimer(Object* object, const ASString& methodName);
    ~ScriptIntervalTimer() override;
    ScriptIntervalTimer(const ScriptIntervalTimer&) = delete;
    ScriptIntervalTimer& operator=(const ScriptIntervalTimer&) = delete;
    // False when the memory for what the timer calls was refused.
    bool IsValid() const { return pCallee != nullptr; }

    void Start(MovieImpl* movie) override;
    bool Invoke(MovieImpl* movie, float frameTime) override;
    bool IsActive() const override { return ActiveState; }
    void Clear() override { MarkInactive(); }
    uint64_t GetNextInvokeTime() const override { return NextInvokeState; }
    void SetId(int32_t id) override { Id = id; }
    int32_t GetId() const override { return Id; }

    // ---- what the creating routine fills in
    void SetInterval(uint64_t microseconds) { Interval = microseconds; }
    void SetOneShot(bool oneShot) { OneShot = oneShot; }
    // Counted; null for none.
    void SetLevelHandle(CharacterHandle* handle) { pCallee->LevelHandle = HandleRef(handle); }
    [[nodiscard]] bool AddArgument(const Value& value) { return pCallee->Arguments.PushBack(value); }

    uint64_t GetInterval() const { return Interval; }
    bool IsOneShot() const { return OneShot; }
    uint64_t GetArgumentCount() const { return pCallee->Arguments.GetSize(); }
    const Value& GetArgument(uint64_t i) const { return pCallee->Arguments[i]; }
    CharacterHandle* GetLevelHandle() const { return pCallee->LevelHandle.Get(); }
    const ASString& GetMethodName() const { return pCallee->MethodName; }

private:
    // Steps 2 to 4 of a due call: the callee, its this and environment, the call.
    void Call(MovieImpl* movie);
    void Reschedule(uint64_t now, float frameTime);

    // What a call needs, kept apart: the movie's timer pass reads every timer on each advance, but
    // only the fields of the base, so the timers themselves stay small and close together. Declared
    // so that the members go in the order the timer lets them go: the level handle, the arguments,
    // the method name, the display object, the this object, the function.
    struct Callee
    {
        FunctionBinding Function;
        CollectorRef<Object> ThisObject;
        WeakPtr<DisplayObject> ThisCharacter;
        ASString MethodName;
        Array<Value> Arguments;
        HandleRef LevelHandle;
    };
    // Counts what it is given; null when the memory was refused.
    static Callee* NewCallee(const FunctionBinding& function, Object* object, DisplayObject* character,
                             const ASString& methodName);

    Callee* pCallee;
    uint64_t Interval = 0;
    int32_t Id = 0;
    bool OneShot = false;
};

// setInterval (oneShot false) and setTimeout (true): (function, interval, arguments...) or
// (object or clip, method name, interval, arguments...). The result is the new timer's id as a
// Number, Undefined when no timer was made.
void CreateIntervalTimer(CallRecord& call, bool oneShot);

} // namespace Lodestone::Fx::AS2
