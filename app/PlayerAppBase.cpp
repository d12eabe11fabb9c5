/*
 * Runs the player: starts the services, window and render thread, loads the main and pause movies,
 * then advances and draws a frame per OnFrameUpdate. Scripts call back into OnExternalInterface,
 * which leaves launches and the game's appearance as flags for OnFrameUpdate to act on between
 * advances. The flags paused and gameVisible decide which movie gets time and input. An old game
 * is released on its own thread, and while gameUnloading is true the main thread must leave the
 * game's slots alone.
 */
#include "app/PlayerAppBase.h"

#include "app/BuildSettings.h"
#include "fx/as3/AS3SupportImpl.h"
#include "fx/as3/AvmVideo.h"
#include "fx/load/ImageCreator.h"
#include "fx/load/LoadStates.h"
#include "fx/load/MovieDef.h"
#include "fx/load/SharedObjectFiles.h"
#include "fx/load/TagWalk.h"
#include "fx/load/XMLSupport.h"
#include "fx/load/ZlibSupport.h"
#include "fx/media/swf/SoundTagReader.h"
#include "fx/xml/ParserExpat.h"
#include "kernel/Thread.h"
#include "kernel/Timer.h"
#include "platform/PlayerRenderThread.h"
#include "platform/RTCommandQueue.h"
#include "port/audio/Events.h"
#include "port/audio/Mixer.h"
#include "port/sys/Thread.h"
#include "port/window/Window.h"
#include "services/AsyncEventManager.h"
#include "services/Box2DPhysicsEngine.h"
#include "services/FMODAudioSystem.h"
#include "services/FX_AsyncSoundLoader.h"
#include "services/GameClock.h"
#include "services/GameThreadProcessManager.h"
#include "services/HTTPRequestStringGrabber.h"
#include "services/Logger.h"
#include "services/SaveGameManager.h"
#include "services/StorageSettings.h"
#include "services/SystemEventManager.h"
#include "services/TemporaryStorageManager.h"
#include "services/UpdatableManager.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <thread>

using Lodestone::Ptr;
using Lodestone::String;
namespace Fx = Lodestone::Fx;
namespace Platform = Lodestone::Platform;

// Ownership flag for gameMovie and gameMovieDef: true hands both to the unload thread. It is
// cleared with release after they are emptied and read with acquire, so a reader that sees false
// also sees the empty slots.
std::atomic<bool> gameUnloading{false};

// Forks twice and returns once the short-lived middle process has ended, so start-up does not wait
// for the tool itself. Nothing is reported back: a missing or non-executable file is skipped, and
// a failed exec ends only the grandchild.
void startSiblingTool(const char* path)
{
    if (access(path, X_OK) != 0) return;
    char* argv[] = {const_cast<char*>(path), nullptr};
    // The tool is started by a short-lived child, so it is never this process's child: when it ends
    // the system reaps it. Between fork and exec only async-signal-safe calls (other threads may hold
    // locks in this process).
    const pid_t intermediate = fork();
    if (intermediate == 0)
    {
        const pid_t tool = fork();
        if (tool == 0)
        {
            // execve returns only on failure; _exit then leaves without running the exit handlers
            // and stdio flushes copied from the parent.
            execve(path, argv, environ);
            _exit(127);
        }
        _exit(tool < 0 ? 1 : 0);
    }
    // No child exists here, and waitpid(-1) would wait for any other child of this process.
    if (intermediate < 0) return;
    // A signal can interrupt the wait and leave the ended child unreaped, so EINTR tries again;
    // any other error gives up.
    while (waitpid(intermediate, nullptr, 0) < 0 && errno == EINTR)
    {
    }
}

