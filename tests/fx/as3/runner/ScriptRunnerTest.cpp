// The runner end to end: blocks and movies in, the text of both streams and the exit code out.
#include "fx/as3/runner/ScriptRunner.h"
#include "fx/as3/vm/VM.h"
#include "fx/core/MovieImpl.h"

#include "ScriptBlocks.h"

#include "tests/fx/as3/support/AbcAssembler.h"
#include "tests/kernel/TestAllocator.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

using namespace Lodestone::Fx::AS3;
using LsTest::MovieFrame;
using LsTest::ScriptEnd;

namespace
{

struct RunResult
{
    int Exit = -1;
    std::string Out, Err;
};

std::string ReadBack(FILE* f)
{
    std::string text;
    std::rewind(f);
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
        text.append(buffer, n);
    std::fclose(f);
    return text;
}

class ScriptRunnerTest : public LsTest::HeapFixture
{
protected:
    RunResult Run(const std::vector<uint8_t>& bytes, uint32_t frames = 1, bool specialise = true,
                  bool verbose = false)
    {
        RunResult r;
        ScriptRunnerOptions options;
        options.Frames = frames;
        options.Specialise = specialise;
        options.Verbose = verbose;
        options.CollectorStats = CollectorStats;
        options.Out = std::tmpfile();
        options.Err = std::tmpfile();
        {
            ScriptRunner runner(options);
            r.Exit = runner.RunBytes(bytes.data(), bytes.size(), "test.swf");
        }
        r.Out = ReadBack(options.Out);
        r.Err = ReadBack(options.Err);
        return r;
    }

