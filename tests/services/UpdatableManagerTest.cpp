/*
 * Checks what an update pass does when the list changes while it runs: each Probe adds its letter
 * to a shared trace and then runs its optional action, so the string shows who was called and in
 * what order.
 */
#include "services/UpdatableManager.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace
{
struct Probe : UpdatableManager::IUpdatable
{
    Probe(std::string& trace, char name) : trace(trace), name(name) {}
    void update(float timeStep) override
    {
        EXPECT_EQ(timeStep, 0.25f);
        trace += name;
        if (action) action();
    }
    std::string& trace;
    char name;
    std::function<void()> action;
};
} // namespace

TEST(UpdatableManager, RemovalDuringThePassStopsLaterCalls)
{
    UpdatableManager m;
    std::string trace;
    Probe a(trace, 'a'), b(trace, 'b'), c(trace, 'c'), d(trace, 'd');
    a.action = [&] { m.remove(&a); }; // removes itself
    b.action = [&] { m.remove(&c); }; // removes one not reached yet
    m.add(&a);
    m.add(&b);
    m.add(&c);
    m.add(&d);
    m.update(0.25f);
    EXPECT_EQ(trace, "abd");
    m.update(0.25f);
    // a and c are gone, so the second pass adds only "bd".
    EXPECT_EQ(trace, "abdbd");
}

TEST(UpdatableManager, AdditionsWaitForTheNextFrameAndDuplicatesCountTwice)
{
    UpdatableManager m;
    std::string trace;
    Probe a(trace, 'a'), n(trace, 'n');
    a.action = [&]
    {
        m.add(&n);
        a.action = nullptr;
    };
    m.add(&a);
    m.add(&a);
    m.update(0.25f);
    EXPECT_EQ(trace, "aa");
    m.update(0.25f);
    // The second pass gives "aa" for the two entries, then n, which was added during the first.
    EXPECT_EQ(trace, "aaaan");
    m.remove(&a); // every occurrence
    m.update(0.25f);
    EXPECT_EQ(trace, "aaaann");
}
