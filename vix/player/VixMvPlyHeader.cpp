// Player core: header analysis (the "VIXD" section and the metadata section), kept metadata, the
// streaming parameters, seek-table searches and the headers of a concatenated next file.
#include "vix/player/VixMvPlyInternal.h"
#include "vix/vxm/VixTbl.h"

#include <algorithm>
#include <cstring>

using namespace vixmvply;

namespace
{

// Bounds the row loop in readVixd, whatever row count the file's table claims.
constexpr uint32_t maxVixdRows = 1u << 16;

// Opens a table on the handle's local heap and gives it back at the end of the scope. T is null
// when there are no bytes or the table cannot be created; the getters do not test it, so callers
// check T first.
struct Table
{
    VixTbl* T;
    Table(VixMvPly* h, const uint8_t* bytes, uint32_t size)
        : T(bytes && size ? vixTbl_Create(vixHeap_AsIf(h->LocalHeap), bytes, size) : nullptr)
    {
    }
    ~Table()
    {
        if (T) vixTbl_Destroy(T);
    }
    // A copy would destroy the same table twice.
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;
    int32_t i32(const char* name, uint32_t row = 0) const { return vixTbl_GetInt32ByName(T, row, name); }
    uint32_t u32(const char* name, uint32_t row = 0) const { return uint32_t(i32(name, row)); }
    // Columns that only count when present and not the table's first column.
    int32_t later(const char* name, int32_t fallback) const
    {
        const int32_t column = vixTbl_FindColumn(T, name);
        return column > 0 ? vixTbl_GetInt32(T, 0, column) : fallback;
    }
};

// Sizes read from a file pass through here before they can become buffer sizes.
uint32_t capped(uint32_t value)
{
    return std::min(value, VIXMVPLY_MAX_BUFFER_SIZE);
}

// Fills a record from the table that opens each file. Row 0 carries the values of the whole file,
// and the stmid column tells which stream a row describes. The stream counts matter later: for a
// next file they become the number of headers to wait for. callbacks is true for the first file
// and false for the ones after it.
void readVixd(VixMvPly* h, VixMvPlyHeader* rec, const uint8_t* payload, uint32_t size, bool callbacks)
{
    std::memset(rec, 0, sizeof(*rec));
    // Set before the table is opened, so Found tells that the chunk came, not that its table could
    // be read.
    rec->Found = 1;
    Table t(h, payload, size);
    if (!t.T) return;
    rec->Minbuf = capped(t.u32("minbuf"));
    rec->Avbps = t.u32("avbps");
    if (callbacks && h->HasInfo)
    {
        const char* tools = vixTbl_GetStringByName(t.T, 0, "toolsinf");
        const char* encoded = vixTbl_GetStringByName(t.T, 0, "enctime");
        if (tools && h->Info.ToolsInfo) h->Info.ToolsInfo(tools, h->Info.User);
        if (encoded && h->Info.EncodeTime) h->Info.EncodeTime(encoded, h->Info.User);
    }
    rec->Fmtver = t.i32("fmtver");
    const uint32_t rows = std::min(vixTbl_GetNumRows(t.T), maxVixdRows);
    for (uint32_t r = 0; r < rows; ++r)
    {
        const char* id = vixTbl_GetStringByName(t.T, r, "stmid");
        if (!id) continue;
        const int32_t avbps = t.i32("avbps", r);
        if (std::strcmp(id, "@ALP") == 0)
        {
            // The bit rate is taken from the first alpha row; more rows neither change it nor
            // raise the count above 1. Video rows below follow the same rule.
            if (rec->NumAlpha == 0) rec->Alpha.Avbps = avbps;
            rec->NumAlpha = std::min(rec->NumAlpha + 1, 1);
            // notePictureSizes looks for the alpha stream by this signature.
            h->AlphaDmxSignature = VIXVXF_SIG_ALP;
        }
        else if (std::strcmp(id, "@CUE") == 0)
            ++rec->NumCue;
        else if (std::strcmp(id, "@SBT") == 0)
            ++rec->NumSubtitle;
        else if (std::strcmp(id, "@SFA") == 0)
            rec->NumAudio = std::min(rec->NumAudio + 1, int32_t(VIXMVPLY_MAX_AUDIO_TRACKS));
        else if (std::strcmp(id, "@SFV") == 0)
        {
            if (rec->NumVideo == 0) rec->Video.Avbps = avbps;
            rec->NumVideo = 1;
        }
    }
}

void readPicture(const Table& t, VixMvPlyVideoHeader* v, bool alpha)
{
    // The bit rate was set by readVixd from another table, so it is carried over the clearing of
    // the record.
    const int32_t avbps = v->Avbps;
    std::memset(v, 0, sizeof(*v));
    v->Avbps = avbps;
    v->Width = t.i32("width");
    v->Height = t.i32("height");
    // A display size of 0 means none was given, and the coded size takes its place; width and
    // height are decided separately.
    v->DispWidth = t.i32("disp_width") ? t.i32("disp_width") : v->Width;
    v->DispHeight = t.i32("disp_height") ? t.i32("disp_height") : v->Height;
    v->FramerateN = t.i32("framerate_n");
    v->FramerateD = t.i32("framerate_d");
    v->TotalFrames = t.i32("total_frames");
    v->MpegCodec = t.i32("mpeg_codec");
    v->MetadataCount = t.i32("metadata_count");
    v->MetadataSize = t.u32("metadata_size");
    v->PrePadding = t.later("pre_padding", 64);
    v->MaxPictureSize = t.later("max_picture_size", -1);
    if (alpha)
    {
        v->AlphaType = t.i32("alpha_type");
        // The two kinds of picture read this column differently: for alpha any value but 0 sets
        // the flag, for video just the value 2 does.
        v->ColorSpace = t.i32("color_space") != 0;
        return;
    }
    v->MatWidth = t.i32("mat_width") ? t.i32("mat_width") : v->Width;
    v->MatHeight = t.i32("mat_height") ? t.i32("mat_height") : v->Height;
    v->ScrnWidth = t.i32("scrn_width");
    v->MpegDcprec = t.i32("mpeg_dcprec");
    v->ColorSpace = t.i32("color_space") == 2;
}

// A stream header table (data type 1) into a record. Which kinds are read depends on the caller.
void readStreamHeader(VixMvPly* h, VixMvPlyHeader* rec, const VixVxfChunkHeader& c, const uint8_t* payload,
                      uint32_t size, bool callbacks)
{
    // The first file's headers and those of a next file both come through here, with Analysis or a
    // slot's header as the record. A table that cannot be opened leaves the record as it was.
    Table t(h, payload, size);
    if (!t.T) return;
    // Cleared for signatures and channels that are not handled, so that their chunk size does not
    // raise MaxChunkSize at the end.
    bool known = true;
    switch (c.Signature)
    {
    case VIXVXF_SIG_SFA:
        // The channel comes from the file and indexes the track array, so it is checked first.
        if (c.Channel < VIXMVPLY_MAX_AUDIO_TRACKS)
        {
            VixMvPlyAudioHeader& a = rec->Audio[c.Channel];
            a.SamplingRate = t.i32("sampling_rate");
            a.NumChannels = t.i32("num_channels");
            a.TotalSamples = t.i32("total_samples");
            a.AudioCodec = t.i32("audio_codec");
            a.MetadataCount = t.i32("metadata_count");
            a.MetadataSize = t.u32("metadata_size");
            a.Ixsize = t.i32("ixsize");
            // A track no output could play: its sound would wait for ever. It is refused here.
            if (a.NumChannels != 0 && a.SamplingRate <= 0)
            {
                report(h, "E26012502M:Audio track has no sampling rate.", c.Channel);
                // A refused track goes back to zero channels, which is how mainTrack and the
                // streaming parameters tell that a track is absent.
                a = VixMvPlyAudioHeader{};
            }
            else if (a.NumChannels != 0 && a.TotalSamples < 0)
            {
                // 2^31 samples and more (0xFFFFFFFF): no length its sound could end or seek in.
                report(h, "E26012504M:Audio track has no valid length.", c.Channel);
                a = VixMvPlyAudioHeader{};
            }
            else if (a.NumChannels > 0 && audioChunkSamples(a.AudioCodec, a.Ixsize, a.NumChannels) >
                                              uint32_t(h->AudioOutputSamples))
            {
                report(h, "E26012503M:Audio chunk is larger than the output buffer.", a.Ixsize);
                a = VixMvPlyAudioHeader{};
            }
        }
        else
            known = false;
        break;
    case VIXVXF_SIG_SFV:
        if (c.Channel != 0)
        {
            known = false;
            break;
        }
        readPicture(t, &rec->Video, false);
        if (callbacks && h->HasInfo && h->Info.AlphaType)
            h->Info.AlphaType(t.i32("alpha_type"), h->Info.User);
        break;
    case VIXVXF_SIG_SBT:
        rec->Subtitle.NumChannels = t.i32("num_channels");
        rec->Subtitle.TimeUnit = t.i32("time_unit");
        rec->Subtitle.MaxSize = VIXMVPLY_MAX_SUBTITLE_SIZE;
        // Both values are needed: a time unit of 0 would leave the entries' times without a scale.
        rec->Subtitle.Valid = rec->Subtitle.NumChannels && rec->Subtitle.TimeUnit;
        break;
    case VIXVXF_SIG_ALP:
        if (c.Channel != 0)
        {
            known = false;
            break;
        }
        readPicture(t, &rec->Alpha, true);
        // Reported, but the value stays in the record and the analysis goes on.
        if (rec->Alpha.AlphaType > 7) report(h, "E12042000M:Unknown alpha type", rec->Alpha.AlphaType);
        break;
    case VIXVXF_SIG_CUE:
        rec->Cue.MetadataCount = t.i32("metadata_count");
        rec->Cue.MetadataSize = t.u32("metadata_size");
        rec->Cue.TotalPoints = t.u32("total_points");
        rec->Cue.TimeUnit = t.i32("time_unit");
        // Valid needs exactly one metadata table and a size, point count and time unit other than
        // 0.
        rec->Cue.Valid =
            rec->Cue.MetadataCount == 1 && rec->Cue.MetadataSize && rec->Cue.TotalPoints && rec->Cue.TimeUnit;
        break;
    default:
        known = false;
    }
    // Keeps the largest chunk size over the streams read so far: 2048 for audio and then 65536 for
    // video leave 65536.
    if (known) rec->MaxChunkSize = std::max(rec->MaxChunkSize, capped(t.u32("ixsize")));
}

// Without an allocator or a work callback there is nowhere to keep seek and cue tables, and the
// analysis skips the metadata section.
bool hasMetaSource(VixMvPly* h)
{
    return h->MetaAllocator || h->MetaAlloc;
}

// Fixed read buffer only: consumed header chunks go back to the buffer; chunks read ahead return to its
// input so that playback reads them again.
void releaseHeaderChunks(VixMvPly* h)
{
    if (!h->FixedReadBuffer) return;
    VixSj* out = &h->HeaderOutput->Base;
    for (;;)
    {
        VixSjChunk c;
        vixSj_GetChunk(out, 2, VIXSJ_NO_LIMIT, &c);
        if (!c.size) break;
        vixSj_PutChunk(out, VIXSJ_LINE_FREE, c);
    }
    vixVxfDmx_Execute(h->Dmx);
    vixSj_Reset(out);
    vixVxfDmx_RestoreInput(h->Dmx);
}

// The picture size of an MPEG sequence header at the start of bytes, with the size extension of an
// MPEG-2 sequence extension when one follows; false when the bytes do not tell it.
bool sequenceSize(const uint8_t* bytes, uint32_t size, int32_t* width, int32_t* height)
{
    // Tests for the start code prefix 00 00 01. The bound covers four bytes, so the code byte
    // behind the prefix may be read too.
    auto code = [&](uint32_t at)
    { return at + 4 <= size && bytes[at] == 0 && bytes[at + 1] == 0 && bytes[at + 2] == 1; };
    uint32_t at = 0;
    while (at + 4 <= size && !(code(at) && bytes[at + 3] == 0xB3))
        ++at;
    // Eight bytes hold the start code and the two 12-bit sizes. For the size bytes 50 02 D0 the
    // width is 0x500 = 1280 and the height 0x2D0 = 720.
    if (at + 8 > size) return false;
    int32_t w = bytes[at + 4] << 4 | bytes[at + 5] >> 4, ht = (bytes[at + 5] & 0x0F) << 8 | bytes[at + 6];
    // The next start code decides the kind (quantiser matrices hold no start code: their entries are
    // never 0): a sequence extension widens the sizes by two bits each.
    uint32_t next = at + 4;
    while (next + 4 <= size && !code(next))
        ++next;
    // If the next start code is not in sight the size stays unknown, since a sequence extension
    // might still change it.
    if (next + 7 > size) return false;
    if (bytes[next + 3] == 0xB5 && bytes[next + 4] >> 4 == 1)
    {
        // The two extra bits go above the 12 already read, so each step of them adds 4096. The
        // width's bits are split over two bytes, the height's lie together in the second.
        w |= ((bytes[next + 5] & 1) << 1 | bytes[next + 6] >> 7) << 12;
        ht |= ((bytes[next + 6] >> 5) & 3) << 12;
    }
    if (w <= 0 || ht <= 0) return false;
    *width = w;
    *height = ht;
    return true;
}

// Looks for the first stream chunk of the video and the alpha stream among the chunks that stand at the
// header output and at the start of the demultiplexer's input, and notes their pictures' size once
// enough of their payload is there to tell it.
void notePictureSizes(VixMvPly* h)
{
    const uint32_t signatures[2] = {VIXVXF_SIG_SFV, h->AlphaDmxSignature}; // channel 0 of each is decoded
    auto look = [&](const uint8_t* chunk, uint32_t available)
    {
        VixVxfChunkHeader header;
        if (!vixVxf_ParseChunkHeader(chunk, available, &header) || header.DataType != VIXVXF_DATA_STREAM ||
            header.Channel != 0)
            return;
        for (int k = 0; k < 2; ++k)
        {
            if (header.Signature != signatures[k] || h->StreamSeen[k]) continue;
            uint32_t size = 0;
            const uint8_t* payload = vixVxf_GetChunkPayload(chunk, available, &size);
            // The payload may run past the piece at hand; this counts the bytes that can really be
            // read from here.
            const uint64_t visible =
                payload && payload < chunk + available ? uint64_t(chunk + available - payload) : 0;
            const uint32_t wanted = std::min<uint32_t>(size, 512); // the headers before the first picture
            h->StreamSeen[k] = 1; // the stream's first chunk: the only one looked at
            // Too few bytes leave the noted size at 0, and the size in the header then stands. The
            // stream is already marked as seen, so a later chunk is not looked at in place of its
            // first.
            if (visible < wanted) return;
            int32_t w = 0, ht = 0;
            if (sequenceSize(payload, wanted, &w, &ht)) h->StreamWidth[k] = w, h->StreamHeight[k] = ht;
        }
    };
    VixSj* out = &h->HeaderOutput->Base;
    // The line can be read at its head alone, so the chunks are taken off, looked at and then put
    // back.
    VixSjChunk held[VIXMVPLY_HEADER_OUTPUT_NODES];
    int32_t n = 0;
    while (n < VIXMVPLY_HEADER_OUTPUT_NODES)
    {
        vixSj_GetChunk(out, VIXSJ_LINE_DATA, VIXSJ_NO_LIMIT, &held[n]);
        if (!held[n].size) break;
        look(held[n].data, held[n].size);
        ++n;
    }
    // Last taken, first put back: this restores the line's order for whoever reads it next.
    while (n-- > 0)
        vixSj_UngetChunk(out, VIXSJ_LINE_DATA, held[n]);
    // The bytes not yet routed: the chunks one after another in the first piece of the input (as far as
    // they have come: what has not, is not waited for).
    VixSj* in = h->Dmx ? h->Dmx->Input : nullptr;
    if (!in) return;
    VixSjChunk c;
    vixSj_GetChunk(in, VIXSJ_LINE_DATA, VIXSJ_NO_LIMIT, &c);
    if (!c.size) return;
    for (uint64_t at = 0; at + VIXVXF_CHUNK_HEADER_SIZE <= c.size && !(h->StreamSeen[0] && h->StreamSeen[1]);)
    {
        look(c.data + at, uint32_t(c.size - at));
        uint32_t signature = 0, chunkSize = 0;
        vixVxf_GetChunkHead(c.data + at, uint32_t(c.size - at), &signature, &chunkSize);
        // The size field does not count the first 8 bytes of a chunk: 2040 leads on by 2048. The
        // added 8 also moves the loop forward when the field is 0. The position is 64 bits wide,
        // so a huge size ends the loop and does not wrap.
        at += uint64_t(chunkSize) + 8;
    }
    // The piece goes back whole; looking at it consumes nothing.
    vixSj_UngetChunk(in, VIXSJ_LINE_DATA, c);
}

void finish(VixMvPly* h)
{
    // Before the pools are sized: the size the first pictures have, when they are there to tell it.
    notePictureSizes(h);
    // Has to follow the look at the pictures: with a fixed read buffer this resets the very line
    // the look reads.
    releaseHeaderChunks(h);
    h->Phase = 3;
    // With this status vixMvPly_ExecuteHeaderAnalysis returns at once, so the analysis is over for
    // this file.
    h->Status.store(VIXMVPLY_STATUS_WAIT_PREP);
}

void consume(VixMvPly* h, const ChunkView& v)
{
    putChunk(&h->HeaderOutput->Base, 2, v);
    h->HeaderLength += v.Size;
    ++h->HeaderChunkCount;
}

// Phase 0; true when the header section is complete.
bool readHeaderSection(VixMvPly* h)
{
    ChunkView v;
    // Can stop after any chunk when input runs short. What was read stays in Analysis, and the
    // next call carries on with the following chunk.
    while (takeChunk(h, &h->HeaderOutput->Base, &v))
    {
        // Just the first chunk is tested, and it goes back to the line when it is refused.
        if (h->HeaderChunkCount == 0 && v.Header.Signature != VIXVXF_SIG_VIXD)
        {
            reportLatch(h, "E05063020M:Input file is not VXF file.", v.Header.Signature);
            ungetChunk(&h->HeaderOutput->Base, v);
            return false;
        }
        uint32_t size = 0;
        const uint8_t* payload = chunkPayload(v, &size);
        // Decided before the signature is looked at: a section end with the same signature would
        // otherwise reach readVixd, which clears the whole record.
        const bool end = v.Header.DataType == VIXVXF_DATA_SECTION_END;
        if (!end && v.Header.Signature == VIXVXF_SIG_VIXD)
            readVixd(h, &h->Analysis, payload, size, true);
        else if (v.Header.DataType == VIXVXF_DATA_HEADER)
            readStreamHeader(h, &h->Analysis, v.Header, payload, size, true);
        consume(h, v);
        if (end) return true;
    }
    return false;
}

// Bytes that must outlive the line they came through (a joined chunk, a fixed read buffer) are copied
// into the metadata buffer; null when it has no room.
const uint8_t* keep(VixMvPly* h, const uint8_t* bytes, uint32_t size)
{
    // In memory playback the tables are used where they lie in the movie's memory, without a copy.
    if (h->MemoryPlayback.load()) return bytes;
    VixSjRbf* meta = h->MetaInput;
    if (!meta) return nullptr;
    // Bytes already inside the metadata buffer, its extra area included, need no copy. This is the
    // usual case without a fixed read buffer, as the demultiplexer then reads from that buffer.
    if (bytes >= meta->Buffer && bytes + size <= meta->Buffer + meta->BufferSize + meta->ExtraSize)
        return bytes;
    VixSjChunk free;
    vixSj_GetFreeChunk(&meta->Base, &free);
    // The free chunk is given back untouched when it is too small, so a smaller table may still
    // find room.
    if (free.size < size)
    {
        vixSj_UngetChunk(&meta->Base, VIXSJ_LINE_FREE, free);
        return nullptr;
    }
    std::memcpy(free.data, bytes, size);
    // Kept bytes sit on line 2, where nothing reads them.
    VixSjChunk used, rest;
    vixSj_SplitChunk(free, size, &used, &rest);
    vixSj_PutChunk(&meta->Base, 2, used);
    vixSj_UngetChunk(&meta->Base, VIXSJ_LINE_FREE, rest);
    return used.data;
}

// Fills the events allocated by prepareMetadata. Name and Parameter are still used after the table
// object is gone, so the bytes given must be the ones keep() returned.
void readEvents(VixMvPly* h, const uint8_t* table, uint32_t size)
{
    if (!h->Events) return;
    Table t(h, table, size);
    if (!t.T) return;
    // The array was sized from the cue header's point count; a table with more rows is cut to it.
    // With fewer rows, the remaining events stay zeroed.
    const uint32_t rows = std::min<uint32_t>(vixTbl_GetNumRows(t.T), uint32_t(h->NumEvents));
    const int32_t timeColumn = vixTbl_FindColumn(t.T, "time");
    for (uint32_t r = 0; r < rows; ++r)
    {
        VixMvCuePointInfo& e = h->Events[r];
        e.Name = vixTbl_GetStringByName(t.T, r, "name");
        e.NameLength = e.Name ? uint32_t(std::strlen(e.Name)) : 0;
        // An empty string becomes null, so a name that is not null has at least one character.
        if (!e.NameLength) e.Name = nullptr;
        e.Time = vixTbl_GetInt64(t.T, r, timeColumn);
        e.TimeUnit = h->Analysis.Cue.TimeUnit;
        e.CueType = t.i32("cue_type", r);
        e.Parameter = vixTbl_GetStringByName(t.T, r, "parameter");
        e.ParameterLength = e.Parameter ? uint32_t(std::strlen(e.Parameter)) : 0;
        if (!e.ParameterLength) e.Parameter = nullptr;
        e.Fired = 0;
    }
}

void keepMetadataTable(VixMvPly* h, const ChunkView& v)
{
    uint32_t size = 0;
    const uint8_t* payload = chunkPayload(v, &size);
    if (!payload || !size) return;
    const uint32_t sig = v.Header.Signature;
    // Tables that nobody asks for are left out before keep() is called, so they take no room in
    // the metadata buffer. Audio tables count only for tracks with codec 4.
    const bool wanted = sig == VIXVXF_SIG_ALP || sig == VIXVXF_SIG_SFV || sig == VIXVXF_SIG_CUE ||
                        (sig == VIXVXF_SIG_SFA && v.Header.Channel < VIXMVPLY_MAX_AUDIO_TRACKS &&
                         h->Analysis.Audio[v.Header.Channel].AudioCodec == 4);
    if (!wanted) return;
    const uint8_t* bytes = keep(h, payload, size);
    if (!bytes) return;
    Table t(h, bytes, size);
    const int32_t rows = int32_t(std::min<uint32_t>(vixTbl_GetNumRows(t.T), 0x7FFFFFFF));
    switch (sig)
    {
    case VIXVXF_SIG_ALP:
        // The pointer, the size and the row count belong together, and releaseMetadata clears them
        // together.
        h->AlphaSeekTable = bytes, h->AlphaSeekSize = size, h->AlphaSeekRows = rows;
        break;
    case VIXVXF_SIG_SFV:
        h->VideoSeekTable = bytes, h->VideoSeekSize = size, h->VideoSeekRows = rows;
        break;
    case VIXVXF_SIG_CUE:
        h->CueTable = bytes, h->CueTableSize = size, h->CueTableRows = rows;
        readEvents(h, bytes, size);
        break;
    default:
    {
        VixTblValue value{};
        vixTbl_GetValue(t.T, 0, vixTbl_FindColumn(t.T, "hqa_header"), &value);
        // The header's address is kept, not a copy, so it lives as long as the kept table. Its
        // length is stored in 16 bits and stops at 65535.
        if (value.Type == VIXTBL_TYPE_DATA && value.Pointer)
        {
            h->HqaHeaders[v.Header.Channel] = value.Pointer;
            h->HqaHeaderSizes[v.Header.Channel] = uint16_t(std::min<uint64_t>(value.Second, 0xFFFF));
        }
    }
    }
}

// Phase 2; true when the metadata section is complete.
bool readMetadataSection(VixMvPly* h)
{
    ChunkView v;
    while (takeChunk(h, &h->HeaderOutput->Base, &v))
    {
        const uint8_t type = v.Header.DataType;
        // Stream data ends the section even without an end mark. The chunk goes back to the line
        // because playback needs it.
        if (type == VIXVXF_DATA_STREAM)
        {
            ungetChunk(&h->HeaderOutput->Base, v);
            return true;
        }
        // An end mark that comes before any metadata chunk does not end this phase; it is consumed
        // like the others.
        bool end = false;
        if (type == VIXVXF_DATA_METADATA)
        {
            ++h->MetadataChunkCount;
            keepMetadataTable(h, v);
        }
        else if (type == VIXVXF_DATA_SECTION_END && h->MetadataChunkCount > 0)
            end = true;
        putChunk(&h->HeaderOutput->Base, 2, v);
        if (h->MemoryPlayback.load() && h->MemoryAddress)
        {
            // In memory playback the header length is the distance from the start of the movie to
            // the end of the chunk last consumed, in place of a sum. A chunk ending 6144 bytes in
            // gives 6144.
            const uint8_t* last = v.Second.size ? v.Second.data + v.Second.size : v.Chunk.data + v.Chunk.size;
            if (last > h->MemoryAddress && last <= h->MemoryAddress + h->MemorySize)
                h->HeaderLength = uint64_t(last - h->MemoryAddress);
        }
        if (end) return true;
    }
    return false;
}

// The allocator goes before the callbacks here as it does in prepareMetadata, so memory returns to
// where it came from.
void metaFree(VixMvPly* h, void* memory)
{
    if (!memory) return;
    if (h->MetaAllocator)
        vixHeapIf_Free(h->MetaAllocator, memory);
    else if (h->MetaFree)
        h->MetaFree(h->MetaUser, memory);
}

// Phase 1; false when a buffer could not be had (reported).
bool prepareMetadata(VixMvPly* h)
{
    // Gives back what an earlier movie left, so the pointers below can be set without losing
    // memory.
    releaseMetadata(h);
    const VixMvPlyHeader& a = h->Analysis;
    // Summed in 64 bits because the sizes come from the file, with 2048 bytes to spare on top.
    uint64_t size = uint64_t(a.Video.MetadataSize) + 2048;
    if (a.NumAlpha) size += a.Alpha.MetadataSize;
    if (a.NumCue) size += a.Cue.MetadataSize;
    if (a.NumAudio)
        for (const auto& track : a.Audio)
            size += track.MetadataSize;
    // Bytes already read but not yet used move into the new buffer, so it must hold them as well.
    // If the tables need 6000 + 2048 = 8048 bytes and 20000 are waiting, the buffer gets 20000.
    const uint64_t waiting = uint64_t(vixSj_GetTotalSize(&h->HeaderOutput->Base, VIXSJ_LINE_DATA)) +
                             vixSj_GetTotalSize(&h->AnalysisInput->Base, VIXSJ_LINE_DATA);
    size = std::max(size, waiting);
    if (size > VIXMVPLY_MAX_METADATA_SIZE)
    {
        reportLatch(h,
                    h->MetaAllocator || !h->MetaAlloc
                        ? "E08120201M:Can't create meta SJ."
                        : "E10052103M:NULL pointer is paased from the MetaWorkCallback by app.",
                    intptr_t(std::min<uint64_t>(size, INTPTR_MAX)));
        return false;
    }
    if (h->MetaAllocator)
    {
        h->MetaInput = vixSjRbf_Create(h->MetaAllocator, uint32_t(size), 0, 64, "VixMvPly: MetaInput");
        if (!h->MetaInput)
        {
            reportLatch(h, "E08120201M:Can't create meta SJ.", intptr_t(size));
            return false;
        }
    }
    else
    {
        // With callbacks the ring is built inside memory from the application. The same config is
        // used to work out the size and to create the ring, so the two agree.
        const VixSjRbfConfig config{1, uint32_t(size), 0, 64, "VixMvPly: MetaInput"};
        const uint32_t work = vixSjRbf_CalcWorkSizeByConfig(&config);
        h->MetaWork = h->MetaAlloc(h->MetaUser, work);
        if (!h->MetaWork)
        {
            reportLatch(h, "E10052103M:NULL pointer is paased from the MetaWorkCallback by app.", work);
            return false;
        }
        h->MetaInput = vixSjRbf_CreateByConfigInWork(&config, h->MetaWork, work);
        if (!h->MetaInput)
        {
            reportLatch(h, "E08120201M:Can't create meta SJ.", intptr_t(size));
            return false;
        }
    }
    h->MetaSize = uint32_t(size);
    if (a.NumCue)
    {
        const uint64_t count = a.Cue.TotalPoints;
        void* table = nullptr;
        // The count is bounded before it is multiplied, which keeps the byte size small enough for
        // its 32-bit type.
        if (count <= VIXMVPLY_MAX_EVENTS)
        {
            const uint32_t bytes = uint32_t(count * sizeof(VixMvCuePointInfo));
            if (h->MetaAllocator)
                table = vixHeapIf_AllocFix(h->MetaAllocator, bytes ? bytes : 1, "VixMvPly: EventTable", 8);
            else
            {
                table = h->MetaAlloc(h->MetaUser, bytes + 4);
                if (!table)
                    report(h, "E10052104M:NULL pointer is paased from the MetaWorkCallback by app.",
                           bytes + 4);
            }
        }
        if (!table)
        {
            reportLatch(h, "E09011601M:Can't allocate EventTable Memory.", intptr_t(count));
            return false;
        }
        std::memset(table, 0, size_t(count * sizeof(VixMvCuePointInfo)));
        h->Events = static_cast<VixMvCuePointInfo*>(table);
        h->NumEvents = int32_t(count);
    }
    if (!h->FixedReadBuffer && !h->MemoryPlayback.load())
        movePendingInput(h, &h->AnalysisInput->Base, &h->MetaInput->Base);
    // The demultiplexer and its output start afresh after the waiting bytes have been moved, so
    // the metadata is read from the new input with no state left from the header section.
    vixVxfDmx_Reset(h->Dmx);
    vixSj_Reset(&h->HeaderOutput->Base);
    VixSj* input = h->MemoryPlayback.load() ? &h->MemoryLine->Base
                   : h->FixedReadBuffer     ? &h->FixedRead->Base
                                            : &h->MetaInput->Base;
    vixVxfDmx_SetInputSj(h->Dmx, input);
    vixVxfDmx_SetOutputSj(h->Dmx, 0, &h->HeaderOutput->Base, 0, -1);
    vixVxfDmx_SetDiscardUnclaimed(h->Dmx, 0);
    vixVxfDmx_Start(h->Dmx);
    // When no more input will come the demultiplexer is told so, or it would go on waiting for
    // bytes behind the last chunk.
    if (h->InputEnd.load() || h->MemoryPlayback.load()) vixVxfDmx_TerminateInput(h->Dmx);
    vixVxfDmx_Execute(h->Dmx);
    h->AnalysisReachedMetadata = 1;
    return true;
}

} // namespace

