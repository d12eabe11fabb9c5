// MovieClip on a movie of the movie root: jumps by number, numeric text, label and scene, the queue
// run that makes the target frame's scripts run before a jump returns, scenes and labels, and the
// frame-script table.
#include "DisplayMovieFixture.h"

#include "fx/Value.h"
#include "fx/as3/classes/flash/display/MovieClip.h"
#include "fx/core/InteractiveObject.h"

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

namespace DisplayTest
{
namespace
{

// The main timeline (class Main, a MovieClip): 14 frames in two scenes, "Scene 1" from frame 0 and
// "Two" from frame 11; labels "Alpha" (frame 2), "1+2" (frame 3) and "Beta" (frame 12), and "Gamma"
// (frame 5) in the scene data only. Character 5
// is a 3-frame sprite with the label "Mixed" on frame 1, the symbol of class OfMovieClip.
std::vector<uint8_t> TimelineMovie()
{
    // FileAttributes comes first, as the SWF format expects. The scene and label data follow,
    // ahead of the frames they describe.
    LsTest::SwfWriter tags;
    tags.FileAttributes(0x08);
    // Offsets are 0-based, and a scene's length follows from the next offset or the movie's end:
    // "Scene 1" has 11 - 0 = 11 frames and "Two" has 14 - 11 = 3. Labels are given by absolute
    // frame, not relative to their scene.
    tags.SceneAndFrameLabelData({{0, "Scene 1"}, {11, "Two"}},
                                {{2, "Alpha"}, {3, "1+2"}, {5, "Gamma"}, {12, "Beta"}});
    // One writer per sprite frame. Only the second holds a label, which puts "Mixed" on 0-based
    // frame 1, the script's frame 2.
    LsTest::SwfWriter first, second, third;
    second.FrameLabel("Mixed");
    tags.Sprite(5, 3, {first, second, third}, true);
    LsTest::SwfWriter symbols;
    // Two entries follow the count. Id 0 binds its class to the main timeline, id 5 to the sprite
    // defined above.
    symbols.U16(2).U16(0).String("Main").U16(5).String("OfMovieClip");
    tags.Tag(76, symbols.Data, true);
    for (const std::vector<uint8_t>& block :
         {LsTest::TimelineClassBlock("Main", {}, {}), SubclassBlock("MovieClip"), SubclassBlock("Sprite")})
    {
        // Each block travels in a tag of its own, behind a flags word and a name.
        LsTest::SwfWriter body;
        body.U32(0).String("").Raw(block);
        tags.Tag(82, body.Data, true);
    }
    // A label tag belongs to the frame closed by the next ShowFrame, so it has to be written
    // first. Frame 5 gets no tag: "Gamma" can be found only through the scene data.
    for (uint32_t frame = 0; frame < 14; ++frame)
    {
        if (frame == 2) tags.FrameLabel("Alpha");
        if (frame == 3) tags.FrameLabel("1+2");
        if (frame == 12) tags.FrameLabel("Beta");
        tags.ShowFrame();
    }
    tags.End();
    LsTest::MovieLayout layout;
    // Must agree with the number of ShowFrame tags written above; the tests read it back as
    // totalFrames.
    layout.FrameCount = 14;
    return LsTest::BuildMovie(layout, tags.Data);
}

// A host function that calls back into the test.
class Callback final : public Fx::FunctionHandler
{
public:
    // Bodies mostly capture test locals by reference, so a script must not run after those locals
    // are gone. Arguments of the script call are dropped.
    explicit Callback(std::function<void()> body) : Body(std::move(body)) {}
    void Call(const Params&) override { Body(); }
    std::function<void()> Body;
};

// Holds the helpers shared by the timeline tests. A derived fixture overrides MovieBytes again to
// run the same helpers on another movie.
class MovieClipClass : public DisplayMovieFixture
{
protected:
    std::vector<uint8_t> MovieBytes() override { return TimelineMovie(); }

