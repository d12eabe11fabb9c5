/*
 * Builds synthetic movies in memory, byte for byte. writeMovie takes a MoviePlan and runs
 * detail::layout twice: the first pass finds where the chunks of the intra pictures land, the
 * second writes those offsets into the seek table. Each pass makes its table payloads with
 * TblWriter::write and appends chunks through Movie::add, which frames them with writeChunk and
 * records in Movie::chunks where they lie. The damage functions work on the finished Movie.
 * insertZeros and backToBack move chunks and so update bytes and index together, while
 * corruptField and truncateMovie change the bytes alone and leave the index describing the
 * undamaged movie.
 */
#pragma once
// Writes VXM movies and @TBL tables from the byte layouts alone (nothing shared with the
// readers): big-endian @TBL tables with named columns, constants, per-row values and string and data
// pools; VXM chunks with their 32-byte headers; whole movies ("VIXD", per-stream header tables, section
// ends, metadata tables with seek, cue and "hqa_header" values, stream data interleaved by time with one
// MPEG picture per chunk) and the damage that hostile-input tests need.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vixtest
{

using Bytes = std::vector<uint8_t>;

// Appends the low bytes of value, most significant first, and drops higher bits: 0x1234 in 2 bytes
// gives 12 34, and 0x12345 in 2 bytes gives 23 45. A count of 0 appends nothing.
inline void putBE(Bytes& out, uint64_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(uint8_t(value >> (8 * i)));
}

// Same byte order as putBE, but overwrites in place, so the caller must guarantee that the given
// number of bytes exists at the pointer.
inline void setBE(uint8_t* at, uint64_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        *at++ = uint8_t(value >> (8 * i));
}

// Packs four characters so that putBE with 4 bytes writes them in reading order: "VIXD" becomes
// 0x56495844. The uint8_t casts keep characters from 0x80 up from being sign-extended over their
// neighbours. All four positions are read, with no check of the length.
inline uint32_t fourCC(const char* s)
{
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
           uint8_t(s[3]);
}

// ---- @TBL ----------------------------------------------------------------------------------------------

enum TblType : uint8_t
{
    TBL_U8 = 0,
    TBL_S8 = 1,
    TBL_U16 = 2,
    TBL_S16 = 3,
    TBL_U32 = 4,
    TBL_S32 = 5,
    TBL_U64 = 6,
    TBL_S64 = 7,
    TBL_F32 = 8,
    TBL_F64 = 9,
    TBL_STRING = 10,
    TBL_DATA = 11,
    TBL_PAIR = 12,
};

// Bytes one value takes in a descriptor or a row. A string takes 4, its pool offset; data takes 8,
// an offset and a length; a pair takes 16, two 64-bit numbers. These must match what the encode
// step in TblWriter::write emits, because the row width in the header is summed from here. Types
// from 13 up have size 0.
inline int tblTypeSize(uint8_t type)
{
    static const int sizes[13] = {1, 1, 2, 2, 4, 4, 8, 8, 4, 8, 4, 8, 16};
    return type < 13 ? sizes[type] : 0;
}

struct TblValue
{
    // Raw bits for every numeric type. write() emits the low bytes as they are, so a negative
    // number is passed in two's complement and a float as its bit pattern, not as a converted
    // value.
    uint64_t number = 0;
    uint64_t second = 0;             // pair: the second number
    std::optional<std::string> text; // string: none is the null string
    Bytes data;                      // data

    static TblValue num(uint64_t v) { return TblValue{v, 0, std::nullopt, {}}; }
    static TblValue str(std::string s) { return TblValue{0, 0, std::move(s), {}}; }
    static TblValue nullStr() { return TblValue{}; }
    static TblValue bytes(Bytes b) { return TblValue{0, 0, std::nullopt, std::move(b)}; }
    static TblValue pair(uint64_t a, uint64_t b) { return TblValue{a, b, std::nullopt, {}}; }
};

// One column as it will be described in the table. If both constant and perRow are set, which
// column() allows, both flags are written but the value comes from the constant and the rows are
// left out; with neither set, the descriptor carries no value at all.
struct TblColumn
{
    std::string name; // empty: no name
    uint8_t type = TBL_U32;
    std::optional<TblValue> constant;
    bool perRow = false;
    std::vector<TblValue> rows;
};

// Collects columns in call order, which is also their order in the descriptors and within each
// row. The adding methods return the writer so that calls can be chained, and write() leaves the
// writer unchanged, so it can be called again.
class TblWriter
{
public:
    explicit TblWriter(std::string name, uint32_t rowCount = 1) : name_(std::move(name)), rows_(rowCount) {}

    TblWriter& constant(const std::string& column, uint8_t type, TblValue value)
    {
        columns_.push_back({column, type, std::move(value), false, {}});
        return *this;
    }
    // The number of values need not match the row count: write() fills missing rows with a default
    // TblValue (zero, null string, no data) and ignores values beyond the last row.
    TblWriter& perRow(const std::string& column, uint8_t type, std::vector<TblValue> values)
    {
        columns_.push_back({column, type, std::nullopt, true, std::move(values)});
        return *this;
    }
    TblWriter& column(TblColumn c)
    {
        columns_.push_back(std::move(c));
        return *this;
    }
    // Integers of one column, one per row.
    TblWriter& rowInts(const std::string& column, uint8_t type, const std::vector<uint64_t>& values)
    {
        std::vector<TblValue> v;
        for (uint64_t x : values)
            v.push_back(TblValue::num(x));
        return perRow(column, type, std::move(v));
    }
    TblWriter& rowStrings(const std::string& column, const std::vector<std::string>& values)
    {
        std::vector<TblValue> v;
        for (const auto& s : values)
            v.push_back(TblValue::str(s));
        return perRow(column, TBL_STRING, std::move(v));
    }
    TblWriter& constInt(const std::string& column, uint8_t type, uint64_t value)
    {
        return constant(column, type, TblValue::num(value));
    }

    // Encodes descriptors and rows first, because doing so fills the string and data pools as a
    // side effect. The section offsets can be worked out only once all four parts have their final
    // size.
    Bytes write() const
    {
        // String pool: a placeholder at offset 0 (offset 0 reads as "no string"), then the table name.
        Bytes strings = {'<', 'N', 'U', 'L', 'L', '>', 0};
        Bytes data;
        // Offsets of strings already in the pool, so that equal strings share one copy. The
        // placeholder is not entered here; with its terminator it takes 7 bytes, so the table
        // name, interned first, is at offset 7.
        std::map<std::string, uint32_t> interned;
        auto intern = [&](const std::string& s)
        {
            auto it = interned.find(s);
            if (it != interned.end()) return it->second;
            const auto at = uint32_t(strings.size());
            strings.insert(strings.end(), s.begin(), s.end());
            strings.push_back(0);
            interned[s] = at;
            return at;
        };
        const uint32_t nameOffset = intern(name_);
        auto encode = [&](Bytes& out, uint8_t type, const TblValue& v)
        {
            switch (type)
            {
            // A missing text is written as offset 0, while a text that is present gets a real pool
            // offset, even if it has no characters.
            case TBL_STRING:
                putBE(out, v.text ? intern(*v.text) : 0, 4);
                break;
            case TBL_DATA:
            {
                // Data is not shared like strings: each value is appended anew, and its offset
                // counts from the start of the data pool. An empty value gets the current pool
                // size as offset and a length of 0.
                const auto at = uint32_t(data.size());
                data.insert(data.end(), v.data.begin(), v.data.end());
                putBE(out, at, 4);
                putBE(out, v.data.size(), 4);
                break;
            }
            case TBL_PAIR:
                putBE(out, v.number, 8);
                putBE(out, v.second, 8);
                break;
            default:
                putBE(out, v.number, tblTypeSize(type));
            }
        };
        Bytes descriptors;
        uint32_t rowWidth = 0;
        for (const auto& c : columns_)
        {
            // The low four bits hold the type and the upper bits say what follows or where the
            // value is. A named U32 constant gives 0x04 + 0x10 + 0x20 = 0x34; a named string
            // column with a value per row gives 0x0A + 0x10 + 0x40 = 0x5A.
            uint8_t flags = c.type & 0x0F;
            if (!c.name.empty()) flags |= 0x10;
            if (c.constant) flags |= 0x20;
            if (c.perRow) flags |= 0x40;
            descriptors.push_back(flags);
            // The order is flags, name offset, constant value, each of the last two present only
            // if its flag is set. A named U32 constant therefore takes 1 + 4 + 4 = 9 bytes.
            if (!c.name.empty()) putBE(descriptors, intern(c.name), 4);
            if (c.constant) encode(descriptors, c.type, *c.constant);
            // Uses the same condition as the row loop below. If the two differed, the row width in
            // the header would no longer match the bytes of a row.
            if (c.perRow && !c.constant) rowWidth += uint32_t(tblTypeSize(c.type));
        }
        Bytes rows;
        // Rows are stored one after the other, each with its per-row columns in descriptor order
        // and without padding between them.
        for (uint32_t r = 0; r < rows_; ++r)
            for (const auto& c : columns_)
                if (c.perRow && !c.constant) encode(rows, c.type, r < c.rows.size() ? c.rows[r] : TblValue{});
        // Body offsets count from byte 8.
        const uint32_t rowsAt = 24 + uint32_t(descriptors.size());
        // The 24 above is the part of the header after its first 8 bytes: 1 + 1 + 2 + 4 + 4 + 4 +
        // 2 + 2 + 4. With one named U32 constant the descriptors take 9 bytes, so rows start at 33
        // and, as there is no row data, strings start at 33 too.
        const uint32_t stringsAt = rowsAt + uint32_t(rows.size());
        const uint32_t dataAt = stringsAt + uint32_t(strings.size());
        // Leaves out the signature and this size field itself, so the whole table is bodySize + 8
        // bytes long.
        const uint32_t bodySize = dataAt + uint32_t(data.size());
        Bytes out;
        putBE(out, fourCC("@TBL"), 4);
        putBE(out, bodySize, 4);
        out.push_back(0);
        out.push_back(1);
        // Only 16 bits are stored here, so the descriptors can take at most 65535 - 24 = 65511
        // bytes. The column count and the row width below are 16-bit fields as well.
        putBE(out, rowsAt, 2);
        putBE(out, stringsAt, 4);
        putBE(out, dataAt, 4);
        putBE(out, nameOffset, 4);
        putBE(out, columns_.size(), 2);
        putBE(out, rowWidth, 2);
        putBE(out, rows_, 4);
        out.insert(out.end(), descriptors.begin(), descriptors.end());
        out.insert(out.end(), rows.begin(), rows.end());
        out.insert(out.end(), strings.begin(), strings.end());
        out.insert(out.end(), data.begin(), data.end());
        return out;
    }

private:
    std::string name_;
    uint32_t rows_;
    std::vector<TblColumn> columns_;
};

// ---- chunks --------------------------------------------------------------------------------------------

enum ChunkData : uint8_t
{
    CHUNK_STREAM = 0,
    CHUNK_HEADER = 1,
    CHUNK_SECTION_END = 2,
    CHUNK_METADATA = 3,
};

// What writeChunk needs for one chunk. The size field is not part of it, since it is computed from
// the payload, offset and padding; a wrong size is made afterwards with corruptField.
struct ChunkPlan
{
    std::string signature;
    uint8_t channel = 0;
    uint8_t dataType = CHUNK_STREAM;
    Bytes payload;
    uint32_t frameTime = 0;
    uint32_t frameRate = 0;
    // Counted from byte 8 of the chunk, so 24 means byte 32.
    uint8_t payloadOffset = 24; // the payload right after the 32-byte header
    uint16_t padding = 0;
};

inline Bytes writeChunk(const ChunkPlan& c)
{
    Bytes out;
    // Counts from byte 8, like payloadOffset. A 100-byte payload with the default offset and no
    // padding gives 124, and the chunk takes 132 bytes.
    const uint32_t size = uint32_t(c.payloadOffset) + uint32_t(c.payload.size()) + c.padding;
    putBE(out, fourCC(c.signature.c_str()), 4);
    putBE(out, size, 4);
    out.push_back(0);
    out.push_back(c.payloadOffset);
    putBE(out, c.padding, 2);
    out.push_back(c.channel);
    out.push_back(0);
    out.push_back(0);
    out.push_back(c.dataType & 3);
    putBE(out, c.frameTime, 4);
    putBE(out, c.frameRate, 4);
    putBE(out, 0, 8);
    // Does nothing for the default offset, as 32 bytes are already written. A larger offset puts
    // zeros between header and payload; one below 24 cuts the end of the header off.
    out.resize(8 + c.payloadOffset, 0);
    out.insert(out.end(), c.payload.begin(), c.payload.end());
    out.resize(out.size() + c.padding, 0);
    return out;
}

// ---- elementary streams --------------------------------------------------------------------------------

// Cuts an MPEG video elementary stream into pictures: sequence and group headers travel with the
// picture that follows them, the sequence end with the last picture.
inline std::vector<Bytes> splitPictures(const Bytes& es)
{
    // Scans for start codes 00 00 01 and cuts at the first sequence (B3), group (B8) or picture
    // (00) header after a picture has been seen. B3 B8 00 slices 00 slices B7 gives two units: the
    // first begins at B3, the second at the second 00 and keeps the end code B7. Bytes before the
    // first header stay in the first unit, and an empty stream gives one empty unit.
    std::vector<size_t> starts;
    bool havePicture = false;
    size_t unitStart = 0;
    for (size_t i = 0; i + 3 < es.size(); ++i)
    {
        if (es[i] != 0 || es[i + 1] != 0 || es[i + 2] != 1) continue;
        const uint8_t code = es[i + 3];
        if (code == 0xB3 || code == 0xB8 || code == 0x00)
        {
            if (havePicture)
            {
                starts.push_back(unitStart);
                unitStart = i;
                havePicture = false;
            }
            // Must come after the cut: a picture header that closes the previous unit also opens
            // the new one, and has to count as the picture of the new one.
            if (code == 0x00) havePicture = true;
        }
        // Together with the loop's own step this passes the whole 4-byte start code.
        i += 3;
    }
    // The last unit has no header after it to close it, so it is added here and runs to the end of
    // the stream.
    starts.push_back(unitStart);
    std::vector<Bytes> units;
    for (size_t k = 0; k < starts.size(); ++k)
    {
        const size_t end = k + 1 < starts.size() ? starts[k + 1] : es.size();
        units.emplace_back(es.begin() + long(starts[k]), es.begin() + long(end));
    }
    return units;
}

// Whether a picture unit holds an I picture (picture coding type 1).
inline bool isIntraUnit(const Bytes& unit)
{
    // Looks at the first picture header only. After the start code come 10 bits of temporal
    // reference, so the 3-bit type lies in bits 5 to 3 of the second byte: 0x08 gives 1 (I), 0x10
    // gives 2 (P). A unit without a picture header is not intra.
    for (size_t i = 0; i + 5 < unit.size(); ++i)
        if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1 && unit[i + 3] == 0)
            return ((unit[i + 5] >> 3) & 7) == 1;
    return false;
}

