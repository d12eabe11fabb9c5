// The conformance harness over small corpora written in a temp folder: each result kind, each
// approximation rule, and scores that follow a test's content, never its folder's name.
#include "tests/fx/as3/runner/ScriptBlocks.h"
#include "tests/fx/load/SwfWriter.h"
#include "tools/swfframe/PngImage.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;
using LsTest::MovieFrame;
using LsTest::ScriptEnd;

namespace
{

class TempFolder
{
public:
    TempFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "conformance-XXXXXX").string();
        if (mkdtemp(pattern.data())) Path = pattern;
    }
    ~TempFolder()
    {
        std::error_code ec;
        if (!Path.empty()) fs::remove_all(Path, ec);
    }
    fs::path Path;
};

std::string ReadWhole(const fs::path& path, bool& ok)
{
    std::ifstream in(path, std::ios::binary);
    ok = bool(in);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

struct CorpusTest
{
    const char* Folder;
    std::vector<std::string> Traces;
    ScriptEnd End;
    const char* Toml;     // null: no test.toml
    const char* Expected; // null: no output.txt
    const char* Result;   // null: not a test
    std::string ReasonHas;
    const char* Cause = ""; // the first cause the results file names
    // test.swf is a movie whose main timeline names Main, which the block makes a variable, not a
    // class: nothing is constructed. The block is in this frame; 0: test.swf is the bare block, which
    // runs at once.
    uint32_t Frame = 0;
};

void WriteTest(const fs::path& corpus, const CorpusTest& t)
{
    const fs::path folder = corpus / t.Folder;
    std::vector<uint8_t> swf = LsTest::TraceScriptBlock(t.Traces, t.End, t.Frame ? "Main" : "");
    if (t.Frame)
    {
        std::vector<MovieFrame> frames(t.Frame);
        frames[0].MainClass = "Main";
        frames[t.Frame - 1].Blocks.push_back(swf);
        // A later frame's block runs as it loads: the main class was looked up in the first frame.
        if (t.Frame > 1) frames[t.Frame - 1].BlockForm = MovieFrame::Form::Eager;
        swf = LsTest::ScriptMovie(frames);
    }
    WriteFile(folder / "test.swf", std::string(swf.begin(), swf.end()));
    if (t.Toml) WriteFile(folder / "test.toml", t.Toml);
    if (t.Expected) WriteFile(folder / "output.txt", t.Expected);
}

struct Score
{
    int Exit = -1;
    std::string Out, Err;
    struct Line
    {
        // Figures: an image row's further columns, each after a tab.
        std::string Result, Cause, Reason, Standing, Figures;
    };
    std::map<std::string, Line> Results;
};

// Runs the harness to its end (waited for by its id) and reads its results file.
Score RunHarness(const fs::path& corpus, const fs::path& work, const std::string& limit,
                 const std::string& runner = "", const std::string& compare = "",
                 const std::vector<std::string>& options = {}, const std::string& framer = "")
{
    Score score;
    const fs::path out = work / "out.txt", err = work / "err.txt", results = work / "results.tsv";
    std::vector<std::string> args = {LS_CONFORMANCE_TOOL, "-j", "2", "--time-limit", limit, "--results",
                                     results.string()};
    if (!compare.empty())
    {
        args.push_back("--compare");
        args.push_back(compare);
    }
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(corpus.string());
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("LS_CONFORMANCE_RUNNER=", 0) != 0 &&
            std::string(*e).rfind("LS_CONFORMANCE_FRAMER=", 0) != 0)
            env.push_back(*e);
    if (!runner.empty()) env.push_back("LS_CONFORMANCE_RUNNER=" + runner);
    if (!framer.empty()) env.push_back("LS_CONFORMANCE_FRAMER=" + framer);
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return score;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
    {
    }
    score.Exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    bool ok = false;
    score.Out = ReadWhole(out, ok);
    score.Err = ReadWhole(err, ok);
    std::ifstream r(results);
    for (std::string line; std::getline(r, line);)
    {
        std::istringstream fields(line);
        std::string name;
        Score::Line l;
        std::getline(fields, name, '\t');
        std::getline(fields, l.Result, '\t');
        std::getline(fields, l.Cause, '\t');
        std::getline(fields, l.Reason, '\t');
        std::getline(fields, l.Standing, '\t');
        for (std::string figure; std::getline(fields, figure, '\t');)
            l.Figures += "\t" + figure;
        score.Results[name] = l;
    }
    return score;
}

constexpr const char* Pattern =
    "[approximations]\nepsilon = 0.01\nnumber_patterns = ['([-+]?[0-9]*\\.?[0-9]+|NaN)']\n";
constexpr const char* Relative = "[approximations]\nbare_numbers = true\nmax_relative = 0.001\n";
constexpr const char* NotRun = "not run: main timeline class Main is not a class";

const std::vector<CorpusTest> Corpus = {
    {"pass", {"a", "b"}, ScriptEnd::Return, nullptr, "a\nb\n", "PASS", ""},
    {"crlf", {"a", "b"}, ScriptEnd::Return, nullptr, "a\r\nb\r\n", "PASS", ""},
    {"wrong",
     {"a", "b"},
     ScriptEnd::Return,
     nullptr,
     "a\nc\n",
     "FAIL",
     "line 2: expected \"c\", got \"b\"",
     "wrong line"},
    {"missing", {"a"}, ScriptEnd::Return, nullptr, "a\nb\n", "FAIL", "line 2 missing", "wrong line"},
    {"extra", {"a", "b"}, ScriptEnd::Return, nullptr, "a\n", "FAIL", "line 2 extra", "wrong line"},
    {"ignored", {"a"}, ScriptEnd::Return, "ignore = true\n", "b\n", "SKIP", "ignore"},
    {"no_output", {"a"}, ScriptEnd::Return, nullptr, nullptr, nullptr, ""},
    {"group/nested", {"a"}, ScriptEnd::Return, nullptr, "a\n", "PASS", ""},
    // Approximations: numbers a pattern captures, the rest exactly; bare numbers; NaN; infinities,
    // which a relative bound would otherwise match with any number.
    {"pattern", {"w 10.004 h 5"}, ScriptEnd::Return, Pattern, "w 10 h 5.009\n", "PASS", ""},
    {"pattern_far", {"w 10.1"}, ScriptEnd::Return, Pattern, "w 10\n", "FAIL", "line 1", "wrong line"},
    {"pattern_text", {"d 10"}, ScriptEnd::Return, Pattern, "w 10\n", "FAIL", "line 1", "wrong line"},
    {"pattern_nan", {"v NaN 2.001"}, ScriptEnd::Return, Pattern, "v NaN 2\n", "PASS", ""},
    {"relative", {"1000.5"}, ScriptEnd::Return, Relative, "1000\n", "PASS", ""},
    {"relative_far", {"1002"}, ScriptEnd::Return, Relative, "1000\n", "FAIL", "line 1", "wrong line"},
    {"relative_infinity",
     {"Infinity"},
     ScriptEnd::Return,
     Relative,
     "1000\n",
     "FAIL",
     "line 1",
     "wrong line"},
    {"relative_to_infinity",
     {"1e+300"},
     ScriptEnd::Return,
     Relative,
     "-Infinity\n",
     "FAIL",
     "line 1",
     "wrong line"},
    {"relative_both_infinite", {"Infinity"}, ScriptEnd::Return, Relative, "Infinity\n", "PASS", ""},
    {"not_bare",
     {"1000.5"},
     ScriptEnd::Return,
     "[approximations]\nmax_relative = 0.001\n",
     "1000\n",
     "FAIL",
     "line 1",
     "wrong line"},
    {"nan_number",
     {"NaN"},
     ScriptEnd::Return,
     "[approximations]\nbare_numbers = true\nepsilon = 1e9\n",
     "0\n",
     "FAIL",
     "line 1",
     "wrong line"},
    // The recording's full text of a large number against this engine's 15 digits.
    {"number_text",
     {"x 1.23159876543219e+21 y 1.2"},
     ScriptEnd::Return,
     nullptr,
     "x 1.2315987654321987e+21 y 1.2\n",
     "FAIL",
     "number text; line 1",
     "number text"},
    {"number_not_text",
     {"x 0.31"},
     ScriptEnd::Return,
     nullptr,
     "x 0.30000000000000004\n",
     "FAIL",
     "line 1",
     "wrong line"},
    {"error_text",
     {"a"},
     ScriptEnd::NullProperty,
     nullptr,
     "a\nTypeError: Error #1009: Cannot access a property or method of a null object reference.\n",
     "FAIL",
     "error text only",
     "error text only"},
    {"missing_class",
     {"a"},
     ScriptEnd::MissingClass,
     nullptr,
     "a\nb\n",
     "FAIL",
     "Error #1065",
     "missing class"},
    {"missing_member",
     {"a"},
     ScriptEnd::MissingMember,
     nullptr,
     "a\n",
     "FAIL",
     "Error #1006",
     "missing member"},
    // Movies whose main class cannot be constructed: nothing after its script ran.
    {"not_run", {}, ScriptEnd::Return, nullptr, "", "FAIL", NotRun, "not run", 1},
    {"not_run_so_far", {"a"}, ScriptEnd::Return, nullptr, "a\nb\n", "FAIL", NotRun, "not run", 1},
    {"not_run_wrong",
     {"a"},
     ScriptEnd::Return,
     nullptr,
     "b\n",
     "FAIL",
     std::string("; ") + NotRun,
     "wrong line",
     1},
    // The block is in frame 2: found only when the harness asks for two frames.
    {"frames",
     {"late"},
     ScriptEnd::Return,
     "num_frames = 2\n",
     "late\n",
     "FAIL",
     "not run: main timeline class Main not found",
     "not run",
     2},
};

