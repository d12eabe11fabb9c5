/*
 * Carries script calls on a body or joint object to the physics engine and brings results back as
 * script values. A call enters through Call, is matched against kMethods, and its handler reads
 * the arguments through PhysicsArgs before it acts on the wrapper that ctorNative got from the
 * engine. Without that wrapper the handlers do nothing, so ctorNative has to come first. In the
 * other direction, update reports a body's state to the script object, while a joint's update
 * makes no script call here. Teardown clears the member pointer before the engine is told.
 */
#include "nativeoverrides/NativeOverridePhysicsBody.h"

#include "nativeoverrides/NativeOverridePhysics.h"
#include "nativeoverrides/ValueJSONBridge.h"
#include "services/Box2DPhysicsEngine.h"
#include "services/Logger.h"

#include <algorithm>
#include <vector>

using Lodestone::Fx::Value;

// --- Body ---

const std::array<AbstractNativeOverride::NativeMethod<NativeOverridePhysicsBody>, 12>
    NativeOverridePhysicsBody::kMethods = {{
        {"ctorNative", &NativeOverridePhysicsBody::ctorNative},
        {"destroyNative", &NativeOverridePhysicsBody::destroyNative},
        {"setTypeNative", &NativeOverridePhysicsBody::setTypeNative},
        {"setActiveNative", &NativeOverridePhysicsBody::setActiveNative},
        {"setPropertiesNative", &NativeOverridePhysicsBody::setPropertiesNative},
        {"addShapeNative", &NativeOverridePhysicsBody::addShapeNative},
        {"removeShapeNative", &NativeOverridePhysicsBody::removeShapeNative},
        {"getContactsNative", &NativeOverridePhysicsBody::getContactsNative},
        {"applyTransformNative", &NativeOverridePhysicsBody::applyTransformNative},
        {"applyLinearImpulseToCenterNative", &NativeOverridePhysicsBody::applyLinearImpulseToCenterNative},
        {"applyLinearImpulseToPointNative", &NativeOverridePhysicsBody::applyLinearImpulseToPointNative},
        {"getLinearImpulseTrajectoryNative", &NativeOverridePhysicsBody::getLinearImpulseTrajectoryNative},
    }};

// Keeps the script object because update later calls "onUpdate" on it; the destructor gives it
// back. No body exists yet, only the engine pointer is set.
NativeOverridePhysicsBody::NativeOverridePhysicsBody(NativeOverrideManager* manager, PlayerAppBase* app,
                                                     NativeOverrideDelegate* delegate,
                                                     Lodestone::Fx::Movie* movie, const Value& objectValue)
    : AbstractNativeOverride(manager, app, delegate, movie, objectValue),
      engine(Box2DPhysicsEngine::getInstance())
{
    keepObject(objectValue);
    registerMethods(objectValue, kMethods);
}

NativeOverridePhysicsBody::~NativeOverridePhysicsBody()
{
    // Does nothing if destroyNative already removed the body. In that case releaseObject below
    // runs for the second time.
    destroyBody();
    releaseObject();
}

void NativeOverridePhysicsBody::Call(const Params& params)
{
    dispatch(this, kMethods, params);
}

// Shared by destroyNative and the destructor; the null test makes a repeated call harmless.
void NativeOverridePhysicsBody::destroyBody()
{
    if (!body) return;
    IPhysicsBody* gone = body;
    // Cleared before the engine call because removing a body can end contacts, and those reach
    // script inside the removal. Script that calls back into this override then finds no body,
    // instead of one that is half removed or a second delete.
    body = nullptr;
    engine->destroyBody(gone);
    // The wrapper is detached and deleted here in either case, even when the engine puts off
    // removing the body itself until the step is over.
    gone->detach();
    delete gone;
}

void NativeOverridePhysicsBody::update(float)
{
    if (!body || !body->isActive()) return;
    // Position and velocity are copied out before the script call. "onUpdate" may itself call
    // destroyNative, which deletes the body, so nothing after invokeOnObject may touch it.
    const Physics::Vec2 position = body->getPosition();
    const Physics::Vec2 velocity = body->getLinearVelocity();
    Value args[4];
    args[0].SetNumber(position.x);
    args[1].SetNumber(position.y);
    args[2].SetNumber(velocity.x);
    args[3].SetNumber(velocity.y);
    invokeOnObject("onUpdate", args, 4);
}

