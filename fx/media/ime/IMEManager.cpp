// The IME movie's driver: loading it, its two native functions, the notifications as events, the
// focus rules and the candidate list's font.
#include "fx/media/ime/IMEManager.h"

#include "fx/Movie.h"
#include "fx/as3/AS3SupportImpl.h"
#include "fx/as3/AvmDisplayObjContainerBinding.h"
#include "fx/as3/AvmStage.h"
#include "fx/as3/MovieRoot.h"
#include "fx/as3/ScriptLoadQueue.h"
#include "fx/as3/classes/flash/display/DisplayObject.h"
#include "fx/as3/classes/flash/display/LoaderInfo.h"
#include "fx/as3/classes/flash/events/EventDispatcher.h"
#include "fx/as3/classes/flash/net/URLClasses.h"
#include "fx/as3/classes/lodestone/fx/LodestoneClasses.h"
#include "fx/as3/vm/Object.h"
#include "fx/as3/vm/StringManager.h"
#include "fx/as3/vm/VM.h"
#include "fx/core/MovieImpl.h"
#include "fx/core/Sprite.h"
#include "fx/core/TextField.h"
#include "fx/load/LoadStates.h"
#include "fx/media/IMEState.h"
#include "kernel/MemoryHeap.h"
#include "port/fs/Folders.h"

#include <string>
#include <vector>

