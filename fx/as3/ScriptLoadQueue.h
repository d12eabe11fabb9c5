#pragma once
// Loads that scripts request (Loader.load, Loader.loadBytes, URLLoader.load): the request record the
// movie's load queue and load tasks carry, the background task that fetches a URLLoader request with
// its method and body, and the task that steps a Loader's background load until its content is the
// loader's.
//
// Threading: entries and tasks live on the movie's thread; a URL fetch runs on a task thread and
// publishes its result with release stores (the main thread reads Finished with an acquire load).
// Ownership: the queue or a task owns an entry; an entry holds counted references to its script
// objects, its byte copy and its completion listener.
// Errors: a failed fetch reaches the requester as an "ioError" text; nothing throws.
#include "fx/as3/classes/flash/display/Loader.h"
#include "fx/as3/classes/flash/net/URLLoader.h"
#include "fx/as3/vm/Value.h"
#include "fx/core/MovieLoad.h"
#include "fx/core/MovieRecords.h"
#include "fx/load/FontHandle.h"
#include "fx/load/Task.h"
#include "fx/text/TextAllocator.h"
#include "kernel/Array.h"
#include "kernel/String.h"

#include <atomic>
#include <cstdint>

namespace Lodestone::Fx
{
class MovieDef;
class LoadStates;
}

namespace Lodestone::Fx::AS3
{

class MovieRoot;

class ScriptLoadQueueEntry final : public LoadQueueEntry
{
public:
    enum : uint32_t
    {
        Type_Movie = 0,
        Type_Text = 0x04,
        Type_Binary = 0x20,
        // Methods by the request's method text.
        Method_Other = 0,
        Method_GET = 1,
        Method_POST = 2,
        Method_PUT = 3,
        Method_DELETE = 4,
    };
    ScriptLoadQueueEntry(uint32_t type, const String& url) : Type(type), URL(url) {}
    // Completion listener, byte copy, request, URL loader, loader; then the URL.
    ~ScriptLoadQueueEntry() override;

    bool IsURLLoad() const { return (Type & (Type_Text | Type_Binary)) != 0; }
    // "GET" 1, "POST" 2, "PUT" 3, "DELETE" 4, anything else 0; exact case.
    static uint32_t MethodOf(const char* text);

    void SetLoader(instance::LoaderOperations* loader);
    void SetURLLoader(instance::URLLoaderOperations* loader);
    void SetRequest(instance::URLRequestOperations* request);

    uint32_t Type;
    uint32_t Method = Method_GET;
    String URL;
    int32_t Id = -1;
    uint8_t Quiet = 0;
    instance::LoaderOperations* Loader = nullptr;
    instance::URLLoaderOperations* URLLoader = nullptr;
    instance::URLRequestOperations* Request = nullptr;
    ArrayPOD<uint8_t>* Bytes = nullptr; // owned; loadBytes only
    Ptr<LoadCompletionListener> Completion;
    uint8_t OpenPending = 1;

private:
    // Keep the script objects alive while the entry waits.
    SPtr<Object> LoaderObject;
    SPtr<Object> URLLoaderObject;
    SPtr<Object> RequestObject;
};

// Queues, on the movie root's deferred level, a notice to the entry's loader that runs with the next
// frame after its scripts: the content (a movie's root, or with image a bitmap) became the loader's
// child, then the entry's completion listener hears of success; or with complete, the load is
// complete. An unload of the loader meanwhile drops it. Nothing without a loader.
void QueueLoaderNotice(MovieRoot* root, ScriptLoadQueueEntry* entry, DisplayObject* object, bool complete,
                       bool image);

// What a URLLoader request sends: the full URL, the method, the body and the header lines.
struct URLRequestParts
{
    String URL;
    uint32_t Method = ScriptLoadQueueEntry::Method_GET;
    String Body;
    Array<String> Headers;
    String ContentType;
};

// Fetches a URLLoader request on a task thread, with its method, body and headers.
class URLFetchWorker final : public Task
{
public:
    URLFetchWorker(LoadStates* states, bool binary);
    void Execute() override;
    // Filled before the worker is submitted.
    URLRequestParts& GetParts() { return Parts; }

    bool IsFinished() const { return Finished.load(std::memory_order_acquire) == 1; }
    bool HasSucceeded() const { return Succeeded.load(std::memory_order_acquire) != 0; }
    const ArrayPOD<uint8_t>& GetBytes() const { return Bytes; }
    const String& GetText() const { return Text; }
    int GetLength() const { return Length; }

private:
    URLRequestParts Parts;
    bool Binary;
    ArrayPOD<uint8_t> Bytes;
    String Text;
    int Length = 0;
    std::atomic<uint8_t> Succeeded{0};
    std::atomic<uint32_t> Finished{0};
};

// The main-thread side of a URLLoader request's fetch: the result goes to the movie root once.
class URLFetchTask final : public LoadTask
{
public:
    URLFetchTask(ScriptLoadQueueEntry* entry, MovieImpl* movie, MovieRoot* root, LoadStates* states,
                 URLFetchWorker* worker);
    ~URLFetchTask() override;
    bool Process() override;

private:
    MovieRoot* Root;
    Ptr<LoadStates> States;
    Ptr<URLFetchWorker> Worker;
    bool Delivered = false;
};

// Steps a Loader's background load once per frame: version check and open, progress, the root of the
// first frame, the content and completion notices.
class LoaderLoadTask final : public LoadTask
{
public:
    LoaderLoadTask(ScriptLoadQueueEntry* entry, MovieImpl* movie, MovieRoot* root, MovieLoadTask* definitionTask);
    ~LoaderLoadTask() override;
    bool Process() override;
    bool IsReady() const override { return IsFinished(); }
    bool IsFinished() const;
    ScriptLoadQueueEntry* GetEntry() const { return static_cast<ScriptLoadQueueEntry*>(Entry); }

private:
    MovieRoot* Root;
    Ptr<MovieLoadTask> DefinitionTask;
    uint32_t LastLoadedBytes = 0;
    uint8_t FirstFrameDone = 0;
    bool Registered = false;
};

// The cached text formats of an unloaded movie go: a format whose font handle comes from that
// movie is dropped from the text allocator's cache (its documents keep their own references).
class UnloadedFontFormatFilter final : public Render::Text::TextAllocator::TextFormatVisitor
{
public:
    explicit UnloadedFontFormatFilter(const MovieDefFontSource* definition) : Definition(definition) {}
    // False (drop) when the format's font handle has the unloaded movie as its source.
    bool Keep(Render::Text::TextFormat* format) override
    {
        const FontHandle* handle = format ? format->GetFontHandle() : nullptr;
        return !handle || handle->GetSourceMovieDef() != Definition;
    }

private:
    const MovieDefFontSource* Definition;
};

// The body and header lines of a request ("name: value"); a GET with URL variables appends them to
// the URL after "?" and sends no body.
void MakeRequestParts(URLRequestParts* parts, const String& fullURL, uint32_t method,
                      instance::URLRequestOperations* request);

} // namespace Lodestone::Fx::AS3
