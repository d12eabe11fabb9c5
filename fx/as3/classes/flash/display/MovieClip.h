#pragma once
// The MovieClip instance record: the frame-script table that addFrameScript fills and the movie root
// reads when a frame's scripts are due. The playhead itself belongs to the runtime sprite.
//
// Ownership: the table is one block from the global heap, owned by the instance; its values are
// counted and visited by the collector.
// Threading: the movie's script thread.
#include "fx/as3/classes/flash/display/DisplayObject.h"
#include "fx/as3/vm/Class.h"
#include "fx/as3/vm/Value.h"

#include <cstdint>

namespace Lodestone::Fx
{
class Sprite;
}

namespace Lodestone::Fx::AS3
{

namespace instance
{

class MovieClip : public Sprite
{
public:
    using Sprite::Sprite;
    ~MovieClip() override;
    MovieClip(const MovieClip&) = delete;
    MovieClip& operator=(const MovieClip&) = delete;

    void ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor) override;

    // addFrameScript's raw arguments: pairs of (frame, script), an odd last one ignored. Every pair is
    // examined: frames convert with ToInt32 (a raising conversion ends the call with its exception
    // pending and nothing installed); frames at or past the table's frame count (fixed at the first
    // call from the timeline's total) are ignored; a later pair for a frame replaces the earlier
    // value. The runtime sprite is made first when the instance has none.
    void AddFrameScripts(unsigned argc, const Value* argv);

    bool IsMovieClip() const override { return true; }
    bool HasFrameScripts() const override { return EntryCount != 0; }
    // The stored script of frame when it can run (a function, closure or non-null object).
    bool GetFrameScript(uint32_t frame, Value& result) const override;
    // The frame count the table was sized for (0: no table yet).
    uint32_t GetTableFrameCount() const { return pTable ? FrameCount : 0; }

    // The runtime sprite; null when the instance has none.
    Fx::Sprite* GetSprite() const;

private:
    struct Entry
    {
        Value Script;
        uint32_t Frame;
    };
    static size_t BitBytes(uint32_t frames);
    static size_t RankBytes(uint32_t frames);
    uint64_t* Bits() const;
    uint64_t* RunBits() const;
    static bool CanRun(const Value& script);
    uint16_t* Ranks() const;
    Entry* Entries() const;
    const Entry* Find(uint32_t frame) const;
    void FreeTable();

    // Bits (one per frame in 64-bit words, frame 0 the lowest of word 0) of the frames with an entry,
    // the same of the frames whose entry can run, the number of entries before each word, then the
    // entries sorted by frame.
    uint8_t* pTable = nullptr;
    uint16_t EntryCount = 0;
    uint16_t FrameCount = 0;
};

} // namespace instance

} // namespace Lodestone::Fx::AS3
