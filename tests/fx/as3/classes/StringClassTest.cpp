// The String members on a machine of the class library, called as a script calls them: positions in
// characters over UTF-8, the conversions and their edges, the cut and split rules, the pattern
// members through RegExp, and the class and prototype functions.
#include "ClassesFixture.h"

#include "fx/as3/classes/Array.h"
#include "fx/as3/classes/RegExp.h"
#include "fx/as3/classes/String.h"
#include "fx/as3/vm/Class.h"
#include "fx/as3/vm/Object.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx::AS3;
using LsTest::Int;
using LsTest::Null;
using LsTest::Number;

namespace
{

// Passed as an index argument in the table below, where each member has its own rule for it:
// substring takes it as 0, while lastIndexOf searches from the end.
const double NaN = std::numeric_limits<double>::quiet_NaN();

// The fixture reduces every result to a string, so one table can hold numbers, texts, Arrays and
// errors side by side. The kind is lost on the way: the int 2 and the string "2" both read "2".
class StringClass : public LsTest::ClassesFixture
{
protected:
    // The result as text: strings as they are, numbers in decimal, Arrays as "n:a|b", errors as
    // "Class #id".
    std::string Outcome(const Value& result)
    {
        // A pending error wins over the result. Callers can therefore drop the return value of
        // ExecuteProperty and still see a failed call as text, such as "ArgumentError #1063".
        // Taking the error also leaves the machine free of it for the next call.
        if (Vm().IsException())
        {
            LsTest::PendingError e = LsTest::TakePendingError(Vm());
            return e.ClassName + " #" + std::to_string(e.Id);
        }
        // Arrays are picked out before the switch, which would print them as plain "object".
        if (instance::Array* a = Classes::AsArray(result))
        {
            const SparseArray& s = a->GetStorage();
            // The length comes first because the joined pieces alone are ambiguous: an empty Array
            // gives "0:", an Array holding one empty string gives "1:".
            std::string text = std::to_string(s.GetLength()) + ":";
            // Elements go through Outcome again, so an unset group in a split result shows as
            // "undefined" and not as an empty piece.
            for (uint64_t i = 0; i < s.GetLength(); ++i)
                text += (i ? "|" : "") + Outcome(s.At(i));
            return text;
        }
        switch (result.GetKind())
        {
        case Value::kUndefined:
            return "undefined";
        case Value::kInt:
            return std::to_string(result.AsInt());
        case Value::kNumber:
            // NaN is the one number that differs from itself, and it must be caught before the
            // cast, since converting it to int64_t is undefined. The cast drops fractions, so this
            // suits whole-number results only.
            return result.AsNumber() != result.AsNumber() ? "NaN"
                                                          : std::to_string(int64_t(result.AsNumber()));
        case Value::kObject:
            return result.GetObject() ? "object" : "null";
        case Value::kString:
            // The size is passed along so that a NUL inside the string does not cut the text
            // short.
            return std::string(result.AsString().ToCStr(), result.AsString().GetSize());
        default:
            // Kinds without a case above show their kind number, not their value.
            return "<" + std::to_string(result.GetKind()) + ">";
        }
    }
    Value Undefined() { return Value(); }
    // Without flags the constructor gets one argument, which is not the same call as passing
    // undefined for the second.
    Value MakeRegExp(const char* pattern, const char* flags = nullptr)
    {
        Value args[2] = {Str(pattern), flags ? Str(flags) : Value()};
        SPtr<Object> made;
        // A non-fatal check, because the fatal gtest macros return without a value and so cannot
        // be used in a function that returns one.
        EXPECT_TRUE(Vm().ConstructBuiltinObject(made, M->Str("RegExp"), flags ? 2 : 1, args));
        return Value::ConstructObject(made.GetPtr());
    }
    // fromCharCode belongs to the class and not to a string, so this is the receiver for calling
    // it.
    Value StringClassObject() { return Value::ConstructObject(Vm().GetStringClass()); }
};

TEST_F(StringClass, MembersCountCharactersAndConvertTheirArguments)
{
    // Each row calls one method on text as its receiver. Rows that need a RegExp make their own,
    // so no lastIndex carries over from one row to another. Positions are in characters: the first
    // l of "h\xC3\xA9llo" is byte 3 but character 2.
    const struct Case
    {
        const char* text;
        const char* method;
        std::vector<Value> args;
        // Written in the form Outcome gives. For example, split of "cccc" by .* expects "2:|": the
        // first match covers all four characters and leaves an empty piece on either side, and the
        // empty match at the end makes no further cut.
        const char* expected;
    } cases[] = {
        {"abc", "indexOf", {Str("")}, "0"},
        {"abc", "indexOf", {Str(""), Int(10)}, "0"}, // an empty value is found at 0, past the end too
        {"abcabc", "indexOf", {Str("c"), Int(3)}, "5"},
        {"abc", "indexOf", {Str("c"), Int(-4)}, "2"},
        {"abc", "indexOf", {}, "-1"},
        {"h\xC3\xA9llo", "indexOf", {Str("l")}, "2"},
        {"a\xF0\x9F\x98\x80"
         "b",
         "indexOf",
         {Str("b")},
         "2"}, // U+1F600 is one character
        {"abc", "indexOf", {Int(1)}, "-1"},
        {"abc", "lastIndexOf", {Str(""), Int(100)}, "100"}, // the start itself, not held to the length
        {"abc", "lastIndexOf", {Str("")}, "3"},
        {"abcabc", "lastIndexOf", {Str("b")}, "4"},
        {"abcabc", "lastIndexOf", {Str("b"), Int(3)}, "1"},
        {"abcabc", "lastIndexOf", {Str("b"), Number(NaN)}, "4"},
        {"abcabc", "lastIndexOf", {Str("a"), Number(-1.0 / 0.0)}, "0"},
        {"\xC3\xA9\xC3\xA9x\xC3\xA9", "lastIndexOf", {Str("\xC3\xA9"), Int(2)}, "1"},
        {"abc", "charAt", {Number(NaN)}, ""}, // NaN truncates to the lowest int
        {"abc", "charAt", {}, "a"},
        {"\xC3\xA9"
         "1",
         "charAt",
         {Int(1)},
         "1"},
        {"abc", "charAt", {Int(3)}, ""},
        {"abc", "charCodeAt", {Number(NaN)}, "NaN"},
        {"\xF0\x9F\x98\x80", "charCodeAt", {Int(0)}, "128512"},
        {"x", "concat", {Int(1), Null(), Undefined()}, "x1nullundefined"},
        {"ab", "localeCompare", {Str("ac")}, "-1"},
        {"abc", "localeCompare", {Str("ab")}, "1"},
        {"ab", "localeCompare", {Str("abc")}, "-1"},
        {"a", "localeCompare", {}, "0"},
        {"", "localeCompare", {}, "1"},
        {"a", "localeCompare", {Str("a"), Str("b")}, "ArgumentError #1063"},
        {"hello world", "substring", {Int(5), Int(2)}, "llo"},
        {"hello", "substring", {Int(-5), Int(-2)}, ""}, // both ends held to 0
        {"hello", "substring", {Number(NaN), Int(2)}, "he"},
        {"hello", "substring", {Int(2), Int(2)}, ""},
        {"hello", "substring", {Int(2)}, "llo"},
        {"hello", "slice", {Int(-3)}, "llo"},
        {"hello", "slice", {Int(1), Int(-1)}, "ell"},
        {"hello", "slice", {Int(3), Int(1)}, ""},
        {"hello", "slice", {}, "hello"},
        {"h\xC3\xA9llo", "slice", {Int(1), Int(3)}, "\xC3\xA9l"},
        {"hello", "substr", {Int(-3), Int(2)}, "ll"},
        {"hello", "substr", {Int(1)}, "ello"},
        {"hello", "substr", {Int(1), Int(-2)}, ""},
        {"hello", "substr", {Int(10)}, ""},
        {"aBc\xC3\xA9", "toUpperCase", {}, "ABC\xC3\x89"},
        {"aBC", "toLowerCase", {}, "abc"},
        {"aBC", "toLocaleLowerCase", {}, "abc"},
        {"banana", "replace", {Str("a"), Str("$&")}, "b$&nana"}, // first only, taken literally
        {"banana", "replace", {Str("x"), Str("y")}, "banana"},
        {"banana", "replace", {Str(""), Str("-")}, "-banana"},
        {"banana", "replace", {Undefined(), Str("-")}, "banana"}, // searched as "undefined"
        {"an undefined x", "replace", {Undefined(), Str("-")}, "an - x"},
        {"null", "replace", {Null(), Str("-")}, "-"},
        {"a,b,c", "split", {Str(",")}, "3:a|b|c"},
        {"a,b,", "split", {Str(",")}, "3:a|b|"},
        {"abc", "split", {Str(""), Int(2)}, "2:a|b"},
        {"", "split", {Str(",")}, "1:"},
        {"a,b,c", "split", {Str(","), Int(0)}, "0:"},
        {"aaa", "split", {Str("aa")}, "2:|a"}, // matches do not overlap
        {"a,b", "split", {}, "1:a,b"},
        {"a,b", "split", {Undefined()}, "1:a,b"},
        {"a\xC3\xA9"
         "b",
         "split",
         {Str("")},
         "3:a|\xC3\xA9|b"},
        {"a1b22c", "split", {MakeRegExp("\\d+")}, "3:a|b|c"},
        {"abc", "split", {MakeRegExp("")}, "3:a|b|c"}, // an empty source splits per character
        // Groups follow their piece, unset ones undefined, all counted against the limit.
        {"a1b2c", "split", {MakeRegExp("(\\d)")}, "5:a|1|b|2|c"},
        {"a1b", "split", {MakeRegExp("(x)?(\\d)")}, "4:a|undefined|1|b"},
        {"a1b2c", "split", {MakeRegExp("(\\d)"), Int(2)}, "2:a|1"},
        // Empty matches do not cut, so a pattern that only matches empty leaves the text whole.
        {"cccc", "split", {MakeRegExp(".*")}, "2:|"},
        {"", "split", {MakeRegExp(".*")}, "1:"},
        {"a\xC4\x85"
         "b",
         "split",
         {MakeRegExp("(?:)")},
         "1:a\xC4\x85"
         "b"},
        {"abxcd", "split", {MakeRegExp("x*")}, "2:ab|cd"},
        {"abab", "match", {}, "undefined"},
        {"abc", "search", {}, "-1"},
        {"abab", "match", {Str("b")}, "1:b"},
        {"abab", "match", {MakeRegExp("b", "g")}, "2:b|b"},
        {"abab", "match", {MakeRegExp("x")}, "null"},
        {"abab", "match", {Null()}, "undefined"},
        {"h\xC3\xA9llo", "search", {Str("l+")}, "2"}, // characters, not bytes
        {"abc", "search", {MakeRegExp("x")}, "-1"},
        {"abc", "replace", {MakeRegExp("b"), Str("$1")}, "a$1c"},
        {"abab", "replace", {MakeRegExp("b", "g"), Str("xyz")}, "axyzaxyz"},
        {"aaa", "replace", {MakeRegExp("x*", "g"), Str("")}, "aaa"}, // an empty match makes progress
        {"abc", "replace", {MakeRegExp("x*", "g"), Str("-")}, "-a-b-c-"},
        {"a\xC3\xA9"
         "b",
         "replace",
         {MakeRegExp("x*", "g"), Str(".")},
         ".a.\xC3\xA9.b."},
        {"abab", "replace", {MakeRegExp("(?<=b)a", "g"), Str("B")}, "abBb"},
        {"xaaa",
         "replace",
         {MakeRegExp("(?<=x)a", "g"), Str("x")},
         "xxxx"}, // each search sees the replacements
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.text) + "." + c.method + " -> " + c.expected);
        // A copy, because the row is const and the call takes a pointer to modifiable arguments.
        std::vector<Value> args = c.args;
        // Declared inside the loop so that each row starts from undefined and cannot pass on the
        // result of the row before.
        Value result;
        (void)Vm().ExecuteProperty(M->Name(c.method, &Vm().GetBuiltinNamespace()), Str(c.text), result,
                                   unsigned(args.size()), args.data());
        EXPECT_EQ(Outcome(result), c.expected);
    }
}

