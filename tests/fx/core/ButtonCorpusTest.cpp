// Buttons of real content: every DefineButton and DefineButton2 of the corpus's button movies (the
// AS1 button movies, the AS3 SimpleButton and button tests) becomes a button whose state lists hold
// the characters its records name (LZMA-compressed movies are unpacked first), and whose mouse hit test
// agrees, on a grid of points, with an even-odd test of the hit records' fill outlines wherever a point lies
// more than a twip from one and out of reach of the records' strokes.
#include "fx/core/ButtonObject.h"
#include "fx/load/ButtonDef.h"
#include "fx/load/LoadProcess.h"
#include "fx/load/MovieDef.h"
#include "fx/load/TagLoaders.h"
#include "fx/load/ZlibSupport.h"
#include "tests/fx/core/support/ButtonSupport.h"
#include "tests/fx/core/support/HitTestSupport.h"
#include "tests/fx/core/support/OutlineReference.h"
#include "tests/kernel/KernelFixture.h"

#include <gtest/gtest.h>
#include <lzma.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;
using Render::Matrix2x4;
using Render::PointF;
using Render::RectF;

namespace
{

constexpr int GridW = 40, GridH = 30;
constexpr uint32_t Tag_DefineButton = 7, Tag_DefineButton2 = 34;

// The button tags the loader met, on the main timeline and inside sprites.
std::atomic<int> MainTags{0}, SpriteTags{0};

void CountingButtonLoader(LoadProcess* process, const TagInfo& tag)
{
    (process->GetLoadState() == LoadProcess::Timeline_Main ? MainTags : SpriteTags)++;
    Fx_DefineButtonLoader(process, tag);
}

// Every .swf below the folders of root/parent whose names start with prefix.
void CollectFiles(const std::filesystem::path& parent, const std::string& prefix,
                  std::vector<std::string>* out)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    for (const fs::directory_entry& folder : fs::directory_iterator(parent, ec))
    {
        if (!folder.is_directory(ec) || folder.path().filename().string().rfind(prefix, 0) != 0) continue;
        for (const fs::directory_entry& f : fs::recursive_directory_iterator(folder.path(), ec))
            if (f.path().extension() == ".swf") out->push_back(f.path().string());
    }
}

// The file, an LZMA-compressed one ("ZWS", which the loader refuses) turned into an uncompressed one;
// empty when that fails.
std::vector<uint8_t> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (bytes.size() < 17 || bytes[0] != 'Z' || bytes[1] != 'W' || bytes[2] != 'S') return bytes;
    // Header: signature, version, file length, compressed length, five property bytes, then the data.
    const uint32_t fileLength =
        uint32_t(bytes[4]) | uint32_t(bytes[5]) << 8 | uint32_t(bytes[6]) << 16 | uint32_t(bytes[7]) << 24;
    if (fileLength < 8) return {};
    std::vector<uint8_t> alone(bytes.begin() + 12, bytes.begin() + 17);
    for (int i = 0; i < 8; ++i)
        alone.push_back(uint8_t(uint64_t(fileLength - 8) >> (8 * i)));
    alone.insert(alone.end(), bytes.begin() + 17, bytes.end());
    std::vector<uint8_t> out(bytes.begin(), bytes.begin() + 8);
    out[0] = 'F';
    out.resize(fileLength);
    lzma_stream z = LZMA_STREAM_INIT;
    if (lzma_alone_decoder(&z, UINT64_MAX) != LZMA_OK) return {};
    z.next_in = alone.data();
    z.avail_in = alone.size();
    z.next_out = out.data() + 8;
    z.avail_out = out.size() - 8;
    const lzma_ret r = lzma_code(&z, LZMA_FINISH);
    lzma_end(&z);
    return (r == LZMA_STREAM_END || r == LZMA_OK) && z.avail_out == 0 ? out : std::vector<uint8_t>();
}

struct Counts
{
    int Files = 0, Buttons = 0, Characters = 0, Unmade = 0, Compared = 0, NotShapes = 0;
    uint64_t Points = 0, Hits = 0;
};

