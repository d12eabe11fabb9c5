/*
 * Drives the physics engine through a small test world and checks when it steps, what its
 * listeners hear, and what becomes of bodies and joints when the world changes. The shared
 * gameClockMs decides whether a step is due, so a test moves that clock first, through
 * World::frame or by hand before calling step and dispatchEvents itself to look between the two.
 * Begin and pre-contact listeners run inside the step; post-contact events and postponed removals
 * wait for the dispatch. Wrappers outlive the Box2D objects behind them, hence the checks for a
 * null getNative.
 */
#include "services/Box2DPhysicsEngine.h"

#include "PhysicsTestWorld.h"
#include "services/Box2DPhysicsBody.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using PhysicsTest::json;
using PhysicsTest::World;

namespace
{

// Subscribes a callable for the test's lifetime.
template <class LambdaDelegate, class Fn>
struct Listener
{
    // The delegate is declared before the remover, so it is already built when its address goes to
    // subscribe. Swapping the two members would hand out a pointer to an object that does not
    // exist yet.
    template <class Subscribe>
    Listener(Subscribe subscribe, Fn fn) : delegate(fn), remover(subscribe(&delegate))
    {
    }
    // Unsubscribes while the delegate is still alive. The engine must exist here too, which is why
    // the tests declare their World before their listeners.
    ~Listener() { remover(); }
    LambdaDelegate delegate;
    IPhysicsEngine::Remover remover;
};

// The listener lives on the heap because the engine is given the delegate's address, which must
// stay fixed while the unique_ptr itself is moved about. Keep the result in a variable: dropping
// it unsubscribes at once.
template <class Fn>
auto onBegin(IPhysicsEngine& e, Fn fn)
{
    return std::make_unique<Listener<IPhysicsEngine::BeginContactLambdaDelegate, Fn>>(
        [&e](auto* d) { return e.subscribeBeginContact(d); }, fn);
}
template <class Fn>
auto onEnd(IPhysicsEngine& e, Fn fn)
{
    return std::make_unique<Listener<IPhysicsEngine::EndContactLambdaDelegate, Fn>>(
        [&e](auto* d) { return e.subscribeEndContact(d); }, fn);
}
// Unlike the other callbacks, fn also takes a PreContactResult, through which it can switch the
// contact off.
template <class Fn>
auto onPre(IPhysicsEngine& e, Fn fn)
{
    return std::make_unique<Listener<IPhysicsEngine::PreContactLambdaDelegate, Fn>>(
        [&e](auto* d) { return e.subscribePreContact(d); }, fn);
}
template <class Fn>
auto onPost(IPhysicsEngine& e, Fn fn)
{
    return std::make_unique<Listener<IPhysicsEngine::PostContactLambdaDelegate, Fn>>(
        [&e](auto* d) { return e.subscribePostContact(d); }, fn);
}

} // namespace