// ---- movies --------------------------------------------------------------------------------------------

struct VideoPlan
{
    Bytes elementary; // an MPEG video elementary stream
    uint32_t width = 0, height = 0;
    // Pictures per second as a fraction: picture i is placed at i * rateD / rateN seconds. rateN
    // is a divisor and must not be 0.
    uint32_t rateN = 25, rateD = 1;
    uint32_t codec = 1; // 1 MPEG-1, 2 MPEG-2
};

struct AudioPlan
{
    uint8_t channel = 0;
    std::vector<Bytes> blocks; // as given
    // Divides the sample position to get a block's time, so it must not be 0 when there are
    // blocks.
    uint32_t samplingRate = 48000;
    uint32_t numChannels = 2;
    // Every block counts as this many samples, whatever its size in bytes; block times and the
    // total in the header both follow from it.
    uint32_t samplesPerBlock = 1024;
    uint32_t codec = 2;
    Bytes hqaHeader; // written as metadata when the codec is 4
};

struct SubtitlePlan
{
    uint32_t timeMs;
    std::string text;
};

// Cue points do not become stream chunks: together they form one metadata table, one row each, in
// the order given.
struct CuePlan
{
    std::string name;
    uint64_t timeMs;
    uint32_t type;
    std::string parameter;
};

