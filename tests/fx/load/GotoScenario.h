#pragma once
// A timeline of stored display-list records for the snapshot test and benchmark: frame 0 places an
// object at every depth; every later frame moves each of them, and every tenth frame also removes
// one and places a new character there. A goto from frame 0 to the last frame rebuilds through a
// forward snapshot of frames 1 to last - 1, or by executing those frames' tags in order.
//
// Memory: the records live in the scenario's arena; they own nothing, so none is destroyed.
#include "fx/TimelineContainer.h"
#include "fx/load/ControlTags.h"
#include "fx/load/MovieData.h"

#include <cstring>
#include <memory>
#include <vector>

namespace LsTest
{

// Bump allocation of stored records.
class RecordArena
{
public:
    template <class T, class... A>
    T* Store(const std::vector<uint8_t>& body, A... args)
    {
        const size_t bytes = Lodestone::Fx::CopiedBodyTag::AllocSize<T>(uint32_t(body.size()));
        void* block = Alloc(bytes);
        T* tag = new (block) T(uint32_t(body.size()), args...);
        if (!body.empty()) std::memcpy(tag->GetData(), body.data(), body.size());
        tag->GetData()[body.size()] = 0;
        return tag;
    }
    template <class T, class... A>
    T* New(A... args)
    {
        return new (Alloc((sizeof(T) + 7) & ~size_t(7))) T(args...);
    }

private:
    void* Alloc(size_t bytes)
    {
        constexpr size_t ChunkBytes = 1 << 20;
        if (Used + bytes > ChunkBytes || Chunks.empty())
        {
            Chunks.emplace_back(new uint64_t[ChunkBytes / 8]);
            Used = 0;
        }
        void* p = reinterpret_cast<uint8_t*>(Chunks.back().get()) + Used;
        Used += bytes;
        return p;
    }
    std::vector<std::unique_ptr<uint64_t[]>> Chunks;
    size_t Used = 0;
};

// Frames of tag pointers as a timeline definition.
class FrameTimeline final : public Lodestone::Fx::TimelineDef
{
public:
    std::vector<std::vector<Lodestone::Fx::TimelineTag*>> Frames;

