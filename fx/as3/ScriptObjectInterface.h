#pragma once
// The script engine's side of Value::ObjectInterface. Every managed value it hands out is linked into
// its list (through the value's own links) so the movie can orphan the values that outlive it.
//
// Threading: main thread only.
// Ownership: made by the script root, owned by the movie, which deletes it after OrphanValues.
#include "fx/Value.h"

namespace Lodestone::Fx::AS3
{

class ScriptObjectInterface : public Fx::Value::ObjectInterface
{
public:
    ScriptObjectInterface() { ManagedValues.ListPrev = ManagedValues.ListNext = &ManagedValues; }
    ~ScriptObjectInterface() override = default;
    ScriptObjectInterface(const ScriptObjectInterface&) = delete;
    ScriptObjectInterface& operator=(const ScriptObjectInterface&) = delete;

    void LinkValue(Fx::Value* value)
    {
        value->ListNext = ManagedValues.ListNext;
        value->ListPrev = &ManagedValues;
        ManagedValues.ListNext->ListPrev = value;
        ManagedValues.ListNext = value;
    }
    static void UnlinkValue(Fx::Value* value)
    {
        if (value->ListNext == Fx::Value::NotInList()) return;
        value->ListPrev->ListNext = value->ListNext;
        value->ListNext->ListPrev = value->ListPrev;
        value->ListPrev = value->ListNext = Fx::Value::NotInList();
    }
    bool HasLinkedValues() const { return ManagedValues.ListNext != &ManagedValues; }

    // Values outliving the movie keep only the orphan mark: each managed one gives its reference back
    // through this interface first, and none calls into the engine afterwards.
    void OrphanValues()
    {
        while (HasLinkedValues())
        {
            Fx::Value* v = ManagedValues.ListNext;
            if (v->Kind & Fx::Value::Flag_Managed) ObjectRelease(v, v->Data.pData);
            UnlinkValue(v); // a release that already unlinked leaves nothing to do
            v->Interface = nullptr;
            v->Kind = Fx::Value::Flag_Orphaned;
        }
    }

protected:
    // Sentinel of the list; only its links are used.
    Fx::Value ManagedValues;
};

} // namespace Lodestone::Fx::AS3
