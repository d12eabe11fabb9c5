/*
 * Checks the JSON service in both directions: script values to text and text to script values. One
 * service object is made per test, and its two native methods are called through the fake runtime
 * like a script would call them. The tests fix the exact output text, the kinds of the parsed
 * values, who owns returned strings, and the two ways of saying no: null for text that does not
 * parse, undefined for a wrong argument.
 */
#include "nativeoverrides/NativeOverrideJSON.h"

#include "nativeoverrides/NativeOverrideManager.h"
#include "tests/kernel/KernelFixture.h"
#include "tests/nativeoverrides/FakeScriptRuntime.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace FakeScript;

namespace
{

class JSONOverride : public LsTest::KernelFixture
{
protected:
    void SetUp() override
    {
        LsTest::KernelFixture::SetUp();
        runtime = std::make_unique<Runtime>();
        movie = std::make_unique<FakeMovie>(*runtime);
        manager = std::make_unique<NativeOverrideManager>(nullptr, nullptr);
        service = movie->object();
        manager->createOverride(textValue("JSON"), movie.get(), service);
        ASSERT_EQ(manager->getOverrides().size(), 1u);
    }
    // The service value refers to an object of the runtime, so it is let go before the runtime is
    // destroyed.
    void TearDown() override
    {
        service.SetUndefined();
        manager.reset();
        runtime.reset();
        movie.reset();
        LsTest::KernelFixture::TearDown();
    }

    Value call(const char* method, std::vector<Value> args)
    {
        Value result;
        result.SetInt(7); // a method that answers always overwrites it
        EXPECT_TRUE(runtime->call(service, method, std::move(args), &result));
        return result;
    }
    // Copies the text into a std::string, because the script string belongs to a value that ends
    // with this call.
    std::string serialize(const Value& v)
    {
        Value text = call("serializeNative", {v});
        EXPECT_EQ(text.GetKind(), Value::Kind_String);
        EXPECT_TRUE(text.IsManaged()) << "the movie's own string";
        return text.GetString() ? text.GetString() : "<none>";
    }

    std::unique_ptr<Runtime> runtime;
    std::unique_ptr<FakeMovie> movie;
    std::unique_ptr<NativeOverrideManager> manager;
    Value service;
};

TEST_F(JSONOverride, SerializesCompactlyWithMembersInNameOrderAndATrailingNewline)
{
    Value object = movie->object("game.Record");
    runtime->setMember(object, "b", textValue("x"));
    runtime->setMember(object, "a", intValue(1));
    // A declared member differs from one set at run time: it is absent from the expected text,
    // where "a" and "b" appear although "b" was set first.
    runtime->declare(object, "declared", intValue(2));
    Value list = movie->array();
    runtime->push(list, boolValue(true));
    runtime->push(list, numberValue(-0.25));
    runtime->setMember(object, "list", list);

    struct Case
    {
        const char* what;
        Value value;
        const char* text;
    } cases[] = {
        {"object", object, "{\"a\":1,\"b\":\"x\",\"list\":[true,-0.25]}\n"},
        {"real", numberValue(2.5), "2.5\n"},
        {"integral Number stays real", numberValue(3.0), "3.0\n"},
        {"undefined", undefinedValue(), "null\n"},
        {"null", nullValue(), "null\n"},
        {"string with a quote and a line feed", textValue("a\"b\nc"), "\"a\\\"b\\nc\"\n"},
        {"function", runtime->member(service, "serializeNative"), "{}\n"},
    };
    // An Int prints as 1 but a Number of 3 prints as 3.0, so the kind survives in the text.
    // Undefined and null both become null, and a function becomes an empty object.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(serialize(c.value), c.text);
    }
}

TEST_F(JSONOverride, DeserializesIntoScriptValues)
{
    // Both comment styles are accepted, before the value and inside it, though plain JSON has
    // neither.
    Value commented =
        call("deserializeNative", {textValue("// the score\n{\"a\": 1, /* inline */ \"b\": [true]}")});
    ASSERT_EQ(commented.GetKind(), Value::Kind_Object);
    EXPECT_EQ(runtime->member(commented, "a").GetInt(), 1);
    Value b = runtime->member(commented, "b");
    ASSERT_EQ(b.GetKind(), Value::Kind_Array);
    Value first;
    ASSERT_TRUE(runtime->GetElement(b.GetObjectData(), 0, &first));
    EXPECT_TRUE(first.GetBool());

    // This text does not come back as a string but as an object holding the bytes 0, 1 and 2.
    Value picture = call("deserializeNative", {runtime->str("{\"picture\":\"AAEC\"}")});
    Value bytes = runtime->member(picture, "picture");
    ASSERT_TRUE(bytes.IsObject());
    EXPECT_EQ(Runtime::obj(bytes)->bytes, (std::vector<uint8_t>{0, 1, 2}));

    // Empty, blank, malformed and cut-off texts share one answer, null, and no partial object is
    // returned for the last one.
    for (const char* nothing : {"", "   ", "not json", "{\"a\":"})
    {
        SCOPED_TRACE(nothing);
        EXPECT_EQ(call("deserializeNative", {textValue(nothing)}).GetKind(), Value::Kind_Null);
    }
    EXPECT_EQ(call("deserializeNative", {textValue("0.5")}).GetNumber(), 0.5);

    // A bare string result owns its text: the parsed JSON is gone once the call returns.
    Value bare = call("deserializeNative", {textValue("\"hello\"")});
    ASSERT_EQ(bare.GetKind(), Value::Kind_String);
    EXPECT_TRUE(bare.IsManaged());
    EXPECT_STREQ(bare.GetString(), "hello");

    // Already in the serializer's own form, with sorted names, no spaces and a final newline, so
    // the round trip must give back the same characters. It also shows that 1 stays an Int: as a
    // Number it would return as 1.0.
    const char* canonical = "{\"a\":[1,2.5,\"s\",null,false],\"n\":{\"x\":-1}}\n";
    EXPECT_EQ(serialize(call("deserializeNative", {textValue(canonical)})), canonical);
}

TEST_F(JSONOverride, MissingOrWrongKindArgumentsGiveUndefined)
{
    struct Case
    {
        const char* method;
        std::vector<Value> args;
    } cases[] = {
        {"deserializeNative", {}},
        {"deserializeNative", {intValue(5)}},
        {"deserializeNative", {movie->object()}},
        {"deserializeNative", {textValue(nullptr)}},
        {"serializeNative", {}},
    };
    // Since call() starts the result at 7, undefined here means the method wrote it. A string
    // value with null text counts as a wrong argument, not as empty JSON.
    for (Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.method) + " with " + std::to_string(c.args.size()) + " arguments");
        EXPECT_EQ(call(c.method, c.args).GetKind(), Value::Kind_Undefined);
    }
    // The one reference is the fixture's own service value.
    EXPECT_EQ(Runtime::obj(service)->refs, 1) << "the JSON service keeps no reference on its object";
}

} // namespace
