#pragma once
// The movie player: owns the loader, the main, pause and game movies and the native-override
// manager; starts the services in their order, paces and advances the frames and hands each one to
// the render thread.
//
// Threading: everything runs on the main thread; the render thread only receives posted commands.
// gameUnloading is the one value shared with the unload thread (release/acquire); while it is set
// the main thread leaves the game movie alone, and the game's native overrides, retired from the
// manager's list before the thread starts, are released on the main thread afterwards. The main thread
// posts a frame only after the render thread has begun the previous one, so it runs at most one frame
// ahead.
#include "fx/Movie.h"
#include "fx/load/LoadStates.h"
#include "fx/load/Loader.h"
#include "fx/load/States.h"
#include "fx/media/sound/SoundRendererFMOD.h"
#include "fx/media/video/VideoState.h"
#include "nativeoverrides/AbstractNativeOverride.h"
#include "nativeoverrides/NativeOverrideManager.h"
#include "platform/AppBase.h"
#include "platform/DirectoryImpl.h"
#include "render/Context.h"
#include "services/CommandLineConfig.h"

#include <atomic>
#include <cstdint>
#include <set>
#include <string>

class IAudioSystem;
class IPhysicsEngine;

extern std::atomic<bool> gameUnloading;

// Starts the program at path (relative to the working folder) when it is there, as a process this one
// never waits for and which is not its child, so no zombie stays behind when it ends.
void startSiblingTool(const char* path);

// Display size of a movie of mw x mh in a window of w x h (sizes of 4 or less count as 4).
struct DisplaySize
{
    int32_t Width = 0, Height = 0;
};
DisplaySize computeDisplaySize(int32_t windowWidth, int32_t windowHeight, int32_t movieWidth,
                               int32_t movieHeight, bool keepAspectRatio);
// The viewport of a display area centred in a buffer.
Lodestone::Fx::MovieViewport centredViewport(int32_t bufferWidth, int32_t bufferHeight, int32_t displayWidth,
                                             int32_t displayHeight);

class PlayerAppBase;

// The loader's file opener while the player runs: the default file opening, tied to the player.
class PlayerFileOpener final : public Lodestone::Fx::FileOpener
{
public:
    explicit PlayerFileOpener(PlayerAppBase* app) : App(app) {}
    PlayerAppBase* GetApp() const { return App; }

private:
    PlayerAppBase* App;
};

class PlayerAppBase : public Lodestone::Platform::App, public NativeOverrideDelegate
{
public:
    PlayerAppBase();
    ~PlayerAppBase() override;

    bool OnInit(Lodestone::Platform::ViewConfig& config) override;
    void OnShutdown() override;
    void OnFrameUpdate(bool needRepaint) override;
    // The implementation's answer: a parse failure prints the help listing and refuses.
    bool ProcessOptions(Lodestone::Platform::Args& args, int parseResult) override;
    Lodestone::Platform::RenderHALThread* CreateRenderThread(uint32_t threadingFlags) override;
    void SetRenderParams() override;
    void OnSize(const Lodestone::Platform::Size& size) override;
    void OnSizeChanged(bool entering) override;
    // The render thread rereads the window's size.
    void OnScreenResized() override;

    void OnKey(uint32_t keyboardIndex, uint32_t keyCode, uint32_t charCode, bool down,
               uint8_t modifiers) override;
    virtual void OnControllerKey(uint32_t keyboardIndex, uint32_t keyCode, uint32_t charCode, bool down,
                                 uint8_t modifiers);
    void OnMouseButton(uint32_t mouseIndex, uint32_t button, bool down, const Lodestone::Platform::Point& pos,
                       uint8_t modifiers) override;
    void OnMouseMove(uint32_t mouseIndex, const Lodestone::Platform::Point& pos, uint8_t modifiers) override;
    void OnMouseWheel(uint32_t mouseIndex, float delta, const Lodestone::Platform::Point& pos,
                      uint8_t modifiers) override;
    void OnFocus(bool gained, uint8_t modifiers) override;
    void OnPause() override;
    void OnResume() override;
    virtual bool OnUserEvent(const Lodestone::Fx::MovieUserEvent& event);
    // The window point in the movie area, before the zoom.
    void WindowToMoviePoint(const Lodestone::Platform::Point& p, float* x, float* y);

