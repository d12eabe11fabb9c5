// Recorded input files: what they turn into, how malformed ones are refused, and their replay
// between a movie's frames with the assertions they carry.
#include "fx/as3/runner/InputScript.h"
#include "fx/as3/runner/ScriptRunner.h"

#include "tests/fx/as3/runner/ScriptBlocks.h"
#include "tests/kernel/KernelFixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace Lodestone::Fx;
using namespace Lodestone::Fx::AS3;

namespace
{

TEST(InputScript, EntriesBecomeHostEventsWaitsAndAssertions)
{
    std::vector<InputEntry> entries;
    std::string why;
    ASSERT_TRUE(ParseInputScript(R"([
        {"type": "MouseMove", "pos": [10, 20]},
        {"type": "MouseDown", "pos": [10, 20], "btn": "Right", "assert_handled": {"value": false, "message": "m"}},
        {"type": "Wait"},
        {"type": "KeyDown", "key": "LeftShift"},
        {"type": "KeyDown", "key": {"Char": "a"}},
        {"type": "KeyUp", "key": {"Numpad": "5"}},
        {"type": "TextInput", "codepoint": "\u00e9"},
        {"type": "MouseMove", "pos": [1, 2], "assert_cursor": "Hand"},
        {"type": "SetClipboardText", "text": "x"},
        {"type": "FocusLost"},
        {"type": "TextControl", "code": "Enter"},
        {"type": "TextControl", "code": "Backspace"}
    ])",
                                 entries, why))
        << why;
    ASSERT_EQ(entries.size(), 12u);
    EXPECT_EQ(entries[0].Event.Type, HostEvent::MouseMove);
    EXPECT_EQ(entries[0].Event.Mouse.Y, 20.0f);
    EXPECT_EQ(entries[1].Event.Mouse.Button, 1u);
    EXPECT_TRUE(entries[1].AssertHandled);
    EXPECT_FALSE(entries[1].ExpectHandled);
    EXPECT_EQ(entries[1].Message, "m");
    EXPECT_EQ(entries[2].What, InputEntry::Kind::Wait);
    EXPECT_EQ(entries[3].Event.Key.KeyCode, 16u);
    EXPECT_EQ(entries[4].Event.Key.KeyCode, uint32_t('A'));
    EXPECT_EQ(entries[4].Event.Modifiers & HostEvent::Mod_Shift, HostEvent::Mod_Shift) << "shift still held";
    EXPECT_EQ(entries[4].Event.Key.AsciiCode, uint8_t('a'));
    EXPECT_EQ(entries[4].Event.Key.WcharCode, 0u) << "the character is typed by its TextInput entry only";
    EXPECT_EQ(entries[5].Event.Key.KeyCode, 101u);
    EXPECT_EQ(entries[6].Event.Character.WcharCode, 0xE9u);
    EXPECT_EQ(entries[7].AssertCursor, "Hand");
    EXPECT_EQ(entries[8].What, InputEntry::Kind::Inert);
    EXPECT_EQ(entries[9].Event.Type, HostEvent::KillFocus);
    EXPECT_EQ(entries[10].What, InputEntry::Kind::Event);
    EXPECT_EQ(entries[10].Event.Type, HostEvent::Char);
    EXPECT_EQ(entries[10].Event.Character.WcharCode, 13u);
    EXPECT_EQ(entries[11].What, InputEntry::Kind::Inert);
}

TEST(InputScript, MalformedFilesSayWhy)
{
    const struct Case
    {
        const char* text;
        const char* why;
    } cases[] = {
        {"[", "not JSON"},
        {"{}", "the input must be an array of entries"},
        {R"([{"type": "Jump"}])", "entry 0: unknown entry type \"Jump\""},
        {R"([{"type": "Wait"}, {"type": "MouseDown", "pos": [1]}])", "entry 1: \"pos\" must be [x, y]"},
        {R"([{"type": "MouseUp", "pos": [1, 2], "btn": "Thumb"}])",
         "entry 0: \"btn\" must be Left, Right or Middle"},
        {R"([{"type": "KeyDown", "key": "Hyper"}])", "entry 0: unknown key \"Hyper\""},
        {R"([{"type": "Wait", "assert_handled": true}])", "entry 0: \"assert_handled\" must be"},
        {R"([7])", "entry 0: an entry must be an object"},
    };
    for (const Case& c : cases)
    {
        std::vector<InputEntry> entries;
        std::string why;
        EXPECT_FALSE(ParseInputScript(c.text, entries, why)) << c.text;
        EXPECT_EQ(why.rfind(c.why, 0), 0u) << c.text << ": " << why;
    }
}

class InputReplay : public LsTest::KernelFixture
{
};

