/*
 * Reads reference counts before and after script values are copied, assigned and reset, and also
 * checks member flags, binding flags and the collection of a cycle. MakeAll builds one value per
 * counted kind together with a closure that reads its target's count, so one test can run the same
 * steps over each kind and compare with a base reading. The fixture keeps its own reference to the
 * collected objects and the character handle behind those values until TearDown. Tests that make
 * collected objects by hand hold the creating reference themselves and give it up through Drop.
 */
#include "tests/fx/as2/As2Fixture.h"

#include "fx/core/DisplayObject.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace LsTest::AS2;

namespace
{

class Counts : public ValueFixture
{
protected:
    // One value of every counted kind, each its own target, with the count readers.
    struct Counted
    {
        std::string Name;
        Value V;
        // Reads the count at the moment of the call through a captured raw pointer, so it must not
        // run after the target's last holder is gone.
        std::function<int64_t()> Count;
    };

    std::vector<Counted> MakeAll()
    {
        std::vector<Counted> all;
        ASString s = Str("counted text");
        ASStringNode* node = s.GetNode();
        // The local string ends with MakeAll, so V is what keeps the node alive for the closure.
        // The function name below relies on the same thing.
        all.push_back({"String", Value(s), [node] { return int64_t(node->Refs); }});

        FakeObject* o = MakeObject();
        Keep.push_back(o);
        Value object;
        object.SetObject(o);
        all.push_back({"Object", object, [o] { return int64_t(o->GetRefCount()); }});

        CharacterHandle* h = CharacterHandle::Create(Memory::GetGlobalHeap(), Str("clip"), nullptr, nullptr);
        Handles.push_back(h);
        Value character;
        character.SetCharacterHandle(h);
        all.push_back({"Character", character, [h] { return int64_t(h->GetRefCount()); }});

        FakeFunction* f = MakeFunction();
        FakeFrame* frame = new FakeFrame(Gc);
        Keep.push_back(f);
        Keep.push_back(frame);
        Value function;
        function.SetFunction(FunctionBinding(f, frame));
        // This kind counts two targets, so the function weighs 1000 and the frame 1. A copy that
        // takes both raises the reading by 1001; a rise of 1000 or 1 would show which of them was
        // missed.
        all.push_back({"Function", function, [f, frame] { return int64_t(f->GetRefCount()) * 1000 + frame->GetRefCount(); }});

        FakeAccessor* a = new FakeAccessor(Gc);
        Keep.push_back(a);
        Value property;
        property.SetProperty(a);
        all.push_back({"Property", property, [a] { return int64_t(a->GetRefCount()); }});

        ASString n = Str("SomeClass");
        ASStringNode* nameNode = n.GetNode();
        Value name;
        name.SetFunctionName(n);
        all.push_back({"FunctionName", name, [nameNode] { return int64_t(nameNode->Refs); }});

        FakeFunction* handler = MakeFunction();
        Keep.push_back(handler);
        Value resolve;
        resolve.SetResolveHandler(FunctionBinding(handler, nullptr));
        all.push_back({"ResolveHandler", resolve, [handler] { return int64_t(handler->GetRefCount()); }});
        return all;
    }

    void TearDown() override
    {
        // These references go before the base tear-down because the objects were created on Gc,
        // which the base fixture provides.
        for (RefCountBaseGC* o : Keep)
            o->Release();
        for (CharacterHandle* h : Handles)
            h->Release();
        ValueFixture::TearDown();
    }