TEST(Conformance, ScoresEveryKindOfResult)
{
    TempFolder corpus, work;
    for (const CorpusTest& t : Corpus)
        WriteTest(corpus.Path, t);
    WriteFile(corpus.Path / "unreadable" / "test.swf", "not a movie");
    WriteFile(corpus.Path / "unreadable" / "output.txt", "a\n");

    // A limit no healthy run reaches, even on a loaded machine.
    const Score s = RunHarness(corpus.Path, work.Path, "60");

    EXPECT_EQ(s.Exit, 1);
    for (const CorpusTest& t : Corpus)
    {
        SCOPED_TRACE(t.Folder);
        if (!t.Result)
        {
            EXPECT_EQ(s.Results.count(t.Folder), 0u);
            continue;
        }
        ASSERT_EQ(s.Results.count(t.Folder), 1u);
        const Score::Line& l = s.Results.at(t.Folder);
        EXPECT_EQ(l.Result, t.Result);
        EXPECT_EQ(l.Cause, t.Cause);
        EXPECT_NE(l.Reason.find(t.ReasonHas), std::string::npos) << l.Reason;
    }
    // The runner could not read it: it never ran.
    EXPECT_EQ(s.Results.at("unreadable").Result, "FAIL");
    EXPECT_EQ(s.Results.at("unreadable").Cause, "not run");
    EXPECT_NE(s.Results.at("unreadable").Reason.find("not run: "), std::string::npos);

    const char* totals[] = {
        "total 28: pass 7, fail 20 (error text only 1), error 0, timeout 0, skip 1\n",
        "folder group 1: pass 1, fail 0, error 0, timeout 0, skip 0\n",
        "folder unreadable 1: pass 0, fail 1, error 0, timeout 0, skip 0\n",
        "folder wrong 1: pass 0, fail 1, error 0, timeout 0, skip 0\n",
        "first cause: missing class 1, missing member 1, wrong line 12, error text only 1, number text 1, "
        "not run 4, timeout 0, crash 0, unscored 0\n",
    };
    for (const char* line : totals)
        EXPECT_NE(s.Out.find(line), std::string::npos) << line << s.Out;
}

// Results against an earlier run's file: changed results and causes, new and gone tests; a file of
// an older run, without causes, compares by result.
TEST(Conformance, CompareListsTheTestsThatChanged)
{
    TempFolder corpus, work;
    WriteTest(corpus.Path, {"stays", {"a"}, ScriptEnd::Return, nullptr, "a\n", "PASS", ""});
    WriteTest(corpus.Path, {"breaks", {"a"}, ScriptEnd::Return, nullptr, "a\n", "PASS", ""});
    WriteTest(corpus.Path, {"goes", {"a"}, ScriptEnd::Return, nullptr, "a\n", "PASS", ""});
    WriteTest(corpus.Path, {"recauses", {"a"}, ScriptEnd::Return, nullptr, "a\nb\n", "FAIL", ""});
    const Score first = RunHarness(corpus.Path, work.Path, "60");
    ASSERT_EQ(first.Results.size(), 4u);
    const fs::path earlier = work.Path / "earlier.tsv";
    fs::copy_file(work.Path / "results.tsv", earlier);

    WriteFile(corpus.Path / "breaks" / "output.txt", "z\n");
    fs::remove_all(corpus.Path / "goes");
    WriteTest(corpus.Path, {"recauses", {"a"}, ScriptEnd::MissingClass, nullptr, "a\nb\n", "FAIL", ""});
    WriteTest(corpus.Path, {"arrives", {"a"}, ScriptEnd::Return, nullptr, "a\n", "PASS", ""});
    const Score second = RunHarness(corpus.Path, work.Path, "60", "", earlier.string());
    const std::string lines[] = {
        "new     arrives: PASS\n",
        "changed breaks: PASS -> FAIL, wrong line: line 1: expected \"z\", got \"a\"\n",
        "changed recauses: FAIL, wrong line -> FAIL, missing class: ",
        "gone    goes: PASS\n",
        "compared with " + earlier.string() + ": 2 changed (0 now pass, 1 no longer pass), 1 new, 1 gone\n",
    };
    for (const std::string& line : lines)
        EXPECT_NE(second.Out.find(line), std::string::npos) << line << second.Out;
    EXPECT_EQ(second.Out.find("changed stays"), std::string::npos) << second.Out;

    // Name, result and reason only.
    WriteFile(earlier,
              "stays\tFAIL\tline 1\nbreaks\tFAIL\tline 1\nrecauses\tFAIL\tline 1\narrives\tPASS\t\n");
    const Score old = RunHarness(corpus.Path, work.Path, "60", "", earlier.string());
    EXPECT_NE(old.Out.find("changed stays: FAIL -> PASS\n"), std::string::npos) << old.Out;
    EXPECT_NE(old.Out.find(": 1 changed (1 now pass, 0 no longer pass), 0 new, 0 gone\n"), std::string::npos)
        << old.Out;

    EXPECT_EQ(RunHarness(corpus.Path, work.Path, "60", "", (work.Path / "none.tsv").string()).Exit, 2);
}

TEST(Conformance, AnEndlessRunIsKilledAtTheLimit)
{
    TempFolder corpus, work;
    WriteTest(corpus.Path, {"loop", {"a"}, ScriptEnd::Loop, nullptr, "a\n", "TIMEOUT", ""});
    const auto start = std::chrono::steady_clock::now();
    const Score s = RunHarness(corpus.Path, work.Path, "1");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(s.Results.count("loop"), 1u);
    EXPECT_EQ(s.Results.at("loop").Result, "TIMEOUT");
    EXPECT_EQ(s.Results.at("loop").Cause, "timeout");
    EXPECT_EQ(s.Results.at("loop").Reason, "killed after 1 s");
    // Killed at the limit, not left to run: the bound is loose for loaded machines.
    EXPECT_GE(seconds, 1.0);
    EXPECT_LT(seconds, 15.0);
}

// A run that timed out while idle (a starved machine) is tried once more; one that kept a processor
// busy spins, and counts at once.
TEST(Conformance, OnlyAnIdleTimeoutIsTriedAgain)
{
    TempFolder corpus, work;
    WriteTest(corpus.Path, {"slow", {"a"}, ScriptEnd::Return, nullptr, "a\n", "TIMEOUT", ""});
    const fs::path runs = work.Path / "runs.txt";
    const struct
    {
        const char* Name;
        const char* Body;
        size_t Runs;
    } cases[] = {
        {"sleeps", "exec sleep 30", 2},
        {"spins", "while :; do :; done", 1},
    };
    for (const auto& c : cases)
    {
        fs::remove(runs);
        const fs::path runner = work.Path / c.Name;
        WriteFile(runner, "#!/bin/sh\necho run >> '" + runs.string() + "'\n" + c.Body + "\n");
        fs::permissions(runner, fs::perms::owner_all);
        const Score s = RunHarness(corpus.Path, work.Path, "2", runner.string(), "", {"--only", "traces"});
        ASSERT_EQ(s.Results.count("slow"), 1u) << c.Name << s.Out;
        EXPECT_EQ(s.Results.at("slow").Result, "TIMEOUT") << c.Name;
        std::ifstream in(runs);
        size_t lines = 0;
        for (std::string line; std::getline(in, line);)
            ++lines;
        EXPECT_EQ(lines, c.Runs) << c.Name;
    }
}