struct MoviePlan
{
    std::optional<VideoPlan> video;
    std::optional<VideoPlan> alpha;
    uint32_t alphaType = 1;
    std::vector<AudioPlan> audio;
    std::vector<SubtitlePlan> subtitles;
    std::vector<CuePlan> cues;
    // A table is written only if there is also a video with at least one intra picture.
    bool seekTable = true;
    std::string firstSignature = "VIXD"; // damage: a movie that begins with another chunk
};

struct ChunkInfo
{
    size_t offset; // of the chunk in the movie
    uint32_t signature;
    uint8_t channel;
    uint8_t dataType;
    size_t payloadAt; // in the movie
    size_t payloadSize;
};

// A movie with an index of its chunks. Build it through add() so that the two agree; payloads()
// reads through the index and needs the bytes it names to be present.
struct Movie
{
    Bytes bytes;
    std::vector<ChunkInfo> chunks;

    void add(const ChunkPlan& plan)
    {
        Bytes c = writeChunk(plan);
        // Has to come before the bytes are appended: bytes.size() is still the offset at which the
        // new chunk will start.
        chunks.push_back({bytes.size(), fourCC(plan.signature.c_str()), plan.channel, plan.dataType,
                          bytes.size() + 8 + plan.payloadOffset, plan.payload.size()});
        bytes.insert(bytes.end(), c.begin(), c.end());
    }
    // The payloads of one signature and channel (channel -1: any) and data type (-1: any), concatenated
    // in movie order.
    Bytes payloads(const char* signature, int channel = -1, int dataType = CHUNK_STREAM) const
    {
        // With the default data type, headers, section ends and metadata of the same signature are
        // left out, so the result is the stream as it was put in.
        Bytes out;
        for (const auto& c : chunks)
            if (c.signature == fourCC(signature) && (channel < 0 || c.channel == channel) &&
                (dataType < 0 || c.dataType == dataType))
                out.insert(out.end(), bytes.begin() + long(c.payloadAt),
                           bytes.begin() + long(c.payloadAt + c.payloadSize));
        return out;
    }
};

