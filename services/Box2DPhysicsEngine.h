#pragma once
// The process-wide physics engine on the 2D rigid-body library.
//
// Stepping: step runs at most one library step per call, of timeStep x timescale seconds, and only
// when at least stepInterval milliseconds of the game clock (gameClockMs) passed since the last step
// or since start. No accumulator, no catch-up.
//
// Contacts: begin, end and pre-solve listeners run at once, from inside the library. While one of
// them runs (inside the step, or inside a removal that ends touching contacts) the world must not
// change under the library: destroyBody and setTransform are deferred to dispatchEvents, everything
// else that changes the world (creating bodies, fixtures and joints, removing fixtures, type, active
// flag and filter changes, ending or replacing the world) is refused with a log line; a joint removal
// is deferred. Post-solve events are queued and delivered by dispatchEvents, then the deferred
// removals run.
//
// Wrappers: body and joint wrappers belong to their callers. The engine tracks the attached ones, so
// that destroyWorld, and the library removing a joint with its body, detach them: a detached wrapper
// does nothing. A wrapper deleted while still attached tells the engine to forget it.
//
// Ids live in the library's user-data word of bodies, fixtures and joints (no allocation).
#include "services/IPhysicsEngine.h"

#include <box2d/box2d.h>

#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

class Box2DPhysicsBody;
class Box2DPhysicsJoint;

class Box2DPhysicsEngine final : public b2ContactListener, public IPhysicsEngine
{
public:
    static Box2DPhysicsEngine* getInstance();

    Box2DPhysicsEngine();
    ~Box2DPhysicsEngine() override;
    Box2DPhysicsEngine(const Box2DPhysicsEngine&) = delete;
    Box2DPhysicsEngine& operator=(const Box2DPhysicsEngine&) = delete;

    // b2ContactListener
    void BeginContact(b2Contact* contact) override;
    void EndContact(b2Contact* contact) override;
    void PreSolve(b2Contact* contact, const b2Manifold* oldManifold) override;
    void PostSolve(b2Contact* contact, const b2ContactImpulse* impulse) override;

    // IPhysicsEngine
    void init(Json::Value settings) override;
    void pause() override;
    void start() override;
    void destroyWorld() override;
    bool isRunning() override { return running; }
    void step(float timeStep) override;
    void setFrameRate(float) override {}
    void dispatchEvents() override;
    void setWorldProperties(Json::Value settings) override;
    IPhysicsBody* createBody(int32_t id, Json::Value definition) override;
    void destroyBody(IPhysicsBody* body) override;
    IPhysicsJoint* createJoint(int32_t id, Json::Value definition) override;
    void destroyJoint(IPhysicsJoint* joint) override;
    std::vector<RayCastHit> rayCast(Physics::Vec2 point1, Physics::Vec2 point2, std::string mode) override;

    // The player's physics initialisation: no world, not running, default settings.
    void reset();

    const WorldSettings& getSettings() const { return settings; }
    // True while the library may not be changed: inside the step or inside a contact listener.
    bool isLocked() const { return stepping || listenerDepth > 0; }
    bool isStepping() const { return stepping; }
    b2World* getWorld() const { return world.get(); }
    // Library steps taken since the engine was made.
    uint64_t getStepCount() const { return stepCount; }
    IPhysicsBody* findBody(int32_t id) const;
    IPhysicsJoint* findJoint(int32_t id) const;
    size_t pendingDestroyCount() const { return pendingDestroys.size(); }
    size_t postContactEventCount() const { return postContactEvents.size() - postContactHead; }

    // For the wrappers.
    void deferTransform(b2Body* body, Physics::Vec2 position, float angle);
    void forgetBody(Box2DPhysicsBody* body);
    void forgetJoint(Box2DPhysicsJoint* joint);
    // The contact record of a library contact (also used by a body's contact query).
    static void buildContactEvent(b2Contact* contact, Physics::PreContactEvent& event);

private:
    struct PendingTransform
    {
        Physics::Vec2 position;
        float angle;
        b2Body* body;
    };
    // Tells the engine when the library removes a joint because one of its bodies went.
    class JointGoodbye final : public b2DestructionListener
    {
    public:
        explicit JointGoodbye(Box2DPhysicsEngine* engine) : engine(engine) {}
        void SayGoodbye(b2Joint* joint) override;
        void SayGoodbye(b2Fixture*) override {}

    private:
        Box2DPhysicsEngine* engine;
    };

    void readSettings(const Json::Value& json);
    void applyWorldSettings();
    void clearQueues();
    void onJointRemovedByLibrary(b2Joint* joint);
    // Logs and answers true when the world cannot take the named change now.
    bool refuseWhileLocked(const char* what) const;

    bool running = false;
    uint64_t lastStepTime = 0;
    bool stepping = false;
    WorldSettings settings;
    bool worldCreated = false;
    std::unique_ptr<b2World> world;
    // Consumed from postContactHead on; storage is kept between frames.
    std::vector<Physics::PostContactEvent> postContactEvents;
    size_t postContactHead = 0;
    std::vector<PendingTransform> pendingTransforms;
    std::vector<b2Body*> pendingDestroys;
    std::vector<b2Joint*> pendingJointDestroys;
    std::map<int32_t, IPhysicsBody*> bodies;
    std::map<int32_t, IPhysicsJoint*> joints;
    // Every attached wrapper, also those whose id entry a later creation replaced.
    std::unordered_map<b2Body*, Box2DPhysicsBody*> bodyWrappers;
    std::unordered_map<b2Joint*, Box2DPhysicsJoint*> jointWrappers;
    JointGoodbye jointGoodbye{this};
    int listenerDepth = 0;
    bool dispatching = false;
    uint64_t stepCount = 0;
};
