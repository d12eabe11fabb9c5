#pragma once
// Structural check of word code, run on every body the tracer writes (in builds with assertions) and
// every body a test makes:
// instructions tile the code exactly (no operand cut at the end), every branch, switch and handler
// target is an instruction start inside the code, handler ranges lie inside it, only the comparisons
// that read a hint carry bits above the opcode byte, and the last instruction cannot fall through
// (so the interpreter never runs off the end). Empty code is refused too: it has no instruction.
#include <cstdint>

namespace Lodestone::Fx::AS3
{

struct ExceptionHandlerRecord;
struct MethodBodyInfo;
class VMAbcFile;

class WordCodeValidator
{
public:
    // True when the code is sound; else GetProblem() and GetPosition() say what and where (the
    // word position, or the handler's index for a handler problem).
    [[nodiscard]] bool Validate(const uint64_t* code, uint64_t size, const ExceptionHandlerRecord* handlers,
                                uint32_t handlerCount);
    // A body with its handler entries in the file's table.
    [[nodiscard]] bool Validate(VMAbcFile& file, MethodBodyInfo& body);

    const char* GetProblem() const { return Problem; }
    uint64_t GetPosition() const { return Position; }

private:
    bool Fail(const char* problem, uint64_t position)
    {
        Problem = problem;
        Position = position;
        return false;
    }

    const char* Problem = "";
    uint64_t Position = 0;
};

} // namespace Lodestone::Fx::AS3
