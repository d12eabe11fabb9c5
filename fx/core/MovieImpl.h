#pragma once
// One running movie: what the shell makes from a definition, advances, feeds and releases.
//
// The members below are in the order the movie keeps them: loading, levels, the render tree, the view,
// per-tick services, timing, input, play lists, and the render context last but one. The render context
// is embedded and built on the global heap; the root node, its display handle and the top-most
// container are made from it at construction. The script root attaches itself right after
// construction (ScriptRoot, ScriptRootHold, ObjectInterface and its Flags bits).
//
// Threading: main thread only; the render thread reaches only the snapshots through DisplayHandle.
// Load tasks run on loader threads; the destructor asks them to abandon and waits for them.
// Ownership: counted; everything the movie makes for itself comes from Heap. The last release keeps
// the script root's memory context alive until the destructor has finished.
// Errors: operations owned by later work answer neutral values; makers answer null.
#include "fx/ASString.h"
#include "fx/Movie.h"
#include "fx/MovieFontSource.h"
#include "fx/TimelineContainer.h"
#include "fx/core/DisplayObject.h"
#include "fx/core/MovieRecords.h"
#include "fx/core/PointSource.h"
#include "fx/media/SoundRenderer.h"
#include "kernel/Array.h"
#include "kernel/Hash.h"
#include "render/Context.h"
#include "render/MeshGenerator.h"
#include "render/tree/TreeNode.h"

#include <cstdint>

namespace Lodestone
{
class File;
class Log;
} // namespace Lodestone

namespace Lodestone::Render
{
class DrawableImageContext;
class Font;
class ImageSource;
class ThreadCommandQueue;
} // namespace Lodestone::Render

namespace Lodestone::Fx
{

class AudioState;
class DisplayObjContainer;
class DisplayObject;
class DrawingContext;
class ExternalInterface;
class FontManager;
class FontResource;
class FontStateSet;
class ImageResource;
struct BoundResource;
class FSCommandHandler;
class InteractiveObject;
class LoadStates;
class MediaObject;
class MovieLoadTask;
class Resource;
class UserEventHandler;

namespace AS3
{
class ScriptObjectInterface;
}

struct LevelEntry
{
    int32_t Level = 0;
    Ptr<DisplayObject> Movie;
};

// One per root movie definition in use; made by the script root.
class MovieDefRootNode : public RefCountImpl
{
public:
    ~MovieDefRootNode() override; // releases the font manager
    MovieDefRootNode* pNext = nullptr;
    MovieDefRootNode* pPrev = nullptr;
    MovieDef* Def = nullptr;
    uint32_t LoadingFrame = 0;
    uint32_t BytesLoaded = 0;
    uint8_t LoadStatusFixed = 0;         // Advance leaves the two counters alone
    FontManager* pFontManager = nullptr; // counted
};

// A display object whose render node was taken out of its parent container.
struct DetachedNodeEntry
{
    Ptr<Render::TreeNode> ParentNode;
    Ptr<DisplayObject> Object;
    // Weak: a mask's parent is often the object it masks, and the entry lasts as long as the mask;
    // counted, it would keep that object and its whole subtree alive. May be null.
    WeakLink<DisplayObject> Parent;
    int32_t Depth = -1; // tree levels to RenderRoot when last compared
};

struct ASStringHashF
{
    uint64_t operator()(const ASString& s) const { return s.GetHash(); }
};

// A remembered assignment of the script root's variable setter to a member of an object that does
// not exist yet; chained per parent path, at most one node per member name. The engine's subclass
// holds the script value.
class StickyVarNode
{
public:
    StickyVarNode(const ASString& name, bool permanent) : Name(name), Permanent(permanent) {}
    virtual ~StickyVarNode() {}
    // Takes the other node's value and permanence.
    virtual void Assign(const StickyVarNode& other) { Permanent = other.Permanent; }

