#pragma once
// The movie rig: real movies of SWF 6, 7 and 8 for the older engine, made by a support state of
// type 39 through the loader's own definition path. Its root is an AS2::ScriptRoot whose level 0 is
// the movie core's test sprite and whose children are placed by the movie core's timeline; the
// core's character factory (the type-40 state) makes those characters. Display objects carry no
// slot of the older engine, so the root keeps each character's binding in a table of its own; the
// core builds a handle's dotted path by asking the slot it has, so the rig's sprites answer it there.
//
// Threading: the movie's thread. Ownership: the rig owns the definition, the movie and its heap;
// the collector and the string manager outlive the movie's root.
#include "fx/as2/Object.h"
#include "fx/as2/ScriptRoot.h"
#include "fx/core/MovieImpl.h"
#include "fx/core/Sprite.h"
#include "fx/load/Loader.h"
#include "fx/load/MovieDef.h"
#include "fx/load/ShapeRecords.h"
#include "fx/load/ZlibSupport.h"
#include "tests/fx/as2/support/ScriptRig.h"
#include "tests/fx/core/support/SpriteSupport.h"
#include "tests/fx/load/SwfWriter.h"

#include <map>
#include <memory>
#include <string>
#include <strings.h>
#include <vector>

namespace LsTest::AS2
{

class RigScriptRoot;

// A clip's script object: its own members, then its children by instance name. It stands for the
// clip as a movie clip's object does (type 2), so the methods that answer characters apart see one;
// it may outlive the clip, whose display object it then no longer gives.
class ClipObject final : public Object
{
public:
    ClipObject(RefCountCollector* gc, DisplayObject* owner) : Object(gc), Owner(owner) {}
    int GetObjectType() const override { return ObjectType_Sprite; }
    DisplayObject* GetDisplayObject() override { return Owner.GetPtr().GetPtr(); }

    bool GetMemberDirect(const NameContext& names, const ASString& name, Value* out) override
    {
        if (Object::GetMemberDirect(names, name, out)) return true;
        const Ptr<DisplayObject> owner = Owner.GetPtr();
        if (!owner || !(owner->Flags & DisplayObjectBase::Flag_Container)) return false;
        auto* container = static_cast<DisplayObjContainer*>(owner.GetPtr());
        for (uint32_t i = 0; i < container->GetNumChildren(); ++i)
        {
            DisplayObject* child = container->GetDisplayObject(i);
            if (!child || !(child->Flags & DisplayObjectBase::Flag_Interactive)) continue;
            const char* childName = child->GetName().ToCStr();
            if (names.IsCaseSensitive() ? std::strcmp(childName, name.ToCStr()) != 0
                                        : strcasecmp(childName, name.ToCStr()) != 0)
                continue;
            out->SetCharacterHandle(child->GetCharacterHandle());
            return true;
        }
        return false;
    }

    WeakPtr<DisplayObject> Owner;
};

// The binding of one character: a plain script object, child names from the display list (case
// follows the version), "_parent", "this", "_root" and the level names; creation and replacement
// are counted and refused.
class FakeCharacterBinding final : public CharacterBinding
{
public:
    FakeCharacterBinding(RigScriptRoot* root, DisplayObject* owner);
    ~FakeCharacterBinding() override;

    MemberInterface* GetScriptObject() override { return pObject; }
    DisplayObject* FindRelativeTarget(ScriptEnvironment* env, const ASString& name,
                                      bool firstElement) override;
    ScriptEnvironment* GetEnvironment() override { return Env.get(); }
    bool SetDisplayProperty(ScriptEnvironment*, const ASString& name, const Value&) override
    {
        PropertiesSet.push_back(name.ToCStr());
        return false;
    }
    int32_t GetLevel() const override;
    DisplayObject* CreateChild(Resource*, const ASString&, int32_t) override
    {
        ++Refused;
        return nullptr;
    }
    bool ReplaceChildAtDepth(int32_t, DisplayObject*) override
    {
        ++Refused;
        return false;
    }
    bool ReplaceCharacter(Resource*) override
    {
        ++Refused;
        return false;
    }

