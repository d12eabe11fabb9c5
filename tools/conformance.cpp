// conformance [-j N] [--time-limit S] [--results FILE] [--compare FILE] [--tz ZONE] [--images DIR]
//             [--only traces|images] [--differences FILE] [--baseline FILE] [--update-baseline] FOLDER
// Scores every folder below FOLDER that holds test.swf and output.txt: as3run (beside this program)
// runs the movie for its test.toml's num_ticks or num_frames (default 1) and its standard output is
// compared with output.txt, line by line after CRLF becomes LF. Under [approximations] numbers compare
// within epsilon or max_relative (NaN equals NaN; an infinity equals only itself): a whole line with
// bare_numbers, the groups of each number_patterns expression otherwise. ignore = true skips the test.
// A run is killed at the time limit (default 20 s). --tz sets TZ for every run: recordings of dates
// hold the local time of the zone they were made in. A movie whose scripts name a bitmap operation
// that only the GPU executes runs with as3run --gpu; sleep_to_meet_frame_rate = true runs it with
// --real-time.
//
// A run that as3run says left script unrun (exit 3: a main timeline class not constructed, a refused
// block) or could not read (exit 2) never passes: it fails as "not run", with as3run's reason.
// Every test that does not pass has one first cause: missing class (the first wrong line is a
// ReferenceError 1065 or a 1014 where the recording has none), missing member (1069, 1006, 1056),
// wrong line (any other difference, missing and extra lines included), error text only (every
// difference is an error message that agrees through its "Error #N"), number text (every difference
// is a number the engine writes with at most 16 significant digits where the recording has the
// shortest exact text), not run (the output so far agrees, the rest never ran), timeout, crash (a
// signal or an unexpected exit status) or unscored (the test's own files cannot be read).
//
// Image tests: a folder with test.swf whose test.toml names [image_comparisons.NAME] (also under
// [subtests.*]), or that holds an output.expected.png, is drawn by swfframe (beside this program),
// replaying the folder's input.json as the trace run does: each NAME.expected.png against the
// picture after its trigger frame (else after the test's frames), in the window
// player_options.viewport_dimensions gives. At a player_options.with_renderer.quality of "low" (the
// test's, or an image's subtest's) edges are drawn without anti-aliasing; one run takes every picture
// of a quality. A test matches when every picture does (at most 0.5% of its pixels beyond 8 in a
// channel); the folder's own tolerances and max_outliers were set for another renderer and are
// reported, not used; a movie whose scripts did not run (swfframe's "not run: ") is scored all the
// same, its reason ending in why. A missing or unreadable reference, an unreadable movie, a movie not
// drawn, a picture of another size, a timeout or a crash is an error with its reason. --images keeps
// our pictures and their differences under DIR.
//
// Prints one line per test, the totals, the totals per top folder and per first cause, then the
// image tests' lines and totals (the most differing tests, the seconds per test); --results writes
// name, result, cause, reason and standing per test, tab-separated (image tests as rows named
// TEST#image, their figures in further columns); --compare prints the tests whose result or cause
// differs from an earlier results file (three-column files of older runs compare by result). --only
// runs one kind.
//
// The difference list (--differences, else tests/conformance/differences.tsv of this source tree when
// it exists) names the tests whose recording this runtime is not to match: TEST, tab, kind, tab,
// reason, one a line ('#' starts a comment), and optionally a tab and "lines A-B,C-D", the lines the
// row excuses (a listed test that differs on others is named); TEST#image lists only the picture. Each row
// then stands as pass (a skip of its test.toml apart), listed by kind, or unexplained, per top folder and in
// total and in the results file; a listed test that passes, or that the corpus lacks, is reported so the list
// stays short. A malformed line is an error naming it.
//
// --baseline FILE is a gate: FILE holds each row's result in the last scored run (TEST or TEST#image,
// tab, result; for a failed trace test a tab, its first differing line, a tab and its count of
// differing lines; for a mismatched picture a tab and its share of pixels beyond the rule; sorted;
// '#' comments), and the run fails when a row now ranks below it (a pass or match that no longer is,
// a wrong line or picture that now errs, crashes or hangs), when a failed test now differs on an
// earlier line or on more lines, when a picture differs in a larger share, or when the file names a
// row this run does not have. Rows listed for the environment, and tests that run against the wall
// clock (sleep_to_meet_frame_rate), are held to their rank only: their output follows the machine's
// clock or its load. --update-baseline rewrites the file (the project's by default)
// from this run instead.
//
// Exit 0 when nothing is unexplained, 1 when something is, 2 on bad usage or an unreadable list,
// baseline or folder, 3 when the gate fails.
#include "fx/as3/vm/AbcFile.h"
#include "fx/as3/vm/Conversions.h"
#include "kernel/SysAlloc.h"
#include "kernel/System.h"
#include "tools/swfblocks/AbcSwfBlocks.h"
#include "tools/swfframe/PngImage.h"

#include <toml++/toml.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;

namespace
{

enum class Result
{
    Pass,
    Fail,
    Error,
    Timeout,
    Skip
};

constexpr const char* ResultNames[] = {"PASS", "FAIL", "ERROR", "TIMEOUT", "SKIP"};

// First causes, in the order the totals list them.
enum class Cause
{
    None,
    MissingClass,
    MissingMember,
    WrongLine,
    ErrorTextOnly,
    NumberText,
    NotRun,
    Timeout,
    Crash,
    Unscored,
    Count
};
constexpr const char* CauseNames[] = {
    "",        "missing class", "missing member", "wrong line", "error text only", "number text",
    "not run", "timeout",       "crash",          "unscored"};
static_assert(std::size(CauseNames) == size_t(Cause::Count));

// as3run's exit codes.
constexpr int RunnerUncaught = 1, RunnerUnreadable = 2, RunnerNotRun = 3;

struct Approximations
{
    double Epsilon = 0;
    double MaxRelative = 0;
    bool BareNumbers = false;
    std::vector<std::regex> Patterns;
};

struct TestCase
{
    fs::path Folder;
    std::string Name;
};

struct Outcome
{
    Result Kind = Result::Error;
    // The test runs against the wall clock (sleep_to_meet_frame_rate): which of its lines differ
    // follows the machine's load.
    bool RealTime = false;
    Cause First = Cause::Unscored;
    std::string Reason;
    // The output agrees as far as it goes: only expected lines are missing (or nothing differs).
    bool AgreesSoFar = false;
    size_t FirstLine = 0; // the first line that differs, from 1; 0: none
    // Every differing line, in order (a missing or extra line counts as one), and the text of the
    // first ones.
    std::vector<size_t> Differing;
    std::vector<std::string> DifferingText;
    bool Gpu = false; // run with the GPU back end
    bool Done = false;
    double CpuSeconds = 0; // of the run that gave the result
    // At a timeout, how long it ran or waited to run (negative: unknown, CpuSeconds stands in).
    double RunnableSeconds = -1;
};

// One reference image of a test: NAME.expected.png, taken after its trigger frame (else after the
// test's frames). The folder's own tolerances are reported, never used for the verdict.
struct ImageRule
{
    std::string Name;
    long Trigger = 0;
    struct Check
    {
        int64_t Tolerance = 0, MaxOutliers = 0;
    };
    std::vector<Check> Checks;
    // The stage quality its subtest draws at (player_options.with_renderer.quality), or empty for
    // the test's.
    std::string Quality;
};

struct Settings
{
    bool Ignore = false;
    long Frames = 1;
    std::optional<Approximations> Approx;
    std::vector<ImageRule> Images;
    // The window the references were drawn in (player_options.viewport_dimensions); 0: the stage's.
    long ViewWidth = 0, ViewHeight = 0;
    // The stage quality the references were drawn at (player_options.with_renderer.quality).
    std::string Quality;
    // sleep_to_meet_frame_rate: the movie compares the script timer with its timers' ticks.
    bool RealTime = false;
};

std::string ReadWhole(const fs::path& path, bool& ok)
{
    std::ifstream in(path, std::ios::binary);
    ok = bool(in);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Lines after CRLF becomes LF; a final line end does not start another line.
std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::string line;
    for (size_t i = 0; i < text.size(); ++i)
    {
        const char c = text[i];
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        if (c == '\n')
        {
            lines.push_back(std::move(line));
            line.clear();
        }
        else
            line.push_back(c);
    }
    if (!line.empty()) lines.push_back(std::move(line));
    return lines;
}

// The whole text as a number (NaN included); nothing when it is not one.
std::optional<double> ParseNumber(const std::string& text)
{
    if (text == "NaN") return std::nan("");
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size()) return std::nullopt;
    return v;
}

bool NumbersAgree(double a, double b, const Approximations& approx)
{
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    if (a == b) return true;
    // A relative bound against an infinity would admit every number.
    if (std::isinf(a) || std::isinf(b)) return false;
    const double diff = std::fabs(a - b);
    return diff <= approx.Epsilon || diff <= approx.MaxRelative * std::max(std::fabs(a), std::fabs(b));
}

// A line cut by a pattern: the text outside its groups, and the groups.
struct Cut
{
    std::vector<std::string> Rest;
    std::vector<std::string> Groups;
};

Cut CutLine(const std::string& line, const std::regex& pattern)
{
    Cut cut;
    size_t from = 0;
    std::string rest;
    for (auto it = std::sregex_iterator(line.begin(), line.end(), pattern); it != std::sregex_iterator();
         ++it)
    {
        const std::smatch& m = *it;
        for (size_t g = 1; g < m.size(); ++g)
        {
            if (!m[g].matched) continue;
            const size_t at = size_t(m.position(g));
            if (at < from) continue; // nested groups: the outer one holds the number
            rest.append(line, from, at - from);
            cut.Rest.push_back(std::move(rest));
            rest.clear();
            cut.Groups.push_back(m[g].str());
            from = at + size_t(m.length(g));
        }
    }
    rest.append(line, from, std::string::npos);
    cut.Rest.push_back(std::move(rest));
    return cut;
}

bool LinesAgree(const std::string& expected, const std::string& actual, const Approximations* approx)
{
    if (expected == actual) return true;
    if (!approx) return false;
    if (approx->BareNumbers)
    {
        const std::optional<double> e = ParseNumber(expected), a = ParseNumber(actual);
        if (e && a) return NumbersAgree(*e, *a, *approx);
    }
    for (const std::regex& pattern : approx->Patterns)
    {
        const Cut e = CutLine(expected, pattern), a = CutLine(actual, pattern);
        if (e.Groups.empty() || e.Rest != a.Rest || e.Groups.size() != a.Groups.size()) continue;
        bool agree = true;
        for (size_t i = 0; agree && i < e.Groups.size(); ++i)
        {
            const std::optional<double> x = ParseNumber(e.Groups[i]), y = ParseNumber(a.Groups[i]);
            agree = x && y ? NumbersAgree(*x, *y, *approx) : e.Groups[i] == a.Groups[i];
        }
        if (agree) return true;
    }
    return false;
}