TEST(Conformance, RenamedAndCopiedFoldersScoreTheSame)
{
    TempFolder corpus, copy, work;
    std::vector<CorpusTest> tests;
    for (const CorpusTest& t : Corpus)
        if (t.Result) tests.push_back(t);
    for (const CorpusTest& t : tests)
        WriteTest(corpus.Path, t);
    const Score original = RunHarness(corpus.Path, work.Path, "60");
    // Names that sort the other way round, in deeper folders, plus a second copy of each.
    for (const CorpusTest& t : tests)
    {
        const fs::path deeper = copy.Path / "deeper" / ("z" + std::string(t.Folder));
        fs::create_directories(deeper);
        fs::copy(corpus.Path / t.Folder, deeper, fs::copy_options::recursive);
        const fs::path again = copy.Path / ("again_" + std::string(t.Folder));
        fs::create_directories(again);
        fs::copy(corpus.Path / t.Folder, again, fs::copy_options::recursive);
    }
    const Score moved = RunHarness(copy.Path, work.Path, "60");
    ASSERT_EQ(moved.Results.size(), 2 * original.Results.size());
    for (const auto& [name, result] : original.Results)
    {
        SCOPED_TRACE(name);
        for (const std::string& copy : {"deeper/z" + name, "again_" + name})
        {
            EXPECT_EQ(moved.Results.at(copy).Result, result.Result);
            EXPECT_EQ(moved.Results.at(copy).Cause, result.Cause);
            EXPECT_EQ(moved.Results.at(copy).Reason, result.Reason);
        }
    }
}

TEST(Conformance, ARunnerKilledByASignalIsAnError)
{
    TempFolder corpus, work;
    WriteTest(corpus.Path, {"crash", {"a"}, ScriptEnd::Return, nullptr, "a\n", "ERROR", ""});
    const fs::path runner = work.Path / "crashing-runner";
    WriteFile(runner, "#!/bin/sh\nkill -SEGV $$\n");
    fs::permissions(runner, fs::perms::owner_all);
    const Score s = RunHarness(corpus.Path, work.Path, "60", runner.string());
    ASSERT_EQ(s.Results.count("crash"), 1u);
    EXPECT_EQ(s.Results.at("crash").Result, "ERROR");
    EXPECT_EQ(s.Results.at("crash").Cause, "crash");
    EXPECT_NE(s.Results.at("crash").Reason.find("signal 11"), std::string::npos)
        << s.Results.at("crash").Reason;
}

// Recordings of local times hold for the zone they were made in: every run gets the zone asked for.
TEST(Conformance, TheZoneOptionReachesEveryRun)
{
    TempFolder corpus, work;
    for (const char* name : {"a", "b", "c"})
        WriteTest(corpus.Path, {name, {"x"}, ScriptEnd::Return, nullptr, "Asia/Kolkata\n", "PASS", ""});
    const fs::path runner = work.Path / "zone-runner";
    WriteFile(runner, "#!/bin/sh\necho \"$TZ\"\n");
    fs::permissions(runner, fs::perms::owner_all);
    const Score s = RunHarness(corpus.Path, work.Path, "60", runner.string(), "", {"--tz", "Asia/Kolkata"});
    EXPECT_EQ(s.Exit, 0) << s.Out;
    for (const char* name : {"a", "b", "c"})
    {
        ASSERT_EQ(s.Results.count(name), 1u) << name;
        EXPECT_EQ(s.Results.at(name).Result, "PASS") << name;
    }
    EXPECT_EQ(RunHarness(corpus.Path, work.Path, "60", runner.string(), "", {"--tz", ""}).Exit, 2);
}

// Image tests: a movie of one background colour on a stage of 20x10 pixels, drawn by swfframe.
std::string BackgroundMovie(uint8_t r, uint8_t g, uint8_t b)
{
    LsTest::SwfWriter tags;
    tags.SetBackgroundColor(r, g, b).ShowFrame().End();
    LsTest::MovieLayout layout;
    layout.XMax = 20 * 20;
    layout.YMax = 10 * 20;
    const std::vector<uint8_t> movie = LsTest::BuildMovie(layout, tags.Data);
    return std::string(movie.begin(), movie.end());
}

void WriteImage(const fs::path& path, uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b,
                uint32_t offPixels = 0)
{
    fs::create_directories(path.parent_path());
    LsTools::RgbaImage image;
    image.Width = w;
    image.Height = h;
    for (uint32_t i = 0; i < w * h; ++i)
        image.Pixels.insert(image.Pixels.end(), {r, g, b, 255});
    for (uint32_t i = 0; i < offPixels; ++i)
        image.Pixels[size_t(i) * 4 + 1] += 9;
    ASSERT_TRUE(LsTools::WritePng(path.c_str(), image)) << path;
}

struct ImageCase
{
    const char* Folder;
    const char* Result;
    const char* Cause;
    std::string ReasonHas;
};

// Each kind of picture and each kind of bad input, in one run that goes on past every error.
TEST(Conformance, ImageTestsScoreEachPictureAndGoOnPastBadInput)
{
    TempFolder corpus, work;
    const fs::path& c = corpus.Path;
    const std::string movie = BackgroundMovie(200, 40, 10);
    for (const char* name :
         {"same", "within", "beyond", "no_reference", "bad_png", "small", "viewport", "ignored"})
        WriteFile(c / name / "test.swf", movie);
    WriteImage(c / "same" / "output.expected.png", 20, 10, 200, 40, 10);
    // One pixel of 200 is 0.5%; two are beyond.
    WriteImage(c / "within" / "output.expected.png", 20, 10, 200, 40, 10, 1);
    WriteImage(c / "beyond" / "output.expected.png", 20, 10, 200, 40, 10, 2);
    WriteFile(c / "no_reference" / "test.toml", "[image_comparisons.output]\ntolerance = 4\n");
    WriteFile(c / "bad_png" / "output.expected.png", "\x89PNG\r\n\x1a\nnot really");
    WriteImage(c / "small" / "output.expected.png", 10, 10, 200, 40, 10);
    // The window the reference was drawn in: the stage scales into it.
    WriteFile(c / "viewport" / "test.toml",
              "[player_options]\nviewport_dimensions = { width = 40, height = 20, scale_factor = 1 }\n");
    WriteImage(c / "viewport" / "output.expected.png", 40, 20, 200, 40, 10);
    WriteFile(c / "ignored" / "test.toml", "ignore = true\n");
    WriteImage(c / "ignored" / "output.expected.png", 20, 10, 0, 0, 0);
    WriteFile(c / "damaged" / "test.swf", "FWS\x0a garbage");
    WriteImage(c / "damaged" / "output.expected.png", 20, 10, 200, 40, 10);
    WriteFile(c / "truncated" / "test.swf", movie.substr(0, 12));
    WriteImage(c / "truncated" / "output.expected.png", 20, 10, 200, 40, 10);
    WriteFile(c / "lzma" / "test.swf", "ZWS\x0d" + movie.substr(4));
    WriteImage(c / "lzma" / "output.expected.png", 20, 10, 200, 40, 10);

    const fs::path kept = work.Path / "pictures";
    const Score s = RunHarness(c, work.Path, "60", "", "", {"--only", "images", "--images", kept.string()});
    const ImageCase cases[] = {
        {"same", "MATCH", "",
         "output: 0.00% beyond 8 (0 of 200), max 0, PSNR inf dB, own tolerance 0: 0 beyond"},
        {"within", "MATCH", "", "output: 0.50% beyond 8 (1 of 200), max 9"},
        {"beyond", "MISMATCH", "", "output: 1.00% beyond 8 (2 of 200), max 9"},
        {"viewport", "MATCH", "", "(0 of 800)"},
        {"no_reference", "ERROR", "reference", "output.expected.png missing"},
        {"bad_png", "ERROR", "reference", "output.expected.png unreadable ("},
        {"small", "ERROR", "size", "output: drawn 20x10, reference 10x10"},
        {"damaged", "ERROR", "not drawn", "not drawn: "},
        {"truncated", "ERROR", "not drawn", "not drawn: "},
        {"lzma", "ERROR", "unreadable", "unreadable: an LZMA-compressed movie (ZWS)"},
        {"ignored", "SKIP", "", "ignore"},
    };
    EXPECT_EQ(s.Exit, 1);
    EXPECT_EQ(s.Results.size(), std::size(cases)) << s.Out;
    for (const ImageCase& t : cases)
    {
        SCOPED_TRACE(t.Folder);
        const std::string row = std::string(t.Folder) + "#image";
        ASSERT_EQ(s.Results.count(row), 1u) << s.Out;
        const Score::Line& l = s.Results.at(row);
        EXPECT_EQ(l.Result, t.Result);
        EXPECT_EQ(l.Cause, t.Cause);
        EXPECT_NE(l.Reason.find(t.ReasonHas), std::string::npos) << l.Reason;
    }
    // The worst picture's figures follow the reason: share, largest difference, PSNR, own rule, seconds.
    EXPECT_NE(s.Results.at("beyond#image").Figures.find("\t0.010000\t9\t"), std::string::npos)
        << s.Results.at("beyond#image").Figures;
    EXPECT_NE(s.Results.at("same#image").Figures.find("\t0.000000\t0\tinf\town-met\t"), std::string::npos);
    const char* totals[] = {
        "image tests 11: drawn 4, matched 3, not matched 1, error 6, skip 1\n",
        "image errors: reference 2, unreadable 1, not drawn 2, size 1, timeout 0, crash 0, unscored 0\n",
        "image folder beyond 1: drawn 1, matched 0, not matched 1, error 0, skip 0\n",
        "image folder damaged 1: drawn 0, matched 0, not matched 0, error 1, skip 0\n",
        "most differing image tests:\n  1.00% beyond (output): max 9, PSNR ",
        "seconds per image test: median ",
    };
    for (const char* line : totals)
        EXPECT_NE(s.Out.find(line), std::string::npos) << line << s.Out;
    // Trace tests were left out.
    EXPECT_EQ(s.Out.find("\ntotal "), std::string::npos) << s.Out;
    EXPECT_EQ(s.Out.find("\nscore "), std::string::npos) << s.Out;
    // A person can look at ours and at the differences.
    for (const char* file : {"beyond/output.png", "beyond/output.diff.png", "same/output.png"})
        EXPECT_TRUE(fs::is_regular_file(kept / file)) << file;
    LsTools::RgbaImage ours;
    std::string why;
    ASSERT_TRUE(LsTools::ReadPng((kept / "viewport" / "output.png").c_str(), &ours, &why)) << why;
    EXPECT_EQ(ours.Width, 40u);
    EXPECT_EQ(ours.Height, 20u);

    // Pictures that differ and the test's own faulty files are unexplained until listed: a whole
    // test's line covers its picture, TEST#image the picture alone.
    for (const char* name : {"damaged", "truncated"})
        fs::remove_all(c / name);
    const Score unexplained = RunHarness(c, work.Path, "60", "", "", {"--only", "images"});
    EXPECT_EQ(unexplained.Results.size(), std::size(cases) - 2) << unexplained.Out;
    EXPECT_EQ(unexplained.Exit, 1) << unexplained.Out;
    EXPECT_EQ(unexplained.Results.at("beyond#image").Standing, "unexplained");
    const fs::path list = work.Path / "differences.tsv";
    WriteFile(list, "# test\tkind\treason\n"
                    "beyond\tenvironment\tanti-aliasing of another renderer\n"
                    "no_reference#image\toutside-parts\tno reference\n"
                    "bad_png#image\toutside-parts\ta damaged reference\n"
                    "small#image\tenvironment\tthe screen of the recording machine\n"
                    "lzma#image\toutside-parts\tLZMA-compressed movies\n");
    const Score reported =
        RunHarness(c, work.Path, "60", "", "", {"--only", "images", "--differences", list.string()});
    EXPECT_EQ(reported.Exit, 0) << reported.Out;
    EXPECT_EQ(reported.Results.at("beyond#image").Standing, "listed environment");
    EXPECT_EQ(reported.Results.at("lzma#image").Standing, "listed outside-parts");
    EXPECT_EQ(reported.Results.at("same#image").Standing, "pass");
    EXPECT_EQ(reported.Results.at("ignored#image").Standing, "skip");
    EXPECT_NE(
        reported.Out.find("image score total 9: pass 3, skip 1, listed 5 (as-specified 0, outside-parts 3, "
                          "error-text 0, number-text 0, environment 2), unexplained 0\n"),
        std::string::npos)
        << reported.Out;
}