    int32_t GetVersion() const override { return 10; }
    uint32_t GetFrameCount() const override { return uint32_t(Frames.size()); }
    Lodestone::Fx::FrameTagList GetFrameTags(uint32_t frame) const override
    {
        Lodestone::Fx::FrameTagList list;
        if (frame >= Frames.size()) return list;
        list.pTagArray = const_cast<Lodestone::Fx::TimelineTag**>(Frames[frame].data());
        list.TagCount = uint32_t(Frames[frame].size());
        return list;
    }
    bool GetInitActionTags(uint32_t, Lodestone::Fx::FrameTagList*) const override { return false; }
    bool GetFrameNumber(const char*, uint32_t*, bool) const override { return false; }
    bool GetFrameLabel(uint32_t, Lodestone::String*, uint32_t*) const override { return false; }
    bool GetFrameLabels(uint32_t, Lodestone::Array<Lodestone::String>*) const override { return false; }
    Lodestone::RefCountNTSImpl* GetSoundStream() const override { return nullptr; }
    void SetSoundStream(Lodestone::RefCountNTSImpl*) override {}
    uint32_t GetLoadingFrame() const override { return uint32_t(Frames.size()); }
    uint32_t GetSWFFlags() const override { return 0; }
};

// A PlaceObject2 body: flags, depth, then the character and a translation when given.
inline std::vector<uint8_t> PlaceBody(uint8_t flags, uint16_t depth, uint16_t character, int16_t x, int16_t y)
{
    std::vector<uint8_t> out = {flags, uint8_t(depth), uint8_t(depth >> 8)};
    if (flags & 0x02)
    {
        out.push_back(uint8_t(character));
        out.push_back(uint8_t(character >> 8));
    }
    if (flags & 0x04)
    {
        // No scale, no rotation, 16-bit translations: 39 bits.
        uint64_t bits = 0;
        int used = 0;
        auto put = [&](uint32_t value, int n)
        {
            bits = (bits << n) | (value & ((1u << n) - 1));
            used += n;
        };
        put(0, 1);
        put(0, 1);
        put(16, 5);
        put(uint16_t(x), 16);
        put(uint16_t(y), 16);
        bits <<= 40 - used;
        for (int i = 4; i >= 0; --i)
            out.push_back(uint8_t(bits >> (8 * i)));
    }
    return out;
}

inline void BuildGotoScenario(RecordArena* arena, FrameTimeline* timeline, uint32_t frames, uint16_t depths)
{
    using namespace Lodestone::Fx;
    timeline->Frames.assign(frames, {});
    for (uint16_t d = 1; d <= depths; ++d)
        timeline->Frames[0].push_back(arena->Store<PlaceObject2Tag>(PlaceBody(0x06, d, 1, 0, 0),
                                                                    uint32_t(PlaceObject2Tag::Layout_Swf6)));
    for (uint32_t f = 1; f < frames; ++f)
    {
        std::vector<TimelineTag*>& tags = timeline->Frames[f];
        tags.reserve(depths + 2);
        for (uint16_t d = 1; d <= depths; ++d)
            tags.push_back(arena->Store<PlaceObject2Tag>(PlaceBody(0x05, d, 0, int16_t(f), int16_t(d)),
                                                         uint32_t(PlaceObject2Tag::Layout_Swf6)));
        if (f % 10 == 0)
        {
            const uint16_t d = uint16_t((f / 10) % depths + 1);
            RemoveObject2Tag* remove = arena->New<RemoveObject2Tag>();
            remove->Depth = d;
            tags.push_back(remove);
            tags.push_back(arena->Store<PlaceObject2Tag>(PlaceBody(0x06, d, 2, 0, 0),
                                                         uint32_t(PlaceObject2Tag::Layout_Swf6)));
        }
    }
}

// Records every container call with what a display list would take from it (kind, depth, character
// and translation).
class CallRecordingContainer final : public Lodestone::Fx::TimelineContainer
{
public:
    struct CallRecord
    {
        uint32_t Kind; // 0 add, 1 move, 2 replace, 3 remove
        int32_t Depth;
        uint32_t CharacterId;
        float Tx, Ty;
    };
    explicit CallRecordingContainer(Lodestone::Fx::ASStringManager* strings) : Strings(strings) {}
    Lodestone::Fx::ASStringManager* GetStringManager() override { return Strings; }
    Lodestone::Fx::FrameTagMovie* GetMovieImpl() override { return nullptr; }
    Lodestone::Fx::DisplayObject* AddDisplayObject(const Lodestone::Fx::CharPosInfo& pos,
                                                   const Lodestone::Fx::ASString&, void*, uint32_t, uint32_t,
                                                   uint32_t, uint32_t, uint32_t) override
    {
        Record(0, pos);
        return nullptr;
    }
    void MoveDisplayObject(const Lodestone::Fx::CharPosInfo& pos) override { Record(1, pos); }
    void ReplaceDisplayObject(const Lodestone::Fx::CharPosInfo& pos, const Lodestone::Fx::ASString&,
                              Lodestone::Fx::DisplayObject**) override
    {
        Record(2, pos);
    }
    void RemoveDisplayObject(int32_t depth, uint32_t characterId) override
    {
        Calls.push_back({3, depth, characterId, 0, 0});
    }
    void Record(uint32_t kind, const Lodestone::Fx::CharPosInfo& pos)
    {
        Calls.push_back({kind, pos.Depth, pos.CharacterId, pos.Matrix.Tx(), pos.Matrix.Ty()});
    }

    Lodestone::Fx::ASStringManager* Strings;
    std::vector<CallRecord> Calls;
};

} // namespace LsTest
