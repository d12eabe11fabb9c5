#pragma once
// Sprite: the container that plays a timeline. The root of every loaded movie and every placed
// instance of a sprite definition is one.
//
// A frame step runs the definition's control tags for the new frame against the display list; a goto
// rebuilds the list from a timeline snapshot of the skipped frames. The per-frame advance loop and
// the timeline's placement of new characters are the script binding's (its sprite view); the sprite
// offers the operations the binding calls and calls the binding back at fixed points. The sprite also
// owns a drawing context for script drawing, a hit-area link to another sprite, and its sounds.
//
// Render tree: the drawing context's node sits below every child. The first drawing context wraps
// the sprite's node in a container (the wrapper takes the node's place and visual state) and goes in
// at the wrapper's index 0; the children stay in the wrapped node, so render indexes count only them.
//
// Threading: the movie's thread only. Ownership: the definition and drawing context are counted, the
// hit area is held by its character handle (a name that outlives the object); the hit-area holder is
// a weak back link, so a holder that dies reads as none. Errors: an unknown label is logged and changes
// nothing; operations on an unloaded or removed sprite do nothing.
#include "fx/core/DisplayObjContainer.h"
#include "fx/load/MovieData.h"
#include "fx/media/SoundChannel.h"
#include "kernel/RefCount.h"

#include <cstdint>

namespace Lodestone::Fx
{

class DrawingContext;
class SoundResource;
struct SpriteSoundRecord;
class SpriteSoundOwner;

namespace AS3
{
class AvmSprite;
} // namespace AS3

class Sprite : public DisplayObjContainer
{
public:
    enum : uint8_t
    {
        Flag_HasLooped = 0x02,
        Flag_FirstFrameExecuted = 0x08,
        Flag_LoadedSeparately = 0x10,
        Flag_LockRoot = 0x20,
        Flag_FromSpriteDefinition = 0x40,
    };
    enum : uint32_t
    {
        // Resource type codes, high byte.
        TypeHigh_SpriteDef = 0x84,
        TypeHigh_StaticText = 0x82,
        // Event ids of the keyboard button emulation.
        Event_KeyDown = 0x40,
        Event_Press = 0x400,
        Event_Release = 0x800,
        Event_RollOver = 0x2000,
        Event_RollOut = 0x4000,
        Event_KeyPress = 0x20000,
        // In OnKeyEvent's key mask: a key-press event already took the key.
        KeyMask_KeyPressHandled = 0x10000,
        // ExecuteInFrame's mode for a frame step.
        ExecuteMode_Frame = 4,
        // Focus kind of keyboard focus.
        FocusKind_Keyboard = 2,
    };

    Sprite(TimelineDef* def, MovieDef* defImpl, AS3::ScriptRoot* scriptRoot, DisplayObjectBase* parent,
           int32_t id, bool loadedSeparately = false);
    ~Sprite() override;

    // Replaced from the bases.
    void SetScale9Grid(const Render::RectF& r) override;
    void SetVisible(bool visible) override;
    void ForceShutdown() override;
    Render::RectF GetBounds(const Render::Matrix2x4& m) const override;
    bool PointTestLocal(Render::PointF p, uint8_t mode) const override;
    // PointTestLocal for a point already known to lie within GetBounds (or with a scale-9 grid
    // active), for callers that needed the bounds themselves.
    bool PointTestLocalInBounds(Render::PointF p, uint8_t mode) const;
    bool HasTrackedBounds() const override;
    int GetTopMostMouseEntity(Render::PointF p, TopMostQuery* query) override;
    CharacterDef* GetCharacterDef() const override { return Definition.GetPtr(); }
    InteractiveObject* GetASRootMovie() const override { return GetASRootMovie(false); }
    Render::TreeContainer* GetRenderContainer() override;
    void Restart() override;
    void AdvanceFrame(bool nextFrame, float framePos) override;
    bool OnEvent(const EventId& event) override;
    bool OnUnloading(bool mayRemove) override;
    void OnEventUnload() override;
    int GetType() const override { return Type_Sprite; }
    DrawingContext* GetDrawingContext() override;
    bool IsFocusEnabled(unsigned kind) const override;
    void OnGettingFocus(unsigned controller, unsigned kind) override;
    bool OnLosingFocus(InteractiveObject* newFocus, unsigned controller, unsigned kind) override;
    Render::RectF GetHitBounds() const override;
    bool CopyPhysicalProperties(const DisplayObjectBase* from) override;
    bool OnKeyEvent(const EventId& event) override;
    // keyMask carries KeyMask_KeyPressHandled between the objects a key goes to; may be null.
    bool OnKeyEvent(const EventId& event, uint32_t* keyMask);
    bool OfferEvent(const EventId& event) override;
    int CheckAdvanceStatus(bool onOptimizedList) override;
    void PropagateNoAdvanceFlag08() override;
    void PropagateNoAdvanceFlag04() override;
    uint32_t GetCurrentFrame() const override { return CurrentFrame; }
    bool GetLabeledFrame(const char* label, uint32_t* out) const override;
    void GotoFrame(uint32_t frame) override;
    uint32_t GetLoadingFrame() const override;
    void ExecuteFirstFrame() override;
    bool HasLooped() const override { return SpriteFlags & Flag_HasLooped; }
    void SetPlayState(int state) override;
    int GetPlayState() const override;
    DisplayObject* AddDisplayObject(const CharPosInfo& pos, const ASString& name, void* clipActions,
                                    uint32_t reserved, uint32_t createFrame, uint32_t addFlags,
                                    uint32_t reserved2, uint32_t reserved3) override;
    void ReplaceDisplayObject(const CharPosInfo& pos, const ASString& name, DisplayObject** out) override;
    void ExecuteImportedInitActions(MovieDef* imported) override;
    Sprite* GetHitArea() const override;
    Sprite* GetHitAreaHolder() const override { return HitAreaHolder; }

