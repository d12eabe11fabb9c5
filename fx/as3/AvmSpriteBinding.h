#pragma once
// Sprite bindings: the sprite view the movie core drives (the timeline's placement of characters,
// the frame advance, once-only frame actions, frame scripts due), button mode, and the point search
// through a sprite's drawn graphics. AvmMovieClipBinding is a sprite from a timeline definition
// (type 3); AvmSpriteBinding one made by script (type 9). BoundSprite is the movie core's sprite with
// either binding in its own storage.
//
// Threading: the movie's thread only.
// Ownership: the per-frame bit array is one block of the movie's heap, owned by the binding.
// Errors: a placement of an unknown character logs "Sprite::AddDisplayObject(): unknown cid = %d"
// and places nothing; script errors are reported and mark the object (AvmDisplayObjBinding.h).
#include "fx/as3/AvmDisplayObjContainerBinding.h"
#include "fx/core/Sprite.h"

#include <cstdint>

namespace Lodestone::Fx
{

struct CharacterCreateRecord;

namespace AS3
{

class AvmSpriteBinding : public AvmDisplayObjContainerBinding, public AvmSprite
{
public:
    enum : uint8_t
    {
        SFlag_ButtonMode = 0x1,
        SFlag_FrameScriptDue = 0x2,
        SFlag_FirstFrameDone = 0x4,
    };
    // Button label flags of a timeline definition.
    enum : uint8_t
    {
        Label_Up = 1,
        Label_Down = 2,
        Label_Over = 4,
    };

    explicit AvmSpriteBinding(Sprite* sprite);
    ~AvmSpriteBinding() override;

    AvmSprite* ToAvmSprite() override { return this; }
    const char* GetDefaultASClassName() const override { return "flash.display.Sprite"; }
    bool OnEvent(const EventId& event) override;
    void ReleaseAS3Obj() override;
    bool GetObjectsUnderPoint(DisplayObjectList* list, Render::PointF p) override;
    bool IsMouseTarget() const override;
    uint32_t GetCursorType() const override { return (SpriteFlags & SFlag_ButtonMode) ? 1 : 0; }
    // Kind 1: button mode or the tab order; kind 3 always; other kinds: when it acts as a button.
    bool IsFocusEnabled(unsigned method) const override;

    // ---- The sprite view
    DisplayObject* AddDisplayObject(const CharPosInfo& pos, const ASString& name, void* clipActions,
                                    uint32_t createFrame, uint32_t addFlags) override;
    void ExecuteInitActions(uint32_t frame) override { ExecuteFrameActionsOnce(frame); }
    void OnFrameExecuted(uint32_t frame) override;
    bool IsAdvanceNeeded() const override;
    bool ActsAsButton() const override;
    void AdvanceFrame(bool nextFrame, float framePos) override;
    void OnShutdown() override;
    void OnHitAreaChanged(Sprite* hitArea) override { (void)hitArea; }
    void OnGeometryCopied(const DisplayObjectBase* from) override { (void)from; }
    bool IsDetachedFromParent() const override { return IsUnparented(); }

protected:
    bool IsTabEnabledByDefault() const override { return SpriteFlags & SFlag_ButtonMode; }
    bool FollowsTabChildren() const override { return true; }

public:
    // ---- Sprite operations
    bool IsUnparented() const;
    // The frame's once-only action records (DoABC blocks among them), run at most once per frame.
    void ExecuteFrameActionsOnce(uint32_t frame);
    // A frame script is due: the sprite joins the optimized play list.
    void SetFrameScriptsPresent();
    bool IsFrameScriptDue() const { return SpriteFlags & SFlag_FrameScriptDue; }
    // Taken by whoever queues the frame's scripts.
    void ClearFrameScriptDue() { SpriteFlags &= uint8_t(~SFlag_FrameScriptDue); }
    void SetButtonMode(bool on);
    bool GetButtonMode() const { return SpriteFlags & SFlag_ButtonMode; }
    Sprite* GetSprite() const;

protected:
    // Button mode's move to a labelled frame on a mouse event.
    void GotoButtonFrame(const EventId& event);
    // Sizes the bit array for the definition's frames; false when it cannot be allocated.
    bool EnsureFrameBits();

    uint8_t* pFrameBits = nullptr;
    uint32_t FrameCount = 0;
    uint8_t SpriteFlags = 0;
};

class AvmMovieClipBinding final : public AvmSpriteBinding
{
public:
    using AvmSpriteBinding::AvmSpriteBinding;
    const char* GetDefaultASClassName() const override { return "flash.display.MovieClip"; }
};

// The movie core's sprite carrying a script binding.
class BoundSprite final : public Sprite
{
public:
    // movieClip: a timeline sprite (AvmMovieClipBinding) rather than a script-made one.
    BoundSprite(TimelineDef* def, MovieDef* defImpl, AS3::ScriptRoot* root, DisplayObjectBase* parent,
                int32_t id, bool movieClip, bool loadedSeparately = false);
    AvmSpriteBinding* GetSpriteBinding() const { return static_cast<AvmSpriteBinding*>(GetBinding()); }

private:
    alignas(AvmMovieClipBinding) unsigned char BindingStorage[sizeof(AvmMovieClipBinding)];
};

// The placement of a timeline record into sprite (the sprite view's AddDisplayObject): an update in
// place of the child at the record's depth when it is the record's, else a new child through the
// movie's support state. Shared by every binding that places characters.
DisplayObject* PlaceTimelineCharacter(Sprite* sprite, const CharPosInfo& pos, const ASString& name,
                                      uint32_t createFrame, uint32_t addFlags);

} // namespace AS3
} // namespace Lodestone::Fx