    // Wraps the body twice: first as a host function held by an Fx::Value, then as the AS3 value
    // that scripts and addFrameScript take. Calling that value ends in Callback::Call.
    Value Function(std::function<void()> body)
    {
        Ptr<Callback> handler;
        handler.Adopt(new Callback(std::move(body)));
        Fx::Value host;
        Root().CreateFunction(&host, handler.GetPtr(), nullptr);
        Value made;
        Root().FxValue2ASValue(host, made);
        return made;
    }
    // The cast is unchecked, so the clip must be backed by a sprite; a Scene or a FrameLabel must
    // not be passed.
    Fx::Sprite* SpriteOf(const Value& clip) { return static_cast<Fx::Sprite*>(RuntimeOf(clip)); }
    // The 1-based absolute frame as a script sees it: the second frame of scene "Two" reads 13,
    // not 2. Frame-script tables count from 0, so frame 5 here is entry 4 there.
    int Frame(const Value& clip) { return int(Number(Get(clip, "currentFrame"))); }
    bool Playing(const Value& clip)
    {
        return SpriteOf(clip)->GetPlayState() == Fx::InteractiveObject::State_Playing;
    }
};

// Text is tried as a number before it is taken as a label, and labels are looked up in one scene:
// the named one, or else the current one. A jump that raises must leave both the frame and the
// play state as they were.
TEST_F(MovieClipClass, JumpsResolveNumbersNumericTextLabelsAndScenes)
{
    const Value main = MainTimeline();
    ASSERT_EQ(Number(Get(main, "totalFrames")), 14);
    // From and To are 1-based while the movie's labels are 0-based: "Alpha" on 2 gives To 3, "1+2"
    // on 3 gives 4, "Gamma" on 5 gives 6 and "Beta" on 12 gives 13.
    struct Case
    {
        const char* Name;
        int From;
        const char* Method;
        Value Frame;
        // Unset means the call passes one argument, which is not the same as passing a scene name
        // that matches nothing.
        std::optional<const char*> Scene;
        int To; // the frame after the call (the start frame when it raised)
        Thrown Error;
    } cases[] = {
        {"frame 1 on frame 1 stops there", 1, "gotoAndStop", Int(1), {}, 1, {}},
        {"0 is frame 1", 5, "gotoAndPlay", Int(0), {}, 1, {}},
        {"negative is frame 1", 5, "gotoAndPlay", Int(-3), {}, 1, {}},
        {"past the end is the last frame", 1, "gotoAndPlay", Int(1000), {}, 14, {}},
        {"digits", 1, "gotoAndStop", Str("5"), {}, 5, {}},
        {"a blank before digits", 1, "gotoAndStop", Str(" 5"), {}, 5, {}},
        {"a blank after digits", 1, "gotoAndStop", Str("5 "), {}, 1, {"ArgumentError", 2109}},
        {"two signs", 1, "gotoAndStop", Str("+-5"), {}, 1, {"ArgumentError", 2109}},
        {"a sign after a digit makes a label", 1, "gotoAndStop", Str("1+2"), {}, 4, {}},
        {"labels in any case", 1, "gotoAndStop", Str("aLPHA"), {}, 3, {}},
        {"an unknown label", 1, "gotoAndStop", Str("Delta"), {}, 1, {"ArgumentError", 2109}},
        {"a label of the scene data only", 1, "gotoAndStop", Str("gamma"), {}, 6, {}},
        {"the empty text", 1, "gotoAndStop", Str(""), {}, 1, {"ArgumentError", 2109}},
        {"a scene by its exact name", 1, "gotoAndStop", Str("Alpha"), "Scene 1", 3, {}},
        {"scene names are not folded", 1, "gotoAndStop", Str("Alpha"), "scene 1", 1, {"ArgumentError", 2108}},
        {"numbers ignore the scene", 1, "gotoAndStop", Int(3), "Nowhere", 3, {}},
        {"another scene's label alone", 1, "gotoAndStop", Str("Beta"), {}, 1, {"ArgumentError", 2109}},
        {"another scene's label with its scene", 1, "gotoAndStop", Str("Beta"), "Two", 13, {}},
        {"a label outside the named scene",
         1,
         "gotoAndStop",
         Str("Alpha"),
         "Two",
         1,
         {"ArgumentError", 2109}},
        {"numeric text stays in the scene", 13, "gotoAndStop", Str("5"), {}, 13, {"ArgumentError", 2109}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        // A number ignores scenes, so this reaches any start frame whatever scene the previous
        // case ended in.
        Call(main, "gotoAndStop", {Int(c.From)});
        // The opposite of what the jump sets, so that a change shows.
        Call(main, std::string(c.Method) == "gotoAndStop" ? "play" : "stop");
        // Read after the play or stop above, as this is the state a raising jump has to keep. For
        // "two signs" the clip is playing here and must still be playing after error 2109.
        const bool playingBefore = Playing(main);
        if (c.Scene)
            Call(main, c.Method, {c.Frame, Str(*c.Scene)});
        else
            Call(main, c.Method, {c.Frame});
        // Cases that succeed carry an empty Thrown, so this also checks that they raised nothing.
        EXPECT_EQ(Take(), c.Error);
        EXPECT_EQ(Frame(main), c.To);
        const bool expectPlaying =
            c.Error.Class.empty() ? std::string(c.Method) == "gotoAndPlay" : playingBefore;
        EXPECT_EQ(Playing(main), expectPlaying);
    }
}

// A jump made inside a running frame script does not start a second run of the queue. Its target's
// script joins the run in progress, which finishes before the outer jump returns.
TEST_F(MovieClipClass, TheTargetFramesScriptsRunBeforeTheJumpReturnsNestedOnesInTheSameRun)
{
    const Value main = MainTimeline();
    std::vector<std::string> ran;
    // The inner jump moves the clip to frame 7 at once, but the script of frame 7 waits until this
    // one has ended.
    const Value five = Function(
        [&]
        {
            ran.push_back("5 begins");
            Call(MainTimeline(), "gotoAndStop", {Int(7)});
            ran.push_back("5 ends");
        });
    const Value seven = Function([&] { ran.push_back("7"); });
    const Value one = Function([&] { ran.push_back("1"); });
    // Table frames are 0-based: 4, 6 and 0 are the frames 5, 7 and 1 of the jumps below.
    Call(main, "addFrameScript", {Int(4), five, Int(6), seven, Int(0), one});
    ASSERT_EQ(Take(), Thrown{});
    Call(main, "gotoAndStop", {Int(5)});
    // "7" comes after "5 ends", so it was queued and not nested. The script of frame 1, added in
    // the same call, is not run by this jump.
    EXPECT_EQ(ran, (std::vector<std::string>{"5 begins", "5 ends", "7"}));
    EXPECT_EQ(Frame(main), 7);

    // No frame change: nothing is dropped from the queue and it still runs, so a script made due on
    // the current frame runs now.
    ran.clear();
    // The script of frame 7 has already run, and jumping to the frame the clip is on does not make
    // it due again.
    Call(main, "gotoAndStop", {Int(7)});
    EXPECT_TRUE(ran.empty());
    const Value again = Function([&] { ran.push_back("7 again"); });
    // Replacing the current frame's script makes the new one due without running it; the jump that
    // follows runs it although the frame stays the same.
    Call(main, "addFrameScript", {Int(6), again});
    Call(main, "gotoAndStop", {Int(7)});
    EXPECT_EQ(ran, std::vector<std::string>{"7 again"});
    ran.clear();
    Call(main, "gotoAndStop", {Int(1)});
    EXPECT_EQ(ran, std::vector<std::string>{"1"});
}

// A step at either end of the timeline, or a scene change with no scene left in that direction,
// leaves the clip where it is and raises nothing.
TEST_F(MovieClipClass, StepsAndScenesMoveWithinWhatIsLoaded)
{
    const Value main = MainTimeline();
    // Scene changes land on the first frame of the scene: from 3, nextScene goes to 0-based 11,
    // which is 12 here, and from 13, prevScene goes to 1.
    struct Case
    {
        const char* Name;
        int From;
        const char* Method;
        int To;
        bool Playing;
    } cases[] = {
        {"next frame", 3, "nextFrame", 4, false},
        {"next on the last frame", 14, "nextFrame", 14, false},
        {"previous frame", 3, "prevFrame", 2, false},
        {"previous on frame 1", 1, "prevFrame", 1, false},
        {"next scene", 3, "nextScene", 12, true},
        {"next scene in the last", 13, "nextScene", 13, false},
        {"previous scene", 13, "prevScene", 1, true},
        {"previous scene in the first", 3, "prevScene", 3, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        // Leaves the clip stopped, so a case that ends up playing was started by the scene change
        // itself. When there is no such scene, the clip stays stopped too.
        Call(main, "gotoAndStop", {Int(c.From)});
        Call(main, c.Method);
        EXPECT_EQ(Take(), Thrown{});
        EXPECT_EQ(Frame(main), c.To);
        EXPECT_EQ(Playing(main), c.Playing);
    }
}

// Unlike gotoAndStop and gotoAndPlay, nextScene and prevScene only make the new frame's script due
// and return without running it.
TEST_F(MovieClipClass, ASceneChangeLeavesTheNewFramesScriptToTheNextFrameProcessing)
{
    const Value main = MainTimeline();
    std::vector<int> ran;
    // Both scripts record the frame they see when they run, not merely that they ran.
    const Value twelve = Function([&] { ran.push_back(Frame(MainTimeline())); });
    const Value one = Function([&] { ran.push_back(Frame(MainTimeline())); });
    Call(main, "addFrameScript", {Int(11), twelve, Int(0), one});
    // Starts on a frame without a script, so only the scene changes can make one due.
    Call(main, "gotoAndStop", {Int(3)});
    Call(main, "nextScene");
    EXPECT_TRUE(ran.empty());
    Play(2);
    // The value is 12 although the scene change set the clip playing: the script runs while its
    // own frame is still current.
    EXPECT_EQ(ran, std::vector<int>{12});
    Call(main, "prevScene");
    EXPECT_EQ(ran, std::vector<int>{12});
    Play(2);
    EXPECT_EQ(ran, (std::vector<int>{12, 1}));
}

TEST_F(MovieClipClass, ScenesAndLabelsAreSnapshotsOfTheRecords)
{
    const Value main = MainTimeline();
    const Value scenes = Get(main, "scenes");
    ASSERT_EQ(Number(Get(scenes, "length")), 2);
    const Value two = Get(scenes, "1");
    EXPECT_EQ(Text(Get(Get(scenes, "0"), "name")), "Scene 1");
    // Scene lengths come from the offsets: 11 - 0 = 11 here and 14 - 11 = 3 for "Two".
    EXPECT_EQ(Number(Get(Get(scenes, "0"), "numFrames")), 11);
    EXPECT_EQ(Text(Get(two, "name")), "Two");
    EXPECT_EQ(Number(Get(two, "numFrames")), 3);

    // Frame 13 (0-based 12) is scene Two's second frame.
    Call(main, "gotoAndStop", {Int(13)});
    EXPECT_EQ(Text(Get(Get(main, "currentScene"), "name")), "Two");
    const Value labels = Get(main, "currentLabels");
    // Only the labels of the current scene are listed, so "Alpha", "1+2" and "Gamma" are absent.
    ASSERT_EQ(Number(Get(labels, "length")), 1);
    // A label's frame is 1-based and counts from the start of its scene: 12 - 11 + 1 = 2.
    EXPECT_EQ(Number(Get(Get(labels, "0"), "frame")), 2);
    EXPECT_EQ(Text(Get(Get(labels, "0"), "name")), "Beta");
    EXPECT_EQ(Text(Get(main, "currentFrameLabel")), "Beta");
    // One frame past the label: currentLabel keeps the nearest label at or before the frame, while
    // currentFrameLabel is null unless the frame itself has one.
    Call(main, "gotoAndStop", {Int(14)});
    EXPECT_EQ(Text(Get(main, "currentLabel")), "Beta");
    EXPECT_EQ(Text(Get(main, "currentFrameLabel")), "null");
    // Frame 2 lies before "Alpha" on frame 3, so there is no label to fall back on.
    Call(main, "gotoAndStop", {Int(2)});
    EXPECT_EQ(Text(Get(main, "currentLabel")), "null");

    // Made by a script: neither a record nor a sprite.
    const Value scene = New("flash.display.Scene");
    EXPECT_EQ(Text(Get(scene, "name")), "");
    EXPECT_EQ(Number(Get(scene, "numFrames")), 0);
    EXPECT_EQ(Number(Get(Get(scene, "labels"), "length")), 0);
    const Value label = New("flash.display.FrameLabel");
    EXPECT_EQ(Number(Get(label, "frame")), -1);
    EXPECT_EQ(Text(Get(label, "name")), "");

    // A clip that is no main timeline has one implicit scene with every label, 1-based.
    const Value clip = New("OfMovieClip");
    ASSERT_EQ(Take(), Thrown{});
    EXPECT_EQ(Number(Get(clip, "totalFrames")), 3);
    const Value implicit = Get(clip, "scenes");
    ASSERT_EQ(Number(Get(implicit, "length")), 1);
    EXPECT_EQ(Text(Get(Get(implicit, "0"), "name")), "");
    EXPECT_EQ(Number(Get(Get(implicit, "0"), "numFrames")), 3);
    const Value clipLabels = Get(clip, "currentLabels");
    ASSERT_EQ(Number(Get(clipLabels, "length")), 1);
    // The only scene starts at frame 0, so 0-based frame 1 becomes 2.
    EXPECT_EQ(Number(Get(Get(clipLabels, "0"), "frame")), 2);
    // A sprite definition's labels match in any case too.
    Call(clip, "gotoAndStop", {Str("mIXED")});
    EXPECT_EQ(Take(), Thrown{});
    EXPECT_EQ(Frame(clip), 2);
}

// Every case starts from a fresh clip, makes its calls in order and then checks the whole table,
// including frames that must have no script.
TEST_F(MovieClipClass, AddFrameScriptKeepsOneEntryPerFrameBelowTheFirstCallsFrameCount)
{
    // Both do nothing because the table is checked by object identity; they only need to be two
    // different functions.
    const Value f = Function([] {}), g = Function([] {});
    const Value text = Str("script");
    // An object whose conversion to a number raises.
    const Value raising = New("Object");
    // Converting the object to a number calls valueOf, which raises. In its case the good pair in
    // front of it, frame 1 with f, is not kept either.
    Set(raising, "valueOf", Function([this] { Vm().ThrowTypeError(AS3::FormatErrorText(1006, Vm())); }));
    struct Case
    {
        const char* Name;
        // Argument lists of successive addFrameScript calls on one clip, as pairs of frame and
        // script. An odd last argument has no partner and is ignored.
        std::vector<std::vector<Value>> Calls;
        std::map<uint32_t, const Value*> Runs; // frame -> the script it runs
        // Whether a table exists, which is more than Runs tells: after "null disables" nothing
        // runs but the table stays, so this is true, while frame 99 alone never creates one and
        // leaves it false.
        bool Has;
        Thrown Error;
    } cases[] = {
        {"pairs sorted by frame", {{Int(2), f, Int(0), g}}, {{0, &g}, {2, &f}}, true, {}},
        {"a later pair replaces",
         {{Int(1), f, Int(1), g}, {Int(2), f}, {Int(1), f}},
         {{1, &f}, {2, &f}},
         true,
         {}},
        {"a pair behind an ignored one", {{Int(99), f, Int(0), g}}, {{0, &g}}, true, {}},
        {"past the end and negative", {{Int(3), f, Int(-1), f, Int(2), g}}, {{2, &g}}, true, {}},
        {"an odd last argument", {{Int(2), f, Int(1)}}, {{2, &f}}, true, {}},
        {"frames convert as numbers", {{Str("2"), f}}, {{2, &f}}, true, {}},
        {"null disables", {{Int(0), f}, {Int(0), Null()}}, {}, true, {}},
        {"undefined and text run nothing", {{Int(1), Undefined(), Int(2), text}}, {}, true, {}},
        {"only past the end", {{Int(99), f}}, {}, false, {}},
        {"no pairs", {{}, {Int(0)}}, {}, false, {}},
        {"a raising conversion installs nothing", {{Int(1), f, raising, g}}, {}, false, {"TypeError", 1006}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        // A clip of the 3-frame symbol: the first call sizes its table for 3 frames.
        const Value clip = New("OfMovieClip");
        ASSERT_EQ(Take(), Thrown{});
        auto* record = dynamic_cast<AS3::instance::MovieClip*>(AS3::Classes::ObjectOf(clip));
        ASSERT_NE(record, nullptr);
        for (const std::vector<Value>& args : c.Calls)
        {
            // The call works on a copy, so the arguments of the case stay as they were written.
            std::vector<Value> argv = args;
            Value result;
            (void)Vm().ExecuteProperty(Name("addFrameScript"), clip, result, unsigned(argv.size()),
                                       argv.data());
        }
        EXPECT_EQ(Take(), c.Error);
        EXPECT_EQ(record->HasFrameScripts(), c.Has);
        // Goes to 3, one past the clip's last frame, where the lookup has to answer false.
        for (uint32_t frame = 0; frame < 4; ++frame)
        {
            Value script;
            const auto expected = c.Runs.find(frame);
            // The lookup answers false for an entry holding null, undefined or text just as for a
            // frame with no entry.
            ASSERT_EQ(record->GetFrameScript(frame, script), expected != c.Runs.end()) << frame;
            if (expected != c.Runs.end())
            {
                EXPECT_EQ(script.GetObject(), expected->second->GetObject()) << frame;
            }
        }
    }
}

// addFrameScript never runs the script itself, even when its frame is the current one.
TEST_F(MovieClipClass, AFrameScriptForTheCurrentFrameRunsAtTheNextFrameProcessing)
{
    const Value main = MainTimeline();
    // Stopping here keeps the clip on frame 1 through both Play calls, so the count shows how
    // often a script runs while its frame stays current.
    Call(main, "gotoAndStop", {Int(1)});
    int runs = 0;
    const Value f = Function([&] { ++runs; });
    Call(main, "addFrameScript", {Int(0), f});
    EXPECT_EQ(runs, 0);
    Play(2);
    // Two frames were played but the script ran once: it becomes due when it is added, not again
    // on each frame the clip stays.
    EXPECT_EQ(runs, 1);
    Call(main, "addFrameScript", {Int(0), Null()});
    Play(2);
    EXPECT_EQ(runs, 1) << "disabled";
}

// Here the outer script was not started by a jump, so the inner jump runs the queue itself and the
// target's script is nested between the two halves of the caller.
TEST_F(MovieClipClass, AJumpFromAFrameScriptRunsTheTargetsScriptBeforeItReturns)
{
    const Value main = MainTimeline();
    std::vector<std::string> ran;
    const Value two = Function(
        [&]
        {
            ran.push_back("2 begins");
            Call(MainTimeline(), "gotoAndStop", {Int(5)});
            ran.push_back("2 ends");
        });
    const Value five = Function([&] { ran.push_back("5"); });
    Call(main, "addFrameScript", {Int(1), two, Int(4), five});
    // Starts playback one frame ahead of the script, so that playing on is what reaches frame 2.
    Call(main, "gotoAndPlay", {Int(1)});
    ASSERT_EQ(Take(), Thrown{});
    // Frame 2's script runs from the frame processing, not from a jump's own run of the queue.
    Play(2);
    EXPECT_EQ(ran, (std::vector<std::string>{"2 begins", "5", "2 ends"}));
    // The jump made by the script wins over the playback that led to it: the clip stays on 5,
    // stopped.
    EXPECT_EQ(Frame(main), 5);
    EXPECT_FALSE(Playing(main));
}

// A 6-frame main timeline without scene data: "First" on frame 0, "Twin" on frames 2 and 4 (the
// later tag moves it), "Left" and "Right" both on frame 3.
std::vector<uint8_t> UnscenedMovie()
{
    LsTest::SwfWriter tags;
    tags.FileAttributes(0x08);
    LsTest::SwfWriter symbols;
    symbols.U16(1).U16(0).String("Main");
    tags.Tag(76, symbols.Data, true);
    LsTest::SwfWriter body;
    body.U32(0).String("").Raw(LsTest::TimelineClassBlock("Main", {}, {}));
    tags.Tag(82, body.Data, true);
    // Keyed by 0-based frame, each with its labels in the order their tags are written.
    const std::map<uint32_t, std::vector<const char*>> labels = {
        {0, {"First"}}, {2, {"Twin"}}, {3, {"Left", "Right"}}, {4, {"Twin"}}};
    for (uint32_t frame = 0; frame < 6; ++frame)
    {
        if (auto at = labels.find(frame); at != labels.end())
            for (const char* label : at->second)
                tags.FrameLabel(label);
        tags.ShowFrame();
    }
    tags.End();
    LsTest::MovieLayout layout;
    layout.FrameCount = 6;
    return LsTest::BuildMovie(layout, tags.Data);
}

// Changes only the movie; the helpers work on its main timeline as before.
class UnscenedTimeline : public MovieClipClass
{
protected:
    std::vector<uint8_t> MovieBytes() override { return UnscenedMovie(); }
};

// Without scene data the main timeline still behaves as one scene for labels and numbers, but no
// name passed as a scene matches it.
TEST_F(UnscenedTimeline, OneImplicitSceneHoldsEveryLabelAndNoSceneNameIsKnown)
{
    const Value main = MainTimeline();
    // The list is empty even though currentScene below returns an object. A clip that is no main
    // timeline lists its implicit scene instead.
    EXPECT_EQ(Number(Get(Get(main, "scenes"), "length")), 0);
    const Value scene = Get(main, "currentScene");
    EXPECT_EQ(Text(Get(scene, "name")), "");
    EXPECT_EQ(Number(Get(scene, "numFrames")), 6);

    // 1-based absolute frames; a repeated label names only its last frame.
    const Value labels = Get(main, "currentLabels");
    // The order of two labels on the same frame is left open, so they are compared as a multiset;
    // a label listed twice would still show.
    std::multiset<std::pair<int, std::string>> listed;
    for (int i = 0, n = int(Number(Get(labels, "length"))); i < n; ++i)
    {
        const Value label = Get(labels, std::to_string(i).c_str());
        listed.emplace(int(Number(Get(label, "frame"))), Text(Get(label, "name")));
    }
    // 0-based 0, 3 and 4 become 1, 4 and 5. "Twin" is missing at 3, its first frame, because the
    // later tag moved it.
    EXPECT_EQ(listed,
              (std::multiset<std::pair<int, std::string>>{{1, "First"}, {4, "Left"}, {4, "Right"}, {5, "Twin"}}));

    struct Case
    {
        const char* Name;
        Value Frame;
        std::optional<const char*> Scene;
        int To;
        Thrown Error;
        // Null skips the check.
        const char* Label; // currentLabel afterwards
    } cases[] = {
        {"a moved label goes to its last frame", Str("tWIN"), {}, 5, {}, "Twin"},
        {"its first frame keeps the label before it", Int(3), {}, 3, {}, "First"},
        {"numeric text anywhere on the timeline", Str("6"), {}, 6, {}, "Twin"},
        {"a label of a shared frame", Str("right"), {}, 4, {}, nullptr},
        {"no scene has a name", Str("First"), "", 1, {"ArgumentError", 2108}, "First"},
        {"not even the default one", Str("First"), "Scene 1", 1, {"ArgumentError", 2108}, "First"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        // Puts each case on "First", which is why the two raising cases expect frame 1 and that
        // label.
        Call(main, "gotoAndStop", {Int(1)});
        if (c.Scene)
        {
            Call(main, "gotoAndStop", {c.Frame, Str(*c.Scene)});
        }
        else
        {
            Call(main, "gotoAndStop", {c.Frame});
        }
        EXPECT_EQ(Take(), c.Error);
        EXPECT_EQ(Frame(main), c.To);
        // Two labels on one frame: either may be the current one.
        if (c.Label)
        {
            EXPECT_EQ(Text(Get(main, "currentLabel")), c.Label);
        }
    }
}

// A one-frame main timeline and character 5 of class OfMovieClip with 200 frames: its frame-script
// table spans several 64-frame words.
std::vector<uint8_t> LongClipMovie()
{
    LsTest::SwfWriter tags;
    tags.FileAttributes(0x08);
    // 200 empty frames fill three words of 64 and leave 8 frames, 192 to 199, in a fourth.
    tags.Sprite(5, 200, std::vector<LsTest::SwfWriter>(200), true);
    LsTest::SwfWriter symbols;
    symbols.U16(2).U16(0).String("Main").U16(5).String("OfMovieClip");
    tags.Tag(76, symbols.Data, true);
    for (const std::vector<uint8_t>& block :
         {LsTest::TimelineClassBlock("Main", {}, {}), SubclassBlock("MovieClip")})
    {
        LsTest::SwfWriter body;
        body.U32(0).String("").Raw(block);
        tags.Tag(82, body.Data, true);
    }
    tags.ShowFrame();
    tags.End();
    LsTest::MovieLayout layout;
    layout.FrameCount = 1;
    return LsTest::BuildMovie(layout, tags.Data);
}

class LongClipTable : public MovieClipClass
{
protected:
    std::vector<uint8_t> MovieBytes() override { return LongClipMovie(); }
};

// The entries sit on both sides of the edges at 64 and 128, and on the first and last frame of the
// clip.
TEST_F(LongClipTable, FrameScriptsAreFoundOnEitherSideOfWordEdges)
{
    const Value f = Function([] {}), g = Function([] {});
    const Value clip = New("OfMovieClip");
    auto* record = dynamic_cast<AS3::instance::MovieClip*>(AS3::Classes::ObjectOf(clip));
    ASSERT_NE(record, nullptr);
    // Frames at and beside the word edges, a null one among them, and a later call joining more.
    std::vector<Value> first = {Int(199), g, Int(0), f, Int(63), g, Int(64), Null(), Int(65), f, Int(127), g};
    // Joins the existing table: frame 64 changes from null to g, 128 and 1 are new, and 126 gets
    // an entry that runs nothing.
    std::vector<Value> second = {Int(128), f, Int(64), g, Int(1), g, Int(126), Undefined()};
    Value result;
    (void)Vm().ExecuteProperty(Name("addFrameScript"), clip, result, unsigned(first.size()), first.data());
    (void)Vm().ExecuteProperty(Name("addFrameScript"), clip, result, unsigned(second.size()), second.data());
    ASSERT_EQ(Take(), Thrown{});
    // The table covers every frame of the clip, not just the span of the frames that were given.
    EXPECT_EQ(record->GetTableFrameCount(), 200u);
    // Frame 126 is absent because its value is undefined. Neighbours such as 0 and 1, 64 and 65,
    // or 127 and 128 hold different functions, so an entry found one place off gives the wrong
    // object.
    const std::map<uint32_t, const Value*> runs = {{0, &f},  {1, &g},   {63, &g},  {64, &g},
                                                   {65, &f}, {127, &g}, {128, &f}, {199, &g}};
    // Covers each gap between the entries and ends at 200, one past the last frame.
    for (uint32_t frame = 0; frame < 201; ++frame)
    {
        Value script;
        const auto expected = runs.find(frame);
        ASSERT_EQ(record->GetFrameScript(frame, script), expected != runs.end()) << frame;
        if (expected != runs.end()) EXPECT_EQ(script.GetObject(), expected->second->GetObject()) << frame;
    }
}

} // namespace
} // namespace DisplayTest
