// Recorded input files: what they turn into, how malformed ones are refused, and their replay
// between a movie's frames with the assertions they carry.
#include "fx/as3/runner/InputScript.h"
#include "fx/as3/runner/ScriptRunner.h"

#include "tests/fx/as3/runner/ScriptBlocks.h"
#include "tests/fx/as3/support/AbcAssembler.h"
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

// One list covers the entry types, and each JSON entry yields one InputEntry, so the indexes below
// are positions in the JSON array. Key state carries on from entry to entry: the LeftShift pressed
// at index 3 is not released, which is why it shows in the modifiers at index 4.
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
    // The count is asserted before any indexing, since a shorter list would make the lines below
    // read past its end.
    ASSERT_EQ(entries.size(), 12u);
    EXPECT_EQ(entries[0].Event.Type, HostEvent::MouseMove);
    EXPECT_EQ(entries[0].Event.Mouse.Y, 20.0f);
    EXPECT_EQ(entries[1].Event.Mouse.Button, 1u);
    // An "assert_handled" object is split over three fields: its presence sets AssertHandled, its
    // value goes to ExpectHandled and its message to Message. A value of false is therefore a real
    // expectation that the event is not taken, not the lack of one.
    EXPECT_TRUE(entries[1].AssertHandled);
    EXPECT_FALSE(entries[1].ExpectHandled);
    EXPECT_EQ(entries[1].Message, "m");
    EXPECT_EQ(entries[2].What, InputEntry::Kind::Wait);
    EXPECT_EQ(entries[3].Event.Key.KeyCode, 16u);
    // The key code comes from the upper case letter, 65 for "a", while AsciiCode keeps the
    // character as recorded, 97.
    EXPECT_EQ(entries[4].Event.Key.KeyCode, uint32_t('A'));
    EXPECT_EQ(entries[4].Event.Modifiers & HostEvent::Mod_Shift, HostEvent::Mod_Shift) << "shift still held";
    EXPECT_EQ(entries[4].Event.Key.AsciiCode, uint8_t('a'));
    EXPECT_EQ(entries[4].Event.Key.WcharCode, 0u) << "the character is typed by its TextInput entry only";
    // Numpad digits have their own key codes, counted from 96 for 0, so 5 gives 96 + 5 = 101 and
    // not the 53 of the digit row.
    EXPECT_EQ(entries[5].Event.Key.KeyCode, 101u);
    // The raw string literal leaves the escape to the JSON parser, which must turn it into the
    // single character 0xE9 rather than its UTF-8 bytes.
    EXPECT_EQ(entries[6].Event.Character.WcharCode, 0xE9u);
    EXPECT_EQ(entries[7].AssertCursor, "Hand");
    EXPECT_EQ(entries[8].What, InputEntry::Kind::Clipboard);
    EXPECT_EQ(entries[8].Text, u"x");
    EXPECT_EQ(entries[9].Event.Type, HostEvent::KillFocus);
    // Enter is the odd one among the text controls tested here: it becomes one typed character,
    // 13, while Backspace in the next entry becomes a list of key presses.
    EXPECT_EQ(entries[10].What, InputEntry::Kind::Event);
    EXPECT_EQ(entries[10].Event.Type, HostEvent::Char);
    EXPECT_EQ(entries[10].Event.Character.WcharCode, 13u);
    EXPECT_EQ(entries[11].What, InputEntry::Kind::Keys);
}

