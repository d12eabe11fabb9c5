/*
 * Implements script objects: a member table, a prototype field, a resolve handler, watch points
 * and user data. A scripted write enters SetMember, which deals with read-only members, setters
 * and watch callbacks before storing, while SetMemberDirect stores at once; reads go through
 * GetMemberDirect, which climbs the prototype chain. "__proto__" and "__resolve" live in fields,
 * and their table records hold Unset, meaning that the object itself must be asked. The super
 * proxy forwards member operations to a prototype, and class prototypes answer for their
 * constructors from kept bindings. Each counted reference in a field has to be reported by its
 * class's ForEachChild and dropped by its release routine.
 */
#include "fx/as2/Object.h"

#include "fx/Value.h"
#include "fx/as2/CallRecord.h"
#include "fx/as2/Environment.h"
#include "fx/as2/PropertyAccessor.h"
#include "fx/as2/ScriptGlobals.h"
#include "fx/core/MovieImpl.h"

namespace Lodestone::Fx::AS2
{

namespace
{

// Names are interned, so comparing node pointers compares the text. "__Proto__" matches
// "__proto__" only through the lower-case nodes, that is, when names are not case-sensitive.
bool SameName(const NameContext& names, const ASString& a, const ASString& b)
{
    return names.IsCaseSensitive() ? a.GetNode() == b.GetNode()
                                   : a.GetLowercaseNode() == b.GetLowercaseNode();
}

bool IsName(const NameContext& names, const ASString& name, BuiltinName builtin)
{
    return IsBuiltinName(names, name, builtin);
}

// "onEnterFrame" and "_listeners" match by node alone.
bool IsExactName(const NameContext& names, const ASString& name, BuiltinName builtin)
{
    const ScriptGlobals* globals = names.GetGlobals();
    return globals && name.GetNode() == globals->GetBuiltin(builtin).GetNode();
}

void RequestRebuild(const NameContext& names)
{
    if (ScriptGlobals* globals = names.GetGlobals()) globals->RequestPlayListRebuild();
}

// The result can be null when memory is refused; callers test it before constructing anything in
// the block.
void* AllocNear(const void* owner, size_t bytes)
{
    AllocInfo info(StatId_ActionScript);
    return Memory::AllocAutoHeap(owner, bytes, &info);
}

// Takes the pointer by reference and clears it before the entries go, so that code run by their
// release finds no table. The table was built by placement new, hence the separate destroy and
// free.
void DestroyWatchTable(WatchHash*& table)
{
    if (WatchHash* t = table)
    {
        table = nullptr;
        t->DestroyWithOwner();
        Memory::Free(t);
    }
}

} // namespace

bool IsBuiltinName(const NameContext& names, const ASString& name, BuiltinName builtin)
{
    const ScriptGlobals* globals = names.GetGlobals();
    return globals && SameName(names, name, globals->GetBuiltin(builtin));
}

// ---- lifetime

Object::~Object()
{
    ReleaseObjectParts(ReleaseMode::Destroy);
}

// The collector has already released the children when this runs. The destructor follows and runs
// the release routine a second time, so each part must be left empty here.
void Object::Finalize()
{
    ReleaseObjectParts(ReleaseMode::Finalize);
    RefCountBaseGC::Finalize();
}

// Shared by both deaths. Only the handling of counted references differs: Destroy releases the
// resolve handler and the prototype, Finalize merely forgets them, because a second release would
// take a count that is no longer held.
void Object::ReleaseObjectParts(ReleaseMode mode)
{
    if (mode == ReleaseMode::Destroy && IsBuffered() && GetCollector())
    {
        // Deleted directly while a possible root: the buffer must not keep the address.
        GetCollector()->RemoveRoot(this);
    }
    DestroyWatchTable(pWatch);
    if (mode == ReleaseMode::Destroy)
        ResolveHandler->ReleaseRefs();
    else
        ResolveHandler.Forget();
    Members->DestroyWithOwner();
    if (UserDataBlock* block = pUserData)
    {
        // Cleared before the callbacks, so GetUserData answers null during them and the destructor
        // that follows Finalize cannot notify the user data again.
        pUserData = nullptr;
        if (ASUserData* userData = block->pUserData)
        {
            userData->SetLastObjectValue(nullptr, nullptr, false);
            userData->OnDestroy(block->pMovie, static_cast<MemberInterface*>(this));
        }
        block->pUserData = nullptr;
        Memory::Free(block);
    }
    if (Object* prototype = pPrototype)
    {
        pPrototype = nullptr;
        if (mode == ReleaseMode::Destroy) prototype->Release();
    }
}

// Returns false only when the block cannot be allocated. The block is reused on later calls;
// passing null detaches the current data but keeps the block.
bool Object::AttachUserData(MovieImpl* movie, ASUserData* userData)
{
    if (!pUserData)
    {
        void* block = AllocNear(this, sizeof(UserDataBlock));
        if (!block) return false;
        pUserData = new (block) UserDataBlock{nullptr, nullptr};
    }
    ASUserData* old = pUserData->pUserData;
    pUserData->pMovie = movie;
    pUserData->pUserData = userData;
    if (userData) userData->SetLastObjectValue(nullptr, static_cast<MemberInterface*>(this), false);
    // The old data is told after the new data is in place. Attaching the same data again skips
    // this, since it would otherwise be told of a destruction while still bound.
    if (old && old != userData)
    {
        old->SetLastObjectValue(nullptr, nullptr, false);
        old->OnDestroy(movie, static_cast<MemberInterface*>(this));
    }
    return true;
}

ASUserData* Object::GetUserData() const
{
    return pUserData ? pUserData->pUserData : nullptr;
}

// ---- collector operations

void Object::ForEachBindingChild(RefCountCollector* collector, Operation op, const FunctionBinding& binding)
{
    if (ScriptFunction* function = binding.GetFunction()) collector->ApplyOperation(op, function);
    if (FunctionScope* frame = binding.GetLocalFrame()) collector->ApplyOperation(op, frame);
}

// Reports the references a value holds to collector objects; for the remaining kinds there is
// nothing to report.
void Object::ForEachValueChild(RefCountCollector* collector, Operation op, const Value& value)
{
    switch (value.GetKind())
    {
    case ValueKind::Object:
        if (Object* object = value.GetObjectPtr()) collector->ApplyOperation(op, object);
        break;
    case ValueKind::Function:
        ForEachBindingChild(collector, op, value.GetFunctionBinding());
        break;
    case ValueKind::Property:
        if (PropertyAccessor* accessor = value.GetPropertyAccessor()) collector->ApplyOperation(op, accessor);
        break;
    default:
        break;
    }
}

// Each counted reference must be reported exactly once. The same walk serves the operation that
// releases children, so a missed one would leak and a doubled one would be released twice. A new
// counted field needs a line here and in ReleaseObjectParts.
void Object::ForEachPlainChild(RefCountCollector* collector, Operation op)
{
    Members->ForEachEntry([=](const MemberTable::Entry& entry)
                          { ForEachValueChild(collector, op, entry.Data); });
    ForEachBindingChild(collector, op, *ResolveHandler);
    if (pWatch)
    {
        pWatch->ForEachEntry(
            [=](const WatchHash::Entry& entry)
            {
                ForEachBindingChild(collector, op, entry.Data.Callback);
                ForEachValueChild(collector, op, entry.Data.UserData);
            });
    }
    if (pPrototype) collector->ApplyOperation(op, pPrototype);
}

void Object::ForEachChild(RefCountCollector* collector, Operation op)
{
    ForEachPlainChild(collector, op);
}

char* Object::GetDebugText(char* buffer, size_t size)
{
    // A zero size leaves the buffer untouched, as there is no room even for the terminator.
    if (size) buffer[0] = 0;
    return buffer;
}

bool Object::MatchesOrImplements(const NameContext&, Object* other)
{
    return other == this;
}

// ---- members

Member* Object::FindMemberRecord(const NameContext& names, const ASString& name)
{
    return Members->Get(name, names.IsCaseSensitive());
}

bool Object::FindMember(const NameContext& names, const ASString& name, Member* out)
{
    const Member* member = FindMemberRecord(names, name);
    if (!member) return false;
    *out = *member;
    return true;
}

// Starts at the prototype, since the caller has already searched the object's own table. Among the
// prototypes searched, the first record with the name decides: if it is not a Property the answer
// is null, even when a setter exists farther up.
Member* Object::FindInheritedProperty(const NameContext& names, const ASString& name)
{
    Object* o = pPrototype;
    for (unsigned links = 1; o && links <= MaxPrototypeLinks; ++links, o = o->pPrototype)
    {
        // Prototypes that never held a property cannot supply a setter.
        if (!o->PropertyMembers) continue;
        Member* member = o->FindMemberRecord(names, name);
        if (!member) continue;
        return member->GetKind() == ValueKind::Property ? member : nullptr;
    }
    return nullptr;
}

// The order is: own record, inherited setter, read-only test, setter call, watch callback, store.
// A name without an own record ends in SetMemberDirect with the caller's flags; an existing record
// keeps its flags byte and receives only the value.
bool Object::SetMember(ScriptEnvironment* env, const ASString& name, const Value& value, uint8_t flags)
{
    const NameContext names = env->GetNameContext();
    Member* member = FindMemberRecord(names, name);
    const bool own = member != nullptr;
    if (!member) member = FindInheritedProperty(names, name);
    if (member)
    {
        // This also covers an inherited Property: a read-only one refuses the write, and the
        // object gets no member of its own. The test comes before the watch callback, which
        // therefore does not run for refused writes.
        if (member->GetMemberFlags() & Member::Flag_ReadOnly) return false;
        if (member->GetKind() == ValueKind::Property)
        {
            // The setter may drop the member or this object's last outside reference.
            const CollectorRef<Object> holdThis(this);
            const CollectorRef<PropertyAccessor> accessor(member->GetPropertyAccessor());
            MemberInterface* thisObject = this;
            // An object that stands for a display object passes the character's interface to the
            // setter as this, when the environment can supply one.
            if (DisplayObject* character = GetCharacterDirect())
            {
                if (MemberInterface* characterObject = env->GetCharacterObject(character))
                    thisObject = characterObject;
            }
            env->CallSetter(accessor.Get(), thisObject, value);
            return true;
        }
    }

    // A copy, because the watch callback's result may take the place of the value being assigned.
    Value stored(value);
    if (pWatch)
    {
        Value result;
        // Called for every stored write once a watch table exists, whichever names are watched. A
        // false answer leaves the assigned value as it is.
        if (env->InvokeWatchEntry(this, name, value, &result)) stored = result;
        // The callback may have changed the table.
        member = own ? FindMemberRecord(names, name) : nullptr;
    }
    // No inherited record can reach this point: FindInheritedProperty returns only Property
    // members, and those returned above. So this line takes new names and own members that the
    // callback deleted.
    if (!own || !member) return SetMemberDirect(names, name, stored, flags);

    if (stored.GetKind() == ValueKind::Property) PropertyMembers = 1;
    if (IsName(names, name, Builtin_proto))
    {
        // Storing Unset leaves the prototype alone; it only marks the record as answered by the
        // field.
        if (stored.GetKind() != ValueKind::Unset)
        {
            SetPrototype(names, stored.ToObject(env));
            if (env->GetTarget()) RequestRebuild(names);
        }
        // The real value now sits in the prototype field. Keeping a second copy in the record
        // would add another reference and could go stale when SetPrototype is called directly.
        stored.SetUnset();
    }
    else if (IsName(names, name, Builtin_resolve))
    {
        if (stored.GetKind() != ValueKind::Unset) *ResolveHandler = stored.ToFunction(env);
        stored.SetUnset();
    }
    else if (IsExactName(names, name, Builtin_onEnterFrame) && env->GetTarget())
        RequestRebuild(names);
    // Looked up again because SetPrototype may have inserted a record, and the conversions above
    // are given the environment; the earlier pointer may no longer be valid.
    if (Member* again = FindMemberRecord(names, name))
    {
        static_cast<Value&>(*again) = stored;
        return true;
    }
    return SetMemberDirect(names, name, stored, flags);
}

bool Object::GetMember(ScriptEnvironment* env, const ASString& name, Value* out)
{
    return GetMemberDirect(env->GetNameContext(), name, out);
}

// Stores in the object's own table without testing read-only, calling setters or running watch
// callbacks. The flags apply only to a new record. Conversions get no environment here, unlike in
// SetMember.
bool Object::SetMemberDirect(const NameContext& names, const ASString& name, const Value& value,
                             uint8_t flags)
{
    // The flag is set the first time a non-null array is stored under "_listeners" and is not
    // cleared when the member is later replaced or deleted.
    if (!ListenersArray && value.GetKind() == ValueKind::Object && value.GetObjectPtr() &&
        IsExactName(names, name, Builtin_listeners) &&
        value.GetObjectPtr()->GetObjectType() == ObjectType_Array)
        ListenersArray = 1;

    const Value* stored = &value;
    if (IsName(names, name, Builtin_proto))
    {
        // The Unset case is what ends the recursion: SetPrototype calls back here with Unset to
        // create the hidden record. On a first assignment that record therefore exists before the
        // lookup below, and it keeps DontEnum and DontDelete instead of taking the caller's flags.
        if (value.GetKind() != ValueKind::Unset)
        {
            SetPrototype(names, value.ToObject(nullptr));
            RequestRebuild(names);
        }
        stored = &Value::GetUnset();
    }
    else if (IsName(names, name, Builtin_resolve))
    {
        if (value.GetKind() != ValueKind::Unset) *ResolveHandler = value.ToFunction(nullptr);
        stored = &Value::GetUnset();
    }
    else if (IsExactName(names, name, Builtin_onEnterFrame))
        RequestRebuild(names);

    // Must be set whenever a Property enters the table, otherwise FindInheritedProperty skips this
    // object and its setter is not found. It stays set after the Property is gone, so it proves
    // only that there may be one.
    if (stored->GetKind() == ValueKind::Property) PropertyMembers = 1;
    if (Member* member = FindMemberRecord(names, name))
    {
        static_cast<Value&>(*member) = *stored;
        return true;
    }
    // The record is built first: the value may live in this table, which the insertion can move.
    const Member record(*stored, flags);
    return Members->Add(name, record);
}

// "__proto__" and "__resolve" are answered from the fields before any table is searched, and
// answer true even when empty, with out undefined. A Property member is handed back as it is,
// without running its getter.
bool Object::GetMemberDirect(const NameContext& names, const ASString& name, Value* out)
{
    const bool isProto = IsName(names, name, Builtin_proto);
    if (isProto)
    {
        if (pPrototype)
            out->SetObject(pPrototype);
        else
            out->SetUndefined();
        return true;
    }
    if (IsName(names, name, Builtin_resolve))
    {
        if (ResolveHandler->IsNull())
            out->SetUndefined();
        else
            out->SetFunction(*ResolveHandler);
        return true;
    }
    const bool caseSensitive = names.IsCaseSensitive();
    bool resolveMet = false;
    Object* o = this;
    // Counting starts at 0 for the object itself, so up to 257 tables are searched: its own and
    // those of 256 prototypes. In a cycle of two objects, each is simply visited repeatedly until
    // the count runs out.
    for (unsigned links = 0; o && links <= MaxPrototypeLinks; ++links, o = o->pPrototype)
    {
        if (const Member* found = o->Members->GetData(name, caseSensitive))
        {
            const Member& member = *found;
            // A prototype that computes a member answers for it.
            if (member.GetKind() == ValueKind::Unset && o != this)
                return o->GetMemberDirect(names, name, out);
            *out = member;
            return true;
        }
        // Only the nearest handler is kept, and the search goes on: a real member farther up still
        // overwrites it and returns true. The handler is left in out only together with a false
        // result.
        if (!resolveMet && !o->ResolveHandler->IsNull())
        {
            out->SetResolveHandler(*o->ResolveHandler);
            resolveMet = true;
        }
    }
    return false;
}

// Works on the own table alone. Removing a "__proto__" record does not touch the prototype field,
// which keeps answering reads.
bool Object::DeleteMember(const NameContext& names, const ASString& name)
{
    const bool caseSensitive = names.IsCaseSensitive();
    const int64_t at = Members->Find(name, caseSensitive);
    if (at < 0 || (Members->At(at).Data.GetMemberFlags() & Member::Flag_DontDelete)) return false;
    if (IsExactName(names, name, Builtin_onEnterFrame)) RequestRebuild(names);
    // Both removals take the entry the lookup found: the first match in chain order.
    return caseSensitive ? Members->Remove(name) : Members->RemoveNoCase(name);
}

bool Object::SetMemberFlags(const NameContext& names, const ASString& name, uint8_t flags)
{
    Member* member = FindMemberRecord(names, name);
    if (!member) return false;
    member->SetMemberFlags(flags);
    return true;
}

// A name present both in the object and in a prototype is visited once for each; nothing filters
// shadowed members. Flags of 5 (prototypes and hidden) visit this object and then pass 4 to each
// prototype.
void Object::VisitMembers(const NameContext& names, MemberVisitor* visitor, unsigned flags,
                          MemberInterface* thisOverride)
{
    MemberInterface* self = thisOverride ? thisOverride : this;
    // By slot index, as far as the table reached when the walk began: a visit may change the table.
    for (uint64_t i = 0, slots = Members->GetSlotCount(); i < slots; ++i)
    {
        const MemberTable::Entry* found = Members->EntryAtSlot(i);
        if (!found) continue;
        const MemberTable::Entry& entry = *found;
        const Member& member = entry.Data;
        const uint8_t memberFlags = member.GetMemberFlags();
        if ((memberFlags & Member::Flag_DontEnum) && !(flags & Visit_Hidden)) continue;
        if (member.GetKind() == ValueKind::Unset)
        {
            Value fetched;
            // Fetched from self rather than from the object being walked, so an Unset record met
            // in a prototype is read as the object that began the walk sees it.
            if (!(flags & Visit_NoFetch)) self->GetMemberDirect(names, entry.Key, &fetched);
            visitor->Visit(entry.Key, fetched, memberFlags);
        }
        else
            visitor->Visit(entry.Key, member, memberFlags);
    }
    if (!(flags & Visit_Prototypes)) return;
    // Each prototype visits its own members; this walk follows the chain so a cycle ends it.
    Object* o = pPrototype;
    for (unsigned links = 1; o && links <= MaxPrototypeLinks; ++links, o = o->pPrototype)
        o->VisitMembers(names, visitor, flags & ~unsigned(Visit_Prototypes), self);
}

// Looks at table records only. "__proto__" is thus absent until SetPrototype or a write has
// created its record, although GetMemberDirect answers for it at any time.
bool Object::HasMember(const NameContext& names, const ASString& name, bool searchPrototypes)
{
    if (Members->FindIndex(name, name.GetHash()) >= 0) return true;
    if (!searchPrototypes) return false;
    Object* o = pPrototype;
    for (unsigned links = 1; o && links <= MaxPrototypeLinks; ++links, o = o->pPrototype)
        if (o->HasMember(names, name, false)) return true;
    return false;
}

void Object::StorePrototype(Object* prototype)
{
    // The new prototype is counted before the old one is released: if both are the same object
    // with a single count, releasing first would destroy it. The field is also updated before the
    // release can run other code.
    if (prototype) prototype->AddRef();
    Object* old = pPrototype;
    pPrototype = prototype;
    if (old) old->Release();
}

// While the prototype is still null, a hidden, undeletable "__proto__" record is made first, so
// that walks and lookups find the name. Without globals the name is unknown and only the field is
// set.
void Object::SetPrototype(const NameContext& names, Object* prototype)
{
    if (!pPrototype && names.GetGlobals())
    {
        SetMemberDirect(names, names.GetGlobals()->GetBuiltin(Builtin_proto), Value::GetUnset(),
                        Member::Flag_DontEnum | Member::Flag_DontDelete);
    }
    StorePrototype(prototype);
}

FunctionBinding Object::GetConstructor(const NameContext& names)
{
    const ScriptGlobals* globals = names.GetGlobals();
    Value constructor;
    if (!globals || !GetMemberDirect(names, globals->GetBuiltin(Builtin_constructorInternal), &constructor))
        return FunctionBinding();
    return constructor.ToFunction(nullptr);
}

// The walk begins with the object itself, so an object counts as an instance of itself. A null
// prototype gives false in the plain comparison, since the loop ends before a null link is
// compared.
bool Object::IsInstanceOf(const NameContext& names, Object* prototype, bool useClassTest)
{
    Object* o = this;
    for (unsigned links = 0; o && links <= MaxPrototypeLinks; ++links, o = o->pPrototype)
    {
        if (useClassTest ? o->MatchesOrImplements(names, prototype) : o == prototype) return true;
    }
    return false;
}

bool Object::Watch(const NameContext& names, const ASString& name, const FunctionBinding& callback,
                   const Value& userData)
{
    if (!pWatch)
    {
        void* block = AllocNear(this, sizeof(WatchHash));
        if (!block) return false;
        pWatch = new (block) WatchHash();
    }
    const WatchEntry entry{callback, userData};
    if (pWatch->Set(name, entry, names.IsCaseSensitive())) return true;
    // A table that was just created and could not take its entry is removed again. Together with
    // Unwatch this keeps a rule: a non-null table has at least one entry, so SetMember can test
    // the pointer alone.
    if (pWatch->GetSize() == 0) DestroyWatchTable(pWatch);
    return false;
}

// The entry belongs to the table. Do not keep the pointer across Watch or Unwatch; removing the
// last entry frees the whole table.
WatchEntry* Object::FindWatchEntry(const NameContext& names, const ASString& name)
{
    return pWatch ? pWatch->Get(name, names.IsCaseSensitive()) : nullptr;
}

bool Object::Unwatch(const NameContext& names, const ASString& name)
{
    if (!pWatch) return false;
    const bool removed = names.IsCaseSensitive() ? pWatch->Remove(name) : pWatch->RemoveNoCase(name);
    if (!removed) return false;
    if (pWatch->GetSize() == 0) DestroyWatchTable(pWatch);
    return true;
}

// ---- function objects

ScriptEnvironment* NativeFunction::GetEnvironment(const CallRecord& call)
{
    return call.pEnv;
}

// The frame and the method name are not used by native routines. A null routine returns at once
// and leaves the call's result as it was.
void NativeFunction::Invoke(CallRecord& call, FunctionScope*, const char*)
{
    if (!Routine) return;
    if (call.pThis && call.pThis->IsSuper())
    {
        // The routine works on the real this; the super object then steps up its chain.
        auto* super = static_cast<SuperProxy*>(call.pThis->GetObject());
        // The routine may drop the last other reference to the super object, which is still needed
        // afterwards for the step.
        const CollectorRef<Object> hold(super);
        // The inner record shares the result slot, environment and arguments of the outer call and
        // changes only this and the function binding, so the routine writes its result where the
        // outer caller expects it.
        CallRecord inner(call.pResult, super->GetRealThis(), &NoFunctionBinding, call.pEnv, call.ArgCount,
                         call.FirstArgIndex);
        Routine(inner);
        super->StepToSavedPrototype();
        return;
    }
    Routine(call);
}

Object* ScriptFunction::CreateNewObject(ScriptEnvironment* env)
{
    RefCountCollector* collector = env->GetGlobals()->GetCollector();
    return collector ? new Object(collector) : nullptr;
}

Object* NativeFunction::CreateNewObject(ScriptEnvironment* env)
{
    return Factory ? Factory(env) : ScriptFunction::CreateNewObject(env);
}

// Two function objects are equal when they run the same routine; the factory plays no part.
bool NativeFunction::IsEqual(ScriptFunction* other) const
{
    return other && other->IsNative() && static_cast<NativeFunction*>(other)->Routine == Routine;
}

// ---- the super object

SuperProxy::SuperProxy(RefCountCollector* collector, Object* prototype, MemberInterface* realThis,
                       const FunctionBinding& constructor)
    : Object(collector), pCurrent(prototype), pRealThis(realThis)
{
    CallTraits |= CallTrait_Super;
    // The prototype is counted twice, here for the current field and in StorePrototype for the own
    // prototype, and the two are released separately by ReleaseSuperParts and ReleaseObjectParts.
    // The real this is not counted, so it has to outlive its use through the proxy.
    if (pCurrent) pCurrent->AddRef();
    *Constructor = constructor;
    StorePrototype(prototype);
}

SuperProxy::~SuperProxy()
{
    ReleaseSuperParts(ReleaseMode::Destroy);
}

void SuperProxy::Finalize()
{
    ReleaseSuperParts(ReleaseMode::Finalize);
    Object::Finalize();
}

// The fields are emptied before anything is released, so the destructor after Finalize finds
// nulls, and code run by a release does not see a pointer that is about to lose its count.
void SuperProxy::ReleaseSuperParts(ReleaseMode mode)
{
    Object* saved = pSaved;
    Object* current = pCurrent;
    pSaved = nullptr;
    pCurrent = nullptr;
    if (mode == ReleaseMode::Finalize)
    {
        Constructor.Forget();
        return;
    }
    Constructor->ReleaseRefs();
    if (saved) saved->Release();
    if (current) current->Release();
}

// The current prototype is reported in addition to the own prototype among the plain children,
// even when both are the same object, because each field holds its own count. The real this is
// left out, being uncounted.
void SuperProxy::ForEachChild(RefCountCollector* collector, Operation op)
{
    ForEachPlainChild(collector, op);
    if (pCurrent) collector->ApplyOperation(op, pCurrent);
    if (pSaved) collector->ApplyOperation(op, pSaved);
    ForEachBindingChild(collector, op, *Constructor);
}

void SuperProxy::SetSavedPrototype(Object* next)
{
    if (next) next->AddRef();
    Object* old = pSaved;
    pSaved = next;
    if (old) old->Release();
}

// Does nothing when no prototype is saved, so the proxy then stays at its level. Otherwise the
// saved field's one count passes to the current field and StorePrototype adds a second, which
// restores the two counts the constructor set up.
void SuperProxy::StepToSavedPrototype()
{
    Object* next = pSaved;
    if (!next) return;
    pSaved = nullptr;
    Object* old = pCurrent;
    pCurrent = next; // the saved count moves here
    StorePrototype(next);
    if (old) old->Release();
}

// This and the member operations below go to the current prototype and answer false when there is
// none. Operations not overridden, such as Watch and SetPrototype, act on the proxy itself.
bool SuperProxy::SetMember(ScriptEnvironment* env, const ASString& name, const Value& value, uint8_t flags)
{
    return pCurrent && pCurrent->SetMember(env, name, value, flags);
}

bool SuperProxy::GetMember(ScriptEnvironment* env, const ASString& name, Value* out)
{
    return pCurrent && pCurrent->GetMember(env, name, out);
}

bool SuperProxy::FindMember(const NameContext& names, const ASString& name, Member* out)
{
    return pCurrent && pCurrent->FindMember(names, name, out);
}

bool SuperProxy::DeleteMember(const NameContext& names, const ASString& name)
{
    return pCurrent && pCurrent->DeleteMember(names, name);
}

bool SuperProxy::SetMemberFlags(const NameContext& names, const ASString& name, uint8_t flags)
{
    return pCurrent && pCurrent->SetMemberFlags(names, name, flags);
}

void SuperProxy::VisitMembers(const NameContext& names, MemberVisitor* visitor, unsigned flags,
                              MemberInterface* thisOverride)
{
    // A null override is passed on unchanged, so Unset members are then fetched from the current
    // prototype and not from the proxy.
    if (pCurrent) pCurrent->VisitMembers(names, visitor, flags, thisOverride);
}

bool SuperProxy::HasMember(const NameContext& names, const ASString& name, bool searchPrototypes)
{
    return pCurrent && pCurrent->HasMember(names, name, searchPrototypes);
}

bool SuperProxy::SetMemberDirect(const NameContext& names, const ASString& name, const Value& value,
                                 uint8_t flags)
{
    return pCurrent && pCurrent->SetMemberDirect(names, name, value, flags);
}

bool SuperProxy::GetMemberDirect(const NameContext& names, const ASString& name, Value* out)
{
    return pCurrent && pCurrent->GetMemberDirect(names, name, out);
}

// ---- class prototypes

ClassPrototype::~ClassPrototype()
{
    ReleaseClassParts(ReleaseMode::Destroy);
}

void ClassPrototype::Finalize()
{
    ReleaseClassParts(ReleaseMode::Finalize);
    Object::Finalize();
}

// Runs before the base class releases its own parts. Finalize only forgets the two bindings, since
// ForEachChild reported them and the collector has dropped them.
void ClassPrototype::ReleaseClassParts(ReleaseMode mode)
{
    if (mode == ReleaseMode::Finalize)
    {
        InternalConstructor.Forget();
        Constructor.Forget();
        return;
    }
    InternalConstructor->ReleaseRefs();
    Constructor->ReleaseRefs();
}

void ClassPrototype::ForEachChild(RefCountCollector* collector, Operation op)
{
    ForEachPlainChild(collector, op);
    // The kept references close the constructor/prototype cycle: the collector must see them.
    ForEachBindingChild(collector, op, *Constructor);
    ForEachBindingChild(collector, op, *InternalConstructor);
}

// The names must have globals, as they are used here without a test. The constructor is kept
// first, so that the Unset "constructor" record has an answer from the moment it exists. A binding
// without a function gets only the prototype's half of the link.
void ClassPrototype::InitConstructor(ClassPrototype* prototype, const NameContext& names,
                                     const FunctionBinding& constructor)
{
    constexpr uint8_t hiddenFixed = Member::Flag_DontEnum | Member::Flag_DontDelete;
    ScriptGlobals* globals = names.GetGlobals();
    prototype->SetKeptConstructor(constructor);
    prototype->SetMemberDirect(names, globals->GetBuiltin(Builtin_constructor), Value::GetUnset(),
                               hiddenFixed);
    if (ScriptFunction* function = constructor.GetFunction())
    {
        Value stored;
        stored.SetObject(prototype);
        function->SetMemberDirect(names, globals->GetBuiltin(Builtin_prototype), stored, hiddenFixed);
    }
}

// Special only for "constructor" and "__constructor__". The order is: a record holding a real
// value, such as one assigned by script, then the kept binding, then the prototype's answer.
bool ClassPrototype::GetMemberDirect(const NameContext& names, const ASString& name, Value* out)
{
    const bool isConstructor = IsName(names, name, Builtin_constructor);
    if (!isConstructor && !IsName(names, name, Builtin_constructorInternal))
        return Object::GetMemberDirect(names, name, out);
    if (const Member* member = FindMemberRecord(names, name); member && member->GetKind() != ValueKind::Unset)
    {
        *out = *member;
        return true;
    }
    const FunctionBinding& kept = isConstructor ? *Constructor : *InternalConstructor;
    if (!kept.IsNull())
    {
        // Nothing is written when out already holds the same function.
        if (!out->IsFunction() || out->GetFunctionBinding().GetFunction() != kept.GetFunction())
            out->SetFunction(kept);
        return true;
    }
    // Set before the prototype is asked, so out does not keep an old value if the search fails.
    // With no prototype the answer is undefined and counts as found.
    out->SetUndefined();
    Object* prototype = GetPrototype();
    if (!prototype) return true;
    // Class prototypes without the reference ask their prototypes in turn: a cycle of them stops
    // after the chain limit.
    thread_local unsigned depth = 0;
    // Depth is counted per thread across the nested calls: 256 hand-overs are made, and the call
    // that then sees 256 returns false. The counter must be lowered on the way out of each level,
    // or later lookups would start with less depth.
    if (depth >= MaxPrototypeLinks) return false;
    ++depth;
    const bool found = prototype->GetMemberDirect(names, name, out);
    --depth;
    return found;
}

// ---- getter/setter pairs

PropertyAccessor::~PropertyAccessor()
{
    // Setter first, then getter.
    Setter->ReleaseRefs();
    Getter->ReleaseRefs();
}

// The collector has already released both bindings through ForEachChild, so they are forgotten
// here and the destructor then has nothing to release.
void PropertyAccessor::Finalize()
{
    Setter.Forget();
    Getter.Forget();
    RefCountBaseGC::Finalize();
}

// Both bindings are reported, because a getter or setter can lead back to the object that holds
// this accessor; such a cycle is only found if the collector sees these references.
void PropertyAccessor::ForEachChild(RefCountCollector* collector, Operation op)
{
    Object::ForEachBindingChild(collector, op, *Getter);
    Object::ForEachBindingChild(collector, op, *Setter);
}

} // namespace Lodestone::Fx::AS2
