// The SWF and LFX header reader, in a file of its own: a program that only reads a file's tags (the
// headless runner) then links none of the loader's URL fetcher and image readers.
#include "fx/load/Loader.h"

#include "fx/load/ZlibSupport.h"

#include <cstring>

namespace Lodestone::Fx
{

namespace
{
constexpr uint32_t Tag_FileAttributes = 69;
constexpr uint32_t Tag_ExporterInfo = 1000;
constexpr uint32_t MessageId_ParseTrace = 0x5000;

// Without a log state the stream gets no log at all; a state that holds no log of its own falls
// back to the global one.
Log* StreamLog(LogState* state)
{
    if (!state) return nullptr;
    return state->GetLog() ? state->GetLog() : Log::GetGlobalLog();
}

// Reads the body of the tag that the caller has opened and will close. The layout depends on the
// version, which packs major and minor into one byte each: 0x10A prints as 1.10 and 0x401 as 4.1.
// A field whose version test fails takes no bytes and keeps its earlier value, so the tests must
// stay in stream order.
void ReadExporterInfo(Stream* stream, ExporterInfo* info, uint32_t tagType)
{
    info->Version = stream->ReadU16();
    if (info->Version >= 0x10A) info->ExportFlags = stream->ReadU32();
    info->Format = stream->ReadU16();
    stream->ReadString(&info->Prefix);
    stream->ReadString(&info->SWFName);
    if (info->Version >= 0x401)
    {
        const uint32_t count = stream->ReadU16();
        // The stated count alone does not bound the loop; it also ends where the tag or the real
        // data ends, so no offsets are made up from zero bytes.
        for (uint32_t i = 0; i < count && stream->HasDataBefore(stream->GetTagEndPosition()); ++i)
            info->CodeOffsets.PushBack(stream->ReadU32());
    }
    stream->LogParse(
        "  ExportInfo: tagType = %d, tool ver = %d.%d, imgfmt = %d, prefix = '%s', swfname = '%s', "
        "flags = 0x%X\n",
        int(tagType), info->Version >> 8, info->Version & 0xFF, int(info->Format), info->Prefix.ToCStr(),
        info->SWFName.ToCStr(), unsigned(info->ExportFlags));
}

} // namespace

// On success the stream is left at the first tag the load process should read, with its end
// position set. On failure the header may already be partly filled.
bool ReadSWFHeader(SWFHeaderRecord* header, Stream* stream, File* file, LogState* log, ZlibSupport* zlib,
                   ParseControl* parseControl, bool verbose)
{
    const int start = file->Tell();
    header->FileStartPos = start > 0 ? start : 0;
    uint8_t bytes[8] = {};
    // A short read is turned into zeros so that it fails the signature test below instead of
    // passing on a partial header.
    if (file->Read(bytes, 8) < 8) std::memset(bytes, 0, sizeof bytes);
    const uint32_t length = uint32_t(bytes[4]) | (uint32_t(bytes[5]) << 8) | (uint32_t(bytes[6]) << 16) |
                            (uint32_t(bytes[7]) << 24);
    const bool swf = (bytes[0] == 'F' || bytes[0] == 'C') && bytes[1] == 'W' && bytes[2] == 'S';
    const bool lfx = (bytes[0] == 'L' && bytes[1] == 'F' && bytes[2] == 'X') ||
                     (bytes[0] == 'C' && bytes[1] == 'F' && bytes[2] == 'X');
    if (!swf && !lfx)
    {
        if (log) log->LogError("Loader read failed - file does not start with a SWF header");
        return false;
    }
    header->Version = bytes[3];
    header->FileLength = length;
    // The third byte tells LFX from SWF and the first tells compressed from plain: "CFX" sets both
    // flags, "CWS" only the compressed one, "FWS" neither.
    header->HeaderFlags = (bytes[2] == 'X' ? uint32_t(MovieFileHeader::Flag_LFX) : 0u) |
                          (bytes[0] == 'C' ? uint32_t(MovieFileHeader::Flag_Compressed) : 0u);
    const bool verboseParse = verbose && log && parseControl && (parseControl->GetParseFlags() & 1);
    if (verboseParse)
        log->LogMessageById(MessageId_ParseTrace, "SWF File version = %d, File length = %d\n",
                            header->Version, int(length));

    Ptr<File> input(file);
    // Summed in 64 bits, because a start offset plus a 32-bit length can exceed 32 bits.
    int64_t end = int64_t(header->FileStartPos) + length;
    if (header->HeaderFlags & MovieFileHeader::Flag_Compressed)
    {
        if (!zlib)
        {
            if (log) log->LogError("Loader - unable to read compressed SWF data; FxZlibState is not set.");
            return false;
        }
        // The stated length includes the 8 header bytes, so a smaller one would make the end
        // computed below negative.
        if (length < 8)
        {
            if (log)
                log->LogError("Loader read failed - bad file length %u in the SWF header", unsigned(length));
            return false;
        }
        if (verboseParse) log->LogMessageById(MessageId_ParseTrace, "SWF file is compressed.\n");
        input.Adopt(zlib->CreateZlibFile(file));
        if (!input || !input->IsValid()) return false;
        // Positions now count inflated bytes from the end of the 8-byte header.
        end = int64_t(length) - 8;
    }
    else
    {
        // A negative size skips the clamp. With a start of 100, a length of 1000 and a 600-byte
        // file, the end of 1100 is cut to 600 and a warning is logged.
        const int64_t size = file->GetLength64();
        if (size >= 0 && end > size)
        {
            if (log)
                log->LogWarning(
                    "Loader - file length %u in the SWF header is beyond the end of the file (%u bytes)",
                    unsigned(length), unsigned(size));
            end = size;
        }
    }
    if (end > INT32_MAX) end = INT32_MAX;
    header->FileEndPos = int32_t(end);

    stream->Initialize(input.GetPtr(), StreamLog(log), parseControl);
    // Must be set before the first tag is opened, since top-level tags are clamped to it.
    stream->SetEndPosition(header->FileEndPos);
    stream->ReadRect(&header->FrameRect);
    // The rate is 8.8 fixed point: 0x1E00 is 7680, which gives 30 frames per second.
    header->FrameRate = float(stream->ReadU16()) / 256.0f;
    header->FrameCount = stream->ReadU16();

    TagInfo tag;
    if (header->HeaderFlags & MovieFileHeader::Flag_LFX)
    {
        if (stream->HasDataBefore(header->FileEndPos))
        {
            // The exporter tag has to be the first one in an LFX file. The tag is closed on the
            // failure path too, which keeps opens and closes paired.
            if (stream->ReadTagHeader(&tag) != Tag_ExporterInfo)
            {
                stream->CloseTag();
                if (log) log->LogError("Loader read failed - no mExporterInfo tag in LFX file header");
                return false;
            }
            ReadExporterInfo(stream, &header->ExportInfo, tag.TagType);
            header->HasExporterInfo = true;
            stream->CloseTag();
        }
        const int32_t afterExporterInfo = stream->Tell();
        if (header->Version > 8)
        {
            // The runtime's own tags may come first; the load process reads them again.
            while (stream->HasDataBefore(header->FileEndPos))
            {
                // Codes above 999 are passed over, and the first standard tag ends the search
                // whatever it is: 1001 then 69 yields the attributes, 1001 then 9 yields none.
                const uint32_t code = stream->ReadTagHeader(&tag);
                if (code > 999)
                {
                    stream->CloseTag();
                    continue;
                }
                if (code == Tag_FileAttributes) header->FileAttributes = stream->ReadU16();
                stream->CloseTag();
                break;
            }
            stream->SetPosition(afterExporterInfo);
        }
    }
    else if (header->Version > 8 && stream->HasDataBefore(header->FileEndPos))
    {
        // Only the very first tag is examined here. Going back to its start afterwards leaves it
        // for the load process to read.
        if (stream->ReadTagHeader(&tag) == Tag_FileAttributes) header->FileAttributes = stream->ReadU16();
        stream->CloseTag();
        stream->SetPosition(tag.TagStart);
    }
    return true;
}

} // namespace Lodestone::Fx
