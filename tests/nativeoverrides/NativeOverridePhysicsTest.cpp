/*
 * Drives the script-side physics objects through a fake script runtime, and checks both what
 * reaches the script and what happens in the Box2D world behind it. A test creates objects by name
 * through the override manager, calls their native methods with script values, runs player frames,
 * then reads the calls the runtime recorded or asks the engine directly. The engine and the game
 * clock outlive a single test, so the fixture resets both before and after. Tests start the world
 * first, then make bodies, then the joints that name those bodies by id.
 */
#include "nativeoverrides/NativeOverridePhysics.h"

#include "nativeoverrides/NativeOverrideManager.h"
#include "nativeoverrides/NativeOverridePhysicsBody.h"
#include "nativeoverrides/ValueJSONBridge.h"
#include "services/Box2DPhysicsEngine.h"
#include "services/GameClock.h"
#include "services/JsonUtil.h"
#include "tests/kernel/KernelFixture.h"
#include "tests/nativeoverrides/FakeScriptRuntime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace FakeScript;

namespace
{

class PhysicsOverrides : public LsTest::KernelFixture
{
protected:
    void SetUp() override
    {
        LsTest::KernelFixture::SetUp();
        engine = Box2DPhysicsEngine::getInstance();
        // The engine is one shared instance, so a world, settings or bodies left by an earlier
        // test would otherwise be visible here.
        engine->reset();
        gameClockMs = 0;
        runtime = std::make_unique<Runtime>();
        movie = std::make_unique<FakeMovie>(*runtime);
        manager = std::make_unique<NativeOverrideManager>(nullptr, nullptr);
    }
    void TearDown() override
    {
        // A handler may hold references to locals of the test body, which are gone by now. A test
        // that stops at a failed ASSERT never reaches its own clearing line, so it is cleared here
        // before anything is torn down.
        runtime->onInvoke = nullptr;
        manager.reset();
        runtime.reset();
        movie.reset();
        engine->reset();
        gameClockMs = 0;
        LsTest::KernelFixture::TearDown();
    }

    // A script value built from JSON text, as a movie would write the object.
    Value script(const std::string& text)
    {
        Json::Value json;
        // An EXPECT, because gtest allows ASSERT only in functions that return void. Text that
        // fails to parse is shown in the failure message.
        EXPECT_TRUE(JsonUtil::parse(text, json)) << text;
        Value converted;
        toASValue(converted, movie.get(), json, std::string());
        return converted;
    }
    // Creates an override on a fresh script object and returns that object, which is then used
    // both to call native methods and to pick out its recorded calls. The count check catches a
    // name that yields no override at the point of creation. No ctorNative is called here, which
    // lets a test leave it out on purpose.
    Value service(const char* name)
    {
        Value object = movie->object();
        const size_t before = manager->getOverrides().size();
        manager->createOverride(textValue(name), movie.get(), object);
        EXPECT_EQ(manager->getOverrides().size(), before + 1) << name;
        return object;
    }
    // A running world with its contact calls subscribed.
    Value startWorld(const std::string& settings = "{}")
    {
        Value world = service("Physics");
        runtime->call(world, "ctorNative", {});
        runtime->call(world, "startupNative", {script(settings)});
        // startupNative leaves the engine not running, so without this call no frame would move a
        // body or report one.
        runtime->call(world, "resumeNative", {});
        return world;
    }
    // Makes a body from its id and definition, then adds each shape with a call of its own. An
    // empty list gives a body without shapes, which the joint tests use.
    Value body(int32_t id, const std::string& definition, const std::vector<std::string>& shapes)
    {
        Value b = service("PhysicsBody");
        runtime->call(b, "ctorNative", {intValue(id), script(definition)});
        for (const std::string& shape : shapes)
            runtime->call(b, "addShapeNative", {script(shape)});
        return b;
    }
    // Names no type, so the body stays static and never reports onUpdate. Body 2 with shape 21 is
    // what the contact tests look for.
    Value ground()
    {
        return body(2, "{}", {R"({"shape": "edge", "vertex1": {"x": -20, "y": 0},
                                                "vertex2": {"x": 20, "y": 0}, "id": 21})"});
    }
    Value ball(float y)
    {
        // Type 2 is b2_dynamicBody. With radius 0.5 and the ground at height 0 the ball rests at y
        // = 0.5, so a start at 0.55 leaves a gap of 0.05 that closes within a few frames.
        return body(1, R"({"type": 2, "position": {"x": 0, "y": )" + std::to_string(y) + "}}",
                    {R"({"shape": "circle", "radius": 0.5, "id": 11})"});
    }
    Value box(int32_t id, float y)
    {
        // The shape id follows from the body id, so box 5 carries shape 51. The sides are 1 long
        // and centred on the body, so y = 0.5 puts the box exactly on the ground.
        return body(id, R"({"type": 2, "position": {"x": 0, "y": )" + std::to_string(y) + "}}",
                    {R"({"shape": "polygon", "count": 4, "id": )" + std::to_string(id * 10 + 1) +
                     R"(, "points": [{"x": -0.5, "y": -0.5}, {"x": 0.5, "y": -0.5}, {"x": 0.5, "y": 0.5},
                                     {"x": -0.5, "y": 0.5}]})"});
    }