    RigScriptRoot* pRoot;
    DisplayObject* pOwner;
    Object* pObject;
    std::unique_ptr<RootEnvironment> Env;
    std::vector<std::string> PropertiesSet;
    int Refused = 0;
};

class RigScriptRoot final : public ScriptRoot
{
public:
    RigScriptRoot(MemoryContext* context, MovieImpl* movie, ScriptGlobals* globals, ASStringManager* strings)
        : ScriptRoot(movie, globals), Context(context), Strings(strings)
    {
        movie->SetScriptRoot(this);
    }
    ~RigScriptRoot() override
    {
        Bindings.clear();
        Retired.clear();
    }

    // Interactive characters (the clips) get a binding on first ask; shapes have none.
    CharacterBinding* GetCharacterBinding(DisplayObject* character) override
    {
        if (!character || !(character->Flags & DisplayObjectBase::Flag_Interactive)) return nullptr;
        std::unique_ptr<FakeCharacterBinding>& slot = Bindings[character];
        // A removed clip's address may come back for a new clip: that one gets a binding of its own
        // (the old one is kept, tests may still hold its environment).
        if (slot && static_cast<ClipObject*>(slot->pObject)->GetDisplayObject() != character)
            Retired.push_back(std::move(slot));
        if (!slot) slot = std::make_unique<FakeCharacterBinding>(this, character);
        return slot.get();
    }
    FakeCharacterBinding* Binding(DisplayObject* character)
    {
        return static_cast<FakeCharacterBinding*>(GetCharacterBinding(character));
    }

    // The core's test sprite at level 0, its first frame run (its children placed by the timeline).
    bool StartMovie(MovieDef* definition) override
    {
        MovieData* data = definition ? definition->GetMovieData() : nullptr;
        if (!data) return false;
        Ptr<FakeCore::TestSprite> root;
        root.Adopt(new (pMovie->GetHeap()) FakeCore::TestSprite(data, definition, this, nullptr, 0, true));
        if (!root) return false;
        GiveAbsolutePath(root.GetPtr());
        if (!pMovie->SetLevelMovie(0, root.GetPtr())) return false;
        if (!root->IsInPlayList()) root->AddToPlayList();
        root->ExecuteFirstFrame();
        return true;
    }
    // The dotted path of a clip: "_levelN" for a level's clip, else its parent's path and its name.
    ASString AbsolutePath(DisplayObject* character) const
    {
        for (const LevelEntry& entry : pMovie->Levels)
            if (entry.Movie.GetPtr() == character)
                return Strings->CreateString(("_level" + std::to_string(entry.Level)).c_str());
        ASString path = Strings->GetEmptyString();
        if (character->Parent && (character->Parent->Flags & DisplayObjectBase::Flag_DisplayObject))
            path = AbsolutePath(static_cast<DisplayObject*>(character->Parent)) + ".";
        return path + character->GetName();
    }
    // The core asks a clip's binding slot for its dotted path.
    void GiveAbsolutePath(FakeCore::TestSprite* sprite)
    {
        sprite->Binding()->AbsolutePath = [this, sprite](ASString* out) { *out = AbsolutePath(sprite); };
    }
    MemoryContext* GetMemoryContext() const override { return Context.GetPtr(); }
    ASStringManager* GetStringManager() const override { return Strings; }

