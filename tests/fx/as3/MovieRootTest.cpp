/*
 * Runs small movies assembled in memory and checks what the ActionScript 3 movie root does with
 * them: loading script blocks, building the main class, ordering queued callbacks, walking
 * broadcast lists and shutting down. TimelineMovie and ListeningMainBlock supply the bytecode;
 * Open loads a movie, Play runs frames, and results come back largely as text in the Record log,
 * split by message id. That log accumulates, so a string comparison checks order as well as
 * content, and a test that opens one movie per case has to clear Record->Lines between rounds.
 * Tests that call the root directly still open a movie first, because Root() belongs to it.
 */
#include "fx/as3/MovieRoot.h"

#include "fx/as3/AbcTags.h"
#include "fx/as3/AvmBitmap.h"
#include "fx/as3/AvmDisplayObjBinding.h"
#include "fx/as3/AvmStage.h"
#include "fx/as3/classes/flash/display/LoaderInfo.h"
#include "fx/as3/classes/flash/geom/GeomClasses.h"
#include "fx/as3/classes/flash/geom/GeomHost.h"
#include "fx/as3/vm/Class.h"
#include "fx/as3/vm/RefCountCollector.h"
#include "fx/as3/vm/VMAbcFile.h"
#include "fx/core/Sprite.h"
#include "fx/load/LoadStates.h"
#include "fx/load/ZlibSupport.h"
#include "tests/fx/as3/ScriptMovieFixture.h"
#include "tests/fx/as3/runner/ScriptBlocks.h"
#include "tests/fx/as3/support/AbcAssembler.h"
#include "tests/fx/load/SwfWriter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;
using namespace Lodestone::Fx::AS3;
using LsTest::MovieFrame;
using LsTest::ScriptMovie;

