#pragma once
// InteractiveObject: the display object that takes input and joins the movie's per-frame advance.
//
// The movie keeps two intrusive lists through these objects: the play list (every object that may
// advance, newest first) and the optimized play list, the subset that needs advancing, kept in
// play-list order. Membership of the optimized list is a bit plus a generation bit: the movie flips
// its own generation bit to drop every object at once, and while it has a rebuild pending
// (Flag_OptAdvListInvalid) the links belong to a list about to be replaced, so nobody relinks them.
// An object is on the optimized list only while it is on the play list; unload and destruction take
// it off both.
//
// Threading: the movie's thread only; the lists are unsynchronised.
// Ownership: the definition is counted; list neighbours and the movie's heads are plain pointers.
// Errors: base answers are neutral; operations that forward to the script binding answer the
// stated default without one.
#include "fx/core/DisplayObject.h"
#include "kernel/RefCount.h"

#include <cstdint>

namespace Lodestone::Render
{
class TreeContainer;
}

namespace Lodestone::Fx
{

class MovieDef;
class MovieImpl;
class SoundResource;
class SpriteSoundOwner;

namespace AS3
{
class AvmInteractiveObj;
class AvmDisplayObjContainer;
} // namespace AS3

class InteractiveObject : public DisplayObject
{
public:
    enum : uint32_t
    {
        IFlag_NoAdvance04 = 0x4,
        IFlag_NoAdvance08 = 0x8,
        IFlag_Enabled = 0x10,
        IFlag_FocusRect = 0x80,
        IFlag_FocusRectExplicit = 0x100,
        IFlag_NoMouseHit = 0x800,
        IFlag_StateChangeShift = 16,
        IFlag_StateChangeMask = 0xF0000,
        IFlag_LayoutPending = 0x100000,
        IFlag_InOptPlayList = 0x200000,
        IFlag_LeaveOptPlayList = 0x400000,
        IFlag_OptPlayListGeneration = 0x800000,
    };
    // Answers of GetPlayState.
    enum : int
    {
        State_Playing = 0,
        State_Stopped = 1,
    };
    // The callback a deferred operation leaves for RunPendingCallback; arg first.
    using PendingCallbackFn = int (*)(void* arg);

    InteractiveObject(MovieDef* def, AS3::ScriptRoot* scriptRoot, DisplayObjectBase* parent, int32_t id);
    ~InteractiveObject() override;

    // Replaced from the display-object base.
    Render::TreeNode* CreateRenderNode(Render::ContextImpl::Context& context) const override;
    uint8_t GetBlendMode() const override;
    void SetBlendMode(uint8_t mode) override;
    MovieDef* GetResourceMovieDef() const override;
    Render::TreeContainer* GetRenderContainer() override;
    bool OnUnloading(bool mayRemove) override;
    void OnEventUnload() override;
    void SetStateChangeFlags(uint8_t flags) override;
    uint8_t GetStateChangeFlags() const override;
    int RunPendingCallback() override;

    // Focus (controller is a host controller index; method the focus method of the request).
    virtual bool IsFocusAllowed(MovieImpl* movie, unsigned controller);
    virtual bool IsFocusAllowedUncached(MovieImpl* movie, unsigned controller);
    virtual bool IsTabEnabled() const;
    virtual bool IsFocusRectEnabled() const;
    virtual bool IsFocusEnabled(unsigned method) const;
    virtual void OnFocusChange(bool gaining, InteractiveObject* otherObject, unsigned controller,
                               unsigned method);
    virtual void OnGettingFocus(unsigned controller, unsigned method);
    // False keeps the focus where it is.
    virtual bool OnLosingFocus(InteractiveObject* newFocus, unsigned controller, unsigned method);
    // Local twips.
    virtual Render::RectF GetHitBounds() const;
    // Geometry record first, then the script object's own copy; false without a binding.
    virtual bool CopyPhysicalProperties(const DisplayObjectBase* from);
    virtual void SetPause(bool paused);

