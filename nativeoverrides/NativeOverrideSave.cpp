#include "nativeoverrides/NativeOverrideSave.h"

#include "nativeoverrides/ValueJSONBridge.h"
#include "services/JsonUtil.h"
#include "services/Logger.h"
#include "services/SaveGameManager.h"

#include <functional>
#include <mutex>
#include <string>

using Lodestone::Fx::Value;

// Forwards the save manager's prepare results to its override until the override disowns it. The
// mutex is held while a result is forwarded, so disowning waits for a delivery under way.
class NativeOverrideSave::PrepareListener final : public SaveGameManager::PrepareResultDelegate
{
public:
    explicit PrepareListener(NativeOverrideSave* target) : target(target) {}

    void subscribe(const std::shared_ptr<PrepareListener>& self)
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::function<void()> remover = SaveGameManager::getInstance()->subscribePrepareResult(self);
        // Every remover takes out every entry of this listener; one is enough.
        if (!removeAll) removeAll = std::move(remover);
    }

    void invoke(bool prepared) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (target) target->onPrepareResult(prepared);
    }

    // Only from inside invoke (the mutex is held).
    void unsubscribeWhileDelivering()
    {
        if (removeAll) removeAll();
    }

    void disown()
    {
        std::lock_guard<std::mutex> lock(mutex);
        target = nullptr;
        if (removeAll) removeAll();
    }

private:
    std::mutex mutex;
    NativeOverrideSave* target;
    std::function<void()> removeAll;
};

const std::array<AbstractNativeOverride::NativeMethod<NativeOverrideSave>, 7> NativeOverrideSave::kMethods = {
    {
        {"prepareNative", &NativeOverrideSave::prepareNative},
        {"saveObjectNative", &NativeOverrideSave::saveObjectNative},
        {"loadObjectNative", &NativeOverrideSave::loadObjectNative},
        {"deleteObjectNative", &NativeOverrideSave::deleteObjectNative},
        {"saveSecureStringNative", &NativeOverrideSave::saveObjectNative},
        {"loadSecureStringNative", &NativeOverrideSave::loadObjectNative},
        {"deleteSecureStringNative", &NativeOverrideSave::deleteObjectNative},
    }};

NativeOverrideSave::NativeOverrideSave(NativeOverrideManager* manager, PlayerAppBase* app,
                                       NativeOverrideDelegate* delegate, Lodestone::Fx::Movie* movie,
                                       const Value& objectValue)
    : AbstractNativeOverride(manager, app, delegate, movie, objectValue),
      listener(std::make_shared<PrepareListener>(this))
{
    keepObject(objectValue);
    registerMethods(objectValue, kMethods);
}

NativeOverrideSave::~NativeOverrideSave()
{
    listener->disown();
    removePosts();
    releaseObject();
}

void NativeOverrideSave::Call(const Params& params)
{
    dispatch(this, kMethods, params);
}

void NativeOverrideSave::prepareNative(const Params&)
{
    Logger::print("NativeOverrideSave::prepare()\n");
    listener->subscribe(listener);
    // An already prepared save answers at once, on this thread.
    SaveGameManager::getInstance()->prepare();
}

void NativeOverrideSave::onPrepareResult(bool prepared)
{
    Logger::print("NativeOverrideSave::onPrepareResult(%d)\n", prepared ? 1 : 0);
    // Later results are heard only after the next prepareNative.
    listener->unsubscribeWhileDelivering();
    post([this, prepared] { invokeWithBool("prepareDone", prepared); });
}

void NativeOverrideSave::saveObjectNative(const Params& params)
{
    const char* key = stringArg(params, 0);
    const Value* value = anyArg(params, 1);
    if (!key || !value) return;
    Logger::print("NativeOverrideSave::saveObject(\"%s\")\n", key);
    SaveGameManager::getInstance()->setEntry(key, JsonUtil::write(toJSONValue(*value)));
}

void NativeOverrideSave::loadObjectNative(const Params& params)
{
    const char* key = stringArg(params, 0);
    if (!key) return returnUndefined(params);
    Logger::print("NativeOverrideSave::loadObject(\"%s\")\n", key);
    const std::string text = SaveGameManager::getInstance()->getEntry(key);
    Logger::print("NativeOverrideSave::loadObject parsing entry...\n");
    Json::Value parsed;
    JsonUtil::parse(text, parsed); // text that is not JSON loads as null
    Logger::print("NativeOverrideSave::loadObject parsed.\n");
    Logger::print("NativeOverrideSave::loadObject converting to Lodestone Value...\n");
    returnJSON(params, parsed);
    Logger::print("NativeOverrideSave::loadObject converted.\n");
}

// Kept as the game expects: the entry stays.
void NativeOverrideSave::deleteObjectNative(const Params&) {}