void NativeOverridePhysicsBody::ctorNative(const Params& params)
{
    int32_t newId = 0;
    const Value* definition = PhysicsArgs::object(params, 1);
    // Both arguments must be readable before anything changes; a malformed call is dropped without
    // a log line, even when a body exists.
    if (!PhysicsArgs::integer(params, 0, newId) || !definition) return;
    if (body)
    {
        Logger::print("[Physics] Body %d already made; a second one was refused", id);
        return;
    }
    // Set only once the call is accepted, so the refusal above logs the body that is kept: with
    // body 7 in place, a "ctorNative" for 9 logs 7 and id stays 7.
    id = newId;
    body = engine->createBody(id, toJSONValue(*definition));
}

void NativeOverridePhysicsBody::destroyNative(const Params&)
{
    // The object is let go before the body is removed, the reverse of the destructor's order. From
    // here on update sends nothing, since it stops at the null body.
    releaseObject();
    destroyBody();
}

void NativeOverridePhysicsBody::setTypeNative(const Params& params)
{
    int32_t type = 0;
    // A missing or unreadable type leaves the body unchanged; the same pattern guards the setters
    // below.
    if (body && PhysicsArgs::integer(params, 0, type)) body->setType(type);
}

void NativeOverridePhysicsBody::setActiveNative(const Params& params)
{
    bool active = false;
    if (body && PhysicsArgs::boolean(params, 0, active)) body->setActive(active);
}

void NativeOverridePhysicsBody::setPropertiesNative(const Params& params)
{
    const Value* properties = PhysicsArgs::object(params, 0);
    if (body && properties) body->setProperties(toJSONValue(*properties));
}

void NativeOverridePhysicsBody::addShapeNative(const Params& params)
{
    const Value* shape = PhysicsArgs::object(params, 0);
    if (body && shape) body->createFixture(toJSONValue(*shape));
}

void NativeOverridePhysicsBody::removeShapeNative(const Params& params)
{
    int32_t shapeId = 0;
    if (body && PhysicsArgs::integer(params, 0, shapeId)) body->destroyFixture(shapeId);
}

void NativeOverridePhysicsBody::getContactsNative(const Params& params)
{
    // Set first, so that the early return leaves undefined. The finished array replaces it only at
    // the end; a body without contacts therefore gives an empty array, not undefined.
    returnUndefined(params);
    if (!body || !params.pRetVal || !movie) return;
    // Works on its own list of records, so building script values below does not read from the
    // body again.
    const std::vector<Physics::PreContactEvent> records = body->getContacts();
    Value result;
    movie->CreateArray(&result);
    PhysicsArgs::setSize(result, unsigned(records.size()));
    for (size_t i = 0; i < records.size(); ++i)
    {
        const Physics::PreContactEvent& r = records[i];
        // Declared inside the loop so that each contact gets objects of its own; shared ones would
        // make the entries overwrite one another.
        Value contact, bodyA, bodyB, normal, points;
        movie->CreateObject(&contact);
        movie->CreateObject(&bodyA);
        PhysicsArgs::setIntMember(bodyA, "shape", r.shapeIdA);
        PhysicsArgs::setIntMember(bodyA, "body", r.bodyIdA);
        PhysicsArgs::setMember(contact, "bodyA", bodyA);
        movie->CreateObject(&bodyB);
        PhysicsArgs::setIntMember(bodyB, "shape", r.shapeIdB);
        PhysicsArgs::setIntMember(bodyB, "body", r.bodyIdB);
        PhysicsArgs::setMember(contact, "bodyB", bodyB);
        movie->CreateObject(&normal);
        PhysicsArgs::setNumberMember(normal, "x", r.normal.x);
        PhysicsArgs::setNumberMember(normal, "y", r.normal.y);
        PhysicsArgs::setMember(contact, "contactNormal", normal);
        movie->CreateArray(&points);
        // A contact between two shapes in 2D has at most two points. The clamp keeps the index
        // within that and stops a negative count from turning into a huge unsigned one: -1 gives
        // 0, 3 gives 2.
        const unsigned count = unsigned(std::clamp(r.pointCount, 0, 2));
        PhysicsArgs::setSize(points, count);
        for (unsigned p = 0; p < count; ++p)
        {
            Value point;
            movie->CreateObject(&point);
            PhysicsArgs::setNumberMember(point, "x", r.points[p].x);
            PhysicsArgs::setNumberMember(point, "y", r.points[p].y);
            PhysicsArgs::setElement(points, p, point);
        }
        PhysicsArgs::setMember(contact, "contactPoints", points);
        PhysicsArgs::setElement(result, unsigned(i), contact);
    }
    *params.pRetVal = result;
}

void NativeOverridePhysicsBody::applyTransformNative(const Params& params)
{
    Physics::Vec2 position;
    float angle = 0.0f;
    // The reads stop at the first bad argument, which may leave position half filled, but the body
    // moves only when x, y and angle were all read.
    if (body && PhysicsArgs::number(params, 0, position.x) && PhysicsArgs::number(params, 1, position.y) &&
        PhysicsArgs::number(params, 2, angle))
        body->setTransform(position, angle);
}

