#include "fx/as3/MovieRoot.h"

#include "fx/ASString.h"
#include "fx/as3/AS3SupportImpl.h"
#include "fx/as3/AbcTags.h"
#include "fx/as3/AvmBitmap.h"
#include "fx/as3/AvmButtonBinding.h"
#include "fx/as3/AvmDisplayObj.h"
#include "fx/as3/AvmShape.h"
#include "fx/as3/AvmSpriteBinding.h"
#include "fx/as3/AvmStage.h"
#include "fx/as3/AvmVideo.h"
#include "fx/as3/IntervalTimer.h"
#include "fx/as3/ScriptObjectInterface.h"
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/Global.h"
#include "fx/as3/classes/flash/display/LoaderInfo.h"
#include "fx/as3/classes/flash/display/MovieClip.h"
#include "fx/as3/classes/flash/events/ContentVM.h"
#include "fx/as3/classes/flash/events/EventDispatcher.h"
#include "fx/as3/vm/AbcFile.h"
#include "fx/as3/vm/AppDomain.h"
#include "fx/as3/vm/Class.h"
#include "fx/as3/vm/Namespace.h"
#include "fx/as3/vm/Object.h"
#include "fx/as3/vm/RefCountCollector.h"
#include "fx/as3/vm/ScriptClasses.h"
#include "fx/as3/vm/StringManager.h"
#include "fx/as3/vm/VMAbcFile.h"
#include "fx/core/Sprite.h"
#include "fx/load/ButtonDef.h"
#include "fx/load/ImageResource.h"
#include "fx/load/MovieData.h"
#include "fx/load/MovieDef.h"
#include "fx/load/SpriteDef.h"
#include "fx/load/States.h"
#include "kernel/Log.h"
#include "render/tree/TreeNode.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

