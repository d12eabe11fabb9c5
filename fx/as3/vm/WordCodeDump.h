#pragma once
// Deterministic text of word code for golden tests and debugging: a header line, one line per
// instruction (position, name with its hint suffix, operands by content, branch targets as absolute
// positions, classes by name) and the handler table. No addresses appear; inline-cache and ignored
// debug words are left out.
#include "kernel/String.h"

#include <cstdint>

namespace Lodestone::Fx::AS3
{

class VMAbcFile;
struct MethodBodyInfo;
struct ExceptionHandlerRecord;

// file (may be null) names multinames and the caught types of handlers.
String WordCodeDump(const uint64_t* code, uint64_t size, const ExceptionHandlerRecord* handlers,
                    uint32_t handlerCount, const VMAbcFile* file);
// A body of a file, its header giving the frame sizes too.
String WordCodeDump(VMAbcFile& file, MethodBodyInfo& body);

} // namespace Lodestone::Fx::AS3
