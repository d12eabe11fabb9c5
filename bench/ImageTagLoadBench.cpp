// bench-libs: fx_load fx kernel jpeg
// Image tag loading, as ratios from one run. A file of 500 image tags of 64x64 pixels (lossless with
// alpha, JPEG with its own tables, JPEG with alpha, in turn) is loaded through the frame loop:
// - with the bitmap loaders and the image readers installed: sources made, the pixels never decoded;
// - with the same tags' loaders doing nothing (the frame loop skips the bodies): /0;
// - with loaders that only copy each tag's body out of the file once, the least a loader keeping the
//   data can do: /2.
// Ratios = BM_ImageTags/1 time / BM_ImageTags/0 time (goal <= 1.2), and /1 against /2. The second
// argument is where the movie comes from: 0 a file in memory, 1 a file on disk in a temp folder opened
// by the loader's normal file opener (the real use), each with its own baselines. The counter
// "read_per_byte" (memory only) is the bytes read from the file per byte of the file;
// "copied_per_byte" the bytes the made images hold per byte of the file: the tag data is copied into
// them at most once.
#include "bench/BenchMain.h"
#include "fx/load/BitmapImages.h"
#include "fx/load/BitmapTags.h"
#include "fx/load/ImageCreator.h"
#include "fx/load/ImageResource.h"
#include "fx/load/LoadProcess.h"
#include "fx/load/TagLoaders.h"
#include "fx/load/ZlibSupport.h"
#include "kernel/MemoryFile.h"
#include "render/image/JPEGFileHandler.h"

#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;

