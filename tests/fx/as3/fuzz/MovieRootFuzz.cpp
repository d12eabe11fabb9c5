// A written movie whose DoABC and SymbolClass bodies are the input, played three frames on the
// engine's support state: the tag readers, the block loading, the main timeline's start and the frame
// pulses. Nothing may read out of bounds, crash or leak; script errors are reported and cleared.
//
// Input: byte 0 picks the block's tag (bit 0: 72, else 82) and whether the SymbolClass tag comes
// first (bit 1); bytes 1-2 give the DoABC body's length (little-endian, clamped to what follows); the
// DoABC body follows and the rest is the SymbolClass body.
#include "fx/as3/AS3SupportImpl.h"
#include "fx/core/MovieImpl.h"
#include "fx/load/LoadStates.h"
#include "fx/load/Loader.h"
#include "fx/load/MovieDef.h"
#include "kernel/Log.h"
#include "kernel/SysAlloc.h"
#include "kernel/System.h"
#include "tests/fx/as3/support/FuzzMovie.h"
#include "tests/fx/load/SwfWriter.h"

#include <cstdarg>
#include <cstdint>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    LsTest::StartFuzzKernel();
    if (size < 3 || size > (1u << 18)) return 0;
    const uint8_t mode = data[0];
    size_t abcSize = size_t(data[1]) | (size_t(data[2]) << 8);
    if (abcSize > size - 3) abcSize = size - 3;
    const std::vector<uint8_t> abc(data + 3, data + 3 + abcSize);
    const std::vector<uint8_t> symbols(data + 3 + abcSize, data + size);

    LsTest::SwfWriter tags;
    tags.FileAttributes(0x08);
    if (mode & 2) tags.Tag(76, symbols, true);
    tags.Tag((mode & 1) ? 72 : 82, abc, true);
    if (!(mode & 2)) tags.Tag(76, symbols, true);
    tags.ShowFrame().ShowFrame().ShowFrame().End();
    LsTest::MovieLayout layout;
    layout.FrameCount = 3;
    const std::vector<uint8_t> bytes = LsTest::BuildMovie(layout, tags.Data);

    LsTest::FuzzMovie fuzzMovie(bytes, false);
    if (MovieImpl* movie = fuzzMovie.GetStarted())
    {
        movie->Advance(movie->FrameTime, 0, false);
        movie->Advance(movie->FrameTime, 0, false);
    }
    return 0;
}
