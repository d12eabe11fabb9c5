#pragma once
// "PhysicsBody" and "PhysicsJoint": one body or one joint of a movie's physics scene in the shared
// world.
//
// A body override makes its body with "ctorNative" (id and definition), forwards changes, impulses
// and queries to it, and tells its object "onUpdate" (x, y, vx, vy) in every frame while the body is
// active (not static, world running). "destroyNative" lets go of the object and removes the body (at
// once, or after the step when called from a contact call); so does the override's destruction, so a
// body never outlives its script object. Before ctorNative and after destroyNative every method does
// nothing (getters return undefined).
//
// A joint override makes one motor joint with "ctorNative" and removes it with "destroyNative"; dropped
// with its object, it leaves the joint to the world (which removes it with either body).
//
// A second "ctorNative" while a body or joint exists is refused: the first would be left behind without
// an owner. Ending the world detaches bodies and joints; their overrides then do nothing.
#include "nativeoverrides/AbstractNativeOverride.h"
#include "services/IPhysicsEngine.h"

#include <array>
#include <cstdint>

class NativeOverridePhysicsBody final : public AbstractNativeOverride
{
public:
    NativeOverridePhysicsBody(NativeOverrideManager* manager, PlayerAppBase* app,
                              NativeOverrideDelegate* delegate, Lodestone::Fx::Movie* movie,
                              const Lodestone::Fx::Value& objectValue);
    ~NativeOverridePhysicsBody() override;

    void Call(const Params& params) override;
    void update(float timeStep) override;

private:
    void ctorNative(const Params& params);
    void destroyNative(const Params& params);
    void setTypeNative(const Params& params);
    void setActiveNative(const Params& params);
    void setPropertiesNative(const Params& params);
    void addShapeNative(const Params& params);
    void removeShapeNative(const Params& params);
    void getContactsNative(const Params& params);
    void applyTransformNative(const Params& params);
    void applyLinearImpulseToCenterNative(const Params& params);
    void applyLinearImpulseToPointNative(const Params& params);
    void getLinearImpulseTrajectoryNative(const Params& params);

    void destroyBody();

    static const std::array<NativeMethod<NativeOverridePhysicsBody>, 12> kMethods;

    IPhysicsEngine* engine;
    IPhysicsBody* body = nullptr; // owned
    int32_t id = 0;
};

class NativeOverridePhysicsJoint final : public AbstractNativeOverride
{
public:
    NativeOverridePhysicsJoint(NativeOverrideManager* manager, PlayerAppBase* app,
                               NativeOverrideDelegate* delegate, Lodestone::Fx::Movie* movie,
                               const Lodestone::Fx::Value& objectValue);
    ~NativeOverridePhysicsJoint() override;

    void Call(const Params& params) override;
    void update(float timeStep) override;

private:
    void ctorNative(const Params& params);
    void destroyNative(const Params& params);

    static const std::array<NativeMethod<NativeOverridePhysicsJoint>, 2> kMethods;

    IPhysicsEngine* engine;
    IPhysicsJoint* joint = nullptr; // owned wrapper; the library joint belongs to the world
    int32_t id = 0;
};