namespace
{

// The accessors read one shared log but filter it by message id, so an unexpected error does not
// disturb a trace comparison; a test that cares about both must check both. Script failures such
// as a throwing constructor land in Errors, while faults met by the tag readers during loading
// land in LoadErrors.
class MovieRootTest : public LsTest::ScriptMovieFixture
{
protected:
    std::string Trace() const { return Record->Text(MovieRoot::Log_Trace); }
    std::string Errors() const { return Record->Text(MovieRoot::Log_Error); }
    std::string LoadErrors() const { return Record->Text(LogMessageId::Error); }
};

// Wraps one class block into a movie with a single frame. ctor lists the lines Main's constructor
// traces, frames holds one list of traced lines per frame script, and throws makes the constructor
// end in an error whose text contains "boom".
std::vector<uint8_t> TimelineMovie(const std::vector<std::string>& ctor,
                                   const std::vector<std::vector<std::string>>& frames, bool throws = false)
{
    MovieFrame f;
    f.Blocks.push_back(LsTest::TimelineClassBlock("Main", ctor, frames, throws));
    // Must equal the class name given to the block above; the root looks the main class up by this
    // name and reports a failed look-up through GetMainClassState.
    f.MainClass = "Main";
    return ScriptMovie({f});
}

// Main extends MovieClip; its constructor listens on itself (with onLoaderInfo, on its loaderInfo)
// for each type (the listener traces the event's type), installs frame 1's script (it traces
// "frame one") and, with gotoFirst, ends with this.gotoAndStop(1).
std::vector<uint8_t> ListeningMainBlock(const std::vector<std::string>& types, bool gotoFirst = false,
                                        bool onLoaderInfo = false)
{
    using LsTest::AbcAssembler;
    using LsTest::AbcBodyLayout;
    using LsTest::AbcBytes;
    using LsTest::AbcInstanceLayout;
    using LsTest::AbcTraitLayout;
    // Names and strings are emitted as indices into this assembler's constant pools, so the three
    // method bodies and the class layout must all be built with the same instance.
    AbcAssembler a;
    const uint32_t trace = a.PublicName("trace");
    AbcBytes heard;
    // getlocal0, pushscope, findpropstrict trace, getlocal1, getproperty type, callpropvoid trace 1
    heard.U8(0xd0).U8(0x30).U8(0x5d).U30(trace).U8(0xd1).U8(0x66).U30(a.PublicName("type"));
    // callpropvoid takes the name index and then the argument count; 0x47 is returnvoid, which
    // ends the body.
    heard.U8(0x4f).U30(trace).U30(1).U8(0x47);
    AbcBodyLayout heardBody;
    // The 0 is a parameter type: index 0 means any type in ABC, so the listener takes whatever
    // event object it is handed.
    heardBody.Method = a.Method({{0}});
    // The deepest point is the call itself: the object on which trace was found, plus its one
    // argument.
    heardBody.MaxStack = 2;
    // Local 0 is this and local 1 is the event, which getlocal1 above reads.
    heardBody.Locals = 2;
    heardBody.InitScope = 1;
    // One scope is counted before the body starts (InitScope) and pushscope adds one, hence 2. A
    // further pushscope in the code would need this raised.
    heardBody.MaxScope = 2;
    heardBody.Code = heard.Bytes;
    a.Body(heardBody);
    const uint32_t heardName = a.PublicName("heard");

    AbcBytes frame;
    // Same shape as heard, except that 0x2c (pushstring) supplies a constant in place of the
    // event's type, so this body needs no parameter and no second local.
    frame.U8(0xd0).U8(0x30).U8(0x5d).U30(trace).U8(0x2c).U30(a.String("frame one"));
    frame.U8(0x4f).U30(trace).U30(1).U8(0x47);
    AbcBodyLayout frameBody;
    frameBody.Method = a.Method({});
    frameBody.MaxStack = 2;
    frameBody.InitScope = 1;
    frameBody.MaxScope = 2;
    frameBody.Code = frame.Bytes;
    a.Body(frameBody);
    const uint32_t frameName = a.PublicName("frame1");

    AbcBytes ctor;
    ctor.U8(0xd0).U8(0x30).U8(0xd0).U8(0x49).U30(0); // getlocal0, pushscope, getlocal0, constructsuper 0
    const uint32_t listen = a.PublicName("addEventListener");
    for (const std::string& type : types) // this.addEventListener(type, this.heard)
    {
        ctor.U8(0xd0);
        // getproperty replaces this on the stack with this.loaderInfo, so the rest of the call is
        // identical for both receivers. It needs loaderInfo to be set already while the
        // constructor runs.
        if (onLoaderInfo) ctor.U8(0x66).U30(a.PublicName("loaderInfo"));
        ctor.U8(0x2c).U30(a.String(type));
        // Reading a method trait with getproperty yields a closure bound to this, so heard runs on
        // the Main instance when the event is dispatched. The 2 counts the type and that closure.
        ctor.U8(0xd0).U8(0x66).U30(heardName).U8(0x4f).U30(listen).U30(2);
    }
    // this.addFrameScript(0, this.frame1)
    ctor.U8(0xd0).U8(0x24).U8(0);
    ctor.U8(0xd0).U8(0x66).U30(frameName).U8(0x4f).U30(a.PublicName("addFrameScript")).U30(2);
    // gotoAndStop counts frames from 1 while addFrameScript counts from 0, so this targets the
    // very frame whose script was installed just above.
    if (gotoFirst) ctor.U8(0xd0).U8(0x24).U8(1).U8(0x4f).U30(a.PublicName("gotoAndStop")).U30(1);
    ctor.U8(0x47);
    AbcBodyLayout ctorBody;
    ctorBody.Method = a.Method({});
    // The calls use three slots at most: the receiver, the first argument, and this or the method
    // read from it. Four leaves one to spare.
    ctorBody.MaxStack = 4;
    ctorBody.InitScope = 1;
    ctorBody.MaxScope = 2;
    ctorBody.Code = ctor.Bytes;
    a.Body(ctorBody);
    AbcInstanceLayout layout;
    layout.Name = a.PublicName("Main");
    layout.SuperName = a.PublicName("MovieClip", "flash.display");
    layout.Init = ctorBody.Method;
    // The trait names have to be the ones the constructor reads with getproperty, otherwise the
    // closures it passes on would not be these methods.
    layout.Traits = {AbcTraitLayout::Method(heardName, 0, heardBody.Method),
                   AbcTraitLayout::Method(frameName, 0, frameBody.Method)};
    return LsTest::FinishClassBlock(a, layout);
}

} // namespace

