// The movie root's side of Loader and URLLoader requests: building entries, choosing the queue or a
// background task, carrying queued entries out, taking background results back, and unloading.
#include "fx/ASUtils.h"
#include "fx/as3/AS3SupportImpl.h"
#include "fx/as3/AvmBitmap.h"
#include "fx/as3/AvmDisplayObjBinding.h"
#include "fx/as3/AvmDisplayObjContainerBinding.h"
#include "fx/as3/AvmStage.h"
#include "fx/as3/IntervalTimer.h"
#include "fx/as3/MovieRoot.h"
#include "fx/as3/ScriptLoadQueue.h"
#include "fx/as3/classes/Function.h"
#include "fx/as3/classes/flash/display/DisplayObject.h"
#include "fx/as3/classes/flash/events/EventDispatcher.h"
#include "fx/as3/vm/AbcFile.h"
#include "fx/core/MovieImpl.h"
#include "fx/core/MovieLoad.h"
#include "fx/core/Sprite.h"
#include "fx/load/ImageCreator.h"
#include "fx/load/LoadStates.h"
#include "fx/load/Loader.h"
#include "fx/load/MovieData.h"
#include "fx/load/MovieDef.h"
#include "fx/load/URLRequest.h"
#include "fx/media/SoundChannel.h"
#include "kernel/MemoryFile.h"

#include <cstdio>

