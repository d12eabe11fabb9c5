/*
 * Keeps a small script object model in memory and exposes it through the interface that Value
 * calls into. A FakeMovie makes an Object record with newObject, and bindValue or bindString ties
 * a record to a Value, counts the reference and links the Value into a ring that starts at head.
 * Copies of a Value come in through ObjectAddRef and leave through ObjectRelease; the last release
 * of an object leads to kill(), which empties the object and can so set off the death of others.
 * Collecting an object and tearing down the runtime use the same kill(), but first cut off the
 * values that still refer to the object. The movie keeps a reference to its runtime, so the
 * runtime has to be built first.
 */
#pragma once
// A script runtime for override tests: movies, objects with dynamic and declared members, arrays, byte
// arrays, managed strings, native functions, closures and user data, behind the real Value record.
//
// It behaves like the script engine where the overrides rely on it:
// - every managed value holds a counted reference and is linked into the runtime's list;
// - an object dies when its count reaches 0, or when a test collects it (as a collection or the
//   movie's teardown would): its user data is told OnDestroy, the values still referring to it are
//   orphaned, then its members and elements are released (a function gives back its handler);
// - strings stored with SetMember, SetElement or passed to Invoke are copied (unmanaged text is not
//   kept), so a dangling text shows up under the sanitizers;
// - Invoke on an object records the call (method name and copies of the arguments) and runs the
//   test's onInvoke, if any;
// - operations on a dead object, and a display-object flag that does not match the object, fail the
//   test.
// The runtime owns every object and string record until it is destroyed; its destructor tears every
// live object down like a dying movie and orphans the values still linked.
#include "fx/ASString.h"
#include "fx/Movie.h"
#include "fx/Value.h"
#include "fx/as3/ScriptObjectInterface.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace FakeScript
{

using Lodestone::Fx::ASStringNode;
using Lodestone::Fx::ASUserData;
using Lodestone::Fx::FunctionHandler;
using Lodestone::Fx::Movie;
using Lodestone::Fx::MovieDefBase;
using Lodestone::Fx::Value;

class Runtime;
class FakeMovie;

// ByteArray and Function objects carry the same Kind as plain objects, so code that must tell them
// apart has to look at this type and not at the Value.
enum class ObjectType
{
    Object,
    Array,
    ByteArray,
    Function,
    DisplayObject,
    Closure,
};

// The Value inside holds a reference of its own, so copying a Member, as the visit snapshots do,
// raises the count of the object it refers to.
struct Member
{
    std::string name;
    Value value;
};

// A count of the bound Values is kept in refs, whether they sit in test locals, members, elements
// or recorded calls. The record stays in memory after death with alive set to false, which is how
// check() can notice late use.
struct Object
{
    ObjectType type = ObjectType::Object;
    std::string className;
    Movie* movie = nullptr;
    int refs = 0;
    bool alive = true;
    bool dying = false;           // user data told, members being released
    std::vector<Member> members;  // dynamic, in creation order
    std::vector<Member> declared; // declared by the class: visited only when the visitor asks
    std::vector<Value> elements;
    std::vector<uint8_t> bytes;
    FunctionHandler* handler = nullptr; // functions: one reference
    void* handlerData = nullptr;
    // Not owned: the pointer is cleared before OnDestroy is called, and nothing here deletes it.
    ASUserData* userData = nullptr;
    std::optional<Lodestone::Render::Matrix2x4> world; // display objects: what GetWorldMatrix answers
};

// The node points into text, so text must not change once bindString has filled the record. A
// count of 0 does not free the record.
struct StringRecord
{
    ASStringNode node{};
    std::string text;
    int refs = 0;
};

// The copied arguments hold references for as long as the record exists, so they keep objects
// alive and show up in liveValues. The target is a bare pointer and holds none.
struct Invocation
{
    Object* target;
    std::string name;
    std::vector<Value> args;
};

class FakeMovieDef final : public MovieDefBase
{
public:
    // Lives inside its movie: nothing to count.
    void AddRef() override {}
    void Release() override {}
    std::string url;
    const char* GetFileURL() const override { return url.c_str(); }
};

// The void pointers handed to these methods are Object records, except that a string value passes
// its ASStringNode; the Kind of the value tells which.
class Runtime final : public Lodestone::Fx::AS3::ManagedObjectInterface
{
public:
    Runtime() = default;
    // Done in the destructor body, while the containers still exist, because releasing values
    // reaches back into them.
    ~Runtime() override { teardown(); }

    // --- Making values ---

    Value makeValue(Object* obj)
    {
        Value v;
        bindValue(&v, obj);
        return v;
    }
    // The count starts at 0 and is tested only on release, so a new object stays alive until it is
    // bound and let go again. One that is never bound lives until teardown.
    Object* newObject(Movie* movie, ObjectType type, const std::string& className)
    {
        objects.push_back(std::make_unique<Object>());
        Object* obj = objects.back().get();
        obj->type = type;
        obj->className = className;
        obj->movie = movie;
        return obj;
    }
    void bindValue(Value* v, Object* obj)
    {
        // Lets go of what the value held before its fields are overwritten. Kind must then be set
        // before ObjectAddRef, which reads it to choose between string and object.
        v->SetUndefined();
        v->Kind = kindOf(obj->type) | Value::Flag_Managed;
        v->Interface = this;
        v->Data.pData = obj;
        ObjectAddRef(v, obj);
    }
    void bindString(Value* v, const std::string& text)
    {
        strings.push_back(std::make_unique<StringRecord>());
        StringRecord* rec = strings.back().get();
        rec->text = text;
        // Taken from the record's own copy, not from the argument. The record sits on the heap, so
        // the pointer stays good when the strings vector grows.
        rec->node.pText = rec->text.c_str();
        rec->node.ByteSize = uint32_t(rec->text.size());
        // A Value carries just the node pointer; this map leads from it back to the record with
        // the count.
        stringOf[&rec->node] = rec;
        v->SetUndefined();
        v->Kind = Value::Kind_String | Value::Flag_Managed;
        v->Interface = this;
        v->Data.pStringNode = &rec->node;
        ObjectAddRef(v, &rec->node);
    }
    Value str(const std::string& text)
    {
        Value v;
        bindString(&v, text);
        return v;
    }

    // The cast is unchecked, so the value must refer to an object and not to a string.
    static Object* obj(const Value& v) { return static_cast<Object*>(v.GetObjectData()); }

    // --- What tests do to objects ---

    void setMember(const Value& target, const std::string& name, const Value& value)
    {
        SetMember(target.GetObjectData(), name.c_str(), value, target.IsDisplayObject());
    }
    void declare(const Value& target, const std::string& name, const Value& value)
    {
        Object* o = obj(target);
        // Appends without looking for the name. If a name is declared twice, lookups find the
        // first entry.
        o->declared.push_back(Member{name, stored(value)});
    }
    void push(const Value& array, const Value& element) { PushBack(array.GetObjectData(), element); }
    Value member(const Value& target, const std::string& name)
    {
        // Stays undefined when the name is missing, so a missing member and one that holds
        // undefined look the same here.
        Value out;
        GetMember(target.GetObjectData(), name.c_str(), &out, target.IsDisplayObject());
        return out;
    }
    // Lists dynamic members only. Overwriting a member keeps its place, while deleting and setting
    // it again moves it to the end.
    std::vector<std::string> memberNames(const Value& target) const
    {
        std::vector<std::string> names;
        for (const Member& m : obj(target)->members)
            names.push_back(m.name);
        return names;
    }
    bool isFunction(const Value& v) const { return v.IsObject() && obj(v)->type == ObjectType::Function; }

    // Calls the native function stored under the member name, as a script call would.
    bool call(const Value& target, const std::string& method, std::vector<Value> args,
              Value* result = nullptr)
    {
        // This copy holds a reference, so the function object survives if the native code deletes
        // or replaces the member during the call.
        Value function = member(target, method);
        if (!isFunction(function)) return false;
        Object* f = obj(function);
        // Slot 0 is the target and the arguments follow: two arguments make three slots, with
        // pArgs at slot 1 and ArgCount 2. The pointers are taken after the last push_back, since
        // growth would move the slots.
        std::vector<Value> withThis;
        withThis.push_back(target);
        for (const Value& a : args)
            withThis.push_back(a);
        // Gives the native function somewhere to write its result when the caller wants none.
        Value ignored;
        FunctionHandler::Params params{};
        params.pRetVal = result ? result : &ignored;
        params.pMovie = f->movie;
        params.pThis = &withThis[0];
        params.pArgsWithThis = withThis.data();
        params.pArgs = withThis.data() + 1;
        params.ArgCount = unsigned(args.size());
        params.pUserData = f->handlerData;
        // The function object keeps its handler for the call.
        f->handler->AddRef();
        // Kept in a local because kill() clears the field if the function object is collected
        // during the call, and the Release must still reach the same handler.
        FunctionHandler* handler = f->handler;
        handler->Call(params);
        handler->Release();
        return true;
    }

    // The object dies now, as when the collector or the movie's teardown takes it.
    void collect(const Value& target) { kill(obj(target), true); }

    // Walks the ring, so it counts managed values, strings included, wherever they are kept. An
    // object held by one local and one member counts twice; plain numbers are not linked and do
    // not count.
    int liveValues() const
    {
        int n = 0;
        for (const Value* v = head.ListNext; v != &head; v = v->ListNext)
            ++n;
        return n;
    }
    int liveFunctions() const
    {
        int n = 0;
        for (const auto& o : objects)
            n += o->alive && o->type == ObjectType::Function;
        return n;
    }
    // Hands the record over and leaves it empty. The arguments stay referenced until the caller
    // drops the returned list.
    std::vector<Invocation> takeInvocations()
    {
        std::vector<Invocation> out;
        out.swap(invocations);
        return out;
    }

    // --- The object interface ---

    void ObjectAddRef(Value* value, void* data) override
    {
        if ((value->Kind & Value::TypeMask) == Value::Kind_String)
            ++stringOf.at(static_cast<ASStringNode*>(data))->refs;
        else
        {
            Object* o = static_cast<Object*>(data);
            EXPECT_TRUE(o->alive) << "reference to a dead object";
            ++o->refs;
        }
        // A value can sit in the ring once only; linking it again would overwrite its neighbours'
        // links.
        EXPECT_EQ(value->ListNext, Value::NotInList()) << "value linked twice";
        value->ListPrev = &head;
        value->ListNext = head.ListNext;
        // The old first value must learn its new predecessor before head.ListNext is overwritten,
        // or it could no longer be reached from head.
        head.ListNext->ListPrev = value;
        head.ListNext = value;
    }
    void ObjectRelease(Value* value, void* data) override
    {
        unlink(value);
        if ((value->Kind & Value::TypeMask) == Value::Kind_String)
        {
            --stringOf.at(static_cast<ASStringNode*>(data))->refs;
            return;
        }
        Object* o = static_cast<Object*>(data);
        // At 0 no linked value refers to the object, so kill() need not search the ring. If the
        // object is already dying, kill() returns at once.
        if (--o->refs == 0) kill(o, false);
    }

    bool HasMember(void* data, const char* name, bool dobj) const override
    {
        const Object* o = check(data, dobj);
        return find(o->members, name) || find(o->declared, name);
    }
    bool GetMember(void* data, const char* name, Value* result, bool dobj) const override
    {
        const Object* o = check(data, dobj);
        // When the name is in neither list, the result is left untouched.
        const Member* m = find(o->members, name);
        if (!m) m = find(o->declared, name);
        if (!m) return false;
        *result = m->value;
        return true;
    }
    bool SetMember(void* data, const char* name, const Value& value, bool dobj) override
    {
        Object* o = check(data, dobj);
        // Taken before the slot is looked up or the list grows, because value may itself lie in
        // this object's members and would be moved or overwritten.
        Value keep = stored(value);
        // A declared member is written in place and so does not appear in memberNames; an unknown
        // name becomes a new dynamic member.
        Member* m = find(o->declared, name);
        if (!m) m = find(o->members, name);
        if (!m)
        {
            o->members.push_back(Member{name, keep});
            return true;
        }
        Value old(m->value); // released after the slot is no longer touched
        m->value = keep;
        return true;
    }
    bool Invoke(void* data, Value* result, const char* name, const Value* args, unsigned numArgs,
                bool dobj) override
    {
        Object* o = check(data, dobj);
        Invocation call{o, name, {}};
        for (unsigned i = 0; i < numArgs; ++i)
            call.args.push_back(stored(args[i]));
        // A copy goes into the list and the local one goes to onInvoke, because a nested Invoke
        // may grow the list and move its entries. Recording first also puts an outer call ahead of
        // the calls made inside it.
        invocations.push_back(call);
        // Set before onInvoke runs, so a callback that writes no result leaves undefined behind.
        if (result) result->SetUndefined();
        if (onInvoke) onInvoke(call, result);
        return true;
    }
    bool InvokeClosure(void*, uint64_t, Value*, const Value*, unsigned) override { return false; }
    bool DeleteMember(void* data, const char* name) override
    {
        // Searches the dynamic members alone; a declared name gives false and stays.
        Object* o = check(data);
        auto it = std::find_if(o->members.begin(), o->members.end(),
                               [&](const Member& m) { return m.name == name; });
        if (it == o->members.end()) return false;
        // Holds the reference across the erase, so an object that dies with it does so when the
        // list is whole again.
        Value old(it->value);
        o->members.erase(it);
        return true;
    }
    void VisitMembers(void* data, ObjVisitor* visitor) const override
    {
        const Object* o = check(data);
        // The visitor may add or delete members, which would upset a walk over the live list. It
        // sees the members as they were at the start, and the copies keep their objects alive
        // until the visit ends.
        std::vector<Member> snapshot = o->members;
        if (visitor->IncludeDeclaredMembers())
            snapshot.insert(snapshot.end(), o->declared.begin(), o->declared.end());
        for (const Member& m : snapshot)
            visitor->Visit(m.name.c_str(), m.value);
    }

    unsigned GetArraySize(void* data) const override { return unsigned(check(data)->elements.size()); }
    bool SetArraySize(void* data, unsigned size) override
    {
        Object* o = check(data);
        // Keeps the cut-off elements referenced until the array has its new size. Going from 5 to
        // 2 copies elements 2, 3 and 4 here, and they are released on return.
        std::vector<Value> dropped;
        if (size < o->elements.size()) dropped.assign(o->elements.begin() + size, o->elements.end());
        o->elements.resize(size);
        return true;
    }
    bool GetElement(void* data, unsigned index, Value* result) const override
    {
        const Object* o = check(data);
        if (index >= o->elements.size()) return false;
        *result = o->elements[index];
        return true;
    }
    bool SetElement(void* data, unsigned index, const Value& value) override
    {
        Object* o = check(data);
        Value keep = stored(value);
        // Writing past the end fills the gap with undefined: index 4 in an array of two gives size
        // 5, with 2 and 3 undefined. The copy above is made first because value may be an element
        // that this resize moves.
        if (index >= o->elements.size()) o->elements.resize(index + 1);
        Value old(o->elements[index]);
        o->elements[index] = keep;
        return true;
    }
    void VisitElements(void* data, ArrVisitor* visitor, unsigned index, int count) const override
    {
        const std::vector<Value> snapshot = check(data)->elements;
        // A negative count means up to the end. With four elements, index 1 and count 2, end is
        // min(4, 3) = 3, so elements 1 and 2 are visited. An index past the end visits nothing.
        const size_t end =
            count < 0 ? snapshot.size() : std::min(snapshot.size(), size_t(index) + size_t(count));
        for (size_t i = index; i < end; ++i)
            visitor->Visit(uint32_t(i), snapshot[i]);
    }
    bool PushBack(void* data, const Value& value) override
    {
        Object* o = check(data);
        o->elements.push_back(stored(value));
        return true;
    }
    // Refused, like RemoveElements: the array stays as it is.
    bool PopBack(void*, Value*) override { return false; }
    bool RemoveElements(void*, unsigned, int) override { return false; }

    // Compares the exact class name; there is no inheritance, so a Sprite is an instance of
    // "Sprite" alone.
    bool IsInstanceOf(void* data, const char* className) const override
    {
        return check(data)->className == className;
    }
    bool IsByteArray(void* data) const override { return check(data)->type == ObjectType::ByteArray; }
    unsigned GetByteArraySize(void* data) const override { return unsigned(check(data)->bytes.size()); }
    void SetByteArraySize(void* data, unsigned size) override { check(data)->bytes.resize(size); }
    bool ReadFromByteArray(void* data, uint8_t* destination, size_t size) const override
    {
        const Object* o = check(data);
        // All or nothing: asking for more bytes than are held leaves the destination untouched. A
        // smaller size reads from the front.
        if (size > o->bytes.size()) return false;
        std::memcpy(destination, o->bytes.data(), size);
        return true;
    }
    bool WriteToByteArray(void* data, const uint8_t* source, size_t size) override
    {
        Object* o = check(data);
        EXPECT_EQ(o->type, ObjectType::ByteArray);
        // Replaces the whole content, so the array ends up exactly size bytes long.
        o->bytes.assign(source, source + size);
        return true;
    }
    // The pointer holds until the next write or resize of the array.
    uint8_t* GetByteArrayData(void* data) const override { return check(data)->bytes.data(); }

    // Apart from GetWorldMatrix, the display calls from here to GotoAndPlayLabel return false and
    // leave their outputs untouched.
    bool IsDisplayObjectActive(void*) const override { return false; }
    bool GetParent(void*, Value*) const override { return false; }
    bool GetDisplayInfo(void*, Value::DisplayInfo*) const override { return false; }
    bool SetDisplayInfo(void*, const Value::DisplayInfo&) override { return false; }
    bool GetWorldMatrix(void* data, Lodestone::Render::Matrix2x4* m) const override
    {
        const Object* o = static_cast<const Object*>(data);
        if (!o->world) return false;
        *m = *o->world;
        return true;
    }
    bool GetDisplayMatrix(void*, Lodestone::Render::Matrix2x4*) const override { return false; }
    bool SetDisplayMatrix(void*, const Lodestone::Render::Matrix2x4&) override { return false; }
    bool GetMatrix3D(void*, Lodestone::Render::Matrix3x4*) const override { return false; }
    bool SetMatrix3D(void*, const Lodestone::Render::Matrix3x4&) override { return false; }
    bool GetCxform(void*, Lodestone::Render::Cxform*) const override { return false; }
    bool SetCxform(void*, const Lodestone::Render::Cxform&) override { return false; }
    bool GetText(void*, Value*, bool) const override { return false; }
    bool SetTextW(void*, const char16_t*, bool) override { return false; }
    bool SetText(void*, const char*, bool) override { return false; }
    bool CreateEmptyMovieClip(void*, Value*, const char*, int32_t) override { return false; }
    bool AttachMovie(void*, Value*, const char*, const char*, int32_t, const Value*) override
    {
        return false;
    }
    bool GotoAndPlayFrame(void*, unsigned, bool) override { return false; }
    bool GotoAndPlayLabel(void*, const char*, bool) override { return false; }

    // An array gives "[object Array]". The class name comes from the record, so the value must
    // refer to an object.
    void ToString(Lodestone::String* result, const Value& value) const override
    {
        *result = ("[object " + obj(value)->className + "]").c_str();
    }
    // Replacing user data tells the one attached before, as the script engine does.
    void SetUserData(void* data, ASUserData* userData, bool dobj) override
    {
        Object* o = check(data, dobj);
        ASUserData* previous = o->userData;
        // Cleared before OnDestroy, so that if the callback leads to the object's death, kill()
        // does not tell the same user data a second time.
        o->userData = nullptr;
        if (previous) previous->OnDestroy(o->movie, o);
        o->userData = userData;
        ++userDataSets;
    }
    ASUserData* GetUserData(void* data) const override { return check(data)->userData; }
    void MakeObjectValue(Value* result, void* data) const override
    {
        // Binding changes the count and the ring although the interface declares this method
        // const.
        const_cast<Runtime*>(this)->bindValue(result, static_cast<Object*>(data));
    }
    Lodestone::Fx::MovieImpl* GetMovieImpl() const override { return nullptr; }

    // Goes up with each SetUserData call, one that passes null included; the death of an object
    // does not change it.
    int userDataSets = 0;
    // When set, plays the script side of every Invoke: it may set the result and call back into natives.
    std::function<void(const Invocation&, Value* result)> onInvoke;

private:
    static uint32_t kindOf(ObjectType type)
    {
        switch (type)
        {
        case ObjectType::Array:
            return Value::Kind_Array;
        case ObjectType::DisplayObject:
            return Value::Kind_DisplayObject;
        case ObjectType::Closure:
            return Value::Kind_Closure;
        default:
            return Value::Kind_Object;
        }
    }
    // Written as a template so that a const list gives a const pointer. The pointer goes into the
    // vector and is good only until the vector changes.
    template <class Members>
    static auto find(Members& members, const char* name) -> decltype(&members[0])
    {
        for (auto& m : members)
            if (m.name == name) return &m;
        return nullptr;
    }
    // The default of -1 means that the caller has no display flag to compare; a bool arrives as 0
    // or 1. The expectations are not fatal, so the operation still runs on the record.
    Object* check(void* data, int dobj = -1) const
    {
        Object* o = static_cast<Object*>(data);
        EXPECT_TRUE(o->alive) << "operation on a dead object";
        if (dobj >= 0)
        {
            EXPECT_EQ(dobj != 0, o->type == ObjectType::DisplayObject) << "display-object flag";
        }
        return o;
    }
    // What the runtime keeps of a value stored into it: texts are copied.
    Value stored(const Value& value)
    {
        // A null text is kept as an empty string. Managed strings are shared by reference and not
        // copied again.
        if (value.GetKind() == Value::Kind_String && !value.IsManaged())
            return str(value.GetString() ? value.GetString() : "");
        return value;
    }
    // The value must be linked. The marker set at the end is what ObjectAddRef expects to find
    // when the value is linked again.
    void unlink(Value* value)
    {
        value->ListPrev->ListNext = value->ListNext;
        value->ListNext->ListPrev = value->ListPrev;
        value->ListPrev = value->ListNext = Value::NotInList();
    }
    // Collecting and teardown pass true because values may still refer to the object;
    // ObjectRelease passes false because none is left.
    void kill(Object* o, bool orphanReferences)
    {
        // OnDestroy can bind and release values of this object and so bring the count to 0 again;
        // the dying flag stops a second pass.
        if (!o->alive || o->dying) return;
        // The object is still alive during OnDestroy, so the user data can go on using it without
        // tripping check().
        o->dying = true;
        if (ASUserData* ud = o->userData)
        {
            o->userData = nullptr;
            ud->OnDestroy(o->movie, o);
        }
        if (orphanReferences)
            for (Value* v = head.ListNext; v != &head;)
            {
                // Read first, because unlink() overwrites the links of v.
                Value* next = v->ListNext;
                if ((v->Kind & Value::TypeMask) != Value::Kind_String && v->Data.pData == o)
                {
                    unlink(v);
                    // The count is given back here, since the value loses its interface and can no
                    // longer release the object itself.
                    --o->refs;
                    v->Interface = nullptr;
                    v->Kind = Value::Flag_Orphaned;
                }
                v = next;
            }
        o->alive = false;
        std::vector<Member> members;
        // The contents move to locals before they are released, so code run by a release finds
        // this object already empty. Take A.child = B and B.parent = A: collecting A orphans
        // B.parent, then clearing A's members drops B to 0, and B dies in turn.
        members.swap(o->members);
        std::vector<Member> declared;
        declared.swap(o->declared);
        std::vector<Value> elements;
        elements.swap(o->elements);
        members.clear();
        declared.clear();
        elements.clear();
        if (FunctionHandler* h = o->handler)
        {
            // Gives back the reference taken in CreateFunction, with the field cleared first so
            // that it happens once.
            o->handler = nullptr;
            h->Release();
        }
    }
    void teardown()
    {
        // Recorded arguments go first, by normal release, so that objects held only by them die
        // before the forced pass.
        invocations.clear();
        // The size is read again in each round because an OnDestroy callback may create objects;
        // those are appended and killed too.
        for (size_t i = 0; i < objects.size(); ++i)
            if (objects[i]->alive) kill(objects[i].get(), true);
        // The orphaning in kill() passes over strings, so managed strings can still be linked
        // here. Each unlink moves head.ListNext on, which ends the loop.
        while (head.ListNext != &head)
        {
            Value* v = head.ListNext;
            unlink(v);
            v->Interface = nullptr;
            v->Kind = Value::Flag_Orphaned;
        }
    }

    // Serves as the fixed node of a ring: the list is empty when head.ListNext is head itself, so
    // linking and unlinking need no null checks.
    Value& head = ManagedValues; // the list a dying movie orphans
    // Held by pointer because Values keep the address of their record, which must not move when
    // the vector grows.
    std::vector<std::unique_ptr<Object>> objects;
    std::vector<std::unique_ptr<StringRecord>> strings;
    std::map<const ASStringNode*, StringRecord*> stringOf;
    std::vector<Invocation> invocations;
};

// A movie of the runtime. Not released by the tests: it lives on the test's stack.
class FakeMovie final : public Movie
{
public:
    explicit FakeMovie(Runtime& runtime, std::string url = "movie.swf") : runtime(runtime)
    {
        definition.url = std::move(url);
    }

    bool Invoke(const char* methodPath, Value* result, const Value* args, unsigned numArgs) override
    {
        // Calls by path are noted by name only and reported as failed; calls on an object go to
        // Runtime::Invoke, which keeps the arguments.
        pathCalls.push_back(methodPath);
        (void)args;
        (void)numArgs;
        if (result) result->SetUndefined();
        return false;
    }
    void CreateString(Value* result, const char* text) override { runtime.bindString(result, text); }
    void CreateStringW(Value* result, const char16_t* text) override
    {
        // The converted text is a temporary; bindString copies it before it goes away.
        runtime.bindString(result, Lodestone::String(text).ToCStr());
    }
    void CreateObject(Value* result, const char* className, const Value*, unsigned) override
    {
        // A null class name means a plain Object. Constructor arguments are ignored, and just the
        // full name "flash.utils.ByteArray" gives a byte array.
        const std::string name = className ? className : "Object";
        const ObjectType type = name == "flash.utils.ByteArray" ? ObjectType::ByteArray : ObjectType::Object;
        runtime.bindValue(result, runtime.newObject(this, type, name));
        // Filled here alone: the test helpers below and CreateArray leave no entry.
        createdObjects.push_back(name);
    }
    void CreateArray(Value* result) override
    {
        runtime.bindValue(result, runtime.newObject(this, ObjectType::Array, "Array"));
    }
    void CreateFunction(Value* result, FunctionHandler* handler, void* userData) override
    {
        Object* f = runtime.newObject(this, ObjectType::Function, "Function");
        // This is the function object's own reference to the handler; kill() releases it.
        handler->AddRef();
        f->handler = handler;
        f->handlerData = userData;
        runtime.bindValue(result, f);
    }
    MovieDefBase* GetDefinition() const override { return const_cast<FakeMovieDef*>(&definition); }

    // Test helpers: new script values made by this movie.
    Value object(const std::string& className = "Object")
    {
        return runtime.makeValue(runtime.newObject(this, ObjectType::Object, className));
    }
    Value array() { return runtime.makeValue(runtime.newObject(this, ObjectType::Array, "Array")); }
    Value displayObject()
    {
        return runtime.makeValue(runtime.newObject(this, ObjectType::DisplayObject, "Sprite"));
    }
    // Its class name is Function but its type is Closure, so isFunction says no and call() does
    // not run it.
    Value closure() { return runtime.makeValue(runtime.newObject(this, ObjectType::Closure, "Function")); }
    Value byteArray(const std::vector<uint8_t>& bytes)
    {
        Object* o = runtime.newObject(this, ObjectType::ByteArray, "flash.utils.ByteArray");
        o->bytes = bytes;
        return runtime.makeValue(o);
    }

    Runtime& runtime;
    FakeMovieDef definition;
    std::vector<std::string> createdObjects;
    std::vector<std::string> pathCalls;
};

// Plain values.
inline Value undefinedValue()
{
    return Value();
}
inline Value nullValue()
{
    Value v;
    v.SetNull();
    return v;
}
inline Value boolValue(bool b)
{
    Value v;
    v.SetBoolean(b);
    return v;
}
inline Value intValue(int32_t i)
{
    Value v;
    v.SetInt(i);
    return v;
}
inline Value uintValue(uint32_t u)
{
    Value v;
    v.SetUInt(u);
    return v;
}
inline Value numberValue(double d)
{
    Value v;
    v.SetNumber(d);
    return v;
}
// Unmanaged: the text must outlive the value.
inline Value textValue(const char* text)
{
    Value v;
    // Such a value is not in the runtime's ring, so liveValues does not count it. Storing it in an
    // object makes a managed copy through stored().
    v.SetString(text);
    return v;
}

} // namespace FakeScript