    StickyVarNode* pNext = nullptr;
    ASString Name;
    bool Permanent;
};

class MovieImpl : public Movie, public FrameTagMovie, public MovieFontSource
{
public:
    enum : uint32_t
    {
        Flag_ViewportSet = 0x1,
        Flag_InAdvance = 0x2,
        Flag_VerboseAction = 0x4,
        Flag_6 = 0x40,
        Flag_NeedMouseUpdate = 0x80,
        Flag_FirstFramePending = 0x100,
        Flag_Dirty = 0x400,
        Flag_NoInvisibleAdvance = 0x800,
        Flag_ContinueAnimation = 0x2000,
        Flag_14 = 0x4000,
        Flag_BackgroundSet = Flag_BackgroundColorSet, // 0x20000
        Flag_MovieFocused = 0x40000,
        Flag_OptAdvListInvalid = 0x80000,
        Flag_Paused = 0x100000,
        Flag_ExitRequested = 0x200000,
        Flag_MouseFocusModeShift = 22,
        Flag_ArrowKeysModeShift = 24,
        Flag_FocusRectModeShift = 26,
        Flag_FocusModeShift = 28,
        Flag_FocusKeysDisabledShift = 30,

        InitialFlags = Flag_NeedMouseUpdate | Flag_FirstFramePending | Flag_MovieFocused, // 0x40180

        Flag2_Reserved = 0x1,
        Flag2_FontsChanged = 0x2,
        Flag2_ShuttingDown = 0x4,
        Flag2_OptAdvListGeneration = 0x8,
        // Set by the destructor: the movie's heap goes with it.
        Flag2_Destroying = 0x10,
    };
    static constexpr unsigned MaxMice = 6;
    static constexpr unsigned MaxKeyboards = 6;
    static constexpr unsigned MaxFocusGroups = 16;

    explicit MovieImpl(MemoryHeap* heap);
    ~MovieImpl() override;

    // The Movie interface (the others answer the defaults until their owners fill them).
    MovieDef* GetMovieDef() const override { return MainDef.GetPtr(); }
    bool IsValid() const override { return true; }
    MovieDisplayHandle GetDisplayHandle() const override { return DisplayHandle; }
    void NotifyRenderListeners(int32_t value) override;
    void ShutdownRendering(bool wait) override;
    bool IsShutdownRenderingComplete() const override;
    bool IsPaused() const override { return Flags & Flag_Paused; }
    void* GetUserData() const override { return UserData; }
    void SetUserData(void* data) override { UserData = data; }
    bool IsMovieFocused() const override { return Flags & Flag_MovieFocused; }
    void GetStats(StatBag* bag, bool reset = true) override;
    MemoryHeap* GetHeap() const override { return Heap; }
    bool IsExitRequested() const override { return Flags & Flag_ExitRequested; }
    void SetMovieFlag14(bool set) override { SetFlag(Flag_14, set); }
    void SetVerboseAction(bool verbose) override { SetFlag(Flag_VerboseAction, verbose); }
    void SetMovieFlag6(bool set) override { SetFlag(Flag_6, set); }
    bool GetReservedFlag() const override { return Flags2 & Flag2_Reserved; }
    MovieDefBase* GetDefinition() const override;
    // The script root starts the definition (its Stage, or its root sprite, at level 0).
    bool InitDefinition(MovieDef* definition) override;

    // The state bag forwards to States.
    StateBagImpl* GetStateBagImpl() const override { return States.GetPtr(); }

    // What frame tags ask of the movie.
    uint32_t GetFlags() const override { return Flags; }
    void SetFlags(uint32_t flags) override { Flags = flags; }