namespace vixmvply
{

// Takes the next chunk as one run of bytes. A chunk in two pieces is joined in the handle's
// JoinBuffer, so its Bytes hold good just until the next call that joins. The view still has to go
// to putChunk or ungetChunk, which return the original pieces.
bool takeChunk(VixMvPly* h, VixSj* line, ChunkView* v)
{
    *v = {};
    vixSj_GetChunk(line, VIXSJ_LINE_DATA, VIXSJ_NO_LIMIT, &v->Chunk);
    if (!v->Chunk.size) return false;
    // Too short to hold a chunk header: it goes back, and the caller sees the same as on an empty
    // line.
    if (v->Chunk.size < VIXVXF_CHUNK_HEADER_SIZE)
    {
        vixSj_UngetChunk(line, VIXSJ_LINE_DATA, v->Chunk);
        return false;
    }
    vixVxf_ParseChunkHeader(v->Chunk.data, v->Chunk.size, &v->Header);
    // The size field leaves out the first 8 bytes of the chunk. The sum is made in 64 bits, so a
    // size near the 32-bit limit does not wrap to a small one.
    const uint64_t need = uint64_t(v->Header.ChunkSize) + 8;
    v->Bytes = v->Chunk.data;
    v->Size = v->Chunk.size;
    if (need <= v->Chunk.size)
    {
        v->Valid = true;
        return true;
    }
    // Cut at a ring's end: the rest is the next piece.
    vixSj_GetChunk(line, VIXSJ_LINE_DATA, VIXSJ_NO_LIMIT, &v->Second);
    // Three cases cannot be joined: no second piece, a second piece that is too short, and a chunk
    // larger than the join buffer.
    if (!v->Second.size || uint64_t(v->Chunk.size) + v->Second.size < need || need > sizeof(h->JoinBuffer))
    {
        // Read what there is; a table cut short reads as absent.
        if (v->Second.size) vixSj_UngetChunk(line, VIXSJ_LINE_DATA, v->Second);
        v->Second = {};
        // True with Valid still false: the caller consumes the chunk, and chunkPayload gives it no
        // payload.
        return true;
    }
    std::memcpy(h->JoinBuffer, v->Chunk.data, v->Chunk.size);
    // Just the missing bytes are added. If 2048 are needed and the first piece has 1500, 548 come
    // from the second.
    std::memcpy(h->JoinBuffer + v->Chunk.size, v->Second.data, size_t(need) - v->Chunk.size);
    v->Bytes = h->JoinBuffer;
    v->Size = uint32_t(need);
    v->Valid = true;
    return true;
}

// Like takeChunk, but a cut chunk stays in its two pieces and nothing is copied, so the join
// buffer's size sets no limit. Meant to be read through payloadPieces.
bool takeChunkPieces(VixSj* line, ChunkView* v)
{
    *v = {};
    vixSj_GetChunk(line, VIXSJ_LINE_DATA, VIXSJ_NO_LIMIT, &v->Chunk);
    if (!v->Chunk.size) return false;
    if (v->Chunk.size < VIXVXF_CHUNK_HEADER_SIZE)
    {
        vixSj_UngetChunk(line, VIXSJ_LINE_DATA, v->Chunk);
        return false;
    }
    v->Valid = vixVxf_ParseChunkHeader(v->Chunk.data, v->Chunk.size, &v->Header) != 0;
    v->Bytes = v->Chunk.data;
    v->Size = v->Chunk.size;
    // The demultiplexer puts the piece after a cut right behind the first.
    if (v->Valid && uint64_t(v->Header.ChunkSize) + 8 > v->Chunk.size)
        vixSj_GetChunk(line, VIXSJ_LINE_DATA, VIXSJ_NO_LIMIT, &v->Second);
    return true;
}

bool payloadPieces(const ChunkView& v, PayloadPieces* out)
{
    *out = {};
    if (!v.Valid) return false;
    const uint64_t used = uint64_t(v.Header.PayloadOffset) + v.Header.PaddingSize;
    // Offset and padding must fit into the chunk, or the payload's length below would wrap around.
    if (used > v.Header.ChunkSize) return false;
    // Payload bytes [start, end) of the chunk, over the pieces' bytes as far as they go.
    const uint64_t start = 8 + uint64_t(v.Header.PayloadOffset), end = start + (v.Header.ChunkSize - used);
    const uint64_t first = v.Size, whole = first + v.Second.size;
    // The payload's range is cut to the first piece. With size field 2040, offset 24 and padding
    // 16 the payload is [32, 2032); a first piece of 1500 bytes holds 1468 of it, and the second
    // piece supplies the other 532. If the payload starts behind the cut, the first part is empty.
    const uint64_t a = std::min(start, first), b = std::min(end, first);
    out->First = v.Bytes + a;
    out->FirstSize = uint32_t(b - a);
    if (v.Second.size && end > first)
    {
        const uint64_t c = std::max(start, first), d = std::min(end, whole);
        if (c < d)
        {
            out->Second = v.Second.data + (c - first);
            out->SecondSize = uint32_t(d - c);
        }
    }
    return true;
}

// Goes from piece to piece until n bytes are copied or the payload ends. The result may be less
// than n, so callers that need the full count must compare.
uint32_t PayloadPieces::copy(uint32_t from, uint32_t n, uint8_t* to) const
{
    uint32_t done = 0;
    while (done < n)
    {
        uint32_t run = 0;
        const uint8_t* p = at(from + done, &run);
        if (!p || !run) break;
        run = std::min(run, n - done);
        std::memcpy(to + done, p, run);
        done += run;
    }
    return done;
}

const uint8_t* PayloadPieces::at(uint32_t from, uint32_t* contiguous) const
{
    *contiguous = 0;
    if (from < FirstSize)
    {
        *contiguous = FirstSize - from;
        return First + from;
    }
    // Subtracting is valid because from has reached FirstSize here, and it avoids a sum of the two
    // sizes that could overflow.
    if (from - FirstSize < SecondSize)
    {
        *contiguous = SecondSize - (from - FirstSize);
        return Second + (from - FirstSize);
    }
    return nullptr;
}

// The second piece goes back first, so that the first one is at the head again and the next take
// sees the same chunk.
void ungetChunk(VixSj* line, const ChunkView& v)
{
    if (v.Second.size) vixSj_UngetChunk(line, VIXSJ_LINE_DATA, v.Second);
    vixSj_UngetChunk(line, VIXSJ_LINE_DATA, v.Chunk);
}

void putChunk(VixSj* line, int32_t to, const ChunkView& v)
{
    vixSj_PutChunk(line, to, v.Chunk);
    if (v.Second.size) vixSj_PutChunk(line, to, v.Second);
}

// Null and a size of 0 for a chunk that is not valid; Table turns that into "no table".
const uint8_t* chunkPayload(const ChunkView& v, uint32_t* size)
{
    *size = 0;
    if (!v.Valid) return nullptr;
    return vixVxf_GetChunkPayload(v.Bytes, v.Size, size);
}

void resetAnalysis(VixMvPly* h)
{
    std::memset(&h->Analysis, 0, sizeof(h->Analysis));
    std::memset(h->Slots, 0, sizeof(h->Slots));
    // Slot 0 is meant for the first file, so the header of the next file arrives in slot 1.
    h->ReceivingSlot = 1;
    h->CommittedCount = 0;
    h->LastFileNumber.store(0);
    h->Phase = 0;
    h->HeaderChunkCount = 0;
    h->HeaderLength = 0;
    h->MetadataChunkCount = 0;
    h->AnalysisReachedMetadata = 0;
    for (int k = 0; k < 2; ++k)
        h->StreamSeen[k] = h->StreamWidth[k] = h->StreamHeight[k] = 0;
}

// Used both before a new buffer is made and to clean up after a partly failed prepareMetadata, so
// each member may be null.
void releaseMetadata(VixMvPly* h)
{
    if (h->MetaInput)
    {
        vixSj_Destroy(&h->MetaInput->Base);
        h->MetaInput = nullptr;
    }
    // Comes after the ring is destroyed, because with callbacks the ring lives inside this memory.
    if (h->MetaWork && h->MetaFree) h->MetaFree(h->MetaUser, h->MetaWork);
    h->MetaWork = nullptr;
    metaFree(h, h->Events);
    h->Events = nullptr;
    h->NumEvents = 0;
    h->MetaSize = 0;
    // The tables lie in the buffer just released, so pointers handed out earlier end here as well.
    h->VideoSeekTable = h->AlphaSeekTable = h->CueTable = nullptr;
    h->VideoSeekSize = h->AlphaSeekSize = h->CueTableSize = 0;
    h->VideoSeekRows = h->AlphaSeekRows = h->CueTableRows = 0;
    std::memset(h->HqaHeaders, 0, sizeof(h->HqaHeaders));
    std::memset(h->HqaHeaderSizes, 0, sizeof(h->HqaHeaderSizes));
}

// The same choice as by a frame's section, made by the file number of the last picture taken.
const VixMvPlyHeader* currentHeader(VixMvPly* h)
{
    if (h->CommittedCount == 0) return &h->Analysis;
    return &h->Slots[h->LastFileNumber.load() & 1].Header;
}

// Returns a track that has channels, or -1. A fixed selection is not replaced by another track
// when the chosen one is missing.
int32_t mainTrack(const VixMvPlyHeader& header, int32_t selection)
{
    if (header.NumAudio == 0) return -1;
    if (selection == VIXMVPLY_FIRST_TRACK_WITH_CHANNELS)
    {
        for (int32_t t = 0; t < VIXMVPLY_MAX_AUDIO_TRACKS; ++t)
            if (header.Audio[t].NumChannels) return t;
        return -1;
    }
    return selection >= 0 && selection < VIXMVPLY_MAX_AUDIO_TRACKS && header.Audio[selection].NumChannels
               ? selection
               : -1;
}

} // namespace vixmvply

