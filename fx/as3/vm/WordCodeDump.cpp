/*
 * Turns a body's word code into readable text: a header line, one line per instruction with its
 * operands decoded by type, then one line per exception handler. Both WordCodeDump functions build
 * a Dumper, write the header into its Out buffer, run Body and copy the buffer into the String
 * they return. Body moves through the words by the length Instruction answers, so listing and
 * decoding stay in step. Operands that hold pointers are followed, so what they point to must
 * still be alive.
 */
#include "fx/as3/vm/WordCodeDump.h"

#include "fx/as3/vm/AbcFile.h"
#include "fx/as3/vm/Namespace.h"
#include "fx/as3/vm/Object.h"
#include "fx/as3/vm/Traits.h"
#include "fx/as3/vm/VMAbcFile.h"
#include "fx/as3/vm/WordCode.h"
#include "kernel/StringBuffer.h"

#include <cstdio>
#include <cstdlib>

namespace Lodestone::Fx::AS3
{

namespace
{

// Serves one dump. It keeps bare pointers to the code and the file, so both must outlive it. File
// may be null: multinames then print as bare numbers and handlers without their types.
class Dumper
{
public:
    Dumper(const uint64_t* code, uint64_t size, const VMAbcFile* file) : Code(code), Size(size), File(file) {}

    // Goes by size rather than a terminator, so a zero byte inside the text prints as \x00. Quotes
    // and backslashes get a backslash, control bytes a hex escape, and bytes from 0x80 up pass
    // unchanged, which keeps UTF-8 intact.
    void Text(const char* bytes, uint64_t size)
    {
        Out.AppendChar('"');
        for (uint64_t i = 0; i < size; ++i)
        {
            // Unsigned matters: where char is signed, bytes from 0x80 up would be negative and
            // pass the c < 0x20 test.
            const unsigned char c = static_cast<unsigned char>(bytes[i]);
            if (c == '"' || c == '\\')
                Out.AppendFormat("\\%c", c);
            else if (c < 0x20 || c == 0x7F)
                Out.AppendFormat("\\x%02x", c);
            else
                Out.AppendString(reinterpret_cast<const char*>(&c), 1);
        }
        Out.AppendChar('"');
    }
    void Str(const ASString& s) { Text(s.ToCStr(), s.GetSize()); }
    // Reads File without a check, so it may be called only once File is known to be set, as
    // Multiname does.
    void PoolString(uint32_t index)
    {
        const AbcFile& abc = File->GetAbcFile();
        if (index == 0 || index >= abc.ConstPool.Strings.GetSize())
        {
            Out.AppendFormat("*");
            return;
        }
        const AbcText t = abc.ConstPool.GetString(abc.GetReader(0), index);
        Text(t.Bytes, t.Size);
    }
    // Index 0 prints as *. With no file, or an index outside the pool, the number itself is shown,
    // such as mn7 or mn-1; the negative test comes before the cast, which would turn -1 into a
    // huge index.
    void Multiname(int32_t index)
    {
        if (index == 0)
        {
            Out.AppendFormat("*");
            return;
        }
        if (!File || index < 0 || uint32_t(index) >= File->GetAbcFile().ConstPool.Multinames.GetSize())
        {
            Out.AppendFormat("mn%d", index);
            return;
        }
        const AbcMultiname& mn = File->GetAbcFile().ConstPool.Multinames[uint32_t(index)];
        // A name or namespace supplied at run time has no pool entry to show, so a marker stands
        // in its place; a multiname with both prints [name][ns].
        if (mn.Kind & AbcMn_RTName)
            Out.AppendFormat("[name]");
        else
            PoolString(uint32_t(mn.Name));
        if (mn.Kind & AbcMn_RTNamespace) Out.AppendFormat("[ns]");
    }
    // The shortest text that reads back as the same double.
    void Number(double d)
    {
        char text[40];
        for (int digits = 15; digits <= 17; ++digits)
        {
            std::snprintf(text, sizeof text, "%.*g", digits, d);
            if (std::strtod(text, nullptr) == d || d != d) break;
        }
        Out.AppendString(text);
    }
    void TraitsName(const Traits* t)
    {
        if (t)
            Out.AppendString(t->GetQualifiedName(true).ToCStr());
        else
            Out.AppendFormat("null");
    }

