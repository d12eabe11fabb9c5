// Reads and seeks over an inflating file, checked against zlib's own inflation of the same bytes, and a
// stream walking tags over it. Input: a count byte, that many {kind, 16-bit argument} operations, then
// the zlib stream (see SeedFormat.h).
#include "fx/load/Stream.h"
#include "fx/load/ZlibSupport.h"
#include "kernel/MemoryFile.h"
#include "tests/fx/fuzz/FuzzHeap.h"
#include "tests/fx/load/fuzz/SeedFormat.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;

namespace
{
// zlib's answer: the bytes before any error, and whether the stream was sound so far.
std::vector<uint8_t> Reference(const uint8_t* data, size_t size, bool* sound)
{
    std::vector<uint8_t> out(1u << 16);
    z_stream zs = {};
    inflateInit(&zs);
    zs.next_in = const_cast<uint8_t*>(data);
    zs.avail_in = uInt(size);
    size_t produced = 0;
    int rc = Z_OK;
    while (produced < (4u << 20))
    {
        if (produced == out.size()) out.resize(out.size() * 2);
        zs.next_out = out.data() + produced;
        zs.avail_out = uInt(out.size() - produced);
        rc = inflate(&zs, Z_SYNC_FLUSH);
        produced = out.size() - zs.avail_out;
        if (rc != Z_OK) break;
        if (zs.avail_in == 0 && zs.avail_out != 0) break;
    }
    inflateEnd(&zs);
    *sound = rc == Z_OK || rc == Z_STREAM_END;
    out.resize(produced);
    return out;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    LsFuzz::StartHeap();
    if (size < 1) return 0;
    const size_t count = std::min<size_t>(data[0], LsFuzz::MaxInflateOps);
    if (size < 1 + 3 * count) return 0;
    const uint8_t* ops = data + 1;
    const uint8_t* body = ops + 3 * count;
    const size_t bodySize = size - 1 - 3 * count;
    if (bodySize > (1u << 20)) return 0;

    bool sound = false;
    const std::vector<uint8_t> expected = Reference(body, bodySize, &sound);

    Ptr<MemoryFile> source;
    source.Adopt(new MemoryFile(String("fuzz"), body, int(bodySize)));
    Ptr<ZlibInflateFile> file;
    file.Adopt(new ZlibInflateFile(source.GetPtr()));
    std::vector<uint8_t> buffer(65536);
    for (size_t i = 0; i < count; ++i)
    {
        const uint8_t kind = ops[3 * i] % LsFuzz::InflateOp::Kinds;
        const int arg = ops[3 * i + 1] | (ops[3 * i + 2] << 8);
        if (kind == LsFuzz::InflateOp::Read)
        {
            const int at = file->Tell();
            const int got = file->Read(buffer.data(), arg);
            if (got > arg || (got < 0) != !file->IsValid()) std::abort(); // -1 only without a source
            if (sound && file->GetErrorCode() == 0 && size_t(at) + size_t(got) <= expected.size() &&
                std::memcmp(buffer.data(), expected.data() + at, size_t(got)) != 0)
                std::abort();
        }
        else if (kind == LsFuzz::InflateOp::SeekSet)
            file->Seek(arg, File::SeekSet);
        else if (kind == LsFuzz::InflateOp::SeekBack)
            file->Seek(-arg, File::SeekCur);
        else
        {
            const int end = file->Seek(0, File::SeekEnd);
            if (sound && file->GetErrorCode() == 0 && end >= 0 && size_t(end) != expected.size() &&
                expected.size() < (4u << 20))
                std::abort();
        }
    }

    // A stream over a fresh inflating file, tags opened and closed until the data ends.
    file.Clear();
    source->Seek(0, File::SeekSet);
    Ptr<ZlibInflateFile> again;
    again.Adopt(new ZlibInflateFile(source.GetPtr()));
    Stream stream(again.GetPtr(), nullptr, nullptr, nullptr);
    stream.SetEndPosition(1 << 24);
    for (int n = 0; n < 10000 && stream.HasDataBefore(1 << 24); ++n)
    {
        stream.OpenTag();
        stream.ReadU32();
        stream.CloseTag();
    }
    return 0;
}
