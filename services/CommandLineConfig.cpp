#include "services/CommandLineConfig.h"

#include "services/JsonUtil.h"
#include "services/Logger.h"

#include <charconv>
#include <cstdint>
#include <locale>
#include <sstream>

namespace
{
// "a=b" and "a=b=" are pairs; "a", "a=", "a=b=c" are not. "=b" is a pair with the empty key.
bool splitPair(const std::string& text, std::string& key, std::string& value)
{
    std::vector<std::string> pieces;
    size_t pos = 0;
    while (pos < text.size())
    {
        size_t eq = text.find('=', pos);
        if (eq == std::string::npos) eq = text.size();
        pieces.push_back(text.substr(pos, eq - pos));
        pos = eq + 1;
    }
    if (pieces.size() != 2) return false;
    key = pieces[0];
    value = pieces[1];
    return true;
}

bool allDigits(const std::string& value)
{
    if (value.empty()) return false;
    for (char c : value)
        if (c < '0' || c > '9') return false;
    return true;
}

// The whole value reads as a single-precision number (no leading blank, nothing left over, in range).
bool readFloat(const std::string& value, float& out)
{
    std::istringstream in(value);
    in.imbue(std::locale::classic());
    in >> std::noskipws >> out;
    return !in.fail() && in.peek() == std::char_traits<char>::eof();
}
} // namespace

void CommandLineConfig::init(const std::vector<std::string>& pairs)
{
    for (const std::string& text : pairs)
    {
        std::string key, value;
        if (!splitPair(text, key, value)) continue;

        int32_t i = 0;
        float f = 0;
        // Digits beyond the 32-bit range are no integer; they fall through to the real reading.
        if (allDigits(value) &&
            std::from_chars(value.data(), value.data() + value.size(), i).ec == std::errc())
        {
            root[key] = Json::Value(i);
            Logger::print("CommandLineConfig::init found int:  %s = %d\n", key.c_str(), i);
        }
        else if (readFloat(value, f))
        {
            root[key] = Json::Value(double(f));
            Logger::print("CommandLineConfig::init found float:  %s = %.2f\n", key.c_str(), double(f));
        }
        else if (value == "true" || value == "false")
        {
            root[key] = Json::Value(value == "true");
            Logger::print("CommandLineConfig::init found bool:  %s = %s\n", key.c_str(), value.c_str());
        }
        else
        {
            root[key] = Json::Value(value);
            Logger::print("CommandLineConfig::init found string:  %s = %s\n", key.c_str(), value.c_str());
        }
    }
}

Json::Value CommandLineConfig::get(const std::string& key, const Json::Value& defaultValue) const
{
    return JsonUtil::get(root, key, defaultValue);
}

std::string CommandLineConfig::getString(const std::string& key, const Json::Value& defaultValue) const
{
    return JsonUtil::toString(get(key, defaultValue));
}