    // One instruction; its length, or 0 when it is cut at the end.
    uint64_t Instruction(uint64_t pos)
    {
        const uint64_t word = Code[pos];
        const Opcode op = GetOpcode(word);
        const OpcodeInfo& info = GetOpcodeInfo(op);
        Out.AppendFormat("%6llu  %s", static_cast<unsigned long long>(pos), info.Name);
        // Hint 0 adds no suffix, and a hint without a case here prints as its number. This comes
        // before the length check, so a cut instruction still shows its name.
        switch (const uint64_t hint = GetHint(word))
        {
        case 0:
            break;
        case 2:
            Out.AppendFormat(".int");
            break;
        case 3:
            Out.AppendFormat(".uint");
            break;
        case 4:
            Out.AppendFormat(".num");
            break;
        case 10:
            Out.AppendFormat(".str");
            break;
        default:
            Out.AppendFormat(".%llu", static_cast<unsigned long long>(hint));
        }
        // Guards every operand read below. The length is 0 when a lookupswitch ends before its
        // count word; otherwise it may still run past the end: with Size 10 and pos 8, a length of
        // 3 exceeds the 2 words left. Size - pos cannot wrap, since Body calls only with pos <
        // Size.
        const uint64_t length = GetInstructionLength(Code, Size, pos);
        if (length == 0 || length > Size - pos)
        {
            Out.AppendFormat("  <cut>\n");
            return 0;
        }
        // Handled apart from the operand loop because its length varies and its offsets count from
        // the opcode word, not from the word after each offset.
        if (op == Op_lookupswitch)
        {
            Out.AppendFormat(" default -> %lld, cases",
                             static_cast<long long>(GetSwitchTarget(pos, OperandOffset(Code[pos + 1]))));
            // Words 0 to 2 are the opcode, the default and N, so cases start at word 3. With N = 2
            // the length is 6, and words 3, 4 and 5 are cases 0, 1 and 2.
            for (uint64_t c = 3; c < length; ++c)
                Out.AppendFormat(" %llu -> %lld", static_cast<unsigned long long>(c - 3),
                                 static_cast<long long>(GetSwitchTarget(pos, OperandOffset(Code[pos + c]))));
            Out.AppendFormat("\n");
            return length;
        }
        for (unsigned k = 0; k < info.OperandCount; ++k)
        {
            const uint64_t w = Code[pos + 1 + k];
            const OperandType type = info.Operands[k];
            // Skipped before the separating space is written, so these words leave no gap in the
            // line.
            if (type == OperandType::Cache || type == OperandType::Ignored) continue;
            Out.AppendFormat(" ");
            switch (type)
            {
            case OperandType::U32:
                Out.AppendFormat("%u", OperandU32(w));
                break;
            case OperandType::I32:
                Out.AppendFormat("%d", OperandI32(w));
                break;
            case OperandType::I8:
                Out.AppendFormat("%d", OperandI8(w));
                break;
            case OperandType::Depth:
                Out.AppendFormat("depth %u", OperandDepth(w));
                break;
            case OperandType::SlotRef:
                Out.AppendFormat("slot %llu", static_cast<unsigned long long>(w));
                break;
            case OperandType::Mn:
                Multiname(OperandI32(w));
                break;
            // The offset counts from the word after its own. For an instruction at 10 with k = 0,
            // the off word is at 11, and an offset of 3 prints as 15.
            case OperandType::Off:
                Out.AppendFormat("-> %lld",
                                 static_cast<long long>(GetBranchTarget(pos + 1 + k, OperandOffset(w))));
                break;
            case OperandType::F64:
                Out.AppendFormat("%.17g", OperandF64(w));
                break;
            case OperandType::String:
            {
                const ASStringNode* node = OperandPointer<ASStringNode>(w);
                Text(node->pText, node->ByteSize);
                break;
            }
            case OperandType::Ns:
                Out.AppendFormat("namespace ");
                Str(OperandPointer<Namespace>(w)->GetUri());
                break;
            case OperandType::Class:
            case OperandType::Activation:
            case OperandType::CatchScope:
                TraitsName(OperandPointer<Traits>(w));
                break;
            case OperandType::Profile:
                Out.AppendFormat("profile");
                break;
            // The tag shares the word with the address, so it must be masked off before the word
            // is used as a Namespace pointer. With the bit clear, the word is an Object pointer as
            // it stands.
            case OperandType::Tagged:
                if (w & TaggedNamespaceBit)
                {
                    Out.AppendFormat("namespace ");
                    Str(OperandPointer<Namespace>(w & ~TaggedNamespaceBit)->GetUri());
                }
                else
                {
                    Out.AppendFormat("object ");
                    TraitsName(&OperandPointer<Object>(w)->GetTraits());
                }
                break;
            case OperandType::Cache:
            case OperandType::Ignored:
                break;
            }
        }
        Out.AppendFormat("\n");
        return length;
    }