TEST_F(StringClass, AGlobalMatchIgnoresAndResetsLastIndex)
{
    // Whatever an earlier search left in lastIndex, every match of the text is found, as texts.
    for (const int32_t left : {0, 3, 100})
    {
        // The values tell the starting points apart. A search of "a12b3c456" that honoured
        // lastIndex would lose the 12 when starting at 3, and would find nothing at 100.
        SCOPED_TRACE(left);
        const Value re = MakeRegExp("\\d+", "g");
        // Points at the same object that re holds, so lastIndex can be set before the call and
        // read after it.
        auto* expression = static_cast<instance::RegExp*>(re.GetObject());
        expression->SetLastIndex(left);
        Value result;
        std::vector<Value> args = {re};
        ASSERT_TRUE(Vm().ExecuteProperty(M->Name("match", &Vm().GetBuiltinNamespace()), Str("a12b3c456"),
                                         result, 1, args.data()));
        EXPECT_EQ(Outcome(result), "3:12|3|456");
        // The reset is to 0, not back to the value set above, so 3 and 100 are both gone after the
        // call.
        EXPECT_EQ(expression->GetLastIndex(), 0);
    }
}

TEST_F(StringClass, LengthCountsCodePoints)
{
    // The first element spells out std::pair so that the list has a type to deduce; the others can
    // then be bare braces. The four-byte character counts as 1, where a count in UTF-16 units
    // would give 2.
    for (const auto& [text, length] :
         {std::pair{"", 0}, {"abc", 3}, {"\xF0\x90\x80\x80", 1}, {"a\xC3\xA9z", 3}})
    {
        SCOPED_TRACE(text);
        PropRef ref;
        // length is a property and not a method, so it is looked up first and then read through
        // the reference that the lookup filled in.
        FindValueProperty(ref, Vm(), Str(text), M->Name("length"), FindGet);
        Value got;
        // The order matters: the slot is read only once the lookup is known to have found it.
        ASSERT_TRUE(ref.IsFound() && ref.GetSlotValue(got, Vm()));
        EXPECT_EQ(Outcome(got), std::to_string(length));
    }
}

