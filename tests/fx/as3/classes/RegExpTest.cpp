// The RegExp class on a machine of the class library: construction and the text form, the flag
// accessors and lastIndex, exec's result Array, and the hardening against what scripts control:
// offsets inside characters, malformed subjects, deep recursion and many groups.
#include "ClassesFixture.h"

#include "fx/as3/classes/Array.h"
#include "fx/as3/classes/RegExp.h"
#include "fx/as3/vm/Class.h"
#include "fx/as3/vm/Object.h"

#include <gtest/gtest.h>
#include <pcre.h>

#include <algorithm>
#include <functional>
#include <pthread.h>
#include <string>

using namespace Lodestone;
using namespace Lodestone::Fx::AS3;
using LsTest::Int;
using LsTest::Null;

namespace
{

class RegExpClass : public LsTest::ClassesFixture
{
protected:
    // new RegExp(args...), or the pending error as "Class #id".
    Value Make(std::vector<Value> args, std::string* error = nullptr)
    {
        SPtr<Object> made;
        Value result;
        ClassTraits* ct = Vm().GetClassTraitsByInfo(Classes::RegExpType);
        EXPECT_TRUE(ct);
        ct->GetClass()->Construct(result, unsigned(args.size()), args.data(), false);
        if (Vm().IsException())
        {
            LsTest::PendingError e = LsTest::TakePendingError(Vm());
            if (error) *error = e.ClassName + " #" + std::to_string(e.Id);
            return Value();
        }
        return result;
    }
    instance::RegExp& Re(const Value& v)
    {
        instance::RegExp* re = Classes::AsRegExp(v);
        EXPECT_TRUE(re);
        return *re;
    }
    Value Get(const Value& object, const char* name)
    {
        Value v;
        EXPECT_TRUE(static_cast<Object*>(object.GetObject())->GetProperty(M->Name(name), v)) << name;
        return v;
    }
    Value Exec(const Value& re, const Value& subject)
    {
        Value arg = subject, result;
        (void)Vm().ExecuteProperty(M->Name("exec", &Vm().GetBuiltinNamespace()), re, result, 1, &arg);
        EXPECT_FALSE(Vm().IsException());
        return result;
    }
    // The groups of a match Array as "a|<u>|b", or "null".
    std::string Groups(const Value& match)
    {
        instance::Array* a = Classes::AsArray(match);
        if (!a) return "null";
        std::string text;
        for (uint64_t i = 0; i < a->GetStorage().GetLength(); ++i)
        {
            const Value& v = a->GetStorage().At(i);
            text += (i ? "|" : "") + (v.IsString() ? std::string(v.AsString().ToCStr()) : std::string("<u>"));
        }
        return text;
    }
};

TEST_F(RegExpClass, FlagsTextAndAccessors)
{
    const struct Case
    {
        const char* flags;
        const char* text;
        bool global, ignoreCase, multiline, dotall, extended;
    } cases[] = {
        {"gmi", "/a.c/gim", true, true, true, false, false},
        {"xs", "/a.c/sx", false, false, false, true, true},
        {"qgzg", "/a.c/g", true, false, false, false, false}, // other letters are ignored
        {"", "/a.c/", false, false, false, false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.flags);
        const Value re = Make({Str("a.c"), Str(c.flags)});
        EXPECT_EQ(Re(re).ToString().ToCStr(), std::string(c.text));
        EXPECT_EQ(Get(re, "global").AsBool(), c.global);
        EXPECT_EQ(Get(re, "ignoreCase").AsBool(), c.ignoreCase);
        EXPECT_EQ(Get(re, "multiline").AsBool(), c.multiline);
        EXPECT_EQ(Get(re, "dotall").AsBool(), c.dotall);
        EXPECT_EQ(Get(re, "extended").AsBool(), c.extended);
        EXPECT_EQ(Text(Get(re, "source")), "a.c");
    }
    // Called as a function RegExp gives the text form.
    std::vector<Value> args = {Str("b+"), Str("ig")};
    Value text;
    Vm().GetClassTraitsByInfo(Classes::RegExpType)->GetClass()->Call(Value(), text, 2, args.data());
    EXPECT_EQ(Text(text), "/b+/gi");
}

TEST_F(RegExpClass, ConstructionFromARegExpCopiesIt)
{
    const Value original = Make({Str("x+"), Str("gi")});
    const Value copy = Make({original});
    EXPECT_EQ(Re(copy).ToString().ToCStr(), std::string("/x+/gi"));
    std::string error;
    Make({original, Str("g")}, &error);
    EXPECT_EQ(error, "TypeError #1100");
    // Undefined flags are no flags.
    EXPECT_EQ(Re(Make({original, Value()})).ToString().ToCStr(), std::string("/x+/gi"));
    // Nothing compiled: never matches; a bad pattern the same, silently.
    for (const Value& re : {Make({}), Make({Null()}), Make({Str("(")}), Make({Str("[a")})})
    {
        EXPECT_EQ(Groups(Exec(re, Str("(((a"))), "null");
        EXPECT_FALSE(Vm().IsException());
    }
}

TEST_F(RegExpClass, LastIndexRules)
{
    // Read back as stored; a global search from it finds nothing and leaves it.
    const Value re = Make({Str("a"), Str("g")});
    Re(re).SetLastIndex(-5);
    EXPECT_EQ(Get(re, "lastIndex").AsInt(), -5);
    EXPECT_EQ(Groups(Exec(re, Str("aaa"))), "null");
    EXPECT_EQ(Re(re).GetLastIndex(), -5);
    EXPECT_EQ(Re(re).GetMatchStart(), 0);

    // An empty global match at 3 moves it to 4; one at the end can still match.
    const Value empty = Make({Str("x*"), Str("g")});
    Re(empty).SetLastIndex(3);
    const Value match = Exec(empty, Str("abcdef"));
    EXPECT_EQ(Groups(match), "");
    EXPECT_EQ(Get(match, "index").AsInt(), 3);
    EXPECT_EQ(Re(empty).GetLastIndex(), 4);
    Re(empty).SetLastIndex(6);
    EXPECT_EQ(Groups(Exec(empty, Str("abcdef"))), "");
    EXPECT_EQ(Groups(Exec(empty, Str("abcdef"))), "null"); // 7 is past the end

    // A non-global exec and test leave it alone; a global test moves it as exec does.
    const Value plain = Make({Str("b")});
    EXPECT_EQ(Groups(Exec(plain, Str("abc"))), "b");
    EXPECT_EQ(Re(plain).GetLastIndex(), 0);
    EXPECT_TRUE(Re(plain).Test(M->Str("abc")));
    EXPECT_EQ(Re(plain).GetLastIndex(), 0);
    const Value global = Make({Str("b"), Str("g")});
    EXPECT_TRUE(Re(global).Test(M->Str("abcb")));
    EXPECT_EQ(Re(global).GetLastIndex(), 2);
    EXPECT_TRUE(Re(global).Test(M->Str("abcb")));
    EXPECT_EQ(Re(global).GetLastIndex(), 4);
    EXPECT_FALSE(Re(global).Test(M->Str("abcb")));
    EXPECT_EQ(Re(global).GetLastIndex(), 4);
}

TEST_F(RegExpClass, ExecResultHoldsGroupsIndexInputAndNamedGroups)
{
    // Offsets are bytes: a digit after one two-byte character is at 2.
    const Value digit = Exec(Make({Str("\\d")}), Str("\xC3\xA9"
                                                     "5"));
    EXPECT_EQ(Groups(digit), "5");
    EXPECT_EQ(Get(digit, "index").AsInt(), 2);
    EXPECT_EQ(Text(Get(digit, "input")), "\xC3\xA9"
                                         "5");

    // An unset group is undefined in the Array; an unset named group reads empty.
    EXPECT_EQ(Groups(Exec(Make({Str("(a)|(b)")}), Str("b"))), "b|<u>|b");
    EXPECT_EQ(Groups(Exec(Make({Str("(a)(x)?(y)?")}), Str("a"))), "a|a|<u>|<u>"); // trailing ones too
    const Value named = Exec(Make({Str("(?P<first>a)(?P<second>x)?")}), Str("za"));
    EXPECT_EQ(Groups(named), "a|a|<u>");
    EXPECT_EQ(Text(Get(named, "first")), "a");
    EXPECT_EQ(Text(Get(named, "second")), "");
    EXPECT_EQ(Get(named, "index").AsInt(), 1);

    // More groups than the vector holds: the Array stays empty, and named groups past the result
    // count read empty rather than past the vector.
    std::string pattern;
    for (int i = 0; i < 40; ++i)
        pattern += "(?P<g" + std::to_string(i) + ">a)";
    const Value many = Exec(Make({Str(pattern.c_str())}), Str(std::string(40, 'a').c_str()));
    EXPECT_EQ(Groups(many), "");
    EXPECT_EQ(Text(Get(many, "g0")), "");
    EXPECT_EQ(Text(Get(many, "g39")), "");
}

TEST_F(RegExpClass, OffsetsInsideCharactersAndMalformedSubjectsAreSafe)
{
    // A global lastIndex inside the two bytes of e-acute moves on to the next character.
    const Value re = Make({Str("."), Str("g")});
    Re(re).SetLastIndex(1);
    const Value match = Exec(re, Str("\xC3\xA9x"));
    EXPECT_EQ(Groups(match), "x");
    EXPECT_EQ(Get(match, "index").AsInt(), 2);

    // A lone surrogate (as fromCharCode makes it) is no UTF-8 for the matcher: a failed search.
    const Value lone = Value::ConstructString(Vm().GetStringManager().CreateStringN("a\xED\xA0\x80", 4));
    const Value any = Make({Str("a")});
    EXPECT_EQ(Groups(Exec(any, lone)), "null");
    EXPECT_LT(Re(any).GetMatchStart(), 0);
    // Stray bytes counted one per character are not taken for ASCII.
    const Value stray = Value::ConstructString(Vm().GetStringManager().CreateStringN("\xFF"
                                                                                     "a",
                                                                                     2));
    (void)stray.AsString().GetLength();
    EXPECT_EQ(Groups(Exec(any, stray)), "null");
    EXPECT_FALSE(Classes::IsValidUTF8("\xC0\x80", 2));         // overlong NUL
    EXPECT_FALSE(Classes::IsValidUTF8("\xF4\x90\x80\x80", 4)); // past U+10FFFF
    EXPECT_TRUE(Classes::IsValidUTF8("a\0\xF0\x9F\x98\x80", 6));
}

// Searches run with the pattern's study data (start bytes, least length); every global match must be
// the one the library finds without it, stepping on as exec does.
TEST_F(RegExpClass, StudiedSearchesMatchUnstudiedOnes)
{
    const auto plain = [](const char* pattern, int options, const std::string& subject)
    {
        const char* error = nullptr;
        int offset = 0;
        pcre* re = pcre_compile(pattern, options | PCRE_UTF8, &error, &offset, nullptr);
        EXPECT_TRUE(re) << pattern;
        if (!re) return std::string();
        int captures = 0;
        pcre_fullinfo(re, nullptr, PCRE_INFO_CAPTURECOUNT, &captures);
        std::string found;
        int ovector[instance::RegExp::VectorSize];
        for (int last = 0;;)
        {
            const int start = int(Classes::NextCharStart(subject.data(), subject.size(), size_t(last)));
            if (last > int(subject.size())) break;
            const int rc = pcre_exec(re, nullptr, subject.data(), int(subject.size()), start, 0, ovector,
                                     instance::RegExp::VectorSize);
            if (rc < 0) break;
            for (int i = 0; i < std::max(rc, captures + 1); ++i)
                found += (i ? "|" : "") + (i < rc && ovector[2 * i] >= 0
                                               ? subject.substr(size_t(ovector[2 * i]),
                                                                size_t(ovector[2 * i + 1] - ovector[2 * i]))
                                               : std::string("<u>"));
            found += "@" + std::to_string(ovector[0]) + ";";
            last = ovector[1] == last ? last + 1 : ovector[1];
        }
        pcre_free(re);
        return found;
    };
    const struct Pattern
    {
        const char* source;
        const char* flags;
        int options;
    } patterns[] = {
        {"\\d+ coins", "g", 0},
        {"abc", "g", 0},
        {"[aeiou]+", "g", 0},
        {"[aeiou]+", "gi", PCRE_CASELESS},
        {"\\bc\\w*", "g", 0},
        {"^\\w", "gm", PCRE_MULTILINE},
        {"\\s$", "gm", PCRE_MULTILINE},
        {"(?<=\\s)\\w", "g", 0},
        {"x*", "g", 0},
        {"(a)|(b)c?", "g", 0},
        {"(?:ab|cd)e?", "g", 0},
        {".{3}", "gs", PCRE_DOTALL},
        {"\xC3\xA9", "gi", PCRE_CASELESS},
        {"[\\x{100}-\\x{10FFFF}]+", "g", 0},
        {"\xC3\xA9|\xC3\x89|T", "g", 0},
        {"(*COMMIT)(?:A|B)C", "g", 0},
    };
    const std::string subjects[] = {
        "item 12 costs 84 coins, abcabc;\nitem 13 costs 1 coins, abcdeabe;\n",
        "\xC3\xA9t\xC3\xA9 \xC3\x89T\xC3\x89 a\xC4\x80\xC4\x81 \xF0\x9F\x98\x80 end\n",
        "",
        "DBC AC BC",
    };
    for (const Pattern& p : patterns)
        for (const std::string& subject : subjects)
        {
            SCOPED_TRACE(std::string(p.source) + " on " + subject);
            const Value re = Make({Str(p.source), Str(p.flags)});
            std::string found;
            for (;;)
            {
                const Value match = Exec(re, Str(subject.c_str()));
                if (Groups(match) == "null") break;
                found += Groups(match) + "@" + std::to_string(Get(match, "index").AsInt()) + ";";
            }
            EXPECT_EQ(found, plain(p.source, p.options, subject));
        }
    // A verb at the start is tried where the subject starts, not skipped to a possible first byte.
    EXPECT_EQ(Groups(Exec(Make({Str("(*COMMIT)(?:A|B)C")}), Str("DBC"))), "null");
}

// The movie's script runs on a thread of the default size; a pattern that recurses once per
// character must fail there, not overflow the stack.
TEST_F(RegExpClass, DeepRecursionFailsInsteadOfOverflowingTheStack)
{
    std::string outcomes;
    std::function<void()> work = [&]
    {
        for (const size_t size : {size_t(10 * 1024), size_t(2 * 1024 * 1024)})
        {
            std::string subject;
            for (size_t i = 0; i < size; ++i)
                subject += i % 2 ? 'b' : 'a';
            outcomes += Groups(Exec(Make({Str("(a|b)*c")}), Str(subject.c_str()))) + ";";
        }
        // Shallow inputs still match.
        outcomes += Groups(Exec(Make({Str("(a|b)*c")}), Str("zababc")));
    };
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, 8 * 1024 * 1024), 0);
    pthread_t thread;
    ASSERT_EQ(pthread_create(
                  &thread, &attr,
                  [](void* data) -> void*
                  {
                      (*static_cast<std::function<void()>*>(data))();
                      return nullptr;
                  },
                  &work),
              0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(outcomes, "null;null;ababc|b");
}

} // namespace