// ---- concatenation
// -----------------------------------------------------------------------------------------

namespace
{

// The picture size must match in any case, the frame rate just when looping, and the audio formats
// just when a track is playing. Then all tracks are compared, not the playing one alone.
bool compatible(VixMvPly* h, const VixMvPlyHeader& next, const VixMvPlyHeader& first, int32_t track)
{
    if (next.Video.Width != first.Video.Width || next.Video.Height != first.Video.Height) return false;
    if (h->LoopFlag &&
        (next.Video.FramerateN != first.Video.FramerateN || next.Video.FramerateD != first.Video.FramerateD))
        return false;
    if (track >= 0)
    {
        if (next.NumAudio != first.NumAudio) return false;
        for (int32_t t = 0; t < VIXMVPLY_MAX_AUDIO_TRACKS; ++t)
            if (next.Audio[t].SamplingRate != first.Audio[t].SamplingRate ||
                next.Audio[t].NumChannels != first.Audio[t].NumChannels)
                return false;
    }
    return true;
}

// Runs after each stream header and closes the slot once none is outstanding. From then on headers
// are looked up in the slots in place of Analysis, and the other slot is the next to receive.
void commitIfComplete(VixMvPly* h)
{
    VixMvPlyHeaderSlot& slot = h->Slots[h->ReceivingSlot];
    const VixMvPlyHeaderSlot& other = h->Slots[h->ReceivingSlot ^ 1];
    const int32_t track = h->Work.Allocated ? h->Work.Params.MainAudioTrack : -1;
    for (int32_t kind :
         {VIXMVPLY_EXPECT_VIDEO, VIXMVPLY_EXPECT_SUBTITLE, VIXMVPLY_EXPECT_ALPHA, VIXMVPLY_EXPECT_CUE})
        if (slot.Expected[kind] > 0) return;
    // Audio headers are waited for just when a track is playing; without one, their count does not
    // hold the slot open.
    if (slot.Expected[VIXMVPLY_EXPECT_AUDIO] > 0 && track >= 0) return;
    slot.TimeBase = 0;
    if (track >= 0 && track < VIXMVPLY_MAX_AUDIO_TRACKS && h->Slots[0].Header.Audio[track].SamplingRate)
        slot.TimeBase = other.TimeBase + other.Header.Audio[track].TotalSamples;
    if (!compatible(h, slot.Header, other.Header, track))
        reportLatch(h, "E07092101M:Entried movie file can not be concatenated with playing file.");
    slot.Pending = 0;
    h->ReceivingSlot ^= 1;
    ++h->CommittedCount;
}

// Common end of the header callbacks. Returns 0 when no header of this kind is awaited and 1 when
// the chunk was counted.
int32_t acceptHeader(VixMvPly* h, const VixSjChunk* chunk, int32_t kind)
{
    if (!h || !chunk) return 0;
    VixMvPlyHeaderSlot& slot = h->Slots[h->ReceivingSlot];
    if (!slot.Pending || slot.Expected[kind] <= 0) return 0;
    VixVxfChunkHeader header;
    if (vixVxf_ParseChunkHeader(chunk->data, chunk->size, &header))
    {
        uint32_t size = 0;
        const uint8_t* payload = vixVxf_GetChunkPayload(chunk->data, chunk->size, &size);
        readStreamHeader(h, &slot.Header, header, payload, size, false);
    }
    // Counted down even when the chunk could not be read, as the slot would otherwise stay pending
    // for good.
    --slot.Expected[kind];
    commitIfComplete(h);
    return 1;
}

} // namespace

