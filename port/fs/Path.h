#pragma once
// The one conversion from the system's path strings to host paths.
//
// The shell builds paths the way it always has ('\\' separators, names spelled as its content spells
// them). Every file call of port/ passes them through nativePath: '\\' becomes '/', and when the path does
// not exist as written, each component is matched case-insensitively (ASCII) against the folder that
// holds it, so content made on a case-insensitive file system runs unchanged. Components that match
// nothing are kept as written, so the result also names files about to be created.
#include <string>
#include <string_view>

namespace port::fs
{
std::string nativePath(std::string_view path);    // UTF-8 in and out
std::string nativePath(std::u16string_view path); // UTF-16 in, UTF-8 host path out
} // namespace port::fs
