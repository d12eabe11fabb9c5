#pragma once
// "Platform": the machine and the player as a movie asks about them (platform id, fidelity, platform
// information, command-line configuration, the play timer, the signed-in user), one-way messages from
// the movie, and the full-screen, focus and gamepad changes of SystemEventManager passed on as
// "onNativeMessageReceived" (name, state) in the game-thread queue's next run.
//
// The build's facts and the user come from the application through NativeOverrideDelegate.
#include "nativeoverrides/AbstractNativeOverride.h"
#include "services/SystemEventManager.h"

#include <array>

class NativeOverridePlatform final : public AbstractNativeOverride
{
public:
    NativeOverridePlatform(NativeOverrideManager* manager, PlayerAppBase* app,
                           NativeOverrideDelegate* delegate, Lodestone::Fx::Movie* movie,
                           const Lodestone::Fx::Value& objectValue);
    ~NativeOverridePlatform() override;

    void Call(const Params& params) override;
    void update(float) override {}

private:
    void getPlatformIdNative(const Params& params);
    void getTimerNative(const Params& params);
    void sendMessageToNativeNative(const Params& params);
    void needsUserNative(const Params& params);
    void getUserNative(const Params& params);
    void supportsWindowNative(const Params& params);
    void getCommandLineArgumentsNative(const Params& params);
    void getPlatformFidelityNative(const Params& params);
    void getPlatformInformationNative(const Params& params);

    void postStateChanged(const char* name, bool state);
    void returnString(const Params& params, const std::string& text);

    static const std::array<NativeMethod<NativeOverridePlatform>, 9> kMethods;
    SystemEventManager::FullScreenStateChangedLambdaDelegate* fullScreenDelegate;
    SystemEventManager::Remover fullScreenRemover;
    SystemEventManager::FocusStateChangedLambdaDelegate* focusDelegate;
    SystemEventManager::Remover focusRemover;
    SystemEventManager::JoystickStateChangedLambdaDelegate* joystickDelegate;
    SystemEventManager::Remover joystickRemover;
};
