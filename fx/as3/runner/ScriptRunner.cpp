#include "ScriptRunner.h"

#include "fx/as3/runner/InputScript.h"
#include "fx/as3/runner/SocketScript.h"

#include "fx/as3/AS3SupportImpl.h"
#include "fx/as3/AvmVideo.h"
#include "fx/as3/MovieRoot.h"
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/vm/AbcFile.h"
#include "fx/as3/vm/AppDomain.h"
#include "fx/as3/vm/Class.h"
#include "fx/as3/vm/Namespace.h"
#include "fx/as3/vm/Object.h"
#include "fx/as3/vm/RefCountCollector.h"
#include "fx/as3/vm/TopLevel.h"
#include "fx/as3/vm/Tracer.h"
#include "fx/as3/vm/VM.h"
#include "fx/as3/vm/VMAbcFile.h"
#include "fx/core/MovieImpl.h"
#include "fx/load/ImageCreator.h"
#include "fx/load/LoadStates.h"
#include "fx/load/Loader.h"
#include "fx/load/MovieDef.h"
#include "fx/load/SharedObjectFiles.h"
#include "fx/load/States.h"
#include "fx/load/TagWalk.h"
#include "fx/load/TextEditingStates.h"
#include "fx/load/ZlibSupport.h"
#include "fx/media/sound/SoundRendererFMOD.h"
#include "fx/media/swf/SoundTagReader.h"
#include "fx/media/video/VideoClock.h"
#include "fx/media/video/VideoState.h"
#include "kernel/MemoryFile.h"
#include "kernel/MemoryHeap.h"
#include "port/fs/Folders.h"
#include "render/ThreadCommand.h"
#include "render/tess/MeshGeneratorImpl.h"
#include "services/FX_AsyncSoundLoader.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace Lodestone::Fx::AS3
{

namespace
{

// A carriage return ends a log line as a line feed does ("a\r\nb" is two line ends).
void WriteLog(FILE* f, const char* text, size_t size)
{
    for (const char *p = text, *end = text + size; p < end;)
    {
        const char* cr = static_cast<const char*>(std::memchr(p, '\r', size_t(end - p)));
        const char* stop = cr ? cr : end;
        std::fwrite(p, 1, size_t(stop - p), f);
        if (cr) std::fputc('\n', f);
        p = cr ? cr + 1 : end;
    }
}

class StreamSink final : public VMOutputSink
{
public:
    StreamSink(FILE* out, FILE* err) : Out(out), Err(err) {}
    void Output(int level, const char* text, size_t size) override
    {
        // Trace and uncaught errors share one stream so their order survives.
        FILE* f = level <= 1 ? Out : Err;
        if (level == 1) Uncaught = true;
        WriteLog(f, text, size);
        if (level != 0 && (size == 0 || text[size - 1] != '\n')) std::fputc('\n', f);
        if (level != 0) std::fflush(f);
    }

    // Set by every error report, those the machine makes itself while loading included.
    bool Uncaught = false;

private:
    FILE* Out;
    FILE* Err;
};

// The movie's log: trace lines and uncaught errors to the output stream in the order they happen,
// every other line to the error stream.
class MovieLog final : public Log
{
public:
    MovieLog(FILE* out, FILE* err) : Out(out), Err(err) {}
    void LogMessageVarg(LogMessageId id, const char* fmt, va_list args) override
    {
        const bool output = id.GetId() == MovieRoot::Log_Trace || id.GetId() == MovieRoot::Log_Error;
        if (id.GetId() == MovieRoot::Log_Error) Uncaught = true;
        FILE* f = output ? Out : Err;
        va_list copy;
        va_copy(copy, args);
        const int size = std::vsnprintf(nullptr, 0, fmt, copy);
        va_end(copy);
        if (size > 0)
        {
            std::vector<char> text(size_t(size) + 1);
            std::vsnprintf(text.data(), text.size(), fmt, args);
            WriteLog(f, text.data(), size_t(size));
        }
        if (id.GetId() != MovieRoot::Log_Trace) std::fflush(output ? Out : Err);
    }

    bool Uncaught = false;

private:
    FILE* Out;
    FILE* Err;
};

// A file name up to its query ("?") or fragment ("#"); empty when it carries neither or is nothing else.
std::string WithoutQuery(const char* path)
{
    const char* cut = path ? std::strpbrk(path, "?#") : nullptr;
    return cut ? std::string(path, cut) : std::string();
}

} // namespace

// Files a movie reads by relative URL lie beside it, as a player resolves them against the movie's
// location; absolute paths and the current folder (a movie given as bytes) are left as they are.
class MovieFolderOpener final : public FileOpener
{
public:
    explicit MovieFolderOpener(std::string folder) : Folder(std::move(folder)) {}
    File* OpenFile(const char* path, int flags, int mode) override
    {
        File* file = FileOpener::OpenFile(Resolve(path).c_str(), flags, mode);
        // A query or fragment names no file: a movie passes its parameters that way. Only a plain
        // file is taken for it, never the folder a cut inside a folder name would leave.
        const std::string plain = WithoutQuery(path);
        if (!plain.empty() && (!file || !file->IsValid()))
        {
            const std::string full = Resolve(plain.c_str());
            std::error_code ec;
            if (std::filesystem::is_regular_file(full, ec))
            {
                if (file) file->Release();
                file = FileOpener::OpenFile(full.c_str(), flags, mode);
            }
        }
        return file;
    }
    int64_t GetFileModifyTime(const char* path) override
    {
        const int64_t time = FileOpener::GetFileModifyTime(Resolve(path).c_str());
        const std::string plain = WithoutQuery(path);
        return time != -1 || plain.empty() ? time
                                           : FileOpener::GetFileModifyTime(Resolve(plain.c_str()).c_str());
    }

private:
    std::string Resolve(const char* path) const
    {
        if (!path || !*path || path[0] == '/' || Folder.empty() || std::strstr(path, "://"))
            return path ? path : "";
        return Folder + "/" + path;
    }
    std::string Folder;
};

// The movie's sound: the renderer on a mixer that mixes as the frames pass, and the sound loader's
// hand-back after each frame. Relative sound files lie beside the movie, as for MovieFolderOpener.
class RunnerSound
{
public:
    class Renderer final : public Sound::SoundRendererFMOD
    {
    public:
        explicit Renderer(std::string folder) : Folder(std::move(folder)) {}
        Sound::SoundSample* CreateSampleFromFile(const char* path, bool streaming) override
        {
            if (!path || !*path || path[0] == '/' || Folder.empty() || std::strstr(path, "://"))
                return SoundRendererFMOD::CreateSampleFromFile(path, streaming);
            return SoundRendererFMOD::CreateSampleFromFile((Folder + "/" + path).c_str(), streaming);
        }

    private:
        std::string Folder;
    };

    explicit RunnerSound(const std::string& folder)
    {
        port::audio::MixerSettings settings;
        settings.output = port::audio::OutputKind::Manual;
        settings.sampleRate = Rate;
        settings.outputChannels = 2;
        if (!Mixer.init(settings)) return;
        pRenderer.Adopt(new Renderer(folder));
        if (!pRenderer->Initialize(&Mixer, true, false))
        {
            pRenderer.Clear();
            return;
        }
        pRenderer->SetTickSource([this] { return Mixer.masterGroup().clock() * 1000000 / Rate; });
        Ptr<SwfSoundTagReader> reader;
        reader.Adopt(new SwfSoundTagReader);
        Audio.Adopt(new AudioState(pRenderer.GetPtr(), reader.GetPtr(), 0.1f, 15, 2));
    }
    ~RunnerSound()
    {
        // The movie has gone: nothing of it is left for the loader.
        if (Audio) FX_AsyncSoundLoader::getInstance()->shutdown();
        Audio.Clear();
        if (pRenderer) pRenderer->Finalize();
        pRenderer.Clear();
        Mixer.shutdown();
    }

    // After a frame of the given seconds: the mixer plays them, then the loads queued so far run here
    // (no loader thread, so every run hands them back at the same frame) and are handed back.
    void Step(float seconds)
    {
        if (!Audio) return;
        Mixed.clear();
        Mixer.advance(size_t(std::max(0.0f, seconds) * float(Rate)), &Mixed);
        FX_AsyncSoundLoader* loader = FX_AsyncSoundLoader::getInstance();
        loader->loadPending();
        loader->update();
    }

    static constexpr uint32_t Rate = 48000;
    port::audio::Mixer Mixer;
    Ptr<Renderer> pRenderer;
    Ptr<AudioState> Audio;
    std::vector<float> Mixed;
};

struct ScriptRunner::State
{
    RunnerSound* Sound = nullptr; // while a SWF runs
    ScriptRunnerOptions Options;
    StreamSink Sink;
    ASStringManager* RuntimeStrings = nullptr;
    StringManager* Strings = nullptr;
    RefCountCollector* Collector = nullptr;
    VM* Machine = nullptr;
    // A loaded file reads its bytes for as long as it lives: they stay until the machine ends.
    std::vector<std::vector<uint8_t>> Bytes;
    std::vector<Ptr<AbcFile>> Files;
    std::vector<SPtr<VMAbcFile>> Loaded;
    // Why the current run left script unrun (the first reason); empty while nothing was.
    std::string NotRun;
    // No HAL lends the movies its stroke query toolkit here: the runner's own strokes their corners
    // for the hit tests as the player's does.
    Ptr<Render::StrokeQueryGeneratorImpl> StrokeQuery;

    explicit State(const ScriptRunnerOptions& options) : Options(options), Sink(options.Out, options.Err)
    {
        RuntimeStrings = new ASStringManager(Memory::GetGlobalHeap());
        Strings = new StringManager(RuntimeStrings);
        Collector = new RefCountCollector;
        Machine = new VM(Memory::GetGlobalHeap(), &Sink, Strings, Collector, Classes::GetCoreClassTable());
        Machine->SetSpecialising(options.Specialise);
        StrokeQuery.Adopt(new Render::StrokeQueryGeneratorImpl(Memory::GetGlobalHeap()));
    }
    ~State()
    {
        Loaded.clear();
        if (Machine->IsException()) Machine->ClearException();
        delete Machine;
        Files.clear();
        Collector->Release();
        delete Strings;
        RuntimeStrings->Release();
    }

    // Reports a pending exception as uncaught and clears it; true when there was one.
    bool ReportPending()
    {
        VM& vm = *Machine;
        if (Options.Verbose)
        {
            const TracerRefusal& refusal = Tracer::GetLastRefusal();
            if (refusal.Id != 0)
                std::fprintf(Options.Err, "verifier: Error #%d at %u: %s\n", int(refusal.Id),
                             unsigned(refusal.Offset), refusal.Reason);
            Tracer::ClearLastRefusal();
        }
        if (!vm.IsException()) return false;
        const Value thrown = vm.GetExceptionValue();
        vm.ClearException();
        vm.OutputError(thrown);
        if (vm.IsException()) vm.ClearException();
        return true;
    }

    void SetNotRun(std::string why)
    {
        if (NotRun.empty()) NotRun = std::move(why);
    }

    // Reads and loads one block; false (with the reader's reason) when it cannot be read.
    bool Load(std::vector<uint8_t> bytes, bool runInit, std::string& refusal)
    {
        Bytes.push_back(std::move(bytes));
        const std::vector<uint8_t>& kept = Bytes.back();
        Ptr<AbcFile> abc;
        abc.Adopt(new AbcFile());
        if (!abc->Read(kept.data(), kept.size()))
        {
            refusal = std::string(abc->GetErrorReason()) + " at " + std::to_string(abc->GetErrorOffset());
            return false;
        }
        Files.push_back(abc);
        bool reported = false;
        SPtr<VMAbcFile> file = Machine->LoadFile(*abc, *Machine->GetUserAppDomain(), runInit, &reported);
        const bool raised = Machine->IsException();
        if (file)
            Loaded.push_back(file);
        else if (Options.Verbose)
            std::fprintf(Options.Err, "ABC block not loaded: %s\n",
                         reported ? "a class could not be set up (its error is reported)"
                         : raised ? "its script raised an error"
                                  : "its classes exist already");
        // A block that runs at once and loads nothing without an error has run nothing.
        if (!file && runInit && !reported && !raised)
            SetNotRun("ABC block not loaded: its classes exist already");
        ReportPending();
        return true;
    }
};

namespace
{

bool IsSwfSignature(const uint8_t* data, size_t size)
{
    return size >= 3 && (data[0] == 'F' || data[0] == 'C' || data[0] == 'Z') && data[1] == 'W' &&
           data[2] == 'S';
}

} // namespace

ScriptRunner::ScriptRunner(const ScriptRunnerOptions& options) : pState(std::make_unique<State>(options)) {}

int ScriptRunner::Finish(const char* name)
{
    State& s = *pState;
    std::fflush(s.Options.Out);
    const bool uncaught = s.Sink.Uncaught;
    s.Sink.Uncaught = false;
    if (!s.NotRun.empty())
    {
        std::fprintf(s.Options.Err, "%s: not run: %s\n", name, s.NotRun.c_str());
        s.NotRun.clear();
        return Exit_NotRun;
    }
    return uncaught ? Exit_Uncaught : Exit_Ok;
}

VM& ScriptRunner::GetVM()
{
    return *pState->Machine;
}

int ScriptRunner::RunFile(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
    {
        std::fprintf(pState->Options.Err, "%s: cannot open\n", path);
        return Exit_Unreadable;
    }
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    return RunBytes(bytes.data(), bytes.size(), path);
}

int ScriptRunner::RunAbc(const uint8_t* data, size_t size, const char* name)
{
    State& s = *pState;
    std::string refusal;
    if (!s.Load(std::vector<uint8_t>(data, data + size), true, refusal))
    {
        std::fprintf(s.Options.Err, "ABC block refused: %s\n", refusal.c_str());
        return Exit_Unreadable;
    }
    return Finish(name);
}

int ScriptRunner::RunBytes(const uint8_t* data, size_t size, const char* name)
{
    State& s = *pState;
    if (!IsSwfSignature(data, size))
    {
        const int result = RunAbc(data, size, name);
        if (result == Exit_Unreadable)
            std::fprintf(s.Options.Err, "%s: neither a SWF file nor an ABC block\n", name);
        return result;
    }
    return RunSwf(data, size, name);
}

namespace
{

// Shared objects of one run: kept in a fresh temporary folder, removed with everything in it.
class TemporarySharedObjects
{
public:
    TemporarySharedObjects()
    {
        const char* base = std::getenv("TMPDIR");
        std::snprintf(Path, sizeof Path, "%s/ls-sharedobjects-XXXXXX", base && *base ? base : "/tmp");
        if (!mkdtemp(Path)) Path[0] = 0;
    }
    ~TemporarySharedObjects()
    {
        if (!Path[0]) return;
        // Plain calls: the run's heaps are checked for what it leaves, so nothing here allocates.
        if (DIR* dir = opendir(Path))
        {
            char file[sizeof Path + 256];
            while (const dirent* e = readdir(dir))
            {
                if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
                std::snprintf(file, sizeof file, "%s/%s", Path, e->d_name);
                (void)unlink(file);
            }
            closedir(dir);
        }
        (void)rmdir(Path);
    }
    char Path[4096];
};

// Video frames reach the screen through the stage's texture manager, once it has one.
void GiveVideoTextures(Render::ThreadCommandQueue* queue, Video::VideoState* videos)
{
    if (!queue) return;
    Render::ThreadCommandQueue::Interfaces interfaces;
    queue->FillRenderInterfaces(interfaces);
    videos->SetTextureManager(interfaces.pTextureManager);
}

} // namespace

// Everything one SWF file's run holds, released in the reverse order of making.
struct ScriptRunner::SwfRun
{
    std::string Name;
    Ptr<MovieLog> Log;
    Loader MovieLoader{nullptr, nullptr};
    Ptr<ZlibSupport> Zlib;
    Ptr<AS3SupportImpl> Support;
    Ptr<MovieFolderOpener> Opener;
    Ptr<ImageFileHandlerRegistry> Images;
    std::unique_ptr<RunnerSound> Sound;
    // Video players decode inside the movie's frames and read their files at once, on a clock of movie
    // time, so runs repeat frame for frame.
    Ptr<Video::VideoState> Videos;
    Ptr<Video::VideoManualTickSource> VideoTime;
    TemporarySharedObjects SharedFolder;
    Ptr<SharedObjectFiles> SharedObjects;
    Ptr<LoadStates> States;
    Ptr<MovieDef> Def;
    Ptr<MemoryContext> Context;
    MovieImpl* Movie = nullptr;
    std::unique_ptr<SocketScriptPeer> Peer;
    // DoAction and DoInitAction tags of the file: scripts the loader skips.
    uint32_t ActionTags = 0;
    bool Playing = false; // the definition took: frames may play
    bool Started = false; // the first frame has played
    // Recorded input: the next entry to hand over, whether the movie has its focus yet, and the
    // cursor assertions the next frame checks.
    size_t InputNext = 0;
    bool InputBegun = false;
    std::vector<std::string> Cursors;
    // Real-time runs: when the first frame played and how many have played since.
    std::chrono::steady_clock::time_point FirstFrame;
    uint64_t FramesSinceFirst = 0;
};

ScriptRunner::~ScriptRunner()
{
    // A movie left open is ended as a run would end it; its exit code has no taker.
    if (pSwf) (void)EndSwf();
}

int ScriptRunner::BeginSwf(const uint8_t* data, size_t size, const char* name)
{
    State& s = *pState;
    if (pSwf) EndSwf();
    name = name ? name : "";
    if (!IsSwfSignature(data, size))
    {
        std::fprintf(s.Options.Err, "%s: not a SWF file\n", name);
        return Exit_Unreadable;
    }
    if (data[0] == 'Z')
    {
        std::fprintf(s.Options.Err, "%s: LZMA-compressed (ZWS) files are not read\n", name);
        return Exit_Unreadable;
    }
    auto run = std::make_unique<SwfRun>();
    SwfRun& r = *run;
    r.Name = name;
    r.Log.Adopt(new MovieLog(s.Options.Out, s.Options.Err));
    Loader& loader = r.MovieLoader;
    loader.SetLog(r.Log.GetPtr());
    r.Zlib.Adopt(new ZlibSupport());
    {
        Ptr<MemoryFile> file;
        file.Adopt(new MemoryFile(String(name), data, int(std::min<size_t>(size, INT32_MAX))));
        TagWalkResult walk;
        TagWalk::WalkFile(file.GetPtr(), r.Zlib.GetPtr(), &walk);
        r.ActionTags = walk.ActionTagCount;
    }
    loader.SetState(State_ZlibSupport, r.Zlib.GetPtr());
    r.Support.Adopt(new AS3SupportImpl);
    // Timeline records make their characters through the support state, as in the player.
    loader.SetState(State_AS3Support, r.Support.GetPtr());
    std::string folder;
    {
        const size_t slash = r.Name.rfind('/');
        if (slash != std::string::npos) folder = r.Name.substr(0, slash);
    }
    r.Opener.Adopt(new MovieFolderOpener(folder));
    loader.SetState(State_FileOpener, r.Opener.GetPtr());
    // Image files a movie loads are read by the player's readers.
    r.Images.Adopt(ImageFileHandlerRegistry::CreateDefault());
    if (r.Images) loader.SetState(State_ImageFileHandlerRegistry, r.Images.GetPtr());
    r.Sound = std::make_unique<RunnerSound>(folder);
    if (r.Sound->Audio) loader.SetState(State_Audio, r.Sound->Audio.GetPtr());
    // Its script support makes video characters and the Video and NetStream classes.
    r.Videos.Adopt(new Video::VideoState(Video::VideoSupportPair{nullptr, new Video::VideoAS3Support()}, 3,
                                         true, Video::VideoState::Decoding::Synchronous));
    r.VideoTime.Adopt(new Video::VideoManualTickSource());
    if (r.Videos)
    {
        r.Videos->SetSoundRenderer(r.Sound->pRenderer.GetPtr());
        r.Videos->SetTickSource(r.VideoTime.GetPtr());
        GiveVideoTextures(s.Options.RenderQueue, r.Videos.GetPtr());
        loader.SetState(State_Video, r.Videos.GetPtr());
    }
    if (r.SharedFolder.Path[0]) r.SharedObjects.Adopt(new SharedObjectFiles(r.SharedFolder.Path));
    if (r.SharedObjects) loader.SetState(State_SharedObjectStorage, r.SharedObjects.GetPtr());
    r.States.Adopt(new LoadStates(loader.GetLoaderImpl()));
    r.Def.Adopt(loader.GetLoaderImpl()->CreateMovieFromMemory(r.States.GetPtr(), data, uint32_t(size),
                                                              Loader::LoadWaitCompletion));
    if (!r.Def || !r.Def->GetMovieData() || r.Def->GetLoadingFrame() == 0)
    {
        std::fprintf(s.Options.Err, "%s: header refused\n", name);
        return Exit_Unreadable;
    }
    r.Context.Adopt(r.Support->CreateMemoryContext(name, MemoryParams(), false));
    r.Movie = r.Context ? static_cast<MovieImpl*>(r.Support->CreateMovie(r.Context.GetPtr())) : nullptr;
    if (!r.Movie)
    {
        std::fprintf(s.Options.Err, "%s: no movie could be made\n", name);
        return Exit_Unreadable;
    }
    MovieImpl* movie = r.Movie;
    movie->SetLog(r.Log.GetPtr());
    movie->SetStrokeQueryGenerator(s.StrokeQuery.GetPtr());
    if (s.Options.RenderQueue) movie->SetThreadCommandQueue(s.Options.RenderQueue);
    auto* root = static_cast<MovieRoot*>(movie->ScriptRoot.GetPtr());
    if (root->Init()) root->GetVM()->SetSpecialising(s.Options.Specialise);
    if (s.Options.SocketScript)
    {
        r.Peer = std::make_unique<SocketScriptPeer>(*s.Options.SocketScript);
        if (r.Peer->Start())
            root->SetSocketInterfaceFactory(r.Peer.get());
        else
            r.Peer.reset();
    }
    s.Sound = r.Sound.get();
    pSwf = std::move(run);
    pSwf->Playing = movie->InitDefinition(pSwf->Def.GetPtr());
    if (pSwf->Playing && s.Options.Observer) s.Options.Observer->OnMovieStart(movie);
    // A GPU stage starts its device in OnMovieStart: only then has it a texture manager to give.
    if (pSwf->Playing && pSwf->Videos && !pSwf->Videos->GetTextureManager())
        GiveVideoTextures(s.Options.RenderQueue, pSwf->Videos.GetPtr());
    return Exit_Ok;
}

MovieImpl* ScriptRunner::GetSwfMovie() const
{
    return pSwf ? pSwf->Movie : nullptr;
}

bool ScriptRunner::StepSwf()
{
    State& s = *pState;
    if (!pSwf || !pSwf->Playing) return false;
    SwfRun& r = *pSwf;
    MovieImpl* movie = r.Movie;
    if (!r.Started)
    {
        // The first advance starts the main timeline and plays its first frame.
        r.Started = true;
        r.FirstFrame = std::chrono::steady_clock::now();
        movie->Advance(0.0f, 0, false);
        r.Sound->Step(0.0f);
    }
    else
    {
        // An exit request (System.exit) ends the run as it ends the application.
        if (movie->IsExitRequested()) return false;
        // A recorded wait stands for this frame.
        TakeInputWait();
        if (s.Options.RealTime)
        {
            // Waits up to the frame's due time, so slow frames do not push the later ones back.
            ++r.FramesSinceFirst;
            const auto due =
                r.FirstFrame +
                std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                    std::chrono::duration<double>(double(movie->FrameTime) * double(r.FramesSinceFirst)));
            std::this_thread::sleep_until(due);
        }
        else if (r.Peer) // frames take real time (at most 50 ms each) for the connection's worker
            std::this_thread::sleep_for(
                std::chrono::milliseconds(std::clamp(int(movie->FrameTime * 1000), 10, 50)));
        if (r.VideoTime) r.VideoTime->Advance(uint64_t(double(movie->FrameTime) * 1e6 + 0.5));
        movie->Advance(movie->FrameTime, 0, false);
        r.Sound->Step(movie->FrameTime);
    }
    if (s.Options.Observer) s.Options.Observer->OnMovieFrame(movie);
    CheckCursors();
    // The recorded entries up to the next wait follow the frame at once, as the host hands events
    // over between frames; after the last wait that is all of them.
    HandInput();
    return true;
}

