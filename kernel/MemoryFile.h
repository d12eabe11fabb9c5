#pragma once
// A read-only file over a block of bytes that someone else owns; the bytes are never copied, freed or
// changed, and must stay alive while the file may read them.
//
// The position is not clamped by seeking: beyond the end, Read and SkipBytes answer the negative
// distance (SkipBytes moving back to the end); before the start they answer -1 and touch nothing.
// Nothing fails with an error code; writing answers 0.
#include "kernel/File.h"
#include "kernel/String.h"

namespace Lodestone
{

class MemoryFile : public File
{
public:
    MemoryFile(const String& name, const uint8_t* bytes, int length);

    const char* GetFilePath() override { return Name.ToCStr(); }
    bool IsValid() override { return Valid; }
    bool IsWritable() override { return false; }
    int Tell() override { return Position; }
    int64_t Tell64() override { return Position; }
    int GetLength() override { return Length; }
    int64_t GetLength64() override { return Length; }
    int GetErrorCode() override { return 0; }
    int Write(const uint8_t*, int) override { return 0; }
    int Read(uint8_t* buffer, int numBytes) override;
    int SkipBytes(int numBytes) override;
    int BytesAvailable() override;
    bool Flush() override { return true; }
    int Seek(int offset, int origin = SeekSet) override;
    int64_t Seek64(int64_t offset, int origin = SeekSet) override;
    // Only within the block given at construction: a larger size is refused.
    bool ChangeSize(int newSize) override;
    int CopyFromStream(File*, int) override { return 0; }
    // Marks the file invalid (reads still work) and answers false.
    bool Close() override;

private:
    // min(count, Length - Position); -1 before the start of the block.
    int64_t Span(int count) const;

    String Name;
    const uint8_t* Source;
    int Length;
    int BlockLength; // the length given at construction
    int Position = 0;
    bool Valid;
};

} // namespace Lodestone
