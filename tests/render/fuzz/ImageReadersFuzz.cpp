// The image readers over arbitrary bytes. The first byte modulo 7 picks the path: 0 TGA, 1 JPEG file,
// 2 JPEG memory decoder (and the quick size walk against it), 3 JPEG with separate tables (the second
// byte is the tables' length), 4 JPEG tables-first, 5 SIF, 6 DDS; the first byte divided by 7 picks the
// format each source is made into an image of (RGBA first), listed conversions only.
#include "kernel/MemoryFile.h"
#include "kernel/SysAlloc.h"
#include "kernel/System.h"
#include "render/image/DDSFileHandler.h"
#include "render/image/JPEGFileHandler.h"
#include "render/image/RawImage.h"
#include "render/image/SIFFileHandler.h"
#include "render/image/TGAFileHandler.h"

#include <vector>

using namespace Lodestone;
using namespace Lodestone::Render;

static uint32_t TheFormat = Image_R8G8B8A8;

// Pictures above 4 million pixels take time without reaching new code.
static void decode(ImageSource* source)
{
    if (!source) return;
    const ImageSize s = source->GetSize();
    if (uint64_t(s.Width) * s.Height <= (4u << 20))
    {
        ImageCreateArgs args;
        args.Format = TheFormat;
        if (Image* image = source->CreateImage(args)) image->Release();
    }
    source->Release();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static AlignedSysAlloc allocator;
    static bool started = System::Init(&allocator);
    if (!started || size < 2 || size > (1 << 20)) return 0;
    static const uint32_t formats[] = {Image_R8G8B8A8,
                                       0,
                                       Image_B8G8R8A8,
                                       Image_R8G8B8,
                                       Image_B8G8R8,
                                       Image_A8,
                                       Image_X1R5G5B5,
                                       Image_P8,
                                       101,
                                       Image_BC1,
                                       Image_BC7,
                                       66};
    const uint8_t path = data[0] % 7;
    TheFormat = formats[(data[0] / 7) % (sizeof(formats) / sizeof(formats[0]))];
    const uint8_t* bytes = data + 1;
    const int length = int(size - 1);
    const JpegImageFileReader* jpeg = JpegImageFileReader::GetInstance();
    MemoryFile file(String("fuzz"), bytes, length);
    ImageCreateArgs args;
    switch (path)
    {
    case 0:
        if (TgaImageFileReader::GetInstance()->MatchFormat(&file, nullptr, 0))
            decode(TgaImageFileReader::GetInstance()->Read(&file, args));
        break;
    case 1:
        decode(jpeg->Read(&file, args));
        break;
    case 2:
    {
        // Wherever the quick size walk and libjpeg's header read both answer, the sizes agree. The walk
        // stops at the frame, so a bad table or scan header after it fails only libjpeg's side.
        ImageSize quick;
        if (ScanJpegFrameSize(bytes, uint64_t(length), false, &quick))
        {
            JpegDecoder* d = jpeg->CreateDecoderFromMemory(bytes, uint64_t(length));
            if (d && d->ReadHeader() && !(d->GetSize() == quick)) __builtin_trap();
            delete d;
        }
        if (JpegDecoder* d = jpeg->CreateDecoderFromMemory(bytes, uint64_t(length)))
        {
            if (d->StartImage() && uint64_t(d->GetSize().Width) * d->GetSize().Height <= (4u << 20))
            {
                std::vector<uint8_t> row(size_t(d->GetSize().Width) * 3);
                for (uint32_t y = 0; y < d->GetSize().Height && d->ReadScanline(row.data()); ++y)
                {
                }
            }
            delete d;
        }
        break;
    }
    case 3:
    {
        const int tablesLength = std::min(int(bytes[0]), length - 1);
        Ptr<JpegTables> tables;
        tables.Adopt(new JpegTables(bytes + 1, uint64_t(tablesLength)));
        MemoryFile image(String("fuzz"), bytes + 1 + tablesLength, length - 1 - tablesLength);
        decode(jpeg->ReadStream(&image, args, tables.GetPtr(), 0, false));
        break;
    }
    case 4:
        decode(jpeg->ReadStream(&file, args, nullptr, 0, true));
        break;
    case 5:
        if (SIFImageFileReader::GetInstance()->MatchFormat(&file, nullptr, 0))
            decode(SIFImageFileReader::GetInstance()->Read(&file, args));
        break;
    default:
        if (DDSImageFileReader::GetInstance()->MatchFormat(&file, nullptr, 0))
            decode(DDSImageFileReader::GetInstance()->Read(&file, args));
        break;
    }
    return 0;
}