TEST_F(StringClass, FromCharCodeTakesTheLow16BitsAndEncodesEachUnitAlone)
{
    // Worked values: 65601 is 0x10041, whose low 16 bits are 0x41, the letter A. -1 becomes
    // 0xFFFF, three bytes in UTF-8. The pair 0xD83D, 0xDE00 is not joined into one four-byte
    // character but stays two of three bytes each, hence length 2.
    const struct Case
    {
        std::vector<Value> codes;
        // A std::string and not a char pointer, since one row contains a NUL and needs its length
        // given.
        std::string bytes;
        int length;
    } cases[] = {
        {{Int(65), Int(66), Int(67)}, "ABC", 3},
        {{Int(65601)}, "A", 1},
        {{}, "", 0},
        {{Int(0xD800)}, "\xED\xA0\x80", 1}, // a lone high surrogate: three bytes
        {{Int(0xD83D), Int(0xDE00)}, "\xED\xA0\xBD\xED\xB8\x80", 2},
        {{Int(97), Int(0), Int(98)}, std::string("a\0b", 3), 3},
        {{Number(-1)}, "\xEF\xBF\xBF", 1},
    };
    // The function is reachable under two namespaces, the builtin one and the public one, and both
    // must give the same bytes.
    for (bool as3 : {true, false})
        for (const Case& c : cases)
        {
            std::vector<Value> codes = c.codes;
            Value result;
            Namespace* ns = as3 ? &Vm().GetBuiltinNamespace() : &Vm().GetPublicNamespace();
            ASSERT_TRUE(Vm().ExecuteProperty(M->Name("fromCharCode", ns), StringClassObject(), result,
                                             unsigned(codes.size()), codes.data()));
            // Fatal, because the lines below read the value as a string without checking again.
            ASSERT_TRUE(result.IsString());
            EXPECT_EQ(std::string(result.AsString().ToCStr(), result.AsString().GetSize()), c.bytes);
            EXPECT_EQ(int(result.AsString().GetLength()), c.length);
        }
}

