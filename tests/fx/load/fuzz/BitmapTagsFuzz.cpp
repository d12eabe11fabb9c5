// Lossless bitmaps, JPEG-with-alpha images and button bodies over arbitrary bytes. The first byte
// picks the path:
// 0 lossless: kind, width and height (16-bit), table size (16-bit), then the compressed data;
// 1 JPEG with alpha: the alpha offset (32-bit), then the payload;
// 2 button bodies: the rest is the body of a DefineButton, DefineButton2 or DefineButtonSound (by the
//   second byte) in a movie the loader reads.
#include "fx/load/BitmapImages.h"
#include "fx/load/ButtonDef.h"
#include "fx/load/LoadProcess.h"
#include "fx/load/TagLoaders.h"
#include "kernel/MemoryFile.h"
#include "kernel/SysAlloc.h"
#include "kernel/System.h"
#include "render/image/JPEGFileHandler.h"
#include "render/image/RawImage.h"

#include <cstring>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;

static void copyRow(uint8_t* dst, const uint8_t* src, uint64_t bytes, const Render::ImagePalette*, void*)
{
    std::memcpy(dst, src, size_t(bytes));
}

static void decode(const Render::ImageBase& image)
{
    const Render::ImageSize s = image.GetSize();
    if (uint64_t(s.Width) * s.Height > (4u << 20)) return;
    if (Render::RawImage* raw = Render::RawImage::Create(Render::Image_R8G8B8A8, 1, s, 0))
    {
        image.Decode(&raw->GetImageData(), copyRow, nullptr);
        raw->Release();
    }
}

static uint32_t u16(const uint8_t* p)
{
    return p[0] | (uint32_t(p[1]) << 8);
}

static void appendTag(std::vector<uint8_t>& out, uint32_t code, const uint8_t* body, uint32_t length)
{
    out.push_back(uint8_t((code << 6) | 0x3F));
    out.push_back(uint8_t(code >> 2));
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(length >> (8 * i)));
    out.insert(out.end(), body, body + length);
}

// DefineButtonSound reaches the button's own reader, as the sound-tag path makes it.
static void buttonSoundLoader(LoadProcess* process, const TagInfo& tag)
{
    ResourceHandle handle;
    if (!process->GetContent()->GetResourceHandle(process->GetStream()->ReadU16(), &handle)) return;
    if (auto* button = dynamic_cast<ButtonDef*>(handle.GetResourcePtr())) button->Read(process, tag.TagType);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static AlignedSysAlloc allocator;
    static bool started = System::Init(&allocator);
    static ZlibSupport* zlib = started ? new ZlibSupport() : nullptr;
    static Loader* loader = started ? new Loader(nullptr, zlib) : nullptr;
    static bool registered = RegisterTagLoader(17, buttonSoundLoader);
    (void)registered;
    if (!started || size < 2 || size > (1 << 20)) return 0;
    const uint8_t path = data[0] % 3;
    if (path == 0 && size >= 7)
    {
        MemoryFile file(String("fuzz"), data + 7, int(size - 7));
        Ptr<LosslessFileImageSource> source;
        source.Adopt(new LosslessFileImageSource(zlib, &file, {u16(data + 2), u16(data + 4)},
                                                 LosslessKind(data[1] % 6), Render::Image_R8G8B8A8,
                                                 data[6] + 1u, size - 7));
        decode(*source);
    }
    else if (path == 1 && size >= 5)
    {
        const uint32_t offset =
            data[1] | (uint32_t(data[2]) << 8) | (uint32_t(data[3]) << 16) | (uint32_t(data[4]) << 24);
        MemoryFile file(String("fuzz"), data + 5, int(size - 5));
        Ptr<JpegAlphaImage> image;
        image.Adopt(new JpegAlphaImage(zlib, Render::JpegImageFileReader::GetInstance(), offset,
                                       Render::Image_R8G8B8A8, &file, size - 5));
        if (image->IsValid()) decode(*image);
    }
    else if (path == 2)
    {
        static const uint32_t codes[] = {7, 34, 17};
        const uint32_t code = codes[data[1] % 3];
        // FWS header, a 1-bit-field RECT, frame rate and count, FileAttributes (script 3 or not).
        std::vector<uint8_t> swf = {'F', 'W', 'S', 10, 0, 0, 0, 0, 0x08, 0x00, 0x00, 0x18, 0x01, 0x00};
        const uint8_t attributes[4] = {uint8_t(data[1] & 0x08), 0, 0, 0};
        appendTag(swf, 69, attributes, 4);
        const uint8_t button[] = {1, 0, 0, 0, 0x01, 1, 0, 1, 0, 0, 0, 0}; // DefineButton2 1 for the sound tag
        appendTag(swf, 34, button, sizeof button);
        appendTag(swf, code, data + 2, uint32_t(size - 2));
        swf.insert(swf.end(), {0x40, 0x00, 0x00, 0x00});
        const uint32_t length = uint32_t(swf.size());
        std::memcpy(&swf[4], &length, 4);
        Ptr<LoadStates> states;
        states.Adopt(new LoadStates(loader->GetLoaderImpl()));
        Ptr<MovieData> movie;
        movie.Adopt(loader->GetLoaderImpl()->CreateMovieDataFromMemory(states.GetPtr(), swf.data(),
                                                                       uint32_t(swf.size()), 0));
    }
    return 0;
}
