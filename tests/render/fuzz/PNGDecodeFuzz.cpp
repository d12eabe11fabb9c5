// The PNG reader over arbitrary bytes: a reader made from a memory file, then one decode into RGBA.
// Chunk checksums are rewritten first, so mutated bytes reach the decoder rather than stop at a
// checksum while the reader keeps its real checks.
#include "kernel/MemoryFile.h"
#include "kernel/SysAlloc.h"
#include "kernel/System.h"
#include "render/image/PNGFileHandler.h"
#include "render/image/RawImage.h"

#include <zlib.h>

#include <cstring>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Render;

static void copyRow(uint8_t* dst, const uint8_t* src, uint64_t bytes, const ImagePalette*, void*)
{
    std::memcpy(dst, src, size_t(bytes));
}

static uint32_t readU32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Every whole chunk after the signature gets the checksum of its type and data.
static void fixChecksums(std::vector<uint8_t>& bytes)
{
    size_t at = 8;
    while (at + 12 <= bytes.size())
    {
        const uint32_t length = readU32(&bytes[at]);
        if (length > bytes.size() - at - 12) break;
        uint8_t* crc = &bytes[at + 8 + length];
        const uint32_t sum = uint32_t(crc32(0, &bytes[at + 4], uInt(length + 4)));
        for (int i = 0; i < 4; ++i)
            crc[i] = uint8_t(sum >> (24 - 8 * i));
        at += 12 + size_t(length);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static AlignedSysAlloc allocator;
    static bool started = System::Init(&allocator);
    if (!started || size > (1 << 20)) return 0;
    std::vector<uint8_t> bytes(data, data + size);
    fixChecksums(bytes);
    MemoryFile file(String("fuzz.png"), bytes.data(), int(bytes.size()));
    PNGReader* reader = PNGImageFileReader::GetInstance()->CreateReader(&file);
    if (!reader) return 0;
    const ImageSize s = reader->GetSize();
    // Pictures above 4 million pixels take time without reaching new code.
    if (uint64_t(s.Width) * s.Height <= (4u << 20))
    {
        RawImage* image = RawImage::Create(Image_R8G8B8A8, 1, s, 0);
        if (image)
        {
            reader->Decode(Image_R8G8B8A8, &image->GetImageData(), copyRow, nullptr);
            image->Release();
        }
    }
    delete reader;
    return 0;
}
