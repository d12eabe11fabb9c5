// The video image's upload through a real texture's update: the headless stage's manager (the one
// as3run draws with) makes the image's Y, U and V texture and runs each update as it is asked; the
// player decodes a writer-made movie on a manual clock.
#include "fx/media/video/VideoImage.h"
#include "fx/load/LoadStates.h"
#include "fx/media/video/VideoClock.h"
#include "fx/media/video/VideoPlayer.h"
#include "fx/media/video/VideoState.h"
#include "render/image/RawImage.h"
#include "tests/fx/media/video/VideoFixture.h"
#include "tests/render/CpuTextureManager.h"
#include "tests/vix/easy/EasyRig.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;
using namespace Lodestone::Fx::Video;

namespace
{

constexpr int32_t Qcif = 176, QcifHeight = 144;

vixtest::Bytes movieOf(const vixtest::Bytes& stream, uint32_t width, uint32_t height, bool alpha = false)
{
    vixtest::MoviePlan plan;
    plan.video = vixtest::VideoPlan{stream, width, height, 25, 1, 1};
    if (alpha)
        plan.alpha =
            vixtest::VideoPlan{vixtest::testStream(vixtest::Recipe::AlphaGradient), width, height, 25, 1, 1};
    return vixtest::writeMovie(plan).bytes;
}

std::vector<uint8_t> planeBytes(const Render::ImageData& data, unsigned index)
{
    Render::ImagePlane p;
    std::vector<uint8_t> out;
    if (!data.GetPlane(index, &p)) return out;
    for (uint32_t row = 0; row < p.Height; ++row)
        out.insert(out.end(), p.pData + row * p.Pitch, p.pData + row * p.Pitch + p.Width);
    return out;
}

void fill(const Render::ImageData& data, uint8_t value)
{
    for (unsigned i = 0; i < data.GetPlaneCount(); ++i)
    {
        Render::ImagePlane p;
        if (data.GetPlane(i, &p)) std::memset(p.pData, value, size_t(p.DataSize));
    }
}

// ffmpeg encodes even sizes only: the sequence headers are rewritten to claim width x height, which
// the decoder then crops its macroblocks to.
vixtest::Bytes withPictureSize(vixtest::Bytes stream, uint32_t width, uint32_t height)
{
    for (size_t i = 0; i + 7 <= stream.size(); ++i)
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1 && stream[i + 3] == 0xB3)
        {
            stream[i + 4] = uint8_t(width >> 4);
            stream[i + 5] = uint8_t((width & 15) << 4 | height >> 8);
            stream[i + 6] = uint8_t(height);
        }
    return stream;
}

bool allBytes(const std::vector<uint8_t>& v, uint8_t value)
{
    for (uint8_t b : v)
        if (b != value) return false;
    return !v.empty();
}

class VideoImageTest : public VideoPlayerFixture
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(VideoPlayerFixture::SetUp());
        Queue = std::make_unique<LsTest::InlineRenderQueue>();
    }
    void TearDown() override
    {
        if (Image) Image->Detach();
        Image.Clear();
        Player.Clear();
        Queue.reset();
        State.Clear();
        Ticks.Clear();
        Opener.Clear();
        KernelFixture::TearDown();
    }

    // Opens the movie, decodes its header and makes the player's image in the stage's manager.
    void open(const vixtest::Bytes& bytes)
    {
        Player.Adopt(State->CreateVideoPlayer(nullptr, nullptr, Opener.GetPtr(), nullptr));
        ASSERT_TRUE(Player);
        Player->Open(vixtest::writeTemp(Folder, "movie.vxm", bytes).c_str());
        ASSERT_EQ(stepUntil([&] { return Player->GetStatus() != VideoPlayer_Opening; }), VideoPlayer_Ready);
        Image.Adopt(Player->CreateTexture(Queue->Manager.GetPtr()));
        ASSERT_TRUE(Image);
    }

    // One movie frame: the player's step and its update request, which the stage runs at once; the
    // clock moves a frame on once a frame showed, so every frame is due once.
    bool frame()
    {
        Player->Decode();
        Player->UpdateFrame(Image.GetPtr(), nullptr, 0);
        const bool shown = Player->IsFramePresented();
        if (shown)
            Ticks->Advance(40000);
        else
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        return shown;
    }

    int32_t stepUntil(const std::function<bool()>& done)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done() && std::chrono::steady_clock::now() < end)
        {
            if (Image)
                frame();
            else
            {
                Player->Decode();
                std::this_thread::sleep_for(std::chrono::microseconds(300));
            }
        }
        return Player->GetStatus();
    }

    const Render::ImageData& texturePixels()
    {
        auto* texture = static_cast<LsTest::CpuTexture*>(Image->PeekTexture());
        EXPECT_TRUE(texture && texture->Pixels);
        return texture->Pixels->GetImageData();
    }

    std::unique_ptr<LsTest::InlineRenderQueue> Queue;
    Ptr<VideoPlayerVix> Player;
    Ptr<VideoImage> Image;
};