// The button's characters against its records, then its hit test against the outlines.
void CheckButton(MovieImpl* movie, MovieDef* def, ButtonObject* button, Counts* counts)
{
    static constexpr uint8_t StateBits[ButtonObject::ListCount] = {
        ButtonRecord::State_Up, ButtonRecord::State_Over, ButtonRecord::State_Down,
        ButtonRecord::State_HitTest};
    const ArrayLH<ButtonRecord>& records = button->GetButtonDef()->GetRecords();
    std::vector<FakeCore::Segment> segments;
    std::vector<FakeCore::StrokePiece> strokes;
    unsigned groups = 0;
    bool shapesOnly = true;
    for (unsigned s = 0; s < ButtonObject::ListCount; ++s)
    {
        SCOPED_TRACE(s);
        uint32_t expected = 0;
        for (uint64_t r = 0; r < records.GetSize(); ++r)
        {
            if (!(records[r].States & StateBits[s])) continue;
            CharacterDef* character = def->GetCharacterCreateInfo(records[r].CharacterId).pCharacterDef;
            // Static text has no character definition yet: the test engine makes nothing for it.
            if (!character)
            {
                ++counts->Unmade;
                if (s == ButtonObject::List_Hit) shapesOnly = false;
                continue;
            }
            ++expected;
            if (s != ButtonObject::List_Hit) continue;
            const auto* shape = dynamic_cast<const ShapeCharacterDefBase*>(character);
            const Render::ShapeDataInterface* data = shape ? shape->GetShape() : nullptr;
            if (!data)
                shapesOnly = false;
            else
            {
                FakeCore::SampleOutline(*data, records[r].Matrix, groups, &segments, &groups);
                FakeCore::SampleStrokes(*data, records[r].Matrix, &strokes);
            }
        }
        const ButtonObject::StateRecord& list = button->States[s];
        if (expected == 0)
        {
            EXPECT_EQ(list.Entries.GetSize(), 0u);
            continue;
        }
        ASSERT_EQ(list.Entries.GetSize(), 1u);
        const auto* holder = static_cast<const DisplayObjContainer*>(list.Entries[0].Object.GetPtr());
        EXPECT_EQ(holder->GetNumChildren(), expected);
        counts->Characters += int(holder->GetNumChildren());
    }
    if (!shapesOnly)
    {
        ++counts->NotShapes;
        return;
    }
    ++counts->Compared;

    RectF area = button->GetHitBounds();
    if (area.IsEmpty()) area = {-200, -200, 200, 200};
    const float padX = (area.x2 - area.x1) * 0.1f + 20, padY = (area.y2 - area.y1) * 0.1f + 20;
    area = {area.x1 - padX, area.y1 - padY, area.x2 + padX, area.y2 + padY};
    for (int gy = 0; gy < GridH; ++gy)
        for (int gx = 0; gx < GridW; ++gx)
        {
            // The button stands at the root's origin: parent and local twips agree.
            const PointF p{area.x1 + (area.x2 - area.x1) * (gx + 0.5f) / GridW,
                           area.y1 + (area.y2 - area.y1) * (gy + 0.5f) / GridH};
            TopMostQuery q;
            const bool hit = button->GetTopMostMouseEntity(p, &q) == DisplayObjectBase::TopMost_Hit;
            if (hit)
            {
                EXPECT_EQ(q.Result, button);
            }
            const std::optional<bool> expected = FakeCore::Reference(p, segments, groups);
            // Strokes hit too; the shape tests of their own cover them.
            if (!expected || (!*expected && FakeCore::NearStroke(p, strokes))) continue;
            ++counts->Points;
            counts->Hits += *expected;
            EXPECT_EQ(hit, *expected) << "at " << p.x << "," << p.y;
            // The point test answers within the shown state's bounds only.
            if (button->PointTestLocal(p, 1))
            {
                EXPECT_TRUE(*expected) << "at " << p.x << "," << p.y;
            }
        }
    (void)movie;
}

class ButtonCorpus : public LsTest::KernelFixture
{
};

TEST_F(ButtonCorpus, EveryButtonGetsItsCharactersAndHitsItsHitShapes)
{
    namespace fs = std::filesystem;
    const fs::path root = LS_CONFORMANCE_DIR;
    std::vector<std::string> files;
    CollectFiles(root / "swf-corpus" / "avm1", "button_", &files);
    CollectFiles(root / "avm2", "simplebutton_", &files);
    CollectFiles(root / "avm2", "button_", &files);
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty()) << "no button movies under " << root;

    RegisterTagLoader(Tag_DefineButton, CountingButtonLoader);
    RegisterTagLoader(Tag_DefineButton2, CountingButtonLoader);
    Ptr<ZlibSupport> zlib;
    zlib.Adopt(new ZlibSupport());
    Counts counts;
    for (const std::string& file : files)
    {
        SCOPED_TRACE(file);
        FakeCore::PlayedMovie played;
        played.TheLoader.SetState(State_ZlibSupport, zlib.GetPtr());
        played.States.Adopt(new LoadStates(played.TheLoader.GetLoaderImpl()));
        played.Support->Factory = FakeCore::CreateHitCharacter;
        const std::vector<uint8_t> bytes = ReadFile(file);
        const int mainBefore = MainTags;
        ASSERT_TRUE(played.Start(bytes));
        ++counts.Files;
        MovieImpl* movie = played.Movie;
        MovieDef* def = played.Def.GetPtr();
        int made = 0;
        for (uint32_t id = 1; id <= 0xFFFF; ++id)
        {
            const CharacterCreateRecord info = def->GetCharacterCreateInfo(id);
            if (!info.pCharacterDef || info.pCharacterDef->GetResourceTypeCode() != ButtonDef::TypeCode)
                continue;
            SCOPED_TRACE(id);
            Ptr<DisplayObject> object;
            object.Adopt(played.Support->CreateCharacterInstance(movie, info, played.Root.GetPtr(), id, 0));
            ASSERT_NE(object, nullptr);
            ASSERT_EQ(object->GetType(), DisplayObjectBase::Type_Button);
            ++made;
            CheckButton(movie, def, static_cast<ButtonObject*>(object.GetPtr()), &counts);
        }
        // Every button tag of the main timeline registered one.
        EXPECT_EQ(made, MainTags - mainBefore);
        counts.Buttons += made;
    }
    RegisterTagLoader(Tag_DefineButton, Fx_DefineButtonLoader);
    RegisterTagLoader(Tag_DefineButton2, Fx_DefineButtonLoader);

    EXPECT_GT(counts.Buttons, 0);
    EXPECT_GT(counts.Hits, 0u);
    std::printf(
        "button movies %d, button tags %d (in sprites %d), buttons %d, "
        "characters %d (records without a character definition: %d), hit tests compared on %d buttons "
        "(hit records not all shapes: %d), points %llu, hits %llu\n",
        counts.Files, int(MainTags + SpriteTags), int(SpriteTags), counts.Buttons, counts.Characters,
        counts.Unmade, counts.Compared, counts.NotShapes, (unsigned long long)counts.Points,
        (unsigned long long)counts.Hits);
    RecordProperty("buttons", counts.Buttons);
    RecordProperty("points", int(counts.Points));
}

} // namespace