    // Input records (an EventId carrying the mouse or keyboard index in ControllerIndex).
    virtual bool OnKeyEvent(const EventId& event);
    virtual bool OnCharInput(uint32_t character, unsigned keyboard);
    virtual bool OnMouseWheel(int delta);
    virtual void OnMouseRecord(const EventId& record);
    // A mouse move while the object holds the press of the primary button and the pointer is
    // elsewhere (a text field's selection follows it).
    virtual void OnDragMove(const EventId& move) { (void)move; }
    virtual bool OfferEvent(const EventId& event);
    // handledFlags: one bit per focus group that took the key; containers pass it to children.
    virtual void OnKeyRecord(const EventId& record, uint32_t* handledFlags);

    virtual void SetPendingCallback(PendingCallbackFn function, void* argument);
    // 1 to join the optimized play list, -1 to leave it, 0 unchanged.
    virtual int CheckAdvanceStatus(bool onOptimizedList);
    virtual void PropagateNoAdvanceFlag08() {}
    virtual void PropagateNoAdvanceFlag04() {}
    virtual void SetFocusGroupMask(uint16_t mask);

    // Timeline; a plain interactive object has none.
    virtual uint32_t GetCurrentFrame() const { return 0; }
    virtual bool GetLabeledFrame(const char* label, uint32_t* out) const;
    virtual void GotoFrame(uint32_t frame) { (void)frame; }
    virtual uint32_t GetLoadingFrame() const { return 0; }
    virtual void ExecuteFirstFrame() {}
    virtual bool HasLooped() const { return false; }
    virtual void SetPlayState(int state) { (void)state; }
    virtual int GetPlayState() const { return State_Stopped; }
    virtual uint32_t GetCursorType() const;
    // The child's former index, or -1 when it was not a child.
    virtual int32_t RemoveChildObject(DisplayObjectBase* child)
    {
        (void)child;
        return -1;
    }
    virtual void StopActiveSounds(SpriteSoundOwner* soundObject) { (void)soundObject; }
    virtual void StopActiveSounds(SoundResource* resource) { (void)resource; }
    virtual void StopAllSounds() {}

    // Play list. Callers ask IsInPlayList first: a second add would close a cycle.
    void AddToPlayList();
    void InsertToPlayListAfter(InteractiveObject* object);
    bool IsInPlayList() const;
    void RemoveFromPlayList();
    void AddToOptimizedPlayList();
    void RemoveFromOptimizedPlayList();
    bool IsInOptimizedPlayList(const MovieImpl* movie) const;

    // Climbs to the first ancestor with a mask, caching it on every object passed.
    uint16_t GetFocusGroupMask();
    void RemoveFromParent();
    void DoMouseDrag(unsigned mouseIndex);

    // The binding's views; null without a binding or of another kind.
    AS3::AvmInteractiveObj* GetAvmIntObj() const;
    AS3::AvmDisplayObjContainer* GetAvmObjContainer() const;

    MovieImpl* GetMovieImpl() const;
    // Hidden under the movie's no-invisible-advance option, the object leaves the advance: sets or
    // clears IFlag_NoAdvance08 for the new visibility; true when that changed the flags.
    bool UpdateNoAdvance08(bool visible);

    InteractiveObject* PlayPrev = nullptr;
    InteractiveObject* PlayNext = nullptr;
    InteractiveObject* OptPlayNext = nullptr;
    InteractiveObject* OptPlayPrev = nullptr;
    Ptr<MovieDef> pMovieDef;
    uint32_t InteractiveFlags = IFlag_Enabled;
    int16_t TabIndex = 0;
    uint16_t FocusGroupMask = 0; // 0: the parent's
    uint8_t Paused = 0;
    PendingCallbackFn PendingCallback = nullptr;
    void* PendingCallbackArg = nullptr;

private:
    // The link-level part of RemoveFromOptimizedPlayList, for a movie (may be null).
    void UnlinkOptimized(MovieImpl* movie);
};

} // namespace Lodestone::Fx
