#pragma once
// A movie of the test engine whose script root answers the bindings' root interface over a real
// machine: the bindings make real script instances of the display classes, while the root records
// what they queue and dispatch instead of running events. The character factory makes bound
// sprites (timeline sprites as movie clips), shapes and buttons; a written SWF plays on it.
//
// The root's DoActions stands in for the frame pulse's frame-script pass: it takes every sprite's
// frame-script-due flag. Before the movie goes, every binding drops its script object (as the movie
// root's shutdown does), so no display object and script object keep each other alive.
//
// Threading: the movie's thread. Ownership: the machine outlives the scene; the scene owns the movie.
#include "fx/as3/AvmBitmap.h"
#include "fx/as3/AvmButtonBinding.h"
#include "fx/as3/AvmShape.h"
#include "fx/as3/AvmSpriteBinding.h"
#include "fx/as3/BindingRoot.h"
#include "fx/load/ButtonDef.h"
#include "fx/load/MorphShape.h"
#include "fx/load/ShapeRecords.h"
#include "fx/load/SpriteDef.h"
#include "tests/fx/core/support/PlayedMovie.h"

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace BindingTest
{

using namespace Lodestone;
using namespace Lodestone::Fx;

struct QueuedEvent
{
    unsigned Level;
    DisplayObject* Object;
    uint32_t Id;
};

struct DispatchedEvent
{
    DisplayObject* Object;
    AS3::BindingEvent Event;
};

class BindingScriptRoot : public FakeCore::FakeScriptRoot, public AS3::BindingRoot
{
public:
    using FakeScriptRoot::FakeScriptRoot;

    AS3::BindingRoot* GetBindingRoot() override { return this; }
    void DoActions() override
    {
        FakeScriptRoot::DoActions();
        for (InteractiveObject* o = Owner->PlayListHead; o; o = o->PlayNext)
            if (AS3::AvmSpriteBinding* b = SpriteBindingOf(o)) b->ClearFrameScriptDue();
    }

    AS3::VM* GetVM() override { return Vm; }
    AS3::VM* InitVM() override { return Vm; }
    void AddPendingFrames(unsigned count) override { PendingFrames += count; }
    void QueueEvent(unsigned level, DisplayObject* object, const EventId& event) override
    {
        Queued.push_back({level, object, event.Id});
    }
    bool GetSymbolClassName(MovieDef*, uint32_t characterId, String* out) override
    {
        auto found = Linked.find(characterId);
        if (found == Linked.end()) return false;
        *out = String(found->second.c_str());
        return true;
    }
    DisplayObject* GetStage() override { return Stage; }
    bool HasEventListener(AS3::Object& target, AS3::BindingEvent event) override
    {
        return Listening.count({&target, event}) != 0;
    }
    bool HasButtonEventListeners(AS3::Object& target) override { return ButtonListeners.count(&target) != 0; }
    bool DispatchEvent(AS3::Object&, AS3::BindingEvent event, DisplayObject* object) override
    {
        Dispatched.push_back({object, event});
        if (OnDispatch) OnDispatch(object, event);
        return true;
    }
    bool DispatchRuntimeEvent(AS3::Object&, const EventId& event, DisplayObject* object) override
    {
        Runtime.push_back({0, object, event.Id});
        return true;
    }

    static AS3::AvmSpriteBinding* SpriteBindingOf(DisplayObjectBase* o)
    {
        return o->GetBinding() ? dynamic_cast<AS3::AvmSpriteBinding*>(o->GetBinding()) : nullptr;
    }

    AS3::VM* Vm = nullptr;
    DisplayObject* Stage = nullptr;
    unsigned PendingFrames = 0;
    std::map<uint32_t, std::string> Linked;
    std::set<std::pair<AS3::Object*, AS3::BindingEvent>> Listening;
    std::set<AS3::Object*> ButtonListeners;
    std::vector<QueuedEvent> Queued, Runtime;
    std::vector<DispatchedEvent> Dispatched;
    std::function<void(DisplayObject*, AS3::BindingEvent)> OnDispatch;
};

using BindingSupport = FakeCore::BasicFakeAS3Support<BindingScriptRoot>;

// Sprite definitions make bound movie clips, shapes and morphs bound shapes, buttons bound buttons
// with their states; the state-sprite id an empty sprite.
inline DisplayObject* CreateBoundCharacter(MovieImpl* movie, const CharacterCreateRecord& info,
                                           DisplayObjContainer* parent, uint32_t id, SpriteDef* emptySprite)
{
    MemoryHeap* heap = movie->GetHeap();
    AS3::ScriptRoot* root = movie->ScriptRoot.GetPtr();
    CharacterDef* def = info.pCharacterDef;
    if (id == AS3::AvmButtonBinding::StateSpriteId && emptySprite)
        return new (heap) AS3::BoundSprite(emptySprite, parent ? parent->GetResourceMovieDef() : nullptr, root,
                                           parent, int32_t(id), false);
    if (!def) return nullptr;
    if ((def->GetResourceTypeCode() >> 8) == Sprite::TypeHigh_SpriteDef)
        return new (heap)
            AS3::BoundSprite(static_cast<TimelineDef*>(def), info.pResourceDef, root, parent, int32_t(id), true);
    if (def->GetResourceTypeCode() == ButtonDef::TypeCode)
    {
        auto* button = new (heap)
            AS3::BoundButton(static_cast<ButtonDef*>(def), info.pResourceDef, root, parent, int32_t(id));
        if (button) button->GetButtonBinding()->CreateStateObjects();
        return button;
    }
    return new (heap) AS3::AvmShape(def, root, parent, int32_t(id));
}

class BindingScene
{
public:
    // vm: the machine the bindings make their objects on; null: none (no script objects).
    explicit BindingScene(AS3::VM* vm) : TheLoader(nullptr, nullptr)
    {
        Quiet.Adopt(new FakeCore::QuietLog);
        TheLoader.SetLog(Quiet.GetPtr());
        States.Adopt(new LoadStates(TheLoader.GetLoaderImpl()));
        Support.Adopt(new BindingSupport);
        Support->Factory = [this](MovieImpl* movie, const CharacterCreateRecord& info, DisplayObjContainer* parent,
                                  uint32_t id, uint32_t)
        { return CreateBoundCharacter(movie, info, parent, id, EmptySprite.GetPtr()); };
        Context.Adopt(Support->CreateMemoryContext("Binding scene", MemoryParams(), false));
        Movie = static_cast<MovieImpl*>(Support->CreateMovie(Context.GetPtr()));
        if (!Movie) return;
        Strings.Adopt(new (Movie->GetHeap()) ASStringManager(Movie->GetHeap()));
        Script()->StringManager = Strings.GetPtr();
        Script()->Vm = vm;
        Movie->SetState(State_AS3Support, Support.GetPtr());
        Movie->SetLog(Log ? Log.GetPtr() : Quiet.GetPtr());
    }
    ~BindingScene()
    {
        // The movie root's shutdown: every binding lets its script object go.
        if (Root) ReleaseScriptObjects(Root.GetPtr());
        for (Ptr<DisplayObject>& o : Loose)
            ReleaseScriptObjects(o.GetPtr());
        Loose.clear();
        Root.Clear();
        if (Movie)
        {
            Movie->CachedLog.Clear();
            Movie->Release();
        }
        EmptySprite.Clear();
        Def.Clear();
        Strings.Clear();
        Context.Clear();
        Support.Clear();
    }
    BindingScene(const BindingScene&) = delete;
    BindingScene& operator=(const BindingScene&) = delete;

    BindingScriptRoot* Script() const { return Support->LastRoot; }
    ASString Str(const char* text) const { return Strings->CreateString(text); }

    // The movie written as bytes, its root a bound movie clip at level 0 whose first frame ran.
    bool Start(const std::vector<uint8_t>& bytes)
    {
        if (!Movie) return false;
        Def.Adopt(TheLoader.GetLoaderImpl()->CreateMovieFromMemory(States.GetPtr(), bytes.data(),
                                                                   uint32_t(bytes.size()), Loader::LoadWaitCompletion));
        if (!Def || !Def->GetMovieData() || Def->GetLoadingFrame() == 0) return false;
        EmptySprite.Adopt(new SpriteDef(Def->GetMovieData()));
        EmptySprite->ResetToOneFrame();
        Root.Adopt(new (Movie->GetHeap()) AS3::BoundSprite(Def->GetMovieData(), Def.GetPtr(),
                                                           Movie->ScriptRoot.GetPtr(), nullptr, 0, true, true));
        if (!Root || !Movie->SetLevelMovie(0, Root.GetPtr())) return false;
        Root->GetSpriteBinding()->CreateASInstance();
        if (!Root->IsInPlayList()) Root->AddToPlayList();
        Movie->SetFlag(MovieImpl::Flag_OptAdvListInvalid, true);
        if (Render::TreeNode* node = Root->GetRenderNode(); node && !node->GetParent())
            Movie->RenderRoot->Insert(0, node);
        return true;
    }
    float Step(bool capture = false) { return Movie->Advance(Movie->FrameTime, 0, capture); }

    // A script-made sprite (type 9) not on any list; the scene keeps it until it goes.
    AS3::BoundSprite* NewSprite()
    {
        Ptr<AS3::BoundSprite> s;
        s.Adopt(new (Movie->GetHeap())
                    AS3::BoundSprite(EmptySprite.GetPtr(), Def.GetPtr(), Movie->ScriptRoot.GetPtr(), nullptr, 9, false));
        Loose.emplace_back(s.GetPtr());
        return s.GetPtr();
    }
    AS3::AvmBitmap* NewBitmap(Resource* image)
    {
        Ptr<AS3::AvmBitmap> b;
        b.Adopt(new (Movie->GetHeap()) AS3::AvmBitmap(Def.GetPtr(), image, Movie->ScriptRoot.GetPtr(), nullptr, 8));
        Loose.emplace_back(b.GetPtr());
        return b.GetPtr();
    }
    AS3::AvmShape* NewShape(CharacterDef* def)
    {
        Ptr<AS3::AvmShape> s;
        s.Adopt(new (Movie->GetHeap()) AS3::AvmShape(def, Movie->ScriptRoot.GetPtr(), nullptr, 1));
        Loose.emplace_back(s.GetPtr());
        return s.GetPtr();
    }

    static void ReleaseScriptObjects(DisplayObject* object)
    {
        if (auto* binding = dynamic_cast<AS3::AvmDisplayObjBinding*>(object->GetBinding()))
            binding->AS3::AvmDisplayObjBinding::ReleaseAS3Obj();
        if (object->Flags & DisplayObjectBase::Flag_Container)
        {
            auto* container = static_cast<DisplayObjContainer*>(object);
            for (uint32_t i = 0; i < container->GetNumChildren(); ++i)
                ReleaseScriptObjects(container->GetDisplayObject(i));
        }
        if (object->GetType() == DisplayObjectBase::Type_Button)
            for (ButtonObject::StateRecord& state : static_cast<ButtonObject*>(object)->States)
                for (ButtonObject::StateEntry& entry : state.Entries)
                    if (entry.Object && (entry.Object->Flags & DisplayObjectBase::Flag_DisplayObject))
                        ReleaseScriptObjects(static_cast<DisplayObject*>(entry.Object.GetPtr()));
    }

    Ptr<FakeCore::QuietLog> Quiet;
    Ptr<Lodestone::Log> Log; // set before the movie is made to see its messages
    Loader TheLoader;
    Ptr<LoadStates> States;
    Ptr<BindingSupport> Support;
    Ptr<MemoryContext> Context;
    MovieImpl* Movie = nullptr;
    Ptr<ASStringManager> Strings;
    Ptr<MovieDef> Def;
    Ptr<SpriteDef> EmptySprite;
    Ptr<AS3::BoundSprite> Root;
    std::vector<Ptr<DisplayObject>> Loose;
};

} // namespace BindingTest
