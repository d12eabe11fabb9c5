#pragma once
// The loader: turns a file name (or a block of bytes) into a movie definition, sharing every loaded
// file across movies and threads through the resource library.
//
// The front end here opens the file, recognises its format from the first bytes and reads the SWF
// header; a file that cannot be opened or has an unknown format fails with a text that every thread
// waiting for the same file receives (the library slot of the file is cancelled with it).
//
// Errors: null or false results with a logged cause; nothing throws.
// Threading: CreateMovie may run on any thread; two loads of one key never read the file twice.
#include "fx/load/LoadStates.h"
#include "fx/load/Resource.h"
#include "fx/load/States.h"
#include "fx/load/Stream.h"
#include "fx/load/URLRequest.h"
#include "kernel/Array.h"
#include "kernel/Hash.h"
#include "kernel/Lock.h"
#include "kernel/String.h"

#include <cstdint>

namespace Lodestone::Fx
{

class FrameBinder;
class LoadProcess;
class ImageMovieLoadTask;
class MovieDef;
class MovieData;
class Task;
class ZlibSupport;

// The runtime's exporter information (tag 1000 of runtime-format files).
struct ExporterInfo
{
    uint16_t Format = 0;
    uint16_t Version = 0; // major in the high byte
    uint32_t ExportFlags = 0;
    String Prefix;
    String SWFName;
    Array<uint32_t> CodeOffsets;
};

struct MovieFileHeader
{
    enum : uint32_t
    {
        Flag_Compressed = 0x1,
        Flag_LFX = 0x10,
    };
    uint32_t FileLength = 0;
    int32_t Version = 0;
    uint32_t HeaderFlags = 0;
    SwfRect FrameRect;
    float FrameRate = 0;
    uint32_t FrameCount = 0;
    bool HasExporterInfo = false;
    ExporterInfo ExportInfo;
    uint16_t FileAttributes = 0;
};

// The header with where the reader found the file's data.
struct SWFHeaderRecord : MovieFileHeader
{
    int32_t FileStartPos = 0;
    // The end of the file's tags in the stream's positions (inside the inflated data when compressed).
    int32_t FileEndPos = 0;
};

struct MovieInfo
{
    uint32_t Version = 0;
    uint32_t HeaderFlags = 0;
    int32_t Width = 0; // pixels
    int32_t Height = 0;
    float FrameRate = 0;
    uint32_t FrameCount = 0;
    uint32_t TagCount = 0;
    uint16_t ExporterVersion = 0;
    uint32_t ExportFlags = 0;

    void Clear() { *this = MovieInfo(); }
    void SetFromHeader(const MovieFileHeader& header);
};

// Reads the 8-byte file header from file and the rest of the header through stream, which it sets up
// over the file (over an inflating file when compressed). The stream is left at the first tag of the
// file's body.
bool ReadSWFHeader(SWFHeaderRecord* header, Stream* stream, File* file, LogState* log, ZlibSupport* zlib,
                   ParseControl* parseControl, bool verbose);

// A node of the chain of definitions being imported (outermost first).
struct LoadStackItem
{
    MovieDef* pDefinition;
    LoadStackItem* pNext;
};

class LoaderImpl : public RefCountBase<LoaderImpl, Stat_Mem_General>, public StateBag
{
public:
    LoaderImpl(ResourceWeakLib* weakLib, bool debugHeap);
    ~LoaderImpl() override;

    StateBagImpl* GetStateBagImpl() const override { return pStates.GetPtr(); }
    ResourceWeakLib* GetWeakLib() const { return pWeakLib.GetPtr(); }
    bool IsDebugHeap() const { return DebugHeap; }

    MovieDef* CreateMovie(LoadStates* states, const URLLocationInfo& location, uint32_t loadFlags,
                          LoadStackItem* importStack = nullptr, unsigned arena = 0);
    MovieDef* CreateMovieFromMemory(LoadStates* states, const uint8_t* data, uint32_t size,
                                    uint32_t loadFlags, LoadStackItem* importStack = nullptr,
                                    unsigned arena = 0);

    // The file's data with one reference, its load running (on a task thread when the load states
    // hold a task manager, else finished on this thread); null when the file is refused. A file
    // already loaded or loading is shared.
    MovieData* CreateMovieData(LoadStates* states, const URLLocationInfo& location, uint32_t loadFlags,
                               unsigned arena = 0);
    MovieData* CreateMovieDataFromMemory(LoadStates* states, const uint8_t* data, uint32_t size,
                                         uint32_t loadFlags, unsigned arena = 0);
    // The data of a file already in the library under its key, with a reference; null otherwise.
    MovieData* FindMovieData(LoadStates* states, const String& url);
    bool BuildFileKey(LoadStates* states, const String& url, uint32_t loadFlags, ResourceKey* key) const;

    // The bytes of a URL with a known protocol, with a reference; null when the request failed
    // (result, when given, tells why). The bytes stay cached until RemoveFetchedURL, so every load
    // of the URL meanwhile shares them; callers that ask while the request runs wait for it, so a URL
    // is requested once however many threads ask.
    FetchedURLFile* FetchURL(const String& url, URLRequestResult* result = nullptr);
    // Drops the URL from the cache; a request still running is dropped when it ends.
    void RemoveFetchedURL(const String& url);
    // A file over the fetched bytes of the URL, named by it, that drops the URL from the cache when
    // the file goes (a load's file lives as long as its load). Null when the fetch failed or was empty.
    File* OpenFetchedURL(const String& url, URLRequestResult* result = nullptr);

