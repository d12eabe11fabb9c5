// Files that once cost the loader gigabytes or minutes load in bounded memory: the movie's heap and
// the global heap each report, through their limit handlers, any growth past 64 MB while the file
// loads. What each file defines is checked as well, with and without font compaction.
#include "tests/fx/load/HostileFiles.h"
#include "fx/load/ButtonDef.h"
#include "fx/load/LoadProcess.h"
#include "fx/load/MorphShape.h"
#include "fx/load/ShapeGlyphFont.h"
#include "fx/load/ZlibSupport.h"
#include "kernel/MemoryFile.h"
#include "tests/fx/load/TestCompactFontWriter.h"
#include "tests/kernel/KernelFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;

namespace
{

constexpr size_t Budget = size_t(64) << 20;

class LimitRecorder final : public HeapLimitHandler
{
public:
    bool OnLimitReached(MemoryHeap*, size_t overLimit) override
    {
        if (overLimit > MostOver) MostOver = overLimit;
        Reached = true;
        return false;
    }
    bool Reached = false;
    size_t MostOver = 0;
};

// The file's bytes, counting the loader's calls and the bytes they deliver: the reading a load does
// is bounded by what the file holds, whatever its tags claim (a compressed stream is read again from
// its start when a glyph seeks back, hence the factor). Past the budget every call fails, so a loader
// that rereads or retries a short read for ever ends at once and the counts tell.
class CountingFile final : public MemoryFile
{
public:
    CountingFile(const String& name, const std::vector<uint8_t>& bytes)
        : MemoryFile(name, bytes.data(), int(bytes.size())), MaxBytes(16 * bytes.size()), MaxCalls(64)
    {
    }
    int Read(uint8_t* buffer, int numBytes) override
    {
        if (!Spend()) return -1;
        const int n = MemoryFile::Read(buffer, numBytes);
        if (n > 0) Bytes += uint64_t(n);
        return n;
    }
    int SkipBytes(int numBytes) override { return Spend() ? MemoryFile::SkipBytes(numBytes) : -1; }
    int Seek(int offset, int origin) override { return Spend() ? MemoryFile::Seek(offset, origin) : -1; }

