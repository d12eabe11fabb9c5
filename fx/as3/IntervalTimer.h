#pragma once
// A function timer of setInterval and setTimeout: the function, its arguments, the interval and
// the one-shot mark, kept in the movie's timer list (MovieServices) under the id the movie gives.
// Firing belongs to the movie root; this record holds what the script globals hand over.
//
// Threading: the movie's main thread. Ownership: counted; it holds the function and arguments.
#include "fx/MovieServices.h"
#include "fx/as3/vm/VMArray.h"
#include "fx/as3/vm/Value.h"
#include "kernel/RefCount.h"

namespace Lodestone::Fx::AS3
{

class IntervalTimer : public RefCountBase<IntervalTimer, Stat_Mem_General>
{
public:
    IntervalTimer(const Value& function, uint32_t intervalMs, bool oneShot)
        : Function(function), Arguments(uint64_t(0)), Interval(uint64_t(intervalMs) * 1000), OneShot(oneShot)
    {
    }

    // Copies the arguments each call receives; false when memory ran out.
    [[nodiscard]] bool SetArguments(unsigned argc, const Value* argv)
    {
        if (!Arguments.ResizeDestroying(argc)) return false;
        for (unsigned i = 0; i < argc; ++i)
            Arguments[i].Assign(argv[i]);
        return true;
    }
    void Start(const MovieServices& movie) { NextFireTime = movie.GetMovieTime() + Interval; }
    void Clear() { Active = false; }
    bool IsActive() const { return Active; }
    bool IsOneShot() const { return OneShot; }
    void SetId(int32_t id) { Id = id; }
    int32_t GetId() const { return Id; }
    uint64_t GetInterval() const { return Interval; }
    uint64_t GetNextFireTime() const { return NextFireTime; }
    const Value& GetFunction() const { return Function; }
    uint64_t GetArgumentCount() const { return Arguments.GetSize(); }
    const Value& GetArgument(uint64_t i) const { return Arguments[i]; }

private:
    Value Function;
    ValueArray Arguments;
    uint64_t Interval;
    uint64_t NextFireTime = 0;
    int32_t Id = 0;
    bool Active = true;
    bool OneShot;
};

} // namespace Lodestone::Fx::AS3
