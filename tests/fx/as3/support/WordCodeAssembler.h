#pragma once
// Word code from text for tests: one instruction per line, mnemonics from the opcode table.
//
//   loop:  getlocal1                ; "label:" marks the next instruction's position
//          iflt.int done            ; ".int" ".uint" ".num" ".str" or ".N" sets the opcode word's hint
//          pushstring "a\n"         ; strings by content, kept alive by the assembler
//          coerce String 0          ; classes by name (the user domain) or $bound
//          lookupswitch dflt c0 c1  ; default then the cases; N is their count less one
//          jump -2                  ; a number where an offset goes is written as it stands
//          .word 0xFF00000000000002 ; a raw word
//          .handler from to target [type multiname index [variable multiname index]]
//          .maxstack 4
//
// Operands of type Cache or Ignored may be left out (written as 0). Ns, Activation, CatchScope,
// Profile and Tagged operands name a word given to Bind. Fill puts the words into a body of a loaded
// or bound file, appends the handler entries to the file's tables and clears needs-tracing.
#include "fx/ASString.h"
#include "fx/as3/vm/VM.h"
#include "fx/as3/vm/VMAbcFile.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace LsTest
{

class WordCodeAssembler
{
public:
    explicit WordCodeAssembler(Lodestone::Fx::AS3::VM& vm) : Vm(vm) {}

    struct Handler
    {
        uint32_t From = 0, To = 0, Target = 0, Type = 0, VarName = 0;
    };

    // A word for "$name" operands.
    void Bind(const std::string& name, uint64_t word) { Bound[name] = word; }
    void Bind(const std::string& name, const void* p) { Bound[name] = uint64_t(uintptr_t(p)); }

    // Replaces the previous result; false with GetError() naming the line.
    bool Assemble(const std::string& text);
    // Assemble, then the words and handlers go into the body (needs-tracing cleared).
    bool Fill(Lodestone::Fx::AS3::VMAbcFile& file, uint32_t bodyIndex, const std::string& text);
    bool Fill(Lodestone::Fx::AS3::VMAbcFile& file, uint32_t bodyIndex);

    const std::vector<uint64_t>& GetWords() const { return Words; }
    const std::vector<Handler>& GetHandlers() const { return Handlers; }
    const std::string& GetError() const { return Error; }
    // The position of a label of the last text, or -1.
    int64_t GetLabel(const std::string& name) const;
    int32_t GetMaxStack() const { return MaxStack; }

private:
    Lodestone::Fx::AS3::VM& Vm;
    std::map<std::string, uint64_t> Bound;
    std::vector<Lodestone::Fx::ASString> Strings; // nodes the words point to
    std::vector<uint64_t> Words;
    std::vector<Handler> Handlers;
    std::map<std::string, uint64_t> Labels;
    std::string Error;
    int32_t MaxStack = -1; // -1: the body's own
};

} // namespace LsTest