    using Movie::SetViewport;
    // No scissor, flags 0, scale and aspect ratio 1.
    void SetViewport(int32_t bufferWidth, int32_t bufferHeight, int32_t left, int32_t top, int32_t width,
                     int32_t height);
    ASString GenerateInstanceName();
    // One reference for the caller; the movie's list keeps another.
    DrawingContext* CreateDrawingContext();
    // A definition over a plain image file; null without a source or when the image cannot be made.
    MovieDef* CreateImageMovieDef(Render::ImageSource* source, bool flag, const char* url,
                                  LoadStates* loadStates = nullptr);
    // The same over an image already made; null without an image or an image creator.
    MovieDef* CreateImageMovieDef(Render::Image* image, bool flag, const char* url,
                                  LoadStates* loadStates = nullptr);
    void AddKeepAliveResource(Resource* resource);
    void AddDetachedNode(DisplayObject* parent, Render::TreeNode* parentNode, DisplayObject* object);
    DetachedNodeEntry FindDetachedNode(const DisplayObject* object) const;
    void ReplaceDetachedParentNode(const DisplayObject* object, Render::TreeNode* parentNode);
    // The object's entry, removed; an empty entry (depth -1) without one.
    DetachedNodeEntry TakeDetachedNode(const DisplayObject* object);
    // The entry's former parent becomes newParent's node (null without one).
    void RetargetDetachedNode(const DisplayObject* object, DisplayObject* newParent);
    // Takes node; a member already remembered under the path takes its value instead.
    void AddStickyVariable(const ASString& path, StickyVarNode* node);
    const StickyVarNode* FindStickyVariables(const ASString& path) const;
    // Takes path's chain out of the table (null when none); the caller owns its nodes.
    StickyVarNode* TakeStickyVariables(const ASString& path);
    void AddMediaObject(MediaObject* object);
    // Lists the object above all levels, ordered by ancestor depths, then by root order; its render
    // node leaves its container for TopmostRoot at the same index.
    void AddTopmostLevelCharacter(DisplayObject* object);
    void AddLoadQueueEntry(LoadQueueEntry* entry);
    void AddLoadTask(LoadTask* task);
    void ChangeMouseCursor(unsigned mouseIndex, uint32_t cursorType);
    bool NotifyStateHandler(const char* extensionId, const char* contextType, const char* functionName,
                            uint32_t argCount, const Value* args, Value* result);
    // The deferred unloads, as at the end of an advance step.
    void ProcessUnloadList();
    // Forgets object as any group's focus (an object leaving the stage).
    void DropFocusOf(const InteractiveObject* object);
    // DropFocusOf for a focused object that is subtree or lies inside it (subtree left the list).
    void DropFocusWithin(const DisplayObject* subtree);

    void SetFlag(uint32_t flag, bool set) { Flags = set ? Flags | flag : Flags & ~flag; }

    // ---- Load queue and load tasks (MovieLoad.cpp)
    // Hands every entry queued before the call to the script root (later ones wait for the next
    // call), then polls the load tasks and deletes the finished.
    void ProcessLoadQueue();
    // Load states for one request: the main definition's loader over the movie's states.
    LoadStates* NewLoadStates() const;
    // The main-thread task of a raw-data or text load of url, its worker handed to the task manager
    // (run here without one). The task owns entry (deleted at once when no task can be made); the
    // caller adds the task with AddLoadTask.
    LoadTask* NewDataLoadTask(LoadQueueEntry* entry, const String& url);
    LoadTask* NewTextLoadTask(LoadQueueEntry* entry, const String& url);
    // The movie-load worker for url, handed to the task manager, with one reference. quiet: a file
    // that cannot be opened is not logged.
    MovieLoadTask* NewMovieLoadWorker(const String& url, bool tryAlternative, bool quiet);
    // Whole-file readers for the workers and the script root's immediate loads; false for an empty
    // or unreadable file. length receives the file's length.
    static bool ReadFileBytes(ArrayPOD<uint8_t>* bytes, File* file, int* length);
    // UTF-8 with or without its signature, or UTF-16 after a signature in either byte order.
    static bool ReadFileText(String* text, File* file, int* length, bool unescape);
    // url with ".swf" (any case) at its end replaced by ".lfx"; empty when it has no such end.
    static String MakeLfxAlternative(const String& url);
    // The main definition's URL cut after its last separator; false and empty without a main movie.
    bool GetMainMoviePath(String* path) const;

    // ---- What lies under a point (MovieHitTest.cpp)
    // point in stage twips; also records the normalised point and the 3-D view and projection.
    InteractiveObject* GetTopMostEntity(Render::PointF point, unsigned mouseIndex, bool useScriptRules,
                                        DisplayObjectBase* ignoreObject = nullptr);
    // x, y in viewport pixels. Kinds: 0 bounds, 1 shapes, 3 visible shapes, 2 a mouse-enabled entity.
    bool HitTest(float x, float y, uint32_t testKind = 0, unsigned controller = 0) override;
    // Point.NormalizedMouse from a point in stage twips; unset for an empty visible rectangle.
    void SetNormalizedPoint(Render::PointF point);
    // A viewport pixel in stage twips, through the inverse of ViewportMatrix.
    Render::PointF ViewportToStage(Render::PointF pixel) const;