namespace Lodestone::Fx::AS3
{

namespace
{

// Builtin kinds of the display classes (DisplayObject to Loader).
constexpr int32_t FirstDisplayKind = 24;
constexpr int32_t LastDisplayKind = 35;

bool IsDisplayClass(const ClassTraits& traits)
{
    for (const Traits* t = &traits.GetInstanceTraits(); t; t = t->GetParent())
        if (t->GetBuiltinKind() >= FirstDisplayKind && t->GetBuiltinKind() <= LastDisplayKind) return true;
    return false;
}

} // namespace

// ---- Root nodes

AbcRootNode::~AbcRootNode()
{
    ReleaseAbcFiles();
}

void AbcRootNode::AddAbcFile(VMAbcFile* file)
{
    if (!file) return;
    for (VMAbcFile* f : AbcFiles)
        if (f == file) return;
    if (AbcFiles.PushBack(file)) file->AddRef();
}

void AbcRootNode::ReleaseAbcFiles()
{
    for (uint64_t i = AbcFiles.GetSize(); i-- > 0;)
    {
        VMAbcFile* f = AbcFiles[i];
        AbcFiles[i] = nullptr;
        if (f) f->Release();
    }
    AbcFiles.Clear();
}

// ---- Broadcast registry

BroadcastRegistry::List* BroadcastRegistry::Find(uint32_t eventId)
{
    for (List& l : Lists)
        if (l.EventId == eventId) return &l;
    return nullptr;
}

bool BroadcastRegistry::Add(uint32_t eventId, DisplayObject* object)
{
    if (!object) return false;
    List* list = Find(eventId);
    if (!list)
    {
        Lists.emplace_back();
        list = &Lists.back();
        list->EventId = eventId;
    }
    for (WeakPtr<DisplayObject>& w : list->Objects)
        if (w.GetPtr().GetPtr() == object) return true;
    list->Objects.emplace_back(object);
    return true;
}

void BroadcastRegistry::Remove(uint32_t eventId, const DisplayObject* object)
{
    List* list = Find(eventId);
    if (!list) return;
    for (auto it = list->Objects.begin(); it != list->Objects.end(); ++it)
        if (it->GetPtr().GetPtr() == object)
        {
            list->Objects.erase(it);
            return;
        }
}

uint64_t BroadcastRegistry::GetCount(uint32_t eventId) const
{
    for (const List& l : Lists)
        if (l.EventId == eventId) return l.Objects.size();
    return 0;
}

// ---- Construction

MovieRoot::MovieRoot(MemoryContextImpl* context, MovieImpl* movie, AS3SupportImpl* support)
    : ScriptRoot(movie, Version_AS3), Queue(movie->GetHeap())
{
    pSupport.SetPtr(support);
    pMemContext.SetPtr(context);
    EngineCode = support ? support->GetScriptEngineCode() : uint8_t(AS3Support::ScriptEngineCode);
    movie->SetScriptRoot(this);
    if (!movie->ObjectInterface) movie->ObjectInterface = new ScriptObjectInterface(movie);
    movie->SetKeyboardListener(this);
    movie->Flags |= (1u << 22) | (1u << 28);
    movie->Flags &= ~((1u << 23) | (1u << 29));
}

MovieRoot::~MovieRoot()
{
    // Without a Shutdown first the definitions would keep a listener that no longer exists.
    DetachDefinitionPins();
    Sockets.Clear();
    Devices.Clear();
    Broadcasts.Clear();
    Queue.Clear();
    if (pStage)
        if (AvmStageBinding* binding = pStage->GetStageBinding()) binding->ReleaseAS3Obj();
    pStage.Clear();
    MainTimelineObject = nullptr;
    ClearMovieTimers();
    ReleaseVM();
}

void MovieRoot::ReleaseHostState()
{
    ExternalCallbacks.Clear();
    ExternalRetVal = Value();
    ReadStrings.clear();
    ReadWideText.Clear();
    for (TokenName& token : TokenNames)
        token = TokenName();
}

void MovieRoot::ReleaseVM()
{
    ReleaseHostState();
    KeptFiles.Clear();
    if (!pVM) return;
    // The machine's last collection must run: a suspension left by scripts ends with the machine.
    if (RefCountCollector* collector = GetCollector())
        while (collector->GetSuspendCount())
            collector->Resume();
    if (pVM->IsException()) pVM->ClearException();
    if (auto* global = static_cast<Classes::GlobalObjectImpl*>(pVM->GetGlobalObject()))
        global->SetMovieServices(nullptr);
    // Made by Init as the movie's machine.
    if (OwnsVM) delete static_cast<ContentVM*>(pVM);
    pVM = nullptr;
    VideoClassesRegistered = false;
    GeomClasses.fill(nullptr);
    delete pStrings;
    pStrings = nullptr;
    OwnsVM = 0;
}

RefCountCollector* MovieRoot::GetCollector() const
{
    return pMemContext ? pMemContext->GetCollector() : nullptr;
}

bool MovieRoot::Init()
{
    if (pVM) return true;
    if (!pMemContext) return false;
    Ptr<ActionControl> control = pMovie->GetTypedState<ActionControl>(State_ActionControl);
    SetVerbose(control && (control->GetActionFlags() & 1));
    pStrings = new StringManager(pMemContext->GetStringManager());
    pVM = new ContentVM(pMovie->GetHeap(), this, pStrings, GetCollector(), Classes::GetCoreClassTable());
    OwnsVM = 1;
    if (auto* global = static_cast<Classes::GlobalObjectImpl*>(pVM->GetGlobalObject()))
        global->SetMovieServices(this);
    RegisterVideoClasses();
    // The geometry classes the movie's own constructions use are built now, once.
    for (size_t i = 0; i < GeomClasses.size(); ++i)
    {
        GeomClasses[i] = pVM->GetClassTraitsByName(
            pVM->GetStringManager().CreateConstString(GeomClassNames[i]), *pVM->GetUserAppDomain());
        if (pVM->IsException()) pVM->ClearException();
    }
    return true;
}

// ---- ABC blocks

bool MovieRoot::ExecuteAbc(AbcDataBuffer* buffer, Sprite* sprite)
{
    const uint32_t index = ExecutedBlocks + FailedBlocks;
    String why;
    const bool done = LoadAbc(buffer, sprite, why);
    // A block whose script raised, or whose class error was reported, did run.
    const bool ran = done || !why.GetSize();
    ++(ran ? ExecutedBlocks : FailedBlocks);
    if (!ran && !FirstFailure.GetSize())
    {
        char number[16];
        std::snprintf(number, sizeof(number), "%u", index);
        const std::string text = std::string("ABC block ") + number + " " + why.ToCStr();
        FirstFailure = String(text.c_str());
    }
    if (ran && !(buffer->Flags & DoABC_LazyInitialize)) ++EagerBlocks;
    return done;
}

bool MovieRoot::HasInitialisedScript() const
{
    if (!pVM) return false;
    const ArrayLH<VMAbcFile*>& files = pVM->GetLoadedFileList();
    for (uint64_t i = 0; i < files.GetSize(); ++i)
        for (uint64_t j = 0; j < files[i]->GetScriptCount(); ++j)
            if (files[i]->GetScript(j).IsInitialized()) return true;
    return false;
}

bool MovieRoot::LoadAbc(AbcDataBuffer* buffer, Sprite* sprite, String& why)
{
    why = "not loaded: no machine";
    if (!buffer || !sprite || !Init()) return false;
    String key = buffer->Source;
    if (buffer->Name.GetSize())
        key = String(key.ToCStr(), "[", (std::string(buffer->Name.ToCStr()) + "]").c_str());
    // Every binding of this movie lives in the machine's user domain.
    VMAppDomain& domain = *pVM->GetUserAppDomain();
    SPtr<VMAbcFile> file = pVM->FindLoadedAbcFile(key.ToCStr(), key.GetSize(), domain);
    if (!file)
    {
        Ptr<MovieAbcFile> abc;
        abc.Adopt(new MovieAbcFile(sprite->GetResourceMovieDef(), buffer));
        if (!abc) return false;
        abc->SetName(key);
        if (!abc->Read(buffer->GetData(), buffer->Length))
        {
            char offset[16];
            std::snprintf(offset, sizeof(offset), "%u", abc->GetErrorOffset());
            const std::string text = std::string("refused: ") +
                                     (abc->GetErrorReason() ? abc->GetErrorReason() : "") + " at " + offset;
            why = String(text.c_str());
            return false;
        }
        // A block without the lazy mark runs its entry script as it loads: a movie whose main
        // timeline names no class would otherwise never run it.
        const bool runInit = !(buffer->Flags & DoABC_LazyInitialize);
        bool reported = false;
        file = pVM->LoadFile(*abc, domain, runInit, &reported);
        if (ReportException(sprite) || (!file && reported))
        {
            why.Clear();
            return false;
        }
        if (!file)
        {
            why = "not loaded: its classes exist already";
            return false;
        }
    }
    if (auto* node = static_cast<AbcRootNode*>(DisplayObjContainer::FindMovieDefRootNode(sprite)))
        node->AddAbcFile(file.GetPtr());
    else
        KeptFiles.PushBack(file); // no loaded movie above: the file lives as long as the machine
    return true;
}

void MovieRoot::ExecuteFrameActionsOnce(Sprite* sprite, uint32_t frame)
{
    if (!sprite) return;
    if (AvmDisplayObj* binding = sprite->GetBinding())
        if (AvmSprite* view = binding->ToAvmSprite())
        {
            view->ExecuteInitActions(frame);
            return;
        }
    const TimelineDef* def = static_cast<const TimelineDef*>(sprite->GetCharacterDef());
    FrameTagList tags;
    if (!def || !def->GetInitActionTags(frame, &tags)) return;
    for (uint32_t i = 0; i < tags.TagCount; ++i)
        tags.pTagArray[i]->Execute(sprite);
}

// ---- Output and errors

void MovieRoot::Output(int level, const char* text, size_t size)
{
    // The movie's log, or the process's when the movie has none of its own.
    Ptr<Log> log = pMovie->GetLog();
    if (!log) return;
    uint32_t id = Log_Trace;
    if (level == 1)
        id = Log_Error;
    else if (level == 2)
        id = Log_Warning;
    else if (level == 3)
        id = Log_Kind3;
    const bool newline = level != 0 && (size == 0 || text[size - 1] != '\n');
    // "%.*s" stops at a NUL: each NUL goes as a character of its own, so the whole text and its
    // line end arrive.
    const char* end = text + size;
    for (const char* nul;
         text < end && (nul = static_cast<const char*>(std::memchr(text, 0, size_t(end - text))));)
    {
        log->LogMessageById(LogMessageId(id), "%.*s%c", int(nul - text), text, 0);
        text = nul + 1;
    }
    log->LogMessageById(LogMessageId(id), newline ? "%.*s\n" : "%.*s", int(end - text), text);
}

bool MovieRoot::ReportException(DisplayObject* object)
{
    if (!pVM || !pVM->IsException()) return false;
    const Value thrown = pVM->GetExceptionValue();
    pVM->ClearException();
    pVM->OutputError(thrown);
    if (pVM->IsException()) pVM->ClearException();
    if (object) object->DisplayFlags |= ScriptErrorFlag;
    return true;
}

// ---- Stage and main timeline

bool MovieRoot::GetSymbolClassName(MovieDef* definition, uint32_t characterId, String* out)
{
    return definition && definition->GetContent()->GetSymbolClass(characterId, out);
}

DisplayObject* MovieRoot::GetStage()
{
    return pStage.GetPtr();
}

namespace
{

// A new LoaderInfo for a display object's script object, when the class resolves.
void GiveLoaderInfo(VM& vm, Object* object)
{
    auto* display = dynamic_cast<instance::DisplayObject*>(object);
    if (!display || display->HasLoaderInfo()) return;
    SPtr<Object> info;
    if (vm.ConstructInstanceByName(info, vm.GetStringManager().CreateConstString("flash.display.LoaderInfo"),
                                   0, nullptr))
        display->SetLoaderInfo(info.GetPtr());
    if (vm.IsException()) vm.ClearException();
}

} // namespace

AvmStage* MovieRoot::CreateStage(MovieDef* definition)
{
    pStage.Adopt(new (pMovie->GetHeap()) AvmStage(definition, this));
    if (!pStage) return nullptr;
    AddEventEntry(Level_Pin, pStage.GetPtr(), Event_Pin);
    // The Stage's script object: made once, held by its binding for the movie's life.
    if (AvmStageBinding* binding = pStage->GetStageBinding(); binding && pVM && binding->CreateASInstance())
    {
        GiveLoaderInfo(*pVM, binding->GetAS3Obj());
        binding->CallConstructor(true);
        ReportException(pStage.GetPtr());
    }
    return pStage.GetPtr();
}

void MovieRoot::ReleaseStage()
{
    if (!pStage) return;
    if (AvmStageBinding* binding = pStage->GetStageBinding()) binding->ReleaseAS3Obj();
    pStage->ForceShutdown();
    pStage.Clear();
}

namespace
{

// The definition whose code defines the class of traits; null for a native class.
MovieDef* DefiningMovieOf(const Traits& traits)
{
    auto* file = static_cast<VMAbcFile*>(traits.GetCodeFile());
    const auto* abc = file ? dynamic_cast<const MovieAbcFile*>(&file->GetAbcFile()) : nullptr;
    return abc ? static_cast<MovieDef*>(abc->GetMovieDef()) : nullptr;
}

MovieDef* DefiningMovie(Object& instance)
{
    return DefiningMovieOf(instance.GetTraits());
}

// The image symbol bound to the class of instance, else to its nearest script-defined ancestor's.
CharacterCreateRecord FindBitmapSymbol(Object& instance)
{
    for (const Traits* t = &instance.GetTraits(); t; t = t->GetParent())
    {
        MovieDef* def = DefiningMovieOf(*t);
        if (!def) break;
        uint32_t id = 0;
        const String name(t->GetQualifiedName(true).ToCStr());
        if (!def->GetContent() || !def->GetContent()->FindSymbolOfClass(name, &id) || id == 0) continue;
        const CharacterCreateRecord info = def->GetCharacterCreateInfo(id);
        if (IsImageResource(info.pResource)) return info;
    }
    return {};
}

// The character of def whose symbol class is className, when its definition has the type code.
bool FindClassSymbol(MovieDef* def, const String& className, uint32_t typeCode, CharacterCreateRecord& out)
{
    uint32_t id = 0;
    if (!def || !def->GetContent() || !def->GetContent()->FindSymbolOfClass(className, &id) || id == 0)
        return false;
    const CharacterCreateRecord info = def->GetCharacterCreateInfo(id);
    if (!info.pCharacterDef || info.pCharacterDef->GetResourceTypeCode() != typeCode) return false;
    out = info;
    return true;
}

struct SymbolSearch
{
    String ClassName;
    uint32_t TypeCode = 0;
    CharacterCreateRecord Found;
};

} // namespace

Fx::DisplayObject* MovieRoot::CreateDisplayObjectFor(Object& instance, DisplayHost::Kind kind)
{
    MovieDef* def = pMovie->GetMovieDef();
    if (!def || !pSupport) return nullptr;
    Ptr<DisplayObject> made;
    if (kind == DisplayHost::Kind::Shape)
        made.Adopt(new (pMovie->GetHeap()) AvmShape(nullptr, this, nullptr, ScriptShapeId));
    else if (kind == DisplayHost::Kind::Bitmap)
    {
        const CharacterCreateRecord symbol = FindBitmapSymbol(instance);
        made.Adopt(new (pMovie->GetHeap())
                       AvmBitmap(symbol.pResourceDef, symbol.pResource, this, nullptr, ScriptSpriteId));
    }
    else if (kind == DisplayHost::Kind::TextField)
    {
        // The built-in edit-text definition of the movie whose code defines the class, so fonts by
        // name resolve in that movie; the root's when the class is native.
        MovieDef* source = DefiningMovie(instance);
        CharacterCreateRecord info;
        if (source) info = source->GetCharacterCreateInfo(MovieDataContent::Id_EmptyEditText);
        if (!info.pCharacterDef) info = def->GetCharacterCreateInfo(MovieDataContent::Id_EmptyEditText);
        if (!info.pCharacterDef) return nullptr;
        made.Adopt(pSupport->CreateCharacterInstance(pMovie, info, nullptr, ScriptSpriteId,
                                                     AS3SupportImpl::Type_TextField));
    }
    else
    {
        // The class's library symbol of the kind, else the movie's built-in empty definition.
        const bool button = kind == DisplayHost::Kind::Button, video = kind == DisplayHost::Kind::Video;
        SymbolSearch search;
        search.ClassName = String(instance.GetTraits().GetQualifiedName(true).ToCStr());
        search.TypeCode = button  ? ButtonDef::TypeCode
                          : video ? uint32_t(Video::VideoCharacterDef::TypeCode)
                                  : SpriteDef::TypeCode;
        // The class's own movie first, then every loaded movie in order.
        if (!FindClassSymbol(DefiningMovie(instance), search.ClassName, search.TypeCode, search.Found))
            FindInLoadedMovies(
                instance,
                [](Object&, MovieDef* loaded, void* data)
                {
                    auto* s = static_cast<SymbolSearch*>(data);
                    return FindClassSymbol(loaded, s->ClassName, s->TypeCode, s->Found);
                },
                &search);
        CharacterCreateRecord info = search.Found;
        if (!info.pCharacterDef)
            info = def->GetCharacterCreateInfo(button  ? MovieDataContent::Id_EmptyButton
                                               : video ? MovieDataContent::Id_EmptyVideo
                                                       : MovieDataContent::Id_EmptySprite);
        const uint32_t type = button                                 ? AS3SupportImpl::Type_Button
                              : video                                ? AS3SupportImpl::Type_Video
                              : kind == DisplayHost::Kind::MovieClip ? AS3SupportImpl::Type_Sprite
                                                                     : AS3SupportImpl::Type_EmptySprite;
        made.Adopt(pSupport->CreateCharacterInstance(pMovie, info, nullptr, ScriptSpriteId, type));
    }
    AvmDisplayObjBinding* binding = AvmDisplayObjBinding::Of(made.GetPtr());
    if (!binding || !binding->BindScriptObject(instance)) return nullptr;
    // A button builds its state sprites from its definition's records.
    if (auto* button = dynamic_cast<AvmButtonBinding*>(binding)) button->Notify();
    made->AddRef();
    return made.GetPtr();
}

namespace
{
AvmSpriteBinding* SpriteBindingOf(Fx::DisplayObject* sprite)
{
    return dynamic_cast<AvmSpriteBinding*>(AvmDisplayObjBinding::Of(sprite));
}
} // namespace

bool MovieRoot::GetButtonMode(Fx::DisplayObject* sprite)
{
    AvmSpriteBinding* binding = SpriteBindingOf(sprite);
    return binding && binding->GetButtonMode();
}

void MovieRoot::SetButtonMode(Fx::DisplayObject* sprite, bool on)
{
    if (AvmSpriteBinding* binding = SpriteBindingOf(sprite)) binding->SetButtonMode(on);
}

void MovieRoot::SetFrameScriptDue(Fx::DisplayObject* sprite)
{
    if (AvmSpriteBinding* binding = SpriteBindingOf(sprite))
        binding->SetFrameScriptsPresent();
    else if (sprite && (sprite->Flags & DisplayObjectBase::Flag_Sprite))
        sprite->Flags |= DisplayObjectBase::Flag_FrameScriptPending;
}

void MovieRoot::SetButtonState(Fx::DisplayObject* button, unsigned index, Fx::DisplayObject* content)
{
    if (auto* binding = dynamic_cast<AvmButtonBinding*>(AvmDisplayObjBinding::Of(button)))
        binding->SetButtonStateObject(index, content);
}

void MovieRoot::RunJumpActions()
{
    // The clips whose frame changed have their scripts due; as in the frame pass, every object on
    // the play list hears the next enterFrame.
    for (InteractiveObject* o = pMovie->PlayListHead; o; o = o->PlayNext)
    {
        if (AvmDisplayObjBinding* binding = AvmDisplayObjBinding::Of(o)) binding->ArmEnterFrame();
        if (o->Flags & DisplayObjectBase::Flag_Sprite) TakeFrameScript(static_cast<Sprite*>(o), false);
    }
    if (InJumpRun) return;
    InJumpRun = true;
    ExecuteActionQueue(Level_Pin);
    ExecuteActionQueue(1);
    ExecuteActionQueue(Level_Frame);
    InJumpRun = false;
}

// Video and NetStream exist only where a video state with script support is installed; a machine
// made before the movie had its states learns them when the movie starts.
void MovieRoot::RegisterVideoClasses()
{
    if (VideoClassesRegistered || !pVM) return;
    if (Video::VideoAS3Support* video = Video::VideoAS3Support::Of(pMovie->GetVideo().GetPtr()))
    {
        video->RegisterClasses(*pVM);
        VideoClassesRegistered = true;
    }
}

bool MovieRoot::StartMovie(MovieDef* definition)
{
    if (!definition || !Init()) return false;
    AvmStage* stage = CreateStage(definition);
    if (!stage) return false;
    if (!pMovie->SetLevelMovie(0, stage)) return false;
    // The movie reaches its definition's states from here on.
    RegisterVideoClasses();
    // The Stage's node is the one the movie's render tree shows.
    if (Render::TreeNode* node = stage->GetRenderNode(); node && !node->GetParent() && pMovie->RenderRoot)
        pMovie->RenderRoot->Insert(0, node);
    ApplyPendingVariables(stage);
    return true;
}

Object* MovieRoot::GetScriptObjectOf(DisplayObjectBase* object)
{
    if (AvmDisplayObjBinding* binding = AvmDisplayObjBinding::Of(object))
        if (Object* bound = binding->GetAS3Obj()) return bound;
    // A main timeline without a binding keeps its object here.
    if (pStage && object && object == pStage->GetRootChild()) return MainTimelineObject.GetPtr();
    return nullptr;
}

void MovieRoot::StartMainTimeline(AvmStage* stage)
{
    MovieDef* def = stage ? stage->GetResourceMovieDef() : nullptr;
    if (!def || !pSupport || !Init()) return;
    CharacterCreateRecord info;
    info.pCharacterDef = def->GetMovieData();
    info.pResourceDef = def;
    Ptr<DisplayObject> made;
    made.Adopt(pSupport->CreateCharacterInstance(pMovie, info, stage, 0, AS3SupportImpl::Type_Sprite));
    if (!made || !(made->Flags & DisplayObjectBase::Flag_Sprite)) return;
    auto* root = static_cast<Sprite*>(made.GetPtr());
    // The main timeline plays its frames whatever its document class.
    root->Flags |= DisplayObjectBase::Flag_MovieClip;
    // The main timeline is a loaded movie's root: its blocks stay with its node.
    root->AddMovieDefRootNode(false);
    root->SetName(pMemContext->GetStringManager()->CreateString("root1"));
    root->DisplayFlags &= ~DisplayObject::DFlag_DefaultName;
    // The main timeline counts as placed by a timeline: its name stays.
    root->DisplayFlags |= AvmDisplayObjBinding::DFlag_PlacedByTimeline;
    stage->SetRootChild(root);
    stage->SetFieldOfView(AvmStage::RootFieldOfView);
    root->SetFieldOfView(AvmStage::RootFieldOfView);
    stage->GetDisplayList().AddEntryAtIndex(stage, 0, root);
    // Prepended: the root (and what it places after itself) advances ahead of the Stage's pulse,
    // whose pass then queues the scripts their new frames made due.
    if (!root->IsInPlayList()) root->AddToPlayList();
    root->ModifyOptimizedPlayList();

    // Frame 0's blocks define the class the root is made of: they load before the class is looked up.
    ExecuteFrameActionsOnce(root, 0);

    String className;
    const bool named = def->GetContent()->GetSymbolClass(0, &className);
    Value self;
    AvmDisplayObjBinding* binding = AvmDisplayObjBinding::Of(root);
    if (named)
        ConstructMainClass(className, root, binding, self);
    else
    {
        // Without a class of its own the main timeline is a plain MovieClip.
        MainState = MainClassState::Plain;
        if (binding)
        {
            if (binding->CreateASInstance())
            {
                GiveLoaderInfo(*pVM, binding->GetAS3Obj());
                binding->CallConstructor(true);
            }
        }
        else if (Class* clip = pVM->GetClassTraitsByName(pStrings->CreateString("flash.display.MovieClip"),
                                                         *pVM->GetUserAppDomain()))
            clip->Construct(self, 0, nullptr, true);
        ReportException(root);
    }
    if (self.IsObject() && self.GetObject()) MainTimelineObject = static_cast<Object*>(self.GetObject());
    if (binding && binding->GetAS3Obj()) MainTimelineObject = binding->GetAS3Obj();

    root->ExecuteFirstFrame();
    ExecuteActionQueue(0);
    ExecuteActionQueue(1);
    RunPendingFrames();
    // The root joined the stage before it had a script object: its own listeners hear "added" and
    // "addedToStage" now, before its first frame script; its children heard theirs when placed.
    if (binding && binding->GetAS3Obj()) binding->OnAdded(true);
    MainTimelineStarted = true;
    // The first frame ends as every later one does: frameConstructed, the frame scripts still due
    // (a goto in a constructor may have run some already), exitFrame.
    RunFrameScriptPass(nullptr);
    ExecuteActionQueue(Level_Frame);
}

void MovieRoot::ConstructMainClass(const String& name, Sprite* root, AvmDisplayObjBinding* binding,
                                   Value& self)
{
    VM& vm = *pVM;
    // The name is looked up as a script would: the look-up runs the script defining it.
    const Multiname mn = Multiname::FromQualifiedName(vm, pStrings->CreateString(name.ToCStr()));
    PropRef ref;
    ArrayLH<Object*>& globals = vm.GetGlobalObjectList();
    FindScriptProperty(ref, vm, globals.GetSize() ? &globals[0] : nullptr, globals.GetSize(), mn, nullptr);
    MainState = MainClassState::Constructed;
    if (ReportException(root)) return;
    if (!ref.IsFound())
    {
        MainState = MainClassState::NotFound;
        return;
    }
    Value found;
    if (!ref.GetSlotValue(found, vm) || ReportException(root)) return;
    Object* object = found.IsObject() ? static_cast<Object*>(found.GetObject()) : nullptr;
    if (!object || !object->GetTraits().IsClassTraits())
    {
        MainState = MainClassState::NotAClass;
        return;
    }
    auto* cls = static_cast<Class*>(object);
    if (!IsDisplayClass(cls->GetClassTraits()))
    {
        // A display object's script object must be of a display class: storing the object in
        // anything else would write past it. Scripts see the linking error, 2023.
        MainState = MainClassState::NotDisplayClass;
        vm.ThrowTypeError(FormatErrorText(2023, vm));
        ReportException(root);
        return;
    }
    // The binding makes the instance of the class its character names and binds it to the root.
    if (binding)
    {
        if (binding->CreateASInstance())
        {
            GiveLoaderInfo(vm, binding->GetAS3Obj());
            binding->CallConstructor(true);
        }
    }
    else
        cls->Construct(self, 0, nullptr, true);
    ReportException(root);
}

// ---- Action queue

ActionEntry* MovieRoot::AddEventEntry(uint32_t level, DisplayObject* object, uint32_t eventId)
{
    EventId event;
    event.Id = eventId;
    return AddEventEntry(level, object, event);
}

ActionEntry* MovieRoot::AddEventEntry(uint32_t level, DisplayObject* object, const EventId& event)
{
    ActionEntry* e = Queue.AddEntry(level);
    if (e) e->SetEvent(object, event);
    return e;
}

ActionEntry* MovieRoot::QueueCallback(uint32_t level, DisplayObject* object, ActionCallback callback,
                                      RefCountImpl* userObject)
{
    ActionEntry* e = Queue.AddEntry(level);
    if (e) e->SetCallback(object, callback, userObject);
    return e;
}

void MovieRoot::TakeFrameScript(Sprite* sprite, bool always)
{
    if (auto* binding = dynamic_cast<AvmSpriteBinding*>(AvmDisplayObjBinding::Of(sprite)))
    {
        if (!binding->IsFrameScriptDue() && !always) return;
        binding->ClearFrameScriptDue();
    }
    else if (!(sprite->Flags & DisplayObjectBase::Flag_FrameScriptPending) && !always)
        return;
    sprite->Flags &= ~DisplayObjectBase::Flag_FrameScriptPending;
    QueueFrameScript(sprite, sprite->GetCurrentFrame());
}

bool MovieRoot::QueueFrameScript(Sprite* sprite, uint32_t frame)
{
    auto* clip = dynamic_cast<instance::MovieClip*>(GetScriptObjectOf(sprite));
    if (!clip) return false;
    Value script;
    if (!clip->GetFrameScript(frame, script)) return false;
    ActionEntry* e = Queue.AddEntry(Level_Frame);
    if (!e) return false;
    e->SetFunction(sprite, clip, script);
    return true;
}

void MovieRoot::FireEvent(DisplayObject* object, const EventId& event)
{
    switch (event.Id)
    {
    case Event_Pin:
        // The Stage's script object is never unpinned: its binding ignores the pin.
        if (object != pStage.GetPtr()) object->PinScriptObject();
        if (AvmDisplayObj* binding = object->GetBinding(); binding && object != pStage.GetPtr())
            binding->PinAS3Obj();
        break;
    case Event_Removed:
        object->Depth = 0;
        object->OnEventUnload();
        break;
    default:
        if (auto* binding = AvmDisplayObjBinding::Of(object); binding && binding->IsBound())
            binding->FireEvent(event);
        else if (Object* target = GetScriptObjectOf(object))
        {
            SPtr<Object> keep(target);
            DispatchRuntimeEvent(*target, event, object);
        }
        break;
    }
}

void MovieRoot::ExecuteEntry(ActionEntry& entry)
{
    Ptr<DisplayObject> object = entry.pDisplayObject;
    if (!object || (object->Flags & DisplayObjectBase::Flag_Unloaded)) return;
    switch (entry.Kind)
    {
    case ActionEntry::Kind_Event:
        FireEvent(object.GetPtr(), entry.Event);
        break;
    case ActionEntry::Kind_Function:
    {
        if (!pVM) break;
        Value self;
        if (entry.pThis) self.SetObject(entry.pThis.GetPtr());
        Value result;
        if (!pVM->ExecuteValue(entry.Function, self, result, 0, nullptr) || pVM->IsException())
            ReportException(object.GetPtr());
        break;
    }
    case ActionEntry::Kind_Callback:
        if (entry.pCallback) entry.pCallback(&entry, this, object.GetPtr());
        break;
    default:
        break;
    }
}

void MovieRoot::ExecuteActionQueue(uint32_t level)
{
    if (level >= ActionQueue::LevelCount) return;
    ActionQueueIterator it(Queue, level);
    while (ActionEntry* e = it.Next())
        ExecuteEntry(*e);
}

void MovieRoot::ExecuteAllLevels()
{
    for (uint32_t level = 0; level <= Level_Render; ++level)
        ExecuteActionQueue(level);
}

void MovieRoot::RunPendingFrames()
{
    if (!pVM || PendingFrames <= 0) return;
    const unsigned frames = unsigned(PendingFrames);
    PendingFrames = 0;
    PendingFrames = int32_t(pVM->InterpretLoop(frames));
    Sprite* root = pStage ? pStage->GetRootChild() : nullptr;
    ReportException(root);
}

void MovieRoot::RunFrameScriptPass(InteractiveObject* from)
{
    EventId constructed;
    constructed.Id = Event_FrameConstructed;
    Broadcasts.ForEach(Event_FrameConstructed, [&](DisplayObject* o) { o->OnEvent(constructed); });
    (void)from;
    for (InteractiveObject* o = pMovie->PlayListHead; o; o = o->PlayNext)
    {
        if (AvmDisplayObjBinding* binding = AvmDisplayObjBinding::Of(o)) binding->ArmEnterFrame();
        if (o->Flags & DisplayObjectBase::Flag_Sprite) TakeFrameScript(static_cast<Sprite*>(o), false);
    }
    EventId exit;
    exit.Id = Event_ExitFrame;
    Broadcasts.ForEach(Event_ExitFrame, [&](DisplayObject* o) { o->OnEvent(exit); });
    Queue.MoveLevel(Level_Deferred, Level_Frame);
}

void MovieRoot::OnFramePulse(InteractiveObject* pulse)
{
    RunPendingFrames();
    if (pVM && pVM->IsException()) pVM->ClearException();
    ExecuteActionQueue(0);
    ExecuteActionQueue(1);
    RunFrameScriptPass(pulse);
}

void MovieRoot::DoActions()
{
    RunPendingFrames();
    if (pVM && pVM->IsException()) pVM->ClearException();
    ExecuteAllLevels();
    DeliverSocketEvents();
    if (pVM && pVM->IsException()) pVM->ClearException();
}

void MovieRoot::CheckLoadProgress(bool framesAdvanced)
{
    if (!(LoadProgress & Load_Finished))
    {
        Sprite* root = pStage ? pStage->GetRootChild() : nullptr;
        auto* display = dynamic_cast<instance::DisplayObject*>(root ? GetScriptObjectOf(root) : nullptr);
        auto* info = display ? dynamic_cast<instance::LoaderInfo*>(display->GetLoaderInfo()) : nullptr;
        SPtr<Object> keep(info);
        // The first check makes the main timeline its LoaderInfo's content and sends "init".
        if (info && !(LoadProgress & Load_InitSent))
        {
            info->DispatchInitEvent(root);
            ReportException(root);
        }
        LoadProgress |= Load_InitSent;
        MovieDef* def = pMovie->GetMovieDef();
        const bool loading = def && def->GetLoadingFrame() < def->GetFrameCount();
        if (info && def && (framesAdvanced || !loading))
        {
            const MovieBinding* binding = def->GetBinding();
            const MovieDataContent* content = def->GetContent();
            const uint32_t loaded = binding ? binding->GetBytesLoaded() : 0;
            info->DispatchProgressEvent(loaded, content ? content->GetHeader().FileLength : loaded);
            ReportException(root);
        }
        if (!loading)
        {
            LoadProgress |= Load_Finished;
            if (info) info->DispatchCompleteEvent();
            ReportException(root);
        }
    }
    if (RenderPending)
    {
        EventId render;
        render.Id = Event_Render;
        Broadcasts.ForEach(Event_Render, [&](DisplayObject* o) { o->OnEvent(render); });
        DoActions();
        RenderPending = 0;
    }
    RefCountCollector* collector = GetCollector();
    if (framesAdvanced && collector)
    {
        collector->RunScheduledRequest(nullptr);
        collector->AdvanceMovieFrame(&CollectorFrames, &CollectorMark, nullptr);
    }
}

// ---- Broadcasts (delivered to scripts by the event classes)

void MovieRoot::BroadcastEnterFrame()
{
    EventId enter;
    enter.Id = Event_EnterFrame;
    Broadcasts.ForEach(Event_EnterFrame, [&](DisplayObject* o) { o->OnEvent(enter); });
}

void MovieRoot::BroadcastActivate(bool active)
{
    EventId event;
    event.Id = active ? Id_Activate : Id_Deactivate;
    Broadcasts.ForEach(event.Id,
                       [&](DisplayObject* o)
                       {
                           if (Object* target = GetScriptObjectOf(o))
                           {
                               SPtr<Object> keep(target);
                               DispatchRuntimeEvent(*target, event, o);
                           }
                       });
}

void MovieRoot::BroadcastResize()
{
    EventId resize;
    resize.Id = Id_Resize;
    Broadcasts.ForEach(Id_Resize, [&](DisplayObject* o) { o->OnEvent(resize); });
}
void MovieRoot::OnMouseEntry(unsigned) {}
void MovieRoot::OnFocusChanged(unsigned) {}
void MovieRoot::ForwardToMovie(InteractiveObject* newFocus, unsigned controller, unsigned method)
{
    pMovie->ChangeFocus(newFocus, controller, method);
}
void MovieRoot::OnKeyDown(InteractiveObject*, const EventRecord& key, uint32_t handledGroups)
{
    DispatchKeyEvent(key, handledGroups);
}

void MovieRoot::OnKeyUp(InteractiveObject*, const EventRecord& key, uint32_t handledGroups)
{
    DispatchKeyEvent(key, handledGroups);
}

void MovieRoot::DispatchKeyEvent(const EventRecord& record, uint32_t handledGroups)
{
    if (!pVM) return;
    // A focus group that already handled the key keeps it from the scripts.
    const unsigned group = pMovie->GetControllerFocusGroup(record.ControllerIndex);
    if ((handledGroups >> group) & 1) return;
    Ptr<InteractiveObject> focused = pMovie->GetFocusedCharacter(record.ControllerIndex);
    DisplayObject* holder = focused ? static_cast<DisplayObject*>(focused.GetPtr()) : pStage.GetPtr();
    Object* object = holder ? GetScriptObjectOf(holder) : nullptr;
    if (!object) return;
    EventId event;
    event.Id = record.EventId;
    event.WcharCode = record.WcharCode;
    event.KeyCode = record.KeyCode;
    event.AsciiCode = record.AsciiCode;
    event.ControllerIndex = record.ControllerIndex;
    event.Modifiers = record.Modifiers;
    SPtr<Object> keep(object);
    DispatchRuntimeEvent(*object, event, focused.GetPtr());
}

// ---- Event classes

ContentVM* MovieRoot::GetContentVM()
{
    return static_cast<ContentVM*>(pVM);
}

void MovieRoot::OnEnterFrameListenersChanged()
{
    pMovie->Flags |= MovieImpl::Flag_OptAdvListInvalid;
}

bool MovieRoot::GetMouseState(unsigned mouseIndex, MouseSnapshot& out)
{
    if (mouseIndex >= MouseCount) return false;
    MouseState* mouse = pMovie->GetMouseStateAt(mouseIndex);
    if (!mouse) return false;
    out.X = mouse->X;
    out.Y = mouse->Y;
    out.Buttons = mouse->Buttons;
    out.PreviousButtons = mouse->PrevButtons;
    out.WheelDelta = mouse->WheelDelta;
    return true;
}

namespace
{

BuiltinType BindingEventType(BindingEvent event)
{
    switch (event)
    {
    case BindingEvent::Added:
        return Builtin_added;
    case BindingEvent::AddedToStage:
        return Builtin_addedToStage;
    case BindingEvent::Removed:
        return Builtin_removed;
    case BindingEvent::RemovedFromStage:
        return Builtin_removedFromStage;
    }
    return Builtin_empty_;
}

bool BindingEventBubbles(BindingEvent event)
{
    return event == BindingEvent::Added || event == BindingEvent::Removed;
}

} // namespace

bool MovieRoot::HasEventListener(Object& target, BindingEvent event)
{
    auto* d = ObjectCast<instance::EventDispatcher>(&target);
    if (!d || !pVM) return false;
    // The machine keeps these names made: a list change does not look them up.
    const ASString& type = pVM->GetStringManager().GetBuiltin(BindingEventType(event));
    // Ancestors hear every event in their capture phase; only bubbling ones in their bubble phase.
    return d->HasEventHandlerOnPath(type, true) ||
           (BindingEventBubbles(event) ? d->HasEventHandlerOnPath(type, false)
                                       : d->HasEventHandler(type, false));
}

bool MovieRoot::HasButtonEventListeners(Object& target)
{
    auto* d = ObjectCast<instance::EventDispatcher>(&target);
    return d && d->HasButtonEventListeners();
}

bool MovieRoot::DispatchEvent(Object& target, BindingEvent event, DisplayObject* object)
{
    auto* d = ObjectCast<instance::EventDispatcher>(&target);
    if (!d || !pVM) return true;
    // Nobody on the way listens: no event to make.
    if (!HasEventListener(target, event)) return true;
    const ASString& type = pVM->GetStringManager().GetBuiltin(BindingEventType(event));
    SPtr<instance::Event> made = GetContentVM()->CreateEventObject(type, BindingEventBubbles(event), false);
    if (!made) return true;
    SPtr<Object> keep(&target);
    return d->Dispatch(*made, object);
}

bool MovieRoot::DispatchRuntimeEvent(Object& target, const EventId& event, DisplayObject* object)
{
    auto* d = ObjectCast<instance::EventDispatcher>(&target);
    if (!d || !pVM) return true;
    SPtr<Object> keep(&target);
    // The machine keeps these names made: a broadcast does not look them up once per object.
    auto simple = [&](BuiltinType type)
    { return d->DispatchSimpleEvent(pVM->GetStringManager().GetBuiltin(type), &target, false, object); };
    switch (event.Id)
    {
    case Id_EnterFrame:
        return !d->HasEnterFrameListener() || simple(Builtin_enterFrame);
    case Id_FrameConstructed:
        return !d->HasFrameConstructedListener() || simple(Builtin_frameConstructed);
    case Id_ExitFrame:
        return !d->HasExitFrameListener() || simple(Builtin_exitFrame);
    case Id_Activate:
        return !d->HasActivateListener() || d->DispatchRuntimeEvent(event, object);
    case Id_Deactivate:
        return !d->HasDeactivateListener() || d->DispatchRuntimeEvent(event, object);
    case Id_Render:
        return !d->HasRenderListener() || d->DispatchRuntimeEvent(event, object);
    default:
        return d->DispatchRuntimeEvent(event, object);
    }
}

// ---- Life cycle

void MovieRoot::ResetRoot()
{
    if (Sprite* root = pStage ? pStage->GetRootChild() : nullptr)
    {
        Ptr<Sprite> hold(root);
        root->GetDisplayList().Clear(root);
        root->OnEventUnload();
        root->ForceShutdown();
    }
    ClearMouseRecords();
    pMovie->ReleaseLevelMovie(0);
}

void MovieRoot::Shutdown()
{
    // A movie being destroyed takes its heap along when its machine is the collector's only one: the
    // collections below are left out, and the machine's end collects once, leaving the garbage that
    // holds nothing outside the heap to go with it.
    RefCountCollector* collector = GetCollector();
    if (collector && pVM && (pMovie->Flags2 & MovieImpl::Flag2_Destroying) &&
        collector->GetMachineCount() == 1)
        collector->PlanReleaseWhole();
    const bool collect = !collector || !collector->IsReleaseWholePlanned();
    // Host values (and remembered assignments) still holding this machine's objects are orphaned
    // before the machine goes: a restart must not leave them dangling.
    if (ScriptObjectInterface* objects = GetObjectInterface()) objects->OrphanValues();
    pMovie->ClearPlayList();
    Queue.Clear();
    // The LoaderInfos of the Stage and the main timeline hold the machine's domain: they go now,
    // not when the display objects are last released.
    for (DisplayObject* o : {static_cast<DisplayObject*>(pStage.GetPtr()),
                             static_cast<DisplayObject*>(pStage ? pStage->GetRootChild() : nullptr)})
        if (auto* display = dynamic_cast<instance::DisplayObject*>(o ? GetScriptObjectOf(o) : nullptr))
            display->SetLoaderInfo(nullptr);
    ReleaseStage();
    MainTimelineObject = nullptr;
    if (collect) ForceCollectGarbage(2);
    ReleaseHostState();
    Broadcasts.Clear();
    ClearMouseRecords();
    Devices.Clear();
    Sockets.Clear();
    DetachDefinitionPins();
    ClearMovieTimers();
    for (MovieDefRootNode* node = pMovie->RootDefNodes; node; node = node->pNext)
        static_cast<AbcRootNode*>(node)->ReleaseAbcFiles();
    KeptFiles.Clear();
    if (collect) ForceCollectGarbage(2);
    if (pVM)
    {
        pVM->UnloadAllFiles();
        if (collect) ForceCollectGarbage(2);
    }
    ReleaseVM();
}

// ---- Collector controls

void MovieRoot::ForceCollectGarbage(unsigned kind)
{
    RefCountCollector* collector = GetCollector();
    if (!collector) return;
    const bool noRoot = !pMovie->RenderRoot || (pMovie->Flags2 & MovieImpl::Flag2_ShuttingDown);
    collector->ForceCollectGarbage(int(kind), noRoot, nullptr);
}

void MovieRoot::CollectGarbageNow()
{
    if (RefCountCollector* collector = GetCollector()) collector->CollectNow(nullptr);
}

void MovieRoot::ScheduleGC(unsigned kind)
{
    if (RefCountCollector* collector = GetCollector()) collector->ScheduleCollect(int(kind));
}

void MovieRoot::SuspendGC(bool suspend)
{
    RefCountCollector* collector = GetCollector();
    if (!collector) return;
    // The count saturates at both ends: an unbalanced resume never turns into a long suspension.
    if (suspend)
    {
        if (collector->GetSuspendCount() < 255) collector->Suspend();
    }
    else
        collector->Resume();
}

// ---- Movie services of the root

MemoryContext* MovieRoot::GetMemoryContext() const
{
    return pMemContext.GetPtr();
}

ASStringManager* MovieRoot::GetStringManager() const
{
    return pMemContext ? pMemContext->GetStringManager() : nullptr;
}

MovieDefRootNode* MovieRoot::CreateMovieDefRootNode(MemoryHeap* heap, MovieDef* definition, bool importFlag)
{
    auto* node = new (heap ? heap : pMovie->GetHeap()) AbcRootNode;
    if (!node) return nullptr;
    node->Def = definition;
    node->LoadStatusFixed = importFlag ? 1 : 0;
    return node;
}

DisplayObject* MovieRoot::ResolveCharacter(const ASString&, CharacterHandle*)
{
    return nullptr;
}

DisplayObject* MovieRoot::FindAvmParent(DisplayObject* object)
{
    // The nearest scripted container that is a loaded movie's root.
    for (AvmDisplayObjBinding* b = AvmDisplayObjBinding::Of(object); b;)
    {
        DisplayObject* found = b->FindScriptedAncestor();
        if (!found) break;
        if (found != pStage.GetPtr() && (found->Flags & DisplayObjectBase::Flag_Container) &&
            static_cast<DisplayObjContainer*>(found)->RootDefNode)
            return found;
        b = AvmDisplayObjBinding::Of(found->Parent);
    }
    return pStage ? pStage->GetRootChild() : nullptr;
}

NamedHolder* MovieRoot::CreateNamedHolder(MemoryHeap* heap)
{
    Sprite* root = pStage ? pStage->GetRootChild() : nullptr;
    if (!root) return nullptr;
    const ASString name = root->GetName();
    auto* holder = new (heap ? heap : pMovie->GetHeap()) NamedHolder(String(name.ToCStr(), name.GetSize()));
    if (holder) root->BuildNameTree(holder, heap ? heap : pMovie->GetHeap());
    return holder;
}

// ---- The global object's movie services

uint64_t MovieRoot::GetMovieTime() const
{
    return pMovie->TimeElapsedUs;
}

uint64_t MovieRoot::GetASTimerMs() const
{
    return pMovie->GetASTimerMs();
}

int32_t MovieRoot::AddIntervalTimer(IntervalTimer& timer)
{
    return pMovie->AddIntervalTimer(&timer);
}

void MovieRoot::ClearIntervalTimer(int32_t id)
{
    pMovie->ClearIntervalTimer(id);
}

void MovieRoot::ClearMovieTimers()
{
    // The timers hold script values: they go before the machine does.
    if (!pMovie) return;
    for (Ptr<Fx::IntervalTimer>& t : pMovie->IntervalTimers)
        if (t) t->Clear();
    pMovie->IntervalTimers.Clear();
}

bool MovieRoot::HasFSCommandHandler() const
{
    return bool(pMovie->GetTypedState<FSCommandHandler>(State_FSCommandHandler));
}

void MovieRoot::FSCommand(const char* command, const char* args)
{
    if (Ptr<FSCommandHandler> handler = pMovie->GetTypedState<FSCommandHandler>(State_FSCommandHandler))
        handler->Callback(pMovie, command, args);
}

bool MovieRoot::HasUrlNavigator() const
{
    return bool(pMovie->GetTypedState<UrlNavigator>(State_UrlNavigator));
}

void MovieRoot::NavigateToUrl(const char* url, size_t size)
{
    if (Ptr<UrlNavigator> navigator = pMovie->GetTypedState<UrlNavigator>(State_UrlNavigator))
    {
        String text;
        text.AssignString(url, size);
        navigator->NavigateToUrl(text);
    }
}

void MovieRoot::LogError(const char* text)
{
    if (Ptr<Log> log = pMovie->GetLog()) log->LogMessageById(LogMessageId::ScriptError, "%s\n", text);
}

} // namespace Lodestone::Fx::AS3
