#include "nativeoverrides/AbstractNativeOverride.h"

#include "nativeoverrides/NativeOverrideManager.h"
#include "nativeoverrides/ValueJSONBridge.h"
#include "services/GameThreadProcessManager.h"

#include <utility>

using Lodestone::Fx::Value;

void ASUserDataPassThrough::OnDestroy(Lodestone::Fx::Movie*, void*)
{
    SetLastObjectValue(nullptr, nullptr, false);
    // May release the last reference on the override this user data lives in: nothing follows.
    if (delegate) delegate->onASObjectDestroyed();
}

void ASUserDataPassThrough::detach()
{
    Value::ObjectInterface* objectInterface = pLastInterface;
    void* data = pLastData;
    const bool dobj = LastIsDisplayObj;
    delegate = nullptr; // the runtime may tell us OnDestroy while we leave
    SetLastObjectValue(nullptr, nullptr, false);
    if (objectInterface) objectInterface->SetUserData(data, nullptr, dobj);
}

AbstractNativeOverride::AbstractNativeOverride(NativeOverrideManager* manager, PlayerAppBase* app,
                                               NativeOverrideDelegate* delegate, Lodestone::Fx::Movie* movie,
                                               const Value& objectValue)
    : manager(manager), app(app), delegate(delegate), movie(movie), userData(this)
{
    if (!objectValue.IsObject() || !objectValue.Interface) return;
    const bool dobj = objectValue.IsDisplayObject();
    // User data attached before is told its object died: a first override on this object leaves.
    objectValue.Interface->SetUserData(objectValue.GetObjectData(), &userData, dobj);
    userData.SetLastObjectValue(objectValue.Interface, objectValue.GetObjectData(), dobj);
}

AbstractNativeOverride::~AbstractNativeOverride()
{
    removePosts();
    // Only when the object outlives every script function and the manager's list (the manager went
    // first): the object must not keep a pointer into this override.
    if (userData.isBound()) userData.detach();
}

void AbstractNativeOverride::onASObjectDestroyed()
{
    if (manager && manager->removeOverride(this)) Release();
}

void AbstractNativeOverride::registerMethod(const Value& objectValue, const char* name)
{
    if (!movie || !objectValue.IsObject() || !objectValue.Interface) return;
    Value function;
    movie->CreateFunction(&function, this, const_cast<char*>(name));
    objectValue.Interface->SetMember(objectValue.GetObjectData(), name, function,
                                     objectValue.IsDisplayObject());
}

const char* AbstractNativeOverride::stringArg(const Params& params, unsigned index)
{
    if (!params.pArgs || index >= params.ArgCount) return nullptr;
    const Value& arg = params.pArgs[index];
    if (arg.GetKind() != Value::Kind_String) return nullptr;
    return arg.GetString();
}

const Value* AbstractNativeOverride::anyArg(const Params& params, unsigned index)
{
    if (!params.pArgs || index >= params.ArgCount) return nullptr;
    return &params.pArgs[index];
}

void AbstractNativeOverride::returnUndefined(const Params& params)
{
    if (params.pRetVal) params.pRetVal->SetUndefined();
}

void AbstractNativeOverride::returnJSON(const Params& params, const Json::Value& json)
{
    if (!params.pRetVal || !movie) return;
    Value converted;
    toASValue(converted, movie, json, std::string());
    // An unmanaged string points into json, which is gone before the runtime reads the result.
    if (converted.GetKind() == Value::Kind_String && !converted.IsManaged())
        movie->CreateString(params.pRetVal, converted.GetString());
    else
        *params.pRetVal = converted;
}

void AbstractNativeOverride::invokeOnObject(const char* name, const Value* args, unsigned count)
{
    if (!object.IsObject() || !object.Interface) return;
    // The call may make the script release the override's object; the copy keeps it for the call.
    Value target(object);
    target.Interface->Invoke(target.GetObjectData(), nullptr, name, args, count, target.IsDisplayObject());
}

void AbstractNativeOverride::invokeWithBool(const char* name, bool flag)
{
    Value arg;
    arg.SetBoolean(flag);
    invokeOnObject(name, &arg, 1);
}

void AbstractNativeOverride::post(std::function<void()> callable)
{
    GameThreadProcessManager::getInstance()->post(this, std::move(callable));
}

void AbstractNativeOverride::removePosts()
{
    GameThreadProcessManager::getInstance()->removeAll(this);
}
