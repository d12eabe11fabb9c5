/*
 * Files opened by path, in two layers. StdioFile works on one C stream and turns failures into a
 * code in LastError; SysFile forwards to whatever Target holds and swaps that target when it opens
 * or closes. Three fields of StdioFile work together: IsOpen decides whether Stream may be used,
 * LastTransfer tells Read and Write when the C library needs a flush or seek between them, and
 * WriteLost carries a lost write through to Close. A StdioFile is opened once, by Create, and
 * cannot be reopened after Close.
 */
#include "kernel/SysFile.h"

#include "kernel/BufferedFile.h"
#include "port/fs/FileIo.h"

#include <cerrno>
#include <climits>

namespace Lodestone
{

// ---- StdioFile ----

StdioFile* StdioFile::Create(const String& path, int flags)
{
    StdioFile* file = new StdioFile(path, flags);
    if (file) file->OpenFile();
    return file;
}

StdioFile::StdioFile(const String& path, int flags) : Path(path), FlagBits(flags) {}

StdioFile::~StdioFile()
{
    if (IsOpen) std::fclose(Stream);
}

// An errno of 0 becomes 4099. Callers such as Read and Write zero errno first, so that a value
// left by an earlier call is not mapped.
void StdioFile::SetErrorFromErrno()
{
    LastError = port::fs::fileErrorFromErrno(errno);
}

// A guard with a side effect: on a closed file it also stores FileError_NotFound, so callers can
// return at once without setting a code.
bool StdioFile::NotOpen()
{
    if (IsOpen) return false;
    LastError = FileError_NotFound;
    return true;
}

void StdioFile::OpenFile()
{
    const char* mode;
    bool read = (FlagBits & OpenRead) != 0;
    // The first match wins: truncate, then create, then plain write. OpenRead | OpenWrite |
    // OpenCreate gives "a+b", which creates a missing file and keeps an existing one's bytes;
    // OpenWrite alone gives "r+b", which fails when the file is missing.
    if (FlagBits & OpenTruncate)
        mode = read ? "w+b" : "wb";
    else if (FlagBits & OpenCreate)
        mode = read ? "a+b" : "ab";
    else if (FlagBits & OpenWrite)
        mode = "r+b";
    else
        mode = "rb";

    errno = 0;
    Stream = port::fs::openFile(std::string_view(Path.ToCStr(), Path.GetSize()), mode);
    if (Stream)
    {
        // Append modes start at 0 too; their writes still go to the end.
        fseeko(Stream, 0, SEEK_SET);
        IsOpen = true;
        LastError = 0;
    }
    else
    {
        IsOpen = false;
        SetErrorFromErrno();
    }
    LastTransfer = Transfer_None;
}

int64_t StdioFile::Tell64()
{
    if (NotOpen()) return -1;
    off_t pos = ftello(Stream);
    if (pos < 0)
    {
        SetErrorFromErrno();
        return -1;
    }
    return int64_t(pos);
}

int StdioFile::Tell()
{
    int64_t pos = Tell64();
    // Tell64's -1 is not caught here and is returned as it is. A position of 3,000,000,000 exceeds
    // INT_MAX (2,147,483,647) and becomes -1 with FileError_IO.
    if (pos > INT_MAX)
    {
        LastError = FileError_IO;
        return -1;
    }
    return int(pos);
}

// Measures by moving the stream: at position 10 of a 100-byte file it seeks to the end, reads
// position 100 there and goes back to 10.
int64_t StdioFile::GetLength64()
{
    int64_t pos = Tell64();
    if (pos < 0) return -1;
    if (fseeko(Stream, 0, SEEK_END) != 0)
    {
        SetErrorFromErrno();
        return -1;
    }
    int64_t length = Tell64();
    fseeko(Stream, off_t(pos), SEEK_SET);
    return length;
}

int StdioFile::GetLength()
{
    int64_t length = GetLength64();
    if (length > INT_MAX)
    {
        LastError = FileError_IO;
        return -1;
    }
    return int(length);
}

int64_t StdioFile::Seek64(int64_t offset, int origin)
{
    if (NotOpen()) return -1;
    int whence = SEEK_SET;
    if (origin == SeekCur)
        whence = SEEK_CUR;
    else if (origin == SeekEnd)
        whence = SEEK_END;
    else
    {
        int64_t pos = Tell64();
        // Already there, so no positioning call is made and LastTransfer must keep its value: the
        // next Read or Write may still have to switch direction.
        if (pos >= 0 && pos == offset) return pos;
    }
    if (fseeko(Stream, off_t(offset), whence) != 0)
    {
        SetErrorFromErrno();
        return -1;
    }
    // A positioning call lets the next transfer go either way.
    LastTransfer = Transfer_None;
    return Tell64();
}

int StdioFile::Seek(int offset, int origin)
{
    int64_t pos = Seek64(offset, origin);
    // The stream has already moved when the new position does not fit an int; only the answer is
    // -1.
    if (pos > INT_MAX)
    {
        LastError = FileError_IO;
        return -1;
    }
    return int(pos);
}

int StdioFile::Read(uint8_t* buffer, int numBytes)
{
    if (NotOpen()) return -1;
    if (numBytes <= 0) return numBytes == 0 ? 0 : -1;
    // Switching from writing to reading needs a flush or a positioning call in between.
    if (LastTransfer == Transfer_Write) std::fflush(Stream);
    LastTransfer = Transfer_Read;
    errno = 0;
    size_t got = std::fread(buffer, 1, size_t(numBytes), Stream);
    if (got < size_t(numBytes))
    {
        // The end of the file leaves a code too (4099 when errno says nothing more).
        SetErrorFromErrno();
        // A short read at the end sets the stream's sticky end-of-file mark; clearing it lets a
        // later Read see bytes added since.
        std::clearerr(Stream);
    }
    return int(got);
}

int StdioFile::Write(const uint8_t* buffer, int numBytes)
{
    if (NotOpen()) return -1;
    if (numBytes <= 0) return numBytes == 0 ? 0 : -1;
    // Going from reading to writing needs a positioning call in C; a seek by 0 from the current
    // position meets that and moves nothing.
    if (LastTransfer == Transfer_Read) fseeko(Stream, 0, SEEK_CUR);
    LastTransfer = Transfer_Write;
    errno = 0;
    size_t put = std::fwrite(buffer, 1, size_t(numBytes), Stream);
    if (put < size_t(numBytes))
    {
        // Stays set until Close even if later writes succeed. fwrite counts bytes taken into the
        // stream's buffer, so a full disk may show only in Flush or Close.
        WriteLost = true;
        SetErrorFromErrno();
        std::clearerr(Stream);
    }
    return int(put);
}

// Answers the distance moved, negative for a backward skip. Seeking past the end is allowed: at 90
// in a 100-byte file, skipping 50 ends at 140 and answers 50.
int StdioFile::SkipBytes(int numBytes)
{
    int64_t before = Tell64();
    int64_t after = Seek64(numBytes, SeekCur);
    if (before < 0 || after < 0) return -1;
    return int(after - before);
}

// Answers 0 both at the end of the file and on failure; GetErrorCode tells them apart, because
// success clears LastError.
int StdioFile::BytesAvailable()
{
    int64_t pos = Tell64();
    int64_t length = pos >= 0 ? GetLength64() : -1;
    if (pos < 0 || length < 0)
    {
        if (IsOpen) SetErrorFromErrno();
        return 0;
    }
    LastError = 0;
    int64_t left = length - pos;
    return left > INT_MAX ? INT_MAX : int(left);
}

bool StdioFile::Flush()
{
    if (NotOpen()) return false;
    errno = 0;
    if (std::fflush(Stream) != 0)
    {
        WriteLost = true;
        SetErrorFromErrno();
        std::clearerr(Stream);
        return false;
    }
    return true;
}

bool StdioFile::ChangeSize(int newSize)
{
    if (NotOpen()) return false;
    if (newSize < 0 || (FlagBits & OpenWrite) == 0)
    {
        LastError = FileError_IO;
        return false;
    }
    errno = 0;
    if (!port::fs::truncateFile(Stream, newSize))
    {
        SetErrorFromErrno();
        return false;
    }
    LastTransfer = Transfer_None;
    return true;
}

bool StdioFile::Close()
{
    if (!IsOpen) return false;
    errno = 0;
    int rc = std::fclose(Stream);
    // After fclose the stream is gone even when it failed: never close it twice.
    IsOpen = false;
    Stream = nullptr;
    if (rc != 0)
    {
        SetErrorFromErrno();
        return false;
    }
    LastError = 0;
    // Bytes lost earlier are reported again at the end, for callers that check only Close.
    bool lost = WriteLost;
    WriteLost = false;
    return !lost;
}

// ---- SysFile ----

SysFile::SysFile() : DelegatedFile(nullptr)
{
    Target.Adopt(new UnopenedFile);
}

SysFile::SysFile(const String& path, int flags, int mode) : DelegatedFile(nullptr)
{
    Open(path, flags, mode);
}

bool SysFile::Open(const String& path, int flags, int)
{
    Ptr<File> opened;
    opened.Adopt(StdioFile::Create(path, flags));
    // Create returns an object even when the open failed, so a non-null pointer alone does not
    // mean an open file.
    if (opened && opened->IsValid())
    {
        if (flags & OpenBuffered)
        {
            File* buffered = new BufferedFile(opened.GetPtr());
            // If the BufferedFile cannot be allocated, the plain StdioFile is used instead and
            // Open still succeeds.
            if (buffered) opened.Adopt(buffered);
        }
        Target = opened;
        return true;
    }
    Target.Adopt(new UnopenedFile);
    return false;
}

bool SysFile::Close()
{
    if (!IsValid()) return false;
    // Closed either way; a failure to write out the last bytes is still reported.
    bool closed = Target->Close();
    Target.Adopt(new UnopenedFile);
    return closed;
}

int SysFile::GetErrorCode()
{
    return Target ? Target->GetErrorCode() : FileError_NotFound;
}

bool SysFile::GetFileStat(FileStat* stat, const String& path)
{
    port::fs::FileStatus status;
    if (!port::fs::statFile(std::string_view(path.ToCStr(), path.GetSize()), &status)) return false;
    stat->ModifyTime = status.ModifyTime;
    stat->AccessTime = status.AccessTime;
    stat->FileSize = status.Size;
    return true;
}

} // namespace Lodestone
