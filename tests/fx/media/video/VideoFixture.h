// Test set-ups shared by the video glue's tests.
#pragma once

#include "fx/core/MovieImpl.h"
#include "fx/load/LoadStates.h"
#include "fx/media/video/VideoClock.h"
#include "fx/media/video/VideoState.h"
#include "render/TextureManager.h"
#include "tests/fx/core/support/PlayedMovie.h"
#include "tests/kernel/KernelFixture.h"
#include "tests/vix/easy/EasyRig.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace Lodestone::Fx::Video
{

// A played movie with a file opener and a synchronous video state on a manual clock (a million ticks
// a second) whose images go to the given textures: video run through a real movie.
struct VideoMovieRig
{
    // Fatal failure when the movie does not start.
    void StartVideoMovie(Render::TextureManager* textures)
    {
        Played = std::make_unique<FakeCore::PlayedMovie>();
        ASSERT_TRUE(Played->Start(FakeCore::MovingSprites(0, 0)));
        Movie = Played->Movie;
        Ptr<FileOpener> opener;
        opener.Adopt(new FileOpener());
        Movie->SetState(State_FileOpener, opener.GetPtr());
        Ticks.Adopt(new VideoManualTickSource(1000000));
        State.Adopt(new VideoState(VideoSupportPair{}, 3, true, VideoState::Decoding::Synchronous));
        State->SetTickSource(Ticks.GetPtr());
        State->SetTextureManager(textures);
        Movie->SetState(State_Video, State.GetPtr());
    }

    std::unique_ptr<FakeCore::PlayedMovie> Played;
    MovieImpl* Movie = nullptr;
    Ptr<VideoManualTickSource> Ticks;
    Ptr<VideoState> State;
};

// Players made straight from a video state (threaded decoding) on a manual clock, with the library's
// own decode of the test stream to compare against. TearDown is the kernel's: fixtures clear these
// members in their own order first.
class VideoPlayerFixture : public LsTest::KernelFixture
{
protected:
    void SetUp() override
    {
        // The library's own decode, taken before the video library is set up.
        Expected = &vixtest::expectedPlanes();
        ASSERT_FALSE(Expected->empty());
        KernelFixture::SetUp();
        Opener.Adopt(new FileOpener());
        Ticks.Adopt(new VideoManualTickSource(1000000));
        State.Adopt(new VideoState(VideoSupportPair{}, 3, true));
        State->SetTickSource(Ticks.GetPtr());
    }

    const std::vector<uint8_t>* Expected = nullptr;
    vixtest::TempFolder Folder;
    Ptr<FileOpener> Opener;
    Ptr<VideoManualTickSource> Ticks;
    Ptr<VideoState> State;
};

} // namespace Lodestone::Fx::Video
