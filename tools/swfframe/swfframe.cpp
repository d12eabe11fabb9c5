// swfframe [--frames N] [--size WxH] [--input FILE] [--no-edge-aa] [--expect FILE [--tolerance T]
//          [--max-outliers M] [--diff FILE]] INPUT.swf OUTPUT.png
// swfframe [--frames N] [--size WxH] [--input FILE] [--no-edge-aa] --capture FRAME:OUTPUT.png
//          [--capture ...] INPUT.swf
// Plays the first N frames (default 1) of a SWF as the script runner plays it, draws the last one
// through the Direct3D 11 HAL on the gl device (EGL surfaceless) and writes it as an RGBA PNG of the
// stage's size. Each --capture writes the picture after its frame instead (frames count from 1; the
// movie plays to the last one asked for), so one run takes every picture of a test. --input replays
// a recorded input file (input.json) as as3run --input does: the entries before each wait go to the
// movie after a frame, before its picture (which shows the focus rectangles and drawings they
// changed), and the wait plays the next frame; a malformed file exits
// 2 with the reason. --no-edge-aa draws every edge without anti-aliasing, as at a low stage quality.
// With --expect the picture is compared with a reference image: the largest channel difference, the
// pixels beyond the tolerance (default 0), the pixels beyond 8 and the PSNR are printed, and the
// exit code says whether at most M (default 0) pixels were beyond; --diff writes the differences
// scaled up.
// Device errors (GL errors) are counted and reported on standard error.
// Exit 0 written (and within the comparison), 1 beyond the comparison, 2 bad arguments or unreadable
// input, 3 nothing could be drawn.
#include "kernel/SysAlloc.h"
#include "kernel/System.h"
#include "tools/swfframe/PngImage.h"
#include "tools/swfframe/SwfFrameRenderer.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

using namespace Lodestone;

static int Usage()
{
    std::fprintf(stderr, "usage: swfframe [--frames N] [--size WxH] [--input FILE] [--no-edge-aa] "
                         "[--expect FILE [--tolerance T] [--max-outliers M] [--diff FILE]] INPUT.swf "
                         "OUTPUT.png\n"
                         "       swfframe [--frames N] [--size WxH] [--input FILE] [--no-edge-aa] "
                         "--capture FRAME:OUTPUT.png [--capture ...] INPUT.swf\n");
    return 2;
}

