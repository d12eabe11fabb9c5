#pragma once
// The base of every native override: the native object behind the script functions a movie's service
// object carries.
//
// A movie asks for a service by name with a script object; the manager creates the override, which
// installs one script function per native method on that object (the function's handler is the
// override, its user data the method's name) and attaches its pass-through user data to the object.
// A script call reaches Call, which runs the member registered under the called name. Results come
// back in the call's result value, or later as calls of the object's "on..." methods posted to
// GameThreadProcessManager under the override as owner.
//
// Lifetime: counted (thread-safe count). The manager's list holds one reference until the script
// object dies (OnDestroy of the pass-through) or the manager goes; every script function holds one.
// Overrides that keep their object hold a managed reference on it.
//
// Threading: Call, update, creation, the object's death and the on... calls run on the main thread;
// other threads only post. Post removal (removePosts) runs before an override lets go of its object
// and again in the base destructor, so nothing posted runs after the override is gone.
//
// Arguments: every native method checks count and kind through the readers below; a missing or
// wrong-kind argument makes the call do nothing (getters return undefined).
#include "fx/Movie.h"
#include "fx/Value.h"

#include <json/json.h>

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

class PlayerAppBase;
class NativeOverrideManager;
class IAudioSystem;

// The application as the overrides see it; PlayerAppBase implements it.
class NativeOverrideDelegate
{
public:
    virtual ~NativeOverrideDelegate() = default;
    virtual bool IsPaused() = 0;
    // The store integration's achievement unlock (the overrides cannot reach the application's
    // build settings directly).
    virtual void unlockAchievement(const std::string& id) = 0;
    // The application's audio system (it owns it); null while there is none.
    virtual IAudioSystem* getAudioSystem() { return nullptr; }
    // The build settings and the command line the platform service reports; empty or null while the
    // application offers none.
    virtual std::string getPlatformId() { return {}; }
    virtual std::string getPlatformFidelity() { return {}; }
    virtual Json::Value getPlatformInformation() { return {}; }
    virtual std::string getUserDisplayName() { return {}; }
    virtual Json::Value getCommandLineValues() { return Json::Value(Json::objectValue); }
};

class ASUserDataPassThroughDelegate
{
public:
    virtual ~ASUserDataPassThroughDelegate() = default;
    virtual void onASObjectDestroyed() = 0;
};

// User data attached to a script object; tells its delegate when the object dies. Not counted by the
// runtime: it lives inside its override.
class ASUserDataPassThrough final : public Lodestone::Fx::ASUserData
{
public:
    explicit ASUserDataPassThrough(ASUserDataPassThroughDelegate* delegate) : delegate(delegate) {}
    void OnDestroy(Lodestone::Fx::Movie* movie, void* data) override;

    // While bound, the object it is attached to (SetLastObjectValue records it).
    bool isBound() const { return pLastData != nullptr; }
    // Takes the user data off its object without telling anyone.
    void detach();

private:
    ASUserDataPassThroughDelegate* delegate;
};

class AbstractNativeOverride : public Lodestone::Fx::FunctionHandler, public ASUserDataPassThroughDelegate
{
public:
    using Params = Lodestone::Fx::FunctionHandler::Params;

    AbstractNativeOverride(NativeOverrideManager* manager, PlayerAppBase* app,
                           NativeOverrideDelegate* delegate, Lodestone::Fx::Movie* movie,
                           const Lodestone::Fx::Value& objectValue);
    ~AbstractNativeOverride() override;
    AbstractNativeOverride(const AbstractNativeOverride&) = delete;
    AbstractNativeOverride& operator=(const AbstractNativeOverride&) = delete;

    // Once per frame, for the overrides of the movie being advanced.
    virtual void update(float timeStep) = 0;
    // The script object died: leave the manager's list and give back its reference.
    void onASObjectDestroyed() final;

    Lodestone::Fx::Movie* getMovie() const { return movie; }
    // The manager is going: the override no longer reports to it.
    void forgetManager() { manager = nullptr; }

protected:
    template <class Derived>
    struct NativeMethod
    {
        const char* name;
        void (Derived::*method)(const Params&);
    };

    // One script function per entry, set on the object under the entry's name, in table order.
    template <class Derived, std::size_t N>
    void registerMethods(const Lodestone::Fx::Value& objectValue,
                         const std::array<NativeMethod<Derived>, N>& table)
    {
        for (const NativeMethod<Derived>& m : table)
            registerMethod(objectValue, m.name);
    }

    // Runs the entry whose name equals the called one byte for byte; an unknown name does nothing.
    template <class Derived, std::size_t N>
    static void dispatch(Derived* self, const std::array<NativeMethod<Derived>, N>& table,
                         const Params& params)
    {
        const char* called = static_cast<const char*>(params.pUserData);
        if (!called) return;
        const std::string_view name(called);
        for (const NativeMethod<Derived>& m : table)
            if (name == m.name)
            {
                (self->*m.method)(params);
                return;
            }
    }

    // Argument readers: null when the argument is missing or of another kind.
    static const char* stringArg(const Params& params, unsigned index);
    static const Lodestone::Fx::Value* anyArg(const Params& params, unsigned index);
    static void returnUndefined(const Params& params);
    // The script value of the JSON value as the call's result; a bare string result owns its text.
    void returnJSON(const Params& params, const Json::Value& json);

    // The object the on... calls go to (overrides that keep one).
    void keepObject(const Lodestone::Fx::Value& objectValue) { object = objectValue; }
    void releaseObject() { object.SetUndefined(); }
    // Calls the named method of the kept object; nothing once the object is released or gone.
    void invokeOnObject(const char* name, const Lodestone::Fx::Value* args, unsigned count);
    void invokeWithBool(const char* name, bool flag);

    // Posts to the main thread's queue with this override as owner; callable from any thread.
    void post(std::function<void()> callable);
    void removePosts();

    NativeOverrideManager* manager;
    PlayerAppBase* app;
    NativeOverrideDelegate* delegate;
    Lodestone::Fx::Movie* movie;
    ASUserDataPassThrough userData;
    Lodestone::Fx::Value object;

private:
    void registerMethod(const Lodestone::Fx::Value& objectValue, const char* name);
};
