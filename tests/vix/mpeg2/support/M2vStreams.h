#pragma once
// MPEG-2 streams made by ffmpeg at test time from a moving test pattern with noise, and ffmpeg's own
// decode of each as raw 4:2:0 frames; a stream decoded through the extension's own entry points.
#include "tests/vix/support/Ffmpeg.h"
#include "tests/vix/support/GuardedPlanes.h"
#include "vix/mpeg/MpvDelim.h"
#include "vix/mpeg2/M2vContext.h"

#include <string>
#include <vector>

namespace vixtest
{

using Bytes = std::vector<uint8_t>;

struct Recipe
{
    std::string name;
    int width, height, frames;
    std::vector<std::string> encode; // after the input
    std::string pixFmt = "yuv420p";
};

struct Made
{
    Bytes stream, reference;
    std::string log;
};

inline Made make(const TempFolder& folder, const Recipe& r)
{
    Made m;
    const std::string src = "testsrc2=size=" + std::to_string(r.width) + "x" + std::to_string(r.height) +
                            ":rate=25,noise=alls=20:allf=t+u";
    const auto m2v = folder / (r.name + ".m2v"), yuv = folder / (r.name + ".yuv");
    std::vector<std::string> args = {
        "-f",       "lavfi",  "-i",   src,          "-frames:v", std::to_string(r.frames),
        "-pix_fmt", r.pixFmt, "-c:v", "mpeg2video", "-threads",  "1"};
    args.insert(args.end(), r.encode.begin(), r.encode.end());
    args.insert(args.end(), {"-f", "mpeg2video", m2v.string()});
    FfmpegResult e = runFfmpeg(args);
    FfmpegResult d = e.ok() ? runFfmpeg({"-threads", "1", "-i", m2v.string(), "-fps_mode", "passthrough",
                                         "-f", "rawvideo", "-pix_fmt", "yuv420p", yuv.string()})
                            : e;
    if (e.ok() && d.ok())
    {
        m.stream = readFileBytes(m2v);
        m.reference = readFileBytes(yuv);
    }
    else
        m.log = e.log + d.log;
    return m;
}

// Decodes every picture of sj with context c into planes (the same planes as every reference);
// the pictures decoded, and the errors they reported added to *errors.
inline int decodeExtensionPictures(M2vContext* c, SJ sj, GuardedPlanes& planes, int* errors)
{
    int pictures = 0;
    for (int guard = 0; guard < 64 && M2V_DecodePicAtr(c, sj) == 0; ++guard)
    {
        const SJCK front = mpv_SjLook(sj);
        if (front.len < 4 || !(MPV_GetDelimClass(front.data) & MPV_DLM_SLICE)) break;
        if (!planes.desc.y && !planes.make(c->mbWidth, c->mbHeight, false)) break;
        MpvDecFrmParam p{};
        p.output = p.forward = p.backward = planes.desc;
        M2V_DecodeFrm(c, sj, &p);
        *errors += p.errors;
        ++pictures;
    }
    return pictures;
}

} // namespace vixtest
