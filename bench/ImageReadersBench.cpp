// Image readers, resampling and gradient pictures against plain baselines, measured in the same run:
// - ReadJpegRgba / LibjpegRgba (baseline and progressive 2048 x 2048): the reader's ReadImage into an
//   RGBA image against libjpeg-turbo decoding the same bytes to JCS_EXT_RGBA; goal: at most 1.10x.
// - ReadPngRgba / LibpngSimplified: a 2048 x 2048 PNG through ReadImage into RGBA against libpng's
//   simplified reader; goal: at most 1.05x.
// - ReadDds32 / ReadSif against MemcpyBytes: 2048 x 2048 32-bit DDS (channels reordered by its masks)
//   and SIF decodes against a copy of their bytes; goals: at most 3x and 1.2x.
// - ResampleFrom / ResizeBilinear: a 2048 x 2048 RGBA plane to 1024 x 1024; goal: at most 0.7x.
// - RadialGradientDecode / PlainRampLoop: a 256 x 256 radial picture against a loop writing the same
//   ramp entries row by row; goal: at most 1.5x.
// bench-libs: render
#include "bench/BenchMain.h"
#include "kernel/MemoryFile.h"
#include "render/image/DDSFileHandler.h"
#include "render/image/GradientImage.h"
#include "render/image/ImageResize.h"
#include "render/image/JPEGFileHandler.h"
#include "render/image/PNGFileHandler.h"
#include "render/image/RawImage.h"
#include "render/image/SIFFileHandler.h"
#include "tests/render/JpegTestSupport.h"
#include "tests/render/support/ImageFileWriters.h"

#include <benchmark/benchmark.h>
#include <png.h>

#include <cstring>
#include <random>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Render;

