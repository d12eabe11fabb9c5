#pragma once
// Background loads that the movie's load queue starts: raw data, text and movies, each a loader task
// of kind 0x20001 on a thread of the task manager, and the main-thread task that polls a data load.
//
// Threading: a worker writes its result fields, then publishes Succeeded and Finished with release
// stores; the main thread reads Finished with an acquire load before it touches the results. A worker
// holds counted references to everything it reads, so it may outlive the task that started it.
// Ownership: workers are counted; a DataLoadTask owns its entry (LoadTask) and holds its worker.
// Errors: a file that cannot be opened or read, a failed fetch, an empty reply or an HTTP status of 400
// or above ends a data load with Succeeded 0; a movie load that finds no file ends without a definition.
#include "fx/core/MovieRecords.h"
#include "fx/load/Task.h"
#include "kernel/Array.h"
#include "kernel/String.h"

#include <atomic>
#include <cstdint>

namespace Lodestone::Fx
{

class LoadStates;
class MovieDef;
class MovieImpl;

// Reads one URL whole, as bytes or as decoded text. The URL is resolved against the main movie's
// directory; a path goes through the file opener, a protocol URL through a URL request.
class DataLoadWorker final : public Task
{
public:
    enum Kind : uint8_t
    {
        Kind_Bytes,
        Kind_Text,
    };

    DataLoadWorker(Kind kind, LoadStates* states, const String& url, const String& directory);

    void Execute() override;

    bool IsFinished() const { return Finished.load(std::memory_order_acquire) == 1; }
    Kind GetKind() const { return TheKind; }
    const String& GetURL() const { return URL; }
    // The results, once IsFinished.
    bool HasSucceeded() const { return Succeeded.load(std::memory_order_acquire) != 0; }
    const ArrayPOD<uint8_t>& GetBytes() const { return Bytes; }
    const String& GetText() const { return Text; }
    int GetLength() const { return Length; }

private:
    bool ReadFrom(File* file);

    Kind TheKind;
    String URL;
    String Directory;
    ArrayPOD<uint8_t> Bytes;
    String Text;
    int Length = 0;
    std::atomic<uint8_t> Succeeded{0};
    std::atomic<uint32_t> Finished{0};
};

// The main-thread side of a raw-data or text load: reports the worker's result to the script root
// once, unless the entry was cancelled.
class DataLoadTask final : public LoadTask
{
public:
    DataLoadTask(LoadQueueEntry* entry, MovieImpl* movie, LoadStates* states, DataLoadWorker* worker);
    ~DataLoadTask() override;

    bool Process() override;

    DataLoadWorker* GetWorker() const { return Worker.GetPtr(); }

private:
    Ptr<DataLoadWorker> Worker;
    Ptr<LoadStates> States;
    bool Delivered = false;
};

// Loads a movie definition, trying the runtime-format twin of the URL first when it has one.
class MovieLoadTask final : public Task
{
public:
    MovieLoadTask(LoadStates* states, uint32_t loadFlags, const String& directory, const String& url,
                  const String& alternativeURL);
    ~MovieLoadTask() override;

    void Execute() override;

    bool IsFinished() const { return Finished.load(std::memory_order_acquire) == 1; }
    uint32_t GetLoadFlags() const { return LoadFlags; }
    const String& GetURL() const { return URL; }
    const String& GetAlternativeURL() const { return AlternativeURL; }
    // Once IsFinished: the definition, or null when neither URL gave one. Not counted.
    MovieDef* GetMovieDef() const { return Def.GetPtr(); }

private:
    uint32_t LoadFlags;
    String Directory;
    String URL;
    String AlternativeURL;
    Ptr<MovieDef> Def;
    std::atomic<uint32_t> Finished{0};
};

} // namespace Lodestone::Fx