// A step is due once 33 ms have passed since the last one, and time beyond that is dropped. With
// 16 ms frames the step comes at 48 ms and the next at 96 ms, on frame 6; carrying over the extra
// 15 ms would have stepped on frame 5.
TEST(Box2DPhysicsEngine, StepsAtMostOncePerFrameOnTheGameClock)
{
    struct Case
    {
        const char* name;
        double frameMs; // the clock reads the whole milliseconds of i x frameMs after start
        int frames;
        std::vector<int> steppedFrames;
    };
    // At 60 Hz the clock reads 16, 33, 50, 66, 83, 100, 116 and 133 ms, so the even frames lie 33
    // or 34 ms apart.
    const Case cases[] = {
        {"60 Hz frames (16 and 17 ms) step every second frame", 1000.0 / 60.0, 8, {2, 4, 6, 8}},
        {"exact 16 ms frames: 32 ms is not enough", 16.0, 7, {3, 6}},
        {"100 ms frames step once each, no catch-up", 100.0, 4, {1, 2, 3, 4}},
        {"no step before 33 ms after start", 32.0, 1, {}},
        {"a paused clock gives no step", 0.0, 20, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        World w;
        w.frame(500); // time before start does not count
        w.engine.start();
        const uint64_t startMs = gameClockMs;
        std::vector<int> stepped;
        for (int i = 1; i <= c.frames; ++i)
        {
            const uint64_t before = w.engine.getStepCount();
            // The small addend keeps a product that lands a hair under a whole number from being
            // floored to the one below, say 49 instead of 50. Working from the start time each
            // round stops the rounding from adding up.
            const uint64_t now = startMs + uint64_t(std::floor(i * c.frameMs + 1e-9));
            w.frame(now - gameClockMs);
            EXPECT_LE(w.engine.getStepCount() - before, 1u);
            if (w.engine.getStepCount() != before) stepped.push_back(i);
        }
        EXPECT_EQ(stepped, c.steppedFrames);
    }
}

TEST(Box2DPhysicsEngine, NoStepWhilePausedOrWithoutWorld)
{
    World w;
    w.engine.start();
    w.engine.pause();
    w.frame(100);
    EXPECT_EQ(w.engine.getStepCount(), 0u);

    w.engine.destroyWorld();
    w.engine.start(); // a start before init has nothing to step
    w.frame(100);
    EXPECT_EQ(w.engine.getStepCount(), 0u);
}

// One step moves the body by velocity x timestep x timescale, 1 x 0.02 x 0.5 = 0.01. The 33 ms
// frame only makes the step due and has no part in its length.
TEST(Box2DPhysicsEngine, StepLengthIsTimestepTimesTimescale)
{
    World w(R"({"timestepInHz": 0.02, "timescale": 0.5, "gravity": {"x": 0, "y": 0}})");
    EXPECT_FLOAT_EQ(w.engine.getSettings().timeStep, 0.02f); // stored unchanged, not as a rate
    IPhysicsBody* b = w.body(1, R"({"type": 2, "linearVelocity": {"x": 1, "y": 0}})");
    w.engine.start();
    w.frame(33);
    EXPECT_NEAR(b->getPosition().x, 0.01f, 1e-5f);
}

TEST(Box2DPhysicsEngine, SettingsPersistAcrossWorldsAndHostileValuesAreIgnored)
{
    World w(R"({"gravity": {"x": 1, "y": -2}, "velocityIterations": 8, "allowSleep": true})");
    w.engine.init(json("{}"));
    EXPECT_FLOAT_EQ(w.engine.getSettings().gravity.x, 1.0f);
    EXPECT_FLOAT_EQ(w.engine.getWorld()->GetGravity().y, -2.0f);
    EXPECT_EQ(w.engine.getSettings().velocityIterations, 8);
    EXPECT_TRUE(w.engine.getSettings().allowSleep);

    // Each bad value is refused on its own and leaves the earlier one standing: 8 velocity
    // iterations from the first init, and defaults for what was never set here. 1e300 is a valid
    // double but does not fit a float.
    Json::Value hostile = json(R"({"velocityIterations": 2000000000, "positionIterations": -1,
                                   "timescale": -3, "timestepInHz": 1e300, "gravity": {"x": "a"}})");
    // JSON text cannot express NaN, so it is put into the parsed value by hand.
    hostile["gravity"]["y"] = std::numeric_limits<double>::quiet_NaN();
    w.engine.setWorldProperties(hostile);
    EXPECT_EQ(w.engine.getSettings().velocityIterations, 8);
    EXPECT_EQ(w.engine.getSettings().positionIterations, 2);
    EXPECT_FLOAT_EQ(w.engine.getSettings().timescale, 1.0f);
    EXPECT_FLOAT_EQ(w.engine.getSettings().timeStep, 1.0f / 30.0f);
    EXPECT_FLOAT_EQ(w.engine.getSettings().gravity.y, -2.0f);

    // Unlike init, reset gives up the stored settings together with the world and makes no new
    // one.
    w.engine.reset();
    EXPECT_FLOAT_EQ(w.engine.getSettings().gravity.y, -9.8f);
    EXPECT_EQ(w.engine.getWorld(), nullptr);
}

