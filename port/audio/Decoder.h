#pragma once
// Decoders: compressed or container audio in, interleaved 32-bit float frames out.
//
//   MPEG audio (layers I-III)          libmpg123
//   WAV, AIFF, FLAC, Ogg Vorbis, ...   libsndfile
//   raw PCM (u8, s8, s16le, f32le)     in-house; the caller names its format
//
// Bytes come from a file or from a ByteSource (memory, or a caller's block data read through
// callbacks). A decoder reads forward and seeks by frame; it is used by one thread at a time.
// Errors: open* returns null and writes a message naming the cause; read() returns fewer frames at the
// end of the data or on a decoding error, after which failed() tells the two apart.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace port::audio
{

enum class Container
{
    Auto, // sniffed from the first bytes: sndfile formats, else MPEG audio
    Mpeg,
    // MPEG audio from the first decoded sample: the encoder delay and padding stay in, for data whose
    // own header says how many leading samples to skip.
    MpegWithDelay,
    Sndfile,
    RawPcm,
};

enum class PcmFormat
{
    U8,
    S8,
    S16,
    F32,
};

struct RawPcmInfo
{
    PcmFormat format = PcmFormat::S16;
    int channels = 1;
    int sampleRate = 44100;
};

// A readable, seekable run of bytes. size() is -1 when unknown.
class ByteSource
{
public:
    virtual ~ByteSource() = default;
    virtual size_t read(void* out, size_t bytes) = 0;
    virtual bool seek(int64_t offset) = 0;
    virtual int64_t size() const = 0;
};

// Owns a copy of the bytes.
class MemorySource final : public ByteSource
{
public:
    MemorySource(const void* data, size_t bytes);
    size_t read(void* out, size_t bytes) override;
    bool seek(int64_t offset) override;
    int64_t size() const override { return static_cast<int64_t>(m_bytes.size()); }

private:
    std::vector<uint8_t> m_bytes;
    size_t m_pos = 0;
};

class Decoder
{
public:
    virtual ~Decoder() = default;

    static std::unique_ptr<Decoder> openFile(const std::string& path, Container container,
                                             const RawPcmInfo* raw, std::string* error);
    static std::unique_ptr<Decoder> openSource(std::unique_ptr<ByteSource> source, Container container,
                                               const RawPcmInfo* raw, std::string* error);
    static std::unique_ptr<Decoder> openMemory(const void* data, size_t bytes, Container container,
                                               const RawPcmInfo* raw, std::string* error);

    int channels() const { return m_channels; }
    int sampleRate() const { return m_sampleRate; }
    // Frames the data says it holds; -1 when the container does not say.
    int64_t declaredFrames() const { return m_declaredFrames; }
    bool failed() const { return m_failed; }
    const std::string& error() const { return m_error; }

    // Up to `frames` frames into out (frames x channels floats); 0 at the end.
    virtual size_t read(float* out, size_t frames) = 0;
    virtual bool seek(int64_t frame) = 0;

protected:
    void fail(std::string message)
    {
        m_failed = true;
        m_error = std::move(message);
    }

    int m_channels = 0;
    int m_sampleRate = 0;
    int64_t m_declaredFrames = -1;
    bool m_failed = false;
    std::string m_error;
};

// Reads a decoder to its end. Fails (false, message) on a decoding error or when the data holds fewer
// frames than it declares (a cut-off file).
bool decodeAll(Decoder& decoder, std::vector<float>* frames, std::string* error);

} // namespace port::audio
