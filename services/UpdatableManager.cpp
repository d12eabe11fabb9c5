/*
 * Calls update once per list entry, in the order of adding.
 */
#include "services/UpdatableManager.h"

#include <algorithm>

UpdatableManager* UpdatableManager::getInstance()
{
    static UpdatableManager* instance = new UpdatableManager();
    return instance;
}

void UpdatableManager::add(IUpdatable* updatable)
{
    updatables.push_back(updatable);
}

void UpdatableManager::remove(IUpdatable* updatable)
{
    updatables.remove(updatable);
}

void UpdatableManager::update(float timeStep)
{
    // The copy keeps the iteration valid when an update adds or removes; the search in the live
    // list skips entries removed meanwhile.
    const std::list<IUpdatable*> pass = updatables;
    for (IUpdatable* u : pass)
        if (std::find(updatables.begin(), updatables.end(), u) != updatables.end()) u->update(timeStep);
}