// Both lines read the same through an "Error #N" of the expected line (this engine's messages end
// there; the recorded ones go on with a text).
bool AgreesThroughErrorNumber(const std::string& expected, const std::string& actual)
{
    static const std::regex ErrorNumber("Error #[0-9]+");
    std::smatch m;
    if (!std::regex_search(expected, m, ErrorNumber)) return false;
    const size_t end = size_t(m.position(0) + m.length(0));
    if (actual.size() < end || actual.compare(0, end, expected, 0, end) != 0) return false;
    return actual.size() == end || !std::isdigit(static_cast<unsigned char>(actual[end]));
}

// The number texts of a line and the text around them.
struct NumberCut
{
    std::vector<std::string> Rest;
    std::vector<std::string> Numbers;
};

NumberCut CutNumbers(const std::string& line)
{
    static const std::regex NumberText("-?(?:[0-9]+\\.?[0-9]*|\\.[0-9]+)(?:e[-+]?[0-9]+)?");
    NumberCut cut;
    size_t from = 0;
    for (auto it = std::sregex_iterator(line.begin(), line.end(), NumberText); it != std::sregex_iterator();
         ++it)
    {
        cut.Rest.push_back(line.substr(from, size_t(it->position(0)) - from));
        cut.Numbers.push_back(it->str(0));
        from = size_t(it->position(0) + it->length(0));
    }
    cut.Rest.push_back(line.substr(from));
    return cut;
}

// The lines differ only where the engine writes a recorded number by its own rule (shortest digits,
// cut to 15 from 1e21 up) and the recording has another text of the same number.
bool DiffersOnlyByNumberText(const std::string& expected, const std::string& actual)
{
    const NumberCut e = CutNumbers(expected), a = CutNumbers(actual);
    if (e.Rest != a.Rest || e.Numbers.size() != a.Numbers.size()) return false;
    bool differs = false;
    for (size_t i = 0; i < e.Numbers.size(); ++i)
    {
        if (e.Numbers[i] == a.Numbers[i]) continue;
        char text[48];
        const size_t n =
            Lodestone::Fx::AS3::NumberToString(text, sizeof text, std::strtod(e.Numbers[i].c_str(), nullptr));
        if (a.Numbers[i] != std::string(text, n)) return false;
        differs = true;
    }
    return differs;
}

// The cause a wrong or extra line of this engine's output shows.
Cause LineCause(const std::string* expected, const std::string* actual)
{
    static const std::regex ErrorNumber("Error #([0-9]+)");
    std::smatch m;
    if (!actual || !std::regex_search(*actual, m, ErrorNumber)) return Cause::WrongLine;
    // The recording raised the same error there: not something missing here.
    if (expected && expected->find(m.str(0)) != std::string::npos) return Cause::WrongLine;
    const int id = std::atoi(m.str(1).c_str());
    if (id == 1065 || id == 1014) return Cause::MissingClass;
    if (id == 1069 || id == 1006 || id == 1056) return Cause::MissingMember;
    return Cause::WrongLine;
}

std::string Quote(const std::string& text)
{
    constexpr size_t Longest = 200;
    return "\"" + (text.size() > Longest ? text.substr(0, Longest) + "..." : text) + "\"";
}

Outcome Compare(const std::string& expectedText, const std::string& actualText, const Approximations* approx)
{
    const std::vector<std::string> expected = SplitLines(expectedText), actual = SplitLines(actualText);
    Outcome out;
    std::string first;
    Cause firstCause = Cause::None;
    bool sameCount = expected.size() == actual.size();
    bool errorTextOnly = sameCount, numberTextOnly = sameCount;
    const size_t common = std::min(expected.size(), actual.size());
    // The text of a differing line is kept for the first ones: the gate names the first one past a
    // baseline's count.
    constexpr size_t KeptTexts = 256;
    auto note = [&](size_t line, std::string text)
    {
        out.Differing.push_back(line);
        if (out.DifferingText.size() < KeptTexts) out.DifferingText.push_back(std::move(text));
    };
    for (size_t i = 0; i < common; ++i)
    {
        if (LinesAgree(expected[i], actual[i], approx)) continue;
        if (out.Differing.size() < KeptTexts)
            note(i + 1, "line " + std::to_string(i + 1) + ": expected " + Quote(expected[i]) + ", got " +
                            Quote(actual[i]));
        else
            note(i + 1, "");
        const bool errorText = AgreesThroughErrorNumber(expected[i], actual[i]);
        const bool numberText = !errorText && DiffersOnlyByNumberText(expected[i], actual[i]);
        if (first.empty())
        {
            first = "line " + std::to_string(i + 1) + ": expected " + Quote(expected[i]) + ", got " +
                    Quote(actual[i]);
            out.FirstLine = i + 1;
            firstCause = LineCause(&expected[i], &actual[i]);
        }
        errorTextOnly = errorTextOnly && errorText;
        numberTextOnly = numberTextOnly && numberText;
    }
    for (size_t i = common; i < std::max(expected.size(), actual.size()); ++i)
    {
        const bool missing = i < expected.size();
        note(i + 1, out.Differing.size() >= KeptTexts ? std::string()
                    : missing ? "line " + std::to_string(i + 1) + " missing: expected " + Quote(expected[i])
                              : "line " + std::to_string(i + 1) + " extra: got " + Quote(actual[i]));
    }
    if (first.empty() && expected.size() > actual.size())
    {
        first = "line " + std::to_string(common + 1) + " missing: expected " + Quote(expected[common]);
        out.FirstLine = common + 1;
        firstCause = Cause::WrongLine;
        out.AgreesSoFar = true;
    }
    else if (first.empty() && actual.size() > expected.size())
    {
        first = "line " + std::to_string(common + 1) + " extra: got " + Quote(actual[common]);
        out.FirstLine = common + 1;
        firstCause = LineCause(nullptr, &actual[common]);
    }
    if (first.empty())
    {
        out.Kind = Result::Pass;
        out.First = Cause::None;
        out.AgreesSoFar = true;
        return out;
    }
    out.Kind = Result::Fail;
    out.First = errorTextOnly ? Cause::ErrorTextOnly : numberTextOnly ? Cause::NumberText : firstCause;
    out.Reason =
        errorTextOnly || numberTextOnly ? std::string(CauseNames[size_t(out.First)]) + "; " + first : first;
    return out;
}

ImageRule::Check ReadCheck(const toml::table& t)
{
    return {t["tolerance"].value_or(int64_t(0)), t["max_outliers"].value_or(int64_t(0))};
}

// The images an image_comparisons table names, in the table's order.
void ReadImages(const toml::table& owner, std::vector<ImageRule>& images)
{
    const toml::table* comparisons = owner["image_comparisons"].as_table();
    if (!comparisons) return;
    for (const auto& [key, node] : *comparisons)
    {
        const toml::table* t = node.as_table();
        if (!t) continue;
        ImageRule image;
        image.Name = std::string(key.str());
        image.Trigger = long(std::max<int64_t>(0, (*t)["trigger"].value_or(int64_t(0))));
        if (const toml::array* checks = (*t)["checks"].as_array())
        {
            for (const toml::node& c : *checks)
                if (const toml::table* check = c.as_table()) image.Checks.push_back(ReadCheck(*check));
        }
        else
            image.Checks.push_back(ReadCheck(*t));
        image.Quality = owner["player_options"]["with_renderer"]["quality"].value_or(std::string());
        images.push_back(std::move(image));
    }
}

// test.toml's settings; false with the reason when it cannot be read.
bool ReadSettings(const fs::path& folder, Settings& settings, std::string& reason)
{
    const fs::path path = folder / "test.toml";
    std::error_code ec;
    if (!fs::exists(path, ec)) return true;
    toml::table table;
    try
    {
        table = toml::parse_file(path.string());
    }
    catch (const toml::parse_error& e)
    {
        reason = std::string("test.toml: ") + std::string(e.description());
        return false;
    }
    settings.Ignore = table["ignore"].value_or(false);
    settings.RealTime = table["sleep_to_meet_frame_rate"].value_or(false);
    if (auto ticks = table["num_ticks"].value<int64_t>())
        settings.Frames = long(*ticks);
    else if (auto frames = table["num_frames"].value<int64_t>())
        settings.Frames = long(*frames);
    if (settings.Frames < 1) settings.Frames = 1;
    if (const toml::table* a = table["approximations"].as_table())
    {
        Approximations approx;
        approx.Epsilon = (*a)["epsilon"].value_or(0.0);
        approx.MaxRelative = (*a)["max_relative"].value_or(0.0);
        approx.BareNumbers = (*a)["bare_numbers"].value_or(false);
        if (const toml::array* patterns = (*a)["number_patterns"].as_array())
            for (const toml::node& p : *patterns)
                if (auto text = p.value<std::string>())
                {
                    try
                    {
                        approx.Patterns.emplace_back(*text);
                    }
                    catch (const std::regex_error& e)
                    {
                        reason = "test.toml: number pattern " + Quote(*text) + ": " + e.what();
                        return false;
                    }
                }
        settings.Approx = std::move(approx);
    }
    ReadImages(table, settings.Images);
    if (const toml::table* view = table["player_options"]["viewport_dimensions"].as_table())
    {
        const int64_t w = (*view)["width"].value_or(int64_t(0)), h = (*view)["height"].value_or(int64_t(0));
        if (w > 0 && h > 0 && w <= 8192 && h <= 8192)
        {
            settings.ViewWidth = long(w);
            settings.ViewHeight = long(h);
        }
    }
    settings.Quality = table["player_options"]["with_renderer"]["quality"].value_or(std::string());
    if (const toml::table* subtests = table["subtests"].as_table())
        for (const auto& [name, subtest] : *subtests)
            if (const toml::table* t = subtest.as_table()) ReadImages(*t, settings.Images);
    return true;
}

