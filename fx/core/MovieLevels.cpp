// Levels, the pause switch, the main-movie controls the host uses, the script timer and the restart.
//
// The levels' render nodes live in the render root next to the top-most container, so releasing a
// level takes out only that level's node.
#include "fx/FloatToInt.h"
#include "fx/RecordPlaybackState.h"
#include "fx/core/DisplayObjContainer.h"
#include "fx/core/InteractiveObject.h"
#include "fx/core/MovieImpl.h"
#include "fx/load/MovieData.h"
#include "fx/load/MovieDef.h"
#include "fx/media/IMEState.h"
#include "fx/media/MediaObject.h"
#include "kernel/Timer.h"
#include "port/sys/Clock.h"

#include <algorithm>
#include <cmath>

namespace Lodestone::Fx
{

namespace
{

uint64_t SystemTimeMs()
{
    // The quotient is truncated, so 1999 ticks give 1. The pause arithmetic and the script timer
    // both use this clock, which keeps their differences in one unit.
    return Timer::GetTicks() / 1000;
}

// Digits from the start of text; saturates rather than wrapping on a damaged record.
uint64_t ParseDecimal(const char* text)
{
    // Text with no leading digit, the empty string included, gives 0, and parsing stops at the
    // first character that is not a digit: "120x" gives 120.
    uint64_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text)
    {
        const uint64_t digit = uint64_t(*text - '0');
        // Tests before multiplying, because value * 10 + digit would wrap. The division rounds
        // down, so UINT64_MAX itself still parses exactly and only larger numbers saturate.
        if (value > (UINT64_MAX - digit) / 10) return UINT64_MAX;
        value = value * 10 + digit;
    }
    return value;
}

// A 64-bit value has at most 20 decimal digits, so 24 characters hold them and the terminator.
void FormatDecimal(uint64_t value, char (&text)[24])
{
    char reversed[24];
    unsigned n = 0;
    // The body runs once even for 0, which therefore prints as "0" and not as an empty string.
    // Digits come out lowest first: 120 is collected as 0, 2, 1 and then turned round.
    do
    {
        reversed[n++] = char('0' + value % 10);
        value /= 10;
    } while (value);
    for (unsigned i = 0; i < n; ++i)
        text[i] = reversed[n - 1 - i];
    text[n] = 0;
}

} // namespace

// ---- Levels

bool MovieImpl::InitDefinition(MovieDef* definition)
{
    // False without a definition or a script root; otherwise the script root's StartMovie decides
    // the answer.
    return definition && ScriptRoot && ScriptRoot->StartMovie(definition);
}

// Keeps Levels sorted by level number with no number twice. A null sprite, a number already in use
// or a failed append returns false before the flags or main-movie fields change, so the caller can
// simply try another level.
bool MovieImpl::SetLevelMovie(int32_t level, DisplayObjContainer* sprite)
{
    if (!sprite) return false;
    uint64_t at = 0;
    // Finds the first entry whose number is not below the new one, which is both the insertion
    // point and the only place a duplicate can be.
    while (at < Levels.GetSize() && Levels[at].Level < level)
        ++at;
    if (at < Levels.GetSize() && Levels[at].Level == level) return false;
    LevelEntry entry;
    entry.Level = level;
    entry.Movie.SetPtr(sprite);
    if (!Levels.PushBack(entry)) return false;
    // The entry is appended first and then rotated into place, so a failed append leaves the order
    // intact. With levels 0 and 5, adding 3 gives at = 1 and the list 0, 5, 3 becomes 0, 3, 5.
    std::rotate(Levels.begin() + at, Levels.end() - 1, Levels.end());
    Flags |= Flag_FirstFramePending;
    sprite->SetLevel(level);
    if (level == 0)
    {
        // MainMovie is a plain pointer; the counted reference is the one in the level entry.
        // ReleaseLevelMovie must therefore clear it when that entry goes.
        MainMovie = sprite;
        MainDef.SetPtr(sprite->GetResourceMovieDef());
        if (Profile && MainDef && MainDef->GetFileURL())
            Profile->SetMovieName(MainDef->GetFileURL());
        if (States) States->SetParent(MainDef ? MainDef->GetStateBagImpl() : nullptr);
        // A rate of 0, negative or not finite would stall or spin Advance.
        float frameTime = 1.0f / 12.0f;
        if (MainDef)
        {
            const float rate = MainDef->GetFrameRate();
            // The reciprocal is tested as well, since a tiny positive rate can overflow to
            // infinity when inverted. A rate of 24 gives about 0.0417 seconds; a rejected rate
            // leaves the default of 1/12.
            if (std::isfinite(rate) && rate > 0 && std::isfinite(1.0f / rate)) frameTime = 1.0f / rate;
        }
        FrameTime = frameTime;
        // A viewport the host has set wins over the movie's own size. The sizes are unsigned, so
        // they are capped at INT32_MAX before the cast to keep them from turning negative.
        if (!(Flags & Flag_ViewportSet) && MainDef)
        {
            const int32_t width = int32_t(std::min<uint32_t>(MainDef->GetWidth(), INT32_MAX));
            const int32_t height = int32_t(std::min<uint32_t>(MainDef->GetHeight(), INT32_MAX));
            SetViewport(width, height, 0, 0, width, height);
        }
    }
    Flags |= Flag_NeedMouseUpdate;
    return true;
}