// These helpers are called directly from C++, without the argument conversion of a script call, so
// the full int64_t range can be tried.
TEST_F(StringClass, SubstringRangeAndSplitByStringFollowTheirRules)
{
    const Fx::ASString hello = M->Str("hello");
    const struct Case
    {
        // A negative start is held to 0 without shortening the length, so -3, 2 gives "he" and not
        // an empty string. A negative length means up to the end. In the last row 2 + (INT64_MAX -
        // 1) would be one more than an int64_t can hold.
        int64_t start, length;
        const char* expected;
    } ranges[] = {
        {-3, 2, "he"},
        {10, 1, ""},
        {3, -1, "lo"},
        {0, 0, ""},
        {1, INT64_C(0x7FFFFFFF), "ello"},
        {2, INT64_MAX - 1, "llo"}, // start + length does not wrap
    };
    for (const Case& c : ranges)
        EXPECT_EQ(std::string(Classes::SubstringRange(hello, c.start, c.length).ToCStr()), c.expected)
            << c.start << "," << c.length;

    // A NUL inside a piece keeps the piece whole.
    const Fx::ASString subject = Vm().GetStringManager().CreateStringN("a\0b,c", 5);
    const Fx::ASString comma = M->Str(",");
    Value result;
    // The last argument is the limit on pieces, set far above the two expected here.
    ASSERT_TRUE(Classes::SplitByString(result, Vm(), subject, &comma, 0x7FFFFFFF));
    // Seven bytes are compared: the prefix "2:", the three bytes of the first piece, the separator
    // and c. Without the count the expected text would end at the NUL.
    EXPECT_EQ(Outcome(result), std::string("2:a\0b|c", 7));
}

