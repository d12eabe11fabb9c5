// Decoding a 2048 x 2048 RGBA PNG (no gAMA) into a raw image against libpng's simplified reader on the
// same bytes, measured in the same run. Compare as a throughput ratio:
// - RendererDecode / SimplifiedDecode: goal at least 0.9.
// RendererDecode also reports its heap allocations per decode (a constant: no block per row).
// bench-libs: render
#include "bench/BenchMain.h"
#include "kernel/MemoryFile.h"
#include "kernel/System.h"
#include "render/image/PNGFileHandler.h"
#include "render/image/RawImage.h"
#include "tests/kernel/CountingHeap.h"

#include <benchmark/benchmark.h>
#include <png.h>

#include <cstring>
#include <random>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Render;

namespace
{

// Each decoded picture is 2048 * 2048 * 4 = 16,777,216 bytes.
constexpr uint32_t Side = 2048;

// libpng's write callback: adds each chunk to the vector that png_set_write_fn registered as the
// I/O pointer.
void append(png_structp png, png_bytep data, png_size_t n)
{
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}

// Smooth gradients with noise, compressing about as well as game art does.
const std::vector<uint8_t>& picture()
{
    // Encoded once, on the first call. Both benchmarks call this before their loops, so they read
    // the same bytes and encoding is never timed.
    static const std::vector<uint8_t> bytes = []
    {
        std::vector<uint8_t> out;
        // The fixed seed gives the same noise, and so the same pixels, in every run.
        std::mt19937 rng(7);
        std::vector<uint8_t> row(Side * 4);
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        png_set_write_fn(png, &out, append, nullptr);
        png_set_IHDR(png, info, Side, Side, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (uint32_t y = 0; y < Side; ++y)
        {
            for (uint32_t x = 0; x < Side; ++x)
            {
                // x / 8 climbs from 0 to 255 across the row and the noise adds 0 to 3, so the
                // right edge can wrap: 255 + 3 is stored as 2.
                row[x * 4] = uint8_t(x / 8 + (rng() & 3));
                row[x * 4 + 1] = uint8_t(y / 8 + (rng() & 3));
                row[x * 4 + 2] = uint8_t((x + y) / 16);
                // Alpha is 254 or 255: nearly opaque, yet not constant.
                row[x * 4 + 3] = uint8_t(255 - (rng() & 1));
            }
            png_write_row(png, row.data());
        }
        png_write_end(png, nullptr);
        png_destroy_write_struct(&png, &info);
        return out;
    }();
    return bytes;
}

// Row callback for Decode. Source and target are both RGBA with 8 bits per channel, so a row is
// copied unchanged and the palette is not needed.
void copyRow(uint8_t* dst, const uint8_t* src, uint64_t bytes, const ImagePalette*, void*)
{
    std::memcpy(dst, src, size_t(bytes));
}

void RendererDecode(benchmark::State& state)
{
    const std::vector<uint8_t>& bytes = picture();
    Ptr<RawImage> image;
    // Created outside the loop, so the target's memory is neither timed nor counted.
    image.Adopt(RawImage::Create(Image_R8G8B8A8, 1, {Side, Side}, 0));
    int allocs = 0;
    for (auto _ : state)
    {
        // Made anew for each decode and read before it goes out of scope, so the reported count is
        // that of the last decode, not a sum.
        LsTest::GlobalHeapCounter counter;
        MemoryFile file(String("bench.png"), bytes.data(), int(bytes.size()));
        PNGReader* reader = PNGImageFileReader::GetInstance()->CreateReader(&file);
        if (!reader || !reader->Decode(Image_R8G8B8A8, &image->GetImageData(), copyRow, nullptr))
            state.SkipWithError("decode failed");
        delete reader;
        allocs = counter.Heap.Allocs;
    }
    state.counters["allocs_per_decode"] = allocs;
    // Throughput is in decoded pixel bytes, not compressed ones, in both benchmarks.
    state.SetBytesProcessed(int64_t(state.iterations()) * Side * Side * 4);
}
BENCHMARK(RendererDecode)->Unit(benchmark::kMillisecond);

void SimplifiedDecode(benchmark::State& state)
{
    const std::vector<uint8_t>& bytes = picture();
    // Reused by every iteration, like the image in RendererDecode.
    std::vector<uint8_t> pixels(size_t(Side) * Side * 4);
    for (auto _ : state)
    {
        // libpng needs the struct zeroed and its version set before the read begins.
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
            state.SkipWithError("begin");
        // Set between the two calls because the first fills in the file's own format and the
        // second converts to the one requested. The stride of 0 passed there means tightly packed
        // rows.
        image.format = PNG_FORMAT_RGBA;
        if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) state.SkipWithError("finish");
        benchmark::DoNotOptimize(pixels.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * Side * Side * 4);
}
BENCHMARK(SimplifiedDecode)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return LsBench::RunWithKernel(argc, argv);
}
