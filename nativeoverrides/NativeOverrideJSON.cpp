/*
 * Converts in both directions through a Json::Value tree: deserializeNative parses text into one
 * and returns it as script values, and serializeNative builds one from a script value and writes
 * it out as a string.
 */
#include "nativeoverrides/NativeOverrideJSON.h"

#include "nativeoverrides/ValueJSONBridge.h"
#include "services/JsonUtil.h"

#include <string>

using Lodestone::Fx::Value;

const std::array<AbstractNativeOverride::NativeMethod<NativeOverrideJSON>, 2> NativeOverrideJSON::kMethods = {
    {
        {"deserializeNative", &NativeOverrideJSON::deserializeNative},
        {"serializeNative", &NativeOverrideJSON::serializeNative},
    }};

NativeOverrideJSON::NativeOverrideJSON(NativeOverrideManager* manager, PlayerAppBase* app,
                                       NativeOverrideDelegate* delegate, Lodestone::Fx::Movie* movie,
                                       const Value& objectValue)
    : AbstractNativeOverride(manager, app, delegate, movie, objectValue)
{
    registerMethods(objectValue, kMethods);
}

void NativeOverrideJSON::Call(const Params& params)
{
    dispatch(this, kMethods, params);
}

void NativeOverrideJSON::deserializeNative(const Params& params)
{
    const char* text = stringArg(params, 0);
    // A missing text argument answers undefined, while text that cannot be parsed goes on and
    // answers null, so the script can tell the two apart.
    if (!text) return returnUndefined(params);
    Json::Value parsed;
    JsonUtil::parse(text, parsed); // text that is not JSON gives null
    returnJSON(params, parsed);
}

void NativeOverrideJSON::serializeNative(const Params& params)
{
    const Value* value = anyArg(params, 0);
    // The movie is needed because the resulting string is created in it; without one the answer is
    // undefined.
    if (!value || !params.pRetVal || !movie) return returnUndefined(params);
    const std::string text = JsonUtil::write(toJSONValue(*value));
    movie->CreateString(params.pRetVal, text.c_str());
}
