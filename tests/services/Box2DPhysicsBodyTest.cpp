/*
 * Drives bodies, fixtures and a motor joint through the service's own interfaces and reads the
 * results back, mostly from the Box2D objects beneath. Definitions arrive as JSON, and much of the
 * checking is about which values are taken, which fall back to a default and which make no object
 * at all. Each test builds its own World, whose engine must be started before bodies report as
 * active. Objects made directly with createBody or createJoint belong to the test, which holds
 * them in a unique_ptr declared after the World, so they go first.
 */
#include "services/Box2DPhysicsBody.h"

#include "PhysicsTestWorld.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

using PhysicsTest::json;
using PhysicsTest::World;

TEST(Box2DPhysicsBody, DefinitionDefaultsAndIds)
{
    World w;
    IPhysicsBody* b = w.body(7, "{}");
    ASSERT_NE(b, nullptr);
    b2Body* n = b->getNative();
    EXPECT_EQ(b->getId(), 7);
    EXPECT_EQ(n->GetType(), b2_staticBody);
    EXPECT_TRUE(n->IsEnabled());
    EXPECT_TRUE(n->IsSleepingAllowed());
    EXPECT_FALSE(n->IsBullet());
    EXPECT_FLOAT_EQ(n->GetGravityScale(), 1.0f);
    EXPECT_FLOAT_EQ(b->getPosition().x, 0.0f);
    EXPECT_FLOAT_EQ(b->getAngle(), 0.0f);
    // A static body on an engine that has not started; the dynamic body below shows that starting
    // the engine is needed as well.
    EXPECT_FALSE(b->isActive());

    IPhysicsBody* d =
        w.body(-8, R"({"type": 2, "position": {"x": 1, "y": 2}, "angle": 0.25, "bullet": true})");
    EXPECT_EQ(d->getId(), -8); // negative ids survive the user-data word
    EXPECT_EQ(d->getNative()->GetType(), b2_dynamicBody);
    EXPECT_FLOAT_EQ(d->getPosition().y, 2.0f);
    EXPECT_FLOAT_EQ(d->getAngle(), 0.25f);
    EXPECT_TRUE(d->getNative()->IsBullet());
    EXPECT_TRUE(d->getNative()->IsAwake());
    EXPECT_FLOAT_EQ(d->getMass(), 1.0f); // no fixtures yet: the default mass
    EXPECT_FALSE(d->isActive());         // the engine is not running
    w.engine.start();
    EXPECT_TRUE(d->isActive());
}

// Each value is out of range or of the wrong kind: type goes from 0 to 2, damping may not be
// negative, and 1e300 does not fit a float. A bad part spoils its whole key, so the position's
// valid y of 1 is dropped along with x and reads 0.
TEST(Box2DPhysicsBody, HostileBodyValuesKeepTheirDefaults)
{
    World w;
    Json::Value def = json(R"({"type": 5, "linearDamping": -1, "angularDamping": 1e300,
                                "position": {"x": 1e300, "y": 1}, "linearVelocity": 3})");
    // JSON has no literal for NaN, so it is put in after parsing.
    def["angle"] = std::numeric_limits<double>::quiet_NaN();
    IPhysicsBody* b = w.engine.createBody(1, def);
    ASSERT_NE(b, nullptr);
    std::unique_ptr<IPhysicsBody> own(b);
    EXPECT_EQ(b->getNative()->GetType(), b2_staticBody);
    EXPECT_FLOAT_EQ(b->getNative()->GetLinearDamping(), 0.0f);
    EXPECT_FLOAT_EQ(b->getNative()->GetAngularDamping(), 0.0f);
    EXPECT_FLOAT_EQ(b->getPosition().y, 0.0f);
    EXPECT_FLOAT_EQ(b->getAngle(), 0.0f);
    // A bad type is refused here too and leaves the present one in place, instead of falling back
    // to some other type.
    b->setType(9);
    EXPECT_EQ(b->getNative()->GetType(), b2_staticBody);
}

