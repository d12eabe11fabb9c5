/*
 * Turns lines of text into 64-bit words in one pass over the lines, followed by two short loops
 * that resolve label names. Assemble leaves its result in the object (words, handlers, labels,
 * stack size), and Fill copies that result into a method body and appends to the file's exception
 * tables. Names set with Bind and strings already made survive from one Assemble to the next; the
 * rest is cleared at its start. The words hold bare pointers to string nodes and class traits, so
 * the assembler has to live as long as the code that uses them.
 */
#include "WordCodeAssembler.h"

#include "fx/as3/vm/Class.h"
#include "fx/as3/vm/WordCode.h"

#include <cstdlib>
#include <cstring>

using namespace Lodestone;
using namespace Lodestone::Fx::AS3;

namespace LsTest
{

namespace
{

// Splits a line at blanks and commas; a quoted string (with \n \t \" \\ escapes) is one token that
// keeps its leading quote.
std::vector<std::string> Tokens(const std::string& line)
{
    // The text is walked once with one index. A semicolon ends the line only outside quotes, since
    // the quoted branch consumes its characters itself. A missing closing quote takes the rest of
    // the line, and no token comes out empty, so callers may look at its first character.
    std::vector<std::string> out;
    size_t i = 0;
    while (i < line.size())
    {
        char c = line[i];
        if (c == ';') break;
        if (c == ' ' || c == '\t' || c == ',' || c == '\r')
        {
            ++i;
            continue;
        }
        std::string t;
        if (c == '"')
        {
            t.push_back('"');
            for (++i; i < line.size() && line[i] != '"'; ++i)
            {
                char d = line[i];
                if (d == '\\' && i + 1 < line.size())
                {
                    // The escape is resolved here: n and t become control characters, and any
                    // other character stands for itself, which covers the quote and the backslash.
                    d = line[++i];
                    d = d == 'n' ? '\n' : d == 't' ? '\t' : d;
                }
                t.push_back(d);
            }
            ++i;
        }
        else
            while (i < line.size() && !strchr(" \t,;\r", line[i]))
                t.push_back(line[i++]);
        out.push_back(t);
    }
    return out;
}

// Takes decimal, 0x hexadecimal and leading-zero octal, and succeeds only if the whole token is
// consumed, so "12a" and "-" are refused. Text without a minus goes through the unsigned
// conversion, because a word such as 0xFF00000000000002 does not fit a signed one.
bool ParseInt(const std::string& t, int64_t& v)
{
    if (t.empty()) return false;
    char* end = nullptr;
    if (t[0] == '-')
        v = int64_t(strtoll(t.c_str(), &end, 0));
    else
        v = int64_t(strtoull(t.c_str(), &end, 0));
    return *end == 0;
}

struct HintName
{
    const char* Name;
    uint64_t Kind;
};
// A suffix that is not in this table must be a number, which then becomes the hint directly.
constexpr HintName HintNames[] = {{"int", 2}, {"uint", 3}, {"num", 4}, {"str", 10}};

} // namespace

int64_t WordCodeAssembler::GetLabel(const std::string& name) const
{
    auto it = Labels.find(name);
    return it == Labels.end() ? -1 : int64_t(it->second);
}

// Stops at the first error. Label names are looked up after the last line, so a branch may name a
// label further down. Defining a label twice keeps the later position.
bool WordCodeAssembler::Assemble(const std::string& text)
{
    Words.clear();
    Handlers.clear();
    Labels.clear();
    Error.clear();
    MaxStack = -1;
    struct Fixup
    {
        uint64_t Pos;  // the off word
        uint64_t Base; // what the offset counts from
        std::string Label;
        int Line;
    };
    std::vector<Fixup> fixups;
    struct HandlerLabels
    {
        std::string From, To, Target;
        uint32_t Type, VarName;
        int Line;
    };
    std::vector<HandlerLabels> handlerLabels;

    int lineNo = 0;
    size_t start = 0;
    auto fail = [&](const std::string& what)
    {
        Error = "line " + std::to_string(lineNo) + ": " + what;
        return false;
    };
    // The comparison includes the end, so a last line without a newline, and empty text, still get
    // their turn; start then moves past the size and the loop ends.
    while (start <= text.size())
    {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        ++lineNo;
        std::vector<std::string> tok = Tokens(line);
        // Several labels may stand before one instruction, and a label alone on a line marks
        // whatever word comes next. Positions count words, not lines or instructions. The quote
        // check keeps a string ending in a colon from being taken for a label.
        while (!tok.empty() && tok[0].size() > 1 && tok[0].back() == ':' && tok[0][0] != '"')
        {
            Labels[tok[0].substr(0, tok[0].size() - 1)] = Words.size();
            tok.erase(tok.begin());
        }
        if (tok.empty()) continue;

        auto integer = [&](size_t i, int64_t& v)
        {
            if (i >= tok.size()) return fail("missing operand");
            if (!ParseInt(tok[i], v)) return fail("not a number: " + tok[i]);
            return true;
        };
        const std::string& head = tok[0];
        if (head == ".word")
        {
            int64_t v;
            if (!integer(1, v)) return false;
            Words.push_back(uint64_t(v));
            continue;
        }
        if (head == ".maxstack")
        {
            int64_t v;
            if (!integer(1, v)) return false;
            MaxStack = int32_t(v);
            continue;
        }
        if (head == ".handler")
        {
            if (tok.size() < 4) return fail(".handler needs from, to and target");
            int64_t type = 0, var = 0;
            if (tok.size() > 4 && !integer(4, type)) return false;
            if (tok.size() > 5 && !integer(5, var)) return false;
            // The three positions stay text until the end, since their labels may not be defined
            // yet.
            handlerLabels.push_back({tok[1], tok[2], tok[3], uint32_t(type), uint32_t(var), lineNo});
            continue;
        }

        std::string mnemonic = head;
        uint64_t hint = 0;
        if (size_t dot = head.find('.'); dot != std::string::npos)
        {
            mnemonic = head.substr(0, dot);
            std::string h = head.substr(dot + 1);
            bool found = false;
            for (const HintName& n : HintNames)
                if (h == n.Name) hint = n.Kind, found = true;
            int64_t v;
            if (!found && ParseInt(h, v)) hint = uint64_t(v), found = true;
            if (!found) return fail("unknown hint " + h);
        }
        int op = -1;
        // Searches the opcode table by name, and the first match wins.
        for (int i = 0; i < 256 && op < 0; ++i)
            if (mnemonic == GetOpcodeName(uint8_t(i))) op = i;
        if (op < 0) return fail("unknown mnemonic " + mnemonic);
        const OpcodeInfo& info = GetOpcodeInfo(uint8_t(op));
        const uint64_t opPos = Words.size();
        Words.push_back(MakeOpcodeWord(Opcode(op), hint));

        // Emits one offset word. A label leaves a 0 and a fixup that remembers where the word is
        // and what it counts from.
        auto offset = [&](const std::string& t, uint64_t base)
        {
            int64_t v;
            if (ParseInt(t, v))
                Words.push_back(EncodeI32(int32_t(v)));
            else
            {
                fixups.push_back({Words.size(), base, t, lineNo});
                Words.push_back(0);
            }
        };
        // Handled apart because its length varies and its offsets count from the opcode word.
        // "lookupswitch d a b" gives four tokens, so the count word is 4 - 3 = 1, followed by two
        // case offsets.
        if (op == Op_lookupswitch)
        {
            if (tok.size() < 3) return fail("lookupswitch needs a default and a case");
            offset(tok[1], opPos);
            Words.push_back(EncodeU32(uint32_t(tok.size() - 3)));
            for (size_t i = 2; i < tok.size(); ++i)
                offset(tok[i], opPos);
            continue;
        }
        for (unsigned k = 0; k < info.OperandCount; ++k)
        {
            const OperandType type = info.Operands[k];
            const size_t i = k + 1;
            if (i >= tok.size())
            {
                if (type == OperandType::Cache || type == OperandType::Ignored)
                {
                    Words.push_back(0);
                    continue;
                }
                return fail("missing operand " + std::to_string(k + 1) + " of " + mnemonic);
            }
            const std::string& t = tok[i];
            // A bound word is taken before the operand's type is looked at, so it can stand in for
            // an operand of any type.
            if (t[0] == '$')
            {
                auto it = Bound.find(t.substr(1));
                if (it == Bound.end()) return fail("unbound " + t);
                Words.push_back(it->second);
                continue;
            }
            switch (type)
            {
            case OperandType::Off:
                // The base is the word after the operand: a jump at word 4 has its offset at 5 and
                // counts from 6, so jumping to itself is -2.
                offset(t, Words.size() + 1);
                break;
            case OperandType::F64:
            {
                char* e = nullptr;
                double d = strtod(t.c_str(), &e);
                if (*e) return fail("not a number: " + t);
                Words.push_back(EncodeF64(d));
                break;
            }
            case OperandType::String:
            {
                if (t[0] != '"') return fail("string operand expected: " + t);
                // The leading quote is dropped and the length passed along. The word carries only
                // the node's address, and the entry in Strings holds the reference to it.
                Strings.push_back(Vm.GetStringManager().CreateStringN(t.data() + 1, t.size() - 1));
                Words.push_back(EncodePointer(Strings.back().GetNode()));
                break;
            }
            case OperandType::Class:
            {
                Class* c = Vm.GetClassTraitsByName(Vm.GetStringManager().CreateString(t.c_str()),
                                                   *Vm.GetUserAppDomain());
                if (!c) return fail("no class " + t);
                Words.push_back(EncodePointer(&c->GetClassTraits()));
                break;
            }
            case OperandType::Ns:
            case OperandType::Activation:
            case OperandType::CatchScope:
            case OperandType::Profile:
            case OperandType::Tagged:
                return fail("operand " + t + " must be bound ($name)");
            default:
            {
                int64_t v;
                if (!integer(i, v)) return false;
                // Signed kinds go through the 32-bit encoder; the others keep the parsed 64 bits.
                Words.push_back(type == OperandType::I32 || type == OperandType::I8 ||
                                        type == OperandType::Off
                                    ? EncodeI32(int32_t(v))
                                    : uint64_t(v));
            }
            }
        }
        if (tok.size() > info.OperandCount + 1u) return fail("too many operands for " + mnemonic);
    }
    for (const Fixup& f : fixups)
    {
        // Errors found this late must name the line that used the label, not the last line read.
        lineNo = f.Line;
        auto it = Labels.find(f.Label);
        if (it == Labels.end()) return fail("no label " + f.Label);
        Words[f.Pos] = EncodeI32(int32_t(int64_t(it->second) - int64_t(f.Base)));
    }
    for (const HandlerLabels& h : handlerLabels)
    {
        lineNo = h.Line;
        auto pos = [&](const std::string& t, uint32_t& out)
        {
            int64_t v;
            if (ParseInt(t, v))
                out = uint32_t(v);
            else if (auto it = Labels.find(t); it != Labels.end())
                out = uint32_t(it->second);
            else
                return fail("no label " + t);
            return true;
        };
        Handler e;
        if (!pos(h.From, e.From) || !pos(h.To, e.To) || !pos(h.Target, e.Target)) return false;
        e.Type = h.Type;
        e.VarName = h.VarName;
        Handlers.push_back(e);
    }
    return true;
}

bool WordCodeAssembler::Fill(VMAbcFile& file, uint32_t bodyIndex, const std::string& text)
{
    return Assemble(text) && Fill(file, bodyIndex);
}

// Uses the result of the last successful Assemble.
bool WordCodeAssembler::Fill(VMAbcFile& file, uint32_t bodyIndex)
{
    if (bodyIndex >= file.GetMethodBodyCount())
    {
        Error = "no body " + std::to_string(bodyIndex);
        return false;
    }
    MethodBodyInfo& body = file.GetMethodBodyInfo(bodyIndex);
    if (!body.Code.Resize(0) || !body.Code.SetCapacity(&body, Words.size()))
    {
        Error = "out of memory";
        return false;
    }
    for (uint64_t w : Words)
        if (!body.Code.PushBack(w)) return false;
    // Both starts are taken before anything is appended, so they index this body's first entries.
    // Filling the same body again adds a new run and points the body at it.
    body.FirstHandler = file.GetExceptionHandlerCount();
    body.FirstExceptionType = file.GetExceptionTypeCount();
    body.HandlerCount = uint32_t(Handlers.size());
    for (const Handler& h : Handlers)
    {
        ExceptionHandlerRecord record;
        record.From = h.From;
        record.To = h.To;
        record.Target = int32_t(h.Target);
        // Read before the type is added, so it is the index that the new type record will get.
        record.TypeRecord = file.GetExceptionTypeCount();
        if (!file.AddExceptionType(h.Type, h.VarName) || !file.AddExceptionHandler(record))
        {
            Error = "out of memory";
            return false;
        }
    }
    if (MaxStack >= 0) body.MaxStack = uint32_t(MaxStack);
    body.NeedsTracing = 0;
    return true;
}

} // namespace LsTest
