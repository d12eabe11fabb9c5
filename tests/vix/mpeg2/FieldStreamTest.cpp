// Written streams of the prediction modes the encoder used for the other tests never makes: an
// intra frame of flat macroblocks, then a P frame coded as two field pictures of field, 16x8 and
// dual-prime macroblocks (one slice each, so every vector is coded from zero), the second field
// predicting from the first. Without residuals both decoders must agree to the sample.
#include "tests/vix/mpeg2/support/M2vFixture.h"
#include "tests/vix/mpeg2/support/M2vStreams.h"
#include "tests/vix/mpeg2/support/M2vWriter.h"
#include "tests/vix/support/Ffmpeg.h"
#include "vix/mpeg2/M2vVlc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <vector>

namespace
{

constexpr int kW = 64, kH = 64;

vixtest::Bytes fieldStream()
{
    vixtest::M2vWriter w;
    vixtest::SequenceFields s;
    s.width = kW, s.height = kH;
    vixtest::SequenceExtFields e;
    e.progressive = 0;
    w.sequence(s).sequenceExtension(e);
    vixtest::CodingExtFields intra;
    intra.progressiveFrame = 0;
    w.picture(1).codingExtension(intra);
    for (int row = 0; row < kH / 16; ++row)
    {
        w.slice(row);
        for (int col = 0; col < kW / 16; ++col)
            w.grayIntra(1, 40 + 37 * ((row * 5 + col * 3) % 5) + 9 * col);
    }
    for (int structure : {1, 2})
    {
        vixtest::CodingExtFields f;
        for (auto& d : f.fCode)
            for (auto& v : d)
                v = 1;
        f.structure = uint32_t(structure);
        f.framePredFrameDct = 0;
        f.progressiveFrame = 0;
        vixtest::PictureFields p;
        p.codingType = 2;
        p.forwardFCode = p.backwardFCode = 7;
        w.picture(p).codingExtension(f);
        for (int row = 0; row < kH / 32; ++row)
            for (int col = 0; col < kW / 16; ++col)
            {
                // Vectors that keep every prediction (dual-prime ones included) inside the field.
                const int h = col < 2 ? 3 + col : -3 - col, v = row == 0 ? 4 + col : -4 - col;
                const int kind = (row + col + structure) % 3; // field, 16x8, dual prime
                w.slice(row).mb().increment(col + 1);
                w.type(M2vRowTable::TypeP, M2V_MB_FORWARD);
                w.bits().put(uint32_t(kind + 1), 2); // field_motion_type
                if (kind == 2)
                {
                    const int dh = col % 2, dv = row == 0 ? 0 : 1;
                    w.mb().motion(h).raw(dh ? "10" : "0").motion(v).raw(dv ? "10" : "0");
                }
                else
                    for (int r = 0; r <= kind; ++r)
                    {
                        w.bits().put(uint32_t((row + col + r) % 2), 1); // motion_vertical_field_select
                        w.mb().motion(r ? h / 2 : h).motion(v);
                    }
            }
    }
    w.sequenceEnd();
    return w.data();
}

TEST(M2vFieldStreamTest, FieldAndDualPrimePredictionEqualFfmpegs)
{
    SJMEM_Init();
    std::vector<uint8_t> area(2 * 8192 + 128);
    ASSERT_EQ(M2V_Init(2, area.data(), int32_t(area.size())), 2);
    M2vContext* c = M2V_Create(nullptr);
    vixtest::Bytes bytes = fieldStream();
    SJ sj = SJMEM_Create(bytes.data(), int32_t(bytes.size()));
    vixtest::MpvFrame frames[2];
    int pictures = 0, errors = 0;
    for (int i = 0; i < 3 && M2V_DecodePicAtr(c, sj) == 0; ++i)
    {
        vixtest::MpvFrame& out = frames[i == 0 ? 0 : 1];
        if (!out.y) out.allocate(kW / 16, kH / 16, false);
        MpvDecFrmParam p{};
        p.output = out.desc();
        p.forward = frames[0].desc();
        p.backward = out.desc();
        M2V_DecodeFrm(c, sj, &p);
        errors += p.errors;
        ++pictures;
    }
    EXPECT_EQ(pictures, 3);
    EXPECT_EQ(errors, 0);
    EXPECT_EQ(c->totalPredictionErrors, 0);
    SJ_Destroy(sj);

    vixtest::TempFolder folder;
    const auto m2v = folder / "field.m2v", yuv = folder / "field.yuv";
    std::ofstream(m2v, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    const vixtest::FfmpegResult r = vixtest::runFfmpeg(
        {"-threads", "1", "-i", m2v.string(), "-f", "rawvideo", "-pix_fmt", "yuv420p", yuv.string()});
    ASSERT_TRUE(r.ok()) << r.log;
    const vixtest::Bytes reference = vixtest::readFileBytes(yuv);
    vixtest::Bytes ours;
    frames[0].appendTo(ours, kW, kH);
    frames[1].appendTo(ours, kW, kH);
    ASSERT_EQ(reference.size(), ours.size());
    int differing = 0;
    for (size_t i = 0; i < ours.size(); ++i)
        differing += ours[i] != reference[i];
    EXPECT_EQ(differing, 0);
    // The predicted frame is not a copy of the intra one.
    const size_t frame = size_t(kW) * kH * 3 / 2;
    EXPECT_FALSE(std::equal(ours.begin(), ours.begin() + frame, ours.begin() + frame));
    SJMEM_Finish();
}

} // namespace
