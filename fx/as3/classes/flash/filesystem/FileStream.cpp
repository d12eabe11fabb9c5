// flash.filesystem.FileStream and FileMode: files read and written through the kernel's system file
// with ByteArray's encodings, synchronously; openAsync only switches the stream's events on.
//
// Modes: "read" reads an existing file; "write" creates or empties the file and only writes;
// "append" creates the file when missing and writes every byte at its end; "update" reads and
// writes, creates a missing file and never empties one. Writes leave position alone; length is the
// furthest byte the stream knows of. Positions and lengths stay below 2^32: a larger file cannot be
// opened and a write that would pass that limit fails with IOError.
#include "fx/as3/classes/NativeSupport.h"
#include "fx/as3/classes/flash/events/ContentVM.h"
#include "fx/as3/classes/flash/events/EventBinding.h"
#include "fx/as3/classes/flash/filesystem/FilesystemClasses.h"
#include "fx/as3/classes/flash/utils/ByteArray.h"
#include "fx/as3/classes/flash/utils/MultiByteText.h"
#include "kernel/UTF8Util.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace Lodestone::Fx::AS3
{

namespace
{

// The largest 32-bit value. OpenFile and WriteRaw hold Length to it, and for that reason
// bytesAvailable and the counts in ReadBytes can be narrowed to 32 bits without loss.
constexpr uint64_t MaxStreamBytes = 0xFFFFFFFFull;
// Long reads go through pieces of this size, so a stack buffer is enough and the int count of the
// file call is not exceeded.
constexpr uint32_t ChunkSize = 1024;

// The script's mode name in a form a switch can use. None stands for a name that is not known, and
// OpenFile refuses it.
enum class Mode
{
    None,
    Append,
    Read,
    Update,
    Write,
};

// The comparison is exact and minds case, so "Read" gives None. The accepted words are those of
// the FileMode constants further down, and a new mode has to be added in both places.
Mode ModeOf(const ASString& name)
{
    const char* n = name.ToCStr();
    if (std::strcmp(n, "append") == 0) return Mode::Append;
    if (std::strcmp(n, "read") == 0) return Mode::Read;
    if (std::strcmp(n, "update") == 0) return Mode::Update;
    if (std::strcmp(n, "write") == 0) return Mode::Write;
    return Mode::None;
}

using Classes::MultiByteCharset;

// The direction matters to the lookup. ReadMultiByte handles single-byte text, while
// WriteMultiByte refuses what is neither UTF-8 nor UTF-16.
MultiByteCharset CharsetOf(const ASString& name, bool reading)
{
    return Classes::MultiByteCharsetOf(std::string_view(name.ToCStr(), name.GetSize()), reading);
}

} // namespace

namespace instance
{

FileStream::FileStream(InstanceTraits& traits) : EventDispatcher(traits) {}

FileStream::~FileStream() = default;

// Sends an event without data, but just for a stream opened with openAsync. A listener may run any
// script, including one that closes or reopens this stream, so callers should not rely on state
// read before the call.
void FileStream::DispatchPlain(const char* type)
{
    if (!AsyncMode) return;
    VM& vm = GetVM();
    ASString name = vm.GetStringManager().CreateConstString(type);
    // Without a listener no event object is made.
    if (!HasEventHandler(name, false)) return;
    // A listener may drop the script's last reference to the stream; this one keeps the object
    // alive until the dispatch is over.
    SPtr<Object> self(this);
    // The event constructor's arguments: type, bubbles and cancelable, the last two false.
    Value args[3] = {Value::ConstructString(name), Value(), Value()};
    args[1].SetBool(false);
    args[2].SetBool(false);
    if (SPtr<Event> event = Classes::NewEvent(vm, Classes::EventType, 3, args))
        (void)Dispatch(*event, nullptr);
}

void FileStream::DispatchProgress(uint64_t loaded, uint64_t total)
{
    if (!AsyncMode) return;
    VM& vm = GetVM();
    ASString name = vm.GetStringManager().CreateConstString("progress");
    if (!HasEventHandler(name, false)) return;
    SPtr<Object> self(this);
    Value args[3] = {Value::ConstructString(name), Value(), Value()};
    args[1].SetBool(false);
    args[2].SetBool(false);
    SPtr<Event> event = Classes::NewEvent(vm, Classes::ProgressEventType, 3, args);
    // The cast also covers a failed creation, because a null event casts to null. The byte counts
    // are written into the object before it is dispatched.
    auto* progress = dynamic_cast<ProgressEvent*>(event.GetPtr());
    if (!progress) return;
    progress->BytesLoaded = loaded;
    progress->BytesTotal = total;
    (void)Dispatch(*event, nullptr);
}

// Sends the event and throws nothing. The two Throw functions below call it first and then raise
// the script error.
void FileStream::DispatchIOError(const char* text)
{
    if (!AsyncMode) return;
    VM& vm = GetVM();
    ASString name = vm.GetStringManager().CreateConstString("ioError");
    if (!HasEventHandler(name, false)) return;
    SPtr<Object> self(this);
    Value args[4] = {Value::ConstructString(name), Value(), Value(),
                     Value::ConstructString(vm.GetStringManager().CreateConstString(text))};
    args[1].SetBool(false);
    args[2].SetBool(false);
    if (SPtr<Event> event = Classes::NewEvent(vm, Classes::IOErrorEventType, 4, args))
        (void)Dispatch(*event, nullptr);
}

void FileStream::ThrowEOFError()
{
    // Listeners run before the error is raised, so they do not run with it already pending.
    DispatchIOError("End of file.");
    VM& vm = GetVM();
    // The error is recorded in the VM and control comes back here. Callers have to return at once,
    // as no C++ exception unwinds them.
    vm.ThrowErrorInternal(VM::Error(0, vm.GetStringManager().CreateEmptyString()), Classes::EOFErrorType);
}

// As ThrowEOFError, with the class IOError. The text goes to the event; the error object carries
// an empty message.
void FileStream::ThrowIOError(const char* text)
{
    DispatchIOError(text);
    VM& vm = GetVM();
    vm.ThrowErrorInternal(VM::Error(0, vm.GetStringManager().CreateEmptyString()), Classes::IOErrorType);
}

void FileStream::Close()
{
    // Read before the handle is closed, so a second close sends no second event.
    const bool wasOpen = FileHandle.IsValid();
    (void)FileHandle.Close();
    if (wasOpen) DispatchPlain("close");
}

// Opens a file in a given mode, replacing whatever was open. The tests run from argument errors
// through permission to the disk, so a refused call does not touch the file; by then the former
// file is closed already.
void FileStream::OpenFile(File* file, const ASString& modeName, bool async)
{
    VM& vm = GetVM();
    // Closing comes before AsyncMode is changed, so the close event is sent or withheld by the
    // mode of the earlier open.
    Close();
    AsyncMode = async ? 1 : 0;
    if (!file)
    {
        Classes::ThrowTypeError(vm, 1507);
        return;
    }
    // The file argument has been checked by now, so a call with both arguments wrong reports the
    // missing file.
    const Mode mode = ModeOf(modeName);
    if (mode == Mode::None)
    {
        Classes::ThrowTypeError(vm, 1508);
        return;
    }
    // Files under the application root may be read but not changed. The append, update and write
    // modes end in a SecurityError before anything is created or emptied.
    if (file->IsApplicationFile() && mode != Mode::Read)
    {
        DispatchIOError("Cannot open file.");
        vm.ThrowSecurityError(FormatErrorText(1500, vm));
        return;
    }
    // A path that leaves its folder is refused as the write to an application file is.
    if (!file->StaysInRoot())
    {
        Length = 0;
        DispatchIOError("Cannot open file.");
        vm.ThrowSecurityError(FormatErrorText(1500, vm));
        return;
    }
    const ASString native = file->GetNativePath();
    const String path(native.ToCStr(), native.GetSize());
    bool opened = false;
    switch (mode)
    {
    case Mode::Read:
        // Nothing is created in this mode, so a missing file makes the open fail.
        opened = FileHandle.Open(path, Lodestone::File::OpenRead | Lodestone::File::OpenBuffered, 0666);
        break;
    case Mode::Write:
        opened = FileHandle.Open(
            path, Lodestone::File::OpenWrite | Lodestone::File::OpenTruncate | Lodestone::File::OpenBuffered,
            0666);
        break;
    // A failed seek counts as a failed open, although the handle is valid at that point; the
    // cleanup below closes it.
    case Mode::Append:
        // The offset starts at the end, where every write goes anyway.
        opened = FileHandle.Open(path,
                                 Lodestone::File::OpenWrite | Lodestone::File::OpenCreate |
                                     Lodestone::File::OpenBuffered,
                                 0666) &&
                 FileHandle.Seek64(0, Lodestone::File::SeekEnd) >= 0;
        break;
    case Mode::Update:
        // The first attempt serves a file that exists and keeps its content. Just when it fails is
        // an empty file created and the open tried again.
        opened = FileHandle.Open(path, Lodestone::File::OpenReadWrite | Lodestone::File::OpenBuffered, 0666);
        if (!opened)
        {
            // Created empty first: the read-write open never creates and the creating ones move
            // every write to the end.
            SysFile created(path, Lodestone::File::OpenWrite | Lodestone::File::OpenCreate, 0666);
            // The creating handle is closed before the file is opened a second time, and a failed
            // close ends the attempt.
            if (created.IsValid() && created.Close())
                opened = FileHandle.Open(path, Lodestone::File::OpenReadWrite | Lodestone::File::OpenBuffered,
                                         0666);
        }
        break;
    // Refused above; the case is here so that the switch names each mode.
    case Mode::None:
        break;
    }
    if (!opened)
    {
        // No progress or complete: their listeners would clear the error and see success.
        (void)FileHandle.Close();
        Length = 0;
        // This text is sent for any failed open, whatever the reason was, and is followed by error
        // 3003.
        DispatchIOError("File doesn't exist.");
        vm.ThrowError(FormatErrorText(3003, vm));
        return;
    }
    const int64_t length = FileHandle.GetLength64();
    // A negative length means that the size could not be found. The limit is inclusive: a file of
    // 4294967295 bytes opens, one byte more is refused.
    if (length < 0 || uint64_t(length) > MaxStreamBytes)
    {
        (void)FileHandle.Close();
        Length = 0;
        ThrowIOError();
        return;
    }
    Length = uint64_t(length);
    // The events follow at once, since opening is synchronous: progress with 0 of Length bytes,
    // then complete. Length is already set and the handle is open, so a listener can read straight
    // away. Streams that just write send neither.
    if (mode == Mode::Read || mode == Mode::Update)
    {
        DispatchProgress(0, Length);
        DispatchPlain("complete");
    }
}

// The check that most reads make before they touch the file. A closed stream sends an ioError
// event and raises no script error; a stream at its end raises EOFError. In both cases the caller
// leaves with its default result.
bool FileStream::CheckReadable()
{
    if (!FileHandle.IsValid())
    {
        DispatchIOError("File is closed.");
        return false;
    }
    if (Position >= Length)
    {
        ThrowEOFError();
        return false;
    }
    return true;
}

// Reads exactly n bytes or fails. The bytes come from the handle's own offset and Position is a
// count kept beside it, so code that seeks has to move both, as PositionSet does.
bool FileStream::ReadRaw(uint8_t* out, uint32_t n)
{
    // Zero bytes succeed without a file call. The count fits an int, as callers pass at most
    // ChunkSize.
    const int got = n ? FileHandle.Read(out, int(n)) : 0;
    // A short read is a failure too: part of out may be filled, Position goes to the end, and
    // EOFError is raised.
    if (got < 0 || uint32_t(got) < n)
    {
        Position = Length;
        ThrowEOFError();
        return false;
    }
    Position += n;
    return true;
}

// The one path by which the write members reach the file. It writes at the handle's offset and
// leaves Position alone.
bool FileStream::WriteRaw(const uint8_t* data, uint32_t n)
{
    const int64_t at = FileHandle.Tell64();
    // Tested before the first byte goes out, so a write that would pass the limit leaves the file
    // as it was. The sum is made in 64 bits and does not wrap.
    bool ok = at >= 0 && uint64_t(at) + n <= MaxStreamBytes;
    // In pieces an int can count.
    for (uint32_t done = 0; ok && done < n;)
    {
        // 0x40000000 is 1073741824, well inside an int. A write of 3000000000 bytes goes out as
        // two pieces of that size and one of 852516352.
        const int piece = int(std::min<uint32_t>(n - done, 0x40000000));
        ok = FileHandle.Write(data + done, piece) == piece;
        done += uint32_t(piece);
    }
    // A write of zero bytes skips the loop, so the closed handle is tested here in its own right.
    // A piece that was written short also ends in IOError, with the earlier pieces already in the
    // file.
    if (!ok || (n == 0 && !FileHandle.IsValid()))
    {
        ThrowIOError();
        return false;
    }
    // Overwriting inside the file does not shorten it: with Length 10, four bytes written at 2 end
    // at 6 and leave 10, while four written at 8 end at 12 and make it 12.
    Length = std::max<uint64_t>(Length, uint64_t(at) + n);
    return true;
}

bool FileStream::SeekTo(uint64_t position)
{
    // Success means that the handle landed on the exact offset asked for. Position is not changed
    // here; the caller sets it after a true answer.
    return FileHandle.Seek64(int64_t(position), Lodestone::File::SeekSet) == int64_t(position);
}

// Reads n bytes as text and leaves out a UTF-8 byte order mark at the front. On false an event or
// error has been raised and out is not to be used.
bool FileStream::ReadUTFBytes(uint32_t n, ASString& out)
{
    if (!CheckReadable()) return false;
    const uint64_t remaining = Length - Position;
    // Asking for more than is left gives an empty text and reads nothing. ReadBytes and
    // ReadMultiByte raise EOFError in the same case.
    if (n > remaining)
    {
        out = GetVM().GetStringManager().CreateEmptyString();
        return true;
    }
    // Both the request and the rest of the file must hold three bytes, or there is no room for a
    // mark.
    if (n > 2 && remaining > 2)
    {
        uint8_t head[3];
        const uint64_t before = Position;
        if (!ReadRaw(head, 3)) return false;
        // The mark counts as part of the n bytes asked for: with n 8, the three bytes EF BB BF are
        // dropped and 5 bytes of text follow. Without a mark the stream goes back, so the three
        // bytes are read again as text.
        if (head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF)
            n -= 3;
        else if (SeekTo(before))
            Position = before;
    }
    std::string text;
    text.reserve(n);
    uint8_t chunk[ChunkSize];
    // The pieces are joined as bytes and turned into a string at the end, so a character split
    // across two pieces stays whole.
    for (uint32_t done = 0; done < n;)
    {
        const uint32_t piece = std::min(ChunkSize, n - done);
        if (!ReadRaw(chunk, piece)) return false;
        text.append(reinterpret_cast<const char*>(chunk), piece);
        done += piece;
    }
    out = GetVM().GetStringManager().CreateStringN(text.data(), text.size());
    return true;
}

// Copies bytes into target from offset on. A count of 0 means all that is left in the file.
void FileStream::ReadBytes(ByteArray* target, uint32_t offset, uint32_t count)
{
    if (!CheckReadable()) return;
    const uint64_t available = Length - Position;
    // Tested while 0 still stands for "the rest", which passes. No byte has been read when this
    // fails.
    if (count > available)
    {
        ThrowEOFError();
        return;
    }
    if (count == 0) count = uint32_t(available);
    // Tested after the end of the file, so a stream with nothing left raises EOFError even when
    // the target is missing too.
    if (!target)
    {
        Classes::ThrowTypeError(GetVM(), 1507);
        return;
    }
    const uint64_t end = uint64_t(offset) + count;
    // The target is made larger when needed and is not cut: 4 bytes at offset 2 leave an array of
    // 10 at 10 and grow one of 3 to 6. If it cannot grow, the file has not been read yet.
    if (end >= target->GetLength() && !target->SetLength(end)) return;
    (void)target->SetPosition(offset);
    uint8_t chunk[ChunkSize];
    for (uint32_t done = 0; done < count;)
    {
        const uint32_t piece = std::min(ChunkSize, count - done);
        // If a piece fails, the pieces before it stay in the target.
        if (!ReadRaw(chunk, piece) || !target->Write(chunk, piece)) return;
        done += piece;
    }
}

} // namespace instance

namespace Classes
{

namespace
{

using namespace EventBinding;
using instance::ByteArray;
using instance::File;
using instance::FileStream;

FileStream* Self(const Value& self)
{
    return NativeOf<FileStream>(self);
}

// A missing argument and one that cannot be converted both give 0, which the byte array members
// take as "from the start" for an offset and "everything" for a count.
uint32_t UIntAt(const Value* argv, unsigned argc, unsigned i)
{
    uint32_t v = 0;
    return i < argc && argv[i].ToUInt32(v) ? v : 0;
}

ASString TextAt(VM& vm, const Value* argv, unsigned argc, unsigned i)
{
    return i < argc ? ConvertArg<ASString>(vm, argv[i]) : vm.GetStringManager().CreateNullString();
}

// Builds the number by shifts, so the result does not depend on the byte order of the host. The
// bytes 01 02 give 258 in big-endian order and 513 in little-endian order.
uint64_t Load(const uint8_t* p, unsigned size, bool little)
{
    uint64_t v = 0;
    for (unsigned i = 0; i < size; ++i)
        v |= uint64_t(p[little ? i : size - 1 - i]) << (8 * i);
    return v;
}

// The reverse of Load: 258 in two bytes is written 01 02, or 02 01 when little is set. Bits above
// the given size are dropped.
void Store(uint64_t v, unsigned size, bool little, uint8_t* out)
{
    for (unsigned i = 0; i < size; ++i)
        out[little ? i : size - 1 - i] = uint8_t(v >> (8 * i));
}

// The pre-check, then size bytes in the stream's byte order; false when the read stopped.
bool ReadFixed(FileStream& s, unsigned size, uint64_t& v)
{
    // Eight bytes hold the widest type, a double; size must not be larger.
    uint8_t bytes[8];
    if (!s.CheckReadable() || !s.ReadRaw(bytes, size)) return false;
    v = Load(bytes, size, s.Endian == 1);
    return true;
}

void WriteFixed(FileStream& s, uint64_t v, unsigned size)
{
    uint8_t bytes[8];
    Store(v, size, s.Endian == 1, bytes);
    (void)s.WriteRaw(bytes, size);
}

// ---- accessors

void BytesAvailableGet(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<uint32_t> r(vm, result);
    // After a truncate or a write the position may be at or past the end as far as this code
    // knows, so the test keeps the unsigned difference from wrapping to a huge number.
    if (FileStream* s = Self(self)) r.Set(s->Length > s->Position ? uint32_t(s->Length - s->Position) : 0);
}

void EndianGet(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<ASString> r(vm, result);
    if (FileStream* s = Self(self))
        r.Set(vm.GetStringManager().CreateConstString(s->Endian == 1 ? "littleEndian" : "bigEndian"));
}

void EndianSet(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned argc, const Value* argv)
{
    FileStream* s = Self(self);
    if (!s) return;
    const ASString v = TextAt(vm, argv, argc, 0);
    // strcmp stops at the first zero byte. The length test refuses a text that goes on behind one.
    if (std::strcmp(v.ToCStr(), "bigEndian") == 0 && v.GetSize() == 9)
        s->Endian = 0;
    else if (std::strcmp(v.ToCStr(), "littleEndian") == 0 && v.GetSize() == 12)
        s->Endian = 1;
    else
        ThrowArgumentError(vm, 1508);
}

void ObjectEncodingSet(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned argc, const Value* argv)
{
    FileStream* s = Self(self);
    if (!s) return;
    const uint32_t v = UIntAt(argv, argc, 0);
    // Any other number raises RangeError and leaves the former value in place. Nothing in the
    // readers and writers here uses the setting, as readObject and writeObject are stubs.
    if (v == 0 || v == 3)
        s->ObjectEncoding = v;
    else
        vm.ThrowRangeError(FormatErrorText(1058, vm));
}

void PositionGet(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<double> r(vm, result);
    // A double holds whole numbers of this range exactly.
    if (FileStream* s = Self(self)) r.Set(double(s->Position));
}

// NaN is 0; anything before the start or at or past the end is the end of the file.
void PositionSet(const ThunkInfo&, VM&, const Value& self, Value&, unsigned argc, const Value* argv)
{
    FileStream* s = Self(self);
    if (!s || !argc) return;
    double v = 0;
    if (!argv[0].ToNumber(v)) return;
    if (std::isnan(v)) v = 0;
    // Fractions are cut before the range test, so -0.5 becomes zero and is accepted, while -1 is
    // not.
    v = std::trunc(v);
    // Length itself is refused, so in an empty file even position 0 raises EOFError. The current
    // position is kept.
    if (v < 0 || v >= double(s->Length))
    {
        s->ThrowEOFError();
        return;
    }
    const uint64_t p = uint64_t(v);
    // The handle moves first, and Position follows just when the seek worked, which keeps the two
    // in step.
    if (s->SeekTo(p)) s->Position = p;
}

// ---- open, close, truncate

void OpenThunk(bool async, VM& vm, const Value& self, unsigned argc, const Value* argv)
{
    FileStream* s = Self(self);
    if (!s) return;
    // An argument that is no File becomes null and is passed on, because OpenFile closes the
    // current file before it raises the TypeError.
    File* file = argc ? NativeOf<File>(argv[0]) : nullptr;
    s->OpenFile(file, TextAt(vm, argv, argc, 1), async);
}
void Open(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned argc, const Value* argv)
{
    OpenThunk(false, vm, self, argc, argv);
}
void OpenAsync(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned argc, const Value* argv)
{
    OpenThunk(true, vm, self, argc, argv);
}

void CloseThunk(const ThunkInfo&, VM&, const Value& self, Value&, unsigned, const Value*)
{
    if (FileStream* s = Self(self)) s->Close();
}

// The file is cut (or grown with zeros) to position; a stream that cannot do it raises IOError.
void Truncate(const ThunkInfo&, VM&, const Value& self, Value&, unsigned, const Value*)
{
    FileStream* s = Self(self);
    if (!s) return;
    // The size call takes an int, so a position above 2147483647 is refused before the cast could
    // change its value.
    if (s->Position > uint64_t(INT32_MAX) || !s->FileHandle.ChangeSize(int(s->Position)))
    {
        s->ThrowIOError();
        return;
    }
    s->Length = s->Position;
}

// ---- reads

template <unsigned Size, bool Signed>
void ReadInteger(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    // The holder's default is what the script reads when the stream is closed or at its end.
    ThunkResult<int32_t> r(vm, result);
    FileStream* s = Self(self);
    uint64_t v = 0;
    if (!s || !ReadFixed(*s, Size, v)) return;
    // The cast to the narrow signed type carries the sign over: the byte FF reads as -1 when
    // Signed, else as 255. Four bytes need no such step.
    if constexpr (Size == 1)
        r.Set(Signed ? int32_t(int8_t(v)) : int32_t(v));
    else if constexpr (Size == 2)
        r.Set(Signed ? int32_t(int16_t(v)) : int32_t(v));
    else
        r.Set(int32_t(uint32_t(v)));
}

template <unsigned Size>
void ReadUnsigned(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<uint32_t> r(vm, result);
    FileStream* s = Self(self);
    uint64_t v = 0;
    if (s && ReadFixed(*s, Size, v)) r.Set(uint32_t(v));
}

void ReadBoolean(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<bool> r(vm, result);
    FileStream* s = Self(self);
    uint64_t v = 0;
    // Any byte but zero reads as true, not just the 1 that WriteBoolean stores.
    if (s && ReadFixed(*s, 1, v)) r.Set(v != 0);
}

void ReadFloat(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<double> r(vm, result);
    // Set before the read, so a read that fails answers NaN and not 0.
    r.Set(std::nan(""));
    FileStream* s = Self(self);
    uint64_t v = 0;
    if (!s || !ReadFixed(*s, 4, v)) return;
    const uint32_t bits = uint32_t(v);
    float f;
    // Copies the bit pattern into the float; a cast would convert the number instead.
    std::memcpy(&f, &bits, 4);
    r.Set(double(f));
}

void ReadDouble(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<double> r(vm, result);
    r.Set(std::nan(""));
    FileStream* s = Self(self);
    uint64_t v = 0;
    if (!s || !ReadFixed(*s, 8, v)) return;
    double d;
    // Same bit copy as in ReadFloat, over all eight bytes.
    std::memcpy(&d, &v, 8);
    r.Set(d);
}

void ReadBytesThunk(const ThunkInfo&, VM&, const Value& self, Value&, unsigned argc, const Value* argv)
{
    FileStream* s = Self(self);
    if (!s) return;
    // An argument that is no ByteArray goes on as null, and ReadBytes raises the TypeError.
    s->ReadBytes(argc ? AsByteArray(argv[0]) : nullptr, UIntAt(argv, argc, 1), UIntAt(argv, argc, 2));
}

void ReadUTFBytes(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned argc,
                  const Value* argv)
{
    ThunkResult<ASString> r(vm, result);
    FileStream* s = Self(self);
    ASString text = vm.GetStringManager().CreateEmptyString();
    if (s && s->ReadUTFBytes(UIntAt(argv, argc, 0), text)) r.Set(text);
}

void ReadUTF(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<ASString> r(vm, result);
    FileStream* s = Self(self);
    uint8_t head[2];
    // The two length bytes are read without the usual pre-check; ReadRaw itself raises the error
    // when they are not there.
    if (!s || !s->ReadRaw(head, 2)) return;
    ASString text = vm.GetStringManager().CreateEmptyString();
    // The prefix counts bytes, not characters, in the stream's byte order: 00 05 asks for 5 bytes
    // in big-endian order.
    if (s->ReadUTFBytes(uint32_t(Load(head, 2, s->Endian == 1)), text)) r.Set(text);
}

void ReadMultiByte(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned argc,
                   const Value* argv)
{
    ThunkResult<ASString> r(vm, result);
    FileStream* s = Self(self);
    if (!s || !s->CheckReadable()) return;
    const uint32_t count = UIntAt(argv, argc, 0);
    // Zero bytes give the default result before the character set is looked at, so an unknown name
    // goes unreported here.
    if (count == 0) return;
    // This has to come before the buffer is made: it bounds the allocation by what the file still
    // holds.
    if (count > s->Length - s->Position)
    {
        s->ThrowEOFError();
        return;
    }
    // An unknown set is refused before any byte is consumed, so the script can try again from the
    // same position.
    const MultiByteCharset set = CharsetOf(TextAt(vm, argv, argc, 1), true);
    if (set == MultiByteCharset::None)
    {
        ThrowTypeError(vm, 1508);
        return;
    }
    // This path shares the text reader and so also drops a leading byte order mark.
    if (set == MultiByteCharset::UTF8)
    {
        ASString text = vm.GetStringManager().CreateEmptyString();
        if (s->ReadUTFBytes(count, text)) r.Set(text);
        return;
    }
    std::vector<uint8_t> bytes(count);
    for (uint32_t done = 0; done < count;)
    {
        const uint32_t piece = std::min(ChunkSize, count - done);
        if (!s->ReadRaw(bytes.data() + done, piece)) return;
        done += piece;
    }
    // The bytes become the string's content as they are, without conversion.
    if (set == MultiByteCharset::SingleByte)
    {
        r.Set(vm.GetStringManager().CreateStringN(reinterpret_cast<const char*>(bytes.data()), count));
        return;
    }
    // An odd count decodes its whole units, as ByteArray does.
    r.Set(Classes::DecodeUTF16(vm.GetStringManager(), bytes.data(), bytes.size()));
}

// ---- writes

template <unsigned Size>
void WriteInteger(const ThunkInfo&, VM&, const Value& self, Value&, unsigned argc, const Value* argv)
{
    FileStream* s = Self(self);
    if (!s) return;
    int32_t v = 0;
    // A failed conversion writes nothing, so the file does not get a stray zero.
    if (argc && !argv[0].ToInt32(v)) return;
    // The low bytes are kept and higher ones dropped without an error: writeByte of -1 stores FF,
    // and writeShort of 65537 stores the value 1.
    WriteFixed(*s, uint32_t(v), Size);
}

void WriteUnsignedInt(const ThunkInfo&, VM&, const Value& self, Value&, unsigned argc, const Value* argv)
{
    if (FileStream* s = Self(self)) WriteFixed(*s, UIntAt(argv, argc, 0), 4);
}

void WriteBoolean(const ThunkInfo&, VM&, const Value& self, Value&, unsigned argc, const Value* argv)
{
    if (FileStream* s = Self(self)) WriteFixed(*s, argc && argv[0].ToBoolean() ? 1 : 0, 1);
}

void WriteFloat(const ThunkInfo&, VM&, const Value& self, Value&, unsigned argc, const Value* argv)
{
    FileStream* s = Self(self);
    double d = 0;
    if (!s || (argc && !argv[0].ToNumber(d))) return;
    // The script's number is narrowed to single precision here, so digits may be lost that
    // writeDouble would keep.
    const float f = float(d);
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    WriteFixed(*s, bits, 4);
}

void WriteDouble(const ThunkInfo&, VM&, const Value& self, Value&, unsigned argc, const Value* argv)
{
    FileStream* s = Self(self);
    double d = 0;
    if (!s || (argc && !argv[0].ToNumber(d))) return;
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    WriteFixed(*s, bits, 8);
}

// The count is cut to what the source holds past offset, silently.
void WriteBytesThunk(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned argc, const Value* argv)
{
    FileStream* s = Self(self);
    if (!s) return;
    ByteArray* source = argc ? AsByteArray(argv[0]) : nullptr;
    if (!source)
    {
        ThrowTypeError(vm, 1507);
        return;
    }
    const uint64_t length = source->GetLength();
    // With 10 bytes in the source, offset 4 and count 20 write the 6 bytes that remain. An offset
    // of 12 is cut to 10 and leaves nothing to write. The cut comes first so that the subtraction
    // cannot wrap.
    const uint64_t offset = std::min<uint64_t>(UIntAt(argv, argc, 1), length);
    const uint64_t rest = length - offset;
    uint64_t count = UIntAt(argv, argc, 2);
    if (count == 0) count = rest;
    const uint64_t n = std::min(count, rest);
    // With nothing to write the stream is not touched, so no IOError arises even if it is closed.
    if (n) (void)s->WriteRaw(source->GetData() + offset, uint32_t(n));
}

void WriteUTFBytes(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned argc, const Value* argv)
{
    FileStream* s = Self(self);
    if (!s) return;
    const ASString text = TextAt(vm, argv, argc, 0);
    // The bytes are stored without a length in front, so the reader must know how many to ask for;
    // WriteUTF stores that count. Empty text does not reach the stream.
    if (text.GetSize())
        (void)s->WriteRaw(reinterpret_cast<const uint8_t*>(text.ToCStr()), uint32_t(text.GetSize()));
}

void WriteUTF(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned argc, const Value* argv)
{
    FileStream* s = Self(self);
    if (!s) return;
    const ASString text = TextAt(vm, argv, argc, 0);
    const size_t size = text.GetSize();
    // 65535 is the most a two-byte prefix can express. The test stands before the prefix is
    // written, so a refused text leaves the file unchanged.
    if (size > 65535)
    {
        vm.ThrowRangeError(FormatErrorText(1001, vm));
        return;
    }
    uint8_t head[2];
    Store(size, 2, s->Endian == 1, head);
    // The text follows just when its length was written. Empty text is stored as the two prefix
    // bytes alone.
    if (s->WriteRaw(head, 2) && size)
        (void)s->WriteRaw(reinterpret_cast<const uint8_t*>(text.ToCStr()), uint32_t(size));
}

void WriteMultiByte(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned argc, const Value* argv)
{
    FileStream* s = Self(self);
    if (!s) return;
    const ASString text = TextAt(vm, argv, argc, 0);
    const MultiByteCharset set = CharsetOf(TextAt(vm, argv, argc, 1), false);
    if (set == MultiByteCharset::UTF8)
    {
        (void)s->WriteRaw(reinterpret_cast<const uint8_t*>(text.ToCStr()), uint32_t(text.GetSize()));
        return;
    }
    // Single-byte sets are refused here along with unknown names, although ReadMultiByte accepts
    // them. Nothing has been written at this point.
    if (set != MultiByteCharset::UTF16)
    {
        ThrowTypeError(vm, 1508);
        return;
    }
    // The text is converted into a buffer of its own, whose size differs from that of the UTF-8
    // source.
    const std::vector<uint8_t> bytes = Classes::EncodeUTF16(text.ToCStr(), text.GetSize());
    (void)s->WriteRaw(bytes.data(), uint32_t(bytes.size()));
}

template <class R = void>
constexpr auto Stub = NotImplementedMember<FileStreamType, R, true>;

void ReadAheadGet(const ThunkInfo& ti, VM& vm, const Value&, Value& result, unsigned, const Value*)
{
    ThunkResult<double> r(vm, result);
    // NaN tells a script that there is no value, where the default of 0 would look like a setting.
    r.Set(std::nan(""));
    ReportNotImplemented(vm, "instance::", "FileStream", ti);
}

const TypeInfo* const FileModeArgs[] = {nullptr, &FileType, &StringType};
const TypeInfo* const BytesArgs[] = {nullptr, &ByteArrayType, &UIntType, &UIntType};
const TypeInfo* const MultiByteRead[] = {&StringType, &UIntType, &StringType};
const TypeInfo* const MultiByteWrite[] = {nullptr, &StringType, &StringType};
const TypeInfo* const StringFromUInt[] = {&StringType, &UIntType};
const TypeInfo* const AnyResult[] = {nullptr};
const TypeInfo* const AnyArg[] = {nullptr, nullptr};

// The number of bytes and the sign handling of the integer members are chosen here, by template
// argument. Sizes must agree between reader and writer: readShort and writeShort both use 2. The
// entries made with Stub have no working body.
constinit const ThunkInfo InstanceMethods[] = {
    {BytesAvailableGet, UIntResult, "bytesAvailable", nullptr, Getter(), nullptr},
    {EndianGet, StringResult, "endian", nullptr, Getter(), nullptr},
    {EndianSet, StringArg, "endian", nullptr, Setter(), nullptr},
    {GetUInt<FileStream, &FileStream::ObjectEncoding>, UIntResult, "objectEncoding", nullptr, Getter(),
     nullptr},
    {ObjectEncodingSet, UIntArg, "objectEncoding", nullptr, Setter(), nullptr},
    {PositionGet, NumberResult, "position", nullptr, Getter(), nullptr},
    {PositionSet, NumberArg, "position", nullptr, Setter(), nullptr},
    {ReadAheadGet, NumberResult, "readAhead", nullptr, Getter(), nullptr},
    {Stub<>, NumberArg, "readAhead", nullptr, Setter(), nullptr},
    {CloseThunk, NoResult, "close", nullptr, Method(0, 0), nullptr},
    {Open, FileModeArgs, "open", nullptr, Method(2, 2), nullptr},
    {OpenAsync, FileModeArgs, "openAsync", nullptr, Method(2, 2), nullptr},
    {ReadBoolean, BooleanResult, "readBoolean", nullptr, Method(0, 0), nullptr},
    {ReadInteger<1, true>, IntResult, "readByte", nullptr, Method(0, 0), nullptr},
    {ReadBytesThunk, BytesArgs, "readBytes", nullptr, Method(1, 3), nullptr},
    {ReadDouble, NumberResult, "readDouble", nullptr, Method(0, 0), nullptr},
    {ReadFloat, NumberResult, "readFloat", nullptr, Method(0, 0), nullptr},
    {ReadInteger<4, true>, IntResult, "readInt", nullptr, Method(0, 0), nullptr},
    {ReadMultiByte, MultiByteRead, "readMultiByte", nullptr, Method(2, 2), nullptr},
    {Stub<>, AnyResult, "readObject", nullptr, Method(0, 0), nullptr},
    {ReadInteger<2, true>, IntResult, "readShort", nullptr, Method(0, 0), nullptr},
    {ReadUnsigned<1>, UIntResult, "readUnsignedByte", nullptr, Method(0, 0), nullptr},
    {ReadUnsigned<4>, UIntResult, "readUnsignedInt", nullptr, Method(0, 0), nullptr},
    {ReadUnsigned<2>, UIntResult, "readUnsignedShort", nullptr, Method(0, 0), nullptr},
    {ReadUTF, StringResult, "readUTF", nullptr, Method(0, 0), nullptr},
    {ReadUTFBytes, StringFromUInt, "readUTFBytes", nullptr, Method(1, 1), nullptr},
    {Truncate, NoResult, "truncate", nullptr, Method(0, 0), nullptr},
    {WriteBoolean, BooleanArg, "writeBoolean", nullptr, Method(1, 1), nullptr},
    {WriteInteger<1>, IntArg, "writeByte", nullptr, Method(1, 1), nullptr},
    {WriteBytesThunk, BytesArgs, "writeBytes", nullptr, Method(1, 3), nullptr},
    {WriteDouble, NumberArg, "writeDouble", nullptr, Method(1, 1), nullptr},
    {WriteFloat, NumberArg, "writeFloat", nullptr, Method(1, 1), nullptr},
    {WriteInteger<4>, IntArg, "writeInt", nullptr, Method(1, 1), nullptr},
    {WriteMultiByte, MultiByteWrite, "writeMultiByte", nullptr, Method(2, 2), nullptr},
    {Stub<>, AnyArg, "writeObject", nullptr, Method(1, 1), nullptr},
    {WriteInteger<2>, IntArg, "writeShort", nullptr, Method(1, 1), nullptr},
    {WriteUnsignedInt, UIntArg, "writeUnsignedInt", nullptr, Method(1, 1), nullptr},
    {WriteUTF, StringArg, "writeUTF", nullptr, Method(1, 1), nullptr},
    {WriteUTFBytes, StringArg, "writeUTFBytes", nullptr, Method(1, 1), nullptr},
};

// FileStream is declared to implement both data interfaces, so its table has to provide the
// members they name. The list ends with null.
const TypeInfo* const DataInterfaces[] = {&IDataInputType, &IDataOutputType, nullptr};

ClassTraits* MakeFileStream(VM& vm)
{
    return MakeNativeClass<NativeClass, EventInstanceTraits<FileStream>>(vm, FileStreamInfo);
}

// ---- FileMode

inline constexpr std::array<ConstantText, 4> FileModeConstants = {{
    {"APPEND", "append"},
    {"READ", "read"},
    {"UPDATE", "update"},
    {"WRITE", "write"},
}};
// The members are derived from the same array the class is built from, so the declared constants
// and their values cannot drift apart.
constexpr auto FileModeMembers = TextConstantMembers<FileModeConstants>();

ClassTraits* MakeFileMode(VM& vm)
{
    return MakeNativeClass<TextConstantsClass<FileModeConstants>>(vm, FileModeInfo);
}

} // namespace

const TypeInfo FileStreamType = NativeType(0, "FileStream", "flash.filesystem", &EventDispatcherType,
                                           sizeof(FileStream), {}, {}, InstanceMethods, {}, DataInterfaces);
const ClassInfo FileStreamInfo = NativeInfo(FileStreamType, MakeFileStream, {}, {}, InstanceMethods);
const TypeInfo FileModeType =
    NativeType(0, "FileMode", "flash.filesystem", &ObjectType, sizeof(Instance), {}, FileModeMembers);
const ClassInfo FileModeInfo = NativeInfo(FileModeType, MakeFileMode, {}, FileModeMembers);

// Registers all the classes of the package, File from its own source included. Readers stop at the
// null, so it has to stay last.
const ClassInfo* const FilesystemClassTable[] = {&FileInfo, &FileModeInfo, &FileStreamInfo, nullptr};

} // namespace Classes

} // namespace Lodestone::Fx::AS3