TEST_F(MovieRootTest, MainClassIsConstructedAtTheStartAndPlaysFrameZerosScript)
{
    ASSERT_TRUE(Open(TimelineMovie({"constructed"}, {{"frame one"}})));
    Play(1);
    ASSERT_NE(Root().GetVM(), nullptr);
    // One string covers both scripts, so it fixes that the constructor runs before the frame
    // script and that both belong to the first frame played.
    EXPECT_EQ(Trace(), "constructed\nframe one\n");
    EXPECT_EQ(Errors(), "");
    ASSERT_NE(Root().GetAvmStage(), nullptr);
    Sprite* root = Root().GetAvmStage()->GetRootChild();
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(root->GetName().ToCStr(), "root1");
    EXPECT_NE(Root().GetScriptObjectOf(root), nullptr);
}

// The movie's machine resolves its eight geometry classes once, when it starts; the movie's own
// constructions (bounds, points, transforms) use them without a lookup by name.
TEST_F(MovieRootTest, GeometryClassesAreResolvedWhenTheMachineStarts)
{
    ASSERT_TRUE(Open(TimelineMovie({}, {})));
    // Init starts the machine without playing a frame, so the classes checked below cannot have
    // been resolved as a side effect of running the timeline.
    ASSERT_TRUE(Root().Init());
    VM& vm = *Root().GetVM();
    const GeomHost* host = GeomHost::Of(vm);
    ASSERT_NE(host, nullptr);
    for (size_t i = 0; i < size_t(GeomClass::Count); ++i)
    {
        SCOPED_TRACE(GeomClassNames[i]);
        Class* c = host->GetGeomClass(GeomClass(i));
        ASSERT_NE(c, nullptr);
        // The cached pointer has to be the same class object that a look-up by name gives in the
        // movie's own domain, not merely an equal one.
        EXPECT_EQ(c, vm.GetClassTraitsByName(vm.GetStringManager().CreateConstString(GeomClassNames[i]),
                                             *vm.GetUserAppDomain()));
    }
    // Count is one past the last valid index; asking for it must give null instead of reading
    // beyond the table.
    EXPECT_EQ(host->GetGeomClass(GeomClass::Count), nullptr);
    const SPtr<Object> point = Classes::Geom::Make(vm, "flash.geom.Point", {1, 2});
    ASSERT_TRUE(point);
    // The class's own traits describe the class object, and their instance traits describe what it
    // constructs; the point made by name must share the latter with the cached class.
    EXPECT_EQ(&point->GetTraits(),
              &host->GetGeomClass(GeomClass::Point)->GetClassTraits().GetInstanceTraits());
}

