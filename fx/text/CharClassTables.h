#pragma once
// The character classes the text engine and the script name rules share, over the kernel's
// generated Unicode tables: letters and decimal digits (with the superscripts one, two and three)
// of a 16-bit code.
//
// Threading: constant data; any thread.
#include "kernel/CharClass.h"

#include <cstdint>

namespace Lodestone::Fx::CharClassTables
{

// Looked up by the code's low 16 bits.
inline bool IsLetter(uint32_t code)
{
    return CharClass::IsLetter(char16_t(code));
}
inline bool IsDigit(uint32_t code)
{
    return CharClass::IsDigit(char16_t(code));
}

} // namespace Lodestone::Fx::CharClassTables
