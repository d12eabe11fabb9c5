// Arbitrary bytes decoded as form text and written back: nothing may read out of bounds, and pairs of
// valid text survive the round trip (the last value of a repeated name wins, as properties do).
#include "fx/as3/classes/flash/net/URLClasses.h"

#include <cstdlib>
#include <map>
#include <string>

using namespace Lodestone::Fx::AS3;

namespace
{

// Names that come back as they went: not empty, no zero byte, valid UTF-8 (re-decoding turns
// anything else into replacement characters).
bool Survives(const std::string& text)
{
    if (text.find('\0') != std::string::npos) return false;
    std::string again;
    Classes::EscapeFormText(again, text, true);
    std::map<std::string, std::string> seen;
    Classes::DecodeFormText(again + "=",
                            [&](const std::string& n, const std::string&)
                            {
                                seen[n];
                                return true;
                            });
    return seen.size() == 1 && seen.begin()->first == text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 16)) return 0;
    const std::string_view source(reinterpret_cast<const char*>(data), size);
    std::map<std::string, std::string> pairs;
    Classes::DecodeFormText(source,
                            [&](const std::string& name, const std::string& value)
                            {
                                pairs[name] = value;
                                return true;
                            });
    std::string encoded;
    std::map<std::string, std::string> kept;
    for (const auto& [name, value] : pairs)
    {
        if (name.empty() || !Survives(name) || !Survives(value.empty() ? std::string("v") : value)) continue;
        kept[name] = value;
        if (!encoded.empty()) encoded += '&';
        Classes::EscapeFormText(encoded, name, true);
        encoded += '=';
        Classes::EscapeFormText(encoded, value, false);
    }
    std::map<std::string, std::string> back;
    Classes::DecodeFormText(encoded,
                            [&](const std::string& name, const std::string& value)
                            {
                                back[name] = value;
                                return true;
                            });
    if (back != kept) std::abort();
    (void)Classes::CutAtCharacter(source, size / 2);
    return 0;
}
