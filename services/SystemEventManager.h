#pragma once
// Window-level state changes for listeners: full screen on or off, focus gained or lost, a gamepad
// present or not. Main thread only; no lock. hasFocus is the last reported focus state (true until the
// first loss) and is read directly.
#include "services/Delegate.h"

class SystemEventManager
{
public:
    class FullScreenStateChangedDelegate
    {
    public:
        virtual void invoke(bool state) = 0;
        virtual ~FullScreenStateChangedDelegate() = default;
    };
    class FocusStateChangedDelegate
    {
    public:
        virtual void invoke(bool state) = 0;
        virtual ~FocusStateChangedDelegate() = default;
    };
    class JoystickStateChangedDelegate
    {
    public:
        virtual void invoke(bool state) = 0;
        virtual ~JoystickStateChangedDelegate() = default;
    };
    using FullScreenStateChangedLambdaDelegate = LambdaDelegate<FullScreenStateChangedDelegate, bool>;
    using FocusStateChangedLambdaDelegate = LambdaDelegate<FocusStateChangedDelegate, bool>;
    using JoystickStateChangedLambdaDelegate = LambdaDelegate<JoystickStateChangedDelegate, bool>;
    using Remover = std::function<void()>;

    static SystemEventManager* getInstance();

    Remover subscribeFullScreenStateChanged(FullScreenStateChangedDelegate* delegate);
    Remover subscribeFocusStateChanged(FocusStateChangedDelegate* delegate);
    Remover subscribeJoystickStateChanged(JoystickStateChangedDelegate* delegate);

    void fullScreenStateChanged(bool fullScreen);
    void focusStateChanged(bool focused);
    void joystickStateChanged(bool connected); // at least one gamepad connected

    bool hasFocus = true;

private:
    DelegateList<FullScreenStateChangedDelegate> fullScreenListeners;
    DelegateList<FocusStateChangedDelegate> focusListeners;
    DelegateList<JoystickStateChangedDelegate> joystickListeners;
};
