#pragma once
// A SWF loaded into a definition and played on a real movie of the test engine: the root sprite at
// level 0 on the play list, its render node under the movie's render root, test sprites and shapes
// for the characters the timeline places. Used by the advance tests, benchmark and fuzz target.
//
// MovingSprites writes the movie those measure: a shape, a sprite of `spriteFrames` frames moving
// that shape a little each frame, a one-frame sprite holding the same shape, and a one-frame root
// placing `playing` of the first and then `stopped` of the second.
//
// Threading: the movie's thread. Ownership: the movie and definition live as long as this object.
#include "fx/core/MovieImpl.h"
#include "fx/load/Loader.h"
#include "fx/load/MovieDef.h"
#include "kernel/Log.h"
#include "render/tree/TreeNode.h"
#include "tests/fx/core/support/SpriteSupport.h"
#include "tests/fx/load/SwfShapeWriter.h"
#include "tests/fx/load/SwfWriter.h"

#include <cstdarg>
#include <cstdint>
#include <vector>

namespace FakeCore
{

inline std::vector<uint8_t> MovingSprites(uint32_t playing, uint32_t stopped, uint16_t spriteFrames = 8)
{
    constexpr uint16_t ShapeId = 1, MovingId = 2, StillId = 3;
    LsTest::SwfWriter tags;
    tags.FileAttributes(0x08);
    LsTest::ShapeLayout shape;
    LsTest::DefineShape(tags, 2, ShapeId, shape);

    std::vector<LsTest::SwfWriter> frames(spriteFrames);
    for (uint16_t f = 0; f < spriteFrames; ++f)
    {
        LsTest::PlaceLayout p;
        p.Move = f != 0;
        p.CharacterId = f == 0 ? std::optional<uint16_t>(ShapeId) : std::nullopt;
        p.Matrix = LsTest::MatrixLayout();
        p.Matrix->TranslateX = 20 * f;
        p.Matrix->TranslateY = 10 * f;
        frames[f].Place(p, false);
    }
    tags.Sprite(MovingId, spriteFrames, frames);
    LsTest::SwfWriter still;
    still.PlaceObject2(ShapeId, 1, LsTest::MatrixLayout());
    tags.Sprite(StillId, 1, {still});

    uint32_t depth = 1;
    for (uint32_t i = 0; i < playing; ++i, ++depth)
        tags.PlaceObject2(MovingId, uint16_t(depth), LsTest::MatrixLayout());
    for (uint32_t i = 0; i < stopped; ++i, ++depth)
        tags.PlaceObject2(StillId, uint16_t(depth), LsTest::MatrixLayout());
    tags.ShowFrame().End();
    LsTest::MovieLayout layout;
    layout.FrameRate = 60 * 256;
    return LsTest::BuildMovie(layout, tags.Data);
}

class QuietLog final : public Lodestone::Log
{
public:
    void LogMessageVarg(Lodestone::LogMessageId, const char*, va_list) override {}
};

class PlayedMovie
{
public:
    // context: the movie's memory, null for a fresh child heap of the global heap.
    explicit PlayedMovie(MemoryContext* context = nullptr) : TheLoader(nullptr, nullptr)
    {
        Quiet.Adopt(new QuietLog);
        TheLoader.SetLog(Quiet.GetPtr());
        States.Adopt(new LoadStates(TheLoader.GetLoaderImpl()));
        Support.Adopt(new FakeAS3Support);
        Support->Factory = [](MovieImpl* movie, const CharacterCreateRecord& info,
                              DisplayObjContainer* parent, uint32_t id, uint32_t type)
        { return CreateTimelineCharacter(movie, info, parent, id, type); };
        if (context)
            Context.SetPtr(context);
        else
            Context.Adopt(Support->CreateMemoryContext("Played movie", MemoryParams(), false));
        Movie = static_cast<MovieImpl*>(Support->CreateMovie(Context.GetPtr()));
        if (!Movie) return;
        Strings.Adopt(new (Movie->GetHeap()) ASStringManager(Movie->GetHeap()));
        Support->LastRoot->StringManager = Strings.GetPtr();
        Movie->SetState(State_AS3Support, Support.GetPtr());
        Movie->SetLog(Quiet.GetPtr());
    }
    ~PlayedMovie()
    {
        Root.Clear();
        if (Movie)
        {
            Movie->CachedLog.Clear();
            Movie->Release();
        }
        Def.Clear();
        Strings.Clear();
        Context.Clear();
        Support.Clear();
    }
    PlayedMovie(const PlayedMovie&) = delete;
    PlayedMovie& operator=(const PlayedMovie&) = delete;

    // False when the bytes make no definition with a first frame.
    bool Start(const std::vector<uint8_t>& bytes) { return Start(bytes.data(), bytes.size()); }
    bool Start(const uint8_t* data, size_t size)
    {
        if (!Movie) return false;
        Def.Adopt(TheLoader.GetLoaderImpl()->CreateMovieFromMemory(States.GetPtr(), data, uint32_t(size),
                                                                   Loader::LoadWaitCompletion));
        if (!Def || !Def->GetMovieData() || Def->GetLoadingFrame() == 0) return false;
        Root.Adopt(new (Movie->GetHeap())
                       TestSprite(Def->GetMovieData(), Def.GetPtr(), Movie->ScriptRoot.GetPtr(), nullptr, 0));
        if (!Root || !Movie->SetLevelMovie(0, Root.GetPtr())) return false;
        if (!Root->IsInPlayList()) Root->AddToPlayList();
        Movie->SetFlag(MovieImpl::Flag_OptAdvListInvalid, true);
        if (Render::TreeNode* node = Root->GetRenderNode(); node && !node->GetParent())
            Movie->RenderRoot->Insert(0, node);
        return true;
    }
    // One frame's time; the first call also runs the first frame.
    float Step(bool capture = true) { return Movie->Advance(Movie->FrameTime, 0, capture); }
    // The child at display index i of the root's child at index s; null when either is missing.
    DisplayObject* Child(uint32_t s, uint32_t i = 0) const
    {
        DisplayObject* sprite = Root->GetDisplayList().GetDisplayObject(s);
        if (!sprite || !(sprite->Flags & DisplayObjectBase::Flag_Sprite)) return nullptr;
        return static_cast<Sprite*>(sprite)->GetDisplayList().GetDisplayObject(i);
    }

    Ptr<QuietLog> Quiet;
    Loader TheLoader;
    Ptr<LoadStates> States;
    Ptr<FakeAS3Support> Support;
    Ptr<MemoryContext> Context;
    MovieImpl* Movie = nullptr;
    Ptr<ASStringManager> Strings;
    Ptr<MovieDef> Def;
    Ptr<TestSprite> Root;
};

} // namespace FakeCore