    bool IsPaused() override { return paused; }
    void unlockAchievement(const std::string& id) override;
    IAudioSystem* getAudioSystem() override { return audioSystem; }

    virtual Lodestone::String GetWindowTitle();
    virtual Lodestone::String GetMainMoviePath();
    virtual Lodestone::String GetPauseMoviePath();
    // Gives the window the product title.
    virtual void SetWindowTitle();
    virtual void UpdateWindowTitle();
    virtual void Quit();
    // Draws a frame and saves the window's picture; false without a render thread or on failure.
    bool TakeScreenshot(const char* path) override;
    virtual void SetPlayerGlobals(const char* text = nullptr);
    virtual bool Advance(float deltaSeconds);
    virtual bool LoadMovie(const Lodestone::String& path, Lodestone::Ptr<Lodestone::Fx::MovieDefBase>& def,
                           Lodestone::Ptr<Lodestone::Fx::Movie>& movie, Lodestone::Fx::MovieInfo& info);
    virtual void UpdateViewport();
    // A movie of ActionScript 1/2 says once, on standard error whatever the log switch says, that it is
    // not played here, with the count of its action tags.
    void NoteUnrunScripts(const Lodestone::String& path, Lodestone::Fx::MovieDefBase* def);
    virtual void InitializeSound();
    virtual void ShutdownSound();
    virtual Lodestone::Sound::SoundRendererFMOD* GetSoundRenderer() { return soundRenderer.GetPtr(); }
    virtual void InitializePhysics();
    virtual void ShutdownPhysics();

    // A command a movie's script sent through the external interface.
    void OnExternalInterface(Lodestone::Fx::Movie* movie, const char* command,
                             const Lodestone::Fx::Value* args, unsigned argCount);
    // A movie's FS command: logged only.
    void OnFSCommand(Lodestone::Fx::Movie* movie, const char* command, const char* args);
    void SetGameVisible(bool show);
    void ProcessLaunchRequest();
    void CallDoReset();
    void CallOnSetupFromNative(const Lodestone::Fx::Value& screen);
    void SetAudioPaused(bool pause);
    virtual void ToggleFullScreen();

    // Sets the shell's four handlers on the movie.
    virtual void InstallMovieHandlers(Lodestone::Fx::Movie* movie);
    // Gives the loader the player's file opener in place of the one the constructor set.
    virtual void InstallFileOpener();

    void ReadConfigOption(Lodestone::Platform::ViewConfig& config);
    Json::Value GetConfig() const { return config.values(); }
    // The movie the frame and input go to: the pause movie while paused, else a visible game, else
    // the main movie. Null when that movie is missing.
    Lodestone::Fx::Movie* GetCurrentMovie() const;

