// flash.display.MovieClip: the frame-script table and addFrameScript; the display classes' issue
// completes it (frame navigation, scenes, labels).
#include "fx/as3/classes/flash/display/MovieClip.h"

#include "fx/as3/classes/ClassRegistration.h"
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/Placeholder.h"
#include "fx/as3/classes/flash/display/DisplayClasses.h"
#include "kernel/MemoryHeap.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

namespace Lodestone::Fx::AS3
{

namespace instance
{

MovieClip::~MovieClip()
{
    FreeTable();
}

size_t MovieClip::BitBytes(uint32_t frames)
{
    // Rounded up so that the entries after the bits stay aligned.
    const size_t bytes = (size_t(frames) + 7) / 8;
    return (bytes + alignof(Entry) - 1) / alignof(Entry) * alignof(Entry);
}

MovieClip::Entry* MovieClip::Entries() const
{
    return reinterpret_cast<Entry*>(pTable + BitBytes(FrameCount));
}

void MovieClip::FreeTable()
{
    if (!pTable) return;
    Entry* entries = Entries();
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
    for (uint16_t i = 0; i < EntryCount; ++i)
        entries[i].Script.ForEachChild_GC(collector, visitor);
}

const MovieClip::Entry* MovieClip::Find(uint32_t frame) const
{
    if (!pTable || frame >= FrameCount || !(pTable[frame / 8] & (1u << (frame % 8)))) return nullptr;
    const Entry* first = Entries();
    const Entry* last = first + EntryCount;
    const Entry* found =
        std::lower_bound(first, last, frame, [](const Entry& e, uint32_t f) { return e.Frame < f; });
    return found != last && found->Frame == frame ? found : nullptr;
}

bool MovieClip::GetFrameScript(uint32_t frame, Value& result) const
{
    const Entry* entry = Find(frame);
    if (!entry) return false;
    const Value& script = entry->Script;
    switch (script.GetKind())
    {
    case Value::kObject:
        if (script.IsNull()) return false;
        break;
    case Value::kThunk:
    case Value::kThunkClosure:
    case Value::kVTableIndClosure:
        break;
    default:
        return false;
    }
    result = script;
    return true;
}

void MovieClip::AddFrameScripts(unsigned argc, const Value* argv)
{
    // No runtime sprite: nothing to attach scripts to.
    if (TimelineFrames == 0) return;
    std::vector<std::pair<uint32_t, Value>> pairs;
    for (unsigned i = 0; i + 1 < argc; i += 2)
    {
        int32_t frame = 0;
        if (!argv[i].ToInt32(frame)) return;
        pairs.emplace_back(uint32_t(frame), argv[i + 1]);
    }
    if (pairs.empty()) return;
    const uint32_t frames = pTable ? FrameCount : std::min<uint32_t>(TimelineFrames, UINT16_MAX);

    // The merged entries: the old ones, each replaced or joined by the pairs in call order.
    std::vector<std::pair<uint32_t, Value>> merged;
    merged.reserve(EntryCount + pairs.size());
    for (uint16_t i = 0; pTable && i < EntryCount; ++i)
        merged.emplace_back(Entries()[i].Frame, Entries()[i].Script);
    for (auto& [frame, script] : pairs)
    {
        if (frame >= frames) continue;
        auto at = std::lower_bound(merged.begin(), merged.end(), frame,
                                   [](const auto& e, uint32_t f) { return e.first < f; });
        if (at != merged.end() && at->first == frame)
            at->second = script;
        else
            merged.emplace(at, frame, script);
    }
    if (merged.empty() && !pTable) return;

    const size_t bitBytes = BitBytes(frames);
    void* block = Memory::Alloc(bitBytes + merged.size() * sizeof(Entry));
    if (!block) return; // the table stays as it was
    FreeTable();
    FrameCount = uint16_t(frames);
    pTable = static_cast<uint8_t*>(block);
    std::memset(pTable, 0, bitBytes);
    Entry* entries = Entries();
    for (size_t i = 0; i < merged.size(); ++i)
    {
        new (&entries[i]) Entry{merged[i].second, merged[i].first};
        pTable[merged[i].first / 8] |= uint8_t(1u << (merged[i].first % 8));
    }
    EntryCount = uint16_t(merged.size());
    if (Find(CurrentFrame)) FrameScriptDue = true;
}

} // namespace instance

namespace Classes
{

namespace
{

class MovieClipInstanceTraits final : public InstanceTraits
{
public:
    using InstanceTraits::InstanceTraits;
    void MakeInstance(Value& result, InstanceTraits& traits) override
    {
        auto* clip = PlaceInstance<instance::MovieClip>(traits);
        if (!clip)
        {
            result.SetNull();
            return;
        }
        clip->SetTimeline(NextTimelineFrames, 0);
        NextTimelineFrames = 0;
        result.AdoptObject(clip);
    }

    // The timeline the next instance is paired with (0: none), then taken.
    uint32_t NextTimelineFrames = 0;
};

void AddFrameScript(const ThunkInfo&, VM&, const Value& self, Value&, unsigned argc, const Value* argv)
{
    if (auto* clip = dynamic_cast<instance::MovieClip*>(ObjectOf(self))) clip->AddFrameScripts(argc, argv);
}

constinit const ThunkInfo InstanceMethods[] = {
    {AddFrameScript, nullptr, "addFrameScript", nullptr, RestMethod(0), nullptr},
};

ClassTraits* MakeMovieClip(VM& vm)
{
    return MakePlaceholder<Class, MovieClipInstanceTraits>(vm, MovieClipInfo, Kind_MovieClip);
}

} // namespace

bool SetNextMovieClipTimeline(VM& vm, uint32_t totalFrames)
{
    ClassTraits* ct = vm.GetClassTraitsByInfo(MovieClipType);
    auto* it = ct ? dynamic_cast<MovieClipInstanceTraits*>(&ct->GetInstanceTraits()) : nullptr;
    if (!it) return false;
    it->NextTimelineFrames = totalFrames;
    return true;
}

const TypeInfo MovieClipType = NativeType(TypeInfo::Flag_Dynamic, "MovieClip", "flash.display", &SpriteType,
                                          sizeof(instance::MovieClip), {}, {}, InstanceMethods);
const ClassInfo MovieClipInfo = NativeInfo(MovieClipType, MakeMovieClip, {}, {}, InstanceMethods);

} // namespace Classes

} // namespace Lodestone::Fx::AS3
