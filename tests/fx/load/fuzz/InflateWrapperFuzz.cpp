// Inflation of tag data into a buffer over arbitrary zlib bytes. Input: the buffer size (16-bit
// little-endian), then the tag's bytes. Checks that the stream stays inside the tag and that the buffer
// holds inflated bytes up to some point and zeros after it.
#include "fx/load/Stream.h"
#include "fx/load/ZlibSupport.h"
#include "tests/fx/fuzz/FuzzHeap.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    LsFuzz::StartHeap();
    if (size < 2 || size > (1u << 20)) return 0;
    const int bufferSize = data[0] | (data[1] << 8);
    const uint8_t* body = data + 2;
    const uint32_t length = uint32_t(size - 2);

    // zlib's own answer for the same bytes in one piece.
    std::vector<uint8_t> expected(size_t(bufferSize) + 1);
    z_stream zs = {};
    inflateInit(&zs);
    zs.next_in = const_cast<uint8_t*>(body);
    zs.avail_in = length;
    zs.next_out = expected.data();
    zs.avail_out = uInt(bufferSize);
    inflate(&zs, Z_SYNC_FLUSH);
    const size_t reference = size_t(bufferSize) - zs.avail_out;
    inflateEnd(&zs);

    // A long-form tag header, the body, then a byte of the next tag.
    std::vector<uint8_t> file = {uint8_t((90 << 6) | 63), uint8_t(90 >> 2)};
    for (int i = 0; i < 4; ++i)
        file.push_back(uint8_t(length >> (8 * i)));
    file.insert(file.end(), body, body + length);
    file.push_back(0x77);

    Ptr<ZlibSupport> zlib;
    zlib.Adopt(new ZlibSupport());
    Stream stream(file.data(), uint32_t(file.size()), nullptr, nullptr, nullptr);
    if (stream.OpenTag() != 90) std::abort();
    std::vector<uint8_t> out(size_t(bufferSize) + 1, 0xCC);
    zlib->InflateWrapper(&stream, out.data(), bufferSize);
    if (stream.Tell() < 6 || stream.Tell() > int32_t(6 + length)) std::abort();
    if (out[size_t(bufferSize)] != 0xCC) std::abort(); // nothing written past the buffer
    size_t k = 0;
    while (k < size_t(bufferSize) && k < reference && out[k] == expected[k])
        ++k;
    for (size_t i = k; i < size_t(bufferSize); ++i)
        if (out[i] != 0) std::abort();
    return 0;
}
