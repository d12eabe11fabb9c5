// The operand tables of the corpus's operator tests, run through their instruction as word code.
// Each "//" line of a recorded output names literal operands ("1.0 + true", "-\"str\"", "null"); the
// line after it is the traced result. Operands are read generically: string literals, numbers (a
// decimal point or a negative zero makes a Number), hexadecimal ints, NaN, Infinity, true, false,
// null, undefined, a parenthesised negation and "new Object()". A result may differ from the
// recording only in how its number is written.
#include "InterpFixture.h"

#include "fx/as3/vm/Conversions.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

using namespace Lodestone::Fx::AS3;

namespace
{

using LsTest::Bool;
using LsTest::Int;
using LsTest::Number;

enum class Form
{
    Binary,   // "a op b": both operands, then the instruction
    Prefix,   // "-a": the operand, then the instruction
    Register, // "a": the instruction on a register holding it, then the register
    Postfix,  // "a": the value the register had, as a Number, before the instruction stepped it
};

struct CorpusTest
{
    const char* Folder;
    const char* Instruction;
    Form Shape;
};

const CorpusTest Tests[] = {
    {"add", "add", Form::Binary},
    {"subtract", "subtract", Form::Binary},
    {"divide", "divide", Form::Binary},
    {"modulo", "modulo", Form::Binary},
    {"negate", "negate", Form::Prefix},
    {"bitand", "bitand", Form::Binary},
    {"bitor", "bitor", Form::Binary},
    {"bitxor", "bitxor", Form::Binary},
    {"lshift", "lshift", Form::Binary},
    {"rshift", "rshift", Form::Binary},
    {"inclocal", "inclocal", Form::Register},
    {"declocal", "declocal", Form::Register},
    {"decrement", "decrement", Form::Postfix},
    {"equals", "equals", Form::Binary},
    {"lessthan", "lessthan", Form::Binary},
    {"greaterequals", "greaterequals", Form::Binary},
    {"strict_equality", "strictequals", Form::Binary},
};

void ObjectToString(const ThunkInfo&, VM& vm, const Value&, Value& result, unsigned, const Value*)
{
    result.SetString(vm.GetStringManager().CreateConstString("[object Object]"));
}
void ObjectValueOf(const ThunkInfo&, VM&, const Value& self, Value& result, unsigned, const Value*)
{
    result.Assign(self);
}
const ThunkInfo ToStringThunk = {&ObjectToString, nullptr, "toString", nullptr, 0, 0};
const ThunkInfo ValueOfThunk = {&ObjectValueOf, nullptr, "valueOf", nullptr, 0, 0};

class InterpCorpusOperands : public LsTest::InterpFixture
{
protected:
    // A plain object as the class library makes it: valueOf answers itself, toString its class text.
    Value NewObject()
    {
        Value o = M->New(*M->Make(LsTest::Stub::DynamicThing));
        for (const ThunkInfo* thunk : {&ToStringThunk, &ValueOfThunk})
        {
            Value f;
            f.SetFlags(Value::kThunk);
            f.GetPayload().W0.pThunk = thunk;
            static_cast<Object*>(o.GetObject())->AddDynamicValue(M->Str(thunk->Name), f, 0);
        }
        return o;
    }