TEST(Box2DPhysicsBody, CircleFixtureDefaultsAndDefaultMass)
{
    World w;
    IPhysicsBody* b = w.body(1, R"({"type": 2})");
    b->createFixture(json(R"({"shape": "circle", "radius": 0.5, "id": 3})"));
    b2Fixture* f = b->getNative()->GetFixtureList();
    ASSERT_NE(f, nullptr);
    EXPECT_FLOAT_EQ(f->GetShape()->m_radius, 0.5f);
    EXPECT_FLOAT_EQ(f->GetDensity(), 0.0f);
    EXPECT_FLOAT_EQ(f->GetFriction(), 0.2f);
    EXPECT_FLOAT_EQ(f->GetRestitution(), 0.0f);
    EXPECT_FALSE(f->IsSensor());
    EXPECT_EQ(f->GetFilterData().categoryBits, 0x0001);
    EXPECT_EQ(f->GetFilterData().maskBits, 0xFFFF);
    EXPECT_EQ(f->GetFilterData().groupIndex, 0);
    // The fixture's id travels in Box2D's user-data word and has to be decoded with PhysicsIds.
    EXPECT_EQ(PhysicsIds::fromWord(f->GetUserData().pointer), 3);
    // The density is 0, so the fixture adds no mass, and Box2D gives a dynamic body without mass a
    // mass of 1.
    EXPECT_FLOAT_EQ(b->getMass(), 1.0f);
}

TEST(Box2DPhysicsBody, ShapeDefinitionsTheLibraryCannotTakeMakeNoFixture)
{
    struct Case
    {
        const char* name;
        const char* shape;
        size_t fixtures;
    };
    // Box2D polygons have 3 to 8 vertices, hence the refused counts 2 and 9. It also welds points
    // closer than half its linear slop, 0.0025, so corners 0.001 or 0.002 apart merge and leave
    // fewer than three. Points on one line enclose no area.
    const Case cases[] = {
        {"circle", R"({"shape": "circle", "radius": 1})", 1},
        {"edge", R"({"shape": "edge", "vertex1": {"x": 0, "y": 0}, "vertex2": {"x": 1, "y": 0}})", 1},
        {"triangle",
         R"({"shape": "polygon", "count": 3, "points": [{"x":0,"y":0},{"x":1,"y":0},{"x":0,"y":1}]})", 1},
        {"count below the points uses the first ones",
         R"({"shape": "polygon", "count": 3, "points": [{"x":0,"y":0},{"x":1,"y":0},{"x":0,"y":1},{"x":9,"y":9}]})",
         1},
        {"upper-case name", R"({"shape": "Circle", "radius": 1})", 0},
        {"no shape", R"({"radius": 1})", 0},
        {"shape not a text", R"({"shape": 1, "radius": 1})", 0},
        {"radius zero", R"({"shape": "circle", "radius": 0})", 0},
        {"radius negative", R"({"shape": "circle", "radius": -1})", 0},
        {"radius huge", R"({"shape": "circle", "radius": 1e30})", 0},
        {"edge of no length",
         R"({"shape": "edge", "vertex1": {"x": 2, "y": 2}, "vertex2": {"x": 2, "y": 2}})", 0},
        {"edge without vertex2", R"({"shape": "edge", "vertex1": {"x": 0, "y": 0}})", 0},
        {"polygon count 2", R"({"shape": "polygon", "count": 2, "points": [{"x":0,"y":0},{"x":1,"y":0}]})",
         0},
        {"polygon count 9",
         R"({"shape": "polygon", "count": 9, "points": [{"x":0,"y":0},{"x":1,"y":0},{"x":0,"y":1},
            {"x":0,"y":2},{"x":2,"y":0},{"x":1,"y":1},{"x":3,"y":0},{"x":0,"y":3},{"x":2,"y":2}]})",
         0},
        {"polygon count beyond its points",
         R"({"shape": "polygon", "count": 4, "points": [{"x":0,"y":0},{"x":1,"y":0},{"x":0,"y":1}]})", 0},
        {"polygon huge count", R"({"shape": "polygon", "count": 2000000000, "points": []})", 0},
        {"polygon points not an array", R"({"shape": "polygon", "count": 3, "points": {"x": 1}})", 0},
        {"collinear points",
         R"({"shape": "polygon", "count": 3, "points": [{"x":0,"y":0},{"x":1,"y":0},{"x":2,"y":0}]})", 0},
        {"points welded together",
         R"({"shape": "polygon", "count": 3, "points": [{"x":0,"y":0},{"x":0.001,"y":0},{"x":0,"y":0.001}]})",
         0},
        {"two points welded, long sliver",
         R"({"shape": "polygon", "count": 3, "points": [{"x":0,"y":0},{"x":0.002,"y":0},{"x":500,"y":500}]})",
         0},
        {"tiny polygon far from the body origin",
         R"({"shape": "polygon", "count": 3, "points": [{"x":1000,"y":1000},{"x":1000.1,"y":1000},{"x":1000,"y":1000.1}]})",
         0},
        {"point not a point",
         R"({"shape": "polygon", "count": 3, "points": [{"x":0,"y":0},{"x":1,"y":0},"corner"]})", 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A fresh world for each case, so a fixture from one cannot affect the mass or the step of
        // the next.
        World w;
        IPhysicsBody* b = w.body(1, "{}");
        Json::Value shape = json(c.shape);
        // Density makes the mass computation below meaningful. For the tiny far triangle, mass
        // 0.005 at a squared distance of about 2,000,000 gives an inertia near 10,000 about the
        // body origin. Floats there are about 0.001 apart, while the inertia about its own centre
        // is only some 0.000006, so it would be lost when Box2D subtracts the two.
        shape["density"] = 1;
        b->createFixture(shape);
        EXPECT_EQ(w.fixtureCount(b), c.fixtures);
        // The library's mass computation must hold for whatever was made.
        b->setType(2);
        w.engine.start();
        w.frame();
    }
}

