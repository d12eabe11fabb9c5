// test-options: tsan
// A game released on the unload thread while the main thread goes on: the window changes size and
// full-screen state and the menu's script asks for a service, and none of it touches the game or the
// list its dying script objects would leave.
#include "tests/app/PlayerFakes.h"
#include "tests/nativeoverrides/FakeScriptRuntime.h"
#include "tests/support/SignalStacks.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace PlayerTesting;

namespace
{

// A game whose release waits at its first step (taking over the render context) until the test lets
// it go; its script objects die with it, on the thread that releases it.
class HeldGame final : public FakeMovie
{
public:
    HeldGame() : FakeMovie("game", nullptr) {}
    ~HeldGame() override
    {
        SignalStack = LsTest::HasSignalStack();
        Roots.clear();
        Script.reset();
    }
    void SetCaptureThreadId(uint32_t) override
    {
        std::unique_lock<std::mutex> lock(Mutex);
        Held.wait(lock, [] { return Released; });
    }
    void SetViewport(const Fx::MovieViewport&) override { ++Touched; }

    static void Release()
    {
        std::lock_guard<std::mutex> lock(Mutex);
        Released = true;
        Held.notify_all();
    }

    std::unique_ptr<FakeScript::Runtime> Script = std::make_unique<FakeScript::Runtime>();
    std::vector<Fx::Value> Roots; // what the game's script holds
    static inline std::atomic<int> Touched{0};
    static inline std::atomic<bool> SignalStack{false};
    static inline std::mutex Mutex;
    static inline std::condition_variable Held;
    static inline bool Released = false;
};

class Unload : public Player
{
protected:
    // The script asks the shell for its JSON service, as "InitializeNativeOverride" does, and keeps
    // the service's object among its roots.
    void AskForService(Fx::Movie* movie, FakeScript::Runtime& script, std::vector<Fx::Value>& roots)
    {
        Fx::Value args[2];
        args[0].SetString("JSON");
        args[1] = script.makeValue(script.newObject(movie, FakeScript::ObjectType::Object, "Service"));
        testing::internal::CaptureStdout();
        App->OnExternalInterface(movie, "InitializeNativeOverride", args, 2);
        testing::internal::GetCapturedStdout();
        roots.push_back(args[1]);
    }
    size_t OverridesOf(Fx::Movie* movie) const
    {
        size_t n = 0;
        for (AbstractNativeOverride* o : App->overrides.getOverrides())
            n += o->getMovie() == movie;
        return n;
    }
    // Resizes and toggles full screen, as the window's events do.
    void WindowChanges(int32_t width)
    {
        App->WindowWidth = width;
        App->OnSizeChanged(false);
        App->ToggleFullScreen();
    }
};

TEST_F(Unload, TheMainThreadLeavesAnUnloadingGameAlone)
{
    FakeScript::Runtime menuScript;
    std::vector<Fx::Value> menuRoots;
    App->SetMovie(App->mainMovie, "main");
    App->SetMovie(App->pauseMovie, "pause");
    auto* game = new HeldGame;
    App->gameMovie.Adopt(game);
    AskForService(game, *game->Script, game->Roots);
    ASSERT_EQ(OverridesOf(game), 1u);

    App->StartUnloadThread();
    // The game's services left the list before its thread began.
    EXPECT_EQ(App->overrides.getOverrides().size(), 0u);
    WindowChanges(1000);
    AskForService(App->mainMovie.GetPtr(), menuScript, menuRoots);
    App->OnFrameUpdate(false);
    EXPECT_EQ(HeldGame::Touched, 0) << "a viewport was set on the unloading game";

    // The game's objects now die on the unload thread while the main thread goes on.
    HeldGame::Release();
    WindowChanges(1100);
    AskForService(App->mainMovie.GetPtr(), menuScript, menuRoots);
    for (int i = 0; i < 2000 && gameUnloading.load(std::memory_order_acquire); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_FALSE(gameUnloading.load(std::memory_order_acquire));
    EXPECT_EQ(HeldGame::Touched, 0);
    EXPECT_TRUE(HeldGame::SignalStack) << "the unload thread could not report a crash";
    EXPECT_FALSE(App->gameMovie);

    // The next frame releases the game's services here; the menu's stay.
    App->OnFrameUpdate(false);
    EXPECT_EQ(OverridesOf(App->mainMovie.GetPtr()), 2u);
    EXPECT_EQ(App->overrides.getOverrides().size(), 2u);
}

} // namespace