    const uint64_t MaxBytes, MaxCalls;
    uint64_t Calls = 0, Bytes = 0;

private:
    bool Spend() { return ++Calls <= MaxCalls && Bytes <= MaxBytes; }
};

using HostileFilesTest = LsTest::KernelFixture;

template <class T>
T* Definition(MovieDataContent* content, uint32_t id)
{
    ResourceHandle handle;
    if (!content->GetResourceHandle(id, &handle)) return nullptr;
    return dynamic_cast<T*>(handle.GetResourcePtr());
}

ShapeGlyphFont* GlyphFont(MovieDataContent* content)
{
    RefCountImpl* data = content->GetFontData(LsTest::HostileFontId);
    return data ? dynamic_cast<ShapeGlyphFont*>(static_cast<Render::Font*>(data)) : nullptr;
}

// What survives of each file: the few bytes that arrived, one copy of shared glyph bytes, every
// button record in depth order, one entry per repeated key.
void CheckContent(const std::string& name, MovieDataContent* content, bool compacted)
{
    const uint32_t cut = 3 + ShapeDataBase::CutRecordsZeroBytes; // the files hold a few record bytes
    if (name == "lying_shape.swf")
    {
        auto* shape = Definition<ShapeCharacterDef>(content, LsTest::HostileShapeId);
        ASSERT_NE(shape, nullptr);
        EXPECT_LE(shape->GetShape()->GetRecordsSize(), cut);
    }
    else if (name == "lying_morph.swf")
    {
        auto* morph = Definition<MorphCharacterDef>(content, LsTest::HostileMorphId);
        ASSERT_NE(morph, nullptr);
        EXPECT_LE(morph->GetShape()->GetRecordsSize(), cut);
        EXPECT_LE(morph->GetEndShape()->GetRecordsSize(), cut);
    }
    else if (name == "button_records.swf")
    {
        auto* button = Definition<ButtonDef>(content, LsTest::HostileButtonId);
        ASSERT_NE(button, nullptr);
        const auto& records = button->GetRecords();
        const uint64_t n = records.GetSize();
        ASSERT_EQ(n, LsTest::HostileButtonRepeats + 4);
        // Read at depths 7, 3, 7, 1 and then all at 5: by depth, equal depths in file order.
        EXPECT_EQ(records[0].CharacterId, 13u);
        EXPECT_EQ(records[1].CharacterId, 11u);
        EXPECT_EQ(records[2].Depth, 5u);
        EXPECT_EQ(records[n - 3].Depth, 5u);
        EXPECT_EQ(records[n - 2].CharacterId, 10u);
        EXPECT_EQ(records[n - 1].CharacterId, 12u);
    }
    else if (compacted || name.rfind("lying_font", 0) == 0)
        EXPECT_NE(content->GetFontData(LsTest::HostileFontId), nullptr);
    else
    {
        ShapeGlyphFont* font = GlyphFont(content);
        ASSERT_NE(font, nullptr);
        if (name == "overlapping_glyphs.swf")
        {
            // The glyphs read no more than eight times the bytes they cover, instead of once each.
            ASSERT_EQ(font->GetGlyphCount(), LsTest::HostileOverlapGlyphs);
            ASSERT_NE(font->GetGlyphShape(0), nullptr);
            uint64_t kept = 0;
            for (unsigned j = 0; j < font->GetGlyphCount(); ++j)
                if (const GlyphShapeData* glyph = font->GetGlyphShape(j)) kept += glyph->GetRecordsSize();
            EXPECT_LE(kept, 9u * 65536u);
            EXPECT_EQ(font->GetGlyphIndex('A'), int(LsTest::HostileOverlapGlyphs - 1));
        }
        else if (name == "repeated_kerning.swf")
        {
            EXPECT_EQ(font->GetKerningPairCount(), 1u);
            EXPECT_EQ(font->GetKerning('A', 'V'), -20.0f);
        }
        else
        {
            EXPECT_EQ(font->GetGlyphCount(), LsTest::HostileRepeatCount);
            EXPECT_EQ(font->GetCodeTable().GetSize(), 1u);
            EXPECT_EQ(font->GetGlyphIndex('A'), int(LsTest::HostileRepeatCount - 1));
        }
    }
    // The lying fonts: every glyph holds no more than what arrived.
    if (ShapeGlyphFont* font = name.rfind("lying_font", 0) == 0 ? GlyphFont(content) : nullptr)
        for (unsigned j = 0; j < font->GetGlyphCount(); ++j)
        {
            if (const GlyphShapeData* glyph = font->GetGlyphShape(j))
            {
                EXPECT_LE(glyph->GetRecordsSize(), cut) << j;
            }
        }
}

TEST_F(HostileFilesTest, EachLoadsInBoundedMemory)
{
    Ptr<ZlibSupport> zlib;
    zlib.Adopt(new ZlibSupport());
    MemoryHeap* global = Memory::GetGlobalHeap();
    for (const LsTest::HostileFile& file : LsTest::HostileFiles())
        for (bool compacted : {false, true})
        {
            SCOPED_TRACE(file.Name + (compacted ? " (fonts compacted)" : ""));
            LimitRecorder limit;
            global->SetLimitHandler(&limit);
            global->SetLimit(global->GetFootprint() + Budget);
            HeapDesc desc;
            desc.Limit = Budget;
            MemoryHeap* heap = global->CreateHeap("Hostile", desc);
            ASSERT_NE(heap, nullptr);
            heap->SetLimitHandler(&limit);
            {
                Loader loader(nullptr, zlib.GetPtr());
                loader.SetLog(nullptr);
                Ptr<LsTest::TestCompactionState> compaction;
                compaction.Adopt(new LsTest::TestCompactionState(1024, false));
                if (compacted) loader.SetState(State_FontCompaction, compaction.GetPtr());
                Ptr<LoadStates> states;
                states.Adopt(new LoadStates(loader.GetLoaderImpl()));
                Ptr<MovieData> data;
                data.Adopt(new MovieData(ResourceKey(), MovieData::MovieDataType_Flash,
                                         String(file.Name.c_str()), heap));
                Ptr<LoadProcess> process;
                process.Adopt(new LoadProcess(data.GetPtr(), states.GetPtr(), 0));
                Ptr<CountingFile> bytes;
                bytes.Adopt(new CountingFile(String(file.Name.c_str()), file.Bytes));
                ASSERT_TRUE(process->BeginLoading(bytes.GetPtr()));
                process->Execute();
                MovieDataContent* content = data->GetContent();
                EXPECT_GE(content->GetLoadState(), MovieDataContent::LoadState_Finished);
                CheckContent(file.Name, content, compacted);
                // Work bounded by a count, not by the test's time limit.
                EXPECT_LE(bytes->Bytes, bytes->MaxBytes);
                EXPECT_LE(bytes->Calls, bytes->MaxCalls);
            }
            heap->Release();
            global->SetLimitHandler(nullptr);
            EXPECT_FALSE(limit.Reached) << "a heap grew " << limit.MostOver << " bytes past 64 MB";
        }
}

} // namespace
