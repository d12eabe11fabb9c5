/*
 * Runs script callbacks that are due at a set time. CreateIntervalTimer reads the script call,
 * builds a timer around a function or a named method, fills in interval, arguments and creating
 * clip, and only then hands it to the movie and starts it. On an advance, Invoke compares the
 * movie's elapsed time with the stored due time, lets Call find the function, its this object and
 * an environment, and then retires the timer or has Reschedule choose the next due time. Times are
 * in microseconds.
 */
#include "fx/as2/ScriptIntervalTimer.h"

#include "fx/FloatToInt.h"
#include "fx/as2/CallRecord.h"
#include "fx/as2/Environment.h"
#include "fx/as2/Object.h"
#include "fx/as2/ScriptRoot.h"
#include "fx/core/DisplayObject.h"
#include "fx/core/InteractiveObject.h"
#include "fx/core/MovieImpl.h"
#include "kernel/MemoryHeap.h"

#include <limits>

namespace Lodestone::Fx::AS2
{

ScriptIntervalTimer::Callee* ScriptIntervalTimer::NewCallee(const FunctionBinding& function, Object* object,
                                                            DisplayObject* character,
                                                            const ASString& methodName)
{
    // From the global heap, so that the timers of the movie's heap lie next to one another.
    void* block = Memory::Alloc(sizeof(Callee));
    // A refused block leaves pCallee null, which IsValid reports. CreateIntervalTimer must test
    // that before it sets the level handle or adds arguments, since both go through pCallee.
    if (!block) return nullptr;
    return new (block) Callee{function,
                              CollectorRef<Object>(object),
                              WeakPtr<DisplayObject>(character),
                              methodName,
                              Array<Value>(),
                              HandleRef()};
}

ScriptIntervalTimer::ScriptIntervalTimer(const FunctionBinding& function, const ASString& emptyName)
    : Fx::IntervalTimer(PassStateTag{}), pCallee(NewCallee(function, nullptr, nullptr, emptyName))
{
}

ScriptIntervalTimer::ScriptIntervalTimer(DisplayObject* character, const ASString& methodName)
    : Fx::IntervalTimer(PassStateTag{}), pCallee(NewCallee(FunctionBinding(), nullptr, character, methodName))
{
}

ScriptIntervalTimer::ScriptIntervalTimer(Object* object, const ASString& methodName)
    : Fx::IntervalTimer(PassStateTag{}), pCallee(NewCallee(FunctionBinding(), object, nullptr, methodName))
{
}

ScriptIntervalTimer::~ScriptIntervalTimer()
{
    // The block came from Memory::Alloc with placement new, so the destructor call and the free
    // are two separate steps.
    if (!pCallee) return;
    pCallee->~Callee();
    Memory::Free(pCallee);
}

// Reads Interval, so the interval must be set first. The first call is due one whole interval from
// now; the minimum of a tenth of a frame applies only from Reschedule on.
void ScriptIntervalTimer::Start(MovieImpl* movie)
{
    NextInvokeState = movie->TimeElapsedUs + Interval;
}

bool ScriptIntervalTimer::Invoke(MovieImpl* movie, float frameTime)
{
    const uint64_t now = movie->TimeElapsedUs;
    // A due time equal to now counts as due.
    if (!ActiveState || NextInvokeState > now) return false;
    Call(movie);
    if (OneShot)
    {
        // The script just called may have cleared this timer, so ActiveState is read again here
        // and before rescheduling; a cleared timer gets no new due time.
        if (ActiveState) MarkInactive();
    }
    else if (ActiveState)
        Reschedule(now, frameTime);
    return true;
}

void ScriptIntervalTimer::Call(MovieImpl* movie)
{
    ScriptRoot* root = ScriptRoot::OfMovie(movie);
    DisplayObject* level0 = root ? root->GetLevelClip(0) : nullptr;
    ScriptEnvironment* levelEnv = level0 ? root->GetEnvironmentOf(level0) : nullptr;
    // Without level 0 there are no names to look a method up with, nor an environment to run in:
    // the timer waits for its next period.
    if (!levelEnv) return;

    Callee& c = *pCallee;
    ScriptEnvironment* env = nullptr;
    MemberInterface* thisObject = nullptr;
    FunctionBinding callee;
    // A function timer leaves thisObject null. A method timer looks its method up at each call, so
    // a method that the script replaces between two periods takes effect.
    if (!c.Function.IsNull())
        callee = c.Function;
    else
    {
        // The weak pointer yields null once the display object is gone, which leads to the
        // inactive state below.
        Ptr<DisplayObject> character;
        if (c.ThisObject.Get())
            thisObject = c.ThisObject.Get();
        else if ((character = c.ThisCharacter.GetPtr()) &&
                 (character->Flags & DisplayObjectBase::Flag_Interactive))
        {
            if (CharacterBinding* binding = root->GetCharacterBinding(character.GetPtr()))
            {
                thisObject = binding->GetScriptObject();
                env = binding->GetEnvironment();
            }
        }
        // Without a this object the timer ends for good. A missing or non-function member, by
        // contrast, only skips this call, so an interval timer finds a method that is defined
        // later.
        if (!thisObject)
        {
            MarkInactive();
            return;
        }
        Value member;
        if (!thisObject->GetMemberDirect(levelEnv->GetNameContext(), c.MethodName, &member)) return;
        if (member.GetKind() != ValueKind::Function && member.GetKind() != ValueKind::FunctionName) return;
        callee = member.ToFunction(levelEnv);
        if (callee.IsNull()) return;
    }
    // Still null for function timers and for methods of plain objects. The creating clip is
    // reached through its handle, whose Character may be null by now; level 0 is then the
    // fallback.
    if (!env)
    {
        DisplayObject* creator = c.LevelHandle.Get() ? c.LevelHandle.Get()->Character : nullptr;
        if (creator) env = root->GetEnvironmentOf(creator);
        if (!env) env = levelEnv;
    }

    // Argument 0 ends on top.
    const unsigned argCount = unsigned(c.Arguments.GetSize());
    // Pushed last to first: for arguments a, b the stack receives b, then a, and the top index
    // passed to CallFunction is that of a. Drop afterwards removes as many values as were pushed.
    for (unsigned i = argCount; i > 0; --i)
        env->Push(c.Arguments[i - 1]);
    Value result;
    env->CallFunction(callee, thisObject, argCount, argCount ? env->GetStack().GetTopIndex() : 0, &result);
    env->Drop(argCount);
}

void ScriptIntervalTimer::Reschedule(uint64_t now, float frameTime)
{
    // frameTime is in seconds: 0.03125 gives 31250 microseconds and a tenth of 3125. A zero,
    // negative or NaN frame time fails the test below and gives 0.
    const double frameUs = double(frameTime) * 1000000.0 / 10.0;
    const uint64_t tenth = frameUs > 0 ? TruncateToUInt64(frameUs) : 0;
    const uint64_t step = Interval > tenth ? Interval : tenth;
    // A zero step would divide by zero below. The timer stays due at now instead, so it fires
    // again at the next pass.
    if (step == 0)
    {
        NextInvokeState = now;
        return;
    }
    // The first grid point after now; missed points are skipped, never made up.
    const uint64_t periods = (now - NextInvokeState) / step + 1;
    constexpr uint64_t max = std::numeric_limits<uint64_t>::max();
    // The division tests for overflow before multiplying; a due time that does not fit is held at
    // the maximum, so it cannot wrap round to an early one.
    NextInvokeState = periods <= (max - NextInvokeState) / step ? NextInvokeState + periods * step : max;
}

void CreateIntervalTimer(CallRecord& call, bool oneShot)
{
    // Set first, so that each early return below leaves Undefined as the result.
    call.pResult->SetUndefined();
    ScriptEnvironment* env = call.pEnv;
    MovieImpl* movie = env ? env->GetMovie() : nullptr;
    if (call.ArgCount < 2 || !movie) return;
    MemoryHeap* heap = movie->GetHeap();

    const Value& first = *call.Arg(0);
    Ptr<ScriptIntervalTimer> timer;
    // Index of the interval argument: 2 after an object and a method name, 1 after a function. The
    // timer's own arguments start one past it.
    unsigned intervalIndex = 2;
    switch (first.GetKind())
    {
    case ValueKind::Function:
    case ValueKind::FunctionName:
        timer.Adopt(new (heap) ScriptIntervalTimer(first.ToFunction(env),
                                                   env->GetGlobals()->GetBuiltin(Builtin_Empty)));
        intervalIndex = 1;
        break;
    case ValueKind::Object:
        timer.Adopt(new (heap) ScriptIntervalTimer(first.ToObject(env), call.Arg(1)->ToString(env, -1)));
        break;
    case ValueKind::Character:
        timer.Adopt(new (heap) ScriptIntervalTimer(first.ToCharacter(env), call.Arg(1)->ToString(env, -1)));
        break;
    default:
        return;
    }
    // An object or clip with just a method name has no interval, so no timer is made; the local
    // pointer releases the one built above.
    if (!timer || !timer->IsValid() || intervalIndex >= call.ArgCount) return;

    if (DisplayObject* target = env->GetTarget())
        if (InteractiveObject* top = target->GetASRootMovie())
            timer->SetLevelHandle(top->GetCharacterHandle());
    // Milliseconds to microseconds, modulo 2^64: negative intervals wrap, NaN gives 0.
    timer->SetInterval(TruncateToUInt64(call.Arg(intervalIndex)->ToNumber(env)) * 1000u);
    timer->SetOneShot(oneShot);
    // A refused argument gives up the whole timer before the movie has seen it, so no timer runs
    // with a shortened argument list.
    for (unsigned i = intervalIndex + 1; i < call.ArgCount; ++i)
        if (!timer->AddArgument(*call.Arg(i))) return;

    const int32_t id = movie->AddIntervalTimer(timer.GetPtr());
    call.pResult->SetNumber(double(id));
    timer->Start(movie);
}

} // namespace Lodestone::Fx::AS2