    // One player frame: step, the overrides' updates, (the movie's advance), dispatch.
    void frame(uint64_t ms = 33)
    {
        // Milliseconds go to the clock and seconds to the engine and the overrides: the default 33
        // becomes 0.033. The updates come after the step, so they report where the step left each
        // body.
        gameClockMs += ms;
        engine->step(ms / 1000.0f);
        manager->updateOverrides(ms / 1000.0f, movie.get());
        engine->dispatchEvents();
    }
    // Counts recorded calls by name, for one script object or, without a target, for all of them.
    // It reads a log already taken from the runtime, so several counts can be made on the same
    // frames.
    size_t calls(const std::vector<Invocation>& invocations, const std::string& name,
                 const Value* target = nullptr)
    {
        size_t n = 0;
        for (const Invocation& i : invocations)
            n += i.name == name && (!target || i.target == Runtime::obj(*target));
        return n;
    }
    // Accepts both numeric kinds of script value, since a whole number may arrive as an Int.
    // Another kind fails the expectation.
    double number(const Value& v)
    {
        if (v.GetKind() == Value::Kind_Int) return v.GetInt();
        EXPECT_EQ(v.GetKind(), Value::Kind_Number);
        return v.GetNumber();
    }
    unsigned size(const Value& array) { return array.Interface->GetArraySize(array.GetObjectData()); }
    Value element(const Value& array, unsigned i)
    {
        Value out;
        array.Interface->GetElement(array.GetObjectData(), i, &out);
        return out;
    }

    // Not owned: this is the shared instance, which is reset but never deleted.
    Box2DPhysicsEngine* engine = nullptr;
    std::unique_ptr<Runtime> runtime;
    std::unique_ptr<FakeMovie> movie;
    std::unique_ptr<NativeOverrideManager> manager;
};