namespace vixmvply
{

void lookForNextHeader(VixMvPly* h)
{
    const int32_t status = h->Status.load();
    if (status == VIXMVPLY_STATUS_STOP || status == VIXMVPLY_STATUS_DECHDR ||
        status == VIXMVPLY_STATUS_WAIT_PREP)
        return;
    VixSj* out = &h->HeaderOutput->Base;
    for (;;)
    {
        ChunkView v;
        if (!takeChunk(h, out, &v)) return;
        if (v.Header.Signature == VIXVXF_SIG_VIXD && v.Header.DataType == VIXVXF_DATA_HEADER)
        {
            // A slot still in use keeps the header waiting; section ends and the rest never wait, as a
            // chunk held here would hold back every byte behind it.
            if (h->ReceivingSlot == (h->LastFileNumber.load() & 1) || h->Slots[h->ReceivingSlot].Pending)
            {
                ungetChunk(out, v);
                return;
            }
            VixMvPlyHeaderSlot& slot = h->Slots[h->ReceivingSlot];
            uint32_t size = 0;
            const uint8_t* payload = chunkPayload(v, &size);
            // The stream counts read here set how many headers of each kind must arrive before the
            // slot can be committed.
            readVixd(h, &slot.Header, payload, size, false);
            slot.Pending = 1;
            slot.Expected[VIXMVPLY_EXPECT_VIDEO] = slot.Header.NumVideo;
            slot.Expected[VIXMVPLY_EXPECT_AUDIO] = slot.Header.NumAudio;
            slot.Expected[VIXMVPLY_EXPECT_SUBTITLE] = slot.Header.NumSubtitle;
            slot.Expected[VIXMVPLY_EXPECT_ALPHA] = slot.Header.NumAlpha;
            // No callback delivers cue headers, so expecting one would keep the slot pending.
            slot.Expected[VIXMVPLY_EXPECT_CUE] = 0;
        }
        // Any other chunk is freed at once, which keeps the line moving.
        putChunk(out, VIXSJ_LINE_FREE, v);
    }
}

int32_t acceptSubtitleHeader(VixMvPly* h, const ChunkView& v)
{
    return acceptHeader(h, &v.Chunk, VIXMVPLY_EXPECT_SUBTITLE);
}

int32_t videoHeaderCallback(void* object, const VixSjChunk* chunk, int32_t)
{
    return acceptHeader(static_cast<VixMvPly*>(object), chunk, VIXMVPLY_EXPECT_VIDEO);
}

int32_t alphaHeaderCallback(void* object, const VixSjChunk* chunk, int32_t)
{
    return acceptHeader(static_cast<VixMvPly*>(object), chunk, VIXMVPLY_EXPECT_ALPHA);
}

int32_t audioHeaderCallback(void* user, const VixSjChunk* chunk, int32_t)
{
    return acceptHeader(static_cast<VixMvPly*>(user), chunk, VIXMVPLY_EXPECT_AUDIO);
}

} // namespace vixmvply

