/*
 * Turns encoded or raw audio into interleaved floats. openFile and openMemory wrap their input in
 * a byte source and go through openSource, which picks a decoder, from the first bytes if asked
 * to, and returns it only once it has opened. The decoders pull their bytes through a
 * TrackedSource, which adds the position and the full-length reads the C libraries expect. They
 * also work out how many frames the data declares, and decodeAll compares that with what arrived
 * to notice a truncated file. The two library decoders need a successful open before read or seek.
 */
#include "port/audio/Decoder.h"

#include "port/audio/CodecLibraries.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <sys/stat.h>

namespace port::audio
{

MemorySource::MemorySource(const void* data, size_t bytes)
    : m_bytes(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + bytes)
{
}

size_t MemorySource::read(void* out, size_t bytes)
{
    // m_pos stays at or below the size, since seek refuses anything larger and read advances by no
    // more than what is left, so this subtraction cannot wrap.
    const size_t n = std::min(bytes, m_bytes.size() - m_pos);
    // An empty vector may hand out a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (n) std::memcpy(out, m_bytes.data() + m_pos, n);
    m_pos += n;
    return n;
}

bool MemorySource::seek(int64_t offset)
{
    // An offset equal to the size is accepted; a read from there returns 0.
    if (offset < 0 || offset > static_cast<int64_t>(m_bytes.size())) return false;
    m_pos = static_cast<size_t>(offset);
    return true;
}

namespace
{

// Takes ownership of the open FILE and closes it on destruction. The size is taken once, at
// construction.
class FileSource final : public ByteSource
{
public:
    explicit FileSource(FILE* file) : m_file(file)
    {
        struct stat st;
        // If fstat fails, the size stays -1 and seek loses its upper limit.
        if (fstat(fileno(file), &st) == 0) m_size = st.st_size;
    }
    ~FileSource() override { std::fclose(m_file); }
    size_t read(void* out, size_t bytes) override { return std::fread(out, 1, bytes, m_file); }
    bool seek(int64_t offset) override
    {
        // fseeko itself would accept a position past the end, so the known size is checked here,
        // as MemorySource does.
        if (offset < 0 || (m_size >= 0 && offset > m_size)) return false;
        return fseeko(m_file, offset, SEEK_SET) == 0;
    }
    int64_t size() const override { return m_size; }

private:
    FILE* m_file;
    int64_t m_size = -1;
};

// Keeps the read position so the C libraries can ask for it.
struct TrackedSource
{
    std::unique_ptr<ByteSource> source;
    int64_t pos = 0;

