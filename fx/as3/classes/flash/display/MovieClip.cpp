// flash.display.MovieClip: the playhead, frame labels and scenes of the runtime sprite, and the
// frame-script table. Jumps run the movie root's queue so that the target frame's scripts have run
// when gotoAndPlay or gotoAndStop returns.
#include "fx/as3/classes/flash/display/MovieClip.h"

#include "fx/as3/classes/ClassRegistration.h"
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/Placeholder.h"
#include "fx/as3/classes/flash/display/DisplayClasses.h"
#include "fx/as3/classes/flash/display/DisplayHost.h"
#include "fx/as3/classes/flash/display/DisplayMembers.h"
#include "fx/as3/classes/flash/display/SceneClasses.h"
#include "fx/core/Sprite.h"
#include "kernel/MemoryHeap.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>
#include <new>
#include <utility>
#include <vector>

namespace Lodestone::Fx::AS3
{

namespace instance
{

// Keeps a clip's frame scripts and turns script calls into moves of the runtime sprite's playhead.
// The scripts lie in one memory block: a bit set of frames with an entry, a bit set of frames
// whose script can run, a rank for each 64-frame word, then the entries sorted by frame.
// AddFrameScripts builds a new block on each change, and GetFrameScript looks a frame up in it.
// Frames count from 0 inside and from 1 in the numbers scripts see. A jump sets the playhead, then
// the play state, and only then runs the queued frame scripts.
MovieClip::~MovieClip()
{
    FreeTable();
}

// The flag is tested before the cast because the display object need not be a sprite. Null also
// stands for a clip that has no display object yet.
Fx::Sprite* MovieClip::GetSprite() const
{
    Fx::DisplayObject* d = GetDisplayObject();
    return d && (d->Flags & Fx::DisplayObjectBase::Flag_Sprite) ? static_cast<Fx::Sprite*>(d) : nullptr;
}

// For 100 frames: 163 / 64 gives 2 words, 16 bytes for one set and 32 for both.
size_t MovieClip::BitBytes(uint32_t frames)
{
    // Whole 64-bit words, so that a lookup reads its frame's word at once; two sets of them.
    return (size_t(frames) + 63) / 64 * sizeof(uint64_t) * 2;
}

// One 16-bit rank for each 64-frame word: 100 frames need 2 ranks, 4 bytes, which become 8 if
// Entry is aligned to 8.
size_t MovieClip::RankBytes(uint32_t frames)
{
    // Rounded up so that the entries after the ranks stay aligned.
    const size_t bytes = (size_t(frames) + 63) / 64 * sizeof(uint16_t);
    return (bytes + alignof(Entry) - 1) / alignof(Entry) * alignof(Entry);
}

// The set of frames that have an entry, whether or not its script can run. This and the other
// accessors work out addresses only; pTable must not be null when the result is read.
uint64_t* MovieClip::Bits() const
{
    return reinterpret_cast<uint64_t*>(pTable);
}

// The second set starts where the first ends, so for 100 frames it is 2 words further on. The
// offset depends on FrameCount, which must match the block in pTable.
uint64_t* MovieClip::RunBits() const
{
    return Bits() + (FrameCount + 63) / 64;
}

// A script may pass null to clear a frame. The entry then stays in the table with the null value,
// but its run bit is left unset.
bool MovieClip::CanRun(const Value& script)
{
    switch (script.GetKind())
    {
    case Value::kObject:
        return !script.IsNull();
    case Value::kThunk:
    case Value::kThunkClosure:
    case Value::kVTableIndClosure:
        return true;
    default:
        return false;
    }
}

uint16_t* MovieClip::Ranks() const
{
    return reinterpret_cast<uint16_t*>(pTable + BitBytes(FrameCount));
}

MovieClip::Entry* MovieClip::Entries() const
{
    return reinterpret_cast<Entry*>(pTable + BitBytes(FrameCount) + RankBytes(FrameCount));
}

void MovieClip::FreeTable()
{
    if (!pTable) return;
    // The entries are found through FrameCount, so this must happen before FrameCount changes for
    // a new block.
    Entry* entries = Entries();
    // The entries were made by placement new in raw memory, so their destructors have to be called
    // by hand to release the scripts.
    for (uint16_t i = 0; i < EntryCount; ++i)
        entries[i].~Entry();
    Memory::Free(pTable);
    pTable = nullptr;
    EntryCount = 0;
}

void MovieClip::ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor)
{
    Sprite::ForEachChild_GC(collector, visitor);
    if (!pTable) return;
    Entry* entries = Entries();
    // A frame script can refer back to its clip. The collector has to see these references to
    // recognise such a cycle.
    for (uint16_t i = 0; i < EntryCount; ++i)
        entries[i].Script.ForEachChild_GC(collector, visitor);
}

const MovieClip::Entry* MovieClip::Find(uint32_t frame) const
{
    if (!pTable || frame >= FrameCount) return nullptr;
    // The entry's index: the entries before the frame's word plus the bits set below the frame.
    const uint64_t word = Bits()[frame / 64];
    // With entries for frames 3, 70 and 75, word 1 has rank 1. Frame 75 is bit 11 of that word and
    // one lower bit (frame 70) is set, so its index is 1 + 1 = 2.
    const uint64_t bit = uint64_t(1) << (frame % 64);
    // The rank of a word without entries is 0, so going on without this test would hand out
    // another frame's entry.
    if (!(word & bit)) return nullptr;
    return Entries() + Ranks()[frame / 64] + std::popcount(word & (bit - 1));
}

bool MovieClip::GetFrameScript(uint32_t frame, Value& result) const
{
    // Most frames of a table have nothing to run: the bits answer without reading an entry.
    if (!pTable || frame >= FrameCount || !(RunBits()[frame / 64] & (uint64_t(1) << (frame % 64))))
        return false;
    const Entry* entry = Find(frame);
    if (!entry) return false;
    // The result is written only on success; on false the caller's value is untouched.
    result = entry->Script;
    return true;
}

void MovieClip::AddFrameScripts(unsigned argc, const Value* argv)
{
    // A clip made by script may have no sprite yet, and the frame count below comes from it.
    CreateStageObject();
    Fx::Sprite* sprite = GetSprite();
    if (!sprite) return;
    std::vector<std::pair<uint32_t, Value>> pairs;
    // Arguments are read as frame and script pairs; a last one without a partner is ignored, so 5
    // arguments give 2 pairs.
    for (unsigned i = 0; i + 1 < argc; i += 2)
    {
        int32_t frame = 0;
        // All frame numbers are converted before the table is touched, so a failed conversion
        // leaves it unchanged.
        if (!argv[i].ToInt32(frame)) return;
        // A negative frame wraps to a very large number and is dropped by the range test below.
        pairs.emplace_back(uint32_t(frame), argv[i + 1]);
    }
    if (pairs.empty()) return;
    const uint32_t total = sprite->GetDefinition() ? sprite->GetDefinition()->GetFrameCount() : 1;
    // The first table fixes the frame count for later ones. It is capped at 65535 because
    // FrameCount has 16 bits.
    const uint32_t frames = pTable ? FrameCount : std::min<uint32_t>(total, UINT16_MAX);

    // The merged entries: the old ones, each replaced or joined by the pairs in call order.
    std::vector<std::pair<uint32_t, Value>> merged;
    merged.reserve(EntryCount + pairs.size());
    // These copies hold the scripts while FreeTable destroys the old entries.
    for (uint16_t i = 0; pTable && i < EntryCount; ++i)
        merged.emplace_back(Entries()[i].Frame, Entries()[i].Script);
    for (auto& [frame, script] : pairs)
    {
        if (frame >= frames) continue;
        // Inserting at the lower bound keeps the list sorted, which the ranks and the bit counting
        // in Find depend on. A later pair for the same frame replaces the earlier one.
        auto at = std::lower_bound(merged.begin(), merged.end(), frame,
                                   [](const auto& e, uint32_t f) { return e.first < f; });
        if (at != merged.end() && at->first == frame)
            at->second = script;
        else
            merged.emplace(at, frame, script);
    }
    // All pairs were out of range and there is no table, so none is made.
    if (merged.empty() && !pTable) return;

    const size_t headBytes = BitBytes(frames) + RankBytes(frames);
    // The new block is obtained before the old one is freed.
    void* block = Memory::Alloc(headBytes + merged.size() * sizeof(Entry));
    if (!block) return; // the table stays as it was
    FreeTable();
    // This must be set before Bits, RunBits, Ranks and Entries are called, since they compute
    // their offsets from it.
    FrameCount = uint16_t(frames);
    pTable = static_cast<uint8_t*>(block);
    // Bits are only ever added below, and a zero word is what marks the first entry of a word, so
    // the head must start cleared.
    std::memset(pTable, 0, headBytes);
    uint64_t* bits = Bits();
    uint64_t* runBits = RunBits();
    uint16_t* ranks = Ranks();
    Entry* entries = Entries();
    for (size_t i = 0; i < merged.size(); ++i)
    {
        const uint32_t frame = merged[i].first;
        new (&entries[i]) Entry{merged[i].second, frame};
        // Sorted by frame: the first entry of a word records how many came before it.
        if (!bits[frame / 64]) ranks[frame / 64] = uint16_t(i);
        bits[frame / 64] |= uint64_t(1) << (frame % 64);
        if (CanRun(merged[i].second)) runBits[frame / 64] |= uint64_t(1) << (frame % 64);
    }
    EntryCount = uint16_t(merged.size());
    // The playhead may already stand on a frame that now has an entry; the host is told so that
    // the script is not left until the playhead next arrives there.
    if (Find(sprite->GetCurrentFrame()))
        if (DisplayHost* host = DisplayHost::Of(GetVM())) host->SetFrameScriptDue(sprite);
}

} // namespace instance

