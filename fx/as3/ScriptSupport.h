#pragma once
// The script engine's support state: what a movie definition asks of the engine to make movies.
// A definition of an ActionScript 3 file asks the state of type 40, any other file the state of
// type 39; without one it makes no movie.
//
// Threading: called on the thread that creates the movie (the main thread).
// Ownership: both operations return one reference for the caller, or null.
#include "fx/Movie.h"
#include "fx/load/States.h"
#include "kernel/MemoryHeap.h"
#include "kernel/RefCount.h"

namespace Lodestone::Fx
{

// The heap a movie instance and everything it makes live in.
class MemoryContext : public RefCountBase<MemoryContext, Stat_Mem_General>
{
public:
    virtual MemoryHeap* GetHeap() const = 0;
};

class ASSupport : public State
{
public:
    // type: State_AS2Support or State_AS3Support.
    explicit ASSupport(uint32_t type) : State(type) {}

    virtual MemoryContext* CreateMemoryContext(const char* heapName, const MemoryParams& params,
                                               bool debugHeap) = 0;
    // A movie allocated in the context's heap, its script root attached.
    virtual Movie* CreateMovie(MemoryContext* context) = 0;
};

} // namespace Lodestone::Fx