double CpuSecondsOf(const rusage& usage)
{
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Seconds the process's threads ran or waited to run (the kernel's scheduler statistics): close to
// the wall time for a process that spins however busy the machine is, small for one that waits.
// Negative when the statistics cannot be read.
double RunnableSeconds(pid_t pid)
{
    std::error_code ec;
    const fs::path tasks = fs::path("/proc") / std::to_string(pid) / "task";
    double total = 0;
    bool any = false;
    for (auto it = fs::directory_iterator(tasks, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    {
        std::ifstream in(it->path() / "schedstat");
        unsigned long long running = 0, waiting = 0;
        if (!(in >> running >> waiting)) continue;
        total += double(running + waiting) / 1e9;
        any = true;
    }
    return any ? total : -1.0;
}

struct Child
{
    int Status = 0;
    bool TimedOut = false;
    bool Started = false;
    std::string Output;
    std::string Errors;          // the end of its standard error
    double CpuSeconds = 0;       // user and system time the child used
    double RunnableSeconds = -1; // at a timeout: time it ran or waited to run (negative: unknown)
};

// Runs the program with its standard output and error captured, killed by its id at the limit.
Child RunChild(const std::string& program, const std::vector<std::string>& args, double limitSeconds)
{
    Child child;
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0) return child;
    if (pipe2(err, O_CLOEXEC) != 0)
    {
        close(out[0]);
        close(out[1]);
        return child;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);
    if (spawned != 0)
    {
        close(out[0]);
        close(err[0]);
        return child;
    }
    child.Started = true;
    // Output past this is dropped: a runaway trace loop must not exhaust memory. Of the error stream
    // only the end is kept: the reason a run was not finished comes last.
    constexpr size_t MaxOutput = size_t(64) << 20, MaxErrors = size_t(64) << 10;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(std::max(0.0, limitSeconds));
    char buffer[65536];
    pollfd streams[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open = 2;
    while (open > 0)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
        {
            child.TimedOut = true;
            break;
        }
        const int ready = poll(streams, 2, int(std::min<long long>(left.count(), 1000)));
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        for (pollfd& p : streams)
        {
            if (p.fd < 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = read(p.fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0)
            {
                close(p.fd);
                p.fd = -1;
                --open;
                continue;
            }
            if (&p == &streams[0])
            {
                if (child.Output.size() < MaxOutput) child.Output.append(buffer, size_t(n));
            }
            else
            {
                child.Errors.append(buffer, size_t(n));
                if (child.Errors.size() > 2 * MaxErrors)
                    child.Errors.erase(0, child.Errors.size() - MaxErrors);
            }
        }
    }
    for (pollfd& p : streams)
        if (p.fd >= 0) close(p.fd);
    if (child.TimedOut)
    {
        child.RunnableSeconds = RunnableSeconds(pid);
        kill(pid, SIGKILL);
    }
    // After end of output the child may still be running; the limit holds until it exits.
    while (!child.TimedOut)
    {
        rusage usage{};
        const pid_t done = wait4(pid, &child.Status, WNOHANG, &usage);
        if (done == pid)
        {
            child.CpuSeconds = CpuSecondsOf(usage);
            return child;
        }
        if (done < 0 && errno != EINTR) return child;
        if (std::chrono::steady_clock::now() >= deadline)
        {
            child.TimedOut = true;
            child.RunnableSeconds = RunnableSeconds(pid);
            kill(pid, SIGKILL);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    rusage usage{};
    while (wait4(pid, &child.Status, 0, &usage) < 0 && errno == EINTR)
    {
    }
    child.CpuSeconds = CpuSecondsOf(usage);
    return child;
}

// How a child's run ended when it gave no exit status to read, with the reason the results file
// shows; Exited otherwise.
enum class ChildEnd
{
    Exited,
    NotStarted,
    TimedOut,
    Signalled
};
ChildEnd EndOf(const Child& child, const std::string& program, double limitSeconds, std::string& reason)
{
    if (!child.Started)
    {
        reason = "cannot start " + program;
        return ChildEnd::NotStarted;
    }
    if (child.TimedOut)
    {
        std::ostringstream text;
        text << "killed after " << limitSeconds << " s";
        reason = text.str();
        return ChildEnd::TimedOut;
    }
    if (WIFSIGNALED(child.Status))
    {
        reason = "signal " + std::to_string(WTERMSIG(child.Status)) + " (" +
                 strsignal(WTERMSIG(child.Status)) + ")";
        return ChildEnd::Signalled;
    }
    return ChildEnd::Exited;
}

// Why as3run left the run unfinished: the text after the last "not run: " of its error stream, else
// its last line.
std::string NotRunReason(const std::string& errors, int code)
{
    constexpr const char* Mark = "not run: ";
    const size_t at = errors.rfind(Mark);
    std::string why;
    if (at != std::string::npos)
        why = errors.substr(at + std::strlen(Mark));
    else
    {
        const size_t end = errors.find_last_not_of("\n");
        const size_t start = end == std::string::npos ? end : errors.rfind('\n', end);
        if (end != std::string::npos) why = errors.substr(start == std::string::npos ? 0 : start + 1);
    }
    why = why.substr(0, why.find('\n'));
    if (why.empty()) why = "exit status " + std::to_string(code);
    return why;
}

// Bitmap operations that only the GPU executes: the recording back end leaves their pixels as they
// were, so a movie that calls one is scored with real pixels (as3run --gpu).
constexpr std::string_view GpuOperations[] = {"draw", "drawWithQuality", "applyFilter"};

// Whether a movie's scripts name one of them: a property name of a multiname in any of its ABC
// blocks (a string constant of that text is no call). Movies that cannot be read never do.
bool CallsGpuOperations(const fs::path& swf)
{
    using namespace Lodestone;
    using namespace Lodestone::Fx::AS3;
    // The engine's reader and the loader's stream allocate from the kernel's heap: one at a time.
    static std::mutex reading;
    std::lock_guard<std::mutex> hold(reading);
    const LsTest::SwfAbcBlocks blocks = LsTest::ExtractAbcBlocks(swf.string());
    for (const LsTest::SwfAbcBlock& block : blocks.Blocks)
    {
        Ptr<AbcFile> file;
        file.Adopt(new AbcFile());
        if (!file->Read(block.Bytes.data(), block.Bytes.size())) continue;
        const AbcConstPool& pool = file->ConstPool;
        const AbcFileReader reader = file->GetReader(0);
        for (uint32_t i = 1; i < pool.Multinames.GetSize(); ++i)
        {
            const AbcMultiname& m = pool.Multinames[i];
            if ((m.Kind & (AbcMn_RTName | AbcMn_TypeName)) || m.Name <= 0) continue;
            const AbcText name = pool.GetString(reader, uint32_t(m.Name));
            const std::string_view text(name.Bytes, name.Size);
            for (std::string_view op : GpuOperations)
                if (text == op) return true;
        }
    }
    return false;
}

Outcome RunTest(const TestCase& test, const std::string& runner, double limitSeconds)
{
    Outcome out;
    Settings settings;
    if (!ReadSettings(test.Folder, settings, out.Reason))
    {
        out.Kind = Result::Error;
        return out;
    }
    out.RealTime = settings.RealTime;
    if (settings.Ignore)
    {
        out.Kind = Result::Skip;
        out.First = Cause::None;
        out.Reason = "ignore";
        return out;
    }
    bool ok = false;
    const std::string expected = ReadWhole(test.Folder / "output.txt", ok);
    if (!ok)
    {
        out.Kind = Result::Error;
        out.Reason = "output.txt cannot be read";
        return out;
    }
    // A fixed seed: the differing lines of a test that prints random numbers stay the same from run
    // to run, so the gate can count them.
    std::vector<std::string> args = {"--frames", std::to_string(settings.Frames), "--random-seed", "1"};
    const bool gpu = CallsGpuOperations(test.Folder / "test.swf");
    if (gpu) args.push_back("--gpu");
    if (settings.RealTime) args.push_back("--real-time");
    // A folder's recorded input is replayed into the movie.
    if (std::error_code ec; std::filesystem::is_regular_file(test.Folder / "input.json", ec))
    {
        args.push_back("--input");
        args.push_back((test.Folder / "input.json").string());
    }
    // A folder's socket peer plays for every connection the movie makes.
    if (std::error_code ec; std::filesystem::is_regular_file(test.Folder / "socket.json", ec))
    {
        args.push_back("--socket-script");
        args.push_back((test.Folder / "socket.json").string());
    }
    args.push_back((test.Folder / "test.swf").string());
    const Child child = RunChild(runner, args, limitSeconds);
    out.CpuSeconds = child.CpuSeconds;
    out.RunnableSeconds = child.RunnableSeconds;
    switch (EndOf(child, runner, limitSeconds, out.Reason))
    {
    case ChildEnd::NotStarted:
        out.Kind = Result::Error;
        return out;
    case ChildEnd::TimedOut:
        out.Kind = Result::Timeout;
        out.First = Cause::Timeout;
        return out;
    case ChildEnd::Signalled:
        out.Kind = Result::Error;
        out.First = Cause::Crash;
        return out;
    case ChildEnd::Exited:
        break;
    }
    out.First = Cause::Crash;
    // 1 is an uncaught error, whose report is part of the output.
    const int code = WIFEXITED(child.Status) ? WEXITSTATUS(child.Status) : -1;
    if (code != 0 && code != RunnerUncaught && code != RunnerUnreadable && code != RunnerNotRun)
    {
        out.Kind = Result::Error;
        out.Reason = "exit status " + std::to_string(code);
        return out;
    }
    out = Compare(expected, child.Output, settings.Approx ? &*settings.Approx : nullptr);
    out.RealTime = settings.RealTime;
    out.Gpu = gpu;
    if (code != RunnerUnreadable && code != RunnerNotRun) return out;
    // Output that agrees as far as it goes fails for the part that never ran; a wrong line keeps
    // its own cause, having come first.
    const std::string notRun = "not run: " + NotRunReason(child.Errors, code);
    out.Kind = Result::Fail;
    if (out.AgreesSoFar)
    {
        out.First = Cause::NotRun;
        out.Reason = out.Reason.empty() ? notRun : notRun + "; " + out.Reason;
    }
    else
        out.Reason += "; " + notRun;
    return out;
}

// Image tests: the movie drawn by the frame tool, each picture against its reference.
enum class ImageResult
{
    Match,
    Mismatch,
    Error,
    Skip,
    Count
};
constexpr const char* ImageResultNames[] = {"MATCH", "MISMATCH", "ERROR", "SKIP"};
static_assert(std::size(ImageResultNames) == size_t(ImageResult::Count));

// Why an image test is an error, in the order the totals list them.
enum class ImageCause
{
    None,
    Reference,  // a reference PNG missing or unreadable
    Unreadable, // the movie cannot be read, or is of a form the loader does not read
    NotDrawn,   // the frame tool could not draw the movie or wrote no picture
    Size,       // the picture's size is not the reference's
    Timeout,
    Crash,
    Unscored, // test.toml cannot be read
    Count
};
constexpr const char* ImageCauseNames[] = {"",     "reference", "unreadable", "not drawn",
                                           "size", "timeout",   "crash",      "unscored"};
static_assert(std::size(ImageCauseNames) == size_t(ImageCause::Count));

// The frame tool's exit codes.
constexpr int FramerUnreadable = 2, FramerNotDrawn = 3;

// A picture's figures against its reference.
struct ImageFigures
{
    std::string Name;
    LsTools::ImageScore Score;
    std::vector<uint64_t> BeyondOwn; // per check of the folder's own
    bool OwnMet = true;
};

struct ImageOutcome
{
    ImageResult Kind = ImageResult::Error;
    ImageCause Why = ImageCause::Unscored;
    std::string Reason;
    std::vector<ImageFigures> Images;
    int Worst = -1; // the most differing picture, once scored
    double Seconds = 0;
    bool Done = false;
};

// The worst picture's share of differing pixels (0 before any was scored).
double Share(const ImageOutcome& o)
{
    return o.Worst < 0 ? 0 : o.Images[size_t(o.Worst)].Score.DifferingShare();
}

std::string Percent(double share)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f%%", share * 100);
    return text;
}

std::string FiguresText(const ImageFigures& f, const ImageRule& rule)
{
    const LsTools::ImageScore& s = f.Score;
    std::string text = f.Name + ": " + Percent(s.DifferingShare()) + " beyond " +
                       std::to_string(LsTools::MatchChannelDifference) + " (" + std::to_string(s.Differing) +
                       " of " + std::to_string(s.Pixels) + "), max " + std::to_string(s.MaxChannel) +
                       ", PSNR " + LsTools::PsnrText(s.Psnr) + " dB";
    for (size_t c = 0; c < rule.Checks.size(); ++c)
        text += ", own tolerance " + std::to_string(rule.Checks[c].Tolerance) + ": " +
                std::to_string(f.BeyondOwn[c]) + " beyond (max " +
                std::to_string(rule.Checks[c].MaxOutliers) + ")";
    return text;
}

// Why the frame tool drew nothing: the last line of its error stream.
std::string LastLine(const std::string& errors, int code)
{
    const size_t end = errors.find_last_not_of("\n");
    if (end == std::string::npos) return "exit status " + std::to_string(code);
    const size_t start = errors.rfind('\n', end);
    const size_t from = start == std::string::npos ? 0 : start + 1;
    return errors.substr(from, end - from + 1);
}

// Whether path, its links resolved, is folder or lies under it.
bool LiesUnder(const fs::path& path, const fs::path& folder)
{
    std::error_code ec;
    const fs::path p = fs::weakly_canonical(path, ec);
    const fs::path f = fs::weakly_canonical(folder, ec);
    if (p.empty() || f.empty()) return false;
    return std::mismatch(f.begin(), f.end(), p.begin(), p.end()).first == f.end();
}

ImageOutcome RunImageTest(const TestCase& test, const std::string& framer, double limitSeconds,
                          const fs::path& pictures, const fs::path& corpus, bool keepDiffs)
{
    ImageOutcome out;
    const auto started = std::chrono::steady_clock::now();
    Settings settings;
    if (!ReadSettings(test.Folder, settings, out.Reason)) return out;
    if (settings.Ignore)
    {
        out.Kind = ImageResult::Skip;
        out.Why = ImageCause::None;
        out.Reason = "ignore";
        return out;
    }
    std::error_code ec;
    if (settings.Images.empty()) settings.Images.push_back({"output", 0, {{}}, {}});
    // In the order they are taken.
    auto frameOf = [&](const ImageRule& i) { return i.Trigger ? i.Trigger : settings.Frames; };
    std::stable_sort(settings.Images.begin(), settings.Images.end(),
                     [&](const ImageRule& a, const ImageRule& b) { return frameOf(a) < frameOf(b); });
    // Every reference first: a test without its references is not worth drawing.
    std::vector<LsTools::RgbaImage> references(settings.Images.size());
    for (size_t i = 0; i < settings.Images.size(); ++i)
    {
        const std::string file = settings.Images[i].Name + ".expected.png";
        std::string why;
        if (!fs::is_regular_file(test.Folder / file, ec))
            why = "missing";
        else if (!LsTools::ReadPng((test.Folder / file).c_str(), &references[i], &why))
            why = "unreadable (" + why + ")";
        if (why.empty()) continue;
        out.Why = ImageCause::Reference;
        out.Reason = file + " " + why;
        return out;
    }
    // The corpus is read only: a picture folder that reaches into it through a link is refused,
    // whether the link is the corpus folder's or one of its test folders' (a folder of links).
    if (LiesUnder(pictures, corpus) || LiesUnder(pictures, test.Folder))
    {
        out.Why = ImageCause::NotDrawn;
        out.Reason = "the picture folder " + pictures.string() + " lies in the corpus";
        return out;
    }
    fs::create_directories(pictures, ec);
    // A low stage quality draws no anti-aliased edges: images of subtests at another quality than
    // the test's are taken in a run of their own.
    auto lowQuality = [&](const ImageRule& i)
    { return (i.Quality.empty() ? settings.Quality : i.Quality) == "low"; };
    // Why the movie's scripts did not run (the runner says "not run: " on the tool's standard
    // error), or empty: such a picture shows the timeline alone.
    std::string notRun;
    for (const bool low : {false, true})
    {
        std::vector<std::string> args;
        if (settings.ViewWidth)
        {
            args.push_back("--size");
            args.push_back(std::to_string(settings.ViewWidth) + "x" + std::to_string(settings.ViewHeight));
        }
        if (low) args.push_back("--no-edge-aa");
        // The folder's recorded input plays as in the trace run, so pictures show what it did.
        if (fs::is_regular_file(test.Folder / "input.json", ec))
        {
            args.push_back("--input");
            args.push_back((test.Folder / "input.json").string());
        }
        bool any = false;
        for (const ImageRule& image : settings.Images)
        {
            if (lowQuality(image) != low) continue;
            any = true;
            // A picture left by an earlier run into the same folder must not stand in for this one's.
            fs::remove(pictures / (image.Name + ".png"), ec);
            args.push_back("--capture");
            args.push_back(std::to_string(frameOf(image)) + ":" +
                           (pictures / (image.Name + ".png")).string());
        }
        if (!any) continue;
        args.push_back((test.Folder / "test.swf").string());
        const Child child = RunChild(framer, args, limitSeconds);
        out.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        switch (EndOf(child, framer, limitSeconds, out.Reason))
        {
        case ChildEnd::NotStarted:
            out.Why = ImageCause::NotDrawn;
            return out;
        case ChildEnd::TimedOut:
            out.Why = ImageCause::Timeout;
            return out;
        case ChildEnd::Signalled:
            out.Why = ImageCause::Crash;
            return out;
        case ChildEnd::Exited:
            break;
        }
        const int code = WIFEXITED(child.Status) ? WEXITSTATUS(child.Status) : -1;
        if (code != 0)
        {
            out.Why = code == FramerUnreadable ? ImageCause::Unreadable
                      : code == FramerNotDrawn ? ImageCause::NotDrawn
                                               : ImageCause::Crash;
            // The tool names the movie first: the row names it already.
            std::string why = LastLine(child.Errors, code);
            const std::string movie = (test.Folder / "test.swf").string() + ": ";
            if (why.compare(0, movie.size(), movie) == 0) why.erase(0, movie.size());
            out.Reason = (code == FramerUnreadable ? "unreadable: " : "not drawn: ") + why;
            return out;
        }
        if (notRun.empty() && child.Errors.find("not run: ") != std::string::npos)
            notRun = NotRunReason(child.Errors, code);
    }
    bool allMatch = true;
    for (size_t i = 0; i < settings.Images.size(); ++i)
    {
        const ImageRule& rule = settings.Images[i];
        const fs::path ours = pictures / (rule.Name + ".png");
        LsTools::RgbaImage picture;
        std::string why;
        if (!LsTools::ReadPng(ours.c_str(), &picture, &why))
        {
            out.Why = ImageCause::NotDrawn;
            out.Reason = "not drawn: " + rule.Name + ".png: " + why;
            return out;
        }
        ImageFigures f;
        f.Name = rule.Name;
        LsTools::RgbaImage diff;
        f.Score = LsTools::ScoreImage(picture, references[i], 0, keepDiffs ? &diff : nullptr);
        if (!f.Score.SameSize)
        {
            out.Why = ImageCause::Size;
            out.Reason = rule.Name + ": drawn " + std::to_string(picture.Width) + "x" +
                         std::to_string(picture.Height) + ", reference " +
                         std::to_string(references[i].Width) + "x" + std::to_string(references[i].Height);
            return out;
        }
        for (const ImageRule::Check& c : rule.Checks)
        {
            const uint64_t beyond = f.Score.Beyond(int(std::clamp<int64_t>(c.Tolerance, 0, 255)));
            f.BeyondOwn.push_back(beyond);
            f.OwnMet = f.OwnMet && int64_t(beyond) <= std::max<int64_t>(c.MaxOutliers, 0);
        }
        if (keepDiffs) LsTools::WritePng((pictures / (rule.Name + ".diff.png")).c_str(), diff);
        allMatch = allMatch && f.Score.Matches();
        out.Images.push_back(std::move(f));
    }
    for (size_t i = 0; i < out.Images.size(); ++i)
        if (out.Worst < 0 || out.Images[i].Score.DifferingShare() > Share(out)) out.Worst = int(i);
    out.Kind = allMatch ? ImageResult::Match : ImageResult::Mismatch;
    out.Why = ImageCause::None;
    for (size_t i = 0; i < out.Images.size(); ++i)
        out.Reason += (i ? "; " : "") + FiguresText(out.Images[i], settings.Images[i]);
    if (!notRun.empty()) out.Reason += "; not run: " + notRun;
    return out;
}

// A folder whose test.toml names image comparisons, or that holds a reference image, is an image
// test.
bool HasImages(const fs::path& folder)
{
    std::error_code ec;
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator();
         it.increment(ec))
    {
        const std::string name = it->path().filename().string();
        if (name.size() > 13 && name.compare(name.size() - 13, 13, ".expected.png") == 0) return true;
    }
    bool ok = false;
    const std::string toml = ReadWhole(folder / "test.toml", ok);
    if (!ok || toml.find("image_comparisons") == std::string::npos) return false;
    // A comparison named only in a comment is none; a file that cannot be read is the test's error.
    Settings settings;
    std::string why;
    return !ReadSettings(folder, settings, why) || !settings.Images.empty();
}

// The trace tests (test.swf and output.txt) and the image tests below root, each in name order.
void FindTests(const fs::path& root, std::vector<TestCase>& traces, std::vector<TestCase>& images)
{
    std::error_code ec;
    auto consider = [&](const fs::path& folder)
    {
        std::error_code e;
        if (!fs::is_regular_file(folder / "test.swf", e)) return;
        std::string name = fs::relative(folder, root, e).generic_string();
        if (name.empty() || name == ".") name = folder.filename().string();
        if (fs::is_regular_file(folder / "output.txt", e)) traces.push_back({folder, name});
        if (HasImages(folder)) images.push_back({folder, name});
    };
    consider(root);
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->is_directory(ec)) consider(it->path());
    for (std::vector<TestCase>* tests : {&traces, &images})
        std::sort(tests->begin(), tests->end(),
                  [](const TestCase& a, const TestCase& b) { return a.Name < b.Name; });
}

// A program beside this one; tests put a misbehaving one in its place through the variable.
std::string ToolPath(const char* variable, const char* name)
{
    if (const char* given = std::getenv(variable); given && *given) return given;
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string(name) : (self.parent_path() / name).string();
}

int Usage()
{
    std::fprintf(stderr,
                 "usage: conformance [-j N] [--time-limit S] [--results FILE] [--compare FILE] [--tz ZONE]\n"
                 "                   [--images DIR] [--only traces|images] [--differences FILE]\n"
                 "                   [--baseline FILE] [--update-baseline] FOLDER\n");
    return 2;
}

// Exit statuses besides 0 (nothing unexplained) and 1 (something unexplained).
constexpr int ExitUsage = 2, ExitGate = 3;

// The project's difference list and baseline: data of its test suite, found from its source tree.
#ifndef LS_PROJECT_DIR
#define LS_PROJECT_DIR "."
#endif
constexpr const char* ProjectDifferences = LS_PROJECT_DIR "/tests/conformance/differences.tsv";
constexpr const char* ProjectBaseline = LS_PROJECT_DIR "/tests/conformance/baseline.tsv";

std::vector<std::string> SplitTabs(const std::string& line)
{
    std::vector<std::string> fields;
    for (size_t from = 0;;)
    {
        const size_t tab = line.find('\t', from);
        fields.push_back(line.substr(from, tab == std::string::npos ? tab : tab - from));
        if (tab == std::string::npos) return fields;
        from = tab + 1;
    }
}

// The name an image test's row has in a results file: apart from its folder's trace row.
constexpr std::string_view ImageMark = "#image";
std::string ImageRowName(const std::string& test)
{
    return test + std::string(ImageMark);
}
bool IsImageRow(std::string_view name)
{
    return name.size() > ImageMark.size() && name.substr(name.size() - ImageMark.size()) == ImageMark;
}

// The kinds of difference a test may be listed with: why its recording is not to be matched.
enum class Kind
{
    AsSpecified,
    OutsideParts,
    ErrorText,
    NumberText,
    Environment,
    Count
};
constexpr const char* KindNames[] = {"as-specified", "outside-parts", "error-text", "number-text",
                                     "environment"};
static_assert(std::size(KindNames) == size_t(Kind::Count));

// One line of the difference list: TEST (its trace and its picture) or TEST#image (the picture only),
// a kind and a reason.
struct Listing
{
    size_t Line = 0;
    Kind What = Kind::AsSpecified;
    std::string Reason;
    // The lines the row excuses ("lines A-B,C-D" in its fourth field); empty: all of them.
    std::vector<std::pair<size_t, size_t>> Lines;
    bool Found = false;   // the corpus has a test it names
    bool Ran = false;     // a row it covers was scored in this run
    bool Failing = false; // a row it covers did not pass
    bool Outside = false; // names a test outside the scored folder of the corpus
};

struct Differences
{
    std::string Path; // empty: no list
    std::map<std::string, Listing> Entries;

    // The entry a row falls under: its own line, else (for a picture) its test's.
    Listing* Find(const std::string& row)
    {
        if (auto it = Entries.find(row); it != Entries.end()) return &it->second;
        if (!IsImageRow(row)) return nullptr;
        auto it = Entries.find(row.substr(0, row.size() - ImageMark.size()));
        return it == Entries.end() ? nullptr : &it->second;
    }
};

// Reads a tab-separated list whose '#' lines are comments; each other line goes to take, which says
// what is wrong with it. False with the file and line in error when it cannot be read or a line is
// malformed.
template <class Take>
bool ReadList(const std::string& path, std::string& error, Take take)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
    {
        error = "cannot read " + path;
        return false;
    }
    size_t number = 0;
    for (std::string line; std::getline(in, line);)
    {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        const std::string why = take(SplitTabs(line), number);
        if (why.empty()) continue;
        error = path + ":" + std::to_string(number) + ": " + why + ": " + Quote(line);
        return false;
    }
    return true;
}

