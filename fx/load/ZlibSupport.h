#pragma once
// Inflation of compressed movie bodies and tag data.
//
// ZlibInflateFile is a read-only file whose positions count inflated bytes from 0, the first one being
// the byte after the source's position when the inflating file was made. Backward seeks within the
// last 4096 inflated bytes are served from a history; further back the inflation restarts from the
// beginning of the compressed data. Compressed bytes read ahead and not consumed by zlib are given back
// to the source (seeking it back) when the inflating file is closed or destroyed.
//
// Errors: a failed set-up or corrupt data sets GetErrorCode to 1; from then on reads answer 0,
// GetLength and BytesAvailable 0 and Seek the unmoved position, until a restart (a seek further back
// than the history). Truncated data ends reads early without an error.
// Threading: one reader at a time; the count is thread-safe.
// Memory: zlib's blocks come from the heap that owns the inflating file's state.
#include "fx/load/States.h"
#include "kernel/File.h"

#include <zlib.h>

namespace Lodestone::Fx
{

class ZlibInflateFile final : public File
{
public:
    enum : int
    {
        HistorySize = 4096,
        InputSize = 4096,
        ReadAheadLimit = 1024,
    };

    explicit ZlibInflateFile(File* source);
    ~ZlibInflateFile() override;

    const char* GetFilePath() override;
    bool IsValid() override { return pState != nullptr; }
    bool IsWritable() override { return false; }
    int Tell() override;
    int64_t Tell64() override { return Tell(); }
    int GetLength() override;
    int64_t GetLength64() override { return GetLength(); }
    int GetErrorCode() override;
    int Write(const uint8_t*, int) override { return 0; }
    int Read(uint8_t* buffer, int numBytes) override;
    int SkipBytes(int numBytes) override;
    int BytesAvailable() override;
    bool Flush() override { return true; }
    int Seek(int offset, int origin = SeekSet) override;
    int64_t Seek64(int64_t offset, int origin = SeekSet) override { return Seek(int(offset), origin); }
    int SeekToBegin() override { return Seek(0, SeekSet); }
    bool ChangeSize(int) override { return false; }
    int CopyFromStream(File*, int) override { return 0; }
    bool Close() override;

private:
    struct StateBlock;
    int Inflate(uint8_t* buffer, int numBytes);
    void MoveTo(int target);
    bool Restart();
    int EndPosition();
    void GiveBackInput();
    void FreeState();

    StateBlock* pState = nullptr;
};

class ZlibSupportBase
{
public:
    virtual ~ZlibSupportBase() {}
    // An inflating file over the source with one reference; null when none can be made.
    virtual File* CreateZlibFile(File* source) = 0;
};

class Stream;

// The zlib state (type 29).
class ZlibSupport : public State, public ZlibSupportBase
{
public:
    ZlibSupport() : State(State_ZlibSupport) {}
    File* CreateZlibFile(File* source) override;
    // Inflates the zlib data at the stream's position into buffer, reading no further than the open
    // tag's end. Compressed bytes zlib did not take are given back to the stream; bytes of buffer the
    // data did not fill are zeroed, so a short or corrupt stream leaves no stale pixels. Failures are
    // logged through the stream's log. True when the data ended properly.
    virtual bool InflateWrapper(Stream* stream, void* buffer, int bufferSize);
};

// Sets up a stream that inflates into dest; zlib's blocks come from the heap that owns zlib. Answers
// zlib's result (Z_OK = 0 for success). The caller then feeds input and inflates.
int ZlibInitInflateToBuffer(z_stream* stream, ZlibSupport* zlib, uint8_t* dest, unsigned size);

} // namespace Lodestone::Fx
