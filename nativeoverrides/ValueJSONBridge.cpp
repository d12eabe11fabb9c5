/*
 * Converts script values to JSON and back, and holds small text helpers. On the way out, convert
 * handles plain kinds itself and passes containers to convertContainer, whose visitors call
 * convert again for what they visit; they share one ConversionPath, which stops cycles and
 * excessive depth. On the way back, toASValue calls itself for nested JSON and builds containers
 * through the movie. Among the helpers, toQueryString relies on urlEncode, toASValue on
 * base64Decode, and getOrCreateUserId keeps its id in a static guarded by a mutex.
 */
#include "nativeoverrides/ValueJSONBridge.h"

#include "services/JsonUtil.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <mutex>
#include <random>
#include <vector>

using Lodestone::Fx::Value;

namespace
{

// The JSON reader reads at most this many nested arrays and objects: deeper script data could not be
// read back anyway.
constexpr size_t kMaxDepth = 999;

// The objects on the path from the root to the value being converted.
struct ConversionPath
{
    std::vector<const void*> objects;
};

Json::Value convert(const Value& value, ConversionPath& path);

class JSONObjectVisitor final : public Value::ObjectInterface::ObjVisitor
{
public:
    explicit JSONObjectVisitor(ConversionPath& path) : json(Json::objectValue), path(path) {}
    bool IncludeDeclaredMembers() const override { return false; }
    void Visit(const char* name, const Value& value) override { json[name] = convert(value, path); }

    Json::Value json;

private:
    ConversionPath& path;
};

class JSONArrayVisitor final : public Value::ObjectInterface::ArrVisitor
{
public:
    explicit JSONArrayVisitor(ConversionPath& path) : json(Json::arrayValue), path(path) {}
    void Visit(uint32_t index, const Value& value) override
    {
        json[Json::ArrayIndex(index)] = convert(value, path);
    }

    Json::Value json;

private:
    ConversionPath& path;
};

// Only ancestors are on the path, so an object that appears twice side by side is written out
// twice, while one that contains itself becomes null at the inner place. With 999 containers open,
// the next one is null. The push must be matched by the pop below, otherwise a later sibling could
// be mistaken for a cycle.
Json::Value convertContainer(const Value& value, ConversionPath& path)
{
    const void* data = value.GetObjectData();
    if (!value.Interface || path.objects.size() >= kMaxDepth ||
        std::find(path.objects.begin(), path.objects.end(), data) != path.objects.end())
        return Json::Value();
    path.objects.push_back(data);
    Json::Value result;
    if (value.GetKind() == Value::Kind_Array)
    {
        JSONArrayVisitor visitor(path);
        value.Interface->VisitElements(value.GetObjectData(), &visitor, 0, -1);
        result.swap(visitor.json);
    }
    else
    {
        JSONObjectVisitor visitor(path);
        value.Interface->VisitMembers(value.GetObjectData(), &visitor);
        result.swap(visitor.json);
    }
    path.objects.pop_back();
    return result;
}

Json::Value convert(const Value& value, ConversionPath& path)
{
    switch (value.GetKind())
    {
    case Value::Kind_Boolean:
        return Json::Value(value.GetBool());
    case Value::Kind_Int:
        return Json::Value(value.GetInt());
    case Value::Kind_UInt:
        return Json::Value(value.GetUInt());
    case Value::Kind_Number:
        return Json::Value(value.GetNumber());
    case Value::Kind_String:
    {
        const char* text = value.GetString();
        // A string value without text becomes an empty JSON string, since a null pointer must not
        // reach the Json::Value constructor.
        return Json::Value(text ? text : "");
    }
    case Value::Kind_Array:
    case Value::Kind_Object:
    case Value::Kind_DisplayObject:
    case Value::Kind_Closure:
        return convertContainer(value, path);
    default: // undefined, null, wide strings and anything unknown
        return Json::Value();
    }
}

bool isByteArrayMember(const std::string& name)
{
    return name == "picture" || name == "drawing";
}

// Builds the text while the members are visited: a = 1 followed by b = "x y" gives ?a=1&b=x%20y.
// Nothing is added without a visit, so a lone "?" cannot appear.
class QueryStringVisitor final : public Value::ObjectInterface::ObjVisitor
{
public:
    bool IncludeDeclaredMembers() const override { return false; }
    void Visit(const char* name, const Value& value) override
    {
        text += first ? '?' : '&';
        first = false;
        text += urlEncode(name);
        text += '=';
        const char* s = value.GetString();
        text += urlEncode(s ? std::string(s) : std::string(value.ToString().ToCStr()));
    }