// A test name as the harness prints it: a path below the corpus, no blanks at its ends, no marker but
// a final #image.
std::string NameFault(const std::string& name)
{
    if (name.empty()) return "no test path";
    if (std::isspace(static_cast<unsigned char>(name.front())) ||
        std::isspace(static_cast<unsigned char>(name.back())))
        return "blanks around the test path";
    const size_t mark = name.find('#');
    if (mark != std::string::npos && (!IsImageRow(name) || mark != name.size() - ImageMark.size()))
        return "a test path may end in #image and hold no other '#'";
    return "";
}

// "lines A-B,C-D" (a single line as "lines A"); false when malformed.
bool ReadLineRanges(const std::string& text, std::vector<std::pair<size_t, size_t>>& ranges)
{
    constexpr std::string_view Mark = "lines ";
    if (text.compare(0, Mark.size(), Mark) != 0) return false;
    const char* p = text.c_str() + Mark.size();
    for (;;)
    {
        char* end = nullptr;
        if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
        const unsigned long long a = std::strtoull(p, &end, 10);
        unsigned long long b = a;
        p = end;
        if (*p == '-')
        {
            if (!std::isdigit(static_cast<unsigned char>(p[1]))) return false;
            b = std::strtoull(p + 1, &end, 10);
            p = end;
        }
        if (a == 0 || b < a) return false;
        ranges.emplace_back(size_t(a), size_t(b));
        if (*p == 0) return true;
        if (*p != ',') return false;
        ++p;
    }
}

