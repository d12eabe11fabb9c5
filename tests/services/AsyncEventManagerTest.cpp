// test-options: tsan
#include "services/AsyncEventManager.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

namespace
{
// Exercises an event queue in which post only stores an event and dispatch hands the stored batch
// to the listeners subscribed to its id and name. Recorder logs each delivery as one string and
// then runs an optional hook, which lets a test post from inside a delivery. The last test posts
// from several threads while the main thread alone dispatches, so the recorders need no lock.
struct Recorder : AsyncEventManagerListener
{
    std::vector<std::string> seen; // "name:payload"
    std::function<void(const std::string&)> onEvent;
    void handleEvent(const std::string& name, const std::string& payload) override
    {
        seen.push_back(name + ":" + payload);
        if (onEvent) onEvent(name);
    }
};
} // namespace

TEST(AsyncEventManager, DeliversInPostingOrderToExactlyMatchingSubscriptions)
{
    AsyncEventManager m;
    Recorder a, b;
    m.subscribe(1, "Message", &a);
    m.subscribe(1, "Close", &a);
    m.subscribe(2, "Message", &b);
    m.dispatch(); // nothing pending: nobody called

    m.post(1, "Message", "m1");
    m.post(2, "Message", "for b");
    m.post(1, "Close", "c1");
    m.post(1, "Message", "m2");
    m.post(1, "message", "case differs");
    // The explicit length keeps the zero byte and the x after it. A comparison that stopped at the
    // zero byte would wrongly match "Message".
    m.post(1, std::string("Message\0x", 9), "longer name");
    m.post(1, "Messag", "shorter name");
    m.post(3, "Message", "nobody");
    m.dispatch();
    EXPECT_EQ(a.seen, (std::vector<std::string>{"Message:m1", "Close:c1", "Message:m2"}));
    EXPECT_EQ(b.seen, (std::vector<std::string>{"Message:for b"}));

    m.dispatch(); // the batch is gone
    EXPECT_EQ(a.seen.size(), 3u);
}

TEST(AsyncEventManager, DoubleSubscriptionDeliversTwiceUntilOneUnsubscribe)
{
    AsyncEventManager m;
    Recorder a;
    m.subscribe(7, "E", &a);
    m.subscribe(7, "E", &a);
    m.post(7, "E", "x");
    m.dispatch();
    EXPECT_EQ(a.seen.size(), 2u);
    // Takes away one of the two subscriptions: x arrived twice, y arrives once and makes three,
    // and z, after the second unsubscribe, adds nothing.
    m.unsubscribe(7, "E");
    m.unsubscribe(7, "other"); // not subscribed: silent
    m.post(7, "E", "y");
    m.dispatch();
    EXPECT_EQ(a.seen.size(), 3u);
    m.unsubscribe(7, "E");
    m.post(7, "E", "z");
    m.dispatch();
    EXPECT_EQ(a.seen.size(), 3u);
}

TEST(AsyncEventManager, PayloadWithZeroBytesArrivesWhole)
{
    AsyncEventManager m;
    Recorder a;
    m.subscribe(1, "Bin", &a);
    // The length of 6 is needed, as a string built from the bare literal would end after "a".
    const std::string payload("a\0b\0\0c", 6);
    m.post(1, "Bin", payload);
    m.dispatch();
    ASSERT_EQ(a.seen.size(), 1u);
    EXPECT_EQ(a.seen[0], "Bin:" + payload);
}

TEST(AsyncEventManager, EventPostedByAListenerArrivesInTheNextDispatch)
{
    AsyncEventManager m;
    Recorder a;
    a.onEvent = [&](const std::string& name)
    {
        // Runs during dispatch. "Second" already has a subscriber by then, so its absence after
        // the first dispatch shows that new posts wait for the next batch.
        if (name == "First") m.post(1, "Second", "later");
    };
    m.subscribe(1, "First", &a);
    m.subscribe(1, "Second", &a);
    m.post(1, "First", "now");
    m.dispatch();
    EXPECT_EQ(a.seen, (std::vector<std::string>{"First:now"}));
    m.dispatch();
    EXPECT_EQ(a.seen, (std::vector<std::string>{"First:now", "Second:later"}));
}

TEST(AsyncEventManager, PostsFromOtherThreadsAreNotLostAndKeepTheirOrder)
{
    constexpr int kThreads = 4, kPosts = 2000;
    AsyncEventManager m;
    // Each thread posts under its own id to its own recorder, since order is checked only within
    // one thread.
    Recorder r[kThreads];
    for (int t = 0; t < kThreads; ++t)
        m.subscribe(t, "N", &r[t]);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(
            [&m, t]
            {
                for (int i = 0; i < kPosts; ++i)
                    m.post(t, "N", std::to_string(i));
            });
    // These dispatches overlap with the posting threads; whatever they do not catch is delivered
    // by the one after the join.
    for (int i = 0; i < 50; ++i)
        m.dispatch();
    for (std::thread& th : threads)
        th.join();
    m.dispatch();
    for (int t = 0; t < kThreads; ++t)
    {
        // Stops the test on a wrong count, before the loop below indexes past the end.
        ASSERT_EQ(r[t].seen.size(), size_t(kPosts));
        for (int i = 0; i < kPosts; ++i)
            ASSERT_EQ(r[t].seen[i], "N:" + std::to_string(i));
    }
}
