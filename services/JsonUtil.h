#pragma once
// Lenient JSON access for everything the shell reads: configuration, save files, physics definitions and
// relay messages from servers (untrusted).
//
// The JSON library throws on a wrong type or an out-of-range number; the shell expects the older
// behaviour instead, and no exception may leave a service. So:
// - member of a non-object, element of a non-array, or an absent one: the null value (no message);
// - a conversion that fails prints the library's message to standard error and returns the default
//   (0, false, ""); an integer out of range prints the message and keeps its low 32 bits;
// - a non-empty string converts to true, an empty one to false.
// parse reads with comments allowed and never throws; write is the compact form (members sorted, one
// trailing newline).
#include <json/json.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace JsonUtil
{

const Json::Value& member(const Json::Value& value, std::string_view key);
const Json::Value& element(const Json::Value& value, Json::ArrayIndex index);
bool isMember(const Json::Value& value, std::string_view key);
// A copy of the member, or of the default when there is none.
Json::Value get(const Json::Value& value, std::string_view key, const Json::Value& defaultValue);

int32_t toInt(const Json::Value& value);
uint32_t toUInt(const Json::Value& value);
double toDouble(const Json::Value& value);
float toFloat(const Json::Value& value);
bool toBool(const Json::Value& value);
std::string toString(const Json::Value& value);

// False (and a null root) for text that is not JSON.
bool parse(std::string_view text, Json::Value& root);
std::string write(const Json::Value& value);

} // namespace JsonUtil
