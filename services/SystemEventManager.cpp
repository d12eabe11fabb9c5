/*
 * Passes each window or gamepad change to its own listener list; the subscribe methods return the
 * callable that ends the subscription.
 */
#include "services/SystemEventManager.h"

SystemEventManager* SystemEventManager::getInstance()
{
    static SystemEventManager* instance = new SystemEventManager();
    return instance;
}

SystemEventManager::Remover
SystemEventManager::subscribeFullScreenStateChanged(FullScreenStateChangedDelegate* d)
{
    return fullScreenListeners.subscribe(d);
}

SystemEventManager::Remover SystemEventManager::subscribeFocusStateChanged(FocusStateChangedDelegate* d)
{
    return focusListeners.subscribe(d);
}

SystemEventManager::Remover SystemEventManager::subscribeJoystickStateChanged(JoystickStateChangedDelegate* d)
{
    return joystickListeners.subscribe(d);
}

void SystemEventManager::fullScreenStateChanged(bool fullScreen)
{
    fullScreenListeners.notify(fullScreen);
}

void SystemEventManager::focusStateChanged(bool focused)
{
    // Listeners run before hasFocus changes, so one that reads it inside invoke still sees the
    // previous state and should use its argument for the new one.
    focusListeners.notify(focused);
    hasFocus = focused;
}

void SystemEventManager::joystickStateChanged(bool connected)
{
    joystickListeners.notify(connected);
}
