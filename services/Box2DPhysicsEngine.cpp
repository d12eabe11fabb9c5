/*
 * Runs one physics world at a time and passes its contacts on to listeners. step() moves the world
 * at most once per interval of the game clock, and dispatchEvents() then does what could not be
 * done inside the library: deferred transforms, queued post-contact events, and joint and body
 * removals, in that order. Begin, end and pre-solve listeners are called straight from the library
 * callbacks, so removals they ask for while the world is locked wait in the pending queues. The
 * maps hold plain pointers to wrappers, by id for lookups and by library pointer for clean-up. A
 * world needs init() and then start() before step() does anything.
 */
#include "services/Box2DPhysicsEngine.h"

#include "services/Box2DPhysicsBody.h"
#include "services/GameClock.h"
#include "services/JsonUtil.h"
#include "services/Logger.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

using Physics::Vec2;

namespace
{

// Iteration counts beyond this would stall the frame.
constexpr int32_t kMaxIterations = 1000;
// Bounds that keep one step's arithmetic finite in 32-bit floats (gravity x gravity scale x step).
constexpr float kMaxGravity = 1.0e6f;
// Length and scale are multiplied, so one step is at most 1e6; times the largest gravity that
// gives 1e12, far below the float limit of about 3.4e38.
constexpr float kMaxStep = 1.0e3f; // step length and time scale
// Two points at opposite bounds differ by 2e9 on an axis, so the squared length stays near 8e18
// and fits a float.
constexpr float kMaxRayPoint = 1.0e9f;

// A count rather than a flag, so a listener call nested in another does not clear the outer one's
// mark on leaving. The destructor also lowers it when a listener throws.
struct DepthGuard
{
    explicit DepthGuard(int& depth) : depth(depth) { ++depth; }
    ~DepthGuard() { --depth; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
    int& depth;
};

// Both bounds are allowed. The check is made in double, before narrowing, so a value such as 1e300
// is refused instead of overflowing the float. On refusal out is left as it was.
bool readSettingFloat(const Json::Value& value, const char* key, float lo, float hi, float& out)
{
    const double d = JsonUtil::toDouble(value);
    if (!std::isfinite(d) || d < lo || d > hi)
    {
        Logger::print("[Physics] Ignored setting \"%s\": not a number from %g to %g", key, double(lo),
                      double(hi));
        return false;
    }
    out = float(d);
    return true;
}

// An absent key returns false without a log line; a value out of range logs one. Either way out
// keeps its old value, and zero is accepted.
bool readIterations(const Json::Value& json, const char* key, int32_t& out)
{
    if (!JsonUtil::isMember(json, key)) return false;
    const int32_t v = JsonUtil::toInt(JsonUtil::member(json, key));
    if (v < 0 || v > kMaxIterations)
    {
        Logger::print("[Physics] Ignored setting \"%s\": %d is not from 0 to %d", key, v, kMaxIterations);
        return false;
    }
    out = v;
    return true;
}

class RayCastCallback final : public b2RayCastCallback
{
public:
    // The argument has been moved from by the time all is set, hence this->mode. It also relies on
    // mode being declared before all.
    explicit RayCastCallback(std::string mode) : mode(std::move(mode)), all(this->mode == "all") {}

    // The library reports fixtures in no order of distance, and the returned number steers it: 1
    // goes on with the full ray, a fraction cuts the ray there, 0 stops. In "closest" mode a hit
    // at 0.7 shortens the ray, so a later report at 0.3 must be nearer and replaces it. Any other
    // mode except "all" stops at the first fixture reported, which need not be the nearest.
    float ReportFixture(b2Fixture* fixture, const b2Vec2& point, const b2Vec2&, float fraction) override
    {
        hit = true;
        if (!all) hits.clear();
        RayCastHit h;
        h.bodyId = PhysicsIds::fromWord(fixture->GetBody()->GetUserData().pointer);
        h.shapeId = PhysicsIds::fromWord(fixture->GetUserData().pointer);
        h.point = {point.x, point.y};
        hits.push_back(h);
        if (all) return 1.0f;
        if (mode == "closest") return fraction;
        return 0.0f;
    }