// ---- public
// ------------------------------------------------------------------------------------------------

void vixMvPly_ExecuteHeaderAnalysis(VixMvPly* h)
{
    // Called again and again while the header is being read. Phase remembers how far it got, and
    // an error in the latch stops all further work.
    if (!h || h->Status.load() != VIXMVPLY_STATUS_DECHDR || h->ErrorLatch.load()) return;
    h->InputHold.store(1);
    // Leaves InputHold set, so the hold still stands when a later call finds ChunkSize at 0 and
    // goes on.
    if (h->ChunkSize.load() != 0) return;
    dmxStep(h);
    if (h->Phase == 0 && !h->ErrorLatch.load() && readHeaderSection(h))
    {
        // Copied before MetadataCount may be cleared below. Slot 0 describes the first file once a
        // second one has been committed.
        std::memcpy(&h->Slots[0].Header, &h->Analysis, sizeof(h->Analysis));
        h->Slots[0].TimeBase = 0;
        if (!hasMetaSource(h))
        {
            // Without a place for the tables, the movie is treated as one that has none;
            // vixMvPly_GetStreamingParameters then reports no seek information.
            h->Analysis.Video.MetadataCount = 0;
            for (;;)
            {
                ChunkView v;
                if (!takeChunk(h, &h->HeaderOutput->Base, &v)) break;
                // Skips the metadata chunks that are already here and stops at the first chunk of
                // another kind, which goes back for playback.
                if (v.Header.DataType != VIXVXF_DATA_SECTION_END && v.Header.DataType != VIXVXF_DATA_METADATA)
                {
                    ungetChunk(&h->HeaderOutput->Base, v);
                    break;
                }
                consume(h, v);
            }
        }
        if (h->Analysis.Video.MetadataCount == 0)
            finish(h);
        else
        {
            releaseHeaderChunks(h);
            h->Phase = 1;
        }
    }
    // Tests in a row and not an else chain: when enough bytes are there, one call can run from
    // phase 0 to the end.
    if (h->Phase == 1 && !h->ErrorLatch.load())
    {
        Hold hold(h);
        // On failure the phase stays at 1, but the error latched by prepareMetadata keeps later
        // calls from trying again.
        if (prepareMetadata(h)) h->Phase = 2;
    }
    if (h->Phase == 2 && readMetadataSection(h)) finish(h);
    // The hold is lifted so that more input can come; at the end of input it stays.
    if (!h->InputEnd.load()) h->InputHold.store(0);
}

