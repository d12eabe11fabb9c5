/*
 * Runs the tag walker over small files built in memory and compares its verdict, reason text and
 * counts with a table. One tag stream, a sprite inside a sprite, is wrapped under several
 * signatures, so the two complete readable rows must give the same counts. Other rows hold a cut
 * file and bytes that are no movie. One zlib support object serves all the rows.
 */
#include "fx/load/TagWalk.h"

#include "fx/load/ZlibSupport.h"
#include "tests/fx/load/SwfWriter.h"
#include "tests/kernel/KernelFixture.h"
#include "tests/kernel/RecordingFile.h"

#include <gtest/gtest.h>

using namespace Lodestone;
using namespace Lodestone::Fx;
using LsTest::MovieLayout;
using LsTest::SwfWriter;

namespace
{

using TagWalkTest = LsTest::KernelFixture;

TEST_F(TagWalkTest, ReadsOrRefusesWithAReason)
{
    SwfWriter tags;
    tags.FileAttributes(8);
    const size_t outer = tags.BeginSprite(1, 1);
    const size_t inner = tags.BeginSprite(2, 1); // nested sprites are walked too
    tags.ShowFrame().End();
    tags.EndSprite(inner);
    tags.ShowFrame().End();
    tags.EndSprite(outer);
    tags.ShowFrame().End();
    tags.ShowFrame(); // after the End tag: not walked
    MovieLayout fws, cws, zws, ffx;
    cws.Signature = "CWS", zws.Signature = "ZWS", ffx.Signature = "FFX";
    auto cut = LsTest::BuildMovie(cws, tags.Data);
    // Losing the last six bytes is not a refusal: the walk still answers true with an empty reason
    // and reports the loss through Truncated.
    cut.resize(cut.size() - 6);

    struct Case
    {
        const char* Name;
        std::vector<uint8_t> Bytes;
        bool Read;
        const char* Reason;
        uint32_t Tags;
        bool Truncated;
    };
    // The nine tags are FileAttributes, two sprites, three ShowFrames and three Ends; walking past
    // the final End would give ten.
    const Case cases[] = {
        {"FWS", LsTest::BuildMovie(fws, tags.Data), true, "", 9, false},
        {"CWS", LsTest::BuildMovie(cws, tags.Data), true, "", 9, false},
        {"cut CWS", cut, true, "", 0, true},
        {"ZWS", LsTest::BuildMovie(zws, tags.Data), false, "unrecognised format (ZWS)", 0, false},
        {"empty", {}, false, "unrecognised format (empty file)", 0, false},
        {"text", {'h', 'e', 'l', 'l', 'o'}, false, "unrecognised format", 0, false},
        {"PNG", {0x89, 'P', 'N', 'G', 13, 10}, false, "image file", 0, false},
        {"FFX", LsTest::BuildMovie(ffx, tags.Data), false,
         "Loader read failed - file does not start with a SWF header", 0, false},
    };
    Ptr<ZlibSupport> zlib;
    zlib.Adopt(new ZlibSupport());
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        std::vector<uint8_t> bytes;
        bytes.reserve(c.Bytes.size() + 1);
        bytes = c.Bytes;
        Ptr<LsTest::RecordingFile> file;
        file.Adopt(new LsTest::RecordingFile(std::move(bytes), false));
        TagWalkResult r;
        EXPECT_EQ(TagWalk::WalkFile(file.GetPtr(), zlib.GetPtr(), &r), c.Read);
        EXPECT_STREQ(r.Reason.ToCStr(), c.Reason);
        EXPECT_EQ(r.Truncated, c.Truncated);
        // Refused and truncated rows stop here, so their Tags value of 0 is never compared.
        if (!c.Read || c.Truncated) continue;
        EXPECT_EQ(r.TagCount, c.Tags);
        EXPECT_EQ(r.SpriteCount, 2u);
        EXPECT_EQ(r.MaxDepth, 2u);
    }
}

} // namespace
