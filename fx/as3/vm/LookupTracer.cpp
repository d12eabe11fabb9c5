/*
 * Predicts which slot a name will reach by trying three sources in order: the traced scope stack,
 * the captured chain, then the loaded scripts. The first match fills out and ends the search. A
 * true answer with out.Ref not found means the name stays unresolved, so a caller must test the
 * reference as well as the result.
 */
#include "fx/as3/vm/LookupTracer.h"

#include "fx/as3/vm/Class.h"
#include "fx/as3/vm/Object.h"
#include "fx/as3/vm/ScriptClasses.h"
#include "fx/as3/vm/TopLevel.h"
#include "fx/as3/vm/VM.h"

namespace Lodestone::Fx::AS3
{

bool ResolveScopeProperty(VM& vm, VMAppDomain& domain, const TracedScopeEntry* scope, uint64_t scopeCount,
                          const Value* captured, uint64_t capturedCount, const Multiname& mn,
                          ScopeResolution& out, bool runInitialisers)
{
    out.Ref.Reset();
    out.Level = -1;
    out.Index = 0;
    if (mn.GetKind() & (Multiname::Flag_RTNamespace | Multiname::Flag_RTName)) return true;

    int64_t slotIndex = -1;
    // Testing before the decrement keeps the unsigned index from wrapping: a count of 3 visits 2,
    // 1, 0, and a count of 0 visits nothing.
    for (uint64_t i = scopeCount; i-- > 0;)
    {
        const TracedScopeEntry& entry = scope[i];
        if (entry.WithScope) return true;
        if (!entry.pTraits) continue;
        if (SlotInfo* slot = vm.FindFixedProperty(*entry.pTraits, mn, slotIndex, nullptr))
        {
            out.Ref.SetSlot(slot, slotIndex, entry.Known);
            out.Level = 0;
            out.Index = i;
            return true;
        }
    }
    for (uint64_t i = capturedCount; i-- > 0;)
    {
        const Value& entry = captured[i];
        if (entry.IsWithScope()) return true;
        // A null object has no traits to read, so it takes the same path as the primitive values
        // instead of being dereferenced.
        Traits& traits = entry.IsObject() && entry.GetObject()
                             ? static_cast<Object*>(entry.GetObject())->GetTraits()
                             : vm.GetInstanceTraitsOfValue(entry);
        if (SlotInfo* slot = vm.FindFixedProperty(traits, mn, slotIndex, nullptr))
        {
            out.Ref.SetSlot(slot, slotIndex, entry);
            out.Level = 1;
            out.Index = i;
            return true;
        }
    }

    const Value::Kind nameKind = mn.GetName().GetKind();
    if (nameKind == Value::kInstanceTraits || nameKind == Value::kClassTraits) return true;
    ClassTraits* ct = vm.ResolveClassByNamespaceSet(mn, domain);
    if (vm.IsException()) return false;
    if (ct && (ct->GetFlags() & Traits::Flag_AbcDefined))
        if (GlobalObjectScript* script = static_cast<ClassTraits::UserDefined*>(ct)->GetScript())
        {
            Object* global = script;
            if (script->GetTraits().GetFlags() & Traits::Flag_AbcDefined)
            {
                // A script that is already initialising passes this test, so code traced from
                // within a running initialiser can still resolve names of its own script.
                if (!runInitialisers && !script->IsInitialized() && !script->IsInitializing()) return true;
                script->EnsureInit();
                if (vm.IsException()) return false;
            }
            else
                global = vm.GetGlobalObject();
            if (global)
                if (SlotInfo* slot = vm.FindFixedProperty(global->GetTraits(), mn, slotIndex, global))
                {
                    out.Ref.SetSlot(slot, slotIndex, Value::ConstructObject(global));
                    out.Level = 2;
                    return true;
                }
            if (vm.IsException()) return false;
        }
    ArrayLH<Object*>& globals = vm.GetGlobalObjectList();
    if (!runInitialisers)
    {
        // The search below runs the initialiser of the first script that has the name.
        GcObject* file = ct ? ct->GetVMAbcFile() : nullptr;
        for (uint64_t i = 0; i < globals.GetSize(); ++i)
        {
            Object* global = globals[i];
            // Once the class is known, only globals from its file matter; the same ct is handed to
            // the search below.
            if (ct && global->GetTraits().GetVMAbcFile() != file) continue;
            // The name test first: most globals lack the name, and it costs less than the cast.
            if (!vm.FindFixedProperty(global->GetTraits(), mn, slotIndex, nullptr)) continue;
            auto* script = dynamic_cast<GlobalObjectScript*>(global);
            // One matching script that has not started is enough to give up, even when an earlier
            // match has already run.
            if (script && !script->IsInitialized() && !script->IsInitializing()) return true;
        }
    }
    // An empty list is passed as null because &globals[0] would index an element that does not
    // exist.
    FindScriptProperty(out.Ref, vm, globals.GetSize() ? &globals[0] : nullptr, globals.GetSize(), mn, ct);
    if (vm.IsException()) return false;
    if (out.Ref.IsFound()) out.Level = 2;
    return true;
}

} // namespace Lodestone::Fx::AS3