namespace detail
{

// One table form serves both picture streams: a given alphaType selects the alpha table name and
// adds the alpha_type column. ixsize is the largest picture plus its chunk header and fills two
// columns.
inline Bytes videoHeader(const VideoPlan& v, size_t frames, uint64_t metaCount, uint64_t metaSize,
                         uint64_t ixsize, std::optional<uint32_t> alphaType)
{
    TblWriter t(alphaType ? "VXM_ALPHA_HEADER" : "VXM_VIDEO_HEADER");
    t.constInt("width", TBL_U32, v.width)
        .constInt("height", TBL_U32, v.height)
        .constInt("framerate_n", TBL_U32, v.rateN)
        .constInt("framerate_d", TBL_U32, v.rateD)
        .constInt("total_frames", TBL_U32, frames)
        .constInt("mpeg_codec", TBL_U8, v.codec)
        .constInt("mpeg_dcprec", TBL_U8, 0)
        .constInt("metadata_count", TBL_U32, metaCount)
        .constInt("metadata_size", TBL_U32, metaSize)
        .constInt("pre_padding", TBL_U32, 64)
        .constInt("color_space", TBL_U8, 0)
        .constInt("max_picture_size", TBL_U32, ixsize)
        .constInt("ixsize", TBL_U32, ixsize);
    if (alphaType) t.constInt("alpha_type", TBL_U8, *alphaType);
    return t.write();
}

// Both columns have fixed widths, 8 + 4 = 12 bytes per row, so the table is equally long whatever
// the offsets are. writeMovie depends on this.
inline Bytes seekTable(const std::vector<std::pair<uint64_t, uint32_t>>& rows)
{
    std::vector<uint64_t> bytesAt, frames;
    for (auto [b, f] : rows)
    {
        bytesAt.push_back(b);
        frames.push_back(f);
    }
    return TblWriter("VXM_SEEK_TABLE", uint32_t(rows.size()))
        .rowInts("ofs_byte", TBL_U64, bytesAt)
        .rowInts("ofs_frmid", TBL_S32, frames)
        .write();
}

struct Unit
{
    uint64_t timeUs;
    // Also marks the main video: intra is set only for units of order 0, so alpha pictures never
    // add seek offsets.
    int order; // ties: video, alpha, audio, subtitles
    ChunkPlan chunk;
    bool intra;
};

// One layout pass; seek offsets come from the previous pass.
inline Movie layout(const MoviePlan& plan, const std::vector<uint64_t>& seekOffsets,
                    std::vector<uint64_t>* intraOffsets)
{
    // With no seekOffsets, the seek rows get offset 0 but still take their full space. If
    // intraOffsets is given, it receives the chunk offset of each intra picture of the main video,
    // in stream order.
    Movie movie;
    std::vector<Bytes> pictures = plan.video ? splitPictures(plan.video->elementary) : std::vector<Bytes>{};
    std::vector<Bytes> alphaPictures =
        plan.alpha ? splitPictures(plan.alpha->elementary) : std::vector<Bytes>{};
    auto largest = [](const std::vector<Bytes>& units)
    {
        // The 32 is the chunk header, so this is the largest whole chunk, not the largest picture.
        // No units gives 0.
        size_t m = 0;
        for (const auto& u : units)
            m = std::max(m, u.size() + 32);
        return m;
    };

    // Metadata tables first: their sizes go into the stream headers.
    std::vector<std::pair<uint64_t, uint32_t>> seekRows;
    for (size_t i = 0; i < pictures.size(); ++i)
        if (isIntraUnit(pictures[i]))
            seekRows.push_back(
                {seekRows.size() < seekOffsets.size() ? seekOffsets[seekRows.size()] : 0, uint32_t(i)});
    const bool videoSeek = plan.video && plan.seekTable && !seekRows.empty();
    ChunkPlan seekChunk{"@SFV", 0, CHUNK_METADATA, videoSeek ? seekTable(seekRows) : Bytes{}};
    // Size of the whole chunk with its 32-byte header, as the stream header states it; 0 when no
    // seek table is written.
    const size_t seekSize = videoSeek ? writeChunk(seekChunk).size() : 0;

    ChunkPlan cueChunk;
    size_t cueSize = 0;
    // Built this early because the @CUE stream header, written before the metadata section, has to
    // state its size.
    if (!plan.cues.empty())
    {
        std::vector<std::string> names, parameters;
        std::vector<uint64_t> times, types;
        for (const auto& c : plan.cues)
        {
            names.push_back(c.name);
            parameters.push_back(c.parameter);
            times.push_back(c.timeMs);
            types.push_back(c.type);
        }
        cueChunk = {"@CUE", 0, CHUNK_METADATA,
                    TblWriter("VXM_CUE_TABLE", uint32_t(plan.cues.size()))
                        .rowStrings("name", names)
                        .rowInts("time", TBL_U64, times)
                        .rowInts("cue_type", TBL_U32, types)
                        .rowStrings("parameter", parameters)
                        .write()};
        cueSize = writeChunk(cueChunk).size();
    }

    // "VIXD": one row per stream.
    std::vector<std::string> ids;
    std::vector<uint64_t> channels, rates;
    auto announce = [&](const char* id, uint64_t channel, uint64_t avbps)
    {
        ids.push_back(id);
        channels.push_back(channel);
        rates.push_back(avbps);
    };
    if (plan.video) announce("@SFV", 0, plan.video->elementary.size() * 8);
    if (plan.alpha) announce("@ALP", 0, plan.alpha->elementary.size() * 8);
    for (const auto& a : plan.audio)
        announce("@SFA", a.channel, 192000);
    if (!plan.subtitles.empty()) announce("@SBT", 0, 0);
    if (!plan.cues.empty()) announce("@CUE", 0, 0);
    // Only this first chunk takes its signature from the plan; the section ends below are "VIXD"
    // in any case.
    movie.add({plan.firstSignature, 0, CHUNK_HEADER,
               TblWriter("VXM_VIXD", uint32_t(ids.size()))
                   .constInt("fmtver", TBL_U32, 0x00010000)
                   .constInt("minbuf", TBL_U32, 0x10000)
                   .constant("toolsinf", TBL_STRING, TblValue::str("vixtest writer"))
                   .constant("enctime", TBL_STRING, TblValue::str("2016-06-01 13:17:50"))
                   .rowStrings("stmid", ids)
                   .rowInts("chno", TBL_U8, channels)
                   .rowInts("avbps", TBL_U32, rates)
                   .write()});

    // Stream headers.
    if (plan.video)
        movie.add({"@SFV", 0, CHUNK_HEADER,
                   videoHeader(*plan.video, pictures.size(), videoSeek ? 1 : 0, seekSize, largest(pictures),
                               std::nullopt)});
    if (plan.alpha)
        movie.add(
            {"@ALP", 0, CHUNK_HEADER,
             videoHeader(*plan.alpha, alphaPictures.size(), 0, 0, largest(alphaPictures), plan.alphaType)});
    for (const auto& a : plan.audio)
    {
        size_t ix = 0;
        for (const auto& b : a.blocks)
            ix = std::max(ix, b.size() + 32);
        // The metadata section below repeats this test. The two must agree, or the header would
        // announce a table that is not there or omit one that is.
        const bool hqa = a.codec == 4 && !a.hqaHeader.empty();
        Bytes hqaTable;
        // Built here only for its size; the metadata section builds the same table again. The 32
        // added to the size below is the chunk header.
        if (hqa)
            hqaTable = TblWriter("VXM_HQA_HEADER")
                           .constant("hqa_header", TBL_DATA, TblValue::bytes(a.hqaHeader))
                           .write();
        movie.add({"@SFA", a.channel, CHUNK_HEADER,
                   TblWriter("VXM_AUDIO_HEADER")
                       .constInt("sampling_rate", TBL_U32, a.samplingRate)
                       .constInt("num_channels", TBL_U8, a.numChannels)
                       .constInt("total_samples", TBL_U32, uint64_t(a.samplesPerBlock) * a.blocks.size())
                       .constInt("audio_codec", TBL_U8, a.codec)
                       .constInt("metadata_count", TBL_U32, hqa ? 1 : 0)
                       .constInt("metadata_size", TBL_U32, hqa ? hqaTable.size() + 32 : 0)
                       .constInt("ixsize", TBL_U32, ix)
                       .write()});
    }
    if (!plan.subtitles.empty())
        movie.add({"@SBT", 0, CHUNK_HEADER,
                   TblWriter("VXM_SUBTITLE_HEADER")
                       .constInt("num_channels", TBL_U32, 1)
                       .constInt("time_unit", TBL_U32, 1000)
                       .constInt("ixsize", TBL_U32, 1024)
                       .write()});
    if (!plan.cues.empty())
        movie.add({"@CUE", 0, CHUNK_HEADER,
                   TblWriter("VXM_CUE_HEADER")
                       .constInt("metadata_count", TBL_U32, 1)
                       .constInt("metadata_size", TBL_U32, cueSize)
                       .constInt("total_points", TBL_U32, plan.cues.size())
                       .constInt("time_unit", TBL_U32, 1000)
                       .write()});
    movie.add({"VIXD", 0, CHUNK_SECTION_END, {}});

    // Metadata section.
    const bool anyMeta = videoSeek || !plan.cues.empty() ||
                         std::any_of(plan.audio.begin(), plan.audio.end(),
                                     [](const AudioPlan& a) { return a.codec == 4 && !a.hqaHeader.empty(); });
    // Without any table the whole section is dropped, its section end included, so the stream data
    // follows the end of the headers directly.
    if (anyMeta)
    {
        if (videoSeek) movie.add(seekChunk);
        if (!plan.cues.empty()) movie.add(cueChunk);
        for (const auto& a : plan.audio)
            if (a.codec == 4 && !a.hqaHeader.empty())
                movie.add({"@SFA", a.channel, CHUNK_METADATA,
                           TblWriter("VXM_HQA_HEADER")
                               .constant("hqa_header", TBL_DATA, TblValue::bytes(a.hqaHeader))
                               .write()});
        movie.add({"VIXD", 0, CHUNK_SECTION_END, {}});
    }

    // Stream data interleaved by time.
    std::vector<Unit> units;
    auto addVideo = [&](const char* id, const VideoPlan& v, const std::vector<Bytes>& pics, int order)
    {
        // Times are whole microseconds, rounded down: at 25/1 picture 3 falls at 120000, at
        // 30000/1001 picture 1 falls at 33366. The chunk itself carries the exact time, i * rateD
        // in units of 1/rateN second.
        for (size_t i = 0; i < pics.size(); ++i)
            units.push_back({uint64_t(i) * 1000000 * v.rateD / v.rateN, order,
                             ChunkPlan{id, 0, CHUNK_STREAM, pics[i], uint32_t(i) * v.rateD, v.rateN},
                             order == 0 && isIntraUnit(pics[i])});
    };
    if (plan.video) addVideo("@SFV", *plan.video, pictures, 0);
    if (plan.alpha) addVideo("@ALP", *plan.alpha, alphaPictures, 1);
    // At 48000 Hz with 1024 samples per block, block 1 falls at 21333 microseconds and its chunk
    // carries frame time 1024. All audio streams share order 2.
    for (const auto& a : plan.audio)
        for (size_t i = 0; i < a.blocks.size(); ++i)
            units.push_back({uint64_t(i) * a.samplesPerBlock * 1000000 / a.samplingRate, 2,
                             ChunkPlan{"@SFA", a.channel, CHUNK_STREAM, a.blocks[i],
                                       uint32_t(i * a.samplesPerBlock), a.samplingRate},
                             false});
    // Text goes in without a terminator; the chunk's time is in milliseconds, hence the rate of
    // 1000.
    for (const auto& s : plan.subtitles)
        units.push_back(
            {uint64_t(s.timeMs) * 1000, 3,
             ChunkPlan{"@SBT", 0, CHUNK_STREAM, Bytes(s.text.begin(), s.text.end()), s.timeMs, 1000}, false});
    // The sort must be stable: units with equal time and order, such as blocks of several audio
    // streams, keep the order they were added in. With 25 pictures a second and the audio above,
    // the result is video 0, audio 0, audio 1 (21333), video 1 (40000), audio 2 (42666).
    std::stable_sort(units.begin(), units.end(),
                     [](const Unit& a, const Unit& b)
                     { return a.timeUs != b.timeUs ? a.timeUs < b.timeUs : a.order < b.order; });
    for (const auto& u : units)
    {
        // Taken before the chunk is added, so it names the start of its header, not of its
        // payload.
        if (u.intra && intraOffsets) intraOffsets->push_back(movie.bytes.size());
        movie.add(u.chunk);
    }
    movie.add({"VIXD", 0, CHUNK_SECTION_END, {}});
    return movie;
}

} // namespace detail

