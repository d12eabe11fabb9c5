#include "kernel/MemoryFile.h"

#include <climits>
#include <cstring>

namespace Lodestone
{

namespace
{
// Positions wrap as 32-bit values instead of overflowing.
int Wrap(int64_t value)
{
    return int(int32_t(uint32_t(uint64_t(value))));
}
} // namespace

MemoryFile::MemoryFile(const String& name, const uint8_t* bytes, int length)
    : Name(name), Source(bytes), Length(bytes ? length : 0), BlockLength(Length),
      Valid(name.GetSize() != 0 && bytes != nullptr && length > 0)
{
    // Without a block there is nothing to read: a null block has length 0.
}

int64_t MemoryFile::Span(int count) const
{
    if (Position < 0) return -1;
    int64_t left = int64_t(Length) - int64_t(Position);
    return count < left ? count : left;
}

int MemoryFile::Read(uint8_t* buffer, int numBytes)
{
    if (Position < 0) return -1; // never copy from before the block
    int64_t n = Span(numBytes);
    if (n > 0)
    {
        std::memcpy(buffer, Source + Position, size_t(n));
        Position += int(n);
    }
    return int(n);
}

int MemoryFile::SkipBytes(int numBytes)
{
    if (Position < 0) return -1;
    int64_t n = Span(numBytes);
    Position = Wrap(int64_t(Position) + n);
    return int(n);
}

int MemoryFile::BytesAvailable()
{
    return Wrap(int64_t(Length) - int64_t(Position));
}

int MemoryFile::Seek(int offset, int origin)
{
    if (origin == SeekSet)
        Position = offset;
    else if (origin == SeekCur)
        Position = Wrap(int64_t(Position) + offset);
    else if (origin == SeekEnd)
        Position = Wrap(int64_t(Length) - offset); // the offset counts back from the end
    return Position;
}

int64_t MemoryFile::Seek64(int64_t offset, int origin)
{
    return Seek(Wrap(offset), origin);
}

bool MemoryFile::ChangeSize(int newSize)
{
    // Reads past the block would run into memory the file does not own.
    if (newSize < 0 || newSize > BlockLength) return false;
    Length = newSize;
    return true;
}

bool MemoryFile::Close()
{
    Valid = false;
    return false;
}

} // namespace Lodestone
