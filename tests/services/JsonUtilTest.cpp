/*
 * Checks how the JsonUtil helpers behave on jsoncpp values that fit a request and on ones that do
 * not. The conversion test runs a table of lambdas and compares both the result and whether a
 * message reached standard error, so the fallback value and the reporting are fixed together. The
 * lookup test expects misses to give null or the caller's default in silence. The parse and write
 * tests fix the accepted syntax, the value left after a failure, and the exact bytes written.
 */
#include "services/JsonUtil.h"

#include <gtest/gtest.h>

#include <functional>

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace
{
// Starting from arrayValue makes an empty list come out as an empty array; a default Json::Value
// would stay null.
Json::Value array(std::initializer_list<Json::Value> items)
{
    Json::Value a(Json::arrayValue);
    for (const Json::Value& v : items)
        a.append(v);
    return a;
}

// Holds one member, so conversion cases meet an object that is not empty.
Json::Value object()
{
    Json::Value o(Json::objectValue);
    o["k"] = 1;
    return o;
}
} // namespace

TEST(JsonUtil, ConversionsNeverThrowAndReportFailures)
{
    // The check runs inside the loop rather than while the table is built, so whatever it writes
    // falls within that case's capture.
    struct Case
    {
        const char* name;
        std::function<bool()> check;
        bool reported; // a message on standard error
    };
    // Above the int32 maximum of 2147483647; the same 32 bits read as signed give 3000000000 -
    // 4294967296 = -1294967296.
    const Json::Value bigUInt = Json::UInt(3000000000u);
    // Out-of-range integers keep their low 32 bits: 1e10 - 2 * 4294967296 = 1410065408, and
    // 0x100000005 becomes 5. Text is not parsed as a number, so "12" gives 0 and a message, while
    // null gives the zero value silently. For bool, text counts as true when it is not empty,
    // which is why "no" is true.
    const Case cases[] = {
        {"int of null", [] { return JsonUtil::toInt(Json::Value()) == 0; }, false},
        {"int of int", [] { return JsonUtil::toInt(-5) == -5; }, false},
        {"int of real truncates", [] { return JsonUtil::toInt(2.9) == 2; }, false},
        {"int of bool", [] { return JsonUtil::toInt(true) == 1; }, false},
        {"int of big uint keeps low bits", [&] { return JsonUtil::toInt(bigUInt) == int32_t(3000000000u); },
         true},
        {"int of big real keeps low bits", [] { return JsonUtil::toInt(1e10) == int32_t(1410065408); }, true},
        {"int of 64-bit int keeps low bits", [] { return JsonUtil::toInt(Json::Int64(0x100000005LL)) == 5; },
         true},
        {"int of string", [] { return JsonUtil::toInt("12") == 0; }, true},
        {"int of array", [] { return JsonUtil::toInt(array({1})) == 0; }, true},
        {"uint of negative keeps low bits", [] { return JsonUtil::toUInt(-1) == 0xFFFFFFFFu; }, true},
        {"uint of object", [] { return JsonUtil::toUInt(object()) == 0; }, true},
        {"double of int", [] { return JsonUtil::toDouble(3) == 3.0; }, false},
        {"double of string", [] { return JsonUtil::toDouble("1.5") == 0.0; }, true},
        {"float of real", [] { return JsonUtil::toFloat(0.5) == 0.5f; }, false},
        {"float of object", [] { return JsonUtil::toFloat(object()) == 0.0f; }, true},
        {"bool of null", [] { return !JsonUtil::toBool(Json::Value()); }, false},
        {"bool of zero", [] { return !JsonUtil::toBool(0); }, false},
        {"bool of real", [] { return JsonUtil::toBool(2.5); }, false},
        {"bool of text", [] { return JsonUtil::toBool("no"); }, false},
        {"bool of empty text", [] { return !JsonUtil::toBool(""); }, false},
        {"bool of array", [] { return !JsonUtil::toBool(array({true})); }, true},
        {"string of null", [] { return JsonUtil::toString(Json::Value()).empty(); }, false},
        {"string of int", [] { return JsonUtil::toString(12) == "12"; }, false},
        {"string of bool", [] { return JsonUtil::toString(false) == "false"; }, false},
        {"string of object", [] { return JsonUtil::toString(object()).empty(); }, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case has its own capture, ended before the next begins, because googletest allows
        // one stderr capture at a time.
        CaptureStderr();
        bool ok = c.check();
        std::string err = GetCapturedStderr();
        EXPECT_TRUE(ok);
        EXPECT_EQ(!err.empty(), c.reported) << err;
        if (c.reported)
        {
            EXPECT_EQ(err.back(), '\n');
        }
    }
}

TEST(JsonUtil, LookupsOnTheWrongKindAreNull)
{
    Json::Value root;
    ASSERT_TRUE(JsonUtil::parse(R"({"list":[1,"two"],"text":"x","obj":{"a":null}})", root));
    // One capture spans all the lookups below; the final check then shows that none of them wrote
    // a message.
    CaptureStderr();
    EXPECT_EQ(JsonUtil::member(root, "list").size(), 2u);
    EXPECT_TRUE(JsonUtil::member(root, "missing").isNull());
    EXPECT_TRUE(JsonUtil::member(root["text"], "a").isNull());
    EXPECT_TRUE(JsonUtil::member(root["list"], "a").isNull());
    EXPECT_TRUE(JsonUtil::member(Json::Value(), "a").isNull());
    EXPECT_EQ(JsonUtil::element(root["list"], 1), Json::Value("two"));
    // The list has two elements, so index 2 is the first one past the end.
    EXPECT_TRUE(JsonUtil::element(root["list"], 2).isNull());
    EXPECT_TRUE(JsonUtil::element(root["obj"], 0).isNull());
    EXPECT_TRUE(JsonUtil::element(root["text"], 0).isNull());
    // The key is present with a null value. Here isMember tells it from a missing key, which
    // member alone cannot do since both give null.
    EXPECT_TRUE(JsonUtil::isMember(root["obj"], "a"));
    EXPECT_FALSE(JsonUtil::isMember(root["list"], "a"));
    // The default is returned when the value is not an object at all, as well as standing by for a
    // missing key.
    EXPECT_EQ(JsonUtil::get(root["text"], "a", 7), Json::Value(7));
    EXPECT_EQ(JsonUtil::get(root, "text", 7), Json::Value("x"));
    // A key with a zero byte is its own key.
    EXPECT_TRUE(JsonUtil::member(root, std::string_view("text\0x", 6)).isNull());
    EXPECT_EQ(GetCapturedStderr(), "");
}

TEST(JsonUtil, ParseAllowsCommentsAndRejectsBadTextWithoutThrowing)
{
    Json::Value root;
    EXPECT_TRUE(JsonUtil::parse("// settings\n{\"a\": 1 /* one */, \"s\": \"x\\u0000y\"}", root));
    EXPECT_EQ(root["a"], Json::Value(1));
    // The explicit length 3 keeps the zero byte; built from the bare literal, the expected string
    // would end after "x".
    EXPECT_EQ(root["s"].asString(), std::string("x\0y", 3));

    struct Case
    {
        const char* name;
        std::string text;
    };
    // The last text has balanced brackets, so its depth of 100000 is what makes it fail, not a
    // syntax error.
    const Case bad[] = {
        {"unterminated", "{\"a\":"},
        {"empty", ""},
        {"garbage", "\x01\xff"},
        {"nesting deeper than the reader allows", std::string(100000, '[') + std::string(100000, ']')},
    };
    for (const Case& c : bad)
    {
        SCOPED_TRACE(c.name);
        // A value other than null goes in before each parse, so the null found afterwards must
        // come from the failed call and not from the previous case.
        root = 5;
        CaptureStderr();
        EXPECT_FALSE(JsonUtil::parse(c.text, root));
        // Ends the capture and drops the text: this test does not fix whether or what a failed
        // parse reports.
        GetCapturedStderr();
        EXPECT_TRUE(root.isNull());
    }
}

TEST(JsonUtil, WriteIsCompactSortedWithTrailingNewline)
{
    Json::Value v;
    // Keys go in as zeta, alpha, mid and must come out in alphabetical order. The first keyed
    // access turns the null value into an object.
    v["zeta"] = 1;
    v["alpha"] = array({true, Json::Value(), 1.5, "q\"z"});
    v["mid"] = Json::Value(Json::objectValue);
    EXPECT_EQ(JsonUtil::write(v), "{\"alpha\":[true,null,1.5,\"q\\\"z\"],\"mid\":{},\"zeta\":1}\n");
}

TEST(JsonUtil, WriteKeepsUtf8AndEscapesControlCharacters)
{
    Json::Value v;
    v["k\xC3\xA9"] = "caf\xC3\xA9 \xE4\xB8\xAD\x01\x1F\n/";
    EXPECT_EQ(JsonUtil::write(v), "{\"k\xC3\xA9\":\"caf\xC3\xA9 \xE4\xB8\xAD\\u0001\\u001F\\n/\"}\n");
    Json::Value back;
    ASSERT_TRUE(JsonUtil::parse(JsonUtil::write(v), back));
    EXPECT_EQ(back, v);
}