    bool CollectorStats = false;
};

TEST_F(ScriptRunnerTest, BareBlocksRunAtOnceAndReportUncaughtErrorsInOrder)
{
    struct Case
    {
        ScriptEnd End;
        const char* Out;
        int Exit;
    } cases[] = {
        {ScriptEnd::Return, "one\ntwo\n", ScriptRunner::Exit_Ok},
        {ScriptEnd::NullProperty, "one\ntwo\nTypeError: Error #1009\n", ScriptRunner::Exit_Uncaught},
        {ScriptEnd::Throw, "one\ntwo\nboom\n", ScriptRunner::Exit_Uncaught},
    };
    for (const Case& c : cases)
        for (const bool specialise : {true, false})
        {
            SCOPED_TRACE(testing::Message() << c.Out << (specialise ? "" : " by name"));
            const RunResult r = Run(LsTest::TraceScriptBlock({"one", "two"}, c.End), 1, specialise);
            EXPECT_EQ(r.Out, c.Out);
            EXPECT_EQ(r.Exit, c.Exit);
        }
}

TEST_F(ScriptRunnerTest, CarriageReturnsEndLogLines)
{
    const std::vector<std::string> lines = {"a\rb", "a\r\nb", "\r", "plain"};
    const char* expected = "a\nb\na\n\nb\n\n\nplain\n";
    // A bare block traces through the machine's output, a movie's main class through the movie's log.
    const RunResult bare = Run(LsTest::TraceScriptBlock(lines));
    EXPECT_EQ(bare.Out, expected);
    EXPECT_EQ(bare.Exit, ScriptRunner::Exit_Ok);
    const RunResult movie =
        Run(LsTest::ScriptMovie({{{LsTest::TimelineClassBlock("Main", lines, {})}, "Main"}}));
    EXPECT_EQ(movie.Out, expected);
    EXPECT_EQ(movie.Exit, ScriptRunner::Exit_Ok);
}

TEST_F(ScriptRunnerTest, MoviesRunTheMainClassScriptOfTheFramesAsked)
{
    const std::vector<uint8_t> main = LsTest::TraceScriptBlock({"main"}, ScriptEnd::Return, "Main");
    const std::vector<uint8_t> late = LsTest::TraceScriptBlock({"late"}, ScriptEnd::Return, "Main");
    const std::vector<uint8_t> throwing = LsTest::TraceScriptBlock({"init"}, ScriptEnd::Throw, "Main");
    const std::vector<uint8_t> linked = LsTest::TimelineClassBlock("Linked", {"linked"}, {});
    struct Case
    {
        const char* Name;
        std::vector<uint8_t> Movie;
        uint32_t Frames;
        const char* Out;
        int Exit;
        const char* ErrHas;
    } cases[] = {
        // The name found is a variable, not a class: nothing is constructed, and the run says so.
        {"FWS", LsTest::ScriptMovie({{{main}, "Main"}}), 1, "main\n", 3,
         "test.swf: not run: main timeline class Main is not a class\n"},
        {"CWS", LsTest::ScriptMovie({{{main}, "Main"}}, "CWS"), 1, "main\n", 3, "Main is not a class"},
        // A block of frame 2 loads only when two frames are asked for.
        {"frame 2, one frame", LsTest::ScriptMovie({{{}, "Main"}, {{late}, ""}}), 1, "", 3,
         "not run: main timeline class Main not found"},
        // The main class is resolved as the first frame starts: a block of frame 2 comes too late.
        {"frame 2, two frames", LsTest::ScriptMovie({{{}, "Main"}, {{late}, ""}}), 2, "", 3,
         "not run: main timeline class Main not found"},
        // Loading runs no initialiser: only the main class's look-up does.
        {"no main class", LsTest::ScriptMovie({{{main}, ""}}), 1, "", 3,
         "not run: no main timeline class runs the ABC blocks"},
        // A lazy block whose class a placed symbol links runs when the symbol is made.
        {"linked symbol", LsTest::ScriptMovie({{{linked}, "", LsTest::MovieFrame::Form::Lazy, "Linked"}}), 1,
         "linked\n", 0, ""},
        // A movie without any script leaves nothing unrun; one with action scripts has them skipped.
        {"no script", LsTest::ScriptMovie({{{}, ""}}), 1, "", 0, ""},
        {"action script", LsTest::ScriptMovie({{{}, "", LsTest::MovieFrame::Form::Lazy, "", true}}), 1, "", 3,
         "not run: no ABC block; its action scripts are skipped"},
        // Blocks without the lazy flag, and the flagless tag, run as they load: nothing is left unrun.
        {"eager block", LsTest::ScriptMovie({{{main}, "", LsTest::MovieFrame::Form::Eager}}), 1, "main\n", 0,
         ""},
        {"tag 72", LsTest::ScriptMovie({{{main}, "", LsTest::MovieFrame::Form::Plain}}), 1, "main\n", 0, ""},
        {"eager, then lazy",
         LsTest::ScriptMovie({{{main}, "", LsTest::MovieFrame::Form::Eager}, {{late}, ""}}), 2, "main\n", 0,
         ""},
        {"refused block", LsTest::ScriptMovie({{{{'n', 'o'}, main}, "Main"}}), 1, "main\n", 3,
         "not run: ABC block 0 refused: "},
        // The class's own script raised: nothing more could have run.
        {"throwing initialiser", LsTest::ScriptMovie({{{throwing}, "Main"}}), 1, "init\nboom\n", 1, ""},
        {"ZWS", LsTest::ScriptMovie({{{main}, "Main"}}, "ZWS"), 1, "", 2, "ZWS"},
        {"not a block", {'n', 'o', 'p', 'e'}, 1, "", 2, "neither"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        const RunResult r = Run(c.Movie, c.Frames);
        EXPECT_EQ(r.Out, c.Out);
        EXPECT_EQ(r.Exit, c.Exit) << r.Err;
        EXPECT_NE(r.Err.find(c.ErrHas), std::string::npos) << r.Err;
    }
}

TEST_F(ScriptRunnerTest, TheMainTimelineIsConstructedAndPlaysItsFrameScripts)
{
    using Lines = std::vector<std::vector<std::string>>;
    const std::vector<uint8_t> twoFrames =
        LsTest::TimelineClassBlock("Main", {"ctor"}, Lines{{"one"}, {"two"}});
    struct Case
    {
        const char* Name;
        std::vector<uint8_t> Movie;
        uint32_t Frames;
        const char* Out;
        int Exit;
    } cases[] = {
        // The constructor runs before frame 1's script; each frame asked for plays its own script.
        {"one frame asked", LsTest::ScriptMovie({{{twoFrames}, "Main"}, {{}, ""}}), 1, "ctor\none\n", 0},
        {"two frames", LsTest::ScriptMovie({{{twoFrames}, "Main"}, {{}, ""}}), 2, "ctor\none\ntwo\n", 0},
        // A timeline of two frames loops back to its first; one of one frame stays on it.
        {"looping", LsTest::ScriptMovie({{{twoFrames}, "Main"}, {{}, ""}}), 3, "ctor\none\ntwo\none\n", 0},
        {"frame past the timeline ignored", LsTest::ScriptMovie({{{twoFrames}, "Main"}}), 3, "ctor\none\n",
         0},
        // A frame without a script plays nothing.
        {"script on frame 2 only",
         LsTest::ScriptMovie(
             {{{LsTest::TimelineClassBlock("Main", {}, Lines{{}, {"two"}})}, "Main"}, {{}, ""}}),
         2, "two\n", 0},
        // A throwing constructor is reported; the movie goes on without its scripts.
        {"throwing constructor",
         LsTest::ScriptMovie({{{LsTest::TimelineClassBlock("Main", {"ctor"}, {}, true)}, "Main"}}), 1,
         "ctor\nboom\n", 1},
        // Tag 72 and eager blocks define the class as well.
        {"tag 72", LsTest::ScriptMovie({{{twoFrames}, "Main", LsTest::MovieFrame::Form::Plain}, {{}, ""}}), 2,
         "ctor\none\ntwo\n", 0},
    };
    for (const Case& c : cases)
        for (const bool specialise : {true, false})
        {
            SCOPED_TRACE(testing::Message() << c.Name << (specialise ? "" : " by name"));
            const RunResult r = Run(c.Movie, c.Frames, specialise);
            EXPECT_EQ(r.Out, c.Out) << r.Err;
            EXPECT_EQ(r.Exit, c.Exit);
        }
}

TEST_F(ScriptRunnerTest, SteppedMoviesPlayAsWholeRunsAndTellTheirObserver)
{
    using Lines = std::vector<std::vector<std::string>>;
    const std::vector<uint8_t> movie = LsTest::ScriptMovie(
        {{{LsTest::TimelineClassBlock("Main", {"ctor"}, Lines{{"one"}, {"two"}})}, "Main"}, {{}, ""}});
    struct Recorder final : MovieObserver
    {
        void OnMovieStart(Lodestone::Fx::MovieImpl* m) override
        {
            Events += "start ";
            Seen = m;
        }
        void OnMovieFrame(Lodestone::Fx::MovieImpl* m) override { Events += m == Seen ? "frame " : "other "; }
        void OnMovieEnd(Lodestone::Fx::MovieImpl* m) override { Events += m == Seen ? "end " : "other "; }
        std::string Events;
        Lodestone::Fx::MovieImpl* Seen = nullptr;
    } recorder;
    ScriptRunnerOptions options;
    options.Out = std::tmpfile();
    options.Err = std::tmpfile();
    options.Observer = &recorder;
    {
        ScriptRunner runner(options);
        EXPECT_FALSE(runner.StepSwf());
        EXPECT_EQ(runner.EndSwf(), ScriptRunner::Exit_Ok);
        ASSERT_EQ(runner.BeginSwf(movie.data(), movie.size(), "test.swf"), ScriptRunner::Exit_Ok);
        EXPECT_NE(runner.GetSwfMovie(), nullptr);
        for (int frame = 0; frame < 3; ++frame)
            EXPECT_TRUE(runner.StepSwf());
        EXPECT_EQ(runner.EndSwf(), ScriptRunner::Exit_Ok);
        EXPECT_EQ(runner.GetSwfMovie(), nullptr);
        EXPECT_FALSE(runner.StepSwf());
        // Refused files leave nothing open.
        const std::vector<uint8_t> refused[] = {{'A', 'B', 'C', 10}, {'F', 'W', 'S', 10, 8, 0, 0, 0}};
        for (const std::vector<uint8_t>& bytes : refused)
        {
            EXPECT_EQ(runner.BeginSwf(bytes.data(), bytes.size(), "bad.swf"), ScriptRunner::Exit_Unreadable);
            EXPECT_EQ(runner.GetSwfMovie(), nullptr);
            EXPECT_FALSE(runner.StepSwf());
        }
        // A movie left open goes with the runner (the fixture finds every block returned).
        ASSERT_EQ(runner.BeginSwf(movie.data(), movie.size(), "test.swf"), ScriptRunner::Exit_Ok);
        EXPECT_TRUE(runner.StepSwf());
    }
    const std::string out = ReadBack(options.Out), err = ReadBack(options.Err);
    EXPECT_EQ(out, Run(movie, 3).Out + "ctor\none\n");
    EXPECT_EQ(recorder.Events, "start frame frame frame end start frame end ");
    EXPECT_NE(err.find("bad.swf: not a SWF file"), std::string::npos) << err;
    EXPECT_NE(err.find("bad.swf: header refused"), std::string::npos) << err;
}

TEST_F(ScriptRunnerTest, RealTimeFramesKeepToTheFrameRate)
{
    const std::vector<uint8_t> movie =
        LsTest::ScriptMovie({{{LsTest::TimelineClassBlock("Main", {"ctor"}, {})}, "Main"}});
    ScriptRunnerOptions options;
    options.Out = std::tmpfile();
    options.Err = std::tmpfile();
    options.RealTime = true;
    {
        ScriptRunner runner(options);
        ASSERT_EQ(runner.BeginSwf(movie.data(), movie.size(), "test.swf"), ScriptRunner::Exit_Ok);
        const auto frameTime = std::chrono::duration<double>(runner.GetSwfMovie()->FrameTime);
        const auto start = std::chrono::steady_clock::now();
        // The first frame plays at once; each later one waits for its due time.
        for (int frame = 0; frame < 4; ++frame)
            ASSERT_TRUE(runner.StepSwf());
        EXPECT_GE(std::chrono::steady_clock::now() - start, 3 * frameTime);
        EXPECT_EQ(runner.EndSwf(), ScriptRunner::Exit_Ok);
    }
    EXPECT_EQ(ReadBack(options.Out), "ctor\n");
}

// A block whose class extends a class nobody defines, or an empty one of the same package.
std::vector<uint8_t> ClassBlock(bool orphan)
{
    LsTest::AbcAssembler a;
    a.Method({}); // every initialiser: no body
    a.Class({a.PublicName(orphan ? "Orphan" : "Once", "app"),
             orphan ? a.PublicName("Missing", "nowhere") : a.PublicName("Object")});
    a.Script(0, {});
    return a.Build();
}

TEST_F(ScriptRunnerTest, VerboseRunsSayWhyABlockDidNotLoad)
{
    const std::vector<uint8_t> once = ClassBlock(false);
    struct Case
    {
        const char* Name;
        std::vector<uint8_t> Input;
        const char* OutHas;
        int Exit;
        const char* ErrHas;
    } cases[] = {
        // The loader reports the class's error itself: nothing is left pending, yet the runner knows.
        {"class not set up", ClassBlock(true), "Error #", 1, "not loaded: a class could not be set up"},
        {"throwing initialiser", LsTest::TraceScriptBlock({"one"}, ScriptEnd::Throw), "one\nboom\n", 1,
         "not loaded: its script raised an error"},
        {"loaded twice", LsTest::ScriptMovie({{{once, once}, ""}}), "", 3,
         "not loaded: its classes exist already"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        const RunResult r = Run(c.Input, 1, true, true);
        EXPECT_NE(r.Out.find(c.OutHas), std::string::npos) << r.Out;
        EXPECT_EQ(r.Exit, c.Exit);
        EXPECT_NE(r.Err.find(c.ErrHas), std::string::npos) << r.Err;
        // Said once, for the one block that did not load.
        EXPECT_EQ(r.Err.find("not loaded"), r.Err.rfind("not loaded")) << r.Err;
    }
}

TEST_F(ScriptRunnerTest, ABareBlockThatLoadsNothingIsNotRun)
{
    const std::vector<uint8_t> once = ClassBlock(false);
    ScriptRunnerOptions options;
    options.Out = std::tmpfile();
    options.Err = std::tmpfile();
    {
        ScriptRunner runner(options);
        EXPECT_EQ(runner.RunBytes(once.data(), once.size(), "first"), ScriptRunner::Exit_Ok);
        // Its classes exist already: nothing of it runs.
        EXPECT_EQ(runner.RunBytes(once.data(), once.size(), "second"), ScriptRunner::Exit_NotRun);
    }
    std::fclose(options.Out);
    EXPECT_EQ(ReadBack(options.Err), "second: not run: ABC block not loaded: its classes exist already\n");
}

// push on an Array literal, a typed local and a typed script variable, through callproperty and
// callpropvoid, as compiled code names it (public and the AS3 namespace).
std::vector<uint8_t> ArrayPushBlock()
{
    LsTest::AbcAssembler a;
    const uint32_t trace = a.PublicName("trace");
    const uint32_t array = a.PublicName("Array");
    const uint32_t list = a.PublicName("list");
    const uint32_t open = a.NamespaceSet({a.Namespace(0x16, ""), a.Namespace(0x08, BuiltinNamespaceURI)});
    const uint32_t push = a.Multiname(a.String("push"), open);
    const uint32_t element = a.MultinameL(open);
    LsTest::AbcBytes code;
    code.U8(0xd0).U8(0x30);                                           // getlocal0, pushscope
    code.U8(0x5d).U30(trace);                                         // findpropstrict trace
    code.U8(0x24).U8(1).U8(0x24).U8(2).U8(0x56).U30(2);               // [1, 2]
    code.U8(0x24).U8(3).U8(0x46).U30(push).U30(1);                    // .push(3)
    code.U8(0x4f).U30(trace).U30(1);                                  // trace: 3
    code.U8(0x56).U30(0).U8(0x80).U30(array).U8(0xd5);                // var a:Array = []
    code.U8(0xd1).U8(0x24).U8(4).U8(0x24).U8(5);                      // a, 4, 5
    code.U8(0x4f).U30(push).U30(2);                                   // a.push(4, 5)
    code.U8(0x5d).U30(trace).U8(0xd1).U8(0x24).U8(1);                 // findpropstrict trace, a, 1
    code.U8(0x66).U30(element).U8(0x4f).U30(trace).U30(1);            // trace(a[1]): 5
    code.U8(0x5e).U30(list).U8(0x56).U30(0).U8(0x68).U30(list);       // list = []
    code.U8(0x60).U30(list).U8(0x24).U8(6).U8(0x4f).U30(push).U30(1); // list.push(6)
    code.U8(0x5d).U30(trace).U8(0x60).U30(list).U8(0x24).U8(7);       // findpropstrict trace, list, 7
    code.U8(0x46).U30(push).U30(1).U8(0x4f).U30(trace).U30(1);        // trace(list.push(7)): 2
    code.U8(0x47);
    LsTest::AbcBodyLayout body;
    body.Method = a.Method({});
    body.MaxStack = 5;
    body.Locals = 2;
    body.Code = code.Bytes;
    a.Body(body);
    a.Script(body.Method, {LsTest::AbcTraitLayout::Slot(list, 1, array)});
    return a.Build();
}

TEST_F(ScriptRunnerTest, ArrayPushAppendsOnEveryReceiverInBothModes)
{
    for (const bool specialise : {true, false})
    {
        SCOPED_TRACE(specialise ? "specialised" : "by name");
        const RunResult r = Run(ArrayPushBlock(), 1, specialise);
        EXPECT_EQ(r.Out, "3\n5\n2\n");
        EXPECT_EQ(r.Exit, ScriptRunner::Exit_Ok);
    }
}

// Calls of the public name push on an Array, which only the class prototype answers, made again
// after each change that moves the answer: the prototype's value replaced, an own property of the
// array added and deleted, the prototype's property deleted (nothing answers then).
std::vector<uint8_t> PrototypeCallBlock()
{
    LsTest::AbcAssembler a;
    const uint32_t trace = a.PublicName("trace");
    const uint32_t array = a.PublicName("Array");
    const uint32_t push = a.PublicName("push");
    const uint32_t concat = a.PublicName("concat");
    const uint32_t join = a.PublicName("join");
    const uint32_t prototype = a.PublicName("prototype");
    LsTest::AbcBytes code;
    // trace(a.push(value)) with the value pushed by pushValue.
    const auto tracePush = [&](const std::function<void()>& pushValue)
    {
        code.U8(0x5d).U30(trace).U8(0xd1); // findpropstrict trace, a
        pushValue();
        code.U8(0x46).U30(push).U30(1).U8(0x4f).U30(trace).U30(1);
    };
    const auto byte = [&](uint8_t v) { return [&code, v] { code.U8(0x24).U8(v); }; };
    code.U8(0xd0).U8(0x30);                                         // getlocal0, pushscope
    code.U8(0x56).U30(0).U8(0xd5);                                  // a = []
    code.U8(0xd1).U8(0x24).U8(1).U8(0x4f).U30(push).U30(1);         // a.push(1)
    tracePush(byte(2));                                             // 2
    tracePush(byte(3));                                             // 3
    code.U8(0x60).U30(array).U8(0x66).U30(prototype).U8(0xd6);      // p = Array.prototype
    code.U8(0xd2).U8(0xd2).U8(0x66).U30(concat).U8(0x61).U30(push); // p.push = p.concat
    tracePush(byte(7));                                             // 1,2,3,7
    code.U8(0xd1).U8(0xd2).U8(0x66).U30(join).U8(0x61).U30(push);   // a.push = p.join
    tracePush([&] { code.U8(0x2c).U30(a.String("-")); });           // 1-2-3
    code.U8(0xd1).U8(0x6a).U30(push).U8(0x29);                      // delete a.push
    tracePush(byte(8));                                             // 1,2,3,8
    code.U8(0xd2).U8(0x6a).U30(push).U8(0x29);                      // delete p.push
    tracePush(byte(7));                                             // nothing answers
    code.U8(0x47);
    LsTest::AbcBodyLayout body;
    body.Method = a.Method({});
    body.MaxStack = 4;
    body.Locals = 3;
    body.Code = code.Bytes;
    a.Body(body);
    a.Script(body.Method, {});
    return a.Build();
}

TEST_F(ScriptRunnerTest, PrototypeCallsFollowEveryChangeOfTheirAnswer)
{
    for (const bool specialise : {true, false})
    {
        SCOPED_TRACE(specialise ? "specialised" : "by name");
        const RunResult r = Run(PrototypeCallBlock(), 1, specialise);
        EXPECT_EQ(r.Out, "2\n3\n1,2,3,7\n1-2-3\n1,2,3,8\nTypeError: Error #1006\n");
    }
}

// var i:int = 0; while (i < 3) i++ with inclocal (the Number form) on the int register, then the same
// with getlocal, increment, setlocal; each loop's test compares the register, typed, with 3; then
// trace(1 > 0 ? "yes" : "no") as a typed branch.
std::vector<uint8_t> IntRegisterIncrementBlock()
{
    LsTest::AbcAssembler a;
    const uint32_t trace = a.PublicName("trace");
    LsTest::AbcBytes code;
    std::vector<std::pair<size_t, std::string>> fixups;
    std::map<std::string, size_t> labels;
    const auto branch = [&](uint8_t op, const std::string& label)
    {
        code.U8(op).U8(0).U8(0).U8(0);
        fixups.emplace_back(code.Bytes.size(), label);
    };
    const auto traceTop = [&] { code.U8(0x4f).U30(trace).U30(1); };
    code.U8(0xd0).U8(0x30);
    for (const uint32_t reg : {1u, 2u})
    {
        const std::string n = std::to_string(reg);
        code.U8(0x24).U8(0).U8(0x73).U8(0x63).U30(reg); // pushbyte 0, convert_i, setlocal reg
        branch(0x10, "test" + n);
        labels["body" + n] = code.Bytes.size();
        code.U8(0x09);
        if (reg == 1)
            code.U8(0x92).U30(reg); // inclocal
        else
            code.U8(0x62).U30(reg).U8(0x91).U8(0x63).U30(reg); // getlocal, increment, setlocal
        labels["test" + n] = code.Bytes.size();
        code.U8(0x62).U30(reg).U8(0x24).U8(3);
        branch(0x15, "body" + n); // iflt
        code.U8(0x5d).U30(trace).U8(0x62).U30(reg);
        traceTop();
    }
    code.U8(0x5d).U30(trace).U8(0x24).U8(1).U8(0x24).U8(0);
    branch(0x17, "yes"); // ifgt
    code.U8(0x2c).U30(a.String("no"));
    branch(0x10, "done");
    labels["yes"] = code.Bytes.size();
    code.U8(0x2c).U30(a.String("yes"));
    labels["done"] = code.Bytes.size();
    traceTop();
    code.U8(0x47);
    for (const auto& [end, label] : fixups)
    {
        const long offset = long(labels.at(label)) - long(end);
        code.Bytes[end - 3] = uint8_t(offset & 0xff);
        code.Bytes[end - 2] = uint8_t((offset >> 8) & 0xff);
        code.Bytes[end - 1] = uint8_t((offset >> 16) & 0xff);
    }
    LsTest::AbcBodyLayout body;
    body.Method = a.Method({});
    body.MaxStack = 3;
    body.Locals = 3;
    body.Code = code.Bytes;
    a.Body(body);
    a.Script(body.Method, {});
    return a.Build();
}

TEST_F(ScriptRunnerTest, IncrementsOfAnIntRegisterCountAsNumbers)
{
    for (const bool specialise : {true, false})
    {
        SCOPED_TRACE(specialise ? "specialised" : "by name");
        const RunResult r = Run(IntRegisterIncrementBlock(), 1, specialise);
        EXPECT_EQ(r.Out, "3\n3\nyes\n");
        EXPECT_EQ(r.Exit, ScriptRunner::Exit_Ok) << r.Err;
    }
}

// increment and decrement at the int range's edges, of int parameters (typed, not constant) and of
// int constants, each traced as it is and through convert_i: the plain forms compute in Number, so
// only the conversion wraps. f(a:int, b:int) is called with int.MAX_VALUE and int.MIN_VALUE.
std::vector<uint8_t> IntEdgeIncrementBlock()
{
    LsTest::AbcAssembler a;
    const uint32_t trace = a.PublicName("trace");
    const uint32_t intType = a.PublicName("int");
    const uint32_t max = a.Int(INT32_MAX), min = a.Int(INT32_MIN);
    LsTest::AbcBytes fc, code;
    fc.U8(0xd0).U8(0x30);
    for (const bool convert : {false, true})
        for (const uint8_t step : {uint8_t(0x91), uint8_t(0x93)}) // increment, decrement
            for (const bool constant : {false, true})
            {
                fc.U8(0x5d).U30(trace);
                if (constant)
                    fc.U8(0x2d).U30(step == 0x91 ? max : min);
                else
                    fc.U8(step == 0x91 ? 0xd1 : 0xd2); // getlocal 1 or 2
                fc.U8(step);
                if (convert) fc.U8(0x73);
                fc.U8(0x4f).U30(trace).U30(1);
            }
    fc.U8(0x47);
    const uint32_t f = a.Method({{intType, intType}});
    LsTest::AbcBodyLayout fb;
    fb.Method = f;
    fb.MaxStack = 3;
    fb.Locals = 3;
    fb.MaxScope = 2;
    fb.Code = fc.Bytes;
    a.Body(fb);
    // f(int.MAX_VALUE, int.MIN_VALUE)
    code.U8(0xd0).U8(0x30).U8(0x40).U30(f).U8(0xd0).U8(0x2d).U30(max).U8(0x2d).U30(min);
    code.U8(0x41).U30(2).U8(0x29).U8(0x47);
    LsTest::AbcBodyLayout body;
    body.Method = a.Method({});
    body.MaxStack = 4;
    body.Locals = 1;
    body.Code = code.Bytes;
    a.Body(body);
    a.Script(body.Method, {});
    return a.Build();
}

TEST_F(ScriptRunnerTest, IncrementsAtTheIntEdgesLeaveTheIntRange)
{
    for (const bool specialise : {true, false})
    {
        SCOPED_TRACE(specialise ? "specialised" : "by name");
        const RunResult r = Run(IntEdgeIncrementBlock(), 1, specialise);
        EXPECT_EQ(r.Out, "2147483648\n2147483648\n-2147483649\n-2147483649\n"
                         "-2147483648\n-2147483648\n2147483647\n2147483647\n");
        EXPECT_EQ(r.Exit, ScriptRunner::Exit_Ok) << r.Err;
    }
}

// for (i = 0; i < n; i++) { o = {}; o.self = o; o.list = []; o.list.push(o); o.next = keep; keep = o; }
// trace("built"), with keep a property of the global object: n plain objects, each in a cycle with an
// Array, that live until the machine ends.
std::vector<uint8_t> CyclesBlock(int n)
{
    LsTest::AbcAssembler a;
    const uint32_t trace = a.PublicName("trace");
    const uint32_t self = a.PublicName("self"), list = a.PublicName("list"), push = a.PublicName("push");
    const uint32_t next = a.PublicName("next"), keep = a.PublicName("keep");
    LsTest::AbcBytes code;
    code.U8(0xd0).U8(0x30).U8(0x24).U8(0).U8(0x73).U8(0xd5); // i = 0
    code.U8(0x10).U8(0).U8(0).U8(0);                         // jump test
    const size_t jump = code.Bytes.size();
    const size_t body = code.Bytes.size();
    code.U8(0x09).U8(0x55).U30(0).U8(0xd6);                              // label; o = {}
    code.U8(0xd2).U8(0xd2).U8(0x61).U30(self);                           // o.self = o
    code.U8(0xd2).U8(0x56).U30(0).U8(0x61).U30(list);                    // o.list = []
    code.U8(0xd2).U8(0x66).U30(list).U8(0xd2).U8(0x4f).U30(push).U30(1); // o.list.push(o)
    code.U8(0xd2).U8(0x64).U8(0x66).U30(keep).U8(0x61).U30(next);        // o.next = global.keep
    code.U8(0x64).U8(0xd2).U8(0x61).U30(keep);                           // global.keep = o
    code.U8(0xc2).U30(1);                                                // inclocal_i 1
    const size_t test = code.Bytes.size();
    code.U8(0xd1).U8(0x25).U30(uint32_t(n)).U8(0x15).U8(0).U8(0).U8(0); // i < n: iflt body
    const long back = long(body) - long(code.Bytes.size());
    code.Bytes[code.Bytes.size() - 3] = uint8_t(back & 0xff);
    code.Bytes[code.Bytes.size() - 2] = uint8_t((back >> 8) & 0xff);
    code.Bytes[code.Bytes.size() - 1] = uint8_t((back >> 16) & 0xff);
    code.Bytes[jump - 3] = uint8_t(test - jump);
    code.U8(0x5d).U30(trace).U8(0x2c).U30(a.String("built")).U8(0x4f).U30(trace).U30(1).U8(0x47);
    LsTest::AbcBodyLayout layout;
    layout.Method = a.Method({});
    layout.MaxStack = 4;
    layout.Locals = 3;
    layout.Code = code.Bytes;
    a.Body(layout);
    a.Script(layout.Method, {});
    return a.Build();
}

// A movie whose cycles live until its machine ends: its heap goes whole. The plain objects are left to
// it, the arrays (which may hold blocks of other heaps) are freed, and the fixture finds every block
// back.
TEST_F(ScriptRunnerTest, AMovieEndingWithCyclesLeavesItsPlainGarbageToItsHeap)
{
    CollectorStats = true;
    constexpr int Count = 3000;
    const RunResult r =
        Run(LsTest::ScriptMovie({{{CyclesBlock(Count)}, "", LsTest::MovieFrame::Form::Eager}}));
    EXPECT_EQ(r.Out, "built\n");
    unsigned long long made = 0, scanned = 0, left = 0;
    ASSERT_EQ(std::sscanf(r.Err.c_str(),
                          "collector: %llu objects made, %llu scanned, %*f per object, %llu left", &made,
                          &scanned, &left),
              3)
        << r.Err;
    EXPECT_GT(made, 2ull * Count);
    EXPECT_GE(left, static_cast<unsigned long long>(Count));
    EXPECT_LT(left, 2ull * Count) << "the arrays are freed";
}

// new on a function: the object inherits from the function's prototype. One call site of describe
// sees a plain object first (answered by a function on Object.prototype, which the site remembers)
// and then an object made by F, whose prototype has a describe of its own; then instanceof,
// isPrototypeOf, a member read through the chain and for-in over it.
std::vector<uint8_t> FunctionPrototypeBlock()
{
    LsTest::AbcAssembler a;
    const uint32_t trace = a.PublicName("trace");
    const uint32_t describe = a.PublicName("describe");
    const uint32_t object = a.PublicName("Object");
    const uint32_t prototype = a.PublicName("prototype");
    const uint32_t greet = a.PublicName("greet");
    const uint32_t isPrototypeOf = a.PublicName("isPrototypeOf");
    const uint32_t own = a.PublicName("own");
    auto body = [&](uint32_t method, uint32_t stack, uint32_t locals, std::vector<uint8_t> code)
    {
        LsTest::AbcBodyLayout layout;
        layout.Method = method;
        layout.MaxStack = stack;
        layout.Locals = locals;
        layout.MaxScope = 2;
        layout.Code = std::move(code);
        a.Body(layout);
    };
    // F: this.own = "o"; P: return "plain"; T: return "mine"; H(o): trace(o.describe()), called
    // with the script as this.
    const uint32_t f = a.Method({}), p = a.Method({}), t = a.Method({}), h = a.Method({{0}});
    LsTest::AbcBytes fc, pc, tc, hc, code;
    fc.U8(0xd0).U8(0x2c).U30(a.String("o")).U8(0x61).U30(own).U8(0x47);
    pc.U8(0x2c).U30(a.String("plain")).U8(0x48);
    tc.U8(0x2c).U30(a.String("mine")).U8(0x48);
    hc.U8(0x5d).U30(trace).U8(0xd1).U8(0x46).U30(describe).U30(0).U8(0x4f).U30(trace).U30(1).U8(0x47);
    body(f, 2, 1, fc.Bytes);
    body(p, 1, 1, pc.Bytes);
    body(t, 1, 1, tc.Bytes);
    body(h, 3, 2, hc.Bytes);
    const auto traceTop = [&] { code.U8(0x4f).U30(trace).U30(1); }; // callpropvoid trace 1
    code.U8(0xd0).U8(0x30);                                         // getlocal0, pushscope
    code.U8(0x55).U30(0).U8(0xd5);                                  // plain = {}
    code.U8(0x40).U30(f).U8(0xd6);                                  // F = function
    code.U8(0x60).U30(object).U8(0x66).U30(prototype).U8(0x40).U30(p).U8(0x61).U30(
        describe); // Object.prototype.describe = P
    code.U8(0xd2).U8(0x66).U30(prototype).U8(0x40).U30(t).U8(0x61).U30(describe); // F.prototype.describe = T
    code.U8(0xd2).U8(0x66).U30(prototype).U8(0x2c).U30(a.String("hi")).U8(0x61).U30(greet);
    code.U8(0xd2).U8(0x42).U30(0).U8(0xd7);   // made = new F
    code.U8(0x40).U30(h).U8(0x63).U30(4);     // H
    for (const uint8_t object : {0xd1, 0xd3}) // H(plain), H(made)
        code.U8(0x62).U30(4).U8(0xd0).U8(object).U8(0x41).U30(1).U8(0x29);
    code.U8(0x5d).U30(trace).U8(0xd3).U8(0xd2).U8(0xb1); // made instanceof F
    traceTop();
    code.U8(0x5d).U30(trace).U8(0xd2).U8(0x66).U30(prototype).U8(0xd3).U8(0x46).U30(isPrototypeOf).U30(1);
    traceTop();
    code.U8(0x5d).U30(trace).U8(0xd3).U8(0x66).U30(greet); // made.greet
    traceTop();
    // for (name in made) trace(name): its own member, then the enumerable ones of F.prototype and
    // of Object.prototype.
    code.U8(0x24).U8(0).U8(0x63).U30(6).U8(0xd3).U8(0x63).U30(5);
    const size_t loop = code.Bytes.size();
    code.U8(0x09);                                          // label
    code.U8(0x32).U30(5).U30(6).U8(0x12).U8(0).U8(0).U8(0); // hasnext2 5 6, iffalse end
    const size_t exitAt = code.Bytes.size();
    code.U8(0x5d).U30(trace).U8(0x62).U30(5).U8(0x62).U30(6).U8(0x1e); // trace(nextname)
    traceTop();
    code.U8(0x10).U8(0).U8(0).U8(0); // jump loop
    const size_t back = code.Bytes.size();
    code.U8(0x47);
    auto s24 = [&](size_t at, long offset)
    {
        code.Bytes[at - 3] = uint8_t(offset & 0xff);
        code.Bytes[at - 2] = uint8_t((offset >> 8) & 0xff);
        code.Bytes[at - 1] = uint8_t((offset >> 16) & 0xff);
    };
    s24(exitAt, long(back) - long(exitAt));
    s24(back, long(loop) - long(back));
    const uint32_t main = a.Method({});
    body(main, 5, 7, code.Bytes);
    a.Script(main, {});
    return a.Build();
}

TEST_F(ScriptRunnerTest, ObjectsMadeByAFunctionInheritFromItsPrototype)
{
    for (const bool specialise : {true, false})
    {
        SCOPED_TRACE(specialise ? "specialised" : "by name");
        const RunResult r = Run(FunctionPrototypeBlock(), 1, specialise);
        EXPECT_EQ(r.Out, "plain\nmine\ntrue\ntrue\nhi\nown\ndescribe\ngreet\ndescribe\n");
        EXPECT_EQ(r.Exit, ScriptRunner::Exit_Ok) << r.Err;
    }
}

// A call answered by Dictionary.prototype, then shadowed by a string key of the dictionary, which a
// dictionary keeps apart from its other dynamic properties.
std::vector<uint8_t> DictionaryPrototypeCallBlock()
{
    LsTest::AbcAssembler a;
    const uint32_t trace = a.PublicName("trace");
    const uint32_t dictionary = a.PublicName("Dictionary", "flash.utils");
    const uint32_t math = a.PublicName("Math");
    const uint32_t min = a.PublicName("min");
    const uint32_t max = a.PublicName("max");
    const uint32_t f = a.PublicName("f");
    const uint32_t prototype = a.PublicName("prototype");
    LsTest::AbcBytes code;
    const auto traceCall = [&]
    { code.U8(0x5d).U30(trace).U8(0xd1).U8(0x46).U30(f).U30(0).U8(0x4f).U30(trace).U30(1); };
    code.U8(0xd0).U8(0x30);                                        // getlocal0, pushscope
    code.U8(0x5d).U30(dictionary).U8(0x4a).U30(dictionary).U30(0); // d = new Dictionary
    code.U8(0xd5);
    code.U8(0x60).U30(dictionary).U8(0x66).U30(prototype); // Dictionary.prototype.f = Math.min
    code.U8(0x60).U30(math).U8(0x66).U30(min).U8(0x61).U30(f);
    traceCall();                                                        // Infinity
    traceCall();                                                        // Infinity, remembered
    code.U8(0xd1).U8(0x60).U30(math).U8(0x66).U30(max).U8(0x61).U30(f); // d.f = Math.max
    traceCall();                                                        // -Infinity
    code.U8(0x47);
    LsTest::AbcBodyLayout body;
    body.Method = a.Method({});
    body.MaxStack = 4;
    body.Locals = 2;
    body.Code = code.Bytes;
    a.Body(body);
    a.Script(body.Method, {});
    return a.Build();
}

TEST_F(ScriptRunnerTest, ADictionaryKeyShadowsARememberedPrototypeCall)
{
    for (const bool specialise : {true, false})
    {
        SCOPED_TRACE(specialise ? "specialised" : "by name");
        const RunResult r = Run(DictionaryPrototypeCallBlock(), 1, specialise);
        EXPECT_EQ(r.Out, "Infinity\nInfinity\n-Infinity\n");
    }
}

// Native methods called by a public name: Vector.<int>'s push from its class prototype, an untyped
// ByteArray's writeInt among its fixed methods. Each call is made twice after every change that
// moves its answer (the first takes the full look-up, the second what that one remembered): the
// prototype's entry replaced and deleted, the name met on an object of other traits, a call with
// too few arguments before and after its answer was remembered. Each ending raises and stops there.
enum class NativeCallEnd
{
    ShortCallFirst,
    ShortCallLast,
    PrototypeEntryDeleted
};

std::vector<uint8_t> NativeCallBlock(NativeCallEnd end)
{
    LsTest::AbcAssembler a;
    const uint32_t trace = a.PublicName("trace");
    const uint32_t vector = a.PublicName("Vector", "__AS3__.vec");
    const uint32_t intName = a.PublicName("int");
    const uint32_t byteArray = a.PublicName("ByteArray", "flash.utils");
    const uint32_t push = a.PublicName("push");
    const uint32_t math = a.PublicName("Math");
    const uint32_t max = a.PublicName("max");
    const uint32_t writeInt = a.PublicName("writeInt");
    const uint32_t readInt = a.PublicName("readInt");
    const uint32_t position = a.PublicName("position");
    const uint32_t prototype = a.PublicName("prototype");
    LsTest::AbcBytes code;
    // trace(local.name(argument)), argument pushed by pushArgument (none when it is null).
    const auto traceCall = [&](uint8_t local, uint32_t name, const std::function<void()>& pushArgument)
    {
        code.U8(0x5d).U30(trace).U8(0x62).U30(local);
        if (pushArgument) pushArgument();
        code.U8(0x46).U30(name).U30(pushArgument ? 1 : 0).U8(0x4f).U30(trace).U30(1);
    };
    const auto byte = [&](uint8_t v) { return [&code, v] { code.U8(0x24).U8(v); }; };
    const auto text = [&](const char* t) { return [&code, &a, t] { code.U8(0x2c).U30(a.String(t)); }; };
    code.U8(0xd0).U8(0x30);                                                      // getlocal0, pushscope
    code.U8(0x60).U30(vector).U8(0x60).U30(intName).U8(0x53).U30(1).U8(0xd7);    // c = Vector.<int>
    code.U8(0xd3).U8(0x42).U30(0).U8(0xd5);                                      // v = new c
    code.U8(0x60).U30(byteArray).U8(0x42).U30(0).U8(0xd6);                       // b = new ByteArray
    if (end == NativeCallEnd::ShortCallFirst) traceCall(2, writeInt, nullptr);   // ArgumentError
    traceCall(1, push, byte(5));                                                 // 1
    traceCall(1, push, text("6"));                                               // 2: the body converts
    code.U8(0xd3).U8(0x66).U30(prototype).U8(0x60).U30(math);                    // c.prototype.push =
    code.U8(0x66).U30(max).U8(0x61).U30(push);                                   //   Math.max
    traceCall(1, push, byte(7));                                                 // 7
    traceCall(1, push, byte(8));                                                 // 8
    traceCall(2, writeInt, byte(9));                                             // undefined
    traceCall(2, writeInt, text("10"));                                          // undefined: coerced
    code.U8(0x55).U30(0).U8(0x63).U30(4);                                        // o = {}
    code.U8(0x62).U30(4).U8(0xd2).U8(0x66).U30(writeInt).U8(0x61).U30(writeInt); // o.writeInt = b.writeInt
    traceCall(4, writeInt, byte(11));                                            // undefined, into b
    traceCall(2, writeInt, byte(12));                                            // undefined
    code.U8(0xd2).U8(0x24).U8(0).U8(0x61).U30(position);                         // b.position = 0
    for (int i = 0; i < 4; ++i)
        traceCall(2, readInt, nullptr);                                       // 9 10 11 12
    if (end == NativeCallEnd::ShortCallLast) traceCall(2, writeInt, nullptr); // ArgumentError
    code.U8(0xd3).U8(0x66).U30(prototype).U8(0x6a).U30(push).U8(0x29);        // delete c.prototype.push
    traceCall(1, push, byte(9));                                              // no public push
    code.U8(0x47);
    LsTest::AbcBodyLayout body;
    body.Method = a.Method({});
    body.MaxStack = 5;
    body.Locals = 5;
    body.Code = code.Bytes;
    a.Body(body);
    a.Script(body.Method, {});
    return a.Build();
}

TEST_F(ScriptRunnerTest, NativeMethodCallsFollowEveryChangeOfTheirAnswer)
{
    const std::string calls = "1\n2\n7\n8\nundefined\nundefined\nundefined\nundefined\n9\n10\n11\n12\n";
    const struct
    {
        NativeCallEnd End;
        std::string Out;
    } cases[] = {
        {NativeCallEnd::ShortCallFirst, "ArgumentError: Error #1063\n"},
        {NativeCallEnd::ShortCallLast, calls + "ArgumentError: Error #1063\n"},
        {NativeCallEnd::PrototypeEntryDeleted, calls + "TypeError: Error #1006\n"},
    };
    for (const auto& c : cases)
        for (const bool specialise : {true, false})
        {
            SCOPED_TRACE(std::string(specialise ? "specialised, " : "by name, ") +
                         std::to_string(int(c.End)));
            EXPECT_EQ(Run(NativeCallBlock(c.End), 1, specialise).Out, c.Out);
        }
}

// A script initialiser that looks up a name in a namespace pushed at run time, then traces "done".
std::vector<uint8_t> RuntimeNamespaceBlock(uint8_t findOp, bool declared)
{
    LsTest::AbcAssembler a;
    const uint32_t ns = a.Namespace(0x08, "app:inner");
    const uint32_t name = a.String("hidden");
    const uint32_t trace = a.PublicName("trace");
    LsTest::AbcBytes code;
    code.U8(0xd0).U8(0x30);                                         // getlocal0, pushscope
    code.U8(0x31).U30(ns).U8(findOp).U30(a.RTQName(name)).U8(0x29); // pushnamespace, find, pop
    code.U8(0x5d).U30(trace).U8(0x2c).U30(a.String("done")).U8(0x4f).U30(trace).U30(1);
    code.U8(0x47);
    LsTest::AbcBodyLayout body;
    body.Method = a.Method({});
    body.MaxStack = 3;
    body.Code = code.Bytes;
    a.Body(body);
    LsTest::AbcTraits traits;
    if (declared) traits.push_back(LsTest::AbcTraitLayout::Slot(a.QName(ns, name), 1, 0));
    a.Script(body.Method, traits);
    return a.Build();
}

// The heap fixture counts the system blocks: every run must give all of them back.
TEST_F(ScriptRunnerTest, RunTimeNamespaceLookUpsAtLoadReturnEveryBlock)
{
    struct Case
    {
        uint8_t Op;
        bool Declared;
        const char* Out;
    } cases[] = {
        {0x5e, true, "done\n"},  // findproperty: found on the script
        {0x5e, false, "done\n"}, // findproperty: not found gives the global
        {0x5d, true, "done\n"},  // findpropstrict: found
        {0x5d, false, "ReferenceError: Error #1065\n"},
    };
    for (const Case& c : cases)
        for (const bool specialise : {true, false})
        {
            SCOPED_TRACE(testing::Message() << int(c.Op) << c.Declared << specialise);
            const RunResult r = Run(RuntimeNamespaceBlock(c.Op, c.Declared), 1, specialise);
            EXPECT_EQ(r.Out, c.Out);
        }
}

// A script slot typed with a class of a later block: the type is unknown while the first block's
// traits are built, and found when the slot is first written.
std::vector<uint8_t> LaterTypedSlotBlock()
{
    LsTest::AbcAssembler a;
    const uint32_t trace = a.PublicName("trace");
    const uint32_t later = a.PublicName("Later");
    const uint32_t held = a.PublicName("held");
    LsTest::AbcBytes code;
    code.U8(0xd0).U8(0x30);                                       // getlocal0, pushscope
    code.U8(0xd0).U8(0x5d).U30(later).U8(0x4a).U30(later).U30(0); // getlocal0, new Later
    code.U8(0x61).U30(held);                                      // setproperty held
    code.U8(0x5d).U30(trace).U8(0xd0).U8(0x66).U30(held);         // trace(held)
    code.U8(0x4f).U30(trace).U30(1).U8(0x47);
    LsTest::AbcBodyLayout body;
    body.Method = a.Method({});
    body.MaxStack = 3;
    body.Code = code.Bytes;
    a.Body(body);
    a.Script(body.Method, {LsTest::AbcTraitLayout::Slot(a.PublicName("Main"), 1, 0),
                           LsTest::AbcTraitLayout::Slot(held, 2, later)});
    return a.Build();
}

TEST_F(ScriptRunnerTest, ASlotTypedWithALaterBlocksClassTakesItsInstances)
{
    const std::vector<uint8_t> movie = LsTest::ScriptMovie(
        {{{LaterTypedSlotBlock(), LsTest::SubclassBlock("Later", "Object", "")}, "Main"}});
    for (const bool specialise : {true, false})
    {
        SCOPED_TRACE(specialise);
        const RunResult r = Run(movie, 1, specialise);
        EXPECT_EQ(r.Out, "[object Later]\n");
    }
}

} // namespace

namespace
{

// A movie of one class block, marked as a script movie (version 10 with the ActionScript 3 attribute)
// so that a Loader takes it.
std::vector<uint8_t> LoadableMovie(const std::vector<uint8_t>& block, const std::string& mainClass)
{
    std::vector<uint8_t> swf = LsTest::ScriptMovie({MovieFrame{{block}, mainClass}});
    const size_t at = 8 + (5 + 4 * (swf[8] >> 3) + 7) / 8 + 4;
    const uint8_t attributes[] = {0x44, 0x11, 0x08, 0, 0, 0}; // tag 69, 4 bytes
    swf.insert(swf.begin() + long(at), std::begin(attributes), std::end(attributes));
    swf[3] = 10;
    for (int i = 0; i < 4; ++i)
        swf[size_t(4 + i)] = uint8_t(swf.size() >> (8 * i));
    return swf;
}

} // namespace

TEST_F(ScriptRunnerTest, FilesBesideTheMovieAreServedWithoutTheirQueryOrFragment)
{
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("ls-runner-query-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::vector<uint8_t> child =
        LoadableMovie(LsTest::TimelineClassBlock("Child", {"child"}, {}), "Child");
    std::ofstream(dir / "child.swf", std::ios::binary)
        .write(reinterpret_cast<const char*>(child.data()), std::streamsize(child.size()));
    const char* urls[] = {"child.swf", "child.swf?a=1&b=/x", "child.swf#top", "missing.swf?a=1"};
    for (const char* url : urls)
    {
        SCOPED_TRACE(url);
        // new Loader().load(new URLRequest(url))
        const std::vector<uint8_t> main = LsTest::ScriptMovie({MovieFrame{
            {LsTest::ConstructorClassBlock(
                "Main",
                [url](LsTest::AbcAssembler& a, LsTest::AbcBytes& code, LsTest::AbcTraits&)
                {
                    const uint32_t loader = a.PublicName("Loader", "flash.display");
                    const uint32_t request = a.PublicName("URLRequest", "flash.net");
                    code.U8(0x5d).U30(loader).U8(0x4a).U30(loader).U30(0);
                    code.U8(0x5d).U30(request).U8(0x2c).U30(a.String(url)).U8(0x4a).U30(request).U30(1);
                    code.U8(0x4f).U30(a.PublicName("load")).U30(1);
                },
                4, 1)},
            "Main"}});
        const fs::path path = dir / "test.swf";
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(main.data()), std::streamsize(main.size()));
        ScriptRunnerOptions options;
        options.Frames = 2;
        options.Out = std::tmpfile();
        options.Err = std::tmpfile();
        {
            ScriptRunner runner(options);
            runner.RunFile(path.string().c_str());
        }
        const std::string out = ReadBack(options.Out);
        ReadBack(options.Err);
        EXPECT_EQ(out, std::strncmp(url, "missing", 7) ? "child\n" : "");
    }
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}