void vixMvPly_GetStreamingParameters(VixMvPly* h, VixMvStreamingParameters* p)
{
    if (!p) return;
    std::memset(p, 0, sizeof(*p));
    if (!h) return;
    const int32_t status = h->Status.load();
    // In these states there is no finished header, or it is going away, so the caller gets the
    // zeroed record.
    if (status == VIXMVPLY_STATUS_STOP || status == VIXMVPLY_STATUS_DECHDR ||
        status == VIXMVPLY_STATUS_STOPPING || status == VIXMVPLY_STATUS_WAIT_STOP)
        return;
    const VixMvPlyHeader& a = *currentHeader(h);
    auto rateX1000 = [](int32_t n, int32_t d)
    { return d == 0 ? 0u : uint32_t(uint64_t(uint32_t(n)) * 1000u / uint32_t(d)); };
    p->Playable = !(a.Video.MpegCodec == 2 && !vixMvPly_IsM2vAttached());
    p->BufferingTime = h->BufferingTime;
    p->Avbps = int32_t(a.Avbps);
    p->MaxChunkSize = int32_t(a.MaxChunkSize);
    p->Minbuf = int32_t(a.Minbuf);
    p->ReadBufferSize = -1;
    p->NumVideoStreams = a.NumVideo;
    VixMvVideoParameters& v = p->Video;
    if (a.Video.Width)
    {
        const VixMvPlyVideoHeader& s = a.Video;
        v = {s.Width,
             s.Height,
             s.DispWidth,
             s.DispHeight,
             0,
             rateX1000(s.FramerateN, s.FramerateD),
             s.FramerateN,
             s.FramerateD,
             s.TotalFrames,
             s.MatWidth,
             s.MatHeight,
             s.ScrnWidth,
             s.MpegCodec,
             s.MpegDcprec,
             s.ColorSpace,
             s.MaxPictureSize,
             s.Avbps};
    }
    else
        v.FramerateD = 1;
    p->NumAudioStreams = a.NumAudio;
    p->MainAudioTrack = mainTrack(a, h->MainTrackSelection);
    for (int32_t t = 0; t < VIXMVPLY_MAX_AUDIO_TRACKS; ++t)
        if (a.Audio[t].NumChannels)
            p->AudioTracks[t] = {a.Audio[t].SamplingRate, a.Audio[t].NumChannels, a.Audio[t].TotalSamples,
                                 h->AudioOutputSamples, a.Audio[t].AudioCodec};
    p->SubtitleChannel = -1;
    if (a.NumSubtitle && a.Subtitle.Valid)
    {
        p->NumSubtitleChannels = a.Subtitle.NumChannels;
        p->MaxSubtitleSize = VIXMVPLY_MAX_SUBTITLE_SIZE;
    }
    p->NumAlphaStreams = a.NumAlpha;
    const VixMvPlyVideoHeader& s = a.Alpha;
    p->Alpha = {
        s.Width,      s.Height,         s.DispWidth,   s.DispHeight, rateX1000(s.FramerateN, s.FramerateD),
        s.FramerateN, s.FramerateD,     s.TotalFrames, s.AlphaType,  s.MpegCodec,
        s.ColorSpace, s.MaxPictureSize, s.Avbps};
    // The first file's pictures, when smaller than its header says, size its pools and pictures: a
    // header's size alone must not take memory its stream never uses. (A larger picture is left to the
    // decoder, which refuses it.)
    if (&a == &h->Analysis)
    {
        auto lower = [&](int32_t k, int32_t* width, int32_t* height)
        {
            // Both sizes are lowered together or not at all. With 1920 x 1088 in the header, a
            // stream of 1280 x 720 replaces it, while one of 1280 x 1100 changes nothing.
            if (h->StreamWidth[k] > 0 && h->StreamWidth[k] <= *width && h->StreamHeight[k] <= *height)
                *width = h->StreamWidth[k], *height = h->StreamHeight[k];
        };
        if (a.Video.Width) lower(0, &v.Width, &v.Height);
        if (a.NumAlpha) lower(1, &p->Alpha.Width, &p->Alpha.Height);
    }
    p->SeekInfo = a.Video.MetadataCount != 0;
    // One codec 4 track without a metadata table is enough to withdraw the seek information.
    for (const auto& track : a.Audio)
        if (track.AudioCodec == 4 && track.MetadataCount == 0) p->SeekInfo = 0;
    p->Fmtver = a.Fmtver;
}