bool ReadDifferences(const std::string& path, Differences& list, std::string& error)
{
    list.Path = path;
    return ReadList(
        path, error,
        [&](const std::vector<std::string>& fields, size_t line) -> std::string
        {
            if (fields.size() != 3 && fields.size() != 4)
                return "expected 3 or 4 tab-separated fields (test, kind, reason, excused lines), found " +
                       std::to_string(fields.size());
            std::vector<std::pair<size_t, size_t>> lines;
            if (fields.size() == 4 && !ReadLineRanges(fields[3], lines))
                return "excused lines are \"lines A-B\" or \"lines A-B,C-D,...\" (numbers from 1, A <= B), "
                       "not " +
                       Quote(fields[3]);
            if (std::string why = NameFault(fields[0]); !why.empty()) return why;
            const auto kind = std::find(std::begin(KindNames), std::end(KindNames), fields[1]);
            if (kind == std::end(KindNames))
            {
                std::string known;
                for (const char* k : KindNames)
                    known += (known.empty() ? "" : ", ") + std::string(k);
                return "unknown kind " + Quote(fields[1]) + " (one of " + known + ")";
            }
            if (fields[2].find_first_not_of(' ') == std::string::npos) return "no reason";
            // A picture listed twice: on its own line and through its test's.
            const std::string& name = fields[0];
            const std::string other =
                IsImageRow(name) ? name.substr(0, name.size() - ImageMark.size()) : ImageRowName(name);
            for (const std::string& n : {name, other})
                if (auto it = list.Entries.find(n); it != list.Entries.end())
                    return "listed already on line " + std::to_string(it->second.Line);
            list.Entries[name] = {line, Kind(kind - std::begin(KindNames)), fields[2], std::move(lines)};
            return "";
        });
}

// Scoring a folder inside the corpus prints names relative to that folder: the list's names, which
// are relative to the corpus, lose the part of the path the folder already holds.
void RebaseDifferences(Differences& list, const fs::path& folder)
{
    std::error_code ec;
    const std::string at = "/" + fs::weakly_canonical(folder, ec).generic_string();
    std::map<std::string, Listing> rebased;
    bool any = false;
    for (auto& [name, listing] : list.Entries)
    {
        std::string key = name;
        for (size_t slash = name.rfind('/'); slash != std::string::npos && slash > 0;
             slash = name.rfind('/', slash - 1))
        {
            const std::string prefix = "/" + name.substr(0, slash);
            if (at.size() >= prefix.size() &&
                at.compare(at.size() - prefix.size(), prefix.size(), prefix) == 0)
            {
                key = name.substr(slash + 1);
                any = true;
                break;
            }
        }
        listing.Outside = key == name;
        rebased.emplace(key, listing);
    }
    // No name lies inside: the folder is the corpus itself (or another corpus).
    if (!any)
        for (auto& [name, listing] : rebased)
            listing.Outside = false;
    list.Entries = std::move(rebased);
}

// The baseline: the result of every row of the last scored run, TEST or TEST#image, and for a trace
// test that failed on a line, that line.
struct BaselineRow
{
    std::string Result;
    size_t Line = 0;
    size_t Count = 0;  // a failed trace test's differing lines (0: not recorded)
    double Share = -1; // a mismatched picture's share of pixels beyond the rule (negative: not recorded)
};

// A share as the baseline keeps it: six decimals.
double RoundedShare(double share)
{
    return std::round(share * 1e6) / 1e6;
}

bool ReadBaseline(const std::string& path, std::map<std::string, BaselineRow>& rows, std::string& error)
{
    std::map<std::string, size_t> lines;
    return ReadList(
        path, error,
        [&](const std::vector<std::string>& fields, size_t line) -> std::string
        {
            if (fields.size() < 2 || fields.size() > 4)
                return "expected 2 to 4 tab-separated fields (test, result, first differing line, differing "
                       "lines), found " +
                       std::to_string(fields.size());
            if (std::string why = NameFault(fields[0]); !why.empty()) return why;
            const bool image = IsImageRow(fields[0]);
            const auto known = [&](const auto& names)
            { return std::find(std::begin(names), std::end(names), fields[1]) != std::end(names); };
            if (image ? !known(ImageResultNames) : !known(ResultNames))
                return "unknown result " + Quote(fields[1]);
            BaselineRow row{fields[1]};
            const auto number = [](const std::string& text, size_t& n)
            {
                char* end = nullptr;
                const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
                if (text.empty() || *end || !std::isdigit(static_cast<unsigned char>(text[0])) || v == 0)
                    return false;
                n = size_t(v);
                return true;
            };
            if (image && fields.size() >= 3)
            {
                char* end = nullptr;
                row.Share = std::strtod(fields[2].c_str(), &end);
                if (fields[1] != "MISMATCH" || fields.size() != 3 || fields[2].empty() || *end ||
                    !(row.Share >= 0 && row.Share <= 1))
                    return "a share of differing pixels (0 to 1) follows only a picture's MISMATCH";
            }
            else if (fields.size() >= 3)
            {
                if (fields[1] != "FAIL" || !number(fields[2], row.Line))
                    return "a first differing line (a number from 1) follows only a trace test's FAIL";
                if (fields.size() == 4 && (!number(fields[3], row.Count) || row.Count > ~size_t(0)))
                    return "a count of differing lines (a number from 1) follows the first differing line";
            }
            if (auto [it, added] = lines.emplace(fields[0], line); !added)
                return "listed already on line " + std::to_string(it->second);
            rows[fields[0]] = row;
            return "";
        });
}

// How good a result is: a drop below the baseline's is a regression (a pass that fails, a picture
// that no longer draws, a wrong line that now crashes), and so is a failure on an earlier line. A
// test the corpus skips never fails.
// The first differing line a failed trace test keeps in the baseline; 0 for every other result.
size_t BaselineLine(const Outcome& o)
{
    return o.Kind == Result::Fail ? o.FirstLine : 0;
}