TEST(Box2DPhysicsBody, SetPropertiesAppliesBodyKeysInOrderThenEveryFixture)
{
    World w;
    IPhysicsBody* b = w.body(1, R"({"type": 2})");
    b->createFixture(json(R"({"shape": "circle", "radius": 0.5, "id": 1})"));
    b->createFixture(json(R"({"shape": "circle", "radius": 0.25, "id": 2, "friction": 0.9})"));
    // None of these are body keys, so they go to both fixtures, and the 0.9 friction of the second
    // is overwritten as well. Keys that are not given, such as categoryBits, keep their value.
    b->setProperties(json(R"({"friction": 0.5, "maskBits": 6, "groupIndex": -2, "restitution": -1})"));
    for (b2Fixture* f = b->getNative()->GetFixtureList(); f; f = f->GetNext())
    {
        EXPECT_FLOAT_EQ(f->GetFriction(), 0.5f);
        EXPECT_FLOAT_EQ(f->GetRestitution(), 0.0f); // negative refused
        EXPECT_EQ(f->GetFilterData().maskBits, 6);
        EXPECT_EQ(f->GetFilterData().groupIndex, -2);
        EXPECT_EQ(f->GetFilterData().categoryBits, 1);
    }

    // "linearVelocity" comes after "awake": the body ends awake and moving.
    b->setProperties(json(R"({"awake": false, "linearVelocity": {"x": 1, "y": 0}})"));
    // Box2D wakes a body when it gets a non-zero velocity. In the opposite order, putting it to
    // sleep would clear the velocity, and both checks would fail.
    EXPECT_TRUE(b->getNative()->IsAwake());
    EXPECT_FLOAT_EQ(b->getLinearVelocity().x, 1.0f);
}

