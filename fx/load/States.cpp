/*
 * Routes log messages to the log in force and looks up states by type. StateBag forwards its calls
 * to the bag that GetStateBagImpl answers; without one, setting does nothing and a lookup gives
 * null. StateBagImpl holds one counted pointer per type and passes types it lacks to its parent,
 * so the nearest bag wins.
 */
#include "fx/load/States.h"

#include "fx/load/FontLookup.h"
#include "fx/load/LoadStates.h"
#include "fx/load/ZlibSupport.h"

namespace Lodestone::Fx
{

void LogState::LogMessageVarg(LogMessageId id, const char* fmt, va_list args)
{
    Log* log = pLog ? pLog.GetPtr() : Log::GetGlobalLog();
    if (log) log->LogMessageVarg(id, fmt, args);
}

void LogState::LogMessageById(LogMessageId id, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    LogMessageVarg(id, fmt, args);
    va_end(args);
}

void LogState::LogError(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    LogMessageVarg(LogMessageId::Error, fmt, args);
    va_end(args);
}

void LogState::LogWarning(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    LogMessageVarg(LogMessageId::Warning, fmt, args);
    va_end(args);
}

void LogState::LogScriptMessage(LogState* holder, const char* fmt, ...)
{
    // Checked before the arguments are touched, so an unwanted message costs no formatting.
    if (!holder || !holder->WantsScriptMessages()) return;
    va_list args;
    va_start(args, fmt);
    holder->LogMessageVarg(LogMessageId::ScriptWarning, fmt, args);
    va_end(args);
}

void StateBag::SetState(uint32_t type, State* state)
{
    if (StateBagImpl* impl = GetStateBagImpl()) impl->SetState(type, state);
}

State* StateBag::GetStateAddRef(uint32_t type) const
{
    StateBagImpl* impl = GetStateBagImpl();
    return impl ? impl->GetStateAddRef(type) : nullptr;
}

void StateBag::GetStatesAddRef(State** states, const uint32_t* types, unsigned count) const
{
    if (StateBagImpl* impl = GetStateBagImpl()) impl->GetStatesAddRef(states, types, count);
}

Ptr<Log> StateBag::GetLog() const
{
    // The counted pointer keeps the log state, and with it the wrapped log, alive until the result
    // has its own reference, even if the state is replaced meanwhile.
    Ptr<LogState> state = GetLogState();
    Log* log = state && state->GetLog() ? state->GetLog() : Log::GetGlobalLog();
    return Ptr<Log>(log);
}

Ptr<FileOpener> StateBag::GetFileOpener() const
{
    return GetTypedState<FileOpener>(State_FileOpener);
}

Ptr<FontProvider> StateBag::GetFontProvider() const
{
    return GetTypedState<FontProvider>(State_FontProvider);
}

Ptr<ZlibSupport> StateBag::GetZlibSupport() const
{
    return GetTypedState<ZlibSupport>(State_ZlibSupport);
}

void StateBag::SetLog(Log* log)
{
    Ptr<LogState> state;
    // Adopt takes over the count the new object starts with; the bag adds its own in SetState.
    state.Adopt(new LogState(log));
    if (state) SetState(State_Log, state.GetPtr());
}

StateBagImpl::~StateBagImpl()
{
    for (const auto& node : States)
        node.Second->Release();
}

void StateBagImpl::SetState(uint32_t type, State* state)
{
    Lock::Locker lock(&BagLock);
    State** slot = States.Get(type);
    if (state)
    {
        // Counted before the old state is released, so setting the same state again cannot destroy
        // it. If Add fails, this reference is given back.
        state->AddRef();
        if (slot)
        {
            State* old = *slot;
            *slot = state;
            old->Release();
        }
        else if (!States.Add(type, state))
            state->Release();
    }
    else if (slot)
    {
        // Copied out first, because the slot is no longer valid after Remove.
        State* old = *slot;
        States.Remove(type);
        old->Release();
    }
}

State* StateBagImpl::GetStateAddRef(uint32_t type) const
{
    {
        // The reference is added under the lock; otherwise a SetState on another thread could
        // release the state between the lookup and the AddRef.
        Lock::Locker lock(&BagLock);
        if (State** slot = States.Get(type))
        {
            (*slot)->AddRef();
            return *slot;
        }
    }
    return pParent ? pParent->GetStateAddRef(type) : nullptr;
}

void StateBagImpl::GetStatesAddRef(State** states, const uint32_t* types, unsigned count) const
{
    bool missing = false;
    {
        Lock::Locker lock(&BagLock);
        for (unsigned i = 0; i < count; ++i)
        {
            // Entries already filled are skipped, so the same array can go up the parent chain.
            // For types 2, 12 and 29, a bag holding only 12 fills the middle entry and the parent
            // is left to fill the other two. The caller must null the array first; types found
            // nowhere stay null.
            if (states[i]) continue;
            if (State** slot = States.Get(types[i]))
            {
                (*slot)->AddRef();
                states[i] = *slot;
            }
            else
                missing = true;
        }
    }
    if (missing && pParent) pParent->GetStatesAddRef(states, types, count);
}

} // namespace Lodestone::Fx
