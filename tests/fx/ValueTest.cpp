/*
 * Checks how a Value shares a script object when it is copied, overwritten, destroyed or printed,
 * and what it reads once the engine behind it is gone. CountingInterface plays the engine:
 * MakeValue binds a value to a TestObject, and from then on the value's copies, setters and
 * destructor call back into ObjectAddRef and ObjectRelease, which keep a count per object and a
 * circular list of bound values. The tests read the counts, the list and the Alive flag. Bound
 * values must be released or orphaned before their engine is destroyed, so the engine is created
 * ahead of them.
 */
#include "fx/Value.h"

#include "fx/ASString.h"
#include "tests/kernel/TestAllocator.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

using namespace Lodestone;
using namespace Lodestone::Fx;

namespace
{

// A script object of the test engine: a count, and one member value that may hold another object.
struct TestObject
{
    int Refs = 0;
    // Cleared when Refs reaches 0. The object itself is a local of the test and is not freed, so a
    // late reference or release can still be detected through this flag.
    bool Alive = true;
    std::string Name;
    // Reset when the object dies, which releases whatever object it holds in turn.
    Value Member;
};

// Stands in for a script engine: counts references per object, keeps the list of managed values
// and, like a dying movie, can orphan them all.
class CountingInterface final : public Value::ObjectInterface
{
public:
    int AddRefs = 0;
    int Releases = 0;
    Value ListHead; // circular list sentinel

    // The empty list is the sentinel pointing at itself, so linking and unlinking need no null
    // checks.
    CountingInterface() { ListHead.ListNext = ListHead.ListPrev = &ListHead; }
    ~CountingInterface() override { EXPECT_EQ(ListHead.ListNext, &ListHead) << "values left in the list"; }

    // SetUndefined comes first because ObjectAddRef insists on a value that is in no list. The
    // fields are then written directly, and the closing ObjectAddRef supplies the count and the
    // link that the managed flag promises.
    void MakeValue(Value* v, TestObject* obj, uint32_t kind = Value::Kind_Object)
    {
        v->SetUndefined();
        v->Kind = kind | Value::Flag_Managed;
        v->Interface = this;
        v->Data.pData = obj;
        ObjectAddRef(v, obj);
    }
    // What the movie does when it dies.
    void OrphanAll()
    {
        // Starts again from the head on each pass instead of stepping along: ObjectRelease unlinks
        // v, and if that was the last reference it unlinks the dead object's member value too, so
        // a remembered next pointer could be stale.
        while (ListHead.ListNext != &ListHead)
        {
            Value* v = ListHead.ListNext;
            ObjectRelease(v, v->Data.pData);
            // Only after the release, which still needs the object pointer. With no interface and
            // the orphaned kind, the value has nobody left to call when it is later overwritten or
            // destroyed.
            v->Interface = nullptr;
            v->Kind = Value::Flag_Orphaned;
        }
    }
    int ListLength() const
    {
        int n = 0;
        for (const Value* v = ListHead.ListNext; v != &ListHead; v = v->ListNext)
            ++n;
        return n;
    }

    void ObjectAddRef(Value* value, void* data) override
    {
        ++AddRefs;
        auto* obj = static_cast<TestObject*>(data);
        EXPECT_TRUE(obj->Alive) << "reference to a dead object";
        ++obj->Refs;
        // A value that already refers to something has to be released before it is bound again;
        // linking it twice would corrupt the neighbours' pointers.
        EXPECT_EQ(value->ListNext, Value::NotInList()) << "value linked twice";
        value->ListPrev = &ListHead;
        value->ListNext = ListHead.ListNext;
        ListHead.ListNext->ListPrev = value;
        ListHead.ListNext = value;
    }
    void ObjectRelease(Value* value, void* data) override
    {
        ++Releases;
        auto* obj = static_cast<TestObject*>(data);
        EXPECT_TRUE(obj->Alive) << "release of a dead object";
        // Unlinked before the count drops, because the death branch below can re-enter this method
        // for the member value and must find the list whole.
        value->ListPrev->ListNext = value->ListNext;
        value->ListNext->ListPrev = value->ListPrev;
        // Marks the value as free to be linked again, which is what ObjectAddRef checks.
        value->ListPrev = value->ListNext = Value::NotInList();
        if (--obj->Refs == 0)
        {
            obj->Alive = false;
            obj->Member.SetUndefined(); // the object's own values go with it
            obj->Name = "<dead>";
        }
    }
    void ToString(String* result, const Value& value) const override
    {
        *result = ("[object " + static_cast<TestObject*>(value.Data.pData)->Name + "]").c_str();
    }