namespace
{

// By identity: the render root also holds the top-most container, and a list's node may be missing.
void RemoveNodeOf(Render::TreeContainer* container, DisplayObject* object)
{
    // A node whose parent is another container, or that has no parent, is left alone. The search
    // is needed because Remove takes an index, and only the parent check makes a match possible.
    Render::TreeNode* node = object ? object->RenderNode : nullptr;
    if (!container || !node || node->GetParent() != container) return;
    for (uint32_t i = 0, n = container->GetChildCount(); i < n; ++i)
    {
        if (container->GetAt(i) == node)
        {
            container->Remove(i, 1);
            return;
        }
    }
}

} // namespace

// Releases one level, or the whole stack for level 0. For another number the result tells whether
// the level existed; for 0 it is true even when no level was loaded.
bool MovieImpl::ReleaseLevelMovie(int32_t level)
{
    // Unload first so scripts still see the level; the queued actions run before the shutdown.
    auto release = [this](uint64_t index)
    {
        // This reference keeps the sprite alive after its entry is removed, since its render node
        // and its identity are still needed below.
        Ptr<DisplayObject> sprite = Levels[index].Movie;
        if (sprite)
        {
            sprite->OnEventUnload();
            if (ScriptRoot) ScriptRoot->DoActions();
            sprite->ForceShutdown();
        }
        // The callbacks may have moved the entry.
        for (uint64_t i = 0; i < Levels.GetSize(); ++i)
            if (Levels[i].Movie.GetPtr() == sprite.GetPtr())
            {
                Levels.RemoveAt(i);
                break;
            }
        Flags |= Flag_FirstFramePending;
        RemoveNodeOf(RenderRoot.GetPtr(), sprite.GetPtr());
        if (sprite.GetPtr() == MainMovie) MainMovie = nullptr;
    };

    if (level != 0)
    {
        for (uint64_t i = 0; i < Levels.GetSize(); ++i)
            if (Levels[i].Level == level)
            {
                // Returns right after the release, because the callbacks and the removal change
                // the array that this loop is walking.
                release(i);
                return true;
            }
        return false;
    }

    // Level 0 takes everything with it, so drags and interval timers are ended before the first
    // sprite unloads.
    for (unsigned i = 0; i < MaxMice; ++i)
        StopDrag(i);
    for (Ptr<IntervalTimer>& timer : IntervalTimers)
        if (timer) timer->Clear();
    IntervalTimers.Clear();
    // Goes from the back, so the highest level number leaves first and level 0 after those above
    // it. The size is read again on each turn because unload scripts may change the list.
    while (Levels.GetSize())
        release(Levels.GetSize() - 1);
    MainMovie = nullptr;
    FrameTime = 1.0f / 12.0f;
    Flags |= Flag_FirstFramePending;
    return true;
}

// index is a position in the sorted list, not a level number: with levels 0 and 5, index 1 gives
// level 5. Null comes back past the end or for an object without the interactive flag, which is
// checked before the cast.
InteractiveObject* MovieImpl::LevelSpriteAt(uint64_t index) const
{
    DisplayObject* object = index < Levels.GetSize() ? Levels[index].Movie.GetPtr() : nullptr;
    return object && (object->Flags & DisplayObjectBase::Flag_Interactive)
               ? static_cast<InteractiveObject*>(object)
               : nullptr;
}

