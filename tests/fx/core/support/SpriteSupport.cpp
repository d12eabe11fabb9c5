/*
 * Builds timeline characters and steps their sprites frame by frame without a script engine.
 * StartRootSprite puts a root on level 0 and runs its first frame; each AdvancePlayList then steps
 * the listed sprites through their AdvanceFrame, which runs the tags of a newly reached frame.
 */
#include "tests/fx/core/support/SpriteSupport.h"

#include "fx/as3/AvmSpriteBinding.h"
#include "fx/load/MovieDef.h"
#include "tests/fx/core/support/ButtonSupport.h"

namespace FakeCore
{

DisplayObject* FakeSpriteBinding::AddDisplayObject(const CharPosInfo& pos, const ASString& name, void*,
                                                   uint32_t createFrame, uint32_t addFlags)
{
    // The engine's placement rule; the test engine's characters carry no script objects.
    return AS3::PlaceTimelineCharacter(Owner, pos, name, createFrame, addFlags);
}

void FakeSpriteBinding::OnFrameExecuted(uint32_t frame)
{
    FramesExecuted.push_back(frame);
    if (Owner->IsInPlayList()) Owner->AddToOptimizedPlayList();
    Owner->Flags &= ~DisplayObjectBase::Flag_FrameScriptPending;
}

void FakeSpriteBinding::AdvanceFrame(bool nextFrame, float)
{
    Sprite* s = Owner;
    if (!nextFrame ||
        (s->InteractiveFlags &
         (InteractiveObject::IFlag_NoAdvance04 | InteractiveObject::IFlag_NoAdvance08)) ||
        (s->Flags & DisplayObjectBase::Flag_Unloaded) || s->Depth < -1)
        return;
    // Tags run only when the frame number changes, so a stopped sprite, or one whose single frame
    // loops onto itself, does not place its characters again.
    const uint32_t before = s->GetCurrentFrame();
    if (s->GetPlayState() == InteractiveObject::State_Playing) s->IncrementFrameAndCheckForLoop();
    const uint32_t now = s->GetCurrentFrame();
    if (now != before)
    {
        ExecuteInitActions(now);
        s->ExecuteFrameTags(now);
        if (s->IsInPlayList()) s->AddToOptimizedPlayList();
    }
    // Outside the test above on purpose of effect: the sweep happens on every step that ends on
    // frame 0, not just on the wrap to it.
    if (now == 0) s->GetDisplayList().RemoveFlaggedEntries(s);
}

DisplayObject* CreateTimelineCharacter(MovieImpl* movie, const CharacterCreateRecord& info,
                                       DisplayObjContainer* parent, uint32_t id, uint32_t type,
                                       const std::function<TimelineDef*(uint32_t)>& lookup)
{
    (void)type;
    MemoryHeap* heap = movie->GetHeap();
    AS3::ScriptRoot* root = movie->ScriptRoot.GetPtr();
    CharacterDef* def = info.pCharacterDef;
    if (def && (def->GetResourceTypeCode() >> 8) == Sprite::TypeHigh_SpriteDef)
        return new (heap)
            TestSprite(static_cast<TimelineDef*>(def), info.pResourceDef, root, parent, int32_t(id));
    if (def && def->GetResourceTypeCode() == ButtonDef::TypeCode)
        return CreateTestButton(movie, info, parent, id);
    if (def) return new (heap) TestShape(root, parent, int32_t(id));
    // Reached only without a definition. An id of 0x4000 or more gives null even with a lookup,
    // while a lower id the lookup doesn't know still becomes a shape below.
    if (!lookup || id >= UnknownIdBase) return nullptr;
    if (TimelineDef* timeline = lookup(id))
        return new (heap)
            TestSprite(timeline, parent ? parent->GetResourceMovieDef() : nullptr, root, parent, int32_t(id));
    return new (heap) TestShape(root, parent, int32_t(id));
}

bool StartRootSprite(MovieImpl* movie, MovieDef* definition)
{
    MovieData* data = definition ? definition->GetMovieData() : nullptr;
    if (!data) return false;
    Ptr<TestSprite> root;
    root.Adopt(new (movie->GetHeap())
                   TestSprite(data, definition, movie->ScriptRoot.GetPtr(), nullptr, 0, true));
    if (!root || !movie->SetLevelMovie(0, root.GetPtr())) return false;
    root->FocusGroupMask = 1;
    if (!root->IsInPlayList()) root->AddToPlayList();
    // AdvanceFrame skips a frame it is already on, so frame 0 has to be run here.
    root->ExecuteFirstFrame();
    root->ModifyOptimizedPlayList();
    return true;
}

void AdvancePlayList(MovieImpl* movie)
{
    // Stepping a sprite can change the play list, so the walk uses a copy whose references keep
    // its members alive. Sprites added meanwhile wait for the next call, and those taken off
    // before their turn are skipped.
    std::vector<Ptr<InteractiveObject>> walk;
    for (InteractiveObject* o = movie->PlayListHead; o; o = o->PlayNext)
        walk.emplace_back(o);
    for (const Ptr<InteractiveObject>& o : walk)
        if (o->IsInPlayList()) o->AdvanceFrame(true, 0.0f);
}

} // namespace FakeCore
