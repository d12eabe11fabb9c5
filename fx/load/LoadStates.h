#pragma once
// What one load needs of the states, captured once; file opening and URL building.
//
// A load captures its states into LoadStates when it starts; the load process, binding tasks and the
// definitions it creates share that object, so states replaced in the bag meanwhile do not affect a
// running load. BindStates is the part that decides how a file is bound into a definition: two loads
// with the same binding states share one definition.
//
// Threading: captured states never change after construction (the relative path is set once by the
// loading thread before it is shared). States are counted, so they outlive their replacement.
#include "fx/load/States.h"
#include "kernel/Array.h"
#include "kernel/File.h"
#include "kernel/String.h"

#include <array>
#include <cstdint>

namespace Lodestone::Fx
{

class LoaderImpl;
class FrameBinder;
class MovieData;
class MovieDef;
struct LoadStackItem;
class ResourceWeakLib;
class Resource;

class BindStates : public RefCountBase<BindStates, Stat_Mem_General>
{
public:
    // File opener, URL builder, image creator, import listener, glyph preparation, font-compaction
    // parameters, image texture builder: in this order.
    static constexpr std::array<uint32_t, 7> Types = {
        State_FileOpener,       State_URLBuilder,     State_ImageCreator,       State_ImportListener,
        State_GlyphPreparation, State_FontCompaction, State_ImageTextureBuilder};

    BindStates() = default;
    ~BindStates() override;
    // Captured from the bag in one call.
    explicit BindStates(const StateBag* bag);
    // Shares the states of another.
    BindStates(const BindStates& other);

    const std::array<State*, 7>& GetStates() const { return States; }
    State* GetState(uint32_t index) const { return States[index]; }
    FileOpener* GetFileOpener() const;
    State* GetURLBuilder() const { return States[1]; }
    ImageCreator* GetImageCreator() const;
    State* GetImageTextureBuilder() const { return States[6]; }

private:
    std::array<State*, 7> States = {}; // counted
};

// The record handed to URL building.
struct URLLocationInfo
{
    enum : uint32_t
    {
        Location_LoadMovie = 0,
        Location_ImageImport = 2,
    };
    uint32_t Use = Location_LoadMovie;
    String FileName;
    String ParentPath;

    URLLocationInfo() = default;
    URLLocationInfo(uint32_t use, const String& fileName, const String& parentPath = String())
        : Use(use), FileName(fileName), ParentPath(parentPath)
    {
    }
};

class URLBuilder : public State
{
public:
    URLBuilder() : State(State_URLBuilder) {}
    virtual void BuildURL(String* out, const URLLocationInfo& location) { DefaultBuildURL(out, location); }

    // The parent path joined with a relative file name, "." and ".." segments resolved.
    static void DefaultBuildURL(String* out, const URLLocationInfo& location);
    static bool IsPathAbsolute(const char* path);
    // "http://", "file://" or "https://" exactly.
    static bool HasKnownProtocol(const char* url);
    // Cuts the path after its last separator; false (unchanged) when there is none.
    static bool ExtractFilePath(String* path);
};

class FileOpenerBase
{
public:
    virtual ~FileOpenerBase() {}
    // A new counted file or null.
    virtual File* OpenFile(const char* path, int flags, int mode);
    // Seconds since 1970; -1 when the file's status cannot be read.
    virtual int64_t GetFileModifyTime(const char* path);
    // OpenFile, but a file that is not open is released and null answered, with "Loader failed to
    // open '%s'" sent to the log when one is given.
    virtual File* OpenFileEx(const char* path, Log* log, int flags, int mode);
};

class FileOpener : public State, public FileOpenerBase
{
public:
    FileOpener() : State(State_FileOpener) {}
};

class LoadStates : public RefCountBase<LoadStates, Stat_Mem_General>
{
public:
    enum : int
    {
        OpenFlags = File::OpenRead | File::OpenBuffered, // 33
        OpenMode = 0666,                                 // 438
    };

    // Captures from the bag (the loader's own when null); shares bindStates when given.
    LoadStates(LoaderImpl* loader, const StateBag* bag = nullptr, BindStates* bindStates = nullptr);
    ~LoadStates() override;

    // For a nested load: the same states with new binding states sharing them, an empty relative
    // path and flag byte.
    LoadStates* Clone() const;

    void BuildURL(String* out, const URLLocationInfo& location) const;
    File* OpenFile(const char* path, uint32_t loadFlags) const;
    // Sets the relative path to the directory part of url.
    void SetRelativePath(const String& url);
    // Whether a file that the movie names beside itself (its sound and image files) lies inside the
    // relative path's folder, the working folder when that is empty (port::fs::pathBelow); for a
    // movie fetched over HTTP, whether the name stays inside by its text.
    bool IsInMovieFolder(const String& fileName) const;
    ImageCreator* GetKeyImageCreator(uint32_t loadFlags) const;

    BindStates* GetBindStates() const { return pBindStates.GetPtr(); }
    LogState* GetLogState() const { return pLogState.GetPtr(); }
    // The log state's log, else the global log; may be null.
    Log* GetLog() const;
    ParseControl* GetParseControl() const { return pParseControl.GetPtr(); }
    TaskManager* GetTaskManager() const { return pTaskManager.GetPtr(); }
    ZlibSupport* GetZlibSupport() const { return pZlibSupport.GetPtr(); }
    AudioState* GetAudio() const { return pAudio.GetPtr(); }
    VideoState* GetVideo() const { return pVideo.GetPtr(); }
    State* GetAS2Support() const { return pAS2Support.GetPtr(); }
    State* GetAS3Support() const { return pAS3Support.GetPtr(); }
    State* GetImageFileHandlerRegistry() const { return pImageFileHandlers.GetPtr(); }
    LoadProgressListener* GetProgressListener() const { return pProgressListener.GetPtr(); }
    ResourceWeakLib* GetWeakLib() const { return pWeakLib.GetPtr(); }
    LoaderImpl* GetLoaderImpl() const { return pLoaderImpl.GetPtr(); }
    FileOpener* GetFileOpener() const { return pBindStates ? pBindStates->GetFileOpener() : nullptr; }
    const String& GetRelativePath() const { return RelativePath; }
    uint8_t GetFlagByte() const { return FlagByte; }
    void SetFlagByte(uint8_t value) { FlagByte = value; }
    // Keeps the resource alive until the load states go.
    bool HoldResource(Resource* resource);

    // The definition of the data for these binding states, shared through the library: made here
    // when no other load made it, with its frame binder in bindTask when one is asked for. Null when
    // the definition cannot be made (the failure is logged for waiters).
    MovieDef* BindMovie(MovieData* data, uint32_t loadFlags, Ptr<FrameBinder>* bindTask,
                        LoadStackItem* importStack, unsigned arena = 0);

private:
    LoadStates() = default;

    Ptr<BindStates> pBindStates;
    Ptr<LogState> pLogState;
    Ptr<ParseControl> pParseControl;
    Ptr<LoadProgressListener> pProgressListener;
    Ptr<TaskManager> pTaskManager;
    Ptr<State> pImageFileHandlers;
    Ptr<ZlibSupport> pZlibSupport;
    Ptr<VideoState> pVideo;
    Ptr<AudioState> pAudio;
    Ptr<State> pAS2Support;
    Ptr<State> pAS3Support;
    Ptr<ResourceWeakLib> pWeakLib;
    Ptr<LoaderImpl> pLoaderImpl;
    String RelativePath;
    uint8_t FlagByte = 0;
    Array<Resource*> HeldResources;
};

} // namespace Lodestone::Fx