static bool ReadFile(const char* path, std::vector<uint8_t>* out)
{
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        out->insert(out->end(), buf, buf + n);
    const bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

// A zlib-compressed movie ("CWS") unpacked in place; false when that fails.
static bool Unpack(std::vector<uint8_t>* bytes)
{
    std::vector<uint8_t>& b = *bytes;
    if (b.size() < 8 || b[0] != 'C' || b[1] != 'W' || b[2] != 'S') return true;
    uLongf length = uLongf(b[4]) | uLongf(b[5]) << 8 | uLongf(b[6]) << 16 | uLongf(b[7]) << 24;
    if (length < 8 || length > (256u << 20)) return false;
    std::vector<uint8_t> out(b.begin(), b.begin() + 8);
    out[0] = 'F';
    out.resize(length);
    length -= 8;
    const int r = uncompress(out.data() + 8, &length, b.data() + 8, uLong(b.size() - 8));
    if (r != Z_OK && r != Z_BUF_ERROR) return false;
    out.resize(8 + length);
    b.swap(out);
    return true;
}

static bool Number(const char* text, unsigned long limit, unsigned long* out)
{
    char* end = nullptr;
    *out = std::strtoul(text, &end, 10);
    return *text && !*end && *out <= limit;
}

// FRAME:PATH, FRAME from 1.
static bool Capture(const char* text, std::multimap<unsigned long, std::string>* out)
{
    const char* colon = std::strchr(text, ':');
    if (!colon || !colon[1]) return false;
    const std::string frame(text, colon);
    unsigned long n = 0;
    if (!Number(frame.c_str(), 100000, &n) || n == 0) return false;
    out->emplace(n, colon + 1);
    return true;
}

int main(int argc, char** argv)
{
    unsigned long frames = 1, tolerance = 0, maxOutliers = 0, width = 0, height = 0;
    const char* expect = nullptr;
    const char* diffPath = nullptr;
    std::multimap<unsigned long, std::string> captures;
    std::vector<const char*> files;
    const char* inputPath = nullptr;
    bool edgeAA = true;
    for (int i = 1; i < argc; ++i)
    {
        const bool more = i + 1 < argc;
        if (!std::strcmp(argv[i], "--frames") && more)
        {
            if (!Number(argv[++i], 100000, &frames) || frames == 0) return Usage();
        }
        else if (!std::strcmp(argv[i], "--tolerance") && more)
        {
            if (!Number(argv[++i], 255, &tolerance)) return Usage();
        }
        else if (!std::strcmp(argv[i], "--max-outliers") && more)
        {
            if (!Number(argv[++i], ~0ul, &maxOutliers)) return Usage();
        }
        else if (!std::strcmp(argv[i], "--size") && more)
        {
            if (std::sscanf(argv[++i], "%lux%lu", &width, &height) != 2 || !width || !height ||
                width > 8192 || height > 8192)
                return Usage();
        }
        else if (!std::strcmp(argv[i], "--expect") && more)
            expect = argv[++i];
        else if (!std::strcmp(argv[i], "--diff") && more)
            diffPath = argv[++i];
        else if (!std::strcmp(argv[i], "--input") && more)
            inputPath = argv[++i];
        else if (!std::strcmp(argv[i], "--no-edge-aa"))
            edgeAA = false;
        else if (!std::strcmp(argv[i], "--capture") && more)
        {
            if (!Capture(argv[++i], &captures)) return Usage();
        }
        else if (argv[i][0] == '-')
            return Usage();
        else
            files.push_back(argv[i]);
    }
    // Captures name their own files and are not compared here.
    if (captures.empty() ? files.size() != 2 : files.size() != 1 || expect) return Usage();
    if (captures.empty())
        captures.emplace(frames, files[1]);
    else
        frames = std::max(frames, captures.rbegin()->first);
    std::vector<uint8_t> swf;
    if (!ReadFile(files[0], &swf) || !Unpack(&swf))
    {
        std::fprintf(stderr, "%s: cannot be read\n", files[0]);
        return 2;
    }
    // The player's loader reads no LZMA movies: the input, not the drawing, is at fault.
    if (swf.size() >= 3 && swf[0] == 'Z' && swf[1] == 'W' && swf[2] == 'S')
    {
        std::fprintf(stderr, "%s: an LZMA-compressed movie (ZWS), which the loader does not read\n",
                     files[0]);
        return 2;
    }
    LsTools::RgbaImage reference;
    std::string why;
    if (expect && !LsTools::ReadPng(expect, &reference, &why))
    {
        std::fprintf(stderr, "%s: %s\n", expect, why.c_str());
        return 2;
    }
    std::vector<Fx::AS3::InputEntry> input;
    if (inputPath && !Fx::AS3::ReadInputScript(inputPath, input, why))
    {
        std::fprintf(stderr, "%s: %s\n", inputPath, why.c_str());
        return 2;
    }
    if (expect && !width)
    {
        width = reference.Width;
        height = reference.Height;
    }

    AlignedSysAlloc allocator;
    if (!System::Init(&allocator)) return 3;
    int result = 0;
    // Why nothing was drawn, said last (after the movie's own closing lines): callers read the last
    // line.
    std::string failure;
    {
        LsTools::SwfFrameRenderer renderer;
        LsTools::RgbaImage picture;
        renderer.EdgeAA = edgeAA;
        // Files the movie loads by relative URL come from its folder.
        if (!renderer.Open(swf, &why, uint32_t(width), uint32_t(height), files[0],
                           inputPath ? &input : nullptr))
        {
            failure = std::string(files[0]) + ": " + why;
            result = 3;
        }
        else
        {
            auto next = captures.begin();
            const char* unwritten = nullptr;
            for (unsigned long f = 1; f <= frames && !unwritten; ++f)
            {
                renderer.Frame();
                if (next == captures.end() || next->first != f) continue;
                picture = renderer.ReadBack();
                for (; next != captures.end() && next->first == f && !unwritten; ++next)
                    if (picture.Pixels.empty() || !LsTools::WritePng(next->second.c_str(), picture))
                        unwritten = next->second.c_str();
            }
            if (const uint32_t errors = port::gpu::debugErrorCount())
                std::fprintf(stderr, "%s: %u device errors, the last %s\n", files[0], errors,
                             port::gpu::lastDebugError().c_str());
            if (unwritten)
            {
                failure = std::string(unwritten) + ": cannot be written";
                result = 3;
            }
        }
        if (result == 0 && expect)
        {
            LsTools::RgbaImage diff;
            const LsTools::ImageScore d =
                LsTools::ScoreImage(picture, reference, int(tolerance), diffPath ? &diff : nullptr);
            if (!d.SameSize)
                std::printf("size %ux%u, expected %ux%u\n", picture.Width, picture.Height, reference.Width,
                            reference.Height);
            else
                std::printf("max channel difference %d, %llu of %llu pixels beyond %lu, %llu beyond %d, "
                            "PSNR %s dB\n",
                            d.MaxChannel, (unsigned long long)d.BeyondTolerance, (unsigned long long)d.Pixels,
                            tolerance, (unsigned long long)d.Differing, LsTools::MatchChannelDifference,
                            LsTools::PsnrText(d.Psnr).c_str());
            if (diffPath && d.SameSize) LsTools::WritePng(diffPath, diff);
            result = d.SameSize && d.BeyondTolerance <= maxOutliers ? 0 : 1;
        }
    }
    if (!failure.empty()) std::fprintf(stderr, "%s\n", failure.c_str());
    System::Destroy();
    return result;
}
