// test-options: tsan
// Providers made and killed on a movie thread while the render thread keys them, builds meshes that
// name their key sets, asks the sets (which forward to the providers while they live), releases keys
// (removing emptied sets, also while the movie thread releases the same provider) and drains the
// released sets at each frame start. As in the renderer, keys are only used while their provider is
// held; meshes may outlive both.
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
    std::deque<Ptr<Mesh>> cached; // meshes of pooled keys, asking through their key sets
    int geometry = 0;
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
        switch (taken % 3)
        {
        case 0:
            // The provider may die on the movie thread while its emptied set is removed here.
            p.Clear();
            key->Release();
            break;
        case 1:
            // Pooled: the mesh keeps geometry, so its key and set stay; once the provider dies the
            // set forwards nothing and waits for the frame start.
            mesh->pStagingData = &geometry;
            key->Release();
            cached.push_back(mesh);
            if (cached.size() > 8) cached.pop_front();
            p.Clear();
            break;
        default:
            key->Release(); // removed while the provider lives
            p.Clear();
            break;
        }
        for (const Ptr<Mesh>& m : cached)
            if (m->pProvider) forwarded += m->pProvider->GetLayerCount();
        if (taken % 8 == 0) list->ProcessPending(); // the frame starts
    }
    movie.join();
    list->ProcessPending();
    EXPECT_EQ(taken, Providers);
    EXPECT_EQ(list->GetLiveCount(), 0u);
    EXPECT_EQ(list->GetPendingCount(), 0u);
    EXPECT_EQ(list->GetRefCount(), 1);
    EXPECT_LE(forwarded, 2u * 8 * Providers);
    for (const Ptr<Mesh>& m : cached)
    {
        EXPECT_EQ(m->pProvider.GetPtr(), nullptr); // every set went, detaching its meshes
        m->pStagingData = nullptr;
    }
}

} // namespace