TEST(Box2DPhysicsBody, TypeByPropertiesDoesNotMakeTheBodyReport)
{
    World w;
    IPhysicsBody* b = w.body(1, "{}");
    w.engine.start();
    // The key changes the Box2D type but not what isActive reports. Only setType does both, even
    // when the body is already dynamic, as the call with 2 below shows.
    b->setProperties(json(R"({"type": 2})"));
    EXPECT_EQ(b->getNative()->GetType(), b2_dynamicBody);
    EXPECT_FALSE(b->isActive());
    b->setType(2);
    EXPECT_TRUE(b->isActive());
    b->setType(0);
    EXPECT_FALSE(b->isActive());
}

TEST(Box2DPhysicsBody, DestroyFixtureRemovesTheFirstWithTheId)
{
    World w;
    IPhysicsBody* b = w.body(1, R"({"type": 2})");
    b->createFixture(json(R"({"shape": "circle", "radius": 1, "id": 4})"));
    b->createFixture(json(R"({"shape": "circle", "radius": 2, "id": 4})"));
    b->createFixture(json(R"({"shape": "circle", "radius": 3})")); // no id: 0
    // The library lists the newest fixture first.
    b->destroyFixture(4);
    // The list runs radius 3, 2, 1, so the first fixture with id 4 is the one of radius 2. The
    // remaining radii add up to 3 + 1 = 4.
    ASSERT_EQ(w.fixtureCount(b), 2u);
    float radii = 0;
    for (b2Fixture* f = b->getNative()->GetFixtureList(); f; f = f->GetNext())
        radii += f->GetShape()->m_radius;
    EXPECT_FLOAT_EQ(radii, 4.0f); // the radius-2 fixture went
    // An id that no fixture has changes nothing.
    b->destroyFixture(77);
    EXPECT_EQ(w.fixtureCount(b), 2u);
    // A fixture defined without an id is found under 0.
    b->destroyFixture(0);
    EXPECT_EQ(w.fixtureCount(b), 1u);
}

TEST(Box2DPhysicsBody, Impulses)
{
    World w;
    IPhysicsBody* b = w.body(1, R"({"type": 2, "position": {"x": 3, "y": 4}})");
    b->createFixture(json(R"({"shape": "circle", "radius": 1, "density": 2})"));
    const float mass = b->getMass();
    // An impulse of twice the mass gives a speed of 2 whatever the mass is, and through the centre
    // of mass it causes no spin.
    b->applyLinearImpulseToPoint({mass * 2, 0}, {3, 4}); // at the centre of mass
    EXPECT_FLOAT_EQ(b->getLinearVelocity().x, 2.0f);
    EXPECT_FLOAT_EQ(b->getAngularVelocity(), 0.0f);
    // One unit to the right of the centre, pushing up: the torque impulse is 1 * 1, so the body
    // turns counter-clockwise, which Box2D counts as positive. The x speed stays 2.
    b->applyLinearImpulseToPoint({0, 1}, {4, 4});
    EXPECT_GT(b->getAngularVelocity(), 0.0f);
    // An infinite impulse is refused, so the speed from the first call remains.
    b->applyLinearImpulseToCenter({std::numeric_limits<float>::infinity(), 0});
    EXPECT_FLOAT_EQ(b->getLinearVelocity().x, 2.0f);

    // A very light body: the speed is held to what a movie may set directly, so the solver stays finite.
    IPhysicsBody* light = w.body(3, R"({"type": 2})");
    light->createFixture(json(R"({"shape": "circle", "radius": 0.01, "density": 1e-6})"));
    // The mass is about 1e-6 * pi * 0.0001 = 3e-10, so the impulse alone would ask for a speed
    // near 3e18. The lever arm of 1e9 makes the turn just as extreme, and negative, which is why
    // its size is compared below.
    light->applyLinearImpulseToPoint({1e9f, 0}, {0, 1e9f});
    EXPECT_FLOAT_EQ(light->getLinearVelocity().x, 1e9f);
    EXPECT_FLOAT_EQ(std::fabs(light->getAngularVelocity()), 1e9f);
    w.engine.start();
    w.frame();

    // Type 1 is kinematic, and Box2D applies impulses to dynamic bodies only.
    IPhysicsBody* s = w.body(2, R"({"type": 1})");
    s->applyLinearImpulseToCenter({5, 5});
    EXPECT_FLOAT_EQ(s->getLinearVelocity().x, 0.0f);
}

