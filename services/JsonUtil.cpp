/*
 * Turns jsoncpp's throwing accessors into calls that come back with a value, and writes values out
 * as compact text. Lookups test the value's type before asking the library, while conversions try
 * the library first and fall back in the catch block after reporting the message. The two integer
 * conversions share one fallback that extracts the low bits. Writing is a recursive walk that
 * appends to a single string, and no state is kept between calls.
 */
#include "services/JsonUtil.h"


#include <cmath>
#include <cstdio>

namespace JsonUtil
{

namespace
{
void report(const std::exception& e)
{
    std::fprintf(stderr, "%s\n", e.what());
}

// The low 32 bits of a number's integer part (0 when it has none that fits 64 bits).
uint32_t low32(const Json::Value& value)
{
    switch (value.type())
    {
    case Json::intValue:
        return uint32_t(uint64_t(value.asLargestInt()));
    case Json::uintValue:
        return uint32_t(value.asLargestUInt());
    case Json::realValue:
    {
        double d = value.asDouble();
        // The bound lies just under 2^63, so the cast to int64_t is defined. Going through the
        // signed type keeps negative numbers in two's complement: -1.5 becomes -1 and then
        // 4294967295.
        if (std::isfinite(d) && std::fabs(d) < 9.2e18) return uint32_t(uint64_t(int64_t(d)));
        return 0;
    }
    default:
        return 0;
    }
}
} // namespace

const Json::Value& member(const Json::Value& value, std::string_view key)
{
    // The type test comes first because find throws on a value that is neither an object nor null.
    // The reference returned points into value and must not outlive it.
    if (value.isObject())
        if (const Json::Value* found = value.find(key.data(), key.data() + key.size())) return *found;
    return Json::Value::nullSingleton();
}

const Json::Value& element(const Json::Value& value, Json::ArrayIndex index)
{
    if (value.isArray() && index < value.size()) return value[index];
    return Json::Value::nullSingleton();
}

bool isMember(const Json::Value& value, std::string_view key)
{
    return value.isObject() && value.find(key.data(), key.data() + key.size()) != nullptr;
}

Json::Value get(const Json::Value& value, std::string_view key, const Json::Value& defaultValue)
{
    // A member that is present but null is returned as null; the default stands in only for an
    // absent one.
    if (value.isObject())
        if (const Json::Value* found = value.find(key.data(), key.data() + key.size())) return *found;
    return defaultValue;
}

int32_t toInt(const Json::Value& value)
{
    try
    {
        return value.asInt();
    }
    catch (const std::exception& e)
    {
        report(e);
        // Reinterprets the low bits as signed: 3000000000 does not fit, so the result is
        // 3000000000 - 4294967296 = -1294967296.
        return int32_t(low32(value));
    }
}

uint32_t toUInt(const Json::Value& value)
{
    try
    {
        return value.asUInt();
    }
    catch (const std::exception& e)
    {
        report(e);
        return low32(value);
    }
}

double toDouble(const Json::Value& value)
{
    try
    {
        return value.asDouble();
    }
    catch (const std::exception& e)
    {
        report(e);
        return 0.0;
    }
}

float toFloat(const Json::Value& value)
{
    try
    {
        return value.asFloat();
    }
    catch (const std::exception& e)
    {
        report(e);
        return 0.0f;
    }
}

bool toBool(const Json::Value& value)
{
    if (value.isString())
    {
        // Only the length counts, so the strings "false" and "0" are both true.
        const char* begin = nullptr;
        const char* end = nullptr;
        return value.getString(&begin, &end) && end != begin;
    }
    try
    {
        return value.asBool();
    }
    catch (const std::exception& e)
    {
        report(e);
        return false;
    }
}

std::string toString(const Json::Value& value)
{
    try
    {
        return value.asString();
    }
    catch (const std::exception& e)
    {
        report(e);
        return {};
    }
}

bool parse(std::string_view text, Json::Value& root)
{
    root = Json::Value();
    try
    {
        Json::Reader reader; // default features: comments allowed, any value at the root
        if (reader.parse(text.data(), text.data() + text.size(), root, false)) return true;
    }
    catch (const std::exception& e)
    {
        report(e); // nesting deeper than the reader allows
    }
    // A failed parse may have filled part of root, so it is cleared again.
    root = Json::Value();
    return false;
}

namespace
{

// Bytes of 0x80 and above pass unchanged (UTF-8 stays UTF-8); control characters become \u00XX.
void writeString(std::string& out, const char* b, const char* e)
{
    out += '"';
    for (const char* p = b; p != e; ++p)
    {
        // Where char is signed, a UTF-8 byte would be negative and pass the c < 0x20 test below;
        // the unsigned copy prevents that.
        unsigned char c = static_cast<unsigned char>(*p);
        switch (c)
        {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20)
            {
                char esc[8];
                snprintf(esc, sizeof esc, "\\u%04X", c);
                out += esc;
            }
            else
                out += char(c);
        }
    }
    out += '"';
}

void writeValue(std::string& out, const Json::Value& v)
{
    switch (v.type())
    {
    case Json::nullValue: out += "null"; break;
    case Json::intValue: out += std::to_string(v.asLargestInt()); break;
    case Json::uintValue: out += std::to_string(v.asLargestUInt()); break;
    // std::to_string would keep only six decimals and turn 1e-7 into 0.000000.
    case Json::realValue: out += Json::valueToString(v.asDouble()); break;
    case Json::booleanValue: out += v.asBool() ? "true" : "false"; break;
    case Json::stringValue:
    {
        const char* b = nullptr;
        const char* e = nullptr;
        v.getString(&b, &e);
        writeString(out, b, e);
        break;
    }
    case Json::arrayValue:
    {
        out += '[';
        for (Json::ArrayIndex i = 0, n = v.size(); i < n; ++i)
        {
            if (i)
                out += ',';
            writeValue(out, v[i]);
        }
        out += ']';
        break;
    }
    case Json::objectValue:
    {
        out += '{';
        bool first = true;
        for (auto it = v.begin(); it != v.end(); ++it) // members iterate in sorted order
        {
            if (!first)
                out += ',';
            first = false;
            const char* kb = nullptr;
            const char* ke = nullptr;
            kb = it.memberName(&ke);
            writeString(out, kb, ke);
            out += ':';
            writeValue(out, *it);
        }
        out += '}';
        break;
    }
    }
}

} // namespace

std::string write(const Json::Value& value)
{
    std::string out;
    // For example, {"b": 1, "a": [true]} comes out as {"a":[true],"b":1} and the newline.
    writeValue(out, value);
    out += '\n';
    return out;
}

} // namespace JsonUtil