// The corpus is never written: neither a picture folder inside it nor one reaching it through a link.
TEST(Conformance, PicturesNeverGoIntoTheCorpus)
{
    TempFolder corpus, work;
    const fs::path& c = corpus.Path;
    WriteFile(c / "same" / "test.swf", BackgroundMovie(200, 40, 10));
    WriteImage(c / "same" / "output.expected.png", 20, 10, 200, 40, 10);
    WriteFile(c / "same" / "output.png", "the corpus's own file");

    // The corpus itself as the picture folder would put our pictures beside the references.
    for (const fs::path& inside : {c, c / "same"})
    {
        const Score s =
            RunHarness(c, work.Path, "60", "", "", {"--only", "images", "--images", inside.string()});
        EXPECT_EQ(s.Exit, 2) << s.Out;
    }
    // A link on the way: the test's picture folder resolves to the corpus folder.
    const fs::path kept = work.Path / "pictures";
    fs::create_directories(kept);
    fs::create_directory_symlink(c / "same", kept / "same");
    // The same through a folder of links to test folders, scored in place of the corpus.
    const fs::path farm = work.Path / "farm";
    fs::create_directories(farm);
    fs::create_directory_symlink(c / "same", farm / "same");
    for (const fs::path& scored : {c, farm})
    {
        const Score s =
            RunHarness(scored, work.Path, "60", "", "", {"--only", "images", "--images", kept.string()});
        // (a linked test folder is named by the path it resolves to)
        ASSERT_EQ(s.Results.size(), 1u) << s.Out;
        EXPECT_EQ(s.Results.begin()->second.Result, "ERROR");
        EXPECT_NE(s.Results.begin()->second.Reason.find("lies in the corpus"), std::string::npos) << s.Out;
    }

    bool read = false;
    EXPECT_EQ(ReadWhole(c / "same" / "output.png", read), "the corpus's own file");
    EXPECT_TRUE(read);
    EXPECT_FALSE(fs::exists(c / "same" / "output.diff.png"));
}

// The frame tool as a script: it logs its arguments and copies a fixed picture to every capture,
// or fails (or says its scripts did not run) as the movie's text says.
constexpr const char* FakeFramer = R"sh(#!/bin/sh
for last; do :; done
echo "$@" >> "$(dirname "$0")/calls.txt"
case "$(cat "$last")" in
crash) kill -SEGV $$ ;;
hang) : > "${TMPDIR:-/tmp}/left-by-hang"; exec sleep 30 ;;
refuse) echo "$last: not a playable SWF" >&2; exit 3 ;;
blank) exit 0 ;;
scriptless) echo "$last: not run: no ABC block" >&2 ;;
esac
while [ $# -gt 1 ]; do
  if [ "$1" = --capture ]; then cp "$(dirname "$0")/picture.png" "${2#*:}"; shift; fi
  shift
done
)sh";

// The fake frame tool in its own folder, with the 4x4 picture it hands out.
fs::path InstallFakeFramer(const fs::path& work)
{
    const fs::path framer = work / "framer" / "swfframe";
    WriteFile(framer, FakeFramer);
    fs::permissions(framer, fs::perms::owner_all);
    WriteImage(framer.parent_path() / "picture.png", 4, 4, 10, 20, 30);
    return framer;
}