    // ---- The view (MovieViewport.cpp)
    void SetViewport(const Viewport& viewport) override;
    Viewport GetViewport() const override { return mViewport; }
    void SetViewScaleMode(int32_t mode) override;
    int32_t GetViewScaleMode() const override { return int32_t(ViewScaleMode); }
    void SetViewAlignment(int32_t alignment) override;
    int32_t GetViewAlignment() const override { return int32_t(ViewAlignment); }
    // In stage pixels.
    Render::RectF GetVisibleFrameRect() const override;
    Render::RectF GetSafeRect() const override { return SafeRect; }
    void SetSafeRect(const Render::RectF& rect) override { SafeRect = rect; }
    // Stage pixels in, viewport pixels out; matrix, when given, applies before the main movie's.
    Render::PointF TranslateToScreen(const Render::PointF& point,
                                     const Render::Matrix2x4* matrix = nullptr) const override;
    Render::RectF TranslateToScreenRect(const Render::RectF& rect,
                                        const Render::Matrix2x4* matrix = nullptr) const override;
    // point in the local pixels of the object path names; false when it names none.
    bool TranslateLocalToScreen(const char* path, const Render::PointF& point, Render::PointF* result,
                                const Render::Matrix2x4* matrix = nullptr) override;
    // rect in viewport pixels, boundary in stage pixels; flags: 1 never zoom out, 2 zoom in, 4 align
    // edges rather than centre.
    void BringRectIntoView(const Render::RectF& rect, const Render::RectF& boundary, uint32_t flags) override;
    void ReapplyViewMatrix() override;
    Render::Matrix3x4 GetViewMatrix3D() const override;
    bool GetViewMatrix3D(Render::Matrix3x4* out) const;
    void SetViewMatrix3D(const Render::Matrix3x4& matrix) override;
    bool GetProjectionMatrix3D(Render::Matrix4x4* matrix) const override;
    void SetProjectionMatrix3D(const Render::Matrix4x4& matrix) override;
    // The visible rectangle, scales, offsets and factor from the viewport, mode and alignment.
    void UpdateViewport();
    void UpdateViewMatrix();

    // ---- Levels, pause and restart (MovieLevels.cpp)
    // Puts sprite at level; false when the level is taken. Level 0 makes it the main movie.
    bool SetLevelMovie(int32_t level, DisplayObjContainer* sprite);
    // Level 0 releases every level and the interval timers; false for a level not in use.
    bool ReleaseLevelMovie(int32_t level);
    // The interactive root at index of Levels; null past the end. Walks that run scripts hold it and
    // ask again by index, since a script may release levels.
    InteractiveObject* LevelSpriteAt(uint64_t index) const;
    void RemoveTopmostLevelCharacter(DisplayObject* object);
    // Stops the script timer, the play list's objects and the media objects, or lets them go on.
    void SetPause(bool paused) override;
    uint32_t GetCurrentFrame() const override;
    bool HasLooped() const override;
    void GotoFrame(uint32_t frame) override;
    // Logs and refuses a label the main definition lacks.
    bool GotoLabeledFrame(const char* label, int offset = 0) override;
    void SetPlayState(PlayState state) override;
    PlayState GetPlayState() const override;
    void SetVisible(bool visible) override;
    bool GetVisible() const override;
    void SetBackgroundColor(Render::Color color) override;
    // The alpha byte is the whole part of alpha x 255, within 0-255 (NaN gives 0).
    void SetBackgroundAlpha(float alpha) override;
    float GetBackgroundAlpha() const override { return BackgroundColor.GetAlpha() / 255.0f; }
    // The render root's edge anti-aliasing bits (0xC).
    void SetEdgeAAMode(int32_t mode) override;
    int32_t GetEdgeAAMode() const override;
    bool GetDirtyFlag(bool clear = true) override;
    // Milliseconds since the start, paused time left out: it stands still while paused. State 34
    // records each answer or plays them back.
    uint64_t GetASTimerMs() const override;
    // The script's random source: the kernel generator; state 34 records each value as decimal text
    // under "random" or plays one back (leading digits, saturating at 4294967295).
    uint32_t NextScriptRandom();
    void ForceCollectGarbage(unsigned kind) override;
    void SuspendGC(bool suspend) override;
    void ScheduleGC(unsigned kind) override;
    // holder, when given, receives the script root's name tree of the stage (counted; may be null).
    void PrintObjectsReport(uint32_t flags = 0, NamedHolder** holder = nullptr) override;
    // Tears the content down and starts the main definition again; advanceAfterRestart runs one
    // zero-time advance that captures a frame.
    void Shutdown(bool advanceAfterRestart) override;
    void ResetFocusGroups();
    // Asks every load task to stop, waits until each has finished, then deletes the tasks and the
    // queued entries.
    void AbandonLoadTasks();
    void FreeVariableReadHolder();

