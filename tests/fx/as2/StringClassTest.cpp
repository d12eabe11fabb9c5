// The String class through its prototype: every method's defaults and edges as one table, code
// points beyond ASCII, broken UTF-8, the this check, localeCompare's switch, fromCharCode and the
// constructor.
#include "fx/as2/StringObject.h"
#include "tests/fx/as2/support/ScriptFixture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace LsTest::AS2
{
namespace
{

constexpr uint32_t ErrorId = 0x34000;

class StringClass : public ScriptFixture
{
protected:
    // Calls the method of the String prototype with this (a String object of text unless given).
    Value Call(const std::string& text, const char* method, const std::vector<Value>& args,
               MemberInterface* self = nullptr)
    {
        Object* proto = Globals->GetPrototype(Builtin_String);
        auto* object = new StringObject(Gc, Strings->CreateStringN(text.data(), text.size()));
        object->SetPrototype(Env7->GetNameContext(), proto);
        const Value result = CallMember(proto, method, self ? self : object, args);
        object->Release();
        return result;
    }
    // Array results read as their elements between brackets, with "|" between them.
    std::string Show(const Value& v)
    {
        if (v.GetKind() == ValueKind::Object && v.GetObjectPtr() &&
            v.GetObjectPtr()->GetObjectType() == ObjectType_Array)
        {
            auto* a = static_cast<ArrayObject*>(v.GetObjectPtr());
            std::string out = "[";
            for (uint64_t i = 0; i < a->GetSize(); ++i)
                out += (i ? "|" : "") + Text(Env7, *a->GetElement(i));
            return out + "]";
        }
        return Text(Env7, v);
    }
    Value S(const char* text) { return Value(Str(text)); }
};

const double NaN = std::nan("");
const double Inf = INFINITY;

TEST_F(StringClass, MethodsByTheTable)
{
    struct Case
    {
        const char* Text;
        const char* Method;
        std::vector<Value> Args;
        const char* Expected;
        ValueKind Kind;
    };
    const ValueKind Str_ = ValueKind::String;
    const ValueKind Num = ValueKind::Number;
    const ValueKind Int = ValueKind::Integer;
    const ValueKind Obj = ValueKind::Object;
    const Case cases[] = {
        {"abc", "charAt", {Value(-1)}, "", Str_},
        {"abc", "charAt", {Value(3)}, "", Str_},
        {"abc", "charAt", {Value(NaN)}, "", Str_},
        {"abc", "charAt", {}, "", Str_},
        {"abc", "charAt", {Value(1.9)}, "b", Str_},
        {"abc", "charAt", {Value(4294967297.0)}, "", Str_}, // not wrapped to 1
        {"abc", "charCodeAt", {Value(3)}, "NaN", Num},
        {"abc", "charCodeAt", {}, "NaN", Num},
        {"\xC3\xA9", "charCodeAt", {Value(0)}, "233", Num},
        {"abc", "indexOf", {S(""), Value(10)}, "0", Num},
        {"abc", "lastIndexOf", {S(""), Value(0)}, "3", Num},
        {"abcabc", "indexOf", {S("c"), Value(3)}, "5", Int},
        {"abcabc", "indexOf", {S("c"), Value(-5)}, "2", Int},
        {"abcabc", "indexOf", {}, "-1", Num},
        {"abc", "indexOf", {S("cd")}, "-1", Int}, // the text ends during the comparison
        {"abc", "indexOf", {S("x")}, "-1", Num},
        {"abcabc", "lastIndexOf", {S("b"), Value(3)}, "1", Int},
        {"abcabc", "lastIndexOf", {S("b"), Value(-1)}, "-1", Int},
        {"abcabc", "lastIndexOf", {S("b")}, "4", Int},
        {"abcabc", "lastIndexOf", {S("bc")}, "4", Int}, // a match ending at the end counts
        {"abcabc", "lastIndexOf", {}, "-1", Num},
        {"hello", "slice", {Value(-3)}, "llo", Str_},
        {"hello", "slice", {Value(1), Value(-1)}, "ell", Str_},
        {"hello", "slice", {Value(3), Value(1)}, "", Str_},
        {"hello", "slice", {Value(0), Value(NaN)}, "", Str_},
        {"hello", "slice", {}, "hello", Str_},
        {"hello", "substr", {Value(-3), Value(2)}, "ll", Str_},
        {"hello", "substr", {Value(1), Value(0)}, "", Str_},
        {"hello", "substr", {Value(1), Value(-2)}, "", Str_},
        {"hello", "substr", {Value(10)}, "", Str_},
        {"hello", "substr", {Value(1), Value(2147483647)}, "ello", Str_},
        {"hello", "substr", {Value(Inf)}, "hello", Str_}, // INT32_MIN plus the length stays negative
        {"hello", "substring", {Value(3), Value(1)}, "el", Str_},
        {"hello", "substring", {Value(3), Value(-1)}, "hel", Str_},
        {"hello", "substring", {Value(-5), Value(-2)}, "hello", Str_},
        {"hello", "substring", {Value(10), Value(2)}, "", Str_},
        {"hello", "substring", {Value(-3)}, "hello", Str_},
        {"a,b,", "split", {S(",")}, "[a|b|]", Obj},
        {"", "split", {S(",")}, "[]", Obj},
        {"", "split", {S("")}, "[]", Obj},
        {"abc", "split", {S(""), Value(2)}, "[a|b|c]", Obj},
        {"a,b,c", "split", {S(","), Value(2)}, "[a|b]", Obj},
        {"a,b,c", "split", {S(","), Value(-1)}, "[]", Obj},
        {"abc", "split", {}, "[abc]", Obj},
        {"a::b:", "split", {S("::")}, "[a|b:]", Obj},
        {"aXundefinedb", "split", {Value()}, "[aX|b]", Obj},
        {"abc", "concat", {Value(1), S("x"), Value()}, "abc1xundefined", Str_},
        // Byte-searched texts agree with the walk: the end cutting a match short, starts past the end.
        {"abcab", "indexOf", {S("abc"), Value(1)}, "-1", Int},
        {"abcab", "indexOf", {S("bd")}, "-1", Int},
        {"abcab", "indexOf", {S("b"), Value(99)}, "-1", Num},
        {"a\xC3"
         "b",
         "indexOf",
         {S("b")},
         "2",
         Int},
        {"AbC\xC3\x89", "toLowerCase", {}, "abc\xC3\xA9", Str_},
        {"AbC\xC3\xA9", "toUpperCase", {}, "ABC\xC3\x89", Str_},
        {"abc", "toString", {}, "abc", Str_},
        {"abc", "valueOf", {}, "abc", Str_},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.Text) + "." + c.Method + " with " + std::to_string(c.Args.size()));
        const Value r = Call(c.Text, c.Method, c.Args);
        EXPECT_EQ(c.Kind, r.GetKind());
        EXPECT_EQ(c.Expected, Show(r));
    }
    EXPECT_TRUE(TheLog->Entries.empty());
    EXPECT_EQ(0, Env7->GetStack().GetTopIndex());
}

