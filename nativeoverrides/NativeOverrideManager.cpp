/*
 * Maps service names to factories and keeps the reference-counted overrides they make.
 * createOverride checks a request, makeOverride finds the name in kServices, and the result joins
 * overrides, the list the per-frame update walks. Overrides of a movie about to go move from there
 * to retired and wait for releaseRetired. The update, releaseRetired and the destructor walk a
 * copy or a swapped-out list, because an update or a release can come back here and change the
 * members.
 */
#include "nativeoverrides/NativeOverrideManager.h"

#include "nativeoverrides/AbstractNativeOverride.h"
#include "nativeoverrides/NativeOverrideAudioBank.h"
#include "nativeoverrides/NativeOverrideAudioEvent.h"
#include "nativeoverrides/NativeOverrideAudioFaderGroup.h"
#include "nativeoverrides/NativeOverrideAudioSystem.h"
#include "nativeoverrides/NativeOverrideGamepad.h"
#include "nativeoverrides/NativeOverrideJSON.h"
#include "nativeoverrides/NativeOverridePhysics.h"
#include "nativeoverrides/NativeOverridePhysicsBody.h"
#include "nativeoverrides/NativeOverridePlatform.h"
#include "nativeoverrides/NativeOverrideSave.h"
#include "nativeoverrides/NativeOverrideTessaron.h"
#include "nativeoverrides/NativeOverrideTrophy.h"
#include "nativeoverrides/NativeOverrideURLLoader.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

using Lodestone::Fx::Value;

namespace
{

using Factory = AbstractNativeOverride* (*)(NativeOverrideManager*, PlayerAppBase*, NativeOverrideDelegate*,
                                            Lodestone::Fx::Movie*, const Value&);

// From the global heap; null when it has no memory.
template <class Override>
AbstractNativeOverride* make(NativeOverrideManager* manager, PlayerAppBase* app,
                             NativeOverrideDelegate* delegate, Lodestone::Fx::Movie* movie,
                             const Value& object)
{
    return new Override(manager, app, delegate, movie, object);
}

struct Service
{
    std::string_view name;
    Factory create; // null: the service is not built into this program
};

// Tested in this order; the first equal name wins.
constexpr std::array<Service, 14> kServices = {{
    {"Platform", &make<NativeOverridePlatform>},
    {"Save", &make<NativeOverrideSave>},
    {"Tessaron", &make<NativeOverrideTessaron>},
    {"Gamepad", &make<NativeOverrideGamepad>},
    {"JSON", &make<NativeOverrideJSON>},
    {"Trophy", &make<NativeOverrideTrophy>},
    {"URLLoader", &make<NativeOverrideURLLoader>},
    {"AudioSystem", &make<NativeOverrideAudioSystem>},
    {"AudioBank", &make<NativeOverrideAudioBank>},
    {"AudioEvent", &make<NativeOverrideAudioEvent>},
    {"AudioFaderGroup", &make<NativeOverrideAudioFaderGroup>},
    {"Physics", &make<NativeOverridePhysics>},
    {"PhysicsBody", &make<NativeOverridePhysicsBody>},
    {"PhysicsJoint", &make<NativeOverridePhysicsJoint>},
}};

} // namespace

NativeOverrideManager::NativeOverrideManager(PlayerAppBase* app, NativeOverrideDelegate* delegate)
    : app(app), delegate(delegate)
{
}

NativeOverrideManager::~NativeOverrideManager()
{
    // With the member list emptied first, a removeOverride call made during a release finds
    // nothing and cannot disturb this loop. forgetManager precedes Release because an override
    // that others still hold outlives this manager. The retired ones were told to forget it when
    // they were retired.
    std::list<AbstractNativeOverride*> listed;
    listed.swap(overrides);
    for (AbstractNativeOverride* o : listed)
    {
        o->forgetManager();
        o->Release();
    }
    releaseRetired();
}

void NativeOverrideManager::retireOverrides(Lodestone::Fx::Movie* movie)
{
    for (auto it = overrides.begin(); it != overrides.end();)
    {
        if ((*it)->getMovie() != movie)
        {
            ++it;
            continue;
        }
        (*it)->forgetManager();
        // The list's reference moves along with the pointer, so there is no AddRef or Release
        // here. erase then gives the next position, which keeps the loop valid.
        retired.push_back(*it);
        it = overrides.erase(it);
    }
}

void NativeOverrideManager::releaseRetired()
{
    // A release may run script that retires more: take the list first.
    std::vector<AbstractNativeOverride*> releasing;
    // Overrides retired while the loop runs land in the emptied member and wait for the next call.
    releasing.swap(retired);
    for (AbstractNativeOverride* o : releasing)
        o->Release();
}

void NativeOverrideManager::createOverride(const Value& name, Lodestone::Fx::Movie* movie,
                                           const Value& object)
{
    // The kind is tested before GetString, so the text is only asked of a string.
    if (name.GetKind() != Value::Kind_String || !name.GetString() || !movie) return;
    const Value::ValueKind kind = object.GetKind();
    if (kind != Value::Kind_Object && kind != Value::Kind_Array && kind != Value::Kind_DisplayObject) return;
    if (!object.Interface) return;
    AbstractNativeOverride* created = makeOverride(name.GetString(), movie, object);
    // The reference that comes with a new override becomes the list's, hence no AddRef. Appending
    // after construction keeps creation order.
    if (created) overrides.push_back(created);
}

// Whole names are compared, so "Physics" standing before "PhysicsBody" in the table does not catch
// requests for the latter. A matching entry with a null factory ends the search with null.
AbstractNativeOverride* NativeOverrideManager::makeOverride(std::string_view name,
                                                            Lodestone::Fx::Movie* movie, const Value& object)
{
    for (const Service& service : kServices)
        if (service.name == name)
            return service.create ? service.create(this, app, delegate, movie, object) : nullptr;
    return nullptr;
}

void NativeOverrideManager::updateOverrides(float timeStep, Lodestone::Fx::Movie* movie)
{
    // An update may run script that creates overrides or lets objects die: walk a counted copy and
    // skip the overrides that left the list meanwhile.
    std::vector<AbstractNativeOverride*> walk;
    for (AbstractNativeOverride* o : overrides)
        if (o->getMovie() == movie)
        {
            // This reference keeps the pointer valid until its turn in the walk, even if the
            // list's own reference is given up meanwhile.
            o->AddRef();
            walk.push_back(o);
        }
    for (AbstractNativeOverride* o : walk)
    {
        // If the update of one override makes a second one leave the list, the second is found
        // missing here, gets no update and only loses the walk's reference. Overrides created
        // during the walk are not in the copy and get their first update in the next call.
        if (std::find(overrides.begin(), overrides.end(), o) != overrides.end()) o->update(timeStep);
        o->Release();
    }
}

// Only unlinks; it calls no Release. A retired override is no longer in this list, so it gives
// false.
bool NativeOverrideManager::removeOverride(AbstractNativeOverride* nativeOverride)
{
    const size_t before = overrides.size();
    overrides.remove(nativeOverride);
    return overrides.size() != before;
}
