// test-options: tsan
#include "services/SaveGameManager.h"

#include "app/BuildSettings.h"
#include "app/SteamManager.h"
#include "port/fs/SafeFiles.h"
#include "port/store/LocalStore.h"
#include "port/sys/Clock.h"
#include "tests/support/FileEnvironment.h"
#include "tests/support/ProgramHome.h"
#include "tests/support/SignalStacks.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace
{

// Filled by SaveEnvironment::SetUp before the first test; each fixture's SetUp builds its data
// folder path from it.
std::string gHome;

// One data folder and one store session for the process; each test empties them.
class SaveEnvironment : public ::testing::Environment
{
public:
    // The time scale is set before any manager exists, so every writer thread runs at the short
    // period from its start. A failed init stops here with a fatal failure, because the tests need
    // a store session for the cloud folder and user id.
    void SetUp() override
    {
        gHome = LsTest::ProgramHome();
        unsetenv("BANTREL_STORE_FAIL");
        port::sys::setTimeScaleForTest(0.01); // the 5 s writer period becomes 50 ms
        ASSERT_TRUE(SteamManager::getInstance()->init());
    }
};
// The initialiser runs during static initialisation, so the environment is registered before the
// tests start. The variable only gives the call a place to run.
const auto* gEnv = LsTest::AddFileEnvironment(new SaveEnvironment);

// A missing file reads as an empty string, not as an error. Comparing with non-empty text
// therefore also proves that the file exists, while comparing with "" does not.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The parent folder must already exist: a failed open is silent here, so tests call
// create_directories first. Binary mode with a counted string keeps NUL bytes as they are.
void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Polls instead of sleeping for a fixed time, so a fast writer costs little and a slow one has at
// least 2000 x 5 ms = 10 s of real time, about 200 shortened writer periods.
bool waitUntil(const std::function<bool()>& done)
{
    for (int i = 0; i < 2000; ++i)
    {
        if (done()) return true;
        std::this_thread::sleep_for(5ms);
    }
    // One more check after the last sleep, so a condition met during those final 5 ms still
    // counts.
    return done();
}

// Listeners and managers outlive the test: threads may still be returning from their calls.
struct Recorder final : SaveGameManager::PrepareResultDelegate
{
    // Guards answers, since invoke may run on a manager's thread while the test reads them, or on
    // the test's own thread when prepare answers at once.
    std::mutex m;
    std::vector<bool> answers;
    void invoke(bool prepared) override
    {
        std::lock_guard<std::mutex> lock(m);
        answers.push_back(prepared);
    }
    // Returns a copy, so the caller can compare it without holding the lock while another answer
    // arrives.
    std::vector<bool> get()
    {
        std::lock_guard<std::mutex> lock(m);
        return answers;
    }
    // Returns once there are at least n answers. Tests then compare the whole list, which also
    // catches an extra or wrong answer that has arrived by then.
    bool waitFor(size_t n)
    {
        return waitUntil([&] { return get().size() >= n; });
    }
};

class SaveGames : public ::testing::Test
{
protected:
    // Clears both places a save can come from, as a leftover cloud copy would win over the local
    // file a test writes. The data folder is not created again here, so a test that plants a file
    // makes the folder itself.
    void SetUp() override
    {
        folder = gHome + "/data/Bantrel Games/" + productTitle();
        fs::remove_all(folder);
        cloudPath = port::store::remoteFolder() + "/UserData.sav_" + std::to_string(port::store::userId());
        fs::remove(cloudPath);
        file = folder + "/UserData.sav";
    }
    void TearDown() override
    {
        // The hooks are static and outlast a test, and some capture its locals, so they are
        // cleared before anything else.
        JSONSaveGameReader::setBeforeReadHookForTest(nullptr);
        JSONSaveGameReader::setReadFailureForTest(nullptr);
        // The list is static and not emptied, so this also reaches managers that earlier tests
        // created or that the test has already stopped. stopForTest must therefore accept repeated
        // calls.
        for (SaveGameManager* m : managers)
            m->stopForTest();
        // Puts the real cloud access back for the next test, as several tests replace it with
        // failing or counting functions.
        installCloudSaveAccess();
    }

    // A manager as start-up makes it, with a listener subscribed.
    SaveGameManager* newManager(Recorder** recorder)
    {
        auto* m = new SaveGameManager;
        managers.push_back(m);
        recorders.push_back(nullptr);
        m->init(saveBufferSize());
        *recorder = new Recorder;
        recorders.back() = *recorder;
        // Subscribed before the caller can run prepare, so the first answer cannot be missed.
        m->subscribePrepareResult(*recorder);
        return m;
    }

    // For tests about what follows a successful start: the only answer so far must be a single
    // true. It uses EXPECT because the fatal ASSERT macros cannot be used in a function that
    // returns a value.
    SaveGameManager* preparedManager(Recorder** recorder)
    {
        SaveGameManager* m = newManager(recorder);
        m->prepare();
        EXPECT_TRUE((*recorder)->waitFor(1));
        EXPECT_EQ((*recorder)->get(), std::vector<bool>{true});
        return m;
    }

    // Waits for n more writer periods, so whatever the writer would do in them is done.
    static void waitPeriods(SaveGameManager* m, int n)
    {
        // The period already running may count as the first, so callers pass 2 to cover one that
        // began after the call. Inside this helper a failed ASSERT marks the test as failed but
        // returns only from the helper.
        int target = m->writeCountsForTest().periods + n;
        ASSERT_TRUE(waitUntil([&] { return m->writeCountsForTest().periods >= target; }));
    }

    std::string folder, file, cloudPath;
    // Never destroyed, so the objects stay reachable while detached threads finish.
    static inline std::vector<SaveGameManager*>& managers = *new std::vector<SaveGameManager*>;
    static inline std::vector<Recorder*>& recorders = *new std::vector<Recorder*>;
};

// With neither a local file nor a cloud copy, prepare writes an empty object to both places before
// it answers true, so the write count is already 1 when the answer arrives.
TEST_F(SaveGames, FirstRunCreatesTheEmptySaveAndItsCloudCopy)
{
    Recorder* r;
    SaveGameManager* m = newManager(&r);
    fs::remove_all(folder); // deleted after start-up: the prepare creates it again
    m->prepare();
    ASSERT_TRUE(r->waitFor(1));
    EXPECT_EQ(r->get(), std::vector<bool>{true});
    EXPECT_EQ(readFile(file), "{}\n");
    EXPECT_EQ(readFile(cloudPath), "{}\n");
    EXPECT_FALSE(fs::exists(file + ".tmp"));
    EXPECT_EQ(m->writeCountsForTest().succeeded, 1);

    // Prepared: answers true at once without touching storage.
    m->prepare();
    // There is no wait before this check: the second answer must have been delivered by the time
    // prepare returned.
    EXPECT_EQ(r->get(), (std::vector<bool>{true, true}));
    EXPECT_EQ(m->writeCountsForTest().succeeded, 1);
}

// getEntry gives a string member as its bare text and any other value as compact JSON with a
// newline, so 5 reads as "5\n" and a missing member as "null\n". Setting that same text back must
// not turn the number into a string.
TEST_F(SaveGames, HandEditedMembersAndCommentsAreReadAndOnlyTheDataWrittenBack)
{
    fs::create_directories(folder);
    writeFile(file, "// edited by hand\n{ \"n\": 5, /* kept */ \"o\": {\"x\": [1, 2]}, \"s\": \"t\" }\n");
    Recorder* r;
    SaveGameManager* m = preparedManager(&r);
    EXPECT_EQ(m->getEntry("n"), "5\n");
    EXPECT_EQ(m->getEntry("o"), "{\"x\":[1,2]}\n");
    EXPECT_EQ(m->getEntry("s"), "t");
    EXPECT_EQ(m->getEntry("missing"), "null\n");

    // Setting what is already there changes nothing and writes nothing.
    m->setEntry("missing", "null\n");
    m->setEntry("s", "t");
    m->setEntry("n", "5\n");
    // The count must still be 0 after full periods have passed; checking at once would prove
    // nothing, as a write would only come with the next period.
    waitPeriods(m, 2);
    EXPECT_EQ(m->writeCountsForTest().succeeded, 0);
    EXPECT_EQ(m->getEntry("missing"), "null\n");

    m->setEntry("s", "u");
    ASSERT_TRUE(waitUntil([&] { return m->writeCountsForTest().succeeded == 1; }));
    // The unchanged members keep their JSON types, so n is still a number and o an object, while
    // the comments and the hand-made spacing are gone.
    EXPECT_EQ(readFile(file), "{\"n\":5,\"o\":{\"x\":[1,2]},\"s\":\"u\"}\n");
    EXPECT_EQ(readFile(cloudPath), readFile(file));
}

TEST_F(SaveGames, SetsWithinOnePeriodGiveOneWrite)
{
    Recorder* r;
    SaveGameManager* m = preparedManager(&r); // first run: one write
    // Without the hold a period could end between two of the sets and split them over two writes.
    m->holdWriterForTest(true);
    waitPeriods(m, 2); // a period that began before the hold has ended
    m->setEntry("a", "1");
    m->setEntry("b", "2");
    m->setEntry("c", "3");
    m->holdWriterForTest(false);
    // Two is the first-run write plus one for the three sets together. The further periods waited
    // below would reveal a second write for the same sets.
    ASSERT_TRUE(waitUntil([&] { return m->writeCountsForTest().succeeded == 2; }));
    waitPeriods(m, 2);
    EXPECT_EQ(m->writeCountsForTest().succeeded, 2);
    EXPECT_EQ(readFile(file), "{\"a\":\"1\",\"b\":\"2\",\"c\":\"3\"}\n");
}

TEST_F(SaveGames, LargeAndNonAsciiSavesRoundTrip)
{
    const std::string big(300 * 1024, 'z'); // larger than the initial read buffer
    // Mixes multi-byte UTF-8 with characters that JSON has to escape: quotes, a backslash, a
    // newline, a tab and a control byte.
    const std::string text = "Zo\xC3\xAB \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\xB2 \"q\" \\ \n\t\x01";
    fs::create_directories(folder);
    writeFile(file, "{\"big\":\"" + big + "\"}\n");
    Recorder* r;
    SaveGameManager* m = preparedManager(&r);
    EXPECT_EQ(m->getEntry("big"), big);
    m->setEntry("text", text);
    ASSERT_TRUE(waitUntil([&] { return m->writeCountsForTest().succeeded == 1; }));
    // Stopped before the second manager starts, so that two writers do not work on the same file.
    m->stopForTest();

    // A second process reads both back; the local file decides (no cloud copy).
    fs::remove(cloudPath);
    Recorder* r2;
    SaveGameManager* m2 = preparedManager(&r2);
    EXPECT_EQ(m2->getEntry("big"), big);
    EXPECT_EQ(m2->getEntry("text"), text);
}

// The two copies differ only in their value, so the entry read shows which one was taken. Nothing
// marks the local file as newer here;
// FailedCloudWriteIsReportedAndTheNewerLocalSaveWinsAtTheNextStart covers the opposite order.
TEST_F(SaveGames, CloudCopyWinsOverTheLocalFile)
{
    fs::create_directories(folder);
    writeFile(file, "{\"from\":\"local\"}\n");
    writeFile(cloudPath, "{\"from\":\"cloud\"}\n");
    Recorder* r;
    SaveGameManager* m = preparedManager(&r);
    EXPECT_EQ(m->getEntry("from"), "cloud");
}

TEST_F(SaveGames, SecondPrepareDuringTheReadAnswersFalseThenTrue)
{
    std::mutex mx;
    std::condition_variable cv;
    bool entered = false, release = false;
    // Holds the reading thread at a known point until release is set. The hook captures locals by
    // reference, so the test must see the final answer, which comes after the hook has returned,
    // before those locals go away.
    JSONSaveGameReader::setBeforeReadHookForTest(
        [&]
        {
            std::unique_lock<std::mutex> lock(mx);
            entered = true;
            cv.notify_all();
            cv.wait(lock, [&] { return release; });
        });
    Recorder* r;
    SaveGameManager* m = newManager(&r);
    m->prepare();
    {
        std::unique_lock<std::mutex> lock(mx);
        // Waits with a limit, so a read that never starts fails the test instead of hanging it.
        // Once entered is set, the second prepare is certain to fall inside the read.
        ASSERT_TRUE(cv.wait_for(lock, 20s, [&] { return entered; }));
    }
    m->prepare(); // while reading: an immediate false
    EXPECT_EQ(r->get(), std::vector<bool>{false});
    {
        std::lock_guard<std::mutex> lock(mx);
        release = true;
        cv.notify_all();
    }
    // The false belongs to the second call and came at once; the true belongs to the first call
    // and can only come after the release.
    ASSERT_TRUE(r->waitFor(2));
    EXPECT_EQ(r->get(), (std::vector<bool>{false, true}));
}

// A save that exists but cannot be read may still hold the player's data, so prepare answers false
// and writes nothing. Treating it like a first run would replace it with an empty object.
TEST_F(SaveGames, ExistingSaveThatCannotBeReadIsNeverWrittenOver)
{
    struct Case
    {
        const char* name;
        std::function<void(const std::string&)> make;
        bool needsNonRoot;
    } cases[] = {
        {"a folder in its place",
         [](const std::string& f)
         {
             fs::create_directories(f);
             writeFile(f + "/keep", "precious");
         },
         false},
        {"reading fails",
         [](const std::string& f)
         {
             writeFile(f, "{\"keep\":\"precious\"}\n");
             // The path is captured by value because the hook outlives this call. Only reads of
             // the save itself fail; other paths are read as usual.
             JSONSaveGameReader::setReadFailureForTest([f](const std::string& path) { return path == f; });
         },
         false},
        {"reading fails with a damaged cloud copy",
         [this](const std::string& f)
         {
             writeFile(f, "{\"keep\":\"precious\"}\n");
             // A damaged cloud copy is no substitute for the unreadable local file, so the answer
             // is still false.
             writeFile(cloudPath, "{damaged");
             JSONSaveGameReader::setReadFailureForTest([f](const std::string& path) { return path == f; });
         },
         false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder);
        fs::remove(cloudPath);
        fs::create_directories(folder);
        c.make(file);
        Recorder* r;
        SaveGameManager* m = newManager(&r);
        m->prepare();
        ASSERT_TRUE(r->waitFor(1));
        EXPECT_EQ(r->get(), std::vector<bool>{false});
        // Both counts must be 0: not even a failed attempt to write is allowed.
        EXPECT_EQ(m->writeCountsForTest().succeeded + m->writeCountsForTest().failed, 0);
        EXPECT_FALSE(fs::exists(file + ".tmp"));
        JSONSaveGameReader::setReadFailureForTest(nullptr);
        // In the first case the save's name is a folder, so the bytes to check are in the file
        // inside it.
        if (fs::is_directory(file))
            EXPECT_EQ(readFile(file + "/keep"), "precious");
        else
            EXPECT_EQ(readFile(file), "{\"keep\":\"precious\"}\n");
    }
}

TEST_F(SaveGames, FailedWriteKeepsThePreviousSaveAndIsRetried)
{
    struct Case
    {
        const char* name;
        std::function<void(const std::string&)> block; // on the temporary file beside the save
    } cases[] = {
        {"temporary file cannot be created", [](const std::string& tmp) { fs::create_directories(tmp); }},
        // A link planted at the temporary is removed, not written through: a full disk is the save
        // step hook's refusal instead.
        {"disk full while writing",
         [](const std::string&)
         {
             // Returning false refuses a step. Only the Write step is refused, so the save gets as
             // far as writing its data and fails there.
             port::fs::setSaveStepHookForTest([](port::fs::SaveStep step)
                                              { return step != port::fs::SaveStep::Write; });
         }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder);
        fs::remove(cloudPath);
        fs::create_directories(folder);
        writeFile(file, "{\"a\":\"1\"}\n");
        Recorder* r;
        SaveGameManager* m = preparedManager(&r);
        // Blocked only after the manager is prepared, so the failure falls on a periodic write and
        // not on prepare.
        c.block(file + ".tmp");
        m->setEntry("a", "2");
        // At least one, not exactly one: the writer tries again in later periods and may have
        // failed more than once by now.
        ASSERT_TRUE(waitUntil([&] { return m->writeCountsForTest().failed >= 1; }));
        EXPECT_EQ(readFile(file), "{\"a\":\"1\"}\n");
        EXPECT_EQ(m->getEntry("a"), "2");             // the data stays in memory
        EXPECT_EQ(r->get(), std::vector<bool>{true}); // a failed periodic write is not a failed prepare

        port::fs::setSaveStepHookForTest(nullptr);
        std::error_code ec;
        // A retry may be using the same path at this moment; the error_code overload keeps a clash
        // from throwing out of the test.
        fs::remove_all(file + ".tmp", ec);
        // The file is renamed into place before the writer reports, so both are waited for.
        ASSERT_TRUE(waitUntil([&] { return readFile(file) == "{\"a\":\"2\"}\n"; }));
        EXPECT_TRUE(waitUntil([&] { return m->writeCountsForTest().succeeded >= 1; }));
        // Stopped before the next case empties the folder, since a running writer could create
        // files there again.
        m->stopForTest();
    }
}

// A folder at the temporary name blocks the very first save. Unlike a failed periodic write, this
// failure reaches the listener, because prepare had to create the file itself.
TEST_F(SaveGames, FirstRunWhoseSaveCannotBeCreatedAnswersFalse)
{
    fs::create_directories(file + ".tmp");
    Recorder* r;
    SaveGameManager* m = newManager(&r);
    m->prepare();
    ASSERT_TRUE(r->waitFor(1));
    EXPECT_EQ(r->get(), std::vector<bool>{false});
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(m->writeCountsForTest().failed, 1);
}

TEST_F(SaveGames, DamagedSaveIsCopiedAsideAndReplacedByAnEmptyObject)
{
    // The text with the NUL is built with an explicit length, since a plain C string would end at
    // the NUL and leave the valid object {"a":"1"}, which is not damaged.
    const std::string damagedTexts[] = {"not json at all", "[1, 2]", "null", "\"text\"", "{\"a\": ", "",
                                        // bytes after the value are damage too, a NUL byte included
                                        std::string("{\"a\":\"1\"}\0tail", 13), "{\"a\":\"1\"} {\"b\":2}"};
    for (const std::string& damaged : damagedTexts)
    {
        SCOPED_TRACE(damaged);
        fs::remove_all(folder);
        fs::remove(cloudPath);
        fs::create_directories(folder);
        writeFile(file, damaged);
        Recorder* r;
        // A damaged file is not a failed prepare: the answer is true once its bytes are kept under
        // the .bad name.
        SaveGameManager* m = preparedManager(&r);
        EXPECT_EQ(readFile(file + ".bad"), damaged);
        // Nothing is salvaged from a damaged text, even when it starts with a complete object that
        // has this member.
        EXPECT_EQ(m->getEntry("a"), "null\n");
        m->setEntry("a", "fresh");
        ASSERT_TRUE(waitUntil([&] { return m->writeCountsForTest().succeeded == 1; }));
        EXPECT_EQ(readFile(file), "{\"a\":\"fresh\"}\n");
        EXPECT_EQ(readFile(file + ".bad"), damaged);
        m->stopForTest();
    }
}

// The folder is not emptied between rounds, so each new damage finds the earlier .bad names taken.
// The test also depends on these starts leaving no cloud copy, as one would win over the damaged
// file in the next round.
TEST_F(SaveGames, EachDamagedReadKeepsItsBytesUnderANewName)
{
    fs::create_directories(folder);
    const std::string texts[] = {"first damage", "second damage", "third damage"};
    for (const std::string& t : texts)
    {
        writeFile(file, t);
        Recorder* r;
        SaveGameManager* m = preparedManager(&r);
        m->stopForTest();
    }
    EXPECT_EQ(readFile(file + ".bad"), "first damage");
    EXPECT_EQ(readFile(file + ".bad.2"), "second damage");
    EXPECT_EQ(readFile(file + ".bad.3"), "third damage");
}

TEST_F(SaveGames, DamagedOrUnreadableCloudCopyNeverCostsTheLocalSave)
{
    struct Case
    {
        const char* name;
        std::string cloud; // written as the cloud copy; empty: the cloud read fails instead
    } cases[] = {
        {"not JSON", "{\"a\": "},
        {"not an object", "[1]"},
        {"a NUL byte after the value", std::string("{\"a\":\"cloud\"}\0x", 15)},
        {"bytes after the value", "{\"a\":\"cloud\"}x"},
        {"cannot be read", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The cloud copy need not be removed here: each case either writes it anew or replaces the
        // read, so an older copy is never read.
        fs::remove_all(folder);
        fs::create_directories(folder);
        writeFile(file, "{\"a\":\"local\"}\n");
        if (c.cloud.empty())
        {
            // Starts from the current access and replaces only the read, so cloud writes still go
            // through.
            CloudSaveAccess failing = cloudSaveAccess();
            failing.read = [](std::string*) { return int32_t(-1); };
            setCloudSaveAccess(failing);
        }
        else
            writeFile(cloudPath, c.cloud);
        Recorder* r;
        SaveGameManager* m = preparedManager(&r);
        EXPECT_EQ(m->getEntry("a"), "local");
        // A copy that could be read but not used is kept beside the local save. When the read
        // itself fails there are no bytes to keep.
        if (!c.cloud.empty())
        {
            EXPECT_EQ(readFile(file + ".cloud.bad"), c.cloud);
        }
        // The first write carries the local data, never an empty object.
        m->setEntry("b", "new");
        ASSERT_TRUE(waitUntil([&] { return m->writeCountsForTest().succeeded >= 1; }));
        EXPECT_EQ(readFile(file), "{\"a\":\"local\",\"b\":\"new\"}\n");
        m->stopForTest();
        installCloudSaveAccess();
    }
}

// A cloud copy that cannot be read is not the same as one that is absent. Creating an empty save,
// as on a first run, would put it over a copy that may hold the player's data, so prepare answers
// false and writes nothing.
TEST_F(SaveGames, UnreadableCloudCopyWithoutALocalSaveIsNeverWrittenOver)
{
    CloudSaveAccess failing = cloudSaveAccess();
    failing.read = [](std::string*) { return int32_t(-1); };
    setCloudSaveAccess(failing);
    Recorder* r;
    SaveGameManager* m = newManager(&r);
    m->prepare();
    ASSERT_TRUE(r->waitFor(1));
    EXPECT_EQ(r->get(), std::vector<bool>{false});
    EXPECT_EQ(m->writeCountsForTest().succeeded + m->writeCountsForTest().failed, 0);
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(SaveGames, FailedCloudWriteIsReportedAndTheNewerLocalSaveWinsAtTheNextStart)
{
    fs::create_directories(folder);
    writeFile(file, "{\"a\":\"1\"}\n");
    writeFile(cloudPath, "{\"a\":\"1\"}\n");
    Recorder* r;
    SaveGameManager* m = preparedManager(&r);
    // Static: writer threads keep their copy of the cloud access after the test.
    static std::atomic<bool> cloudFails;
    cloudFails = true;
    CloudSaveAccess flaky = cloudSaveAccess();
    CloudSaveAccess real = flaky;
    // While cloudFails is set the real write is not called, so the old cloud copy stays untouched.
    // Afterwards the call passes through to the original function.
    flaky.write = [real](std::string_view text) { return !cloudFails && real.write(text); };
    setCloudSaveAccess(flaky);
    m->setEntry("a", "2");
    // The local file is already saved when the cloud write fails, yet the whole write counts as
    // failed, which is what makes the writer try again.
    ASSERT_TRUE(waitUntil([&] { return m->writeCountsForTest().failed >= 1; }));
    EXPECT_EQ(readFile(file), "{\"a\":\"2\"}\n");
    EXPECT_EQ(readFile(cloudPath), "{\"a\":\"1\"}\n");

    // The next start reads the newer local save, not the stale cloud copy.
    Recorder* r2;
    // The first manager is still running and retrying, but cloudFails keeps the cloud copy at "1",
    // so only the local file can supply "2".
    SaveGameManager* next = preparedManager(&r2);
    EXPECT_EQ(next->getEntry("a"), "2");
    next->stopForTest();

    // The write is tried again until the cloud takes it; then the cloud copy leads again.
    cloudFails = false;
    ASSERT_TRUE(waitUntil([&] { return readFile(cloudPath) == "{\"a\":\"2\"}\n"; }));
    EXPECT_TRUE(waitUntil([&] { return m->writeCountsForTest().succeeded >= 1; }));
    // Stopped before the cloud copy is changed by hand, so a late write cannot replace "3".
    // Reading "3" then shows that the local save no longer counts as newer once the cloud took it.
    m->stopForTest();
    installCloudSaveAccess();
    writeFile(cloudPath, "{\"a\":\"3\"}\n");
    Recorder* r3;
    EXPECT_EQ(preparedManager(&r3)->getEntry("a"), "3");
}

// The prepare and writer threads can report a crash: each has an alternate signal stack (asked from
// the cloud read and write, which run on them).
TEST_F(SaveGames, SaveThreadsHaveAlternateSignalStacks)
{
    // Static: writer threads keep their copy of the cloud access after the test.
    static std::atomic<int> readsWith, readsWithout, writesWith, writesWithout;
    // The counters are static, so a repeated run of this test in one process has to start them
    // from 0 again.
    readsWith = readsWithout = writesWith = writesWithout = 0;
    writeFile(cloudPath, "{}\n");
    CloudSaveAccess probing = cloudSaveAccess();
    const CloudSaveAccess real = probing;
    probing.read = [real](std::string* text)
    {
        (LsTest::HasSignalStack() ? readsWith : readsWithout) += 1;
        return real.read(text);
    };
    probing.write = [real](std::string_view text)
    {
        (LsTest::HasSignalStack() ? writesWith : writesWithout) += 1;
        return real.write(text);
    };
    setCloudSaveAccess(probing);
    Recorder* r;
    SaveGameManager* m = preparedManager(&r);
    m->setEntry("a", "1");
    ASSERT_TRUE(waitUntil([&] { return m->writeCountsForTest().succeeded >= 1; }));
    m->stopForTest();
    // One prepare reads the cloud once, so this count is exact; writes may repeat, so only a
    // minimum is required of them below.
    EXPECT_EQ(readsWith, 1);
    EXPECT_EQ(readsWithout, 0);
    EXPECT_GE(writesWith, 1);
    EXPECT_EQ(writesWithout, 0);
}

// A newer local save that cannot be read is moved aside (both names logged) before the older cloud
// copy is taken and written back over the save's name; each such read takes a new name.
TEST_F(SaveGames, UnreadableNewerSaveIsMovedAsideBeforeTheCloudCopyIsWritten)
{
    fs::create_directories(folder);
    writeFile(cloudPath, "{\"a\":\"old\"}\n");
    // The second round starts from the cloud copy the first one wrote, {"a":"old","round":"1"}. So
    // a is still "old", round changes to "2", and the name taken in round 1 forces a new one.
    for (int round = 1; round <= 2; ++round)
    {
        SCOPED_TRACE(round);
        const std::string newer = "{\"a\":\"newer " + std::to_string(round) + "\"}\n";
        writeFile(file, newer);
        // An empty file with this name beside the save marks the local save as newer than the
        // cloud copy. Without it the cloud copy would win and the local file would not have to be
        // moved aside.
        writeFile(file + ".newer", "");
        const std::string f = file;
        JSONSaveGameReader::setReadFailureForTest([f](const std::string& path) { return path == f; });
        testing::internal::CaptureStdout();
        Recorder* r;
        // Prepare answers true although the local save cannot be read, because the cloud copy is
        // usable.
        SaveGameManager* m = preparedManager(&r);
        const std::string log = testing::internal::GetCapturedStdout();
        JSONSaveGameReader::setReadFailureForTest(nullptr);
        const std::string aside = file + (round == 1 ? ".unreadable" : ".unreadable.2");
        EXPECT_EQ(readFile(aside), newer);
        EXPECT_NE(log.find("the newer save " + file + " cannot be read; moved to " + aside + "\n"),
                  std::string::npos)
            << log;
        EXPECT_EQ(m->getEntry("a"), "old");
        m->setEntry("round", std::to_string(round));
        ASSERT_TRUE(waitUntil([&] { return m->writeCountsForTest().succeeded >= 1; }));
        EXPECT_EQ(readFile(file), "{\"a\":\"old\",\"round\":\"" + std::to_string(round) + "\"}\n");
        // Checked again after the write, which must go to the save's own name and leave the moved
        // file alone.
        EXPECT_EQ(readFile(aside), newer);
        m->stopForTest();
    }
}

} // namespace
