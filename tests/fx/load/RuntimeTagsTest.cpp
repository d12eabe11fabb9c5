// The runtime's own tags in runtime-format files: font textures attached to the fonts being loaded,
// image file and sub-image records with their fields, external sounds through the audio state, and
// tags cut short or stating counts past their end.
#include "fx/load/RuntimeTags.h"
#include "fx/load/ImageFileInfo.h"
#include "fx/load/ImageResourceCreators.h"
#include "fx/load/LoadProcess.h"
#include "fx/load/TagLoaders.h"
#include "fx/load/TextureGlyph.h"
#include "fx/load/ZlibSupport.h"
#include "fx/media/TagReaders.h"
#include "render/Font.h"
#include "tests/fx/load/RecordingLog.h"
#include "tests/fx/load/SwfFontWriter.h"
#include "tests/fx/load/SwfWriter.h"
#include "tests/kernel/KernelFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;
using LsTest::RecordingLog;
using LsTest::SwfWriter;
using LsTest::TexGlyphLayout;

namespace
{

constexpr uint32_t ErrorId = 0x31000;
constexpr uint32_t WarningId = 0x21000;

// Notes the external sound tags it is handed and reads nothing.
class RecordingSoundReader final : public SoundTagReader
{
public:
    // The sound tags that this reader ignores have empty bodies because the interface demands
    // them.
    void DefineSoundLoader(LoadProcess*, const TagInfo&) override {}
    void StartSoundLoader(LoadProcess*, const TagInfo&) override {}
    void ButtonSoundLoader(LoadProcess*, const TagInfo&) override {}
    void DefineExternalSound(LoadProcess*, const TagInfo& tag) override
    {
        Seen.push_back(tag.TagType);
    }
    void DefineExternalStreamSound(LoadProcess*, const TagInfo& tag) override
    {
        Seen.push_back(tag.TagType);
    }
    void SoundStreamHeadLoader(LoadProcess*, const TagInfo&) override {}
    void SoundStreamBlockLoader(LoadProcess*, const TagInfo&) override {}
    // Both kinds of external sound tag are added to this one list, so it also shows the order in
    // which they were read.
    std::vector<uint32_t> Seen;
};

class FakeAudioState final : public AudioState
{
public:
    SoundTagReader* GetSoundTagReader() const override
    {
        // The interface's getter is const but hands out a reader that can be changed; the cast
        // lets the fake keep its reader as a plain member.
        return const_cast<RecordingSoundReader*>(&Reader);
    }
    RecordingSoundReader Reader;
};

class RuntimeTagsTest : public LsTest::KernelFixture
{
protected:
    void SetUp() override
    {
        KernelFixture::SetUp();
        TheLog.Adopt(new RecordingLog());
    }
    void TearDown() override
    {
        // Data and log are released while the kernel is still up. The base class's TearDown has to
        // come last.
        Data.Clear();
        TheLog.Clear();
        KernelFixture::TearDown();
    }

    // A runtime-format file: exporter information first, then the tags.
    void Load(const SwfWriter& tags, AudioState* audio = nullptr)
    {
        Ptr<ZlibSupport> zlib;
        zlib.Adopt(new ZlibSupport());
        Loader loader(nullptr, zlib.GetPtr());
        loader.SetLog(TheLog.GetPtr());
        // May be null, which stands for a loader without audio support.
        loader.SetState(State_Audio, audio);
        SwfWriter all;
        all.ExportInfo(0x402, 0x10, 3, "pre", "name.swf").Raw(tags.Data).ShowFrame().End();
        LsTest::MovieLayout layout;
        layout.Signature = "LFX";
        const std::vector<uint8_t> file = LsTest::BuildMovie(layout, all.Data);
        Ptr<LoadStates> states;
        states.Adopt(new LoadStates(loader.GetLoaderImpl()));
        Data.Adopt(loader.GetLoaderImpl()->CreateMovieDataFromMemory(states.GetPtr(), file.data(),
                                                                     uint32_t(file.size()), 0));
        // Damaged tags must still yield movie data. If none comes back, the failure ends this
        // helper and not the calling test.
        ASSERT_TRUE(Data);
    }

