/*
 * Gathers system facts from environment variables, os-release files and kernel calls. The two text
 * parsers take their input as arguments and touch no system state, and the functions that read the
 * system feed them. A source that fails leads to the next one or to an empty result.
 */
#include "port/crt/SystemFacts.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/sysinfo.h>
#include <sys/utsname.h>

namespace port::crt
{

std::string localeNameFromPosix(std::string_view name)
{
    // Cuts at whichever mark comes first, so "sr_RS.UTF-8@latin" loses both parts and becomes
    // "sr-RS".
    size_t end = name.find_first_of(".@");
    if (end != std::string_view::npos) name = name.substr(0, end);
    if (name.empty() || name == "C" || name == "POSIX") return {};
    std::string tag(name);
    for (char& c : tag)
        if (c == '_') c = '-';
    return tag;
}

std::string localeName()
{
    for (const char* var : {"LC_ALL", "LANG"})
    {
        const char* value = std::getenv(var);
        // An empty LC_ALL falls through to LANG, but LC_ALL=C settles the search with an empty
        // name.
        if (value && *value) return localeNameFromPosix(value);
    }
    return {};
}

std::string prettyNameFromOsRelease(std::string_view content)
{
    constexpr std::string_view key = "PRETTY_NAME=";
    size_t pos = 0;
    while (pos < content.size())
    {
        size_t eol = content.find('\n', pos);
        if (eol == std::string_view::npos) eol = content.size();
        std::string_view line = content.substr(pos, eol - pos);
        pos = eol + 1;
        if (line.substr(0, key.size()) != key) continue;
        std::string_view value = line.substr(key.size());
        std::string out;
        char quote = 0;
        if (!value.empty() && (value[0] == '"' || value[0] == '\''))
        {
            quote = value[0];
            value.remove_prefix(1);
        }
        for (size_t i = 0; i < value.size(); ++i)
        {
            char c = value[i];
            // Tested before the escape step, which skips over an escaped quote, so "A \"B\"" in
            // double quotes gives A "B". In single quotes a backslash stays as it is.
            if (quote && c == quote) break;
            if (c == '\\' && quote != '\'' && i + 1 < value.size()) c = value[++i];
            out += c;
        }
        return out;
    }
    return {};
}

std::string osVersionText()
{
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"})
    {
        std::ifstream in(path);
        if (!in) continue;
        std::ostringstream text;
        text << in.rdbuf();
        std::string name = prettyNameFromOsRelease(text.str());
        // A file without the name is passed over like a missing one.
        if (!name.empty()) return name;
    }
    utsname u;
    if (uname(&u) == 0) return std::string(u.sysname) + " " + u.release;
    return "Linux";
}

MemoryInfo memoryInfo()
{
    struct sysinfo si;
    if (sysinfo(&si) != 0) return {};
    // The counts are in units of mem_unit bytes, with 0 taken as 1: 2000000 units of 4096 make
    // 8192000000 bytes, hence the 64-bit product.
    uint64_t unit = si.mem_unit ? si.mem_unit : 1;
    return {uint64_t(si.totalram) * unit, uint64_t(si.freeram) * unit};
}

} // namespace port::crt