// A whole movie; the seek table's byte offsets name the chunks of the intra pictures.
inline Movie writeMovie(const MoviePlan& plan)
{
    // The first pass is run only for its offsets. They hold for the second pass because the two
    // differ only in the values of the fixed-width offset column, so no chunk changes size or
    // place.
    std::vector<uint64_t> offsets;
    detail::layout(plan, {}, &offsets);
    return detail::layout(plan, offsets, nullptr);
}

// ---- damage --------------------------------------------------------------------------------------------

enum class ChunkField
{
    Signature,     // 4 bytes at 0
    ChunkSize,     // 4 bytes at 4
    PayloadOffset, // 1 byte at 9
    Padding,       // 2 bytes at 10
    Channel,       // 1 byte at 12
    DataType,      // 1 byte at 15
};

// Overwrites one header field and moves nothing. The value is cut to the width of the field, and a
// data type is stored as a full byte, not masked to two bits as in writeChunk. A chunk index out
// of range throws std::out_of_range.
inline void corruptField(Movie& movie, size_t chunk, ChunkField field, uint32_t value)
{
    uint8_t* at = movie.bytes.data() + movie.chunks.at(chunk).offset;
    switch (field)
    {
    case ChunkField::Signature:
        setBE(at, value, 4);
        break;
    case ChunkField::ChunkSize:
        setBE(at + 4, value, 4);
        break;
    case ChunkField::PayloadOffset:
        at[9] = uint8_t(value);
        break;
    case ChunkField::Padding:
        setBE(at + 10, value, 2);
        break;
    case ChunkField::Channel:
        at[12] = uint8_t(value);
        break;
    case ChunkField::DataType:
        at[15] = uint8_t(value);
        break;
    }
}

