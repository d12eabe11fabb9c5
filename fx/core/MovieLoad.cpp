/*
 * Loads files for scripts in the background and hands the results back on the main thread.
 * ProcessLoadQueue takes requests off the queue and passes them to the script root; the task and
 * worker makers below submit workers that resolve, open and read a URL. Later calls of
 * ProcessLoadQueue poll the tasks, and a DataLoadTask whose worker is done delivers its bytes or
 * text. Workers get the main movie's directory as a copy when they are made, so they need not ask
 * the movie for it from their own thread.
 */
#include "fx/core/MovieLoad.h"

#include "fx/ASUtils.h"
#include "fx/as3/ScriptRoot.h"
#include "fx/core/MovieImpl.h"
#include "fx/load/LoadStates.h"
#include "fx/load/Loader.h"
#include "fx/load/MovieDef.h"
#include "fx/load/URLRequest.h"
#include "kernel/MemoryFile.h"

#include <cstdint>

namespace Lodestone::Fx
{

namespace
{

// URL kinds of the load queue's requests for the URL builder.
constexpr uint32_t Location_QueuedMovie = 3;
constexpr uint32_t Location_QueuedData = 4;

// Opens the full URL: a path through the file opener, a protocol URL by fetching it whole.
// fetched keeps the bytes a memory file reads.
File* OpenForLoad(LoadStates* states, const String& url, FetchedBytes* fetched)
{
    if (!URLBuilder::HasKnownProtocol(url.ToCStr())) return states->OpenFile(url.ToCStr(), 0);
    if (!SendURLRequest(fetched, url, URLRequest_GET, nullptr, 0, nullptr, nullptr)) return nullptr;
    // An empty reply counts as a failed load. The upper limit is there because the memory file
    // takes its length as an int.
    if (fetched->GetSize() == 0 || fetched->GetSize() > size_t(INT32_MAX)) return nullptr;
    return new MemoryFile(url, fetched->GetData(), int(fetched->GetSize()));
}

// Reads up to size bytes; the count read.
int ReadWhole(File* file, uint8_t* data, int size)
{
    // A read may return less than was asked, so it repeats until the buffer is full or a read
    // gives 0 or less. Ten bytes may arrive as 4, 4 and 2.
    int done = 0;
    while (done < size)
    {
        const int n = file->Read(data + done, size - done);
        if (n <= 0) break;
        done += n;
    }
    return done;
}

} // namespace

// ---- Workers

DataLoadWorker::DataLoadWorker(Kind kind, LoadStates* states, const String& url, const String& directory)
    : Task(Type_MovieDataLoad, states), TheKind(kind), URL(url), Directory(directory)
{
}

void DataLoadWorker::Execute()
{
    bool ok = false;
    if (LoadStates* states = GetLoadStates())
    {
        String full;
        states->BuildURL(&full, URLLocationInfo(Location_QueuedData, URL, Directory));
        // Declared before the file so that it is destroyed after it: a memory file reads straight
        // from these bytes.
        FetchedBytes fetched;
        Ptr<File> file;
        file.Adopt(OpenForLoad(states, full, &fetched));
        if (file) ok = ReadFrom(file.GetPtr());
    }
    Succeeded.store(ok ? 1 : 0, std::memory_order_release);
    // Stored on the failure paths too. Without it DataLoadTask::Process would answer false forever
    // and AbandonLoadTasks would not leave its waiting loop.
    Finished.store(1, std::memory_order_release);
}

bool DataLoadWorker::ReadFrom(File* file)
{
    if (TheKind == Kind_Bytes) return MovieImpl::ReadFileBytes(&Bytes, file, &Length);
    return MovieImpl::ReadFileText(&Text, file, &Length, false);
}

MovieLoadTask::MovieLoadTask(LoadStates* states, uint32_t loadFlags, const String& directory,
                             const String& url, const String& alternativeURL)
    : Task(Type_MovieDataLoad, states), LoadFlags(loadFlags), Directory(directory), URL(url),
      AlternativeURL(alternativeURL)
{
}

MovieLoadTask::~MovieLoadTask() = default;

void MovieLoadTask::Execute()
{
    LoadStates* states = GetLoadStates();
    LoaderImpl* loader = states ? states->GetLoaderImpl() : nullptr;
    if (loader)
    {
        // An empty alternative means the URL has no twin, and the step is skipped. When the twin
        // gives no definition, Def stays null and the original URL is tried.
        if (AlternativeURL.GetSize() != 0)
            Def.Adopt(loader->CreateMovie(
                states, URLLocationInfo(Location_QueuedMovie, AlternativeURL, Directory), LoadFlags));
        if (!Def)
            Def.Adopt(loader->CreateMovie(states, URLLocationInfo(Location_QueuedMovie, URL, Directory),
                                          LoadFlags));
    }
    Finished.store(1, std::memory_order_release);
}

// ---- The main-thread task of a data load

DataLoadTask::DataLoadTask(LoadQueueEntry* entry, MovieImpl* movie, LoadStates* states,
                           DataLoadWorker* worker)
    : LoadTask(entry, movie), Worker(worker), States(states)
{
}

DataLoadTask::~DataLoadTask() = default;

// True means the task is finished with and may be deleted, whether the load succeeded, failed or
// was cancelled. Only an unfinished worker gives false.
bool DataLoadTask::Process()
{
    if (!Worker->IsFinished()) return false;
    // The teardown may ask again after the answer was given; the requester hears once.
    if (Delivered) return true;
    // Set before the script root is called, so a Process that comes in again from that callback
    // does not deliver a second time.
    Delivered = true;
    if (Entry && Entry->Canceled) return true;
    AS3::ScriptRoot* root = Movie->ScriptRoot.GetPtr();
    if (!root) return true;
    const DataLoadWorker& w = *Worker;
    if (w.GetKind() == DataLoadWorker::Kind_Bytes)
        root->OnRawDataLoaded(Entry, States.GetPtr(), w.GetBytes(), w.GetLength(), w.HasSucceeded());
    else
        root->OnTextLoaded(Entry, States.GetPtr(), w.GetText(), w.GetLength(), w.HasSucceeded());
    return true;
}

// ---- The movie's side

LoadStates* MovieImpl::NewLoadStates() const
{
    // The new object's first reference belongs to the caller, which is why the callers adopt it.
    return new LoadStates(MainDef ? MainDef->GetLoaderImpl() : nullptr, States.GetPtr());
}

void MovieImpl::ProcessLoadQueue()
{
    // 1. Entries that scripts queue meanwhile get numbers above the limit and wait for the next call.
    const uint32_t limit = LoadQueueCounter;
    // Relies on the queue being in rising id order. With a counter of 7, entries 6 and 7 are
    // handled, and an 8 queued by their scripts waits.
    while (LoadQueueHead && LoadQueueHead->EntryId <= limit)
    {
        LoadQueueEntry* entry = LoadQueueHead;
        // The entry is unlinked before the script root sees it, so scripts that append during the
        // call find a consistent queue.
        LoadQueueHead = entry->Next;
        entry->Next = nullptr;
        Ptr<LoadStates> states;
        states.Adopt(NewLoadStates());
        if (ScriptRoot && states) ScriptRoot->ProcessLoadQueueEntry(entry, states.GetPtr());
        delete entry;
    }
    // 2.
    for (LoadTask* task = LoadTasksHead; task; task = task->Next)
        if (!task->IsReady()) return;
    // 3. Process may queue entries or add tasks; those added behind the walk are polled in this walk.
    for (LoadTask* task = LoadTasksHead; task;)
    {
        const bool finished = task->Process();
        // Read after Process and not before: a task appended during the call would be missed if
        // this one had been the last.
        LoadTask* next = task->Next;
        if (finished)
        {
            (task->Prev ? task->Prev->Next : LoadTasksHead) = task->Next;
            (task->Next ? task->Next->Prev : LoadTasksTail) = task->Prev;
            delete task;
        }
        task = next;
    }
}

// Takes over the entry on every path: a failure deletes it, and success passes it to the new task.
// Callers must not use the entry after a null result.
static LoadTask* NewWorkerTask(MovieImpl* movie, LoadQueueEntry* entry, const String& url,
                               DataLoadWorker::Kind kind)
{
    Ptr<LoadStates> states;
    states.Adopt(movie->NewLoadStates());
    if (!states)
    {
        delete entry;
        return nullptr;
    }
    String directory;
    movie->GetMainMoviePath(&directory);
    Ptr<DataLoadWorker> worker;
    worker.Adopt(new DataLoadWorker(kind, states.GetPtr(), url, directory));
    if (!worker)
    {
        delete entry;
        return nullptr;
    }
    auto* task = new DataLoadTask(entry, movie, states.GetPtr(), worker.GetPtr());
    if (!task)
    {
        delete entry;
        return nullptr;
    }
    // Submitted last, when nothing can fail any more, so an early return leaves no worker running
    // without a task.
    SubmitBackgroundTask(worker.GetPtr(), states->GetTaskManager());
    return task;
}

LoadTask* MovieImpl::NewDataLoadTask(LoadQueueEntry* entry, const String& url)
{
    return NewWorkerTask(this, entry, url, DataLoadWorker::Kind_Bytes);
}

LoadTask* MovieImpl::NewTextLoadTask(LoadQueueEntry* entry, const String& url)
{
    return NewWorkerTask(this, entry, url, DataLoadWorker::Kind_Text);
}

// The worker is returned without being adopted, so its first reference goes to the caller, who
// polls IsFinished and then reads the definition. No LoadTask is made here.
MovieLoadTask* MovieImpl::NewMovieLoadWorker(const String& url, bool tryAlternative, bool quiet)
{
    Ptr<LoadStates> states;
    states.Adopt(NewLoadStates());
    if (!states) return nullptr;
    uint32_t flags = MainDef && MainDef->GetBinding() ? MainDef->GetBinding()->GetLoadFlags() : 0;
    // The main movie's load flags are inherited, less the two wait bits; image files are allowed
    // in addition.
    flags = (flags & ~uint32_t(Loader::LoadWaitCompletion | Loader::LoadWaitFrame1)) | Loader::LoadImageFiles;
    if (quiet) flags |= Loader::LoadQuietOpen;
    String directory;
    GetMainMoviePath(&directory);
    auto* worker = new MovieLoadTask(states.GetPtr(), flags, directory, url,
                                     tryAlternative ? MakeLfxAlternative(url) : String());
    if (worker) SubmitBackgroundTask(worker, states->GetTaskManager());
    return worker;
}

// ---- File readers

bool MovieImpl::ReadFileBytes(ArrayPOD<uint8_t>* bytes, File* file, int* length)
{
    // A null file is treated like an empty one: length becomes 0 and the result is false.
    const int size = file ? file->GetLength() : 0;
    if (length) *length = size > 0 ? size : 0;
    if (size <= 0) return false;
    if (!bytes->Reserve(uint64_t(size)) || !bytes->Resize(uint64_t(size))) return false;
    // Raw data must arrive in full; a shorter read fails the load although length already holds
    // the file's size.
    return ReadWhole(file, bytes->GetDataPtr(), size) == size;
}

// Decodes by the signature at the start: UTF-16 in either byte order, otherwise bytes taken as
// UTF-8 with the signature removed. length is the file's size in bytes, signature included, not
// the length of the text.
bool MovieImpl::ReadFileText(String* text, File* file, int* length, bool unescape)
{
    const int size = file ? file->GetLength() : 0;
    if (length) *length = size > 0 ? size : 0;
    if (size <= 0) return false;
    ArrayPOD<uint8_t> buffer;
    if (!buffer.Reserve(uint64_t(size)) || !buffer.Resize(uint64_t(size))) return false;
    const uint8_t* b = buffer.GetDataPtr();
    const int n = ReadWhole(file, buffer.GetDataPtr(), size);

    String decoded;
    // A signature needs its whole width: one byte is never UTF-16, two are never the UTF-8 one.
    const bool little = n >= 2 && b[0] == 0xFF && b[1] == 0xFE;
    const bool big = n >= 2 && b[0] == 0xFE && b[1] == 0xFF;
    // The signature itself takes one unit, hence the minus one. The bytes FF FE 41 00 give one
    // unit, 0x0041; seven bytes give two units and the last byte is ignored.
    if (little || big)
    {
        // An odd length drops the last byte.
        const size_t units = size_t(n) / 2 - 1;
        ArrayPOD<char16_t> wide;
        if (units != 0)
        {
            // Skipped when only the signature was read, which leaves the decoded text empty.
            if (!wide.Reserve(units) || !wide.Resize(units)) return false;
            const uint8_t* p = b + 2;
            for (size_t i = 0; i < units; ++i, p += 2)
                wide[i] = little ? char16_t(p[0] | p[1] << 8) : char16_t(p[0] << 8 | p[1]);
            decoded.AppendString(wide.GetDataPtr(), intptr_t(units));
        }
    }
    else
    {
        const int skip = n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF ? 3 : 0;
        decoded.AssignString(reinterpret_cast<const char*>(b) + skip, size_t(n - skip));
    }
    if (unescape)
    {
        String plain;
        ASUtils::Unescape(decoded.ToCStr(), decoded.GetSize(), plain);
        *text = plain;
    }
    else
    {
        *text = decoded;
    }
    return true;
}

// Swaps a final ".swf" for ".lfx": "ui/Menu.SWF" gives "ui/Menu.lfx". An empty result means no
// alternative, and MovieLoadTask tests for exactly that.
String MovieImpl::MakeLfxAlternative(const String& url)
{
    const size_t size = url.GetSize();
    // Something must stand before the extension, so ".swf" alone has no alternative.
    if (size <= 4) return String();
    const char* end = url.ToCStr() + size - 4;
    // Setting bit 0x20 turns capital letters into small ones, so the extension matches in any
    // case. A URL with a query after the extension does not match.
    if (end[0] != '.' || (end[1] | 0x20) != 's' || (end[2] | 0x20) != 'w' || (end[3] | 0x20) != 'f')
        return String();
    String alternative(url.ToCStr(), size - 4);
    alternative.AppendString(".lfx", 4);
    return alternative;
}

bool MovieImpl::GetMainMoviePath(String* path) const
{
    // MainMovie is tested too, because releasing level 0 clears that pointer but leaves MainDef
    // set.
    const char* url = MainMovie && MainDef ? MainDef->GetFileURL() : nullptr;
    if (!url)
    {
        path->Clear();
        return false;
    }
    *path = url;
    // Cuts the path in place. When that fails the text is cleared, so false comes with an empty
    // path and not with half a URL.
    if (URLBuilder::ExtractFilePath(path)) return true;
    path->Clear();
    return false;
}

} // namespace Lodestone::Fx
