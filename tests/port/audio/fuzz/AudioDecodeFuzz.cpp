// Untrusted sound data through every decoder: open, decode to the end, seek back and read again.
#include "port/audio/Decoder.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using namespace port::audio;

// The sound-file library leaks the Vorbis header block when an Ogg stream's headers are malformed (its
// error path skips vorbis_info_clear); not ours to free.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:vorbis_info_init\n";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const RawPcmInfo raw{static_cast<PcmFormat>(size % 3), static_cast<int>(size % 8) + 1, 22050};
    for (Container c : {Container::Auto, Container::Mpeg, Container::Sndfile, Container::RawPcm})
    {
        std::string error;
        auto decoder = Decoder::openMemory(data, size, c, &raw, &error);
        if (!decoder) continue;
        std::vector<float> frames;
        decodeAll(*decoder, &frames, &error);
        if (decoder->seek(1))
        {
            // One frame holds every channel the file declares (the mixer refuses more than it takes).
            std::vector<float> frame(static_cast<size_t>(decoder->channels()));
            decoder->read(frame.data(), 1);
        }
    }
    return 0;
}