void MovieImpl::RemoveTopmostLevelCharacter(DisplayObject* object)
{
    for (uint64_t i = 0; i < TopmostLevelCharacters.GetSize(); ++i)
    {
        if (TopmostLevelCharacters[i].GetPtr() != object) continue;
        // The list entry may hold the last reference, and the object is still used until RemoveAt,
        // so this one keeps it alive to the end of the function.
        Ptr<DisplayObject> hold(object);
        // The node has to leave the top-most container and the flag has to be cleared before
        // ReattachRenderNode is asked to place the node again.
        RemoveNodeOf(TopmostRoot.GetPtr(), object);
        object->Flags &= uint16_t(~DisplayObjectBase::Flag_TopmostLevel);
        // An object leaving the stage must not go back into its parent's tree.
        object->ReattachRenderNode(!(object->Flags & DisplayObjectBase::Flag_Unloaded));
        TopmostLevelCharacters.RemoveAt(i);
        return;
    }
}

// ---- Pause and the script timer

void MovieImpl::SetPause(bool paused)
{
    // A repeated call must stop here: a second pause would overwrite PausedTimeMs, and a second
    // resume would move StartTimeMs forward again.
    if (bool(Flags & Flag_Paused) == paused) return;
    const uint64_t now = SystemTimeMs();
    if (paused)
    {
        Flags |= Flag_Paused;
        PausedTimeMs = now;
    }
    else
    {
        Flags &= ~Flag_Paused;
        // Moves the start by the length of the pause, so scripts see no jump. With start 1000,
        // pause at 5000 and resume at 8000, the start becomes 4000 and the timer still reads 4000.
        StartTimeMs += now - PausedTimeMs;
    }
    for (InteractiveObject* object = PlayListHead; object; object = object->PlayNext)
        object->SetPause(paused);
    for (MediaObject* media : MediaObjects)
        media->Pause(paused);
}

// During playback the recorded value replaces the clock; while recording, the value returned is
// also written. Each recording call writes one "timer" value, so an extra call would shift a
// recorded run against its playback.
uint64_t MovieImpl::GetASTimerMs() const
{
    Ptr<RecordPlaybackState> record;
    if (States) record = States->GetTypedState<RecordPlaybackState>(RecordPlaybackState::StateType);
    if (record && record->IsPlayback())
    {
        String text;
        record->ReadValue("timer", &text);
        return ParseDecimal(text.ToCStr());
    }
    // While paused the clock stands at the moment of the pause. A start later than now gives 0
    // instead of an unsigned wrap.
    const uint64_t now = (Flags & Flag_Paused) ? PausedTimeMs : SystemTimeMs();
    const uint64_t value = now > StartTimeMs ? now - StartTimeMs : 0;
    if (record)
    {
        char text[24];
        FormatDecimal(value, text);
        record->WriteValue("timer", text);
    }
    return value;
}

// Follows the same record and playback scheme as GetASTimerMs under the name "random". Playback
// returns before the generator is touched, so replayed numbers do not advance it.
uint32_t MovieImpl::NextScriptRandom()
{
    Ptr<RecordPlaybackState> record;
    if (States) record = States->GetTypedState<RecordPlaybackState>(RecordPlaybackState::StateType);
    if (record && record->IsPlayback())
    {
        String text;
        record->ReadValue("random", &text);
        return ReadULong32(text.ToCStr(), nullptr, 10);
    }
    const uint32_t value = Random::NextRandom();
    if (record)
    {
        char text[24];
        FormatDecimal(value, text);
        record->WriteValue("random", text);
    }
    return value;
}

// ---- Main-movie controls

uint32_t MovieImpl::GetCurrentFrame() const
{
    // Without a main movie the getters in this group answer with 0, false or State_Stopped, and
    // the setters do nothing. That is the state between releasing level 0 and installing it again.
    return MainMovie ? MainMovie->GetCurrentFrame() : 0;
}

bool MovieImpl::HasLooped() const
{
    return MainMovie && MainMovie->HasLooped();
}

void MovieImpl::GotoFrame(uint32_t frame)
{
    if (MainMovie) MainMovie->GotoFrame(frame);
}

bool MovieImpl::GotoLabeledFrame(const char* label, int offset)
{
    if (!MainMovie) return false;
    uint32_t frame = 0;
    MovieData* data = MainDef ? MainDef->GetMovieData() : nullptr;
    // A null label, a main movie without data and an unknown name all end the same way: a logged
    // script error, false, and the playhead left where it was.
    if (!label || !data || !data->GetFrameNumber(label, &frame, false))
    {
        if (Ptr<Log> log = StateBag::GetLog())
            log->LogMessageById(LogMessageId::ScriptError, "MovieImpl::GotoLabeledFrame('%s') unknown label",
                                label ? label : "");
        return false;
    }
    // The sum is made in 64 bits, so the unsigned frame and the signed offset mix correctly: a
    // label on frame 10 with offset -2 goes to frame 8.
    GotoFrame(uint32_t(int64_t(frame) + offset));
    return true;
}

