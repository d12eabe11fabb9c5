// Bitmap decoding against plain library loops over the same bytes, measured in the same run:
// - ReaderJpegDecode / PlainJpegDecode: a 1024 x 1024 JPEG through the JPEG reader into a format-1
//   raw image against a bare libjpeg scanline loop (what djpeg does, without writing); goal: the
//   throughput ratio at least 0.9.
// - LosslessArgbDecode / InflateOnly: a 1024 x 1024 premultiplied Argb32 lossless bitmap through the
//   lossless source and the unpremultiply row filter against zlib inflating the same bytes; goal: the
//   time ratio at most 1.5.
// ReaderJpegDecodeNoStore hands its rows to a copy function that stores nothing, as the plain loop does.
// Both reader runs report their heap allocations per decode (a constant: no block per row).
// bench-libs: fx_load render
#include "bench/BenchMain.h"
#include "fx/load/BitmapImages.h"
#include "kernel/MemoryFile.h"
#include "kernel/System.h"
#include "render/image/JPEGFileHandler.h"
#include "render/image/RawImage.h"
#include "tests/kernel/CountingHeap.h"
#include "tests/render/JpegTestSupport.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Render;

namespace
{

constexpr uint32_t Side = 1024;

const std::vector<uint8_t>& jpegBytes()
{
    static const std::vector<uint8_t> bytes = []
    {
        LsTest::RgbPixels p = LsTest::GradientPixels(Side, Side);
        std::mt19937 rng(3);
        for (uint8_t& b : p.Bytes)
            b = uint8_t(b + (rng() & 7));
        return LsTest::EncodeJpeg(p, LsTest::JpegPart::Whole, 85);
    }();
    return bytes;
}

// Premultiplied pixels: an opaque middle, soft edges and transparent corners, as sprite art has.
const std::vector<uint8_t>& argbRaw()
{
    static const std::vector<uint8_t> raw = []
    {
        std::vector<uint8_t> out(size_t(Side) * Side * 4);
        std::mt19937 rng(5);
        for (uint32_t y = 0; y < Side; ++y)
            for (uint32_t x = 0; x < Side; ++x)
            {
                const int dx = int(x) - int(Side / 2), dy = int(y) - int(Side / 2);
                const int d = (dx * dx + dy * dy) / 1024;
                const unsigned a = d < 200 ? 255 : d < 455 ? unsigned(455 - d) : 0;
                uint8_t* p = &out[(size_t(y) * Side + x) * 4];
                p[0] = uint8_t(a);
                p[1] = uint8_t(((x / 4 + (rng() & 3)) & 255) * a / 255);
                p[2] = uint8_t(((y / 4) & 255) * a / 255);
                p[3] = uint8_t(((x + y) / 8 & 255) * a / 255);
            }
        return out;
    }();
    return raw;
}

const std::vector<uint8_t>& argbCompressed()
{
    static const std::vector<uint8_t> bytes = []
    {
        const std::vector<uint8_t>& raw = argbRaw();
        uLongf size = compressBound(uLong(raw.size()));
        std::vector<uint8_t> out(size);
        compress2(out.data(), &size, raw.data(), uLong(raw.size()), 6);
        out.resize(size);
        return out;
    }();
    return bytes;
}

void copyRow(uint8_t* dst, const uint8_t* src, uint64_t bytes, const ImagePalette*, void*)
{
    std::memcpy(dst, src, size_t(bytes));
}

void ReaderJpegDecode(benchmark::State& state)
{
    const std::vector<uint8_t>& bytes = jpegBytes();
    Ptr<RawImage> image;
    image.Adopt(RawImage::Create(Image_R8G8B8A8, 1, {Side, Side}, 0));
    ImageCreateArgs args;
    args.Format = Image_R8G8B8A8;
    int allocs = 0;
    for (auto _ : state)
    {
        LsTest::GlobalHeapCounter counter;
        MemoryFile file(String("bench.jpg"), bytes.data(), int(bytes.size()));
        ImageSource* source = JpegImageFileReader::GetInstance()->Read(&file, args);
        if (!source || !source->Decode(&image->GetImageData(), copyRow, nullptr))
            state.SkipWithError("decode");
        if (source) source->Release();
        allocs = counter.Heap.Allocs;
    }
    state.counters["allocs_per_decode"] = allocs;
    state.SetBytesProcessed(int64_t(state.iterations()) * Side * Side * 4);
}
BENCHMARK(ReaderJpegDecode)->Unit(benchmark::kMillisecond);

void noCopy(uint8_t*, const uint8_t* src, uint64_t, const ImagePalette*, void*)
{
    benchmark::DoNotOptimize(src);
}

// The same decode with rows handed to a copy function that stores nothing: the reader's own cost,
// like the plain loop, which writes no image.
void ReaderJpegDecodeNoStore(benchmark::State& state)
{
    const std::vector<uint8_t>& bytes = jpegBytes();
    Ptr<RawImage> image;
    image.Adopt(RawImage::Create(Image_R8G8B8A8, 1, {Side, Side}, 0));
    ImageCreateArgs args;
    args.Format = Image_R8G8B8A8;
    for (auto _ : state)
    {
        MemoryFile file(String("bench.jpg"), bytes.data(), int(bytes.size()));
        ImageSource* source = JpegImageFileReader::GetInstance()->Read(&file, args);
        if (!source || !source->Decode(&image->GetImageData(), noCopy, nullptr))
            state.SkipWithError("decode");
        if (source) source->Release();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * Side * Side * 4);
}
BENCHMARK(ReaderJpegDecodeNoStore)->Unit(benchmark::kMillisecond);

void PlainJpegDecode(benchmark::State& state)
{
    const std::vector<uint8_t>& bytes = jpegBytes();
    std::vector<uint8_t> row(Side * 3);
    for (auto _ : state)
    {
        jpeg_decompress_struct d;
        jpeg_error_mgr err;
        d.err = jpeg_std_error(&err);
        jpeg_create_decompress(&d);
        jpeg_mem_src(&d, bytes.data(), (unsigned long)bytes.size());
        jpeg_read_header(&d, TRUE);
        d.out_color_space = JCS_RGB;
        jpeg_start_decompress(&d);
        while (d.output_scanline < d.output_height)
        {
            JSAMPROW r = row.data();
            jpeg_read_scanlines(&d, &r, 1);
            benchmark::DoNotOptimize(row.data());
        }
        jpeg_finish_decompress(&d);
        jpeg_destroy_decompress(&d);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * Side * Side * 4);
}
BENCHMARK(PlainJpegDecode)->Unit(benchmark::kMillisecond);

void LosslessArgbDecode(benchmark::State& state)
{
    const std::vector<uint8_t>& bytes = argbCompressed();
    Ptr<Fx::ZlibSupport> zlib;
    zlib.Adopt(new Fx::ZlibSupport());
    Ptr<RawImage> image;
    image.Adopt(RawImage::Create(Image_R8G8B8A8, 1, {Side, Side}, 0));
    int allocs = 0;
    for (auto _ : state)
    {
        MemoryFile file(String("bench.swf"), bytes.data(), int(bytes.size()));
        Ptr<Fx::LosslessFileImageSource> source;
        source.Adopt(new Fx::LosslessFileImageSource(
            zlib.GetPtr(), &file, {Side, Side}, Fx::LosslessKind::Argb32, Image_R8G8B8A8, 0, bytes.size()));
        LsTest::GlobalHeapCounter counter;
        if (!source->Decode(&image->GetImageData(), copyRow, nullptr)) state.SkipWithError("decode");
        allocs = counter.Heap.Allocs;
    }
    state.counters["allocs_per_decode"] = allocs;
    state.SetBytesProcessed(int64_t(state.iterations()) * Side * Side * 4);
}
BENCHMARK(LosslessArgbDecode)->Unit(benchmark::kMillisecond);

void InflateOnly(benchmark::State& state)
{
    const std::vector<uint8_t>& bytes = argbCompressed();
    std::vector<uint8_t> out(size_t(Side) * Side * 4);
    for (auto _ : state)
    {
        uLongf size = uLongf(out.size());
        if (uncompress(out.data(), &size, bytes.data(), uLong(bytes.size())) != Z_OK)
            state.SkipWithError("inflate");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * Side * Side * 4);
}
BENCHMARK(InflateOnly)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return LsBench::RunWithKernel(argc, argv);
}