namespace
{

// The render thread draws its tree lists in this order: main, game, pause on top.
constexpr int32_t kMainTree = 0, kGameTree = 1, kPauseTree = 2;

// Half away from zero, in double precision.
int32_t nearest(double x)
{
    // The cast truncates toward zero, so half is added on the number's own side: 2.5 gives 3 and
    // -2.5 gives -3.
    return static_cast<int32_t>(x > 0 ? x + 0.5 : x - 0.5);
}

// The sibling tool in the working folder.
constexpr const char* kSiblingToolPath = "Marrowgate/Marrowgate";

// A movie's own lines go to its log (the application's sink, written whatever the logging switch);
// without one they go to the shell's log in the same way.
void logForMovie(Fx::Movie* movie, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The argument list goes to exactly one taker, since a va_list that has been read cannot be read
// again. With no movie the global log stands in, and Logger takes over when the chosen log is
// null.
void logForMovie(Fx::Movie* movie, const char* format, ...)
{
    Ptr<Lodestone::Log> log = movie ? movie->GetLog() : Ptr<Lodestone::Log>(Lodestone::Log::GetGlobalLog());
    va_list args;
    va_start(args, format);
    if (log)
        log->LogMessageVarg(Lodestone::LogMessageId::Message, format, args);
    else
        Logger::vprint(format, args);
    va_end(args);
}

// The shell's handlers on each movie; each holds the application, which outlives the movies.
class PlayerFSCallback final : public Fx::FSCommandHandler
{
public:
    explicit PlayerFSCallback(PlayerAppBase* app) : App(app) {}
    void Callback(Fx::Movie* movie, const char* command, const char* args) override
    {
        App->OnFSCommand(movie, command, args);
    }

private:
    PlayerAppBase* App;
};

class PlayerUserEventHandler final : public Fx::UserEventHandler
{
public:
    explicit PlayerUserEventHandler(PlayerAppBase* app) : App(app) {}
    void HandleEvent(Fx::Movie*, const Fx::MovieUserEvent& event) override { App->OnUserEvent(event); }

private:
    PlayerAppBase* App;
};

class PlayerUrlNavigator final : public Fx::UrlNavigator
{
public:
    explicit PlayerUrlNavigator(PlayerAppBase* app) : App(app) {}
    void NavigateToUrl(const String& url) override
    {
        if (App->GetImplBase()) App->GetImplBase()->ShellOpen(url);
    }

private:
    PlayerAppBase* App;
};

class CustomEIHandler final : public Fx::ExternalInterface
{
public:
    explicit CustomEIHandler(PlayerAppBase* app) : App(app) {}
    void Callback(Fx::Movie* movie, const char* name, const Fx::Value* args, unsigned count) override
    {
        App->OnExternalInterface(movie, name, args, count);
    }

private:
    PlayerAppBase* App;
};

} // namespace

// Finds the largest size with the movie's proportions that fits the window, trying the full width
// first. An 800x600 movie has ratio 0.75: in a 1000x500 window the full width would need a height
// of 750, so the height rules and gives 667x500; in 800x1000 the width rules and gives 800x600.
DisplaySize computeDisplaySize(int32_t windowWidth, int32_t windowHeight, int32_t movieWidth,
                               int32_t movieHeight, bool keepAspectRatio)
{
    // Unsigned, so a negative size also counts as the smallest.
    const int32_t w = static_cast<uint32_t>(windowWidth) <= 4 ? 4 : windowWidth;
    const int32_t h = static_cast<uint32_t>(windowHeight) <= 4 ? 4 : windowHeight;
    if (!keepAspectRatio) return {w, h};
    float mw = static_cast<float>(w), mh = static_cast<float>(h);
    // A movie of unknown size borrows the window's proportions, which also keeps the divisions
    // below away from zero.
    if (movieWidth != 0 && movieHeight != 0)
    {
        mw = static_cast<float>(movieWidth);
        mh = static_cast<float>(movieHeight);
    }
    const float ratio = mh / mw;
    const float f = static_cast<float>(w) * ratio;
    if (f > static_cast<float>(h)) return {nearest(static_cast<float>(h) / ratio), h};
    return {w, nearest(f)};
}

// Splits the leftover space evenly; integer division drops the odd pixel, so a 667 wide picture in
// a 1000 wide buffer starts at 166. A picture larger than the buffer gets a negative start: 1000
// in 800 starts at -100. WindowToMoviePoint must subtract the same margins.
Fx::MovieViewport centredViewport(int32_t bufferWidth, int32_t bufferHeight, int32_t displayWidth,
                                  int32_t displayHeight)
{
    Fx::MovieViewport v;
    v.BufferWidth = bufferWidth;
    v.BufferHeight = bufferHeight;
    v.Left = (bufferWidth - displayWidth) / 2;
    v.Top = (bufferHeight - displayHeight) / 2;
    v.Width = displayWidth;
    v.Height = displayHeight;
    return v;
}

PlayerAppBase::PlayerAppBase() : directory(".", "*"), overrides(this, this)
{
    // Null means that no pause screen is registered: pauseGame is refused, and Advance keeps
    // running the pause movie until setPauseScreen arrives.
    pauseScreen.SetNull();
    Ptr<Fx::ZlibSupport> zlib;
    zlib.Adopt(new Fx::ZlibSupport());
    if (zlib) loader.SetState(Fx::State_ZlibSupport, zlib.GetPtr());
    Ptr<Fx::FileOpener> opener;
    opener.Adopt(new Fx::FileOpener());
    if (opener) loader.SetState(Fx::State_FileOpener, opener.GetPtr());
    // The games' scripts: movies of the loader's definitions run on the engine.
    Ptr<Fx::AS3SupportImpl> scripts;
    scripts.Adopt(new Fx::AS3SupportImpl());
    if (scripts) loader.SetState(Fx::State_AS3Support, scripts.GetPtr());
    Ptr<Fx::XML::ParserExpat> xmlParser;
    xmlParser.Adopt(new Fx::XML::ParserExpat());
    Ptr<Fx::XML::Support> xml;
    if (xmlParser) xml.Adopt(new Fx::XML::Support(xmlParser.GetPtr()));
    if (xml) loader.SetState(Fx::State_XMLSupport, xml.GetPtr());
    // Scripts' shared objects persist beside the game's other user data.
    Ptr<Fx::SharedObjectFiles> sharedObjects;
    sharedObjects.Adopt(new Fx::SharedObjectFiles(Fx::SharedObjectFiles::DefaultFolder(productTitle())));
    if (sharedObjects) loader.SetState(Fx::State_SharedObjectStorage, sharedObjects.GetPtr());
}

// Replaces the plain opener from the constructor, and so has to run before the first movie is
// read.
void PlayerAppBase::InstallFileOpener()
{
    Ptr<PlayerFileOpener> opener;
    opener.Adopt(new PlayerFileOpener(this));
    if (opener) loader.SetState(Fx::State_FileOpener, opener.GetPtr());
}

// Covers an application destroyed without OnShutdown; after StopServices both pointers are null.
PlayerAppBase::~PlayerAppBase()
{
    if (audioSystem || soundRenderer) ShutdownSound();
}

// The error_code form does not throw: on failure the path is empty and the result is a bare "/".
String PlayerAppBase::MakeCurrentDirectoryPath()
{
    std::error_code ec;
    std::string dir = std::filesystem::current_path(ec).string();
    dir += "/";
    return String(dir.c_str());
}

String PlayerAppBase::GetWindowTitle()
{
    return String(productTitle().c_str());
}

void PlayerAppBase::SetWindowTitle()
{
    if (GetImplBase()) GetImplBase()->SetTitle(GetWindowTitle());
}

void PlayerAppBase::UpdateWindowTitle()
{
    SetWindowTitle();
}

bool PlayerAppBase::ProcessOptions(Platform::Args& args, int parseResult)
{
    return GetImplBase() && GetImplBase()->ProcessOptions(args, parseResult);
}

String PlayerAppBase::GetMainMoviePath()
{
    return MakeCurrentDirectoryPath() + String(mainMovieFileName().c_str());
}

String PlayerAppBase::GetPauseMoviePath()
{
    return MakeCurrentDirectoryPath() + String(pauseMovieFileName().c_str());
}

// Passes the option's values on as one list; without any, the configuration stays as it was.
void PlayerAppBase::ReadConfigOption(Platform::ViewConfig& viewConfig)
{
    if (!viewConfig.Args) return;
    Ptr<Platform::ArgValue> value = viewConfig.Args->GetValue("bnt.config");
    if (!value) return;
    std::vector<std::string> pairs;
    for (uint32_t i = 0; i < value->GetCount(); ++i)
        pairs.emplace_back(value->GetString(i).ToCStr());
    if (!pairs.empty()) config.init(pairs);
}

// Runs in dependency order: configuration and log, services, loader states, sound, video, window
// and render thread, and the movies last because their images and strokes need the render thread.
// Only a failed window or render thread returns false; a main or pause movie that fails to load is
// logged and the player runs on without it.
bool PlayerAppBase::OnInit(Platform::ViewConfig& viewConfig)
{
    ReadConfigOption(viewConfig);
    Logger::getInstance()->configure(config);
    startSiblingTool(kSiblingToolPath);

    SystemEventManager::getInstance()->hasFocus = true;
    Logger::print("[App] Init SystemEventManager.\n");
    HTTPRequestStringGrabber::init();
    Logger::print("[App] Init HTTPRequestStringGrabber.\n");
    UpdatableManager::getInstance();
    Logger::print("[App] Init UpdatableManager.\n");
    AsyncEventManager::getInstance();
    Logger::print("[App] Init AsyncEventManager.\n");
    SaveGameManager::getInstance()->init(saveBufferSize());
    Logger::print("[App] Init SaveGameManager.\n");
    Logger::print("[App] Init MessageManager.\n");
    TemporaryStorageManager::getInstance()->init();
    Logger::print("[App] Init TemporaryStorageManager.\n");
    buildPlatformInformation();
    Logger::print("PlayerAppBase::OnInit\n");
    FX_AsyncSoundLoader::getInstance()->init(2);
    Logger::print("FX_AsyncSoundLoader::init w/ 2\n");
    InitializePhysics();
    Logger::print("PlayerAppBase::InitializePhysics\n");

    // A non-empty launchTo names the first movie, relative to the working folder, in place of the
    // main one.
    Ptr<Platform::ArgValue> launchTo = viewConfig.Args ? viewConfig.Args->GetValue("launchTo") : nullptr;
    if (launchTo && launchTo->GetString().GetSize() != 0)
        currentMoviePath = MakeCurrentDirectoryPath() + launchTo->GetString();
    else
        currentMoviePath = GetMainMoviePath();
    Logger::print("PlayerAppBase::OnInit load file:  %s\n", currentMoviePath.ToCStr());
    lastFrameTimeMs = Lodestone::Timer::GetTicksMs();

    InstallFileOpener();
    {
        Ptr<Fx::ImageFileHandlerRegistry> images;
        images.Adopt(Fx::ImageFileHandlerRegistry::CreateDefault());
        if (images) loader.SetState(Fx::State_ImageFileHandlerRegistry, images.GetPtr());
    }
    // Threaded loading, with the stack size the loading tasks need.
    taskManager.Adopt(new Fx::TaskManager(0x20000));
    if (taskManager) loader.SetState(Fx::State_TaskManager, taskManager.GetPtr());
    directory.SetCurrentFile(currentMoviePath);
    {
        Ptr<Fx::ParseControl> parse;
        parse.Adopt(new Fx::ParseControl(0));
        if (parse) loader.SetState(Fx::State_ParseControl, parse.GetPtr());
    }
    InitializeSound();
    Logger::print("PlayerAppBase::OnInit Initialize sound system\n");
    if (Lodestone::Sound::SoundRendererFMOD* renderer = GetSoundRenderer())
    {
        renderer->SetMasterVolume(masterVolume);
        renderer->Mute(muted);
    }
    // Video for the movies' players: the library set up for the process, normal-priority decoding,
    // sound on the movies' renderer (without one, video plays silently); its script support makes
    // video characters and the Video and NetStream classes.
    videoState.Adopt(new Fx::Video::VideoState(
        Fx::Video::VideoSupportPair{nullptr, new Fx::Video::VideoAS3Support()}, 3, true));
    if (videoState)
    {
        videoState->SetSoundRenderer(GetSoundRenderer());
        loader.SetState(Fx::State_Video, videoState.GetPtr());
    }

    viewConfig.Flags |=
        Platform::View_WindowResizable | Platform::View_SizeSet | Platform::View_PrecompileShaders;
    if (!CreateWindowAndRenderThread(viewConfig, GetWindowTitle().ToCStr()))
    {
        Logger::print("PlayerAppBase::Failed to create window/render thread.\n");
        // No shutdown follows a failed start-up: what it began stops here, or the kernel's
        // shutdown would wait for the sound loader for ever.
        StopServices();
        StopRenderThread();
        return false;
    }
    displayWidth = viewConfig.Width;
    displayHeight = viewConfig.Height;
    // Only the size is needed here, for UpdateViewport. A failure is not reported at this point:
    // LoadMovie asks again and logs it.
    LoaderGetMovieInfo(currentMoviePath, &mainMovieInfo, 0);
    viewConfig.MinWidth = viewConfig.MinHeight = 0;
    UpdateViewport();
    if (auto* rt = GetRenderThread()) rt->PushSetBackgroundColor(Lodestone::Render::Color(0x01000000u));
    // The texture manager comes from the render thread, so the video state created earlier can get
    // it only now.
    if (Platform::RenderHALThread* rt = GetRenderThread(); rt && videoState && rt->GetTextureManager())
        videoState->SetTextureManager(rt->GetTextureManager());

    // On failure mainMovie stays null, and SetDisplayTree ignores a null movie.
    LoadMovie(currentMoviePath, mainMovieDef, mainMovie, mainMovieInfo);
    SetDisplayTree(mainMovie.GetPtr(), kMainTree, true);
    mainDisplayAttached = true;

    const String pausePath = GetPauseMoviePath();
    // The later conditions use the comma operator to do a step and then test it, so the chain
    // stops at the first failure with its own message. A failure leaves pauseMovie null, which its
    // users test for.
    if (!LoaderGetMovieInfo(pausePath, &pauseMovieInfo, 0))
        Logger::print("PlayerAppBase::Failed to load loader movie.\n");
    else if (pauseMovieDef.Adopt(LoaderCreateMovie(pausePath, Fx::Loader::LoadWaitFrame1)), !pauseMovieDef)
        Logger::print("PlayerAppBase::Failed to load pause movie.\n");
    else if (NoteUnrunScripts(pausePath, pauseMovieDef.GetPtr()),
             pauseMovie.Adopt(pauseMovieDef->CreateInstance(Fx::MemoryParams(), false, nullptr, nullptr)),
             !pauseMovie)
        Logger::print("PlayerAppBase::Failed to create pause instance.\n");
    else
    {
        InstallMovieHandlers(pauseMovie.GetPtr());
        if (auto* rt = GetRenderThread()) pauseMovie->SetStrokeQueryGenerator(rt->GetStrokeQueryGenerator());
        pauseMovie->SetViewScaleMode(1);
        pauseMovie->SetViewAlignment(0);
        pauseMovie->SetBackgroundAlpha(0.0f);
        SetViewportCentred(pauseMovie.GetPtr());
        pauseMovie->Advance(0.0f, 0, true);
        Fx::HostEvent focus;
        focus.Type = Fx::HostEvent::SetFocus;
        pauseMovie->HandleEvent(focus);
        pauseMovie->SetMouseCursorCount(GetMouseCount());
        pauseMovie->SetControllerCount(std::max(GetMouseCount(), GetControllerCount()));
        pauseMovie->SetVisible(false);
        // Attached for good; only its visibility changes.
        SetDisplayTree(pauseMovie.GetPtr(), kPauseTree, true);
    }
    // LoadMovie sets the pace only when it succeeds; this call gives a failed load the default
    // rate.
    UpdateFrameTime();
    return true;
}

// Order matters: wait for the unload thread, release the overrides it left behind, empty the
// movies, then stop the services the movies were using. The base class goes last.
void PlayerAppBase::OnShutdown()
{
    // The unload thread owns the game's slots until it is done.
    while (gameUnloading.load(std::memory_order_acquire))
        Lodestone::Thread::MSleep(1);
    overrides.releaseRetired();
    // A movie held on elsewhere must not stroke through the HAL once it has shut down.
    for (Fx::Movie* movie : {mainMovie.GetPtr(), pauseMovie.GetPtr(), gameMovie.GetPtr()})
        if (movie) movie->SetStrokeQueryGenerator(nullptr);
    mainMovie.Clear();
    mainMovieDef.Clear();
    pauseMovie.Clear();
    pauseMovieDef.Clear();
    gameMovie.Clear();
    gameMovieDef.Clear();
    StopServices();
    App::OnShutdown();
}

// Shared by OnShutdown and OnInit's failure path, so the steps must cope with parts that were
// never created.
void PlayerAppBase::StopServices()
{
    FX_AsyncSoundLoader::getInstance()->shutdown();
    if (taskManager) taskManager->AbandonAllTasks();
    // The last video state finishes the library and joins the video threads; its sound goes before
    // the renderer does.
    if (videoState) loader.SetState(Fx::State_Video, nullptr);
    videoState.Clear();
    ShutdownSound();
}

// PushUserMatrix casts the render thread to this type, so the two must change together.
Platform::RenderHALThread* PlayerAppBase::CreateRenderThread(uint32_t threadingFlags)
{
    return new Platform::PlayerRenderThread(threadingFlags);
}

void PlayerAppBase::unlockAchievement(const std::string& id)
{
    ::unlockAchievement(id);
}

Lodestone::Sound::SoundRendererFMOD* PlayerAppBase::CreateSoundRenderer()
{
    return Lodestone::Sound::SoundRendererFMOD::Create();
}

// Builds the audio system first because the renderer plays through its mixer, and does nothing
// while one exists. The loader gets its audio state even when no renderer could be started, with a
// null renderer inside.
void PlayerAppBase::InitializeSound()
{
    if (audioSystem) return;
    audioSystem = new FMODAudioSystem();
    audioSystem->init();
    soundRenderer.Adopt(CreateSoundRenderer());
    // A renderer without a mixer could play nothing; without one the volume commands are ignored.
    // The movie's advance runs the update pass, so no update thread.
    port::audio::EventSystem* events = audioSystem->getNative();
    if (soundRenderer && !soundRenderer->Initialize(events ? &events->mixer() : nullptr, true, false))
        soundRenderer.Clear();
    Ptr<Fx::SwfSoundTagReader> reader;
    reader.Adopt(new Fx::SwfSoundTagReader);
    Ptr<Fx::AudioState> audio;
    audio.Adopt(new Fx::AudioState(soundRenderer.GetPtr(), reader.GetPtr(), 0.1f, 15, 2));
    if (audio) loader.SetState(Fx::State_Audio, audio.GetPtr());
}

// Leaves both pointers null, so a second call, as from the destructor, has nothing to do.
void PlayerAppBase::ShutdownSound()
{
    // Samples and channels that movies still hold let go of the mixer before it goes.
    if (soundRenderer)
    {
        soundRenderer->Finalize();
        soundRenderer.Clear();
    }
    delete audioSystem;
    audioSystem = nullptr;
}

// The engine is a shared instance; `physics` only points to it and doubles as the switch that
// Advance tests before stepping.
void PlayerAppBase::InitializePhysics()
{
    Box2DPhysicsEngine* engine = Box2DPhysicsEngine::getInstance();
    engine->reset();
    physics = engine;
}

void PlayerAppBase::ShutdownPhysics()
{
    if (physics) physics->destroyWorld();
    physics = nullptr;
}

// Picks the movie that gets the frame's time: the pause movie while paused, otherwise the shown
// game, otherwise the main movie. The result may be null and carries no reference, so Advance
// wraps it in one.
Fx::Movie* PlayerAppBase::GetCurrentMovie() const
{
    if (paused) return pauseMovie.GetPtr();
    if (gameVisible && !gameUnloading.load(std::memory_order_acquire)) return gameMovie.GetPtr();
    return mainMovie.GetPtr();
}

// Settles pending requests, advances, hands the frame over, then starts a launch. Replacing a
// loaded game takes several frames: the first hides it, clears gameLoaded and ends by starting the
// unload thread; the following ones advance only the main movie; once the slots are empty,
// ProcessLaunchRequest loads the new game at the end of a frame.
void PlayerAppBase::OnFrameUpdate(bool)
{
    const bool unloading = gameUnloading.load(std::memory_order_acquire);
    // The overrides of an unloaded game end here, on the thread their services belong to.
    if (!unloading) overrides.releaseRetired();
    if (launchPending)
    {
        if (gameLoaded && !unloading)
        {
            // Hidden before gameLoaded is cleared, because SetGameVisible takes the game out of
            // the display tree only while gameLoaded is true.
            SetGameVisible(false);
            gameLoaded = false;
        }
    }
    else if (showGamePending && gameLoaded && !unloading)
    {
        // SetGameVisible advances the main movie, so it runs here and not inside the hideLoader
        // call, which a movie may raise during its own advance.
        SetGameVisible(true);
        showGamePending = false;
    }
    const uint64_t now = Lodestone::Timer::GetTicksMs();
    // Unsigned subtraction would turn a wrap into an enormous step; with the last time at
    // 4294967290 and now at 5, this frame counts as zero milliseconds.
    if (now < lastFrameTimeMs) lastFrameTimeMs = now; // the 32-bit timer wrapped
    const uint64_t elapsed = now - lastFrameTimeMs;
    if (!paused && !windowPaused) gameClockMs += elapsed;
    if (!Advance(static_cast<float>(elapsed) / 1000.0f))
    {
        RequestQuit();
        return;
    }
    lastFrameTimeMs = now;
    HandOffFrame();
    // If launchGame arrived during this frame's advance over a loaded game, gameLoaded is still
    // true and the next frame hides that game first.
    if (launchPending && !gameLoaded) ProcessLaunchRequest();
}

void PlayerAppBase::RequestQuit()
{
    // The loop stops producing frames at the flag and ends at the message.
    port::window::postQuit();
    QuitFlag = true;
}

// Gives one time step to the services and movies, and returns false when the advanced movie asked
// to exit. Physics steps before the current movie advances and its events are dispatched after.
// During an unload only the main movie runs, because the services may reach objects the unload
// thread is destroying.
bool PlayerAppBase::Advance(float dt)
{
    if (gameUnloading.load(std::memory_order_acquire))
    {
        if (!mainMovie) return true;
        mainMovie->Advance(dt, 0, true);
        return !mainMovie->IsExitRequested();
    }
    if (physics) physics->step(dt);
    // Held for the frame: a command raised during the advance may replace the slot.
    Ptr<Fx::Movie> current(GetCurrentMovie());
    UpdatableManager::getInstance()->update(dt);
    overrides.updateOverrides(dt, current.GetPtr());
    AsyncEventManager::getInstance()->dispatch();
    GameThreadProcessManager::getInstance()->process();
    if (audioSystem) audioSystem->update(dt);
    if (current) current->Advance(dt, 0, true);
    if (physics) physics->dispatchEvents();
    const bool unloading = gameUnloading.load(std::memory_order_acquire);
    // A loaded game that is not shown is not `current`, so it gets its time here and can set
    // itself up while hidden.
    if (gameLoaded && !gameVisible && !unloading && gameMovie) gameMovie->Advance(dt, 0, true);
    if (pauseMovie && pauseScreen.GetKind() == Fx::Value::Kind_Null) pauseMovie->Advance(dt, 0, true);
    // Set by a resize during a pause: the movie underneath gets one step with its new viewport,
    // then stands still again.
    if (advanceOnce)
    {
        advanceOnce = false;
        Ptr<Fx::Movie> below(gameVisible ? gameMovie.GetPtr() : mainMovie.GetPtr());
        if (below)
        {
            overrides.updateOverrides(dt, below.GetPtr());
            below->Advance(dt, 0, true);
        }
    }
    if (!unloading) FX_AsyncSoundLoader::getInstance()->update();
    return !(current && current->IsExitRequested());
}

// Besides answering, this acts on the device: status 3 reconfigures with the present settings and
// counts as ready, and any other non-zero status is refreshed and refused for this frame.
bool PlayerAppBase::IsDeviceReady()
{
    Platform::RenderHALThread* rt = GetRenderThread();
    if (!rt) return false;
    switch (rt->GetDeviceStatus())
    {
    case 0:
        return true;
    case 3:
    {
        Platform::ViewConfig current;
        GetViewConfig(&current);
        Reconfigure(current);
        return true;
    }
    default:
        if (GetImplBase() && GetImplBase()->GetFrameTime() != 0.0f) Lodestone::Thread::MSleep(10);
        rt->RefreshDeviceStatus();
        return false;
    }
}

// Keeps a new draw from being posted while the last one is outstanding. The pending flag may be
// true only when a draw has really been queued, or nothing would end the wait; PostDrawFrame
// therefore sets it only if the queue took the command.
void PlayerAppBase::WaitForPendingFrame()
{
    Platform::RenderHALThread* rt = GetRenderThread();
    if (!rt || !rt->IsFramePending() || rt->IsSingleThreaded()) return;
    rt->GetFrameEvent().Wait();
    rt->SetFramePending(false);
}

void PlayerAppBase::PostDrawFrame()
{
    using Platform::RenderThread;
    auto* rt = static_cast<RenderThread*>(GetRenderThread());
    if (rt && rt->PushCommandNoWait(Platform::RTCommandMF0<RenderThread>(rt, &RenderThread::DrawFrame)))
        rt->SetFramePending(true);
}

void PlayerAppBase::HandOffFrame()
{
    using Platform::RenderThread;
    auto* rt = static_cast<RenderThread*>(GetRenderThread());
    if (!rt) return;
    // IsDeviceReady comes first in the test because its reconfigure and refresh must run each
    // frame. Without a main movie even an unready device goes on to the draw.
    if (!IsDeviceReady() && mainMovie)
    {
        // Capturing pulses nothing, so the pending flag stays as it was: a later wait needs a posted
        // draw to end, and with none posted yet it would wait for ever.
        rt->PushCommandNoWait(Platform::RTCommandMFR<RenderThread, Lodestone::Render::RenderNotify*>(
            rt, &RenderThread::CaptureFrame, &captureNotify, false));
        return;
    }
    WaitForPendingFrame();
    PostDrawFrame();
}

// The wait lets a draw already posted finish before the loop is told to end.
void PlayerAppBase::Quit()
{
    if (mainMovie) mainMovie->Advance(0.0f, 0, true);
    WaitForPendingFrame();
    RequestQuit();
}

// Places the request between two queued draws, once any earlier one has finished. A null path
// becomes an empty string.
bool PlayerAppBase::TakeScreenshot(const char* path)
{
    Platform::RenderHALThread* rt = GetRenderThread();
    if (!rt) return false;
    WaitForPendingFrame();
    PostDrawFrame();
    const bool saved = rt->QueueScreenshot(String(path ? path : ""));
    PostDrawFrame();
    return saved;
}

bool PlayerAppBase::LoaderGetMovieInfo(const String& path, Fx::MovieInfo* info, uint32_t flags)
{
    return loader.GetMovieInfo(path.ToCStr(), info, false, flags);
}

// The caller owns the returned reference and must Adopt it, as LoadMovie and OnInit do; null means
// failure.
Fx::MovieDefBase* PlayerAppBase::LoaderCreateMovie(const String& path, uint32_t flags)
{
    return loader.CreateMovieFromFile(path.ToCStr(), flags);
}

void PlayerAppBase::GetWindowSize(int32_t* width, int32_t* height)
{
    Platform::ViewConfig current;
    GetViewConfig(&current);
    *width = current.Width;
    *height = current.Height;
}

// Uses displayWidth and displayHeight as they stand, so UpdateViewport must run first after a
// change of size. The pause movie and the game are placed with the main movie's display size too.
void PlayerAppBase::SetViewportCentred(Fx::Movie* movie)
{
    if (!movie) return;
    int32_t w = 0, h = 0;
    GetWindowSize(&w, &h);
    movie->SetViewport(centredViewport(w, h, displayWidth, displayHeight));
}

uint32_t PlayerAppBase::GetWindowFlags()
{
    Platform::ViewConfig current;
    GetViewConfig(&current);
    return current.Flags;
}

// Returns null during an unload, so one null check covers both no game and a game the unload
// thread owns.
Fx::Movie* PlayerAppBase::GetGameMovie() const
{
    return gameUnloading.load(std::memory_order_acquire) ? nullptr : gameMovie.GetPtr();
}

// Sets the seconds per frame: a movie at 24 frames a second gives about 0.0417, and 0 leaves the
// pace to vertical sync. A paused window takes the timed branch even with vertical sync on.
void PlayerAppBase::UpdateFrameTime()
{
    Platform::AppImplBase* impl = GetImplBase();
    if (!impl) return;
    // Under vertical sync the swap chain paces the frames.
    if (!windowPaused && (GetWindowFlags() & Platform::View_VSync))
    {
        impl->SetFrameTime(0.0f);
        return;
    }
    // Only the main movie sets the pace; after a failed load it is 30 frames a second.
    const float rate = mainMovie && mainMovieInfo.FrameRate > 0.0f ? mainMovieInfo.FrameRate : 30.0f;
    impl->SetFrameTime(1.0f / rate);
}

// Loads a movie into the given slot. def, movie and info are written only after the steps that can
// fail, so a failure leaves the slot as it was, though cursor and zoom are reset by then. Games
// load through here too, but display size and pace still come from mainMovieInfo.
bool PlayerAppBase::LoadMovie(const String& path, Ptr<Fx::MovieDefBase>& def, Ptr<Fx::Movie>& movie,
                              Fx::MovieInfo& info)
{
    cursorShape = 1;
    GetCursorManager().CursorType = Platform::SystemCursorState::Cursor_Arrow;
    GetCursorManager().Update(false);
    zoomOffsetX = zoomOffsetY = 0;
    zoomScale = 1.0f;
    PushUserMatrix();
    Fx::MovieInfo localInfo;
    if (!LoaderGetMovieInfo(path, &localInfo, Fx::Loader::LoadKeyWithoutImageCreator))
    {
        Logger::print("Error: Failed to get info about %s\n", path.ToCStr());
        return false;
    }
    // Images of this and later loads become textures of the render thread's HAL. The loader starts
    // with a creator that makes no textures; that one counts as absent and gives way once the HAL has
    // a texture manager. A creator on a texture manager (the host's, or an earlier load's) stays.
    Platform::RenderHALThread* rt = GetRenderThread();
    {
        const Ptr<Fx::ImageCreator> current = loader.GetImageCreator();
        Lodestone::Render::TextureManager* textures = rt ? rt->GetTextureManager() : nullptr;
        if (!current || (!current->GetTextureManager() && textures))
        {
            Ptr<Fx::ImageCreator> creator;
            creator.Adopt(new Fx::ImageCreator(textures));
            if (creator) loader.SetState(Fx::State_ImageCreator, creator.GetPtr());
        }
    }
    Ptr<Fx::MovieDefBase> newDef;
    newDef.Adopt(LoaderCreateMovie(path, Fx::Loader::LoadWaitFrame1));
    if (!newDef)
    {
        Logger::print("Error: Failed to create a movie from '%s'\n", path.ToCStr());
        return false;
    }
    directory.SetCurrentFile(path);
    NoteUnrunScripts(path, newDef.GetPtr());
    Ptr<Fx::Movie> newMovie;
    // Each movie gets its own action control in place of the loader's default.
    Ptr<Fx::ActionControl> actions;
    actions.Adopt(new Fx::ActionControl(0x14));
    newMovie.Adopt(newDef->CreateInstance(Fx::MemoryParams(), false, actions.GetPtr(), nullptr));
    if (!newMovie)
    {
        Logger::print("Error: Failed to create movie instance\n");
        return false;
    }
    // When the main movie loads, these references are mainMovie and mainMovieInfo themselves, so
    // they must be filled before SetPlayerGlobals, UpdateFrameTime and UpdateViewport read them.
    def = newDef;
    movie = newMovie;
    info = localInfo;
    currentMoviePath = path;
    movie->SetUserData(this);
    // Mitered and square stroke corners hit exactly with the HAL's stroke query toolkit.
    movie->SetStrokeQueryGenerator(rt ? rt->GetStrokeQueryGenerator() : nullptr);
    if (GetCursorManager().Enabled) movie->SetMouseCursorCount(GetMouseCount());
    // Never fewer controllers than mice: two mice and one controller give 2.
    movie->SetControllerCount(std::max(GetMouseCount(), GetControllerCount()));
    SetPlayerGlobals();
    // Handlers go in before the focus event, so a command raised in answer to it already reaches
    // the application.
    InstallMovieHandlers(movie.GetPtr());
    Fx::HostEvent focus;
    focus.Type = Fx::HostEvent::SetFocus;
    movie->HandleEvent(focus);
    movie->SetEdgeAAMode(4);
    movie->SetBackgroundAlpha(1.0f);
    windowPaused = false;
    UpdateFrameTime();
    movie->SetViewScaleMode(1);
    movie->SetViewAlignment(0);
    UpdateViewport();
    SetViewportCentred(movie.GetPtr());
    return true;
}

// Tells the user once per path that a movie's scripts will not run. A definition of another type,
// or one with the ActionScript 3 attribute, is passed over.
void PlayerAppBase::NoteUnrunScripts(const String& path, Fx::MovieDefBase* base)
{
    // ActionScript 3 movies run their scripts; a stray action tag in one is the loader's log line.
    const auto* def = dynamic_cast<const Fx::MovieDef*>(base);
    if (!def || (def->GetFileAttributes() & Fx::MovieDataContent::FileAttr_AS3)) return;
    // insert reports false for a path already present; the path is entered before the walk, so a
    // file that cannot be walked is not tried again either.
    if (!unrunScriptsNoted.insert(path.ToCStr()).second) return;
    // The loader skips the actions as it meets them, frames after the first included: one walk of the
    // file counts them all now.
    Fx::TagWalkResult walk;
    const Ptr<Fx::ZlibSupport> zlib = loader.GetZlibSupport();
    if (!Fx::TagWalk::WalkPath(path.ToCStr(), zlib.GetPtr(), &walk)) return;
    // No ActionScript 1/2 support is installed, so such a movie gets no instance (LoadMovie's log line,
    // off by default): without this line the user sees an empty window and no reason.
    std::fprintf(stderr,
                 "[App] %s is an ActionScript 1/2 movie (%u action tags), which this player does not play: "
                 "it runs ActionScript 3 movies only.\n",
                 path.ToCStr(), unsigned(walk.ActionTagCount));
    std::fflush(stderr);
}

// Sets the flag on a class of the main movie, whichever movie was just loaded. The class is looked
// up by name through the script engine; if that fails, the flag is left out quietly.
void PlayerAppBase::SetPlayerGlobals(const char*)
{
    if (!mainMovie) return;
    // ActionScript 2 movies are not run by this system, so only ActionScript 3 movies get the flag.
    if (mainMovie->GetAVMVersion() == 2)
    {
        Fx::Value name, cls;
        mainMovie->CreateString(&name, "lodestone.fx.Extensions");
        if (mainMovie->Invoke("flash.utils.getDefinitionByName", &cls, &name, 1) && cls.IsObject())
        {
            Fx::Value yes;
            yes.SetBoolean(true);
            cls.Interface->SetMember(cls.GetObjectData(), "isGPlayer", yes, cls.IsDisplayObject());
        }
    }
}

// Computes sizes and scales only; SetViewportCentred applies the size to a movie. An 800x600 movie
// in a 1000x500 window gets a 667x500 display and scales of about 0.834 and 0.833, the difference
// coming from rounding to whole pixels. A movie of unknown size gets scale 1 instead of a division
// by zero.
void PlayerAppBase::UpdateViewport()
{
    if (!fitToWindow)
    {
        displayWidth = mainMovieInfo.Width;
        displayHeight = mainMovieInfo.Height;
        movieScaleX = movieScaleY = 1.0f;
        return;
    }
    int32_t w = 0, h = 0;
    GetWindowSize(&w, &h);
    const DisplaySize size =
        computeDisplaySize(w, h, mainMovieInfo.Width, mainMovieInfo.Height, keepAspectRatio);
    displayWidth = size.Width;
    displayHeight = size.Height;
    movieScaleX = mainMovieInfo.Width ? float(displayWidth) / float(mainMovieInfo.Width) : 1.0f;
    movieScaleY = mainMovieInfo.Height ? float(displayHeight) / float(mainMovieInfo.Height) : 1.0f;
}

// Between OnSizeChanged(true) and OnSizeChanged(false) sizes are only noted, and the last one is
// applied at the end.
void PlayerAppBase::OnSize(const Platform::Size& size)
{
    clientWidth = size.Width;
    clientHeight = size.Height;
    if (!inSizeMove) OnSizeChanged(false);
}

void PlayerAppBase::OnScreenResized()
{
    if (Platform::RenderHALThread* rt = GetRenderThread()) rt->PushUpdateViewports();
}

// True begins a size move and pauses; false ends it, or comes straight from OnSize. The end
// compares the noted client size with the configured one, reconfigures only if they differ, and
// then recentres the movies.
void PlayerAppBase::OnSizeChanged(bool entering)
{
    if (entering)
    {
        inSizeMove = true;
        GetWindowSize(&clientWidth, &clientHeight);
        OnPause();
        return;
    }
    inSizeMove = false;
    int32_t w = 0, h = 0;
    GetWindowSize(&w, &h);
    if (w != clientWidth || h != clientHeight)
    {
        Platform::ViewConfig requested;
        GetViewConfig(&requested);
        requested.Width = clientWidth;
        requested.Height = clientHeight;
        Reconfigure(requested);
        UpdateViewport();
    }
    GetWindowSize(&clientWidth, &clientHeight);
    SetViewportCentred(mainMovie.GetPtr());
    SetViewportCentred(pauseMovie.GetPtr());
    SetViewportCentred(GetGameMovie()); // the unload thread owns an unloading game
    if (paused) advanceOnce = true;
    OnResume();
}

namespace
{

bool isObjectLike(const Fx::Value& v)
{
    return v.IsObject();
}

bool isNull(const Fx::Value& v)
{
    return v.GetKind() == Fx::Value::Kind_Null;
}

// Values that are not objects with an interface are ignored, which lets callers pass screens that
// were never set.
void invokeOn(const Fx::Value& target, const char* method, const Fx::Value* args, unsigned count)
{
    if (!target.IsObject() || !target.Interface) return;
    target.Interface->Invoke(target.GetObjectData(), nullptr, method, args, count, target.IsDisplayObject());
}

std::string stringOf(const Fx::Value& v)
{
    const auto kind = v.GetKind();
    if (kind != Fx::Value::Kind_String) return {};
    const char* text = v.GetString();
    return text ? text : "";
}

} // namespace

// Ends a script pause and hands the decision to the callback stored by pauseGame. paused is
// cleared first, so script run by the callback finds the game unpaused. Only a closure is called;
// any other value is simply dropped.
void PlayerAppBase::EndPause(const Fx::Value& decision)
{
    paused = false;
    SetAudioPaused(false);
    if (pauseMovie) pauseMovie->SetVisible(false);
    if (pauseCallback.GetKind() == Fx::Value::Kind_Closure && pauseCallback.Interface)
        pauseCallback.Interface->InvokeClosure(pauseCallback.GetObjectData(), pauseCallback.DataAux.Bits,
                                               nullptr, &decision, 1);
    pauseCallback.SetNull();
}

// Carries out a command by name; unknown names do nothing. A movie can raise these in the middle
// of its own advance, so work that would hide, replace or unload a movie is only noted here for
// OnFrameUpdate.
void PlayerAppBase::OnExternalInterface(Fx::Movie* movie, const char* command, const Fx::Value* args,
                                        unsigned argCount)
{
    if (!command) return;
    // Reads past the count behave as undefined.
    static const Fx::Value undefined;
    auto arg = [&](unsigned i) -> const Fx::Value& { return args && i < argCount ? args[i] : undefined; };
    const std::string name = command;
    auto logCommand = [&] { Logger::print("[Platform] ExternalInterface => %s\n", command); };
    Fx::HostEvent focus;
    focus.Type = Fx::HostEvent::SetFocus;

    if (name == "InitializeNativeOverride")
    {
        logCommand();
        const Fx::Value service = arg(0), object = arg(1);
        overrides.createOverride(service, movie, object);
    }
    else if (name == "setPauseScreen")
    {
        logCommand();
        pauseScreen = arg(0);
    }
    else if (name == "pauseGame")
    {
        logCommand();
        // A second pause would overwrite the first one's callback, and without a registered pause
        // screen there is nothing to show.
        if (paused || isNull(pauseScreen)) return;
        paused = true;
        if (pauseMovie) pauseMovie->SetVisible(true);
        const Fx::Value flag = arg(1);
        invokeOn(pauseScreen, "appearNoFlag", &flag, 1);
        pauseCallback = arg(0);
    }
    else if (name == "pauseAudio")
    {
        logCommand();
        // Sound is paused by its own command, not by pauseGame, yet EndPause resumes it along with
        // the game.
        SetAudioPaused(true);
        if (pauseMovie) pauseMovie->HandleEvent(focus);
    }
    else if (name == "pauseDecision")
    {
        logCommand();
        if (!paused) return;
        EndPause(arg(0));
        Fx::Movie* below = gameVisible ? gameMovie.GetPtr() : mainMovie.GetPtr();
        if (below) below->HandleEvent(focus);
    }
    else if (name == "console.log")
    {
        // The movie's text is never a format.
        logForMovie(movie, "%s", stringOf(arg(0)).c_str());
    }
    else if (name == "launchGame")
    {
        logCommand();
        // A pause still open is answered with false, so its callback is not left waiting when the
        // game is replaced.
        if (paused)
        {
            Fx::Value no;
            no.SetBoolean(false);
            EndPause(no);
        }
        launchPending = true;
        gamePath = String(stringOf(arg(0)).c_str());
        setupData = stringOf(arg(1));
        setupFlag = arg(2).GetKind() == Fx::Value::Kind_Boolean && arg(2).GetBool();
        // Setup data without a path means the default game. With both empty the path stays empty,
        // and ProcessLaunchRequest resets the loader screen and loads nothing.
        if (gamePath.GetSize() == 0 && !setupData.empty()) gamePath = String(defaultGamePath().c_str());
    }
    else if (name == "setLoaderScreen")
    {
        logCommand();
        loaderScreen = arg(0);
    }
    else if (name == "setGameScreen")
    {
        logCommand();
        // Once a loader screen is known, the value is the game's screen and gets the setup data;
        // before that it becomes the loader screen itself.
        if (isObjectLike(loaderScreen))
            CallOnSetupFromNative(arg(0));
        else
            loaderScreen = arg(0);
    }
    else if (name == "hideLoader")
    {
        logCommand();
        // Ignored when no game is loaded, so that an early request cannot show a later game by
        // itself.
        if (gameLoaded) showGamePending = true;
    }
    else if (name == "setVolume")
    {
        logCommand();
        // Without a working sound renderer there is no master volume to set.
        Lodestone::Sound::SoundRendererFMOD* renderer = GetSoundRenderer();
        const Fx::Value& volume = arg(0);
        if (!renderer) return;
        switch (volume.GetKind())
        {
        case Fx::Value::Kind_Number:
            renderer->SetMasterVolume(static_cast<float>(volume.GetNumber()));
            break;
        case Fx::Value::Kind_Int:
            renderer->SetMasterVolume(static_cast<float>(volume.GetInt()));
            break;
        case Fx::Value::Kind_UInt:
            renderer->SetMasterVolume(static_cast<float>(volume.GetUInt()));
            break;
        default: // not a number: nothing to set
            break;
        }
    }
    else if (name == "setFullScreen")
    {
        logCommand();
        // Anything but a boolean counts as false. The comparison below is needed because
        // ToggleFullScreen flips the state and cannot be told which one to reach.
        const bool wanted = arg(0).GetKind() == Fx::Value::Kind_Boolean && arg(0).GetBool();
        Platform::ViewConfig current;
        GetViewConfig(&current);
        if (wanted != current.IsFullScreen()) ToggleFullScreen();
    }
}

void PlayerAppBase::OnFSCommand(Fx::Movie* movie, const char* command, const char* args)
{
    logForMovie(movie, "FsCallback: '%s' '%s'\n", command ? command : "", args ? args : "");
}

// Flips the full-screen flag with XOR and drops the old size and position from the request, both
// the values and the flags that declare them set. The resulting window size is then read back for
// the viewports.
void PlayerAppBase::ToggleFullScreen()
{
    Platform::ViewConfig requested;
    GetViewConfig(&requested);
    requested.Flags &= ~(Platform::View_SizeSet | Platform::View_PositionSet);
    requested.Flags ^= Platform::View_FullScreen;
    requested.Width = requested.Height = requested.X = requested.Y = 0;
    Reconfigure(requested);
    UpdateViewport();
    SetWindowTitle();
    GetWindowSize(&clientWidth, &clientHeight);
    SetViewportCentred(mainMovie.GetPtr());
    SetViewportCentred(pauseMovie.GetPtr());
    SetViewportCentred(GetGameMovie()); // the unload thread owns an unloading game
}

void PlayerAppBase::CallDoReset()
{
    if (!isObjectLike(loaderScreen) || !mainMovie) return;
    Fx::Value empty;
    mainMovie->CreateString(&empty, "");
    invokeOn(loaderScreen, "doReset", &empty, 1);
}

// Hands the game its setup data through its own screen object. It does nothing until
// ProcessLaunchRequest has set gameLoaded, or during an unload.
void PlayerAppBase::CallOnSetupFromNative(const Fx::Value& screen)
{
    if (!gameLoaded || !GetGameMovie()) return;
    gameScreen = screen;
    gameMovie->SetViewScaleMode(1);
    gameMovie->SetViewAlignment(0);
    Fx::Value args[2];
    args[0].SetString(setupData.c_str());
    args[1].SetBoolean(setupFlag);
    invokeOn(gameScreen, "onSetupFromNative", args, 2);
    SetViewportCentred(gameMovie.GetPtr());
}

// Swaps the game and the main movie: visibility, display trees and loader screen change together,
// with gameVisible and mainDisplayAttached keeping a tree from being attached or removed twice.
// Hiding also works without a game and brings the main movie back.
void PlayerAppBase::SetGameVisible(bool show)
{
    if (gameUnloading.load(std::memory_order_acquire)) return;
    // A game that failed to load is never shown: the menu would stop with nothing in its place.
    if (show && !gameMovie) return;
    if (gameMovie)
    {
        gameMovie->SetBackgroundAlpha(show ? 1.0f : 0.0f);
        gameMovie->SetVisible(show);
    }
    if (gameLoaded && gameVisible != show) SetDisplayTree(gameMovie.GetPtr(), kGameTree, show);
    gameVisible = show;
    if (isObjectLike(loaderScreen))
    {
        Fx::Value visible;
        visible.SetBoolean(!show);
        invokeOn(loaderScreen, "setVisibility", &visible, 1);
    }
    if (mainMovie)
    {
        // A zero-length advance lets the main movie take in the setVisibility call before it is
        // hidden or shown.
        mainMovie->Advance(0.0f, 0, true);
        mainMovie->SetVisible(!show);
    }
    // The main tree should be attached exactly when the game is hidden, so equal values mean the
    // wrong state: true and true removes it, false and false attaches it.
    if (mainDisplayAttached == show)
    {
        SetDisplayTree(mainMovie.GetPtr(), kMainTree, !show);
        mainDisplayAttached = !show;
    }
}

// Queues the change for the render thread; a movie must be removed under the same category it was
// attached with.
void PlayerAppBase::SetDisplayTree(Fx::Movie* movie, int32_t category, bool attach)
{
    using Platform::RenderThread;
    auto* rt = static_cast<RenderThread*>(GetRenderThread());
    if (!movie || !rt) return;
    const auto cat = static_cast<RenderThread::DisplayHandleCategory>(category);
    if (attach)
        rt->PushSetDisplayHandle(movie->GetDisplayHandle(), cat);
    else
        rt->PushRemoveDisplayHandle(movie->GetDisplayHandle(), cat);
}

// With an old game present this only starts the unload and leaves launchPending set, so a later
// frame comes back here with empty slots.
void PlayerAppBase::ProcessLaunchRequest()
{
    if (gameUnloading.load(std::memory_order_acquire)) return;
    if (gameMovie)
    {
        StartUnloadThread();
        return;
    }
    gameMovieDef.Clear();
    launchPending = false;
    if (gamePath.GetSize() != 0)
    {
        LoadMovie(MakeCurrentDirectoryPath() + gamePath, gameMovieDef, gameMovie, gameMovieInfo);
        // Set even if LoadMovie failed, so code that uses the game has to test gameMovie as well.
        gameLoaded = true;
        SetGameVisible(false);
    }
    else
        CallDoReset();
}

// Runs on the unload thread, or on the main thread when none could be started. The instance goes
// before its definition, and the flag is cleared last because the main thread may use the slots as
// soon as it reads false.
void PlayerAppBase::UnloadThreadMain()
{
    // The movie's render context is released here, so this thread becomes its owner first.
    if (gameMovie) gameMovie->SetCaptureThreadId(Lodestone::Thread::GetCurrentThreadId());
    gameMovie.Clear();
    gameMovieDef.Clear();
    gameUnloading.store(false, std::memory_order_release);
}

void PlayerAppBase::StartUnloadThread()
{
    if (gameUnloading.load(std::memory_order_acquire)) return;
    // The game's script objects die on the unload thread: its overrides leave the list now and are
    // released on this thread once the game is gone.
    overrides.retireOverrides(gameMovie.GetPtr());
    // Set before the thread exists, so the main thread cannot touch the slots in between. The
    // thread is detached, and OnShutdown waits on this flag instead of joining it.
    gameUnloading.store(true, std::memory_order_release);
    try
    {
        std::thread(
            [this]
            {
                port::sys::SignalStackScope signalStack;
                UnloadThreadMain();
            })
            .detach();
    }
    catch (const std::system_error& e)
    {
        // Without a thread the game goes on this one; the launch then proceeds next frame.
        Logger::print("[Platform] Unload thread failed (%s); unloading here\n", e.what());
        UnloadThreadMain();
    }
}

// Repeated calls with the same state do nothing. On resuming, the frame clock restarts from now,
// so the next frame does not count the time before. The state is recorded even when there is no
// audio system to pause.
void PlayerAppBase::SetAudioPaused(bool pause)
{
    if (audioPaused == pause) return;
    audioPaused = pause;
    if (!pause) lastFrameTimeMs = Lodestone::Timer::GetTicksMs();
    if (!audioSystem || !audioSystem->getNative()) return;
    // The mixer's paused clock keeps every channel's delays exact across the pause.
    port::audio::VoiceGroup master = audioSystem->getNative()->mixer().masterGroup();
    if (master.valid()) master.setPaused(pause);
}

// Uses the order of GetCurrentMovie: pause movie, shown game, main movie. For keys an unloading
// game is passed over in favour of the main movie.
Fx::Movie* PlayerAppBase::GetInputMovie(bool forKeys) const
{
    if (paused) return pauseMovie.GetPtr();
    if (gameVisible && !(forKeys && gameUnloading.load(std::memory_order_acquire))) return gameMovie.GetPtr();
    return mainMovie.GetPtr();
}

// The matrix maps a movie point p to p * zoomScale + offset; SendMouse applies the inverse, so the
// two must change together.
void PlayerAppBase::PushUserMatrix()
{
    userMatrix[0][0] = userMatrix[1][1] = zoomScale;
    userMatrix[0][1] = userMatrix[1][0] = 0;
    userMatrix[0][2] = zoomOffsetX;
    userMatrix[1][2] = zoomOffsetY;
    auto* rt = static_cast<Platform::PlayerRenderThread*>(GetRenderThread());
    if (rt)
        rt->PushSetViewMatrix(
            Lodestone::Render::Matrix2F(zoomScale, 0, 0, zoomScale, zoomOffsetX, zoomOffsetY));
}

// Takes off the margins that centredViewport adds: with a 667 wide picture in a 1000 wide window,
// x 266 becomes 100. Points in the margins come out negative or beyond the display size.
void PlayerAppBase::WindowToMoviePoint(const Platform::Point& p, float* x, float* y)
{
    int32_t w = 0, h = 0;
    GetWindowSize(&w, &h);
    *x = static_cast<float>(p.X - (w - displayWidth) / 2);
    *y = static_cast<float>(p.Y - (h - displayHeight) / 2);
}

void PlayerAppBase::SendKey(uint32_t keyboardIndex, uint32_t keyCode, uint32_t charCode, bool down,
                            uint8_t modifiers)
{
    if (!mainMovie) return;
    Fx::Movie* target = GetInputMovie(true);
    if (!target) return;
    Fx::HostEvent e;
    e.Type = down ? Fx::HostEvent::KeyDown : Fx::HostEvent::KeyUp;
    e.Modifiers = modifiers;
    e.Key.KeyCode = keyCode;
    e.Key.WcharCode = charCode;
    e.Key.KeyboardIndex = uint8_t(keyboardIndex);
    target->HandleEvent(e);
}

void PlayerAppBase::OnKey(uint32_t keyboardIndex, uint32_t keyCode, uint32_t charCode, bool down,
                          uint8_t modifiers)
{
    static constexpr uint32_t kF11 = 122;
    // F11 acts on release, which the movie does not get, though the press is passed on. The wanted
    // state is only reported to SystemEventManager; nothing is toggled here.
    if (!down && keyCode == kF11)
    {
        Platform::ViewConfig current;
        GetViewConfig(&current);
        SystemEventManager::getInstance()->fullScreenStateChanged(!current.IsFullScreen());
        return;
    }
    SendKey(keyboardIndex, keyCode, charCode, down, modifiers);
}

void PlayerAppBase::OnControllerKey(uint32_t keyboardIndex, uint32_t keyCode, uint32_t charCode, bool down,
                                    uint8_t modifiers)
{
    if (keyCode == 0) return;
    SendKey(keyboardIndex, keyCode, charCode, down, modifiers);
}

// Turns a window point into movie coordinates in two steps, first the margins, then the zoom. With
// zoomScale 2 and an offset of 50, a point at 250 becomes 100.
void PlayerAppBase::SendMouse(uint32_t kind, uint32_t mouseIndex, const Platform::Point& p, float delta,
                              uint32_t button)
{
    if (!mainMovie) return;
    Fx::Movie* target = GetInputMovie(false);
    if (!target) return;
    float x = 0, y = 0;
    WindowToMoviePoint(p, &x, &y);
    Fx::HostEvent e;
    e.Type = kind;
    // The inverse of the zoom: scale and offset only.
    e.Mouse.X = (x - zoomOffsetX) / zoomScale;
    e.Mouse.Y = (y - zoomOffsetY) / zoomScale;
    e.Mouse.WheelDelta = delta;
    e.Mouse.Button = button;
    e.Mouse.MouseIndex = mouseIndex;
    target->HandleEvent(e);
}

namespace
{
constexpr uint8_t kCtrl = 0x2;
// zoomScale is a divisor in SendMouse and in the zoom handling below, so it must stay above zero;
// steps that would go lower are refused.
constexpr float kMinZoom = 0.02f;
} // namespace

// With Ctrl held, button 0 starts a zoom drag (dragMode 1) and button 1 a pan (dragMode 2). During
// a drag, presses and releases are kept from the movie, and the release of any button ends it.
void PlayerAppBase::OnMouseButton(uint32_t mouseIndex, uint32_t button, bool down, const Platform::Point& pos,
                                  uint8_t modifiers)
{
    lastMouseX = pos.X;
    lastMouseY = pos.Y;
    if (down)
    {
        dragStartX = pos.X;
        dragStartY = pos.Y;
        if (modifiers & kCtrl)
        {
            if (button == 0) dragMode = 1;
            if (button == 1) dragMode = 2;
        }
        if (dragMode != 0)
        {
            // The zoom anchor is worked out from these, since the live scale and offset change
            // during the drag.
            zoomScaleAtDragStart = zoomScale;
            zoomOffsetAtDragStartX = zoomOffsetX;
            zoomOffsetAtDragStartY = zoomOffsetY;
            return;
        }
        SendMouse(Fx::HostEvent::MouseDown, mouseIndex, pos, 0, button);
        return;
    }
    if (dragMode != 0)
    {
        dragMode = 0;
        return;
    }
    SendMouse(Fx::HostEvent::MouseUp, mouseIndex, pos, 0, button);
}

void PlayerAppBase::OnMouseMove(uint32_t mouseIndex, const Platform::Point& pos, uint8_t)
{
    const int32_t dx = lastMouseX - pos.X, dy = lastMouseY - pos.Y;
    lastMouseX = pos.X;
    lastMouseY = pos.Y;
    if (dragMode == 1)
    {
        const float old = zoomScale;
        // Moving up zooms in by 1% of the present scale per pixel: 10 pixels up at scale 2 gives
        // 2.2.
        const float next = old + static_cast<float>(dy) * 0.01f * old;
        if (next >= kMinZoom) zoomScale = next;
        float x = 0, y = 0;
        WindowToMoviePoint({dragStartX, dragStartY}, &x, &y);
        // Keeps the movie point where the drag began in place. With that point at 100 and no
        // offset, going from scale 1 to 1.1 moves the offset by -10, and 100 * 1.1 - 10 is 100
        // again. A refused step leaves the offset alone.
        const float ax = (x - zoomOffsetAtDragStartX) / zoomScaleAtDragStart;
        const float ay = (y - zoomOffsetAtDragStartY) / zoomScaleAtDragStart;
        zoomOffsetX += ax * (old - zoomScale);
        zoomOffsetY += ay * (old - zoomScale);
        PushUserMatrix();
        return;
    }
    if (dragMode == 2)
    {
        // dx is the old position minus the new, so subtracting it moves the picture with the
        // cursor.
        zoomOffsetX -= static_cast<float>(dx);
        zoomOffsetY -= static_cast<float>(dy);
        PushUserMatrix();
        return;
    }
    SendMouse(Fx::HostEvent::MouseMove, mouseIndex, pos, 0, 0);
}

void PlayerAppBase::OnMouseWheel(uint32_t mouseIndex, float delta, const Platform::Point& pos,
                                 uint8_t modifiers)
{
    // Not during a drag, whose starting values would no longer fit; the wheel then goes to the
    // movie.
    if ((modifiers & kCtrl) && dragMode == 0)
    {
        const float old = zoomScale;
        zoomScaleAtDragStart = old;
        // Each wheel unit is 2% of the present scale: 5 units at scale 1 give 1.1. The point under
        // the cursor is held as in the zoom drag, but worked out from the live values.
        const float next = old + delta * 0.02f * old;
        if (next >= kMinZoom) zoomScale = next;
        float x = 0, y = 0;
        WindowToMoviePoint(pos, &x, &y);
        const float mx = (x - zoomOffsetX) / old, my = (y - zoomOffsetY) / old;
        zoomOffsetX += mx * (old - zoomScale);
        zoomOffsetY += my * (old - zoomScale);
        PushUserMatrix();
        return;
    }
    SendMouse(Fx::HostEvent::MouseWheel, mouseIndex, pos, delta, 0);
}

// SystemEventManager is told of the change even when no movie can take the event.
void PlayerAppBase::OnFocus(bool gained, uint8_t modifiers)
{
    if (mainMovie)
    {
        if (Fx::Movie* target = GetInputMovie(false))
        {
            Fx::HostEvent e;
            e.Type = gained ? Fx::HostEvent::SetFocus : Fx::HostEvent::KillFocus;
            e.Modifiers = gained ? modifiers : 0;
            target->HandleEvent(e);
        }
    }
    SystemEventManager::getInstance()->focusStateChanged(gained);
}

// The window's pause, separate from the script's `paused`. Under a script pause, or before the
// main movie exists, only the flag is set.
void PlayerAppBase::OnPause()
{
    windowPaused = true;
    if (!mainMovie || paused) return;
    pauseStartMs = Lodestone::Timer::GetTicksMs();
    if (Fx::Movie* target = GetInputMovie(false)) target->SetPause(true);
}

void PlayerAppBase::OnResume()
{
    windowPaused = false;
    if (!mainMovie || paused) return;
    lastFrameTimeMs += Lodestone::Timer::GetTicksMs() - pauseStartMs;
    if (Fx::Movie* target = GetInputMovie(false))
    {
        // Garbage is collected while the movie is still paused, before it runs again.
        target->ForceCollectGarbage(2);
        target->SetPause(false);
    }
}

// Returns true for the event types it handles. Types 21 to 23 manage the cursor and act only for
// mouse 0; CursorType 0 is the hidden state, and cursorShape remembers what type 21 puts back.
// Type 24 keeps the movie's proportions and 25 gives them up.
bool PlayerAppBase::OnUserEvent(const Fx::MovieUserEvent& event)
{
    Platform::SystemCursorManager& cursor = GetCursorManager();
    switch (event.Type)
    {
    case 21:
        if (event.MouseIndex != 0) return true;
        cursor.CursorType = static_cast<uint32_t>(cursorShape);
        cursor.Update(false);
        return true;
    case 22:
        if (event.MouseIndex != 0) return true;
        cursor.CursorType = 0;
        cursor.Update(false);
        return true;
    case 23:
        if (event.MouseIndex != 0) return true;
        // Kinds 1 and 2 become shapes 2 and 3, and every other kind becomes 1, the shape LoadMovie
        // starts with.
        cursorShape = event.CursorKind == 1 ? 2 : event.CursorKind == 2 ? 3 : 1;
        // A hidden cursor stays hidden; event 21 applies the new shape later.
        if (cursor.Enabled && cursor.CursorType != 0)
        {
            cursor.CursorType = static_cast<uint32_t>(cursorShape);
            cursor.Update(false);
        }
        return true;
    case 24:
    case 25:
        keepAspectRatio = event.Type == 24;
        UpdateViewport();
        return true;
    default:
        return false;
    }
}

bool PlayerAppBase::Reconfigure(const Platform::ViewConfig& requested)
{
    return ReconfigureGraphics(requested);
}

// Each movie gets its own set of handlers, filed under the state type each one reports, so none
// replaces another's.
void PlayerAppBase::InstallMovieHandlers(Fx::Movie* movie)
{
    if (!movie) return;
    Ptr<Fx::State> handlers[4];
    handlers[0].Adopt(new PlayerFSCallback(this));
    handlers[1].Adopt(new PlayerUserEventHandler(this));
    handlers[2].Adopt(new PlayerUrlNavigator(this));
    handlers[3].Adopt(new CustomEIHandler(this));
    for (const Ptr<Fx::State>& handler : handlers)
        if (handler) movie->SetState(handler->GetStateType(), handler.GetPtr());
}

// The settings are queued so that they are applied on the render thread; without one nothing
// happens.
void PlayerAppBase::SetRenderParams()
{
    using Platform::RenderThread;
    auto* rt = static_cast<RenderThread*>(GetRenderThread());
    if (!rt) return;
    // The records' defaults are the player's settings.
    rt->PushCommandNoWait(Platform::RTCommandMF1<RenderThread, Lodestone::Render::GlyphCacheParams>(
        rt, &RenderThread::SetGlyphCacheParams, Lodestone::Render::GlyphCacheParams()));
    rt->PushCommandNoWait(Platform::RTCommandMF1<RenderThread, Lodestone::Render::ToleranceParams>(
        rt, &RenderThread::SetToleranceParams, Lodestone::Render::ToleranceParams()));
}