    // What no test of the rig reaches answers neutrally.
    void DoActions() override {}
    void CheckLoadProgress(bool) override {}
    void BroadcastEnterFrame() override {}
    void BroadcastActivate(bool) override {}
    void BroadcastResize() override {}
    void GenerateMouseEvents(unsigned) override {}
    void ChangeMouseCursorType(unsigned, unsigned) override {}
    void OnMouseEntry(unsigned) override {}
    void OnFocusChanged(unsigned) override {}
    bool NotifyFocusChanging(DisplayObject*, DisplayObject*, unsigned, unsigned,
                             const PendingFocusMove*) override
    {
        return true;
    }
    void ForwardEventRecord(const EventRecord&) override {}
    void ResetRoot() override {}
    void Shutdown() override {}
    void ForceCollectGarbage(unsigned) override {}
    void ScheduleGC(unsigned) override {}
    void SuspendGC(bool) override {}
    void CreateString(Fx::Value*, const char*) override {}
    void CreateStringW(Fx::Value*, const char16_t*) override {}
    void CreateObject(Fx::Value*, const char*, const Fx::Value*, unsigned) override {}
    void CreateArray(Fx::Value*) override {}
    void CreateFunction(Fx::Value*, FunctionHandler*, void*) override {}
    bool GetVariable(Fx::Value*, const char*) override { return false; }
    bool SetVariable(const char*, const Fx::Value&, int) override { return false; }
    bool Invoke(const char*, Fx::Value*, const Fx::Value*, unsigned) override { return false; }
    Resource* GetDynamicTextFieldDef() override { return nullptr; }
    MovieDefRootNode* CreateMovieDefRootNode(MemoryHeap*, MovieDef*, bool) override { return nullptr; }
    DisplayObject* FindAvmParent(DisplayObject*) override { return GetLevelClip(0); }
    NamedHolder* CreateNamedHolder(MemoryHeap*) override { return nullptr; }
    void ApplyPendingVariables(DisplayObject*) override {}
    void OnRawDataLoaded(Fx::LoadQueueEntry*, LoadStates*, const ArrayPOD<uint8_t>&, int, bool) override {}
    void ForwardToMovie(InteractiveObject*, unsigned, unsigned) override {}

