// The MPEG adapter on writer-made movies of ffmpeg streams, driven as the player drives it: every
// picture comes out in display order, byte-identical to the reference driver's decode of the bare
// stream, whether or not the stream ends with a sequence end code, through a ring whose end splits
// pictures; alpha likewise.
#include "tests/vix/mpeg/VmpvRig.h"
#include "tests/vix/support/Streams.h"
#include "tools/vxm/MpvDriver.h"

#include <gtest/gtest.h>

namespace
{

using vixtest::Bytes;

// Wraps elementary video streams in movies, plays them through the adapter and compares the frames
// that come out with a direct decode of the same stream by the reference driver. The streams come
// from shared recipes; the helpers here strip the end code, build the movie and produce the
// expected bytes. The player feeds the decoder through an input ring and collects the frames,
// except in the alpha test, which steps the player itself and pulls frames through the alpha
// table. Picture counts come from splitting the stream, so a lost or repeated frame fails even
// where the planes would match.
const Bytes& stream(vixtest::Recipe recipe)
{
    std::string log;
    const Bytes& s = vixtest::recipeStream(recipe, &log);
    EXPECT_FALSE(s.empty()) << log;
    return s;
}

Bytes reference(const Bytes& es)
{
    vixtest::MpvDriverStats stats;
    return vixtest::decodeToBytes(es, {}, &stats);
}

// The luma planes of a reference decode (for alpha frames).
Bytes referenceLuma(const Bytes& es)
{
    Bytes out;
    vixtest::decodeStream(es, {},
                          [&](const vixtest::MpvFrame& f, int32_t w, int32_t h)
                          {
                              // Copies w samples a row and steps by the pitch, which leaves the
                              // padding at the row ends out of the comparison.
                              for (int32_t r = 0; r < h; ++r)
                                  out.insert(out.end(), f.y + size_t(f.yPitch) * r,
                                             f.y + size_t(f.yPitch) * r + w);
                          });
    return out;
}

Bytes withoutSequenceEnd(Bytes es)
{
    // Cuts the last four bytes only if they are 00 00 01 B7; a stream that ends otherwise, or is
    // shorter than four bytes, comes back unchanged.
    if (es.size() >= 4 && es[es.size() - 4] == 0 && es[es.size() - 3] == 0 && es[es.size() - 2] == 1 &&
        es.back() == 0xB7)
        es.resize(es.size() - 4);
    return es;
}

// A writer-made movie of one video stream.
Bytes videoMovie(const Bytes& es, int32_t width, int32_t height)
{
    vixtest::MoviePlan plan;
    plan.video = vixtest::VideoPlan{es, uint32_t(width), uint32_t(height), 25, 1, 1};
    return vixtest::writeMovie(plan).bytes;
}

} // namespace

TEST(VixVmpvMovie, PicturesComeOutInDisplayOrderAsTheReferenceDecodes)
{
    vixtest::VmpvLibrary library;
    struct Case
    {
        vixtest::Recipe recipe;
        int32_t width, height;
        bool sequenceEnd;
        uint32_t ring, extra; // only a chunk longer than the extra area is split
    } cases[] = {
        {vixtest::Recipe::Mpeg1Qcif25, 176, 144, true, 10 * 1024, 3072},
        {vixtest::Recipe::Mpeg1Qcif25, 176, 144, false, 9 * 1024, 3072},
        {vixtest::Recipe::Mpeg1Qvga30, 320, 240, true, 14 * 1024, 4096},
        {vixtest::Recipe::Mpeg1Qvga30, 320, 240, false, 13 * 1024, 4096},
    };
    // Summed over the cases: a single case need not split a picture, but at least one of them has
    // to, or the ring's wrap was not exercised.
    int32_t splits = 0;
    for (const Case& c : cases)
    {
        // The last digit of the trace is 1 with the end code and 0 without; the digits before it
        // are the recipe.
        SCOPED_TRACE(int(c.recipe) * 10 + c.sequenceEnd);
        const Bytes es = c.sequenceEnd ? stream(c.recipe) : withoutSequenceEnd(stream(c.recipe));
        ASSERT_FALSE(es.empty());
        const Bytes expected = reference(es);

        vixtest::ErrorRecorder errors;
        vixtest::MoviePlayer player(library, videoMovie(es, c.width, c.height), VIXVXF_SIG_SFV, c.width,
                                    c.height, c.ring, c.extra);
        ASSERT_TRUE(player.ready());
        EXPECT_EQ(player.run(), VIXVDEC_STATUS_COMPLETE);
        // The streamed message is evaluated only on failure, so front() is not called on an empty
        // list.
        EXPECT_TRUE(errors.coded().empty()) << errors.coded().front();
        const size_t pictures = vixtest::splitPictures(es).size();
        // Fatal on a mismatch, since the checks below make sense only for a full set of frames.
        ASSERT_EQ(player.frames.size(), pictures);
        for (size_t i = 0; i < player.frames.size(); ++i)
        {
            const VixVdecFrameInfo& f = player.frames[i].info;
            // Numbers run from 0 without gaps in the order the frames came out, and the time
            // advances by 1000 a frame: frame 3 is at 3000.
            EXPECT_EQ(f.FrameNumber, int32_t(i));
            EXPECT_EQ(f.Width, c.width);
            EXPECT_EQ(f.Height, c.height);
            EXPECT_EQ(f.RateX1000, 29970);
            EXPECT_EQ(f.Time, int64_t(i) * 1000);
        }
        // Compared as a bool, so a failure prints the short message and not the bytes of both
        // vectors.
        EXPECT_TRUE(player.allPlanes() == expected) << "planes differ from the reference decode";
        splits += player.splitPictures;
    }
    EXPECT_GT(splits, 0) << "no picture crossed the ring's end";
}