// Subscription comes with ctorNative and not with creation, and it is per object: three Physics
// objects share one engine, and the two that called it hear the same contacts.
TEST_F(PhysicsOverrides, ContactCallsNeedCtorNativeAndReachEverySubscriber)
{
    Value silent = service("Physics"); // never calls ctorNative
    Value world = startWorld();
    runtime->call(world, "ctorNative", {}); // a second call does not double the calls
    Value other = service("Physics");
    runtime->call(other, "ctorNative", {});
    ground();
    ball(0.55f);
    for (int i = 0; i < 10; ++i)
        frame();
    const std::vector<Invocation> log = runtime->takeInvocations();
    EXPECT_EQ(calls(log, "onBeginCollision", &silent), 0u);
    EXPECT_EQ(calls(log, "onBeginCollision", &world), 1u);
    EXPECT_EQ(calls(log, "onBeginCollision", &other), 1u);
    // The begin call comes once for each contact, while the pre and post calls repeat with the
    // solver steps for as long as the bodies touch. Their number depends on the stepping, so the
    // two subscribers are compared with each other and not with a fixed count.
    EXPECT_GT(calls(log, "onPreCollision", &world), 1u);
    EXPECT_EQ(calls(log, "onPreCollision", &world), calls(log, "onPreCollision", &other));
    EXPECT_EQ(calls(log, "onPostCollision", &world), calls(log, "onPostCollision", &other));

    for (const Invocation& i : log)
        if (i.name == "onBeginCollision" && i.target == Runtime::obj(world))
        {
            ASSERT_EQ(i.args.size(), 7u);
            // Which body Box2D lists first is not something to rely on, so the expected ids are
            // chosen from the body id in args[1]. The order is shape, body, shape, body: with the
            // ball first that is 11, 1, 21, 2.
            const bool ballFirst = i.args[1].GetInt() == 1;
            EXPECT_EQ(i.args[0].GetInt(), ballFirst ? 11 : 21);
            EXPECT_EQ(i.args[2].GetInt(), ballFirst ? 21 : 11);
            EXPECT_EQ(i.args[3].GetInt(), ballFirst ? 2 : 1);
            // The normal is vertical here, and its sign depends on which body comes first, so only
            // the size is checked.
            EXPECT_NEAR(std::fabs(number(i.args[5])), 1.0, 1e-4);
            EXPECT_EQ(size(i.args[6]), 2u); // one point: x and y
        }
        else if (i.name == "onPostCollision")
        {
            ASSERT_EQ(i.args.size(), 8u);
            // The post call adds an eighth argument, an array as long as the array of point
            // coordinates, so it also has two numbers per point.
            EXPECT_EQ(size(i.args[7]), size(i.args[6]));
        }
}

