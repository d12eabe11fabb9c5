#pragma once
// The two script tags of a SWF file: DoABC (82, and its flagless older form 72) and SymbolClass (76).
//
// A DoABC block is read into an AbcDataBuffer and becomes a once-only action of the frame being read
// (an AbcExecuteTag); when a sprite first runs that frame, the block is handed to the movie root,
// which parses it once per (URL, name, domain) and loads it into the movie's machine.
// SymbolClass entries name the script class of characters, id 0 that of the main timeline.
//
// Threading: the tag loaders run on the loading thread, the execute records on the movie's thread.
// Errors: tag problems are logged through the load process and the tag is skipped; nothing fails the
// load.
#include "fx/load/MovieData.h"
#include "kernel/RefCount.h"
#include "kernel/String.h"

#include <cstdint>

namespace Lodestone::Fx
{

class LoadProcess;
class Sprite;
struct TagInfo;

namespace AS3
{

// One DoABC block: its name, flags, the URL it came from and the ABC bytes behind the record.
class AbcDataBuffer : public RefCountBase<AbcDataBuffer, Stat_Mem_General>
{
public:
    // The record and length bytes in one block of the global heap; null when memory ran out.
    static AbcDataBuffer* Create(const String& name, uint32_t length, uint8_t flags, const String& source);

    uint8_t* GetData() { return reinterpret_cast<uint8_t*>(this + 1); }
    const uint8_t* GetData() const { return reinterpret_cast<const uint8_t*>(this + 1); }

    String Name;
    uint32_t Length = 0;
    uint8_t Flags = 0; // the low byte of the tag's flags
    String Source;

private:
    AbcDataBuffer(const String& name, uint32_t length, uint8_t flags, const String& source)
        : Name(name), Length(length), Flags(flags), Source(source)
    {
    }
};

// The once-only frame action of a DoABC block.
class AbcExecuteTag final : public TimelineTag
{
public:
    AbcExecuteTag(AbcDataBuffer* buffer, uint32_t tagCode) : pBuffer(buffer), TagCode(tagCode) {}
    uint32_t GetTagCode() const override { return TagCode; }
    void Execute(TimelineContainer* container) override;
    AbcDataBuffer* GetBuffer() const { return pBuffer.GetPtr(); }

private:
    Ptr<AbcDataBuffer> pBuffer;
    uint32_t TagCode;
};

enum : uint32_t
{
    Tag_DoABCPlain = 72,
    Tag_SymbolClass = 76,
    Tag_DoABC = 82,
    // The block's entry script waits for a name look-up (what compilers write).
    DoABC_LazyInitialize = 1,
};

void ReadAbcTag(LoadProcess* process, const TagInfo& tag);
void SymbolClassLoader(LoadProcess* process, const TagInfo& tag);
// The execute operation of AbcExecuteTag: the sprite's movie root runs the block.
void RunAbcFile(AbcExecuteTag* tag, Sprite* sprite);

} // namespace AS3
} // namespace Lodestone::Fx