    std::vector<RefCountBaseGC*> Keep;
    std::vector<CharacterHandle*> Handles;
};

TEST_F(Counts, CopyAssignmentSelfAssignmentAndReleaseBalance)
{
    std::vector<Counted> all = MakeAll();
    for (Counted& c : all)
    {
        SCOPED_TRACE(c.Name);
        // The base already holds the fixture's reference and the one in c.V. For Function that is
        // 2 * 1000 + 2 = 2002, and with two more copies the reading becomes 4004.
        const int64_t base = c.Count();
        {
            Value copy(c.V);
            EXPECT_EQ(c.V.GetKind(), copy.GetKind());
            EXPECT_GT(c.Count(), base);
            // Measured rather than taken as 1, since one Function copy adds 1001.
            const int64_t one = c.Count() - base;
            Value assigned;
            assigned = c.V;
            EXPECT_EQ(base + 2 * one, c.Count());
            assigned = assigned;
            EXPECT_EQ(base + 2 * one, c.Count()) << "self-assignment";
            assigned = copy;
            EXPECT_EQ(base + 2 * one, c.Count()) << "assigning the same content";
            assigned.SetNumber(1);
            EXPECT_EQ(base + one, c.Count());
            // Over every other counted kind: the old content goes, the new comes.
            for (Counted& other : all)
                assigned = other.V;
            // The loop ends on the resolve handler, so this gives back that last content. What
            // remains above the base is the reference held by copy.
            assigned.SetNull();
            EXPECT_EQ(base + one, c.Count());
        }
        EXPECT_EQ(base, c.Count());
        Value moved(c.V);
        // ReleaseRefs gives back the counts but leaves the kind as it was. The SetUndefined that
        // follows still meets a counted kind and must not release a second time.
        moved.ReleaseRefs();
        EXPECT_EQ(c.V.GetKind(), moved.GetKind()) << "the kind byte stays";
        EXPECT_EQ(base, c.Count());
        moved.SetUndefined();
        EXPECT_EQ(base, c.Count());
    }
}

TEST_F(Counts, MemberFlagsAreNeverCopied)
{
    Value a(2.0);
    a.SetMemberFlags(7);
    Value b(a);
    EXPECT_EQ(0, b.GetMemberFlags());
    b.SetMemberFlags(3);
    // Assignment takes the content and leaves the destination's own flags: b keeps 3 although a
    // has 7.
    b = a;
    EXPECT_EQ(3, b.GetMemberFlags());
    Member m(a, 5);
    Member n(m);
    EXPECT_EQ(5, n.GetMemberFlags()) << "members carry their flags";
}

TEST_F(Counts, FunctionObjectsBecomeFunctionValuesWithoutFrame)
{
    FakeFunction* f = MakeFunction();
    FakeObject* holder = MakeObject();
    Value v;
    v.SetObject(f);
    EXPECT_EQ(Value::Kind::Function, v.GetKind());
    EXPECT_EQ(nullptr, v.GetFunctionBinding().GetLocalFrame());
    // One reference from the creation and one from v.
    EXPECT_EQ(2u, f->GetRefCount());
    v.SetObject(f);
    EXPECT_EQ(2u, f->GetRefCount()) << "already held";
    v.SetObject(holder);
    EXPECT_EQ(1u, f->GetRefCount());
    EXPECT_EQ(2u, holder->GetRefCount());
    v.SetObject(holder);
    EXPECT_EQ(2u, holder->GetRefCount());
    v.SetMemberInterface(f);
    EXPECT_EQ(Value::Kind::Function, v.GetKind());
    EXPECT_EQ(1u, holder->GetRefCount());
    // A null interface gives the kind Object with a null pointer, not the kind Null, and still
    // releases the function held before.
    v.SetMemberInterface(nullptr);
    EXPECT_EQ(Value::Kind::Object, v.GetKind());
    EXPECT_EQ(nullptr, v.GetObjectPtr());
    EXPECT_EQ(1u, f->GetRefCount());
    FakeObject* other = MakeObject(50);
    v.SetMemberInterface(other);
    EXPECT_EQ(nullptr, v.GetObjectPtr()) << "a type outside 6 to 44 is no object";
    Drop(other);
    Drop(f);
    Drop(holder);
    // v holds a null pointer by now, so the three drops are the last references of other, f and
    // holder.
    EXPECT_EQ(3, Finalized);
}

TEST_F(Counts, WeakFrameStaysWeakAndFunctionOwnershipIsNotCopied)
{
    FakeFunction* f = MakeFunction();
    FakeFrame* frame = new FakeFrame(Gc);
    {
        // With both flags set the binding takes no count, so each target stays at its creating
        // reference.
        FunctionBinding weak(f, frame, FunctionBinding::Flag_FrameNotOwned | FunctionBinding::Flag_FunctionNotOwned);
        EXPECT_EQ(1u, f->GetRefCount());
        EXPECT_EQ(1u, frame->GetRefCount());
        Value v;
        v.SetFunction(weak);
        EXPECT_EQ(FunctionBinding::Flag_FrameNotOwned, v.GetFunctionBinding().GetFlags());
        EXPECT_EQ(2u, f->GetRefCount()) << "bit 1 is not copied: the copy owns its function";
        EXPECT_EQ(1u, frame->GetRefCount()) << "the copy's frame stays weak";
        Value copy(v);
        EXPECT_EQ(FunctionBinding::Flag_FrameNotOwned, copy.GetFunctionBinding().GetFlags());
        EXPECT_EQ(1u, frame->GetRefCount());
        FunctionBinding strong(f, frame);
        EXPECT_EQ(2u, frame->GetRefCount());
        // Assignment keeps the destination's own bit 1; its frame follows the source.
        weak = strong;
        EXPECT_EQ(FunctionBinding::Flag_FunctionNotOwned, weak.GetFlags());
        // The creating reference, strong and now weak: the assignment cleared the weak frame bit,
        // so weak counts the frame too.
        EXPECT_EQ(3u, frame->GetRefCount());
        weak = FunctionBinding(f, nullptr);
        EXPECT_EQ(2u, frame->GetRefCount());
        EXPECT_EQ(nullptr, weak.GetLocalFrame());
        strong.SetFunctionScope(frame, false);
        EXPECT_EQ(2u, frame->GetRefCount()) << "the same frame set again";
    }
    // At its end weak must not release f, because it kept the bit saying that it does not own its
    // function.
    EXPECT_EQ(1u, f->GetRefCount());
    EXPECT_EQ(1u, frame->GetRefCount());
    // A binding without a function still gives back the frame it counts.
    Value frameOnly;
    frameOnly.SetFunction(FunctionBinding(nullptr, frame));
    EXPECT_EQ(2u, frame->GetRefCount());
    frameOnly.SetUndefined();
    EXPECT_EQ(1u, frame->GetRefCount());
    Drop(f);
    Drop(frame);
}

TEST_F(Counts, ACollectorCountAtZeroIsNeverDecremented)
{
    // A cycle through member values: the collection brings both counts to zero, then finalising
    // each object releases its values into the other's zero count.
    FakeObject* a = MakeObject();
    FakeObject* b = MakeObject();
    FakeFunction* f = MakeFunction();
    a->PutMember(Str("b"), b);
    b->PutMember(Str("a"), a);
    b->PutMember(Str("f"), f);
    f->PutMember(Str("a"), a);
    Drop(a);
    Drop(b);
    Drop(f);
    // The members still hold a twice (from b and f) and b and f once each, so dropping the outside
    // references finalises nothing.
    EXPECT_EQ(0, Finalized);
    RefCountCollector::Stats stats{};
    EXPECT_TRUE(Gc->Collect(&stats));
    EXPECT_EQ(3, Finalized);
}

TEST_F(Counts, UnsetIsOneProcessWideValue)
{
    EXPECT_EQ(&Value::GetUnset(), &Value::GetUnset());
    EXPECT_EQ(Value::Kind::Unset, Value::GetUnset().GetKind());
    // Starts as a string so that the assignment has counted content to replace.
    Value v(Str("x"));
    v = Value::GetUnset();
    EXPECT_EQ(Value::Kind::Unset, v.GetKind());
}

} // namespace