TEST(Box2DPhysicsEngine, InitReplacesTheWorldAndDetachesEveryWrapper)
{
    World w;
    IPhysicsBody* a = w.box(1, 0, 0);
    IPhysicsBody* replaced = w.box(1, 3, 0); // same id: the map entry is replaced, the body stays
    IPhysicsBody* b = w.box(3, 5, 0);
    IPhysicsJoint* j =
        w.engine.createJoint(9, json(R"({"type": "motor", "bodyIdA": 1, "bodyIdB": 3, "id": 9})"));
    ASSERT_NE(j, nullptr);
    // The caller owns the joint wrapper. destroyJoint takes the joint out of the world but does
    // not free the wrapper.
    std::unique_ptr<IPhysicsJoint> ownJoint(j);
    EXPECT_EQ(w.engine.findBody(1), replaced);
    EXPECT_EQ(w.engine.getWorld()->GetBodyCount(), 3);

    w.engine.start();
    w.engine.init(json("{}"));
    EXPECT_FALSE(w.engine.isRunning());
    EXPECT_EQ(w.engine.getWorld()->GetBodyCount(), 0);
    EXPECT_EQ(w.engine.findBody(1), nullptr);
    EXPECT_EQ(w.engine.findJoint(9), nullptr);
    // The first box is no longer in the id map yet must be detached too, so the ids alone are not
    // enough to find the wrappers. A wrapper that kept its pointer would reach freed Box2D memory
    // in these calls.
    for (IPhysicsBody* body : {a, replaced, b})
    {
        EXPECT_EQ(body->getNative(), nullptr);
        body->setType(2); // all harmless now
        body->createFixture(json(R"({"shape": "circle", "radius": 1})"));
        body->applyLinearImpulseToCenter({1, 1});
        EXPECT_TRUE(body->getContacts().empty());
        w.engine.destroyBody(body);
    }
    EXPECT_EQ(j->getNative(), nullptr);
    w.engine.destroyJoint(j);
}

// Box2D's world is locked during a begin-contact callback, so destroyBody works in two parts. The
// id and the wrapper are cut off at once, while the native body stays until the queued
// post-contact events are delivered. Ground and box make 2 bodies during those events, and 1 is
// left afterwards.
TEST(Box2DPhysicsEngine, BodyDestroyedFromBeginContactGoesAfterPostContactEvents)
{
    World w;
    w.ground();
    // A box is 1 unit high and the ground's top lies at 0, so a centre at 0.52 leaves a gap of
    // 0.02 that closes within a few steps.
    IPhysicsBody* box = w.box(1, 0, 0.52f);
    std::vector<std::string> log;
    auto begin = onBegin(w.engine,
                         [&](const Physics::PreContactEvent&)
                         {
                             // A further begin event would find the wrapper already detached;
                             // without this return it would log again and repeat the destroy.
                             if (!box->getNative()) return;
                             log.push_back("begin");
                             w.engine.destroyBody(box);
                             EXPECT_EQ(w.engine.findBody(1), nullptr);
                             EXPECT_EQ(box->getNative(), nullptr);
                             EXPECT_EQ(w.engine.getWorld()->GetBodyCount(), 2); // still in the world
                         });
    auto post =
        onPost(w.engine, [&](const Physics::PostContactEvent&)
               { log.push_back("post bodies=" + std::to_string(w.engine.getWorld()->GetBodyCount())); });
    w.engine.start();
    for (int i = 0; i < 10 && log.empty(); ++i)
        w.frame();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front(), "begin");
    for (size_t i = 1; i < log.size(); ++i)
        EXPECT_EQ(log[i], "post bodies=2");
    EXPECT_EQ(w.engine.getWorld()->GetBodyCount(), 1);
    EXPECT_EQ(w.engine.pendingDestroyCount(), 0u);
}

// Calls step and dispatchEvents separately to open a gap between them. The body waiting for
// removal dies with its world in that gap, so the dispatch must not destroy it a second time.
TEST(Box2DPhysicsEngine, DestroyWorldBetweenStepAndDispatchDropsThePendingDestroy)
{
    World w;
    w.ground();
    IPhysicsBody* box = w.box(1, 0, 0.52f);
    auto begin = onBegin(w.engine, [&](const Physics::PreContactEvent&) { w.engine.destroyBody(box); });
    w.engine.start();
    for (int i = 0; i < 10 && w.engine.pendingDestroyCount() == 0; ++i)
    {
        // The clock must move before step, which takes its timing from there: other tests pass 0
        // as the argument and still get their steps.
        gameClockMs += 33;
        w.engine.step(0.033f);
    }
    ASSERT_EQ(w.engine.pendingDestroyCount(), 1u);
    w.engine.destroyWorld(); // as a movie might in its advance
    w.engine.dispatchEvents();
    EXPECT_EQ(w.engine.pendingDestroyCount(), 0u);
    EXPECT_EQ(w.engine.getWorld(), nullptr);
}

