// Arbitrary bytes through the loader's movie-data entry and the frame loop, on this thread: every tag
// loader of the table runs over whatever the bytes hold, with the image readers and the video state
// (DefineVideoStream bodies) installed. A load that starts
// must end in a final state; nothing may read out of bounds, hang or leak.
#include "fx/load/ImageCreator.h"
#include "fx/load/LoadProcess.h"
#include "fx/load/ZlibSupport.h"
#include "fx/media/video/VideoState.h"
#include "tests/fx/fuzz/FuzzHeap.h"

#include <cstdlib>

using namespace Lodestone;
using namespace Lodestone::Fx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    LsFuzz::StartHeap();
    if (size > (1u << 20)) return 0;
    Ptr<ZlibSupport> zlib;
    zlib.Adopt(new ZlibSupport());
    Loader loader(nullptr, zlib.GetPtr());
    loader.SetLog(nullptr);
    Ptr<ImageFileHandlerRegistry> readers;
    readers.Adopt(ImageFileHandlerRegistry::CreateDefault());
    loader.SetState(State_ImageFileHandlerRegistry, readers.GetPtr());
    Ptr<Video::VideoState> video;
    video.Adopt(new Video::VideoState(Video::VideoSupportPair(), 3, false));
    loader.SetState(State_Video, video.GetPtr());
    Ptr<LoadStates> states;
    states.Adopt(new LoadStates(loader.GetLoaderImpl()));
    Ptr<MovieData> movie;
    movie.Adopt(loader.GetLoaderImpl()->CreateMovieDataFromMemory(states.GetPtr(), data, uint32_t(size), 0));
    if (movie)
    {
        MovieDataContent* content = movie->GetContent();
        if (content->GetLoadState() < MovieDataContent::LoadState_Finished) std::abort();
        for (uint32_t i = 0; i < content->GetFrameArraySize(); ++i)
        {
            const FrameTagList tags = content->GetFrameTags(i);
            for (uint32_t t = 0; t < tags.TagCount; ++t)
                if (!tags.pTagArray[t]) std::abort();
        }
        uint32_t scenes = 0;
        content->GetScenes(&scenes);
        uint32_t frame = 0;
        movie->GetFrameNumber("1", &frame, true);
    }
    return 0;
}