TEST(VixVmpvMovie, AlphaFramesComeOutThroughTheAlphaTable)
{
    vixtest::VmpvLibrary library;
    const Bytes& video = stream(vixtest::Recipe::Mpeg1Qcif25);
    const Bytes& alpha = stream(vixtest::Recipe::AlphaGradient);
    ASSERT_FALSE(video.empty() || alpha.empty());
    vixtest::MoviePlan plan;
    plan.video = vixtest::VideoPlan{video, 176, 144, 25, 1, 1};
    plan.alpha = vixtest::VideoPlan{alpha, 176, 144, 25, 1, 1};
    const vixtest::Movie movie = vixtest::writeMovie(plan);

    vixtest::MoviePlayer player(library, movie.bytes, VIXVXF_SIG_ALP, 176, 144);
    ASSERT_TRUE(player.ready());
    // The same codec handle seen through the alpha table.
    VixAlphaDec alphaDec{player.decoder->Codec, vixvmpv_GetAlphaInterface(), nullptr};
    Bytes luma;
    std::vector<int32_t> numbers;
    // The count only bounds the loop, so playback that never finishes fails the checks below and
    // does not hang.
    for (int32_t i = 0; i < 200000 && player.step(false); ++i)
    {
        VixAlphaDecFrameInfo info{};
        // One step may leave several frames ready or none, so frames are drained until the table
        // answers null.
        while (vixAlphaDec_GetFramePointer(&alphaDec, &info))
        {
            EXPECT_EQ(info.Valid, 1);
            EXPECT_EQ(info.Pitch, 256);
            numbers.push_back(info.FrameNumber);
            // Prefilled with 0xEE, so samples the copy fails to write show up against the
            // reference.
            Bytes y(176 * 144, 0xEE);
            // Alpha uses luma alone: the chroma addresses are null with pitch 0. The pitch of 176
            // packs the rows tightly, though the frame's own pitch is 256.
            VixVdecPlaneSet set{{y.data(), nullptr, nullptr}, {176, 0, 0}, 176, 144};
            EXPECT_EQ(vixAlphaDec_CopyFrameToPlane(&alphaDec, &set, &info), 1);
            luma.insert(luma.end(), y.begin(), y.end());
            // Handed back only after the copy has been taken from the frame.
            vixAlphaDec_ReleaseFramePointer(&alphaDec, info.Buffer, 0);
        }
    }
    EXPECT_EQ(vixVdec_GetStatus(player.decoder), VIXVDEC_STATUS_COMPLETE);
    ASSERT_EQ(numbers.size(), vixtest::splitPictures(alpha).size());
    for (size_t i = 0; i < numbers.size(); ++i)
        EXPECT_EQ(numbers[i], int32_t(i));
    EXPECT_TRUE(luma == referenceLuma(alpha));
}

TEST(VixVmpvMovie, SmallerPicturesAreDescribedAndCopiedInThePoolLayout)
{
    vixtest::VmpvLibrary library;
    const Bytes& es = stream(vixtest::Recipe::Mpeg1Qcif25);
    ASSERT_FALSE(es.empty());
    // The player is opened for 640 by 360 while the pictures are 176 by 144, so the layout follows
    // the maximum and the plane sizes follow the picture.
    vixtest::MoviePlayer player(library, videoMovie(es, 176, 144), VIXVXF_SIG_SFV, 640, 360);
    ASSERT_TRUE(player.ready());
    player.onFrame = [](const VixVdecFrameInfo& f)
    {
        EXPECT_EQ(f.Planes[0].Pitch, 640);
        EXPECT_EQ(f.Planes[1].Pitch, 384);
        // The luma area is 384 rows of 640 bytes, more than the 360 rows of the maximum, so Cb
        // starts at 245760. Cb takes 192 rows of 384, which puts Cr at 319488.
        EXPECT_EQ(f.Planes[1].Address, f.Buffer + 640 * 384);
        EXPECT_EQ(f.Planes[2].Address, f.Buffer + 640 * 384 + 384 * 192);
        EXPECT_EQ(f.Planes[1].Width, 88);
        EXPECT_EQ(f.Planes[1].Height, 72);
    };
    EXPECT_EQ(player.run(), VIXVDEC_STATUS_COMPLETE);
    // The collected planes hold only the picture area, so they equal the reference in spite of the
    // wider pitches.
    EXPECT_TRUE(player.allPlanes() == reference(es));
}

TEST(VixVmpvMovie, APictureAboveTheMaximumIsRefused)
{
    vixtest::VmpvLibrary library;
    const Bytes& es = stream(vixtest::Recipe::Mpeg1Qvga30);
    ASSERT_FALSE(es.empty());
    vixtest::ErrorRecorder errors;
    // The pictures are 320 by 240 but the player is opened for at most 176 by 144.
    vixtest::MoviePlayer player(library, videoMovie(es, 320, 240), VIXVXF_SIG_SFV, 176, 144, 48 * 1024);
    ASSERT_TRUE(player.ready());
    EXPECT_EQ(player.run(), VIXVDEC_STATUS_ERROR);
    EXPECT_TRUE(player.frames.empty());
    // Exactly one error is expected: the decoder stops at the first refused picture and does not
    // report again for the ones after it.
    EXPECT_EQ(errors.coded(), std::vector<std::string>{"E06100909M : Failed MPV_DecodeFrm()."});
}