    // Each range is half open: From is covered, To is not. The type is printed only when there is
    // a file and the handler's type record exists in it; otherwise the line ends after the target.
    void Handlers(const ExceptionHandlerRecord* handlers, uint32_t count)
    {
        for (uint32_t h = 0; h < count; ++h)
        {
            const ExceptionHandlerRecord& e = handlers[h];
            Out.AppendFormat("handler %u: [%u, %u) -> %d", h, e.From, e.To, e.Target);
            if (File && e.TypeRecord < File->GetExceptionTypeCount())
            {
                ExceptionTypeRecord& type = const_cast<VMAbcFile*>(File)->GetExceptionType(e.TypeRecord);
                Out.AppendFormat(" type ");
                Multiname(int32_t(type.TypeIndex));
                // Index 0 means there is no variable name, so the var part is left out rather than
                // printed as *.
                if (type.VarNameIndex)
                {
                    Out.AppendFormat(" var ");
                    Multiname(int32_t(type.VarNameIndex));
                }
            }
            Out.AppendFormat("\n");
        }
    }

    void Body(const ExceptionHandlerRecord* handlers, uint32_t count)
    {
        for (uint64_t pos = 0; pos < Size;)
        {
            const uint64_t length = Instruction(pos);
            // A length of 0 would keep pos where it is and loop forever. Stopping ends only the
            // instruction listing; the handlers are still printed.
            if (length == 0) break;
            pos += length;
        }
        Handlers(handlers, count);
    }

    StringBuffer Out;

private:
    const uint64_t* Code;
    uint64_t Size;
    const VMAbcFile* File;
};

} // namespace

String WordCodeDump(const uint64_t* code, uint64_t size, const ExceptionHandlerRecord* handlers,
                    uint32_t handlerCount, const VMAbcFile* file)
{
    Dumper d(code, size, file);
    d.Out.AppendFormat("words %llu, handlers %u\n", static_cast<unsigned long long>(size), handlerCount);
    d.Body(handlers, handlerCount);
    return String(d.Out.ToCStr(), d.Out.GetSize());
}

String WordCodeDump(VMAbcFile& file, MethodBodyInfo& body)
{
    Dumper d(body.Code.GetDataPtr(), body.Code.GetSize(), &file);
    d.Out.AppendFormat(
        "body of method %u: words %llu, max stack %u, locals %u, scope depth %u, handlers %u\n",
        body.MethodIndex, static_cast<unsigned long long>(body.Code.GetSize()), body.MaxStack,
        body.LocalCount, body.MaxScopeDepth, body.HandlerCount);
    // The handlers are read as consecutive records starting at FirstHandler. With a count of 0,
    // FirstHandler is not looked up, and the null pointer is never read because the loop in
    // Handlers does not run.
    const ExceptionHandlerRecord* handlers =
        body.HandlerCount ? &file.GetExceptionHandler(body.FirstHandler) : nullptr;
    d.Body(handlers, body.HandlerCount);
    return String(d.Out.ToCStr(), d.Out.GetSize());
}

} // namespace Lodestone::Fx::AS3