void vixMvPly_SearchSeekPositionByFrame(VixMvPly* h, const void* table, uint32_t size, int32_t frame,
                                        int64_t* offset, int32_t* frameId)
{
    if (offset) *offset = 0;
    if (frameId) *frameId = 0;
    if (!h || !table || !size) return;
    Table t(h, static_cast<const uint8_t*>(table), size);
    if (!t.T) return;
    const uint32_t rows = vixTbl_GetNumRows(t.T);
    if (rows == 0) return;
    const int32_t column = vixTbl_FindColumn(t.T, "ofs_frmid");
    int64_t found = 0;
    // Stands when the wanted frame comes before the first row: the result is then offset 0 with
    // the first row's frame number.
    int32_t id = vixTbl_GetInt32(t.T, 0, column);
    for (uint32_t r = 0; r < rows && r < VIXMVPLY_MAX_EVENTS; ++r)
    {
        const int32_t f = vixTbl_GetInt32(t.T, r, column);
        // Stops at the first later frame, so the rows must be in rising order. With rows for
        // frames 0, 15 and 30, frame 20 finds the row of frame 15.
        if (f > frame) break;
        found = vixTbl_GetInt64(t.T, r, 0);
        id = f;
    }
    if (offset) *offset = found;
    if (frameId) *frameId = id;
}