int Rank(const std::string& result)
{
    if (result == "PASS" || result == "MATCH" || result == "SKIP") return 2;
    if (result == "FAIL" || result == "MISMATCH") return 1;
    return 0;
}

// An earlier run's result and cause (empty in files of older runs, which had none).
struct Earlier
{
    std::string Result, Cause;
};

// The results file of an earlier run; false when it cannot be read.
bool ReadResults(const std::string& path, std::map<std::string, Earlier>& out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    for (std::string line; std::getline(in, line);)
    {
        const std::vector<std::string> fields = SplitTabs(line);
        if (fields.size() < 2 || fields[0].empty()) continue;
        out[fields[0]] = {fields[1], fields.size() >= 4 ? fields[2] : std::string()};
    }
    return true;
}

struct Tally
{
    size_t Total = 0;
    size_t Counts[std::size(ResultNames)] = {};

    void Add(Result r)
    {
        ++Total;
        ++Counts[size_t(r)];
    }
    void Print(const char* label) const
    {
        std::printf("%s %zu: pass %zu, fail %zu, error %zu, timeout %zu, skip %zu\n", label, Total,
                    Counts[size_t(Result::Pass)], Counts[size_t(Result::Fail)], Counts[size_t(Result::Error)],
                    Counts[size_t(Result::Timeout)], Counts[size_t(Result::Skip)]);
    }
};

std::string TopFolder(const std::string& name)
{
    return name.substr(0, name.find('/'));
}

// Prints the image tests' lines in test order as each is known, then their totals.
// Image test counts: drawn (every picture scored), and by result.
struct ImageTally
{
    size_t Total = 0, Drawn = 0;
    size_t Counts[size_t(ImageResult::Count)] = {};

    void Add(const ImageOutcome& o)
    {
        ++Total;
        Drawn += o.Worst >= 0;
        ++Counts[size_t(o.Kind)];
    }
    void Print(const std::string& label) const
    {
        std::printf("%s %zu: drawn %zu, matched %zu, not matched %zu, error %zu, skip %zu\n", label.c_str(),
                    Total, Drawn, Counts[size_t(ImageResult::Match)], Counts[size_t(ImageResult::Mismatch)],
                    Counts[size_t(ImageResult::Error)], Counts[size_t(ImageResult::Skip)]);
    }
};

void PrintImageSummary(const std::vector<TestCase>& tests, const std::vector<ImageOutcome>& outcomes)
{
    size_t causes[size_t(ImageCause::Count)] = {};
    ImageTally all;
    std::map<std::string, ImageTally> folders;
    std::vector<size_t> drawn;
    std::vector<double> seconds;
    for (size_t i = 0; i < tests.size(); ++i)
    {
        const ImageOutcome& o = outcomes[i];
        all.Add(o);
        folders[TopFolder(tests[i].Name)].Add(o);
        ++causes[size_t(o.Why)];
        if (o.Worst >= 0) drawn.push_back(i);
        if (o.Seconds > 0) seconds.push_back(o.Seconds);
    }
    all.Print("image tests");
    for (const auto& [name, tally] : folders)
        tally.Print("image folder " + name);
    std::printf("image errors:");
    for (size_t c = size_t(ImageCause::None) + 1; c < size_t(ImageCause::Count); ++c)
        std::printf("%s %s %zu", c == size_t(ImageCause::None) + 1 ? "" : ",", ImageCauseNames[c], causes[c]);
    std::printf("\n");
    // Ties (whole pictures differing) go to the lower PSNR.
    auto psnr = [&](size_t i) { return outcomes[i].Images[size_t(outcomes[i].Worst)].Score.Psnr; };
    std::stable_sort(drawn.begin(), drawn.end(),
                     [&](size_t a, size_t b)
                     {
                         return Share(outcomes[a]) != Share(outcomes[b])
                                    ? Share(outcomes[a]) > Share(outcomes[b])
                                    : psnr(a) < psnr(b);
                     });
    if (!drawn.empty()) std::printf("most differing image tests:\n");
    for (size_t k = 0; k < std::min<size_t>(5, drawn.size()); ++k)
    {
        const ImageOutcome& o = outcomes[drawn[k]];
        const LsTools::ImageScore& w = o.Images[size_t(o.Worst)].Score;
        std::printf("  %s %s (%s): max %d, PSNR %s dB\n", Percent(w.DifferingShare()).c_str(),
                    tests[drawn[k]].Name.c_str(), o.Images[size_t(o.Worst)].Name.c_str(), w.MaxChannel,
                    LsTools::PsnrText(w.Psnr).c_str());
    }
    if (!seconds.empty())
    {
        std::sort(seconds.begin(), seconds.end());
        const size_t n = seconds.size();
        const double median = n % 2 ? seconds[n / 2] : (seconds[n / 2 - 1] + seconds[n / 2]) / 2;
        std::printf("seconds per image test: median %.2f, worst %.2f\n", median, seconds.back());
    }
}

// Rows by standing: passed, skipped by their test, listed by kind, unexplained.
enum class Standing
{
    Pass,
    Skip,
    Unexplained
};
struct Score
{
    size_t Total = 0, Pass = 0, Skip = 0, Unexplained = 0, Listed = 0;
    size_t ByKind[size_t(Kind::Count)] = {};

    void Add(Standing s)
    {
        ++Total;
        ++(s == Standing::Pass ? Pass : s == Standing::Skip ? Skip : Unexplained);
    }
    void Add(Kind k)
    {
        ++Total;
        ++Listed;
        ++ByKind[size_t(k)];
    }
    void Print(const std::string& label) const
    {
        std::printf("%s %zu: pass %zu, skip %zu, listed %zu (", label.c_str(), Total, Pass, Skip, Listed);
        for (size_t k = 0; k < size_t(Kind::Count); ++k)
            std::printf("%s%s %zu", k ? ", " : "", KindNames[k], ByKind[k]);
        std::printf("), unexplained %zu\n", Unexplained);
    }
};

} // namespace

