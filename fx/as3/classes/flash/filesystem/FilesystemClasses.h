#pragma once
// flash.filesystem: File (a path with its root kind and the statistics of its last existence check)
// and FileStream (a file opened through the kernel's system file, read and written with ByteArray's
// encodings), with FileMode's four names.
//
// Paths keep '\\' as their separator; port/fs turns them into the host's form when a file is opened
// or examined. Application-kind paths are relative to the directory of the script that runs.
//
// Threading: the movie's script thread. Every read and write blocks it for the file operation.
// Ownership: a stream's system file closes its file when the stream is closed or destroyed.
// Errors: script errors by number (and EOFError, IOError by class), raised after the stream's
// "ioError" event; a closed stream answers reads with default values.
#include "fx/as3/classes/flash/net/NetServiceClasses.h"
#include "kernel/SysFile.h"

#include <cstdint>

namespace Lodestone::Fx::AS3
{

namespace instance
{

class ByteArray;

// FileReference's fields carry the path (Name), the existence flag (HasFile) and the statistics.
class File : public FileReference
{
public:
    enum : uint32_t
    {
        RootKind_Native = 0,
        RootKind_Application = 1,
        RootKind_ApplicationStorage = 2,
    };

    explicit File(InstanceTraits& traits);
    ~File() override;
    // File(path or url): the url setter over the argument's String form.
    void AS3Constructor(unsigned argc, const Value* argv) override;

    const ASString& GetPath() const { return Name; }
    void SetPath(const ASString& path) { Name = path; }
    // The path itself for native files, else joined to the running script's directory.
    ASString GetNativePath();
    // Whether the path may be looked at: an application path stays inside the running script's
    // directory (the working folder when the script's file was named without one), by the rules of
    // port::fs::pathBelow; a native path resolves inside the working folder or that directory.
    bool StaysInRoot();
    // Whether the file lies in the application's own folder, which scripts may only read: "app:/"
    // and "app-storage:/" both name files there.
    bool IsApplicationFile() const { return RootKind != RootKind_Native; }
    // The url setter: scheme, decoding (ArgumentError 1052 keeps the whole value), separators, and
    // the existence check.
    void SetUrl(const ASString& value);

    uint8_t Downloaded = 0;
    uint32_t RootKind = RootKind_Native;
};

class FileStream : public EventDispatcher
{
public:
    explicit FileStream(InstanceTraits& traits);
    ~FileStream() override;

    // open and openAsync.
    void OpenFile(File* file, const ASString& mode, bool async);
    void Close();

    // The pre-check of every read but readUTF: false when the read stops (an event, maybe EOFError).
    bool CheckReadable();
    // Exactly n bytes at the file's offset; false (position = length, EOFError) when fewer came.
    bool ReadRaw(uint8_t* out, uint32_t n);
    // n bytes at the file's offset; false (IOError) when not all of them were written.
    bool WriteRaw(const uint8_t* data, uint32_t n);
    bool SeekTo(uint64_t position);
    // readUTFBytes: "" without error when fewer than n bytes remain; a leading signature is skipped.
    bool ReadUTFBytes(uint32_t n, ASString& out);
    // readBytes into target from offset (count 0: every byte left).
    void ReadBytes(ByteArray* target, uint32_t offset, uint32_t count);

    void ThrowEOFError();
    // IOError 0 after an "ioError" event with text.
    void ThrowIOError(const char* text = "File operation cannot be performed.");

    // Events go out only in asynchronous mode and only to listeners of the type.
    void DispatchPlain(const char* type);
    void DispatchProgress(uint64_t loaded, uint64_t total);
    void DispatchIOError(const char* text);

    uint8_t AsyncMode = 0;
    uint32_t ObjectEncoding = 3;
    uint32_t Endian = 0; // 0 big-endian, 1 little-endian
    // 64-bit so that a position past 2^32 - 1 cannot wrap.
    uint64_t Position = 0;
    uint64_t Length = 0;
    SysFile FileHandle;
};

} // namespace instance

namespace Classes
{

// The directory of the file whose script runs ("./" while none runs), with its last separator.
ASString GetCurrentMovieDirectory(VM& vm);
// directory, a '\\' when neither side brings one, then relative.
ASString JoinPath(VM& vm, const ASString& directory, const ASString& relative);

extern const TypeInfo FileType;
extern const ClassInfo FileInfo;
extern const TypeInfo FileModeType;
extern const ClassInfo FileModeInfo;
extern const TypeInfo FileStreamType;
extern const ClassInfo FileStreamInfo;
// The package's registry entries, null-terminated.
extern const ClassInfo* const FilesystemClassTable[];

} // namespace Classes

} // namespace Lodestone::Fx::AS3
