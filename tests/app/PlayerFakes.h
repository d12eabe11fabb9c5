/*
 * Lets tests drive the base player's logic and check what it asked of its movies, window and
 * loader. A test fills Files, the loader overrides turn an entry into a FakeDef, and that
 * definition creates FakeMovies. They all append to the one Calls log of the TestPlayer, so the
 * order of calls across several movies can be compared. The Real flags pass chosen steps on to the
 * base class, and the Player fixture builds a new TestPlayer for each test.
 */
#pragma once
// Scripted movies, definitions and loader for the player's tests, and a player that uses them
// instead of files and a window. Every movie call is recorded as "<name> <call>".
#include "app/PlayerAppBase.h"
#include "app/ProcessEntry.h"
#include "kernel/System.h"
#include "platform/RenderHALThread.h"
#include "render/MeshGenerator.h"
#include "services/Logger.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace PlayerTesting
{

using Lodestone::Ptr;
using Lodestone::String;
namespace Fx = Lodestone::Fx;

using CallLog = std::vector<std::string>;

class FakeMovie : public Fx::Movie
{
public:
    FakeMovie(std::string name, CallLog* log) : Name(std::move(name)), Calls(log) {}

    // Logs the path but not the arguments, and reports failure without touching the result, so
    // callers take the path of a movie that has no such function.
    bool Invoke(const char* path, Fx::Value*, const Fx::Value*, unsigned) override
    {
        Record(std::string("Invoke ") + path);
        return false;
    }
    void CreateString(Fx::Value* result, const char* text) override { result->SetString(text); }
    void CreateStringW(Fx::Value*, const char16_t*) override {}
    void CreateObject(Fx::Value*, const char*, const Fx::Value*, unsigned) override {}
    void CreateArray(Fx::Value*) override {}
    void CreateFunction(Fx::Value*, Fx::FunctionHandler*, void*) override {}
    Fx::MovieDefBase* GetDefinition() const override { return nullptr; }

    void SetVisible(bool visible) override { Record(visible ? "SetVisible 1" : "SetVisible 0"); }
    void SetViewport(const Fx::MovieViewport& v) override { LastViewport = v; }
    void SetViewScaleMode(int32_t mode) override { Record("SetViewScaleMode " + std::to_string(mode)); }
    // The capture check fails the test from inside the call if the player advances a movie without
    // asking for a capture. Frames and LastDelta let a test check how often and with what step the
    // movie ran.
    float Advance(float dt, unsigned, bool capture) override
    {
        EXPECT_TRUE(capture);
        ++Frames;
        LastDelta = dt;
        Record("Advance");
        return 0.0f;
    }
    uint32_t HandleEvent(const Fx::HostEvent& e) override
    {
        Record("HandleEvent " + std::to_string(e.Type));
        LastEvent = e;
        return 0;
    }
    bool IsExitRequested() const override { return ExitRequested; }
    // Keeps the latest state for each type; a second call with the same type replaces the first.
    void SetState(uint32_t type, Fx::State* state) override { States[type] = Ptr<Fx::State>(state); }
    unsigned SetMouseCursorCount(unsigned count) override { return MouseCursors = count; }
    void SetStrokeQueryGenerator(Lodestone::Render::StrokeQueryGenerator* query) override
    {
        StrokeQuery.SetPtr(query);
    }
    Lodestone::Render::StrokeQueryGenerator* GetStrokeQueryGenerator() const override
    {
        return StrokeQuery.GetPtr();
    }

    // A null log turns recording off. Otherwise a movie named "main" that is advanced adds "main
    // Advance".
    void Record(const std::string& what)
    {
        if (Calls) Calls->push_back(Name + " " + what);
    }

    std::string Name;
    // Not owned: the log must outlive every movie that still records into it.
    CallLog* Calls;
    int Frames = 0;
    float LastDelta = -1.0f;
    bool ExitRequested = false;
    int MouseCursors = -1; // -1: never set
    Fx::MovieViewport LastViewport;
    Fx::HostEvent LastEvent;
    std::map<uint32_t, Ptr<Fx::State>> States;
    Ptr<Lodestone::Render::StrokeQueryGenerator> StrokeQuery;
};

// Counts its own references and deletes itself when the last one is released, so it must be
// created with new and never be deleted directly.
class FakeDef : public Fx::MovieDefBase
{
public:
    void AddRef() override { ++Count; }
    void Release() override
    {
        if (--Count == 0) delete this;
    }
    FakeDef(std::string name, CallLog* log, bool makesInstances)
        : Name(std::move(name)), Calls(log), Makes(makesInstances)
    {
    }
    const char* GetFileURL() const override { return Name.c_str(); }
    // Checks the arguments the player is expected to pass: the first frame is not initialised
    // here, and the memory granularity is 8192. A null result plays the part of a definition that
    // loads but cannot make a movie.
    Fx::Movie* CreateInstance(const Fx::MemoryParams& memory, bool initFirstFrame, Fx::ActionControl*,
                              void*) override
    {
        EXPECT_FALSE(initFirstFrame);
        EXPECT_EQ(memory.Granularity, 8192u);
        return Makes ? new FakeMovie(Name, Calls) : nullptr;
    }
    std::string Name;
    CallLog* Calls;
    bool Makes;
    // Starts at 1 for the creator's reference, which LoaderCreateMovie hands to its caller; one
    // Release with no AddRef before it deletes the object.
    int Count = 1;
};

// A scripted loader: paths it knows have a header and, unless marked otherwise, a definition.
struct Script
{
    Fx::MovieInfo Info;
    // False lets the header read succeed while creating the definition fails, which is a different
    // failure from a path absent from Files.
    bool HasDef = true;
    bool MakesInstances = true;
};

class TestPlayer : public PlayerAppBase
{
public:
    using PlayerAppBase::advanceOnce;
    using PlayerAppBase::audioSystem;
    using PlayerAppBase::cursorShape;
    using PlayerAppBase::displayHeight;
    using PlayerAppBase::displayWidth;
    using PlayerAppBase::gameLoaded;
    using PlayerAppBase::gameMovie;
    using PlayerAppBase::gameMovieDef;
    using PlayerAppBase::gameMovieInfo;
    using PlayerAppBase::gamePath;
    using PlayerAppBase::gameVisible;
    using PlayerAppBase::InstallFileOpener;
    using PlayerAppBase::keepAspectRatio;
    using PlayerAppBase::lastFrameTimeMs;
    using PlayerAppBase::launchPending;
    using PlayerAppBase::loader;
    using PlayerAppBase::loaderScreen;
    using PlayerAppBase::mainDisplayAttached;
    using PlayerAppBase::mainMovie;
    using PlayerAppBase::mainMovieDef;
    using PlayerAppBase::mainMovieInfo;
    using PlayerAppBase::movieScaleX;
    using PlayerAppBase::overrides;
    using PlayerAppBase::paused;
    using PlayerAppBase::pauseMovie;
    using PlayerAppBase::pauseScreen;
    using PlayerAppBase::setupData;
    using PlayerAppBase::soundRenderer;
    using PlayerAppBase::StartUnloadThread;
    using PlayerAppBase::UpdateFrameTime;
    using PlayerAppBase::windowPaused;
    using PlayerAppBase::zoomOffsetX;
    using PlayerAppBase::zoomOffsetY;
    using PlayerAppBase::zoomScale;

    // Keyed by the exact path string the player asks for, so a key must match the complete path
    // and not just the file name.
    std::map<std::string, Script> Files;
    CallLog Calls;
    int32_t WindowWidth = 1280, WindowHeight = 720;
    uint32_t WindowFlags = 0;
    int HandOffs = 0;
    bool QuitRequested = false;

    // The casts here are unchecked: these accessors are valid only while the slots hold FakeMovies
    // or null, so not for movies that came through the real loader.
    FakeMovie* Main() const { return static_cast<FakeMovie*>(mainMovie.GetPtr()); }
    FakeMovie* Pause() const { return static_cast<FakeMovie*>(pauseMovie.GetPtr()); }
    FakeMovie* Game() const { return static_cast<FakeMovie*>(gameMovie.GetPtr()); }

    void SetMovie(Ptr<Fx::Movie>& slot, const char* name) { slot.Adopt(new FakeMovie(name, &Calls)); }
    // The player then hands its frames to this thread (through the real hand-off when RealHandOff).
    void AttachRenderThread(Lodestone::Platform::RenderHALThread* thread) { pRenderThread.SetPtr(thread); }
    bool RealHandOff = false;
    bool DeviceReady = true;
    // Files come through the player's own loader instead of Files.
    bool RealLoader = false;

protected:
    // An unknown path returns false and leaves info as it was.
    bool LoaderGetMovieInfo(const String& path, Fx::MovieInfo* info, uint32_t flags) override
    {
        if (RealLoader) return PlayerAppBase::LoaderGetMovieInfo(path, info, flags);
        auto it = Files.find(path.ToCStr());
        if (it == Files.end()) return false;
        *info = it->second.Info;
        return true;
    }
    Fx::MovieDefBase* LoaderCreateMovie(const String& path, uint32_t flags) override
    {
        if (RealLoader) return PlayerAppBase::LoaderCreateMovie(path, flags);
        auto it = Files.find(path.ToCStr());
        if (it == Files.end() || !it->second.HasDef) return nullptr;
        return new FakeDef(it->first, &Calls, it->second.MakesInstances);
    }
    void GetWindowSize(int32_t* w, int32_t* h) override
    {
        *w = WindowWidth;
        *h = WindowHeight;
    }
    uint32_t GetWindowFlags() override { return WindowFlags; }
    // Counts the frame even when nothing is handed on, so tests without a render thread can still
    // check the hand-offs.
    void HandOffFrame() override
    {
        ++HandOffs;
        if (RealHandOff) PlayerAppBase::HandOffFrame();
    }
    bool IsDeviceReady() override { return DeviceReady; }
    // Recorded before the base class acts, so Trees holds the changes in the order the player
    // requested them.
    void SetDisplayTree(Fx::Movie* movie, int32_t category, bool attach) override
    {
        Trees.push_back({movie, category, attach});
        PlayerAppBase::SetDisplayTree(movie, category, attach);
    }

public:
    struct TreeChange
    {
        // A bare pointer kept for comparison; it does not keep the movie alive, so do not follow
        // it after a release.
        Fx::Movie* Movie;
        int32_t Category;
        bool Attach;
        bool operator==(const TreeChange&) const = default;
    };
    std::vector<TreeChange> Trees;

protected:
    // Notes the requested size and reports success, but leaves WindowWidth and WindowHeight alone:
    // a test that wants GetWindowSize to follow must set them itself.
    bool Reconfigure(const Lodestone::Platform::ViewConfig& requested) override
    {
        Reconfigured.push_back({requested.Width, requested.Height});
        return true;
    }

public:
    std::vector<std::pair<int32_t, int32_t>> Reconfigured;

protected:
    // By default the request is only noted; RealQuit also runs the base class's quit.
    void RequestQuit() override
    {
        QuitRequested = true;
        if (RealQuit) PlayerAppBase::RequestQuit();
    }

public:
    bool RealQuit = false;
};

class Player : public ::testing::Test
{
protected:
    // The library is initialised before the player is built, and the logger is reset so that state
    // from an earlier test does not carry over.
    void SetUp() override
    {
        ASSERT_TRUE(Lodestone::System::Init(&processSysAllocator()));
        Logger::getInstance()->resetForTest();
        App = std::make_unique<TestPlayer>();
    }
    void TearDown() override
    {
        // The player goes first, because what it holds must be released while the library is still
        // up.
        App.reset();
        Lodestone::System::Destroy();
    }

    std::unique_ptr<TestPlayer> App;
};

} // namespace PlayerTesting