    // The current directory followed by a separator.
    static Lodestone::String MakeCurrentDirectoryPath();

protected:
    // The loader's two operations, replaceable so the player can be driven without movie files.
    virtual bool LoaderGetMovieInfo(const Lodestone::String& path, Lodestone::Fx::MovieInfo* info,
                                    uint32_t flags);
    virtual Lodestone::Fx::MovieDefBase* LoaderCreateMovie(const Lodestone::String& path, uint32_t flags);
    // The window's client size (the viewport's buffer size).
    virtual void GetWindowSize(int32_t* width, int32_t* height);
    // Posts the frame to the render thread, waiting for the previous one first.
    virtual void HandOffFrame();
    virtual bool IsDeviceReady();
    // The window and device switch to a new configuration.
    virtual bool Reconfigure(const Lodestone::Platform::ViewConfig& requested);
    virtual void RequestQuit();
    // The frame period: none under vertical sync (unless the window is paused), else one frame of the
    // main movie, else 1/30 s.
    void UpdateFrameTime();
    // The window's current configuration flags (refreshed).
    virtual uint32_t GetWindowFlags();
    // The game movie; null while the unload thread owns it.
    Lodestone::Fx::Movie* GetGameMovie() const;
    // Stops the sound loader, the loading tasks and the sound system (at shutdown, and when start-up
    // fails after starting them).
    void StopServices();
    // Target of input: like the current movie, but keys skip a game that is being unloaded.
    Lodestone::Fx::Movie* GetInputMovie(bool forKeys) const;
    void SendKey(uint32_t keyboardIndex, uint32_t keyCode, uint32_t charCode, bool down, uint8_t modifiers);
    void SendMouse(uint32_t kind, uint32_t mouseIndex, const Lodestone::Platform::Point& p, float delta,
                   uint32_t button);
    // Writes the zoom into the view matrix and hands it to the render thread.
    void PushUserMatrix();
    // Shows or removes a movie's display tree on the render thread; nothing without one.
    virtual void SetDisplayTree(Lodestone::Fx::Movie* movie, int32_t category, bool attach);
    // Releases the game on a thread of its own (its render context goes with it).
    virtual void StartUnloadThread();
    void UnloadThreadMain();
    // Waits until the render thread has begun the frame posted last (not in single-threaded mode).
    void WaitForPendingFrame();
    // Posts a draw; the frame is then pending.
    void PostDrawFrame();
    // A new sound renderer; replaceable so the player can run without an audio device.
    virtual Lodestone::Sound::SoundRendererFMOD* CreateSoundRenderer();
    void EndPause(const Lodestone::Fx::Value& decision);
    void SetViewportCentred(Lodestone::Fx::Movie* movie);

    Lodestone::Fx::Loader loader;
    Lodestone::Ptr<Lodestone::Fx::TaskManager> taskManager;
    Lodestone::Fx::MovieInfo mainMovieInfo, pauseMovieInfo, gameMovieInfo;
    Lodestone::Ptr<Lodestone::Fx::MovieDefBase> mainMovieDef, pauseMovieDef, gameMovieDef;
    Lodestone::Ptr<Lodestone::Fx::Movie> mainMovie, pauseMovie, gameMovie;
    int32_t displayWidth = 0, displayHeight = 0;
    bool fitToWindow = true, keepAspectRatio = true;
    float masterVolume = 1.0f;
    bool muted = false;
    float zoomScale = 1.0f, zoomScaleAtDragStart = 1.0f;
    float zoomOffsetX = 0, zoomOffsetY = 0, zoomOffsetAtDragStartX = 0, zoomOffsetAtDragStartY = 0;
    int32_t dragMode = 0;
    int32_t dragStartX = 0, dragStartY = 0, lastMouseX = 0, lastMouseY = 0;
    bool windowPaused = false;
    float movieScaleX = 0, movieScaleY = 0;
    float userMatrix[2][3] = {{1, 0, 0}, {0, 1, 0}};
    bool inSizeMove = false;
    int32_t clientWidth = 0, clientHeight = 0;
    int32_t cursorShape = 1;
    Lodestone::Platform::DirectoryImpl directory;
    Lodestone::String currentMoviePath;
    // The movies whose unrun scripts were told (NoteUnrunScripts).
    std::set<std::string> unrunScriptsNoted;
    IAudioSystem* audioSystem = nullptr;
    Lodestone::Ptr<Lodestone::Sound::SoundRendererFMOD> soundRenderer;
    // Also in the loader's states; kept to hand it the renderer's texture manager.
    Lodestone::Ptr<Lodestone::Fx::Video::VideoState> videoState;
    IPhysicsEngine* physics = nullptr;
    uint64_t lastFrameTimeMs = 0;
    uint64_t pauseStartMs = 0;
    bool audioPaused = false;
    NativeOverrideManager overrides;
    Lodestone::Fx::Value pauseScreen, gameScreen, pauseCallback, loaderScreen;
    Lodestone::String gamePath;
    bool launchPending = false, showGamePending = false;
    std::string setupData;
    bool setupFlag = false;
    bool paused = false;
    bool gameVisible = false, gameLoaded = false, mainDisplayAttached = false, advanceOnce = false;
    CommandLineConfig config;
    // Written by the render thread when a capture-only frame runs; never read here.
    Lodestone::Render::RenderNotify* captureNotify = nullptr;
};
