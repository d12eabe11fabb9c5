// Broadcasters: installation with the caller's table, listeners added once and removed from the
// end, broadcasts over a snapshot with one argument window, handlers that change the listeners.
#include "fx/as2/Broadcaster.h"
#include "fx/as2/ArrayObject.h"
#include "tests/fx/as2/support/ScriptFixture.h"

#include <gtest/gtest.h>

namespace LsTest::AS2
{
namespace
{

// Exercises the broadcaster functions directly from C++ on a plain script object. SetUp installs
// the method table and the "_listeners" array on that object; AddListener and RemoveListener then
// edit the array, and BroadcastMessage calls the named member on its entries. Listeners made by
// the fixture append their name and arguments to Calls, so one vector shows who was called, in
// what order and with what. The table's handlers do nothing, because the tests never call through
// them.
void NoWork(CallRecord&) {}

// The null pair ends the table; it is passed without a length.
constexpr FunctionTableEntry Methods[] = {
    {"addListener", NoWork},
    {"broadcastMessage", NoWork},
    {"removeListener", NoWork},
    {nullptr, nullptr},
};

class Broadcaster : public ScriptFixture
{
protected:
    void SetUp() override
    {
        // The base goes first, since NewObject and Env7 are used right after it.
        ScriptFixture::SetUp();
        Source = NewObject(&SourceObject);
        InitializeBroadcaster(SourceObject, Env7, Methods);
    }
    void TearDown() override
    {
        // Drops the fixture's hold on the source object before the base tears down.
        Source.SetUndefined();
        ScriptFixture::TearDown();
    }
    ArrayObject* Listeners()
    {
        // Read afresh on each call, because a repeated installation replaces the array.
        Value v;
        SourceObject->GetMemberDirect(Env7->GetNameContext(), Str("_listeners"), &v);
        return static_cast<ArrayObject*>(v.ToObject(Env7));
    }
    // A listener whose member onEvent records its calls with the arguments it saw.
    Value Listener(std::string name, std::function<void(CallRecord&)> also = nullptr)
    {
        Object* o = nullptr;
        Value v = NewObject(&o);
        // The lambda copies name and also, as it outlives this function; this stays captured as a
        // pointer for Env7 and Calls.
        o->SetMemberDirect(Env7->GetNameContext(), Str("onEvent"),
                           Fn(
                               [this, name, also](CallRecord& call)
                               {
                                   std::string seen = name;
                                   for (unsigned i = 0; i < call.ArgCount; ++i)
                                       seen += " " + Text(Env7, *call.Arg(i));
                                   Calls.push_back(seen);
                                   // Runs after the call is recorded, so a handler that changes
                                   // the listeners still appears in Calls first.
                                   if (also) also(call);
                               }),
                           0);
        return v;
    }
    bool Add(const Value& l) { return AddListener(Env7, SourceObject, l.ToMemberInterface(Env7)); }
    bool Remove(const Value& l) { return RemoveListener(Env7, SourceObject, l.ToMemberInterface(Env7)); }
    void Broadcast(std::vector<Value> args = {})
    {
        for (size_t i = args.size(); i > 0; --i)
            Env7->Push(args[i - 1]);
        // The top index is read after the pushes, so it points at the first argument.
        EXPECT_TRUE(BroadcastMessage(Env7, SourceObject, Str("onEvent"), unsigned(args.size()),
                                     Env7->GetStack().GetTopIndex()));
        Env7->Drop(unsigned(args.size()));
    }