    // Input: HandleEvent does the cheap bookkeeping at once and queues the rest; ProcessInput drains
    // the queue once per Advance (MovieInput.cpp).
    using DragState = Fx::DragState;
    uint32_t HandleEvent(const HostEvent& event) override;
    void NotifyMouseState(float x, float y, uint32_t buttons, unsigned mouseIndex = 0) override;
    void GetMouseState(unsigned mouseIndex, float* x, float* y, uint32_t* buttons) const override;
    // The state of mouse 0 to MaxMice - 1; null for any other index.
    MouseState* GetMouseStateAt(unsigned mouseIndex)
    {
        return mouseIndex < MaxMice ? &MouseStates[mouseIndex] : nullptr;
    }
    unsigned SetMouseCursorCount(unsigned count) override;
    unsigned GetMouseCursorCount() const override { return MouseCursorCount; }
    unsigned SetControllerCount(unsigned count) override;
    unsigned GetControllerCount() const override { return ControllerCount; }
    void SetStrokeQueryGenerator(Render::StrokeQueryGenerator* query) override { StrokeQuery.SetPtr(query); }
    Render::StrokeQueryGenerator* GetStrokeQueryGenerator() const override { return StrokeQuery.GetPtr(); }
    // Controllers 16-255 belong to group 0. Every lookup of a controller's group goes through here.
    unsigned GetControllerFocusGroup(unsigned controller) const override;
    FocusGroup& GetFocusGroupOf(unsigned controller)
    {
        return FocusGroups[GetControllerFocusGroup(controller)];
    }
    const FocusGroup& GetFocusGroupOf(unsigned controller) const
    {
        return FocusGroups[GetControllerFocusGroup(controller)];
    }
    void ProcessInput();
    // Losing the host focus forgets every held key and button.
    void SetMovieFocus(bool focused);
    void SetKeyboardListener(KeyListener* listener);
    void SetDragState(const DragState& drag);
    void GetDragState(unsigned mouseIndex, DragState* out) const;
    void SetDragTarget(unsigned mouseIndex, InteractiveObject* target);
    void StopDrag(unsigned mouseIndex);
    bool IsDragging(unsigned mouseIndex) const;
    // Frees every slot dragging object and forgets it as a drop target (it leaves the display list
    // or dies).
    void StopDragOf(const InteractiveObject* object);