void MovieImpl::SetPlayState(PlayState state)
{
    if (MainMovie) MainMovie->SetPlayState(int(state));
}

PlayState MovieImpl::GetPlayState() const
{
    return MainMovie ? PlayState(MainMovie->GetPlayState()) : State_Stopped;
}

void MovieImpl::SetVisible(bool visible)
{
    if (MainMovie) MainMovie->SetVisible(visible);
}

bool MovieImpl::GetVisible() const
{
    return MainMovie && MainMovie->GetVisible();
}

// ---- Background, edges, dirty state

void MovieImpl::SetBackgroundColor(Render::Color color)
{
    // The colour is kept even without a render root, because SetBackgroundAlpha takes its red,
    // green and blue from here. An unchanged colour returns before writable data is requested.
    BackgroundColor = color;
    if (!RenderRoot || RenderRoot->GetReadOnlyData()->BackgroundColor == color) return;
    if (auto* d = RenderRoot->GetWritableData(Render::Change_Viewport)) d->BackgroundColor = color;
}

void MovieImpl::SetBackgroundAlpha(float alpha)
{
    // Converting a negative or NaN float to an unsigned byte is undefined: both give 0.
    const float scaled = alpha * 255.0f;
    // The fraction is cut off, so an alpha of 0.5 scales to 127.5 and is stored as 127; 1 and
    // above give 255.
    const uint8_t a = scaled >= 255.0f ? 255 : scaled > 0 ? uint8_t(scaled) : 0;
    SetBackgroundColor(
        Render::Color(BackgroundColor.GetRed(), BackgroundColor.GetGreen(), BackgroundColor.GetBlue(), a));
}

void MovieImpl::SetEdgeAAMode(int32_t mode)
{
    // The mask keeps the caller's value from reaching the node's other flag bits.
    if (RenderRoot) RenderRoot->SetEdgeAAMode(uint16_t(mode & Render::NodeFlag_EdgeAAMask));
}

int32_t MovieImpl::GetEdgeAAMode() const
{
    return RenderRoot ? RenderRoot->GetReadOnlyData()->Flags & Render::NodeFlag_EdgeAAMask : 0;
}

bool MovieImpl::GetDirtyFlag(bool clear)
{
    // Also true when the render context has changes. Clearing drops only the movie's own bit, so
    // pending context changes are still reported by the next call.
    const bool dirty = (Flags & Flag_Dirty) || RenderContext.HasChanges();
    if (clear) Flags &= ~Flag_Dirty;
    return dirty;
}

// ---- Collector and reports

void MovieImpl::ForceCollectGarbage(unsigned kind)
{
    if (ScriptRoot) ScriptRoot->ForceCollectGarbage(kind);
}

void MovieImpl::SuspendGC(bool suspend)
{
    if (ScriptRoot) ScriptRoot->SuspendGC(suspend);
}

void MovieImpl::ScheduleGC(unsigned kind)
{
    if (ScriptRoot) ScriptRoot->ScheduleGC(kind);
}

void MovieImpl::PrintObjectsReport(uint32_t flags, NamedHolder** holder)
{
    // Cleared before the early return, so without a script root the caller reads null and not
    // whatever the variable held.
    if (holder) *holder = nullptr;
    if (!ScriptRoot) return;
    ScriptRoot->PrintObjectsReport(flags);
    if (holder) *holder = ScriptRoot->CreateNamedHolder(Heap);
}

// ---- Restart

void MovieImpl::AbandonLoadTasks()
{
    // Cancels the tasks, waits until all have finished, then frees the queue and the tasks. It
    // blocks the calling thread for as long as the slowest worker takes.
    unsigned asked = 0;
    for (LoadTask* task = LoadTasksHead; task; task = task->Next, ++asked)
        task->Cancel();
    // The workers end on their own threads: give them the processor between walks, and sleep once
    // a few walks show they are slow (a fetch may take seconds).
    for (unsigned walk = 0;; ++walk)
    {
        // The count starts again on each walk, so a task that finished earlier has to answer true
        // again. DataLoadTask does so through Delivered.
        unsigned done = 0;
        for (LoadTask* task = LoadTasksHead; task; task = task->Next)
            done += task->Process() ? 1 : 0;
        if (done >= asked) break;
        if (walk < 4)
            port::sys::yieldThread();
        else
            port::sys::sleepUs(1000);
    }
    // The queue is emptied after the waiting loop, so entries that Process queued meanwhile are
    // freed too.
    while (LoadQueueHead)
    {
        LoadQueueEntry* next = LoadQueueHead->Next;
        delete LoadQueueHead;
        LoadQueueHead = next;
    }
    while (LoadTasksHead)
    {
        LoadTask* next = LoadTasksHead->Next;
        delete LoadTasksHead;
        LoadTasksHead = next;
    }
    LoadTasksTail = nullptr;
}

