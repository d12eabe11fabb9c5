/*
 * Checks how SystemEventManager passes full-screen, focus and joystick changes to subscribed
 * delegates. Subscribing takes a pointer to a delegate and returns a remover, a callable that ends
 * the subscription. The listeners append to a trace string or raise a counter, so order, repeats
 * and missed calls all show in one comparison. A delegate has to be unsubscribed before it is
 * deleted, even in the middle of a notification.
 */
#include "services/SystemEventManager.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using Focus = SystemEventManager::FocusStateChangedLambdaDelegate;

TEST(SystemEventManager, DelegatesHearTheirOwnEventWithTheState)
{
    // An upper-case letter stands for true and a lower-case one for false, so "FJjf" is full
    // screen on, joystick on, joystick off, full screen off.
    SystemEventManager m;
    std::string trace;
    SystemEventManager::FullScreenStateChangedLambdaDelegate full([&](bool s) { trace += s ? "F" : "f"; });
    Focus focus([&](bool s) { trace += s ? "C" : "c"; });
    SystemEventManager::JoystickStateChangedLambdaDelegate pad([&](bool s) { trace += s ? "J" : "j"; });
    auto r1 = m.subscribeFullScreenStateChanged(&full);
    auto r2 = m.subscribeFocusStateChanged(&focus);
    auto r3 = m.subscribeJoystickStateChanged(&pad);
    m.fullScreenStateChanged(true);
    m.joystickStateChanged(true);
    m.joystickStateChanged(false);
    m.fullScreenStateChanged(false);
    EXPECT_EQ(trace, "FJjf");

    EXPECT_TRUE(m.hasFocus);
    m.focusStateChanged(false);
    EXPECT_FALSE(m.hasFocus);
    m.focusStateChanged(false); // two reports in a row notify twice
    EXPECT_EQ(trace, "FJjfcc");
    m.focusStateChanged(true);
    EXPECT_TRUE(m.hasFocus);

    r1();
    r1(); // a second call is harmless
    r2();
    r3();
    m.fullScreenStateChanged(true);
    m.focusStateChanged(true);
    m.joystickStateChanged(true);
    // Only the "C" from regaining focus is new; the three events sent after the removers ran add
    // nothing.
    EXPECT_EQ(trace, "FJjfccC");
}

TEST(SystemEventManager, DelegateRemovedDuringANotificationIsNotCalledInIt)
{
    SystemEventManager m;
    std::string trace;
    // The first listener removes and deletes the second (a listener going away in reaction to the event);
    // the notification must not call the deleted delegate.
    auto second = std::make_unique<Focus>([&](bool) { trace += "2"; });
    SystemEventManager::Remover removeSecond;
    std::unique_ptr<Focus> added;
    Focus first(
        [&](bool)
        {
            trace += "1";
            if (second)
            {
                removeSecond();
                second.reset();
                // Subscribed during the notification (possibly at the freed address): waits for the next one.
                added = std::make_unique<Focus>([&](bool) { trace += "n"; });
                m.subscribeFocusStateChanged(added.get());
            }
        });
    Focus third([&](bool) { trace += "3"; });
    auto r1 = m.subscribeFocusStateChanged(&first);
    removeSecond = m.subscribeFocusStateChanged(second.get());
    auto r3 = m.subscribeFocusStateChanged(&third);
    m.focusStateChanged(false);
    // The second listener is gone and the added one has to wait. The next event finds second
    // empty, removes nothing and ends with the added listener, giving "13" and then "13n".
    EXPECT_EQ(trace, "13");
    m.focusStateChanged(true);
    EXPECT_EQ(trace, "1313n");
}

TEST(SystemEventManager, RemoverTakesEveryOccurrence)
{
    SystemEventManager m;
    int calls = 0;
    SystemEventManager::JoystickStateChangedLambdaDelegate pad([&](bool) { ++calls; });
    // The delegate is subscribed twice and called twice per event, yet the remover from the first
    // subscription ends both.
    auto r = m.subscribeJoystickStateChanged(&pad);
    m.subscribeJoystickStateChanged(&pad);
    m.joystickStateChanged(true);
    EXPECT_EQ(calls, 2);
    r();
    m.joystickStateChanged(false);
    EXPECT_EQ(calls, 2);
}
