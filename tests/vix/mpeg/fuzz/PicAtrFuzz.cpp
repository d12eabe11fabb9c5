// Header decoding and the start-code searches over arbitrary bytes. The first byte picks conditions
// (reduced size, transform kind, continue after errors); the rest is the stream.
#include "vix/mpeg/MpvDelim.h"
#include "vix/mpeg/MpvHeader.h"

#include <cstdint>
#include <cstring>
#include <vector>

// Runs one input through two stages that share only a copy of its bytes. A new handle first reads
// picture headers in a row, each call starting just after the last one's end; then the searches,
// the copy and the skip, which need no handle, go over the whole buffer. A consumed count or a
// search result outside the buffer traps. The library is set up once per process, before the first
// handle.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size)
{
    static std::vector<uint8_t> work = [] {
        std::vector<uint8_t> w(size_t(MPV_WorkSize(8)));
        SJMEM_Init();
        MPV_Init(8, w.data());
        return w;
    }();
    if (size < 1 || size > (1u << 20)) return 0;
    const uint8_t flags = input[0];
    std::vector<uint8_t> data(input + 1, input + size); // sized to the data
    const int32_t n = int32_t(data.size());

    MpvHandle* h = MPV_Create();
    if (!h) return 0;
    MPV_SetCond(h, 10, flags & 1);
    MPV_SetCond(h, 11, (flags >> 1) & 3);
    MPV_SetCond(h, 1, (flags >> 3) & 1);
    uint8_t ud[32];
    MPV_SetUserDataBuffer(h, ud, (flags & 0x10) ? 32 : 5);
    int32_t pos = 0;
    for (int pictures = 0; pictures < 64 && pos < n; ++pictures)
    {
        int32_t consumed = 0;
        uint32_t r = MPV_DecodePicAtr(h, SJCK{data.data() + pos, n - pos}, &consumed);
        if (consumed < 0 || consumed > n - pos) __builtin_trap();
        // This can carry pos past n, as when 10 of 12 remaining bytes are consumed; the loop test
        // then stops before a negative length is passed.
        pos += consumed + 4; // past the slice code
        if (r != 0) break;
        MpvPicAtr a;
        MPV_GetPicAtr(h, &a);
        int32_t v0, v1, v2;
        MPV_GetVbvInfo(h, &v0, &v1, &v2);
    }
    MPV_Destroy(h);

    for (int32_t mask : {-1, 76, 204, 1, 2, 128})
    {
        const uint8_t* p = MPV_SearchDelim(data.data(), n, mask);
        // A hit needs room for its whole four-byte code: with n at 10 the last offset accepted is
        // 6.
        if (p && (p < data.data() || p + 4 > data.data() + n)) __builtin_trap();
        const uint8_t* q = MPV_SearchDelimBack(data.data() + n, n, mask);
        if (q && (q < data.data() || q + 4 > data.data() + n)) __builtin_trap();
    }
    std::vector<uint8_t> copy(data.size());
    MPV_CopyToDelim(copy.data(), data.data(), n, flags);
    const uint8_t* p = data.data();
    int32_t left = n, total = 0;
    // Stepping one byte past each stop keeps the next skip from returning on the same code, so
    // left shrinks every turn.
    while (left > 0 && MPV_SkipToDelim(&p, &left, &total) != 0)
        p += 1, left -= 1;
    return 0;
}