void MovieImpl::ResetFocusGroups()
{
    for (uint32_t g = 0; g < FocusGroupCount && g < MaxFocusGroups; ++g)
    {
        FocusGroup& group = FocusGroups[g];
        if (group.ModalClip)
        {
            // The group holds a counted reference to its modal clip; the pointer is cleared at
            // once so that a later reset does not release it twice.
            group.ModalClip->Release();
            group.ModalClip = nullptr;
        }
        if (group.TabListState & 1) group.ClearTabList();
        group.LastFocusKey = 0;
    }
}

// Takes the running movie down and starts the same definition again. The order matters: levels,
// loads, media, script root, input state, then the restart. Without a main movie nothing happens,
// not even the restart.
void MovieImpl::Shutdown(bool advanceAfterRestart)
{
    // 1. The main movie is held too: its sounds stop after the levels are gone.
    if (!MainMovie) return;
    Flags2 |= Flag2_ShuttingDown;
    // Runs while the levels and the script root still exist. The definition is then held in a
    // local reference, since step 8 needs it after everything else has gone.
    ProcessUnloadList();
    Ptr<MovieDef> definition = MainDef;
    Ptr<InteractiveObject> mainMovie(MainMovie);

    // 2. Level numbers need not be dense: the last call, with 0, releases what remains.
    for (int64_t n = int64_t(Levels.GetSize()) - 1; n >= 0; --n)
        ReleaseLevelMovie(int32_t(n));
    Levels.Clear();

    // 3.
    AbandonLoadTasks();
    Flags |= Flag_OptAdvListInvalid;
    ClearPlayList();

    // 4.
    Ptr<IMEState> ime;
    if (States) ime = States->GetTypedState<IMEState>(State_IMEManager);
    // Remembers whether this movie owned the IME, so that step 9 gives it back only in that case
    // and does not take it from another movie.
    const bool imeDeactivated = ime && ime->OwnsMovie(this);
    if (imeDeactivated) ime->SetActiveMovie(nullptr);

    // 5.
    if (ImeCandidateListStyle)
    {
        Memory::Free(ImeCandidateListStyle);
        ImeCandidateListStyle = nullptr;
    }
    for (MediaObject* media : MediaObjects)
        media->Release();
    MediaObjects.Clear();
    mainMovie->StopAllSounds();
    mainMovie.Clear();
    if (ScriptRoot) ScriptRoot->Shutdown();
    DetachedNodes.Clear();
    FreeVariableReadHolder();

    // 6.
    ResetFocusGroups();
    // Keeps bits 0 to 21 of Flags and clears the ones above, so state held in the low bits
    // survives the restart.
    Flags &= (1u << 22) - 1;
    for (MouseState& mouse : MouseStates)
        mouse.Reset();

    // 7.
    ForceCollectGarbage(2);
    Flags2 &= ~Flag2_ShuttingDown;

    // 8.
    if (ScriptRoot && definition) ScriptRoot->StartMovie(definition.GetPtr());

    // 9.
    if (MainMovie)
    {
        // ReleaseLevelMovie(0) cleared MainMovie, so getting here means that StartMovie has
        // installed a new level 0. The handler gets two events for each cursor in use.
        if (CachedUserEventHandler)
            for (uint32_t m = 0; m < MouseCursorCount && m < MaxMice; ++m)
            {
                MovieUserEvent show;
                show.Type = 21;
                show.MouseIndex = m;
                CachedUserEventHandler->HandleEvent(this, show);
                MovieUserEvent cursor;
                cursor.Type = 23;
                cursor.MouseIndex = m;
                cursor.CursorKind = 0;
                CachedUserEventHandler->HandleEvent(this, cursor);
            }
        FocusRectDirty = 1;
        for (Ptr<KeyboardState>& keyboard : KeyboardStates)
            if (keyboard) keyboard->Reset();
        if (imeDeactivated) ime->SetActiveMovie(this);
        // Advances by zero seconds, so the caller can have the restarted movie's first content
        // without moving time forward.
        if (advanceAfterRestart) Advance(0.0f, 0, true);
        ForceCollectGarbage(2);
    }
    // 10. definition goes with the scope.
}

} // namespace Lodestone::Fx