    Ptr<MemoryContext> Context;
    ASStringManager* Strings;
    std::map<DisplayObject*, std::unique_ptr<FakeCharacterBinding>> Bindings;
    std::vector<std::unique_ptr<FakeCharacterBinding>> Retired;
};

inline FakeCharacterBinding::FakeCharacterBinding(RigScriptRoot* root, DisplayObject* owner)
    : pRoot(root), pOwner(owner)
{
    ScriptGlobals* globals = root->GetGlobals();
    pObject = new ClipObject(globals->GetCollector(), owner);
    Env = std::make_unique<RootEnvironment>(root, owner, uint8_t(owner->GetVersion()));
    pObject->SetPrototype(Env->GetNameContext(), globals->GetPrototype(Builtin_Object));
}

inline FakeCharacterBinding::~FakeCharacterBinding()
{
    Env.reset();
    pObject->Release();
}

inline int32_t FakeCharacterBinding::GetLevel() const
{
    for (const LevelEntry& entry : pRoot->GetMovieImpl()->Levels)
        if (entry.Movie.GetPtr() == pOwner) return entry.Level;
    return -1;
}

inline DisplayObject* FakeCharacterBinding::FindRelativeTarget(ScriptEnvironment* env, const ASString& name,
                                                               bool firstElement)
{
    const bool caseSensitive = env && env->GetVersion() > 6;
    const auto same = [caseSensitive](const char* a, const char* b)
    { return caseSensitive ? std::strcmp(a, b) == 0 : strcasecmp(a, b) == 0; };
    const char* text = name.ToCStr();
    if (same(text, "this")) return pOwner;
    if (same(text, "_parent") || std::strcmp(text, "..") == 0)
        return static_cast<DisplayObject*>(pOwner->Parent);
    if (firstElement && same(text, "_root"))
    {
        DisplayObject* top = pOwner;
        while (top->Parent)
            top = static_cast<DisplayObject*>(top->Parent);
        return top;
    }
    if (firstElement)
    {
        const int32_t level = ScriptEnvironment::LevelOfVariableName(text, caseSensitive);
        if (level >= 0) return pRoot->GetLevelClip(level);
    }
    if (!(pOwner->Flags & DisplayObjectBase::Flag_Container)) return nullptr;
    auto* container = static_cast<DisplayObjContainer*>(pOwner);
    for (uint32_t i = 0; i < container->GetNumChildren(); ++i)
    {
        DisplayObject* child = container->GetDisplayObject(i);
        if (child && same(child->GetName().ToCStr(), text)) return child;
    }
    return nullptr;
}

// A shape as the player's shapes answer: the bounds its definition declares and its definition's
// hit test (strokes apart: there is no stroke query here).
class RigShape final : public DisplayObject
{
public:
    RigShape(AS3::ScriptRoot* root, DisplayObjectBase* parent, int32_t id, ShapeCharacterDefBase* def)
        : DisplayObject(root, parent, id), Def(def)
    {
    }
    Render::TreeNode* CreateRenderNode(Render::ContextImpl::Context& context) const override
    {
        return context.CreateTreeShape();
    }
    CharacterDef* GetCharacterDef() const override { return Def; }
    Render::RectF GetBounds(const Render::Matrix2x4& m) const override
    {
        return m.EncloseTransform(Def->GetBounds());
    }
    Render::RectF GetRectBounds(const Render::Matrix2x4& m) const override
    {
        return m.EncloseTransform(Def->GetRectBounds());
    }
    bool PointTestLocal(Render::PointF p, uint8_t mode) const override
    {
        if ((mode & 2) && !GetVisible()) return false;
        return Def->HitTestLocal(p, mode & 1, nullptr);
    }

private:
    // Not counted, as the core's own test shapes keep theirs: the movie definition that owns it
    // outlives the clip, and its count is not one a load thread may touch.
    ShapeCharacterDefBase* Def;
};

// The support state of type 39: the movie, its root, the globals on the rig's collector, and the
// core's character factory on the movie (shapes answer from their definitions).
class RigAS2Support final : public ASSupport
{
public:
    RigAS2Support() : ASSupport(State_AS2Support)
    {
        Factory.Adopt(new FakeCore::FakeAS3Support);
        Factory->Factory = [](MovieImpl* movie, const CharacterCreateRecord& info,
                              DisplayObjContainer* parent, uint32_t id, uint32_t type)
        {
            // A loaded movie's root timeline becomes a sprite of its own definition.
            DisplayObject* made =
                info.pCharacterDef && info.pCharacterDef->GetResourceTypeCode() == MovieData::TypeCode
                    ? new (movie->GetHeap())
                          FakeCore::TestSprite(static_cast<MovieData*>(info.pCharacterDef), info.pResourceDef,
                                               movie->ScriptRoot.GetPtr(), parent, int32_t(id), true)
                : dynamic_cast<ShapeCharacterDefBase*>(info.pCharacterDef)
                    ? new (movie->GetHeap()) RigShape(movie->ScriptRoot.GetPtr(), parent, int32_t(id),
                                                      static_cast<ShapeCharacterDefBase*>(info.pCharacterDef))
                    : FakeCore::CreateTimelineCharacter(movie, info, parent, id, type);
            auto* root = static_cast<RigScriptRoot*>(movie->ScriptRoot.GetPtr());
            if (auto* sprite = dynamic_cast<FakeCore::TestSprite*>(made)) root->GiveAbsolutePath(sprite);
            return made;
        };
    }
    MemoryContext* CreateMemoryContext(const char* heapName, const MemoryParams&, bool) override
    {
        return FakeCore::FakeMemoryContext::Create(heapName);
    }
    Movie* CreateMovie(MemoryContext* context) override
    {
        if (!context || !Gc) return nullptr;
        MemoryHeap* heap = context->GetHeap();
        auto* movie = new (heap) MovieImpl(heap);
        if (!movie) return nullptr;
        Strings.Adopt(new (heap) ASStringManager(heap));
        auto* root = new (heap)
            RigScriptRoot(context, movie, new ScriptGlobals(Strings.GetPtr(), Gc), Strings.GetPtr());
        LastRoot = root;
        Context.SetPtr(context); // the heap outlives the strings made in it
        root->Release();         // the movie keeps it
        movie->SetState(State_AS3Support, Factory.GetPtr());
        return movie;
    }

