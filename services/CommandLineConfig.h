#pragma once
// The bnt.config key=value pairs of the command line as one JSON object, each value typed by its look:
// all digits -> integer (when it fits 32 bits), a whole number text -> real (single precision),
// "true"/"false" -> boolean, anything else -> string. Filled once on the main thread during start-up;
// read-only afterwards.
#include <json/json.h>

#include <string>
#include <vector>

class CommandLineConfig
{
public:
    void init(const std::vector<std::string>& pairs);

    Json::Value get(const std::string& key, const Json::Value& defaultValue) const;
    // The value as text: numbers and booleans in their JSON spelling, "" for arrays and objects.
    std::string getString(const std::string& key, const Json::Value& defaultValue) const;

    const Json::Value& values() const { return root; }

private:
    Json::Value root{Json::objectValue};
};
