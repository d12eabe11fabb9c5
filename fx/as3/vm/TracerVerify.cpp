// Checks of a method body before it is traced. The interpreter trusts the word code, so everything the
// translation would otherwise take on faith from the file is checked here first: header limits, that
// every instruction lies inside the code, branch, switch and exception targets, registers and indices.
#include "fx/as3/vm/Tracer.h"

#include "fx/as3/vm/VM.h"

namespace Lodestone::Fx::AS3
{

namespace
{

constexpr uint32_t MaxFrameField = 65535;
constexpr uint8_t OffsetStart = 1;

} // namespace

bool Tracer::VerifyBody()
{
    if (!HeaderOk) return Refuse(1012, 0, "unreadable body header");
    if (HeaderLocalCount > MaxFrameField) return Refuse(1025, 0, "local count above 65535");
    if (HeaderMaxScopeDepth > MaxFrameField) return Refuse(1017, 0, "max scope depth above 65535");
    if (HeaderMaxStack > MaxFrameField) return Refuse(1023, 0, "max stack above 65535");
    // The parameters and the arguments or rest array are registers: they must fit.
    const uint64_t needed = 1 + uint64_t(Body.ParamCount) +
                            ((Body.MethodFlags & (AbcMethod_NeedArguments | AbcMethod_NeedRest)) ? 1 : 0);
    if (needed > HeaderLocalCount) return Refuse(1025, 0, "local count below the parameters");

    const AbcFile& abc = pFile->GetAbcFile();
    const AbcConstPool& pool = abc.ConstPool;
    const uint64_t limits[] = {
        0,                         // plain
        pool.Strings.GetSize(),    // string
        pool.Ints.GetSize(),       // int
        pool.UInts.GetSize(),      // uint
        pool.GetDoubleCount(),     // double
        pool.Namespaces.GetSize(), // namespace
        pool.Multinames.GetSize(), // multiname
        abc.MethodInfos.GetSize(), // method
        abc.ClassInfos.GetSize(),  // class
        ExceptionCount,            // exception
        HeaderLocalCount,          // register
    };
    static_assert(sizeof(limits) / sizeof(limits[0]) == AbcOperand_Register + 1);

    // The first block would have no instruction and nowhere to go: it runs off the end at once.
    if (CodeLength == 0) return Refuse(1020, 0, "code falls off the end");
    pOffsetFlags = Arena.NewArray<uint8_t>(CodeLength + 1);
    pExceptions = Arena.NewArray<AbcExceptionInfo>(ExceptionCount ? ExceptionCount : 1);
    if (!pOffsetFlags || !pExceptions) return Refuse(1000, 0, "out of memory");

    const size_t size = size_t(CodeLength);
    size_t pos = 0;
    while (pos < size)
    {
        const uint64_t at = pos;
        pOffsetFlags[at] |= OffsetStart;
        const uint8_t op = pCode[pos++];
        const AbcOpcodeInfo& info = GetAbcOpcodeInfo(op);
        // Reads past the code give zeros; the instruction's end tells whether it fit.
        if (op >= 0x0c && op <= 0x1a)
        {
            (void)AbcFileReader::ReadS24(pCode, size, &pos);
            if (pos > size) return Refuse(1012, uint32_t(at), "instruction past the code");
        }
        else if (op == 0x1b)
        {
            (void)AbcFileReader::ReadS24(pCode, size, &pos);
            const uint32_t cases = AbcFileReader::ReadU30At(pCode, size, &pos);
            if (pos > size || (uint64_t(cases) + 1) * 3 > size - pos)
                return Refuse(1012, uint32_t(at), "switch cases past the code");
            pos += (uint64_t(cases) + 1) * 3;
        }
        else if (op == 0x24)
        {
            if (++pos > size) return Refuse(1012, uint32_t(at), "instruction past the code");
        }
        else if (op == 0xef)
        {
            ++pos;
            const uint32_t name = AbcFileReader::ReadU30At(pCode, size, &pos);
            ++pos;
            AbcFileReader::ReadU30At(pCode, size, &pos);
            if (pos > size) return Refuse(1012, uint32_t(at), "instruction past the code");
            if (name >= limits[AbcOperand_String])
                return Refuse(1032, uint32_t(at), "string index out of range");
        }
        else
        {
            const int count = info.U30Count;
            for (int i = 0; i < count && i < 2; ++i)
            {
                const uint32_t operand = ReadCodeU30(pCode, size, &pos);
                if (pos > size) return Refuse(1012, uint32_t(at), "instruction past the code");
                const AbcOperandKind kind = info.Operands[i];
                // Registers are checked when an instruction is traced: skipped unreachable code may
                // name any register.
                if (kind == AbcOperand_Plain || kind == AbcOperand_Register || operand < limits[kind])
                    continue;
                // A class index past the file's classes is not a pool index: it has an error of its own.
                if (kind == AbcOperand_Class) return Refuse(1060, uint32_t(at), "class index out of range");
                return Refuse(1032, uint32_t(at), "pool index out of range");
            }
        }
    }
    // Targets, once every instruction start is known: a second walk over the branches only, so no
    // list of them is kept.
    auto isBadTarget = [&](int64_t to)
    {
        // The code's end is a place a branch may name: reaching it refuses with 1020 while tracing.
        return to < 0 || uint64_t(to) > CodeLength ||
               (uint64_t(to) < CodeLength && !(pOffsetFlags[to] & OffsetStart));
    };
    // A branch back (or to itself) must land on a label: loop heads are marked, so code that jumps
    // back into the middle of a block is refused rather than traced.
    auto isBadBranch = [&](size_t from, int64_t to)
    { return isBadTarget(to) || (uint64_t(to) <= from && pCode[to] != 0x09); };
    for (size_t at = 0; at < size; ++at)
    {
        const uint8_t op = pCode[at];
        if (!(pOffsetFlags[at] & OffsetStart) || op < 0x0c || op > 0x1b) continue;
        size_t p = at + 1;
        bool bad = false;
        if (op != 0x1b)
        {
            const int32_t offset = AbcFileReader::ReadS24(pCode, size, &p);
            bad = isBadBranch(at, int64_t(p) + offset);
        }
        else
        {
            bad = isBadBranch(at, int64_t(at) + AbcFileReader::ReadS24(pCode, size, &p));
            const uint32_t cases = AbcFileReader::ReadU30At(pCode, size, &p);
            for (uint64_t c = 0; c <= cases && !bad; ++c)
                bad = isBadBranch(at, int64_t(at) + AbcFileReader::ReadS24(pCode, size, &p));
        }
        if (bad) pOffsetFlags[at] |= OffsetBadTarget;
    }

    AbcFileReader reader = abc.GetReader(ExceptionsPos);
    for (uint32_t i = 0; i < ExceptionCount; ++i)
    {
        AbcExceptionInfo& info = pExceptions[i];
        reader.ReadExceptionInfo(&info);
        const bool fromOk = info.From < CodeLength && (pOffsetFlags[info.From] & OffsetStart);
        const bool toOk =
            info.To == CodeLength || (info.To < CodeLength && (pOffsetFlags[info.To] & OffsetStart));
        const bool targetOk = info.Target < CodeLength && (pOffsetFlags[info.Target] & OffsetStart);
        if (!fromOk || !toOk || !targetOk || info.From >= info.To)
            return Refuse(1054, info.From < CodeLength ? info.From : 0, "bad exception range");
    }
    if (reader.HasError()) return Refuse(1054, 0, "unreadable exception table");
    return true;
}

} // namespace Lodestone::Fx::AS3
