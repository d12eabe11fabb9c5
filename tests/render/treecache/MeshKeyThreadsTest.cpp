// test-options: tsan
// Providers made and killed on a movie thread while the render thread keys them, builds meshes that
// name their key sets, asks the sets (which forward to the providers while they live), releases keys
// (removing emptied sets) and drains the released sets at each frame start.
#include "render/Mesh.h"
#include "render/ToleranceParams.h"
#include "render/treecache/MeshKey.h"
#include "tests/kernel/KernelFixture.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Render;

namespace
{

// As shape providers do, the handle is released before destruction starts: the render thread may be
// inside a forwarded call until the release returns.
class KilledProvider final : public MeshProvider
{
public:
    void Release() override
    {
        if (AtomicOps::ExchangeAdd(&RefCount, -1) != 1) return;
        Handle.Release();
        delete this;
    }
    unsigned GetLayerCount() const override { return 2; }
    DeferredReleaseHandle Handle;
};

using MeshKeyThreads = LsTest::KernelFixture;

TEST_F(MeshKeyThreads, ProvidersDyingOnTheMovieThreadHandTheirKeySetsToTheRenderThread)
{
    constexpr unsigned Providers = 10000;
    Ptr<DeferredReleaseList> list;
    list.Adopt(new DeferredReleaseList());
    std::mutex lock;
    std::condition_variable ready;
    std::deque<Ptr<KilledProvider>> queue;
    bool done = false;

    std::thread movie(
        [&]
        {
            std::mt19937 rng(7);
            for (unsigned i = 0; i < Providers; ++i)
            {
                Ptr<KilledProvider> p;
                p.Adopt(new KilledProvider());
                {
                    std::lock_guard<std::mutex> g(lock);
                    queue.push_back(p);
                }
                ready.notify_one();
                if (rng() % 4 == 0) std::this_thread::yield();
                p.Clear(); // may be the last reference: the release then runs here
            }
            std::lock_guard<std::mutex> g(lock);
            done = true;
            ready.notify_one();
        });

    const ToleranceParams tolerances;
    struct Held
    {
        MeshKey* Key;
        Ptr<Mesh> M;
    };
    std::vector<Held> held;
    unsigned taken = 0, forwarded = 0;
    for (;;)
    {
        Ptr<KilledProvider> p;
        {
            std::unique_lock<std::mutex> g(lock);
            ready.wait(g, [&] { return !queue.empty() || done; });
            if (queue.empty()) break;
            p = queue.front();
            queue.pop_front();
        }
        ++taken;
        const float values[4] = {1.0f + float(taken % 3), 1.0f, 1.0f, 0.0f};
        MeshKey* key = MeshKey::FindOrCreate(list.GetPtr(), &p->Handle, p.GetPtr(), 0, 1, values, tolerances);
        ASSERT_NE(key, nullptr);
        Ptr<Mesh> mesh;
        mesh.Adopt(new Mesh(key->GetKeySet(), Matrix2x4::Identity, 0.0f, 0, 0));
        key->SetMesh(mesh.GetPtr());
        held.push_back({key, mesh});
        // The provider's reference goes; the mesh still asks through its key set, which may be
        // forwarding to a provider the movie thread is destroying right now.
        p.Clear();
        for (const Held& h : held)
            if (h.M->pProvider) forwarded += h.M->pProvider->GetLayerCount();
        if (held.size() == 8)
        {
            for (const Held& h : held)
                h.Key->Release(); // each set empties and is removed, live or pending
            held.clear();
            list->ProcessPending(); // the frame starts
        }
    }
    movie.join();
    for (const Held& h : held)
        h.Key->Release();
    held.clear();
    list->ProcessPending();
    EXPECT_EQ(taken, Providers);
    EXPECT_EQ(list->GetLiveCount(), 0u);
    EXPECT_EQ(list->GetPendingCount(), 0u);
    EXPECT_EQ(list->GetRefCount(), 1);
    EXPECT_LE(forwarded, 2u * 8 * Providers);
}

} // namespace
