/*
 * Turns a file name or a block of memory into movie data and a bound definition, shared between
 * loads through the resource library. Loader owns the library and a LoaderImpl, whose state bag
 * supplies the states of its loads. A load binds its key in the weak library, then either waits
 * for the load that owns the key or opens the source, detects the format and makes the task that
 * reads it. The owner must resolve or cancel its handle, because others may be waiting. Load flags
 * decide whether reading and binding run on the calling thread, and FinishMovie checks for import
 * cycles before waiting.
 */
#include "fx/load/Loader.h"

#include "fx/load/FrameBinder.h"
#include "fx/load/ImageMovie.h"
#include "fx/load/LoadProcess.h"
#include "fx/load/MovieData.h"
#include "fx/load/MovieDef.h"
#include "fx/load/TagLoaders.h"
#include "fx/load/Task.h"
#include "fx/load/TextEditingStates.h"
#include "fx/load/ZlibSupport.h"
#include "kernel/MemoryFile.h"

#include <atomic>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace Lodestone::Fx
{

namespace
{

// Every memory load gets a key of its own, even two in one timer tick.
std::atomic<uint64_t> MemoryLoadCounter{0};

ResourceKey NextMemoryLoadKey(String* url)
{
    // The counter is raised before use, so the first load gets serial 1. The serial goes into the
    // name and also takes the place of the modification time in the key, and no opener or image
    // creator is involved.
    const uint64_t serial = ++MemoryLoadCounter;
    char name[48];
    std::snprintf(name, sizeof name, "*Bytes@%p*", reinterpret_cast<void*>(uintptr_t(serial)));
    *url = String(name);
    return ResourceKey::CreateFileKey(*url, int64_t(serial), nullptr, nullptr);
}

// With an image texture builder, a load waits for its end and binds apart from the loading.
uint32_t WithTextureBuildFlags(LoadStates* states, uint32_t loadFlags)
{
    // LoadWaitCompletion makes LoadAndBind run the process and the binder on the calling thread,
    // one after the other. LoadSeparateBinding keeps the binder out of the process, so frames are
    // bound after the reading.
    if (states->GetBindStates() && states->GetBindStates()->GetImageTextureBuilder())
        loadFlags |= Loader::LoadWaitCompletion | Loader::LoadSeparateBinding;
    return loadFlags;
}

} // namespace

void MovieInfo::SetFromHeader(const MovieFileHeader& header)
{
    Version = uint32_t(header.Version);
    HeaderFlags = header.HeaderFlags;
    // SWF rectangles are in twips, 20 to a pixel. The added half rounds to the nearest pixel
    // before the cast cuts the fraction: a width of 11000 gives 550.5 and so 550, and 11010 gives
    // 551.
    Width = int32_t((header.FrameRect.Right - header.FrameRect.Left) / 20.0f + 0.5f);
    Height = int32_t((header.FrameRect.Bottom - header.FrameRect.Top) / 20.0f + 0.5f);
    FrameRate = header.FrameRate;
    FrameCount = header.FrameCount;
    // The export fields are taken from the header only when it has exporter information, and are 0
    // otherwise. TagCount is not touched here; GetMovieInfo fills it separately.
    ExporterVersion = header.HasExporterInfo ? header.ExportInfo.Version : 0;
    ExportFlags = header.HasExporterInfo ? header.ExportInfo.ExportFlags : 0;
}

// The implementation.

LoaderImpl::LoaderImpl(ResourceWeakLib* weakLib, bool debugHeap) : pWeakLib(weakLib), DebugHeap(debugHeap)
{
    // These are the states a loader can provide by itself. The file opener, parse control and zlib
    // support are added by Loader::Init once this object exists.
    pStates.Adopt(new StateBagImpl());
    Ptr<State> state;
    state.Adopt(new LogState(Log::GetDefaultLog()));
    SetState(State_Log, state.GetPtr());
    state.Adopt(new ImageCreator());
    SetState(State_ImageCreator, state.GetPtr());
    state.Adopt(new TextClipboardState());
    SetState(State_TextClipboard, state.GetPtr());
    Ptr<TextKeyBindings> bindings;
    bindings.Adopt(new TextKeyBindings());
    if (bindings) bindings->AddDefaultBindings();
    state.SetPtr(bindings.GetPtr());
    SetState(State_TextKeyBindings, state.GetPtr());
}

LoaderImpl::~LoaderImpl()
{
    // ~Loader has already done this once and emptied the list, so this call catches tasks
    // registered since then.
    AbandonLoadingTasks();
    ClearFetchedURLs();
}

void LoaderImpl::RegisterLoadingTask(Task* task)
{
    Lock::Locker lock(&TaskLock);
    LoadingTasks.PushBack(task);
}

void LoaderImpl::UnregisterLoadingTask(Task* task)
{
    Lock::Locker lock(&TaskLock);
    // Walking from the end lets RemoveAt shift later entries without the loop skipping one, and a
    // task registered twice is removed twice.
    for (uint64_t i = LoadingTasks.GetSize(); i-- > 0;)
        if (LoadingTasks[i] == task) LoadingTasks.RemoveAt(i);
}

uint64_t LoaderImpl::GetLoadingTaskCount()
{
    Lock::Locker lock(&TaskLock);
    return LoadingTasks.GetSize();
}

void LoaderImpl::AbandonLoadingTasks()
{
    // The counted pointer keeps the manager alive through the loop even if the state is replaced
    // meanwhile. Without a manager the list is left as it is.
    Ptr<TaskManager> manager = GetTaskManager();
    if (!manager) return;
    // Loader lock first, then the manager's mutex (inside AbandonTask).
    Lock::Locker lock(&TaskLock);
    // The lock is held for the whole walk, so no task can be added to or removed from the list by
    // another thread before it is cleared.
    for (Task* task : LoadingTasks)
        manager->AbandonTask(task);
    LoadingTasks.Clear();
}

bool LoaderImpl::BuildFileKey(LoadStates* states, const String& url, uint32_t loadFlags,
                              ResourceKey* key) const
{
    FileOpener* opener = states->GetFileOpener();
    // The modification time is part of the key, so a file changed on disk gets a new key instead
    // of the data loaded earlier. The default opener answers -1 for a file it cannot examine; the
    // key is still made and the failure shows when the file is opened.
    const int64_t modifyTime = opener ? opener->GetFileModifyTime(url.ToCStr()) : 0;
    *key = ResourceKey::CreateFileKey(url, modifyTime, opener, states->GetKeyImageCreator(loadFlags));
    return !key->IsEmpty();
}

MovieDef* LoaderImpl::CreateMovie(LoadStates* states, const URLLocationInfo& location, uint32_t loadFlags,
                                  LoadStackItem* importStack, unsigned arena)
{
    String url;
    states->BuildURL(&url, location);
    loadFlags = WithTextureBuildFlags(states, loadFlags);
    ResourceKey key;
    // The result can be ignored here because LoadAndBind refuses an empty key itself.
    BuildFileKey(states, url, loadFlags, &key);
    return LoadAndBind(states, url, key, nullptr, 0, loadFlags, importStack, arena);
}

MovieDef* LoaderImpl::CreateMovieFromMemory(LoadStates* states, const uint8_t* bytes, uint32_t size,
                                            uint32_t loadFlags, LoadStackItem* importStack, unsigned arena)
{
    String url;
    const ResourceKey key = NextMemoryLoadKey(&url);
    loadFlags = WithTextureBuildFlags(states, loadFlags);
    // OpenMovieData chooses the memory source by a non-null pointer, so null bytes are replaced by
    // an empty string. Otherwise the made-up "*Bytes@" name would be opened as a file.
    return LoadAndBind(states, url, key, bytes ? bytes : reinterpret_cast<const uint8_t*>(""), size,
                       loadFlags, importStack, arena);
}

MovieData* LoaderImpl::CreateMovieData(LoadStates* states, const URLLocationInfo& location,
                                       uint32_t loadFlags, unsigned arena)
{
    String url;
    states->BuildURL(&url, location);
    loadFlags = WithTextureBuildFlags(states, loadFlags);
    ResourceKey key;
    BuildFileKey(states, url, loadFlags, &key);
    // BindAndLoad makes no definition and offers no place for an image task, so an image file
    // fails on this route even when LoadImageFiles is set.
    return BindAndLoad(states, url, key, nullptr, 0, loadFlags, arena);
}

MovieData* LoaderImpl::CreateMovieDataFromMemory(LoadStates* states, const uint8_t* data, uint32_t size,
                                                 uint32_t loadFlags, unsigned arena)
{
    String url;
    const ResourceKey key = NextMemoryLoadKey(&url);
    loadFlags = WithTextureBuildFlags(states, loadFlags);
    return BindAndLoad(states, url, key, data ? data : reinterpret_cast<const uint8_t*>(""), size, loadFlags,
                       arena);
}

// Looks the file up without loading it, and gives null when the library does not have it. The key
// is built with flags 0, so it includes the image creator. A result carries a reference for the
// caller.
MovieData* LoaderImpl::FindMovieData(LoadStates* states, const String& url)
{
    ResourceKey key;
    if (!pWeakLib || !BuildFileKey(states, url, 0, &key)) return nullptr;
    Resource* found = pWeakLib->GetResource(key);
    if (found && found->GetResourceTypeCode() == MovieData::TypeCode) return static_cast<MovieData*>(found);
    if (found) found->Release();
    return nullptr;
}

// Blocks until the owning load resolves or cancels the handle. A cancelled load leaves its message
// in the handle, which goes to this load's log too; a resource of another type is released and
// answered with null.
MovieData* LoaderImpl::WaitForMovieData(LoadStates* states, BindHandle& handle)
{
    Resource* resource = handle.WaitForResolve();
    if (!resource)
    {
        if (states->GetLogState()) states->GetLogState()->LogError("%s", handle.GetErrorMessage().ToCStr());
        return nullptr;
    }
    if (resource->GetResourceTypeCode() == MovieData::TypeCode) return static_cast<MovieData*>(resource);
    resource->Release();
    return nullptr;
}

// Opens the source, checks its format and makes the data with the task that will fill it. Each
// failure after this point cancels the handle, so the waiters are answered and the caller just
// returns. On success the handle is still unresolved, because the callers differ in when they
// publish the data.
MovieData* LoaderImpl::OpenMovieData(LoadStates* states, const String& url, BindHandle& handle,
                                     const uint8_t* bytes, uint32_t size, uint32_t loadFlags, unsigned arena,
                                     Ptr<LoadProcess>* process, Ptr<ImageMovieLoadTask>* imageTask)
{
    Ptr<File> file;
    if (bytes)
        file.Adopt(new MemoryFile(url, bytes, int(size)));
    else if (URLBuilder::HasKnownProtocol(url.ToCStr()))
    {
        URLRequestResult request;
        file.Adopt(OpenFetchedURL(url, &request));
        // Why the fetch failed goes to this load's log; waiters get the common text below.
        if (!file && states->GetLogState())
        {
            if (request.HttpStatus >= 400)
                states->GetLogState()->LogError("Loader failed to open \"%s\": HTTP status %d", url.ToCStr(),
                                                int(request.HttpStatus));
            else if (request.TransferCode)
                states->GetLogState()->LogError("Loader failed to open \"%s\": transfer error %d",
                                                url.ToCStr(), int(request.TransferCode));
            else
                states->GetLogState()->LogError("Loader failed to open \"%s\": no data", url.ToCStr());
        }
    }
    else
        file.Adopt(states->OpenFile(url.ToCStr(), loadFlags));
    if (!file)
    {
        handle.CancelResource(String("Loader failed to open \"", url.ToCStr(), "\""));
        return nullptr;
    }

    const uint32_t format = Loader::DetectFileFormat(file.GetPtr());
    String failure;
    // LoadDisableSWF refuses SWF but not LFX, and images pass only with LoadImageFiles. An empty
    // failure text means that the format is accepted.
    if (format == Loader::FileFormat_SWF && (loadFlags & Loader::LoadDisableSWF))
        failure = String("Failed loading SWF file \"", url.ToCStr(), "\" - LFX file format expected");
    else if (format != Loader::FileFormat_SWF && format != Loader::FileFormat_LFX &&
             !(Loader::IsImageFormat(format) && (loadFlags & Loader::LoadImageFiles)))
        failure = String("Unknown file format at URL \"", url.ToCStr(), "\"");
    if (failure.GetSize())
    {
        if (states->GetLogState()) states->GetLogState()->LogError("%s", failure.ToCStr());
        handle.CancelResource(failure);
        return nullptr;
    }
    if (format != Loader::FileFormat_SWF && format != Loader::FileFormat_LFX)
    {
        // Image files become one-frame movies through the image-load task, once a definition exists.
        Ptr<MovieData> image;
        if (imageTask)
            image.Adopt(new MovieData(handle.GetSlot()->GetKey(), MovieData::MovieDataType_Image, url,
                                      nullptr, DebugHeap || (loadFlags & Loader::LoadDebugHeap), arena));
        // The image is made only when imageTask was given, so testing the image also covers the
        // dereference of imageTask.
        if (image && image->IsValid())
            imageTask->Adopt(new ImageMovieLoadTask(states, image.GetPtr(), nullptr, file.GetPtr(), format));
        if (!imageTask || !*imageTask)
        {
            handle.CancelResource(String("Failed to load SWF file \"", url.ToCStr(), "\""));
            return nullptr;
        }
        MovieData* result = image.GetPtr();
        result->AddRef();
        return result;
    }

    Ptr<MovieData> data;
    data.Adopt(new MovieData(handle.GetSlot()->GetKey(), MovieData::MovieDataType_Flash, url, nullptr,
                             DebugHeap || (loadFlags & Loader::LoadDebugHeap), arena));
    // The process pointer must come in empty: if the data is invalid no process is made, and the
    // test below takes the null pointer as the failure.
    if (data && data->IsValid()) process->Adopt(new LoadProcess(data.GetPtr(), states, loadFlags));
    // The header is read here on the calling thread, so a file with a refused header fails before
    // its data is published. The tags are left to the process.
    if (!*process || !(*process)->BeginLoading(file.GetPtr()))
    {
        process->Clear();
        handle.CancelResource(String("Failed to load SWF file \"", url.ToCStr(), "\""));
        return nullptr;
    }
    MovieData* result = data.GetPtr();
    result->AddRef();
    return result;
}

MovieData* LoaderImpl::BindAndLoad(LoadStates* states, const String& url, const ResourceKey& key,
                                   const uint8_t* bytes, uint32_t size, uint32_t loadFlags, unsigned arena)
{
    BindHandle handle;
    if (!pWeakLib || key.IsEmpty() || pWeakLib->BindResourceKey(&handle, key) == BindHandle::State_Error)
        return nullptr;
    // Another load owns the file: take its result.
    if (!handle.NeedsResolve()) return WaitForMovieData(states, handle);

    Ptr<LoadProcess> process;
    MovieData* data = OpenMovieData(states, url, handle, bytes, size, loadFlags, arena, &process);
    if (!data) return nullptr;
    // The data is published before its tags are read, so waiting loads get it at once and watch it
    // fill up instead of waiting for the whole file.
    handle.ResolveResource(data);
    SubmitBackgroundTask(process.GetPtr(), states->GetTaskManager());
    return data;
}

// A load that does not own the key gets the finished MovieData and only binds it. The owner also
// has to open the file, publish the data and start the process, and both routes end in
// FinishMovie.
MovieDef* LoaderImpl::LoadAndBind(LoadStates* states, const String& url, const ResourceKey& key,
                                  const uint8_t* bytes, uint32_t size, uint32_t loadFlags,
                                  LoadStackItem* importStack, unsigned arena)
{
    BindHandle handle;
    if (!pWeakLib || key.IsEmpty() || pWeakLib->BindResourceKey(&handle, key) == BindHandle::State_Error)
        return nullptr;

    Ptr<FrameBinder> bindTask;
    Ptr<MovieDef> def;
    if (!handle.NeedsResolve())
    {
        Ptr<MovieData> data;
        data.Adopt(WaitForMovieData(states, handle));
        if (!data) return nullptr;
        // The relative path has to be set before BindMovie, which hands these states on to the
        // frame binder.
        states->SetRelativePath(data->GetContent()->GetFileURL());
        // An image movie has no frames to read from tags, so no frame binder is asked for.
        const bool flash = data->GetMovieDataType() == MovieData::MovieDataType_Flash;
        def.Adopt(
            states->BindMovie(data.GetPtr(), loadFlags, flash ? &bindTask : nullptr, importStack, arena));
        if (!def) return nullptr;
        return FinishMovie(states, def.GetPtr(), bindTask.GetPtr(), loadFlags, importStack);
    }

    Ptr<LoadProcess> process;
    Ptr<ImageMovieLoadTask> imageTask;
    Ptr<MovieData> data;
    data.Adopt(OpenMovieData(states, url, handle, bytes, size, loadFlags, arena, &process, &imageTask));
    if (!data) return nullptr;
    states->SetRelativePath(url);
    if (imageTask)
        return LoadImageMovie(states, handle, data.GetPtr(), imageTask.GetPtr(), loadFlags, importStack,
                              arena);
    const bool separate = (loadFlags & Loader::LoadSeparateBinding) != 0;
    // Published first with separate binding, so that other loads of the file need not wait for it.
    if (separate) handle.ResolveResource(data.GetPtr());
    // With separate binding the data is already public here, and another load may make the
    // definition first. bindTask then stays null and FinishMovie has no binder to run.
    def.Adopt(states->BindMovie(data.GetPtr(), loadFlags, &bindTask, importStack, arena));
    if (!separate) handle.ResolveResource(data.GetPtr());
    if (!def)
    {
        // Nobody will read the file: the process stops at its first tag.
        data->GetContent()->RequestCancel();
        process->Execute();
        return nullptr;
    }
    if (!separate)
    {
        // The process binds the frames as it reads them. The local pointer is cleared so that
        // FinishMovie does not run the same binder a second time.
        process->SetFrameBinder(bindTask.GetPtr());
        bindTask.Clear();
    }
    // Running the process here means that the tags have been read when FinishMovie is called. In
    // the other case they may still be loading, and FinishMovie waits only as far as the flags
    // ask.
    if (loadFlags & Loader::LoadWaitCompletion)
        process->Execute();
    else
        SubmitBackgroundTask(process.GetPtr(), states->GetTaskManager());
    process.Clear();
    return FinishMovie(states, def.GetPtr(), bindTask.GetPtr(), loadFlags, importStack);
}

MovieDef* LoaderImpl::LoadImageMovie(LoadStates* states, BindHandle& handle, MovieData* data,
                                     ImageMovieLoadTask* task, uint32_t loadFlags, LoadStackItem* importStack,
                                     unsigned arena)
{
    const bool separate = (loadFlags & Loader::LoadSeparateBinding) != 0;
    if (separate) handle.ResolveResource(data);
    Ptr<MovieDef> def;
    def.Adopt(states->BindMovie(data, loadFlags, nullptr, importStack, arena));
    if (!separate) handle.ResolveResource(data);
    if (!def) return nullptr;
    // The task needs the definition it will fill, so this must come before it runs or is queued.
    task->SetMovieDef(def.GetPtr());
    bool ranHere = true;
    // Separate binding also runs the task on this thread, not just LoadWaitCompletion. A false
    // answer from SubmitBackgroundTask counts as having run here, so the image test below covers
    // that case too.
    if (loadFlags & (Loader::LoadWaitCompletion | Loader::LoadSeparateBinding))
        task->Execute();
    else
        ranHere = !SubmitBackgroundTask(task, states->GetTaskManager());
    // A task that ran here and made no image is a failed load.
    if (ranHere && !task->GetImageResource()) return nullptr;
    // The binder is null because the image task does the work that a frame binder does for a file
    // with tags.
    return FinishMovie(states, def.GetPtr(), nullptr, loadFlags, importStack);
}

MovieDef* LoaderImpl::FinishMovie(LoadStates* states, MovieDef* def, FrameBinder* bindTask,
                                  uint32_t loadFlags, LoadStackItem* importStack)
{
    // The binder is started before the wait at the end of this method; if it were not, that wait
    // would have nothing to bring the frames to a bound state.
    if (bindTask)
    {
        if (loadFlags & Loader::LoadWaitCompletion)
            bindTask->Execute();
        else
            SubmitBackgroundTask(bindTask, states->GetTaskManager());
    }
    auto reportLoop = [&]
    {
        if (!states->GetLogState()) return;
        String chain;
        for (const LoadStackItem* item = importStack; item; item = item->pNext)
        {
            chain.AppendString(item->pDefinition->GetFileURL());
            chain.AppendString("\n");
        }
        chain.AppendString(def->GetFileURL());
        states->GetLogState()->LogError("Recursive import detected. Import stack:\n%s", chain.ToCStr());
    };
    const LoadStackItem* found = nullptr;
    // The search stops at the first entry that holds this definition. With a chain of A then B,
    // loading B again finds the last entry and is returned as a self-import, while loading A finds
    // an entry with another after it and is reported as a cycle.
    for (const LoadStackItem* item = importStack; item && !found; item = item->pNext)
        if (item->pDefinition == def) found = item;
    if (found && !found->pNext)
    {
        // The file imports itself: the binder of the enclosing load treats it.
        def->AddRef();
        // Returning here skips the wait below, which would wait for a binding that this very call
        // is a part of.
        return def;
    }
    if (found)
    {
        reportLoop();
        return nullptr;
    }
    // LoadWaitCompletion wins over LoadWaitFrame1 when both are set. With neither, waitFor stays 0
    // and the definition is returned while its frames may still be binding.
    uint32_t waitFor = 0;
    if (loadFlags & Loader::LoadWaitCompletion)
        waitFor = MovieBinding::BindState_LastFrameBound;
    else if (loadFlags & Loader::LoadWaitFrame1)
        waitFor = MovieBinding::BindState_FrameBound;
    bool loop = false;
    if (waitFor && !def->GetBinding()->WaitForBindState(waitFor, &loop))
    {
        // The cycle runs through another thread's import stack.
        if (loop) reportLoop();
        // A wait that fails without a loop gives null as well, but adds no message here.
        return nullptr;
    }
    // The callers hold the definition in a local pointer that releases it on return, so the result
    // needs a reference of its own.
    def->AddRef();
    return def;
}

// The shell's object.

Loader::Loader(FileOpener* fileOpener, ZlibSupport* zlib)
{
    LoaderConfig config;
    config.pFileOpener = fileOpener;
    config.pZlibSupport = zlib;
    Init(config);
}

Loader::Loader(const LoaderConfig& config)
{
    Init(config);
}

// The library comes first because LoaderImpl takes its weak part, and the states come last because
// they are stored in the implementation's bag. If either object cannot be made, pImpl stays null,
// which the public methods test before using it.
void Loader::Init(const LoaderConfig& config)
{
    DefaultLoadFlags = config.DefaultLoadFlags;
    // Debug heap use is fixed by the default flags for the library and the implementation. A
    // single load can still ask for it with LoadDebugHeap.
    const bool debugHeap = (config.DefaultLoadFlags & LoadDebugHeap) != 0;
    pResourceLib.Adopt(new ResourceLib(debugHeap));
    if (!pResourceLib) return;
    pImpl.Adopt(new LoaderImpl(pResourceLib->GetWeakLib(), debugHeap));
    if (!pImpl) return;
    SetState(State_FileOpener, config.pFileOpener);
    Ptr<ParseControl> parse;
    parse.Adopt(new ParseControl(0));
    SetState(State_ParseControl, parse.GetPtr());
    SetState(State_ZlibSupport, config.pZlibSupport);
}

Loader::~Loader()
{
    // The load states of running tasks keep the implementation alive, so its own destructor would
    // come too late to stop them.
    if (pImpl) pImpl->AbandonLoadingTasks();
}

bool Loader::HasTagLoader(uint32_t code) const
{
    // The qualified name picks the free function; a plain HasTagLoader here would find this
    // method.
    return pImpl && Fx::HasTagLoader(code);
}

StateBagImpl* Loader::GetStateBagImpl() const
{
    return pImpl ? pImpl->GetStateBagImpl() : nullptr;
}

MovieDef* Loader::CreateMovieFromFile(const char* fileName, uint32_t loadFlags, unsigned arena)
{
    if (!fileName || !*fileName || !pImpl) return nullptr;
    Ptr<LoadStates> states;
    // Without a bag the states are captured from the implementation, as they are at this moment.
    states.Adopt(new LoadStates(pImpl.GetPtr()));
    if (!states) return nullptr;
    if (loadFlags & LoadStatesFlag) states->SetFlagByte(1);
    if (!states->GetWeakLib()) return nullptr;
    // The default flags are added to those of the call, so a caller can extend them but not switch
    // one off. The null import stack marks a load that no other movie asked for.
    return pImpl->CreateMovie(states.GetPtr(), URLLocationInfo(URLLocationInfo::Location_LoadMovie, fileName),
                              loadFlags | DefaultLoadFlags, nullptr, arena);
}

// Answers from data already in the library when its loading has begun, and otherwise opens the
// file and reads just the header. No movie data is made or published on either route.
bool Loader::GetMovieInfo(const char* fileName, MovieInfo* info, bool countTags, uint32_t)
{
    if (!fileName || !*fileName || !info || !pImpl) return false;
    info->Clear();
    Ptr<LoadStates> states;
    states.Adopt(new LoadStates(pImpl.GetPtr()));
    if (!states) return false;
    String url;
    states->BuildURL(&url, URLLocationInfo(URLLocationInfo::Location_LoadMovie, fileName));
    // A file already loaded answers from its data.
    Ptr<MovieData> loaded;
    loaded.Adopt(pImpl->FindMovieData(states.GetPtr(), url));
    if (loaded && loaded->GetContent()->GetLoadState() >= MovieDataContent::LoadState_Loading)
    {
        // The stored header is copied into the file form so that SetFromHeader does the pixel
        // rounding for both routes and they give the same sizes.
        const MovieContentHeader& h = loaded->GetContent()->GetHeader();
        MovieFileHeader header;
        header.Version = h.Version;
        header.HeaderFlags = h.SWFFlags;
        header.FrameRect = h.FrameRect;
        header.FrameRate = h.FrameRate;
        header.FrameCount = h.FrameCount;
        header.HasExporterInfo = h.HasExporterInfo;
        header.ExportInfo.Version = h.ExporterVersion;
        header.ExportInfo.ExportFlags = h.ExportFlags;
        info->SetFromHeader(header);
        if (countTags) info->TagCount = loaded->GetContent()->GetTagCount();
        return true;
    }
    Ptr<File> file;
    if (URLBuilder::HasKnownProtocol(url.ToCStr()))
        file.Adopt(pImpl->OpenFetchedURL(url));
    else
        file.Adopt(states->OpenFile(url.ToCStr(), 0));
    if (!file) return false;

    SWFHeaderRecord header;
    Stream stream(nullptr, nullptr, nullptr, nullptr);
    if (!ReadSWFHeader(&header, &stream, file.GetPtr(), states->GetLogState(), states->GetZlibSupport(),
                       states->GetParseControl(), false))
        return false;
    info->SetFromHeader(header);
    if (countTags)
    {
        // Closing a tag moves on to its end, so the contents are skipped without being parsed. The
        // tags inside a sprite lie within the sprite's own tag and are not counted one by one.
        while (stream.HasDataBefore(header.FileEndPos))
        {
            stream.OpenTag();
            info->TagCount++;
            stream.CloseTag();
        }
    }
    return true;
}

// Recognises the format by its first bytes, read from the current position, and puts the position
// back so that the header can be read from the same place.
uint32_t Loader::DetectFileFormat(File* file)
{
    if (!file) return FileFormat_None;
    const int position = file->Tell();
    // The zeros stay in place after a short read, so bytes that were not read do not match the
    // letters tested below.
    uint8_t b[4] = {};
    if (file->Read(b, 4) < 1)
    {
        file->Seek(position, File::SeekSet);
        return FileFormat_Unrecognised;
    }
    uint32_t format = FileFormat_Unrecognised;
    if ((b[0] == 'C' || b[0] == 'F') && b[1] == 'W' && b[2] == 'S') format = FileFormat_SWF;
    // 'L' too: "LFX" is the uncompressed runtime-format signature that the header reader accepts.
    else if ((b[0] == 'C' || b[0] == 'F' || b[0] == 'G' || b[0] == 'L') && b[1] == 'F' && b[2] == 'X')
        format = FileFormat_LFX;
    else if (b[0] == 0xFF && b[1] == 0xD8)
        format = FileFormat_JPEG;
    else if (b[0] == 0x89 && b[1] == 'P' && b[2] == 'N' && b[3] == 'G')
        format = FileFormat_PNG;
    else if (b[0] == 'G' && b[1] == 'I' && b[2] == 'F' && b[3] == '8')
        format = FileFormat_GIF;
    else if (b[0] == 'D' && b[1] == 'D' && b[2] == 'S')
        format = FileFormat_DDS;
    else if (b[0] == 'P' && b[1] == 'V' && b[2] == 'R')
        format = FileFormat_PVR;
    else if (b[0] == 'G' && b[1] == 'X' && b[2] == 'T' && b[3] == 0)
        format = FileFormat_GXT;
    else if (b[0] == 0xAB && b[1] == 'K' && b[2] == 'T' && b[3] == 'X')
        format = FileFormat_KTX;
    else if (b[0] == '4')
    {
        // A first byte of '4' proves little by itself, so the letters PVR must also stand at
        // offset 44, counted from the start of the file. If the seek or read falls short, the
        // format stays unrecognised.
        uint8_t pvr[3] = {};
        if (file->Seek(44, File::SeekSet) == 44 && file->Read(pvr, 3) == 3 && pvr[0] == 'P' &&
            pvr[1] == 'V' && pvr[2] == 'R')
            format = FileFormat_PVR;
    }
    // The PVR test may have moved the position to 47, so it is restored after all tests and not
    // just after the first read.
    file->Seek(position, File::SeekSet);
    if (format == FileFormat_Unrecognised)
    {
        // TGA is judged by the file name because no signature was found. The case of the extension
        // does not matter, so "Logo.TGA" passes, and a file without a path or a dot stays
        // unrecognised.
        const char* path = file->GetFilePath();
        const char* dot = path ? std::strrchr(path, '.') : nullptr;
        if (dot && String::CompareNoCase(dot, ".tga") == 0) format = FileFormat_TGA;
    }
    return format;
}

bool Loader::IsProtocolImage(const String& url, bool* isImage, bool* hasLeadingS)
{
    const char* text = url.ToCStr();
    const size_t size = url.GetSize();
    if (size <= 6) return false;
    size_t i = 0;
    const bool leadingS = std::tolower(static_cast<unsigned char>(text[0])) == 's';
    if (leadingS)
        i = 1;
    else if (std::tolower(static_cast<unsigned char>(text[0])) != 'i')
        return false;
    auto startsWith = [&](const char* prefix)
    {
        const size_t n = std::strlen(prefix);
        return size - i >= n && String::CompareNoCase(text + i, prefix, n) == 0;
    };
    // This is written before the prefixes are tested, so "sounds/a" sets it to true although the
    // answer is false. Callers should read it only after a true result.
    if (hasLeadingS) *hasLeadingS = leadingS;
    if (startsWith("img://"))
    {
        if (isImage) *isImage = true;
        return true;
    }
    if (startsWith("imgps://"))
    {
        if (isImage) *isImage = false;
        return true;
    }
    return false;
}

} // namespace Lodestone::Fx
