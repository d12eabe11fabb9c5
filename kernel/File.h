#pragma once
// The runtime's byte-stream file interface, the delegating base and the placeholder for a file that
// is not open.
//
// Counts and 32-bit positions are int; the operations named ...64 take and return 64-bit positions.
// Errors: a result of -1 (positions, counts), 0 or false, with the reason in GetErrorCode (0 or one of
// the FileError codes). Nothing throws.
// Threading: one thread uses a file at a time; the reference count is thread-safe, so a file may be
// handed between threads.
#include "kernel/RefCount.h"

#include <cstdint>

namespace Lodestone
{

class File : public RefCountBase<File, Stat_Mem_General>
{
public:
    enum OpenFlags
    {
        OpenRead = 0x01,
        OpenWrite = 0x02,
        OpenReadWrite = 0x03,
        OpenTruncate = 0x04,
        OpenCreate = 0x08, // create when missing; writes go to the end
        OpenBuffered = 0x20,
    };

    enum SeekOrigin
    {
        SeekSet = 0,
        SeekCur = 1,
        SeekEnd = 2,
    };

    enum FileError
    {
        FileError_None = 0,
        FileError_NotFound = 4097, // also every error of a file that is not open
        FileError_AccessDenied = 4098,
        FileError_IO = 4099, // any other failure, an unsupported operation included
        FileError_DiskFull = 4100,
    };

    // The bytes CopyFromStream moves per read.
    static constexpr int CopyChunkSize = 16384;

    File() = default;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // The path as NUL-terminated UTF-8; null when the file has none.
    virtual const char* GetFilePath() = 0;
    virtual bool IsValid() = 0;
    virtual bool IsWritable() = 0;
    virtual int Tell() = 0;
    virtual int64_t Tell64() = 0;
    virtual int GetLength() = 0;
    virtual int64_t GetLength64() = 0;
    virtual int GetErrorCode() = 0;
    virtual int Write(const uint8_t* buffer, int numBytes) = 0;
    // Fewer bytes than asked at the end of the file.
    virtual int Read(uint8_t* buffer, int numBytes) = 0;
    virtual int SkipBytes(int numBytes) = 0;
    virtual int BytesAvailable() = 0;
    virtual bool Flush() = 0;
    virtual int Seek(int offset, int origin = SeekSet) = 0;
    virtual int64_t Seek64(int64_t offset, int origin = SeekSet) = 0;
    virtual int SeekToBegin() { return Seek(0, SeekSet); }
    virtual bool ChangeSize(int newSize) = 0;
    // Copies up to byteSize bytes read from source; the bytes written into this file.
    virtual int CopyFromStream(File* source, int byteSize);
    // True when the file was open and is now closed.
    virtual bool Close() = 0;
};

// Forwards every operation to Target.
class DelegatedFile : public File
{
public:
    explicit DelegatedFile(File* target = nullptr) : Target(target) {}

    const char* GetFilePath() override { return Target->GetFilePath(); }
    bool IsValid() override { return Target && Target->IsValid(); }
    bool IsWritable() override { return Target->IsWritable(); }
    int Tell() override { return Target->Tell(); }
    int64_t Tell64() override { return Target->Tell64(); }
    int GetLength() override { return Target->GetLength(); }
    int64_t GetLength64() override { return Target->GetLength64(); }
    int GetErrorCode() override { return Target->GetErrorCode(); }
    int Write(const uint8_t* buffer, int numBytes) override { return Target->Write(buffer, numBytes); }
    int Read(uint8_t* buffer, int numBytes) override { return Target->Read(buffer, numBytes); }
    int SkipBytes(int numBytes) override { return Target->SkipBytes(numBytes); }
    int BytesAvailable() override { return Target->BytesAvailable(); }
    bool Flush() override { return Target->Flush(); }
    int Seek(int offset, int origin = SeekSet) override { return Target->Seek(offset, origin); }
    int64_t Seek64(int64_t offset, int origin = SeekSet) override { return Target->Seek64(offset, origin); }
    bool ChangeSize(int newSize) override { return Target->ChangeSize(newSize); }
    int CopyFromStream(File* source, int byteSize) override
    {
        return Target->CopyFromStream(source, byteSize);
    }
    bool Close() override { return Target->Close(); }

protected:
    Ptr<File> Target;
};

// The answers of a file that is not open.
class UnopenedFile final : public File
{
public:
    const char* GetFilePath() override { return nullptr; }
    bool IsValid() override { return false; }
    bool IsWritable() override { return false; }
    int Tell() override { return 0; }
    int64_t Tell64() override { return 0; }
    int GetLength() override { return 0; }
    int64_t GetLength64() override { return 0; }
    int GetErrorCode() override { return FileError_NotFound; }
    int Write(const uint8_t*, int) override { return -1; }
    int Read(uint8_t*, int) override { return -1; }
    int SkipBytes(int) override { return 0; }
    int BytesAvailable() override { return 0; }
    bool Flush() override { return false; }
    int Seek(int, int = SeekSet) override { return -1; }
    int64_t Seek64(int64_t, int = SeekSet) override { return -1; }
    bool ChangeSize(int) override { return false; }
    int CopyFromStream(File*, int) override { return -1; }
    bool Close() override { return false; }
};

// The text after the last '/' or '\\' of the path (the whole path when it has neither).
const char* GetFilenameFromPath(const char* path);

} // namespace Lodestone