// A text command is the key presses that give it; the modifiers it needs are pressed around it
// unless recorded keys already hold them.
// A wheel entry has no position: it turns where the last mouse entry left the pointer, so that it
// reaches the object under the pointer, not the stage's corner.
TEST(InputScript, TheWheelTurnsAtThePointer)
{
    std::vector<InputEntry> entries;
    std::string why;
    ASSERT_TRUE(ParseInputScript(R"([
        {"type": "MouseWheel", "lines": 1},
        {"type": "MouseMove", "pos": [30, 40]},
        {"type": "MouseWheel", "lines": -2},
        {"type": "MouseDown", "pos": [5, 6], "btn": "Left"},
        {"type": "MouseWheel", "lines": 3}
    ])",
                                 entries, why))
        << why;
    ASSERT_EQ(entries.size(), 5u);
    const struct
    {
        // Index of a wheel entry in the parsed list; the mouse entries that move the pointer sit
        // between them at 1 and 3.
        size_t Entry;
        float X, Y, Delta;
    } wheels[] = {{0, 0, 0, 1}, {2, 30, 40, -2}, {4, 5, 6, 3}};
    // With no mouse entry before it the wheel turns at 0, 0. The second takes 30, 40 from the move
    // and the third 5, 6 from the button press, so a press places the pointer too. The delta is
    // the recorded line count with its sign, as in -2.
    for (const auto& w : wheels)
    {
        const HostEvent& e = entries[w.Entry].Event;
        EXPECT_EQ(e.Type, HostEvent::MouseWheel);
        EXPECT_EQ(e.Mouse.X, w.X) << w.Entry;
        EXPECT_EQ(e.Mouse.Y, w.Y) << w.Entry;
        EXPECT_EQ(e.Mouse.WheelDelta, w.Delta) << w.Entry;
    }
}

// Each case parses the optional earlier entries and one command, then compares the command's key
// events one by one. The earlier entries matter because a modifier they hold down is not pressed
// again by the command, and is not released by it either.
TEST(InputScript, TextControlsBecomeTheirKeys)
{
    constexpr uint8_t S = HostEvent::Mod_Shift, C = HostEvent::Mod_Control;
    struct Key
    {
        bool Down;
        uint32_t Code;
        // The modifiers held once this event has happened: pressing control (17) already reports
        // C, and releasing it reports 0. In SelectLeftDocument they run C, S|C, S|C, S|C, C, 0, as
        // shift is released before control.
        uint8_t Modifiers;
    };
    const struct Case
    {
        // It is pasted straight in front of the command within the JSON array, so unless it is
        // empty it must end with a comma.
        const char* Before; // entries ahead of the command
        const char* Code;
        // The expected events in order; an empty list stands for a command that is accepted but
        // does nothing.
        std::vector<Key> Keys;
    } cases[] = {
        {"", "Backspace", {{true, 8, 0}, {false, 8, 0}}},
        {"", "Delete", {{true, 46, 0}, {false, 46, 0}}},
        {"", "MoveLeft", {{true, 37, 0}, {false, 37, 0}}},
        {"", "MoveRightDocument", {{true, 17, C}, {true, 35, C}, {false, 35, C}, {false, 17, 0}}},
        {"", "SelectRight", {{true, 16, S}, {true, 39, S}, {false, 39, S}, {false, 16, 0}}},
        {R"({"type": "KeyDown", "key": "RightShift"},)", "SelectLeft", {{true, 37, S}, {false, 37, S}}},
        {"",
         "SelectLeftDocument",
         {{true, 17, C},
          {true, 16, S | C},
          {true, 36, S | C},
          {false, 36, S | C},
          {false, 16, C},
          {false, 17, 0}}},
        {"", "SelectAll", {{true, 17, C}, {true, 65, C}, {false, 65, C}, {false, 17, 0}}},
        {R"({"type": "KeyDown", "key": "LeftControl"},)", "Paste", {{true, 86, C}, {false, 86, C}}},
        {R"({"type": "KeyDown", "key": "LeftControl"}, {"type": "KeyUp", "key": "LeftControl"},)",
         "Copy",
         {{true, 17, C}, {true, 67, C}, {false, 67, C}, {false, 17, 0}}},
        {"", "Cut", {{true, 17, C}, {true, 88, C}, {false, 88, C}, {false, 17, 0}}},
        {"", "Frobnicate", {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Code);
        const std::string text =
            std::string("[") + c.Before + R"({"type": "TextControl", "code": ")" + c.Code + "\"}]";
        std::vector<InputEntry> entries;
        std::string why;
        ASSERT_TRUE(ParseInputScript(text, entries, why)) << why;
        // The command is the last element of the array, so back() finds it however many entries
        // came before it.
        const InputEntry& command = entries.back();
        // An unknown command such as "Frobnicate" still parses and becomes Inert. An unknown entry
        // type or key name, in contrast, makes the whole parse fail.
        EXPECT_EQ(command.What, c.Keys.empty() ? InputEntry::Kind::Inert : InputEntry::Kind::Keys);
        // Equal sizes are required before the loop, which indexes both lists with the same i.
        ASSERT_EQ(command.Keys.size(), c.Keys.size());
        for (size_t i = 0; i < c.Keys.size(); ++i)
        {
            SCOPED_TRACE(i);
            const HostEvent& e = command.Keys[i];
            EXPECT_EQ(e.Type, c.Keys[i].Down ? HostEvent::KeyDown : HostEvent::KeyUp);
            EXPECT_EQ(e.Key.KeyCode, c.Keys[i].Code);
            EXPECT_EQ(e.Modifiers, c.Keys[i].Modifiers);
            EXPECT_EQ(e.Key.WcharCode, 0u) << "a command types no character";
        }
    }
    // The modifiers a command pressed are up again for the entries after it.
    std::vector<InputEntry> entries;
    std::string why;
    ASSERT_TRUE(ParseInputScript(R"([{"type": "TextControl", "code": "SelectAll"},
                                     {"type": "KeyDown", "key": {"Char": "b"}}])",
                                 entries, why))
        << why;
    // SelectAll held control for its own "A" press. Had its release not been recorded in the
    // parser's key state, the "b" press would report control here.
    EXPECT_EQ(entries[1].Event.Modifiers, 0u);
}