void NativeOverridePhysicsBody::applyLinearImpulseToCenterNative(const Params& params)
{
    Physics::Vec2 impulse;
    if (body && PhysicsArgs::number(params, 0, impulse.x) && PhysicsArgs::number(params, 1, impulse.y))
        body->applyLinearImpulseToCenter(impulse);
}

void NativeOverridePhysicsBody::applyLinearImpulseToPointNative(const Params& params)
{
    Physics::Vec2 impulse, point;
    // The impulse comes first in the argument list, then the point where it acts; all four numbers
    // are needed.
    if (body && PhysicsArgs::number(params, 0, impulse.x) && PhysicsArgs::number(params, 1, impulse.y) &&
        PhysicsArgs::number(params, 2, point.x) && PhysicsArgs::number(params, 3, point.y))
        body->applyLinearImpulseToPoint(impulse, point);
}

// Asks the body for the path an impulse would give it from a start point, and returns it as one
// flat array. Arguments are impulse x and y, start x and y, then the count.
void NativeOverridePhysicsBody::getLinearImpulseTrajectoryNative(const Params& params)
{
    returnUndefined(params);
    Physics::Vec2 impulse, start;
    int32_t count = 0;
    if (!body || !params.pRetVal || !movie || !PhysicsArgs::number(params, 0, impulse.x) ||
        !PhysicsArgs::number(params, 1, impulse.y) || !PhysicsArgs::number(params, 2, start.x) ||
        !PhysicsArgs::number(params, 3, start.y) || !PhysicsArgs::integer(params, 4, count))
        return;
    const std::vector<Physics::Vec2> points = body->getLinearImpulseTrajectory(impulse, start, count);
    Value result;
    movie->CreateArray(&result);
    // The length follows the points handed back, not the requested count. Three points make six
    // elements, with point 1 at indexes 2 and 3.
    PhysicsArgs::setSize(result, unsigned(2 * points.size()));
    for (size_t i = 0; i < points.size(); ++i)
    {
        Value x, y;
        x.SetNumber(points[i].x);
        y.SetNumber(points[i].y);
        PhysicsArgs::setElement(result, unsigned(2 * i), x);
        PhysicsArgs::setElement(result, unsigned(2 * i + 1), y);
    }
    *params.pRetVal = result;
}

// --- Joint ---

const std::array<AbstractNativeOverride::NativeMethod<NativeOverridePhysicsJoint>, 2>
    NativeOverridePhysicsJoint::kMethods = {{
        {"ctorNative", &NativeOverridePhysicsJoint::ctorNative},
        {"destroyNative", &NativeOverridePhysicsJoint::destroyNative},
    }};

// Does not keep the script object, unlike the body's constructor: a joint never calls its object,
// so the destructor has nothing to release.
NativeOverridePhysicsJoint::NativeOverridePhysicsJoint(NativeOverrideManager* manager, PlayerAppBase* app,
                                                       NativeOverrideDelegate* delegate,
                                                       Lodestone::Fx::Movie* movie, const Value& objectValue)
    : AbstractNativeOverride(manager, app, delegate, movie, objectValue),
      engine(Box2DPhysicsEngine::getInstance())
{
    registerMethods(objectValue, kMethods);
}

NativeOverridePhysicsJoint::~NativeOverridePhysicsJoint()
{
    // The library joint stays in the world; only the wrapper goes.
    delete joint;
}

void NativeOverridePhysicsJoint::Call(const Params& params)
{
    dispatch(this, kMethods, params);
}

void NativeOverridePhysicsJoint::update(float)
{
    // Passes the frame on to the wrapper; the time step is not used.
    if (joint) joint->update();
}

void NativeOverridePhysicsJoint::ctorNative(const Params& params)
{
    int32_t newId = 0;
    const Value* definition = PhysicsArgs::object(params, 1);
    if (!PhysicsArgs::integer(params, 0, newId) || !definition) return;
    // Overwriting joint here would lose the only pointer this override has to the first wrapper.
    // As with bodies, id changes only after this test, so the log names the joint that is kept.
    if (joint)
    {
        Logger::print("[Physics] Joint %d already made; a second one was refused", id);
        return;
    }
    id = newId;
    joint = engine->createJoint(id, toJSONValue(*definition));
}

// Unlike the destructor, this also takes the joint out of the world. The pointer is cleared first,
// as in destroyBody, and a second call finds null and returns.
void NativeOverridePhysicsJoint::destroyNative(const Params&)
{
    if (!joint) return;
    IPhysicsJoint* gone = joint;
    joint = nullptr;
    engine->destroyJoint(gone);
    gone->detach();
    delete gone;
}
