/*
 * Gives the object tests observable objects and short helpers for building and reading members.
 * Recording objects and the user data append to one shared list, so a test can compare the order
 * of finalisers, notices and destructors across several objects. The fixture clears that list
 * before each test and runs a collection after it, while the collector is still there.
 */
#pragma once
// Real script objects on the fixture's collector: objects that record their deaths, a computing
// prototype, a visitor that collects what it is shown, user data that records its notices.
#include "fx/Value.h"
#include "fx/as2/ArrayObject.h"
#include "fx/as2/Object.h"
#include "tests/fx/as2/As2Fixture.h"

#include <string>
#include <utility>
#include <vector>

namespace LsTest::AS2
{

// Inline, so every source file that includes this header shares the same list.
inline std::vector<std::string> Deaths;

// Records "name" when the collector finalises it and "~name" when its destructor runs.
template <class Base>
class Recording : public Base
{
public:
    // The first argument is the label; the rest go unchanged to the constructor of Base.
    template <class... Args>
    Recording(std::string name, Args&&... args) : Base(std::forward<Args>(args)...), Name(std::move(name))
    {
    }
    // Runs before the destructor of Base, so "~name" comes ahead of the deaths of children that
    // Base releases there.
    ~Recording() override { Deaths.push_back("~" + Name); }
    void Finalize() override
    {
        // Recorded before the base finaliser runs, so anything that finaliser lets go appears
        // later in the list.
        Deaths.push_back(Name);
        Base::Finalize();
    }

    std::string Name;
};

// A prototype that computes the member "computed" while its table holds Unset for it.
class ComputingObject : public Object
{
public:
    using Object::Object;
    // Answers even when called on behalf of an object further down the chain; other names take the
    // normal lookup.
    bool GetMemberDirect(const NameContext& names, const ASString& name, Value* out) override
    {
        if (std::string(name.ToCStr()) != "computed") return Object::GetMemberDirect(names, name, out);
        out->SetInt(42);
        return true;
    }
};

// Counts the lookups asked of it.
class CountingObject : public Object
{
public:
    using Object::Object;
    bool GetMemberDirect(const NameContext& names, const ASString& name, Value* out) override
    {
        ++Asked;
        return Object::GetMemberDirect(names, name, out);
    }
    // Tests reset this before the step they measure, since ordinary reads count too.
    int Asked = 0;
};

struct Seen
{
    std::string Name;
    std::string Text;
    uint8_t Flags;
};

class CollectingVisitor : public MemberVisitor
{
public:
    explicit CollectingVisitor(ScriptEnvironment* env) : pEnv(env) {}
    void Visit(const ASString& name, const Value& value, uint8_t flags) override
    {
        // The value is turned into text at once, so the visitor keeps no reference to what it was
        // shown.
        All.push_back({name.ToCStr(), value.ToString(pEnv, -1, true).ToCStr(), flags});
    }
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (const Seen& s : All)
            names.push_back(s.Name);
        return names;
    }
    ScriptEnvironment* pEnv;
    std::vector<Seen> All;
};

class RecordingUserData : public ASUserData
{
public:
    void OnDestroy(Movie*, void* data) override
    {
        ++Notices;
        // True when the owner had already cleared its link to this user data before giving notice.
        DetachedFirst = pLastData == nullptr;
        NoticeData = data;
        Deaths.push_back("userdata");
    }
    int Notices = 0;
    bool DetachedFirst = false;
    void* NoticeData = nullptr;
};

class ObjectFixture : public ValueFixture
{
protected:
    void SetUp() override
    {
        ValueFixture::SetUp();
        Deaths.clear();
    }
    void TearDown() override
    {
        // Must come before the base teardown: cycles a test left behind need the collector to free
        // them.
        Gc->Collect(nullptr);
        ValueFixture::TearDown();
    }

    Object* NewObject() { return new Object(Gc); }
    ArrayObject* NewArray() { return new ArrayObject(Gc); }
    NameContext Names(uint8_t version) const { return NameContext(Globals, version); }
    // Two environments stand for all versions: 7 and up share one, everything below takes the
    // other.
    FakeEnvironment* Env(uint8_t version) { return version >= 7 ? Env7 : Env6; }
    // The value holds a counted reference of its own, which matters to tests that compare counts.
    static Value ObjectValue(Object* o)
    {
        Value v;
        v.SetObject(o);
        return v;
    }
    static Value Int(int32_t i) { return Value(i); }
    std::string Get(MemberInterface* o, uint8_t version, const char* name, bool* found = nullptr)
    {
        Value out;
        const bool f = o->GetMemberDirect(Names(version), Str(name), &out);
        if (found) *found = f;
        return f ? out.ToString(Env(version), -1, true).ToCStr() : "<none>";
    }
    uint32_t Count(RefCountBaseGC* o) const { return o->GetRefCount(); }
};

} // namespace LsTest::AS2