namespace Lodestone::Fx
{

// The manager is allocated from the global heap and handed back as a bare pointer.
// IMEState::SetManager is the call that stores it as a counted reference.
IMEManager* AS3SupportImpl::CreateIMEManager()
{
    return new (Memory::GetGlobalHeap()) IMEManager();
}

namespace
{

// Every use of the script engine here goes through this cast. It answers null for a null movie and
// for a script root of another kind, so callers test the result before they touch the VM.
AS3::MovieRoot* ScriptRootOf(MovieImpl* movie)
{
    return movie ? dynamic_cast<AS3::MovieRoot*>(movie->ScriptRoot.GetPtr()) : nullptr;
}

// The type is compared before the static cast, so any other object, and null, comes out as null.
// Callers rely on that to ask "is this a text field" in one step.
TextField* AsTextField(DisplayObject* object)
{
    return object && object->GetType() == DisplayObjectBase::Type_TextField ? static_cast<TextField*>(object)
                                                                              : nullptr;
}

// The name must be a string literal or live as long as one, because the string manager interns it
// without copying.
AS3::Multiname PublicName(AS3::VM& vm, const char* name)
{
    return AS3::Multiname(&vm.GetPublicNamespace(),
                          AS3::Value::ConstructString(vm.GetStringManager().CreateConstString(name)));
}

// A script property read: false when it is missing or the read raised (the exception is dropped).
bool ReadProperty(AS3::VM& vm, AS3::Object* object, const char* name, AS3::Value& out)
{
    if (!object) return false;
    if (object->GetProperty(PublicName(vm, name), out)) return true;
    // A getter that throws leaves its exception pending in the VM. It is cleared here so that a
    // probe for an optional property cannot disturb the script code that runs next.
    if (vm.IsException()) vm.ClearException();
    return false;
}

// The object's dotted path; empty without a binding.
ASString PathOf(AS3::VM& vm, const DisplayObject* object)
{
    ASString path = vm.GetStringManager().CreateEmptyString();
    object->GetAbsolutePath(&path);
    return path;
}

} // namespace

IMEManager::IMEManager()
{
    // The kind of this value doubles as a state: null means no IME movie has arrived yet, and
    // OnIMEMovieLoaded accepts a completion only while it is null.
    IMEMovieRoot.SetNull();
}

IMEManager::~IMEManager() = default;

void IMEManager::DetachMovie()
{
    // Undefined rather than null, so that a load still under way cannot bind its content to a
    // manager whose movie has gone.
    IMEMovieRoot.SetUndefined();
    Movie = nullptr;
}

// Gives the language bar object a callable SendLangBarMessage member. The native handler is
// wrapped as a movie function, converted to a script value and set as a property on the object's
// script side. A null object, or one without a script object, gets nothing.
void IMEManager::InstallLangBarHandler(Ptr<DisplayObject> object)
{
    AS3::MovieRoot* root = ScriptRootOf(Movie);
    if (!root || !root->GetVM()) return;
    AS3::VM& vm = *root->GetVM();
    Value function;
    Movie->CreateFunction(&function, SendLangBarMessageHandler.GetPtr(), nullptr);
    AS3::Value script;
    root->FxValue2ASValue(function, script);
    if (AS3::Object* target = object ? AS3::Classes::ScriptObjectOf(object.GetPtr(), false) : nullptr)
        if (!target->SetProperty(PublicName(vm, "SendLangBarMessage"), script)) AS3::ReportAndClearException(vm);
}

// ---- Notifications

void IMEManager::SetCurrentLanguage(const char* text)
{
    // In each of these notifications the method's name is also the event type, so scripts must
    // listen for exactly that text. The argument travels as the event's Message.
    DispatchIMEEvent(text, "SetCurrentLanguage", StatusWindow);
}
void IMEManager::SetSupportedLanguages(const char* text)
{
    DispatchIMEEvent(text, "SetSupportedLanguages", LanguageBar);
}
void IMEManager::SetSupportedIMENames(const char* text)
{
    DispatchIMEEvent(text, "SetSupportedIMENames", LanguageBar);
}
void IMEManager::SetCurrentInputLanguage(const char* text)
{
    // This goes to the language bar, while the similarly named SetCurrentLanguage goes to the
    // status window; the two are separate events with separate listeners.
    DispatchIMEEvent(text, "SetCurrentInputLanguage", LanguageBar);
}
void IMEManager::SetIMEName(const char* text)
{
    DispatchIMEEvent(text, "SetIMEName", LanguageBar);
}
void IMEManager::SetConversionStatus(const char* text)
{
    DispatchIMEEvent(text, "SetConversionStatus", StatusWindow);
}
void IMEManager::RemoveStatusWindow(const char* text)
{
    DispatchIMEEvent(text, "RemoveStatusWindow", StatusWindow);
}
void IMEManager::DisplayStatusWindow(const char* text)
{
    DispatchIMEEvent(text, "DisplayStatusWindow", StatusWindow);
}

// Builds a lodestone.fx.IMEEventEx and dispatches it on the target's script object. The notice is
// dropped silently when there is no script root, target, dispatcher or listener, so callers may
// send notices before the IME movie has set up its windows.
void IMEManager::DispatchIMEEvent(const char* message, const char* type, DisplayObject* target)
{
    AS3::MovieRoot* root = ScriptRootOf(Movie);
    if (!root || !root->GetVM() || !target) return;
    auto* dispatcher = dynamic_cast<AS3::instance::EventDispatcher*>(AS3::Classes::ScriptObjectOf(target, false));
    if (!dispatcher) return;
    AS3::VM& vm = *root->GetVM();
    AS3::StringManager& strings = vm.GetStringManager();
    // The types are literals: interning them copies nothing, so a notice nobody listens for costs no
    // allocation.
    const ASString typeName = strings.CreateConstString(type);
    if (!dispatcher->HasEventHandler(typeName, false)) return;
    AS3::Value args[3];
    args[0] = AS3::Value::ConstructString(typeName);
    args[1].SetBool(true);
    args[2].SetBool(true);
    AS3::SPtr<AS3::Object> made;
    if (!ConstructByName(vm, "lodestone.fx.IMEEventEx", 3, args, made)) return;
    auto* event = dynamic_cast<AS3::instance::IMEEventEx*>(made.GetPtr());
    if (!event) return;
    // The constructor arguments carry only the type and two flags, so the text is put on the
    // native event object afterwards, and it has to be there before Dispatch runs the listeners.
    event->Message = strings.CreateString(message);
    (void)dispatcher->Dispatch(*event, target);
}

// ---- Calls into the IME movie

bool IMEManager::InvokeIMEMovieMethod(const char* path, Value* result, const Value* args, unsigned count)
{
    // IsObject fails both before the IME movie has loaded and after DetachMovie, so calls made at
    // those times do nothing.
    if (!Movie || !path || !IMEMovieRoot.IsObject()) return false;
    std::vector<std::string> parts;
    for (const char* p = path;;)
    {
        const char* dot = p;
        while (*dot && *dot != '.')
            ++dot;
        // Empty segments are skipped: "a..b" gives a and b, "a." gives a, and "." gives nothing,
        // which the check after the loop turns away.
        if (dot != p) parts.emplace_back(p, dot);
        if (!*dot) break;
        p = dot + 1;
    }
    if (parts.empty()) return false;
    Value current(IMEMovieRoot);
    // All parts but the last are members to walk through, and the last is the method. For "a.b.c"
    // the loop steps from the root to a and then to b, and c is invoked on b. With a single part
    // the loop does not run and the method is invoked on the root itself.
    for (size_t i = 0; i + 1 < parts.size(); ++i)
    {
        Value next;
        if (!current.Interface ||
            !current.Interface->GetMember(current.GetObjectData(), parts[i].c_str(), &next, current.IsDisplayObject()) ||
            !next.IsObject())
            return false;
        current = next;
    }
    if (current.IsObject() && current.Interface)
        (void)current.Interface->Invoke(current.GetObjectData(), result, parts.back().c_str(), args, count,
                                        current.IsDisplayObject());
    return false;
}

// ---- Focus and the candidate list's font

InteractiveObject* IMEManager::HandleFocusChange(MovieImpl* movie, InteractiveObject* oldFocus,
                                                 InteractiveObject* newFocus, InteractiveObject* topmost)
{
    // Without a state, or when the state takes no part in this change, the request passes
    // unaltered, and neither the composition nor the IME switch is touched.
    if (!State || !State->WantsFocusChange(movie, oldFocus, newFocus)) return newFocus;
    // A click on an IME element keeps the focus where it is; the marks count by their presence.
    AS3::MovieRoot* root = ScriptRootOf(movie ? movie : Movie);
    AS3::VM* vm = root ? root->GetVM() : nullptr;
    if (topmost && vm && !IsPathExcluded(PathOf(*vm, topmost).ToCStr()))
    {
        // The marks sit on the element's container, while a click usually hits something inside
        // it, so the parents are searched too. Objects without a script side are passed over and
        // the walk goes on.
        for (DisplayObjectBase* at = topmost; at; at = at->Parent)
        {
            AS3::Object* object = AS3::Classes::ScriptObjectOf(at, false);
            if (!object) continue;
            for (const char* mark : {"IsCandidateList", "IsStatusWindow", "isLanguageBar"})
            {
                AS3::Value ignored;
                if (ReadProperty(*vm, object, mark, ignored)) return oldFocus;
            }
        }
    }
    TextField* newField = AsTextField(newFocus);
    if (newField)
        if (Sprite* imeRoot = GetIMEMovieRoot()) newField->SetIMECandidateListFont(imeRoot);
    if (AsTextField(oldFocus))
    {
        // The composition belongs to the field losing focus, so it is ended before the IME is
        // switched for the next one. Moving between two IME-enabled fields therefore ends the
        // composition but leaves the IME on, since EnableIME ignores a request for the state it is
        // already in.
        State->EndComposition();
        if (!newFocus)
        {
            State->EnableIME(false);
            return nullptr;
        }
    }
    // Focus on anything but an IME-enabled text field, such as a button, switches the IME off.
    State->EnableIME(newField && newField->IsImeEnabled());
    return newFocus;
}

bool IMEManager::IsTextFieldFocused() const
{
    if (!Movie) return false;
    // The counted pointer keeps the focused object alive while the plain field pointer taken from
    // it is used.
    const Ptr<InteractiveObject> focused = Movie->GetFocusedCharacter(0);
    const TextField* field = AsTextField(focused.GetPtr());
    return field && field->IsImeEnabled();
}

void IMEManager::UpdateCandidateListFont()
{
    if (!Movie) return;
    // Declared outside the branch so that its reference lasts until the font has been set. A field
    // recorded in CandidateListTextField takes precedence over the focused one.
    Ptr<InteractiveObject> focused;
    TextField* field = CandidateListTextField;
    if (!field)
    {
        focused = Movie->GetFocusedCharacter(0);
        field = AsTextField(focused.GetPtr());
    }
    if (!field) return;
    if (Sprite* imeRoot = GetIMEMovieRoot()) field->SetIMECandidateListFont(imeRoot);
}

Sprite* IMEManager::GetIMEMovieRoot() const
{
    AS3::MovieRoot* root = ScriptRootOf(Movie);
    if (!root || !IMEMovieRoot.IsDisplayObject()) return nullptr;
    AS3::Value script;
    // The stored root is a movie value, so it is converted to a script value to reach the display
    // object behind it. The sprite flag is tested before the cast, and content that is not a
    // sprite gives null.
    root->FxValue2ASValue(IMEMovieRoot, script);
    DisplayObject* object = AS3::Classes::DisplayObjectOf(script);
    return object && (object->Flags & DisplayObjectBase::Flag_Sprite) ? static_cast<Sprite*>(object) : nullptr;
}

// ---- Loading the IME movie

bool IMEManager::ConstructByName(AS3::VM& vm, const char* className, unsigned argc, const AS3::Value* argv,
                                 AS3::SPtr<AS3::Object>& out)
{
    return vm.ConstructInstanceByName(out, vm.GetStringManager().CreateConstString(className), argc, argv);
}

// Starts the load and returns without waiting; OnIMEMovieLoaded finishes the work. True means a
// load is started, already under way or done.
bool IMEManager::LoadIMEMovie()
{
    if (!Movie) return false;
    if (LoadState != Load_None) return true;
    // The file must exist; the check uses the built URL, the load below the bare path.
    StateBag* bag = State ? State->GetStateBag() : nullptr;
    // The existence check needs a state bag with a file opener. When either is absent it is
    // skipped and the load goes ahead.
    if (bag && bag->GetStateBagImpl())
        if (const Ptr<FileOpener> opener = bag->GetFileOpener())
        {
            Ptr<URLBuilder> builder = bag->GetTypedState<URLBuilder>(State_URLBuilder);
            if (!builder) builder.Adopt(new URLBuilder());
            MovieDef* def = Movie->GetMovieDef();
            const char* fileURL = def ? def->GetFileURL() : nullptr;
            String directory(fileURL ? fileURL : "");
            URLBuilder::ExtractFilePath(&directory);
            String parent;
            // A relative directory is not joined to the current one: the current directory takes
            // its place as the parent.
            if (URLBuilder::IsPathAbsolute(directory.ToCStr()))
                parent = directory;
            else
                parent = port::fs::currentDirectory().c_str();
            String url;
            builder->BuildURL(&url, URLLocationInfo(URLLocationInfo::Location_LoadMovie, IMEMoviePath, parent));
            // A modify time of -1 counts as a missing file. LoadState has not changed yet, so a
            // later call can try again.
            if (opener->GetFileModifyTime(url.ToCStr()) == -1) return false;
        }
    LoadState = Load_Started;
    AS3::MovieRoot* root = ScriptRootOf(Movie);
    AS3::VM* vm = root ? root->GetVM() : nullptr;
    // A failed construction leaves nothing started, so a later call tries again.
    AS3::SPtr<AS3::Object> loaderObject, requestObject;
    if (!vm || !ConstructByName(*vm, "flash.display.Loader", 0, nullptr, loaderObject) ||
        !ConstructByName(*vm, "flash.net.URLRequest", 0, nullptr, requestObject))
    {
        LoadState = Load_None;
        return false;
    }
    auto* loader = dynamic_cast<AS3::instance::Loader*>(loaderObject.GetPtr());
    auto* request = dynamic_cast<AS3::instance::URLRequest*>(requestObject.GetPtr());
    if (!loader || !request)
    {
        LoadState = Load_None;
        return false;
    }
    // The constructor usually did this already; a second run would make a second LoaderInfo.
    if (!loader->GetInfo()) loader->InitAfterCreation(false);
    request->Url = vm->GetStringManager().CreateStringFromString(IMEMoviePath);
    auto* entry = new AS3::ScriptLoadQueueEntry(AS3::ScriptLoadQueueEntry::Type_Movie, request->GetURL());
    if (!entry)
    {
        LoadState = Load_None;
        return false;
    }
    entry->SetLoader(loader);
    entry->SetRequest(request);
    // The completion is attached before the entry is queued, so the finished load finds its way
    // back to this manager with the loader that holds the content.
    entry->Completion.Adopt(new IMEMovieLoadHandler(root, loaderObject.GetPtr(), this));
    Movie->AddLoadQueueEntry(entry);
    return true;
}

void IMEManager::OnIMEMovieLoaded(AS3::MovieRoot* root, AS3::Object* loader)
{
    if (!root || !root->GetVM() || !loader) return;
    AS3::VM& vm = *root->GetVM();
    // Only the first completion counts, and none after DetachMovie (the root is undefined then).
    AS3::Value info;
    if (!ReadProperty(vm, loader, "contentLoaderInfo", info) || !info.IsObject() ||
        IMEMovieRoot.GetKind() != Value::Kind_Null)
        return;
    AS3::Value content;
    if (ReadProperty(vm, static_cast<AS3::Object*>(info.GetObject()), "content", content) && content.IsObject())
        root->ASValue2FxValue(content, &IMEMovieRoot);
    if (IMEMovieRoot.GetKind() == Value::Kind_Null || !IMEMovieRoot.IsObject() || !Movie) return;
    Value function;
    // SendIMEMessage is installed before Init is invoked, so the IME movie's scripts can already
    // call back from inside Init.
    Movie->CreateFunction(&function, SendIMEMessageHandler.GetPtr(), nullptr);
    if (IMEMovieRoot.Interface)
        (void)IMEMovieRoot.Interface->SetMember(IMEMovieRoot.GetObjectData(), "SendIMEMessage", function,
                                                IMEMovieRoot.IsDisplayObject());
    LoadState = Load_Done;
    if (auto* loaderOps = dynamic_cast<AS3::instance::Loader*>(loader))
        if (AS3::AvmStage* stage = root->GetAvmStage(); stage && stage->GetStageBinding())
            if (DisplayObject* display = loaderOps->GetLoaderDisplayObject())
                stage->GetStageBinding()->AddChild(display);
    // This must follow the binding of IMEMovieRoot, because GetIMEMovieRoot answers null until
    // then. It also serves a field that gained focus while the movie was still loading.
    UpdateCandidateListFont();
    if (IMEMovieRoot.Interface)
        (void)IMEMovieRoot.Interface->Invoke(IMEMovieRoot.GetObjectData(), nullptr, "Init", nullptr, 0,
                                             IMEMovieRoot.IsDisplayObject());
}

IMEMovieLoadHandler::IMEMovieLoadHandler(AS3::MovieRoot* root, AS3::Object* loader, IMEManager* manager)
    : Root(root), Loader(loader), Manager(manager)
{
}

IMEMovieLoadHandler::~IMEMovieLoadHandler() = default;

void IMEMovieLoadHandler::OnLoadSucceeded()
{
    if (Manager) Manager->OnIMEMovieLoaded(Root.GetPtr(), Loader.GetPtr());
}

} // namespace Lodestone::Fx