// Listeners run in order of subscription and write to one shared result, so the last answer
// stands.
TEST(Box2DPhysicsEngine, PreContactAnswersDecideTheContact)
{
    struct Case
    {
        const char* name;
        std::vector<bool> answers; // one listener per answer, in subscription order
        bool falls;
    };
    const Case cases[] = {
        {"false lets the bodies pass", {false}, true},
        {"false then true: the last answer wins", {false, true}, false},
        {"no answer keeps the contact", {}, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        World w;
        w.ground();
        IPhysicsBody* box = w.box(1, 0, 0.52f);
        std::vector<std::unique_ptr<
            Listener<IPhysicsEngine::PreContactLambdaDelegate,
                     std::function<void(const Physics::PreContactEvent&, Physics::PreContactResult&)>>>>
            listeners;
        for (bool answer : c.answers)
            listeners.push_back(onPre(
                w.engine, std::function<void(const Physics::PreContactEvent&, Physics::PreContactResult&)>(
                              [answer](const Physics::PreContactEvent&, Physics::PreContactResult& r)
                              { r.enabled = answer; })));
        w.engine.start();
        for (int i = 0; i < 30; ++i)
            w.frame();
        // A box let through keeps falling, while one that is held rests with its centre half a
        // height above the ground, at 0.5.
        if (c.falls)
            EXPECT_LT(box->getPosition().y, -1.0f);
        else
            EXPECT_NEAR(box->getPosition().y, 0.5f, 0.05f);
    }
}

// The pre-contact listener proves that a contact was handled inside a step, so zero posts at that
// point means the events are queued and not absent.
TEST(Box2DPhysicsEngine, PostContactEventsWaitForDispatch)
{
    World w;
    w.ground();
    w.box(1, 0, 0.52f);
    int during = 0, posts = 0;
    bool inStep = false;
    auto pre =
        onPre(w.engine, [&](const Physics::PreContactEvent&, Physics::PreContactResult&) { inStep = true; });
    auto post =
        onPost(w.engine,
               [&](const Physics::PostContactEvent& e)
               {
                   ++posts;
                   during += w.engine.isStepping();
                   // The cross product below is 0 for parallel vectors, so it accepts an impulse
                   // along the normal in either direction.
                   EXPECT_GT(e.pointCount, 0);
                   // The impulse points along the normal.
                   EXPECT_NEAR(e.impulses[0].x * e.normal.y - e.impulses[0].y * e.normal.x, 0.0f, 1e-4f);
               });
    w.engine.start();
    gameClockMs += 33;
    for (int i = 0; i < 10 && !inStep; ++i)
    {
        gameClockMs += 33;
        w.engine.step(0);
    }
    ASSERT_TRUE(inStep);
    EXPECT_EQ(posts, 0);
    const size_t queued = w.engine.postContactEventCount();
    EXPECT_GT(queued, 0u);
    w.engine.dispatchEvents();
    EXPECT_EQ(size_t(posts), queued);
    EXPECT_EQ(during, 0);
}

// Three boxes set apart on the ground put at least three events in the queue before anything is
// dispatched. When the first listener destroys the world, the rest of the queue must be dropped,
// since the bodies it tells of are gone.
TEST(Box2DPhysicsEngine, PostContactListenerThatEndsTheWorldSeesOnlyTheFirstEvent)
{
    World w;
    w.ground();
    w.box(1, -3, 0.52f);
    w.box(3, 0, 0.52f);
    w.box(5, 3, 0.52f);
    w.engine.start();
    for (int i = 0; i < 10 && w.engine.postContactEventCount() < 3; ++i)
    {
        gameClockMs += 33;
        w.engine.step(0);
    }
    ASSERT_GE(w.engine.postContactEventCount(), 3u);
    int seen = 0, second = 0;
    auto first = onPost(w.engine,
                        [&](const Physics::PostContactEvent&)
                        {
                            ++seen;
                            w.engine.destroyWorld();
                        });
    auto other = onPost(w.engine, [&](const Physics::PostContactEvent&) { ++second; });
    w.engine.dispatchEvents();
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(second, 1); // later listeners still hear the current event
    EXPECT_EQ(w.engine.getWorld(), nullptr);
    w.frame();
    EXPECT_EQ(seen, 1);
}

TEST(Box2DPhysicsEngine, ListenerRemovedDuringAnEventIsNotCalledLater)
{
    World w;
    w.ground();
    w.box(1, 0, 0.52f);
    int calls = 0;
    // Declared before the delegate because the lambda refers to it. The subscription below fills
    // it before a step can raise an event.
    IPhysicsEngine::Remover remover;
    IPhysicsEngine::BeginContactLambdaDelegate self(
        [&](const Physics::PreContactEvent&)
        {
            ++calls;
            remover();
        });
    remover = w.engine.subscribeBeginContact(&self);
    w.engine.start();
    for (int i = 0; i < 10; ++i)
        w.frame();
    // Lands on the first box and raises a new begin contact, which would bring calls to 2 if the
    // listener were still registered.
    w.box(3, 0, 2.0f);
    for (int i = 0; i < 20; ++i)
        w.frame();
    EXPECT_EQ(calls, 1);
}

TEST(Box2DPhysicsEngine, RayCastModes)
{
    World w(R"({"gravity": {"x": 0, "y": 0}})");
    w.box(1, 2, 0);
    w.box(3, 4, 0);
    w.box(5, 6, 0);
    struct Case
    {
        const char* mode;
        Physics::Vec2 from, to;
        size_t hits;
    };
    // Modes are matched by their exact text. Text other than the two known modes gives a single
    // hit that need not be the nearest, so only its count is checked. Box2D asserts that a ray has
    // a length, so the last case must be answered without asking it.
    const Case cases[] = {
        {"closest", {0, 0}, {10, 0}, 1}, {"all", {0, 0}, {10, 0}, 3},
        {"Closest", {0, 0}, {10, 0}, 1},                              // another text: the first report
        {"", {0, 0}, {10, 0}, 1},        {"all", {0, 5}, {10, 5}, 0}, // meets nothing
        {"all", {3, 3}, {3, 3}, 0},                                   // a ray of no length
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string("mode \"") + c.mode + "\"");
        const std::vector<RayCastHit> hits = w.engine.rayCast(c.from, c.to, c.mode);
        ASSERT_EQ(hits.size(), c.hits);
        if (std::string(c.mode) == "closest")
        {
            EXPECT_EQ(hits[0].bodyId, 1);
            EXPECT_EQ(hits[0].shapeId, 2);
            EXPECT_NEAR(hits[0].point.x, 1.5f, 1e-4f);
        }
    }
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE(w.engine.rayCast({nan, 0}, {10, 0}, "all").empty());
}

