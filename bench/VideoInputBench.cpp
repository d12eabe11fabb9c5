// The video glue's input and sound paths against their plain baselines in the same run:
// - the threaded reader over a 64 MB file in 64 KB reads (queue, reader thread, polled status) against
//   pread of the same ranges; goal <= 1.2x (wall time: the work is on the reader thread);
// - GetPCMData of 6-channel float (feeder passes and interleaving) against memcpy of its bytes;
//   goal <= 2x.
// bench-libs: fx_media_video fx_load fx_media_sound fx render kernel port_audio
#include "bench/BenchMain.h"
#include "fx/media/video/VideoFileReader.h"
#include "fx/media/video/VideoSound.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace
{

using namespace Lodestone;
using namespace Lodestone::Fx::Video;

constexpr int64_t FileBytes = int64_t(64) << 20;
constexpr int64_t ChunkBytes = 64 << 10;

std::string FolderPath;
std::string MoviePath;

bool MakeFile()
{
    FolderPath = (std::filesystem::temp_directory_path() / "ls-video-input-XXXXXX").string();
    if (!mkdtemp(FolderPath.data())) return false;
    MoviePath = FolderPath + "/movie.vxm";
    std::vector<uint8_t> chunk(static_cast<size_t>(ChunkBytes));
    for (size_t i = 0; i < chunk.size(); i++)
        chunk[i] = uint8_t(i * 31);
    std::FILE* f = std::fopen(MoviePath.c_str(), "wb");
    if (!f) return false;
    for (int64_t at = 0; at < FileBytes; at += ChunkBytes)
        std::fwrite(chunk.data(), 1, chunk.size(), f);
    std::fclose(f);
    return true;
}

void RemoveFile()
{
    std::filesystem::remove_all(FolderPath);
}

// Threaded (argument 1) or direct (0: the file objects' own cost, without the queue and thread).
void BM_VideoReader(benchmark::State& state)
{
    Ptr<VideoReaderFactory> factory;
    if (state.range(0))
        factory.Adopt(new ThreadedVideoReaderFactory(nullptr, nullptr));
    else
        factory.Adopt(new DirectVideoReaderFactory(nullptr, nullptr));
    Ptr<VideoFileReader> reader;
    reader.Adopt(factory->CreateReader());
    VixMvFileReaderInterface* io = reader->GetInterface();
    io->Open(MoviePath.c_str());
    while (io->GetOpenStatus() == VIXMV_FILE_BUSY)
        std::this_thread::yield();
    std::vector<uint8_t> buffer(static_cast<size_t>(ChunkBytes));
    for (auto _ : state)
    {
        io->Seek(0, 0);
        for (int64_t at = 0; at < FileBytes; at += ChunkBytes)
        {
            io->Read(buffer.data(), ChunkBytes);
            while (io->GetReadStatus() == VIXMV_FILE_BUSY)
                std::this_thread::yield();
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    io->Close();
    while (io->GetCloseStatus() == VIXMV_FILE_BUSY)
        std::this_thread::yield();
    state.SetBytesProcessed(state.iterations() * FileBytes);
}
BENCHMARK(BM_VideoReader)->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Pread(benchmark::State& state)
{
    int fd = ::open(MoviePath.c_str(), O_RDONLY);
    std::vector<uint8_t> buffer(static_cast<size_t>(ChunkBytes));
    for (auto _ : state)
    {
        for (int64_t at = 0; at < FileBytes; at += ChunkBytes)
            benchmark::DoNotOptimize(::pread(fd, buffer.data(), size_t(ChunkBytes), at));
        benchmark::DoNotOptimize(buffer.data());
    }
    ::close(fd);
    state.SetBytesProcessed(state.iterations() * FileBytes);
}
BENCHMARK(BM_Pread)->UseRealTime()->Unit(benchmark::kMillisecond);

constexpr int32_t PcmChannels = 6;
constexpr uint32_t PcmFrames = 4800; // one 100 ms pull at 48 kHz: two feeder passes
constexpr uint32_t PcmBytes = PcmFrames * PcmChannels * 4;

// The easy player's PCM request zero-fills its buffers before it writes them: so does this one.
int32_t FillFeed(VixMvEasyPlayer*, int32_t channels, float** buffers, int32_t frames)
{
    for (int32_t c = 0; c < channels; c++)
        std::memset(buffers[c], 0, size_t(frames) * 4);
    return frames;
}

void BM_GetPCMData6Channels(benchmark::State& state)
{
    Ptr<VideoSoundSystem> system;
    system.Adopt(new VideoSoundSystem(nullptr, nullptr));
    Ptr<VideoSound> sound;
    sound.Adopt(system->CreateSound());
    Ptr<VideoSoundOutput> output;
    output.Adopt(new VideoSoundOutput(sound.GetPtr()));
    output->Create(nullptr, PcmChannels, 48000);
    output->SetFloatCallback(&FillFeed, nullptr, 0);
    output->Start();
    std::vector<uint8_t> out(PcmBytes);
    for (auto _ : state)
        benchmark::DoNotOptimize(sound->GetPCMData(out.data(), PcmBytes));
    output->Stop();
    state.SetBytesProcessed(state.iterations() * PcmBytes);
}
BENCHMARK(BM_GetPCMData6Channels);

void BM_MemcpyPCMBytes(benchmark::State& state)
{
    std::vector<uint8_t> in(PcmBytes, 1), out(PcmBytes);
    for (auto _ : state)
    {
        std::memcpy(out.data(), in.data(), PcmBytes);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * PcmBytes);
}
BENCHMARK(BM_MemcpyPCMBytes);

} // namespace

int main(int argc, char** argv)
{
    return LsBench::RunWithKernel(argc, argv, MakeFile, RemoveFile);
}
