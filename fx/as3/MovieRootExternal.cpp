// The movie root's side of the external interface: the host's handler called with script arguments
// turned into host values, its return value read back, and the log warnings of the class.
#include "fx/as3/MovieRoot.h"
#include "fx/core/MovieImpl.h"
#include "fx/load/States.h"
#include "kernel/MemoryHeap.h"

#include <new>

namespace Lodestone::Fx::AS3
{

namespace
{
// Up to this many arguments live in the call's frame; more take one block.
constexpr unsigned FrameArguments = 10;
static_assert(sizeof(Fx::Value) == 48, "host values are the 48-byte records handlers index");
} // namespace

bool MovieRoot::HasExternalInterface() const
{
    return bool(pMovie->CachedExternalInterface);
}

bool MovieRoot::CallExternalInterface(const char* name, const Value* args, unsigned count, Value& result)
{
    // Held for the call: the handler may run script that changes the movie's states.
    Ptr<ExternalInterface> handler = pMovie->CachedExternalInterface;
    if (!handler) return true;

    Fx::Value frame[FrameArguments];
    Fx::Value* values = frame;
    if (count > FrameArguments)
    {
        void* block = pMovie->GetHeap()->Alloc(size_t(count) * sizeof(Fx::Value));
        if (!block) return false;
        values = static_cast<Fx::Value*>(block);
        for (unsigned i = 0; i < count; ++i)
            new (values + i) Fx::Value();
    }
    for (unsigned i = 0; i < count; ++i)
        ASValue2FxValue(args[i], &values[i]);

    // A nested call clears and refills the same slot: the outer call returns what is left in it.
    ExternalRetVal = Value::GetUndefined();
    handler->Callback(pMovie, name, values, count);
    result = ExternalRetVal;

    // Managed host values give their references back as they are destroyed.
    if (values != frame)
    {
        for (unsigned i = 0; i < count; ++i)
            values[i].~Value();
        Memory::Free(values);
    }
    return true;
}

void MovieRoot::LogWarning(const char* text)
{
    if (Ptr<LogState> state = pMovie->GetLogState()) state->LogWarning("%s", text);
}

} // namespace Lodestone::Fx::AS3
