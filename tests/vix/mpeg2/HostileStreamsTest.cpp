// A thousand mutated MPEG-1 and MPEG-2 elementary streams (flipped bytes, cuts, copied runs, start
// codes changed) through the driver on the slice workers and serially: every one ends, no pass of the
// driver reads nothing, and the process stays under 256 MB.
#include "tests/vix/mpeg2/support/M2vLibrary.h"
#include "tests/vix/mpeg2/support/M2vStreams.h"
#include "tools/vxm/MpvDriver.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include <string>
#include <vector>

namespace
{

// The process's peak: 256 MB; the address sanitizer's shadow memory and freed-block quarantine
// count there too, so its builds get twice that.
#if defined(__SANITIZE_ADDRESS__)
#define HOSTILE_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HOSTILE_UNDER_ASAN 1
#endif
#endif
#ifdef HOSTILE_UNDER_ASAN
constexpr long kPeakKilobytes = 512 * 1024;
#else
constexpr long kPeakKilobytes = 256 * 1024;
#endif

long statusKilobytes(const char* field)
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
    return -1;
}

// The peak resident size a batch adds to what the process held when it began (other cases may
// have run in the same process before it).
long peakBase = 0;
void resetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
    peakBase = statusKilobytes("VmRSS:");
}
long peakKilobytes()
{
    return statusKilobytes("VmHWM:") - peakBase;
}

using vixtest::Bytes;

Bytes mutate(const Bytes& stream, uint32_t& seed)
{
    auto next = [&seed](uint32_t bound)
    {
        seed = seed * 1664525u + 1013904223u;
        return bound ? (seed >> 8) % bound : 0;
    };
    Bytes b = stream;
    switch (next(4))
    {
    case 0:
        for (uint32_t k = 0, n = 1 + next(40); k < n; ++k)
            b[next(uint32_t(b.size()))] ^= uint8_t(1 + next(255));
        break;
    case 1:
        b.erase(b.begin(), b.begin() + long(next(uint32_t(b.size()) / 2))); // joined late
        b.resize(next(uint32_t(b.size()) + 1));
        break;
    case 2:
    {
        const uint32_t n = 1 + next(2048), from = next(uint32_t(b.size())), to = next(uint32_t(b.size()));
        for (uint32_t k = 0; k < n && from + k < b.size() && to + k < b.size(); ++k)
            b[to + k] = b[from + k];
        break;
    }
    default: // a start code's value changed
        for (uint32_t k = 0, n = 1 + next(8); k < n; ++k)
        {
            const uint32_t at = next(uint32_t(b.size()));
            for (size_t i = at; i + 3 < b.size(); ++i)
                if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1)
                {
                    b[i + 3] = uint8_t(next(256));
                    break;
                }
        }
    }
    return b;
}

void hostileStreams(const Bytes& stream, uint32_t seed, int count)
{
    ASSERT_FALSE(stream.empty());
    resetPeak();
    vixtest::M2vLibrary lib(8);
    ASSERT_EQ(lib.result, 0u);
    int decoded = 0;
    for (int i = 0; i < count; ++i)
    {
        const Bytes b = mutate(stream, seed);
        vixtest::MpvDriverOptions o;
        o.m2v = 1;
        o.maxMacroblocks = 4096;
        o.workers = i % 3 == 0 ? 0 : i % 3 == 1 ? 0x7 : 0x7F;
        o.conceal = i % 4;
        o.reduced = (i / 4) % 5 == 0;
        const vixtest::MpvDriverStats s =
            vixtest::decodeStream(b, o, [](const vixtest::MpvFrame&, int32_t, int32_t) {});
        ASSERT_FALSE(s.stalled) << "stream " << i;
        decoded += s.pictures > 0;
    }
    EXPECT_GT(decoded, count / 2);
    EXPECT_LT(peakKilobytes(), kPeakKilobytes) << "kilobytes";
}

const Bytes& mpeg1Stream()
{
    static vixtest::TempFolder folder;
    static const Bytes stream = []
    {
        const auto path = folder / "hostile.m1v";
        const vixtest::FfmpegResult r = vixtest::runFfmpeg(
            {"-f", "lavfi", "-i", "testsrc=size=176x144:rate=25", "-frames:v", "12", "-c:v", "mpeg1video",
             "-g", "6", "-bf", "2", "-q:v", "5", "-f", "mpeg1video", path.string()});
        return r.ok() ? vixtest::readFileBytes(path) : Bytes{};
    }();
    return stream;
}

const Bytes& mpeg2Stream()
{
    static vixtest::TempFolder folder;
    static const vixtest::Made m = vixtest::make(
        folder,
        {"hostile", 176, 144, 12, {"-qscale:v", "5", "-g", "6", "-bf", "2", "-flags", "+ildct+ilme"}});
    return m.stream;
}

} // namespace

TEST(M2vHostileStreams, Mpeg1)
{
    hostileStreams(mpeg1Stream(), 11, 500);
}

TEST(M2vHostileStreams, Mpeg2Interlaced)
{
    hostileStreams(mpeg2Stream(), 12, 500);
}