    bool first = true;
    std::string text;
};

// The index of c in the standard alphabet (A-Z, a-z, 0-9, "+", "/"), -1 outside it.
int base64Index(unsigned char c)
{
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Marks the id as not yet made. A generated id has 36 characters, so it can never equal this text.
constexpr char kUserIdPlaceholder[] = "CONSOLEUDID_PS3";

// Sixteen bytes from the system's random source; a clock-seeded generator only if it has none.
void randomBytes(uint8_t (&bytes)[16])
{
    try
    {
        std::random_device device;
        for (int i = 0; i < 16; i += 4)
        {
            uint32_t r = device();
            for (int k = 0; k < 4; ++k)
                bytes[i + k] = uint8_t(r >> (8 * k));
        }
        return;
    }
    catch (const std::exception&)
    {
    }
    std::mt19937_64 generator(uint64_t(std::chrono::high_resolution_clock::now().time_since_epoch().count()));
    // The fallback writes all sixteen bytes again, including those filled before the device threw.
    for (uint8_t& b : bytes)
        b = uint8_t(generator());
}

} // namespace

Json::Value toJSONValue(const Value& value)
{
    ConversionPath path;
    return convert(value, path);
}

// Fills result in place and returns the same reference. memberName matters only for strings, where
// it selects the byte array form. If the movie yields no usable object, result stays as the movie
// left it and the contents are skipped.
Value& toASValue(Value& result, Lodestone::Fx::Movie* movie, const Json::Value& json,
                 const std::string& memberName)
{
    switch (json.type())
    {
    case Json::nullValue:
        result.SetNull();
        break;
    case Json::intValue:
        result.SetInt(JsonUtil::toInt(json));
        break;
    case Json::uintValue:
        result.SetUInt(JsonUtil::toUInt(json));
        break;
    case Json::realValue:
        result.SetNumber(json.asDouble());
        break;
    case Json::booleanValue:
        result.SetBoolean(json.asBool());
        break;
    case Json::stringValue:
        if (isByteArrayMember(memberName))
        {
            movie->CreateObject(&result, "flash.utils.ByteArray", nullptr, 0);
            if (result.IsObject() && result.Interface)
            {
                std::string bytes = base64Decode(json.asString());
                result.Interface->WriteToByteArray(
                    result.GetObjectData(), reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
            }
        }
        else
            result.SetString(json.asCString());
        break;
    case Json::arrayValue:
    {
        movie->CreateArray(&result);
        if (!result.IsObject() || !result.Interface) break;
        const Json::ArrayIndex size = json.size();
        result.Interface->SetArraySize(result.GetObjectData(), size);
        const std::string noName;
        for (Json::ArrayIndex i = 0; i < size; ++i)
        {
            Value element;
            // Elements get no member name, so strings in an array stored under "picture" stay
            // strings and are not decoded.
            toASValue(element, movie, json[i], noName);
            result.Interface->SetElement(result.GetObjectData(), i, element);
        }
        break;
    }
    case Json::objectValue:
    {
        movie->CreateObject(&result, nullptr, nullptr, 0);
        if (!result.IsObject() || !result.Interface) break;
        // Members come in ascending byte order of their names.
        for (auto it = json.begin(); it != json.end(); ++it)
        {
            const std::string name = it.name();
            Value member;
            toASValue(member, movie, *it, name);
            result.Interface->SetMember(result.GetObjectData(), name.c_str(), member,
                                        result.IsDisplayObject());
        }
        break;
    }
    }
    return result;
}

std::string toQueryString(const Value& object)
{
    if (!object.IsObject() || !object.Interface) return std::string();
    QueryStringVisitor visitor;
    object.Interface->VisitMembers(object.GetObjectData(), &visitor);
    return visitor.text;
}

std::string urlEncode(const std::string& text)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    // The bytes are taken as unsigned so that c >> 4 stays within 0 to 15 for bytes from 0x80 up.
    // The UTF-8 pair C3 A9 becomes %C3%A9.
    for (unsigned char c : text)
    {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                           c == '-' || c == '.' || c == '_' || c == '~';
        if (plain)
            out += char(c);
        else
        {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string directoryOfPath(const std::string& path)
{
    // A forward slash wins even when a back-slash stands after it: C:\a/b\c is cut to C:\a. A path
    // such as /x gives the empty text.
    size_t cut = path.rfind('/');
    if (cut == std::string::npos) cut = path.rfind('\\');
    if (cut == std::string::npos) return path;
    return path.substr(0, cut);
}

// Each character carries six bits, so four of them make three bytes: TWFu gives 19, 22, 5, 46 and
// from these 77, 97, 110, which is Man. The masks drop the high bits that already went into the
// byte before.
std::string base64Decode(const std::string& text)
{
    std::string out;
    out.reserve(text.size() / 4 * 3 + 2);
    int group[4];
    int filled = 0;
    for (unsigned char c : text)
    {
        const int v = base64Index(c);
        if (v < 0) break; // "=" and every byte outside the alphabet end the input
        group[filled++] = v;
        if (filled == 4)
        {
            out += char(((group[0] << 2) | (group[1] >> 4)) & 0xFF);
            out += char(((group[1] << 4) | (group[2] >> 2)) & 0xFF);
            out += char(((group[2] << 6) | group[3]) & 0xFF);
            filled = 0;
        }
    }
    // A short last group still holds whole bytes: two characters give one byte (TQ gives M), three
    // give two (TWE gives Ma). A single left-over character has only six bits and is dropped.
    if (filled >= 2) out += char(((group[0] << 2) | (group[1] >> 4)) & 0xFF);
    if (filled == 3) out += char(((group[1] << 4) | (group[2] >> 2)) & 0xFF);
    return out;
}

std::string getOrCreateUserId()
{
    static std::mutex mutex;
    static std::string id = kUserIdPlaceholder;
    // Held over both the check and the creation, so threads that call at once for the first time
    // get the same id.
    std::lock_guard<std::mutex> lock(mutex);
    if (id != kUserIdPlaceholder) return id;
    uint8_t bytes[16];
    randomBytes(bytes);
    // The high half of byte 6 is the version, 4, and the top two bits of byte 8 are the variant,
    // binary 10, so the first digit of the fourth group is 8, 9, A or B.
    bytes[6] = uint8_t((bytes[6] & 0x0F) | 0x40);
    bytes[8] = uint8_t((bytes[8] & 0x3F) | 0x80);
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    for (int i = 0; i < 16; ++i)
    {
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += kHex[bytes[i] >> 4];
        text += kHex[bytes[i] & 15];
    }
    id = text;
    return id;
}