bool ScriptRunner::HasInputWaits() const
{
    const State& s = *pState;
    if (!pSwf || !pSwf->Started || !s.Options.Input) return false;
    const std::vector<InputEntry>& input = *s.Options.Input;
    return std::any_of(input.begin() + ptrdiff_t(pSwf->InputNext), input.end(),
                       [](const InputEntry& e) { return e.What == InputEntry::Kind::Wait; });
}

void ScriptRunner::FinishInput()
{
    // The entries after the last wait went to the movie with the frame before them; assertions on
    // them hold after one more frame.
    if (pSwf && pSwf->Started && !pSwf->Cursors.empty() && !HasInputWaits()) (void)StepSwf();
}

void ScriptRunner::TakeInputWait()
{
    const State& s = *pState;
    SwfRun& r = *pSwf;
    if (!s.Options.Input || r.InputNext >= s.Options.Input->size()) return;
    const InputEntry& wait = (*s.Options.Input)[r.InputNext];
    if (wait.What != InputEntry::Kind::Wait) return;
    ++r.InputNext;
    if (!wait.AssertCursor.empty()) r.Cursors.push_back(wait.AssertCursor);
}

void ScriptRunner::HandInput()
{
    State& s = *pState;
    SwfRun& r = *pSwf;
    if (!s.Options.Input) return;
    MovieImpl* movie = r.Movie;
    if (!r.InputBegun)
    {
        r.InputBegun = true;
        HostEvent focus;
        focus.Type = HostEvent::SetFocus;
        focus.Focus = HostEvent::FocusFields{};
        movie->HandleEvent(focus);
    }
    const std::vector<InputEntry>& input = *s.Options.Input;
    while (r.InputNext < input.size())
    {
        const InputEntry& entry = input[r.InputNext];
        if (entry.What == InputEntry::Kind::Wait) return;
        ++r.InputNext;
        if (!entry.AssertCursor.empty()) r.Cursors.push_back(entry.AssertCursor);
        if (entry.What == InputEntry::Kind::Clipboard)
        {
            // The clipboard the movie's text fields paste from and copy to.
            Ptr<TextClipboardState> clipboard;
            if (movie->States)
                clipboard = movie->States->GetTypedState<TextClipboardState>(State_TextClipboard);
            if (clipboard) clipboard->SetText(entry.Text.data(), entry.Text.size());
            continue;
        }
        if (entry.What != InputEntry::Kind::Event && entry.What != InputEntry::Kind::Keys) continue;
        constexpr uint32_t Taken = 3;
        bool handled = true;
        // Recorded events reach the movie one at a time, each handled before the next: a click's
        // focus change is in place for the key after it, and input after the last frame is not
        // left waiting for a frame that never comes.
        const auto hand = [&](const HostEvent& event)
        {
            handled = movie->HandleEvent(event) == Taken && handled;
            movie->ProcessInput();
        };
        if (entry.What == InputEntry::Kind::Event)
            hand(entry.Event);
        else
            for (const HostEvent& key : entry.Keys)
                hand(key);
        if (entry.AssertHandled && handled != entry.ExpectHandled)
            std::fprintf(s.Options.Out, "input assertion failed: %s\n", entry.Message.c_str());
    }
}

