/*
 * Keeps each broadcaster's listeners in an Array stored as a hidden member of the object itself,
 * and calls a named handler on its entries. There is no other record: adding, removing and
 * broadcasting each look the member up again through one helper, so they work on whatever Array
 * the object holds at that moment. Entries are compared by the interface they convert to.
 */
#include "fx/as2/Broadcaster.h"

#include "fx/as2/ArrayObject.h"
#include "fx/as2/ScriptGlobals.h"
#include "fx/core/DisplayObject.h"
#include "kernel/RefCount.h"

namespace Lodestone::Fx::AS2
{

namespace
{

// The broadcaster's listener Array (without a count), or null.
ArrayObject* ListenerArray(ScriptEnvironment* env, MemberInterface* broadcaster, Value* holder)
{
    if (!broadcaster->GetMemberDirect(env->GetNameContext(), env->GetGlobals()->GetBuiltin(Builtin_listeners),
                                      holder))
        return nullptr;
    // The result points into what holder keeps, so holder must outlive its use.
    Object* object = holder->ToObject(env);
    // The type test is what makes the downcast valid; any other kind of value counts as no
    // listener Array.
    return object && object->GetObjectType() == ObjectType_Array ? static_cast<ArrayObject*>(object)
                                                                 : nullptr;
}

} // namespace

void InitializeBroadcaster(MemberInterface* object, ScriptEnvironment* env, const FunctionTableEntry* methods)
{
    if (!object) return;
    const NameContext names = env->GetNameContext();
    InstallFunctions(object, names, methods, Member::Flag_DontEnum);
    ArrayObject* listeners = env->CreateArray();
    if (!listeners) return;
    Value stored;
    stored.SetObject(listeners);
    // The creation reference is dropped only after stored has taken the array, so it lives until
    // the member is set.
    listeners->Release();
    object->SetMemberDirect(names, env->GetGlobals()->GetBuiltin(Builtin_listeners), stored,
                            Member::Flag_DontEnum);
}

bool AddListener(ScriptEnvironment* env, MemberInterface* broadcaster, MemberInterface* listener)
{
    if (!broadcaster || !listener) return false;
    Value holder;
    ArrayObject* listeners = ListenerArray(env, broadcaster, &holder);
    if (!listeners) return true;
    const CollectorRef<Object> hold(listeners);
    // A linear search for a duplicate, so one AddListener call costs time in proportion to the
    // list.
    for (uint64_t i = 0; i < listeners->GetSize(); ++i)
        if (const Value* element = listeners->GetElement(i);
            element && element->ToMemberInterface(env) == listener)
            return false;
    Value entry;
    entry.SetMemberInterface(listener);
    return listeners->PushBack(entry);
}

bool RemoveListener(ScriptEnvironment* env, MemberInterface* broadcaster, MemberInterface* listener)
{
    if (!broadcaster || !listener) return false;
    Value holder;
    ArrayObject* listeners = ListenerArray(env, broadcaster, &holder);
    if (!listeners) return false;
    const CollectorRef<Object> hold(listeners);
    // i stays one above the index, so the unsigned counter never passes below zero: with three
    // entries it reads 2, 1, 0.
    for (uint64_t i = listeners->GetSize(); i > 0; --i)
    {
        const Value* element = listeners->GetElement(i - 1);
        if (element && element->ToMemberInterface(env) == listener)
        {
            listeners->RemoveElements(i - 1, 1);
            return true;
        }
    }
    return false;
}

bool BroadcastMessage(ScriptEnvironment* env, MemberInterface* broadcaster, const ASString& event,
                      const BroadcastInvoker& invoker)
{
    if (!broadcaster) return false;
    Value holder;
    ArrayObject* listeners = ListenerArray(env, broadcaster, &holder);
    // Having nobody to tell counts as success and saves building a snapshot.
    if (!listeners || listeners->GetSize() == 0) return true;
    const CollectorRef<Object> hold(listeners);
    ArrayObject* snapshot = env->CreateArray();
    if (!snapshot) return true;
    const CollectorRef<Object> holdSnapshot(snapshot);
    // holdSnapshot must have its own hold before the creation reference goes.
    snapshot->Release();
    if (!snapshot->CopyElementsFrom(listeners)) return true;
    const NameContext names = env->GetNameContext();
    for (uint64_t i = 0; i < snapshot->GetSize(); ++i)
    {
        const Value* element = snapshot->GetElement(i);
        if (!element) continue;
        MemberInterface* listener = element->ToMemberInterface(env);
        if (!listener) continue;
        // Held for the call: a handler may drop the last other reference.
        Ptr<DisplayObject> heldCharacter;
        CollectorRef<Object> heldObject;
        // Characters and objects need different holders; only one of the two is filled in each
        // pass.
        if (element->GetKind() == ValueKind::Character)
            heldCharacter.SetPtr(element->ToCharacter(env));
        else
            heldObject = CollectorRef<Object>(element->ToObject(env));
        Value member;
        if (!listener->GetMemberDirect(names, event, &member)) continue;
        const FunctionBinding function = member.ToFunction(env);
        // A member that is present but not callable is skipped, and the walk goes on.
        if (!function.IsNull()) invoker.Invoke(env, listener, function);
    }
    return true;
}

bool BroadcastMessage(ScriptEnvironment* env, MemberInterface* broadcaster, const ASString& event,
                      unsigned argCount, int firstArg)
{
    return BroadcastMessage(env, broadcaster, event, BroadcastInvoker(argCount, firstArg));
}

} // namespace Lodestone::Fx::AS2