    RefCountCollector* Gc = nullptr;
    Ptr<ASStringManager> Strings;
    Ptr<MemoryContext> Context;
    Ptr<FakeCore::FakeAS3Support> Factory;
    RigScriptRoot* LastRoot = nullptr; // not counted
};

// Ids of the rig's movie: a shape-less root placing clip "a" (sprite 2) holding clip "b" (sprite 3).
constexpr uint16_t RigOuterId = 2, RigInnerId = 3;

// A movie of the version given: frame label "start", the outer clip exported as "Outer", a DoAction
// tag in the first frame, and a second frame labelled "end".
inline std::vector<uint8_t> RigMovie(uint8_t version)
{
    SwfWriter inner;
    inner.FrameLabel("inner");
    SwfWriter tags;
    if (version >= 8) tags.FileAttributes(0);
    tags.Sprite(RigInnerId, 1, {inner});
    SwfWriter outer;
    PlaceLayout b;
    b.CharacterId = RigInnerId;
    b.Depth = 1;
    b.Name = "b";
    outer.Place(b, false);
    tags.Sprite(RigOuterId, 1, {outer});
    tags.ExportAssets({{RigOuterId, "Outer"}});
    tags.FrameLabel("start");
    PlaceLayout a;
    a.CharacterId = RigOuterId;
    a.Depth = 1;
    a.Name = "a";
    tags.Place(a, false);
    tags.DoAction({0x07, 0x00}); // stop
    tags.ShowFrame();
    tags.FrameLabel("end");
    tags.ShowFrame().End();
    MovieLayout layout;
    layout.Version = version;
    layout.FrameCount = 2;
    return BuildMovie(layout, tags.Data);
}

// A definition loaded from bytes and its movie started at level 0.
class MovieRig
{
public:
    // Compressed files (the corpus's) are read through the loader's zlib state.
    MovieRig() : Zlib(MakeZlib()), TheLoader(nullptr, Zlib.GetPtr())
    {
        TheLog.Adopt(new RecordingLog);
        TheLoader.SetLog(TheLog.GetPtr());
        Support.Adopt(new RigAS2Support);
        Support->Gc = &Gc;
        TheLoader.SetState(State_AS2Support, Support.GetPtr());
        States.Adopt(new LoadStates(TheLoader.GetLoaderImpl()));
    }
    ~MovieRig()
    {
        if (Movie)
        {
            Movie->CachedLog.Clear();
            Movie->Release();
        }
        Gc.Collect(nullptr);
        Def.Clear();
        Support->Strings.Clear();
        Support->Context.Clear();
        States.Clear();
        Support.Clear();
    }
    MovieRig(const MovieRig&) = delete;
    MovieRig& operator=(const MovieRig&) = delete;

    // False when the bytes make no definition or no movie with a level 0.
    bool Start(const std::vector<uint8_t>& bytes)
    {
        Def.Adopt(TheLoader.GetLoaderImpl()->CreateMovieFromMemory(
            States.GetPtr(), bytes.data(), uint32_t(bytes.size()), Loader::LoadWaitCompletion));
        if (!Def) return false;
        Movie = static_cast<MovieImpl*>(Def->CreateInstance(MemoryParams(), false, nullptr, nullptr));
        if (!Movie) return false;
        Movie->SetLog(TheLog.GetPtr());
        Root = Support->LastRoot;
        return Root && Root->GetLevelClip(0);
    }
    DisplayObject* Level0() const { return Root->GetLevelClip(0); }
    ASString Str(const char* text) { return Root->GetStringManager()->CreateString(text); }
    // Every message of the loader and the movie, in order.
    bool Logged(const std::string& text) const
    {
        for (const RecordingLog::Entry& e : TheLog->Entries)
            if (e.Text == text) return true;
        return false;
    }

    static Ptr<ZlibSupport> MakeZlib()
    {
        Ptr<ZlibSupport> zlib;
        zlib.Adopt(new ZlibSupport());
        return zlib;
    }

    RefCountCollector Gc;
    Ptr<RecordingLog> TheLog;
    Ptr<ZlibSupport> Zlib;
    Loader TheLoader;
    Ptr<RigAS2Support> Support;
    Ptr<LoadStates> States;
    Ptr<MovieDef> Def;
    MovieImpl* Movie = nullptr;
    RigScriptRoot* Root = nullptr;
};

} // namespace LsTest::AS2