    // The C libraries take a short read for the end of the data; a source may deliver in pieces.
    size_t read(void* out, size_t bytes)
    {
        size_t n = 0;
        while (n < bytes)
        {
            const size_t got = source->read(static_cast<uint8_t*>(out) + n, bytes - n);
            // Zero bytes means the end or a failed read; either way the caller gets a short count.
            if (got == 0) break;
            n += got;
        }
        pos += static_cast<int64_t>(n);
        return n;
    }
    // Returns the new position, or -1 with pos unchanged. With 1000 bytes, SEEK_END and -128 lead
    // to 872; from position 100, SEEK_CUR and 20 lead to 120.
    int64_t seek(int64_t offset, int whence)
    {
        int64_t target = offset;
        if (whence == SEEK_CUR)
            target = pos + offset;
        else if (whence == SEEK_END)
        {
            // Without a known size there is no end to count back from.
            if (source->size() < 0) return -1;
            target = source->size() + offset;
        }
        if (!source->seek(target)) return -1;
        pos = target;
        return pos;
    }
};

uint32_t le32(const uint8_t* p)
{
    // The cast keeps a top byte of 0x80 or more from being shifted into the sign bit of an int.
    // The bytes 44 AC 00 00 give 0xAC44, which is 44100.
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint16_t le16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
uint32_t be32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

// Frames a RIFF/WAVE or FORM/AIFF header declares, so a file cut short is noticed (the container
// library quietly shortens it). -1 when the header does not say or cannot be read.
int64_t declaredFramesOf(TrackedSource& src)
{
    // Twelve bytes hold the container tag, its overall size, which is not used here, and the form
    // type. The chunks start right after, at offset 12.
    uint8_t head[12];
    if (src.seek(0, SEEK_SET) != 0 || src.read(head, 12) != 12) return -1;
    const bool riff = std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0;
    const bool aiff = std::memcmp(head, "FORM", 4) == 0 &&
                      (std::memcmp(head + 8, "AIFF", 4) == 0 || std::memcmp(head + 8, "AIFC", 4) == 0);
    if (!riff && !aiff) return -1;
    uint32_t blockAlign = 0;
    int64_t offset = 12;
    // The limit bounds the walk through data made of a great many tiny chunks.
    for (int chunks = 0; chunks < 64; ++chunks)
    {
        uint8_t chunk[8];
        if (src.seek(offset, SEEK_SET) < 0 || src.read(chunk, 8) != 8) return -1;
        const uint32_t size = riff ? le32(chunk + 4) : be32(chunk + 4);
        if (riff && std::memcmp(chunk, "fmt ", 4) == 0)
        {
            uint8_t fmt[16];
            if (size < 16 || src.read(fmt, 16) != 16) return -1;
            // The block alignment is the size of one frame in PCM data, for example 4 for 16-bit
            // stereo.
            blockAlign = le16(fmt + 12);
        }
        else if (riff && std::memcmp(chunk, "data", 4) == 0)
        {
            // A data chunk that comes before the format chunk finds blockAlign still 0, so this
            // test also guards the division. With 4 bytes a frame, 176400 bytes give 44100 frames.
            if (blockAlign == 0 || size == 0 || size == 0xFFFFFFFFu) return -1; // streamed writers
            return size / blockAlign;
        }
        else if (aiff && std::memcmp(chunk, "COMM", 4) == 0)
        {
            uint8_t comm[6];
            if (size < 6 || src.read(comm, 6) != 6) return -1;
            // The chunk starts with a two-byte channel count, and the frame count follows it.
            return be32(comm + 2);
        }
        // Chunks are padded to an even length and the pad byte is not part of the size: a 5-byte
        // chunk at offset 12 puts the next one at 12 + 8 + 5 + 1 = 26.
        offset += 8 + static_cast<int64_t>(size) + (size & 1);
    }
    return -1;
}

// The library keeps a pointer to m_src while the file is open, so the object must stay at one
// address after open.
class SndfileDecoder final : public Decoder
{
public:
    explicit SndfileDecoder(std::unique_ptr<ByteSource> source) { m_src.source = std::move(source); }
    ~SndfileDecoder() override
    {
        // This runs before the members are destroyed, so the source behind the callbacks still
        // exists while the library closes.
        if (m_file) m_lib->sf_close(m_file);
    }

    bool open(std::string* error)
    {
        std::string why;
        m_lib = sndFile(&why);
        if (!m_lib)
        {
            *error = "audio data not readable: " + why;
            return false;
        }
        // The header walk moves the source, so it has to come before the library opens the data
        // and be followed by the rewind below.
        m_declaredFrames = declaredFramesOf(m_src);
        if (m_src.seek(0, SEEK_SET) != 0)
        {
            *error = "audio data cannot be read";
            return false;
        }
        // The table holds no state of its own, so all decoders can share it; the source arrives as
        // the user pointer. The write callback is null because the data is opened for reading
        // only.
        static SF_VIRTUAL_IO io = {
            [](void* u) -> sf_count_t { return static_cast<TrackedSource*>(u)->source->size(); },
            [](sf_count_t off, int whence, void* u) -> sf_count_t
            { return static_cast<TrackedSource*>(u)->seek(off, whence); },
            [](void* out, sf_count_t n, void* u) -> sf_count_t {
                return static_cast<sf_count_t>(
                    static_cast<TrackedSource*>(u)->read(out, static_cast<size_t>(n)));
            },
            nullptr,
            [](void* u) -> sf_count_t { return static_cast<TrackedSource*>(u)->pos; },
        };
        SF_INFO info{};
        m_file = m_lib->sf_open_virtual(&io, SFM_READ, &info, &m_src);
        // There is no handle to ask after a failed open; passing null to sf_strerror gets the
        // message of that failure.
        if (!m_file)
        {
            *error = std::string("audio data not readable: ") + m_lib->sf_strerror(nullptr);
            return false;
        }
        if (info.channels <= 0 || info.samplerate <= 0)
        {
            *error = "audio data has no channels or no sample rate";
            return false;
        }
        m_channels = info.channels;
        m_sampleRate = info.samplerate;
        // A count read from the header wins, because the library's own may already be shortened.
        // The library's count serves other formats such as FLAC, and a value of 2^40 or more is
        // treated as unknown.
        if (m_declaredFrames < 0 && info.frames > 0 && info.frames < (int64_t{1} << 40))
            m_declaredFrames = info.frames;
        return true;
    }

    size_t read(float* out, size_t frames) override
    {
        const sf_count_t n = m_lib->sf_readf_float(m_file, out, static_cast<sf_count_t>(frames));
        if (n < 0) return 0;
        // A short count alone is the normal end of the data; only an error set on the handle makes
        // it a failure.
        if (static_cast<size_t>(n) < frames && m_lib->sf_error(m_file) != SF_ERR_NO_ERROR)
            fail(std::string("audio data corrupt: ") + m_lib->sf_strerror(m_file));
        return static_cast<size_t>(n);
    }

    bool seek(int64_t frame) override { return m_lib->sf_seek(m_file, frame, SEEK_SET) == frame; }

private:
    const SndFile* m_lib = nullptr;
    TrackedSource m_src;
    SNDFILE* m_file = nullptr;
};

class MpegDecoder final : public Decoder
{
public:
    MpegDecoder(std::unique_ptr<ByteSource> source, bool gapless) : m_gapless(gapless)
    {
        m_src.source = std::move(source);
    }
    ~MpegDecoder() override
    {
        if (m_handle)
        {
            // The handle is closed while m_src is still alive, and before it is deleted.
            m_lib->mpg123_close(m_handle);
            m_lib->mpg123_delete(m_handle);
        }
    }

    bool open(std::string* error)
    {
        std::string why;
        m_lib = mpg123(&why);
        if (!m_lib)
        {
            *error = "MPEG audio not readable: " + why;
            return false;
        }
        static std::once_flag once;
        // The library is initialised once per process, while each decoder creates its own handle.
        std::call_once(once, [this] { m_lib->mpg123_init(); });
        int err = MPG123_OK;
        m_handle = m_lib->mpg123_new(nullptr, &err);
        if (!m_handle)
        {
            *error = "MPEG decoder cannot be created";
            return false;
        }
        m_lib->mpg123_param(m_handle, MPG123_ADD_FLAGS, MPG123_FORCE_FLOAT | MPG123_QUIET, 0.0);
        // Gapless decoding trims the encoder delay and padding. It is switched off explicitly for
        // callers that skip those samples themselves.
        m_lib->mpg123_param(m_handle, m_gapless ? MPG123_ADD_FLAGS : MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0.0);
        // Garbage must not be scanned for a frame header to the end of a large buffer.
        m_lib->mpg123_param(m_handle, MPG123_RESYNC_LIMIT, 16384, 0.0);
        m_lib->mpg123_replace_reader_handle(
            m_handle,
            [](void* u, void* out, size_t n) -> ssize_t
            { return static_cast<ssize_t>(static_cast<TrackedSource*>(u)->read(out, n)); },
            [](void* u, off_t off, int whence) -> off_t
            { return static_cast<off_t>(static_cast<TrackedSource*>(u)->seek(off, whence)); },
            nullptr);
        // The reader callbacks must be in place before this call; the pointer passed here comes
        // back to them as their first argument.
        if (m_lib->mpg123_open_handle(m_handle, &m_src) != MPG123_OK)
        {
            *error = std::string("MPEG audio not readable: ") + m_lib->mpg123_strerror(m_handle);
            return false;
        }
        long rate = 0;
        int channels = 0, encoding = 0;
        if (m_lib->mpg123_getformat(m_handle, &rate, &channels, &encoding) != MPG123_OK || rate <= 0 ||
            channels <= 0)
        {
            *error = "no MPEG audio frame found";
            return false;
        }
        // Clearing the list and then allowing one format pins the output to 32-bit floats at the
        // rate and channel count just found, which read relies on.
        m_lib->mpg123_format_none(m_handle);
        m_lib->mpg123_format(m_handle, rate, channels, MPG123_ENC_FLOAT_32);
        m_channels = channels;
        m_sampleRate = static_cast<int>(rate);
        // An info tag gives the exact length, so a file cut short is noticed. Without one the
        // library's length is a guess from the byte size: data of a known size is scanned frame by
        // frame for the exact one.
        long delay = -1;
        if (m_lib->mpg123_getstate(m_handle, MPG123_ENC_DELAY, &delay, nullptr) == MPG123_OK && delay >= 0)
        {
            const off_t length = m_lib->mpg123_length(m_handle);
            if (length > 0) m_declaredFrames = length;
        }
        else if (m_src.source->size() >= 0 && m_lib->mpg123_scan(m_handle) == MPG123_OK)
        {
            const off_t length = m_lib->mpg123_length(m_handle);
            if (length > 0) m_declaredFrames = length;
            // The scan went through the whole stream, so decoding has to be put back at the first
            // frame.
            if (m_lib->mpg123_seek(m_handle, 0, SEEK_SET) < 0)
            {
                *error = "MPEG audio cannot be rewound";
                return false;
            }
        }
        return true;
    }

    size_t read(float* out, size_t frames) override
    {
        const size_t frameBytes = sizeof(float) * static_cast<size_t>(m_channels);
        size_t done = 0;
        // The library may deliver less than asked, so keep asking until the request is filled or
        // the stream ends. A successful call that yields no bytes also ends it, which keeps this
        // loop from spinning.
        while (done < frames && !m_ended)
        {
            size_t got = 0;
            const int rc = m_lib->mpg123_read(m_handle, reinterpret_cast<unsigned char*>(out + done * m_channels),
                                       (frames - done) * frameBytes, &got);
            // The library counts bytes: in stereo a frame takes 8, so 4096 bytes add 512 frames.
            done += got / frameBytes;
            if (rc == MPG123_DONE)
                m_ended = true;
            else if (rc == MPG123_NEW_FORMAT)
            {
                // A format report is not an error in itself. If the rate and channels are
                // unchanged the loop carries on; otherwise the stream stops, because the caller
                // sized its buffer for the old layout.
                long rate = 0;
                int channels = 0, encoding = 0;
                m_lib->mpg123_getformat(m_handle, &rate, &channels, &encoding);
                if (channels != m_channels || rate != m_sampleRate)
                {
                    fail("MPEG audio changes its format mid-stream");
                    m_ended = true;
                }
            }
            else if (rc != MPG123_OK)
            {
                // A last frame cut short, after every frame the scan counted, is the end of the data.
                if (m_declaredFrames < 0 || m_position + static_cast<int64_t>(done) < m_declaredFrames)
                    fail(std::string("MPEG audio corrupt: ") + m_lib->mpg123_strerror(m_handle));
                m_ended = true;
            }
            else if (got == 0)
                m_ended = true;
        }
        m_position += static_cast<int64_t>(done);
        return done;
    }

    bool seek(int64_t frame) override
    {
        if (m_lib->mpg123_seek(m_handle, static_cast<off_t>(frame), SEEK_SET) < 0) return false;
        // Reading can resume after the end was reached, so the flag must be cleared here.
        m_ended = false;
        m_position = frame;
        return true;
    }

private:
    const Mpg123* m_lib = nullptr;
    TrackedSource m_src;
    mpg123_handle* m_handle = nullptr;
    bool m_gapless = true;
    bool m_ended = false;
    // Lets read judge an error near the end: with 44100 frames declared, one after 44000 is a
    // failure, while one after all 44100 is just the end.
    int64_t m_position = 0; // frames from the start
};

class RawPcmDecoder final : public Decoder
{
public:
    RawPcmDecoder(std::unique_ptr<ByteSource> source, const RawPcmInfo& info) : m_format(info.format)
    {
        m_src.source = std::move(source);
        m_channels = info.channels;
        m_sampleRate = info.sampleRate;
        // bytesPerSample depends on m_format, which the initialiser list has already set.
        // openSource admits only one to eight channels, so the result is not zero.
        m_frameBytes = bytesPerSample() * static_cast<size_t>(m_channels);
        // The division drops a trailing partial frame: 10 bytes of 16-bit stereo declare 2 frames,
        // which is also what read delivers.
        if (m_src.source->size() >= 0)
            m_declaredFrames = m_src.source->size() / static_cast<int64_t>(m_frameBytes);
    }

    size_t read(float* out, size_t frames) override
    {
        size_t done = 0;
        uint8_t chunk[4096];
        // Each pass handles whole frames only: 1024 for 16-bit stereo, 128 for eight channels of
        // floats.
        const size_t perChunk = sizeof(chunk) / m_frameBytes;
        while (done < frames)
        {
            const size_t want = std::min(perChunk, frames - done) * m_frameBytes;
            // Rounds down to whole frames, so 4094 bytes at 4 a frame count as 4092.
            const size_t got = m_src.read(chunk, want) / m_frameBytes * m_frameBytes;
            const size_t samples = got / bytesPerSample();
            float* dst = out + done * m_channels;
            for (size_t i = 0; i < samples; ++i)
            {
                const uint8_t* p = chunk + i * bytesPerSample();
                switch (m_format)
                {
                case PcmFormat::U8:
                    // Unsigned samples are centred on 128: 0 becomes -1.0, 128 becomes 0 and 255
                    // about 0.992.
                    dst[i] = (static_cast<int>(p[0]) - 128) / 128.0f;
                    break;
                case PcmFormat::S8:
                    dst[i] = static_cast<int8_t>(p[0]) / 128.0f;
                    break;
                case PcmFormat::S16:
                    // Dividing by 32768 maps -32768 to exactly -1.0 and keeps 32767 just below
                    // 1.0.
                    dst[i] = static_cast<int16_t>(le16(p)) / 32768.0f;
                    break;
                case PcmFormat::F32:
                    // The bytes are copied unchanged, so values outside -1 to 1 pass through, and
                    // the little-endian data needs a little-endian host.
                    std::memcpy(&dst[i], p, 4);
                    break;
                }
            }
            done += got / m_frameBytes;
            // TrackedSource fills a request unless the data runs out, so a short result means the
            // end.
            if (got < want) break;
        }
        return done;
    }

    bool seek(int64_t frame) override
    {
        return frame >= 0 && m_src.seek(frame * static_cast<int64_t>(m_frameBytes), SEEK_SET) >= 0;
    }

private:
    size_t bytesPerSample() const
    {
        switch (m_format)
        {
        case PcmFormat::U8:
        case PcmFormat::S8:
            return 1;
        case PcmFormat::S16:
            return 2;
        case PcmFormat::F32:
            break;
        }
        return 4;
    }

    TrackedSource m_src;
    PcmFormat m_format;
    size_t m_frameBytes = 1;
};

bool looksLikeMpeg(const uint8_t* p, size_t n)
{
    // An ID3 tag at the front is taken as a sign of MPEG audio.
    if (n >= 3 && std::memcmp(p, "ID3", 3) == 0) return true;
    // Otherwise look for a frame header, which starts with eleven set bits. FF FB passes, since FB
    // masked with E0 leaves E0.
    return n >= 2 && p[0] == 0xFF && (p[1] & 0xE0) == 0xE0;
}

} // namespace

std::unique_ptr<Decoder> Decoder::openFile(const std::string& path, Container container,
                                           const RawPcmInfo* raw, std::string* error)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
    {
        *error = "cannot open \"" + path + "\": " + std::strerror(errno);
        return nullptr;
    }
    // The source owns the file from here on, so it is closed on the failure paths too.
    auto decoder = openSource(std::make_unique<FileSource>(file), container, raw, error);
    if (!decoder) *error = "\"" + path + "\": " + *error;
    return decoder;
}

std::unique_ptr<Decoder> Decoder::openMemory(const void* data, size_t bytes, Container container,
                                             const RawPcmInfo* raw, std::string* error)
{
    // The source copies the bytes, so the caller's buffer may be released once this returns.
    return openSource(std::make_unique<MemorySource>(data, bytes), container, raw, error);
}

std::unique_ptr<Decoder> Decoder::openSource(std::unique_ptr<ByteSource> source, Container container,
                                             const RawPcmInfo* raw, std::string* error)
{
    std::string scratch;
    if (!error) error = &scratch;
    if (!source)
    {
        *error = "no audio data";
        return nullptr;
    }
    if (container == Container::RawPcm)
    {
        // These limits keep the frame size above zero and far below the chunk buffer of
        // RawPcmDecoder, which divides by it.
        if (!raw || raw->channels < 1 || raw->channels > 8 || raw->sampleRate < 1 || raw->sampleRate > 768000)
        {
            *error = "raw PCM needs a channel count (1-8) and a sample rate";
            return nullptr;
        }
        return std::make_unique<RawPcmDecoder>(std::move(source), *raw);
    }
    if (container == Container::Auto)
    {
        uint8_t head[4] = {};
        const size_t n = source->read(head, sizeof(head));
        // The sniffed bytes belong to the audio, so the decoder must find the source back at its
        // start.
        if (!source->seek(0))
        {
            *error = "audio data cannot be read";
            return nullptr;
        }
        if (n == 0)
        {
            *error = "audio data is empty";
            return nullptr;
        }
        container = looksLikeMpeg(head, n) ? Container::Mpeg : Container::Sndfile;
    }
    if (container == Container::Mpeg || container == Container::MpegWithDelay)
    {
        auto decoder = std::make_unique<MpegDecoder>(std::move(source), container == Container::Mpeg);
        // On failure the half-opened decoder is destroyed here, which releases any library handle
        // together with the source.
        if (!decoder->open(error)) return nullptr;
        return decoder;
    }
    auto decoder = std::make_unique<SndfileDecoder>(std::move(source));
    if (!decoder->open(error)) return nullptr;
    return decoder;
}

bool decodeAll(Decoder& decoder, std::vector<float>* frames, std::string* error)
{
    constexpr size_t kChunk = 4096;
#ifdef LS_FUZZ_BUILD
    // Growth doubles the buffer: keep a fuzzed stream's peak well under the fuzzer's memory limit.
    constexpr size_t kMaxSamples = size_t{1} << 24;
#else
    constexpr size_t kMaxSamples = size_t{1} << 28; // 1 GB of floats
#endif
    const size_t channels = static_cast<size_t>(decoder.channels());
    // Old contents are dropped first. The reservation below stops at 2^22 samples, or 2097152
    // frames in stereo; longer data grows the buffer as it is read.
    frames->clear();
    // A header's frame count is a hint only: a hostile one must not reserve gigabytes, with many
    // channels either, so the cap is on samples.
    if (decoder.declaredFrames() > 0 && channels > 0)
        frames->reserve(
            std::min<size_t>(static_cast<size_t>(decoder.declaredFrames()), (size_t{1} << 22) / channels) *
            channels);
    size_t total = 0;
    for (;;)
    {
        // Checked before growing, with the coming chunk included. In stereo the limit works out at
        // 134217728 frames.
        if ((total + kChunk) * channels > kMaxSamples)
        {
            frames->clear();
            *error = "audio data too long to hold decoded; play it as a stream";
            return false;
        }
        frames->resize((total + kChunk) * channels);
        // The decoders return less than a full chunk only at the end or on an error, so a short
        // read finishes the loop.
        const size_t n = decoder.read(frames->data() + total * channels, kChunk);
        total += n;
        if (n < kChunk) break;
    }
    // Cuts off the unused part of the last chunk: 10000 stereo frames arrive as 4096, 4096 and
    // 1808, and the buffer shrinks from 24576 floats to 20000.
    frames->resize(total * channels);
    // Tested first, because a decoding error also leaves the count short or zero and its message
    // says more. What was decoded up to then stays in the output.
    if (decoder.failed())
    {
        *error = decoder.error();
        return false;
    }
    if (total == 0)
    {
        *error = "audio data holds no frames";
        return false;
    }
    // Only a shortfall is an error; more frames than declared are accepted, and an unknown count
    // of -1 skips the test.
    if (decoder.declaredFrames() > 0 && static_cast<int64_t>(total) < decoder.declaredFrames())
    {
        *error = "audio data cut short: " + std::to_string(total) + " of " +
                 std::to_string(decoder.declaredFrames()) + " frames";
        return false;
    }
    return true;
}

} // namespace port::audio
