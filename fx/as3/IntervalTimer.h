#pragma once
// A script timer in the movie's timer list: a setInterval or setTimeout function with the arguments
// each call gets, or a running Timer object. The movie visits its timers on every advance; Invoke
// fires a due timer once, however many grid points the advance skipped, and reschedules it on the
// grid of its interval (a tenth of a frame at the least, so a tiny interval cannot starve the frame).
//
// Threading: the movie's main thread. Ownership: counted; it holds the function, the arguments and
// the Timer object (Clear lets the object go).
// Errors: an exception of the called function is reported to the movie's output and cleared; the
// timer goes on.
#include "fx/MovieServices.h"
#include "fx/as3/BindingRoot.h"
#include "fx/as3/ScriptRoot.h"
#include "fx/as3/classes/Function.h"
#include "fx/as3/classes/flash/events/EventDispatcher.h"
#include "fx/as3/classes/flash/utils/Timer.h"
#include "fx/as3/vm/Object.h"
#include "fx/as3/vm/VM.h"
#include "fx/as3/vm/VMAbcFile.h"
#include "fx/as3/vm/VMArray.h"
#include "fx/as3/vm/Value.h"
#include "fx/core/MovieImpl.h"
#include "fx/core/MovieRecords.h"
#include "fx/load/MovieDef.h"

#include <limits>

namespace Lodestone::Fx::AS3
{

class IntervalTimer final : public Fx::IntervalTimer
{
public:
    // A setInterval (one-shot false) or setTimeout timer.
    IntervalTimer(const Value& function, uint32_t intervalMs, bool oneShot)
        : Fx::IntervalTimer(PassStateTag{}), Function(function), OneShot(oneShot),
          Interval(uint64_t(intervalMs) * 1000)
    {
    }
    // A running Timer object; repeatCount 0 runs until stopped.
    IntervalTimer(instance::Timer& timer, uint32_t delayMs, int32_t fireCount, int32_t repeatCount)
        : Fx::IntervalTimer(PassStateTag{}), RepeatCount(repeatCount), TimerObject(&timer),
          FireCount(fireCount), Interval(uint64_t(delayMs) * 1000)
    {
    }

    // Copies the arguments each call receives; false when memory ran out.
    [[nodiscard]] bool SetArguments(unsigned argc, const Value* argv)
    {
        if (!Arguments.ResizeDestroying(argc) || !CallArguments.ResizeDestroying(argc)) return false;
        for (unsigned i = 0; i < argc; ++i)
            Arguments[i].Assign(argv[i]);
        return true;
    }

    void Start(MovieImpl* movie) override { NextInvokeState = movie->TimeElapsedUs + Interval; }
    // The same clock through the services the script globals see.
    void Start(const MovieServices& movie) { NextInvokeState = movie.GetMovieTime() + Interval; }

    bool Invoke(MovieImpl* movie, float frameTime) override
    {
        const uint64_t now = movie->TimeElapsedUs;
        if (!ActiveState || NextInvokeState > now) return false;
        if (TimerObject) [[unlikely]]
            Tick();
        else if (VM* vm = Machine ? Machine : (Machine = MachineOf(movie))) [[likely]]
            CallFunction(*vm);

        if (OneShot || (RepeatCount != 0 && FireCount >= RepeatCount)) [[unlikely]]
        {
            Finish();
            return true;
        }
        if (frameTime != StepFrameTime) [[unlikely]]
            SetStep(frameTime);
        const uint64_t step = Step;
        if (NextInvokeState <= now && now - NextInvokeState < step &&
            NextInvokeState <= std::numeric_limits<uint64_t>::max() - step) [[likely]]
            NextInvokeState += step; // the usual case: the next grid point, without dividing
        else
            Reschedule(now, step);
        return true;
    }

    bool IsActive() const override { return ActiveState; }
    void Clear() override
    {
        MarkInactive();
        TimerObject = nullptr;
    }

    // True (and cleared) when the timer's code came with def: the function's declaring file or the
    // Timer object's class file was loaded from it.
    bool ClearIfFromMovie(MovieDef* def) override
    {
        VMAbcFile* file = nullptr;
        if (TimerObject)
            file = static_cast<VMAbcFile*>(TimerObject->GetTraits().GetCodeFile());
        else
            file = DeclaringFile(Function);
        const auto* abc = file ? dynamic_cast<const MovieAbcFile*>(&file->GetAbcFile()) : nullptr;
        if (!abc || !def || abc->GetMovieDef() != static_cast<MovieDefBase*>(def)) return false;
        Clear();
        return true;
    }

