#pragma once
// SWF movie sound: the readers that turn DefineSound bodies and stream-sound blocks into sample data,
// the stream-sound definition of a timeline, and the starts of event sounds by frame actions and
// buttons.
//
// Threading: the readers run on the loading thread; ProcessFrame and the starts on the main thread
// while the movie advances. A stream block is written under the block data's lock.
// Ownership: sample data, holders and stream definitions are counted (single-thread counts).
// Errors: a body shorter than its header claims keeps what it holds and logs a load error naming the
// tag; nothing is read past a tag's end.
#include "fx/load/ButtonDef.h"
#include "fx/load/MovieData.h"
#include "fx/media/SoundChannel.h"
#include "fx/media/sound/SampleData.h"
#include "fx/media/sound/SoundDataHolder.h"
#include "kernel/Array.h"

#include <cstdint>

namespace Lodestone::Fx
{

class LoadProcess;
class Stream;
class DisplayObject;
class MovieImpl;
class Sprite;

// Hz of the 2-bit rate codes.
inline constexpr uint32_t SwfSoundRates[4] = {5512, 11025, 22050, 44100};

// Sample-data format flags of a SWF sound description.
uint32_t SwfSoundFormat(uint32_t compression, bool is16Bit, bool stereo);

// The SOUNDINFO record.
struct SoundPlayInfo
{
    struct EnvelopePoint
    {
        uint32_t Position = 0; // samples at 44.1 kHz
        uint16_t Left = 0;
        uint16_t Right = 0;
    };

    uint8_t SyncNoMultiple = 0;
    uint8_t SyncStop = 0;
    uint8_t HasEnvelope = 0;
    uint8_t HasLoops = 0;
    uint8_t HasOutPoint = 0;
    uint8_t HasInPoint = 0;
    uint32_t InPoint = 0;
    uint32_t OutPoint = 0;
    uint16_t LoopCount = 0;
    ArrayPOD<EnvelopePoint> Envelope;

    // process gives the parse trace and the tag's end (may be null for a bare stream).
    static void Read(SoundPlayInfo* info, Stream* stream, LoadProcess* process = nullptr);
};

// The stream sound of one timeline: its head, the frame range of its blocks and the block data.
class SoundStreamDef : public SoundStreamRecord
{
public:
    SoundStreamDef() = default;
    ~SoundStreamDef() override;

    uint32_t PlaybackRate = 0;
    uint32_t Playback16Bit = 0;
    uint32_t PlaybackStereo = 0;
    uint32_t Compression = 0;
    uint32_t StreamRate = 0;
    uint32_t Stream16Bit = 0;
    uint32_t StreamStereo = 0;
    uint32_t SamplesPerBlock = 0;
    uint32_t LatencySeek = 0;
    uint32_t StartFrame = 0;
    uint32_t EndFrame = 0;
    Ptr<SoundDataHolder> pHolder;
    Ptr<Sound::BlockSampleData> pBlocks; // the holder's data, which the blocks are appended to

    static void ReadHead(SoundStreamDef* def, Stream* stream, LoadProcess* process = nullptr);
    static void ReadBlock(SoundStreamDef* def, LoadProcess* process);

    // Keeps the stream's channel of sprite in step with frame; false when a needed channel did not
    // start.
    bool ProcessFrame(uint32_t frame, InteractiveObject* sprite, MovieImpl* movie) override;
};

// Reads a DefineSound body after its id; null only when no buffer could be made.
Sound::MemorySampleData* ReadDefineSoundData(LoadProcess* process, uint32_t soundId);

// Decodes `frames` frames of SWF ADPCM (code bits 2-5) from src, starting bitOffset bits into it and
// never reading past srcBytes; writes frames x channels 16-bit samples.
void DecodeSwfAdpcm(int16_t* dst, const uint8_t* src, uint64_t srcBytes, uint32_t bitOffset, uint32_t bits,
                    uint64_t frames, bool stereo);
// The frames a body of srcBytes (from bitOffset) holds; at most `frames`.
uint64_t SwfAdpcmFramesIn(uint64_t srcBytes, uint32_t bitOffset, uint32_t bits, uint64_t frames, bool stereo);

// n body bytes to dst: 16-bit little-endian samples (an odd last byte copied), 8-bit PCM made signed,
// other 8-bit data copied.
void ReadSwfPcmData(const uint8_t* src, uint64_t n, uint8_t* dst, bool is16Bit, uint32_t compression);
void ReadSwfPcmData(Stream* stream, uint64_t n, uint8_t* dst, bool is16Bit, uint32_t compression);

// One sound start of a StartSound tag or a button transition.
class StartSoundDef
{
public:
    ResourceHandle Handle;
    SoundPlayInfo PlayInfo;
    uint16_t SoundId = 0;

    void Execute(DisplayObject* object);
};

class StartSoundTag final : public TimelineTag
{
public:
    StartSoundDef Def;

    uint32_t GetTagCode() const override { return 15; }
    void Execute(TimelineContainer* container) override;
};

// The four transition sounds of a button.
class SwfButtonSoundDef final : public ButtonSoundDef
{
public:
    StartSoundDef Sounds[4];

    void Play(int transition, InteractiveObject* button) override;
};

} // namespace Lodestone::Fx