namespace
{

// Times each decoder, resampler or gradient routine against a hand-written or library baseline
// working at the same picture size, so that two results of one run can be divided. Inputs are
// built on first use in function-local statics from fixed seeds and fetched before the timed loop,
// so encoding them is not measured. The file readers all go through one loop that makes and
// releases an image per iteration; their baselines allocate and free a block per iteration too.
// Resampling and gradients instead reuse one destination. Rates are in pixels, with Side as width
// and height of the large pictures.
constexpr uint32_t Side = 2048;

// Noise of 0 to 15 on each byte keeps the smooth gradient from compressing to almost nothing,
// which would leave the decoders little work. The generator is seeded anew per call, so the JPEG
// and PNG inputs carry the same noise.
LsTest::RgbPixels photo()
{
    LsTest::RgbPixels p = LsTest::GradientPixels(Side, Side);
    std::mt19937 rng(5);
    // The cast keeps the low 8 bits, so 250 + 10 becomes 4 instead of stopping at 255.
    for (uint8_t& b : p.Bytes)
        b = uint8_t(b + (rng() & 15));
    return p;
}

// The first call encodes both variants, whichever was asked for. The two calls differ only in the
// last flag, so the pictures match and only the coding differs.
const std::vector<uint8_t>& jpegBytes(bool progressive)
{
    static const std::vector<uint8_t> baseline =
        LsTest::EncodeJpeg(photo(), LsTest::JpegPart::Whole, 85, false);
    static const std::vector<uint8_t> prog = LsTest::EncodeJpeg(photo(), LsTest::JpegPart::Whole, 85, true);
    return progressive ? prog : baseline;
}

const std::vector<uint8_t>& pngBytes()
{
    static const std::vector<uint8_t> bytes = []
    {
        const LsTest::RgbPixels p = photo();
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        image.width = Side, image.height = Side, image.format = PNG_FORMAT_RGB;
        png_alloc_size_t size = 0;
        // With a null buffer libpng only stores the needed byte count in size. The second call
        // writes the file and sets size to what it wrote, which is why the vector is trimmed
        // afterwards. Row stride 0 means tightly packed rows.
        png_image_write_to_memory(&image, nullptr, &size, 0, p.Bytes.data(), 0, nullptr);
        std::vector<uint8_t> out(size);
        png_image_write_to_memory(&image, out.data(), &size, 0, p.Bytes.data(), 0, nullptr);
        out.resize(size);
        return out;
    }();
    return bytes;
}

const std::vector<uint8_t>& ddsBytes()
{
    static const std::vector<uint8_t> bytes = []
    {
        LsTest::DdsImage d;
        d.Width = d.Height = Side;
        // 2048 x 2048 x 4 = 16,777,216 bytes of pixels.
        d.Data.resize(size_t(Side) * Side * 4);
        std::mt19937 rng(7);
        for (uint8_t& b : d.Data)
            b = uint8_t(rng());
        return LsTest::WriteDds(d);
    }();
    return bytes;
}

const std::vector<uint8_t>& sifBytes()
{
    static const std::vector<uint8_t> bytes = []
    {
        LsTest::SifImage s;
        s.Width = s.Height = Side;
        // A single plane with a pitch of 8,192 bytes, every byte the same.
        s.Planes = {{Side * 4, std::vector<uint8_t>(size_t(Side) * Side * 4, 0x5A)}};
        return LsTest::WriteSif(s);
    }();
    return bytes;
}

// Shared timed loop of the four reader benchmarks. Opening the memory file and releasing the image
// are timed along with the decode.
void readImage(benchmark::State& state, const ImageFileReader* reader, const std::vector<uint8_t>& bytes)
{
    ImageCreateArgs args;
    args.Format = Image_R8G8B8A8;
    // Pixels the movie thread maps: decoded now, not kept as file bytes for a texture.
    args.Use = ImageUse_MapSimThread;
    for (auto _ : state)
    {
        // A new file per iteration, so each read starts at the first byte.
        MemoryFile file(String("bench"), bytes.data(), int(bytes.size()));
        Image* image = reader->ReadImage(&file, args);
        if (!image) state.SkipWithError("no image");
        benchmark::DoNotOptimize(image);
        // SkipWithError marks the run as failed but does not leave the loop, so a null image can
        // still arrive here.
        if (image) image->Release();
    }
    // The cast comes first so that the whole product is 64-bit: in 32 bits, 1,024 iterations of
    // 4,194,304 pixels would wrap to 0.
    state.SetItemsProcessed(int64_t(state.iterations()) * Side * Side);
}

void BM_ReadJpegRgba(benchmark::State& state)
{
    readImage(state, JpegImageFileReader::GetInstance(), jpegBytes(state.range(0) != 0));
}

void BM_LibjpegRgba(benchmark::State& state)
{
    const std::vector<uint8_t>& bytes = jpegBytes(state.range(0) != 0);
    for (auto _ : state)
    {
        // A new image's block, as the reader's image takes one.
        auto* pixels = static_cast<uint8_t*>(Memory::Alloc(size_t(Side) * Side * 4));
        jpeg_decompress_struct d;
        jpeg_error_mgr err;
        // Set before jpeg_create_decompress, which can already report errors through it. The
        // default handler ends the process on a fatal error.
        d.err = jpeg_std_error(&err);
        jpeg_create_decompress(&d);
        jpeg_mem_src(&d, bytes.data(), (unsigned long)bytes.size());
        jpeg_read_header(&d, TRUE);
        // Must stand between these two calls: jpeg_read_header picks a default output space, and
        // jpeg_start_decompress fixes the choice.
        d.out_color_space = JCS_EXT_RGBA;
        jpeg_start_decompress(&d);
        while (d.output_scanline < d.output_height)
        {
            // jpeg_read_scanlines advances output_scanline, which both ends the loop and places
            // the row: row 3 starts at byte 3 x 8,192 = 24,576.
            JSAMPROW row = &pixels[size_t(d.output_scanline) * Side * 4];
            jpeg_read_scanlines(&d, &row, 1);
        }
        jpeg_finish_decompress(&d);
        jpeg_destroy_decompress(&d);
        benchmark::DoNotOptimize(pixels);
        Memory::Free(pixels);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * Side * Side);
}

void BM_ReadPngRgba(benchmark::State& state)
{
    readImage(state, PNGImageFileReader::GetInstance(), pngBytes());
}

void BM_LibpngSimplified(benchmark::State& state)
{
    const std::vector<uint8_t>& bytes = pngBytes();
    for (auto _ : state)
    {
        auto* pixels = static_cast<uint8_t*>(Memory::Alloc(size_t(Side) * Side * 4));
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        png_image_begin_read_from_memory(&image, bytes.data(), bytes.size());
        // Beginning the read fills in the file's own format, so RGBA is requested after it and
        // before the pixels are read. Finishing the read also frees libpng's state.
        image.format = PNG_FORMAT_RGBA;
        png_image_finish_read(&image, nullptr, pixels, 0, nullptr);
        benchmark::DoNotOptimize(pixels);
        Memory::Free(pixels);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * Side * Side);
}

void BM_ReadDds32(benchmark::State& state)
{
    readImage(state, DDSImageFileReader::GetInstance(), ddsBytes());
}

void BM_ReadSif(benchmark::State& state)
{
    readImage(state, SIFImageFileReader::GetInstance(), sifBytes());
}

// What any decode of these bytes must at least do: move them once into a new block.
void BM_MemcpyBytes(benchmark::State& state)
{
    // Argument 0 copies the whole DDS file and 1 the whole SIF file, one baseline for each reader.
    const std::vector<uint8_t>& bytes = state.range(0) ? sifBytes() : ddsBytes();
    for (auto _ : state)
    {
        void* block = Memory::Alloc(bytes.size());
        std::memcpy(block, bytes.data(), bytes.size());
        benchmark::DoNotOptimize(block);
        Memory::Free(block);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * Side * Side);
}

// Not const, because ImagePlane holds a writable pointer even for a source.
std::vector<uint8_t>& resampleSource()
{
    static std::vector<uint8_t> v = []
    {
        std::vector<uint8_t> s(size_t(Side) * Side * 4);
        std::mt19937 rng(9);
        for (uint8_t& b : s)
            b = uint8_t(rng());
        return s;
    }();
    return v;
}

void BM_ResampleFrom(benchmark::State& state)
{
    std::vector<uint8_t>& src = resampleSource();
    std::vector<uint8_t> dst(size_t(Side / 2) * (Side / 2) * 4);
    ImagePlane s{Side, Side, Side * 4, src.size(), src.data()};
    // The pitch is in bytes: 1,024 pixels x 4 = 4,096, or Side * 2.
    ImagePlane d{Side / 2, Side / 2, Side * 2, dst.size(), dst.data()};
    for (auto _ : state)
    {
        d.ResampleFrom(s, Image_R8G8B8A8);
        benchmark::DoNotOptimize(dst.data());
    }
    // Counts destination pixels, 1,048,576 per iteration, as the bilinear baseline does.
    state.SetItemsProcessed(int64_t(state.iterations()) * (Side / 2) * (Side / 2));
}

void BM_ResizeBilinear(benchmark::State& state)
{
    std::vector<uint8_t>& src = resampleSource();
    std::vector<uint8_t> dst(size_t(Side / 2) * (Side / 2) * 4);
    for (auto _ : state)
    {
        ResizeImageBilinear(dst.data(), Side / 2, Side / 2, Side * 2, src.data(), Side, Side, Side * 4,
                            ResizeRgbaToRgba);
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * (Side / 2) * (Side / 2));
}

// Row callback for GradientImage::Decode, ignoring palette and context. The plain loop calls it
// too, so both sides end each row with the same copy.
void copyRow(uint8_t* dst, const uint8_t* src, uint64_t bytes, const ImagePalette*, void*)
{
    std::memcpy(dst, src, size_t(bytes));
}

Ptr<GradientData> radialGradient()
{
    Ptr<GradientData> g;
    g.Adopt(new GradientData(Gradient_Radial, 2));
    g->At(0) = {0, Color(255, 0, 0, 255)};
    g->At(1) = {1, Color(0, 0, 255, 255)}; // steep: a 256 x 256 picture
    return g;
}

void BM_RadialGradientDecode(benchmark::State& state)
{
    Ptr<GradientData> g = radialGradient();
    Ptr<GradientImage> image;
    image.Adopt(new GradientImage(nullptr, g.GetPtr(), 0.0f));
    Ptr<RawImage> pixels;
    pixels.Adopt(RawImage::Create(Image_R8G8B8A8, 1, image->GetSize(), 0));
    // The baseline and the pixel count below are fixed at 256 x 256, so a picture of another width
    // would make the ratio meaningless.
    if (image->GetSize().Width != 256) state.SkipWithError("not 256 wide");
    for (auto _ : state)
    {
        image->Decode(&pixels->GetImageData(), copyRow, nullptr);
        benchmark::DoNotOptimize(pixels->GetImageData().Plane0.pData);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 256 * 256);
}

void BM_PlainRampLoop(benchmark::State& state)
{
    Ptr<GradientData> g = radialGradient();
    uint8_t ramp[256 * 4];
    BuildGradientRamp(ramp, g->pRecords, g->RecordCount, 1.0f);
    Ptr<RawImage> pixels;
    pixels.Adopt(RawImage::Create(Image_R8G8B8A8, 1, {256, 256}, 0));
    ImagePlane& p = pixels->GetImageData().Plane0;
    alignas(16) uint8_t row[256 * 4];
    for (auto _ : state)
    {
        for (uint32_t y = 0; y < 256; ++y)
        {
            // Not a radial picture, just the same number of ramp entries written. The mask keeps
            // the index inside the 256 entries: x = 200, y = 100 gives 300 & 255 = 44.
            for (uint32_t x = 0; x < 256; ++x)
                std::memcpy(row + 4 * x, ramp + 4 * ((x + y) & 255), 4);
            // Steps by the plane's own pitch, which need not equal the 1,024 bytes copied.
            copyRow(p.pData + y * p.Pitch, row, 256 * 4, nullptr, nullptr);
        }
        benchmark::DoNotOptimize(p.pData);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 256 * 256);
}

} // namespace

// Argument 0 is baseline and 1 progressive; the libjpeg benchmark takes the same values, so equal
// arguments form a pair.
BENCHMARK(BM_ReadJpegRgba)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibjpegRgba)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadPngRgba)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibpngSimplified)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadDds32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadSif)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyBytes)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResampleFrom)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResizeBilinear)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RadialGradientDecode)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainRampLoop)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    return LsBench::RunWithKernel(argc, argv);
}
