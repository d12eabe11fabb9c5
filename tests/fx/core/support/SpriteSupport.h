#pragma once
// Sprites of the test engine: a sprite whose binding has the sprite view and plays its timeline the
// way the engine's binding does, without script objects (no frame scripts, no init-action scripts);
// it records the init actions and frame notices it is given. The factory makes these sprites for
// sprite definitions and shapes for any other character.
#include "fx/as3/AvmDisplayObj.h"
#include "fx/core/Sprite.h"
#include "tests/fx/core/support/DisplayListSupport.h"
#include "tests/fx/core/support/FakeScriptRoot.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace FakeCore
{

class FakeSpriteBinding final : public FakeBinding, public AS3::AvmSprite
{
public:
    explicit FakeSpriteBinding(Sprite* owner) : Owner(owner) { Container = true; }

    AS3::AvmSprite* ToAvmSprite() override { return this; }
    bool OnEvent(const EventId& event) override
    {
        FakeBinding::OnEvent(event);
        return Handles && Handles(event);
    }

    // The engine's placement rule (AS3::PlaceTimelineCharacter); these characters make no script objects.
    DisplayObject* AddDisplayObject(const CharPosInfo& pos, const ASString& name, void* clipActions,
                                    uint32_t createFrame, uint32_t addFlags) override;
    void ExecuteInitActions(uint32_t frame) override { InitActions.push_back(frame); }
    void OnFrameExecuted(uint32_t frame) override;
    bool IsAdvanceNeeded() const override { return AdvanceNeeded; }
    bool ActsAsButton() const override { return Button; }
    // The frame step of a playing sprite.
    void AdvanceFrame(bool nextFrame, float framePos) override;
    void OnShutdown() override { ++Shutdowns; }
    void OnHitAreaChanged(Sprite* hitArea) override { HitAreas.push_back(hitArea); }
    void OnGeometryCopied(const DisplayObjectBase*) override { ++GeometryCopies; }
    bool IsDetachedFromParent() const override { return Detached; }

    Sprite* Owner;
    std::function<bool(const EventId&)> Handles; // answers OnEvent; false without
    bool AdvanceNeeded = false, Button = false, Detached = false;
    std::vector<uint32_t> InitActions, FramesExecuted;
    std::vector<Sprite*> HitAreas;
    int Shutdowns = 0, GeometryCopies = 0;
};

// A sprite with the test binding; the movie-clip bit is set, so it plays.
class TestSprite final : public Sprite
{
public:
    TestSprite(TimelineDef* def, MovieDef* defImpl, AS3::ScriptRoot* root, DisplayObjectBase* parent,
               int32_t id, bool loadedSeparately = false)
        : Sprite(def, defImpl, root, parent, id, loadedSeparately)
    {
        Flags |= Flag_MovieClip;
        SetBinding(new (BindingStorage) FakeSpriteBinding(this));
    }
    FakeSpriteBinding* Binding() const { return static_cast<FakeSpriteBinding*>(GetBinding()); }

private:
    alignas(FakeSpriteBinding) unsigned char BindingStorage[sizeof(FakeSpriteBinding)];
};

// Sprite definitions (type code high byte 0x84) make a TestSprite, button definitions a TestButton
// with its states (ButtonSupport.h), other characters a TestShape.
// Without a character definition, the lookup answers the timeline for the id (null: a shape); ids
// from UnknownIdBase up name nothing.
constexpr uint32_t UnknownIdBase = 0x4000;
DisplayObject* CreateTimelineCharacter(MovieImpl* movie, const CharacterCreateRecord& info,
                                       DisplayObjContainer* parent, uint32_t id, uint32_t type,
                                       const std::function<TimelineDef*(uint32_t)>& lookup = {});

// The fake root's StartMovie: a sprite playing definition's own frames, loaded separately, at level 0,
// on the play list with its first frame run. False when level 0 is taken or nothing could be made.
bool StartRootSprite(MovieImpl* movie, MovieDef* definition);

// The frame step of every sprite on the movie's play list, head first, as an advance does it.
void AdvancePlayList(MovieImpl* movie);

} // namespace FakeCore