// One-byte texts are searched by bytes, others by the character walk: a text with a two-byte
// character in front must answer the same, one position on.
TEST_F(StringClass, ByteSearchesAgreeWithTheCharacterWalk)
{
    const char* texts[] = {"abcabc", "aaab", "ab", "abcab", "", "a,,b,", "x\xC3y"};
    const char* needles[] = {"a", "ab", "abc", "b", "ca", "cab", "x", "bd", ",", "aab"};
    for (const char* text : texts)
        for (const char* needle : needles)
            for (int start : {-1, 0, 2, 5, 99})
            {
                SCOPED_TRACE(std::string(text) + " / " + needle + " from " + std::to_string(start));
                const Value bytes = Call(text, "indexOf", {S(needle), Value(start)});
                const Value walked = Call(std::string("\xC3\xA9") + text, "indexOf",
                                          {S(needle), Value(start < 0 ? start : start + 1)});
                EXPECT_EQ(bytes.GetKind(), walked.GetKind());
                const double b = bytes.ToNumber(Env7);
                EXPECT_EQ(b < 0 ? b : b + 1, walked.ToNumber(Env7));
                for (int limit : {0, 1, 3, 100})
                {
                    const std::string split = Show(Call(text, "split", {S(needle), Value(limit)}));
                    std::string shifted =
                        Show(Call(std::string("\xC3\xA9") + text, "split", {S(needle), Value(limit)}));
                    if (shifted.rfind("[\xC3\xA9", 0) == 0) shifted.erase(1, 2);
                    EXPECT_EQ(split, shifted) << limit;
                }
            }
}

// A delimiter that reads empty (a NUL, or a sequence cut by the end, first) splits as the empty
// delimiter instead of matching in place forever.
TEST_F(StringClass, ADelimiterReadingEmptySplitsByCharacter)
{
    const Value nul = CallMember(Globals->GetBuiltinClass(Env7, Str("String")).GetFunction(), "fromCharCode",
                                 nullptr, {Value(0), Value(44)});
    EXPECT_EQ("[a|,|b]", Show(Call("a,b", "split", {nul})));
    // A lead byte the terminator cuts short reads as the end too (of the text as well).
    EXPECT_EQ("[\xC3\xA9]", Show(Call("\xC3\xA9\xE4\xB8", "split", {S("\xE4")})));
}

