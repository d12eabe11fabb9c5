// Compact font blocks through the header parse, every query and every glyph's decoding, from both
// byte sources (contiguous and 4096-byte pages). Input: the block. Nothing may read outside the
// block or hang.
#include "tests/fx/fuzz/FuzzHeap.h"
#include "tests/fx/load/FontTestSupport.h"

#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    LsFuzz::StartHeap();
    if (size > (1u << 16)) return 0;
    const std::vector<uint8_t> block(data, data + size);
    for (bool paged : {false, true})
    {
        Ptr<CompactFont> font = LsTest::MakeCompactFont(block, paged);
        if (paged) font->SetDeclaredGlyphCount(size ? data[0] * 3u : 0u);
        LsTest::SweepFontQueries(*font, false);
    }
    return 0;
}