    // Timeline.
    // False (and a warning) when the definition has no such label.
    bool GotoLabeledFrame(const char* label, int32_t offset);
    void IncrementFrameAndCheckForLoop();
    void ExecuteFrameTags(uint32_t frame);
    // The unguarded form: frame 0's tags again, frame scripts due.
    void ExecuteFirstFrameTags();

    // Play list.
    void ModifyOptimizedPlayList();

    // Roots and loading.
    void SetLoadedSeparately(bool loadedSeparately);
    Sprite* GetASRootMovie(bool ignoreLockRoot) const;
    void SetLoadingState(uint32_t bytesLoaded, uint32_t loadingFrame);
    uint32_t GetBytesLoaded() const;

    // Hit area: null or this clears it.
    void SetHitArea(Sprite* sprite);

    // Every static-text child, in display order.
    void FillTextSnapshot(ArrayPOD<DisplayObject*>* snapshot) const;

    // The name setter; the display list's cached lookup goes with the old name.
    void SetName(const ASString& name) override;

    // Binding queries the movie uses when ordering topmost objects.
    bool IsDetachedFromParent() const;
    int32_t GetTopmostOrder() const;

    AS3::AvmSprite* GetAvmSprite() const;
    TimelineDef* GetDefinition() const { return Definition.GetPtr(); }

    // ---- Sounds (implemented in SpriteSounds.cpp) ----
    // The record, null until a sound operation needs it; see SpriteSounds.cpp. Volumes and pans are
    // percents; the effective ones multiply (volumes) or add up (pans) along the sprite ancestors.
    SpriteSoundRecord* Sounds = nullptr;
    void DestroySounds();
    bool HasActiveSounds() const;
    void UpdateActiveSounds();
    // The definition's stream sound steps to CurrentFrame; a finished stream is dropped.
    void ProcessStreamSound();
    // Null stops the streaming sound; without a record, nothing is created.
    void SetStreamingSound(SoundChannel* channel);
    SoundChannel* GetStreamingSound() const;
    void AddActiveSound(SoundChannel* channel, SpriteSoundOwner* soundObject, SoundResource* resource);
    void AttachSoundObject(SpriteSoundOwner* object);
    void DetachSoundObject(SpriteSoundOwner* object);
    // Sends the detach notice to every attached object of movieDef and lets it go.
    void ReleaseSoundObjectsOf(MovieDef* movieDef);
    void SetSoundVolume(int32_t volume, int32_t volume2, int32_t volume3);
    void SetSoundPan(int32_t pan);
    // The current settings sent to the sounds again, as when an owner's own volume or pan changed.
    void ApplySoundVolume();
    void ApplySoundPan();
    int32_t GetSoundVolume() const;
    int32_t GetSoundPan() const;
    float GetRealSoundVolume() const;
    float GetRealSoundVolume2() const;
    float GetRealSoundVolume3() const;
    float GetRealSoundPan() const;
    bool IsSoundPlaying(SpriteSoundOwner* soundObject) const;
    float GetSoundPosition(SpriteSoundOwner* soundObject) const;
    void SetPause(bool paused) override;
    void StopActiveSounds(SpriteSoundOwner* soundObject) override;
    void StopActiveSounds(SoundResource* resource) override;
    void StopAllSounds() override;
    // ---- end of sounds ----

    Ptr<TimelineDef> Definition;
    int32_t PlayState = State_Playing;
    uint32_t CurrentFrame = 0;
    Ptr<DrawingContext> pDrawingContext;
    CharacterHandle* HitAreaHandle = nullptr; // counted
    WeakLink<Sprite> HitAreaHolder;
    uint8_t SpriteFlags = 0;

private:
    bool IsRemoved() const { return Depth < -1; }
    bool IsExcluded() const { return InteractiveFlags & (IFlag_NoAdvance04 | IFlag_NoAdvance08); }
    void PropagateNoAdvance(uint32_t bit);
    // The drawing context's node index in the wrapper: the wrapped node follows it.
    Render::TreeContainer* DrawingWrapper() const;
};

} // namespace Lodestone::Fx
