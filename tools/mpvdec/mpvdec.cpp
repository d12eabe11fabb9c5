// mpvdec: decodes an MPEG-1 or MPEG-2 video elementary stream with the MPEG video library, in display
// order.
//   mpvdec [--m2v] [--plain] [--workers N] [--kind 0|1|2] [--reduced] [--conceal 0-3] [--sink raw|md5|null]
//          in.mpg [out]
// An MPEG-2 stream (a sequence extension after its first sequence header) gets the MPEG-2 extension's
// hooks; --m2v installs them whatever the stream. --plain
// switches the processor features off before the library starts, so the plain pixel routines run.
// --workers N uses N slice workers besides the caller (condition 13 = N low bits). The raw sink
// writes cropped yuv420p frames to out (standard output when absent); md5 prints one digest of them.
// Exit 0 when pictures were decoded without errors, 1 when none was, errors were counted or the
// stream could not be read, 2 for bad arguments.
#include "port/sys/Cpu.h"
#include "tools/vxm/MpvDriver.h"
#include "vix/base/Sj.h"
#include "vix/colour/CftFeatures.h"
#include "vix/mpeg2/M2v.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{

// RFC 1321.
class Md5
{
public:
    // Input is gathered into 64-byte blocks, so the digest does not depend on how the bytes are
    // split over calls. Between calls used_ stays in 0..63: 100 bytes on an empty block run one
    // transform and leave 36 waiting.
    void update(const uint8_t* p, size_t n)
    {
        total_ += n;
        while (n > 0)
        {
            const size_t take = std::min(n, size_t(64) - used_);
            std::memcpy(block_ + used_, p, take);
            used_ += take, p += take, n -= take;
            if (used_ == 64) transform(), used_ = 0;
        }
    }
    // Finishes the digest in place by feeding the padding through update(), which changes state_
    // and total_. Call it once, after the last update(); a second call would hash the padding as
    // well and give another value.
    std::string hex()
    {
        // The length is taken before padding because update() adds the padding bytes to total_
        // too.
        const uint64_t bits = total_ * 8;
        const uint8_t pad = 0x80, zero = 0;
        update(&pad, 1);
        // Stops at 56 to leave 8 bytes for the length. If the 0x80 byte lands past that point, the
        // zeros spill into another block: 60 pending bytes become 61, three zeros complete that
        // block, and 56 more follow.
        while (used_ != 56)
            update(&zero, 1);
        // The bit count goes in low byte first, and its eighth byte fills the block, which sets
        // off the last transform.
        for (int i = 0; i < 8; ++i)
        {
            const uint8_t b = uint8_t(bits >> (8 * i));
            update(&b, 1);
        }
        std::string out;
        char buf[3];
        // Each word is printed low byte first, so 0x67452301 would appear as 01234567.
        for (uint32_t v : state_)
            for (int i = 0; i < 4; ++i)
            {
                std::snprintf(buf, sizeof buf, "%02x", (v >> (8 * i)) & 0xFF);
                out += buf;
            }
        return out;
    }

private:
    // c must be in 1..31, since c = 0 would shift a 32-bit value by 32, which is undefined. The
    // table s holds 4 to 23.
    static uint32_t rotl(uint32_t x, int c) { return (x << c) | (x >> (32 - c)); }
    void transform()
    {
        static const int s[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                  5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                  4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                  6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
        // Built once, on the first call. Entry i is the whole part of |sin(i + 1)| * 2^32 with the
        // angle in radians, so entry 0 is 0xd76aa478.
        static const std::array<uint32_t, 64> k = []
        {
            std::array<uint32_t, 64> t{};
            for (int i = 0; i < 64; ++i)
                t[size_t(i)] = uint32_t(std::fabs(std::sin(double(i + 1))) * 4294967296.0);
            return t;
        }();
        uint32_t m[16];
        // Words are assembled from bytes, low byte first, which gives the same result on a host of
        // either byte order.
        for (int i = 0; i < 16; ++i)
            m[i] = uint32_t(block_[4 * i]) | uint32_t(block_[4 * i + 1]) << 8 |
                   uint32_t(block_[4 * i + 2]) << 16 | uint32_t(block_[4 * i + 3]) << 24;
        uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
        for (int i = 0; i < 64; ++i)
        {
            uint32_t f;
            int g;
            // Each group of 16 steps has its own mixing function and visits all 16 message words
            // in its own order: g runs 1, 6, 11 from i = 16 and 5, 8, 11 from i = 32.
            if (i < 16)
                f = (b & c) | (~b & d), g = i;
            else if (i < 32)
                f = (d & b) | (~d & c), g = (5 * i + 1) % 16;
            else if (i < 48)
                f = b ^ c ^ d, g = (3 * i + 5) % 16;
            else
                f = c ^ (b | ~d), g = (7 * i) % 16;
            // The old a must be added before the registers shift along. b still holds its old
            // value when the rotated sum is added to it.
            f += a + k[size_t(i)] + m[g];
            a = d, d = c, c = b;
            b += rotl(f, s[i]);
        }
        state_[0] += a, state_[1] += b, state_[2] += c, state_[3] += d;
    }
    uint32_t state_[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    uint8_t block_[64] = {};
    size_t used_ = 0;
    uint64_t total_ = 0;
};

int usage()
{
    std::fprintf(
        stderr,
        "usage: mpvdec [--m2v] [--plain] [--workers N] [--kind 0|1|2] [--reduced] [--conceal 0-3] "
        "[--sink raw|md5|null] in.mpg [out.yuv]\n"
        "  decodes an MPEG-1 or MPEG-2 video elementary stream (MPEG-2 is recognised by its sequence\n"
        "  extension; --m2v takes every stream as one that may be MPEG-2)\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    vixtest::MpvDriverOptions options;
    std::string sink = "raw", in, out;
    int workers = 0;
    bool plain = false;
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        // Takes the following argument and advances i past it, so the loop does not see it again;
        // null means the option came last.
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (a == "--workers" || a == "--kind" || a == "--conceal" || a == "--sink")
        {
            const char* v = value();
            if (!v) return usage();
            if (a == "--workers")
                workers = std::atoi(v);
            else if (a == "--kind")
                options.kind = std::atoi(v);
            else if (a == "--conceal")
                options.conceal = std::atoi(v);
            else
                sink = v;
        }
        else if (a == "--reduced")
            options.reduced = 1;
        else if (a == "--m2v")
            options.m2v = 1;
        else if (a == "--plain")
            plain = true;
        else if (!a.empty() && a[0] == '-')
            return usage();
        else if (in.empty())
            in = a;
        else
            out = a;
    }
    if (in.empty() || (sink != "raw" && sink != "md5" && sink != "null") || workers < 0 || workers > 7)
        return usage();
    // Opening at the end lets tellg() give the file size.
    std::ifstream file(in, std::ios::binary | std::ios::ate);
    if (!file) return std::fprintf(stderr, "mpvdec: cannot read %s\n", in.c_str()), 1;
    const std::streamoff size = file.tellg();
    // The length is later passed as an int32_t, so larger files are refused here.
    if (size < 0 || size > std::streamoff(INT32_MAX))
        return std::fprintf(stderr, "mpvdec: cannot read %s\n", in.c_str()), 1;
    std::vector<uint8_t> stream(static_cast<size_t>(size));
    file.seekg(0);
    if (!file.read(reinterpret_cast<char*>(stream.data()), size))
        return std::fprintf(stderr, "mpvdec: cannot read %s\n", in.c_str()), 1;
    if (!options.m2v && M2V_CheckSequence(stream.data(), int32_t(stream.size())) == 1) options.m2v = 1;

    // One low bit per worker: 3 gives binary 111, and 0 gives an empty mask.
    options.workers = (1 << workers) - 1;
    // Raises the reported CPU count to cover the workers plus the caller when the machine has
    // fewer: 3 workers on 2 CPUs report 4.
    if (workers > 0 && port::sys::cpuCount() <= workers) port::sys::setCpuCountOverrideForTest(workers + 1);
    // Sized with the same 8 that MPV_Init gets; as a local of main it outlives MPV_Finish.
    std::vector<uint8_t> work(size_t(MPV_WorkSize(8)));
    if (plain) cft_SetFeaturesOffForTest(CftFeature_Mmx | CftFeature_Sse | CftFeature_Sse2 | CftFeature_Avx2);
    if (options.m2v) M2V_InstallHooks();
    SJMEM_Init();
    if (MPV_Init(8, work.data()) != 0) return std::fprintf(stderr, "mpvdec: library start failed\n"), 1;

    // Stays null for md5 and null, and the frame callback picks its output by that.
    FILE* raw = nullptr;
    if (sink == "raw") raw = out.empty() ? stdout : std::fopen(out.c_str(), "wb");
    if (sink == "raw" && !raw) return std::fprintf(stderr, "mpvdec: cannot write %s\n", out.c_str()), 1;
    Md5 md5;
    std::vector<uint8_t> frame;
    int frames = 0;
    const vixtest::MpvDriverStats stats =
        vixtest::decodeStream(stream, options,
                              [&](const vixtest::MpvFrame& f, int32_t w, int32_t h)
                              {
                                  // Counted before the sink is looked at, so the total and the
                                  // exit status also hold for the null sink.
                                  ++frames;
                                  if (sink == "null") return;
                                  // appendTo adds to the vector, so the previous frame must go
                                  // first; clearing keeps the allocation for reuse.
                                  frame.clear();
                                  f.appendTo(frame, w, h);
                                  if (raw)
                                      std::fwrite(frame.data(), 1, frame.size(), raw);
                                  else
                                      md5.update(frame.data(), frame.size());
                              });
    if (raw && raw != stdout) std::fclose(raw);
    if (sink == "md5") std::printf("%s\n", md5.hex().c_str());
    // Goes to stderr because stdout may be carrying the frames or the digest.
    std::fprintf(stderr, "mpvdec: %d frames %dx%d, %d pictures, %d errors, %d resumed\n", frames, stats.width,
                 stats.height, stats.pictures, stats.errors, stats.resumed);
    if (stats.stalled) std::fprintf(stderr, "mpvdec: the stream stopped making progress\n");
    if (frames == 0 && stats.width == 0)
    {
        const bool mpeg2 = M2V_CheckSequence(stream.data(), int32_t(stream.size())) == 1;
        std::fprintf(stderr, "mpvdec: no picture decoded%s\n",
                     !options.m2v && mpeg2 ? " (an MPEG-2 stream: try --m2v)" : "");
    }
    MPV_Finish();
    SJMEM_Finish();
    // Resumed decoding alone does not fail the run; a nonzero result, a stall, a counted error or
    // no frames does.
    return stats.result == 0 && !stats.stalled && frames > 0 && stats.errors == 0 ? 0 : 1;
}
