#pragma once
// Replaceable services of the runtime (states) and the bags that hold them.
//
// A state is a counted settings object tagged with a state type. A bag maps types to states and asks
// its parent for types it does not hold. The shell configures the loader's bag once; definitions
// and movies inherit from it and may override single types.
//
// Threading: every bag operation takes the bag's lock; getters hand out counted references, so a
// state replaced while a load runs stays valid for that load. A parent is asked only after the
// child's lock is released.
// Ownership: a bag holds one reference to each of its states and to its parent.
#include "fx/MovieTypes.h"
#include "fx/media/SoundRenderer.h"
#include "kernel/Array.h"
#include "kernel/Hash.h"
#include "kernel/Lock.h"
#include "kernel/Log.h"
#include "kernel/RefCount.h"
#include "kernel/String.h"

#include <cstdarg>
#include <cstdint>
#include <vector>

namespace Lodestone::Render
{
class Image;
class ImageSource;
class TextureManager;
} // namespace Lodestone::Render

namespace Lodestone::Fx
{

enum StateType : uint32_t
{
    State_None = 0,
    State_Translator = 1,
    State_Log = 2,
    State_ActionControl = 3,
    State_UserEventHandler = 4,
    State_FSCommandHandler = 5,
    State_ExternalInterface = 6,
    State_FileOpener = 12,
    State_URLBuilder = 13,
    State_ImageCreator = 14,
    State_ImageFileHandlerRegistry = 15,
    State_ParseControl = 16,
    State_ProgressListener = 17,
    State_ImportListener = 18,
    State_GlyphPreparation = 19,
    State_FontLib = 20,
    // The font library's file name, read when imports are bound.
    State_FontLibName = 21,
    State_FontProvider = 22,
    State_FontMap = 23,
    State_TaskManager = 24,
    State_TextClipboard = 25,
    State_TextKeyBindings = 26,
    State_IMEManager = 27,
    State_XMLSupport = 28,
    State_ZlibSupport = 29,
    State_FontCompaction = 30,
    State_ImageTextureBuilder = 31,
    State_Audio = 32,
    State_Video = 33,
    State_SharedObjectManager = 35,
    State_SharedObjectStorage = 36,
    State_UrlNavigator = 37,
    State_AS2Support = 39,
    State_AS3Support = 40,
};

class State : public RefCountBase<State, Stat_Mem_General>
{
public:
    explicit State(uint32_t type) : Type(type) {}
    uint32_t GetStateType() const { return Type; }

private:
    uint32_t Type;
};

// Sends messages to the wrapped log, else to the global log, else drops them.
class LogState : public State
{
public:
    explicit LogState(Log* log = nullptr) : State(State_Log), pLog(log) {}

