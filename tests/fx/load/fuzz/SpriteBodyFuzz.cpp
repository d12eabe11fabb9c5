// Arbitrary bytes as the body of a DefineSprite (after its id) in an ActionScript 3 file, through the
// frame loop and the sprite's own loop: every stored place record of the sprite is decoded and
// executed, and the whole timeline is rebuilt by a forward and a backward snapshot. Nothing may read
// out of bounds, hang or leak; the sprite must be registered with at least one frame.
#include "fx/TimelineContainer.h"
#include "fx/load/LoadProcess.h"
#include "fx/load/SpriteDef.h"
#include "fx/load/TimelineSnapshot.h"
#include "fx/load/ZlibSupport.h"
#include "tests/fx/fuzz/FuzzHeap.h"
#include "tests/fx/load/SwfWriter.h"

#include <cstdlib>
#include <cstring>

using namespace Lodestone;
using namespace Lodestone::Fx;

namespace
{

// Reads every field of what it is handed.
class TouchingContainer final : public TimelineContainer
{
public:
    // Keeps a plain pointer without owning it, so the string manager must outlive the container;
    // the target declares it first for that reason.
    explicit TouchingContainer(ASStringManager* strings) : Strings(strings) {}
    ASStringManager* GetStringManager() override { return Strings; }
    FrameTagMovie* GetMovieImpl() override { return nullptr; }
    // Reads the record and the name up to its closing zero, then returns null, so no display
    // object is ever created.
    DisplayObject* AddDisplayObject(const CharPosInfo& pos, const ASString& name, void*, uint32_t, uint32_t,
                                    uint32_t, uint32_t, uint32_t) override
    {
        Touch(pos);
        Sum += std::strlen(name.ToCStr());
        return nullptr;
    }
    void MoveDisplayObject(const CharPosInfo& pos) override { Touch(pos); }
    void ReplaceDisplayObject(const CharPosInfo& pos, const ASString& name, DisplayObject**) override
    {
        Touch(pos);
        Sum += std::strlen(name.ToCStr());
    }
    void RemoveDisplayObject(int32_t depth, uint32_t) override { Sum += uint32_t(depth); }
    // Adds the fields into Sum so that each one is really read; the total itself is not checked.
    // The class name and the filter list are optional and tested for null.
    void Touch(const CharPosInfo& pos)
    {
        Sum += pos.CharacterId + uint32_t(pos.Depth) + pos.ClipDepth + pos.BlendMode;
        if (pos.ClassName) Sum += std::strlen(pos.ClassName);
        if (pos.Filters) Sum += pos.Filters->GetFilterCount();
    }
    ASStringManager* Strings;
    uint64_t Sum = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    LsFuzz::StartHeap();
    // Only the upper size is limited. An empty input is valid and gives a sprite body that
    // consists of the id alone.
    if (size > (1u << 16)) return 0;
    LsTest::SwfWriter tags;
    tags.FileAttributes(0x08);
    // Tag 39 is DefineSprite. The input goes between BeginTag and EndTag behind a fixed id 1, so
    // the outer tag stays well formed whatever the bytes are and only the body is arbitrary.
    const size_t mark = tags.BeginTag(39);
    tags.U16(1).Raw(std::vector<uint8_t>(data, data + size));
    tags.EndTag(mark);
    tags.ShowFrame();
    const std::vector<uint8_t> file = LsTest::BuildMovie(LsTest::MovieLayout(), tags.Data);

    Ptr<ZlibSupport> zlib;
    zlib.Adopt(new ZlibSupport());
    Loader loader(nullptr, zlib.GetPtr());
    loader.SetLog(nullptr);
    Ptr<LoadStates> states;
    states.Adopt(new LoadStates(loader.GetLoaderImpl()));
    Ptr<MovieData> movie;
    movie.Adopt(loader.GetLoaderImpl()->CreateMovieDataFromMemory(states.GetPtr(), file.data(),
                                                                  uint32_t(file.size()), 0));
    // The shape target returns quietly here, but this one aborts: the file around the sprite is
    // valid, so a failed load counts as an error.
    if (!movie) std::abort();
    ResourceHandle handle;
    if (!movie->GetContent()->GetResourceHandle(1, &handle)) std::abort();
    Resource* resource = handle.GetResourcePtr();
    // Checked before the cast below, which does no check of its own.
    if (!resource || resource->GetResourceTypeCode() != SpriteDef::TypeCode) std::abort();
    const auto* sprite = static_cast<const SpriteDef*>(resource);
    const uint32_t frames = sprite->GetFrameArraySize();
    // The snapshots below also depend on this: with no frames, frames - 1 would wrap to
    // 0xFFFFFFFF.
    if (frames == 0 || sprite->GetFrameCount() == 0) std::abort();

    Ptr<ASStringManager> strings;
    strings.Adopt(new ASStringManager(Memory::GetGlobalHeap()));
    TouchingContainer container(strings.GetPtr());
    // Plays the frames in order, as the sprite's stored lists give them.
    for (uint32_t f = 0; f < frames; ++f)
    {
        const FrameTagList list = sprite->GetPlaylist(f);
        for (uint32_t t = 0; t < list.TagCount; ++t)
        {
            TimelineTag* tag = list.pTagArray[t];
            // Place tags are decoded directly first and then executed like the others, so both
            // ways of reading the record are covered.
            if (tag->IsPlaceTag())
            {
                CharPosInfo pos;
                tag->Decode(&pos);
                container.Touch(pos);
            }
            tag->ExecuteInFrame(&container, 4);
        }
    }
    for (uint32_t direction :
         {uint32_t(TimelineSnapshot::Direction_Forward), uint32_t(TimelineSnapshot::Direction_Backward)})
    {
        // A new snapshot for each direction, so nothing carries over from the forward pass. Each
        // one covers the whole range from 0 to the last frame and replays the result into the same
        // container.
        TimelineSnapshot snapshot(&container, direction);
        snapshot.Build(sprite, 0, frames - 1);
        snapshot.Execute(&container);
    }
    String label;
    uint32_t frame = 0;
    // frames is one past the last index, so this asks for a label beyond the end of the timeline;
    // the result is not used.
    sprite->GetFrameLabel(frames, &label, &frame);
    return 0;
}