TEST_F(VideoImageTest, ShowsVideoBlackFirstThenTheLibrarysFramesInTheTexture)
{
    const std::vector<uint8_t>& expected = *Expected;
    ASSERT_NO_FATAL_FAILURE(
        open(movieOf(vixtest::testStream(vixtest::Recipe::Mpeg1Qcif25), Qcif, QcifHeight)));
    frame();
    ASSERT_NE(Image->PeekTexture(), nullptr);
    EXPECT_EQ(Image->PeekTexture()->GetFormat(), 200u);
    EXPECT_TRUE(allBytes(planeBytes(texturePixels(), 0), 16));
    EXPECT_TRUE(allBytes(planeBytes(texturePixels(), 1), 128));
    EXPECT_TRUE(allBytes(planeBytes(texturePixels(), 2), 128));
    EXPECT_FALSE(Player->IsFramePresented());

    Player->Play();
    int shown = 0;
    const size_t frameBytes = size_t(Qcif * QcifHeight * 3 / 2);
    stepUntil(
        [&]
        {
            if (!Player->IsFramePresented()) return false;
            // The frame the library handed over is in the texture, byte for byte.
            const int32_t n = Player->GetFrameInfo()->FrameNumber;
            std::vector<uint8_t> got;
            for (unsigned i = 0; i < 3; ++i)
            {
                const std::vector<uint8_t> plane = planeBytes(texturePixels(), i);
                got.insert(got.end(), plane.begin(), plane.end());
            }
            EXPECT_EQ(got.size(), frameBytes);
            EXPECT_TRUE(size_t(n + 1) * frameBytes <= expected.size() &&
                        std::equal(got.begin(), got.end(), expected.begin() + ptrdiff_t(n * frameBytes)))
                << "frame " << n;
            return ++shown == 5;
        });
    EXPECT_EQ(shown, 5);
}

// A header that announces far larger pictures than its stream has (8192 x 8192, alpha too, for
// 176 x 144): the pools and the texture are made for the pictures, so the video heap holds what the
// same movie with a true header holds, and the texture shows video black and then the first frame.
TEST_F(VideoImageTest, AHeaderLargerThanItsPicturesCostsWhatItsPicturesNeed)
{
    const vixtest::Bytes& stream = vixtest::testStream(vixtest::Recipe::Mpeg1Qcif25);
    std::vector<size_t> held;
    for (int32_t size : {0, 8192})
    {
        SCOPED_TRACE(size);
        const size_t before = State->GetHeap()->GetTotalUsedSpace();
        ASSERT_NO_FATAL_FAILURE(open(movieOf(stream, size ? size : Qcif, size ? size : QcifHeight, true)));
        EXPECT_EQ(Image->GetSize(), (Render::ImageSize{Qcif, QcifHeight}));
        frame();
        ASSERT_NE(Image->PeekTexture(), nullptr);
        EXPECT_EQ(Image->PeekTexture()->GetSize(), (Render::ImageSize{Qcif, QcifHeight}));
        EXPECT_TRUE(allBytes(planeBytes(texturePixels(), 0), 16));
        Player->Play();
        stepUntil([&] { return Player->IsFramePresented(); });
        ASSERT_TRUE(Player->IsFramePresented());
        held.push_back(State->GetHeap()->GetTotalUsedSpace() - before); // the pools are made by now
        const std::vector<uint8_t> luma = planeBytes(texturePixels(), 0);
        EXPECT_TRUE(std::equal(luma.begin(), luma.end(), Expected->begin())) << "frame 0's luma";
        Image->Detach();
        Image.Clear();
        Player.Clear();
    }
    EXPECT_GT(held[0], size_t(10) * Qcif * QcifHeight); // the frame pools are counted here
    EXPECT_LE(held[1], held[0] + 4096);                 // one 8192 x 8192 frame would be 100 MB
}

TEST_F(VideoImageTest, PauseAskedBeforeTheFirstFrameTakesEffectRightAfterItIsCopied)
{
    ASSERT_NO_FATAL_FAILURE(
        open(movieOf(vixtest::testStream(vixtest::Recipe::Mpeg1Qcif25), Qcif, QcifHeight)));
    Player->Pause(true);
    EXPECT_TRUE(Player->DeferredPauseFlag().load());
    Player->Play();
    stepUntil([&] { return Player->IsFramePresented(); });
    ASSERT_TRUE(Player->IsFramePresented());
    EXPECT_FALSE(Player->DeferredPauseFlag().load());
    EXPECT_TRUE(Player->IsPaused());
    int32_t err = 0;
    EXPECT_EQ(Player->GetEasyPlayer()->IsPaused(&err), 1);
}