TEST(Conformance, ImagesAreTakenAtTheirTriggersAndAToolThatFailsIsAnError)
{
    TempFolder corpus, work;
    const fs::path& c = corpus.Path;
    const fs::path framer = InstallFakeFramer(work.Path);
    // Dotted keys and tables, checks, a trigger past the test's frames, and one after them.
    WriteFile(c / "many" / "test.swf", "movie");
    WriteFile(c / "many" / "test.toml",
              "num_ticks = 3\n"
              "image_comparisons.\"output.2\".trigger = 2\n"
              "[image_comparisons.output]\ntolerance = 3\n"
              "[image_comparisons.first]\ntrigger = 1\n"
              "[[image_comparisons.late.checks]]\ntolerance = 0\nmax_outliers = 16\n"
              "[[image_comparisons.late.checks]]\ntolerance = 20\nmax_outliers = 0\n"
              "[image_comparisons.late]\ntrigger = 5\n");
    WriteImage(c / "many" / "output.expected.png", 4, 4, 10, 20, 30);
    WriteImage(c / "many" / "output.2.expected.png", 4, 4, 10, 20, 30);
    WriteImage(c / "many" / "first.expected.png", 4, 4, 10, 20, 30);
    // Every pixel off by 9 in green: differs beyond 8, within the check of 20.
    WriteImage(c / "many" / "late.expected.png", 4, 4, 10, 20, 30, 16);
    const struct
    {
        const char* Folder;
        const char* Movie;
        const char* Cause;
        const char* ReasonHas;
    } faults[] = {
        {"crash", "crash", "crash", "signal 11"},
        {"refuse", "refuse", "not drawn", "not drawn: not a playable SWF"},
        {"blank", "blank", "not drawn", "not drawn: output.png: "},
    };
    for (const auto& f : faults)
    {
        WriteFile(c / f.Folder / "test.swf", f.Movie);
        WriteImage(c / f.Folder / "output.expected.png", 4, 4, 10, 20, 30);
    }
    WriteFile(c / "broken_toml" / "test.swf", "movie");
    WriteFile(c / "broken_toml" / "test.toml", "[image_comparisons.output\n");
    // Recorded input plays in the picture's run as in the trace run.
    WriteFile(c / "input" / "test.swf", "movie");
    WriteFile(c / "input" / "input.json", "[{\"type\": \"Wait\"}]");
    WriteImage(c / "input" / "output.expected.png", 4, 4, 10, 20, 30);
    // A low stage quality draws without edge anti-aliasing; the others with it.
    for (const char* quality : {"low", "high"})
    {
        WriteFile(c / quality / "test.swf", "movie");
        WriteFile(c / quality / "test.toml",
                  std::string("[player_options]\nwith_renderer = { optional = false, quality = \"") +
                      quality + "\" }\n");
        WriteImage(c / quality / "output.expected.png", 4, 4, 10, 20, 30);
    }
    // A movie whose scripts did not run is still scored; the reason says why they did not.
    WriteFile(c / "scriptless" / "test.swf", "scriptless");
    WriteImage(c / "scriptless" / "output.expected.png", 4, 4, 10, 20, 30);
    // Subtests at a quality of their own: their pictures come from a run at that quality.
    WriteFile(c / "subtests" / "test.swf", "movie");
    WriteFile(c / "subtests" / "test.toml",
              "[player_options]\nwith_renderer = { quality = \"low\" }\n"
              "[subtests.a.image_comparisons.sharp]\n"
              "[subtests.a.player_options]\nwith_renderer = { quality = \"high\" }\n"
              "[subtests.b.image_comparisons.rough]\n");
    for (const char* name : {"sharp", "rough"})
        WriteImage(c / "subtests" / (std::string(name) + ".expected.png"), 4, 4, 10, 20, 30);

    // A limit no healthy run reaches; the hanging movie gets a short one of its own below.
    const Score s = RunHarness(c, work.Path, "60", "", "", {"--only", "images"}, framer.string());
    ASSERT_EQ(s.Results.count("many#image"), 1u) << s.Out;
    const Score::Line& many = s.Results.at("many#image");
    EXPECT_EQ(many.Result, "MISMATCH");
    EXPECT_NE(
        many.Reason.find("first: 0.00% beyond 8 (0 of 16), max 0, PSNR inf dB, own tolerance 0: 0 beyond "
                         "(max 0); output.2: "),
        std::string::npos)
        << many.Reason;
    EXPECT_NE(
        many.Reason.find("; output: 0.00% beyond 8 (0 of 16), max 0, PSNR inf dB, own tolerance 3: 0 beyond"),
        std::string::npos)
        << many.Reason;
    EXPECT_NE(
        many.Reason.find("; late: 100.00% beyond 8 (16 of 16), max 9, PSNR 35.07 dB, own tolerance 0: 16 "
                         "beyond (max 16), own tolerance 20: 0 beyond (max 0)"),
        std::string::npos)
        << many.Reason;
    // Taken in frame order in one run; the movie plays to the last.
    bool ok = false;
    const std::string calls = ReadWhole(framer.parent_path() / "calls.txt", ok);
    std::string expected, got;
    for (const char* capture : {"1:", "2:", "3:", "5:"})
        expected += std::string("--capture ") + capture;
    std::istringstream lines(calls);
    for (std::string line; std::getline(lines, line);)
    {
        if (line.find("/many/test.swf") == std::string::npos) continue;
        std::istringstream words(line);
        for (std::string w, prev; words >> w; prev = w)
            if (prev == "--capture") got += "--capture " + w.substr(0, w.find(':') + 1);
    }
    EXPECT_EQ(got, expected) << calls;
    const std::string replayed = "--input " + (c / "input" / "input.json").string() + " --capture 1:";
    EXPECT_EQ(s.Results.at("input#image").Result, "MATCH");
    EXPECT_NE(calls.find(replayed), std::string::npos) << calls;
    std::istringstream runs(calls);
    for (std::string line; std::getline(runs, line);)
    {
        EXPECT_EQ(line.find("--input") != std::string::npos,
                  line.find("/input/test.swf") != std::string::npos)
            << line;
        EXPECT_EQ(line.find("--no-edge-aa") != std::string::npos,
                  line.find("/low/test.swf") != std::string::npos ||
                      line.find("/rough.png") != std::string::npos)
            << line;
    }
    EXPECT_EQ(s.Results.at("subtests#image").Result, "MATCH") << s.Results.at("subtests#image").Reason;
    const Score::Line& scriptless = s.Results.at("scriptless#image");
    EXPECT_EQ(scriptless.Result, "MATCH");
    EXPECT_NE(scriptless.Reason.find("(max 0); not run: no ABC block"), std::string::npos)
        << scriptless.Reason;
    EXPECT_EQ(many.Reason.find("not run"), std::string::npos) << many.Reason;
    for (const char* picture : {"/sharp.png", "/rough.png"})
    {
        const size_t at = calls.find(picture);
        ASSERT_NE(at, std::string::npos) << picture;
        EXPECT_EQ(calls.find(picture, at + 1), std::string::npos) << "taken once: " << picture;
    }

    for (const auto& f : faults)
    {
        SCOPED_TRACE(f.Folder);
        const std::string row = std::string(f.Folder) + "#image";
        ASSERT_EQ(s.Results.count(row), 1u) << s.Out;
        EXPECT_EQ(s.Results.at(row).Result, "ERROR");
        EXPECT_EQ(s.Results.at(row).Cause, f.Cause);
        EXPECT_NE(s.Results.at(row).Reason.find(f.ReasonHas), std::string::npos) << s.Results.at(row).Reason;
    }
    ASSERT_EQ(s.Results.count("broken_toml#image"), 1u);
    EXPECT_EQ(s.Results.at("broken_toml#image").Cause, "unscored");
    EXPECT_NE(s.Results.at("broken_toml#image").Reason.find("test.toml: "), std::string::npos);
    EXPECT_EQ(s.Exit, 1);

    TempFolder slow, temporary;
    WriteFile(slow.Path / "hang" / "test.swf", "hang");
    WriteImage(slow.Path / "hang" / "output.expected.png", 4, 4, 10, 20, 30);
    // The killed run's temporary file goes with the harness's own folder for the runs.
    const char* const tmpdir = std::getenv("TMPDIR");
    const std::string savedTmpdir = tmpdir ? tmpdir : "";
    setenv("TMPDIR", temporary.Path.c_str(), 1);
    const Score hung = RunHarness(slow.Path, work.Path, "1", "", "", {"--only", "images"}, framer.string());
    if (tmpdir)
        setenv("TMPDIR", savedTmpdir.c_str(), 1);
    else
        unsetenv("TMPDIR");
    ASSERT_EQ(hung.Results.count("hang#image"), 1u) << hung.Out;
    EXPECT_EQ(hung.Results.at("hang#image").Result, "ERROR");
    EXPECT_EQ(hung.Results.at("hang#image").Cause, "timeout");
    EXPECT_EQ(hung.Results.at("hang#image").Reason, "killed after 1 s");
    EXPECT_EQ(hung.Exit, 1);
    EXPECT_TRUE(fs::is_empty(temporary.Path)) << "the killed run's files stayed";
}

// Image rows join the results file and the comparison; a file without them compares as before.
TEST(Conformance, ImageRowsCompareWithAnEarlierRun)
{
    TempFolder corpus, work;
    const fs::path& c = corpus.Path;
    const fs::path framer = InstallFakeFramer(work.Path);
    WriteTest(c, {"both", {"a"}, ScriptEnd::Return, nullptr, "a\n", "PASS", ""});
    WriteImage(c / "both" / "output.expected.png", 4, 4, 10, 20, 30);
    WriteFile(c / "turns" / "test.swf", "movie");
    WriteImage(c / "turns" / "output.expected.png", 4, 4, 10, 20, 30);
    // A comparison in a comment is none.
    WriteTest(c, {"commented", {"a"}, ScriptEnd::Return, "#[image_comparisons.output]\n", "a\n", "PASS", ""});

    // An older file: trace rows only.
    const fs::path earlier = work.Path / "earlier.tsv";
    WriteFile(earlier, "both\tPASS\t\t\ncommented\tPASS\t\t\n");
    const Score first = RunHarness(c, work.Path, "60", "", earlier.string(), {}, framer.string());
    EXPECT_EQ(first.Exit, 0) << first.Out;
    EXPECT_EQ(first.Results.size(), 4u) << first.Out;
    EXPECT_EQ(first.Results.at("both").Result, "PASS");
    EXPECT_EQ(first.Results.at("commented").Result, "PASS");
    EXPECT_EQ(first.Results.at("both#image").Result, "MATCH");
    for (const char* line : {"new     both#image: MATCH\n", "new     turns#image: MATCH\n",
                             ": 0 changed (0 now pass, 0 no longer pass), 0 new, 0 gone\n",
                             ": 0 changed (0 now match, 0 no longer match), 2 new, 0 gone\n"})
        EXPECT_NE(first.Out.find(line), std::string::npos) << line << first.Out;

    fs::copy_file(work.Path / "results.tsv", earlier, fs::copy_options::overwrite_existing);
    WriteImage(c / "turns" / "output.expected.png", 4, 4, 90, 20, 30);
    // Images only: the trace rows of the earlier run are not gone.
    const Score second =
        RunHarness(c, work.Path, "60", "", earlier.string(), {"--only", "images"}, framer.string());
    // The picture that no longer matches is unexplained.
    EXPECT_EQ(second.Exit, 1) << second.Out;
    EXPECT_NE(second.Out.find("changed turns#image: MATCH -> MISMATCH: output: 100.00% beyond 8"),
              std::string::npos)
        << second.Out;
    EXPECT_NE(second.Out.find(": 1 changed (0 now match, 1 no longer match), 0 new, 0 gone\n"),
              std::string::npos)
        << second.Out;
    EXPECT_EQ(second.Out.find("gone    both"), std::string::npos) << second.Out;
}

