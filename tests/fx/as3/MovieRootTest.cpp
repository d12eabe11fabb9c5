#include "fx/as3/MovieRoot.h"

#include "fx/as3/AbcTags.h"
#include "fx/as3/AvmStage.h"
#include "fx/as3/vm/RefCountCollector.h"
#include "fx/as3/vm/VMAbcFile.h"
#include "fx/core/Sprite.h"
#include "tests/fx/as3/ScriptMovieFixture.h"
#include "tests/fx/as3/runner/ScriptBlocks.h"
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

class MovieRootTest : public LsTest::ScriptMovieFixture
{
protected:
    std::string Trace() const { return Record->Text(MovieRoot::Log_Trace); }
    std::string Errors() const { return Record->Text(MovieRoot::Log_Error); }
    std::string LoadErrors() const { return Record->Text(LogMessageId::Error); }
};

std::vector<uint8_t> TimelineMovie(const std::vector<std::string>& ctor,
                                   const std::vector<std::vector<std::string>>& frames, bool throws = false)
{
    MovieFrame f;
    f.Blocks.push_back(LsTest::TimelineClassBlock("Main", ctor, frames, throws));
    f.MainClass = "Main";
    return ScriptMovie({f});
}

} // namespace

TEST_F(MovieRootTest, MainClassIsConstructedAtTheStartAndPlaysFrameZerosScript)
{
    ASSERT_TRUE(Open(TimelineMovie({"constructed"}, {{"frame one"}})));
    Play(1);
    ASSERT_NE(Root().GetVM(), nullptr);
    EXPECT_EQ(Trace(), "constructed\nframe one\n");
    EXPECT_EQ(Errors(), "");
    ASSERT_NE(Root().GetAvmStage(), nullptr);
    Sprite* root = Root().GetAvmStage()->GetRootChild();
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(root->GetName().ToCStr(), "root1");
    EXPECT_NE(Root().GetScriptObjectOf(root), nullptr);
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
        f.Blocks.push_back(LsTest::TraceScriptBlock({"a", "b"}));
        f.BlockForm = c.Form;
        ASSERT_TRUE(Open(ScriptMovie({f})));
        Play(2);
        EXPECT_EQ(Trace(), c.Expected);
        Close();
        Record->Lines.clear();
    }
}

TEST_F(MovieRootTest, ThrowingConstructorIsReportedAndTheMovieGoesOn)
{
    ASSERT_TRUE(Open(TimelineMovie({"before"}, {}, true)));
    Play(3);
    EXPECT_EQ(Trace(), "before\n");
    EXPECT_NE(Errors().find("boom"), std::string::npos) << Errors();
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
    EXPECT_EQ(names[1], url + "[1]");
    EXPECT_EQ(names[2], url + "[2]");

    // The same block of the same definition again: found, not parsed a second time.
    FrameTagList tags;
    ASSERT_TRUE(Def->GetMovieData()->GetInitActionTags(0, &tags));
    ASSERT_EQ(tags.TagCount, 3u);
    Sprite* root = Root().GetAvmStage()->GetRootChild();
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
        cut.Tag(82, body.Data, true);
        cut.Data[2] = 0xFF; // the long length's low byte
    }
    LsTest::SwfWriter missing;
    {
        LsTest::SwfWriter body;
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
        LsTest::MovieSpec spec;
        const std::vector<uint8_t> bytes = LsTest::BuildMovie(spec, c.Tags);
        Def.Adopt(TheLoader->GetLoaderImpl()->CreateMovieFromMemory(
            States.GetPtr(), bytes.data(), uint32_t(bytes.size()), Loader::LoadWaitCompletion));
        EXPECT_NE(LoadErrors().find(c.Message), std::string::npos) << LoadErrors();
        FrameTagList tags;
        if (Def) EXPECT_FALSE(Def->GetMovieData()->GetInitActionTags(0, &tags) && tags.TagCount);
        Def.Clear();
        Record->Lines.clear();
    }
}

TEST_F(MovieRootTest, QueueLevelsRunInTheFrameOrder)
{
    ASSERT_TRUE(Open(TimelineMovie({}, {})));
    Play(1);
    static std::vector<std::string>* order;
    std::vector<std::string> log;
    order = &log;
    struct Tag : RefCountImpl
    {
        explicit Tag(std::string t) : Text(std::move(t)) {}
        std::string Text;
    };
    auto note = [](ActionEntry* e, ScriptRoot*, DisplayObject*)
    { order->push_back(static_cast<Tag*>(e->pUserObject.GetPtr())->Text); };
    AvmStage* stage = Root().GetAvmStage();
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
    for (AvmFramePulse* o : {gone.GetPtr(), cancelled.GetPtr()})
    {
        Ptr<Tag> t;
        t.Adopt(new Tag("dropped"));
        ASSERT_NE(Root().QueueCallback(3, o, note, t.GetPtr()), nullptr);
    }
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
        EXPECT_EQ(collector->GetScheduledRequest(), c.Request) << c.Kind;
    }
    // The suspension count saturates at both ends.
    Root().SuspendGC(false);
    EXPECT_EQ(collector->GetSuspendCount(), 0);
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
        objects.back().Adopt(new (Movie->GetHeap()) AvmFramePulse(Def.GetPtr(), &Root()));
        EXPECT_TRUE(registry.Add(MovieRoot::Event_ExitFrame, objects.back().GetPtr()));
    }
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
    EXPECT_EQ(seen,
              (std::vector<DisplayObject*>{objects[0].GetPtr(), objects[1].GetPtr(), objects[2].GetPtr()}));
    seen.clear();
    registry.ForEach(MovieRoot::Event_ExitFrame, [&](DisplayObject* o) { seen.push_back(o); });
    EXPECT_EQ(seen, (std::vector<DisplayObject*>{objects[0].GetPtr()}));
    EXPECT_EQ(registry.GetCount(MovieRoot::Event_ExitFrame), 1u) << "the dead entry went on the first walk";
    registry.Clear();
}