    // Advance: time into frames, interval timers, play-list walks and render captures.
    float Advance(float deltaSeconds, unsigned catchUpFrames = 0, bool capture = true) override;
    uint64_t Capture(bool onChangeOnly = true) override;
    void ForceFullCapture() override;
    // One play-list pass; position is the fraction of the frame time already spent.
    void AdvanceFrame(bool nextFrame, float framePosition);
    // Ids start at 1 and are never reused; the movie holds one reference.
    int32_t AddIntervalTimer(IntervalTimer* timer);
    // Deactivates the timer; Advance removes it.
    void ClearIntervalTimer(int32_t id);
    void ClearPlayList();
    // Drops the resources of snapshots the render side has released.
    void PruneKeepAliveResources();
    // The next object of a running play-list walk; unlinking that object moves it on.
    InteractiveObject* PlayListCursor = nullptr;
    InteractiveObject* OptPlayListCursor = nullptr;

private:
    // Input draining steps (MovieInput.cpp).
    Ptr<InteractiveObject> FindTopmostForInput(float x, float y, unsigned mouseIndex, bool useScriptRules);
    void UpdateCursorOf(unsigned mouseIndex);
    void ProcessMouseEntry(const QueuedInputEvent::MouseData& entry, bool useScriptRules,
                           PendingFocusMove& pendingMove);
    void ProcessKeyEntry(const QueuedInputEvent::KeyData& entry, PendingFocusMove& pendingMove);
    // A two-bit mode field of Flags, where 3 reads as -1.
    int FlagsMode(unsigned shift) const
    {
        const int v = int((Flags >> shift) & 3);
        return v == 3 ? -1 : v;
    }

public:
    // ---- Keyboard focus (MovieFocus.cpp)
    // One focused object per focus group; each of the 16 controllers belongs to one group. Changes
    // from clicks and focus keys may be vetoed by the IME manager's hook, the script root and the
    // object losing focus; a script's assignment skips the script root. A frame's tab order is
    // cached per group until Advance ends.
    //
    // How a focus change came about; scripts pass their own values.
    enum : unsigned
    {
        FocusMethod_Mouse = 1,
        FocusMethod_Keyboard = 2,
        FocusMethod_ClearController = 3,
    };
    // False when controller or group is above 15.
    bool SetControllerFocusGroup(unsigned controller, unsigned group) override;
    uint16_t GetControllerMaskForFocusGroup(unsigned group) const;
    void ClearControllerFocus(unsigned controller) override;
    // object may be null.
    void SetKeyboardFocusTo(InteractiveObject* object, unsigned controller, unsigned method);
    Ptr<InteractiveObject> GetFocusedCharacter(unsigned controller) const;
    bool IsFocused(const InteractiveObject* object) const;
    // Tab and the arrows stay inside the clip while it is set; null clears it.
    void SetModalClip(DisplayObject* object, unsigned controller);
    DisplayObject* GetModalClip(unsigned controller);
    // The vetoable change of clicks and focus keys; false when refused or nothing changes.
    bool RequestFocusChange(InteractiveObject* newFocus, InteractiveObject* topmostEntity,
                            unsigned controller, unsigned method, PendingFocusMove* pendingMove);
    // Asks only the object losing focus.
    bool SetFocusDirect(InteractiveObject* newFocus, unsigned controller, unsigned method);
    // Stores the focus and tells both objects and the script root; no veto.
    void ChangeFocus(InteractiveObject* newFocus, unsigned controller, unsigned method);
    void HideFocusRect(unsigned controller);
    // Only key presses move focus: Tab always, the arrows once the rectangle shows.
    void ProcessFocusKey(unsigned keyEventKind, const EventRecord& keyEntry, PendingFocusMove& pendingMove);
    // group -1: the key's controller's group.
    void PrepareFocusMove(PendingFocusMove& pendingMove, const EventRecord& keyEntry, bool includeAll,
                          int group = -1);
    void BuildTabList(PendingFocusMove& pendingMove);
    void ApplyFocusMove(PendingFocusMove& pendingMove);
    void DrawFocusRects();
    // Drawing contexts first, then the focus rectangles, as before a capture into a bitmap.
    void FlushDrawing();
    // Lets go of the contexts no user holds any more and brings the changed ones up to date.
    void UpdateDrawingContexts();

private:
    // Ticks the media objects, dropping the finished; next lowered to their next tick.
    float StepMediaObjects(float next);
    void UpdateDetachedNodes();
    uint64_t CaptureSnapshot();

public:
    // Load queue and profile.
    LoadQueueEntry* LoadQueueHead = nullptr;
    uint32_t LoadQueueCounter = 0;
    Ptr<MovieProfile> Profile;
    Value::ObjectInterface* ObjectInterface = nullptr; // owned once the script root sets it
    MemoryHeap* Heap;

