#pragma once
// Locale and operating-system facts for the shell's system record.
// Stateless; every function may be called from any thread.
#include <cstdint>
#include <string>
#include <string_view>

namespace port::crt
{

// The user's locale as a language tag ("en-US"): LC_ALL, else LANG. Empty for the C/POSIX locale or when
// neither is set.
std::string localeName();
// "en_US.UTF-8" -> "en-US"; codeset and modifier dropped; "C", "POSIX" and "" give "".
std::string localeNameFromPosix(std::string_view posixName);

// The host's own description: PRETTY_NAME of os-release, else the kernel's name and release (uname).
std::string osVersionText();
// PRETTY_NAME from the text of an os-release file (quotes and backslash escapes removed); empty if absent.
std::string prettyNameFromOsRelease(std::string_view content);

struct MemoryInfo
{
    uint64_t totalBytes = 0;
    uint64_t availableBytes = 0;
};
// Physical memory as sysinfo reports it (available = free RAM); zeros when the call fails.
MemoryInfo memoryInfo();

} // namespace port::crt