    MovieDataContent* Content() const { return Data->GetContent(); }
    uint32_t BindIndex(uint32_t id) const
    {
        ResourceHandle handle;
        // ~0u stands for an id that is not registered, and RecordOf and the tests compare against
        // it.
        if (!Content()->GetResourceHandle(id, &handle)) return ~0u;
        return handle.GetBindIndex();
    }
    // The data of the creation record registered under id, when its creator is the one given.
    template <class Record>
    Record* RecordOf(uint32_t id, ResourceDataCreator* creator) const
    {
        const uint32_t index = BindIndex(id);
        // The first record with the id's index decides. If it has another creator the result is
        // null, since the cast to Record would then be wrong. The check against ~0u keeps an
        // unknown id from matching a record.
        for (ResourceCreateRecord* r = Content()->GetResourceCreates(); r; r = r->pNext)
            if (r->BindIndex == index && index != ~0u)
                return r->Data.pInterface == creator ? static_cast<Record*>(r->Data.pData) : nullptr;
        return nullptr;
    }
    ImageFileInfo* FileInfo(uint32_t id) const
    {
        return RecordOf<ImageFileInfo>(id, ImageFileDataCreator::GetInstance());
    }
    TextureGlyphSet* GlyphSet(uint32_t fontId) const
    {
        // Null both for a font that was not loaded and, further on, for one without textures, so a
        // null result alone does not tell which of the two it was.
        RefCountImpl* font = Content()->GetFontData(fontId);
        return font ? static_cast<Render::Font*>(font)->GetTextureGlyphSet() : nullptr;
    }
    std::vector<std::string> Messages(uint32_t id)
    {
        std::vector<std::string> out;
        // Take empties the log, so messages with other ids are lost too. Tests can therefore ask
        // for one id per load, and the next load starts with an empty log.
        for (const RecordingLog::Message& m : TheLog->Take())
            if (m.Id == id) out.push_back(m.Text);
        return out;
    }

