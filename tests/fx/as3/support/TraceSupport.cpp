/*
 * Assembles method bytecode in memory and readies it for tracing. AbcCode appends opcodes and
 * operands, and its jumps name labels that Build turns into offsets. TracedBody loads one body as
 * an ABC file and keeps the call frame, so Load must succeed before NewTracer is called.
 */
#include "TraceSupport.h"

#include "fx/as3/vm/AbcFile.h"
#include "fx/as3/vm/AppDomain.h"
#include "fx/as3/vm/ScriptClasses.h"
#include "fx/as3/vm/VM.h"

using namespace Lodestone;
using namespace Lodestone::Fx::AS3;

namespace LsTest
{

AbcCode& AbcCode::Op(uint8_t op)
{
    Bytes.push_back(op);
    return *this;
}

AbcCode& AbcCode::U8(uint8_t v)
{
    Bytes.push_back(v);
    return *this;
}

AbcCode& AbcCode::U30(uint32_t v)
{
    AbcBytes b;
    b.U30(v);
    Bytes.insert(Bytes.end(), b.Bytes.begin(), b.Bytes.end());
    return *this;
}

AbcCode& AbcCode::S24(int32_t v)
{
    AbcBytes b;
    b.S24(v);
    Bytes.insert(Bytes.end(), b.Bytes.begin(), b.Bytes.end());
    return *this;
}

AbcCode& AbcCode::Nops(uint32_t count)
{
    Bytes.insert(Bytes.end(), count, 0x02);
    return *this;
}

// The offset counts from the end of the instruction: a branch at 0 to a label at 10 has base 4 and
// stores 6.
AbcCode& AbcCode::Branch(uint8_t op, const std::string& label)
{
    Op(op);
    Fixups.push_back({Offset(), Offset() + 3, label});
    return S24(0);
}

// Offsets count from the opcode itself here. The case count is written less one, so cases must not
// be empty or it would wrap.
AbcCode& AbcCode::Switch(const std::string& defaultLabel, const std::vector<std::string>& cases)
{
    const uint32_t base = Offset();
    Op(0x1b);
    Fixups.push_back({Offset(), base, defaultLabel});
    S24(0);
    U30(uint32_t(cases.size() - 1));
    for (const std::string& label : cases)
    {
        Fixups.push_back({Offset(), base, label});
        S24(0);
    }
    return *this;
}

AbcCode& AbcCode::Label(const std::string& label)
{
    Labels[label] = Offset();
    return *this;
}

// Patches a copy, low byte first, so Build can run again after more code is added. A label that
// was never placed makes at() throw.
std::vector<uint8_t> AbcCode::Build() const
{
    std::vector<uint8_t> code = Bytes;
    for (const Fixup& f : Fixups)
    {
        const int32_t offset = int32_t(Labels.at(f.Label)) - int32_t(f.Base);
        code[f.At] = uint8_t(offset);
        code[f.At + 1] = uint8_t(offset >> 8);
        code[f.At + 2] = uint8_t(offset >> 16);
    }
    return code;
}

bool TracedBody::Load(VM& vm, const AbcBodyLayout& body, const AbcMethodLayout& method,
                      const std::function<void(AbcAssembler&)>& pool)
{
    // The tracer goes before the frame it was built on.
    pTracer.reset();
    pFrame.reset();
    pFile = nullptr;
    AbcAssembler a;
    if (pool) pool(a);
    AbcBodyLayout layout = body;
    layout.Method = a.Method(method);
    a.Body(layout);
    a.Script(layout.Method, {});
    // The file reads from these bytes for as long as it lives.
    Bytes = a.Build();
    Ptr<AbcFile> abc;
    abc.Adopt(new AbcFile());
    if (!abc->Read(Bytes.data(), Bytes.size())) return false;
    pFile = vm.LoadFile(*abc, *vm.GetUserAppDomain(), false);
    if (!pFile) return false;
    // Takes the first body and script, so pool must add none of its own.
    pBody = &pFile->GetMethodBodyInfo(0);
    GlobalObjectScript& global = pFile->GetScript(0);
    pFrame =
        std::make_unique<CallFrame>(CallFrame::ForTrace(*pFile, 0, *pBody, &global, &global.GetTraits()));
    return true;
}

// The returned reference ends with the next NewTracer or Load.
Tracer& TracedBody::NewTracer()
{
    pTracer.reset();
    pTracer = std::make_unique<Tracer>(pFile->GetVM().GetHeap(), *pFrame, *pBody);
    return *pTracer;
}

} // namespace LsTest
