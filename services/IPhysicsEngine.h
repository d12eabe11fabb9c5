#pragma once
// The 2D physics world as the shell sees it: one world at a time, bodies with shapes ("fixtures"),
// joints, contact events and ray casts. The rest of the shell meets the library only through the
// getNative handles.
//
// Units: none are converted; positions, sizes, velocities and impulses pass through unchanged (32-bit
// floats), angles are radians.
//
// Threading: main thread only, no locks. Begin-, end- and pre-contact listeners run inside the
// library's step (and inside removals that end touching contacts); post-contact events are queued and
// delivered by dispatchEvents after the movie's advance.
//
// Errors: definitions come from movies and are untrusted. A value the library cannot take (not finite,
// out of range, a degenerate shape) is refused with a log line and the rest of the definition applies;
// calls the world cannot take while a listener runs inside it are deferred or refused. Nothing throws.
#include "services/Delegate.h"

#include <json/json.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class b2Body;
class b2Joint;

namespace Physics
{

struct Vec2
{
    float x = 0.0f;
    float y = 0.0f;
};

// One contact, built on the stack and passed by reference. Side A is the library's first fixture.
struct PreContactEvent
{
    int32_t bodyIdA = 0;
    int32_t shapeIdA = 0;
    int32_t childIndexA = 0;
    int32_t bodyIdB = 0;
    int32_t shapeIdB = 0;
    int32_t childIndexB = 0;
    Vec2 normal;            // world coordinates; (0, 0) when there is no contact point
    int32_t pointCount = 0; // 0 to 2
    Vec2 points[2];         // only the first pointCount are set
};

struct PostContactEvent : PreContactEvent
{
    Vec2 impulses[2]; // per point: normal impulse times the normal
};

struct PreContactResult
{
    bool enabled = true; // false disables the contact for this step
};

} // namespace Physics

struct RayCastHit
{
    int32_t bodyId = 0;
    int32_t shapeId = 0;
    Physics::Vec2 point;
};

// The settings the movies change; they persist across worlds.
struct WorldSettings
{
    Physics::Vec2 gravity{0.0f, -9.8f};
    float timeStep = 1.0f / 30.0f; // seconds per step ("timestepInHz" is stored here unchanged)
    uint64_t stepInterval = 33;    // game-clock milliseconds between steps
    float timescale = 1.0f;
    int32_t velocityIterations = 3;
    int32_t positionIterations = 2;
    bool allowSleep = false;
    bool continuousPhysics = true;
};

class IPhysicsBody
{
public:
    virtual ~IPhysicsBody() = default;
    virtual int32_t getId() = 0;
    virtual b2Body* getNative() = 0;
    virtual void detach() = 0;
    // Non-static and the engine running.
    virtual bool isActive() = 0;
    virtual void setType(int32_t type) = 0; // 0 static, 1 kinematic, 2 dynamic
    virtual void setActive(bool active) = 0;
    virtual void setProperties(Json::Value properties) = 0;
    virtual void createFixture(Json::Value shape) = 0;
    virtual void destroyFixture(int32_t shapeId) = 0;
    virtual Physics::Vec2 getPosition() = 0;
    virtual float getAngle() = 0;
    virtual Physics::Vec2 getLinearVelocity() = 0;
    virtual float getAngularVelocity() = 0;
    virtual float getMass() = 0;
    virtual std::vector<Physics::PreContactEvent> getContacts() = 0;
    virtual void setTransform(Physics::Vec2 position, float angle) = 0;
    virtual void applyLinearImpulseToCenter(Physics::Vec2 impulse) = 0;
    virtual void applyLinearImpulseToPoint(Physics::Vec2 impulse, Physics::Vec2 point) = 0;
    virtual std::vector<Physics::Vec2> getLinearImpulseTrajectory(Physics::Vec2 impulse, Physics::Vec2 start,
                                                                  int32_t count) = 0;
};

class IPhysicsJoint
{
public:
    virtual ~IPhysicsJoint() = default;
    virtual void detach() = 0;
    virtual int32_t getId() = 0;
    virtual b2Joint* getNative() = 0;
    virtual void update() = 0;
};