void ScriptRunner::CheckCursors()
{
    State& s = *pState;
    SwfRun& r = *pSwf;
    const MouseState* mouse = r.Movie->GetMouseStateAt(0);
    const char* now = CursorName(mouse ? mouse->CursorType : 0);
    for (const std::string& want : r.Cursors)
        if (want != now)
            std::fprintf(s.Options.Out, "input assertion failed: cursor should be %s, is %s\n", want.c_str(),
                         now);
    r.Cursors.clear();
}

int ScriptRunner::EndSwf()
{
    State& s = *pState;
    if (!pSwf) return Exit_Ok;
    SwfRun& r = *pSwf;
    MovieImpl* movie = r.Movie;
    if (r.Peer)
    {
        const std::string failed = r.Peer->Finish(200);
        if (!failed.empty()) std::fprintf(s.Options.Out, "socket script failed: %s\n", failed.c_str());
    }
    std::fflush(s.Options.Out);

    auto* root = static_cast<MovieRoot*>(movie->ScriptRoot.GetPtr());
    String className;
    const bool named = r.Def->GetContent()->GetSymbolClass(0, &className);
    if (root->GetFailedBlockCount()) s.SetNotRun(root->GetFirstFailure().ToCStr());
    switch (root->GetMainClassState())
    {
    case MovieRoot::MainClassState::NotFound:
        s.SetNotRun(std::string("main timeline class ") + className.ToCStr() + " not found");
        break;
    case MovieRoot::MainClassState::NotAClass:
        s.SetNotRun(std::string("main timeline class ") + className.ToCStr() + " is not a class");
        break;
    case MovieRoot::MainClassState::NotDisplayClass:
        s.SetNotRun(std::string("main timeline class ") + className.ToCStr() + " is not a display class");
        break;
    default:
        break;
    }
    if (!named)
    {
        // Eager blocks ran as they loaded; lazy ones wait for a class look-up, which a linked
        // symbol may make.
        // A movie without any script has nothing left unrun; one with action tags has them skipped.
        if (root->GetExecutedBlockCount() == 0)
        {
            if (r.ActionTags) s.SetNotRun("no ABC block; its action scripts are skipped");
        }
        else if (root->GetEagerBlockCount() == 0 && !root->HasInitialisedScript())
            s.SetNotRun("no main timeline class runs the ABC blocks");
    }
    s.Sink.Uncaught = s.Sink.Uncaught || r.Log->Uncaught;
    if (r.Playing && s.Options.Observer) s.Options.Observer->OnMovieEnd(movie);
    movie->Release();
    r.Movie = nullptr;
    if (s.Options.CollectorStats)
        if (RefCountCollector* collector =
                r.Context ? static_cast<MemoryContextImpl*>(r.Context.GetPtr())->GetCollector() : nullptr)
        {
            const uint64_t made = collector->GetObjectsMade(), scanned = collector->GetScannedTotal();
            std::fprintf(s.Options.Err, "collector: %llu objects made, %llu scanned, %.2f per object",
                         static_cast<unsigned long long>(made), static_cast<unsigned long long>(scanned),
                         made ? double(scanned) / double(made) : 0.0);
            if (const uint64_t left = collector->GetLeftInHeapCount())
                std::fprintf(s.Options.Err, ", %llu left to the heap released whole",
                             static_cast<unsigned long long>(left));
            std::fputc('\n', s.Options.Err);
        }
    r.Context.Clear();
    r.Def.Clear();
    // The video state's sound goes before the renderer; the last state finishes the video library.
    r.MovieLoader.SetState(State_Video, nullptr);
    r.Videos.Clear();
    s.Sound = nullptr;
    const std::string kept = r.Name;
    pSwf.reset();
    return Finish(kept.c_str());
}

int ScriptRunner::RunSwf(const uint8_t* data, size_t size, const char* name)
{
    State& s = *pState;
    const int begun = BeginSwf(data, size, name);
    if (begun != Exit_Ok)
    {
        EndSwf();
        return begun;
    }
    if (StepSwf())
    {
        // The run goes on through the recorded input's waits, past Frames if need be.
        for (uint32_t frame = 1; (frame < s.Options.Frames || HasInputWaits()) && StepSwf(); ++frame)
        {
        }
        FinishInput();
    }
    return EndSwf();
}

} // namespace Lodestone::Fx::AS3
