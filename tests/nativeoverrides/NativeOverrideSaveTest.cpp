// test-options: tsan
#include "nativeoverrides/NativeOverrideSave.h"

#include "tests/nativeoverrides/SaveFixture.h"
#include "tests/support/FileEnvironment.h"

using namespace SaveTest;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace
{

const auto* gEnv = LsTest::AddFileEnvironment(new SaveEnvironment);

// Values travel from the script through the native methods into text entries of the save manager
// and back. The tests look at both ends: what a call returns, and what the manager holds or logs.
// Those that save and load call prepare() first, which also keeps the log lines of the first
// prepare out of later captures.
class SaveService : public SaveOverride
{
protected:
    // The first prepare of the process runs on the manager's thread; later ones answer at once.
    void prepare()
    {
        // The result holds 7 before the native method runs, so reading 7 afterwards shows that the
        // method did not set it.
        EXPECT_EQ(call("prepareNative", {}).GetInt(), 7) << "no result";
        expectPrepareDone(framesUntilHeard(), true);
    }
    // Takes the method name so that either loader can be tried on any entry, whichever method
    // saved it.
    Value load(const char* method, const char* key) { return call(method, {runtime->str(key)}); }
};

TEST_F(SaveService, PrepareDoneArrivesInALaterFrameAndOnlyForThatPrepare)
{
    prepare();

    // The result removed the listener: a later answer of the manager does not reach the movie.
    SaveGameManager::getInstance()->prepare();
    // The listener would have put its call in the queue, so the queue has to run before the
    // silence means anything.
    GameThreadProcessManager::getInstance()->process();
    EXPECT_TRUE(runtime->takeInvocations().empty());

    // Prepared already: the manager answers inside the call; the movie hears it in the next frame.
    CaptureStdout();
    call("prepareNative", {});
    // The whole text is compared, so the order counts: the answer is logged before the native call
    // returns, yet the script has heard nothing at that point.
    EXPECT_EQ(GetCapturedStdout(), "NativeOverrideSave::prepare()\n\n"
                                   "SaveGameManager::prepare()\n\n"
                                   "NativeOverrideSave::onPrepareResult(1)\n\n");
    EXPECT_TRUE(runtime->takeInvocations().empty());
    GameThreadProcessManager::getInstance()->process();
    expectPrepareDone(runtime->takeInvocations(), true);
    GameThreadProcessManager::getInstance()->process();
    EXPECT_TRUE(runtime->takeInvocations().empty()) << "once";
}

// Saving is checked on the entry's text and loading on the value that comes back, so an error in
// one cannot hide behind the same error in the other.
TEST_F(SaveService, ValuesRoundTripAsCompactJSONEntries)
{
    prepare();
    Value record = movie->object("game.Progress");
    runtime->declare(record, "level", intValue(3)); // declared: not saved
    runtime->setMember(record, "a", intValue(1));
    Value b = movie->array();
    runtime->push(b, boolValue(true));
    runtime->setMember(record, "b", b);
    Value drawing = movie->object();
    // Saved as plain text, but loading k3 gives a byte array holding 0, 1 and 2, whereas the text
    // under k1 comes back as a string.
    runtime->setMember(drawing, "picture", textValue("AAEC"));
    Value wide; // no JSON form
    wide.Kind = Value::Kind_StringW;
    wide.Data.pStringW = u"w";

    struct Case
    {
        const char* save;
        const char* load;
        const char* key;
        Value value;
        // The exact text held by the manager, with the newline that ends it. For k2 it has a and b
        // but not the declared level.
        const char* entry;
    } cases[] = {
        {"saveObjectNative", "loadObjectNative", "k1", runtime->str("abc"), "\"abc\"\n"},
        {"saveObjectNative", "loadObjectNative", "k2", record, "{\"a\":1,\"b\":[true]}\n"},
        {"saveSecureStringNative", "loadSecureStringNative", "k3", drawing, "{\"picture\":\"AAEC\"}\n"},
        {"saveSecureStringNative", "loadObjectNative", "k4", wide, "null\n"},
    };
    for (Case& c : cases)
    {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(call(c.save, {runtime->str(c.key), c.value}).GetInt(), 7) << "no result";
        // Asks the manager directly, without going through a loader.
        EXPECT_EQ(SaveGameManager::getInstance()->getEntry(c.key), c.entry);
    }

    Value text = load("loadObjectNative", "k1");
    ASSERT_EQ(text.GetKind(), Value::Kind_String);
    EXPECT_TRUE(text.IsManaged()) << "owns its text";
    EXPECT_STREQ(text.GetString(), "abc");

    // k2 was saved with saveObjectNative and k3 below was saved with saveSecureStringNative; each
    // is loaded with the other loader, which shows that both pairs use the same entries and the
    // same format.
    Value object = load("loadSecureStringNative", "k2");
    ASSERT_EQ(object.GetKind(), Value::Kind_Object);
    EXPECT_EQ(runtime->memberNames(object), (std::vector<std::string>{"a", "b"}));
    // The kind is checked as well as the number: 1 has to come back as an integer.
    EXPECT_EQ(runtime->member(object, "a").GetKind(), Value::Kind_Int);
    EXPECT_EQ(runtime->member(object, "a").GetInt(), 1);
    Value element;
    ASSERT_TRUE(runtime->GetElement(runtime->member(object, "b").GetObjectData(), 0, &element));
    EXPECT_EQ(element.GetKind(), Value::Kind_Boolean);
    EXPECT_TRUE(element.GetBool());

    Value picture = runtime->member(load("loadObjectNative", "k3"), "picture");
    ASSERT_TRUE(picture.IsObject());
    EXPECT_TRUE(runtime->IsByteArray(picture.GetObjectData()));
    EXPECT_EQ(Runtime::obj(picture)->bytes, (std::vector<uint8_t>{0, 1, 2}));

    // A stored null and a key that was never saved give the same result, so a script cannot tell
    // them apart by the loaded value.
    EXPECT_EQ(load("loadObjectNative", "k4").GetKind(), Value::Kind_Null);
    EXPECT_EQ(load("loadObjectNative", "never saved").GetKind(), Value::Kind_Null);

    // Kept as the games expect: deleting leaves the entry.
    call("deleteObjectNative", {runtime->str("k1")});
    // Both delete methods are tried on the same key, and the load after them still finds the text.
    call("deleteSecureStringNative", {runtime->str("k1")});
    EXPECT_STREQ(load("loadObjectNative", "k1").GetString(), "abc");
}

TEST_F(SaveService, SaveAndLoadLogTheirSteps)
{
    prepare();
    SaveGameManager::getInstance()->holdWriterForTest(true); // no write lines in between
    CaptureStdout();
    call("saveObjectNative", {runtime->str("key"), intValue(5)});
    // A save logs three steps: its own, setting the entry, and a read of that entry.
    EXPECT_EQ(GetCapturedStdout(), "NativeOverrideSave::saveObject(\"key\")\n\n"
                                   "SaveGameManager::setEntry(\"key\")\n\n"
                                   "SaveGameManager::getEntry(\"key\")\n\n");
    CaptureStdout();
    Value five = call("loadObjectNative", {runtime->str("key")});
    // The steps are logged in pairs around parsing and converting, so a load that stops halfway
    // shows in the log how far it came.
    EXPECT_EQ(GetCapturedStdout(), "NativeOverrideSave::loadObject(\"key\")\n\n"
                                   "SaveGameManager::getEntry(\"key\")\n\n"
                                   "NativeOverrideSave::loadObject parsing entry...\n\n"
                                   "NativeOverrideSave::loadObject parsed.\n\n"
                                   "NativeOverrideSave::loadObject converting to Lodestone Value...\n\n"
                                   "NativeOverrideSave::loadObject converted.\n\n");
    EXPECT_EQ(five.GetInt(), 5);
}

TEST_F(SaveService, MissingOrWrongKindArgumentsAreIgnored)
{
    struct Case
    {
        const char* method;
        std::vector<Value> args;
        // The loaders replace the 7 with undefined even when they reject the arguments, while the
        // save and delete methods leave it. Undefined also differs from the null that a missing
        // key gives.
        Value::ValueKind result; // Int: the result was left alone
    } cases[] = {
        {"saveObjectNative", {}, Value::Kind_Int},
        {"saveObjectNative", {textValue("k")}, Value::Kind_Int},
        {"saveObjectNative", {intValue(5), textValue("v")}, Value::Kind_Int},
        {"saveSecureStringNative", {nullValue(), textValue("v")}, Value::Kind_Int},
        {"loadObjectNative", {}, Value::Kind_Undefined},
        {"loadSecureStringNative", {intValue(5)}, Value::Kind_Undefined},
        {"loadObjectNative", {movie->object()}, Value::Kind_Undefined},
        {"deleteObjectNative", {}, Value::Kind_Int},
    };
    // Accepted calls log their own name first, as the test above shows. Empty output over the
    // whole loop therefore means that each call returned before its first step.
    CaptureStdout();
    for (Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.method) + " with " + std::to_string(c.args.size()) + " arguments");
        EXPECT_EQ(call(c.method, c.args).GetKind(), c.result);
    }
    EXPECT_EQ(GetCapturedStdout(), "") << "nothing reached the save";
    // The integer key 5 must not have been turned into the text "5". This comes after the capture
    // ends because getEntry logs a line itself.
    EXPECT_EQ(SaveGameManager::getInstance()->getEntry("5"), "null\n");
}

} // namespace
