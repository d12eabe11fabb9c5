// Font tag bodies through the font loaders, then every query of the font. Input: one selector byte
// (low 3 bits: DefineFont, DefineFont2, DefineFont3, DefineCompactedFont, or DefineFont2/3 compacted
// into a paged font; bit 3: a DefineFontInfo2 follows, over the same bytes), then the body after the
// font id. Nothing may read outside the tag, hang or leak.
#include "fx/load/LoadProcess.h"
#include "fx/load/ZlibSupport.h"
#include "tests/fx/fuzz/FuzzHeap.h"
#include "tests/fx/load/FontTestSupport.h"
#include "tests/fx/load/TestCompactFontWriter.h"

#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;

namespace
{
void Put16(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

void PutTag(std::vector<uint8_t>& out, uint32_t code, const uint8_t* body, size_t size)
{
    Put16(out, (code << 6) | 0x3F);
    Put16(out, uint32_t(size + 2));
    Put16(out, uint32_t(size + 2) >> 16);
    Put16(out, 1); // font id
    out.insert(out.end(), body, body + size);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    LsFuzz::StartHeap();
    if (size < 1 || size > (1u << 16)) return 0;
    static constexpr uint32_t codes[] = {10, 48, 75, 1005, 48, 75, 48, 75};
    const uint32_t selector = data[0];
    const uint32_t code = codes[selector & 7];
    const bool compact = (selector & 7) >= 4 && (selector & 7) < 6;

    std::vector<uint8_t> movie = {'F', 'W', 'S', 10, 0, 0, 0, 0, 0x00, 0, 24, 1, 0};
    PutTag(movie, code, data + 1, size - 1);
    if (selector & 8) PutTag(movie, 62, data + 1, size - 1);
    Put16(movie, 1 << 6);
    Put16(movie, 0);
    const uint32_t length = uint32_t(movie.size());
    for (int i = 0; i < 4; ++i)
        movie[4 + i] = uint8_t(length >> (8 * i));

    Ptr<ZlibSupport> zlib;
    zlib.Adopt(new ZlibSupport());
    Loader loader(nullptr, zlib.GetPtr());
    loader.SetLog(nullptr);
    Ptr<LsTest::TestCompactionState> compaction;
    if (compact)
    {
        compaction.Adopt(
            new LsTest::TestCompactionState(selector & 0x10 ? 2048 : 1024, (selector & 0x20) != 0));
        loader.SetState(State_FontCompaction, compaction.GetPtr());
    }
    Ptr<LoadStates> states;
    states.Adopt(new LoadStates(loader.GetLoaderImpl()));
    Ptr<MovieData> movieData;
    movieData.Adopt(
        loader.GetLoaderImpl()->CreateMovieDataFromMemory(states.GetPtr(), movie.data(), length, 0));
    if (!movieData) return 0;
    for (FontUseRecord* r = movieData->GetContent()->GetFontUses(); r; r = r->pNext)
        if (r->pFontData) LsTest::SweepFontQueries(*static_cast<const Render::Font*>(r->pFontData), false);
    return 0;
}
