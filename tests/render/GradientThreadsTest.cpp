// test-options: tsan
// Gradient filters live in filter sets that go with node data on the movie thread, while the render
// thread makes their pictures: a filter (and its picture) may die on the movie thread while the
// render thread looks up and makes pictures in the same table. Run under ThreadSanitizer.
#include "render/Filters.h"
#include "render/RecordingHAL.h"
#include "tests/kernel/KernelFixture.h"
#include "tests/render/support/RenderItemFakes.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <random>
#include <thread>

using namespace Lodestone;
using namespace Lodestone::Render;

namespace
{

// A closable hand-over queue of counted filters.
class FilterQueue
{
public:
    void Push(GradientFilter* f)
    {
        std::lock_guard<std::mutex> hold(M);
        Items.push_back(f);
        C.notify_one();
    }
    // Null once closed and drained.
    GradientFilter* Pop()
    {
        std::unique_lock<std::mutex> hold(M);
        C.wait(hold, [&] { return !Items.empty() || Closed; });
        if (Items.empty()) return nullptr;
        GradientFilter* f = Items.front();
        Items.pop_front();
        return f;
    }
    // Null when nothing waits.
    GradientFilter* TryPop()
    {
        std::lock_guard<std::mutex> hold(M);
        if (Items.empty()) return nullptr;
        GradientFilter* f = Items.front();
        Items.pop_front();
        return f;
    }
    void Close()
    {
        std::lock_guard<std::mutex> hold(M);
        Closed = true;
        C.notify_all();
    }

private:
    std::mutex M;
    std::condition_variable C;
    std::deque<GradientFilter*> Items;
    bool Closed = false;
};

using GradientThreadsTest = LsTest::KernelFixture;

TEST_F(GradientThreadsTest, FiltersDieOnTheMovieThreadWhileTheRenderThreadMakesPictures)
{
    LsTest::GradientFactoryScope maker;
    Ptr<RecordingHAL> hal;
    hal.Adopt(new RecordingHAL());
    PrimitiveFillManager* fills = hal->GetPrimitiveFillManager();
    constexpr int Gradients = 6, Filters = 3000;
    Ptr<GradientData> gradients[Gradients];
    for (int i = 0; i < Gradients; ++i)
    {
        gradients[i].Adopt(new GradientData(Gradient_Linear, 2));
        gradients[i]->At(0) = {0, Color(0xFF000000u + uint32_t(i))};
        gradients[i]->At(1) = {255, Color(0xFFFFFFFF)};
    }

    FilterQueue toRender, toMovie;
    std::thread render(
        [&]
        {
            std::mt19937 rng(7);
            while (GradientFilter* f = toRender.Pop())
            {
                f->PrepareGradientImage(fills);
                EXPECT_TRUE(f->GradientImage);
                // Pictures of the render thread's own, made and dropped here.
                Ptr<Image> own;
                own.Adopt(fills->CreateGradientImage(gradients[rng() % Gradients].GetPtr(), 0.0f));
                toMovie.Push(f);
            }
            toMovie.Close();
        });
    std::thread movie(
        [&]
        {
            std::mt19937 rng(11);
            for (int i = 0; i < Filters; ++i)
            {
                toRender.Push(new GradientFilter(Filter_GradientBevel, gradients[rng() % Gradients].GetPtr(),
                                                 4, 0.5f, 2, 2, 1));
                // Filters come back prepared: their last reference, often their picture's too, goes here
                // while the render thread works on the next ones.
                while (GradientFilter* f = toMovie.TryPop())
                    f->Release();
            }
            toRender.Close();
            while (GradientFilter* f = toMovie.Pop())
                f->Release();
        });
    // The movie thread drops filters while the render thread still prepares others.
    movie.join();
    render.join();
    EXPECT_EQ(fills->GetGradientImageCount(), 0u);
    EXPECT_EQ(LsTest::CountingGradientImage::Made.load(), LsTest::CountingGradientImage::Destroyed.load());
    EXPECT_GT(LsTest::CountingGradientImage::Made.load(), 0);
}

} // namespace
