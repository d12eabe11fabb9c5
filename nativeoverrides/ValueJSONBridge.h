#pragma once
// Between script values and JSON, and the small text helpers the overrides share.
//
// toJSONValue visits only the dynamic members of objects (declared class members are not data). A
// graph that reaches an object again on its own path, or nests deeper than the JSON reader accepts,
// is cut there with null. Kinds without a JSON form (wide strings, other kinds) become null.
// toASValue builds script values through the movie: objects and arrays are new, numbers keep their
// JSON kind (integers outside 32 bits keep their low 32 bits, with the JSON library's message on
// standard error), and a string member named exactly "picture" or "drawing" is base64 that becomes a
// flash.utils.ByteArray. Other strings are unmanaged values pointing into the JSON value: they are
// valid only while it lives (the runtime copies them when they are stored in an object or array).
//
// Threading: main thread, except urlEncode, directoryOfPath, base64Decode and getOrCreateUserId,
// which any thread may call.
#include "fx/Movie.h"
#include "fx/Value.h"

#include <json/json.h>

#include <string>

Json::Value toJSONValue(const Lodestone::Fx::Value& value);
Lodestone::Fx::Value& toASValue(Lodestone::Fx::Value& result, Lodestone::Fx::Movie* movie,
                                const Json::Value& json, const std::string& memberName);

// "" for an object without dynamic members, else "?" and name=value pairs joined by "&", each part
// URL-encoded; a value that is not a string is written as its script text.
std::string toQueryString(const Lodestone::Fx::Value& object);
// Letters, digits and "-._~" stay; every other byte becomes "%" and two upper-case hex digits.
std::string urlEncode(const std::string& text);
// The text before the last "/" (or, without one, the last back-slash); the whole text without either.
std::string directoryOfPath(const std::string& path);
// Standard alphabet, no line breaks; decoding stops at "=" or at the first byte outside the alphabet.
std::string base64Decode(const std::string& text);
// The relay's user id for this run: a random version-4 UUID in upper case, made on the first call.
std::string getOrCreateUserId();
