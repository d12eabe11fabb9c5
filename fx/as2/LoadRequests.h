#pragma once
// Load requests of the older engine and the threaded tasks that carry XML loads out.
//
// A request is a queue entry of the movie core with its type bits, method, URL and the holders of
// the objects it loads for. The script root carries a request out at once on the movie's plain
// queue (no task manager), or as a load task polled once per frame while a read task of the task
// manager reads the file; a newer XML load of the same object cancels the older one.
//
// Threading: everything runs on the movie's thread except the read task's Execute and the file
// loaders' Load, which touch only the task, the loader and the file system. The read task publishes
// its done flag with a release store; the poll reads it with an acquire load before it touches the
// loader. A canceled task still waits for its reader, so no worker outlives the buffer it writes.
// Errors: a file that cannot be read reads nothing and is delivered as a failed load.
#include "fx/as2/Value.h"
#include "fx/core/MovieRecords.h"
#include "fx/load/Task.h"
#include "kernel/RefCount.h"
#include "kernel/String.h"

#include <atomic>
#include <cstdint>

namespace Lodestone::Fx
{
class DisplayObject;
class LoadStates;
class MovieDef;
class MovieImpl;
class MovieLoadTask;
} // namespace Lodestone::Fx

namespace Lodestone::Fx::AS2
{

class ScriptEnvironment;
class ScriptRoot;
class XMLObject;

// A file read on the loading thread and delivered to a script object on the movie's thread.
class FileLoader : public RefCountImpl
{
public:
    ~FileLoader() override;
    // Reads the whole file at url into the buffer, through the states' file opener (a path) or a
    // fetch (a protocol URL). A length that does not fit a signed 32-bit count with the extra zero
    // bytes, or that the heap refuses, reads nothing; a short read keeps what was read.
    virtual void Load(const String& url, LoadStates* states);
    virtual void Init(ScriptEnvironment* env, Object* object) = 0;

protected:
    // extra: zero bytes that follow the text in the buffer.
    explicit FileLoader(int32_t extra = 0) : Extra(extra) {}
    void FreeBuffer();

    uint8_t* pBuffer = nullptr; // global heap; null when nothing was read
    int32_t Length = 0;

private:
    int32_t Extra;
};

// Parses the text into the XML object and broadcasts onLoad (the built-in onData).
class XMLFileLoader final : public FileLoader
{
public:
    explicit XMLFileLoader(bool ignoreWhite) : IgnoreWhite(ignoreWhite) {}
    void Init(ScriptEnvironment* env, Object* object) override;

private:
    bool IgnoreWhite;
};

// Broadcasts onData with the raw text (a script's own onData).
class XMLRawFileLoader final : public FileLoader
{
public:
    void Init(ScriptEnvironment* env, Object* object) override;
};

// A style sheet's file: UTF-8 with or without signature, or UTF-16 after a signature in either byte
// order, parsed into the StyleSheet object's table; onLoad tells whether the parser took it.
class CSSFileLoader final : public FileLoader
{
public:
    CSSFileLoader() : FileLoader(2) {}
    void Init(ScriptEnvironment* env, Object* object) override;

private:
    int32_t UTF16 = 0;
};

class LoadQueueEntry final : public Fx::LoadQueueEntry
{
public:
    enum Type : uint32_t
    {
        Type_Level = 2,
        Type_Variables = 4,
        Type_XML = 8,
        Type_CSS = 16,
    };
    enum Method : uint32_t
    {
        Method_None = 0,
        Method_GET = 1,
        Method_POST = 2,
    };

    LoadQueueEntry(uint32_t type, const String& url, uint32_t method)
        : TypeBits(type), LoadMethod(method), URL(url)
    {
    }
    // A request for a level: the level bit is added to the type.
    LoadQueueEntry(int32_t level, const String& url, uint32_t method, bool variables, bool quietOpen)
        : TypeBits(Type_Level | (variables ? uint32_t(Type_Variables) : 0u)), LoadMethod(method), URL(url),
          QuietOpen(quietOpen ? 1 : 0), Level(level)
    {
    }
    // A request for a character: its handle is taken with one count (none when it cannot be made).
    LoadQueueEntry(DisplayObject* target, const String& url, uint32_t method, bool variables);
    ~LoadQueueEntry() override;

