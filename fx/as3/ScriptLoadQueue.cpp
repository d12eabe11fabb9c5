/*
 * Carries a script's load request from its record to the events and content its loader receives. A
 * URLLoader request is split into URL, method, body and headers, fetched by a worker on a task
 * thread, and handed to the movie root by a main-thread task once the worker has published its
 * result. A Loader request is stepped by a task that watches a background definition load, sends
 * open and progress events, attaches the content and queues notices for the deferred level.
 * Canceling the entry ends either task, and a moved reset count drops a queued notice.
 */
#include "fx/as3/ScriptLoadQueue.h"

#include "fx/as3/AS3SupportImpl.h"
#include "fx/as3/ActionQueue.h"
#include "fx/as3/MovieRoot.h"
#include "fx/as3/vm/Object.h"
#include "fx/core/MovieImpl.h"
#include "fx/load/LoadStates.h"
#include "fx/load/Loader.h"
#include "fx/load/MovieData.h"
#include "fx/load/MovieDef.h"
#include "fx/load/URLRequest.h"
#include "kernel/MemoryFile.h"

#include <cstring>

namespace Lodestone::Fx::AS3
{

// ---- Entries

ScriptLoadQueueEntry::~ScriptLoadQueueEntry()
{
    Completion.Clear();
    delete Bytes;
    Bytes = nullptr;
    RequestObject = nullptr;
    URLLoaderObject = nullptr;
    LoaderObject = nullptr;
}

// The table index plus one gives the enum value: "PUT" at index 2 becomes 3, while "put" becomes
// 0. A null text matches nothing and reads as Method_Other.
uint32_t ScriptLoadQueueEntry::MethodOf(const char* text)
{
    static constexpr const char* names[] = {"GET", "POST", "PUT", "DELETE"};
    for (uint32_t i = 0; i < 4; ++i)
        if (text && std::strcmp(text, names[i]) == 0) return i + 1;
    return Method_Other;
}

// Sets both together, so the raw pointer used for calls is backed by the counted script object;
// null clears both.
void ScriptLoadQueueEntry::SetLoader(instance::LoaderOperations* loader)
{
    Loader = loader;
    LoaderObject = loader ? loader->GetScriptObject() : nullptr;
}

void ScriptLoadQueueEntry::SetURLLoader(instance::URLLoaderOperations* loader)
{
    URLLoader = loader;
    URLLoaderObject = loader ? loader->GetScriptObject() : nullptr;
}

void ScriptLoadQueueEntry::SetRequest(instance::URLRequestOperations* request)
{
    Request = request;
    RequestObject = request ? request->GetScriptObject() : nullptr;
}

// Headers are appended and Body is written only when there is data, so out has to be fresh.
// Without a request only the URL and method are filled in.
void MakeRequestParts(URLRequestParts* out, const String& fullURL, uint32_t method,
                      instance::URLRequestOperations* request)
{
    URLRequestParts& parts = *out;
    parts.URL = fullURL;
    parts.Method = method;
    if (!request) return;
    String data;
    const auto kind = request->GetData(&data);
    // URL variables move into the URL only with GET: "x=1" on "list" gives "list?x=1". The same
    // variables with POST, or other data with GET, become the body.
    if (kind == instance::URLRequestOperations::Data_Variables && method == ScriptLoadQueueEntry::Method_GET)
    {
        parts.URL.AppendString("?", 1);
        parts.URL.AppendString(data.ToCStr(), intptr_t(data.GetSize()));
    }
    else if (kind != instance::URLRequestOperations::Data_None)
        parts.Body = data;
    Array<instance::URLRequestOperations::Header> headers;
    request->GetRequestHeaders(&headers);
    for (const auto& h : headers)
    {
        String line(h.Name);
        line.AppendString(": ", 2);
        line.AppendString(h.Value.ToCStr(), intptr_t(h.Value.GetSize()));
        parts.Headers.PushBack(line);
    }
    parts.ContentType = request->GetContentType();
}

// ---- The fetch of a URLLoader request

URLFetchWorker::URLFetchWorker(LoadStates* states, bool binary)
    : Task(Type_MovieDataLoad, states), Binary(binary)
{
}

// A URL without a known protocol is opened as a file, and its method is ignored. With one,
// Method_Other, a failed send, an empty reply or a reply above INT32_MAX bytes leaves file null,
// which makes the fetch a failure. The size limit also keeps the cast to int for MemoryFile exact.
void URLFetchWorker::Execute()
{
    bool ok = false;
    LoadStates* states = GetLoadStates();
    Ptr<File> file;
    FetchedBytes fetched;
    if (!states)
        ;
    else if (!URLBuilder::HasKnownProtocol(Parts.URL.ToCStr()))
        file.Adopt(states->OpenFile(Parts.URL.ToCStr(), 0));
    else if (Parts.Method != ScriptLoadQueueEntry::Method_Other &&
             SendURLRequest(&fetched, Parts.URL, int32_t(Parts.Method), Parts.Body.ToCStr(),
                            int32_t(Parts.Body.GetSize()), &Parts.Headers,
                            Parts.ContentType.GetSize() ? Parts.ContentType.ToCStr() : nullptr) &&
             fetched.GetSize() != 0 && fetched.GetSize() <= size_t(INT32_MAX))
        file.Adopt(new MemoryFile(Parts.URL, fetched.GetData(), int(fetched.GetSize())));
    if (file && file->IsValid())
        ok = Binary ? MovieImpl::ReadFileBytes(&Bytes, file.GetPtr(), &Length)
                    : MovieImpl::ReadFileText(&Text, file.GetPtr(), &Length, false);
    Succeeded.store(ok ? 1 : 0, std::memory_order_release);
    // Finished goes last: its release store pairs with the acquire in IsFinished, so a thread that
    // reads 1 also sees Bytes, Text, Length and Succeeded complete.
    Finished.store(1, std::memory_order_release);
}

URLFetchTask::URLFetchTask(ScriptLoadQueueEntry* entry, MovieImpl* movie, MovieRoot* root, LoadStates* states,
                           URLFetchWorker* worker)
    : LoadTask(entry, movie), Root(root), States(states), Worker(worker)
{
}

URLFetchTask::~URLFetchTask() = default;

bool URLFetchTask::Process()
{
    if (!Worker->IsFinished()) return false;
    if (Delivered) return true;
    // Set before the root is called, so a Process entered again from within the delivery does not
    // deliver twice.
    Delivered = true;
    auto* entry = static_cast<ScriptLoadQueueEntry*>(Entry);
    if (!entry || entry->Canceled) return true;
    const URLFetchWorker& w = *Worker;
    if (entry->Type & ScriptLoadQueueEntry::Type_Binary)
        Root->CompleteBinaryLoad(entry, w.GetBytes().GetDataPtr(), int(w.GetBytes().GetSize()), w.HasSucceeded());
    else
        Root->CompleteTextLoad(entry, w.GetText(), w.GetLength(), w.HasSucceeded());
    return true;
}

// ---- The background load of a Loader request

LoaderLoadTask::LoaderLoadTask(ScriptLoadQueueEntry* entry, MovieImpl* movie, MovieRoot* root,
                               MovieLoadTask* definitionTask)
    : LoadTask(entry, movie), Root(root), DefinitionTask(definitionTask)
{
}

LoaderLoadTask::~LoaderLoadTask() = default;

namespace
{

// A loader's notice waiting at the deferred queue level: the content became its child, or its load
// completed.
struct LoaderNotice final : RefCountImpl
{
    // Used for the calls; Keep holds its script object so that the pointer stays valid until the
    // notice runs.
    instance::LoaderOperations* Loader = nullptr;
    SPtr<Object> Keep;
    Ptr<LoadCompletionListener> Completion;
    uint32_t Resets = 0;
    bool Complete = false;
    bool Image = false;
};

void RunLoaderNotice(ActionEntry* entry, ScriptRoot*, DisplayObject* object)
{
    auto* notice = static_cast<LoaderNotice*>(entry->pUserObject.GetPtr());
    // An unload since the notice was queued took the load with it.
    if (!notice || !notice->Loader || notice->Loader->GetResetCount() != notice->Resets) return;
    if (notice->Complete)
    {
        notice->Loader->CompleteLoad();
        return;
    }
    if (notice->Image)
        notice->Loader->CompleteImageContent(object);
    else
        notice->Loader->CompleteMovieContent(object, notice->Completion.GetPtr());
    // The requester hears of success once the content is the info's.
    if (notice->Completion) notice->Completion->OnLoadSucceeded();
}

} // namespace

void QueueLoaderNotice(MovieRoot* root, ScriptLoadQueueEntry* entry, DisplayObject* object, bool complete,
                       bool image)
{
    if (!entry->Loader) return;
    Ptr<LoaderNotice> notice;
    notice.Adopt(new LoaderNotice());
    notice->Loader = entry->Loader;
    notice->Keep = entry->Loader->GetScriptObject();
    notice->Completion = entry->Completion;
    notice->Resets = entry->Loader->GetResetCount();
    notice->Complete = complete;
    notice->Image = image;
    root->QueueCallback(MovieRoot::Level_Deferred, object, &RunLoaderNotice, notice.GetPtr());
}

// IsReady answers the same. Process depends on it: it uses DefinitionTask without a null check and
// takes a missing definition as a failed load, so it must not run earlier.
bool LoaderLoadTask::IsFinished() const
{
    return DefinitionTask && DefinitionTask->IsFinished();
}

bool LoaderLoadTask::Process()
{
    ScriptLoadQueueEntry* entry = GetEntry();
    if (!entry || entry->Canceled) return true;
    instance::LoaderOperations* loader = entry->Loader;
    const char* url = entry->URL.ToCStr();
    MovieDef* def = DefinitionTask->GetMovieDef();
    if (!def)
    {
        if (loader) loader->DispatchIOErrorEvent(url);
        if (entry->Completion) entry->Completion->OnLoadFailed();
        entry->OpenPending = 0;
        return true;
    }
    // Runs on the first step that has a definition. Its ways out either cancel the entry or clear
    // OpenPending, so the open event is sent at most once.
    if (entry->OpenPending)
    {
        const int32_t version = def->GetVersion();
        // Version -1 passes without the attribute test. Otherwise version 9 or later and the AS3
        // attribute are both needed, so version 8, or version 10 without the attribute, is
        // refused.
        const bool accepted = version == -1 || (version >= 9 && (def->GetFileAttributes() & MovieDataContent::FileAttr_AS3));
        if (!accepted)
        {
            entry->Canceled = 1;
            if (!entry->Quiet)
                Root->LogMessage(0x4000, "Failed loading SWF \"%s\": ActionScript version mismatch", url);
            if (loader) loader->DispatchIOErrorEvent(url);
            if (entry->Completion) entry->Completion->OnLoadFailed();
            return true;
        }
        if (loader) loader->DispatchOpenEvent();
        if (entry->Completion) entry->Completion->OnLoadStarted();
        entry->OpenPending = 0;
        Root->AddLoadedMovieData(def);
        Registered = true;
    }
    MovieDataContent* content = def->GetContent();
    MovieData* data = def->GetMovieData();
    const uint32_t loaded = def->GetBinding() ? def->GetBinding()->GetBytesLoaded() : 0;
    // LastLoadedBytes starts at 0, so there is no progress event before the first byte, and none
    // on a step where the count has not moved.
    if (loaded != LastLoadedBytes)
    {
        LastLoadedBytes = loaded;
        if (loader) loader->DispatchProgressEvent(loaded, content ? content->GetHeader().FileLength : 0);
    }
    const bool isImage = data && data->GetMovieDataType() == MovieData::MovieDataType_Image;
    const int32_t state = content ? content->GetLoadState() : MovieDataContent::LoadState_Error;
    // A load that has finished while GetLoadingFrame is still 0 also gets its root here. Images
    // attach nothing in this step; they wait for the Finished state below.
    if (!FirstFrameDone && content &&
        (content->GetLoadingFrame() >= 1 || state == MovieDataContent::LoadState_Finished))
    {
        FirstFrameDone = 1;
        if (!isImage)
        {
            const uint32_t resets = loader ? loader->GetResetCount() : 0;
            Ptr<DisplayObject> root = Root->AttachLoadedMovie(entry, def);
            // A script that unloaded the loader while the root was attached ended the load.
            if (entry->Canceled || (loader && loader->GetResetCount() != resets)) return true;
            if (root) QueueLoaderNotice(Root, entry, root.GetPtr(), false, false);
        }
    }
    switch (state)
    {
    case MovieDataContent::LoadState_Initial:
    case MovieDataContent::LoadState_Loading: return false;
    case MovieDataContent::LoadState_Finished:
        // The image's content notice is queued ahead of the completion notice on the same level; a
        // movie's content notice was queued with its first frame.
        if (isImage)
        {
            if (Ptr<DisplayObject> bitmap = Root->AttachLoadedImage(entry, def))
                QueueLoaderNotice(Root, entry, bitmap.GetPtr(), false, true);
        }
        QueueLoaderNotice(Root, entry, loader ? loader->GetLoaderDisplayObject() : nullptr, true, false);
        return true;
    case MovieDataContent::LoadState_Canceled:
    case MovieDataContent::LoadState_Error:
        if (loader) loader->DispatchIOErrorEvent(url);
        entry->OpenPending = 0;
        // Only a definition this task handed to the root has its pin released, and clearing the
        // flag keeps that to one release.
        if (Registered) Root->ReleaseDefinitionPin(def);
        Registered = false;
        return true;
    default: return true;
    }
}

} // namespace Lodestone::Fx::AS3