    Ptr<RecordingLog> TheLog;
    Ptr<MovieData> Data;
};

// Appends a font whose glyphs are equal boxes with the codes 'a', 'b' and so on. The glyph count
// sets the limit for glyph numbers in the texture tags.
SwfWriter& DefineFont(SwfWriter& w, uint16_t id, size_t glyphs)
{
    LsTest::FontLayout font;
    for (size_t i = 0; i < glyphs; ++i)
    {
        font.Glyphs.push_back(LsTest::GlyphBox(0, 0, 100, 100));
        font.Codes.push_back(uint16_t('a' + i));
    }
    return w.Tag(48, LsTest::DefineFont2Body(48, id, font));
}

TexGlyphLayout Uv(float x1)
{
    // Only the left edge varies: Uv(0.5f) covers x from 0.5 to 0.625 and y from 0.25 to 0.5, with
    // its origin at (0.5, 0.5). A glyph can thus be recognised by its x1.
    return TexGlyphLayout{{x1, 0.25f, x1 + 0.125f, 0.5f}, {x1, 0.5f}};
}

TEST_F(RuntimeTagsTest, EveryRuntimeTagInOneFile)
{
    SwfWriter w;
    DefineFont(w, 1, 3);
    DefineFont(w, 2, 2);
    // Pairs past the font's glyphs (3) or the tag's records (2) are dropped; font 99 is not loading.
    w.FontTextureInfo(0x60001, 10, "glyphs-1.png", 512, 256, 2, 32, {Uv(0.0f), Uv(0.5f)},
                      {{1, {{0, 0}, {2, 1}, {3, 0}, {1, 5}}}, {99, {{0, 0}}}});
    // Names glyph 2 of font 1 again, with a size, padding and glyph size that differ from the
    // first tag's, so the checks below can tell whose values were kept.
    w.FontTextureInfo(0x40002, 11, "glyphs-2.png", 1024, 1024, 5, 64, {Uv(0.75f)}, {{1, {{2, 0}}}});
    w.DefineExternalGradientImage(7, 11, 256, "gradient.png");
    w.DefineGradientMap();
    // Stand for the two external sound tags; the fake reader notes their codes and does not look
    // at the bodies.
    w.Tag(1006, {1, 0}).Tag(1007, {2, 0});
    w.DefineSubImage(20, 5, 1, 2, 30, 40);
    w.DefineExternalImage(0x6000A, 10, 100, 50, "logo", "logo.jpg");
    // Empty names and a zero size are accepted, so this tag still gets a record.
    w.DefineExternalImage(0x9000B, 14, 0, 0, "", "");
    Ptr<FakeAudioState> audio;
    audio.Adopt(new FakeAudioState());
    Load(w, audio.GetPtr());

    // This also clears the first load's warnings from the log, so the list checked below comes
    // from the second load alone.
    EXPECT_TRUE(Messages(ErrorId).empty());
    Load(w); // without an audio state the sound tags pass in silence
    // Still two entries after two loads: the second had no audio state and must not have reached
    // the reader.
    EXPECT_EQ(audio->Reader.Seen, (std::vector<uint32_t>{1006, 1007}));
    // 393217 is 0x60001. The two dropped pairs are {3, 0}, as the font has glyphs 0 to 2, and {1,
    // 5}, as the tag has records 0 and 1. The pair for font 99 is not counted.
    EXPECT_EQ(Messages(WarningId),
              (std::vector<std::string>{
                  "FontTextureInfo tag (1002) with id 393217: 2 glyph entries past the tag's end or out of "
                  "range dropped",
                  "Deprecated tag 1004 - DefineGradientMapLoader encountered, ignored"}));

    // The ids are those under which the records are stored, not always those in the tag. Gradient
    // 7 is found under 0x50007, and its stated size of 256 does not appear as a target size.
    struct Case
    {
        uint32_t Id;
        const char* FileName;
        const char* ExportName;
        uint32_t Format, Width, Height, Use;
    } cases[] = {
        {0x60001, "glyphs-1.png", "", 10, 512, 256, 3}, // type 6: a font texture
        {0x40002, "glyphs-2.png", "", 11, 1024, 1024, 1},
        {0x50007, "gradient.png", "", 11, 0, 0, 1},
        {0x0000A, "logo.jpg", "logo", 10, 100, 50, 1}, // the id's type field is masked to 0x9
        {0x9000B, "", "", 14, 0, 0, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Id);
        ImageFileInfo* info = FileInfo(c.Id);
        ASSERT_TRUE(info);
        EXPECT_STREQ(info->FileName.ToCStr(), c.FileName);
        EXPECT_STREQ(info->ExportName.ToCStr(), c.ExportName);
        EXPECT_EQ(info->Format, c.Format);
        EXPECT_EQ(info->TargetWidth, c.Width);
        EXPECT_EQ(info->TargetHeight, c.Height);
        EXPECT_EQ(info->Use, c.Use);
        ASSERT_TRUE(info->pExporterInfo);
        EXPECT_STREQ(info->pExporterInfo->SWFName.ToCStr(), "name.swf");
    }
    // The masked id replaces the one in the tag: 0x6 and 0x9 share no bit, so the record is under
    // 0x0000A and nothing under 0x6000A.
    EXPECT_FALSE(FileInfo(0x6000A));

    // Two tags for one font: one set with the first tag's parameters, two textures, the later glyph wins.
    TextureGlyphSet* set = GlyphSet(1);
    ASSERT_TRUE(set);
    EXPECT_EQ(set->NominalGlyphSize, 32);
    EXPECT_EQ(set->PadPixels, 2);
    EXPECT_EQ(set->TextureWidth, 512);
    EXPECT_EQ(set->TextureHeight, 256);
    EXPECT_EQ(set->GetImageCount(), 2u);
    ASSERT_TRUE(set->FindImage(0x40002));
    // The image in the set must point to the same binding slot as the file record, so that both
    // lead to the same texture once it is bound.
    EXPECT_EQ(set->FindImage(0x40002)->GetBindIndex(), BindIndex(0x40002));
    EXPECT_EQ(set->GetTextureGlyphCount(), 3u);
    const TextureGlyph& first = set->GetGlyph(0);
    EXPECT_EQ(first.UvBounds, (Render::RectF{0.0f, 0.25f, 0.125f, 0.5f}));
    EXPECT_EQ(first.ImageResourceId, BindIndex(0x60001));
    // Only glyphs 0 and 2 were given a texture. Glyph 1 stays null although the count is 3, so
    // code walking the set has to expect gaps.
    EXPECT_FALSE(set->GetGlyphPtr(1));
    const TextureGlyph& third = set->GetGlyph(2);
    // 0.75 comes from the second tag; the first had given this glyph 0.5 from its record 1.
    EXPECT_EQ(third.UvBounds.x1, 0.75f);
    EXPECT_EQ(third.UvOrigin.x, 0.75f);
    EXPECT_EQ(third.ImageResourceId, BindIndex(0x40002));
    // Font 2 was loaded, but no tag pairs a texture with it, so it gets no set.
    EXPECT_FALSE(GlyphSet(2));

    // The sub-image names a source that is not an image: its record yields nothing.
    SubImageInfo* sub = RecordOf<SubImageInfo>(20, SubImageDataCreator::GetInstance());
    ASSERT_TRUE(sub);
    // The tag says 5; the record stores it with 0x9 in the type field.
    EXPECT_EQ(sub->SourceImageId, 0x90005u);
    // The tag's 30 and 40 are kept as right and bottom edges, not as a width and height added to 1
    // and 2.
    EXPECT_EQ(sub->Right, 30u);
    EXPECT_EQ(sub->Bottom, 40u);
    Ptr<Resource> made;
    const ContentResourceLookup lookup(Content(), nullptr);
    // No tag in this file defines image 5, so the lookup finds nothing; the creator must report
    // failure and leave made empty.
    EXPECT_FALSE(SubImageDataCreator::GetInstance()->CreateResource(sub, &made, nullptr, Memory::pGlobalHeap,
                                                                    &lookup));
    EXPECT_FALSE(made);
}

TEST_F(RuntimeTagsTest, HostileTagsMakeNoRecordAndOneLine)
{
    // A complete body, of which the first case keeps 12 bytes: 4 for the id, 2 for the format, 1
    // for the name's length and 5 for "t.png". The cut falls right before the texture size.
    const std::vector<uint8_t> texture =
        SwfWriter::FontTextureInfoBody(0x60003, 10, "t.png", 64, 64, 1, 16, {Uv(0.0f)}, {{1, {{0, 0}}}});
    SwfWriter pstring; // a file name stating 200 bytes where 4 follow
    pstring.U32(0x60004).U16(10).U8(200).Raw({'a', 'b', 'c', 'd'});
    // 60000 records stated, one present; 40000 fonts stated, the first stating 50000 pairs, one present.
    SwfWriter counts;
    counts.U32(0x60005).U16(10).LengthString("c.png").U16(8).U16(8).U8(1).U16(16).U16(60000);
    // The 24 zero bytes are one record of six floats. The five 16-bit values after it take 10
    // bytes, too few for a second record, and are expected to be read as the font list.
    counts.Raw(std::vector<uint8_t>(24, 0)).U16(40000).U16(1).U16(50000).U16(0).U16(0);
    struct Case
    {
        const char* Name;
        uint32_t Code;
        std::vector<uint8_t> Body;
        // The id as it would be stored, so for the gradient it is 0x50007 although the message
        // names 7.
        uint32_t Id; // no record under it
        std::vector<std::string> Errors;
    } cases[] = {
        {"texture info cut in its header",
         1002,
         std::vector<uint8_t>(texture.begin(), texture.begin() + 12),
         0x60003,
         {"FontTextureInfo tag (1002) with id 393219 is cut short - ignored"}},
        {"file name past the end",
         1002,
         pstring.Data,
         0x60004,
         {"FontTextureInfo tag (1002) with id 393220 is cut short - ignored"}},
        {"gradient cut",
         1003,
         {7, 0, 11, 0, 0, 1, 9, 'g'},
         0x50007,
         {"DefineExternalGradientImage tag (1003) with id 7 is cut short - ignored"}},
        {"sub-image cut",
         1008,
         {21, 0, 5, 0, 1, 0, 2},
         21,
         {"sub-image tag (1008) with id 21 is cut short - ignored"}},
        {"export name past the end",
         1009,
         {12, 0, 0, 0, 10, 0, 1, 0, 1, 0, 40, 'x'},
         12,
         {"DefineExternalImage tag (1009) with id 12 is cut short - ignored"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        SwfWriter w;
        DefineFont(w, 1, 1);
        w.Tag(c.Code, c.Body);
        // The next tag is read whole: nothing was taken past the hostile one.
        w.DefineSubImage(50, 1, 0, 0, 1, 1);
        Load(w);
        // Taking the messages also empties the log, so each case sees its own lines only.
        EXPECT_EQ(Messages(ErrorId), c.Errors);
        // A tag that is cut short must not even reserve an id, since that would leave a slot that
        // nothing ever fills.
        EXPECT_EQ(BindIndex(c.Id), ~0u);
        EXPECT_TRUE(RecordOf<SubImageInfo>(50, SubImageDataCreator::GetInstance()));
        // The texture case that was cut names font 1 in its full body, yet the font must come out
        // without a glyph set.
        EXPECT_FALSE(GlyphSet(1));
    }

    // Counts past the tag keep what it holds: the one record, the one pair of the first font.
    SwfWriter w;
    DefineFont(w, 1, 1);
    w.Tag(1002, counts.Data);
    Load(w);
    // 60000 stated records less 1 present gives 59999, and 50000 stated pairs less 1 gives 49999,
    // together 109998. The 39999 fonts that are stated but absent are not part of the sum.
    EXPECT_EQ(Messages(WarningId),
              std::vector<std::string>{"FontTextureInfo tag (1002) with id 393221: 109998 "
                                       "glyph entries past the tag's end or out of range "
                                       "dropped"});
    ASSERT_TRUE(FileInfo(0x60005));
    ASSERT_TRUE(GlyphSet(1));
    EXPECT_EQ(GlyphSet(1)->GetTextureGlyphCount(), 1u);
}

} // namespace
