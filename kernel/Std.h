#pragma once
// Locale-independent text helpers of the runtime: simple Unicode case mapping of 16-bit
// characters, the length of UTF-16 text and text-to-number conversion that always reads '.'.
#include <cstddef>
#include <cstdint>

namespace Lodestone::Std
{

// One-to-one case mappings; characters outside the mapped blocks come back unchanged.
char16_t ToLowerChar(char16_t ch);
char16_t ToUpperChar(char16_t ch);

size_t WStrLen(const char16_t* text);

// strtod with '.' as the decimal point whatever the process locale.
double StringToDouble(const char* text, char** end);

} // namespace Lodestone::Std