    bool hit = false;
    std::string mode;
    bool all;
    std::vector<RayCastHit> hits;
};

} // namespace

// Created on first use and not deleted here, so the destructor does not run for it at program
// exit.
Box2DPhysicsEngine* Box2DPhysicsEngine::getInstance()
{
    static Box2DPhysicsEngine* instance = new Box2DPhysicsEngine();
    return instance;
}

Box2DPhysicsEngine::Box2DPhysicsEngine() = default;

Box2DPhysicsEngine::~Box2DPhysicsEngine()
{
    if (!isLocked()) destroyWorld();
}

// destroyWorld() leaves the settings alone, so a following init() would inherit them for each key
// its definition lacks; here they return to their defaults.
void Box2DPhysicsEngine::reset()
{
    destroyWorld();
    running = false;
    stepping = false;
    lastStepTime = 0;
    settings = WorldSettings();
}

// True means the caller must give up; the log line has been written by then.
bool Box2DPhysicsEngine::refuseWhileLocked(const char* what) const
{
    if (!isLocked()) return false;
    Logger::print("[Physics] %s refused: the world is stepping", what);
    return true;
}

// --- Settings and the world's lifecycle ---

void Box2DPhysicsEngine::readSettings(const Json::Value& json)
{
    if (JsonUtil::isMember(json, "gravity"))
    {
        const Json::Value& gravity = JsonUtil::member(json, "gravity");
        // Read into a local so gravity changes as a whole: with a good x and a y of 1e9, both old
        // components stay.
        Vec2 g;
        if (readSettingFloat(JsonUtil::member(gravity, "x"), "gravity", -kMaxGravity, kMaxGravity, g.x) &&
            readSettingFloat(JsonUtil::member(gravity, "y"), "gravity", -kMaxGravity, kMaxGravity, g.y))
            settings.gravity = g;
    }
    // Despite the key, the value is used directly as the step length and not inverted: 0.02 with a
    // timescale of 0.5 advances the world by 0.01.
    if (JsonUtil::isMember(json, "timestepInHz"))
        readSettingFloat(JsonUtil::member(json, "timestepInHz"), "timestepInHz", 0.0f, kMaxStep,
                         settings.timeStep);
    if (JsonUtil::isMember(json, "timescale"))
        readSettingFloat(JsonUtil::member(json, "timescale"), "timescale", 0.0f, kMaxStep,
                         settings.timescale);
    readIterations(json, "velocityIterations", settings.velocityIterations);
    readIterations(json, "positionIterations", settings.positionIterations);
    if (JsonUtil::isMember(json, "allowSleep"))
        settings.allowSleep = JsonUtil::toBool(JsonUtil::member(json, "allowSleep"));
    if (JsonUtil::isMember(json, "continuousPhysics"))
        settings.continuousPhysics = JsonUtil::toBool(JsonUtil::member(json, "continuousPhysics"));
}

// Needs a world. It runs before each step too, which is how later changes to the settings reach
// the library.
void Box2DPhysicsEngine::applyWorldSettings()
{
    world->SetGravity(b2Vec2(settings.gravity.x, settings.gravity.y));
    world->SetAllowSleeping(settings.allowSleep);
    world->SetContinuousPhysics(settings.continuousPhysics);
}

void Box2DPhysicsEngine::init(Json::Value json)
{
    // Deleting the world from inside its own step or removal would pull it from under the library.
    if (refuseWhileLocked("A new world")) return;
    // This also clears running, so replacing a world leaves the engine paused until start().
    if (worldCreated) destroyWorld();
    readSettings(json);
    lastStepTime = 0;
    world = std::make_unique<b2World>(b2Vec2(settings.gravity.x, settings.gravity.y));
    world->SetContactListener(this);
    // Tells the engine when a body's removal takes a joint along, so that the joint's wrapper does
    // not keep a dangling pointer.
    world->SetDestructionListener(&jointGoodbye);
    applyWorldSettings();
    worldCreated = true;
}

void Box2DPhysicsEngine::pause()
{
    running = false;
}

// Counting from now keeps paused time out of the interval: the first step comes a full interval
// after this call.
void Box2DPhysicsEngine::start()
{
    lastStepTime = gameClockMs;
    running = true;
}

void Box2DPhysicsEngine::destroyWorld()
{
    if (refuseWhileLocked("Ending the world")) return;
    // The wrappers outlive the world with their owners: leave none pointing into it.
    for (auto& [native, wrapper] : bodyWrappers)
        wrapper->detach();
    // Joints need this pass because deleting the world sends no goodbye for them.
    for (auto& [native, wrapper] : jointWrappers)
        wrapper->detach();
    bodyWrappers.clear();
    jointWrappers.clear();
    bodies.clear();
    joints.clear();
    clearQueues();
    world.reset(); // the library calls no listener here
    worldCreated = false;
    running = false;
}

// The pending queues hold raw library pointers, which must not outlast the world they belong to.
void Box2DPhysicsEngine::clearQueues()
{
    postContactEvents.clear();
    postContactHead = 0;
    pendingTransforms.clear();
    pendingDestroys.clear();
    pendingJointDestroys.clear();
}

// Only stores the values; the next step() hands them to the library, so the world itself is not
// touched here.
void Box2DPhysicsEngine::setWorldProperties(Json::Value json)
{
    readSettings(json);
}

// --- Stepping and dispatch ---

void Box2DPhysicsEngine::step(float)
{
    if (!running || !world || stepping) return;
    // There is no catching up. With an interval of 16 and the last step at 0, a call at 10 does
    // nothing, a call at 40 makes one step, and the next is due at 56.
    if (gameClockMs - lastStepTime < settings.stepInterval) return;
    applyWorldSettings();
    stepping = true;
    world->Step(settings.timeStep * settings.timescale, settings.velocityIterations,
                settings.positionIterations);
    ++stepCount;
    lastStepTime = gameClockMs;
    stepping = false;
}

// The dispatching flag stops a listener from starting a second pass over the same queues.
void Box2DPhysicsEngine::dispatchEvents()
{
    if (dispatching || isLocked()) return;
    dispatching = true;

    if (world)
        for (size_t i = 0; i < pendingTransforms.size(); ++i)
        {
            const PendingTransform t = pendingTransforms[i];
            t.body->SetTransform(b2Vec2(t.position.x, t.position.y), t.angle);
        }
    pendingTransforms.clear();

    // A listener may end the world: that empties the queue and ends this loop.
    while (postContactHead < postContactEvents.size())
    {
        // Copied, because a listener that ends the world clears the vector while the event is
        // still in use.
        const Physics::PostContactEvent event = postContactEvents[postContactHead];
        postContact.notify(event);
        ++postContactHead;
    }
    postContactEvents.clear();
    postContactHead = 0;

    // Joints before bodies: a body's removal takes its joints along (and reports them).
    while (world && !pendingJointDestroys.empty())
    {
        b2Joint* joint = pendingJointDestroys.back();
        pendingJointDestroys.pop_back();
        world->DestroyJoint(joint);
    }
    // End-contact listeners run inside these removals and may defer further ones: taken in order.
    for (size_t i = 0; world && i < pendingDestroys.size(); ++i)
    {
        b2Body* body = pendingDestroys[i];
        // Listeners above may have deferred new transforms after that queue was emptied; one for
        // this body would reach a deleted object at the next dispatch.
        std::erase_if(pendingTransforms, [body](const PendingTransform& t) { return t.body == body; });
        world->DestroyBody(body);
    }
    pendingDestroys.clear();
    dispatching = false;
}

// --- Contacts ---

void Box2DPhysicsEngine::buildContactEvent(b2Contact* contact, Physics::PreContactEvent& event)
{
    b2Fixture* a = contact->GetFixtureA();
    b2Fixture* b = contact->GetFixtureB();
    event.bodyIdA = PhysicsIds::fromWord(a->GetBody()->GetUserData().pointer);
    event.shapeIdA = PhysicsIds::fromWord(a->GetUserData().pointer);
    event.childIndexA = contact->GetChildIndexA();
    event.bodyIdB = PhysicsIds::fromWord(b->GetBody()->GetUserData().pointer);
    event.shapeIdB = PhysicsIds::fromWord(b->GetUserData().pointer);
    event.childIndexB = contact->GetChildIndexB();
    const int32_t count = std::clamp(contact->GetManifold()->pointCount, 0, 2);
    event.pointCount = count;
    event.normal = {};
    if (count == 0) return; // the library leaves the normal unset then
    b2WorldManifold manifold;
    contact->GetWorldManifold(&manifold);
    event.normal = {manifold.normal.x, manifold.normal.y};
    for (int32_t i = 0; i < count; ++i)
        event.points[i] = {manifold.points[i].x, manifold.points[i].y};
}

void Box2DPhysicsEngine::BeginContact(b2Contact* contact)
{
    if (beginContact.empty()) return;
    Physics::PreContactEvent event;
    buildContactEvent(contact, event);
    DepthGuard guard(listenerDepth);
    beginContact.notify(event);
}

// Removing a body also ends its contacts, so this can run outside step(), when stepping is false;
// the depth count marks the listener call in that case.
void Box2DPhysicsEngine::EndContact(b2Contact* contact)
{
    if (endContact.empty()) return;
    Physics::PreContactEvent event;
    buildContactEvent(contact, event);
    DepthGuard guard(listenerDepth);
    endContact.notify(event);
}

void Box2DPhysicsEngine::PreSolve(b2Contact* contact, const b2Manifold*)
{
    if (preContact.empty()) return;
    Physics::PreContactEvent event;
    buildContactEvent(contact, event);
    Physics::PreContactResult result;
    {
        DepthGuard guard(listenerDepth);
        preContact.notify(event, result);
    }
    // The library enables the contact again before every pre-solve, so a listener that wants it
    // ignored must say so each time.
    contact->SetEnabled(result.enabled);
}

// One step can queue several events for the same contact. The event is filled now because the
// contact may be gone by the time it is dispatched.
void Box2DPhysicsEngine::PostSolve(b2Contact* contact, const b2ContactImpulse* impulse)
{
    // Queued even without listeners: one may subscribe before the dispatch of this frame.
    Physics::PostContactEvent& event = postContactEvents.emplace_back();
    buildContactEvent(contact, event);
    for (int32_t i = 0; i < event.pointCount && i < impulse->count; ++i)
        event.impulses[i] = {impulse->normalImpulses[i] * event.normal.x,
                             impulse->normalImpulses[i] * event.normal.y};
}

// --- Bodies and joints ---

IPhysicsBody* Box2DPhysicsEngine::createBody(int32_t id, Json::Value definition)
{
    if (!world)
    {
        Logger::print("[Physics] Body %d not made: there is no world", id);
        return nullptr;
    }
    if (refuseWhileLocked("Making a body")) return nullptr;
    b2Body* native = Box2DPhysicsBody::build(world.get(), id, definition);
    if (!native) return nullptr;
    auto* wrapper = new Box2DPhysicsBody(this, native);
    bodies[id] = wrapper;
    bodyWrappers[native] = wrapper;
    return wrapper;
}

void Box2DPhysicsEngine::destroyBody(IPhysicsBody* body)
{
    if (!body) return;
    // The pointer and the id are read before detach(), since a detached wrapper answers zeros.
    b2Body* native = body->getNative();
    if (!native) return; // already detached
    const int32_t id = body->getId();
    // Only this wrapper's entry: a later body may have taken the id.
    auto it = bodies.find(id);
    if (it != bodies.end() && it->second == body) bodies.erase(it);
    bodyWrappers.erase(native);
    body->detach();
    if (!world) return;
    // Until the next dispatch the library body still exists and can still report contacts with its
    // id, though this wrapper is no longer found under it.
    if (isLocked())
    {
        pendingDestroys.push_back(native);
        return;
    }
    std::erase_if(pendingTransforms, [native](const PendingTransform& t) { return t.body == native; });
    world->DestroyBody(native);
}

IPhysicsJoint* Box2DPhysicsEngine::createJoint(int32_t id, Json::Value definition)
{
    if (!world)
    {
        Logger::print("[Physics] Joint %d not made: there is no world", id);
        return nullptr;
    }
    if (refuseWhileLocked("Making a joint")) return nullptr;
    // An unknown id gives a null body, which build() refuses.
    IPhysicsBody* a = findBody(JsonUtil::toInt(JsonUtil::member(definition, "bodyIdA")));
    IPhysicsBody* b = findBody(JsonUtil::toInt(JsonUtil::member(definition, "bodyIdB")));
    b2Joint* native = Box2DPhysicsJoint::build(world.get(), a ? a->getNative() : nullptr,
                                               b ? b->getNative() : nullptr, definition);
    if (!native) return nullptr;
    const Json::Value& type = JsonUtil::member(definition, "type");
    auto* wrapper = new Box2DPhysicsJoint(this, native, type.asString());
    joints[id] = wrapper;
    jointWrappers[native] = wrapper;
    return wrapper;
}

void Box2DPhysicsEngine::destroyJoint(IPhysicsJoint* joint)
{
    if (!joint) return;
    b2Joint* native = joint->getNative();
    if (!native) return;
    // Searched by wrapper, not id, so a later joint that took over the id keeps its entry.
    std::erase_if(joints, [joint](const auto& entry) { return entry.second == joint; });
    jointWrappers.erase(native);
    if (!world) return;
    if (isLocked())
        pendingJointDestroys.push_back(native);
    else
        world->DestroyJoint(native);
}

void Box2DPhysicsEngine::JointGoodbye::SayGoodbye(b2Joint* joint)
{
    engine->onJointRemovedByLibrary(joint);
}

void Box2DPhysicsEngine::onJointRemovedByLibrary(b2Joint* joint)
{
    // A joint waiting for removal may go with its body first; left in the queue, it would be
    // destroyed twice.
    std::erase(pendingJointDestroys, joint);
    auto it = jointWrappers.find(joint);
    // destroyJoint() has already dropped the entry for a joint that was waiting.
    if (it == jointWrappers.end()) return;
    Box2DPhysicsJoint* wrapper = it->second;
    jointWrappers.erase(it);
    std::erase_if(joints, [wrapper](const auto& entry) { return entry.second == wrapper; });
    wrapper->detach();
}

// Drops the map entries only; the library body stays in the world. For a detached body the pointer
// is null and the second erase finds nothing.
void Box2DPhysicsEngine::forgetBody(Box2DPhysicsBody* body)
{
    std::erase_if(bodies, [body](const auto& entry) { return entry.second == body; });
    bodyWrappers.erase(body->getNative());
}

void Box2DPhysicsEngine::forgetJoint(Box2DPhysicsJoint* joint)
{
    std::erase_if(joints, [joint](const auto& entry) { return entry.second == joint; });
    jointWrappers.erase(joint->getNative());
}

// Several transforms for one body may queue up; they are applied in order, so the last one wins.
void Box2DPhysicsEngine::deferTransform(b2Body* body, Vec2 position, float angle)
{
    pendingTransforms.push_back(PendingTransform{position, angle, body});
}

IPhysicsBody* Box2DPhysicsEngine::findBody(int32_t id) const
{
    auto it = bodies.find(id);
    return it == bodies.end() ? nullptr : it->second;
}

IPhysicsJoint* Box2DPhysicsEngine::findJoint(int32_t id) const
{
    auto it = joints.find(id);
    return it == joints.end() ? nullptr : it->second;
}

// --- Ray casts ---

std::vector<RayCastHit> Box2DPhysicsEngine::rayCast(Vec2 point1, Vec2 point2, std::string mode)
{
    if (!world) return {};
    const bool finitePoints = std::isfinite(point1.x) && std::isfinite(point1.y) && std::isfinite(point2.x) &&
                              std::isfinite(point2.y) && std::fabs(point1.x) <= kMaxRayPoint &&
                              std::fabs(point1.y) <= kMaxRayPoint && std::fabs(point2.x) <= kMaxRayPoint &&
                              std::fabs(point2.y) <= kMaxRayPoint;
    if (!finitePoints)
    {
        Logger::print("[Physics] Ray cast ignored: its points are not finite");
        return {};
    }
    const b2Vec2 p1(point1.x, point1.y), p2(point2.x, point2.y);
    // The library asserts on a ray of no length.
    if ((p2 - p1).LengthSquared() <= 0.0f) return {};
    RayCastCallback callback(std::move(mode));
    world->RayCast(&callback, p1, p2);
    if (!callback.hit) return {};
    // The move is needed because a member of a local object would otherwise be copied.
    return std::move(callback.hits);
}
