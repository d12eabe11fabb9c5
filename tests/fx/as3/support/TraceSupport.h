#pragma once
// Tracing single method bodies in tests: an instruction builder whose branches name labels, and a
// harness that loads a one-method block (its script's initialiser is the method) into a machine and
// traces the body through a frame that is never pushed.
#include "AbcAssembler.h"

#include "fx/as3/vm/CallFrame.h"
#include "fx/as3/vm/Tracer.h"
#include "fx/as3/vm/VMAbcFile.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace LsTest
{

// ABC instructions with label-resolved branch offsets.
class AbcCode
{
public:
    AbcCode& Op(uint8_t op);
    AbcCode& U8(uint8_t v);
    AbcCode& U30(uint32_t v);
    AbcCode& S24(int32_t v);
    AbcCode& Nops(uint32_t count);
    // A conditional branch or jump to a label (relative to the offset after its operand).
    AbcCode& Branch(uint8_t op, const std::string& label);
    // lookupswitch with the default and case targets as labels (relative to the opcode's offset).
    AbcCode& Switch(const std::string& defaultLabel, const std::vector<std::string>& cases);
    AbcCode& Label(const std::string& label);
    uint32_t Offset() const { return uint32_t(Bytes.size()); }
    uint32_t At(const std::string& label) const { return Labels.at(label); }
    // The code with every branch patched.
    std::vector<uint8_t> Build() const;

private:
    struct Fixup
    {
        uint32_t At;   // where the s24 goes
        uint32_t Base; // what the offset is relative to
        std::string Label;
    };
    std::vector<uint8_t> Bytes;
    std::vector<Fixup> Fixups;
    std::map<std::string, uint32_t> Labels;
};

// A loaded block holding one method body, with a tracer for it. The machine and file must outlive it.
class TracedBody
{
public:
    // False when the block does not load (an error is then pending). pool enters the names the code
    // uses before the method (its indices are then known to the caller).
    bool Load(Lodestone::Fx::AS3::VM& vm, const AbcBodyLayout& body, const AbcMethodLayout& method = {},
              const std::function<void(AbcAssembler&)>& pool = {});
    Lodestone::Fx::AS3::VMAbcFile& File() { return *pFile; }
    Lodestone::Fx::AS3::MethodBodyInfo& Body() { return *pBody; }
    Lodestone::Fx::AS3::CallFrame& Frame() { return *pFrame; }
    // A fresh tracer over the body (the previous one is destroyed first).
    Lodestone::Fx::AS3::Tracer& NewTracer();
    void DropTracer() { pTracer.reset(); }
    // Lets go of everything (before the machine ends).
    void Reset()
    {
        pTracer.reset();
        pFrame.reset();
        pFile = nullptr;
    }

private:
    std::vector<uint8_t> Bytes;
    Lodestone::Fx::AS3::SPtr<Lodestone::Fx::AS3::VMAbcFile> pFile;
    Lodestone::Fx::AS3::MethodBodyInfo* pBody = nullptr;
    std::unique_ptr<Lodestone::Fx::AS3::CallFrame> pFrame;
    std::unique_ptr<Lodestone::Fx::AS3::Tracer> pTracer;
};

} // namespace LsTest
