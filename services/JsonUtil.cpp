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
    root = Json::Value();
    return false;
}

std::string write(const Json::Value& value)
{
    Json::FastWriter writer;
    return writer.write(value);
}

} // namespace JsonUtil