TEST_F(MovieRootTest, BlocksRunByTheirFormWhenNoClassNamesThem)
{
    struct Case
    {
        const char* Name;
        MovieFrame::Form Form;
        const char* Expected;
    };
    const Case cases[] = {
        {"lazy block waits for a look-up that never comes", MovieFrame::Form::Lazy, ""},
        {"eager block runs as it loads", MovieFrame::Form::Eager, "a\nb\n"},
        {"tag 72 reads as an eager block", MovieFrame::Form::Plain, "a\nb\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        MovieFrame f;
        // No main class is set, so nothing in the movie asks for a definition from the block, and
        // its form alone decides whether it runs.
        f.Blocks.push_back(LsTest::TraceScriptBlock({"a", "b"}));
        f.BlockForm = c.Form;
        ASSERT_TRUE(Open(ScriptMovie({f})));
        // Two frames are played so that a block run again on the second frame would show up as a
        // doubled trace.
        Play(2);
        EXPECT_EQ(Trace(), c.Expected);
        Close();
        // Record outlives the movie, so lines left here would be counted in the next case's
        // comparison.
        Record->Lines.clear();
    }
}

TEST_F(MovieRootTest, ThrowingConstructorIsReportedAndTheMovieGoesOn)
{
    ASSERT_TRUE(Open(TimelineMovie({"before"}, {}, true)));
    // The constructor fails in the first of three frames, yet "before" is traced once:
    // construction is not tried again on the later ones.
    Play(3);
    EXPECT_EQ(Trace(), "before\n");
    EXPECT_NE(Errors().find("boom"), std::string::npos) << Errors();
}

TEST_F(MovieRootTest, OutputWritesTextHoldingNULByItsLength)
{
    ASSERT_TRUE(Open(TimelineMovie({}, {}, false)));
    Record->Lines.clear();
    // The explicit lengths matter. Built from the literal alone, a std::string stops at the first
    // NUL, so "a\0b\n" would shrink from four bytes to the single "a".
    const std::string traced("a\0b\n", 4), error("x\0\0y", 4), empty("\0", 1);
    static_cast<VMOutputSink&>(Root()).Output(0, traced.data(), traced.size());
    static_cast<VMOutputSink&>(Root()).Output(1, error.data(), error.size());
    static_cast<VMOutputSink&>(Root()).Output(2, empty.data(), empty.size());
    EXPECT_EQ(Record->Text(MovieRoot::Log_Trace), traced);
    // Kind 0 is written as it stands, with the newline it brought along; kinds 1 and 2 gain one.
    // The four bytes of error therefore come back as five.
    EXPECT_EQ(Record->Text(MovieRoot::Log_Error), error + "\n");
    EXPECT_EQ(Record->Text(MovieRoot::Log_Warning), empty + "\n");
}

TEST_F(MovieRootTest, MainClassNamesThatMakeNoDisplayObjectAreTold)
{
    struct Case
    {
        const char* Name;
        std::vector<uint8_t> Block;
        MovieRoot::MainClassState State;
        const char* ErrorHas;
    };
    // Three ways for the name Main to be unusable: the block defines no such name, it defines a
    // variable of that name, or it defines a class that is not a display object. The states keep
    // them apart.
    const Case cases[] = {
        {"no such name", LsTest::TraceScriptBlock({"x"}), MovieRoot::MainClassState::NotFound, ""},
        {"a variable", LsTest::TraceScriptBlock({"x"}, LsTest::ScriptEnd::Return, "Main"),
         MovieRoot::MainClassState::NotAClass, ""},
        // Not constructed: the object would be stored past the end of a plain Object.
        {"an Object class", LsTest::TimelineClassBlock("Main", {"never"}, {}, false, true),
         MovieRoot::MainClassState::NotDisplayClass, "TypeError: Error #2023"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        MovieFrame f;
        f.Blocks.push_back(c.Block);
        f.MainClass = "Main";
        ASSERT_TRUE(Open(ScriptMovie({f})));
        Play(1);
        EXPECT_EQ(Root().GetMainClassState(), c.State);
        EXPECT_NE(Errors().find(c.ErrorHas), std::string::npos) << Errors();
        Close();
        Record->Lines.clear();
    }
}

TEST_F(MovieRootTest, UnnamedBlocksGetNumberedKeysAndEachLoadsOnce)
{
    MovieFrame f;
    // Every block traces its own line and defines its own variable (vone, vtwo, vthree), so the
    // three have different content and no name in common.
    for (const char* line : {"one", "two", "three"})
        f.Blocks.push_back(
            LsTest::TraceScriptBlock({line}, LsTest::ScriptEnd::Return, std::string("v") + line));
    f.BlockForm = MovieFrame::Form::Eager;
    ASSERT_TRUE(Open(ScriptMovie({f})));
    Play(1);
    EXPECT_EQ(Trace(), "one\ntwo\nthree\n");
    std::vector<std::string> names;
    const auto& files = Root().GetVM()->GetLoadedFileList();
    for (uint64_t i = 0; i < files.GetSize(); ++i)
        names.emplace_back(files[i]->GetAbcFile().GetName().ToCStr());
    ASSERT_EQ(names.size(), 3u);
    const std::string url = Def->GetFileURL();
    EXPECT_EQ(names[0], url);
    // All three blocks come from one file, so the URL alone cannot tell them apart. The first
    // keeps the bare URL and the later ones add their index, which lets a repeated block be
    // recognised.
    EXPECT_EQ(names[1], url + "[1]");
    EXPECT_EQ(names[2], url + "[2]");

    // The same block of the same definition again: found, not parsed a second time.
    FrameTagList tags;
    ASSERT_TRUE(Def->GetMovieData()->GetInitActionTags(0, &tags));
    // With no main class set, the first frame's start-up tags are exactly the three script blocks;
    // the cast to AbcExecuteTag below depends on that.
    ASSERT_EQ(tags.TagCount, 3u);
    Sprite* root = Root().GetAvmStage()->GetRootChild();
    // Running a block that is already loaded counts as success, though the file list and the trace
    // checked next both stay as they were.
    EXPECT_TRUE(Root().ExecuteAbc(static_cast<AbcExecuteTag*>(tags.pTagArray[0])->GetBuffer(), root));
    EXPECT_EQ(Root().GetVM()->GetLoadedFileList().GetSize(), 3u);
    EXPECT_EQ(Trace(), "one\ntwo\nthree\n");
}

TEST_F(MovieRootTest, TagReaderFaultsAreLoggedAndSkipped)
{
    struct Case
    {
        const char* Name;
        std::vector<uint8_t> Tags;
        const char* Message;
    };
    // A DoABC tag stating more bytes than the file has.
    LsTest::SwfWriter cut;
    {
        LsTest::SwfWriter body;
        body.U32(1).String("").Raw({1, 2, 3});
        // The final true asks for the long tag header, a two-byte code followed by a four-byte
        // length, which puts the length's low byte at index 2. Overwriting it with 0xFF makes the
        // tag claim 255 bytes.
        cut.Tag(82, body.Data, true);
        cut.Data[2] = 0xFF; // the long length's low byte
    }
    LsTest::SwfWriter missing;
    {
        LsTest::SwfWriter body;
        // A symbol list with one entry: character id 7 under the name "Gone". No tag defines
        // character 7, so the name has nothing to attach to.
        body.U16(1).U16(7).String("Gone");
        missing.Tag(76, body.Data, true);
        missing.ShowFrame().End();
    }
    const Case cases[] = {
        {"short block", cut.Data, "Can't read completely ABCData at offset"},
        {"symbol without a resource", missing.Data,
         "SymbolClassLoader can't find Resource with id = 7, name = 'Gone'"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        LsTest::MovieLayout layout;
        const std::vector<uint8_t> bytes = LsTest::BuildMovie(layout, c.Tags);
        // Only the loader is under test, so no movie is created. Waiting for completion means the
        // messages are already in the log when the call returns.
        Def.Adopt(TheLoader->GetLoaderImpl()->CreateMovieFromMemory(
            States.GetPtr(), bytes.data(), uint32_t(bytes.size()), Loader::LoadWaitCompletion));
        EXPECT_NE(LoadErrors().find(c.Message), std::string::npos) << LoadErrors();
        FrameTagList tags;
        // The load may give no definition or a usable one; both are accepted. If there is one, the
        // first frame must have kept no start-up tag from the faulty input.
        if (Def) EXPECT_FALSE(Def->GetMovieData()->GetInitActionTags(0, &tags) && tags.TagCount);
        Def.Clear();
        Record->Lines.clear();
    }
}

// An image character placed by the main timeline becomes a Bitmap of that image, owned by the movie.
TEST_F(MovieRootTest, ATimelinePlacedImageBecomesABitmap)
{
    LsTest::SwfWriter tags;
    // Character 5 is a 2 by 3 image in format 5, which holds four bytes per pixel, so the
    // uncompressed data is 2 * 3 * 4 = 24 bytes. It is placed at depth 1.
    tags.FileAttributes(0x08)
        .DefineBitsLossless(false, 5, 5, 2, 3, 0, LsTest::Compress(std::vector<uint8_t>(2 * 3 * 4, 0x7F)))
        .PlaceObject2(5, 1, LsTest::MatrixLayout{})
        .ShowFrame()
        .End();
    Ptr<ZlibSupport> zlib;
    zlib.Adopt(new ZlibSupport());
    TheLoader->SetState(State_ZlibSupport, zlib.GetPtr());
    // The load states are made anew after zlib support is set on the loader, because the image
    // data can only be unpacked with it.
    States.Adopt(new LoadStates(TheLoader->GetLoaderImpl()));
    ASSERT_TRUE(Open(LsTest::BuildMovie(LsTest::MovieLayout{}, tags.Data)));
    Movie->SetState(State_AS3Support, Support.GetPtr());
    Play(1);
    Sprite* root = Root().GetAvmStage()->GetRootChild();
    ASSERT_NE(root, nullptr);
    std::string log;
    for (const auto& line : Record->Lines)
        log += line.Text;
    ASSERT_EQ(root->GetDisplayList().GetCount(), 1u) << log;
    auto* bitmap = dynamic_cast<AvmBitmap*>(root->GetDisplayList().GetDisplayObject(0));
    ASSERT_NE(bitmap, nullptr);
    ASSERT_NE(bitmap->GetImage(), nullptr);
    EXPECT_EQ(bitmap->GetLibraryDef(), Def.GetPtr());
    // The movie has no script block at all, so the binding and its script object must come from
    // the timeline placing the image.
    AvmDisplayObjBinding* binding = AvmDisplayObjBinding::Of(bitmap);
    ASSERT_NE(binding, nullptr);
    EXPECT_STREQ(binding->GetASClassName().ToCStr(), "flash.display.Bitmap");
    EXPECT_NE(binding->GetAS3Obj(), nullptr);
}

TEST_F(MovieRootTest, QueueLevelsRunInTheFrameOrder)
{
    ASSERT_TRUE(Open(TimelineMovie({}, {})));
    Play(1);
    // A static local can be used inside a lambda without being captured, which keeps note
    // convertible to a plain function pointer. It points at a vector on this function's stack,
    // hence the reset to null at the end.
    static std::vector<std::string>* order;
    std::vector<std::string> log;
    order = &log;
    // Reference counted because the queue entry keeps it as its user object: the local pointer
    // that created a Tag is gone long before the callback reads its text.
    struct Tag : RefCountImpl
    {
        explicit Tag(std::string t) : Text(std::move(t)) {}
        std::string Text;
    };
    auto note = [](ActionEntry* e, ScriptRoot*, DisplayObject*)
    { order->push_back(static_cast<Tag*>(e->pUserObject.GetPtr())->Text); };
    AvmStage* stage = Root().GetAvmStage();
    // Queued from the highest level down, so plain insertion order could not give the expected
    // result.
    for (uint32_t level : {6u, 5u, 4u, 3u, 2u, 1u, 0u})
    {
        Ptr<Tag> t;
        t.Adopt(new Tag("L" + std::to_string(level)));
        ASSERT_NE(Root().QueueCallback(level, stage, note, t.GetPtr()), nullptr);
    }
    // Entries of an object unloaded while queued, or cancelled, are dropped unrun.
    Ptr<AvmFramePulse> gone, cancelled;
    gone.Adopt(new (Movie->GetHeap()) AvmFramePulse(Def.GetPtr(), &Root()));
    cancelled.Adopt(new (Movie->GetHeap()) AvmFramePulse(Def.GetPtr(), &Root()));
    // Both go in at level 3; if either ran, "dropped" would appear in the log next to L3.
    for (AvmFramePulse* o : {gone.GetPtr(), cancelled.GetPtr()})
    {
        Ptr<Tag> t;
        t.Adopt(new Tag("dropped"));
        ASSERT_NE(Root().QueueCallback(3, o, note, t.GetPtr()), nullptr);
    }
    // Two separate routes to being dropped: this entry stays in the queue and is passed over for
    // its object's flag, the other is cancelled through the queue. Both objects are still alive.
    gone->Flags |= DisplayObjectBase::Flag_Unloaded;
    Root().GetActionQueue().CancelEntries(3, cancelled.GetPtr());
    // The Stage's pulse runs 0 and 1 and moves 6 behind 3; DoActions after the advance runs 2 to 5.
    Root().OnFramePulse(stage->GetFramePulse());
    Root().DoActions();
    EXPECT_EQ(log, (std::vector<std::string>{"L0", "L1", "L2", "L3", "L6", "L4", "L5"}));
    order = nullptr;
}

TEST_F(MovieRootTest, CollectorControls)
{
    ASSERT_TRUE(Open(TimelineMovie({}, {})));
    auto* context = static_cast<MemoryContextImpl*>(Context.GetPtr());
    RefCountCollector* collector = context->GetCollector();
    struct Case
    {
        unsigned Kind;
        uint32_t Request;
    };
    // A kind other than 0, 1 or 2 still asks for a collection.
    for (const Case& c : {Case{0, 0x08}, Case{1, 0x18}, Case{2, 0x28}, Case{7, 0x08}})
    {
        Root().ScheduleGC(c.Kind);
        // The request is replaced, not accumulated: after kind 2 leaves 0x28, kind 7 brings it
        // back to 0x08.
        EXPECT_EQ(collector->GetScheduledRequest(), c.Request) << c.Kind;
    }
    // The suspension count saturates at both ends.
    Root().SuspendGC(false);
    EXPECT_EQ(collector->GetSuspendCount(), 0);
    // 300 is chosen to exceed 255: a count that wrapped at one byte would end at 300 - 256 = 44.
    for (int i = 0; i < 300; ++i)
        Root().SuspendGC(true);
    EXPECT_EQ(collector->GetSuspendCount(), 255);
    Root().CollectGarbageNow();
    EXPECT_EQ(collector->GetScheduledRequest(), 0x0Au) << "a suspended collector only takes the request";
}

TEST_F(MovieRootTest, ShutdownLeavesNoMachineStageOrFiles)
{
    ASSERT_TRUE(Open(TimelineMovie({"x"}, {{"y"}})));
    Play(2);
    Root().Shutdown();
    EXPECT_EQ(Root().GetVM(), nullptr);
    EXPECT_EQ(Root().GetAvmStage(), nullptr);
    // Whatever definition nodes the movie still links must no longer hold script files, since
    // those belong to the machine that was just torn down.
    for (MovieDefRootNode* node = Movie->RootDefNodes; node; node = node->pNext)
        EXPECT_EQ(static_cast<AbcRootNode*>(node)->GetAbcFileCount(), 0u);
}

TEST_F(MovieRootTest, BroadcastWalksDropDeadEntriesAndSnapshotTheList)
{
    ASSERT_TRUE(Open(TimelineMovie({}, {})));
    BroadcastRegistry& registry = Root().GetBroadcastRegistry();
    std::vector<Ptr<AvmFramePulse>> objects;
    for (int i = 0; i < 4; ++i)
    {
        objects.emplace_back();
        // Adopt takes over the reference that new starts with, so the vector holds the one counted
        // reference and clearing an element destroys its object.
        objects.back().Adopt(new (Movie->GetHeap()) AvmFramePulse(Def.GetPtr(), &Root()));
        EXPECT_TRUE(registry.Add(MovieRoot::Event_ExitFrame, objects.back().GetPtr()));
    }
    // Adding an object again also reports success, but the count stays at four.
    EXPECT_TRUE(registry.Add(MovieRoot::Event_ExitFrame, objects[0].GetPtr()));
    EXPECT_EQ(registry.GetCount(MovieRoot::Event_ExitFrame), 4u) << "an object is listed once";

    objects[3].Clear(); // dies while listed
    std::vector<DisplayObject*> seen;
    registry.ForEach(MovieRoot::Event_ExitFrame,
                     [&](DisplayObject* o)
                     {
                         seen.push_back(o);
                         // The first listener takes its siblings out: the walk under way still
                         // visits them, the next one does not.
                         if (o == objects[0].GetPtr())
                         {
                             registry.Remove(MovieRoot::Event_ExitFrame, objects[1].GetPtr());
                             registry.Remove(MovieRoot::Event_ExitFrame, objects[2].GetPtr());
                         }
                     });
    // The fourth object is skipped because it is dead. The second and third were taken out by the
    // first one's callback and are still visited, as the walk goes over a snapshot.
    EXPECT_EQ(seen,
              (std::vector<DisplayObject*>{objects[0].GetPtr(), objects[1].GetPtr(), objects[2].GetPtr()}));
    seen.clear();
    registry.ForEach(MovieRoot::Event_ExitFrame, [&](DisplayObject* o) { seen.push_back(o); });
    EXPECT_EQ(seen, (std::vector<DisplayObject*>{objects[0].GetPtr()}));
    // Four entries, less the dead one dropped by the first walk, less the two removed by the
    // callback, leave one.
    EXPECT_EQ(registry.GetCount(MovieRoot::Event_ExitFrame), 1u) << "the dead entry went on the first walk";
    registry.Clear();
}

TEST_F(MovieRootTest, MainClassHearsItsOwnAddedEventsAndItsFirstFramesEvents)
{
    MovieFrame f;
    f.Blocks.push_back(
        ListeningMainBlock({"added", "addedToStage", "removed", "exitFrame", "frameConstructed"}));
    f.MainClass = "Main";
    ASSERT_TRUE(Open(ScriptMovie({f})));
    Play(1);
    // "added" and "addedToStage" arrive although the listeners are installed in Main's own
    // constructor, so both are sent after construction. "removed" is listened for as well and must
    // stay silent. The frame script runs between frameConstructed and exitFrame.
    EXPECT_EQ(Trace(), "added\naddedToStage\nframeConstructed\nframe one\nexitFrame\n");
    EXPECT_EQ(Errors(), "");
}

TEST_F(MovieRootTest, TheFirstFramePassArmsEnterFrameForTheSecondFrame)
{
    MovieFrame first;
    first.Blocks.push_back(ListeningMainBlock({"enterFrame"}));
    first.MainClass = "Main";
    // The second frame is empty; it exists so that there is a frame on which enterFrame can arrive
    // without another script tracing.
    ASSERT_TRUE(Open(ScriptMovie({first, MovieFrame{}})));
    Play(1);
    EXPECT_EQ(Trace(), "frame one\n");
    // Advancing by exactly one frame's time moves the movie one step, which separates what the
    // second frame adds from the first.
    Movie->Advance(Movie->FrameTime, 0, false);
    EXPECT_EQ(Trace(), "frame one\nenterFrame\n");
    EXPECT_EQ(Errors(), "");
}

TEST_F(MovieRootTest, AFrameScriptRunByAGotoInTheConstructorDoesNotRunAgain)
{
    MovieFrame f;
    f.Blocks.push_back(ListeningMainBlock({}, true));
    f.MainClass = "Main";
    ASSERT_TRUE(Open(ScriptMovie({f})));
    Play(1);
    // The goto in the constructor and the normal first-frame pass both reach this script, so a
    // single line shows that the second of them leaves it alone.
    EXPECT_EQ(Trace(), "frame one\n");
    EXPECT_EQ(Errors(), "");
}

TEST_F(MovieRootTest, TheStageAndTheMainTimelineGetLoaderInfosAndTheRootBecomesItsContent)
{
    ASSERT_TRUE(Open(TimelineMovie({"constructed"}, {{"frame one"}})));
    Play(1);
    AvmStage* stage = Root().GetAvmStage();
    ASSERT_NE(stage, nullptr);
    Sprite* root = stage->GetRootChild();
    ASSERT_NE(root, nullptr);
    auto* rootObject = dynamic_cast<instance::DisplayObject*>(Root().GetScriptObjectOf(root));
    auto* stageObject = dynamic_cast<instance::DisplayObject*>(Root().GetScriptObjectOf(stage));
    ASSERT_NE(rootObject, nullptr);
    ASSERT_NE(stageObject, nullptr);
    // The cast gives null both when no info is set and when it is of another class, so the
    // assertions below cover either failure.
    auto* rootInfo = dynamic_cast<instance::LoaderInfo*>(rootObject->GetLoaderInfo());
    auto* stageInfo = dynamic_cast<instance::LoaderInfo*>(stageObject->GetLoaderInfo());
    ASSERT_NE(rootInfo, nullptr);
    ASSERT_NE(stageInfo, nullptr);
    // Stage and main timeline must not share one info: the root's has the root object as its
    // content.
    EXPECT_NE(rootInfo, stageInfo);
    EXPECT_EQ(rootInfo->Content.GetPtr(), rootObject);
    EXPECT_EQ(Errors(), "");
}

TEST_F(MovieRootTest, TheMainTimelinesLoaderInfoSendsInitProgressAndComplete)
{
    MovieFrame f;
    f.Blocks.push_back(ListeningMainBlock({"init", "progress", "complete"}, false, true));
    f.MainClass = "Main";
    ASSERT_TRUE(Open(ScriptMovie({f})));
    Play(2);
    // The listeners were added during construction, before any of these events is sent. init
    // follows the first frame's script, then come progress and complete.
    EXPECT_EQ(Trace(), "frame one\ninit\nprogress\ncomplete\n");
    EXPECT_EQ(Errors(), "");
}
