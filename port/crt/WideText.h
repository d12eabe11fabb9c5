#pragma once
// UTF-16 <-> UTF-8 at the platform boundary. Malformed input never fails: an unpaired surrogate or a bad
// UTF-8 sequence becomes U+FFFD, so a path or a log line always converts.
#include <string>
#include <string_view>

namespace port::crt
{
std::string toUtf8(std::u16string_view text);
std::u16string toUtf16(std::string_view text);
} // namespace port::crt
