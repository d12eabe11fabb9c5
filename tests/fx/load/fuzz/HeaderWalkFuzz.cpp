// The loader's view of arbitrary bytes as a movie file: format, header, every tag and sprite body; then
// the same bytes through the record readers of the stream and the bit reader. Nothing may read out of
// bounds, hang or leak.
#include "fx/load/TagWalk.h"
#include "fx/load/ZlibSupport.h"
#include "kernel/MemoryFile.h"
#include "tests/fx/fuzz/FuzzHeap.h"

#include <cstdlib>

using namespace Lodestone;
using namespace Lodestone::Fx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    LsFuzz::StartHeap();
    if (size > (1u << 20)) return 0;
    {
        Ptr<ZlibSupport> zlib;
        zlib.Adopt(new ZlibSupport());
        Ptr<MemoryFile> file;
        file.Adopt(new MemoryFile(String("fuzz.swf"), data, int(size)));
        TagWalkResult result;
        if (!TagWalk::WalkFile(file.GetPtr(), zlib.GetPtr(), &result) && result.Reason.GetSize() == 0)
            std::abort();
    }
    {
        Stream s(data, uint32_t(size), nullptr, nullptr, nullptr);
        BitReader br(data, size);
        SwfRect rect;
        SwfMatrix matrix;
        SwfCxform cx;
        String text;
        ArrayPOD<uint8_t> copy;
        for (int round = 0; round < 64 && !s.IsAtDataEnd(); ++round)
        {
            s.ReadRect(&rect);
            s.ReadMatrix(&matrix);
            s.ReadCxformRgba(&cx);
            s.ReadEncodedU32();
            s.ReadLengthString(&text);
            s.ReadUInt(int(s.ReadU8() % 40));
            br.ReadMatrix(&matrix);
            br.ReadCxformRgb(&cx);
            br.ReadUInt(br.ReadUInt(6));
        }
        s.SetPosition(0);
        s.OpenTag();
        s.ReadTagRest(&copy);
        if (copy.GetSize() > size) std::abort();
        s.CloseTag();
    }
    return 0;
}