namespace
{

constexpr uint32_t Side = 64;
constexpr uint32_t TagCount = 500;

void Put16(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v)
{
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

void PutTag(std::vector<uint8_t>& out, uint32_t code, const std::vector<uint8_t>& body)
{
    Put16(out, (code << 6) | 0x3F);
    Put32(out, uint32_t(body.size()));
    out.insert(out.end(), body.begin(), body.end());
}

std::vector<uint8_t> Deflate(const std::vector<uint8_t>& bytes)
{
    uLongf size = compressBound(uLong(bytes.size()));
    std::vector<uint8_t> packed(size);
    compress2(packed.data(), &size, bytes.data(), uLong(bytes.size()), 6);
    packed.resize(size);
    return packed;
}

std::vector<uint8_t> EncodeJpeg(uint32_t seed)
{
    std::vector<uint8_t> rgb(Side * Side * 3);
    for (uint32_t i = 0; i < rgb.size(); ++i)
        rgb[i] = uint8_t(i * seed + (i >> 7));
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = Side;
    c.image_height = Side;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height)
    {
        JSAMPROW row = &rgb[size_t(c.next_scanline) * Side * 3];
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    std::vector<uint8_t> bytes(out, out + size);
    jpeg_destroy_compress(&c);
    std::free(out);
    return bytes;
}

// The header of an FWS file (frame size, rate, one frame), its tags, then ShowFrame and End.
std::vector<uint8_t> MakeMovie()
{
    std::vector<uint8_t> tags;
    std::vector<uint8_t> argb(Side * Side * 4);
    for (uint32_t i = 0; i < argb.size(); ++i)
        argb[i] = (i & 3) == 0 ? 255 : uint8_t(i * 13 + (i >> 9));
    const std::vector<uint8_t> lossless = Deflate(argb);
    const std::vector<uint8_t> jpeg = EncodeJpeg(7);
    const std::vector<uint8_t> alpha = Deflate(std::vector<uint8_t>(Side * Side, 0xC0));
    for (uint32_t i = 0; i < TagCount; ++i)
    {
        std::vector<uint8_t> body;
        Put16(body, i + 1);
        switch (i % 3)
        {
        case 0:
            body.push_back(5);
            Put16(body, Side);
            Put16(body, Side);
            body.insert(body.end(), lossless.begin(), lossless.end());
            PutTag(tags, 36, body);
            break;
        case 1:
            body.insert(body.end(), jpeg.begin(), jpeg.end());
            PutTag(tags, 21, body);
            break;
        default:
            Put32(body, uint32_t(jpeg.size()));
            body.insert(body.end(), jpeg.begin(), jpeg.end());
            body.insert(body.end(), alpha.begin(), alpha.end());
            PutTag(tags, 35, body);
            break;
        }
    }
    Put16(tags, 1 << 6);
    Put16(tags, 0);
    // The frame rectangle, 24 frames a second, one frame.
    const uint8_t header[] = {'F',  'W',  'S',  10,   0,    0,    0,    0,    0x50,
                              0x00, 0x02, 0x58, 0x00, 0x00, 0x00, 0x18, 0x01, 0x00};
    std::vector<uint8_t> file(sizeof header + tags.size());
    std::memcpy(file.data(), header, sizeof header);
    std::memcpy(file.data() + sizeof header, tags.data(), tags.size());
    const uint32_t length = uint32_t(file.size());
    for (int k = 0; k < 4; ++k)
        file[4 + k] = uint8_t(length >> (8 * k));
    return file;
}

const std::vector<uint8_t>& Movie()
{
    static const std::vector<uint8_t> movie = MakeMovie();
    return movie;
}

uint64_t gBytesRead = 0;

class CountingFile final : public MemoryFile
{
public:
    using MemoryFile::MemoryFile;
    int Read(uint8_t* buffer, int numBytes) override
    {
        const int n = MemoryFile::Read(buffer, numBytes);
        if (n > 0) gBytesRead += uint64_t(n);
        return n;
    }
};

class BenchOpener final : public FileOpener
{
public:
    File* OpenFile(const char*, int, int) override
    {
        return new CountingFile(String("bench.swf"), Movie().data(), int(Movie().size()));
    }
    int64_t GetFileModifyTime(const char*) override { return 0; }
};

// The movie written into a temp folder, removed at the end.
struct DiskMovie
{
    std::filesystem::path Folder, Path;
    DiskMovie()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "ls-imagetag-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) return;
        Folder = pattern;
        Path = Folder / "bench.swf";
        std::ofstream out(Path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(Movie().data()), std::streamsize(Movie().size()));
        if (!out) Path.clear();
    }
    ~DiskMovie()
    {
        if (!Folder.empty()) std::filesystem::remove_all(Folder);
    }
};

constexpr uint32_t ImageCodes[] = {20, 21, 35, 36, 90, 6};

void CopyOnlyLoader(LoadProcess* process, const TagInfo&)
{
    ArrayPOD<uint8_t> bytes;
    process->GetStream()->ReadTagRest(&bytes);
    benchmark::DoNotOptimize(bytes.GetDataPtr());
}

// The encoded bytes the images of a load keep.
uint64_t KeptBytes(MovieData* data)
{
    uint64_t kept = 0;
    for (uint32_t id = 1; id <= TagCount; ++id)
    {
        ResourceHandle handle;
        if (!data->GetContent()->GetResourceHandle(id, &handle)) continue;
        Resource* r = handle.GetResourcePtr();
        if (!IsImageResource(r)) continue;
        Render::Image* image = static_cast<ImageResource*>(r)->GetImage();
        if (auto* memory = dynamic_cast<Render::MemoryBufferImageSource*>(image))
            kept += memory->GetFileDataSize();
        else if (auto* alpha = dynamic_cast<JpegAlphaImage*>(image))
            kept += alpha->GetDataSize();
    }
    return kept;
}

void BM_ImageTags(benchmark::State& state)
{
    const bool real = state.range(0) == 1;
    const bool disk = state.range(1) == 1;
    DiskMovie onDisk;
    if (disk && onDisk.Path.empty())
    {
        state.SkipWithError("the movie could not be written to a temp folder");
        return;
    }
    const std::string url = disk ? onDisk.Path.string() : std::string("bench.swf");
    TagLoaderFunction saved[std::size(ImageCodes)];
    for (size_t i = 0; i < std::size(ImageCodes); ++i)
    {
        saved[i] = GetTagLoader(ImageCodes[i]);
        if (!real) RegisterTagLoader(ImageCodes[i], state.range(0) == 0 ? Fx_NullTagLoader : CopyOnlyLoader);
    }
    Ptr<ZlibSupport> zlib;
    zlib.Adopt(new ZlibSupport());
    Ptr<FileOpener> opener;
    opener.Adopt(disk ? new FileOpener() : new BenchOpener());
    Ptr<ImageFileHandlerRegistry> readers;
    readers.Adopt(ImageFileHandlerRegistry::CreateDefault());
    Loader loader(opener.GetPtr(), zlib.GetPtr());
    loader.SetLog(nullptr);
    loader.SetState(State_ImageFileHandlerRegistry, readers.GetPtr());
    Ptr<LoadStates> states;
    states.Adopt(new LoadStates(loader.GetLoaderImpl()));
    gBytesRead = 0;
    uint64_t images = 0, kept = 0;
    for (auto _ : state)
    {
        Ptr<MovieData> data;
        data.Adopt(loader.GetLoaderImpl()->CreateMovieData(
            states.GetPtr(), URLLocationInfo(URLLocationInfo::Location_LoadMovie, url.c_str()), 0));
        ResourceHandle handle;
        images += data && data->GetContent()->GetResourceHandle(TagCount, &handle);
        state.PauseTiming();
        if (data) kept += KeptBytes(data.GetPtr());
        data.Clear();
        state.ResumeTiming();
    }
    for (size_t i = 0; i < std::size(ImageCodes); ++i)
        RegisterTagLoader(ImageCodes[i], saved[i]);
    if (real && images != uint64_t(state.iterations())) state.SkipWithError("an image was not made");
    if (!disk)
        state.counters["read_per_byte"] =
            double(gBytesRead) / (double(state.iterations()) * double(Movie().size()));
    state.counters["copied_per_byte"] = double(kept) / (double(state.iterations()) * double(Movie().size()));
    const std::string kind = real                  ? "bitmap loaders"
                             : state.range(0) == 0 ? "null loaders"
                                                   : "copy-only loaders";
    state.SetLabel(kind + (disk ? ", file on disk" : ", file in memory"));
}
BENCHMARK(BM_ImageTags)->ArgsProduct({{0, 1, 2}, {0, 1}})->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    return LsBench::RunWithKernel(argc, argv);
}
