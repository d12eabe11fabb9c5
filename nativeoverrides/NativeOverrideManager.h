#pragma once
// Creates native overrides by service name and drives their per-frame update.
//
// A movie's "InitializeNativeOverride" request reaches createOverride with the service name and the
// script object built for the service. The names are matched exactly (case and blanks count); an
// unknown name, a name that is not a string, or an object that is not an object, array or display
// object creates nothing. The list holds one reference on each live override, in creation order.
//
// Threading: main thread only; the list has no lock. A movie released on another thread (a game
// being unloaded) has its overrides retired first: they leave the list and forget the manager, so
// the deaths of its objects on that thread reach nothing here, and releaseRetired drops them on the
// main thread once the movie is gone, so their services are never torn down elsewhere.
// Lifetime: an override leaves the list when its script object dies. The destructor releases the
// overrides still listed or retired (their script functions may keep them alive a while; they no
// longer report to the manager).
#include "fx/Movie.h"
#include "fx/Value.h"

#include <cstddef>
#include <list>
#include <string_view>
#include <vector>

class PlayerAppBase;
class NativeOverrideDelegate;
class AbstractNativeOverride;

class NativeOverrideManager
{
public:
    NativeOverrideManager(PlayerAppBase* app, NativeOverrideDelegate* delegate);
    virtual ~NativeOverrideManager();
    NativeOverrideManager(const NativeOverrideManager&) = delete;
    NativeOverrideManager& operator=(const NativeOverrideManager&) = delete;

    void createOverride(const Lodestone::Fx::Value& name, Lodestone::Fx::Movie* movie,
                        const Lodestone::Fx::Value& object);
    // Calls update on the overrides created by that movie's script.
    void updateOverrides(float timeStep, Lodestone::Fx::Movie* movie);

    // Removes every entry of the override; true when it was listed (the caller then owns the list's
    // reference).
    bool removeOverride(AbstractNativeOverride* nativeOverride);
    const std::list<AbstractNativeOverride*>& getOverrides() const { return overrides; }

    // Takes the movie's overrides off the list, keeping the list's references until releaseRetired.
    void retireOverrides(Lodestone::Fx::Movie* movie);
    // Gives back the references of the retired overrides (those no script function holds end here).
    void releaseRetired();

protected:
    // The override of the service name (from the global heap), or null: an unknown or unbuilt service,
    // or no memory. Tests substitute services here.
    virtual AbstractNativeOverride* makeOverride(std::string_view name, Lodestone::Fx::Movie* movie,
                                                 const Lodestone::Fx::Value& object);

private:
    std::list<AbstractNativeOverride*> overrides;
    std::vector<AbstractNativeOverride*> retired;
    PlayerAppBase* app;
    NativeOverrideDelegate* delegate;
};
