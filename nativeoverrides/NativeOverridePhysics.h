#pragma once
// "Physics": a movie's control over the process-wide physics world (start, pause, resume, end,
// settings, ray casts) and its ear on the world's contacts.
//
// After ctorNative every contact reaches the object as "onBeginCollision", "onEndCollision",
// "onPreCollision" or "onPostCollision" (shape ids before body ids, side A before side B, the normal,
// then the contact points as a flat Array of x and y; post-solve adds the impulses the same way). The
// begin, end and pre-solve calls come straight from the engine, inside the physics step or a removal;
// "onPreCollision" answers with a Boolean (anything else keeps the contact). Post-solve calls come from
// the engine's dispatch after the movie's advance. Nothing is posted to the game-thread queue.
//
// The world is shared: every "Physics" override drives the same one, and destroying an override
// leaves the world as it is.
#include "nativeoverrides/AbstractNativeOverride.h"
#include "services/IPhysicsEngine.h"

#include <array>
#include <cstdint>

class NativeOverridePhysics final : public AbstractNativeOverride
{
public:
    NativeOverridePhysics(NativeOverrideManager* manager, PlayerAppBase* app,
                          NativeOverrideDelegate* delegate, Lodestone::Fx::Movie* movie,
                          const Lodestone::Fx::Value& objectValue);
    ~NativeOverridePhysics() override;

    void Call(const Params& params) override;
    void update(float) override {}

    void invokeOnBeginCollision(const Physics::PreContactEvent& event);
    void invokeOnEndCollision(const Physics::PreContactEvent& event);
    void invokeOnPreCollision(const Physics::PreContactEvent& event, Physics::PreContactResult& result);
    void invokeOnPostCollision(const Physics::PostContactEvent& event);

private:
    void ctorNative(const Params& params);
    void startupNative(const Params& params);
    void pauseNative(const Params& params);
    void resumeNative(const Params& params);
    void shutdownNative(const Params& params);
    void setPropertiesNative(const Params& params);
    void rayCastNative(const Params& params);

    void unsubscribe();
    // Calls the named method with the contact's seven values (and the impulses for post-solve);
    // answer, when given, receives the method's result.
    void invokeContact(const char* name, const Physics::PreContactEvent& event, const Physics::Vec2* impulses,
                       Lodestone::Fx::Value* answer);

    static const std::array<NativeMethod<NativeOverridePhysics>, 7> kMethods;

    IPhysicsEngine* engine;
    IPhysicsEngine::BeginContactLambdaDelegate* beginDelegate = nullptr;
    IPhysicsEngine::Remover beginRemover;
    IPhysicsEngine::EndContactLambdaDelegate* endDelegate = nullptr;
    IPhysicsEngine::Remover endRemover;
    IPhysicsEngine::PreContactLambdaDelegate* preDelegate = nullptr;
    IPhysicsEngine::Remover preRemover;
    IPhysicsEngine::PostContactLambdaDelegate* postDelegate = nullptr;
    IPhysicsEngine::Remover postRemover;
};

// Argument readers shared by the physics overrides: false when the argument is missing or of a kind
// that does not carry the value. Numbers must be finite; an int taken from a Number must fit 32 bits.
namespace PhysicsArgs
{
using Params = Lodestone::Fx::FunctionHandler::Params;
bool number(const Params& params, unsigned index, float& out);
bool integer(const Params& params, unsigned index, int32_t& out);
bool boolean(const Params& params, unsigned index, bool& out);
const Lodestone::Fx::Value* object(const Params& params, unsigned index);
// A number member of a script object ("x" of a point).
bool numberMember(const Lodestone::Fx::Value& object, const char* name, float& out);
// Helpers for building results through the movie.
void setNumberMember(Lodestone::Fx::Value& object, const char* name, double number);
void setIntMember(Lodestone::Fx::Value& object, const char* name, int32_t number);
void setMember(Lodestone::Fx::Value& object, const char* name, const Lodestone::Fx::Value& value);
void setElement(Lodestone::Fx::Value& array, unsigned index, const Lodestone::Fx::Value& value);
void setSize(Lodestone::Fx::Value& array, unsigned size);
} // namespace PhysicsArgs
