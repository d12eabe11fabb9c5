#pragma once
// State 34: values that differ from run to run (the script timer, the random source) are written here
// by name as text while recording, and read back instead of being computed while playing back, so a
// recorded run repeats exactly. A host may replace the table by overriding the two operations (to
// stream the values to or from a file, say).
//
// Threading: usually the movie's thread; the table has its own lock, since states may be reached from
// loading threads. Ownership: counted, like every state.
// Errors: reading a name never written answers false with an empty text.
#include "fx/load/States.h"
#include "kernel/Hash.h"
#include "kernel/Lock.h"
#include "kernel/String.h"

#include <cstdint>

namespace Lodestone::Fx
{

class RecordPlaybackState : public State
{
public:
    enum : uint32_t
    {
        StateType = 34,
    };
    enum : int32_t
    {
        Mode_Record = 0,
        Mode_Playback = 1, // any value but 0 plays back
    };

    explicit RecordPlaybackState(int32_t mode = Mode_Record) : State(StateType), Mode(mode) {}

    bool IsPlayback() const { return Mode != Mode_Record; }

    virtual bool ReadValue(const char* name, String* text) const
    {
        Lock::Locker guard(&TableLock);
        const String* found = Values.Get(String(name));
        *text = found ? *found : String();
        return found != nullptr;
    }
    virtual void WriteValue(const char* name, const char* text)
    {
        Lock::Locker guard(&TableLock);
        const String key(name);
        if (String* found = Values.Get(key))
            *found = text;
        else
            Values.Add(key, String(text));
    }

    int32_t Mode;

private:
    struct NameHash
    {
        uint64_t operator()(const String& name) const
        {
            return String::BernsteinHash(name.ToCStr(), name.GetSize());
        }
    };
    mutable Lock TableLock;
    Hash<String, String, NameHash> Values;
};

} // namespace Lodestone::Fx