TEST_F(StringClass, CodePointsBeyondAscii)
{
    // e-acute (2 bytes), a CJK character (3 bytes), an astral character (4 bytes), x.
    const std::string text = "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80x";
    EXPECT_EQ("\xE4\xB8\xAD", Show(Call(text, "charAt", {Value(1)})));
    EXPECT_EQ("128512", Show(Call(text, "charCodeAt", {Value(2)})));
    EXPECT_EQ("3", Show(Call(text, "indexOf", {S("x")})));
    EXPECT_EQ("2", Show(Call(text, "indexOf", {S("\xF0\x9F\x98\x80")})));
    EXPECT_EQ("\xE4\xB8\xAD\xF0\x9F\x98\x80", Show(Call(text, "slice", {Value(1), Value(-1)})));
    EXPECT_EQ("[\xC3\xA9|\xF0\x9F\x98\x80x]", Show(Call(text, "split", {S("\xE4\xB8\xAD")})));
    EXPECT_EQ("[\xC3\xA9|\xE4\xB8\xAD|\xF0\x9F\x98\x80|x]", Show(Call(text, "split", {S("")})));
    // A broken sequence is one U+FFFD character.
    const std::string broken = "a\xC3(b";
    EXPECT_EQ("65533", Show(Call(broken, "charCodeAt", {Value(1)})));
    EXPECT_EQ("3", Show(Call(broken, "indexOf", {S("b")})));
    EXPECT_EQ("[a|\xEF\xBF\xBD|(|b]", Show(Call(broken, "split", {S("")})));
}

TEST_F(StringClass, ThisCheckAndTheLocaleSwitch)
{
    Object* plain = nullptr;
    const Value holder = NewObject(&plain);
    Value before(Str("kept"));
    for (const char* method : {"charAt", "split", "toString", "indexOf"})
    {
        const Value r = Call("abc", method, {Value(0)}, plain);
        EXPECT_EQ(ValueKind::Undefined, r.GetKind()) << method;
    }
    EXPECT_EQ(
        std::vector<std::string>(4, "Error: Null or invalid 'this' is used for a method of String class.\n"),
        TheLog->Texts(ErrorId));
    TheLog->Entries.clear();

    // Switch off: Undefined, even for a bad this, and no message.
    EXPECT_EQ(ValueKind::Undefined, Call("b", "localeCompare", {S("a")}).GetKind());
    EXPECT_EQ(ValueKind::Undefined, Call("b", "localeCompare", {S("a")}, plain).GetKind());
    EXPECT_TRUE(TheLog->Entries.empty());
    Globals->ExtensionsSwitch = 1;
    EXPECT_LT(0, Call("b", "localeCompare", {S("a")}).GetNumber());
    EXPECT_EQ(0, Call("abc", "localeCompare", {S("abc")}).GetNumber());
    EXPECT_GT(0, Call("B", "localeCompare", {S("a")}).GetNumber());
    EXPECT_EQ(0, Call("ABC", "localeCompare", {S("abc"), Value(true)}).GetNumber());
    EXPECT_EQ(ValueKind::Undefined, Call("b", "localeCompare", {}).GetKind());
}

TEST_F(StringClass, FromCharCodeAndTheConstructor)
{
    FunctionBinding constructor = Globals->GetBuiltinClass(Env7, Str("String"));
    ASSERT_FALSE(constructor.IsNull());
    auto call = [&](const std::vector<Value>& args)
    { return CallMember(constructor.GetFunction(), "fromCharCode", nullptr, args); };
    EXPECT_EQ("Hi", Text(Env7, call({Value(72), Value(105)})));
    EXPECT_EQ("", Text(Env7, call({})));
    // A NUL stays inside; the low 32 bits of the 64-bit truncation pick the code point.
    const Value withNul = call({Value(97), Value(0), Value(4294967394.0)});
    EXPECT_EQ(std::string("a\0b", 3),
              std::string(withNul.GetStringNode()->pText, withNul.GetStringNode()->ByteSize));

    for (int args : {0, 1})
    {
        if (args) Env7->Push(Value(12.5));
        Object* made = Env7->CreateObject(constructor, unsigned(args), Env7->GetStack().GetTopIndex());
        Env7->Drop(unsigned(args));
        ASSERT_NE(nullptr, made);
        ASSERT_EQ(ObjectType_String, made->GetObjectType());
        EXPECT_EQ(args ? "12.5" : "", std::string(static_cast<StringObject*>(made)->GetValue().ToCStr()));
        made->Release();
    }
}

} // namespace
} // namespace LsTest::AS2