TEST(InputScript, ClipboardTextIsUtf16)
{
    std::vector<InputEntry> entries;
    std::string why;
    ASSERT_TRUE(ParseInputScript(R"([{"type": "SetClipboardText", "text": "a\u00e9\ud83d\ude00"},
                                     {"type": "SetClipboardText", "text": ""}])",
                                 entries, why))
        << why;
    EXPECT_EQ(entries[0].Text, u"a\u00e9\U0001F600");
    // An empty text is a valid clipboard entry and must not be taken for a missing "text", which
    // the parser refuses.
    EXPECT_EQ(entries[1].What, InputEntry::Kind::Clipboard);
    EXPECT_TRUE(entries[1].Text.empty());
}

// Each case must be refused with a reason that names the failing entry, counted from 0: the valid
// Wait in front of the short "pos" makes that one "entry 1". Errors about the file as a whole
// carry no entry number.
TEST(InputScript, MalformedFilesSayWhy)
{
    const struct Case
    {
        const char* text;
        // Only the start of the expected reason, so the parser may add details after it.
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
        {R"([{"type": "TextControl", "code": 5}])", "entry 0: \"code\" must be a string"},
        {R"([{"type": "SetClipboardText"}])", "entry 0: \"text\" must be a string"},
    };
    for (const Case& c : cases)
    {
        std::vector<InputEntry> entries;
        std::string why;
        EXPECT_FALSE(ParseInputScript(c.text, entries, why)) << c.text;
        // rfind with start position 0 can match only at the very beginning, so a result of 0 means
        // that the reason starts with the expected text; otherwise it gives npos.
        EXPECT_EQ(why.rfind(c.why, 0), 0u) << c.text << ": " << why;
    }
}

class InputReplay : public LsTest::KernelFixture
{
};