    // From here on the interface refuses or answers empty; the tests below rely only on counting,
    // linking and ToString.
    bool HasMember(void*, const char*, bool) const override { return false; }
    bool GetMember(void*, const char*, Value*, bool) const override { return false; }
    bool SetMember(void*, const char*, const Value&, bool) override { return false; }
    bool Invoke(void*, Value*, const char*, const Value*, unsigned, bool) override { return false; }
    bool InvokeClosure(void*, uint64_t, Value*, const Value*, unsigned) override { return false; }
    bool DeleteMember(void*, const char*) override { return false; }
    void VisitMembers(void*, ObjVisitor*) const override {}
    unsigned GetArraySize(void*) const override { return 0; }
    bool SetArraySize(void*, unsigned) override { return false; }
    bool GetElement(void*, unsigned, Value*) const override { return false; }
    bool SetElement(void*, unsigned, const Value&) override { return false; }
    void VisitElements(void*, ArrVisitor*, unsigned, int) const override {}
    bool PushBack(void*, const Value&) override { return false; }
    bool PopBack(void*, Value*) override { return false; }
    bool RemoveElements(void*, unsigned, int) override { return false; }
    bool IsInstanceOf(void*, const char*) const override { return false; }
    bool IsByteArray(void*) const override { return false; }
    unsigned GetByteArraySize(void*) const override { return 0; }
    void SetByteArraySize(void*, unsigned) override {}
    bool ReadFromByteArray(void*, uint8_t*, size_t) const override { return false; }
    bool WriteToByteArray(void*, const uint8_t*, size_t) override { return false; }
    uint8_t* GetByteArrayData(void*) const override { return nullptr; }
    bool IsDisplayObjectActive(void*) const override { return false; }
    bool GetParent(void*, Value*) const override { return false; }
    bool GetDisplayInfo(void*, Value::DisplayInfo*) const override { return false; }
    bool SetDisplayInfo(void*, const Value::DisplayInfo&) override { return false; }
    bool GetWorldMatrix(void*, Render::Matrix2x4*) const override { return false; }
    bool GetDisplayMatrix(void*, Render::Matrix2x4*) const override { return false; }
    bool SetDisplayMatrix(void*, const Render::Matrix2x4&) override { return false; }
    bool GetMatrix3D(void*, Render::Matrix3x4*) const override { return false; }
    bool SetMatrix3D(void*, const Render::Matrix3x4&) override { return false; }
    bool GetCxform(void*, Render::Cxform*) const override { return false; }
    bool SetCxform(void*, const Render::Cxform&) override { return false; }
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
    void SetUserData(void*, ASUserData*, bool) override {}
    ASUserData* GetUserData(void*) const override { return nullptr; }
    void MakeObjectValue(Value*, void*) const override {}
    MovieImpl* GetMovieImpl() const override { return nullptr; }
};

class Values : public LsTest::HeapFixture
{
};

// The inner scope ends before the counts are read, so they would include a call made by the
// destructor.
TEST_F(Values, DefaultIsUndefinedInNoListAndDestroysSilently)
{
    CountingInterface engine;
    {
        Value v;
        EXPECT_EQ(v.GetKind(), Value::Kind_Undefined);
        EXPECT_EQ(v.ListPrev, Value::NotInList());
        EXPECT_EQ(v.ListNext, Value::NotInList());
        EXPECT_EQ(v.Interface, nullptr);
        EXPECT_FALSE(v.IsManaged());
        EXPECT_FALSE(v.IsObject());
    }
    EXPECT_EQ(engine.AddRefs + engine.Releases, 0);
}

TEST_F(Values, CopiesCountTheirReferences)
{
    CountingInterface engine;
    TestObject obj;
    {
        Value a;
        engine.MakeValue(&a, &obj);
        Value b;
        // Assignment to an existing value and the copy constructor used for c below are separate
        // paths, and each has to take its own reference.
        b = a;
        EXPECT_EQ(engine.AddRefs, 2) << "one for the maker, one for the assignment";
        EXPECT_EQ(b.Interface, &engine);
        EXPECT_EQ(obj.Refs, 2);
        Value c(b);
        EXPECT_EQ(obj.Refs, 3);
        EXPECT_EQ(engine.ListLength(), 3) << "every managed value is linked by the interface";

        c.SetInt(5); // an unmanaged value over a managed one releases exactly once
        EXPECT_EQ(engine.Releases, 1);
        EXPECT_EQ(c.GetKind(), Value::Kind_Int);
        EXPECT_EQ(c.Interface, nullptr);
        EXPECT_EQ(c.ListNext, Value::NotInList());
        Value plain;
        plain.SetNumber(2.5);
        b = plain;
        EXPECT_EQ(engine.Releases, 2);
        EXPECT_EQ(b.GetNumber(), 2.5);
    }
    // The third release is that of a at the end of the scope; c and b gave up theirs when they
    // were overwritten, so their destructors must not release again. Refs went 1, 2, 3, 2, 1, 0.
    EXPECT_EQ(engine.Releases, 3);
    EXPECT_EQ(obj.Refs, 0);
    EXPECT_FALSE(obj.Alive);
}

TEST_F(Values, ManagedKindsAndTheirTests)
{
    CountingInterface engine;
    TestObject obj;
    Value closure, dobj;
    engine.MakeValue(&closure, &obj, Value::Kind_Closure);
    closure.DataAux.Bits = 0x1234;
    engine.MakeValue(&dobj, &obj, Value::Kind_DisplayObject);
    Value copy;
    copy = closure;
    EXPECT_EQ(copy.DataAux.Bits, 0x1234u) << "the bound data travels with the value";
    EXPECT_TRUE(copy.IsObject());
    EXPECT_FALSE(copy.IsDisplayObject());
    EXPECT_TRUE(dobj.IsDisplayObject());
    copy.Kind |= Value::Flag_ConvertRequest;
    EXPECT_FALSE(copy.IsObject()) << "a conversion request is no kind";
    // Taken off again so that copy reaches its destructor with the kind it was bound under.
    copy.Kind &= ~Value::Flag_ConvertRequest;
}

TEST_F(Values, AssigningAValueToItselfKeepsTheObject)
{
    CountingInterface engine;
    TestObject obj;
    Value v;
    engine.MakeValue(&v, &obj);
    Value& alias = v;
    // Releasing the old object first would take Refs from 1 to 0 and kill obj, while adding a
    // reference through the still linked v would trip the linked-twice check. Neither plain order
    // works when both sides are one value.
    v = alias;
    EXPECT_TRUE(obj.Alive);
    EXPECT_EQ(obj.Refs, 1);
    EXPECT_EQ(v.Data.pData, &obj);
    EXPECT_EQ(engine.ListLength(), 1);
}

TEST_F(Values, AssigningAValueOwnedByTheOldObjectKeepsItsObject)
{
    // v holds the only reference to outer, whose member holds the only reference to inner.
    // v = outer.Member must reference inner before outer (and the member with it) dies.
    CountingInterface engine;
    TestObject outer, inner;
    inner.Name = "inner";
    Value v;
    engine.MakeValue(&v, &outer);
    engine.MakeValue(&outer.Member, &inner);
    // The count of inner goes 1, 2, 1. The second step back comes from outer's death, which resets
    // outer.Member, the very value being assigned from, so its contents have to be taken before
    // the old object is released.
    v = outer.Member;
    EXPECT_FALSE(outer.Alive);
    EXPECT_TRUE(inner.Alive);
    EXPECT_EQ(inner.Refs, 1);
    EXPECT_EQ(v.Data.pData, &inner);
    EXPECT_STREQ(v.ToString().ToCStr(), "[object inner]");
}

TEST_F(Values, ToStringOfEveryKind)
{
    ASStringManager* strings = new ASStringManager(Memory::GetGlobalHeap());
    CountingInterface engine;
    TestObject obj;
    obj.Name = "Thing";
    auto* managedStorage = new ASString(strings->CreateString("managed text"));
    ASString& managed = *managedStorage;

    Value v;
    // Copies into a std::string because the String returned by ToString is a temporary, gone at
    // the end of the expression together with its characters.
    auto text = [&]() { return std::string(v.ToString().ToCStr()); };
    EXPECT_EQ(text(), "undefined");
    v.SetNull();
    EXPECT_EQ(text(), "null");
    v.SetBoolean(false);
    EXPECT_EQ(text(), "false");
    v.Data.BValue = 2; // any non-zero byte
    EXPECT_EQ(text(), "true");
    // INT_MIN has no positive counterpart in int, so a conversion that negates first and then
    // prints digits would overflow here.
    v.SetInt(INT_MIN);
    EXPECT_EQ(text(), "-2147483648");
    v.SetUInt(4294967295u);
    EXPECT_EQ(text(), "4294967295");
    v.SetNumber(1.5);
    EXPECT_EQ(text(), "1.5");
    v.SetNumber(1e20);
    EXPECT_EQ(text(), "1e+20");
    v.SetString("caller text");
    EXPECT_EQ(text(), "caller text");
    v.SetString(nullptr);
    EXPECT_EQ(text(), "");
    // Kind and Data are written by hand from here on, past the setters, so v first gives up what
    // it held in the regular way.
    v.SetUndefined();
    v.Kind = Value::Kind_StringW;
    v.Data.pStringW = u"wide \u00E9";
    // The UTF-16 unit 00E9 comes out as the two UTF-8 bytes C3 A9.
    EXPECT_EQ(text(), "wide \xC3\xA9");
    // The request flag is not stripped before the kind is judged, so the number underneath is not
    // printed.
    v.Kind = Value::Kind_Number | Value::Flag_ConvertRequest;
    EXPECT_EQ(text(), "<bad type>");
    v.Kind = 12;
    EXPECT_EQ(text(), "<bad type>");
    v.Kind = 15;
    EXPECT_EQ(text(), "<bad type>");
    // Back to a kind with nothing behind it, since MakeValue below begins by resetting v.
    v.Kind = Value::Kind_Undefined;

    // A managed string's data is its node; it reads through the node's text.
    Value s;
    s.Kind = Value::Kind_String | Value::Flag_Managed;
    s.Data.pStringNode = managed.GetNode();
    EXPECT_STREQ(s.ToString().ToCStr(), "managed text");
    EXPECT_STREQ(s.GetString(), "managed text");
    // The node was stored without taking a reference. Left managed, s would give back in its
    // destructor a reference it never had.
    s.Kind = Value::Kind_Undefined;

    engine.MakeValue(&v, &obj, Value::Kind_Array);
    EXPECT_EQ(text(), "[object Thing]");
    v.SetUndefined();

    delete managedStorage; // strings never outlive their manager
    strings->Release();
}

TEST_F(Values, OrphanedValuesReadUndefinedAndTouchNoInterface)
{
    // On the heap, so that the engine can be deleted while a and b are still alive.
    auto* engine = new CountingInterface;
    TestObject obj;
    Value a, b;
    engine->MakeValue(&a, &obj);
    b = a;
    engine->OrphanAll(); // the movie dies
    EXPECT_FALSE(obj.Alive);
    // The interface's destructor also checks that OrphanAll emptied the list.
    delete engine;

    EXPECT_TRUE(a.IsOrphaned());
    EXPECT_FALSE(a.IsManaged());
    EXPECT_EQ(a.GetKind(), Value::Kind_Undefined);
    EXPECT_STREQ(a.ToString().ToCStr(), "undefined");
    Value c;
    c = a; // copying an orphan copies nothing to reference
    EXPECT_STREQ(c.ToString().ToCStr(), "undefined");
    b.SetInt(1); // overwriting and destroying orphans call nothing (the interface is gone)
    EXPECT_EQ(b.GetInt(), 1);
}

} // namespace
