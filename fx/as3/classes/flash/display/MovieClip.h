#pragma once
// The MovieClip instance record: the frame-script table that addFrameScript fills and the movie root
// reads when a frame's scripts are due. Navigation, scenes and labels come with the display classes.
//
// Ownership: the table is one block from the global heap, owned by the instance; its values are
// counted and visited by the collector.
// Threading: the movie's script thread.
#include "fx/as3/classes/flash/display/DisplayObject.h"
#include "fx/as3/vm/Class.h"
#include "fx/as3/vm/Value.h"

#include <cstdint>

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

    // The runtime sprite's timeline as the table sees it: its total frame count (0: the instance
    // has no runtime sprite, and addFrameScript does nothing) and its current frame (0-based). Set
    // by whoever pairs the instance with its sprite, before the constructor runs (see
    // SetNextMovieClipTimeline).
    void SetTimeline(uint32_t totalFrames, uint32_t currentFrame)
    {
        TimelineFrames = totalFrames;
        CurrentFrame = currentFrame;
    }

    // addFrameScript's raw arguments: pairs of (frame, script), an odd last one ignored. Frames convert
    // with ToInt32 (a raising conversion stops the call, its exception pending); frames at or past the
    // table's frame count are ignored; a later pair for a frame replaces the earlier value.
    void AddFrameScripts(unsigned argc, const Value* argv);

    bool HasFrameScripts() const { return EntryCount != 0; }
    // The stored script of frame when it can run (a function, closure or non-null object).
    bool GetFrameScript(uint32_t frame, Value& result) const;
    // Set when the table gained an entry for the current frame; whoever queues the frame's scripts
    // takes it.
    bool TakeFrameScriptDue()
    {
        const bool due = FrameScriptDue;
        FrameScriptDue = false;
        return due;
    }

private:
    struct Entry
    {
        Value Script;
        uint32_t Frame;
    };
    static size_t BitBytes(uint32_t frames);
    Entry* Entries() const;
    const Entry* Find(uint32_t frame) const;
    void FreeTable();

    // Bits (one per frame, frame 0 the lowest of byte 0), then the entries sorted by frame.
    uint8_t* pTable = nullptr;
    uint16_t EntryCount = 0;
    uint16_t FrameCount = 0;
    uint32_t TimelineFrames = 0;
    uint32_t CurrentFrame = 0;
    bool FrameScriptDue = false;
};

} // namespace instance

namespace Classes
{
// Pairs the next MovieClip instance (of MovieClip or a script subclass) made on vm with a timeline of
// totalFrames at its first frame, as a movie pairs a placed sprite with the object its class makes.
// False when the MovieClip class cannot be made.
bool SetNextMovieClipTimeline(VM& vm, uint32_t totalFrames);
} // namespace Classes

} // namespace Lodestone::Fx::AS3
