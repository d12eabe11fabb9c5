// Native code calling script: the calling sequence, property accessors, resolve handlers, watch
// points and broadcasts.
#include "fx/as2/CallRecord.h"
#include "fx/as2/Environment.h"
#include "fx/as2/Object.h"
#include "fx/as2/PropertyAccessor.h"
#include "fx/as2/ScriptGlobals.h"

namespace Lodestone::Fx::AS2
{

// At the depth limit the callee does not run and *result keeps whatever the caller put there.
void ScriptEnvironment::CallThroughInvoke(ScriptFunction* callee, FunctionScope* frame,
                                          MemberInterface* thisObject, unsigned argCount, int firstArg,
                                          Value* result, const char* methodName)
{
    // Script can call back into native code that calls script again: the depth is bounded.
    if (CallDepth >= MaxCallDepth)
    {
        LogScriptError("256 levels of recursion is reached\n");
        return;
    }
    const CallDepthGuard depth(CallDepth);
    CallRecord call(result, thisObject, &NoFunctionBinding, this, argCount, firstArg);
    callee->Invoke(call, frame, methodName);
}

// The getter's answer goes through a local and reaches *out only after the call, because out may
// be the very Value that holds the accessor, as in GetVariableWithAccessors. With a null getter
// *out is not touched.
void ScriptEnvironment::CallGetter(PropertyAccessor* accessor, MemberInterface* thisObject, Value* out)
{
    const FunctionBinding& getter = accessor->GetGetter();
    if (getter.IsNull())
    {
        if (WantsVerboseActionErrors()) LogScriptError("Getter method is null.");
        return;
    }
    // The getter is a reference into the accessor, and the script it runs may delete or replace
    // the property. The hold keeps both alive until the call is over.
    const CollectorRef<PropertyAccessor> hold(accessor);
    Value result;
    CallFunction(getter, thisObject, 0, 0, &result);
    *out = result;
}

void ScriptEnvironment::CallSetter(PropertyAccessor* accessor, MemberInterface* thisObject,
                                   const Value& value)
{
    const FunctionBinding& setter = accessor->GetSetter();
    if (setter.IsNull())
    {
        if (WantsVerboseActionErrors()) LogScriptError("Setter method is null.");
        return;
    }
    const CollectorRef<PropertyAccessor> hold(accessor);
    Push(value);
    Value ignored;
    // The index is taken after the push, so it points at the value, the setter's single argument.
    // Drop(1) then balances the push.
    CallFunction(setter, thisObject, 1, Stack.GetTopIndex(), &ignored);
    Drop(1);
}

// False means that no callback ran and *result is untouched. True means that *result holds what
// the callback returned.
bool ScriptEnvironment::InvokeWatchEntry(MemberInterface* object, const ASString& name, const Value& value,
                                         Value* result)
{
    Object* watched = object->GetObject();
    if (!watched) return false;
    const NameContext names = GetNameContext();
    WatchEntry* entry = watched->FindWatchEntry(names, name);
    // A callback that writes its own member stores the value plainly instead of running again.
    if (!entry || entry->Running) return false;
    const CollectorRef<Object> hold(watched);
    Value old;
    // A missing member, or a resolve handler answering in its place, reaches the callback as
    // undefined.
    if (!object->GetMember(this, name, &old) || old.GetKind() == ValueKind::ResolveHandler)
        old.SetUndefined();
    // Copied, not referenced: the callback may remove its own entry while it runs.
    const FunctionBinding callback = entry->Callback;
    // Arguments go on in reverse, so the callback sees name, old value, new value, user data. With
    // the top at index 9, the name is at 9, the old value at 8, the new value at 7 and the user
    // data at 6.
    Push(entry->UserData);
    Push(value);
    Push(old);
    Push(Value(name));
    MemberInterface* thisObject = object;
    if (DisplayObject* character = watched->GetCharacterDirect())
    {
        if (MemberInterface* characterObject = GetCharacterObject(character)) thisObject = characterObject;
    }
    // The flag belongs to this entry alone, so writes to other watched members from inside the
    // callback can still start theirs.
    entry->Running = true;
    Value returned;
    CallFunction(callback, thisObject, 4, Stack.GetTopIndex(), &returned);
    // The callback may have changed the table: find the entry again.
    if (WatchEntry* again = watched->FindWatchEntry(names, name)) again->Running = false;
    Drop(4);
    *result = returned;
    return true;
}

bool ScriptEnvironment::GetVariableWithAccessors(const VariableQuery& query)
{
    const bool found = GetVariable(query);
    Value* result = query.pResult;
    if (!result) return found;
    const ValueKind kind = result->GetKind();
    if (kind != ValueKind::Property && kind != ValueKind::ResolveHandler) return found;
    // A resolve handler counts even when the lookup reports nothing found, since it answers for
    // missing names. A Property needs a real find.
    if (kind == ValueKind::Property && !found) return found;

    // "this" of the accessor: the current this, else the target's script object.
    const ASString thisName = pGlobals->GetBuiltin(Builtin_this);
    Value thisValue;
    VariableQuery thisQuery;
    thisQuery.pName = &thisName;
    thisQuery.pResult = &thisValue;
    thisQuery.pScopes = query.pScopes;
    const bool haveThis =
        kind == ValueKind::Property ? GetVariableRaw(thisQuery) : GetVariableWithAccessors(thisQuery);
    MemberInterface* thisObject = nullptr;
    if (haveThis)
    {
        if (thisValue.GetKind() == ValueKind::Character)
        {
            if (DisplayObject* character = thisValue.ToCharacter(this))
                thisObject = GetCharacterObject(character);
        }
        else
            thisObject = thisValue.ToMemberInterface(this);
    }
    else if (pTarget)
        thisObject = GetCharacterObject(pTarget);

    if (kind == ValueKind::Property)
    {
        // CallGetter overwrites *result, which may hold the last reference to the accessor, so a
        // separate one is taken first.
        const CollectorRef<PropertyAccessor> accessor(result->GetPropertyAccessor());
        CallGetter(accessor.Get(), thisObject, result);
        return true;
    }
    // The handler is copied out before *result is cleared. Its one argument is the name that was
    // looked up.
    const FunctionBinding handler = result->GetFunctionBinding();
    Push(Value(*query.pName));
    result->SetUndefined();
    Value returned;
    CallFunction(handler, thisObject, 1, Stack.GetTopIndex(), &returned);
    Drop(1);
    *result = returned;
    return true;
}

void BroadcastInvoker::Invoke(ScriptEnvironment* env, MemberInterface* thisObject,
                              const FunctionBinding& function) const
{
    // The listener's return value is dropped. The arguments stay on the stack, so one invoker can
    // serve several listeners with the same ArgCount and FirstArg.
    Value result;
    env->CallFunction(function, thisObject, ArgCount, FirstArg, &result);
}

} // namespace Lodestone::Fx::AS2