// Destroying a touching body outside a step reports the end of its contact at once, with no frame
// in between. Destroying the world reports nothing, although box 3 still rests on the ground then.
TEST(Box2DPhysicsEngine, RemovingATouchingBodyEndsItsContactsButEndingTheWorldDoesNot)
{
    World w;
    w.ground();
    IPhysicsBody* box = w.box(1, 0, 0.52f);
    w.box(3, 5, 0.52f);
    int ends = 0;
    auto end = onEnd(w.engine,
                     [&](const Physics::PreContactEvent& e)
                     {
                         ++ends;
                         EXPECT_TRUE(e.bodyIdA == 1 || e.bodyIdB == 1);
                     });
    w.engine.start();
    for (int i = 0; i < 10; ++i)
        w.frame();
    ASSERT_EQ(box->getContacts().size(), 1u);
    w.engine.destroyBody(box);
    EXPECT_EQ(ends, 1);
    w.engine.destroyWorld();
    EXPECT_EQ(ends, 1);
}

// The world is locked while the callback runs, so a change meets one of two fates. Creating
// bodies, joints or fixtures, replacing the world and switching type or activity are refused for
// good; moving a body and removing a joint are remembered and carried out by dispatchEvents.
TEST(Box2DPhysicsEngine, WorldChangesInsideTheStepAreDeferredOrRefused)
{
    World w;
    w.ground();
    IPhysicsBody* box = w.box(1, 0, 0.52f);
    IPhysicsBody* other = w.box(3, 5, 0.52f);
    std::unique_ptr<IPhysicsJoint> joint(
        w.engine.createJoint(7, json(R"({"type": "motor", "bodyIdA": 1, "bodyIdB": 3, "id": 7})")));
    ASSERT_NE(joint, nullptr);
    bool done = false;
    auto begin = onBegin(
        w.engine,
        [&](const Physics::PreContactEvent&)
        {
            // Both boxes start at the same height above the ground, so a second begin event is
            // likely; the changes must be tried only once.
            if (done) return;
            done = true;
            EXPECT_EQ(w.engine.createBody(50, json("{}")), nullptr);
            EXPECT_EQ(w.engine.createJoint(9, json(R"({"type": "motor", "bodyIdA": 1, "bodyIdB": 3})")),
                      nullptr);
            w.engine.destroyWorld();
            w.engine.init(json("{}"));
            box->createFixture(json(R"({"shape": "circle", "radius": 1})"));
            box->destroyFixture(2);
            box->setType(0);
            box->setActive(false);
            box->setProperties(json(R"({"active": false, "type": 0, "maskBits": 0})"));
            other->setTransform({20, 20}, 0.5f); // applied after the step
            w.engine.destroyJoint(joint.get());  // removed after the step
            // The wrapper drops its pointer after the removal was requested, so the engine has to
            // remember the joint itself and cannot read it from the wrapper later.
            joint->detach();
        });
    w.engine.start();
    for (int i = 0; i < 10 && !done; ++i)
    {
        gameClockMs += 33;
        w.engine.step(0);
    }
    ASSERT_TRUE(done);
    ASSERT_NE(w.engine.getWorld(), nullptr);
    EXPECT_EQ(w.engine.getWorld()->GetBodyCount(), 3);
    EXPECT_EQ(w.fixtureCount(box), 1u);
    EXPECT_TRUE(box->getNative()->IsEnabled());
    EXPECT_EQ(box->getNative()->GetType(), b2_dynamicBody);
    EXPECT_EQ(box->getNative()->GetFixtureList()->GetFilterData().maskBits, 0xFFFF);
    // Between step and dispatch the move is still pending and the joint is still in the world,
    // though its id can no longer be found.
    EXPECT_NEAR(other->getPosition().x, 5.0f, 0.01f);
    EXPECT_EQ(w.engine.getWorld()->GetJointCount(), 1);
    EXPECT_EQ(w.engine.findJoint(7), nullptr);
    w.engine.dispatchEvents();
    EXPECT_EQ(w.engine.getWorld()->GetJointCount(), 0);
    EXPECT_FLOAT_EQ(other->getPosition().x, 20.0f);
    EXPECT_FLOAT_EQ(other->getAngle(), 0.5f);
}

// Box2D destroys a body's joints along with the body, without a call to destroyJoint. The wrapper
// must learn of it or it would keep a pointer to freed memory.
TEST(Box2DPhysicsEngine, JointRemovedWithItsBodyIsDetached)
{
    World w;
    IPhysicsBody* a = w.box(1, 0, 0);
    w.box(3, 2, 0);
    std::unique_ptr<IPhysicsJoint> j(
        w.engine.createJoint(9, json(R"({"type": "motor", "bodyIdA": 1, "bodyIdB": 3, "id": 9})")));
    ASSERT_NE(j, nullptr);
    w.engine.destroyBody(a);
    EXPECT_EQ(j->getNative(), nullptr);
    EXPECT_EQ(w.engine.findJoint(9), nullptr);
    w.engine.destroyJoint(j.get()); // nothing left to remove
    EXPECT_EQ(w.engine.getWorld()->GetJointCount(), 0);
}
