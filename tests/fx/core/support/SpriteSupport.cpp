#include "tests/fx/core/support/SpriteSupport.h"

#include "fx/load/MovieDef.h"
#include "kernel/Log.h"
#include "tests/fx/core/support/ButtonSupport.h"

namespace FakeCore
{

namespace
{

// A record with an instance name matches only that name; one without matches an unnamed child or
// one with a generated name.
bool NameMatches(DisplayObject* child, const ASString& name)
{
    if (!(child->Flags & DisplayObjectBase::Flag_Interactive)) return true;
    if (name.GetSize()) return child->GetName() == name;
    return (child->DisplayFlags & DisplayObject::DFlag_DefaultName) || child->GetName().GetSize() == 0;
}

} // namespace

DisplayObject* FakeSpriteBinding::AddDisplayObject(const CharPosInfo& pos, const ASString& name, void*,
                                                   uint32_t createFrame, uint32_t addFlags)
{
    MovieImpl* movie = Owner->GetMovieImpl();
    if (!movie) return nullptr;
    const uint32_t frame = createFrame == uint32_t(-1) ? Owner->GetCurrentFrame() : createFrame;
    MovieDef* def = Owner->GetResourceMovieDef();
    const CharacterCreateRecord create =
        def ? def->GetCharacterCreateInfo(pos.CharacterId) : CharacterCreateRecord();

    DisplayList& list = Owner->GetDisplayList();
    if (addFlags & TimelineContainer::AddFlag_FromTimeline)
    {
        if (DisplayObject* f = list.GetDisplayObjectAtDepth(pos.Depth))
        {
            // A child a backward goto is about to remove stays only when the record made it; any
            // other child of the same character is the one the record means.
            const bool leaving = f->Flags & DisplayObjectBase::Flag_RemovePending;
            if (f->Depth >= -1 && uint32_t(f->Id) == pos.CharacterId &&
                (!leaving || f->CreateFrame == int32_t(frame)) && NameMatches(f, name))
            {
                CharPosInfo move = pos;
                if (!(move.Flags & CharPosInfo::Flag_Ratio) && f->GetRatio() != 0.0f)
                {
                    move.Ratio = 0.0f;
                    move.Flags |= CharPosInfo::Flag_Ratio;
                }
                if (!(move.Flags & CharPosInfo::Flag_Cxform) && !f->GetCxform().IsIdentity())
                {
                    move.ColorTransform = Render::Cxform::Identity;
                    move.Flags |= CharPosInfo::Flag_Cxform;
                }
                list.MoveDisplayObject(Owner, move);
                return nullptr;
            }
            addFlags |= 1;
        }
    }

    Ptr<State> state = movie->GetAS3Support();
    auto* support = static_cast<AS3Support*>(state.GetPtr());
    Ptr<DisplayObject> object;
    if (support) object.Adopt(support->CreateCharacterInstance(movie, create, Owner, pos.CharacterId, 0));
    if (!object)
    {
        if (Log* log = Owner->GetLog())
            log->LogMessageById(LogMessageId(0x31000), "Sprite::AddDisplayObject(): unknown cid = %d\n",
                                int(pos.CharacterId));
        return nullptr;
    }
    // A sprite placing itself, directly or through its descendants, would nest without end.
    if (object->Flags & DisplayObjectBase::Flag_Sprite)
    {
        const TimelineDef* nested = static_cast<Sprite*>(object.GetPtr())->GetDefinition();
        for (DisplayObjectBase* p = Owner; p; p = p->Parent)
            if ((p->Flags & DisplayObjectBase::Flag_Sprite) &&
                static_cast<Sprite*>(p)->GetDefinition() == nested)
                return nullptr;
    }
    if (name.GetSize() && (object->Flags & DisplayObjectBase::Flag_Sprite)) object->SetName(name);
    object->CreateFrame = int32_t(frame);
    list.AddDisplayObject(Owner, pos, object.GetPtr(), addFlags & 1);

    // Sprites advance their timelines, buttons their script object's enter frame.
    const bool sprite = object->Flags & DisplayObjectBase::Flag_Sprite;
    if (sprite || object->GetType() == DisplayObjectBase::Type_Button)
    {
        auto* player = static_cast<InteractiveObject*>(object.GetPtr());
        if (!player->IsInPlayList())
        {
            if (Owner->IsInPlayList())
                player->InsertToPlayListAfter(Owner);
            else
                player->AddToPlayList();
        }
    }
    if (sprite)
    {
        static_cast<Sprite*>(object.GetPtr())->ExecuteFirstFrame();
        static_cast<Sprite*>(object.GetPtr())->ModifyOptimizedPlayList();
    }
    else if (object->GetType() == DisplayObjectBase::Type_Button)
        static_cast<ButtonObject*>(object.GetPtr())->UpdateAdvanceRegistration();
    return object.GetPtr();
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
    const uint32_t before = s->GetCurrentFrame();
    if (s->GetPlayState() == InteractiveObject::State_Playing) s->IncrementFrameAndCheckForLoop();
    const uint32_t now = s->GetCurrentFrame();
    if (now != before)
    {
        ExecuteInitActions(now);
        s->ExecuteFrameTags(now);
        if (s->IsInPlayList()) s->AddToOptimizedPlayList();
    }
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
    root->ExecuteFirstFrame();
    root->ModifyOptimizedPlayList();
    return true;
}

void AdvancePlayList(MovieImpl* movie)
{
    std::vector<Ptr<InteractiveObject>> walk;
    for (InteractiveObject* o = movie->PlayListHead; o; o = o->PlayNext)
        walk.emplace_back(o);
    for (const Ptr<InteractiveObject>& o : walk)
        if (o->IsInPlayList()) o->AdvanceFrame(true, 0.0f);
}

} // namespace FakeCore