    // Levels and definitions.
    Ptr<MovieDef> MainDef;
    InteractiveObject* MainMovie = nullptr;
    Array<LevelEntry> Levels;
    MovieDefRootNode* RootDefNodes = nullptr; // counted, linked both ways
    Ptr<StateBagImpl> States;

    // Render tree.
    Ptr<Render::TreeRoot> RenderRoot;
    MovieDisplayHandle DisplayHandle;
    Ptr<Render::TreeContainer> TopmostRoot;

    // View.
    Viewport mViewport = InitialViewport();
    float ViewScaleFactor = 1.0f;
    float ViewScaleX = 1.0f, ViewScaleY = 1.0f;
    float ViewOffsetX = 0, ViewOffsetY = 0;
    uint32_t ViewScaleMode = 1;
    uint32_t ViewAlignment = 0;
    Render::RectF VisibleFrameRect;
    Render::RectF SafeRect;
    Render::Matrix2x4 ViewportMatrix;
    PointSource Point; // NormalizedMouse through HitProjectionInverse

    // Per-tick services and cached states.
    HashSet<MediaObject*, HashPtr> MediaObjects; // counted
    Ptr<Log> CachedLog;
    Ptr<Render::StrokeQueryGenerator> StrokeQuery; // the shapes' stroke hit tests; may be null
    Ptr<UserEventHandler> CachedUserEventHandler;
    Ptr<FSCommandHandler> CachedFSCommandHandler;
    Ptr<ExternalInterface> CachedExternalInterface;
    FontStateSet* FontStates = nullptr; // owned
    Ptr<AudioState> pAudioState;
    SoundRenderer* pSoundRenderer = nullptr; // counted while Advance runs

    // Timing.
    uint64_t TimeElapsedUs = 0;
    float TimeRemainder = 0;
    float FrameTime = 1.0f / 12.0f;
    // Frames that stream sound running ahead asks the next advance to run at once; 0: none pending.
    uint32_t SoundCatchUpFrames = 0;

    // Input.
    InputEventQueue InputEvents;
    Render::Color BackgroundColor{0, 0, 0, 255};
    MouseState MouseStates[MaxMice];
    uint32_t MouseCursorCount = 1;
    uint32_t ControllerCount = 1;
    void* UserData = nullptr;
    Ptr<KeyboardState> KeyboardStates[MaxKeyboards];
    struct VariableReadHolder;
    VariableReadHolder* pVariableReadHolder = nullptr;
    uint32_t InstanceNameCounter = 0;
    DragState DragStates[MaxMice];
    Hash<ASString, StickyVarNode*, ASStringHashF> StickyVariables; // chains owned
    Array<Ptr<DisplayObject>> TopmostLevelCharacters;
    uint64_t StartTimeMs = 0;
    uint64_t PausedTimeMs = 0;
    IntervalTimerList IntervalTimers;
    int32_t LastIntervalTimerId = 0;
    Ptr<Render::TreeContainer> FocusRectContainer;
    FocusGroup FocusGroups[MaxFocusGroups];
    uint32_t FocusGroupCount = 1;
    uint8_t ControllerFocusGroup[16] = {};
    uint8_t FocusRectDirty = 1;

    // Play lists and flags.
    InteractiveObject* PlayListHead = nullptr;
    InteractiveObject* OptimizedPlayListHead = nullptr;
    Ptr<DisplayObject> UnloadListHead;
    uint32_t Flags = InitialFlags;
    // The device's orientation: 0 default, 1 rotated left, 2 rotated right, 3 upside down.
    uint8_t DeviceOrientation = 0;
    uint32_t Flags2 = 0;
    void* ImeCandidateListStyle = nullptr; // owned; the IME manager defines its fields
    LoadTask* LoadTasksHead = nullptr;     // LoadTasks, linked both ways
    LoadTask* LoadTasksTail = nullptr;
    Array<std::pair<Ptr<MovieDef>, Ptr<Resource>>> RegisteredFonts;
    // Counted: a context its user dropped stays readable until the next update lets it go.
    Array<Ptr<DrawingContext>> DrawingContexts;
    struct KeepAliveEntry
    {
        uint64_t FrameId;
        Ptr<Resource> pResource;
    };
    Array<KeepAliveEntry> KeepAliveResources;
    Ptr<AS3::ScriptRoot> ScriptRootHold;
    Render::ContextImpl::Context RenderContext;
    int8_t ForcedCaptures = 0;
    Ptr<Render::DrawableImageContext> DrawableImageContext;
    Render::ThreadCommandQueue* pThreadCommandQueue = nullptr; // not owned: the render thread's
    uint32_t MultitouchInputMode = 0;
    Array<DetachedNodeEntry> DetachedNodes;