TEST_F(InputReplay, EntriesGoBetweenFramesAndFailedAssertionsArePrinted)
{
    LsTest::MovieFrame f;
    f.Blocks.push_back(LsTest::TimelineClassBlock("Main", {"start"}, {{"one"}, {"two"}, {"three"}}));
    f.MainClass = "Main";
    std::vector<LsTest::MovieFrame> frames = {f, LsTest::MovieFrame(), LsTest::MovieFrame()};
    const std::vector<uint8_t> movie = LsTest::ScriptMovie(frames);

    std::vector<InputEntry> input;
    std::string why;
    ASSERT_TRUE(ParseInputScript(R"([
        {"type": "MouseMove", "pos": [5, 5]},
        {"type": "MouseDown", "pos": [5, 5], "btn": "Left", "assert_handled": {"value": false, "message": "not taken"}},
        {"type": "Wait"},
        {"type": "MouseUp", "pos": [5, 5], "btn": "Left", "assert_handled": {"value": true, "message": "taken"}}
    ])",
                                 input, why))
        << why;
    char* text = nullptr;
    size_t size = 0;
    ScriptRunnerOptions options;
    options.Frames = 3;
    options.Input = &input;
    options.Out = open_memstream(&text, &size);
    options.Err = std::tmpfile();
    ASSERT_TRUE(options.Out && options.Err);
    int exit = -1;
    {
        ScriptRunner runner(options);
        exit = runner.RunBytes(movie.data(), movie.size(), "input movie");
    }
    std::fclose(options.Out);
    std::fclose(options.Err);
    const std::string out(text, size);
    std::free(text);
    EXPECT_EQ(exit, ScriptRunner::Exit_Ok);
    // The movie takes every mouse entry: the assertion that it would not fails, before the wait's frame.
    EXPECT_EQ(out, "start\none\ninput assertion failed: not taken\ntwo\nthree\n");
}

// Whole runs play every wait, past their frames if need be, and hand over the entries after the
// last one; a stepped run replays the same input the same way, each entry right after the frame
// before it.
TEST_F(InputReplay, SteppedRunsReplayInputAsWholeRunsDo)
{
    LsTest::MovieFrame f;
    f.Blocks.push_back(LsTest::TimelineClassBlock("Main", {"start"}, {{"one"}, {"two"}, {"three"}}));
    f.MainClass = "Main";
    std::vector<LsTest::MovieFrame> frames = {f, LsTest::MovieFrame(), LsTest::MovieFrame()};
    const std::vector<uint8_t> movie = LsTest::ScriptMovie(frames);
    // The movie takes every mouse entry, so each assertion that it would not prints its message.
    const struct
    {
        const char* Input;
        uint32_t Frames;
        const char* Out;
        const char* AfterFirst; // a stepped run's output after its first frame
    } cases[] = {
        {R"([{"type": "MouseDown", "pos": [5, 5], "btn": "Left", "assert_handled": {"value": false, "message": "a"}},
             {"type": "Wait"}, {"type": "Wait"}])",
         1, "start\none\ninput assertion failed: a\ntwo\nthree\n", "start\none\ninput assertion failed: a\n"},
        {R"([{"type": "Wait"},
             {"type": "MouseDown", "pos": [5, 5], "btn": "Left", "assert_handled": {"value": false, "message": "last"}}])",
         1, "start\none\ntwo\ninput assertion failed: last\n", "start\none\n"},
        {R"([{"type": "Wait"},
             {"type": "MouseDown", "pos": [5, 5], "btn": "Left", "assert_handled": {"value": false, "message": "b"}}])",
         3, "start\none\ntwo\ninput assertion failed: b\nthree\n", "start\none\n"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.Input);
        std::vector<InputEntry> input;
        std::string why;
        ASSERT_TRUE(ParseInputScript(c.Input, input, why)) << why;
        for (const bool stepped : {false, true})
        {
            SCOPED_TRACE(stepped ? "stepped" : "whole");
            char* text = nullptr;
            size_t size = 0;
            ScriptRunnerOptions options;
            options.Frames = c.Frames;
            options.Input = &input;
            options.Out = open_memstream(&text, &size);
            options.Err = std::tmpfile();
            ASSERT_TRUE(options.Out && options.Err);
            int exit = -1;
            {
                ScriptRunner runner(options);
                if (!stepped)
                    exit = runner.RunBytes(movie.data(), movie.size(), "input movie");
                else
                {
                    EXPECT_FALSE(runner.HasInputWaits());
                    ASSERT_EQ(runner.BeginSwf(movie.data(), movie.size(), "input movie"),
                              ScriptRunner::Exit_Ok);
                    uint32_t played = 0;
                    while ((played < c.Frames || runner.HasInputWaits()) && runner.StepSwf())
                    {
                        // What goes to the movie after a frame is there before the next one.
                        if (++played > 1) continue;
                        std::fflush(options.Out);
                        EXPECT_EQ(std::string(text, size), c.AfterFirst);
                    }
                    runner.FinishInput();
                    exit = runner.EndSwf();
                }
            }
            std::fclose(options.Out);
            std::fclose(options.Err);
            const std::string out(text, size);
            std::free(text);
            EXPECT_EQ(exit, ScriptRunner::Exit_Ok);
            EXPECT_EQ(out, c.Out);
        }
    }
}

} // namespace
