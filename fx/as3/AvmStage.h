#pragma once
// The Stage display object: level 0 of a movie run by the engine, with the main timeline sprite
// ("root1") as its child, and the frame pulse object it puts on the movie's play list when it is
// given its level. Objects joining the list later are put ahead of it, so in every advance the
// sprites step their timelines first and the pulse then queues the frame scripts they made due.
//
// Threading: the movie's thread. Ownership: the movie root holds the Stage; the Stage holds its root
// child and its pulse object.
#include "fx/as3/AvmDisplayObjContainerBinding.h"
#include "fx/core/DisplayObjContainer.h"

#include <cstdint>

namespace Lodestone::Fx
{

class Sprite;

namespace AS3
{

class MovieRoot;

// An object of the play list only: its frame step is the root's frame pulse.
class AvmFramePulse final : public DisplayObjContainer
{
public:
    AvmFramePulse(MovieDef* def, MovieRoot* root);
    CharacterDef* GetCharacterDef() const override { return nullptr; }
    void AdvanceFrame(bool nextFrame, float framePos) override;
    // Always advanced, so it stays on the optimized play list.
    int CheckAdvanceStatus(bool onOptimizedList) override { return onOptimizedList ? 0 : 1; }
};

class AvmStage final : public DisplayObjContainer
{
public:
    enum : int32_t
    {
        StageCharacterId = 0x40000,
        RootFieldOfView = 55,
    };

    AvmStage(MovieDef* def, MovieRoot* root);
    ~AvmStage() override;
    CharacterDef* GetCharacterDef() const override { return nullptr; }
    void SetLevel(int32_t level) override;
    // The start of the main timeline (once).
    void ExecuteFirstFrame() override;
    void ForceShutdown() override;
    // The movie starts once the definition's first frame has loaded.
    uint32_t GetLoadingFrame() const override;
    // The Stage has no instance name of its own: scripts read null.
    ASString GetDefaultInstanceName() override;

    AvmStageBinding* GetStageBinding() const { return static_cast<AvmStageBinding*>(GetBinding()); }
    Sprite* GetRootChild() const { return pRootChild.GetPtr(); }
    AvmFramePulse* GetFramePulse() const { return pPulse.GetPtr(); }
    void SetRootChild(Sprite* sprite);

private:
    Ptr<Sprite> pRootChild;
    Ptr<AvmFramePulse> pPulse;
    bool Started = false;
    // The base destroys the binding in place.
    alignas(AvmStageBinding) unsigned char BindingStorage[sizeof(AvmStageBinding)];
};

} // namespace AS3
} // namespace Lodestone::Fx