// The surfaces a texture may give: one ARGB surface (even for a movie with alpha) or Y, U, V and
// alpha; video black differs between them.
TEST_F(VideoImageTest, WritesArgbIntoASingleSurfaceAndAlphaIntoTheFourth)
{
    ASSERT_NO_FATAL_FAILURE(
        open(movieOf(vixtest::testStream(vixtest::Recipe::Mpeg1Qcif25), Qcif, QcifHeight, true)));
    EXPECT_EQ(Image->GetFormat(), 201u);
    Image->Detach(); // the stage's texture takes no part here
    Ptr<VideoImage> image;
    image.Adopt(new VideoImage(nullptr, 201, Qcif, QcifHeight, 16, Player.GetPtr()));
    Ptr<Render::RawImage> argb, yuva;
    argb.Adopt(Render::RawImage::Create(Render::Image_B8G8R8A8, 1, {Qcif, QcifHeight}, 0));
    yuva.Adopt(Render::RawImage::Create(Render::Image_Y8_U2_V2_A8, 1, {Qcif, QcifHeight}, 0));
    ASSERT_TRUE(argb && yuva);
    fill(yuva->GetImageData(), 0x55);
    fill(argb->GetImageData(), 0x55);

    EXPECT_TRUE(image->Update(argb->GetImageData())); // a new image shows transparent black
    EXPECT_TRUE(allBytes(planeBytes(argb->GetImageData(), 0), 0));
    Player->ImageNewFlag().store(true);
    EXPECT_TRUE(image->Update(yuva->GetImageData()));
    EXPECT_TRUE(allBytes(planeBytes(yuva->GetImageData(), 0), 16));
    EXPECT_TRUE(allBytes(planeBytes(yuva->GetImageData(), 2), 128));
    EXPECT_TRUE(allBytes(planeBytes(yuva->GetImageData(), 3), 0));

    Player->Play();
    Render::RawImage* targets[] = {argb.GetPtr(), yuva.GetPtr()};
    for (Render::RawImage* target : targets)
    {
        SCOPED_TRACE(target->GetFormat());
        bool copied = false;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!copied && std::chrono::steady_clock::now() < end)
        {
            Player->Decode();
            copied = image->Update(target->GetImageData());
            if (!copied) std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
        ASSERT_TRUE(copied);
        Ticks->Advance(40000);
        const std::vector<uint8_t> first = planeBytes(target->GetImageData(), 0);
        const std::vector<uint8_t> last =
            planeBytes(target->GetImageData(), target->GetFormat() == Render::Image_B8G8R8A8 ? 0 : 3);
        EXPECT_FALSE(allBytes(first, 0x55));
        if (target == yuva.GetPtr())
        {
            // The alpha stream is a gradient from left to right.
            EXPECT_LT(last[0] + 100, int(last[Qcif - 1]));
        }
    }
    EXPECT_TRUE(Player->FramePresentedFlag().load());

    image->Detach();
    fill(yuva->GetImageData(), 0x55);
    Ticks->Advance(400000);
    Player->Decode();
    EXPECT_FALSE(image->Update(yuva->GetImageData())); // no player: nothing written
    EXPECT_TRUE(allBytes(planeBytes(yuva->GetImageData(), 0), 0x55));
}

// Odd sizes: the chroma planes round up, so the library copies every frame instead of refusing the
// planes, and never writes past them (checked by the sanitizer builds).
TEST_F(VideoImageTest, OddSizedMovieFillsPlanesWithChromaRoundedUp)
{
    const vixtest::Bytes stream = withPictureSize(vixtest::makeMpeg1Stream("98x98", 12, "500k"), 99, 99);
    ASSERT_FALSE(stream.empty());
    ASSERT_NO_FATAL_FAILURE(open(movieOf(stream, 99, 99)));
    frame();
    const Render::ImageData& pixels = texturePixels();
    Render::ImagePlane u;
    ASSERT_TRUE(pixels.GetPlane(1, &u));
    EXPECT_EQ(u.Width, 50u);
    EXPECT_EQ(u.Height, 50u);
    Player->Play();
    int shown = 0;
    stepUntil(
        [&]
        {
            if (Player->IsFramePresented())
            {
                EXPECT_EQ(Player->GetFrameInfo()->Width, 99);
            }
            return (Player->IsFramePresented() && ++shown == 6) || Player->GetStatus() >= VideoPlayer_Stopped;
        });
    EXPECT_EQ(shown, 6);
}

} // namespace
