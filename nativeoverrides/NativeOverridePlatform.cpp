/*
 * Answers a movie's questions about its platform and user, and passes system state changes on to
 * its script object. Questions come in through Call and are answered at once in the call's return
 * value, mostly from the application's delegate, with a fallback when there is none. State changes
 * go the other way: a subscription made in the constructor calls postStateChanged, which queues
 * the script call for later. The queued work and the subscriptions both hold this override's
 * pointer, so the destructor has to end both before the object is released.
 */
#include "nativeoverrides/NativeOverridePlatform.h"

#include "services/GameClock.h"
#include "services/TemporaryStorageManager.h"

#include <string>
#include <string_view>

using Lodestone::Fx::Value;

// The array size must follow the number of entries: one too many does not compile, and one too few
// leaves an entry with null pointers.
const std::array<AbstractNativeOverride::NativeMethod<NativeOverridePlatform>, 9>
    NativeOverridePlatform::kMethods = {{
        {"getPlatformIdNative", &NativeOverridePlatform::getPlatformIdNative},
        {"getTimerNative", &NativeOverridePlatform::getTimerNative},
        {"sendMessageToNativeNative", &NativeOverridePlatform::sendMessageToNativeNative},
        {"needsUserNative", &NativeOverridePlatform::needsUserNative},
        {"getUserNative", &NativeOverridePlatform::getUserNative},
        {"supportsWindowNative", &NativeOverridePlatform::supportsWindowNative},
        {"getCommandLineArgumentsNative", &NativeOverridePlatform::getCommandLineArgumentsNative},
        {"getPlatformFidelityNative", &NativeOverridePlatform::getPlatformFidelityNative},
        {"getPlatformInformationNative", &NativeOverridePlatform::getPlatformInformationNative},
    }};

NativeOverridePlatform::NativeOverridePlatform(NativeOverrideManager* manager, PlayerAppBase* app,
                                               NativeOverrideDelegate* delegate, Lodestone::Fx::Movie* movie,
                                               const Value& objectValue)
    : AbstractNativeOverride(manager, app, delegate, movie, objectValue)
{
    keepObject(objectValue);
    registerMethods(objectValue, kMethods);
    SystemEventManager* events = SystemEventManager::getInstance();
    // The three delegates are owned here through raw pointers and their lambdas capture this, so
    // each needs its remover called and its delete in the destructor.
    fullScreenDelegate = new SystemEventManager::FullScreenStateChangedLambdaDelegate(
        [this](bool state) { postStateChanged("SetFullScreen", state); });
    fullScreenRemover = events->subscribeFullScreenStateChanged(fullScreenDelegate);
    focusDelegate = new SystemEventManager::FocusStateChangedLambdaDelegate(
        [this](bool state) { postStateChanged("FocusStateChanged", state); });
    focusRemover = events->subscribeFocusStateChanged(focusDelegate);
    joystickDelegate = new SystemEventManager::JoystickStateChangedLambdaDelegate(
        [this](bool state) { postStateChanged("HasJoystickConnected", state); });
    joystickRemover = events->subscribeJoystickStateChanged(joystickDelegate);
}

NativeOverridePlatform::~NativeOverridePlatform()
{
    // Order matters: the removers run first so that no event reaches a deleted delegate or queues
    // new work, then removePosts drops what is already queued, and only then is the object those
    // posts use released.
    fullScreenRemover();
    focusRemover();
    joystickRemover();
    delete fullScreenDelegate;
    delete focusDelegate;
    delete joystickDelegate;
    removePosts();
    releaseObject();
}

void NativeOverridePlatform::Call(const Params& params)
{
    dispatch(this, kMethods, params);
}

// The name is captured as a bare pointer and read when the queue runs, so it must outlive the
// call; the callers pass string literals.
void NativeOverridePlatform::postStateChanged(const char* name, bool state)
{
    if (!object.IsObject()) return;
    post(
        [this, name, state]
        {
            // Tested again because the object may have been released, or the movie gone, between
            // queuing and running.
            if (!object.IsObject() || !movie) return;
            Value args[2];
            movie->CreateString(&args[0], name);
            args[1].SetBoolean(state);
            invokeOnObject("onNativeMessageReceived", args, 2);
        });
}

void NativeOverridePlatform::returnString(const Params& params, const std::string& text)
{
    // The text passes as a C string, so it would end at an embedded zero character.
    if (params.pRetVal && movie) movie->CreateString(params.pRetVal, text.c_str());
}

void NativeOverridePlatform::getPlatformIdNative(const Params& params)
{
    returnString(params, delegate ? delegate->getPlatformId() : std::string());
}

void NativeOverridePlatform::getPlatformFidelityNative(const Params& params)
{
    returnString(params, delegate ? delegate->getPlatformFidelity() : std::string());
}

// The cast keeps the low 32 bits: a clock of 4294968796 ms is returned as 1500.
void NativeOverridePlatform::getTimerNative(const Params& params)
{
    // Wraps after 2^32 ms of play, as the script's uint does.
    if (params.pRetVal) params.pRetVal->SetUInt(uint32_t(gameClockMs));
}

void NativeOverridePlatform::sendMessageToNativeNative(const Params& params)
{
    const Value* command = anyArg(params, 0);
    if (!command) return;
    // Only a script string can name a command: the text of a number or an object never matches.
    const char* text = command->GetKind() == Value::Kind_String ? command->GetString() : nullptr;
    // A string_view must not be built from a null pointer, so a non-string argument ends here. The
    // match below is exact and case-sensitive, and other names are ignored.
    if (!text) return;
    const std::string_view name(text);
    // "RecordEvent", "SetPresence", "ShowHelp", "LaunchAccountPicker", "UpdateGameProgress",
    // "ControllerEngaged", "IsInGame", "ShowUser" and "DeveloperConsoleIsVisible" are accepted and have
    // no service behind them on this platform.
    if (name == "ClearTemporaryStorage") TemporaryStorageManager::getInstance()->clear();
}

void NativeOverridePlatform::needsUserNative(const Params& params)
{
    if (params.pRetVal) params.pRetVal->SetBoolean(true);
}

void NativeOverridePlatform::supportsWindowNative(const Params& params)
{
    if (params.pRetVal) params.pRetVal->SetBoolean(true);
}

void NativeOverridePlatform::getUserNative(const Params& params)
{
    const std::string name = delegate ? delegate->getUserDisplayName() : std::string();
    // A missing delegate and an empty display name both give null, so script can test for a user;
    // otherwise it gets an object with the single member displayName.
    if (name.empty())
    {
        if (params.pRetVal) params.pRetVal->SetNull();
        return;
    }
    Json::Value user(Json::objectValue);
    user["displayName"] = name;
    returnJSON(params, user);
}

void NativeOverridePlatform::getCommandLineArgumentsNative(const Params& params)
{
    // Without a delegate script still gets an object, just one with no members.
    returnJSON(params, delegate ? delegate->getCommandLineValues() : Json::Value(Json::objectValue));
}

void NativeOverridePlatform::getPlatformInformationNative(const Params& params)
{
    // Here the fallback is a JSON null instead of the empty object used for the command line.
    returnJSON(params, delegate ? delegate->getPlatformInformation() : Json::Value());
}
