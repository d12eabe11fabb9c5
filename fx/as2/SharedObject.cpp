/*
 * Gives scripts named objects whose "data" tree is kept in a store. getLocal looks in the cache
 * held by the class prototype and, on a miss, makes an object, checks its name and has the store
 * replay the saved tree into a loader, which builds it with a stack of open containers. flush and
 * clear go the other way: a member visitor walks the tree and sends its members to the store's
 * writer as text with a kind tag. A change to how a kind is written must therefore be matched in
 * the loader.
 */
#include "fx/as2/SharedObject.h"

#include "fx/Value.h"
#include "fx/as2/ArrayObject.h"
#include "fx/as2/CallRecord.h"
#include "fx/as2/ScriptGlobals.h"
#include "fx/core/DisplayObject.h"
#include "fx/core/MovieImpl.h"
#include "fx/load/LoadStates.h"
#include "kernel/CharClass.h"
#include "kernel/MessageFormat.h"
#include "kernel/UTF8Util.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace Lodestone::Fx::AS2
{

namespace
{

// The 0x80 limit matters because strchr looks only at the low byte: 0x125 would match '%' (0x25).
// For the same reason a code point such as 0x10020 must not reach the cast, which would cut it to
// 0x20, a space.
bool IsRefusedInName(uint32_t c)
{
    if (c == '"' || (c < 0x80 && std::strchr("#%&',:;<>?\\~", int(c)))) return true;
    // Code points past the 16-bit range are no white space.
    return c <= 0xFFFF && CharClass::IsWhiteSpace(char16_t(c));
}

String ToKernelString(const ASString& s)
{
    return String(s.ToCStr(), s.GetSize());
}

Object* DataObject(ScriptEnvironment* env, Object* object)
{
    Value data;
    object->GetMemberDirect(env->GetNameContext(), env->CreateString("data"), &data);
    // A number or a text is no tree: converting it would make a wrapper with no members.
    if (data.GetKind() != ValueKind::Object) return nullptr;
    return data.ToObject(env);
}

} // namespace

// ---- the object and its name

bool SharedObjectObject::SetNameChecked(const char* name, const char* localPath)
{
    const char* p = name;
    // Checks whole code points up to the terminating zero. Both fields are written only after the
    // last one passes, so a refused name leaves the object unchanged.
    while (const uint32_t c = UTF8Util::DecodeNextChar(&p))
        if (IsRefusedInName(c)) return false;
    Name = name;
    LocalPath = localPath;
    return true;
}

// ---- the cache

SharedObjectPrototype::~SharedObjectPrototype() = default;

// Shows the collector the objects the cache refers to, next to the base class's own children;
// otherwise it could not account for the references held here.
void SharedObjectPrototype::ForEachChild(RefCountCollector* collector, Operation op)
{
    ClassPrototype::ForEachChild(collector, op);
    Cache.ForEachEntry(
        [collector, op](const SharedObjectHash::Entry& e)
        {
            if (Object* held = e.Data.Held.Get()) collector->ApplyOperation(op, held);
        });
}

void SharedObjectPrototype::Finalize()
{
    Cache.DestroyWithOwner();
    ClassPrototype::Finalize();
}

SharedObjectObject* SharedObjectPrototype::Find(const ASString& key) const
{
    const int64_t at = Cache.FindIndex(key, key.GetHash());
    return at < 0 ? nullptr : static_cast<SharedObjectObject*>(Cache.At(at).Data.Held.Get());
}

bool SharedObjectPrototype::Add(const ASString& key, SharedObjectObject* object)
{
    return Cache.Add(key, ObjectHolder(object));
}

// ---- the loader

void SharedObjectLoader::Begin()
{
    // The root becomes the bottom entry, so members sent before the first container land in it.
    // Until this has run the stack is empty, and pushed containers are skipped and properties
    // dropped.
    Stack.Clear();
    Skipped = 0;
    Stack.PushBack(CollectorRef<Object>(pRoot));
}

void SharedObjectLoader::Push(const String& name, BuiltinName className)
{
    // The root takes one entry, so the stack may reach 256: the root and 255 nested containers.
    // Past that, or inside a skipped container, only the nesting is counted, so that the matching
    // pops find their way back: two skipped pushes need two pops before writing resumes.
    if (Skipped || !Stack.GetSize() || Stack.GetSize() > MaxDataDepth)
    {
        ++Skipped;
        return;
    }
    ScriptGlobals* globals = pEnv->GetGlobals();
    Object* made =
        pEnv->CreateObjectByName(globals->GetGlobalObject(), globals->GetBuiltin(className), 0, -1);
    if (!made)
    {
        ++Skipped;
        return;
    }
    // The loader takes its own count before the creation count is dropped; the other order could
    // free the object while it is still needed.
    const CollectorRef<Object> held(made);
    made->Release();
    Value v;
    v.SetObject(made);
    // Attaching must come before the push and the change of CurrentIsArray, because Attach writes
    // to the top of the stack and reads the flag for the parent, not for the new container.
    Attach(name, v);
    Stack.PushBack(held);
    CurrentIsArray = className == Builtin_Array;
}

void SharedObjectLoader::Pop()
{
    if (Skipped)
    {
        --Skipped;
        return;
    }
    // The root stays.
    if (Stack.GetSize() < 2) return;
    Stack.Resize(Stack.GetSize() - 1);
    CurrentIsArray = Stack.Back().Get()->GetObjectType() == ObjectType_Array;
}

void SharedObjectLoader::AddProperty(const String& name, const String& text, uint32_t kind)
{
    if (Skipped) return;
    Value v;
    switch (kind)
    {
    case Fx::Value::Kind_Null:
        v.SetNull();
        break;
    case Fx::Value::Kind_Boolean:
        // Only the first four characters count, and case matters: "true" gives true, "True" gives
        // false.
        v.SetBool(std::strncmp(text.ToCStr(), "true", 4) == 0);
        break;
    case Fx::Value::Kind_Number:
        v.SetNumber(Value::ReadDecimal(text.ToCStr(), nullptr));
        break;
    case Fx::Value::Kind_String:
        v.SetString(pEnv->CreateString(text));
        break;
    default:
        break;
    }
    Attach(name, v);
}

void SharedObjectLoader::Attach(const String& name, const Value& value)
{
    if (!Stack.GetSize()) return;
    Object* parent = Stack.Back().Get();
    // An array ignores the name and appends, so the position comes from the order of the events:
    // an element named "5" that arrives first gets index 0.
    if (CurrentIsArray && parent->GetObjectType() == ObjectType_Array)
    {
        (void)static_cast<ArrayObject*>(parent)->PushBack(value);
        return;
    }
    parent->SetMember(pEnv, pEnv->CreateString(name), value, 0);
}

// ---- size and flush

void SharedObjectSizeVisitor::Visit(const ASString& name, const Value& value, uint8_t)
{
    // The name counts before the value is looked at, so members of every kind add to the size: a =
    // 1 and b = "xy" give 1 + 4 and 1 + 2, 8 in all.
    Size += name.GetSize();
    switch (value.GetKind())
    {
    case ValueKind::Number:
    case ValueKind::Integer:
        Size += 4;
        break;
    case ValueKind::String:
        Size += value.ToString(pEnv).GetSize();
        break;
    case ValueKind::Object:
    {
        Object* object = value.ToObject(pEnv);
        if (!object || Depth >= MaxDataDepth || Visited.Contains(object)) break;
        // Marked before the descent, so a member leading back to this object ends there; a second
        // reference adds only its name.
        Visited.Add(object);
        ++Depth;
        object->VisitMembers(pEnv->GetNameContext(), this, 0, nullptr);
        --Depth;
        break;
    }
    default:
        break;
    }
}

void SharedObjectWriter::Visit(const ASString& name, const Value& value, uint8_t)
{
    const String key = ToKernelString(name);
    switch (value.GetKind())
    {
    case ValueKind::Undefined:
        pOut->AddProperty(key, String(), Fx::Value::Kind_Undefined);
        break;
    case ValueKind::Null:
        pOut->AddProperty(key, String(), Fx::Value::Kind_Null);
        break;
    case ValueKind::Boolean:
        pOut->AddProperty(key, value.ToBoolean(pEnv) ? "true" : "false", Fx::Value::Kind_Boolean);
        break;
    case ValueKind::String:
        pOut->AddProperty(key, ToKernelString(value.ToString(pEnv)), Fx::Value::Kind_String);
        break;
    case ValueKind::Number:
    case ValueKind::Integer:
    {
        DoubleFormatter text(value.ToNumber(pEnv));
        text.Convert();
        pOut->AddProperty(key, String(text.GetResult()), Fx::Value::Kind_Number);
        break;
    }
    case ValueKind::Object:
    {
        Object* object = value.ToObject(pEnv);
        // The test stands before the opening event, so a skipped object leaves no unmatched push
        // or pop. A second reference to an object is left out entirely, name included.
        if (!object || Depth >= MaxDataDepth || Written.Contains(object)) break;
        Written.Add(object);
        const bool array = object->GetObjectType() == ObjectType_Array;
        if (array)
            pOut->PushArray(key);
        else
            pOut->PushObject(key);
        ++Depth;
        object->VisitMembers(pEnv->GetNameContext(), this, 0, nullptr);
        --Depth;
        if (array)
            pOut->PopArray();
        else
            pOut->PopObject();
        break;
    }
    default:
        break;
    }
}

void SetSharedObjectData(ScriptEnvironment* env, SharedObjectObject* object, Object* data)
{
    Value v;
    v.SetObject(data);
    object->Object::SetMember(env, env->CreateString("data"), v, 0);
}

bool LoadSharedObjectData(ScriptEnvironment* env, SharedObjectObject* object, SharedObjectManager* store,
                          FileOpener* opener)
{
    if (!store) return false;
    ScriptGlobals* globals = env->GetGlobals();
    Object* root =
        env->CreateObjectByName(globals->GetGlobalObject(), globals->GetBuiltin(Builtin_Object), 0, -1);
    if (!root) return false;
    // The loader keeps pRoot as a plain pointer, so this holder is declared first and released
    // after it. On a failed load the half-built tree is dropped, and the object's "data" is not
    // touched.
    const CollectorRef<Object> holdRoot(root);
    root->Release();
    Ptr<SharedObjectLoader> loader;
    loader.Adopt(new SharedObjectLoader(env, root));
    if (!store->LoadSharedObject(object->GetName(), object->GetLocalPath(), loader.GetPtr(), opener))
        return false;
    SetSharedObjectData(env, object, root);
    return true;
}

size_t GetSharedObjectSize(ScriptEnvironment* env, SharedObjectObject* object)
{
    Object* data = DataObject(env, object);
    if (!data) return 0;
    SharedObjectSizeVisitor size(env, data);
    data->VisitMembers(env->GetNameContext(), &size, 0, nullptr);
    return size.GetSize();
}

void FlushSharedObject(ScriptEnvironment* env, SharedObjectObject* object, SharedObjectDataVisitor* out)
{
    if (!out) return;
    Object* data = DataObject(env, object);
    // Begin and End are sent even when "data" is no object, so the writer then receives an empty
    // tree.
    out->Begin();
    if (data)
    {
        SharedObjectWriter writer(env, out, data);
        data->VisitMembers(env->GetNameContext(), &writer, 0, nullptr);
    }
    out->End();
}

Ptr<SharedObjectManager> GetSharedObjectManager(const StateBag* states)
{
    if (!states) return Ptr<SharedObjectManager>();
    return states->GetTypedState<SharedObjectManager>(State_SharedObjectManager);
}

// ---- getLocal

SharedObjectObject* GetLocalSharedObject(ScriptEnvironment* env, const ASString& name,
                                         const ASString& localPath, SharedObjectManager* store,
                                         FileOpener* opener)
{
    ScriptGlobals* globals = env->GetGlobals();
    const ASString key = localPath + ":" + name;
    Object* prototype = globals->GetPrototype(Builtin_SharedObject);
    auto* cache = dynamic_cast<SharedObjectPrototype*>(prototype);
    if (cache)
        if (SharedObjectObject* hit = cache->Find(key))
        {
            // A hit is not loaded again, so changes a script has not yet flushed stay visible. The
            // added count is the caller's.
            hit->AddRef();
            return hit;
        }
    Object* made =
        env->CreateObjectByName(globals->GetGlobalObject(), globals->GetBuiltin(Builtin_SharedObject), 0, -1);
    if (!made) return nullptr;
    // The object is created by name from the global object, so its type is checked before the
    // cast.
    if (made->GetObjectType() != ObjectType_SharedObject)
    {
        made->Release();
        return nullptr;
    }
    auto* object = static_cast<SharedObjectObject*>(made);
    // The check must run first: it stores the name and path the load reads. A failure gives up the
    // creation count and caches nothing, so a later call tries again.
    if (!object->SetNameChecked(name.ToCStr(), localPath.ToCStr()) ||
        !LoadSharedObjectData(env, object, store, opener))
    {
        object->Release();
        return nullptr;
    }
    if (cache) cache->Add(key, object);
    return object;
}

namespace
{

Object* NewSharedObject(ScriptEnvironment* env)
{
    RefCountCollector* collector = env->GetGlobals()->GetCollector();
    return collector ? new SharedObjectObject(collector) : nullptr;
}

ClassPrototype* NewSharedObjectPrototype(RefCountCollector* collector)
{
    return new SharedObjectPrototype(collector);
}

void NoConstructorWork(CallRecord&) {}

// The movie of the environment's target (the environment's own without a target).
MovieImpl* MovieOf(const CallRecord& call)
{
    DisplayObject* target = call.pEnv->GetTarget();
    if (target && target->ScriptRoot) return target->ScriptRoot->GetMovieImpl();
    return call.pEnv->GetMovie();
}

const StateBag* StatesOf(const CallRecord& call)
{
    MovieImpl* movie = MovieOf(call);
    return movie ? movie->GetStateBagImpl() : nullptr;
}

SharedObjectObject* ThisSharedObject(const CallRecord& call)
{
    if (call.CheckThisType(ObjectType_SharedObject)) return static_cast<SharedObjectObject*>(call.pThis);
    call.ReportBadThis("SharedObject");
    return nullptr;
}

void GetLocal(CallRecord& call)
{
    if (call.ArgCount < 1) return;
    ScriptEnvironment* env = call.pEnv;
    const ASString name = call.Arg(0)->ToString(env);
    const ASString path = call.ArgCount >= 2 ? call.Arg(1)->ToString(env) : env->CreateString("");
    const StateBag* states = StatesOf(call);
    const Ptr<SharedObjectManager> store = GetSharedObjectManager(states);
    const Ptr<FileOpener> opener = states ? states->GetFileOpener() : Ptr<FileOpener>();
    SharedObjectObject* object = GetLocalSharedObject(env, name, path, store.GetPtr(), opener.GetPtr());
    if (!object)
    {
        call.pResult->SetNull();
        return;
    }
    // The result is set before the count is released, so an object that no cache holds survives.
    call.pResult->SetObject(object);
    object->Release();
}

// The store's writer for the object gets "data"; nothing without a store or a writer.
void WriteToStore(const CallRecord& call, SharedObjectObject* object)
{
    const StateBag* states = StatesOf(call);
    const Ptr<SharedObjectManager> store = GetSharedObjectManager(states);
    if (!store) return;
    // states cannot be null here, as a null bag gives no store.
    const Ptr<FileOpener> opener = states->GetFileOpener();
    Ptr<SharedObjectDataVisitor> writer;
    writer.Adopt(store->OpenWriter(object->GetName(), object->GetLocalPath(), opener.GetPtr()));
    FlushSharedObject(call.pEnv, object, writer.GetPtr());
}

void Flush(CallRecord& call)
{
    if (SharedObjectObject* object = ThisSharedObject(call)) WriteToStore(call, object);
}

void Clear(CallRecord& call)
{
    SharedObjectObject* object = ThisSharedObject(call);
    if (!object) return;
    ScriptEnvironment* env = call.pEnv;
    ScriptGlobals* globals = env->GetGlobals();
    Object* data =
        env->CreateObjectByName(globals->GetGlobalObject(), globals->GetBuiltin(Builtin_Object), 0, -1);
    // A fresh object replaces the tree instead of members being removed, so a script that kept the
    // old "data" still has its contents.
    if (data)
    {
        SetSharedObjectData(env, object, data);
        data->Release();
    }
    WriteToStore(call, object);
}

void GetSize(CallRecord& call)
{
    if (SharedObjectObject* object = ThisSharedObject(call))
    {
        const size_t size = GetSharedObjectSize(call.pEnv, object);
        // Clamped before the cast: 3,000,000,000 bytes give 2,147,483,647, not a negative number.
        call.pResult->SetInt(int32_t(std::min<size_t>(size, INT32_MAX)));
    }
}

} // namespace

const FunctionTableEntry SharedObjectMethods[] = {
    {"clear", Clear},
    {"flush", Flush},
    {"getSize", GetSize},
    {nullptr, nullptr},
};

const FunctionTableEntry SharedObjectStaticMethods[] = {
    {"getLocal", GetLocal},
    {nullptr, nullptr},
};

const ClassRow SharedObjectClassRow = {
    Builtin_SharedObject,     NoConstructorWork,   NewSharedObject,
    NewSharedObjectPrototype, SharedObjectMethods, SharedObjectStaticMethods,
};

} // namespace Lodestone::Fx::AS2