// A contact listener list. Like DelegateList (services/Delegate.h), but arguments pass by plain
// reference (pre-contact listeners write their answer) and the per-event snapshot of a short list lives
// on the stack: contacts are delivered many times per step.
template <typename Delegate>
class ContactListenerList
{
public:
    std::function<void()> subscribe(Delegate* delegate)
    {
        entries.push_back(Entry{delegate, nextSerial++});
        return [this, delegate] { remove(delegate); };
    }
    void remove(Delegate* delegate)
    {
        std::erase_if(entries, [delegate](const Entry& e) { return e.delegate == delegate; });
    }
    bool empty() const { return entries.empty(); }
    size_t size() const { return entries.size(); }

    template <typename... Args>
    void notify(Args&... args)
    {
        if (entries.empty()) return;
        if (entries.size() <= kInline)
        {
            std::array<Entry, kInline> snapshot;
            const size_t n = entries.size();
            std::copy(entries.begin(), entries.end(), snapshot.begin());
            for (size_t i = 0; i < n; ++i)
                if (isLive(snapshot[i].serial)) snapshot[i].delegate->invoke(args...);
            return;
        }
        const std::vector<Entry> snapshot = entries;
        for (const Entry& e : snapshot)
            if (isLive(e.serial)) e.delegate->invoke(args...);
    }

private:
    struct Entry
    {
        Delegate* delegate = nullptr;
        uint64_t serial = 0;
    };
    static constexpr size_t kInline = 8;

    bool isLive(uint64_t serial) const
    {
        for (const Entry& e : entries)
            if (e.serial == serial) return true;
        return false;
    }

    std::vector<Entry> entries;
    uint64_t nextSerial = 0;
};

class IPhysicsEngine
{
public:
    class BeginContactDelegate
    {
    public:
        virtual void invoke(const Physics::PreContactEvent& event) = 0;
        virtual ~BeginContactDelegate() = default;
    };
    class EndContactDelegate
    {
    public:
        virtual void invoke(const Physics::PreContactEvent& event) = 0;
        virtual ~EndContactDelegate() = default;
    };
    class PreContactDelegate
    {
    public:
        virtual void invoke(const Physics::PreContactEvent& event, Physics::PreContactResult& result) = 0;
        virtual ~PreContactDelegate() = default;
    };
    class PostContactDelegate
    {
    public:
        virtual void invoke(const Physics::PostContactEvent& event) = 0;
        virtual ~PostContactDelegate() = default;
    };
    using BeginContactLambdaDelegate = LambdaDelegate<BeginContactDelegate, const Physics::PreContactEvent&>;
    using EndContactLambdaDelegate = LambdaDelegate<EndContactDelegate, const Physics::PreContactEvent&>;
    using PreContactLambdaDelegate =
        LambdaDelegate<PreContactDelegate, const Physics::PreContactEvent&, Physics::PreContactResult&>;
    using PostContactLambdaDelegate = LambdaDelegate<PostContactDelegate, const Physics::PostContactEvent&>;
    using Remover = std::function<void()>;

    virtual ~IPhysicsEngine() = default;

    virtual void init(Json::Value settings) = 0;
    virtual void pause() = 0;
    virtual void start() = 0;
    virtual void destroyWorld() = 0;
    virtual bool isRunning() = 0;
    virtual void step(float timeStep) = 0;
    virtual void setFrameRate(float framesPerSecond) = 0;
    virtual void dispatchEvents() = 0;
    virtual void setWorldProperties(Json::Value settings) = 0;
    virtual IPhysicsBody* createBody(int32_t id, Json::Value definition) = 0;
    virtual void destroyBody(IPhysicsBody* body) = 0;
    virtual IPhysicsJoint* createJoint(int32_t id, Json::Value definition) = 0;
    virtual void destroyJoint(IPhysicsJoint* joint) = 0;
    virtual std::vector<RayCastHit> rayCast(Physics::Vec2 point1, Physics::Vec2 point2, std::string mode) = 0;

    // Subscription order is call order; a delegate subscribed twice is called twice. A delegate removed
    // while an event is being delivered is not called again (its owner may already have deleted it).
    Remover subscribeBeginContact(BeginContactDelegate* delegate) { return beginContact.subscribe(delegate); }
    Remover subscribeEndContact(EndContactDelegate* delegate) { return endContact.subscribe(delegate); }
    Remover subscribePreContact(PreContactDelegate* delegate) { return preContact.subscribe(delegate); }
    Remover subscribePostContact(PostContactDelegate* delegate) { return postContact.subscribe(delegate); }

protected:
    ContactListenerList<PreContactDelegate> preContact;
    ContactListenerList<PostContactDelegate> postContact;
    ContactListenerList<BeginContactDelegate> beginContact;
    ContactListenerList<EndContactDelegate> endContact;
};
