/*
 * Builds a small SWF in memory and starts it in a movie that benchmarks can load into.
 * ScriptMovieBytes edits the raw bytes of a generated file, adding tags behind the header and then
 * correcting the length. ScriptMovie plays the unpadded form: loader, load states, definition,
 * memory context and movie are made in that order, and one Advance runs the first frame. Its
 * constructor can stop early, so callers test Ready() before they use Root().
 */
#pragma once
// A script movie for the load benchmarks: a one-class movie padded to a given size, and a movie of the
// engine's support state playing it with a file opener.
#include "fx/as3/AS3SupportImpl.h"
#include "fx/as3/MovieRoot.h"
#include "fx/core/MovieImpl.h"
#include "fx/load/LoadStates.h"
#include "fx/load/Loader.h"
#include "fx/load/MovieDef.h"
#include "fx/load/States.h"
#include "tests/fx/as3/runner/ScriptBlocks.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace LsBench
{

using namespace Lodestone;
using namespace Lodestone::Fx;
using namespace Lodestone::Fx::AS3;

inline std::vector<uint8_t> ScriptMovieBytes(size_t padding)
{
    LsTest::MovieFrame f;
    f.Blocks.push_back(LsTest::TimelineClassBlock("Child", {}, {}));
    f.MainClass = "Child";
    std::vector<uint8_t> swf = LsTest::ScriptMovie({f});
    // The frame rectangle starts at byte 8: 5 bits give the field width, then four fields follow.
    // With a width of 16 that is 5 + 64 = 69 bits, or 9 bytes; 4 more for frame rate and frame
    // count put the first tag at 8 + 9 + 4 = 21.
    const size_t rectBits = 5 + 4 * (swf[8] >> 3);
    const size_t first = 8 + (rectBits + 7) / 8 + 4;
    // FileAttributes (a script movie), then a long DefineBinaryData (87) of zeros filling the file.
    std::vector<uint8_t> extra(padding ? 18 + padding : 6, 0);
    // Tag 69 with a 4-byte body is 69 << 6 | 4 = 0x1144, stored low byte first. 0x08 in the first
    // body byte is the ActionScript 3 flag.
    extra[0] = 0x44, extra[1] = 0x11, extra[2] = 0x08;
    if (padding)
    {
        // The body is a 2-byte id, 4 reserved bytes and the padding. With the 6 bytes of
        // FileAttributes and a 6-byte long tag header this makes the 18 + padding allocated above.
        const uint32_t length = uint32_t(padding + 6);
        // 0x3F in the low 6 bits says that a 32-bit length follows.
        const uint16_t code = uint16_t(87 << 6 | 0x3F);
        extra[6] = uint8_t(code), extra[7] = uint8_t(code >> 8);
        for (int i = 0; i < 4; ++i)
            extra[size_t(8 + i)] = uint8_t(length >> (8 * i));
        extra[12] = 1; // character id
    }
    swf.insert(swf.begin() + long(first), extra.begin(), extra.end());
    swf[3] = 10;
    // The header's length field counts the whole file, so it is written after the insertion.
    const uint32_t total = uint32_t(swf.size());
    for (int i = 0; i < 4; ++i)
        swf[size_t(4 + i)] = uint8_t(total >> (8 * i));
    return swf;
}

// A movie of the engine's support state with a file opener.
struct ScriptMovie
{
    ScriptMovie()
    {
        TheLoader = std::make_unique<Loader>(nullptr, nullptr);
        Ptr<FileOpener> opener;
        opener.Adopt(new FileOpener());
        TheLoader->SetState(State_FileOpener, opener.GetPtr());
        States.Adopt(new LoadStates(TheLoader->GetLoaderImpl()));
        Support.Adopt(new AS3SupportImpl);
        const std::vector<uint8_t> bytes = ScriptMovieBytes(0);
        Def.Adopt(TheLoader->GetLoaderImpl()->CreateMovieFromMemory(States.GetPtr(), bytes.data(),
                                                                    uint32_t(bytes.size()), Loader::LoadWaitCompletion));
        // On an early return the members made so far stay set and the destructor releases them.
        if (!Def) return;
        Context.Adopt(Support->CreateMemoryContext("Load bench", MemoryParams(), false));
        Movie = static_cast<MovieImpl*>(Support->CreateMovie(Context.GetPtr()));
        if (!Movie || !Movie->InitDefinition(Def.GetPtr())) return;
        Movie->SetState(State_AS3Support, Support.GetPtr());
        Movie->Advance(0.0f, 0, false);
    }
    // Users go before what they were made from: the movie before its context and definition, the
    // load states before the loader, which as the first member is destroyed last.
    ~ScriptMovie()
    {
        if (Movie) Movie->Release();
        Context.Clear();
        Def.Clear();
        Support.Clear();
        States.Clear();
    }
    MovieRoot& Root() const { return *static_cast<MovieRoot*>(Movie->ScriptRoot.GetPtr()); }
    // The tests run left to right, so Root() is dereferenced only when Movie and ScriptRoot are
    // set.
    bool Ready() const { return Movie && Movie->ScriptRoot && Root().GetAvmStage(); }

    std::unique_ptr<Loader> TheLoader;
    Ptr<LoadStates> States;
    Ptr<AS3SupportImpl> Support;
    Ptr<MovieDef> Def;
    Ptr<MemoryContext> Context;
    // Owned, though a plain pointer: the destructor gives back the reference that came from
    // CreateMovie.
    MovieImpl* Movie = nullptr;
};

} // namespace LsBench
