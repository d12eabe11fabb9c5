#pragma once
// Body and joint wrappers over the library's objects, and the JSON definitions they are built from.
//
// Definitions come from movies. A key is used only when present; values convert leniently (JsonUtil).
// A value the library cannot take safely is refused with a log line: non-finite numbers, negative
// damping, density, friction, restitution or joint limits, body types other than 0, 1 and 2, circles
// without a positive radius, edges of no length, polygons with a count outside 3..8 or beyond their
// points, or whose points make no proper area (or whose mass would not be computable in 32-bit floats).
// A refused key keeps its default; a refused shape makes no fixture; a refused joint makes none.
//
// A detached wrapper (after destroyBody, destroyWorld, or the library removing the joint's body) does
// nothing and answers zeros.
#include "services/IPhysicsEngine.h"

#include <box2d/box2d.h>

#include <string>

class Box2DPhysicsEngine;

class Box2DPhysicsBody final : public IPhysicsBody
{
public:
    // Made by the engine for a body it created; nonStatic from the body's type.
    Box2DPhysicsBody(Box2DPhysicsEngine* engine, b2Body* native);
    ~Box2DPhysicsBody() override;
    Box2DPhysicsBody(const Box2DPhysicsBody&) = delete;
    Box2DPhysicsBody& operator=(const Box2DPhysicsBody&) = delete;

    // The library body of the definition, or null when the world refuses it.
    static b2Body* build(b2World* world, int32_t id, const Json::Value& definition);

    int32_t getId() override;
    b2Body* getNative() override { return native; }
    void detach() override;
    bool isActive() override;
    void setType(int32_t type) override;
    void setActive(bool active) override;
    void setProperties(Json::Value properties) override;
    void createFixture(Json::Value shape) override;
    void destroyFixture(int32_t shapeId) override;
    Physics::Vec2 getPosition() override;
    float getAngle() override;
    Physics::Vec2 getLinearVelocity() override;
    float getAngularVelocity() override;
    float getMass() override;
    std::vector<Physics::PreContactEvent> getContacts() override;
    void setTransform(Physics::Vec2 position, float angle) override;
    void applyLinearImpulseToCenter(Physics::Vec2 impulse) override;
    void applyLinearImpulseToPoint(Physics::Vec2 impulse, Physics::Vec2 point) override;
    std::vector<Physics::Vec2> getLinearImpulseTrajectory(Physics::Vec2 impulse, Physics::Vec2 start,
                                                          int32_t count) override;

    // Longest trajectory a movie may ask for.
    static constexpr int32_t kMaxTrajectoryPoints = 10000;

private:
    Box2DPhysicsEngine* engine;
    b2Body* native;
    bool nonStatic;
};

class Box2DPhysicsJoint final : public IPhysicsJoint
{
public:
    Box2DPhysicsJoint(Box2DPhysicsEngine* engine, b2Joint* native, std::string type);
    ~Box2DPhysicsJoint() override;
    Box2DPhysicsJoint(const Box2DPhysicsJoint&) = delete;
    Box2DPhysicsJoint& operator=(const Box2DPhysicsJoint&) = delete;

    // The library joint between the two attached bodies, or null: a type other than "motor", missing or
    // equal bodies.
    static b2Joint* build(b2World* world, b2Body* bodyA, b2Body* bodyB, const Json::Value& definition);

    void detach() override { native = nullptr; }
    int32_t getId() override;
    b2Joint* getNative() override { return native; }
    void update() override {}
    const std::string& getType() const { return type; }

private:
    Box2DPhysicsEngine* engine;
    b2Joint* native;
    std::string type;
};

namespace PhysicsIds
{
// Ids are kept in the user-data word as the 32-bit value's bit pattern.
inline uintptr_t toWord(int32_t id)
{
    return uintptr_t(uint32_t(id));
}
inline int32_t fromWord(uintptr_t word)
{
    return int32_t(uint32_t(word));
}
} // namespace PhysicsIds
