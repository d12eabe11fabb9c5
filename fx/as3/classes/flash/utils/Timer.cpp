// The Timer class: its record's operations, its members' bodies and the class object.
#include "fx/as3/classes/flash/utils/Timer.h"

#include "fx/as3/IntervalTimer.h"
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/Global.h"
#include "fx/as3/classes/flash/events/ContentVM.h"
#include "fx/as3/classes/flash/events/EventBinding.h"

#include <cmath>

namespace Lodestone::Fx::AS3
{

namespace
{

// Null when the VM has no global object, so callers test the result before using the movie's timer
// list.
MovieServices* MovieOf(VM& vm)
{
    auto* global = static_cast<Classes::GlobalObjectImpl*>(vm.GetGlobalObject());
    return global ? global->GetMovieServices() : nullptr;
}

} // namespace

namespace instance
{

TimerObject::TimerObject(InstanceTraits& traits) : Timer(traits) {}

// Defined here because the header only forward-declares IntervalTimer, and releasing the Ptr
// member needs the complete type.
TimerObject::~TimerObject() = default;

uint32_t TimerObject::IntervalMs(double delay)
{
    // Written as a negated comparison so that NaN also gives 0. Fractions are cut: 16.7 runs as 16
    // and 0.5 as 0. The cap comes before the cast because converting a double outside the range of
    // uint32_t is undefined behaviour.
    if (!(delay > 0)) return 0;
    return delay >= 4294967295.0 ? 0xFFFFFFFFu : uint32_t(delay);
}

void TimerObject::AS3Constructor(unsigned argc, const Value* argv)
{
    VM& vm = GetVM();
    if (argc == 0)
    {
        Classes::ThrowArgumentError(vm, 1063);
        return;
    }
    double delay = 0;
    // A failed conversion or a refused delay ends construction with the exception pending. The
    // delay is stored before the count is converted, so an error in the second argument leaves the
    // new delay with a repeat count of 0.
    if (!argv[0].ToNumber(delay) || !SetDelay(delay)) return;
    int32_t count = 0;
    if (argc > 1 && !argv[1].ToInt32(count)) return;
    RepeatCount = count;
}

bool TimerObject::SetDelay(double delay)
{
    // Tested before the store, so a refused value leaves the old delay in place. Zero passes and
    // is a valid delay.
    if (!std::isfinite(delay) || delay < 0)
    {
        GetVM().ThrowRangeError(FormatErrorText(2066, GetVM()));
        return false;
    }
    Delay = delay;
    return true;
}

int32_t TimerObject::GetCurrentCount() const
{
    // While a record exists its fire count is the live one; CurrentCount is brought up to date by
    // ticks and by Stop or Start.
    return Running ? Running->GetFireCount() : CurrentCount;
}

bool TimerObject::IsRunning() const
{
    // Finishing makes this false during the last tick's "timerComplete", although the interval
    // timer may still count as active at that point.
    return Running && Running->IsActive() && !Finishing;
}

// Does nothing while a record is active. Otherwise it makes a new record from the present delay,
// count and repeat count, which is how changed settings take effect. Without a movie or memory for
// the record, the timer stays stopped.
void TimerObject::Start()
{
    if (Running && Running->IsActive()) return;
    if (Running)
    {
        // A record that ran out by itself is still held here; its count is saved before it is
        // dropped, so the new record counts on from there.
        CurrentCount = Running->GetFireCount();
        Running = nullptr;
    }
    VM& vm = GetVM();
    MovieServices* movie = MovieOf(vm);
    if (!movie) return;
    Ptr<IntervalTimer> timer;
    // Adopt takes over the reference the new object is born with, so no extra one is left behind.
    // The stored count is handed in: after a stop at 2, the next expiry is number 3.
    timer.Adopt(new (vm.GetHeap()) IntervalTimer(*this, IntervalMs(Delay), CurrentCount, RepeatCount));
    if (!timer) return;
    // This copy keeps Tick's test tied to the limit the record really has, even if a script
    // changes repeatCount while it runs.
    RunningRepeatCount = RepeatCount;
    Finishing = false;
    Running = timer;
    (void)movie->AddIntervalTimer(*timer);
    timer->Start(*movie);
}

void TimerObject::Stop()
{
    if (!Running) return;
    // The record goes first: clearing it drops its hold on this object.
    Ptr<IntervalTimer> timer = Running;
    Running = nullptr;
    // The local reference keeps the record alive after Running is cleared, so its count can still
    // be read and it can still be removed from the movie's list.
    CurrentCount = timer->GetFireCount();
    if (timer->IsActive())
    {
        if (MovieServices* movie = MovieOf(GetVM())) movie->ClearIntervalTimer(timer->GetId());
        // Runs even when there is no movie to take the record off its list, so the record's hold
        // on this object is dropped either way.
        timer->Clear();
    }
}

void TimerObject::Reset()
{
    // Stop has to come first: it copies the record's count into CurrentCount and would overwrite a
    // zero set before it.
    Stop();
    CurrentCount = 0;
}

// Listeners may stop, restart or change the timer during "timer", so the tests after it read the
// state anew. With a limit of 3, the third tick sets Finishing. If a "timer" listener raises
// repeatCount to 5 in that tick, Finishing is still set, but 3 is below 5 and "timerComplete"
// isn't sent.
void TimerObject::Tick(int32_t currentCount)
{
    CurrentCount = currentCount;
    // A listener that calls stop drops the record's hold on this object; this reference keeps it
    // alive until the method returns.
    SPtr<Object> self(this);
    DispatchTimerEvent("timer");
    // The tick that reaches the running timer's own repeat count ends it: "timerComplete"
    // listeners already see a stopped timer ("timer" listeners still a running one).
    Finishing = Running && RunningRepeatCount != 0 && Running->GetFireCount() >= RunningRepeatCount;
    // The current repeatCount, not the one the running timer was made with.
    if (RepeatCount > 0 && CurrentCount >= RepeatCount) DispatchTimerEvent("timerComplete");
}

void TimerObject::DispatchTimerEvent(const char* type)
{
    VM& vm = GetVM();
    // The arguments are the event's type, bubbles and cancelable. If no event can be made, nothing
    // is dispatched.
    Value args[3] = {Value::ConstructString(vm.GetStringManager().CreateConstString(type)), Value(), Value()};
    args[1].SetBool(false);
    args[2].SetBool(false);
    // A listener's error is reported by the dispatch; the timer goes on.
    if (SPtr<Event> event = Classes::NewEvent(vm, Classes::TimerEventType, 3, args))
        (void)Dispatch(*event, nullptr);
}

} // namespace instance

namespace Classes
{

namespace
{

using namespace EventBinding;
using instance::TimerObject;

// The thunks below test this for null and then do nothing, so a call on an unsuitable this touches
// no timer.
TimerObject* Self(const Value& self)
{
    return NativeOf<TimerObject>(self);
}

void CurrentCountGet(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<int32_t> r(vm, result);
    if (TimerObject* t = Self(self)) r.Set(t->GetCurrentCount());
}
void DelayGet(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<double> r(vm, result);
    if (TimerObject* t = Self(self)) r.Set(t->GetDelay());
}
void DelaySet(const ThunkInfo&, VM&, const Value& self, Value&, unsigned argc, const Value* argv)
{
    double v = 0;
    // The new delay is only stored; a running record keeps its interval. SetDelay raises the range
    // error itself, so its return value isn't needed here.
    if (TimerObject* t = Self(self); t && argc && argv[0].ToNumber(v)) (void)t->SetDelay(v);
}
void RepeatCountGet(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<int32_t> r(vm, result);
    if (TimerObject* t = Self(self)) r.Set(t->GetRepeatCount());
}
void RepeatCountSet(const ThunkInfo&, VM&, const Value& self, Value&, unsigned argc, const Value* argv)
{
    int32_t v = 0;
    // Changes the stored count but not RunningRepeatCount, so the record in progress still stops
    // at its old limit.
    if (TimerObject* t = Self(self); t && argc && argv[0].ToInt32(v)) t->SetRepeatCount(v);
}
void RunningGet(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<bool> r(vm, result);
    if (TimerObject* t = Self(self)) r.Set(t->IsRunning());
}
void ResetThunk(const ThunkInfo&, VM&, const Value& self, Value&, unsigned, const Value*)
{
    if (TimerObject* t = Self(self)) t->Reset();
}
void StartThunk(const ThunkInfo&, VM&, const Value& self, Value&, unsigned, const Value*)
{
    if (TimerObject* t = Self(self)) t->Start();
}
void StopThunk(const ThunkInfo&, VM&, const Value& self, Value&, unsigned, const Value*)
{
    if (TimerObject* t = Self(self)) t->Stop();
}

// A readable and writable property takes two entries with the same name, one getter and one
// setter. currentCount and running have only a getter and are therefore read-only to scripts.
constinit const ThunkInfo InstanceMethods[] = {
    {CurrentCountGet, IntResult, "currentCount", nullptr, Getter(), nullptr},
    {DelayGet, NumberResult, "delay", nullptr, Getter(), nullptr},
    {DelaySet, NumberArg, "delay", nullptr, Setter(), nullptr},
    {RepeatCountGet, IntResult, "repeatCount", nullptr, Getter(), nullptr},
    {RepeatCountSet, IntArg, "repeatCount", nullptr, Setter(), nullptr},
    {RunningGet, BooleanResult, "running", nullptr, Getter(), nullptr},
    {ResetThunk, NoResult, "reset", nullptr, Method(0, 0), nullptr},
    {StartThunk, NoResult, "start", nullptr, Method(0, 0), nullptr},
    {StopThunk, NoResult, "stop", nullptr, Method(0, 0), nullptr},
};

ClassTraits* MakeTimer(VM& vm)
{
    return MakeNativeClass<NativeClass, EventInstanceTraits<TimerObject>>(vm, TimerInfo);
}

} // namespace

// EventDispatcher as the base type gives scripts its listener methods on a Timer, matching the
// native class, which also derives from it.
const TypeInfo TimerType =
    NativeType(0, "Timer", "flash.utils", &EventDispatcherType, sizeof(TimerObject), {}, {}, InstanceMethods);
const ClassInfo TimerInfo = NativeInfo(TimerType, MakeTimer, {}, {}, InstanceMethods);

} // namespace Classes

} // namespace Lodestone::Fx::AS3