    Log* GetLog() const { return pLog.GetPtr(); }
    void LogMessageVarg(LogMessageId id, const char* fmt, va_list args);
    void LogMessageById(LogMessageId id, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
    void LogError(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    void LogWarning(const char* fmt, ...) __attribute__((format(printf, 2, 3)));

    // Whether script messages are wanted; a log state may filter them out.
    virtual bool WantsScriptMessages() const { return true; }
    // A script warning (id 0x24000) when the holder wants script messages; a null holder drops it.
    static void LogScriptMessage(LogState* holder, const char* fmt, ...)
        __attribute__((format(printf, 2, 3)));

private:
    Ptr<Log> pLog;
};

class ParseControl : public State
{
public:
    enum : uint32_t
    {
        ParseFlag_Verbose = 0x1,
    };
    explicit ParseControl(uint32_t flags = 0) : State(State_ParseControl), ParseFlags(flags) {}
    uint32_t GetParseFlags() const { return ParseFlags; }
    void SetParseFlags(uint32_t flags) { ParseFlags = flags; }

private:
    uint32_t ParseFlags;
};

class ActionControl : public State
{
public:
    explicit ActionControl(uint32_t flags = 0) : State(State_ActionControl), ActionFlags(flags) {}
    uint32_t GetActionFlags() const { return ActionFlags; }
    void SetActionFlags(uint32_t flags) { ActionFlags = flags; }

private:
    uint32_t ActionFlags;
};

// Turns image files and image sources into images (ImageCreator.cpp; ImageCreator.h has the records
// its operations take).
struct ImageCreateInfo;
class FetchedBytes;
class ImageCreator : public State
{
public:
    // The texture manager (counted) may be null: images are then made without textures.
    explicit ImageCreator(Render::TextureManager* textureManager = nullptr);
    ~ImageCreator() override;

    // Null without a registry or file opener in info, or when no file or reader gives an image.
    virtual Render::Image* LoadImageFile(const ImageCreateInfo& info, const String& url);
    // LoadImageFile, then once more with the extension replaced by ".dds" unless it was that already.
    virtual Render::Image* LoadExportedImage(const ImageCreateInfo& info, const String& url);
    virtual Render::Image* CreateImage(const ImageCreateInfo& info, Render::ImageSource* source);
    // The image of a protocol-image URL ("img://" or "imgps://", with or without the leading "s") a
    // script's Loader asks for. This creator reads it as LoadImageFile reads any name, so a file opener
    // that knows the host's image names serves these loads and images named in text alike; a host with
    // images of its own overrides it. Null when there is no such image.
    virtual Render::Image* LoadProtocolImage(const ImageCreateInfo& info, const String& url);

    Render::TextureManager* GetTextureManager() const { return pTextureManager; }

protected:
    // The bytes of a protocol URL (GET); false when the request failed.
    virtual bool FetchURL(const String& url, FetchedBytes* bytes);

private:
    Render::TextureManager* pTextureManager; // counted
};

class Task;
class TaskManagerImpl;
class SoundTagReader;
class VideoTagReader;
class ButtonSoundReader;
struct TagInfo;

// Runs every task on a thread of its own (Task.cpp).
class TaskManager : public State
{
public:
    explicit TaskManager(uint64_t threadStackSize = 0x20000);
    ~TaskManager() override;

    // False for a null task or a thread that could not start: the caller then runs the task itself.
    virtual bool AddTask(Task* task);
    // True when the task is running here; it has been told to stop.
    virtual bool AbandonTask(Task* task);
    virtual void AbandonAllTasks();

    uint64_t GetThreadStackSize() const { return ThreadStackSize; }

private:
    TaskManagerImpl* pImpl; // counted
    uint64_t ThreadStackSize;
};

class Value;

// The script object that the audio state registers with: a table of named entries and its own
// registration. The entry's fixed name and callback are the script side's.
class AudioScriptObject
{
public:
    struct Entry
    {
        String Name;
        void (*Callback)(void* object, const Value& value) = nullptr;
        void* pObject = nullptr;
    };
    virtual ~AudioScriptObject() {}
    // The entry that the audio state inserts: the fixed name and callback, no object.
    virtual Entry MakeAudioEntry() const = 0;
    virtual Entry* FindEntry(const String& name) = 0;
    virtual Entry* InsertEntry(const Entry& entry) = 0;
    virtual void Register(const Value& value, Entry* entry) = 0;
};

// Carries the sound renderer, three sound settings that only the renderer interprets, and the
// reader of the SWF sound tags into every load and movie. Without a reader the sound tags are
// skipped. Nothing changes after construction: loads read it without locks.
class AudioState : public State
{
public:
    // An audio state without renderer or reader.
    AudioState();
    // The shell passes its renderer and 0.1, 15, 2; the reader comes from the sound set-up.
    AudioState(SoundRenderer* renderer, SoundTagReader* reader, float setting1 = 0.1f,
               uint32_t setting2 = 15, uint32_t setting3 = 2);
    ~AudioState() override;

    virtual SoundRenderer* GetRenderer() const;
    virtual SoundTagReader* GetSoundTagReader() const;
    // Hands value to the object's registration once: nothing happens when its entry exists.
    virtual void RegisterScriptObject(AudioScriptObject* object, const Value& value);
    // Reads DefineButtonSound bodies into a button's sound definition: the tag reader when it reads
    // them too; none: they are skipped.
    virtual ButtonSoundReader* GetButtonSoundReader() const;

    float GetSetting1() const { return Setting1; }
    uint32_t GetSetting2() const { return Setting2; }
    uint32_t GetSetting3() const { return Setting3; }

private:
    float Setting1 = 0.1f;
    uint32_t Setting2 = 15;
    uint32_t Setting3 = 2;
    Ptr<SoundRenderer> pRenderer;
    Ptr<SoundTagReader> pTagsReader;
};

class Sprite;
namespace AS2
{
class Object;
}

// What the older script engine asks of the video support: the audio of one of its stream objects
// (object type 34) played through a clip.
class VideoScriptSupport : public RefCountBase<VideoScriptSupport, Stat_Mem_General>
{
public:
    virtual ~VideoScriptSupport() {}
    virtual void AttachAudio(AS2::Object* stream, Sprite* clip) = 0;
};

class VideoState : public State
{
public:
    VideoState() : State(State_Video) {}
    virtual VideoTagReader* GetVideoTagReader() const { return nullptr; }
    // Null unless a video support with an older-engine stream class installs one.
    virtual VideoScriptSupport* GetAS2ScriptSupport() const { return nullptr; }
};

// Told of every tag a frame loop meets (a sprite's own loop sets insideSprite).
// The handlers a host installs on a movie to hear its FS commands, user events, URL requests and
// external-interface calls.
class FSCommandHandler : public State
{
public:
    FSCommandHandler() : State(State_FSCommandHandler) {}
    virtual void Callback(Movie* movie, const char* command, const char* args) = 0;
};

class UserEventHandler : public State
{
public:
    UserEventHandler() : State(State_UserEventHandler) {}
    virtual void HandleEvent(Movie* movie, const MovieUserEvent& event) = 0;
};

class UrlNavigator : public State
{
public:
    UrlNavigator() : State(State_UrlNavigator) {}
    virtual void NavigateToUrl(const String& url) = 0;
};

class ExternalInterface : public State
{
public:
    ExternalInterface() : State(State_ExternalInterface) {}
    virtual void Callback(Movie* movie, const char* methodName, const Value* args, unsigned argCount) = 0;
};

class LoadProgressListener : public State
{
public:
    LoadProgressListener() : State(State_ProgressListener) {}
    virtual void ProcessTag(const char* fileURL, const TagInfo& tag, bool insideSprite) = 0;
    // A frame has been bound into a definition.
    virtual void ProcessFrame(const char* fileURL, uint32_t bytesLoaded, uint32_t fileLength,
                              uint32_t framesBound, uint32_t frameCount)
    {
        (void)fileURL, (void)bytesLoaded, (void)fileLength, (void)framesBound, (void)frameCount;
    }
};

// The text clipboard (type 25) and the editing key bindings (type 26): TextEditingStates.h.
class TextClipboardState;
class TextKeyBindings;

class FileOpener;
class FontProvider;
class ZlibSupport;
class StateBagImpl;

// Where script shared objects keep their bytes between runs, by name and local path (UTF-8 texts).
// Threading: the movie's thread. Errors: false, with nothing stored or nothing loaded.
class SharedObjectStorage : public State
{
public:
    SharedObjectStorage() : State(State_SharedObjectStorage) {}
    // The bytes of the last save into bytes; false when there are none or they cannot be read.
    virtual bool Load(const String& name, const String& localPath, FileOpener* opener,
                      std::vector<uint8_t>& bytes) = 0;
    virtual bool Save(const String& name, const String& localPath, FileOpener* opener,
                      const std::vector<uint8_t>& bytes) = 0;
    // Moves the stored bytes aside (they could not be read back) so that a later save does not
    // overwrite them; false when they stay where they are.
    virtual bool KeepAside(const String& name, const String& localPath, FileOpener* opener) = 0;
};

// The events through which a shared-object store reads or writes a script's "data" tree: Begin,
// then the members (a container opens with PushObject or PushArray and closes with the matching
// pop), then End. Kinds of AddProperty are Fx::Value's: Kind_Undefined, Kind_Null, Kind_Boolean,
// Kind_Number, Kind_String.
// Threading: the movie's thread; a visitor lives for one load or one write.
class SharedObjectDataVisitor : public RefCountNTSImpl
{
public:
    virtual void Begin() = 0;
    virtual void PushObject(const String& name) = 0;
    virtual void PushArray(const String& name) = 0;
    virtual void AddProperty(const String& name, const String& value, uint32_t kind) = 0;
    virtual void PopObject() = 0;
    virtual void PopArray() = 0;
    virtual void End() = 0;
};

// The store of script shared objects by name and local path (UTF-8 texts).
// Errors: false from a load that found nothing or could not read; a null writer when nothing can
// be written.
class SharedObjectManager : public State
{
public:
    SharedObjectManager() : State(State_SharedObjectManager) {}
    // Drives visitor through the stored tree.
    virtual bool LoadSharedObject(const String& name, const String& localPath, SharedObjectDataVisitor* visitor,
                                  FileOpener* opener) = 0;
    // A visitor that stores what it is sent, with one count for the caller, or null.
    virtual SharedObjectDataVisitor* OpenWriter(const String& name, const String& localPath,
                                                FileOpener* opener) = 0;
};

class StateBag
{
public:
    virtual StateBagImpl* GetStateBagImpl() const { return nullptr; }
    virtual ~StateBag() {}
    // A null state removes the type from this bag.
    virtual void SetState(uint32_t type, State* state);
    // The state with one reference added, or null.
    virtual State* GetStateAddRef(uint32_t type) const;
    // Fills only the entries of states that are still null.
    virtual void GetStatesAddRef(State** states, const uint32_t* types, unsigned count) const;

    template <class T>
    Ptr<T> GetTypedState(uint32_t type) const
    {
        Ptr<T> p;
        p.Adopt(static_cast<T*>(GetStateAddRef(type)));
        return p;
    }

    // The wrapped log; the global log when the log state wraps none. With a reference.
    Ptr<Log> GetLog() const;
    Ptr<LogState> GetLogState() const { return GetTypedState<LogState>(State_Log); }
    Ptr<FileOpener> GetFileOpener() const;
    Ptr<ImageCreator> GetImageCreator() const { return GetTypedState<ImageCreator>(State_ImageCreator); }
    Ptr<State> GetImageFileHandlerRegistry() const
    {
        return GetTypedState<State>(State_ImageFileHandlerRegistry);
    }
    Ptr<ParseControl> GetParseControl() const { return GetTypedState<ParseControl>(State_ParseControl); }
    Ptr<LoadProgressListener> GetProgressListener() const
    {
        return GetTypedState<LoadProgressListener>(State_ProgressListener);
    }
    Ptr<TaskManager> GetTaskManager() const { return GetTypedState<TaskManager>(State_TaskManager); }
    Ptr<FontProvider> GetFontProvider() const;
    Ptr<State> GetIMEManager() const { return GetTypedState<State>(State_IMEManager); }
    Ptr<ZlibSupport> GetZlibSupport() const;
    Ptr<AudioState> GetAudio() const { return GetTypedState<AudioState>(State_Audio); }
    Ptr<VideoState> GetVideo() const { return GetTypedState<VideoState>(State_Video); }
    Ptr<State> GetAS2Support() const { return GetTypedState<State>(State_AS2Support); }
    Ptr<State> GetAS3Support() const { return GetTypedState<State>(State_AS3Support); }

    // Wraps the log in a new log state (type 2).
    void SetLog(Log* log);
};

class StateBagImpl final : public RefCountBase<StateBagImpl, Stat_Mem_General>, public StateBag
{
public:
    explicit StateBagImpl(StateBagImpl* parent = nullptr) : pParent(parent) {}
    ~StateBagImpl() override;

    StateBagImpl* GetStateBagImpl() const override { return const_cast<StateBagImpl*>(this); }
    void SetState(uint32_t type, State* state) override;
    State* GetStateAddRef(uint32_t type) const override;
    void GetStatesAddRef(State** states, const uint32_t* types, unsigned count) const override;
    StateBagImpl* GetParent() const { return pParent.GetPtr(); }
    // States this bag does not hold come from parent. Main thread, before loads use the bag.
    void SetParent(StateBagImpl* parent) { pParent.SetPtr(parent); }

private:
    Ptr<StateBagImpl> pParent;
    Hash<uint32_t, State*> States;
    mutable Lock BagLock;
};

} // namespace Lodestone::Fx