// Movies whose scripts call a bitmap operation only the GPU executes run with --gpu, by the names
// their blocks use, never by the folder's name; a string of that text is no call.
TEST(Conformance, MoviesThatCallGpuOperationsRunOnTheGpu)
{
    TempFolder corpus, work;
    const struct
    {
        const char* Folder;
        std::vector<std::string> Traces;
        const char* Var; // a name the script defines, and so uses
        const char* Signature;
        bool Gpu;
    } cases[] = {
        {"a", {"x"}, "draw", "FWS", true},
        {"b", {"x"}, "applyFilter", "CWS", true},
        {"c", {"x"}, "drawWithQuality", "FWS", true},
        {"bitmapdata_draw", {"draw", "applyFilter"}, "drawRect", "FWS", false},
        {"d", {"x"}, "", "CWS", false},
    };
    for (const auto& t : cases)
    {
        MovieFrame frame;
        frame.Blocks.push_back(LsTest::TraceScriptBlock(t.Traces, ScriptEnd::Return, t.Var));
        const std::vector<uint8_t> movie = LsTest::ScriptMovie({frame}, t.Signature);
        WriteFile(corpus.Path / t.Folder / "test.swf", std::string(movie.begin(), movie.end()));
        WriteFile(corpus.Path / t.Folder / "output.txt", t.Gpu ? "gpu\n" : "cpu\n");
    }
    const fs::path runner = work.Path / "gpu-runner";
    WriteFile(runner, "#!/bin/sh\ncase \" $* \" in *\" --gpu \"*) echo gpu ;; *) echo cpu ;; esac\n");
    fs::permissions(runner, fs::perms::owner_all);
    const Score s = RunHarness(corpus.Path, work.Path, "60", runner.string(), "", {"--only", "traces"});
    for (const auto& t : cases)
        EXPECT_EQ(s.Results.at(t.Folder).Result, "PASS") << t.Folder << ": " << s.Results.at(t.Folder).Reason;
    EXPECT_NE(s.Out.find("run with --gpu: 3 "), std::string::npos) << s.Out;
    EXPECT_EQ(s.Exit, 0) << s.Out;
}

// A movie that compares the script timer with its timers asks for frames at the frame rate.
TEST(Conformance, SleepToMeetFrameRateRunsInRealTime)
{
    TempFolder corpus, work;
    const struct
    {
        const char* Folder;
        const char* Toml; // null: no test.toml
        bool RealTime;
    } cases[] = {
        {"sleeps", "sleep_to_meet_frame_rate = true\nnum_frames = 3\n", true},
        {"off", "sleep_to_meet_frame_rate = false\n", false},
        {"unset", "num_frames = 2\n", false},
        {"none", nullptr, false},
    };
    const std::vector<uint8_t> movie =
        LsTest::ScriptMovie({MovieFrame{{LsTest::TraceScriptBlock({"x"})}, ""}});
    for (const auto& t : cases)
    {
        WriteFile(corpus.Path / t.Folder / "test.swf", std::string(movie.begin(), movie.end()));
        WriteFile(corpus.Path / t.Folder / "output.txt", t.RealTime ? "real\n" : "fast\n");
        if (t.Toml) WriteFile(corpus.Path / t.Folder / "test.toml", t.Toml);
    }
    const fs::path runner = work.Path / "clock-runner";
    WriteFile(runner, "#!/bin/sh\ncase \" $* \" in *\" --real-time \"*) echo real ;; *) echo fast ;; esac\n");
    fs::permissions(runner, fs::perms::owner_all);
    const Score s = RunHarness(corpus.Path, work.Path, "60", runner.string(), "", {"--only", "traces"});
    for (const auto& t : cases)
        EXPECT_EQ(s.Results.at(t.Folder).Result, "PASS") << t.Folder << ": " << s.Results.at(t.Folder).Reason;
    EXPECT_EQ(s.Exit, 0) << s.Out;
}

// A small corpus in two top folders: passes, failures listed by kind, a failure not listed, a listed
// test that passes and one the corpus lacks.
TEST(Conformance, TheDifferenceListExplainsFailuresByKind)
{
    TempFolder corpus, work;
    const fs::path& c = corpus.Path;
    WriteTest(c, {"a/pass", {"x"}, ScriptEnd::Return, nullptr, "x\n", "PASS", ""});
    WriteTest(c, {"a/specified", {"x"}, ScriptEnd::Return, nullptr, "y\n", "FAIL", ""});
    WriteTest(c, {"a/zone", {"x"}, ScriptEnd::Return, nullptr, "y\n", "FAIL", ""});
    WriteTest(c, {"b/unexplained", {"x"}, ScriptEnd::Return, nullptr, "y\n", "FAIL", ""});
    WriteTest(c, {"b/mended", {"x"}, ScriptEnd::Return, nullptr, "x\n", "PASS", ""});
    WriteTest(c, {"b/ignored", {"x"}, ScriptEnd::Return, "ignore = true\n", "y\n", "SKIP", ""});
    const fs::path list = work.Path / "differences.tsv";
    WriteFile(list, "# test\tkind\treason\n"
                    "\n"
                    "a/specified\tas-specified\tthe rule says otherwise\r\n"
                    "a/zone\tenvironment\trecorded in another zone\n"
                    "b/mended\tnumber-text\twas a digit off\n"
                    "b/gone\terror-text\tonce failed\n");

    const Score s = RunHarness(c, work.Path, "60", "", "", {"--differences", list.string()});
    EXPECT_EQ(s.Exit, 1) << s.Out;
    const std::map<std::string, std::string> standings = {{"a/pass", "pass"},
                                                          {"a/specified", "listed as-specified"},
                                                          {"a/zone", "listed environment"},
                                                          {"b/unexplained", "unexplained"},
                                                          {"b/mended", "pass"},
                                                          {"b/ignored", "skip"}};
    for (const auto& [name, standing] : standings)
    {
        ASSERT_EQ(s.Results.count(name), 1u) << name << s.Out;
        EXPECT_EQ(s.Results.at(name).Standing, standing) << name;
    }
    const char* lines[] = {
        "differences: ",
        ", 4 listed\n",
        "score a 3: pass 1, skip 0, listed 2 (as-specified 1, outside-parts 0, error-text 0, number-text 0, "
        "environment 1), unexplained 0\n",
        "score b 3: pass 1, skip 1, listed 0 (as-specified 0, outside-parts 0, error-text 0, number-text 0, "
        "environment 0), unexplained 1\n",
        "score total 6: pass 2, skip 1, listed 2 (as-specified 1, outside-parts 0, error-text 0, number-text "
        "0, "
        "environment 1), unexplained 1\n",
        "listed but passing b/mended (number-text, line 5)\n",
        "listed but absent b/gone (line 6): no such test below ",
        "differences: 1 listed but passing, 1 listed but absent: shorten the list\n",
    };
    for (const char* line : lines)
        EXPECT_NE(s.Out.find(line), std::string::npos) << line << s.Out;

    // One folder scored alone: the list's names, relative to the corpus, still find their tests, and
    // the lines of other folders are not reported absent.
    const Score part = RunHarness(c / "a", work.Path, "60", "", "", {"--differences", list.string()});
    ASSERT_EQ(part.Results.count("specified"), 1u) << part.Out;
    EXPECT_EQ(part.Results.at("specified").Standing, "listed as-specified");
    EXPECT_EQ(part.Results.at("zone").Standing, "listed environment");
    EXPECT_EQ(part.Out.find("listed but absent"), std::string::npos) << part.Out;
    EXPECT_EQ(part.Exit, 0) << part.Out;

    // Nothing left unexplained: the run passes.
    fs::remove_all(c / "b" / "unexplained");
    EXPECT_EQ(RunHarness(c, work.Path, "60", "", "", {"--differences", list.string()}).Exit, 0);
}

