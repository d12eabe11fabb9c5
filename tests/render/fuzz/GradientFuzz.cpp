// Gradient pictures over arbitrary descriptions: type, interpolation, focal point, a morph end with its
// own records and focal point, the morph ratio, and records of any ratios and colours. Each picture is
// decoded into RGBA; hash and equality are asked of both ends.
#include "kernel/SysAlloc.h"
#include "kernel/System.h"
#include "render/image/GradientImage.h"
#include "render/image/ImageSource.h"
#include "render/image/RawImage.h"

#include <cstring>

using namespace Lodestone;
using namespace Lodestone::Render;

namespace
{

// Reads past the end give zeros.
struct Bytes
{
    const uint8_t* p;
    size_t left;
    uint8_t U8()
    {
        if (!left) return 0;
        --left;
        return *p++;
    }
    float F32()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= uint32_t(U8()) << (8 * i);
        float f;
        std::memcpy(&f, &v, 4);
        return f;
    }
};

GradientData* readGradient(Bytes& in)
{
    const uint8_t head = in.U8();
    const uint16_t count = uint16_t(in.U8() % 20);
    auto* g = new GradientData(GradientType(head % 3), count, (head & 0x4) != 0);
    g->Spread = (head >> 3) & 3;
    g->FocalPoint = in.F32();
    for (unsigned i = 0; i < g->RecordCount; ++i)
    {
        g->At(i).Ratio = in.U8();
        uint32_t c = 0;
        for (int k = 0; k < 4; ++k)
            c |= uint32_t(in.U8()) << (8 * k);
        g->At(i).ColorV = Color(c);
    }
    return g;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static AlignedSysAlloc allocator;
    static bool started = System::Init(&allocator);
    if (!started || size < 2 || size > 4096) return 0;
    Bytes in{data, size};
    const uint8_t flags = in.U8();
    const float ratio = in.F32();
    Ptr<GradientData> start, end;
    start.Adopt(readGradient(in));
    if (flags & 1)
    {
        end.Adopt(readGradient(in));
        start->pMorphTarget = end.GetPtr();
    }
    (void)start->GetHash(ratio);
    if (end) (void)start->Equals(*end);
    Ptr<GradientImage> image;
    image.Adopt(new GradientImage(nullptr, (flags & 2) ? nullptr : start.GetPtr(), ratio));
    Ptr<RawImage> pixels;
    pixels.Adopt(RawImage::Create(Image_R8G8B8A8, 1, image->GetSize(), 0));
    if (pixels) image->Decode(&pixels->GetImageData(), CopyScanlineDefault, nullptr);
    return 0;
}