// The expected points follow start + v * t - 4.9 * t * t, where v is impulse / mass and t is the
// index times the step. In the first case v = 2 / 2 = 1 and the step is 0.1, so point 2 lies at x
// = 0.2 and y = -4.9 * 0.04 = -0.196. The default step is 1/30 s: 4.9 / 900 = 0.005444 is the
// first drop.
TEST(Box2DPhysicsBody, TrajectoryPreview)
{
    struct Case
    {
        const char* name;
        const char* settings;
        float mass; // 0: a static body
        Physics::Vec2 impulse, start;
        int32_t count;
        std::vector<Physics::Vec2> points;
    };
    // A count of zero, below zero or beyond the bound gives an empty list, not a shortened one.
    // The static body ignores the impulse but still falls in the preview.
    const Case cases[] = {
        {"mass 2, 0.1 s steps; timescale is not applied",
         R"({"timestepInHz": 0.1, "timescale": 4})",
         2,
         {2, 0},
         {0, 0},
         3,
         {{0, 0}, {0.1f, -0.049f}, {0.2f, -0.196f}}},
        {"one point is the start", "{}", 1, {0, 0}, {5, 5}, 1, {{5, 5}}},
        {"default step", "{}", 1, {0, 0}, {5, 5}, 3, {{5, 5}, {5, 4.9945556f}, {5, 4.9782222f}}},
        {"gravity is always 9.8 down",
         R"({"gravity": {"x": 3, "y": 20}})",
         1,
         {0, 0},
         {0, 0},
         2,
         {{0, 0}, {0, -0.00544444f}}},
        {"static body: no mass, the impulse does nothing",
         "{}",
         0,
         {100, 0},
         {0, 0},
         2,
         {{0, 0}, {0, -0.00544444f}}},
        {"count 0", "{}", 1, {1, 1}, {0, 0}, 0, {}},
        {"count negative", "{}", 1, {1, 1}, {0, 0}, -5, {}},
        {"count beyond the bound", "{}", 1, {1, 1}, {0, 0}, 2000000000, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        World w(c.settings);
        IPhysicsBody* b = w.body(1, c.mass > 0 ? R"({"type": 2})" : "{}");
        if (c.mass > 0)
        {
            // A unit circle of density mass / pi; without density the library gives mass 1.
            Json::Value circle = json(R"({"shape": "circle", "radius": 1})");
            // A unit circle has area pi, so mass 2 needs a density of 2 / pi, about 0.637. For
            // mass 1 the density is left out on purpose to use the library's default mass.
            if (c.mass != 1) circle["density"] = c.mass / b2_pi;
            b->createFixture(circle);
            ASSERT_NEAR(b->getMass(), c.mass, 1e-5f);
        }
        const std::vector<Physics::Vec2> points = b->getLinearImpulseTrajectory(c.impulse, c.start, c.count);
        // Must be an ASSERT, because the loop indexes the expected points by the returned size.
        ASSERT_EQ(points.size(), c.points.size());
        for (size_t i = 0; i < points.size(); ++i)
        {
            EXPECT_NEAR(points[i].x, c.points[i].x, 2e-6f) << i;
            EXPECT_NEAR(points[i].y, c.points[i].y, 2e-6f) << i;
        }
    }
}

TEST(Box2DPhysicsBody, MotorJoint)
{
    World w;
    w.body(1, R"({"position": {"x": 1, "y": 1}, "angle": 0.5})");
    w.body(2, R"({"type": 2, "position": {"x": 3, "y": 1}, "angle": 1.5})");
    std::unique_ptr<IPhysicsJoint> j(
        w.engine.createJoint(9, json(R"({"type": "motor", "bodyIdA": 1, "bodyIdB": 2, "id": 9})")));
    ASSERT_NE(j, nullptr);
    EXPECT_EQ(j->getId(), 9);
    EXPECT_EQ(w.engine.findJoint(9), j.get());
    auto* motor = static_cast<b2MotorJoint*>(j->getNative());
    EXPECT_EQ(motor->GetType(), e_motorJoint);
    EXPECT_FLOAT_EQ(motor->GetMaxForce(), 1.0f);
    EXPECT_FLOAT_EQ(motor->GetMaxTorque(), 1.0f);
    EXPECT_FLOAT_EQ(motor->GetCorrectionFactor(), 0.3f);
    // The joint starts from the bodies' present pose: the angle of B less that of A, 1.5 - 0.5 =
    // 1.
    EXPECT_FLOAT_EQ(motor->GetAngularOffset(), 1.0f);
    // B's position in A's frame (A turned by 0.5 rad).
    EXPECT_NEAR(motor->GetLinearOffset().x, 2.0f * std::cos(0.5f), 1e-5f);
    EXPECT_NEAR(motor->GetLinearOffset().y, -2.0f * std::sin(0.5f), 1e-5f);
    EXPECT_FALSE(motor->GetCollideConnected());

    struct Case
    {
        const char* name;
        const char* definition;
    };
    // Each definition has one fault: an unsupported or absent type, a body that does not exist, or
    // a body joined to itself.
    const Case refused[] = {
        {"weld", R"({"type": "weld", "bodyIdA": 1, "bodyIdB": 2, "id": 10})"},
        {"no type", R"({"bodyIdA": 1, "bodyIdB": 2, "id": 10})"},
        {"unknown body", R"({"type": "motor", "bodyIdA": 1, "bodyIdB": 55, "id": 10})"},
        {"the same body twice", R"({"type": "motor", "bodyIdA": 2, "bodyIdB": 2, "id": 10})"},
    };
    for (const Case& c : refused)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(w.engine.createJoint(10, json(c.definition)), nullptr);
        // A refused joint must not stay registered under its id either; the count below shows that
        // the Box2D world gained nothing from the four attempts.
        EXPECT_EQ(w.engine.findJoint(10), nullptr);
    }
    EXPECT_EQ(w.engine.getWorld()->GetJointCount(), 1);
    // The engine gets a plain pointer and does not free the wrapper, so detach can still be called
    // on it and the unique_ptr deletes it at the end of the test.
    w.engine.destroyJoint(j.get());
    j->detach();
    EXPECT_EQ(w.engine.getWorld()->GetJointCount(), 0);
    EXPECT_EQ(w.engine.findJoint(9), nullptr);
}

TEST(Box2DPhysicsBody, ContactsOfABoxOnTheGround)
{
    World w;
    w.ground();
    IPhysicsBody* box = w.box(1, 0, 0.5f);
    w.engine.start();
    // Contacts come out of world steps, so the started engine has to run some frames before there
    // is anything to read.
    for (int i = 0; i < 5; ++i)
        w.frame();
    const std::vector<Physics::PreContactEvent> contacts = box->getContacts();
    ASSERT_EQ(contacts.size(), 1u);
    const Physics::PreContactEvent& c = contacts[0];
    // Which body counts as A is up to Box2D, so both orders are accepted. For the same reason the
    // normal may point up or down, and only the size of its y is compared.
    EXPECT_TRUE((c.bodyIdA == 1 && c.shapeIdA == 2 && c.bodyIdB == 100 && c.shapeIdB == 101) ||
                (c.bodyIdB == 1 && c.shapeIdB == 2 && c.bodyIdA == 100 && c.shapeIdA == 101));
    // A box lying flat touches the ground with the two ends of its lower face.
    EXPECT_EQ(c.pointCount, 2);
    EXPECT_NEAR(std::fabs(c.normal.y), 1.0f, 1e-4f);
}