    // The loader's live tasks; the loader tells them to stop when it goes.
    void RegisterLoadingTask(Task* task);
    void UnregisterLoadingTask(Task* task);
    void AbandonLoadingTasks();
    uint64_t GetLoadingTaskCount();

private:
    void ClearFetchedURLs();
    MovieData* BindAndLoad(LoadStates* states, const String& url, const ResourceKey& key, const uint8_t* data,
                           uint32_t size, uint32_t loadFlags, unsigned arena);
    // The file of a slot this load must resolve, opened, recognised and its header read into a new
    // data with its process; null with the slot cancelled.
    // Image files (with LoadImageFiles) get their image-load task instead of a process when imageTask is
    // given, and are refused otherwise.
    MovieData* OpenMovieData(LoadStates* states, const String& url, BindHandle& handle, const uint8_t* bytes,
                             uint32_t size, uint32_t loadFlags, unsigned arena, Ptr<LoadProcess>* process,
                             Ptr<ImageMovieLoadTask>* imageTask = nullptr);
    MovieData* WaitForMovieData(LoadStates* states, BindHandle& handle);
    MovieDef* LoadAndBind(LoadStates* states, const String& url, const ResourceKey& key, const uint8_t* data,
                          uint32_t size, uint32_t loadFlags, LoadStackItem* importStack, unsigned arena);
    // The definition of an image file: its task runs here or on a task thread.
    MovieDef* LoadImageMovie(LoadStates* states, BindHandle& handle, MovieData* data,
                             ImageMovieLoadTask* task, uint32_t loadFlags, LoadStackItem* importStack,
                             unsigned arena);
    // Runs or submits the bind task, refuses import cycles and waits as the flags ask; the definition
    // with a new reference, or null.
    MovieDef* FinishMovie(LoadStates* states, MovieDef* def, FrameBinder* bindTask, uint32_t loadFlags,
                          LoadStackItem* importStack);

    Ptr<StateBagImpl> pStates;
    Ptr<ResourceWeakLib> pWeakLib;
    bool DebugHeap;
    Lock TaskLock;
    ArrayPOD<Task*> LoadingTasks; // not counted

    struct URLHash
    {
        uint64_t operator()(const String& url) const
        {
            return String::BernsteinHash(url.ToCStr(), url.GetSize());
        }
    };
    // Held only while the table changes; waiting for a request happens outside it.
    Lock FetchLock;
    Hash<String, FetchedURLFile*, URLHash> FetchedURLs; // counted
};

class Loader : public StateBag
{
public:
    enum LoadFlags : uint32_t
    {
        LoadWaitCompletion = 0x1,
        LoadWaitFrame1 = 0x2,
        LoadSeparateBinding = 0x10,
        LoadStatesFlag = 0x40,
        LoadKeyWithoutImageCreator = 0x80,
        LoadImageFiles = 0x10000,
        LoadDisableSWF = 0x80000,
        LoadQuietOpen = 0x200000,
        LoadDebugHeap = 0x10000000,
    };

    enum FileFormatType : uint32_t
    {
        FileFormat_None = 0,
        FileFormat_Unrecognised = 1,
        FileFormat_SWF = 2,
        FileFormat_LFX = 3,
        FileFormat_JPEG = 10,
        FileFormat_PNG = 11,
        FileFormat_GIF = 12,
        FileFormat_TGA = 13,
        FileFormat_DDS = 14,
        FileFormat_PVR = 21,
        FileFormat_GXT = 24,
        FileFormat_KTX = 27,
    };

    struct LoaderConfig
    {
        uint32_t DefaultLoadFlags = 0;
        FileOpener* pFileOpener = nullptr;
        ZlibSupport* pZlibSupport = nullptr;
    };

    explicit Loader(FileOpener* fileOpener = nullptr, ZlibSupport* zlib = nullptr);
    explicit Loader(const LoaderConfig& config);
    ~Loader() override;

    StateBagImpl* GetStateBagImpl() const override;
    LoaderImpl* GetLoaderImpl() const { return pImpl.GetPtr(); }
    ResourceLib* GetResourceLib() const { return pResourceLib.GetPtr(); }
    uint32_t GetDefaultLoadFlags() const { return DefaultLoadFlags; }
    // Whether the tag-loader table has a loader for the code; false without an implementation.
    bool HasTagLoader(uint32_t code) const;

    // A definition with one reference, or null.
    MovieDef* CreateMovieFromFile(const char* fileName, uint32_t loadFlags = 0, unsigned arena = 0);
    bool GetMovieInfo(const char* fileName, MovieInfo* info, bool countTags = false, uint32_t loadFlags = 0);

    // The format of the file from its first bytes; the file position is restored.
    static uint32_t DetectFileFormat(File* file);
    // "img://" or "imgps://" after an optional leading "s", without case.
    static bool IsProtocolImage(const String& url, bool* isImage = nullptr, bool* hasLeadingS = nullptr);
    static bool IsImageFormat(uint32_t format)
    {
        return (format >= 10 && format <= 19) || (format >= 21 && format <= 24) || format == 27;
    }

private:
    void Init(const LoaderConfig& config);

    Ptr<LoaderImpl> pImpl;
    Ptr<ResourceLib> pResourceLib;
    uint32_t DefaultLoadFlags = 0;
};

} // namespace Lodestone::Fx