TEST_F(StringClass, ToStringAndValueOfRefuseOtherReceivers)
{
    // The prototype is itself an accepted receiver and reads as the empty string, as the second
    // call below checks.
    Object& prototype = Vm().GetStringClass()->GetPrototype();
    const Value prototypeValue = Value::ConstructObject(&prototype);
    for (const char* name : {"toString", "valueOf"})
    {
        SCOPED_TRACE(name);
        Value function, result;
        // The function is fetched once and then called with a receiver of the test's choosing.
        // Calling by name would look the member up on the receiver, and the number 3 would never
        // reach this function.
        ASSERT_TRUE(prototype.GetProperty(M->Name(name), function));
        (void)Vm().ExecuteValue(function, Str("s"), result, 0, nullptr);
        EXPECT_EQ(Outcome(result), "s");
        (void)Vm().ExecuteValue(function, prototypeValue, result, 0, nullptr);
        EXPECT_EQ(Outcome(result), "");
        (void)Vm().ExecuteValue(function, Int(3), result, 0, nullptr);
        // A number is refused and not converted, unlike with indexOf below.
        EXPECT_EQ(Outcome(result), "TypeError #1058");
    }
    // The members on the prototype convert any receiver.
    Value indexOf, result;
    ASSERT_TRUE(prototype.GetProperty(M->Name("indexOf"), indexOf));
    // The receiver 123 is searched as "123", where "3" is at position 2.
    Value arg = Str("3");
    (void)Vm().ExecuteValue(indexOf, Int(123), result, 1, &arg);
    EXPECT_EQ(Outcome(result), "2");
}

