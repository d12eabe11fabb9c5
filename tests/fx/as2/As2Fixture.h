/*
 * Lets value tests run against the real base classes, member hash and collector while the objects
 * on top stay small enough to reason about. ValueFixture builds the strings, collector, globals
 * and two environments in the order they depend on each other and takes them down in reverse.
 * Objects and functions keep their members in FakeMembers, which reports references to the
 * collector and gives them up at finalisation. FakeEnvironment runs getters for real but only
 * records setter and watch calls, so a test can inspect what a value asked for.
 */
#pragma once
// Small stand-ins for the parts of the object model that values reach: objects with a few members,
// function objects that run a callback, frames, accessors, globals and an environment.
#include "fx/as2/ASStringHash.h"
#include "fx/as2/CallRecord.h"
#include "fx/as2/Environment.h"
#include "fx/as2/Object.h"
#include "fx/as2/PropertyAccessor.h"
#include "fx/as2/ScriptGlobals.h"
#include "fx/as2/Value.h"

#include "tests/kernel/TestAllocator.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace LsTest::AS2
{

using namespace Lodestone;
using namespace Lodestone::Fx;
using namespace Lodestone::Fx::AS2;
// The older engine's names win over the newer engine's of the same name.
using Lodestone::Fx::AS2::Object;
using Lodestone::Fx::AS2::Value;

// Raised by objects and functions when they are finalised; frames do not count here. It is one
// counter for the whole program, so a test reads it relative to the reset in SetUp.
inline int Finalized = 0;

// Members kept as the object model keeps them: the collector traverses the objects, functions and
// properties they name, and finalising the owner leaves those references to it.
class FakeMembers
{
public:
    void SetMember(const ASString& name, Object* object)
    {
        Value v;
        v.SetObject(object);
        Table.Set(name, Member(v, 0));
    }
    bool Get(const ASString& name, Value* out) const
    {
        // A negative index means the name is absent. In that case out is not written, so the
        // caller's value keeps whatever it held before.
        const int64_t at = Table.FindIndex(name, name.GetHash());
        if (at < 0) return false;
        *out = Table.At(at).Data;
        return true;
    }
    // Applies op to the references this table holds, one value kind at a time. A function value
    // can name two things, the function and its local frame, and each has its own not-owned flag.
    // A flagged one is passed over, because reporting a reference the table does not hold would
    // unbalance the collector's counting.
    void ForEachChild(RefCountCollector* gc, RefCountBaseGC::Operation op) const
    {
        for (const auto& e : Table)
        {
            const Value& v = e.Data;
            // A value of kind Object may carry a null pointer, so the kind alone is not enough to
            // hand it to the collector.
            if (v.GetKind() == ValueKind::Object && v.GetObjectPtr())
                gc->ApplyOperation(op, v.GetObjectPtr());
            if (v.GetKind() == ValueKind::Property) gc->ApplyOperation(op, v.GetPropertyAccessor());
            if (v.GetKind() == ValueKind::Function)
            {
                const FunctionBinding& b = v.GetFunctionBinding();
                if (b.GetFunction() && !(b.GetFlags() & FunctionBinding::Flag_FunctionNotOwned))
                    gc->ApplyOperation(op, b.GetFunction());
                if (b.GetLocalFrame() && !(b.GetFlags() & FunctionBinding::Flag_FrameNotOwned))
                    gc->ApplyOperation(op, b.GetLocalFrame());
            }
        }
    }
    void DestroyWithOwner() { Table.DestroyWithOwner(); }

private:
    MemberHash Table;
};

// A plain object: members by exact text, an optional own text, a type id.
class FakeObject : public Object
{
public:
    FakeObject(RefCountCollector* gc, int type = ObjectType_Object) : Object(gc), Type(type) {}

    // Null, not an empty string, says that the object has no text of its own, so an empty own text
    // cannot be set up here. The pointer leads into OwnText and lasts until that string is
    // changed.
    const char* GetOwnText(ScriptEnvironment*) override
    {
        return OwnText.empty() ? nullptr : OwnText.c_str();
    }
    int GetObjectType() const override { return Type; }
    bool GetMemberDirect(const NameContext&, const ASString& name, Value* out) override
    {
        return Members.Get(name, out);
    }
    FunctionBinding ToFunction() override { return FunctionBinding(); }
    void ForEachChild(RefCountCollector* gc, Operation op) override { Members.ForEachChild(gc, op); }
    // The members are given up before the base class finishes, so the derived part is gone before
    // the part it rests on.
    void Finalize() override
    {
        ++Finalized;
        Members.DestroyWithOwner();
        Object::Finalize();
    }
    void PutMember(const ASString& name, Object* object) { Members.SetMember(name, object); }

    int Type;
    std::string OwnText;
    FakeMembers Members;
};

// A function object running Body with the call record.
class FakeFunction : public ScriptFunction
{
public:
    explicit FakeFunction(RefCountCollector* gc) : ScriptFunction(gc) {}

    const char* GetOwnText(ScriptEnvironment*) override { return nullptr; }
    bool GetMemberDirect(const NameContext&, const ASString& name, Value* out) override
    {
        return Members.Get(name, out);
    }
    void ForEachChild(RefCountCollector* gc, Operation op) override { Members.ForEachChild(gc, op); }
    void PutMember(const ASString& name, Object* object) { Members.SetMember(name, object); }
    ScriptEnvironment* GetEnvironment(const CallRecord& call) override { return call.pEnv; }
    bool IsNull() const override { return false; }
    bool IsEqual(ScriptFunction* other) const override { return other == this; }
    int GetParameterCount() const override { return -1; }
    // The count and frame are noted before Body runs, so Body already sees its own call counted.
    // Without a Body the call still counts and the result stays as the caller set it.
    void Invoke(CallRecord& call, FunctionScope* frame, const char*) override
    {
        ++Calls;
        LastFrame = frame;
        if (Body) Body(call);
    }
    void Finalize() override
    {
        ++Finalized;
        // Body may have captured values that hold references. Clearing it here lets them go at
        // finalisation instead of at destruction.
        Body = nullptr;
        Members.DestroyWithOwner();
        ScriptFunction::Finalize();
    }

    std::function<void(CallRecord&)> Body;
    FakeMembers Members;
    int Calls = 0;
    // A plain pointer for comparing with an expected frame; it does not keep the frame alive.
    FunctionScope* LastFrame = nullptr;
};

class FakeFrame : public FunctionScope
{
public:
    explicit FakeFrame(RefCountCollector* gc) : FunctionScope(gc) {}
    // A frame reports no references, so the collector treats it as a leaf.
    void ForEachChild(RefCountCollector*, Operation) override {}
};

using FakeAccessor = PropertyAccessor;

class FakeGlobals : public ScriptGlobals
{
public:
    using ScriptGlobals::ScriptGlobals;
    FunctionBinding GetBuiltinClass(ScriptEnvironment*, const ASString& name) override
    {
        auto it = Classes.find(name.ToCStr());
        return it == Classes.end() ? FunctionBinding() : FunctionBinding(it->second, nullptr);
    }
    void RequestPlayListRebuild() override { ++Rebuilds; }
    // Holds plain pointers without a reference. A test that registers a function has to keep it
    // alive for as long as its name may be looked up.
    std::map<std::string, ScriptFunction*> Classes;
    int Rebuilds = 0;
};

class FakeEnvironment : public ScriptEnvironment
{
public:
    FakeEnvironment(ScriptGlobals* globals, uint8_t version) : ScriptEnvironment(globals, version) {}

    void SetVersion(uint8_t version) { Version = version; }
    void SetTarget(DisplayObject* target) { pTarget = target; }

    MemberInterface* GetCharacterObject(DisplayObject* character) override
    {
        auto it = CharacterObjects.find(character);
        return it == CharacterObjects.end() ? nullptr : it->second;
    }
    // The getter is wrapped in a temporary value so that it takes the same Invoke path as any
    // function value. With no arguments there is no first one to point at, and the index is given
    // as 0.
    void CallGetter(PropertyAccessor* accessor, MemberInterface* thisObject, Value* out) override
    {
        Value getter;
        getter.SetFunction(accessor->GetGetter());
        getter.Invoke(out, thisObject, this, 0, 0, "get");
    }
    // Recorded: the calls themselves come with the script-call machinery.
    void CallSetter(PropertyAccessor* accessor, MemberInterface* thisObject, const Value& value) override
    {
        SetterCalls.push_back({accessor, thisObject, value});
    }
    // The call is recorded before WatchAnswer is consulted, so WatchCalls grows even when nothing
    // is watching. False leaves result untouched; true means it holds the answer to use in place
    // of the value.
    bool InvokeWatchEntry(MemberInterface* object, const ASString& name, const Value& value,
                          Value* result) override
    {
        WatchCalls.push_back({object, name, value});
        if (!WatchAnswer) return false;
        *result = WatchAnswer(value);
        return true;
    }

    struct SetterCall
    {
        PropertyAccessor* Accessor;
        MemberInterface* This;
        Value Stored;
    };
    struct WatchCall
    {
        MemberInterface* Object;
        ASString Name;
        Value Stored;
    };
    std::vector<SetterCall> SetterCalls;
    std::vector<WatchCall> WatchCalls;
    // The watch trigger's answer for a value, or none (the object watches nothing).
    std::function<Value(const Value&)> WatchAnswer;

    std::map<DisplayObject*, MemberInterface*> CharacterObjects;
};

// Heap, strings, collector, globals and environments for SWF 6 and 7.
class ValueFixture : public LsTest::HeapFixture
{
protected:
    void SetUp() override
    {
        LsTest::HeapFixture::SetUp();
        // Earlier tests in the same run have raised the counter, so without this reset the
        // expected counts would depend on test order.
        Finalized = 0;
        Strings = new ASStringManager(Memory::GetGlobalHeap());
        Gc = new RefCountCollector;
        Globals = new FakeGlobals(Strings);
        Env6 = new FakeEnvironment(Globals, 6);
        Env7 = new FakeEnvironment(Globals, 7);
    }
    // The environments go first because their recorded calls may still hold values whose objects
    // need the collector. The string manager goes last, after everything that may still hold
    // strings.
    void TearDown() override
    {
        delete Env7;
        delete Env6;
        delete Globals;
        delete Gc;
        Strings->Release();
        LsTest::HeapFixture::TearDown();
    }

    ASString Str(const char* text) { return Strings->CreateString(text); }
    // The caller owns the creation reference and gives it back with Drop once a value or member
    // holds the object, or when the test is done with it.
    FakeObject* MakeObject(int type = ObjectType_Object) { return new FakeObject(Gc, type); }
    FakeFunction* MakeFunction() { return new FakeFunction(Gc); }
    // Drops the creation reference of an object the test no longer holds.
    static void Drop(RefCountBaseGC* o) { o->Release(); }

    ASStringManager* Strings = nullptr;
    RefCountCollector* Gc = nullptr;
    FakeGlobals* Globals = nullptr;
    FakeEnvironment* Env6 = nullptr;
    FakeEnvironment* Env7 = nullptr;
};

} // namespace LsTest::AS2
