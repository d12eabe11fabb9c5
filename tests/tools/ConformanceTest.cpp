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
    const char* ReasonHas;
    uint32_t Frame = 1; // the frame holding the block
};

void WriteTest(const fs::path& corpus, const TestSpec& t)
{
    const fs::path folder = corpus / t.Folder;
    std::vector<MovieFrame> frames(t.Frame);
    frames[0].MainClass = "Main";
    frames[t.Frame - 1].Blocks.push_back(LsTest::TraceScriptBlock(t.Traces, t.End, "Main"));
    const std::vector<uint8_t> movie = LsTest::ScriptMovie(frames);
    WriteFile(folder / "test.swf", std::string(movie.begin(), movie.end()));
    if (t.Toml) WriteFile(folder / "test.toml", t.Toml);
    if (t.Expected) WriteFile(folder / "output.txt", t.Expected);
}

struct Score
{
    int Exit = -1;
    std::string Out;
    std::map<std::string, std::pair<std::string, std::string>> Results; // name: result, reason
};

// Runs the harness to its end (waited for by its id) and reads its results file.
Score RunHarness(const fs::path& corpus, const fs::path& work, const std::string& limit,
                 const std::string& runner = "")
{
    Score score;
    const fs::path out = work / "out.txt", results = work / "results.tsv";
    std::vector<std::string> args = {LS_CONFORMANCE_TOOL, "-j",           "2",
                                     "--time-limit",      limit,          "--results",
                                     results.string(),    corpus.string()};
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
        std::string name, result, reason;
        std::getline(fields, name, '\t');
        std::getline(fields, result, '\t');
        std::getline(fields, reason);
        score.Results[name] = {result, reason};
    }
    return score;
}

constexpr const char* Pattern =
    "[approximations]\nepsilon = 0.01\nnumber_patterns = ['([-+]?[0-9]*\\.?[0-9]+|NaN)']\n";

const std::vector<TestSpec> Corpus = {
    {"pass", {"a", "b"}, ScriptEnd::Return, nullptr, "a\nb\n", "PASS", ""},
    {"crlf", {"a", "b"}, ScriptEnd::Return, nullptr, "a\r\nb\r\n", "PASS", ""},
    {"wrong", {"a", "b"}, ScriptEnd::Return, nullptr, "a\nc\n", "FAIL", "line 2: expected \"c\", got \"b\""},
    {"missing", {"a"}, ScriptEnd::Return, nullptr, "a\nb\n", "FAIL", "line 2 missing"},
    {"extra", {"a", "b"}, ScriptEnd::Return, nullptr, "a\n", "FAIL", "line 2 extra"},
    {"frames", {"late"}, ScriptEnd::Return, "num_frames = 2\n", "late\n", "PASS", "", 2},
    {"ignored", {"a"}, ScriptEnd::Return, "ignore = true\n", "b\n", "SKIP", "ignore"},
    {"no_output", {"a"}, ScriptEnd::Return, nullptr, nullptr, nullptr, ""},
    {"group/nested", {"a"}, ScriptEnd::Return, nullptr, "a\n", "PASS", ""},
    // Approximations: numbers a pattern captures, the rest exactly; bare numbers; NaN.
    {"pattern", {"w 10.004 h 5"}, ScriptEnd::Return, Pattern, "w 10 h 5.009\n", "PASS", ""},
    {"pattern_far", {"w 10.1"}, ScriptEnd::Return, Pattern, "w 10\n", "FAIL", "line 1"},
    {"pattern_text", {"d 10"}, ScriptEnd::Return, Pattern, "w 10\n", "FAIL", "line 1"},
    {"pattern_nan", {"v NaN 2.001"}, ScriptEnd::Return, Pattern, "v NaN 2\n", "PASS", ""},
    {"relative",
     {"1000.5"},
     ScriptEnd::Return,
     "[approximations]\nbare_numbers = true\nmax_relative = 0.001\n",
     "1000\n",
     "PASS",
     ""},
    {"relative_far",
     {"1002"},
     ScriptEnd::Return,
     "[approximations]\nbare_numbers = true\nmax_relative = 0.001\n",
     "1000\n",
     "FAIL",
     "line 1"},
    {"not_bare",
     {"1000.5"},
     ScriptEnd::Return,
     "[approximations]\nmax_relative = 0.001\n",
     "1000\n",
     "FAIL",
     "line 1"},
    {"nan_number",
     {"NaN"},
     ScriptEnd::Return,
     "[approximations]\nbare_numbers = true\nepsilon = 1e9\n",
     "0\n",
     "FAIL",
     "line 1"},
    {"error_text",
     {"a"},
     ScriptEnd::NullProperty,
     nullptr,
     "a\nTypeError: Error #1009: Cannot access a property or method of a null object reference.\n",
     "FAIL",
     "error text only"},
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
        EXPECT_EQ(s.Results.at(t.Folder).first, t.Result);
        EXPECT_NE(s.Results.at(t.Folder).second.find(t.ReasonHas), std::string::npos)
            << s.Results.at(t.Folder).second;
    }
    EXPECT_EQ(s.Results.at("unreadable").first, "ERROR");
    EXPECT_EQ(s.Results.at("unreadable").second, "exit status 2");
    EXPECT_NE(s.Out.find("total 18: pass 7, fail 9 (error text only 1), error 1, timeout 0, skip 1"),
              std::string::npos)
        << s.Out;
}

TEST(Conformance, AnEndlessRunIsKilledAtTheLimit)
{
    TempFolder corpus, work;
    WriteTest(corpus.Path, {"loop", {"a"}, ScriptEnd::Loop, nullptr, "a\n", "TIMEOUT", ""});
    const auto start = std::chrono::steady_clock::now();
    const Score s = RunHarness(corpus.Path, work.Path, "1");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(s.Results.count("loop"), 1u);
    EXPECT_EQ(s.Results.at("loop").first, "TIMEOUT");
    EXPECT_EQ(s.Results.at("loop").second, "killed after 1 s");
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
        EXPECT_EQ(moved.Results.at("deeper/z" + name), result);
        EXPECT_EQ(moved.Results.at("again_" + name), result);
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
    EXPECT_EQ(s.Results.at("crash").first, "ERROR");
    EXPECT_NE(s.Results.at("crash").second.find("signal 11"), std::string::npos)
        << s.Results.at("crash").second;
}

} // namespace
