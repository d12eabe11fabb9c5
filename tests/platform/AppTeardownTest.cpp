// An application whose render thread runs is destroyed, with or without its shutdown, and its render
// thread replaced: the loop's last pass must be over before the device goes (ThreadSanitizer sees it).
// test-options: tsan
#include "kernel/Thread.h"
#include "platform/AppBase.h"
#include "platform/GraphicsDeviceD3D11.h"
#include "platform/RenderHALThread.h"
#include "tests/platform/PlatformFixture.h"
#include "tests/platform/RecordingApp.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Lodestone;
using namespace Lodestone::Platform;

namespace
{

class Teardown : public LsTest::PlatformFixture
{
protected:
    void TearDown() override
    {
        // Thread bodies leave the kernel's thread list after they report their end.
        ThreadList::Destroy();
        PlatformFixture::TearDown();
    }
    static ViewConfig Start(LsTest::RecordingApp& app)
    {
        std::vector<const char*> line = {"bantrel", "-ndp", "-mt"};
        app.UseFakeGraphics = true;
        app.AddOptionDescriptions(app.GetArgs());
        app.GetArgs().Parse(int(line.size()), line.data());
        EXPECT_TRUE(app.ProcessOptions(app.GetArgs(), 0));
        ViewConfig config = ViewConfig::Initial();
        app.ApplyViewConfigOptions(config, app.GetArgs());
        return config;
    }
};

TEST_F(Teardown, AppWithARunningRenderThreadIsDestroyed)
{
    struct Case
    {
        const char* Name;
        bool Shutdown;
    };
    const Case cases[] = {{"after its shutdown", true}, {"without its shutdown (failed start-up)", false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        for (int round = 0; round < 20; ++round)
        {
            auto* app = new LsTest::RecordingApp;
            ViewConfig config = Start(*app);
            StartLog();
            const bool created = app->CreateWindowAndRenderThread(config, "Game");
            TakeLog();
            ASSERT_TRUE(created);
            ASSERT_TRUE(app->GetRenderThread()->IsLoopRunning());
            if (c.Shutdown) app->OnShutdown();
            delete app;
        }
    }
}

TEST_F(Teardown, ReplacedRenderThreadEndsBeforeItsDeviceGoes)
{
    for (int round = 0; round < 20; ++round)
    {
        LsTest::RecordingApp app;
        ViewConfig config = Start(app);
        StartLog();
        ASSERT_TRUE(app.CreateWindowAndRenderThread(config, "Game"));
        Ptr<RenderHALThread> first(app.GetRenderThread());
        // The second set-up stops at the window (one per application), after the replacement.
        app.CreateWindowAndRenderThread(config, "Game");
        TakeLog();
        EXPECT_FALSE(first->IsLoopRunning());
        EXPECT_TRUE(first->IsFinished());
        EXPECT_NE(app.GetRenderThread(), first.GetPtr());
    }
}

} // namespace