// Never lengthens the movie. The index keeps its entries, so those past the cut now name bytes
// that are gone.
inline void truncateMovie(Movie& movie, size_t size)
{
    movie.bytes.resize(std::min(size, movie.bytes.size()));
}

// Inserts a run of zero bytes before a chunk (the chunk and those after it move).
inline void insertZeros(Movie& movie, size_t chunk, size_t count)
{
    // An index past the last chunk puts the zeros at the end of the movie, and then no entry has
    // to move.
    const size_t at = chunk < movie.chunks.size() ? movie.chunks[chunk].offset : movie.bytes.size();
    movie.bytes.insert(movie.bytes.begin() + long(at), count, 0);
    for (size_t i = chunk; i < movie.chunks.size(); ++i)
    {
        movie.chunks[i].offset += count;
        movie.chunks[i].payloadAt += count;
    }
}

// Joins two movies into one, moving the offsets of b's chunks by the length of a. Chunk numbers of
// b therefore start at a.chunks.size(). Neither input is changed.
inline Movie backToBack(const Movie& a, const Movie& b)
{
    Movie out = a;
    for (ChunkInfo c : b.chunks)
    {
        c.offset += a.bytes.size();
        c.payloadAt += a.bytes.size();
        out.chunks.push_back(c);
    }
    out.bytes.insert(out.bytes.end(), b.bytes.begin(), b.bytes.end());
    return out;
}

} // namespace vixtest
