// DisplayObjectContainer's list methods and InteractiveObject's settings on objects of a real
// movie: the error table (every refused call leaves the lists as they were), the calls that change
// nothing without an error, and the settings' flags and change events.
#include "tests/fx/as3/classes/flash/display/DisplayMovieFixture.h"

#include "fx/as3/vm/RefCountCollector.h"
#include "fx/core/DisplayObjContainer.h"

#include <functional>

namespace
{

using namespace DisplayTest;
using ContainerMembers = DisplayMovieFixture;

// A container of three sprites under a grandparent: grand > parent > {a, b, c}.
struct Family
{
    // These Values keep the five script objects referenced for as long as a case runs, whatever
    // the call under test does to the lists.
    Value Grand, Parent, A, B, C;
};

// Each row makes one call on a new family. The error is compared with the row's, and the order of
// the children is compared with what it was before the call.
TEST_F(ContainerMembers, RefusedCallsRaiseTheirErrorAndLeaveBothListsUnchanged)
{
    // Builds the family anew for every row, so a call that did change a list could not spoil the
    // rows after it.
    auto make = [&]
    {
        Family f{New("flash.display.Sprite"), New("flash.display.Sprite"), New("flash.display.Sprite"),
                 New("flash.display.Sprite"), New("flash.display.Sprite")};
        Call(f.Grand, "addChild", {f.Parent});
        for (const Value* child : {&f.A, &f.B, &f.C})
            Call(f.Parent, "addChild", {*child});
        return f;
    };
    // Spells the lists as text: one letter for each of the three children in list order, then a
    // slash and the grandparent's count. An untouched family gives "abc/1".
    auto order = [&](const Family& f)
    {
        std::string out;
        const Value* children[] = {&f.A, &f.B, &f.C};
        for (int32_t i = 0; i < int32_t(Number(Get(f.Parent, "numChildren"))); ++i)
        {
            const Value child = Call(f.Parent, "getChildAt", {Int(i)});
            // Children are matched by object identity, so the letters follow the objects even when
            // indices change.
            for (int k = 0; k < 3; ++k)
                if (child.GetObject() == children[k]->GetObject()) out += char('a' + k);
        }
        return out + "/" + std::to_string(int(Number(Get(f.Grand, "numChildren"))));
    };
    // Call in this struct is the row's action. Inside the lambdas, Call(...) is the fixture's
    // method, reached through the captured this.
    struct Case
    {
        const char* Name;
        std::function<void(Family&)> Call;
        Thrown Error;
    } cases[] = {
        {"addChild(null)", [&](Family& f) { Call(f.Parent, "addChild", {Null()}); }, {"TypeError", 2007}},
        {"addChild(self)",
         [&](Family& f) { Call(f.Parent, "addChild", {f.Parent}); },
         {"ArgumentError", 2024}},
        {"addChild(parent)",
         [&](Family& f) { Call(f.Parent, "addChild", {f.Grand}); },
         {"ArgumentError", 2150}},
        {"addChild(grandparent)",
         [&](Family& f) { Call(f.A, "addChild", {f.Grand}); },
         {"ArgumentError", 2150}},
        {"addChildAt(null, 0)",
         [&](Family& f) {
             Call(f.Parent, "addChildAt", {Null(), Int(0)});
         },
         {"TypeError", 2007}},
        {"addChildAt(self, 0)",
         [&](Family& f) {
             Call(f.Parent, "addChildAt", {f.Parent, Int(0)});
         },
         {"ArgumentError", 2024}},
        {"addChildAt(x, -1)",
         [&](Family& f) {
             // The index is refused although the sprite itself is a valid new child.
             Call(f.Parent, "addChildAt", {New("flash.display.Sprite"), Int(-1)});
         },
         {"RangeError", 2006}},
        {"addChildAt(x, 4)",
         [&](Family& f) {
             // With three children, 3 is the last index that addChildAt takes, meaning "at the
             // end"; 4 would leave a gap.
             Call(f.Parent, "addChildAt", {New("flash.display.Sprite"), Int(4)});
         },
         {"RangeError", 2006}},
        {"getChildAt(-1)", [&](Family& f) { Call(f.Parent, "getChildAt", {Int(-1)}); }, {"RangeError", 2006}},
        {"getChildAt(3)", [&](Family& f) { Call(f.Parent, "getChildAt", {Int(3)}); }, {"RangeError", 2006}},
        {"removeChildAt(3)",
         [&](Family& f) { Call(f.Parent, "removeChildAt", {Int(3)}); },
         {"RangeError", 2006}},
        {"removeChildAt(-1)",
         [&](Family& f) { Call(f.Parent, "removeChildAt", {Int(-1)}); },
         {"RangeError", 2006}},
        {"removeChildren(4)",
         [&](Family& f) { Call(f.Parent, "removeChildren", {Int(4)}); },
         {"RangeError", 2006}},
        {"removeChildren(-1)",
         [&](Family& f) { Call(f.Parent, "removeChildren", {Int(-1)}); },
         {"RangeError", 2006}},
        {"removeChildren(0, -1)",
         [&](Family& f) {
             // The start index is valid here, so the error comes from the end index alone.
             Call(f.Parent, "removeChildren", {Int(0), Int(-1)});
         },
         {"RangeError", 2006}},
        {"setChildIndex(a, 3)",
         [&](Family& f) {
             // setChildIndex moves within the list, so it stops at the last child's index, 2. The
             // same 3 is accepted by addChildAt below.
             Call(f.Parent, "setChildIndex", {f.A, Int(3)});
         },
         {"RangeError", 2006}},
        {"setChildIndex(null, 0)",
         [&](Family& f) {
             Call(f.Parent, "setChildIndex", {Null(), Int(0)});
         },
         {"TypeError", 2007}},
        {"swapChildrenAt(0, 3)",
         [&](Family& f) {
             // One valid index is not enough: the pair is refused as a whole and a stays first.
             Call(f.Parent, "swapChildrenAt", {Int(0), Int(3)});
         },
         {"RangeError", 2006}},
        {"swapChildren(a, null)",
         [&](Family& f) {
             Call(f.Parent, "swapChildren", {f.A, Null()});
         },
         {"TypeError", 2007}},
        {"getChildIndex(grand)",
         [&](Family& f) { Call(f.Parent, "getChildIndex", {f.Grand}); },
         {"ArgumentError", 2025}},
        {"getChildIndex(null)",
         [&](Family& f) { Call(f.Parent, "getChildIndex", {Null()}); },
         {"TypeError", 2007}},
        {"contains(null)", [&](Family& f) { Call(f.Parent, "contains", {Null()}); }, {"TypeError", 2007}},
        {"removeChild()", [&](Family& f) { Call(f.Parent, "removeChild"); }, {"TypeError", 2007}},
        {"removeChild(5)", [&](Family& f) { Call(f.Parent, "removeChild", {Int(5)}); }, {"TypeError", 2007}},
        {"removeChild(null)",
         [&](Family& f) { Call(f.Parent, "removeChild", {Null()}); },
         {"TypeError", 2007}},
        {"contextMenu = 5", [&](Family& f) { Set(f.Parent, "contextMenu", Int(5)); }, {"TypeError", 1034}},
        // Calls that change nothing and raise nothing.
        {"removeChild(grand)", [&](Family& f) { Call(f.Parent, "removeChild", {f.Grand}); }, {}},
        {"setChildIndex(grand, 0)",
         [&](Family& f) {
             // An object that is not a child is ignored here, while getChildIndex raises 2025 for
             // the same object.
             Call(f.Parent, "setChildIndex", {f.Grand, Int(0)});
         },
         {}},
        {"swapChildren(a, grand)",
         [&](Family& f) {
             // One of the two is a child, yet a stays where it is and no error is raised.
             Call(f.Parent, "swapChildren", {f.A, f.Grand});
         },
         {}},
        {"removeChildren(2, 2)",
         [&](Family& f) {
             // The end index is not part of the range, so 2 to 2 is empty. In the same way
             // removeChildren(3) starts at the count and finds nothing, while 4 is out of range.
             Call(f.Parent, "removeChildren", {Int(2), Int(2)});
         },
         {}},
        {"removeChildren(3)", [&](Family& f) { Call(f.Parent, "removeChildren", {Int(3)}); }, {}},
        {"addChild(c)", [&](Family& f) { Call(f.Parent, "addChild", {f.C}); }, {}},
        {"addChildAt(a, 3)",
         [&](Family& f) {
             // Index 3 equals the count while a is still in the list. The call passes the range
             // check but does not move a to the end, which would read "bca/1".
             Call(f.Parent, "addChildAt", {f.A, Int(3)});
         },
         {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        Family f = make();
        // Checks the starting order first, so that a family built wrongly stops the test before
        // any refusal is judged.
        ASSERT_EQ(order(f), "abc/1");
        c.Call(f);
        // The error is taken before order() runs, since order() makes script calls of its own.
        EXPECT_EQ(Take(), c.Error);
        EXPECT_EQ(order(f), "abc/1");
        // The rows that try to add an ancestor must not have linked the grandparent under
        // anything.
        EXPECT_EQ(Get(f.Grand, "parent").IsNull(), true);
    }
}

// A child whose script object refers back to its off-list parent: the loop runs through the runtime
// display list, so only the container's report of its children lets a collection see it. Whatever
// else holds one of the runtime objects keeps the whole loop.
TEST_F(ContainerMembers, CollectionFreesALoopThroughTheDisplayList)
{
    // Names the one thing outside the loop that still refers to it while the collector runs.
    enum class Hold
    {
        Nothing,
        ParentRuntime,
        ChildRuntime,
        ChildScript,
        OnTheList,
    };
    const struct
    {
        const char* Name;
        Hold Holder;
        bool Deeper = false; // a sprite between the parent and the child
    } cases[] = {{"nothing else", Hold::Nothing},
                 {"nothing else, a level deeper", Hold::Nothing, true},
                 {"the child's runtime object, a level deeper", Hold::ChildRuntime, true},
                 {"the parent's runtime object", Hold::ParentRuntime},
                 {"the child's runtime object", Hold::ChildRuntime},
                 {"the child's script object", Hold::ChildScript},
                 {"the parent on the main timeline", Hold::OnTheList}};
    // Collections are started by hand on this collector, so the moment at which the loop is freed
    // is known.
    AS3::RefCountCollector* gc = Vm().GetCollector();
    ASSERT_NE(gc, nullptr);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.Name);
        // The proxies outlive the objects they stand for. pObject turning null is how the test
        // sees that an object is gone without touching freed memory.
        AS3::WeakProxy* parentProxy = nullptr;
        AS3::WeakProxy* childProxy = nullptr;
        // These two are declared outside the inner block, so the reference a row asks for survives
        // when the block's own Values are dropped.
        Ptr<Fx::DisplayObject> runtime;
        Value script;
        {
            const Value parent = New("flash.display.Sprite");
            const Value child = New("flash.display.MovieClip");
            if (c.Deeper)
            {
                const Value middle = New("flash.display.Sprite");
                Call(parent, "addChild", {middle});
                Call(middle, "addChild", {child});
            }
            else
                Call(parent, "addChild", {child});
            // This closes the loop: the child's script object refers to the parent, and the parent
            // reaches the child through the display list. The child is a MovieClip because that
            // class is dynamic and accepts a new member such as "back".
            Set(child, "back", parent);
            parentProxy = AS3::Classes::ObjectOf(parent)->GetWeakProxy();
            childProxy = AS3::Classes::ObjectOf(child)->GetWeakProxy();
            ASSERT_NE(parentProxy, nullptr);
            ASSERT_NE(childProxy, nullptr);
            // The row's outside reference must be taken inside the block. After its end the loop
            // has no other holder, and with Hold::Nothing it gets none.
            if (c.Holder == Hold::ParentRuntime) runtime.SetPtr(RuntimeOf(parent));
            if (c.Holder == Hold::ChildRuntime) runtime.SetPtr(RuntimeOf(child));
            if (c.Holder == Hold::ChildScript) script = child;
            if (c.Holder == Hold::OnTheList) Call(MainTimeline(), "addChild", {parent});
        }
        gc->Collect(2, false, nullptr);
        gc->Collect(2, false, nullptr);
        // The loop is freed or kept as a whole: a reference to either end, to the runtime or the
        // script side, must keep both objects.
        const bool freed = c.Holder == Hold::Nothing;
        EXPECT_EQ(parentProxy->pObject == nullptr, freed);
        EXPECT_EQ(childProxy->pObject == nullptr, freed);
        if (!freed)
        {
            // The loop is whole: the child still answers its parent and its member.
            Fx::DisplayObject* child = c.Holder == Hold::ChildRuntime ? runtime.GetPtr() : nullptr;
            // The child is walked upwards only when a row holds the child itself. For the other
            // two kept rows it stays null, and only the "back" member is checked.
            if (c.Holder == Hold::ChildScript) child = RuntimeOf(script);
            if (child)
            {
                ASSERT_NE(child->Parent, nullptr);
                EXPECT_EQ(Root().GetScriptObjectOf(child), childProxy->pObject);
                // With the middle sprite the chain is child, middle, parent, so the loop's other
                // end is two steps up instead of one.
                Fx::DisplayObjectBase* top = c.Deeper ? child->Parent->Parent : child->Parent;
                ASSERT_NE(top, nullptr);
                EXPECT_EQ(Root().GetScriptObjectOf(top), parentProxy->pObject);
            }
            // The row may hold no script reference at all, so a Value is built from the object
            // that the proxy still knows.
            const Value back =
                Get(Value::ConstructObject(static_cast<AS3::Object*>(childProxy->pObject)), "back");
            EXPECT_EQ(back.GetObject(), parentProxy->pObject);
        }
        // The main timeline holds the parent in this row, so the parent has to leave the list
        // before the last collections can free it.
        if (c.Holder == Hold::OnTheList)
            Call(MainTimeline(), "removeChild",
                 {Value::ConstructObject(static_cast<AS3::Object*>(parentProxy->pObject))});
        // Dropping the outside references turns every row into the "nothing else" case. That both
        // objects then go shows that the hold alone had kept them.
        runtime.Clear();
        script = Value();
        gc->Collect(2, false, nullptr);
        gc->Collect(2, false, nullptr);
        EXPECT_EQ(parentProxy->pObject, nullptr);
        EXPECT_EQ(childProxy->pObject, nullptr);
        // Each GetWeakProxy call above is paired with one Release, made only after the last look
        // at pObject.
        parentProxy->Release();
        childProxy->Release();
        EXPECT_EQ(Take(), Thrown{});
    }
}

// Works through one list of four named sprites. The calls build on each other, so the counts and
// indices depend on the order of the steps.
TEST_F(ContainerMembers, ListMethodsAnswerAsScriptsExpect)
{
    const Value parent = New("flash.display.Sprite");
    std::vector<Value> kids;
    for (const char* name : {"a", "b", "c", "d"})
    {
        kids.push_back(New("flash.display.Sprite"));
        Set(kids.back(), "name", Str(name));
        Call(parent, "addChild", {kids.back()});
    }
    EXPECT_EQ(Call(parent, "getChildByName", {Str("c")}).GetObject(), kids[2].GetObject());
    // No child has an empty name, so the answer is null and not the first child; the next line
    // shows that case matters as well.
    EXPECT_TRUE(Call(parent, "getChildByName", {Str("")}).IsNull());
    EXPECT_TRUE(Call(parent, "getChildByName", {Str("C")}).IsNull());
    EXPECT_EQ(Number(Call(parent, "getChildIndex", {kids[3]})), 3);
    // A container counts as containing itself, but the relation does not run upwards from child to
    // parent.
    EXPECT_TRUE(Call(parent, "contains", {parent}).ToBoolean());
    EXPECT_FALSE(Call(kids[0], "contains", {parent}).ToBoolean());

    // removeChild of a plain object answers undefined; of a non-child, the child itself.
    EXPECT_TRUE(
        Call(parent, "removeChild", {Value::ConstructObject(Vm().MakeObject().GetPtr())}).IsUndefined());
    // A sprite with no parent: nothing is removed and no error is raised, yet it is handed back
    // just as a removed child would be.
    const Value stranger = New("flash.display.Sprite");
    EXPECT_EQ(Call(parent, "removeChild", {stranger}).GetObject(), stranger.GetObject());
    EXPECT_EQ(Take(), Thrown{});

    // Leaves b, c and d at indices 0, 1 and 2, which the next call relies on.
    EXPECT_EQ(Call(parent, "removeChildAt", {Int(0)}).GetObject(), kids[0].GetObject());
    // Removes indices 0 and 1, that is b and c. Index 2 is the excluded end, so d stays and is
    // found at index 0.
    Call(parent, "removeChildren", {Int(0), Int(2)});
    EXPECT_EQ(Number(Get(parent, "numChildren")), 1);
    EXPECT_EQ(Call(parent, "getChildAt", {Int(0)}).GetObject(), kids[3].GetObject());
    // Without arguments the range covers the whole list.
    Call(parent, "removeChildren");
    EXPECT_EQ(Number(Get(parent, "numChildren")), 0);
    EXPECT_TRUE(Get(kids[3], "parent").IsNull());
}

// The square is placed by the movie and has its script object taken away, so removeChildAt must
// still produce a script object to answer with.
TEST_F(ContainerMembers, TimelineChildWithoutScriptObjectIsAnsweredByRemoveChildAt)
{
    Fx::DisplayObject* square =
        static_cast<Fx::DisplayObjContainer*>(RuntimeOf(MainTimeline()))->GetDisplayObject(0);
    ASSERT_NE(square, nullptr);
    // Removal drops the list's reference. This one keeps the square alive for the checks of its
    // pointer and its parent afterwards.
    Ptr<Fx::DisplayObject> hold(square);
    auto* binding = dynamic_cast<AS3::AvmDisplayObjBinding*>(square->GetBinding());
    ASSERT_NE(binding, nullptr);
    // Only the script side is let go; the runtime object remains on the timeline.
    binding->ReleaseAS3Obj();
    const Value removed = Call(MainTimeline(), "removeChildAt", {Int(0)});
    EXPECT_EQ(Take(), Thrown{});
    // The answer must stand for this same square and not for a newly created display object.
    EXPECT_EQ(RuntimeOf(removed), square);
    EXPECT_EQ(square->Parent, nullptr);
}

// Makes the two squares overlap, so that one point lies in both and the order of the answer can be
// checked.
TEST_F(ContainerMembers, ObjectsUnderPointComeBottomMostFirst)
{
    const Value main = MainTimeline();
    // The right square now covers x 10 to 30 and the left one 0 to 20, so the point 15,5 is inside
    // both.
    Set(SquareAt(1), "x", Num(10));
    const Value found = Call(main, "getObjectsUnderPoint", {Geom("flash.geom.Point", {15, 5})});
    const AS3::instance::Array* array = AS3::Classes::AsArray(found);
    ASSERT_NE(array, nullptr);
    ASSERT_EQ(array->GetStorage().GetLength(), 2u);
    // The lower square comes first; a search from the top down would give the reverse order.
    EXPECT_EQ(array->GetStorage().At(0).GetObject(), SquareAt(0).GetObject());
    EXPECT_EQ(array->GetStorage().At(1).GetObject(), SquareAt(1).GetObject());
    Call(main, "getObjectsUnderPoint", {Null()});
    EXPECT_EQ(Take(), (Thrown{"TypeError", 2007}));
}

// Each setting is written and read back on one sprite, including values that do not come back as
// they were written.
TEST_F(ContainerMembers, InteractiveSettingsKeepTheirFlagsAndAnnounceChanges)
{
    const Value sprite = New("flash.display.Sprite");
    EXPECT_EQ(Number(Get(sprite, "tabIndex")), -1);
    // The index is kept in 16 signed bits: 70000 - 65536 = 4464, and 32768 wraps to -32768, while
    // -1 fits and is unchanged.
    for (auto [written, read] : {std::pair{70000, 4464}, std::pair{-1, -1}, std::pair{32768, -32768}})
    {
        Set(sprite, "tabIndex", Int(written));
        EXPECT_EQ(Number(Get(sprite, "tabIndex")), read);
    }
    EXPECT_FALSE(Get(sprite, "tabEnabled").ToBoolean());
    Set(sprite, "tabEnabled", Bool(false));
    EXPECT_FALSE(Get(sprite, "tabEnabled").ToBoolean());
    // tabEnabled reads false both before and after false is written, so the script's view cannot
    // show that the write happened. The runtime flag is checked for that.
    EXPECT_TRUE(static_cast<Fx::InteractiveObject*>(RuntimeOf(sprite))->InteractiveFlags & 0x40);
    Set(sprite, "tabEnabled", Bool(true));
    EXPECT_TRUE(Get(sprite, "tabEnabled").ToBoolean());

    // The rows run in order on one sprite. Undefined and null differ: undefined brings back
    // "null", even after a set value, while null is converted to false.
    struct Step
    {
        Value Written;
        const char* Read;
    } steps[] = {{Undefined(), "null"},
                 {Int(0), "false"},
                 {Bool(true), "true"},
                 {Null(), "false"},
                 {Undefined(), "null"}};
    EXPECT_EQ(Text(Get(sprite, "focusRect")), "null");
    for (const Step& s : steps)
    {
        Set(sprite, "focusRect", s.Written);
        EXPECT_EQ(Text(Get(sprite, "focusRect")), s.Read);
    }
    // Each flag is turned to the opposite of what it was, so the test does not depend on the
    // defaults.
    for (const char* flag : {"mouseEnabled", "mouseChildren", "tabChildren", "doubleClickEnabled"})
    {
        SCOPED_TRACE(flag);
        const bool initial = Get(sprite, flag).ToBoolean();
        Set(sprite, flag, Bool(!initial));
        EXPECT_EQ(Get(sprite, flag).ToBoolean(), !initial);
    }
    // Null is accepted as "no menu", unlike the number 5 in the refusal table, which raises 1034.
    Set(sprite, "contextMenu", Null());
    EXPECT_TRUE(Get(sprite, "contextMenu").IsNull());
    EXPECT_EQ(Take(), Thrown{});
}

} // namespace