    uint64_t GetNextInvokeTime() const override { return NextInvokeState; }
    void SetId(int32_t id) override { Id = id; }
    int32_t GetId() const override { return Id; }

    bool IsOneShot() const { return OneShot; }
    uint64_t GetInterval() const { return Interval; }
    uint64_t GetNextFireTime() const { return NextInvokeState; }
    int32_t GetFireCount() const { return FireCount; }
    const Value& GetFunction() const { return Function; }
    uint64_t GetArgumentCount() const { return Arguments.GetSize(); }
    const Value& GetArgument(uint64_t i) const { return Arguments[i]; }

private:
    // The this of every call: shared, so a call needs no value of its own.
    static inline const Value UndefinedThis{};

    static VM* MachineOf(MovieImpl* movie)
    {
        ScriptRoot* root = movie->ScriptRoot.GetPtr();
        BindingRoot* binding = root ? root->GetBindingRoot() : nullptr;
        return binding ? binding->GetVM() : nullptr;
    }

    // The callee may write to its parameters: each call starts from fresh copies.
    [[gnu::always_inline]] void CallFunction(VM& vm)
    {
        const uint64_t argc = Arguments.GetSize();
        Value* argv = argc ? CopyArguments() : nullptr;
        Value result;
        (void)vm.ExecuteValue(Function, UndefinedThis, result, unsigned(argc), argv);
        if (vm.IsException()) [[unlikely]]
            ReportAndClearException(vm);
    }
    [[gnu::noinline]] Value* CopyArguments()
    {
        for (uint64_t i = 0; i < Arguments.GetSize(); ++i)
            CallArguments[i].Assign(Arguments[i]);
        return CallArguments.GetDataPtr();
    }

    // The rare paths stay out of line, so the usual call keeps a small frame.
    [[gnu::noinline]] void Tick()
    {
        if (RepeatCount == 0 || FireCount < RepeatCount)
        {
            ++FireCount;
            // Held: a listener may stop the Timer, which clears this record.
            SPtr<instance::Timer> timer = TimerObject;
            timer->Tick(FireCount);
        }
    }
    [[gnu::noinline]] void Finish() { Clear(); }
    [[gnu::noinline]] void SetStep(float frameTime)
    {
        StepFrameTime = frameTime;
        const uint64_t frameUs = frameTime > 0 ? uint64_t(double(frameTime) * 1000000.0) : 0;
        Step = Interval < (frameUs + 9) / 10 ? frameUs / 10 : Interval;
    }
    [[gnu::noinline]] void Reschedule(uint64_t now, uint64_t step)
    {
        constexpr uint64_t max = std::numeric_limits<uint64_t>::max();
        if (step == 0)
            NextInvokeState = now;
        else if (NextInvokeState <= now)
        {
            // The first grid point after now: missed points are skipped, never caught up. An advance a
            // little longer than the step skips one point, which needs no division.
            const uint64_t gap = now - NextInvokeState;
            const uint64_t room = max - NextInvokeState;
            if (gap >= step && gap - step < step && room >= step && room - step >= step)
            {
                NextInvokeState += 2 * step;
                return;
            }
            const uint64_t skip = gap / step + 1;
            NextInvokeState = skip <= room / step ? NextInvokeState + skip * step : max;
        }
    }

    static VMAbcFile* DeclaringFile(const Value& function)
    {
        if (!function.IsObject() || !function.GetObject()) return nullptr;
        Object* object = static_cast<Object*>(function.GetObject());
        if (auto* method = dynamic_cast<instance::MethodFunction*>(object)) return &method->GetFile();
        return static_cast<VMAbcFile*>(object->GetTraits().GetCodeFile());
    }

    // What a due call reads comes first, so that it touches few cache lines.
    Value Function;
    // The machine that runs the function, found at the first call: the root drops its timers before it
    // lets its machine go.
    VM* Machine = nullptr;
    // The grid step for the frame time it was worked out for (a movie's frame time rarely changes;
    // not a number at first, so the first call works it out).
    uint64_t Step = 0;
    float StepFrameTime = std::numeric_limits<float>::quiet_NaN();
    int32_t RepeatCount = 0;
    SPtr<instance::Timer> TimerObject;
    int32_t FireCount = 0;
    bool OneShot = false;
    ValueArray Arguments{uint64_t(0)};
    ValueArray CallArguments{uint64_t(0)};
    uint64_t Interval;
    int32_t Id = 0;
};

} // namespace Lodestone::Fx::AS3