// A line the harness cannot read, or a list that is not there, stops the run before any test: nothing
// is scored against half a list.
TEST(Conformance, AMalformedOrMissingListIsAnError)
{
    TempFolder corpus, work;
    WriteTest(corpus.Path, {"t", {"x"}, ScriptEnd::Return, nullptr, "y\n", "FAIL", ""});
    const struct
    {
        const char* Line;
        const char* Why;
    } cases[] = {
        {"t\tas-specified",
         "expected 3 or 4 tab-separated fields (test, kind, reason, excused lines), found 2"},
        {"t\tas-specified\treason\tlines 1\textra", "found 5"},
        {"t\tas-specified\treason\textra", "excused lines are"},
        {"t as-specified reason", "found 1"},
        {"t\tfault\treason", "unknown kind \"fault\" (one of as-specified, outside-parts, error-text, "
                             "number-text, environment)"},
        {"t\tenvironment\t ", "no reason"},
        {"\tenvironment\treason", "no test path"},
        {"t \tenvironment\treason", "blanks around the test path"},
        {"t#picture\tenvironment\treason", "may end in #image"},
        {"t\tenvironment\tfonts\nt\tas-specified\trule", "listed already on line 2"},
        {"t\tenvironment\tfonts\nt#image\tas-specified\trule", "listed already on line 2"},
    };
    const fs::path list = work.Path / "differences.tsv";
    for (const auto& t : cases)
    {
        SCOPED_TRACE(t.Line);
        WriteFile(list, std::string("# header\n") + t.Line + "\n");
        const Score s = RunHarness(corpus.Path, work.Path, "60", "", "", {"--differences", list.string()});
        EXPECT_EQ(s.Exit, 2);
        EXPECT_NE(s.Err.find(list.string() + ":"), std::string::npos) << s.Err;
        EXPECT_NE(s.Err.find(t.Why), std::string::npos) << s.Err;
        EXPECT_TRUE(s.Results.empty());
    }
    const Score missing = RunHarness(corpus.Path, work.Path, "60", "", "",
                                     {"--differences", (work.Path / "none.tsv").string()});
    EXPECT_EQ(missing.Exit, 2);
    EXPECT_NE(missing.Err.find("cannot read " + (work.Path / "none.tsv").string()), std::string::npos)
        << missing.Err;
    // Without --differences the project's own list applies; it names none of these tests.
    const Score own = RunHarness(corpus.Path, work.Path, "60");
    EXPECT_EQ(own.Exit, 1) << own.Err;
    EXPECT_NE(own.Out.find("differences: " LS_PROJECT_DIR "/tests/conformance/differences.tsv, "),
              std::string::npos)
        << own.Out;
}

// The baseline: written sorted from a run, then each row that ranked higher there and lower now, or
// that fails on an earlier line, fails the gate with its first differing line, as does a row the run
// no longer has.
TEST(Conformance, TheGateFailsOnARegressionAndOnATestGone)
{
    TempFolder corpus, work;
    const fs::path& c = corpus.Path;
    WriteTest(c, {"stays", {"a"}, ScriptEnd::Return, nullptr, "a\n", "PASS", ""});
    WriteTest(c, {"breaks", {"a", "b"}, ScriptEnd::Return, nullptr, "a\nb\n", "PASS", ""});
    WriteTest(c, {"fails", {"a", "b"}, ScriptEnd::Return, nullptr, "a\nz\n", "FAIL", ""});
    const fs::path baseline = work.Path / "baseline.tsv";
    const std::vector<std::string> gate = {"--baseline", baseline.string()};
    std::vector<std::string> update = gate;
    update.push_back("--update-baseline");

    const Score written = RunHarness(c, work.Path, "60", "", "", update);
    EXPECT_EQ(written.Exit, 1) << written.Out; // "fails" is unexplained
    EXPECT_NE(written.Out.find("baseline: wrote 3 rows to " + baseline.string()), std::string::npos)
        << written.Out;
    bool ok = false;
    EXPECT_EQ(
        ReadWhole(baseline, ok),
        "# generated by tools/conformance --update-baseline; do not edit\n"
        "# test (TEST#image: its picture), tab, its result in the last scored run (FAIL: tab, the first "
        "differing line, tab, the differing lines; MISMATCH: tab, the share of pixels beyond the rule)\n"
        "breaks\tPASS\nfails\tFAIL\t2\t1\nstays\tPASS\n");
    const Score same = RunHarness(c, work.Path, "60", "", "", gate);
    EXPECT_EQ(same.Exit, 1) << same.Out;
    EXPECT_NE(same.Out.find("gate against " + baseline.string() +
                            ": 0 regressed, 0 missing, 0 better, 0 not in the baseline: passed\n"),
              std::string::npos)
        << same.Out;

    // A pass that fails now, a failure on an earlier line.
    WriteFile(c / "breaks" / "output.txt", "a\nc\n");
    WriteFile(c / "fails" / "output.txt", "y\nz\n");
    const Score broken = RunHarness(c, work.Path, "60", "", "", gate);
    EXPECT_EQ(broken.Exit, 3) << broken.Out;
    for (const char* line :
         {"regressed breaks: PASS -> FAIL at line 2: line 2: expected \"c\", got \"b\"\n",
          "regressed fails: FAIL at line 2 -> FAIL at line 1: line 1: expected \"y\", got \"a\"\n",
          ": 2 regressed, 0 missing, 0 better, 0 not in the baseline: FAILED\n"})
        EXPECT_NE(broken.Out.find(line), std::string::npos) << line << broken.Out;

    // A test gone from the corpus, a new one: the gate names the one it lacks. A failure that now
    // passes is better, not a fault.
    WriteFile(c / "breaks" / "output.txt", "a\nb\n");
    WriteFile(c / "fails" / "output.txt", "a\nb\n");
    fs::remove_all(c / "stays");
    WriteTest(c, {"arrives", {"a"}, ScriptEnd::Return, nullptr, "a\n", "PASS", ""});
    const Score gone = RunHarness(c, work.Path, "60", "", "", gate);
    EXPECT_EQ(gone.Exit, 3) << gone.Out;
    EXPECT_NE(gone.Out.find("baseline names stays (PASS), which this run does not have"), std::string::npos)
        << gone.Out;
    EXPECT_NE(gone.Out.find(": 0 regressed, 1 missing, 1 better, 1 not in the baseline: FAILED\n"),
              std::string::npos)
        << gone.Out;

    // A wrong line that now crashes ranks lower too.
    WriteTest(c, {"stays", {"a"}, ScriptEnd::Return, nullptr, "a\n", "PASS", ""});
    const fs::path runner = work.Path / "crashing-runner";
    WriteFile(runner, "#!/bin/sh\nkill -SEGV $$\n");
    fs::permissions(runner, fs::perms::owner_all);
    WriteFile(c / "fails" / "output.txt", "a\nz\n");
    const Score crashed = RunHarness(c, work.Path, "60", runner.string(), "", gate);
    EXPECT_EQ(crashed.Exit, 3) << crashed.Out;
    EXPECT_NE(crashed.Out.find("regressed fails: FAIL at line 2 -> ERROR: signal 11"), std::string::npos)
        << crashed.Out;
    EXPECT_NE(crashed.Out.find(": 3 regressed, 0 missing, 0 better, 1 not in the baseline: FAILED\n"),
              std::string::npos)
        << crashed.Out;

    // A baseline that is not there or cannot be read, and a rewrite of half a run, are refused.
    const struct
    {
        std::string Text;
        const char* Why;
    } bad[] = {
        {"stays\tPASS\nstays\tFAIL\n", ":2: listed already on line 1"},
        {"stays\n", ":1: expected 2 to 4 tab-separated fields (test, result, first differing line, differing "
                    "lines), found 1"},
        {"stays\tFAIL\t2\t0\n",
         ":1: a count of differing lines (a number from 1) follows the first differing line"},
        {"stays#image\tMATCH\t0.5\n",
         ":1: a share of differing pixels (0 to 1) follows only a picture's MISMATCH"},
        {"stays#image\tMISMATCH\t2\n", ":1: a share of differing pixels"},
        {"stays\tPASS\t3\n", ":1: a first differing line (a number from 1) follows only a trace test's FAIL"},
        {"stays\tFAIL\t0\n", ":1: a first differing line"},
        {"stays\tFAIL\tx\n", ":1: a first differing line"},
        {"stays\tMATCH\n", ":1: unknown result \"MATCH\""},
        {"stays#image\tPASS\n", ":1: unknown result \"PASS\""},
    };
    for (const auto& b : bad)
    {
        WriteFile(baseline, b.Text);
        const Score s = RunHarness(c, work.Path, "60", "", "", gate);
        EXPECT_EQ(s.Exit, 2) << b.Text;
        EXPECT_NE(s.Err.find(baseline.string() + b.Why), std::string::npos) << s.Err;
    }
    const Score none =
        RunHarness(c, work.Path, "60", "", "", {"--baseline", (work.Path / "none.tsv").string()});
    EXPECT_EQ(none.Exit, 2);
    EXPECT_NE(none.Err.find("cannot read " + (work.Path / "none.tsv").string()), std::string::npos)
        << none.Err;
    update.insert(update.end(), {"--only", "traces"});
    EXPECT_EQ(RunHarness(c, work.Path, "60", "", "", update).Exit, 2);
    EXPECT_EQ(ReadWhole(baseline, ok), bad[std::size(bad) - 1].Text);
}