    // Holds the object that SourceObject points to; the raw pointer is good only while this is
    // set.
    Value Source;
    Object* SourceObject = nullptr;
    std::vector<std::string> Calls;
};

TEST_F(Broadcaster, InstallsHiddenMethodsAndAListenerArray)
{
    for (const char* name : {"addListener", "broadcastMessage", "removeListener", "_listeners"})
    {
        Member m;
        ASSERT_TRUE(SourceObject->FindMember(Env7->GetNameContext(), Str(name), &m)) << name;
        // Equality, not a bit test: the members are hidden from enumeration and carry no other
        // flag.
        EXPECT_EQ(Member::Flag_DontEnum, m.GetMemberFlags()) << name;
    }
    ArrayObject* first = Listeners();
    ASSERT_NE(nullptr, first);
    InitializeBroadcaster(SourceObject, Env7, Methods);
    EXPECT_NE(first, Listeners());
    // Without a listener Array: adding answers true and adds nothing; a broadcast does nothing.
    Object* bare = nullptr;
    // This object never went through InitializeBroadcaster, so it has no "_listeners".
    const Value holder = NewObject(&bare);
    const Value l = Listener("l");
    EXPECT_TRUE(AddListener(Env7, bare, l.ToMemberInterface(Env7)));
    EXPECT_FALSE(RemoveListener(Env7, bare, l.ToMemberInterface(Env7)));
    EXPECT_TRUE(BroadcastMessage(Env7, bare, Str("onEvent"), 0, 0));
    EXPECT_FALSE(BroadcastMessage(Env7, nullptr, Str("onEvent"), 0, 0));
    EXPECT_FALSE(AddListener(Env7, SourceObject, nullptr));
    EXPECT_TRUE(Calls.empty());
}

TEST_F(Broadcaster, ListenersAreAddedOnceAndRemovedFromTheEnd)
{
    const Value a = Listener("a");
    const Value b = Listener("b");
    EXPECT_TRUE(Add(a));
    EXPECT_FALSE(Add(a));
    EXPECT_TRUE(Add(b));
    // Goes straight to the array, because AddListener has just refused the duplicate. The list is
    // now a, b, a.
    ASSERT_TRUE(Listeners()->PushBack(a)); // a listed twice
    EXPECT_TRUE(Remove(a));
    ASSERT_EQ(2u, Listeners()->GetSize());
    // Removing from the end leaves a, b; a search from the front would have left b, a.
    EXPECT_EQ(a.GetObjectPtr(), Listeners()->GetElement(0)->GetObjectPtr());
    EXPECT_EQ(b.GetObjectPtr(), Listeners()->GetElement(1)->GetObjectPtr());
    Broadcast({Value(1), Value(Str("x"))});
    EXPECT_EQ((std::vector<std::string>{"a 1 x", "b 1 x"}), Calls);
    // Each push was matched by a drop, and the broadcast left nothing behind.
    EXPECT_EQ(0, Env7->GetStack().GetTopIndex());
}

TEST_F(Broadcaster, HandlersChangingTheListenersAffectTheNextBroadcast)
{
    Value late = Listener("late");
    Value self;
    Value victim = Listener("victim");
    // The handler captures by reference, so self has to be declared before it is assigned: by the
    // time the handler runs, it sees the finished listener.
    self = Listener("self",
                    [&](CallRecord&)
                    {
                        Remove(self);
                        Add(late);
                        // The victim's only other holders go: the snapshot keeps it for its call.
                        Remove(victim);
                        victim.SetUndefined();
                    });
    Add(self);
    Add(victim);
    Broadcast();
    // The list went from self, victim to just late during the first handler, yet victim is still
    // called and late is not. The second broadcast sees the new list.
    EXPECT_EQ((std::vector<std::string>{"self", "victim"}), Calls);
    Calls.clear();
    Broadcast();
    EXPECT_EQ((std::vector<std::string>{"late"}), Calls);
    // A listener without the member, and a member that is no function, are passed over.
    Object* quiet = nullptr;
    const Value q = NewObject(&quiet);
    // The number 5 sits where a function is expected; the broadcast must skip it and still reach
    // late.
    quiet->SetMemberDirect(Env7->GetNameContext(), Str("onEvent"), Value(5), 0);
    Add(q);
    Calls.clear();
    Broadcast();
    EXPECT_EQ((std::vector<std::string>{"late"}), Calls);
}

} // namespace
} // namespace LsTest::AS2
