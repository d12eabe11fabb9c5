// vxmmux: writes a VXM movie from an MPEG video elementary stream (and optionally an alpha stream,
// audio blocks, subtitles and cue points) with the test writer of tests/vix/support/VxmWriter.h.
//
//   vxmmux -o movie.vxm -v video.m1v -s 176x144 -r 25[/1] [-a alpha.m1v] [-t ms:text]... [-c name:ms]...
//          [-A channel:codec:blocksize:file]...
//
// Audio files are cut into blocks of the given size and carried as they are.
#include "tests/vix/support/VxmWriter.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace
{

vixtest::Bytes readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
    {
        std::fprintf(stderr, "vxmmux: cannot read %s\n", path.c_str());
        std::exit(1);
    }
    return vixtest::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

[[noreturn]] void usage()
{
    std::fprintf(stderr,
                 "usage: vxmmux -o out.vxm -v video.m1v -s WxH -r N[/D] [-a alpha.m1v] [-t ms:text]... "
                 "[-c name:ms]... [-A channel:codec:blocksize:file]...\n");
    std::exit(2);
}

} // namespace

int main(int argc, char** argv)
{
    vixtest::MoviePlan plan;
    std::string out, video, alpha;
    uint32_t width = 0, height = 0, rateN = 25, rateD = 1;
    for (int i = 1; i < argc; ++i)
    {
        const std::string flag = argv[i];
        if (i + 1 >= argc) usage();
        const std::string value = argv[++i];
        if (flag == "-o")
            out = value;
        else if (flag == "-v")
            video = value;
        else if (flag == "-a")
            alpha = value;
        else if (flag == "-s")
        {
            if (std::sscanf(value.c_str(), "%ux%u", &width, &height) != 2) usage();
        }
        else if (flag == "-r")
        {
            if (std::sscanf(value.c_str(), "%u/%u", &rateN, &rateD) < 1 || rateN == 0 || rateD == 0) usage();
        }
        else if (flag == "-t")
        {
            const auto colon = value.find(':');
            if (colon == std::string::npos) usage();
            plan.subtitles.push_back({uint32_t(std::stoul(value.substr(0, colon))), value.substr(colon + 1)});
        }
        else if (flag == "-c")
        {
            const auto colon = value.rfind(':');
            if (colon == std::string::npos) usage();
            plan.cues.push_back({value.substr(0, colon), std::stoull(value.substr(colon + 1)), 1, ""});
        }
        else if (flag == "-A")
        {
            unsigned channel, codec, blockSize;
            char path[4096];
            if (std::sscanf(value.c_str(), "%u:%u:%u:%4095s", &channel, &codec, &blockSize, path) != 4 ||
                !blockSize)
                usage();
            vixtest::AudioPlan a;
            a.channel = uint8_t(channel);
            a.codec = codec;
            const vixtest::Bytes bytes = readAll(path);
            for (size_t at = 0; at < bytes.size(); at += blockSize)
                a.blocks.emplace_back(bytes.begin() + long(at),
                                      bytes.begin() + long(std::min(bytes.size(), at + blockSize)));
            plan.audio.push_back(a);
        }
        else
            usage();
    }
    if (out.empty() || video.empty() || !width || !height) usage();
    plan.video = vixtest::VideoPlan{readAll(video), width, height, rateN, rateD, 1};
    if (!alpha.empty()) plan.alpha = vixtest::VideoPlan{readAll(alpha), width, height, rateN, rateD, 1};
    const vixtest::Movie movie = vixtest::writeMovie(plan);
    std::ofstream file(out, std::ios::binary);
    file.write(reinterpret_cast<const char*>(movie.bytes.data()), std::streamsize(movie.bytes.size()));
    if (!file)
    {
        std::fprintf(stderr, "vxmmux: cannot write %s\n", out.c_str());
        return 1;
    }
    std::printf("%s: %zu bytes, %zu chunks\n", out.c_str(), movie.bytes.size(), movie.chunks.size());
    return 0;
}