// Patterns of plain characters, optionally after one ASCII class (a run with +), are searched
// without the matcher; the same patterns in a group go through it, and every pattern member must
// give the same outcome both ways.
TEST_F(StringClass, SimplePatternsAgreeWithTheMatcher)
{
    const std::string subjects[] = {
        "item 12 costs 84 coins, abcabc;\nitem 13 costs 1 coins, abcdeabc;\n",
        "aaaaa",
        "\xC3\xA9t\xC3\xA9 \xC3\x89T\xC3\x89 a\xC4\x80\xC4\x81 \xF0\x9F\x98\x80 end",
        "",
        "a\xED\xA0\x80"
        "abc", // a lone surrogate: no UTF-8 for the matcher
        "\xC2\xB2\xC2\xB5\xC2\xAA\xC3\x9F 9_a-b-c x.$y 77 coins 7coins",
    };
    // Several patterns probe where a direct search could go astray. In [a-c]+c the run also takes
    // the final c and must give it back: on "abcabc" it first takes all six characters, then
    // returns one. A hyphen at the start or end of a class is a plain character, as are the dot
    // and dollar inside one.
    const char* patterns[] = {
        "abc",   "aa",          "a",       ", a",        "c;\nit", "\xC3\xA9", "\xC4\x81 \xF0\x9F\x98\x80",
        "#-=}",  "[aeiou]+",    "[aeiou]", "\\d+ coins", "\\d+",   "\\d",      "\\w+",
        "\\w,",  "\\w+-",       "[a-c]+c", "[b-]x",      "[-a]+",  "[a-z-]+",  "[.$]y",
        "[ac]b", "\\d+\xC3\xA9"};
    // m and s leave these patterns unchanged, as none has an anchor or a dot outside a class. i
    // does change what matches, so agreement must hold there too.
    const char* flags[] = {"", "g", "gm", "s", "gi"};
    for (const std::string& subject : subjects)
        for (const char* pattern : patterns)
            for (const char* flag : flags)
            {
                SCOPED_TRACE(std::string(pattern) + "/" + flag + " on " + subject);
                // The group does not capture. A capturing one would add an element to the Arrays
                // of split, match and exec, and the two outcomes could not be compared.
                const std::string grouped = "(?:" + std::string(pattern) + ")";
                const Value text = Value::ConstructString(
                    Vm().GetStringManager().CreateStringN(subject.data(), subject.size()));
                for (const char* method : {"replace", "split", "match", "search"})
                {
                    std::string outcomes[2];
                    // 0 is the pattern as written, 1 the grouped form.
                    for (int i = 0; i < 2; ++i)
                    {
                        const Value re = MakeRegExp(i ? grouped.c_str() : pattern, flag);
                        // Not 0, so that a member which starts from lastIndex, resets it or leaves
                        // it alone shows this in the compared text.
                        Classes::AsRegExp(re)->SetLastIndex(2);
                        // The second argument goes only to replace, the one method here starting
                        // with r; split would take it as its limit.
                        std::vector<Value> args = {re, Str("<$&>")};
                        Value result;
                        (void)Vm().ExecuteProperty(M->Name(method, &Vm().GetBuiltinNamespace()), text, result,
                                                   method[0] == 'r' ? 2 : 1, args.data());
                        outcomes[i] =
                            Outcome(result) + " @" + std::to_string(Classes::AsRegExp(re)->GetLastIndex());
                    }
                    EXPECT_EQ(outcomes[0], outcomes[1]) << method;
                }
                // exec and test step through the matches alike.
                for (const bool exec : {true, false})
                {
                    std::string outcomes[2];
                    for (int i = 0; i < 2; ++i)
                    {
                        // Made once for all eight steps, so that lastIndex carries from each call
                        // to the next.
                        const Value re = MakeRegExp(i ? grouped.c_str() : pattern, flag);
                        // Enough steps to run past the last match in short subjects: a with g on
                        // "aaaaa" matches five times, then fails three times with lastIndex
                        // staying at 5. Without g each step repeats the first search.
                        for (int step = 0; step < 8; ++step)
                        {
                            Value result;
                            (void)Vm().ExecuteProperty(
                                M->Name(exec ? "exec" : "test", &Vm().GetBuiltinNamespace()), re, result, 1,
                                &text);
                            // Steps are appended and not checked singly, so a difference at any
                            // step shows up together with the steps before it.
                            outcomes[i] += Outcome(result) + " @" +
                                           std::to_string(Classes::AsRegExp(re)->GetLastIndex()) + ";";
                        }
                    }
                    EXPECT_EQ(outcomes[0], outcomes[1]) << (exec ? "exec" : "test");
                }
            }
}

// split cuts the whole text whatever lastIndex holds, and leaves the expression as it was.
TEST_F(StringClass, SplitLeavesItsRegExpAsItWas)
{
    // Both settings are tried, because split must cut at every comma even when the expression is
    // not global, and must not leave that flag altered.
    for (const bool global : {false, true})
    {
        SCOPED_TRACE(global);
        const Value re = MakeRegExp(",", global ? "g" : "");
        instance::RegExp* expression = Classes::AsRegExp(re);
        // Position 3 in "a,b,c" is the second comma. A split that began there would miss the first
        // and give "2:a,b|c".
        expression->SetLastIndex(3);
        Value arg = re;
        Value result;
        (void)Vm().ExecuteProperty(M->Name("split", &Vm().GetBuiltinNamespace()), Str("a,b,c"), result, 1,
                                   &arg);
        EXPECT_EQ(Outcome(result), "3:a|b|c");
        EXPECT_EQ(expression->IsGlobal(), global);
        EXPECT_EQ(expression->GetLastIndex(), 3);
    }
}

} // namespace
