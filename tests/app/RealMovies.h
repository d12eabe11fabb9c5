#pragma once
// Real movies for the player's tests and benchmark: written SWFs, and the script support that the
// loader's definitions make movies with (the test script engine stands in for the real one).
#include "fx/as3/AS3Support.h"
#include "fx/core/MovieImpl.h"
#include "fx/core/Sprite.h"
#include "tests/fx/core/support/FakeScriptRoot.h"
#include "tests/fx/core/support/SpriteSupport.h"
#include "tests/fx/load/SwfShapeWriter.h"
#include "tests/fx/load/SwfWriter.h"

#include <cstdint>
#include <vector>

namespace RealMovies
{

using Lodestone::Ptr;
namespace Fx = Lodestone::Fx;
using Lodestone::Fx::MovieImpl;

// A movie bound to its definition by the test script root, which puts the root sprite at level 0.
class StartedMovie final : public MovieImpl
{
public:
    using MovieImpl::MovieImpl;
    bool InitDefinition(Lodestone::Fx::MovieDef* definition) override
    {
        return ScriptRoot && ScriptRoot->StartMovie(definition);
    }
};

class MovieSupport final : public Lodestone::Fx::AS3Support
{
public:
    Lodestone::Fx::MemoryContext* CreateMemoryContext(const char* heapName,
                                                      const Lodestone::Fx::MemoryParams&, bool) override
    {
        return FakeCore::FakeMemoryContext::Create(heapName); // a log of its own: movies go on other threads
    }
    Fx::Movie* CreateMovie(Lodestone::Fx::MemoryContext* context) override
    {
        if (!context) return nullptr;
        Lodestone::MemoryHeap* heap = context->GetHeap();
        auto* movie = new (heap) StartedMovie(heap);
        auto* root = new (heap) FakeCore::FakeScriptRoot(context, movie, nullptr); // its own log
        root->OnStartMovie = FakeCore::StartRootSprite;
        // Strings outlive every movie: the support goes with the loader, after the player's movies.
        Lodestone::MemoryHeap* global = Lodestone::Memory::GetGlobalHeap();
        Strings.emplace_back();
        Strings.back().Adopt(new (global) Lodestone::Fx::ASStringManager(global));
        root->StringManager = Strings.back().GetPtr();
        root->Release(); // the movie keeps it
        return movie;
    }
    Lodestone::Fx::DisplayObject* CreateCharacterInstance(MovieImpl* movie,
                                                          const Lodestone::Fx::CharacterCreateRecord& info,
                                                          Lodestone::Fx::DisplayObjContainer* parent,
                                                          uint32_t id, uint32_t type) override
    {
        return FakeCore::CreateTimelineCharacter(movie, info, parent, id, type);
    }

    std::vector<Ptr<Lodestone::Fx::ASStringManager>> Strings;
};

// A shape inside a two-frame sprite, placed on a root of `frames` frames at 60 per second.
inline std::vector<uint8_t> smallMovie(uint16_t frames)
{
    LsTest::SwfWriter tags;
    tags.FileAttributes(0x08);
    LsTest::DefineShape(tags, 2, 1, LsTest::ShapeLayout());
    std::vector<LsTest::SwfWriter> inner(2);
    inner[0].PlaceObject2(1, 1, LsTest::MatrixLayout());
    tags.Sprite(2, 2, inner);
    tags.PlaceObject2(2, 1, LsTest::MatrixLayout());
    for (uint16_t f = 0; f < frames; ++f)
        tags.ShowFrame();
    tags.End();
    LsTest::MovieLayout layout;
    layout.FrameRate = 60 * 256;
    layout.FrameCount = frames;
    return LsTest::BuildMovie(layout, tags.Data);
}

inline uint32_t rootFrame(const Ptr<Fx::Movie>& movie)
{
    auto* impl = static_cast<MovieImpl*>(movie.GetPtr());
    auto* root = impl ? static_cast<Lodestone::Fx::Sprite*>(impl->MainMovie) : nullptr;
    return root ? root->GetCurrentFrame() : ~0u;
}

} // namespace RealMovies
