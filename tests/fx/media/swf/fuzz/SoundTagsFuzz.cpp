// Fuzzed bodies of the sound tags through the audio state's reader in a written movie: the first
// byte picks the renderer's capability bits, then records of {tag choice, 16-bit length, body}. The
// movie's resources are bound and each StartSound of its frame is read back; nothing may read out of
// bounds, hang or leak.
#include "fx/load/LoadProcess.h"
#include "fx/load/MovieDef.h"
#include "fx/load/States.h"
#include "fx/load/ZlibSupport.h"
#include "fx/media/swf/SoundTagReader.h"
#include "fx/media/swf/SwfSound.h"
#include "tests/fx/fuzz/FuzzHeap.h"
#include "tests/fx/load/SwfWriter.h"
#include "tests/fx/media/swf/SoundRecorders.h"

#include <cstdlib>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    LsFuzz::StartHeap();
    if (size < 1 || size > (1u << 18)) return 0;
    static const uint32_t codes[] = {14, 15, 17, 18, 45, 19, 1006, 1007};
    LsTest::SwfWriter tags;
    std::vector<LsTest::ButtonRecordLayout> records(1);
    tags.DefineButton2(20, false, records);
    for (size_t at = 1; at + 3 <= size;)
    {
        const uint32_t code = codes[data[at] % 8];
        const size_t n = std::min<size_t>(size_t(data[at + 1]) | size_t(data[at + 2]) << 8, size - at - 3);
        tags.Tag(code, std::vector<uint8_t>(data + at + 3, data + at + 3 + n), true);
        at += 3 + n;
    }
    tags.ShowFrame().End();
    const std::vector<uint8_t> file = LsTest::BuildMovie(LsTest::MovieLayout(), tags.Data);

    Ptr<SwfSoundTest::RecordingRenderer> renderer;
    renderer.Adopt(new SwfSoundTest::RecordingRenderer);
    renderer->Caps = data[0] & 0x5;
    Ptr<SwfSoundTagReader> reader;
    reader.Adopt(new SwfSoundTagReader);
    Ptr<AudioState> audio;
    audio.Adopt(new AudioState(renderer.GetPtr(), reader.GetPtr()));
    Ptr<ZlibSupport> zlib;
    zlib.Adopt(new ZlibSupport());
    Loader loader(nullptr, zlib.GetPtr());
    loader.SetLog(nullptr);
    loader.SetState(State_Audio, audio.GetPtr());
    Ptr<LoadStates> states;
    states.Adopt(new LoadStates(loader.GetLoaderImpl()));
    Ptr<MovieDef> def;
    def.Adopt(loader.GetLoaderImpl()->CreateMovieFromMemory(states.GetPtr(), file.data(), uint32_t(file.size()),
                                                            Loader::LoadWaitCompletion));
    if (!def) return 0;
    const FrameTagList frame = def->GetContent()->GetFrameTags(0);
    for (uint32_t i = 0; i < frame.TagCount; ++i)
        if (frame.pTagArray[i]->GetTagCode() == 15)
        {
            const auto* start = static_cast<StartSoundTag*>(frame.pTagArray[i]);
            if (start->Def.PlayInfo.Envelope.GetSize() > 255) std::abort();
        }
    return 0;
}