// Only a Boolean false switches the contact off. The Number 0 and a missing answer both keep it,
// so the answer is not converted to a Boolean.
TEST_F(PhysicsOverrides, PreCollisionAnswerDecidesTheContact)
{
    struct Case
    {
        const char* name;
        Value answer;
        bool falls;
    };
    const Case cases[] = {
        {"false lets the bodies pass", boolValue(false), true},
        {"true keeps the contact", boolValue(true), false},
        {"a Number keeps the contact", numberValue(0), false},
        {"no answer keeps the contact", undefinedValue(), false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        engine->reset();
        gameClockMs = 0;
        // The handler reads the current case by reference, so it is cleared before the loop moves
        // on. Calls made without a place for an answer pass a null result, hence the check.
        runtime->onInvoke = [&](const Invocation& call, Value* result)
        {
            if (call.name == "onPreCollision" && result) *result = c.answer;
        };
        Value world = startWorld();
        ground();
        Value b = ball(0.55f);
        // Thirty frames are 0.99 s. A ball that passes the ground falls nearly 5 units in that
        // time and ends far below -1, while a ball that is held rests with its centre at 0.5.
        for (int i = 0; i < 30; ++i)
            frame();
        // Zero fails both checks below, so a case in which no report arrives cannot pass by
        // accident.
        float y = 0;
        runtime->takeInvocations();
        frame(); // one more report
        for (const Invocation& i : runtime->takeInvocations())
            if (i.name == "onUpdate") y = float(number(i.args[1]));
        if (c.falls)
            EXPECT_LT(y, -1.0f);
        else
            EXPECT_NEAR(y, 0.5f, 0.05f);
        runtime->onInvoke = nullptr;
        // The search for onUpdate above does not look at the target, so this ball is removed
        // before the next case makes its own.
        runtime->call(b, "destroyNative", {});
    }
}

// Covers the two modes, a miss, and arguments that give no answer. No frame runs and the bodies
// are static, so the positions are exactly those of the definitions.
TEST_F(PhysicsOverrides, RayCastNativeAnswersHitObjects)
{
    Value world = startWorld(R"({"gravity": {"x": 0, "y": 0}})");
    body(1, R"({"position": {"x": 0, "y": 0}})", {R"({"shape": "circle", "radius": 0.5, "id": 11})"});
    body(2, R"({"position": {"x": 0, "y": -2}})", {R"({"shape": "circle", "radius": 0.5, "id": 21})"});

    Value hits;
    // The ray runs straight down from y = 5 to y = -5 through both circles. The upper one is
    // centred at 0 with radius 0.5, so the nearest hit is at (0, 0.5) on body 1.
    ASSERT_TRUE(runtime->call(
        world, "rayCastNative",
        {script(R"({"x": 0, "y": 5})"), script(R"({"x": 0, "y": -5})"), runtime->str("closest")}, &hits));
    ASSERT_EQ(size(hits), 1u);
    Value hit = element(hits, 0);
    Value hitBody = runtime->member(hit, "body");
    Value point = runtime->member(hit, "contactPoint");
    EXPECT_EQ(runtime->member(hitBody, "body").GetInt(), 1);
    EXPECT_EQ(runtime->member(hitBody, "shape").GetInt(), 11);
    EXPECT_NEAR(number(runtime->member(point, "x")), 0.0, 1e-5);
    EXPECT_NEAR(number(runtime->member(point, "y")), 0.5, 1e-4);

    ASSERT_TRUE(runtime->call(
        world, "rayCastNative",
        {script(R"({"x": 0, "y": 5})"), script(R"({"x": 0, "y": -5})"), runtime->str("all")}, &hits));
    EXPECT_EQ(size(hits), 2u);
    ASSERT_TRUE(runtime->call(
        world, "rayCastNative",
        {script(R"({"x": 5, "y": 5})"), script(R"({"x": 5, "y": -5})"), runtime->str("all")}, &hits));
    // A valid ray that hits nothing answers an empty array, which a script can tell apart from the
    // undefined that bad arguments give.
    EXPECT_EQ(hits.GetKind(), Value::Kind_Array);
    EXPECT_EQ(size(hits), 0u);

    // Points without finite numbers, or no mode: no answer.
    Value nanPoint = movie->object();
    runtime->setMember(nanPoint, "x", numberValue(std::numeric_limits<double>::quiet_NaN()));
    runtime->setMember(nanPoint, "y", numberValue(0));
    // In order: no mode, a point without y, a coordinate given as a string, a NaN coordinate, and
    // an Int in place of a point. The string "0" is refused and not converted.
    const std::vector<std::vector<Value>> bad = {
        {script(R"({"x": 0, "y": 5})"), script(R"({"x": 0, "y": -5})")},
        {script(R"({"x": 0})"), script(R"({"x": 0, "y": -5})"), runtime->str("all")},
        {script(R"({"x": "0", "y": 5})"), script(R"({"x": 0, "y": -5})"), runtime->str("all")},
        {nanPoint, script(R"({"x": 0, "y": -5})"), runtime->str("all")},
        {intValue(3), script(R"({"x": 0, "y": -5})"), runtime->str("all")},
    };
    for (const std::vector<Value>& args : bad)
    {
        // The call itself still succeeds; the refusal shows only in the answer.
        ASSERT_TRUE(runtime->call(world, "rayCastNative", args, &hits));
        EXPECT_EQ(hits.GetKind(), Value::Kind_Undefined);
    }
}

// A startup with an empty object keeps gravity and timescale as set before, yet it stops the
// simulation, so a script has to resume afterwards. Only shutdownNative takes the world away.
TEST_F(PhysicsOverrides, StartupWithAnEmptyObjectKeepsTheSettings)
{
    Value world = startWorld();
    runtime->call(world, "setPropertiesNative",
                  {script(R"({"gravity": {"x": 0, "y": -2}, "timescale": 0.5})")});
    runtime->call(world, "startupNative", {script("{}")});
    EXPECT_FLOAT_EQ(engine->getSettings().gravity.y, -2.0f);
    EXPECT_FLOAT_EQ(engine->getSettings().timescale, 0.5f);
    EXPECT_FALSE(engine->isRunning());
    EXPECT_NE(engine->getWorld(), nullptr);
    runtime->call(world, "startupNative", {intValue(4)}); // not an object: nothing
    runtime->call(world, "shutdownNative", {});
    EXPECT_EQ(engine->getWorld(), nullptr);
}

TEST_F(PhysicsOverrides, OnUpdateEveryFrameWhileActive)
{
    Value world = startWorld();
    Value moving = ball(5);
    // No type is given, so this body is static and silent until setTypeNative makes it dynamic
    // further down.
    Value still = body(3, "{}", {R"({"shape": "circle", "radius": 1, "id": 31})"});
    for (int i = 0; i < 6; ++i)
        frame(16); // steps in some frames only; reports in all
    std::vector<Invocation> log = runtime->takeInvocations();
    EXPECT_EQ(calls(log, "onUpdate", &moving), 6u);
    EXPECT_EQ(calls(log, "onUpdate", &still), 0u);
    // The two bodies stay far apart in these six frames, so no contact call follows and the last
    // entry is an update of the moving ball. Height is in args[1] and vertical velocity in
    // args[3].
    ASSERT_EQ(log.back().args.size(), 4u);
    EXPECT_LT(number(log.back().args[1]), 5.0);
    EXPECT_LT(number(log.back().args[3]), 0.0); // falling

    runtime->call(still, "setTypeNative", {intValue(2)});
    frame();
    EXPECT_EQ(calls(runtime->takeInvocations(), "onUpdate", &still), 1u);

    runtime->call(world, "pauseNative", {});
    for (int i = 0; i < 3; ++i)
        frame();
    EXPECT_EQ(calls(runtime->takeInvocations(), "onUpdate"), 0u);

    runtime->call(world, "resumeNative", {});
    runtime->call(moving, "destroyNative", {});
    frame();
    log = runtime->takeInvocations();
    EXPECT_EQ(calls(log, "onUpdate", &moving), 0u);
    EXPECT_EQ(calls(log, "onUpdate", &still), 1u);
    // Starts as an Int so that the undefined checked below must come from the call. A destroyed
    // body answers undefined, while a body whose world was shut down answers an empty array, as
    // the end of this test checks.
    Value contacts = intValue(5);
    runtime->call(moving, "getContactsNative", {}, &contacts);
    EXPECT_EQ(contacts.GetKind(), Value::Kind_Undefined);

    runtime->call(world, "shutdownNative", {});
    frame();
    EXPECT_EQ(calls(runtime->takeInvocations(), "onUpdate"), 0u);
    // The body's world is gone: its calls do nothing.
    runtime->call(still, "applyLinearImpulseToCenterNative", {numberValue(1), numberValue(1)});
    runtime->call(still, "addShapeNative", {script(R"({"shape": "circle", "radius": 1})")});
    runtime->call(still, "getContactsNative", {}, &contacts);
    EXPECT_EQ(size(contacts), 0u);
}

TEST_F(PhysicsOverrides, ContactsOfABoxOnTheGround)
{
    Value world = startWorld();
    ground();
    Value b = box(5, 0.5f);
    for (int i = 0; i < 5; ++i)
        frame();
    Value contacts;
    ASSERT_TRUE(runtime->call(b, "getContactsNative", {}, &contacts));
    ASSERT_EQ(size(contacts), 1u);
    Value c = element(contacts, 0);
    EXPECT_EQ(runtime->memberNames(c),
              (std::vector<std::string>{"bodyA", "bodyB", "contactNormal", "contactPoints"}));
    const int a = runtime->member(runtime->member(c, "bodyA"), "body").GetInt();
    const int bId = runtime->member(runtime->member(c, "bodyB"), "body").GetInt();
    EXPECT_TRUE((a == 5 && bId == 2) || (a == 2 && bId == 5));
    Value points = runtime->member(c, "contactPoints");
    // A flat side on an edge gives a contact with two points. Each is an object with x and y here,
    // unlike the flat list of coordinates passed to onBeginCollision.
    ASSERT_EQ(size(points), 2u);
    EXPECT_NEAR(number(runtime->member(element(points, 0), "y")), 0.0, 0.02);
}

TEST_F(PhysicsOverrides, TrajectoryAndImpulses)
{
    Value world = startWorld();
    Value b = ball(0);
    Value points;
    // With no impulse and a start at (5, 5), the three points come back as six numbers, x and y in
    // turn. The heights follow 5 - 4.9 t² with points 1/30 s apart: t = 1/30 gives 4.9945556 and t
    // = 2/30 gives 4.9782222.
    ASSERT_TRUE(runtime->call(b, "getLinearImpulseTrajectoryNative",
                              {numberValue(0), numberValue(0), numberValue(5), intValue(5), intValue(3)},
                              &points));
    ASSERT_EQ(size(points), 6u);
    const double expected[] = {5, 5, 5, 4.9945556, 5, 4.9782222};
    for (unsigned i = 0; i < 6; ++i)
        EXPECT_NEAR(number(element(points, i)), expected[i], 2e-6) << i;

    Value still = body(3, "{}", {});
    // A static body ignores the impulse, so it must add no report to the count below.
    runtime->call(still, "applyLinearImpulseToCenterNative", {numberValue(3), numberValue(0)});
    runtime->call(b, "applyLinearImpulseToCenterNative", {numberValue(3), intValue(0)});
    // Sent after the valid impulse on purpose: if the NaN reached the body, the velocity would no
    // longer be 3 and the check below would fail.
    runtime->call(b, "applyLinearImpulseToCenterNative", {numberValue(std::nan("")), numberValue(0)});
    runtime->takeInvocations();
    frame();
    size_t reports = 0;
    for (const Invocation& i : runtime->takeInvocations())
        if (i.name == "onUpdate")
        {
            ++reports;
            EXPECT_NEAR(number(i.args[2]), 3.0, 1e-4) << "mass 1: velocity 3";
        }
    EXPECT_EQ(reports, 1u);
}

TEST_F(PhysicsOverrides, JointsMotorOnly)
{
    startWorld();
    body(1, "{}", {});
    body(2, R"({"type": 2, "position": {"x": 2, "y": 0}})", {});
    Value weld = service("PhysicsJoint");
    runtime->call(weld, "ctorNative",
                  {intValue(9), script(R"({"type": "weld", "bodyIdA": 1, "bodyIdB": 2, "id": 9})")});
    // Both bodies exist, so it is the type that is refused. The object can still be destroyed, and
    // id 9 is then used again for the motor joint.
    EXPECT_EQ(engine->getWorld()->GetJointCount(), 0);
    runtime->call(weld, "destroyNative", {});

    Value motor = service("PhysicsJoint");
    runtime->call(motor, "ctorNative",
                  {intValue(9), script(R"({"type": "motor", "bodyIdA": 1, "bodyIdB": 2, "id": 9})")});
    EXPECT_EQ(engine->getWorld()->GetJointCount(), 1);
    runtime->call(motor, "ctorNative",
                  {intValue(9), script(R"({"type": "motor", "bodyIdA": 1, "bodyIdB": 2, "id": 9})")});
    EXPECT_EQ(engine->getWorld()->GetJointCount(), 1) << "a second ctorNative is refused";
    frame();
    runtime->call(motor, "destroyNative", {});
    EXPECT_EQ(engine->getWorld()->GetJointCount(), 0);
    EXPECT_EQ(engine->findJoint(9), nullptr);

    // Dropped with its object, a joint stays in the world.
    Value kept = service("PhysicsJoint");
    runtime->call(kept, "ctorNative",
                  {intValue(8), script(R"({"type": "motor", "bodyIdA": 1, "bodyIdB": 2, "id": 8})")});
    // Collecting the object removes the id entry but not the joint, whereas destroyNative above
    // removes both. Body objects differ: a collected one takes its body along.
    runtime->collect(kept);
    EXPECT_EQ(engine->getWorld()->GetJointCount(), 1);
    EXPECT_EQ(engine->findJoint(8), nullptr);
}

TEST_F(PhysicsOverrides, CollectedBodyObjectTakesItsBodyOutOfTheWorld)
{
    startWorld();
    Value b = ball(3);
    Value twice = ball(6); // same id: the later body takes the id
    EXPECT_EQ(engine->getWorld()->GetBodyCount(), 2);
    // Both bodies were made with id 1 and the entry now belongs to the later one. Removing the
    // earlier body must not erase an entry that points to another body.
    runtime->collect(b);
    EXPECT_EQ(engine->getWorld()->GetBodyCount(), 1);
    EXPECT_NE(engine->findBody(1), nullptr) << "the other body keeps its entry";
    runtime->call(twice, "ctorNative", {intValue(4), script("{}")});
    EXPECT_EQ(engine->getWorld()->GetBodyCount(), 1) << "a second ctorNative is refused";
    runtime->collect(twice);
    EXPECT_EQ(engine->getWorld()->GetBodyCount(), 0);
}

// Contact calls arrive while Box2D is stepping and its world is locked. The test makes changes
// from inside such a call and checks which of them hold once the frame is over.
TEST_F(PhysicsOverrides, BodyDestroyedFromItsBeginCollision)
{
    Value world = startWorld();
    ground();
    Value b = ball(0.55f);
    bool destroyed = false;
    runtime->onInvoke = [&](const Invocation& call, Value*)
    {
        if (call.name != "onBeginCollision" || destroyed) return;
        // Set before the calls below, so that a further begin call returns at once and the changes
        // are made a single time.
        destroyed = true;
        runtime->call(b, "destroyNative", {});
        // Changes the locked world cannot take do nothing here.
        Value other = service("PhysicsBody");
        runtime->call(other, "ctorNative", {intValue(50), script("{}")});
        runtime->call(world, "shutdownNative", {});
        runtime->call(world, "ctorNative", {}); // re-subscribes the delegate that is running
    };
    for (int i = 0; i < 10 && !destroyed; ++i)
        frame();
    ASSERT_TRUE(destroyed);
    EXPECT_NE(engine->getWorld(), nullptr);
    // Just the ground is left: the ball was destroyed, and the body with id 50 asked for during
    // the step was never made.
    EXPECT_EQ(engine->getWorld()->GetBodyCount(), 1);
    EXPECT_EQ(engine->findBody(1), nullptr);
    frame();
    // Still subscribed once after the re-subscription: a new contact gives one begin call.
    runtime->onInvoke = nullptr;
    runtime->takeInvocations();
    // Uses id 1 again, which the destroyed ball has given up.
    ball(0.55f);
    for (int i = 0; i < 10; ++i)
        frame();
    EXPECT_EQ(calls(runtime->takeInvocations(), "onBeginCollision", &world), 1u);
}

// Each call has a wrong kind, a missing argument or a value out of range. It must return normally
// and leave the body as it was.
TEST_F(PhysicsOverrides, HostileArgumentsDoNothing)
{
    Value world = startWorld();
    Value b = ball(2);
    Value nanProps = movie->object();
    runtime->setMember(nanProps, "linearDamping", numberValue(std::numeric_limits<double>::infinity()));
    // Some rows look valid at first sight. 1e39 is a finite double but above the largest float,
    // about 3.4e38; 1e20 fits no 32-bit id; 77 is not a body type; and two billion trajectory
    // points would mean four billion numbers. ctorNative without arguments is sent to a body that
    // already exists.
    const std::vector<std::pair<const char*, std::vector<Value>>> cases = {
        {"setTypeNative", {runtime->str("2")}},
        {"setTypeNative", {intValue(77)}},
        {"setActiveNative", {intValue(0)}},
        {"setPropertiesNative", {nanProps}},
        {"addShapeNative", {runtime->str("circle")}},
        {"addShapeNative", {script(R"({"shape": "polygon", "count": 100000, "points": []})")}},
        {"removeShapeNative", {numberValue(1e20)}},
        {"applyTransformNative", {numberValue(1), numberValue(std::nan(""))}},
        {"applyTransformNative", {numberValue(1e39), numberValue(0), numberValue(0)}},
        {"applyLinearImpulseToPointNative", {numberValue(1)}},
        {"getLinearImpulseTrajectoryNative",
         {numberValue(1), numberValue(1), numberValue(0), numberValue(0), intValue(2000000000)}},
        {"ctorNative", {}},
    };
    for (const auto& [method, args] : cases)
    {
        SCOPED_TRACE(method);
        Value result;
        ASSERT_TRUE(runtime->call(b, method, args, &result));
    }
    IPhysicsBody* wrapper = engine->findBody(1);
    ASSERT_NE(wrapper, nullptr);
    EXPECT_EQ(wrapper->getNative()->GetType(), b2_dynamicBody);
    EXPECT_FLOAT_EQ(wrapper->getNative()->GetLinearDamping(), 0.0f);
    EXPECT_FLOAT_EQ(wrapper->getPosition().y, 2.0f);
    // A last step, since a bad value stored in the body might show only when the world moves.
    frame();
}

} // namespace
