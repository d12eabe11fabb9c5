// The script side of a display object: which class its instance gets, how the instance is made and
// constructed, owned and weak references, unbinding from the parent, and the events the binding
// queues or dispatches.
#include "tests/fx/as3/bindings/BindingFixture.h"

#include "fx/as3/classes/flash/display/MovieClip.h"
#include "fx/as3/vm/AbcFile.h"
#include "fx/as3/vm/AppDomain.h"
#include "fx/as3/vm/Namespace.h"
#include "fx/as3/vm/VMAbcFile.h"
#include "tests/fx/as3/support/AbcAssembler.h"

namespace
{

using namespace BindingTest;
using Lodestone::Fx::AS3::SPtr;
namespace AS3 = Lodestone::Fx::AS3;

using DisplayObjBinding = BindingFixture;

// Sub extends flash.display.Sprite, and Thrower extends it too with a constructor that throws.
std::vector<uint8_t> SubclassBlock()
{
    // Names, strings, methods and classes are added first because the byte code below refers to
    // them by the indices the assembler returns.
    LsTest::AbcAssembler a;
    const uint32_t sprite = a.PublicName("Sprite", "flash.display");
    const uint32_t boom = a.String("boom");
    const uint32_t sinit = a.Method({});
    // Adds a constructor, an empty static initializer and the class itself, and returns the name
    // and class index that the script needs to define it.
    auto addClass = [&](const char* name, bool throws)
    {
        const uint32_t iinit = a.Method({});
        const uint32_t cinit = a.Method({});
        LsTest::AbcBodyLayout init;
        init.Method = iinit;
        // One stack slot is enough: the receiver is consumed by pushscope or constructsuper before
        // the next push, and the thrown string is pushed onto an empty stack.
        init.MaxStack = 1;
        init.MaxScope = 1;
        init.Code = {0xD0, 0x30, 0xD0, 0x49, 0x00}; // getlocal0 pushscope getlocal0 constructsuper 0
        // The string index is written as a single byte. Operands of this kind have variable
        // length, so that works only for indices below 128; the script's operands further down
        // rely on the same limit.
        if (throws) init.Code.insert(init.Code.end(), {0x2C, uint8_t(boom), 0x03}); // pushstring throw
        // Every body ends in returnvoid, also the one that has already thrown.
        init.Code.push_back(0x47);
        a.Body(init);
        LsTest::AbcBodyLayout cbody;
        cbody.Method = cinit;
        a.Body(cbody);
        LsTest::AbcInstanceLayout layout;
        layout.Name = a.PublicName(name);
        layout.SuperName = sprite;
        layout.Init = iinit;
        layout.StaticInit = cinit;
        return std::pair{layout.Name, a.Class(layout)};
    };
    const auto [sub, subIndex] = addClass("Sub", false);
    const auto [thrower, throwerIndex] = addClass("Thrower", true);
    LsTest::AbcBodyLayout script;
    script.Method = sinit;
    // Two slots are needed at the peak, the scope object and the base class. newclass swaps the
    // base for the new class and initproperty takes both, so the second class starts with an empty
    // stack again.
    script.MaxStack = 2;
    script.MaxScope = 2;
    // getlocal0 pushscope; for each class: getscopeobject 0, getlex Sprite, newclass, initproperty.
    script.Code = {0xD0, 0x30};
    for (auto [name, index] : {std::pair{sub, subIndex}, std::pair{thrower, throwerIndex}})
        script.Code.insert(script.Code.end(),
                           {0x65, 0x00, 0x60, uint8_t(sprite), 0x58, uint8_t(index), 0x68, uint8_t(name)});
    script.Code.push_back(0x47);
    a.Body(script);
    // The two classes become traits of the script in slots 1 and 2, under the same names that
    // initproperty sets in the loop above.
    a.Script(sinit, {LsTest::AbcTraitLayout::Class(sub, 1, subIndex),
                     LsTest::AbcTraitLayout::Class(thrower, 2, throwerIndex)});
    return a.Build();
}

// Checks the class of objects whose instances exist, then how the name is chosen: an override wins
// over the class linked to the character, and the link wins over the default.
TEST_F(DisplayObjBinding, EachKindMakesItsDefaultClassUnlessAClassIsLinkedOrChosen)
{
    // Timeline sprites are movie clips; script sprites, shapes and bitmaps have their own classes.
    DisplayObject* a = Child(0);
    DisplayObject* square = Child(2);
    EXPECT_EQ(ClassOf(Root()), "flash.display.MovieClip");
    EXPECT_EQ(ClassOf(a), "flash.display.MovieClip");
    EXPECT_EQ(ClassOf(square), "flash.display.Shape");
    AS3::BoundSprite* made = Scene->NewSprite();
    // Placed children are bound when the scene is ready; a sprite made by hand has no instance
    // until it is created here.
    ASSERT_TRUE(Binding(made)->CreateASInstance());
    EXPECT_EQ(ClassOf(made), "flash.display.Sprite");

    struct Case
    {
        const char* Name;
        const char* Override; // null: none
        const char* Linked;   // SymbolClass of the character, null: none
        const char* Expected;
    } cases[] = {
        {"default", nullptr, nullptr, "flash.display.Sprite"},
        {"linked class", nullptr, "flash.display.MovieClip", "flash.display.MovieClip"},
        {"override before the link", "flash.display.Shape", "flash.display.MovieClip", "flash.display.Shape"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        AS3::BoundSprite* s = Scene->NewSprite();
        // Links are kept by character id and outlive one round, so each case starts from none; the
        // first would otherwise depend on what ran before.
        Script().Linked.clear();
        if (c.Linked) Script().Linked[uint32_t(s->Id)] = c.Linked;
        if (c.Override) ASSERT_TRUE(Binding(s)->SetClassNameOverride(c.Override));
        // Only the name is asked for and no instance is made, which is why a sprite can be given
        // the name of the Shape class here.
        EXPECT_EQ(Binding(s)->GetASClassName(), Lodestone::String(c.Expected));
    }
    Script().Linked.clear();
}

// One class does not exist and two exist but are no display objects. Each must leave the object
// unbound, with the error flag set and no exception pending in the VM.
TEST_F(DisplayObjBinding, ClassesThatCannotHoldTheObjectAreReportedAndMarkIt)
{
    struct Case
    {
        const char* Class;
    } cases[] = {{"no.such.Class"}, {"Object"}, {"Error"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Class);
        AS3::BoundSprite* s = Scene->NewSprite();
        Binding(s)->SetClassNameOverride(c.Class);
        // False does not by itself mean failure, as a constructor that ran to its end also gives
        // false. The checks on the binding and the flag below are what show the error.
        EXPECT_FALSE(Binding(s)->CreateASInstanceIfNeeded(true));
        EXPECT_FALSE(Binding(s)->IsBound());
        EXPECT_TRUE(s->DisplayFlags & AS3::AvmDisplayObjBinding::DFlag_ScriptError);
        EXPECT_FALSE(Vm().IsException()) << "reported and cleared";
    }
}

TEST_F(DisplayObjBinding, TheInstanceHoldsItsDisplayObjectAndAMovieClipLearnsItsTimeline)
{
    auto* instance = dynamic_cast<AS3::instance::MovieClip*>(Binding(Child(0))->GetAS3Obj());
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(instance->GetDisplayObject(), Child(0));
    // This instance came from placing the sprite on the timeline, not from a script's new.
    EXPECT_TRUE(instance->WasCreatedByRuntime());
    // One frame: addFrameScript takes frame 0 and ignores frame 1.
    AS3::Value args[4];
    // The arguments are pairs of frame and object. The pair with the invalid frame 1 comes first,
    // so frame 0 is only stored if a bad pair is passed over and does not end the work.
    args[0].SetInt(1);
    args[1] = AS3::Value::ConstructObject(instance);
    args[2].SetInt(0);
    args[3] = AS3::Value::ConstructObject(instance);
    // The count is of values, not pairs: 4 for two frames.
    instance->AddFrameScripts(4, args);
    AS3::Value script;
    EXPECT_TRUE(instance->GetFrameScript(0, script));
    EXPECT_FALSE(instance->GetFrameScript(1, script));
    // A second creation makes nothing: the object is bound.
    EXPECT_FALSE(Binding(Child(0))->CreateASInstance());
}

// The boolean results here tell whether a constructor frame is left on the call stack. Native
// constructors leave none, a script constructor leaves one if asked to wait, and one that is run
// at once is gone by the time the call returns.
TEST_F(DisplayObjBinding, ConstructorsRunNowOrArePendingAndThrowingOnesAreReported)
{
    const std::vector<uint8_t> bytes = SubclassBlock();
    Ptr<AS3::AbcFile> abc;
    abc.Adopt(new AS3::AbcFile());
    ASSERT_TRUE(abc->Read(bytes.data(), bytes.size()));
    SPtr<AS3::VMAbcFile> file = Vm().LoadFile(*abc, *Vm().GetUserAppDomain(), true);
    // Stops the test if the block does not load, and prints the id of the pending error, since the
    // class lookups below would fail for no visible reason.
    ASSERT_TRUE(file) << LsTest::TakePendingError(Vm()).Id;

    // A native constructor pushes no frame: nothing to count.
    AS3::BoundSprite* native = Scene->NewSprite();
    // Creating the instance and running its constructor are separate steps, so the constructor can
    // be called and its result checked on its own.
    ASSERT_TRUE(Binding(native)->CreateASInstance());
    EXPECT_FALSE(Binding(native)->CallConstructor(false));

    // A script constructor left for later: its frame is the caller's to run.
    AS3::BoundSprite* later = Scene->NewSprite();
    Binding(later)->SetClassNameOverride("Sub");
    // The stack depth before any constructor is pending; the later checks are made against it.
    const uint32_t depth = Vm().GetCallStackSize();
    // False asks for the constructor to wait. The result is true because its frame is now on the
    // stack, one above the depth noted before.
    EXPECT_TRUE(Binding(later)->CreateASInstanceIfNeeded(false));
    EXPECT_EQ(Vm().GetCallStackSize(), depth + 1);
    // Runs the one waiting frame, which also brings the stack back to the noted depth for the
    // cases below.
    EXPECT_EQ(Vm().InterpretLoop(1), 0u);
    EXPECT_EQ(ClassOf(later), "Sub");

    // Run now: nothing left pending; a throwing one is reported, the object keeps its instance.
    struct Case
    {
        const char* Class;
        bool Error;
    } cases[] = {{"Sub", false}, {"Thrower", true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Class);
        AS3::BoundSprite* s = Scene->NewSprite();
        Binding(s)->SetClassNameOverride(c.Class);
        EXPECT_FALSE(Binding(s)->CreateASInstanceIfNeeded(true));
        // Holds for the throwing constructor too: its frame must be unwound and not left for the
        // next case.
        EXPECT_EQ(Vm().GetCallStackSize(), depth);
        EXPECT_FALSE(Vm().IsException());
        // The flag is the lasting trace of the throw, since the exception itself has been cleared
        // by now.
        EXPECT_EQ(bool(s->DisplayFlags & AS3::AvmDisplayObjBinding::DFlag_ScriptError), c.Error);
        EXPECT_EQ(ClassOf(s), c.Class);
    }
    file = nullptr;
}

// An instance made through one binding is released and bound to another that knows neither its
// file nor its domain. The second binding must take both from the instance's class.
TEST_F(DisplayObjBinding, BindingAScriptMadeInstanceTakesTheFileAndDomainOfItsClass)
{
    // Sub lives in a child domain: only its own file's domain finds it.
    const std::vector<uint8_t> bytes = SubclassBlock();
    Ptr<AS3::AbcFile> abc;
    abc.Adopt(new AS3::AbcFile());
    ASSERT_TRUE(abc->Read(bytes.data(), bytes.size()));
    SPtr<AS3::VMAppDomain> child = AS3::VMAppDomain::MakeChildDomain(*Vm().GetUserAppDomain());
    SPtr<AS3::VMAbcFile> file = Vm().LoadFile(*abc, *child, true);
    ASSERT_TRUE(file) << LsTest::TakePendingError(Vm()).Id;

    AS3::BoundSprite* maker = Scene->NewSprite();
    // Has to come before the override: Sub is loaded in the child domain, and the binding starts
    // out with the user domain, where the name is not found.
    Binding(maker)->SetAppDomain(child.GetPtr());
    ASSERT_TRUE(Binding(maker)->SetClassNameOverride("Sub"));
    ASSERT_TRUE(Binding(maker)->CreateASInstance());
    // The script reference is taken before the binding lets go on the next line; in the other
    // order nothing would keep the instance alive until it is bound again.
    SPtr<AS3::Object> instance(Binding(maker)->GetAS3Obj());
    Binding(maker)->ReleaseAS3Obj();

    // Made outside script code: no file, the user domain.
    AS3::AvmDisplayObjBinding* b = Binding(Scene->NewSprite());
    EXPECT_EQ(b->GetAbcFile(), nullptr);
    EXPECT_EQ(b->GetAppDomain(), Vm().GetUserAppDomain());
    // From here the file and the domain are those of Sub, replacing the null file and the user
    // domain checked just above.
    ASSERT_TRUE(b->BindScriptObject(*instance));
    EXPECT_EQ(b->GetAbcFile(), file.GetPtr());
    EXPECT_EQ(b->GetAppDomain(), child.GetPtr());
    // A native class has no file; the domain stays.
    b->SetAbcFile(nullptr);
    EXPECT_EQ(b->GetAbcFile(), nullptr);
    EXPECT_EQ(b->GetAppDomain(), child.GetPtr());
    b->ReleaseAS3Obj();
}

// The chain is a, b, c with only a bound. The search starts at the object itself, climbs the
// parents, and accepts an object only if it is both bound and a container.
TEST_F(DisplayObjBinding, TheScriptedAncestorIsTheNearestBoundContainer)
{
    AS3::BoundSprite* a = Scene->NewSprite();
    ASSERT_TRUE(Binding(a)->CreateASInstance());
    AS3::BoundSprite* b = Scene->NewSprite(); // unbound
    AS3::BoundSprite* c = Scene->NewSprite(); // unbound
    Container(a)->AddChild(b);
    Container(b)->AddChild(c);
    AS3::BoundSprite* loose = Scene->NewSprite();
    // This shape is bound but cannot have children, so the search must pass it and end at the
    // root.
    DisplayObject* square = Child(2);
    ASSERT_EQ(ClassOf(square), "flash.display.Shape");
    struct Case
    {
        const char* Name;
        DisplayObject* From;
        DisplayObject* Expected;
    } cases[] = {
        {"a bound container is its own", a, a},
        {"an unbound child goes to its parent", b, a},
        {"two unbound levels are passed", c, a},
        {"a bound shape is no container", square, Root()},
        {"no parent ends the search", loose, nullptr},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.Name);
        EXPECT_EQ(Binding(k.From)->FindScriptedAncestor(), k.Expected);
    }
    BindingScene::ReleaseScriptObjects(a);
}

// Unpinning turns the binding's owning reference into a weak one and pinning turns it back. The
// instance survives only while some owner is left, here the local reference.
TEST_F(DisplayObjBinding, AWeakReferenceReadsAsNoneOnceTheScriptObjectIsGone)
{
    AS3::BoundSprite* s = Scene->NewSprite();
    AS3::AvmDisplayObjBinding* b = Binding(s);
    ASSERT_TRUE(b->CreateASInstance());
    EXPECT_TRUE(b->IsPinned());
    // This second owner must exist before the first unpin, or the instance would go with the
    // binding's own reference.
    SPtr<AS3::Object> held(b->GetAS3Obj());
    b->UnpinAS3Obj();
    EXPECT_FALSE(b->IsPinned());
    EXPECT_EQ(b->GetAS3Obj(), held.GetPtr()) << "the script side keeps it";
    b->PinAS3Obj();
    EXPECT_TRUE(b->IsPinned());
    // Weak again, so the local reference is the only owner when it is dropped below.
    b->UnpinAS3Obj();
    // The last script reference goes: the binding must not keep a dangling pointer.
    held = nullptr;
    EXPECT_EQ(b->GetAS3Obj(), nullptr);
    EXPECT_FALSE(b->IsBound());
    b->PinAS3Obj(); // nothing to pin
    EXPECT_FALSE(b->IsPinned());
}

// A parent's member is cleared only while it still refers to the object being unbound. If a script
// has stored something else under that name, the value stays.
TEST_F(DisplayObjBinding, UnbindingClearsTheParentMemberThatNamesTheObjectOnly)
{
    AS3::Object* parent = Binding(Root())->GetAS3Obj();
    ASSERT_NE(parent, nullptr);
    // Reads the member afresh on each call, so the same helper serves before and after the
    // unbinding.
    auto member = [&](const char* name)
    {
        AS3::Value v;
        (void)parent->GetProperty(M->Name(name), v);
        return v;
    };
    // Placement stored the named children as members of the root's (dynamic) MovieClip.
    ASSERT_TRUE(member("a").IsObject());
    EXPECT_EQ(member("a").GetObject(), Binding(Child(0))->GetAS3Obj());

    struct Case
    {
        const char* Name;
        // A leading @ belongs to the object's name but not to the property: "@b" is stored as "b".
        const char* Member; // the property that names the object
        bool Other;         // the member names another object
        bool Cleared;
    } cases[] = {
        {"plain name", "a", false, true},
        {"attribute name", "@b", false, true},
        {"member naming another object", "a", true, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        Ptr<DisplayObject> child;
        // The sprite is created with the root as its parent, but the test puts it in no display
        // list. Its name, timeline flag and depth are therefore set by hand before the instance is
        // made.
        child.Adopt(Scene->Support->CreateCharacterInstance(
            Scene->Movie, Scene->Def->GetCharacterCreateInfo(SpriteId), Root(), SpriteId, 0));
        ASSERT_TRUE(child);
        child->SetName(Scene->Str(c.Member));
        child->DisplayFlags |= AS3::AvmDisplayObjBinding::DFlag_PlacedByTimeline;
        child->Depth = 5;
        ASSERT_TRUE(Binding(child.GetPtr())->CreateASInstance());
        const char* property = c.Member[0] == '@' ? c.Member + 1 : c.Member;
        // In the third case the member "a" refers to the second child's object while the sprite
        // being unbound is also called "a", so comparing names alone would clear the wrong value.
        AS3::Object* named = c.Other ? Binding(Child(1))->GetAS3Obj() : Binding(child.GetPtr())->GetAS3Obj();
        ASSERT_TRUE(parent->SetProperty(M->Name(property), AS3::Value::ConstructObject(named)));
        Binding(child.GetPtr())->UnbindFromParent();
        const AS3::Value now = member(property);
        // A cleared member is set to null; the property is not expected to turn undefined.
        if (c.Cleared)
            EXPECT_TRUE(now.IsNull());
        else
            EXPECT_EQ(now.GetObject(), named);
        // The binding gives up its owning reference in all three cases, also where the parent's
        // member was left alone.
        EXPECT_FALSE(Binding(child.GetPtr())->IsPinned());
        // The script objects go before the local pointer drops the sprite at the end of the round.
        BindingScene::ReleaseScriptObjects(child.GetPtr());
    }
}

// An event ends in one of three ways: queued at a level, dispatched at once, or ignored. Unbound
// objects ignore even those events that a bound one queues or dispatches.
TEST_F(DisplayObjBinding, EventsAreQueuedAtTheirLevelsOrDispatchedAtOnce)
{
    DisplayObject* a = Child(0);
    AS3::BoundSprite* unbound = Scene->NewSprite();
    // Only the parent pointer is set, so the root does not list this sprite as a child; the
    // pointer is cleared again at the end.
    unbound->Parent = Root();
    struct Case
    {
        const char* Name;
        DisplayObject* Object;
        uint32_t Id;
        int QueuedLevel; // -1: not queued
        bool Dispatched;
    } cases[] = {
        // The first enter frame after binding only arms the object.
        {"enter frame, first", a, 2, -1, false},
        {"enter frame, armed", a, 2, 2, false},
        {"render", a, 0x1000013, 5, false},
        {"frame constructed", a, 0x1000015, 3, false},
        {"exit frame", a, 0x1000016, 3, false},
        {"resize", a, 0x1000014, 4, false},
        {"mouse down", a, 16, -1, true},
        {"roll over", a, 0x2000, -1, true},
        {"unknown", a, 0x40, -1, false},
        {"mouse down, unbound", unbound, 16, -1, false},
        {"render, unbound", unbound, 0x1000013, -1, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        // Both records are emptied for each case, so the counts below belong to one event.
        Script().Queued.clear();
        Script().Runtime.clear();
        EventId e;
        e.Id = c.Id;
        e.ControllerIndex = 0;
        Binding(c.Object)->OnEvent(e);
        // Stops the case on a wrong count, because the first entry is read next.
        ASSERT_EQ(Script().Queued.size(), c.QueuedLevel < 0 ? 0u : 1u);
        if (c.QueuedLevel >= 0)
        {
            EXPECT_EQ(Script().Queued[0].Level, unsigned(c.QueuedLevel));
            EXPECT_EQ(Script().Queued[0].Object, c.Object);
        }
        EXPECT_EQ(Script().Runtime.size(), c.Dispatched ? 1u : 0u);
    }
    unbound->Parent = nullptr;
}

// Only the first child has a listener for the removed event. It gets the event queued and is moved
// to a negative depth; the second child is left as it was.
TEST_F(DisplayObjBinding, UnloadingQueuesTheRemovedEventOnlyForListeners)
{
    DisplayObject* a = Child(0);
    DisplayObject* b = Child(1);
    Script().Listening.insert({Binding(a)->GetAS3Obj(), AS3::BindingEvent::Removed});
    // The flag passed in is returned in both calls: true for the listening child here, false for
    // the other below.
    EXPECT_TRUE(Binding(a)->OnUnloading(true));
    EXPECT_FALSE(Binding(b)->OnUnloading(false)) << "the flag comes back unchanged";
    ASSERT_EQ(Script().Queued.size(), 1u);
    EXPECT_EQ(Script().Queued[0].Object, a);
    EXPECT_EQ(Script().Queued[0].Id, 0x1000010u);
    // The listening child goes from depth 1 to -2, while the child without a listener keeps its
    // depth of 2.
    EXPECT_EQ(a->Depth, -2);
    EXPECT_EQ(b->Depth, 2);
    // Puts the depth back to what the placement gave, so the scene ends as it was built.
    a->Depth = 1;
}

// The path is written into the string passed in, from the outermost parent down and joined by
// dots: "root1" and "a" give "root1.a".
TEST_F(DisplayObjBinding, PathsFollowTheParents)
{
    ASString path = Scene->Str("");
    // The root's name is the first part of the path, so it is set to a known value before asking.
    Root()->SetName(Scene->Str("root1"));
    ASSERT_TRUE(Child(0)->GetAbsolutePath(&path));
    EXPECT_STREQ(path.ToCStr(), "root1.a");
}

} // namespace