// A test that keeps failing on the same first line fails the gate when more of its lines differ,
// listed or not, naming the first difference past the baseline's count; it passes again when undone.
// A list row may excuse a range of lines: the harness names listed tests that differ beyond it. Rows
// listed for the environment (the recording machine's clock) are held to their rank only.
TEST(Conformance, TheGateCountsDifferingLines)
{
    TempFolder corpus, work;
    const fs::path& c = corpus.Path;
    WriteTest(c, {"listed", {"a", "b", "c", "d"}, ScriptEnd::Return, nullptr, "x\nb\nc\nd\n", "FAIL", ""});
    WriteTest(c, {"clock", {"a", "b", "c"}, ScriptEnd::Return, nullptr, "a\ny\nc\n", "FAIL", ""});
    // A test run against the wall clock is held to its rank only, whatever its listing.
    WriteTest(c, {"realtime",
                  {"a", "b", "c"},
                  ScriptEnd::Return,
                  "sleep_to_meet_frame_rate = true\n",
                  "a\ny\nc\n",
                  "FAIL",
                  ""});
    const fs::path list = work.Path / "differences.tsv", baseline = work.Path / "baseline.tsv";
    WriteFile(list, "listed\tas-specified\tthe first line\tlines 1-2\nclock\tenvironment\tthe clock\n"
                    "realtime\tas-specified\tits timers\n");
    const std::vector<std::string> gate = {"--differences", list.string(), "--baseline", baseline.string()};
    std::vector<std::string> update = gate;
    update.push_back("--update-baseline");
    ASSERT_EQ(RunHarness(c, work.Path, "60", "", "", update).Exit, 0);
    bool ok = false;
    const std::string written = ReadWhole(baseline, ok);
    EXPECT_NE(written.find("listed\tFAIL\t1\t1\n"), std::string::npos) << written;
    EXPECT_NE(written.find("clock\tFAIL\t2\t1\n"), std::string::npos) << written;

    // A second and a third line now differ: the first line is the same, the count grows.
    WriteFile(c / "listed" / "output.txt", "x\nq\nr\nd\n");
    const Score grown = RunHarness(c, work.Path, "60", "", "", gate);
    EXPECT_EQ(grown.Exit, 3) << grown.Out;
    for (const char* line :
         {"regressed listed: 1 -> 3 differing lines; first extra difference: line 2: expected \"q\", got "
          "\"b\"\n",
          "listed beyond its lines listed (line 1): 1 differing lines outside them, the first line 3\n",
          ": 1 regressed, 0 missing, 0 better, 0 not in the baseline: FAILED\n"})
        EXPECT_NE(grown.Out.find(line), std::string::npos) << line << grown.Out;
    // An extra line counts too.
    WriteFile(c / "listed" / "output.txt", "x\nb\nc\n");
    const Score shorter = RunHarness(c, work.Path, "60", "", "", gate);
    EXPECT_EQ(shorter.Exit, 3) << shorter.Out;
    EXPECT_NE(shorter.Out.find(
                  "regressed listed: 1 -> 2 differing lines; first extra difference: line 4 extra: got "
                  "\"d\"\n"),
              std::string::npos)
        << shorter.Out;
    // Undone, the gate passes; the clock's test may differ on other and more lines.
    WriteFile(c / "listed" / "output.txt", "x\nb\nc\nd\n");
    WriteFile(c / "clock" / "output.txt", "z\nq\nc\n");
    WriteFile(c / "realtime" / "output.txt", "z\nq\nc\n");
    const Score undone = RunHarness(c, work.Path, "60", "", "", gate);
    EXPECT_EQ(undone.Exit, 0) << undone.Out;
    EXPECT_NE(undone.Out.find(": 0 regressed, 0 missing, 0 better, 0 not in the baseline: passed\n"),
              std::string::npos)
        << undone.Out;
    EXPECT_EQ(undone.Out.find("listed beyond its lines"), std::string::npos) << undone.Out;

    // Excused lines are "lines A-B", ranges joined by commas.
    for (const char* bad :
         {"lines", "lines 0-2", "lines 3-2", "lines 1-", "lines 1,", "line 1", "lines 1-2;3"})
    {
        WriteFile(list, std::string("listed\tas-specified\tthe first line\t") + bad + "\n");
        const Score s = RunHarness(c, work.Path, "60", "", "", {"--differences", list.string()});
        EXPECT_EQ(s.Exit, 2) << bad;
        EXPECT_NE(s.Err.find(":1: excused lines are"), std::string::npos) << bad << s.Err;
    }
    WriteFile(list, "listed\tas-specified\tthe first line\tlines 1,3-4\n");
    EXPECT_EQ(RunHarness(c, work.Path, "60", "", "", {"--differences", list.string()}).Exit,
              1); // clock and realtime unlisted
}

// Text as the check compares it: markup quotes and emphasis gone, runs of white space one space.
std::string Plain(const std::string& text)
{
    std::string out;
    for (const char c : text)
    {
        if (c == '`' || c == '*') continue;
        const bool space = std::isspace(static_cast<unsigned char>(c));
        if (space && (out.empty() || out.back() == ' ')) continue;
        out.push_back(space ? ' ' : c);
    }
    return out;
}

// The quotations of a reason: its double-quoted texts, and single-quoted ones that hold a double
// quote.
std::vector<std::string> Quotations(const std::string& reason)
{
    std::vector<std::string> quotes;
    for (size_t at = reason.find('"'); at != std::string::npos;)
    {
        const size_t end = reason.find('"', at + 1);
        if (end == std::string::npos) break;
        quotes.push_back(reason.substr(at + 1, end - at - 1));
        at = reason.find('"', end + 1);
    }
    for (size_t at = 0; (at = reason.find('\'', at)) != std::string::npos; ++at)
    {
        if (at > 0 && std::isalpha(static_cast<unsigned char>(reason[at - 1]))) continue; // an apostrophe
        const size_t end = reason.find('\'', at + 1);
        if (end == std::string::npos) break;
        const std::string inner = reason.substr(at + 1, end - at - 1);
        if (inner.find('"') != std::string::npos) quotes.push_back(inner);
    }
    return quotes;
}

// Every as-specified row quotes the words that rule it: at least one of its quotations is found in
// the design text kept beside the corpus (a quotation's "..." stands for words left out).
TEST(Conformance, EveryAsSpecifiedReasonQuotesWordsThatExist)
{
    const fs::path spec = fs::path(LS_CONFORMANCE_DIR).parent_path() / "spec";
    std::string text;
    for (const auto& entry : fs::directory_iterator(spec))
        if (entry.path().extension() == ".md")
        {
            bool ok = false;
            text += ReadWhole(entry.path(), ok) + "\n";
        }
    ASSERT_GT(text.size(), 100000u) << "no design text at " << spec;
    const std::string plain = Plain(text);
    std::ifstream list(std::string(LS_PROJECT_DIR) + "/tests/conformance/differences.tsv");
    ASSERT_TRUE(list);
    size_t rows = 0;
    for (std::string line; std::getline(list, line);)
    {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> fields;
        for (size_t from = 0;;)
        {
            const size_t tab = line.find('\t', from);
            fields.push_back(line.substr(from, tab == std::string::npos ? tab : tab - from));
            if (tab == std::string::npos) break;
            from = tab + 1;
        }
        if (fields.size() < 3 || fields[1] != "as-specified") continue;
        ++rows;
        bool quoted = false;
        for (const std::string& q : Quotations(fields[2]))
        {
            bool all = true, any = false;
            for (size_t from = 0; from <= q.size();)
            {
                size_t gap = q.find("...", from);
                const std::string piece = Plain(q.substr(from, gap == std::string::npos ? gap : gap - from));
                const size_t a = piece.find_first_not_of(' '), b = piece.find_last_not_of(' ');
                if (a != std::string::npos)
                {
                    any = true;
                    all = all && plain.find(piece.substr(a, b - a + 1)) != std::string::npos;
                }
                if (gap == std::string::npos) break;
                from = gap + 3;
            }
            quoted = quoted || (any && all);
        }
        EXPECT_TRUE(quoted) << fields[0]
                            << ": no quotation of the reason is in the design text: " << fields[2];
    }
    EXPECT_GT(rows, 100u);
}

} // namespace
