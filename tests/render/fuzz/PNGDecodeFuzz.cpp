// The PNG reader over arbitrary bytes: a reader made from a memory file, then one decode into RGBA.
#include "kernel/MemoryFile.h"
#include "kernel/SysAlloc.h"
#include "kernel/System.h"
#include "render/PNGFileHandler.h"
#include "render/RawImage.h"

#include <cstring>

using namespace Lodestone;
using namespace Lodestone::Render;

static void copyRow(uint8_t* dst, const uint8_t* src, uint64_t bytes, const ImagePalette*, void*)
{
    std::memcpy(dst, src, size_t(bytes));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static AlignedSysAlloc allocator;
    static bool started = System::Init(&allocator);
    if (!started || size > (1 << 20)) return 0;
    MemoryFile file(String("fuzz.png"), data, int(size));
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