    // ---- Movie services (MovieServices.cpp)
    // The IME candidate list's look: ten values the IME side interprets and a bit per value set.
    struct ImeStyleRecord
    {
        uint32_t Values[10] = {};
        uint16_t SetMask = 0;
    };
    // def's own export (with its imports'), else one of a root definition that imports def, or
    // imports a definition found importing it earlier in the walk. out holds it with its binding.
    bool FindExportedResource(MovieDef* def, BoundResource* out, const String& exportName);
    // "img://" URLs through the image creator; other texts name exported images only. Counted.
    ImageResource* GetImageResource(MovieDef* def, const char* urlOrName);
    // The manager of def's root node; for null def the first node's that has one.
    FontManager* FindFontManager(const MovieDef* def) const;
    // Made on first use over the movie's render context and thread queue; kept until the movie dies.
    Render::DrawableImageContext* GetDrawableImageContext();
    // The render thread's queue for contexts made later; without one the context takes the queue of
    // the first render notify that captures the movie.
    void SetThreadCommandQueue(Render::ThreadCommandQueue* queue) { pThreadCommandQueue = queue; }
    VariableReadHolder* GetVariableReadHolder();
    // The edit-text definition of script-made text fields; borrowed, null without a root.
    Resource* GetDynamicTextFieldDef() const;
    // False when the pair is registered already.
    bool RegisterFont(MovieDef* def, FontResource* font);
    bool FindRegisteredFont(FontResourceBinding* out, const char* name, uint32_t styleFlags) override;
    void EnumerateRegisteredFonts(HashSet<Render::Font*, HashPtr>* out) const;
    void UnregisterFontsOf(MovieDef* def);
    void ClearTimersOf(MovieDef* def);
    // Device bridges: without the state the answer is 0, false or null and setters do nothing.
    bool RegisterAccelerometer(uint32_t id);
    bool UnregisterAccelerometer(uint32_t id);
    bool IsAccelerometerMuted() const;
    bool IsAccelerometerSupported() const;
    void SetAccelerometerInterval(uint32_t id, uint32_t milliseconds);
    bool RegisterGeolocation(uint32_t id);
    bool UnregisterGeolocation(uint32_t id);
    bool IsGeolocationMuted() const;
    bool IsGeolocationSupported() const;
    void SetGeolocationInterval(uint32_t id, uint32_t milliseconds);
    uint32_t GetMaxTouchPoints() const;
    uint32_t GetSupportedGesturesMask() const;
    // Stored only when the multitouch state accepts it.
    bool SetMultitouchInputMode(uint32_t mode);
    uint32_t GetMultitouchInputMode() const { return MultitouchInputMode; }
    const char* GetExtensionDirectory(const char* extensionId) const;
    void NotifyExtensionContextDisposed(const char* extensionId, const char* contextType);
    void NotifyExtensionContextCreated(const char* extensionId, const char* contextType);
    Value* GetExtensionActionScriptData(const char* extensionId, const char* contextType) const;
    void SetExtensionActionScriptData(const char* extensionId, const char* contextType, const Value& value);
    // The root's language version byte; 0 without a root.
    uint8_t GetScriptVersion() const;
    // The root keeps the movie; the movie holds the root twice, the second released last.
    void SetScriptRoot(AS3::ScriptRoot* root);
    // A record with mask 0 when none was set.
    void GetImeCandidateListStyle(ImeStyleRecord* out) const;
    void SetImeCandidateListStyle(const ImeStyleRecord& style);

protected:
    void DestroyLastReference() override;

private:
    static Viewport InitialViewport()
    {
        Viewport v;
        v.Width = v.Height = 1;
        return v;
    }
};

} // namespace Lodestone::Fx