int main(int argc, char** argv)
{
    unsigned jobs = 1;
    double limit = 20;
    std::string resultsPath, comparePath, folder, imagesPath, only, differencesPath, baselinePath;
    bool updateBaseline = false;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        char* end = nullptr;
        if ((arg == "-j" && i + 1 < argc) || (arg.size() > 2 && arg.compare(0, 2, "-j") == 0))
        {
            const char* count = arg.size() > 2 ? argv[i] + 2 : argv[++i];
            const long n = std::strtol(count, &end, 10);
            if (*end || n < 1 || n > 256) return Usage();
            jobs = unsigned(n);
        }
        else if (arg == "--time-limit" && i + 1 < argc)
        {
            limit = std::strtod(argv[++i], &end);
            if (*end || !(limit > 0)) return Usage();
        }
        else if (arg == "--results" && i + 1 < argc)
            resultsPath = argv[++i];
        else if (arg == "--compare" && i + 1 < argc)
            comparePath = argv[++i];
        else if (arg == "--images" && i + 1 < argc && *argv[i + 1])
            imagesPath = argv[++i];
        else if (arg == "--only" && i + 1 < argc)
        {
            only = argv[++i];
            if (only != "traces" && only != "images") return Usage();
        }
        else if (arg == "--tz" && i + 1 < argc)
        {
            // The children inherit the environment.
            if (!*argv[i + 1] || setenv("TZ", argv[i + 1], 1) != 0) return Usage();
            ++i;
        }
        else if (arg == "--differences" && i + 1 < argc && *argv[i + 1])
            differencesPath = argv[++i];
        else if (arg == "--baseline" && i + 1 < argc && *argv[i + 1])
            baselinePath = argv[++i];
        else if (arg == "--update-baseline")
            updateBaseline = true;
        else if (!arg.empty() && arg[0] == '-')
            return Usage();
        else if (folder.empty())
            folder = arg;
        else
            return Usage();
    }
    std::error_code ec;
    if (folder.empty()) return Usage();
    if (!fs::is_directory(folder, ec))
    {
        std::fprintf(stderr, "conformance: %s is not a folder\n", folder.c_str());
        return 2;
    }
    std::map<std::string, Earlier> earlier;
    if (!comparePath.empty() && !ReadResults(comparePath, earlier))
    {
        std::fprintf(stderr, "conformance: cannot read %s\n", comparePath.c_str());
        return 2;
    }
    // A baseline holds every row of a whole run: one kind alone would drop the other's.
    if (updateBaseline && !only.empty())
    {
        std::fprintf(stderr, "conformance: --update-baseline scores traces and images: leave out --only\n");
        return ExitUsage;
    }
    // The project's list applies unless another is named; a list named and missing is an error.
    Differences differences;
    std::string listNote;
    if (differencesPath.empty() && fs::is_regular_file(ProjectDifferences, ec))
        differencesPath = ProjectDifferences;
    if (differencesPath.empty())
        listNote = std::string("no list (") + ProjectDifferences + " not found)";
    else if (std::string error; !ReadDifferences(differencesPath, differences, error))
    {
        std::fprintf(stderr, "conformance: differences list %s\n", error.c_str());
        return ExitUsage;
    }
    RebaseDifferences(differences, folder);
    if (updateBaseline && baselinePath.empty()) baselinePath = ProjectBaseline;
    std::map<std::string, BaselineRow> baseline;
    if (!updateBaseline && !baselinePath.empty())
        if (std::string error; !ReadBaseline(baselinePath, baseline, error))
        {
            std::fprintf(stderr, "conformance: baseline %s\n", error.c_str());
            return ExitUsage;
        }
    const bool runTraces = only != "images", runImages = only != "traces";
    // The runs' temporary files (a movie's shared objects among them) go to a folder of this run,
    // removed at its end: a run killed at the time limit cannot remove its own.
    std::string runTemp = (fs::temp_directory_path(ec) / "conformance-runs-XXXXXX").string();
    if (!mkdtemp(runTemp.data()))
    {
        std::fprintf(stderr, "conformance: no temporary folder for the runs\n");
        return 2;
    }
    struct RemovedAtEnd
    {
        fs::path Path;
        ~RemovedAtEnd()
        {
            std::error_code e;
            fs::remove_all(Path, e);
        }
    } runTempFolder{runTemp};
    setenv("TMPDIR", runTemp.c_str(), 1);
    // Without --images the pictures go to a folder of this run, removed at its end.
    fs::path pictures = imagesPath;
    bool ownPictures = false;
    if (runImages && pictures.empty())
    {
        std::string pattern = (fs::temp_directory_path(ec) / "conformance-images-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
        {
            std::fprintf(stderr, "conformance: no temporary folder for pictures\n");
            return 2;
        }
        pictures = pattern;
        ownPictures = true;
    }
    else if (runImages && LiesUnder(pictures, folder))
    {
        // Pictures written there would sit beside (or replace) the corpus's own files.
        std::fprintf(stderr, "conformance: --images %s overlaps the corpus %s\n", pictures.c_str(),
                     folder.c_str());
        return 2;
    }
    else if (runImages && (fs::create_directories(pictures, ec), !fs::is_directory(pictures, ec)))
    {
        std::fprintf(stderr, "conformance: cannot make %s\n", pictures.c_str());
        return 2;
    }
    // The script engine's reader tells which movies need the GPU.
    Lodestone::AlignedSysAlloc allocator;
    if (!Lodestone::System::Init(&allocator))
    {
        std::fprintf(stderr, "conformance: the kernel did not start\n");
        return 2;
    }
    struct KernelEnd
    {
        ~KernelEnd() { Lodestone::System::Destroy(); }
    } kernelEnd;
    const std::string runner = ToolPath("LS_CONFORMANCE_RUNNER", "as3run");
    const std::string framer = ToolPath("LS_CONFORMANCE_FRAMER", "swfframe");
    std::vector<TestCase> tests, imageTests;
    FindTests(folder, tests, imageTests);
    for (const TestCase& t : tests)
        if (auto it = differences.Entries.find(t.Name); it != differences.Entries.end())
            it->second.Found = true;
    for (const TestCase& t : imageTests)
        if (Listing* l = differences.Find(ImageRowName(t.Name))) l->Found = true;
    if (!runTraces) tests.clear();
    if (!runImages) imageTests.clear();
    std::vector<Outcome> outcomes(tests.size());
    std::vector<ImageOutcome> imageOutcomes(imageTests.size());
    std::mutex lock;
    std::condition_variable finished;
    std::atomic<size_t> next{0};
    const size_t jobCount = tests.size() + imageTests.size();
    // One queue, longest first so that no long test is left to run alone at the end: the trace tests
    // that ran out of time in the baseline, the image tests (seconds each), then the other trace tests.
    std::vector<size_t> order;
    order.reserve(jobCount);
    auto timedOut = [&](size_t i)
    {
        auto it = baseline.find(tests[i].Name);
        return it != baseline.end() && it->second.Result == ResultNames[size_t(Result::Timeout)];
    };
    for (size_t i = 0; i < tests.size(); ++i)
        if (timedOut(i)) order.push_back(i);
    for (size_t k = 0; k < imageTests.size(); ++k)
        order.push_back(tests.size() + k);
    for (size_t i = 0; i < tests.size(); ++i)
        if (!timedOut(i)) order.push_back(i);
    auto work = [&]
    {
        for (size_t n; (n = next.fetch_add(1)) < jobCount;)
        {
            const size_t i = order[n];
            if (i < tests.size())
            {
                Outcome o = RunTest(tests[i], runner, limit);
                // A busy machine can stretch a test of seconds past the limit: one more try before a
                // timeout counts, unless the test ran or wanted to run for a quarter of the limit (it
                // spins; on a busy machine it waits for a processor rather than for anything else).
                const double runnable = o.RunnableSeconds >= 0 ? o.RunnableSeconds : o.CpuSeconds;
                if (o.Kind == Result::Timeout && runnable < 0.25 * limit)
                    o = RunTest(tests[i], runner, limit);
                std::lock_guard<std::mutex> hold(lock);
                outcomes[i] = std::move(o);
                outcomes[i].Done = true;
            }
            else
            {
                const size_t k = i - tests.size();
                ImageOutcome o = RunImageTest(imageTests[k], framer, limit, pictures / imageTests[k].Name,
                                              folder, !imagesPath.empty());
                std::lock_guard<std::mutex> hold(lock);
                imageOutcomes[k] = std::move(o);
                imageOutcomes[k].Done = true;
            }
            finished.notify_all();
        }
    };
    std::vector<std::thread> workers;
    for (unsigned j = 0; j < std::min<size_t>(jobs, std::max<size_t>(jobCount, 1)); ++j)
        workers.emplace_back(work);

    Tally all;
    std::map<std::string, Tally> folders;
    size_t causes[size_t(Cause::Count)] = {};
    // Lines come out in test order as soon as each is known.
    for (size_t i = 0; i < tests.size(); ++i)
    {
        std::unique_lock<std::mutex> hold(lock);
        finished.wait(hold, [&] { return outcomes[i].Done; });
        const Outcome& o = outcomes[i];
        hold.unlock();
        all.Add(o.Kind);
        folders[TopFolder(tests[i].Name)].Add(o.Kind);
        causes[size_t(o.First)]++;
        std::printf("%-7s %s%s%s\n", ResultNames[size_t(o.Kind)], tests[i].Name.c_str(),
                    o.Reason.empty() ? "" : ": ", o.Reason.c_str());
        std::fflush(stdout);
    }
    for (size_t i = 0; i < imageTests.size(); ++i)
    {
        std::unique_lock<std::mutex> hold(lock);
        finished.wait(hold, [&] { return imageOutcomes[i].Done; });
        const ImageOutcome& o = imageOutcomes[i];
        hold.unlock();
        std::printf("%-8s %s%s%s\n", ImageResultNames[size_t(o.Kind)],
                    ImageRowName(imageTests[i].Name).c_str(), o.Reason.empty() ? "" : ": ", o.Reason.c_str());
        std::fflush(stdout);
    }
    for (std::thread& t : workers)
        t.join();
    if (ownPictures) fs::remove_all(pictures, ec);
    if (runTraces)
    {
        std::printf("total %zu: pass %zu, fail %zu (error text only %zu), error %zu, timeout %zu, skip %zu\n",
                    all.Total, all.Counts[size_t(Result::Pass)], all.Counts[size_t(Result::Fail)],
                    causes[size_t(Cause::ErrorTextOnly)], all.Counts[size_t(Result::Error)],
                    all.Counts[size_t(Result::Timeout)], all.Counts[size_t(Result::Skip)]);
        for (const auto& [name, tally] : folders)
            tally.Print(("folder " + name).c_str());
        std::printf("first cause:");
        for (size_t c = size_t(Cause::None) + 1; c < size_t(Cause::Count); ++c)
            std::printf("%s %s %zu", c == size_t(Cause::None) + 1 ? "" : ",", CauseNames[c], causes[c]);
        std::printf("\n");
        std::printf(
            "run with --gpu: %zu (movies that call draw, drawWithQuality or applyFilter)\n",
            size_t(std::count_if(outcomes.begin(), outcomes.end(), [](const Outcome& o) { return o.Gpu; })));
    }
    if (runImages) PrintImageSummary(imageTests, imageOutcomes);

    if (!comparePath.empty())
    {
        // A test's result or cause against the earlier run's, in test order; then the tests gone.
        // Each kind counts on its own line; the rows of a kind this run left out are not gone.
        struct Counts
        {
            size_t Changed = 0, Gained = 0, Lost = 0, Added = 0, Gone = 0;
        } traceCounts, imageCounts;
        auto compare = [&](const std::string& name, const std::string& result, const std::string& cause,
                           const std::string& reason, const char* good, Counts& counts)
        {
            const auto found = earlier.find(name);
            if (found == earlier.end())
            {
                ++counts.Added;
                std::printf("new     %s: %s%s%s\n", name.c_str(), result.c_str(), cause.empty() ? "" : ", ",
                            cause.c_str());
                return;
            }
            const Earlier e = found->second;
            earlier.erase(found);
            if (e.Result == result && (e.Cause.empty() || e.Cause == cause)) return;
            ++counts.Changed;
            counts.Gained += result == good;
            counts.Lost += e.Result == good;
            std::printf("changed %s: %s%s%s -> %s%s%s%s%s\n", name.c_str(), e.Result.c_str(),
                        e.Cause.empty() ? "" : ", ", e.Cause.c_str(), result.c_str(),
                        cause.empty() ? "" : ", ", cause.c_str(), reason.empty() ? "" : ": ", reason.c_str());
        };
        for (size_t i = 0; i < tests.size(); ++i)
            compare(tests[i].Name, ResultNames[size_t(outcomes[i].Kind)],
                    CauseNames[size_t(outcomes[i].First)], outcomes[i].Reason, "PASS", traceCounts);
        for (size_t i = 0; i < imageTests.size(); ++i)
            compare(ImageRowName(imageTests[i].Name), ImageResultNames[size_t(imageOutcomes[i].Kind)],
                    ImageCauseNames[size_t(imageOutcomes[i].Why)], imageOutcomes[i].Reason, "MATCH",
                    imageCounts);
        for (const auto& [name, e] : earlier)
        {
            const bool image = name.size() > 6 && name.compare(name.size() - 6, 6, "#image") == 0;
            if (!(image ? runImages : runTraces)) continue;
            ++(image ? imageCounts : traceCounts).Gone;
            std::printf("gone    %s: %s\n", name.c_str(), e.Result.c_str());
        }
        if (runTraces)
            std::printf(
                "compared with %s: %zu changed (%zu now pass, %zu no longer pass), %zu new, %zu gone\n",
                comparePath.c_str(), traceCounts.Changed, traceCounts.Gained, traceCounts.Lost,
                traceCounts.Added, traceCounts.Gone);
        if (runImages)
            std::printf("images compared with %s: %zu changed (%zu now match, %zu no longer match), %zu new, "
                        "%zu gone\n",
                        comparePath.c_str(), imageCounts.Changed, imageCounts.Gained, imageCounts.Lost,
                        imageCounts.Added, imageCounts.Gone);
    }

    // Each row's standing: passed (or skipped by its test), listed with a kind, or unexplained.
    std::vector<std::string> standings, imageStandings;
    Score traceTotal, imageTotal;
    std::map<std::string, Score> traceFolders, imageFolders;
    auto stand = [&](const std::string& row, bool good, bool skip, Score& total, Score& top) -> std::string
    {
        Listing* l = differences.Find(row);
        if (l) l->Ran = true;
        if (good || skip)
        {
            total.Add(good ? Standing::Pass : Standing::Skip);
            top.Add(good ? Standing::Pass : Standing::Skip);
            return good ? "pass" : "skip";
        }
        if (!l)
        {
            total.Add(Standing::Unexplained);
            top.Add(Standing::Unexplained);
            return "unexplained";
        }
        l->Failing = true;
        total.Add(l->What);
        top.Add(l->What);
        return std::string("listed ") + KindNames[size_t(l->What)];
    };
    for (size_t i = 0; i < tests.size(); ++i)
        standings.push_back(stand(tests[i].Name, outcomes[i].Kind == Result::Pass,
                                  outcomes[i].Kind == Result::Skip, traceTotal,
                                  traceFolders[TopFolder(tests[i].Name)]));
    for (size_t i = 0; i < imageTests.size(); ++i)
        imageStandings.push_back(stand(ImageRowName(imageTests[i].Name),
                                       imageOutcomes[i].Kind == ImageResult::Match,
                                       imageOutcomes[i].Kind == ImageResult::Skip, imageTotal,
                                       imageFolders[TopFolder(imageTests[i].Name)]));
    std::printf(
        "differences: %s\n",
        differences.Path.empty()
            ? listNote.c_str()
            : (differences.Path + ", " + std::to_string(differences.Entries.size()) + " listed").c_str());
    if (runTraces)
    {
        for (const auto& [name, score] : traceFolders)
            score.Print("score " + name);
        traceTotal.Print("score total");
    }
    if (runImages)
    {
        for (const auto& [name, score] : imageFolders)
            score.Print("image score " + name);
        imageTotal.Print("image score total");
    }
    // Lines of the list that no longer explain anything: the test passes, or the corpus lacks it.
    size_t passing = 0, absent = 0, found = 0;
    for (const auto& [name, l] : differences.Entries)
        found += l.Found;
    for (const auto& [name, l] : differences.Entries)
    {
        if (l.Ran && !l.Failing)
        {
            ++passing;
            std::printf("listed but passing %s (%s, line %zu)\n", name.c_str(), KindNames[size_t(l.What)],
                        l.Line);
        }
        // A list for another corpus names one line for all; lines outside a scored folder are not absent.
        else if (!l.Found && found && !l.Outside)
        {
            ++absent;
            std::printf("listed but absent %s (line %zu): no such test below %s\n", name.c_str(), l.Line,
                        folder.c_str());
        }
    }
    // Listed tests that differ on lines their row does not excuse.
    size_t beyond = 0;
    for (size_t i = 0; i < tests.size(); ++i)
    {
        const Listing* l = differences.Find(tests[i].Name);
        if (!l || l->Lines.empty() || outcomes[i].Kind != Result::Fail) continue;
        size_t outside = 0, firstOutside = 0;
        for (const size_t line : outcomes[i].Differing)
        {
            const bool excused =
                std::any_of(l->Lines.begin(), l->Lines.end(),
                            [&](const auto& r) { return line >= r.first && line <= r.second; });
            if (excused) continue;
            if (!outside++) firstOutside = line;
        }
        if (!outside) continue;
        ++beyond;
        std::printf(
            "listed beyond its lines %s (line %zu): %zu differing lines outside them, the first line %zu\n",
            tests[i].Name.c_str(), l->Line, outside, firstOutside);
    }
    if (beyond) std::printf("differences: %zu listed tests differ beyond the lines they excuse\n", beyond);
    if (!differences.Entries.empty() && !found)
        std::printf("differences: none of the %zu listed tests is below %s\n", differences.Entries.size(),
                    folder.c_str());
    else if (passing + absent)
        std::printf("differences: %zu listed but passing, %zu listed but absent: shorten the list\n", passing,
                    absent);

    // The gate: every row that was good in the baseline is good now, a failure differs on no earlier
    // line and on no more lines, a picture differs in no larger share, and every row it names is here.
    // Rows listed for the recording machine's environment (its clock) and tests run against the wall
    // clock are held to their rank only.
    bool gateFailed = false;
    if (!baselinePath.empty() && !updateBaseline)
    {
        size_t regressed = 0, missing = 0, better = 0, added = 0;
        struct Now
        {
            std::string Result;
            size_t Line = 0;
            const Outcome* Trace = nullptr;
            double Share = -1;
            const std::string* Reason = nullptr;
        };
        auto gate = [&](const std::string& row, const Now& now)
        {
            const auto it = baseline.find(row);
            if (it == baseline.end())
            {
                ++added;
                return;
            }
            const BaselineRow was = it->second;
            baseline.erase(it);
            const Listing* listing = differences.Find(row);
            const bool byLines =
                !(listing && listing->What == Kind::Environment) && !(now.Trace && now.Trace->RealTime);
            const bool sameRank = Rank(now.Result) == Rank(was.Result);
            const size_t count = now.Trace && now.Result == "FAIL" ? now.Trace->Differing.size() : 0;
            const bool earlier = byLines && sameRank && now.Line && was.Line && now.Line < was.Line;
            const bool more = byLines && sameRank && count && was.Count && count > was.Count;
            const bool wider =
                sameRank && now.Share >= 0 && was.Share >= 0 && RoundedShare(now.Share) > was.Share;
            const bool later = sameRank && now.Line && was.Line && now.Line > was.Line;
            const bool fewer = sameRank && count && was.Count && count < was.Count;
            auto text = [](const std::string& result, size_t line)
            { return line ? result + " at line " + std::to_string(line) : result; };
            const std::string& reason = *now.Reason;
            if (Rank(now.Result) < Rank(was.Result) || earlier)
                std::printf("regressed %s: %s -> %s%s%s\n", row.c_str(), text(was.Result, was.Line).c_str(),
                            text(now.Result, now.Line).c_str(), reason.empty() ? "" : ": ", reason.c_str());
            else if (more)
            {
                // The first difference past the baseline's count is the first one that may be new.
                const Outcome& o = *now.Trace;
                const std::string extra =
                    was.Count < o.DifferingText.size() && !o.DifferingText[was.Count].empty()
                        ? o.DifferingText[was.Count]
                        : "line " + std::to_string(o.Differing[was.Count]);
                std::printf("regressed %s: %zu -> %zu differing lines; first extra difference: %s\n",
                            row.c_str(), was.Count, count, extra.c_str());
            }
            else if (wider)
                std::printf("regressed %s: %s -> %s of the pixels beyond the rule: %s\n", row.c_str(),
                            Percent(was.Share).c_str(), Percent(now.Share).c_str(), reason.c_str());
            else
            {
                if (Rank(now.Result) > Rank(was.Result) || later || fewer) ++better;
                return;
            }
            ++regressed;
        };
        for (size_t i = 0; i < tests.size(); ++i)
            gate(tests[i].Name, {ResultNames[size_t(outcomes[i].Kind)], BaselineLine(outcomes[i]),
                                 &outcomes[i], -1, &outcomes[i].Reason});
        for (size_t i = 0; i < imageTests.size(); ++i)
        {
            const ImageOutcome& o = imageOutcomes[i];
            gate(ImageRowName(imageTests[i].Name),
                 {ImageResultNames[size_t(o.Kind)], 0, nullptr,
                  o.Kind == ImageResult::Mismatch ? Share(o) : -1, &o.Reason});
        }
        for (const auto& [row, was] : baseline)
        {
            if (!(IsImageRow(row) ? runImages : runTraces)) continue;
            ++missing;
            std::printf("baseline names %s (%s), which this run does not have: a test gone from %s; "
                        "rewrite the baseline with --update-baseline\n",
                        row.c_str(), was.Result.c_str(), folder.c_str());
        }
        gateFailed = regressed + missing > 0;
        std::printf("gate against %s: %zu regressed, %zu missing, %zu better, %zu not in the baseline: %s\n",
                    baselinePath.c_str(), regressed, missing, better, added,
                    gateFailed ? "FAILED" : "passed");
    }
    if (updateBaseline)
    {
        std::vector<std::pair<std::string, std::string>> rows;
        for (size_t i = 0; i < tests.size(); ++i)
        {
            const size_t line = BaselineLine(outcomes[i]);
            rows.emplace_back(tests[i].Name, std::string(ResultNames[size_t(outcomes[i].Kind)]) +
                                                 (line ? "\t" + std::to_string(line) + "\t" +
                                                             std::to_string(outcomes[i].Differing.size())
                                                       : std::string()));
        }
        for (size_t i = 0; i < imageTests.size(); ++i)
        {
            const ImageOutcome& o = imageOutcomes[i];
            std::string result = ImageResultNames[size_t(o.Kind)];
            if (o.Kind == ImageResult::Mismatch)
            {
                char share[32];
                std::snprintf(share, sizeof share, "\t%.6f", RoundedShare(Share(o)));
                result += share;
            }
            rows.emplace_back(ImageRowName(imageTests[i].Name), result);
        }
        std::sort(rows.begin(), rows.end());
        // Written beside it and renamed: a run that stops half way leaves the old file whole.
        const std::string temporary = baselinePath + ".new";
        {
            std::ofstream out(temporary, std::ios::binary);
            out << "# generated by tools/conformance --update-baseline; do not edit\n"
                   "# test (TEST#image: its picture), tab, its result in the last scored run (FAIL: tab, the "
                   "first differing line, tab, the differing lines; MISMATCH: tab, the share of pixels "
                   "beyond "
                   "the rule)\n";
            for (const auto& [name, result] : rows)
                out << name << '\t' << result << '\n';
            out.flush();
            if (!out || (out.close(), fs::rename(temporary, baselinePath, ec), ec))
            {
                fs::remove(temporary, ec);
                std::fprintf(stderr, "conformance: cannot write the baseline %s\n", baselinePath.c_str());
                return ExitUsage;
            }
        }
        std::printf("baseline: wrote %zu rows to %s\n", rows.size(), baselinePath.c_str());
    }

    if (!resultsPath.empty())
    {
        std::ofstream results(resultsPath, std::ios::binary);
        if (!results)
        {
            std::fprintf(stderr, "conformance: cannot write %s\n", resultsPath.c_str());
            return 2;
        }
        auto clean = [](std::string text)
        {
            std::replace(text.begin(), text.end(), '\t', ' ');
            std::replace(text.begin(), text.end(), '\n', ' ');
            return text;
        };
        for (size_t i = 0; i < tests.size(); ++i)
            results << tests[i].Name << '\t' << ResultNames[size_t(outcomes[i].Kind)] << '\t'
                    << CauseNames[size_t(outcomes[i].First)] << '\t' << clean(outcomes[i].Reason) << '\t'
                    << standings[i] << '\n';
        // Image rows go on with the worst picture's figures: the share of pixels beyond 8, the largest
        // channel difference, the PSNR, whether the folder's own tolerances hold, and the seconds.
        for (size_t i = 0; i < imageTests.size(); ++i)
        {
            const ImageOutcome& o = imageOutcomes[i];
            results << ImageRowName(imageTests[i].Name) << '\t' << ImageResultNames[size_t(o.Kind)] << '\t'
                    << ImageCauseNames[size_t(o.Why)] << '\t' << clean(o.Reason) << '\t' << imageStandings[i];
            if (o.Worst >= 0)
            {
                const LsTools::ImageScore& w = o.Images[size_t(o.Worst)].Score;
                const bool own = std::all_of(o.Images.begin(), o.Images.end(),
                                             [](const ImageFigures& f) { return f.OwnMet; });
                char figures[128];
                std::snprintf(figures, sizeof figures, "\t%.6f\t%d\t%s\t%s\t%.3f", w.DifferingShare(),
                              w.MaxChannel, LsTools::PsnrText(w.Psnr).c_str(),
                              own ? "own-met" : "own-not-met", o.Seconds);
                results << figures;
            }
            results << '\n';
        }
    }
    if (gateFailed) return ExitGate;
    return traceTotal.Unexplained + imageTotal.Unexplained ? 1 : 0;
}
