/*
 * Steps through a movie file without keeping any definitions, to learn whether it can be read and
 * what it holds. WalkPath opens the file and passes it to WalkFile, which detects the format,
 * reads the header and lets WalkTags descend through the tags. The log made for the walk supplies
 * the refusal reason and the warning count, so it is in place before the header is read. Counts
 * are added to the caller's result, not reset.
 */
#include "fx/load/TagWalk.h"

#include "fx/load/ZlibSupport.h"
#include "kernel/SysFile.h"

namespace Lodestone::Fx
{

namespace
{

constexpr uint32_t Tag_End = 0;
constexpr uint32_t Tag_DoAction = 12;
constexpr uint32_t Tag_DefineSprite = 39;
constexpr uint32_t Tag_DoInitAction = 59;

// Keeps the format of the first error and counts warnings and errors.
class ReasonLog final : public Log
{
public:
    void LogMessageVarg(LogMessageId id, const char* fmt, va_list) override
    {
        if (id.GetKind() == LogMessageId::Kind_Error && FirstError.GetSize() == 0) FirstError = fmt;
        if (id.GetKind() >= LogMessageId::Kind_Warning) Count++;
    }
    String FirstError;
    uint32_t Count = 0;
};

void WalkTags(Stream& stream, int32_t end, uint32_t depth, TagWalkResult* result)
{
    if (depth > result->MaxDepth) result->MaxDepth = depth;
    TagInfo tag;
    while (stream.HasDataBefore(end))
    {
        const uint32_t code = stream.ReadTagHeader(&tag);
        result->TagCount++;
        if (code == Tag_DoAction || code == Tag_DoInitAction) result->ActionTagCount++;
        if (code == Tag_DefineSprite)
        {
            result->SpriteCount++;
            stream.ReadU16(); // character id
            stream.ReadU16(); // frame count
            // The two fields above take the first 4 bytes of the body and the nested tags follow
            // them. A sprite at file level is walked at depth 1, so MaxDepth stays 0 for a file
            // without sprites.
            WalkTags(stream, stream.GetTagEndPosition(), depth + 1, result);
        }
        // Closing comes before the end test, so an End tag is closed too and opens and closes stay
        // paired when a nested walk returns.
        stream.CloseTag();
        if (code == Tag_End) break;
    }
}

} // namespace

bool TagWalk::WalkFile(File* file, ZlibSupport* zlib, TagWalkResult* result)
{
    result->Format = Loader::DetectFileFormat(file);
    if (result->Format != Loader::FileFormat_SWF && result->Format != Loader::FileFormat_LFX)
    {
        if (Loader::IsImageFormat(result->Format))
            result->Reason = "image file";
        else
        {
            // Name the common kinds of unrecognised files: empty ones and LZMA-compressed movies.
            uint8_t head[3] = {};
            const int position = file->Tell();
            const int got = file->Read(head, 3);
            // Puts the position back, so the peek leaves the file where format detection left it.
            file->Seek(position, File::SeekSet);
            if (got <= 0)
                result->Reason = "unrecognised format (empty file)";
            else if (got == 3 && head[0] == 'Z' && head[1] == 'W' && head[2] == 'S')
                result->Reason = "unrecognised format (ZWS)";
            else
                result->Reason = "unrecognised format";
        }
        return false;
    }
    Ptr<ReasonLog> log;
    log.Adopt(new ReasonLog());
    Ptr<LogState> logState;
    logState.Adopt(new LogState(log.GetPtr()));
    Stream stream(nullptr, nullptr, nullptr, nullptr);
    const bool headerRead =
        ReadSWFHeader(&result->Header, &stream, file, logState.GetPtr(), zlib, nullptr, false);
    if (headerRead) WalkTags(stream, result->Header.FileEndPos, 0, result);
    // Stored before the refusal test, so a refused file reports its count too.
    result->Warnings = log->Count;
    if (!headerRead)
    {
        result->Reason = log->FirstError.GetSize() ? log->FirstError : String("header refused");
        return false;
    }
    // Summed in 64 bits so that large lengths cannot wrap. With start 0 and length 1000, an end of
    // 1000 passes; with bit 0 of HeaderFlags set, 992 passes as well and 991 is short.
    const bool shortFile = result->Header.FileStartPos + int64_t(result->Header.FileLength) >
                           int64_t(result->Header.FileEndPos) + ((result->Header.HeaderFlags & 1) ? 8 : 0);
    result->Truncated = shortFile || stream.GetDataEnd() < result->Header.FileEndPos;
    result->Read = true;
    return true;
}

bool TagWalk::WalkPath(const char* path, ZlibSupport* zlib, TagWalkResult* result)
{
    Ptr<SysFile> file;
    file.Adopt(new SysFile(String(path)));
    if (!file || !file->IsValid())
    {
        result->Reason = "cannot open";
        return false;
    }
    return WalkFile(file.GetPtr(), zlib, result);
}

} // namespace Lodestone::Fx