void vixMvPly_SearchSeekPositionByOffset(VixMvPly* h, const void* table, uint32_t size, int64_t offset,
                                         int64_t* foundOffset, int32_t* frameId)
{
    if (foundOffset) *foundOffset = 0;
    if (frameId) *frameId = 0;
    if (!h || !table || !size) return;
    Table t(h, static_cast<const uint8_t*>(table), size);
    if (!t.T) return;
    const uint32_t rows = std::min<uint32_t>(vixTbl_GetNumRows(t.T), VIXMVPLY_MAX_EVENTS);
    const int32_t column = vixTbl_FindColumn(t.T, "ofs_frmid");
    // Row 0 is also the answer when no row reaches the offset. With offsets 0, 4096 and 9000, a
    // search for 5000 finds 9000, and one for 10000 goes back to the start.
    uint32_t row = 0;
    for (uint32_t r = 0; r < rows; ++r)
        if (vixTbl_GetInt64(t.T, r, 0) >= offset)
        {
            row = r;
            break;
        }
    if (foundOffset) *foundOffset = vixTbl_GetInt64(t.T, row, 0);
    if (frameId) *frameId = vixTbl_GetInt32(t.T, row, column);
}

void vixMvPly_GetSeekFrameIds(VixMvPly* h, const void* table, uint32_t size, int32_t capacity, int32_t* ids)
{
    if (!h || !table || !size || capacity <= 0 || !ids) return;
    Table t(h, static_cast<const uint8_t*>(table), size);
    if (!t.T) return;
    // The row count is the handle's own, so the table passed in must be the one from
    // vixMvPly_GetVideoSeekTable.
    int32_t n = h->VideoSeekRows;
    if (capacity < n)
    {
        // Latches an error, yet still fills the array as far as it goes.
        reportLatch(h, "E12021601M:num_seekblock is short.", n);
        n = capacity;
    }
    const int32_t column = vixTbl_FindColumn(t.T, "ofs_frmid");
    for (int32_t r = 0; r < n; ++r)
        ids[r] = vixTbl_GetInt32(t.T, uint32_t(r), column);
}

// The pointer leads into the kept metadata and holds good until releaseMetadata runs. It is null,
// with size and rows 0, when no table was kept.
const void* vixMvPly_GetVideoSeekTable(VixMvPly* h, uint32_t* size, int32_t* rows)
{
    if (size) *size = h ? h->VideoSeekSize : 0;
    if (rows) *rows = h ? h->VideoSeekRows : 0;
    return h ? h->VideoSeekTable : nullptr;
}

const void* vixMvPly_GetAlphaSeekTable(VixMvPly* h, uint32_t* size, int32_t* rows)
{
    if (size) *size = h ? h->AlphaSeekSize : 0;
    if (rows) *rows = h ? h->AlphaSeekRows : 0;
    return h ? h->AlphaSeekTable : nullptr;
}

// The array belongs to the handle and goes away with the metadata, so callers must not free it or
// hold on to it beyond that.
const VixMvCuePointInfo* vixMvPly_GetEventTable(VixMvPly* h, int32_t* count)
{
    if (count) *count = h ? h->NumEvents : 0;
    return h ? h->Events : nullptr;
}
