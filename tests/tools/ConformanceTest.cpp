// The conformance harness over small corpora written in a temp folder: each result kind, each
// approximation rule, and scores that follow a test's content, never its folder's name.
#include "tests/fx/as3/runner/ScriptBlocks.h"

#include <gtest/gtest.h>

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

void WriteFile(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

struct TestSpec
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

void WriteTest(const fs::path& corpus, const TestSpec& t)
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
    std::string Out;
    struct Line
    {
        std::string Result, Cause, Reason;
    };
    std::map<std::string, Line> Results;
};

// Runs the harness to its end (waited for by its id) and reads its results file.
Score RunHarness(const fs::path& corpus, const fs::path& work, const std::string& limit,
                 const std::string& runner = "", const std::string& compare = "",
                 const std::vector<std::string>& options = {})
{
    Score score;
    const fs::path out = work / "out.txt", results = work / "results.tsv";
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
        if (std::string(*e).rfind("LS_CONFORMANCE_RUNNER=", 0) != 0) env.push_back(*e);
    if (!runner.empty()) env.push_back("LS_CONFORMANCE_RUNNER=" + runner);
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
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
    std::ifstream o(out);
    score.Out.assign(std::istreambuf_iterator<char>(o), {});
    std::ifstream r(results);
    for (std::string line; std::getline(r, line);)
    {
        std::istringstream fields(line);
        std::string name;
        Score::Line l;
        std::getline(fields, name, '\t');
        std::getline(fields, l.Result, '\t');
        std::getline(fields, l.Cause, '\t');
        std::getline(fields, l.Reason);
        score.Results[name] = l;
    }
    return score;
}

constexpr const char* Pattern =
    "[approximations]\nepsilon = 0.01\nnumber_patterns = ['([-+]?[0-9]*\\.?[0-9]+|NaN)']\n";
constexpr const char* Relative = "[approximations]\nbare_numbers = true\nmax_relative = 0.001\n";
constexpr const char* NotRun = "not run: main timeline class Main is not a class";

const std::vector<TestSpec> Corpus = {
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
    for (const TestSpec& t : Corpus)
        WriteTest(corpus.Path, t);
    WriteFile(corpus.Path / "unreadable" / "test.swf", "not a movie");
    WriteFile(corpus.Path / "unreadable" / "output.txt", "a\n");

    // A limit no healthy run reaches, even on a loaded machine.
    const Score s = RunHarness(corpus.Path, work.Path, "60");

    EXPECT_EQ(s.Exit, 1);
    for (const TestSpec& t : Corpus)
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

TEST(Conformance, RenamedAndCopiedFoldersScoreTheSame)
{
    TempFolder corpus, copy, work;
    std::vector<TestSpec> tests;
    for (const TestSpec& t : Corpus)
        if (t.Result) tests.push_back(t);
    for (const TestSpec& t : tests)
        WriteTest(corpus.Path, t);
    const Score original = RunHarness(corpus.Path, work.Path, "60");
    // Names that sort the other way round, in deeper folders, plus a second copy of each.
    for (const TestSpec& t : tests)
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

} // namespace
