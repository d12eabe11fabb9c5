// The movie's advance: time into frames, interval timers, media ticks, play-list walks and the
// capture of render snapshots.
#include "fx/core/InteractiveObject.h"
#include "fx/core/MovieImpl.h"
#include "fx/load/DrawingContext.h"
#include "fx/load/FontLookup.h"
#include "fx/load/FontManager.h"
#include "fx/load/MovieDef.h"
#include "fx/media/MediaObject.h"
#include "fx/media/SoundRenderer.h"
#include "kernel/Log.h"
#include "kernel/Timer.h"
#include "render/tree/TreeNode.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

namespace Lodestone::Fx
{

namespace
{

// Set on DisplayFlags by the script layer: the object sits out play-list walks.
constexpr uint16_t DFlag_ScriptNoAdvance = 0x0020;
// A node whose data carries any of these moved relative to the render root.
constexpr uint32_t DetachChangeBits = Render::Change_Matrix | Render::Change_MaskRole |
                                      Render::Change_ChildInsert | Render::Change_MaskNode |
                                      Render::Change_Create;

// The call's references, released on every return of Advance.
struct AdvanceRefs
{
    MovieImpl& Movie;
    Ptr<ActionControl> Control;
    Ptr<LogState> LogHolder;
    ~AdvanceRefs()
    {
        if (Movie.pSoundRenderer) Movie.pSoundRenderer->Release();
        Movie.pSoundRenderer = nullptr;
        Movie.pAudioState.Clear();
    }
};

bool HasDetachChange(const Render::TreeNode* node)
{
    return node->GetPendingChangeBits() & DetachChangeBits;
}

// m applied after the node's own matrix (the parent's side), kept 3-D once any node was.
void ApplyNode(Render::Matrix3x4* m, bool* is3D, const Render::TreeNode* node)
{
    const Render::TreeNode::NodeData* data = node->GetReadOnlyData();
    Render::Matrix3x4 r;
    if (data->Is3D())
    {
        r.SetToMultiply(data->M, *m);
        *is3D = true;
    }
    else
        r.SetTo2DMultiply(data->GetMatrix2D(), *m);
    *m = r;
}

// The inverse of an affine 3x4; identity when singular.
Render::Matrix3x4 Inverse3x4(const Render::Matrix3x4& a)
{
    const float(*m)[4] = a.M;
    const float c00 = m[1][1] * m[2][2] - m[1][2] * m[2][1];
    const float c01 = m[1][2] * m[2][0] - m[1][0] * m[2][2];
    const float c02 = m[1][0] * m[2][1] - m[1][1] * m[2][0];
    const float det = m[0][0] * c00 + m[0][1] * c01 + m[0][2] * c02;
    if (det == 0 || !std::isfinite(det)) return Render::Matrix3x4();
    const float inv = 1.0f / det;
    Render::Matrix3x4 r;
    r.M[0][0] = c00 * inv;
    r.M[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) * inv;
    r.M[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) * inv;
    r.M[1][0] = c01 * inv;
    r.M[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) * inv;
    r.M[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) * inv;
    r.M[2][0] = c02 * inv;
    r.M[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) * inv;
    r.M[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) * inv;
    for (int i = 0; i < 3; ++i)
        r.M[i][3] = -(r.M[i][0] * m[0][3] + r.M[i][1] * m[1][3] + r.M[i][2] * m[2][3]);
    return r;
}

// The advance's timer pass, kept apart so that its loops keep their indexes and the limit in
// registers rather than on the advance's big frame. Answers the seconds until the next timer is due
// (the frame time when there is no timer).
// By index over the starting length: Invoke may add or clear timers. The list keeps the entry of
// the timer being called should a callback drop it, so no timer is held per call.
[[gnu::noinline]] float InvokeIntervalTimers(MovieImpl& movie)
{
    IntervalTimerList& timers = movie.IntervalTimers;
    if (timers.GetSize() == 0) return movie.FrameTime;
    uint64_t limit = uint64_t(movie.FrameTime * 1000000.0f);
    const uint32_t count = uint32_t(timers.GetSize());
    const uint64_t changes = timers.GetChangeCount();
    const uint64_t deactivations = IntervalTimer::GetDeactivationCount();
    bool settled = true; // every timer met keeps its state for the pass and was active
    IntervalTimerList::Running running(timers);
    for (uint32_t i = 0; i < count && i < timers.GetSize(); ++i)
    {
        IntervalTimer* timer = timers[i].GetPtr();
        if (!timer || !timer->IsActiveForPass())
        {
            settled = false;
            continue;
        }
        settled = settled && timer->KeepsPassState();
        // A timer that is not due would do nothing when called.
        const uint64_t now = movie.TimeElapsedUs;
        if (timer->KeepsPassState() && timer->GetNextInvokeTimeForPass() > now)
        {
            limit = std::min(limit, timer->GetNextInvokeTimeForPass() - now);
            continue;
        }
        running.Timer = timer;
        timer->Invoke(&movie, movie.FrameTime);
        limit = std::min(limit, timer->GetNextInvokeTimeForPass() - movie.TimeElapsedUs);
        if (running.Kept) [[unlikely]]
            running.Kept.Clear();
    }
    running.Timer = nullptr;
    if (settled && timers.GetChangeCount() == changes &&
        IntervalTimer::GetDeactivationCount() == deactivations)
        return float(limit) / 1000000.0f;
    // Every inactive timer goes, one cleared during its own Invoke included. The scan over the
    // active ones is a loop of its own: it is the whole pass when nothing goes.
    for (uint32_t i = 0;;)
    {
        for (IntervalTimer* t; i < timers.GetSize() && (t = timers[i].GetPtr()) && t->IsActiveForPass();)
            ++i;
        if (i >= timers.GetSize()) break;
        Ptr<IntervalTimer> held = timers[i];
        if (held) held->Clear();
        timers.RemoveAt(i);
    }
    return float(limit) / 1000000.0f;
}

} // namespace

// ---- Advance

float MovieImpl::Advance(float deltaSeconds, unsigned catchUpFrames, bool capture)
{
    // 1, 2.
    if (Flags & Flag_Paused)
    {
        if (capture) Capture(true);
        return 0.05f;
    }
    if (!MainMovie)
    {
        if (capture) Capture(true);
        const float rate = MainDef ? MainDef->GetFrameRate() : 0.0f;
        return rate > 0 && std::isfinite(rate) ? 1.0f / rate : 0.0f;
    }
    // 3.
    PruneKeepAliveResources();

    // 4. The font states go to the font set; the rest are fetched in one call.
    static constexpr uint32_t types[] = {State_UserEventHandler,
                                         State_FSCommandHandler,
                                         State_ExternalInterface,
                                         State_ActionControl,
                                         State_Log,
                                         State_Audio};
    State* fetched[std::size(types)] = {};
    if (States) States->GetStatesAddRef(fetched, types, std::size(types));
    CachedUserEventHandler.Adopt(static_cast<UserEventHandler*>(fetched[0]));
    CachedFSCommandHandler.Adopt(static_cast<FSCommandHandler*>(fetched[1]));
    CachedExternalInterface.Adopt(static_cast<ExternalInterface*>(fetched[2]));
    AdvanceRefs refs{*this, {}, {}};
    refs.Control.Adopt(static_cast<ActionControl*>(fetched[3]));
    refs.LogHolder.Adopt(static_cast<LogState*>(fetched[4]));
    Log* log = refs.LogHolder ? refs.LogHolder->GetLog() : nullptr;
    if (!log) log = Log::GetGlobalLog();
    if (CachedLog.GetPtr() != log) CachedLog.SetPtr(log);
    const uint32_t fontChanges = FontStates ? FontStates->Refresh() : 0;

    // 5.
    Flags |= Flag_InAdvance;
    Flags &= ~0x7Cu;
    if (refs.Control)
    {
        const uint32_t a = refs.Control->GetActionFlags();
        Flags |= ((a & 1) << 2) | ((a & 2) << 5) | ((a & 4) << 1) | ((a & 8) << 1) | ((a & 16) << 1);
    }
    // 6.
    pAudioState.Adopt(static_cast<AudioState*>(fetched[5]));
    if (pAudioState)
    {
        pSoundRenderer = pAudioState->GetRenderer();
        if (pSoundRenderer) pSoundRenderer->AddRef();
    }

    // 7.
    for (MovieDefRootNode* node = RootDefNodes; node; node = node->pNext)
    {
        if (!node->LoadStatusFixed && node->Def && node->Def->GetBinding())
        {
            node->BytesLoaded = node->Def->GetBinding()->GetBytesLoaded();
            node->LoadingFrame = node->Def->GetLoadingFrame();
        }
        if (fontChanges && node->pFontManager) node->pFontManager->CleanCache();
    }

    // 8.
    MovieBinding* binding = MainDef ? MainDef->GetBinding() : nullptr;
    if (!binding || !(binding->GetBindState() & MovieBinding::BindState_FrameBound))
    {
        Flags &= ~Flag_InAdvance;
        return 0;
    }
    // 9.
    if (fontChanges || (Flags2 & Flag2_FontsChanged))
        for (LevelEntry& level : Levels)
            if (level.Movie) level.Movie->SetStateChangeFlags(uint8_t(fontChanges));
    // 10.
    if (MainMovie->GetLoadingFrame() == 0)
    {
        if (capture) Capture(true);
        Flags &= ~Flag_InAdvance;
        return 0;
    }
    // 11.
    if (Flags & Flag_FirstFramePending)
    {
        Flags &= ~Flag_FirstFramePending;
        for (uint64_t i = Levels.GetSize(); i-- > 0;)
            if (Ptr<InteractiveObject> level{LevelSpriteAt(i)}) level->ExecuteFirstFrame();
        if (ScriptRoot) ScriptRoot->DoActions();
        ProcessUnloadList();
        ProcessLoadQueue();
    }

    // 12. A time step that is not a number counts as none (its conversion is undefined).
    const float t = std::isfinite(deltaSeconds) ? std::max(0.0f, deltaSeconds) : 0.0f;
    const float us = t * 1000000.0f;
    TimeElapsedUs += us < 1.8e19f ? uint64_t(us) : uint64_t(1.8e19f);
    TimeRemainder += t;
    const uint64_t startTicks = Timer::GetRawTicks();

    // 13.
    float next = InvokeIntervalTimers(*this);

    // 14, 15.
    next = StepMediaObjects(next);
    if (pSoundRenderer) next = std::min(next, pSoundRenderer->Update());
    ProcessInput();

    // 16.
    bool framesAdvanced = false;
    if (TimeRemainder >= FrameTime)
    {
        if (ScriptRoot) ScriptRoot->DoActions();
        catchUpFrames = std::max(catchUpFrames, std::exchange(SoundCatchUpFrames, 0u));
        const bool keep = catchUpFrames != 0;
        unsigned previous;
        do
        {
            TimeRemainder = keep ? TimeRemainder - FrameTime : std::fmod(TimeRemainder, FrameTime);
            AdvanceFrame(true, TimeRemainder >= FrameTime ? 0.0f : TimeRemainder / FrameTime);
            next = StepMediaObjects(next);
            if (ScriptRoot) ScriptRoot->DoActions();
            ProcessUnloadList();
            ProcessLoadQueue();
            previous = catchUpFrames--;
        } while (previous != 0 && TimeRemainder >= FrameTime);
        Flags |= Flag_NeedMouseUpdate; // a frame may have moved what is under the mouse
        framesAdvanced = true;
    }
    else
    {
        AdvanceFrame(false, TimeRemainder / FrameTime);
        TimeRemainder = std::fmod(TimeRemainder, FrameTime);
        if (ScriptRoot) ScriptRoot->DoActions();
        ProcessUnloadList();
        ProcessLoadQueue();
    }

    // 17, 18.
    if (ScriptRoot) ScriptRoot->CheckLoadProgress(framesAdvanced);
    UpdateDrawingContexts();
    // 19, 20. Tab order is kept only within one call.
    if (FocusRectDirty) DrawFocusRects();
    for (uint32_t g = 0; g < FocusGroupCount && g < MaxFocusGroups; ++g)
        if (FocusGroups[g].TabListState & 1) FocusGroups[g].ClearTabList();

    // 21, 22. Clamped after the min too: catch-up can leave more than a frame of time.
    Flags &= ~Flag_InAdvance;
    const double cost = double(Timer::GetRawTicks() - startTicks) / double(Timer::GetRawFrequency());
    float result = std::max(0.0f, float(double(next) - cost));
    if (capture) Capture(true);
    result = std::min(result, FrameTime - TimeRemainder);
    return std::max(0.0f, result);
}

float MovieImpl::StepMediaObjects(float next)
{
    const uint64_t count = MediaObjects.GetSize();
    if (count == 0) return next;
    // A step may run script handlers that start streams (the set grows and may rehash under a walk)
    // or tear the movie's content down: the walk goes over the objects registered when it began,
    // each held until the walk ends. Few objects fit the fixed buffer, which keeps the tick free of
    // heap calls.
    MediaObject* fixed[16];
    ArrayPOD<MediaObject*> spill;
    MediaObject** snapshot = fixed;
    if (count > std::size(fixed))
    {
        if (!spill.Resize(count)) return next;
        snapshot = spill.GetDataPtr();
    }
    uint64_t n = 0;
    for (MediaObject* media : MediaObjects)
    {
        media->AddRef();
        snapshot[n++] = media;
    }
    for (uint64_t i = 0; i < n; ++i)
    {
        MediaObject* media = snapshot[i];
        // Dropped meanwhile (a shutdown cleared the set): no more steps.
        if (!MediaObjects.Get(media)) continue;
        media->Advance();
        if (media->IsActive())
            next = std::min(next, media->GetNextAdvanceTime());
        else
        {
            media->Stop();
            if (MediaObjects.Remove(media)) media->Release();
        }
    }
    for (uint64_t i = 0; i < n; ++i)
        snapshot[i]->Release();
    return next;
}

void MovieImpl::UpdateDrawingContexts()
{
    // Only the list still holds a context whose sprite or scroll rectangle is gone: it goes now.
    uint64_t kept = 0;
    for (uint64_t i = 0, n = DrawingContexts.GetSize(); i < n; ++i)
    {
        if (DrawingContexts[i]->GetRefCount() == 1)
        {
            DrawingContexts[i].Clear();
            continue;
        }
        if (kept != i) DrawingContexts[kept] = std::move(DrawingContexts[i]);
        ++kept;
    }
    DrawingContexts.Resize(kept);
    for (uint64_t i = 0; i < DrawingContexts.GetSize(); ++i)
        if (DrawingContexts[i]->GetFlags() & DrawingContext::Flag_Changed)
            DrawingContexts[i]->UpdateRenderTree();
}

// ---- Play lists

void MovieImpl::AdvanceFrame(bool nextFrame, float framePosition)
{
    if (nextFrame && ScriptRoot) ScriptRoot->BroadcastEnterFrame();

    // The cursor is moved on by an unlink of the object it holds, so a frame may remove any object.
    InteractiveObject* const savedCursor = PlayListCursor;
    InteractiveObject* const savedOptCursor = OptPlayListCursor;
    if (Flags & Flag_OptAdvListInvalid)
    {
        OptimizedPlayListHead = nullptr;
        Flags &= ~Flag_OptAdvListInvalid;
        Flags2 ^= Flag2_OptAdvListGeneration;
        const bool generation = Flags2 & Flag2_OptAdvListGeneration;
        for (InteractiveObject* object = PlayListHead; object; object = PlayListCursor)
        {
            PlayListCursor = object->PlayNext;
            const bool listed = object->IsInOptimizedPlayList(this);
            if (!listed)
            {
                object->InteractiveFlags &= ~uint32_t(InteractiveObject::IFlag_InOptPlayList);
                if (generation)
                    object->InteractiveFlags |= InteractiveObject::IFlag_OptPlayListGeneration;
                else
                    object->InteractiveFlags &= ~uint32_t(InteractiveObject::IFlag_OptPlayListGeneration);
                object->OptPlayNext = object->OptPlayPrev = nullptr;
            }
            if ((object->Flags & DisplayObject::Flag_RemovePending) ||
                (object->DisplayFlags & DFlag_ScriptNoAdvance))
                continue;
            if (!listed && object->CheckAdvanceStatus(false) == 1) object->AddToOptimizedPlayList();
            if (nextFrame || (object->InteractiveFlags & InteractiveObject::IFlag_LayoutPending))
                object->AdvanceFrame(nextFrame, framePosition);
        }
    }
    else
    {
        for (InteractiveObject* object = OptimizedPlayListHead; object; object = OptPlayListCursor)
        {
            OptPlayListCursor = object->OptPlayNext;
            if ((object->Flags & DisplayObject::Flag_UnloadEventSent) ||
                !(object->InteractiveFlags & InteractiveObject::IFlag_InOptPlayList))
                continue;
            if (object->InteractiveFlags & InteractiveObject::IFlag_LeaveOptPlayList)
            {
                object->RemoveFromOptimizedPlayList();
                continue;
            }
            if ((object->Flags & DisplayObject::Flag_RemovePending) ||
                (!nextFrame && !(object->InteractiveFlags & InteractiveObject::IFlag_LayoutPending)) ||
                (object->DisplayFlags & DFlag_ScriptNoAdvance))
                continue;
            object->AdvanceFrame(nextFrame, framePosition);
        }
    }
    PlayListCursor = savedCursor;
    OptPlayListCursor = savedOptCursor;
    Flags2 &= ~Flag2_FontsChanged;
}

void MovieImpl::ClearPlayList()
{
    for (InteractiveObject* object = PlayListHead; object;)
    {
        InteractiveObject* next = object->PlayNext;
        object->PlayPrev = object->PlayNext = nullptr;
        object->OptPlayNext = object->OptPlayPrev = nullptr;
        object->InteractiveFlags &=
            ~uint32_t(InteractiveObject::IFlag_InOptPlayList | InteractiveObject::IFlag_LeaveOptPlayList);
        object = next;
    }
    PlayListHead = OptimizedPlayListHead = nullptr;
    PlayListCursor = OptPlayListCursor = nullptr;
}

// ---- Interval timers

int32_t MovieImpl::AddIntervalTimer(IntervalTimer* timer)
{
    if (!timer) return 0;
    timer->SetId(++LastIntervalTimerId);
    IntervalTimers.PushBack(Ptr<IntervalTimer>(timer));
    return LastIntervalTimerId;
}

void MovieImpl::ClearIntervalTimer(int32_t id)
{
    for (const Ptr<IntervalTimer>& timer : IntervalTimers)
        if (timer && timer->GetId() == id)
        {
            timer->Clear();
            return;
        }
}

// ---- Keep-alive resources

void MovieImpl::PruneKeepAliveResources()
{
    const uint64_t released = RenderContext.GetLastFreedSnapshotId();
    for (uint32_t i = 0; i < KeepAliveResources.GetSize();)
    {
        if (KeepAliveResources[i].FrameId < released)
            KeepAliveResources.RemoveAt(i);
        else
            ++i;
    }
}

// ---- Capture

uint64_t MovieImpl::CaptureSnapshot()
{
    if (ScriptRoot) ScriptRoot->SuspendGC(true);
    const uint64_t id = RenderContext.Capture();
    if (ScriptRoot) ScriptRoot->SuspendGC(false);
    return id;
}

void MovieImpl::UpdateDetachedNodes()
{
    for (DetachedNodeEntry& entry : DetachedNodes)
    {
        DisplayObject* object = entry.Object.GetPtr();
        Render::TreeNode* node = object ? object->GetRenderNode() : nullptr;
        if (!node) continue;
        const Render::TreeNode* root = RenderRoot.GetPtr();
        bool update = HasDetachChange(node);
        int32_t depth = 0;
        for (const Render::TreeNode* p = entry.ParentNode.GetPtr(); p && p != root; p = p->GetParent())
        {
            update = update || HasDetachChange(p);
            ++depth;
        }
        if (depth != entry.Depth)
        {
            entry.Depth = depth;
            update = true;
        }
        for (const Render::TreeNode* p = node->GetParent(); !update && p && p != root; p = p->GetParent())
            update = HasDetachChange(p);
        if (!update) continue;

        Render::Matrix3x4 m;
        bool is3D = false;
        if (object->DetachedMatrix)
        {
            m = object->DetachedMatrix->SavedMatrix;
            is3D = object->DetachedMatrix->Saved3D;
        }
        for (const Render::TreeNode* p = entry.ParentNode.GetPtr(); p && p != root; p = p->GetParent())
            ApplyNode(&m, &is3D, p);
        Render::Matrix3x4 parents;
        for (const Render::TreeNode* p = node->GetParent(); p && p != root; p = p->GetParent())
            ApplyNode(&parents, &is3D, p);
        Render::Matrix3x4 local;
        local.SetToMultiply(Inverse3x4(parents), m);
        if (is3D)
            node->SetMatrix3D(local);
        else
            node->SetMatrix(Render::Matrix2x4(local.M[0], local.M[1]));
    }
}

uint64_t MovieImpl::Capture(bool onChangeOnly)
{
    const uint64_t current = RenderContext.GetCurrentSnapshotId();
    if (onChangeOnly && !RenderContext.HasChanges() && KeepAliveResources.GetSize() == 0)
    {
        if (ForcedCaptures <= 0) return current;
        const uint64_t id = CaptureSnapshot();
        --ForcedCaptures;
        return id;
    }
    UpdateDetachedNodes();
    if (RenderContext.HasChanges()) Flags |= Flag_Dirty;
    const uint64_t id = CaptureSnapshot();
    // One more capture is owed, so the render side sees the state after this one settle.
    ForcedCaptures = 1;
    return id;
}

void MovieImpl::ForceFullCapture()
{
    RenderContext.ForceUpdateImages();
    if (ForcedCaptures < INT8_MAX) ++ForcedCaptures;
}

} // namespace Lodestone::Fx
