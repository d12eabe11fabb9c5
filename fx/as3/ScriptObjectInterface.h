#pragma once
// The script engine's side of Value::ObjectInterface. Every managed value it hands out is linked into
// its list (through the value's own links) so the movie can orphan the values that outlive it.
//
// Threading: main thread only.
// Ownership: made by the script root, owned by the movie, which deletes it after OrphanValues.
#include "fx/Value.h"

namespace Lodestone::Fx::AS3
{

class ScriptObjectInterface : public Value::ObjectInterface
{
public:
    ScriptObjectInterface() { ManagedValues.ListPrev = ManagedValues.ListNext = &ManagedValues; }
    ~ScriptObjectInterface() override = default;
    ScriptObjectInterface(const ScriptObjectInterface&) = delete;
    ScriptObjectInterface& operator=(const ScriptObjectInterface&) = delete;

    void LinkValue(Value* value)
    {
        value->ListNext = ManagedValues.ListNext;
        value->ListPrev = &ManagedValues;
        ManagedValues.ListNext->ListPrev = value;
        ManagedValues.ListNext = value;
    }
    static void UnlinkValue(Value* value)
    {
        if (value->ListNext == Value::NotInList()) return;
        value->ListPrev->ListNext = value->ListNext;
        value->ListNext->ListPrev = value->ListPrev;
        value->ListPrev = value->ListNext = Value::NotInList();
    }
    bool HasLinkedValues() const { return ManagedValues.ListNext != &ManagedValues; }

    // Values outliving the movie keep only the orphan mark: each managed one gives its reference back
    // through this interface first, and none calls into the engine afterwards.
    void OrphanValues()
    {
        while (HasLinkedValues())
        {
            Value* v = ManagedValues.ListNext;
            if (v->Kind & Value::Flag_Managed) ObjectRelease(v, v->Data.pData);
            UnlinkValue(v); // a release that already unlinked leaves nothing to do
            v->Interface = nullptr;
            v->Kind = Value::Flag_Orphaned;
        }
    }

protected:
    // Sentinel of the list; only its links are used.
    Value ManagedValues;
};

} // namespace Lodestone::Fx::AS3