namespace Classes
{

namespace
{

using namespace DisplayMembers;

// Null covers both an object that is not a MovieClip and a clip without a sprite. The callers then
// do nothing or give a default.
Fx::Sprite* ClipOf(const Value& self)
{
    auto* clip = NativeOf<instance::MovieClip>(self);
    return clip ? clip->GetSprite() : nullptr;
}

void GetCurrentFrame(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<int32_t> r(vm, result);
    if (Fx::Sprite* s = ClipOf(self)) r.Set(int32_t(s->GetCurrentFrame() + 1));
}

void GetFramesLoaded(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<int32_t> r(vm, result);
    Fx::Sprite* s = ClipOf(self);
    r.Set(s ? int32_t(s->GetLoadingFrame()) : 1);
}

void GetTotalFrames(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<int32_t> r(vm, result);
    Fx::Sprite* s = ClipOf(self);
    // A clip without a definition counts as one frame, the same number AddFrameScripts assumes.
    r.Set(s && s->GetDefinition() ? int32_t(s->GetDefinition()->GetFrameCount()) : 1);
}

void SetLabelText(VM& vm, Value& result, const Lodestone::String& label)
{
    result = Value::ConstructString(vm.GetStringManager().CreateString(label.ToCStr()));
}

// currentLabel (exact false) and currentFrameLabel (exact true).
template <bool Exact>
void GetLabel(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    result.SetNull();
    Fx::Sprite* s = ClipOf(self);
    if (!s || !s->GetDefinition()) return;
    Lodestone::String label;
    uint32_t frame = 0;
    if (!s->GetDefinition()->GetFrameLabel(s->GetCurrentFrame(), &label, &frame)) return;
    // The label found may lie on an earlier frame. With "run" on frame 5 and the playhead on 8,
    // currentLabel is "run" and currentFrameLabel is null.
    if (Exact && frame != s->GetCurrentFrame()) return;
    SetLabelText(vm, result, label);
}

void GetCurrentScene(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    result.SetNull();
    if (Fx::Sprite* s = ClipOf(self)) MakeCurrentScene(vm, *s, result);
}

// The labels are those of the current scene only: a temporary Scene is made, and its native record
// tells MakeSceneLabels where to look.
void GetCurrentLabels(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    result.SetNull();
    Fx::Sprite* s = ClipOf(self);
    Value scene;
    if (!s || !MakeCurrentScene(vm, *s, scene)) return;
    if (auto* record = NativeOf<instance::Scene>(scene)) MakeSceneLabels(vm, *record, result);
}

void GetScenes(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    result.SetNull();
    Fx::Sprite* s = ClipOf(self);
    Value array;
    if (!s || !vm.MakeArray(array)) return;
    Object& out = *static_cast<Object*>(array.GetObject());
    uint32_t count = 0;
    // A clip that is not the main timeline has a single scene, marked by index -1 and made from
    // the sprite. The main timeline gets one for each entry of its scene table.
    if (!IsMainTimeline(s->GetDefinition()))
    {
        Value scene;
        if (MakeScene(vm, s->GetDefinition(), -1, s, scene)) (void)vm.PushToArray(out, scene);
    }
    else if (ScenesOf(s->GetDefinition(), &count))
        for (uint32_t i = 0; i < count; ++i)
        {
            Value scene;
            if (MakeScene(vm, s->GetDefinition(), int32_t(i), nullptr, scene))
                (void)vm.PushToArray(out, scene);
        }
    // Set last, so a failure to make the array leaves null.
    result = array;
}

// Sets the play state through the sprite, which re-evaluates its advance.
void SetPlaying(Fx::Sprite& s, bool playing)
{
    s.SetPlayState(playing ? Fx::InteractiveObject::State_Playing : Fx::InteractiveObject::State_Stopped);
}

template <bool Playing>
void PlayOrStop(const ThunkInfo&, VM&, const Value& self, Value&, unsigned, const Value*)
{
    if (Fx::Sprite* s = ClipOf(self)) SetPlaying(*s, Playing);
}

void NextFrame(const ThunkInfo&, VM&, const Value& self, Value&, unsigned, const Value*)
{
    Fx::Sprite* s = ClipOf(self);
    if (!s) return;
    if (s->GetCurrentFrame() < s->GetLoadingFrame()) s->GotoFrame(s->GetCurrentFrame() + 1);
    // The clip stops even if the playhead did not move. Unlike GotoAnd, this does not run the
    // host's queue.
    SetPlaying(*s, false);
}

void PrevFrame(const ThunkInfo&, VM&, const Value& self, Value&, unsigned, const Value*)
{
    Fx::Sprite* s = ClipOf(self);
    if (!s) return;
    // The frame number is unsigned, so stepping back from 0 would wrap around.
    if (s->GetCurrentFrame() > 0) s->GotoFrame(s->GetCurrentFrame() - 1);
    SetPlaying(*s, false);
}

// nextScene (step 1) and prevScene (step -1).
template <int Step>
void ChangeScene(const ThunkInfo&, VM&, const Value& self, Value&, unsigned, const Value*)
{
    Fx::Sprite* s = ClipOf(self);
    uint32_t count = 0;
    const Fx::SceneInfo* scenes = s ? ScenesOf(s->GetDefinition(), &count) : nullptr;
    const int32_t at = scenes ? SceneIndexAt(scenes, count, s->GetCurrentFrame()) : -1;
    if (at < 0) return;
    const int32_t to = at + Step;
    // Past the first or last scene nothing changes, not even the play state.
    if (to < 0 || to >= int32_t(count)) return;
    // The next scene's first frame must already be loaded; going back needs no such test.
    if (Step > 0 && scenes[to].Offset >= s->GetLoadingFrame()) return;
    s->GotoFrame(scenes[to].Offset);
    SetPlaying(*s, true);
}

// The 0-based target of a goto's frame and scene arguments; false when it raised (pending).
bool ResolveFrame(VM& vm, Fx::Sprite& s, const Value& frame, const Value* scene, int32_t& target)
{
    if (!frame.IsString())
    {
        uint32_t n = 0;
        if (!frame.ToUInt32(n) || vm.IsException()) return false;
        // Script frame numbers start at 1, so 5 becomes 4.
        target = int32_t(n - 1);
        return true;
    }
    ASString text = vm.GetStringManager().CreateEmptyString();
    if (!frame.ToString(text)) return false;
    uint32_t found = 0;
    if (!s.GetDefinition() || !s.GetDefinition()->GetFrameNumber(text.ToCStr(), &found, true))
    {
        ThrowArgumentError(vm, 2109);
        return false;
    }
    uint32_t count = 0;
    const Fx::SceneInfo* scenes = ScenesOf(s.GetDefinition(), &count);
    int32_t in = -1;
    // Without a scene argument the label is looked for in the scene the playhead is in.
    if (!scene || scene->IsUndefined() || scene->IsNull())
        in = scenes ? SceneIndexAt(scenes, count, s.GetCurrentFrame()) : -1;
    else
    {
        ASString name = vm.GetStringManager().CreateEmptyString();
        if (!scene->ToString(name)) return false;
        // The loop ends at the first scene with the name; one that is not found raises 2108.
        for (uint32_t i = 0; i < count && in < 0; ++i)
            if (std::strcmp(scenes[i].Name.ToCStr(), name.ToCStr()) == 0) in = int32_t(i);
        if (in < 0)
        {
            ThrowArgumentError(vm, 2108);
            return false;
        }
    }
    // The label must lie inside the scene: with Offset 10 and NumFrames 5, frames 10 to 14 pass.
    // The lower bound is tested first because the unsigned subtraction would wrap below it.
    // Without scenes the test is skipped.
    if (in >= 0 && (found < scenes[in].Offset || found - scenes[in].Offset >= scenes[in].NumFrames))
    {
        ThrowArgumentError(vm, 2109);
        return false;
    }
    target = int32_t(found);
    return true;
}

template <bool Playing>
void GotoAnd(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned argc, const Value* argv)
{
    Fx::Sprite* s = ClipOf(self);
    if (!s || !argc) return;
    int32_t target = 0;
    if (!ResolveFrame(vm, *s, argv[0], argc > 1 ? &argv[1] : nullptr, target)) return;
    // A frame script run below may remove the clip, so the sprite is held until the end.
    Ptr<Fx::Sprite> hold(s);
    DisplayHost* host = DisplayHost::Of(vm);
    // A jump to the current frame changes only the play state and leaves its pending scripts in
    // place.
    if (uint32_t(target) != s->GetCurrentFrame())
    {
        // Cancelled before the move, so that scripts still queued for the frame being left do not
        // run, while those of the target frame do.
        if (host) host->CancelFrameScripts(s);
        s->GotoFrame(uint32_t(target));
    }
    // Set before the scripts run, so that a stop() in the target frame's script has the last word
    // over gotoAndPlay.
    SetPlaying(*s, Playing);
    if (host) host->RunJumpActions();
}

void AddFrameScript(const ThunkInfo&, VM&, const Value& self, Value&, unsigned argc, const Value* argv)
{
    if (auto* clip = NativeOf<instance::MovieClip>(self)) clip->AddFrameScripts(argc, argv);
}

inline const TypeInfo* const SceneResult[] = {&SceneType};
// No result type, a frame of any type since it may be a number or a label, and the optional scene.
inline const TypeInfo* const GotoArgs[] = {nullptr, nullptr, &ObjectType};

constinit const ThunkInfo InstanceMethods[] = {
    {GetCurrentFrame, IntResult, "currentFrame", nullptr, Getter(), nullptr},
    {GetLabel<true>, StringResult, "currentFrameLabel", nullptr, Getter(), nullptr},
    {GetLabel<false>, StringResult, "currentLabel", nullptr, Getter(), nullptr},
    {GetCurrentLabels, ArrayResult, "currentLabels", nullptr, Getter(), nullptr},
    {GetCurrentScene, SceneResult, "currentScene", nullptr, Getter(), nullptr},
    {InteractiveFlagGetter<IFlag_Enabled>, BooleanResult, "enabled", nullptr, Getter(), nullptr},
    {InteractiveFlagSetter<IFlag_Enabled>, BooleanArg, "enabled", nullptr, Setter(), nullptr},
    {GetFramesLoaded, IntResult, "framesLoaded", nullptr, Getter(), nullptr},
    {GetScenes, ArrayResult, "scenes", nullptr, Getter(), nullptr},
    {GetTotalFrames, IntResult, "totalFrames", nullptr, Getter(), nullptr},
    {InteractiveFlagGetter<IFlag_TrackAsMenu>, BooleanResult, "trackAsMenu", nullptr, Getter(), nullptr},
    {InteractiveFlagSetter<IFlag_TrackAsMenu>, BooleanArg, "trackAsMenu", nullptr, Setter(), nullptr},
    {AddFrameScript, nullptr, "addFrameScript", nullptr, RestMethod(0), nullptr},
    {GotoAnd<true>, GotoArgs, "gotoAndPlay", nullptr, Method(1, 2), nullptr},
    {GotoAnd<false>, GotoArgs, "gotoAndStop", nullptr, Method(1, 2), nullptr},
    {NextFrame, NoResult, "nextFrame", nullptr, Method(0, 0), nullptr},
    {ChangeScene<1>, NoResult, "nextScene", nullptr, Method(0, 0), nullptr},
    {PlayOrStop<true>, NoResult, "play", nullptr, Method(0, 0), nullptr},
    {PrevFrame, NoResult, "prevFrame", nullptr, Method(0, 0), nullptr},
    {ChangeScene<-1>, NoResult, "prevScene", nullptr, Method(0, 0), nullptr},
    {PlayOrStop<false>, NoResult, "stop", nullptr, Method(0, 0), nullptr},
};
// Adding or removing a row means changing this number too.
static_assert(std::size(InstanceMethods) == 21);

ClassTraits* MakeMovieClip(VM& vm)
{
    return MakeNativeClass<NativeClass, DisplayInstanceTraits<instance::MovieClip>>(vm, MovieClipInfo,
                                                                                    Kind_MovieClip);
}

} // namespace

// Dynamic, so scripts can add properties of their own to a clip.
const TypeInfo MovieClipType = NativeType(TypeInfo::Flag_Dynamic, "MovieClip", "flash.display", &SpriteType,
                                          sizeof(instance::MovieClip), {}, {}, InstanceMethods);
const ClassInfo MovieClipInfo = NativeInfo(MovieClipType, MakeMovieClip, {}, {}, InstanceMethods);

} // namespace Classes

} // namespace Lodestone::Fx::AS3