// Entries ahead of a Wait are handed over after the frame just played, and the Wait lets the next
// frame play. The failed assertion on the press thus prints between "one" and "two". The release
// after the Wait is expected to be taken and is, so it prints nothing.
TEST_F(InputReplay, EntriesGoBetweenFramesAndFailedAssertionsArePrinted)
{
    LsTest::MovieFrame f;
    f.Blocks.push_back(LsTest::TimelineClassBlock("Main", {"start"}, {{"one"}, {"two"}, {"three"}}));
    f.MainClass = "Main";
    // Only the first frame carries the class block and the main class name. The two empty frames
    // make the timeline long enough for the scripts that trace "two" and "three".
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
    // open_memstream allocates and grows the buffer itself. text and size are dependable only
    // after a flush or close, and the buffer has to be released with free.
    options.Out = open_memstream(&text, &size);
    options.Err = std::tmpfile();
    ASSERT_TRUE(options.Out && options.Err);
    int exit = -1;
    {
        // The inner scope destroys the runner before the streams are closed, so that it does not
        // outlive the files its options point to.
        ScriptRunner runner(options);
        exit = runner.RunBytes(movie.data(), movie.size(), "input movie");
    }
    std::fclose(options.Out);
    std::fclose(options.Err);
    // The bytes are copied after fclose has settled text and size, and before free takes the
    // buffer away.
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
        // The frames asked for, a minimum rather than a limit: with 1 here and two waits in the
        // first case, three frames play. In the last case 3 is more than the input needs, so
        // "three" plays after the input is used up.
        uint32_t Frames;
        const char* Out;
        // It holds the assertion message only when a mouse entry comes before the first Wait. The
        // cases that start with a Wait have nothing to hand over yet, so it ends at "one".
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
        // Both ways of running use the same parsed entries and the same expected output, so a
        // difference between them shows as a failure under one of the two trace names.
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
                    // Each input here has at least one Wait, yet none is reported until a movie
                    // has begun.
                    EXPECT_FALSE(runner.HasInputWaits());
                    ASSERT_EQ(runner.BeginSwf(movie.data(), movie.size(), "input movie"),
                              ScriptRunner::Exit_Ok);
                    uint32_t played = 0;
                    // The frame count and the pending waits are tested first, because StepSwf
                    // plays a frame as a side effect and must not be called once both are done.
                    // With Frames at 1 and two waits, the waits keep the loop going for frames two
                    // and three. A false StepSwf ends it as well.
                    while ((played < c.Frames || runner.HasInputWaits()) && runner.StepSwf())
                    {
                        // What goes to the movie after a frame is there before the next one.
                        if (++played > 1) continue;
                        // The stream stays open for the later frames, so a flush is needed here to
                        // bring text and size up to date.
                        std::fflush(options.Out);
                        EXPECT_EQ(std::string(text, size), c.AfterFirst);
                    }
                    // A whole run hands over what follows the last wait by itself. A stepping
                    // caller asks for it, after its last step and before EndSwf ends the run and
                    // gives the exit code.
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

// A main class with a focused input field holding "abcd" that traces, every frame, the field's
// text and selection as "TEXT BEGIN END".
std::vector<uint8_t> InputFieldMovie()
{
    auto block = LsTest::ConstructorClassBlock(
        "Main",
        [](LsTest::AbcAssembler& a, LsTest::AbcBytes& code, LsTest::AbcTraits& traits)
        {
            const uint32_t field = a.PublicName("TextField", "flash.text");
            const uint32_t tf = a.PublicName("tf");
            // The field needs a slot on the instance: the constructor keeps it in local 1, which
            // is gone by the time the frame listener runs and reads this.tf.
            traits.push_back(LsTest::AbcTraitLayout::Slot(tf, 0, 0));
            code.U8(0x5d).U30(field).U8(0x4a).U30(field).U30(0).U8(0xd5); // tf = new TextField()
            // A text field is not editable by default. Its type must be "input" for key presses to
            // change the text.
            code.U8(0xd1).U8(0x2c).U30(a.String("input")).U8(0x61).U30(a.PublicName("type"));
            code.U8(0xd1).U8(0x2c).U30(a.String("abcd")).U8(0x61).U30(a.PublicName("text"));
            code.U8(0xd0).U8(0xd1).U8(0x4f).U30(a.PublicName("addChild")).U30(1);
            code.U8(0xd0).U8(0xd1).U8(0x68).U30(tf); // this.tf = tf
            // this.stage.focus = tf. Key input goes to the focused object, so without this the
            // commands would leave the field unchanged.
            code.U8(0xd0).U8(0x66).U30(a.PublicName("stage")).U8(0xd1).U8(0x61).U30(a.PublicName("focus"));
            // onFrame(e): trace(tf.text + " " + tf.selectionBeginIndex + " " + tf.selectionEndIndex)
            const uint32_t trace = a.PublicName("trace");
            LsTest::AbcBytes step;
            // The object that has trace is pushed first and stays at the bottom of the stack while
            // the text is built above it; the call at the end takes both.
            step.U8(0xd0).U8(0x30).U8(0x5d).U30(trace);
            step.U8(0xd0).U8(0x66).U30(tf).U8(0x66).U30(a.PublicName("text"));
            for (const char* member : {"selectionBeginIndex", "selectionEndIndex"})
            {
                // The value so far is a string, so both additions concatenate and the index is
                // turned into text: "abcd" becomes "abcd ", then "abcd 0".
                step.U8(0x2c).U30(a.String(" ")).U8(0xa0);
                step.U8(0xd0).U8(0x66).U30(tf).U8(0x66).U30(a.PublicName(member)).U8(0xa0);
            }
            step.U8(0x4f).U30(trace).U30(1).U8(0x47);
            LsTest::ListenEveryFrame(a, code, traits, step, 4);
        },
        4, 2);
    LsTest::MovieFrame frame;
    // The movie has a single frame; the further frame in which the listener traces comes from the
    // Wait that the test puts at the end of its input.
    frame.Blocks.push_back(block);
    frame.MainClass = "Main";
    return LsTest::ScriptMovie({frame});
}

// Text commands and the clipboard reach the focused field as a user's keys would.
TEST_F(InputReplay, TextCommandsEditTheFocusedField)
{
    // The cases share one movie, but each gets its own runner and so starts with "abcd" and the
    // cursor at 0. In the Cut case, SelectLeft has nowhere to go and two SelectRight take "ab".
    // Cut leaves "cd", and pasting at the end gives "cdab" with the cursor at 4.
    const std::vector<uint8_t> movie = InputFieldMovie();
    const struct
    {
        const char* Commands; // text controls, each entry {"type": "TextControl", "code": ...}
        // Null adds no clipboard entry. In the Copy and Cut cases the text is set to "unused"
        // first, so that a paste shows whether the command replaced it.
        const char* Clipboard;
        const char* Field; // the last frame's trace
    } cases[] = {
        {"", nullptr, "abcd 0 0"},
        {"MoveRightDocument Backspace", nullptr, "abc 3 3"},
        {"MoveRight MoveRight Delete", nullptr, "abd 2 2"},
        {"MoveRightDocument SelectLeft SelectLeft", nullptr, "abcd 2 4"},
        // A first selection grows from the cursor.
        {"SelectRight", nullptr, "abcd 0 1"},
        {"SelectRight SelectRight SelectLeft", nullptr, "abcd 0 1"},
        {"SelectRight SelectRight MoveRight", nullptr, "abcd 2 2"},
        {"MoveRight SelectRightDocument", nullptr, "abcd 1 4"},
        {"MoveRightDocument MoveLeftDocument", nullptr, "abcd 0 0"},
        {"SelectAll Backspace", nullptr, " 0 0"},
        {"MoveRightDocument Paste", "xy", "abcdxy 6 6"},
        {"SelectAll Paste", "z", "z 1 1"},
        {"SelectAll Copy MoveRightDocument Paste", "unused", "abcdabcd 8 8"},
        {"SelectLeft SelectRight SelectRight Cut MoveRightDocument Paste", "unused", "cdab 4 4"},
        {"Frobnicate", nullptr, "abcd 0 0"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.Commands);
        std::string json = "[";
        // The clipboard entry goes ahead of the commands, so a Paste among them finds its text.
        if (c.Clipboard)
            json += std::string(R"({"type": "SetClipboardText", "text": ")") + c.Clipboard + "\"},";
        const std::string commands = c.Commands;
        for (size_t at = 0; at < commands.size();)
        {
            // For the last word find gives npos, which min cuts to the length. "MoveRight Delete"
            // has 16 characters: the words end at 9 and 16, and at becomes 10, then 17, which ends
            // the loop. An empty string does not enter it.
            const size_t end = std::min(commands.find(' ', at), commands.size());
            json += R"({"type": "TextControl", "code": ")" + commands.substr(at, end - at) + "\"},";
            at = end + 1;
        }
        // The closing Wait plays the frame that traces the result. It also follows the comma that
        // each earlier entry ends with, so the array stays valid JSON even without commands.
        json += R"({"type": "Wait"}])";
        std::vector<InputEntry> input;
        std::string why;
        ASSERT_TRUE(ParseInputScript(json, input, why)) << why;
        char* text = nullptr;
        size_t size = 0;
        ScriptRunnerOptions options;
        options.Input = &input;
        options.Out = open_memstream(&text, &size);
        options.Err = std::tmpfile();
        ASSERT_TRUE(options.Out && options.Err);
        {
            ScriptRunner runner(options);
            EXPECT_EQ(runner.RunBytes(movie.data(), movie.size(), "field movie"), ScriptRunner::Exit_Ok);
        }
        std::fclose(options.Out);
        std::fclose(options.Err);
        const std::string out(text, size);
        std::free(text);
        // The listener comes after the first frame's enterFrame: only the wait's frame traces.
        EXPECT_EQ(out, std::string(c.Field) + "\n");
    }
}

} // namespace
