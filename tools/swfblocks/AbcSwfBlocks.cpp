/*
 * Walks a SWF file tag by tag and copies the payload of each ABC tag, in file order, into the
 * returned blocks. The format is checked first, then the header sets up the stream, then the tag
 * loop runs. Result starts as Refused, so an early return only has to give a reason, except for
 * ZWS input, which becomes Skipped.
 */
#include "AbcSwfBlocks.h"

#include "fx/load/Loader.h"
#include "fx/load/States.h"
#include "fx/load/Stream.h"
#include "fx/load/ZlibSupport.h"
#include "kernel/SysFile.h"

namespace LsTest
{

using namespace Lodestone;
using namespace Lodestone::Fx;

namespace
{

constexpr uint32_t Tag_End = 0;
constexpr uint32_t Tag_DoABC = 72;
constexpr uint32_t Tag_DoABC2 = 82;

// Drops the loader's messages; callers learn of a refused file from Result and Reason.
class QuietLog final : public Log
{
public:
    void LogMessageVarg(LogMessageId, const char*, va_list) override {}
};

} // namespace

SwfAbcBlocks ExtractAbcBlocks(const std::string& path)
{
    SwfAbcBlocks out;
    Ptr<SysFile> file;
    file.Adopt(new SysFile(String(path.c_str())));
    if (!file || !file->IsValid())
    {
        out.Reason = "cannot open";
        return out;
    }
    const uint32_t format = Loader::DetectFileFormat(file.GetPtr());
    if (format != Loader::FileFormat_SWF)
    {
        uint8_t head[3] = {};
        const int position = file->Tell();
        const int got = file->Read(head, 3);
        file->Seek(position, File::SeekSet);
        // A file shorter than three bytes fails the count test and is reported as not a SWF file.
        if (got == 3 && head[0] == 'Z' && head[1] == 'W' && head[2] == 'S')
        {
            out.Result = SwfAbcBlocks::Skipped;
            out.Reason = "ZWS (LZMA) not read";
        }
        else
            out.Reason = "not a SWF file";
        return out;
    }
    // Declared before the stream, so these helpers are destroyed after it.
    Ptr<ZlibSupport> zlib;
    zlib.Adopt(new ZlibSupport());
    Ptr<QuietLog> log;
    log.Adopt(new QuietLog());
    Ptr<LogState> logState;
    logState.Adopt(new LogState(log.GetPtr()));
    Stream stream(nullptr, nullptr, nullptr, nullptr);
    SWFHeaderRecord header;
    if (!ReadSWFHeader(&header, &stream, file.GetPtr(), logState.GetPtr(), zlib.GetPtr(), nullptr, false))
    {
        out.Reason = "header refused";
        return out;
    }
    TagInfo tag;
    while (stream.HasDataBefore(header.FileEndPos))
    {
        const uint32_t code = stream.ReadTagHeader(&tag);
        if (code == Tag_DoABC || code == Tag_DoABC2)
        {
            SwfAbcBlock block;
            block.Tag = code;
            if (code == Tag_DoABC2)
            {
                stream.ReadU32(); // flags
                // Bounded by the tag, so a name with no NUL ends there and leaves Bytes empty. A
                // 17-byte tag with the name "ab" spends 4 + 3 bytes here, leaving 10 for the
                // block.
                while (stream.GetTagBytesLeft() > 0)
                {
                    const uint8_t c = stream.ReadU8();
                    if (!c) break;
                    block.Name.push_back(char(c));
                }
            }
            ArrayPOD<uint8_t> bytes;
            stream.ReadTagRest(&bytes);
            block.Bytes.assign(bytes.begin(), bytes.end());
            out.Blocks.push_back(std::move(block));
        }
        // Runs for every tag, read or not, so the next header read starts at a tag boundary.
        stream.CloseTag();
        if (code == Tag_End) break;
    }
    // Also reached when no ABC tag was found: Read with empty Blocks.
    out.Result = SwfAbcBlocks::Read;
    return out;
}

} // namespace LsTest
