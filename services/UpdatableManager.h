#pragma once
// Objects that want a call in every frame. Main thread only; the manager owns none of them.
// An object added during an update pass is first updated in the next frame; one removed during the pass
// (itself or another) is not called again.
#include <list>

class UpdatableManager
{
public:
    class IUpdatable
    {
    public:
        virtual void update(float timeStep) = 0; // seconds
        virtual ~IUpdatable() = default;
    };

    static UpdatableManager* getInstance();

    void add(IUpdatable* updatable);    // added twice: updated twice per frame
    void remove(IUpdatable* updatable); // every occurrence
    void update(float timeStep);

private:
    std::list<IUpdatable*> updatables;
};