    // Reads one operand at text[at]; false when nothing known is there.
    bool ReadOperand(const std::string& text, size_t& at, Value& out)
    {
        auto starts = [&](const char* word) { return text.compare(at, std::strlen(word), word) == 0; };
        if (text[at] == '"')
        {
            const size_t end = text.find('"', at + 1);
            if (end == std::string::npos) return false;
            out = Str(text.substr(at + 1, end - at - 1).c_str());
            at = end + 1;
            return true;
        }
        if (text[at] == '(')
        {
            const size_t end = text.find(')', at);
            if (end == std::string::npos || text[at + 1] != '-') return false;
            size_t inner = at + 2;
            Value v;
            if (!ReadOperand(text.substr(0, end), inner, v) || inner != end) return false;
            out = Negated(v);
            at = end + 1;
            return true;
        }
        const std::pair<const char*, Value> words[] = {
            {"new Object()", NewObject()},
            {"true", Bool(true)},
            {"false", Bool(false)},
            {"null", Value::GetNull()},
            {"undefined", Value()},
            {"NaN", Number(std::numeric_limits<double>::quiet_NaN())},
            {"Infinity", Number(std::numeric_limits<double>::infinity())},
        };
        for (const auto& [word, value] : words)
            if (starts(word))
            {
                out = value;
                at += std::strlen(word);
                return true;
            }
        if (text[at] == '-')
        {
            ++at;
            Value v;
            if (!ReadOperand(text, at, v)) return false;
            out = Negated(v);
            return true;
        }
        size_t end = at;
        while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '.'))
            ++end;
        const std::string literal = text.substr(at, end - at);
        if (literal.empty() || !std::isdigit(static_cast<unsigned char>(literal[0]))) return false;
        at = end;
        if (literal.size() > 2 && literal[1] == 'x')
            out = Int(int32_t(std::strtol(literal.c_str() + 2, nullptr, 16)));
        else if (literal.find('.') != std::string::npos)
            out = Number(std::strtod(literal.c_str(), nullptr));
        else
            out = Int(int32_t(std::strtol(literal.c_str(), nullptr, 10)));
        return true;
    }
    // A literal's negation as the compiler folds it: ints stay ints apart from zero.
    static Value Negated(const Value& v)
    {
        if (v.GetKind() == Value::kInt && v.AsInt() != 0) return Int(-v.AsInt());
        if (v.GetKind() == Value::kInt || v.GetKind() == Value::kNumber)
            return Number(-(v.GetKind() == Value::kInt ? double(v.AsInt()) : v.AsNumber()));
        return Value(); // never a literal here
    }

    std::string Code(const CorpusTest& t)
    {
        const std::string op = t.Instruction;
        switch (t.Shape)
        {
        case Form::Binary:
            return "getlocal1\ngetlocal2\n" + op + "\nreturnvalue";
        case Form::Prefix:
            return "getlocal1\n" + op + "\nreturnvalue";
        case Form::Register:
            return op + " 1\ngetlocal1\nreturnvalue";
        default:
            return "getlocal1\nconvert_d 0\ndup\n" + op + "\nsetlocal1\nreturnvalue";
        }
    }
};

TEST_F(InterpCorpusOperands, RecordedResultsOfTheOperatorTests)
{
    uint32_t checked = 0;
    for (const CorpusTest& t : Tests)
    {
        SCOPED_TRACE(t.Folder);
        std::ifstream in(std::string(LS_CONFORMANCE_DIR) + "/avm2/" + t.Folder + "/output.txt");
        ASSERT_TRUE(in) << "missing recorded output";
        Fill(Free(0), Code(t));
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        uint32_t cases = 0;
        for (size_t i = 0; i + 1 < lines.size(); ++i)
        {
            if (lines[i].rfind("//", 0) != 0) continue;
            const std::string expr = lines[i].substr(2);
            const std::string expected = lines[i + 1];
            SCOPED_TRACE(expr);
            std::vector<Value> args;
            size_t at = 0;
            Value a, b;
            if (t.Shape == Form::Prefix)
            {
                ASSERT_EQ(expr[0], '-');
                at = 1;
            }
            ASSERT_TRUE(ReadOperand(expr, at, a)) << "operand at " << at;
            if (t.Shape == Form::Binary)
            {
                const size_t op = expr.find_first_not_of(' ', at);
                const size_t space = expr.find(' ', op);
                ASSERT_NE(space, std::string::npos);
                at = space + 1;
                ASSERT_TRUE(ReadOperand(expr, at, b)) << "operand at " << at;
            }
            ASSERT_EQ(at, expr.size()) << "unread text";
            ASSERT_EQ(Run(Free(0), {a, b}), 0);
            ASSERT_FALSE(Vm().IsException());
            const std::string got = Text(Result);
            EXPECT_EQ(got, expected);
            ++cases;
            ++i;
        }
        EXPECT_GT(cases, 0u);
        checked += cases;
    }
    std::printf("%u cases checked\n", checked);
}

} // namespace