namespace Lodestone::Fx::AS3
{

namespace
{

// URL kind of a data load for the URL builder.
constexpr uint32_t Location_QueuedData = 4;
// The loader option that tries the runtime-format twin of a ".swf" URL first.
constexpr uint32_t LoaderFlag_LfxTwin = 0x10;
// Load flags every script load adds (wait for nothing, image files allowed).
constexpr uint32_t ScriptLoadFlags = 0x10001;
constexpr uint32_t LogId_ScriptMessage = 0x4000;

// "Can't open %s", cut to the 1,024-byte buffer.
void DispatchCantOpen(instance::URLLoaderOperations* loader, const String& url)
{
    char text[1024];
    std::snprintf(text, sizeof text, "Can't open %s", url.ToCStr());
    loader->DispatchIOErrorText(text);
}

// The load is already over when this runs, so the three events go out back to back, with n given
// as both loaded and total. Callers hand the data to the loader first, because a listener of the
// complete event may read it at once. An empty result reports progress 0 of 0.
void NotifyLoaded(instance::URLLoaderOperations* loader, uint32_t n)
{
    loader->DispatchOpenEvent();
    loader->DispatchProgressEvent(n, n);
    loader->DispatchCompleteEvent();
}

// The file a script value's code came from: a method's declaring file, else its class's file.
VMAbcFile* CodeFileOf(const Value& value)
{
    // A value without an object has no file, and IsFromMovie answers false for a null file, so
    // such a listener is never matched to a movie.
    if (!value.IsObject() || !value.GetObject()) return nullptr;
    auto* object = static_cast<Object*>(value.GetObject());
    if (auto* method = dynamic_cast<instance::MethodFunction*>(object)) return &method->GetFile();
    return static_cast<VMAbcFile*>(object->GetTraits().GetCodeFile());
}

bool IsFromMovie(VMAbcFile* file, MovieDef* def)
{
    // Code files whose ABC file is not a MovieAbcFile belong to no movie definition and fail the
    // cast. The comparison is by definition pointer, so two definitions loaded from the same URL
    // are told apart.
    const auto* abc = file ? dynamic_cast<const MovieAbcFile*>(&file->GetAbcFile()) : nullptr;
    return abc && abc->GetMovieDef() == static_cast<MovieDefBase*>(def);
}

// Version -1 passes without a look at the attributes. Otherwise both tests must hold: version 10
// with the AS3 attribute passes, version 10 without it fails, and version 8 fails whatever its
// attributes say.
bool IsAcceptedVersion(MovieDef* def)
{
    const int32_t version = def->GetVersion();
    if (version == -1) return true;
    return version >= 9 && (def->GetFileAttributes() & MovieDataContent::FileAttr_AS3) != 0;
}

} // namespace

// ---- Entries

void MovieRoot::AddLoaderBytesRequest(instance::LoaderOperations* loader, const uint8_t* bytes, uint32_t size)
{
    // The URL stays empty; ProcessLoaderEntry recognises this kind of entry by its Bytes. It goes
    // to the queue even when a task manager exists, since the task path works from the URL alone.
    auto* entry = new ScriptLoadQueueEntry(ScriptLoadQueueEntry::Type_Movie, String());
    if (!entry) return;
    entry->SetLoader(loader);
    entry->Bytes = new ArrayPOD<uint8_t>();
    if (!entry->Bytes || !entry->Bytes->Resize(size))
    {
        delete entry;
        return;
    }
    // The entry gets its own copy, so the caller's buffer need not outlive this call. With size 0
    // the copy is skipped, because bytes may then be null, which memcpy does not allow.
    if (size) std::memcpy(entry->Bytes->GetDataPtr(), bytes, size);
    pMovie->AddLoadQueueEntry(entry);
}

void MovieRoot::AddLoaderRequest(instance::URLRequestOperations* request, instance::LoaderOperations* loader,
                                 uint32_t method)
{
    auto* entry = new ScriptLoadQueueEntry(ScriptLoadQueueEntry::Type_Movie, request ? request->GetURL() : String());
    if (!entry) return;
    entry->Method = method;
    entry->SetLoader(loader);
    entry->SetRequest(request);
    bool image = false, leadingS = false;
    // ProcessLoaderEntry keeps the second argument's result as its bilinear setting. Here that
    // result is not needed: it lands in image and is overwritten by the return value, so image
    // ends up telling whether the URL is a protocol image.
    image = Loader::IsProtocolImage(entry->URL, &image, &leadingS);
    if (image && leadingS)
    {
        // These images are carried out inside the request itself, so the loader's events run
        // before this call returns. The entry never joins the queue or the task list, which is why
        // it is deleted here.
        Ptr<LoadStates> states;
        states.Adopt(pMovie->NewLoadStates());
        if (states) ProcessLoadQueueEntry(entry, states.GetPtr());
        delete entry;
        return;
    }
    // Three cases stay on the queue: an empty URL (also what a null request gives), a protocol
    // image, and a movie without a task manager. Whichever branch is taken, the entry must not be
    // touched afterwards, since CreateLoadTask may already have deleted it.
    if (entry->URL.GetSize() != 0 && !image && HasTaskManager())
        CreateLoadTask(entry);
    else
        pMovie->AddLoadQueueEntry(entry);
}

void MovieRoot::AddURLLoaderRequest(instance::URLLoaderOperations* urlLoader,
                                    instance::URLRequestOperations* request, uint32_t method)
{
    // Only binary gets a type of its own. Text and variables share Type_Text and are told apart
    // later, by the data format the loader has when the result is delivered.
    const bool binary = urlLoader && urlLoader->GetDataFormat() == instance::URLLoaderOperations::Format_Binary;
    auto* entry = new ScriptLoadQueueEntry(binary ? ScriptLoadQueueEntry::Type_Binary : ScriptLoadQueueEntry::Type_Text,
                                           request ? request->GetURL() : String());
    if (!entry) return;
    entry->Method = method;
    entry->SetURLLoader(urlLoader);
    entry->SetRequest(request);
    if (entry->URL.GetSize() != 0 && HasTaskManager())
        CreateLoadTask(entry);
    else
        pMovie->AddLoadQueueEntry(entry);
}

bool MovieRoot::HasTaskManager() const
{
    // Load states are created only once the main definition and its loader exist; until then every
    // request takes the queue. The states made here serve just this question and are dropped on
    // return.
    if (!pMovie->MainDef || !pMovie->MainDef->GetLoaderImpl()) return false;
    Ptr<LoadStates> states;
    states.Adopt(pMovie->NewLoadStates());
    return states && states->GetTaskManager();
}

void MovieRoot::CreateLoadTask(ScriptLoadQueueEntry* entry)
{
    Ptr<LoadStates> states;
    states.Adopt(pMovie->NewLoadStates());
    if (!states)
    {
        delete entry;
        return;
    }
    String directory;
    pMovie->GetMainMoviePath(&directory);
    LoadTask* task = nullptr;
    if (entry->IsURLLoad())
    {
        String full;
        states->BuildURL(&full, URLLocationInfo(Location_QueuedData, entry->URL, directory));
        Ptr<URLFetchWorker> worker;
        worker.Adopt(new URLFetchWorker(states.GetPtr(), entry->Type & ScriptLoadQueueEntry::Type_Binary));
        if (worker)
        {
            MakeRequestParts(&worker->GetParts(), full, entry->Method, entry->Request);
            task = new URLFetchTask(entry, pMovie, this, states.GetPtr(), worker.GetPtr());
            // The worker may start as soon as it is submitted, so its request parts are filled in
            // and the task that takes its result exists before this point.
            if (task) SubmitBackgroundTask(worker.GetPtr(), states->GetTaskManager());
        }
    }
    else
    {
        Ptr<MovieLoadTask> definition;
        definition.Adopt(pMovie->NewMovieLoadWorker(entry->URL, UsesLfxTwin(), entry->Quiet != 0));
        if (definition) task = new LoaderLoadTask(entry, pMovie, this, definition.GetPtr());
    }
    // Without a task nothing would carry the entry further, so it is freed here rather than put on
    // the list.
    if (!task)
    {
        delete entry;
        return;
    }
    // A newer request of a loader abandons its older ones.
    if (!entry->IsURLLoad())
        for (LoadTask* t = pMovie->LoadTasksHead; t; t = t->Next)
            if (auto* other = dynamic_cast<ScriptLoadQueueEntry*>(t->Entry))
                if ((entry->Loader && other->Loader == entry->Loader) ||
                    (entry->URLLoader && other->URLLoader == entry->URLLoader))
                    other->Canceled = 1;
    // The task joins the list after the sweep above. Added earlier, the new entry would match its
    // own loader and cancel itself.
    pMovie->AddLoadTask(task);
}

bool MovieRoot::UsesLfxTwin() const
{
    MovieDef* main = pMovie->MainDef.GetPtr();
    return main && main->GetBinding() && (main->GetBinding()->GetLoadFlags() & LoaderFlag_LfxTwin);
}

// Script loads inherit the main movie's flags and add their own on top. With no main movie or
// binding the result is 0x10001; a main movie whose flags are 0x10 gives 0x10011.
uint32_t MovieRoot::GetScriptLoadFlags(bool quiet) const
{
    MovieDef* main = pMovie->MainDef.GetPtr();
    uint32_t flags = main && main->GetBinding() ? main->GetBinding()->GetLoadFlags() : 0;
    flags |= ScriptLoadFlags;
    if (quiet) flags |= Loader::LoadQuietOpen;
    return flags;
}

// ---- Carrying out a queued entry

void MovieRoot::ProcessLoadQueueEntry(LoadQueueEntry* base, LoadStates* states)
{
    auto* entry = dynamic_cast<ScriptLoadQueueEntry*>(base);
    // Canceling only marks an entry, so marked ones still arrive here. They end without an event
    // or a call to their Completion.
    if (!entry || !states || entry->Canceled) return;
    if (entry->IsURLLoad())
        ProcessURLLoaderEntry(entry, states);
    else
        ProcessLoaderEntry(entry, states);
}

void MovieRoot::ProcessURLLoaderEntry(ScriptLoadQueueEntry* entry, LoadStates* states)
{
    instance::URLLoaderOperations* loader = entry->URLLoader;
    if (!loader) return;
    String directory;
    pMovie->GetMainMoviePath(&directory);
    String full;
    states->BuildURL(&full, URLLocationInfo(Location_QueuedData, entry->URL, directory));

    Ptr<File> file;
    FetchedBytes fetched;
    // A URL without a known protocol is opened as a file; one with a protocol is sent as a request
    // and its answer wrapped in a memory file, so the reading below is the same for both.
    // Method_Other sends nothing with a protocol URL, leaves file null and ends in the error
    // below.
    if (!URLBuilder::HasKnownProtocol(full.ToCStr()))
        file.Adopt(states->OpenFile(full.ToCStr(), 0));
    else if (entry->Method != ScriptLoadQueueEntry::Method_Other)
    {
        URLRequestParts parts;
        MakeRequestParts(&parts, full, entry->Method, entry->Request);
        // The answer must be non-empty and fit an int, because MemoryFile takes its size as one.
        // An answer of 2,147,483,648 bytes is one too many and is treated as a failed request.
        if (SendURLRequest(&fetched, parts.URL, int32_t(parts.Method), parts.Body.ToCStr(),
                           int32_t(parts.Body.GetSize()), &parts.Headers,
                           parts.ContentType.GetSize() ? parts.ContentType.ToCStr() : nullptr) &&
            fetched.GetSize() != 0 && fetched.GetSize() <= size_t(INT32_MAX))
            file.Adopt(new MemoryFile(full, fetched.GetData(), int(fetched.GetSize())));
    }
    // Every failure above meets here: a file that did not open, a request that failed, an empty
    // answer. The loader gets the one error and none of the open, progress or complete events.
    if (!file || !file->IsValid())
    {
        DispatchCantOpen(loader, full);
        return;
    }
    int length = 0;
    switch (loader->GetDataFormat())
    {
    case instance::URLLoaderOperations::Format_Variables:
    case instance::URLLoaderOperations::Format_Text:
    {
        const bool variables = loader->GetDataFormat() == instance::URLLoaderOperations::Format_Variables;
        String text;
        MovieImpl::ReadFileText(&text, file.GetPtr(), &length, variables);
        if (variables)
            loader->SetVariablesData(text);
        else
            loader->SetTextData(text);
        break;
    }
    case instance::URLLoaderOperations::Format_Binary:
    {
        ArrayPOD<uint8_t> bytes;
        MovieImpl::ReadFileBytes(&bytes, file.GetPtr(), &length);
        loader->SetBinaryData(bytes.GetDataPtr(), uint32_t(bytes.GetSize()));
        // The count reported to the listeners is taken from the bytes actually handed to the
        // loader, replacing what the read returned.
        length = int(bytes.GetSize());
        break;
    }
    default: break;
    }
    NotifyLoaded(loader, uint32_t(length));
}

void MovieRoot::ProcessLoaderEntry(ScriptLoadQueueEntry* entry, LoadStates* states)
{
    // An entry may come without a Loader, with only a Completion to answer to, so loader is tested
    // before each use below.
    instance::LoaderOperations* loader = entry->Loader;
    const String& url = entry->URL;
    String twin;
    if (UsesLfxTwin()) twin = MovieImpl::MakeLfxAlternative(url);
    const bool quiet = entry->Quiet != 0;

    bool bilinear = false;
    const bool protocolImage = Loader::IsProtocolImage(url, &bilinear);
    LoaderImpl* impl = states->GetLoaderImpl();
    const uint32_t flags = GetScriptLoadFlags(quiet);
    Ptr<MovieDef> def;
    if (protocolImage)
    {
        // Protocol images come from the host's image creator; without one nothing can answer them.
        ImageCreator* creator =
            states->GetBindStates() ? states->GetBindStates()->GetImageCreator() : nullptr;
        if (!creator)
        {
            LogMessage(LogId_ScriptMessage, "ImageCreator is not installed, failed to load image \"%s\"",
                       url.ToCStr());
            if (loader) loader->DispatchIOErrorEvent(url.ToCStr());
            return;
        }
        ImageCreateInfo info;
        info.pHeap = pMovie->GetHeap();
        info.Use = 1;
        info.pFileOpener = states->GetFileOpener();
        info.pRegistry = AsImageFileHandlerRegistry(states->GetImageFileHandlerRegistry());
        Ptr<Render::Image> image;
        image.Adopt(creator->LoadProtocolImage(info, url));
        if (image) def.Adopt(pMovie->CreateImageMovieDef(image.GetPtr(), bilinear, url.ToCStr()));
        // This catches both an image the creator did not return and one that could not be turned
        // into a movie definition.
        if (!def)
        {
            LogMessage(LogId_ScriptMessage, "ImageCreator::LoadProtocolImage failed to load image \"%s\"",
                       url.ToCStr());
            if (loader) loader->DispatchIOErrorEvent(url.ToCStr());
            return;
        }
    }
    else if (impl && entry->Bytes)
        def.Adopt(impl->CreateMovieFromMemory(states, entry->Bytes->GetDataPtr(), uint32_t(entry->Bytes->GetSize()),
                                              flags));
    else if (impl)
    {
        String directory;
        pMovie->GetMainMoviePath(&directory);
        // The twin is tried first, and the URL the script asked for is opened only when the twin
        // gave no definition. An empty twin means the option is off or there is no alternative
        // name.
        if (twin.GetSize() != 0)
            def.Adopt(impl->CreateMovie(states, URLLocationInfo(URLLocationInfo::Location_LoadMovie, twin, directory),
                                        flags));
        if (!def)
            def.Adopt(impl->CreateMovie(states, URLLocationInfo(URLLocationInfo::Location_LoadMovie, url, directory),
                                        flags));
    }
    // A missing loader implementation ends here too, since def then stays null. Quiet silences
    // only the log; the loader's error event and the Completion are still served.
    if (!def)
    {
        if (!quiet) LogMessage(LogId_ScriptMessage, "Failed loading URL \"%s\"", url.ToCStr());
        if (loader) loader->DispatchIOErrorEvent(url.ToCStr());
        if (entry->Completion) entry->Completion->OnLoadFailed();
        return;
    }
    if (!protocolImage && !IsAcceptedVersion(def.GetPtr()))
    {
        if (!quiet)
            LogMessage(LogId_ScriptMessage, "Failed loading SWF \"%s\": ActionScript version mismatch", url.ToCStr());
        if (loader) loader->DispatchIOErrorEvent(url.ToCStr());
        if (entry->Completion) entry->Completion->OnLoadFailed();
        return;
    }
    // The definition is pinned before the first event, as listeners run from here on. UnloadLoader
    // releases the pin.
    AddLoadedMovieData(def.GetPtr());
    if (loader) loader->DispatchOpenEvent();
    if (entry->Completion) entry->Completion->OnLoadStarted();
    entry->OpenPending = 0;

    MovieData* data = def->GetMovieData();
    const bool isImage = data && data->GetMovieDataType() == MovieData::MovieDataType_Image;
    // Scripts run while the content is attached and may unload this loader, which resets its load
    // state. A count that differs afterwards shows it: if it reads 3 here and 4 later, the
    // remaining notices are not sent.
    const uint32_t resets = loader ? loader->GetResetCount() : 0;
    Ptr<DisplayObject> content;
    if (!isImage)
    {
        ForceCollectGarbage(0);
        const uint32_t length = def->GetContent() ? def->GetContent()->GetHeader().FileLength : 0;
        // Progress goes out before the content is attached, so its listeners run ahead of the
        // content's own constructor. A definition without content reports 0 of 0.
        if (loader) loader->DispatchProgressEvent(length, length);
        content = AttachLoadedMovie(entry, def.GetPtr());
    }
    else
        content = AttachLoadedImage(entry, def.GetPtr());
    if (!loader)
    {
        if (entry->Completion) entry->Completion->OnLoadSucceeded();
        return;
    }
    // A script that unloaded the loader while the content was attached took the notices with it.
    if (loader->GetResetCount() != resets) return;
    if (protocolImage)
    {
        // The host's images are there at once: init, the requester's success and complete now.
        loader->CompleteImageContent(content.GetPtr());
        if (entry->Completion) entry->Completion->OnLoadSucceeded();
        // Compared again because CompleteImageContent and OnLoadSucceeded have run since the last
        // check, and either may lead to an unload.
        if (loader->GetResetCount() == resets) loader->CompleteLoad();
        return;
    }
    // Init and complete reach the loader in the next frame, after that frame's scripts.
    QueueLoaderNotice(this, entry, content.GetPtr(), false, isImage);
    // Queued second so that complete follows init. Init carries the content, while this notice
    // carries the loader's display object.
    QueueLoaderNotice(this, entry, loader->GetLoaderDisplayObject(), true, false);
}

Ptr<DisplayObject> MovieRoot::AttachLoadedMovie(ScriptLoadQueueEntry* entry, MovieDef* def)
{
    instance::LoaderOperations* loader = entry->Loader;
    DisplayObject* parent = loader ? loader->GetLoaderDisplayObject() : nullptr;
    // A null return does not stop the caller, which goes on to send its notices with null content.
    if (!pSupport || !Init()) return nullptr;
    CharacterCreateRecord info;
    info.pCharacterDef = def->GetMovieData();
    info.pResourceDef = def;
    // The flag is checked before the cast. With no loader or no container parent the movie is
    // still made and run, but is added to no parent.
    auto* container = parent && (parent->Flags & DisplayObjectBase::Flag_Container)
                          ? static_cast<DisplayObjContainer*>(parent)
                          : nullptr;
    Ptr<DisplayObject> made;
    // Made without a parent: the root's constructor runs before the Loader takes it in, off the stage.
    made.Adopt(pSupport->CreateCharacterInstance(pMovie, info, nullptr, 0, AS3SupportImpl::Type_Sprite));
    if (!made || !(made->Flags & DisplayObjectBase::Flag_Sprite)) return nullptr;
    auto* root = static_cast<Sprite*>(made.GetPtr());
    root->AddMovieDefRootNode(false);
    root->SetLoadedSeparately(true);
    root->SetFieldOfView(55);
    // The first frame's blocks define the root's class.
    ExecuteFrameActionsOnce(root, 0);
    if (AvmDisplayObjBinding* binding = AvmDisplayObjBinding::Of(root))
    {
        // The domain is set before CreateASInstance, so the object is created with the loader's
        // domain already in place.
        if (loader && loader->GetContentAppDomain()) binding->SetAppDomain(loader->GetContentAppDomain());
        // The frame's actions may already have produced the script object; then nothing is created
        // and the constructor does not run a second time.
        if (!binding->GetAS3Obj() && binding->CreateASInstance())
        {
            // Set between creation and construction, so that constructor code already finds its
            // loader info.
            if (auto* object = dynamic_cast<instance::DisplayObject*>(binding->GetAS3Obj()); object && loader)
                object->SetLoaderInfo(loader->GetContentLoaderInfo());
            binding->CallConstructor(true);
            ReportException(root);
        }
        // The pin keeps the script object until UnloadLoader unpins it.
        binding->PinAS3Obj();
    }
    if (container)
        if (AvmDisplayObjBinding* parentBinding = AvmDisplayObjBinding::Of(container))
            if (AvmDisplayObjContainer* c = parentBinding->ToAvmDisplayObjContainer()) c->AddChild(root);
    if (!root->IsInPlayList()) root->AddToPlayList();
    ApplyPendingVariables(root);
    root->ModifyOptimizedPlayList();
    // Pending actions run before this returns, so they may already unload the loader. The
    // reference in made keeps the content alive for the caller even then.
    DoActions();
    return made;
}

Ptr<DisplayObject> MovieRoot::AttachLoadedImage(ScriptLoadQueueEntry* entry, MovieDef* def)
{
    instance::LoaderOperations* loader = entry->Loader;
    DisplayObject* parent = loader ? loader->GetLoaderDisplayObject() : nullptr;
    // Unlike a movie, an image is of no use without a container to show it in, so a load without a
    // Loader makes no bitmap.
    if (!parent || !(parent->Flags & DisplayObjectBase::Flag_Container) || !Init()) return nullptr;
    // The image movie's one resource is its image.
    struct FindImage : MovieDef::ResourceVisitor
    {
        Resource* Found = nullptr;
        void Visit(MovieDef*, Resource* resource, uint32_t, const char*) override
        {
            if (!Found && IsImageResource(resource)) Found = resource;
        }
    } finder;
    def->VisitResources(&finder, MovieDef::ResourceVisitor::Visit_Images);
    Ptr<DisplayObject> made;
    made.Adopt(new AvmBitmap(def, finder.Found, this, parent, 0));
    if (!made) return nullptr;
    if (AvmDisplayObjBinding* binding = AvmDisplayObjBinding::Of(made.GetPtr()))
    {
        if (binding->CreateASInstance())
        {
            if (auto* object = dynamic_cast<instance::DisplayObject*>(binding->GetAS3Obj()); object && loader)
                object->SetLoaderInfo(loader->GetContentLoaderInfo());
            binding->CallConstructor(true);
            ReportException(made.GetPtr());
        }
    }
    // The bitmap joins its parent only after its constructor has run, the same order as for a
    // loaded movie.
    if (AvmDisplayObjBinding* parentBinding = AvmDisplayObjBinding::Of(parent))
        if (AvmDisplayObjContainer* c = parentBinding->ToAvmDisplayObjContainer()) c->AddChild(made.GetPtr());
    return made;
}

// ---- Background results

void MovieRoot::OnTextLoaded(LoadQueueEntry* entry, LoadStates*, const String& text, int length, bool success)
{
    if (auto* e = dynamic_cast<ScriptLoadQueueEntry*>(entry)) CompleteTextLoad(e, text, length, success);
}

void MovieRoot::OnRawDataLoaded(LoadQueueEntry* entry, LoadStates*, const ArrayPOD<uint8_t>& bytes, int length,
                                bool success)
{
    // On success the array's own size is the count. The length passed in is used only on failure,
    // where CompleteBinaryLoad returns before looking at it.
    if (auto* e = dynamic_cast<ScriptLoadQueueEntry*>(entry))
        CompleteBinaryLoad(e, bytes.GetDataPtr(), success ? int(bytes.GetSize()) : length, success);
}

void MovieRoot::CompleteTextLoad(ScriptLoadQueueEntry* entry, const String& text, int length, bool success)
{
    instance::URLLoaderOperations* loader = entry->URLLoader;
    if (!loader) return;
    if (!success)
    {
        // The message names the URL as the script gave it, whereas the queued path reports the
        // built, full URL.
        DispatchCantOpen(loader, entry->URL);
        return;
    }
    switch (loader->GetDataFormat())
    {
    case instance::URLLoaderOperations::Format_Variables:
    {
        String plain;
        ASUtils::Unescape(text.ToCStr(), text.GetSize(), plain);
        loader->SetVariablesData(plain);
        break;
    }
    case instance::URLLoaderOperations::Format_Text: loader->SetTextData(text); break;
    default: break;
    }
    NotifyLoaded(loader, uint32_t(length));
}

void MovieRoot::CompleteBinaryLoad(ScriptLoadQueueEntry* entry, const uint8_t* bytes, int length, bool success)
{
    instance::URLLoaderOperations* loader = entry->URLLoader;
    if (!loader) return;
    if (!success)
    {
        DispatchCantOpen(loader, entry->URL);
        return;
    }
    loader->SetBinaryData(bytes, uint32_t(length));
    NotifyLoaded(loader, uint32_t(length));
}

bool MovieRoot::AddLoadedMovieData(MovieDef* definition)
{
    return AddDefinitionPin(definition);
}

// ---- Unload

void MovieRoot::CancelLoaderLoads(instance::LoaderOperations* loader)
{
    // Entries are only marked, never unlinked, so a walk already in progress over either list
    // keeps its links. ProcessLoadQueueEntry later passes over the marked ones.
    for (LoadQueueEntry* e = pMovie->LoadQueueHead; e; e = e->Next)
        if (auto* s = dynamic_cast<ScriptLoadQueueEntry*>(e); s && s->Loader == loader) s->Canceled = 1;
    for (LoadTask* t = pMovie->LoadTasksHead; t; t = t->Next)
        if (auto* s = dynamic_cast<ScriptLoadQueueEntry*>(t->Entry); s && s->Loader == loader) s->Canceled = 1;
}

void MovieRoot::UnloadLoader(instance::LoaderOperations* loader, bool stop, bool collect)
{
    if (!loader) return;
    // The event goes out while the content is still a child, so listeners can reach it. The sweeps
    // come afterwards and therefore also cancel a load that such a listener starts on this same
    // loader.
    loader->DispatchUnloadEvent();
    loader->ResetLoadState();
    for (LoadQueueEntry* e = pMovie->LoadQueueHead; e; e = e->Next)
        if (auto* s = dynamic_cast<ScriptLoadQueueEntry*>(e); s && s->Loader == loader) s->Canceled = 1;
    for (LoadTask* t = pMovie->LoadTasksHead; t; t = t->Next)
        if (auto* s = dynamic_cast<ScriptLoadQueueEntry*>(t->Entry); s && s->Loader == loader) s->Canceled = 1;

    DisplayObject* parent = loader->GetLoaderDisplayObject();
    if (!parent || !(parent->Flags & DisplayObjectBase::Flag_Container)) return;
    auto* container = static_cast<DisplayObjContainer*>(parent);
    // The content is the loader's first child. With an empty display list there is nothing to take
    // down, and only the event, the reset and the canceling have happened.
    DisplayObject* content = container->GetDisplayList().GetCount() ? container->GetDisplayList().GetDisplayObject(0) : nullptr;
    if (!content) return;
    // Held because removing the child below may drop the last other reference while content is
    // still in use.
    Ptr<DisplayObject> keep(content);
    content->OnUnloading(true);
    Ptr<MovieDef> def(content->GetResourceMovieDef());
    // The release stands before stop on purpose: it must happen whether or not stop is set, and
    // with the operands swapped a plain unload would leave the pin behind. Records are dropped
    // only when the release returns true and stop was asked for.
    if (def && ReleaseDefinitionPin(def.GetPtr()) && stop) DropDefinitionRecords(def.GetPtr());
    if (AvmDisplayObjBinding* binding = AvmDisplayObjBinding::Of(content)) binding->UnpinAS3Obj();
    // Children are taken from the front until none is left. A removal that fails ends the loop,
    // which would otherwise never finish because the count stays the same.
    if (AvmDisplayObjBinding* parentBinding = AvmDisplayObjBinding::Of(parent))
        if (AvmDisplayObjContainer* c = parentBinding->ToAvmDisplayObjContainer())
            while (container->GetDisplayList().GetCount())
                if (!c->RemoveChildAt(0)) break;
    if (collect) ScheduleGC(0);
}

void MovieRoot::DropDefinitionRecords(MovieDef* def)
{
    // Objects are matched by the definition they were made from, so content of another movie
    // nested inside this one is left alone.
    const auto fromDef = [def](DisplayObject* object) { return object && object->GetResourceMovieDef() == def; };
    Broadcasts.RemoveIf(fromDef);
    // The stage outlives the content, so listeners the movie added to it would stay. They are
    // picked by the file their code came from, since the stage itself does not belong to the
    // movie.
    if (pStage)
        if (auto* stage = dynamic_cast<instance::EventDispatcher*>(GetScriptObjectOf(pStage.GetPtr())))
            stage->RemoveListenersOfMovie([def](const Value& listener) { return IsFromMovie(CodeFileOf(listener), def); });
    pMovie->ClearTimersOf(def);
    pMovie->UnregisterFontsOf(def);
    if (pMemContext && pMemContext->pTextAllocator)
    {
        UnloadedFontFormatFilter filter(def);
        pMemContext->pTextAllocator->VisitTextFormats(filter);
    }
    // The definition's sounds that the root sprite still plays stop.
    if (Sprite* root = pStage ? pStage->GetRootChild() : nullptr)
    {
        struct StopSounds : MovieDef::ResourceVisitor
        {
            Sprite* Root = nullptr;
            void Visit(MovieDef*, Resource* resource, uint32_t, const char*) override
            {
                // The kind sits in the second byte of the type code: 0x0305 shifted and masked
                // gives 3. The cast to SoundResource relies on this test.
                if (resource && ((resource->GetResourceTypeCode() >> 8) & 0xFF) == Resource::Kind_Sound)
                    Root->StopActiveSounds(static_cast<SoundResource*>(resource));
            }
        } stop;
        stop.Root = root;
        def->VisitResources(&stop, MovieDef::ResourceVisitor::Visit_Sounds);
    }
    for (MouseRecord& mouse : Mice)
    {
        // Entries leave without a roll-out event and the rest keep their order. The chain may then
        // no longer run from parent to child; RollOut checks for that and looks entries up in the
        // target's path instead.
        std::erase_if(mouse.RollOverChain, [&](const Ptr<DisplayObject>& o) { return fromDef(o.GetPtr()); });
        // GenerateMouseEvents sets these two references only around an out or over event, so they
        // match here when a listener of such an event does the unloading.
        if (fromDef(mouse.LastOutTarget.GetPtr())) mouse.LastOutTarget.Clear();
        if (fromDef(mouse.Related.GetPtr())) mouse.Related.Clear();
    }
}

} // namespace Lodestone::Fx::AS3