    bool IsLevelRequest() const { return (TypeBits & Type_Level) != 0; }
    // A movie request: no variables, XML or style sheet.
    bool IsMovieRequest() const { return (TypeBits & (Type_Variables | Type_XML | Type_CSS)) == 0; }

    uint32_t TypeBits;
    uint32_t LoadMethod;
    String URL;
    // Set, a refused movie is not logged.
    uint8_t QuietOpen = 0;
    int32_t Level = -1;
    CharacterHandle* pTarget = nullptr; // counted; null for level and object requests
    Value LoaderHolder;                 // the MovieClipLoader that asked
    Value VariablesHolder;              // the LoadVars object
    Value XMLHolder;
    FileLoader* pXMLLoader = nullptr; // counted
    Value CSSHolder;
    FileLoader* pCSSLoader = nullptr; // counted

    // The holder and loader of an XML or CSS request.
    Value& GetFileHolder() { return TypeBits & Type_CSS ? CSSHolder : XMLHolder; }
    FileLoader* GetFileLoader() const { return TypeBits & Type_CSS ? pCSSLoader : pXMLLoader; }
};

// The read side of an XML or CSS load: Execute runs the loader's Load with the full URL.
class FileReadTask final : public Task
{
public:
    // fileUse: 5 for XML, 6 for style sheets.
    FileReadTask(LoadStates* states, uint32_t fileUse, const String& parentPath, const String& url,
                 FileLoader* loader);
    void Execute() override;
    bool IsDone() const { return Done.load(std::memory_order_acquire) == 1; }

private:
    uint32_t FileUse;
    String ParentPath;
    String URL;
    Ptr<FileLoader> Loader;
    std::atomic<int32_t> Done{0};
};

// Polled once per frame: delivers the read file once its reader is done, unless canceled.
class FileLoadTask : public LoadTask
{
public:
    FileLoadTask(LoadQueueEntry* entry, MovieImpl* movie, ScriptRoot* root, FileReadTask* reader);
    ~FileLoadTask() override;
    bool Process() override;

    FileReadTask* GetReader() const { return Reader.GetPtr(); }

private:
    Ptr<FileReadTask> Reader;
    ScriptRoot* pRoot;
};

class LoadTaskXML final : public FileLoadTask
{
public:
    using FileLoadTask::FileLoadTask;
};

class LoadTaskCSS final : public FileLoadTask
{
public:
    using FileLoadTask::FileLoadTask;
};

// Polled once per frame: a movie read by the movie loader becomes a sprite in place of the target
// clip or a new level, with the MovieClipLoader's notifications. A file that was not found leaves a
// placeholder clip (or releases the level), a movie of the newer engine is refused, and a target
// that vanished or cannot run scripts ends the load with "Error". Ready once the loader has finished.
class LoadTaskMovie final : public LoadTask
{
public:
    static constexpr uint32_t PlaceholderId = 0x10001;
    static constexpr uint32_t LevelSpriteId = 0x40000;

    // Takes entry; worker is held.
    LoadTaskMovie(LoadQueueEntry* entry, MovieImpl* movie, ScriptRoot* root, MovieLoadTask* worker);
    ~LoadTaskMovie() override;
    bool Process() override;
    bool IsReady() const override;

private:
    LoadQueueEntry* GetEntry() const { return static_cast<LoadQueueEntry*>(Entry); }
    // The loaded sprite's first frames and scripts, then onLoadInit.
    void SendInit(ScriptEnvironment* env, Object* loader, MovieDef* def);

    Ptr<MovieLoadTask> Worker;
    ScriptRoot* pRoot;
    Ptr<DisplayObject> Target;
    uint32_t NewId = PlaceholderId;
    bool Created = false;
    uint32_t LastBytes = 0;
    bool InitSent = false;
};

// Delivers a finished read to the object the entry holds, in the environment of level 0.
void DeliverFile(ScriptRoot* root, LoadQueueEntry* entry);

// Hands the XML class's request to the movie's root; false without one.
bool LoadXMLObject(ScriptEnvironment* env, XMLObject* object, const ASString& url, FileLoader* loader);

} // namespace Lodestone::Fx::AS2
