#pragma once
// Files opened by path: StdioFile over the C library's streams and SysFile, which holds either an
// open file (a StdioFile, or a BufferedFile in front of one) or an UnopenedFile.
//
// Paths are UTF-8 with either separator; port/fs converts them for the host (see port/fs/FileIo.h).
// Positions are 64-bit throughout; the 32-bit operations answer -1 for a position they cannot hold.
// Errors: failing operations leave a FileError code (errno mapped: ENOENT 4097, EACCES/EPERM 4098,
// ENOSPC 4100, anything else 4099). A SysFile that failed to open answers everything as an
// UnopenedFile does, so a caller that skips checking Open still gets failing reads.
#include "kernel/File.h"
#include "kernel/String.h"

#include <cstdio>

namespace Lodestone
{

class StdioFile final : public File
{
public:
    // The file with one reference, open or not (test IsValid); null only when the heap refuses.
    static StdioFile* Create(const String& path, int flags);
    ~StdioFile() override;

    const char* GetFilePath() override { return Path.ToCStr(); }
    bool IsValid() override { return IsOpen; }
    bool IsWritable() override { return IsOpen && (FlagBits & OpenWrite) != 0; }
    int Tell() override;
    int64_t Tell64() override;
    int GetLength() override;
    int64_t GetLength64() override;
    int GetErrorCode() override { return LastError; }
    int Write(const uint8_t* buffer, int numBytes) override;
    int Read(uint8_t* buffer, int numBytes) override;
    int SkipBytes(int numBytes) override;
    int BytesAvailable() override;
    bool Flush() override;
    int Seek(int offset, int origin = SeekSet) override;
    int64_t Seek64(int64_t offset, int origin = SeekSet) override;
    // Flushes, then sets the length; 4099 for a file opened without write access.
    bool ChangeSize(int newSize) override;
    // The stream is closed whatever fclose answers; false when it reported a failure (with the code)
    // or when an earlier write or flush lost bytes.
    bool Close() override;

private:
    StdioFile(const String& path, int flags);
    void OpenFile();
    void SetErrorFromErrno();
    bool NotOpen();

    enum Transfer
    {
        Transfer_None = 0,
        Transfer_Read = 1,
        Transfer_Write = 2,
    };

    String Path;
    bool IsOpen = false;
    std::FILE* Stream = nullptr;
    int FlagBits;
    int LastError = 0;
    int LastTransfer = Transfer_None;
    bool WriteLost = false;
};

class SysFile final : public DelegatedFile
{
public:
    struct FileStat
    {
        int64_t ModifyTime; // seconds since 1970-01-01 UTC
        int64_t AccessTime;
        int64_t FileSize;
    };

    SysFile();
    // The mode (permission bits) is accepted for the callers' sake and not used.
    explicit SysFile(const String& path, int flags = OpenRead | OpenBuffered, int mode = 0666);

    // Opens the new file first, then lets the previous one go. OpenBuffered puts a BufferedFile in
    // front of it.
    bool Open(const String& path, int flags = OpenRead | OpenBuffered, int mode = 0666);
    // Returns to the closed state; false when the file was not open or its close reported a failure
    // (bytes that could not be written out).
    bool Close() override;
    int GetErrorCode() override;

    // False (leaving *stat alone) when the path cannot be examined.
    static bool GetFileStat(FileStat* stat, const String& path);
};

} // namespace Lodestone
