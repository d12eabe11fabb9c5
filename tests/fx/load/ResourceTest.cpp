// test-options: tsan
#include "fx/load/Resource.h"

#include "fx/load/LoadStates.h"
#include "tests/kernel/KernelFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;

namespace
{

// Counts its own destruction in a counter owned by the test, which shows when the last reference
// went. The counter must outlive the resource; a null pointer turns the counting off.
class TestResource final : public Resource
{
public:
    TestResource(const ResourceKey& key, std::atomic<int>* destroyed) : Key(key), Destroyed(destroyed) {}
    ~TestResource() override
    {
        if (Destroyed) (*Destroyed)++;
    }
    ResourceKey GetKey() const override { return Key; }
    uint32_t GetResourceTypeCode() const override { return MakeTypeCode(Kind_MovieData); }

    ResourceKey Key;
    std::atomic<int>* Destroyed;
};

// The default time is fixed, so two calls with the same URL give equal keys. Passing different
// times for one URL makes them unequal.
ResourceKey FileKey(const char* url, int64_t time = 7)
{
    return ResourceKey::CreateFileKey(String(url), time, nullptr, nullptr);
}

using ResourceTest = LsTest::KernelFixture;

TEST_F(ResourceTest, KeysCompareByContent)
{
    EXPECT_TRUE(FileKey("a.swf") == FileKey("a.swf"));
    EXPECT_EQ(FileKey("a.swf").GetHashCode(), FileKey("a.swf").GetHashCode());
    EXPECT_FALSE(FileKey("a.swf") == FileKey("b.swf"));
    EXPECT_FALSE(FileKey("a.swf", 1) == FileKey("a.swf", 2));
    EXPECT_EQ(FileKey("a.swf").GetKeyType(), uint32_t(ResourceKey::KeyType_File));
    EXPECT_STREQ(FileKey("a.swf").GetFileURL(), "a.swf");
    EXPECT_TRUE(ResourceKey() == ResourceKey());

    // Declared before the keys so that it outlives them: the last key to go destroys the movie
    // data, whose destructor still writes here.
    std::atomic<int> destroyed{0};
    TestResource* data = new TestResource(FileKey("d.swf"), &destroyed);
    Ptr<BindStates> states, same, other;
    states.Adopt(new BindStates());
    // A copy is another BindStates object holding the same states, so a key made with it must
    // equal the original's. A comparison of the two object addresses would fail.
    same.Adopt(new BindStates(*states));
    Ptr<StateBagImpl> bag;
    bag.Adopt(new StateBagImpl());
    Ptr<ImageCreator> creator;
    creator.Adopt(new ImageCreator());
    // This image creator is what makes other differ from states, which was built without a bag.
    bag->SetState(State_ImageCreator, creator.GetPtr());
    other.Adopt(new BindStates(bag.GetPtr()));
    const ResourceKey a = ResourceKey::CreateDefinitionKey(data, states.GetPtr());
    EXPECT_TRUE(a == ResourceKey::CreateDefinitionKey(data, same.GetPtr())); // states compared by identity
    EXPECT_EQ(a.GetHashCode(), ResourceKey::CreateDefinitionKey(data, same.GetPtr()).GetHashCode());
    EXPECT_FALSE(a == ResourceKey::CreateDefinitionKey(data, other.GetPtr()));
    EXPECT_FALSE(a == FileKey("d.swf"));
    EXPECT_EQ(a.GetKeyType(), uint32_t(ResourceKey::KeyType_Definition));
    EXPECT_EQ(a.GetFileURL(), nullptr);
    // Gives back the creation reference. From here on the data lives through the keys alone.
    data->Release();
    EXPECT_EQ(destroyed, 0); // the key holds the movie data
}

// Eight threads ask for one key. The first to bind gets the task of loading, and the others block
// in WaitForResolve or find the resource ready; all must end with the same object.
TEST_F(ResourceTest, OneThreadLoadsTheOthersWait)
{
    Ptr<ResourceLib> lib;
    lib.Adopt(new ResourceLib());
    std::atomic<int> destroyed{0};
    constexpr int Threads = 8;
    std::atomic<int> needsResolve{0};
    // Sized before the threads start, and each thread writes its own element only, so the vector
    // needs no lock.
    std::vector<Resource*> got(Threads, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < Threads; ++i)
        threads.emplace_back(
            [&, i]
            {
                BindHandle handle;
                lib->BindResourceKey(&handle, FileKey("shared.swf"));
                if (handle.NeedsResolve())
                {
                    needsResolve++;
                    // Keeps the slot unresolved for a while, so that other threads arrive during
                    // the load and really have to wait.
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    TestResource* r = new TestResource(FileKey("shared.swf"), &destroyed);
                    handle.ResolveResource(r);
                    got[size_t(i)] = r; // keeps the creation reference
                }
                else
                    got[size_t(i)] = handle.WaitForResolve();
            });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(needsResolve, 1);
    for (Resource* r : got)
        EXPECT_EQ(r, got[0]);
    // One creation reference plus one from each of the seven WaitForResolve calls makes 8. The
    // handles are gone by now, and the library's own entry adds no reference.
    EXPECT_EQ(got[0]->GetRefCount(), Threads);

    Resource* found = lib->GetResource(FileKey("shared.swf"));
    EXPECT_EQ(found, got[0]);
    // GetResource returned a counted reference, a ninth, which must go before the loop below can
    // drop the last of the eight.
    found->Release();
    for (Resource* r : got)
        r->Release();
    EXPECT_EQ(destroyed, 1);
    // The last release removed the entry: the next request loads again.
    BindHandle again;
    EXPECT_EQ(lib->BindResourceKey(&again, FileKey("shared.swf")), BindHandle::State_NeedsResolve);
    // The handle that was told to load must finish its slot one way or the other. After the cancel
    // the key is unknown again, so the lookup gives null.
    again.CancelResource(String("gone"));
    EXPECT_EQ(lib->GetResource(FileKey("shared.swf")), nullptr);
}

TEST_F(ResourceTest, CancelledAndAbandonedSlotsWakeTheirWaiters)
{
    Ptr<ResourceLib> lib;
    lib.Adopt(new ResourceLib());
    // Both rounds use the same URL, so the second one also relies on the first having left no
    // entry behind.
    for (bool abandon : {false, true})
    {
        SCOPED_TRACE(abandon ? "handle dropped" : "cancelled");
        // Held by pointer so that the abandon round can destroy the handle in the middle of the
        // test.
        auto owner = std::make_unique<BindHandle>();
        ASSERT_EQ(lib->BindResourceKey(owner.get(), FileKey("bad.swf")), BindHandle::State_NeedsResolve);
        std::atomic<bool> woke{false};
        std::string text;
        BindHandle handle; // bound here, so it surely waits on the owner's slot
        ASSERT_EQ(lib->BindResourceKey(&handle, FileKey("bad.swf")), BindHandle::State_Waiting);
        std::thread waiter(
            [&]
            {
                EXPECT_EQ(handle.WaitForResolve(), nullptr);
                EXPECT_EQ(handle.GetState(), BindHandle::State_Error);
                text = handle.GetErrorMessage().ToCStr();
                woke = true;
            });
        // Gives the waiter time to block. Seeing woke still false shows that nothing but the
        // owner's action below releases it.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_FALSE(woke);
        if (abandon)
            owner.reset();
        else
            owner->CancelResource(String("Loader failed to open \"bad.swf\""));
        waiter.join();
        // The waiter wrote text before it ended, so reading it after the join needs no lock. A
        // cancel passes on its own message, while a dropped handle yields a standard one with the
        // key's URL.
        EXPECT_EQ(text,
                  abandon ? "Failed to load SWF file \"bad.swf\"" : "Loader failed to open \"bad.swf\"");
        BindHandle next; // a cancelled key loads again
        EXPECT_EQ(lib->BindResourceKey(&next, FileKey("bad.swf")), BindHandle::State_NeedsResolve);
        EXPECT_EQ(next.WaitForResolve(), nullptr); // its holder must resolve it: no waiting for itself
        next.CancelResource(String("done"));
    }
}

TEST_F(ResourceTest, PinningAndLibraryLifetimes)
{
    std::atomic<int> destroyed{0};
    Ptr<ResourceLib> lib;
    lib.Adopt(new ResourceLib());
    // Keeps the weak library usable after the strong one is cleared further down.
    Ptr<ResourceWeakLib> weak(lib->GetWeakLib());
    {
        TestResource* r = new TestResource(FileKey("p.swf"), &destroyed);
        BindHandle handle;
        lib->BindResourceKey(&handle, FileKey("p.swf"));
        handle.ResolveResource(r);
        EXPECT_EQ(r->GetOwnerLib(), weak.GetPtr());
        weak->PinResource(r);
        weak->PinResource(r);           // once only
        EXPECT_EQ(r->GetRefCount(), 3); // creator, slot, pin
        weak->UnpinResource(r);
        EXPECT_EQ(r->GetRefCount(), 2);
        // Pinned again so that clearing the strong library has a pin to release. With the
        // available handle the count is then 4, and it falls to 3.
        weak->PinResource(r);

        BindHandle available;
        EXPECT_EQ(weak->BindResourceKey(&available, FileKey("p.swf")), BindHandle::State_Available);
        EXPECT_EQ(available.GetResource(), r);

        // The strong library goes first: its pins are released, later pins do nothing.
        lib.Clear();
        EXPECT_EQ(r->GetRefCount(), 3); // creator, slot, available handle
        weak->PinResource(r);
        EXPECT_EQ(r->GetRefCount(), 3);
        // The pin is already gone, so this must not take a reference away a second time.
        weak->UnpinResource(r);
        // The creator's reference goes here, leaving the slot and the available handle, which end
        // with this block.
        r->Release();
    }
    EXPECT_EQ(destroyed, 1); // the slot and the handle let go of it

    // A registered resource keeps its weak library: the library outlives every other holder and
    // goes with the resource's last release, which first removes the resource from it.
    TestResource* survivor = new TestResource(FileKey("s.swf"), &destroyed);
    {
        BindHandle h;
        weak->BindResourceKey(&h, FileKey("s.swf"));
        h.ResolveResource(survivor);
    }
    // The slot's reference ended with the handle, so the creation reference and this one make 2.
    // GetResource below adds a third, and the three releases match them.
    survivor->AddRef();
    // A raw pointer, because after weak is cleared only the survivor keeps the library alive. It
    // must not be used after the survivor's last release.
    ResourceWeakLib* survivorLib = weak.GetPtr();
    weak.Clear();
    EXPECT_EQ(survivor->GetOwnerLib(), survivorLib);
    EXPECT_EQ(survivorLib->GetResource(FileKey("s.swf")), survivor);
    survivor->Release(); // the reference GetResource added
    survivor->Release();
    survivor->Release();
    EXPECT_EQ(destroyed, 2);
}

// A resource's last release on one thread races the release of its weak library's other holders on
// another; neither may touch the library after the other freed it.
TEST_F(ResourceTest, LastReleasesOfResourceAndLibraryOnTwoThreads)
{
    std::atomic<int> destroyed{0};
    for (int round = 0; round < 200; ++round)
    {
        Ptr<ResourceWeakLib> weak;
        weak.Adopt(new ResourceWeakLib(nullptr));
        TestResource* r = new TestResource(FileKey("race.swf"), &destroyed);
        {
            BindHandle h;
            weak->BindResourceKey(&h, FileKey("race.swf"));
            h.ResolveResource(r);
        }
        std::atomic<bool> go{false};
        std::thread other(
            [&]
            {
                // Spinning on the flag, without blocking, lets both releases start close together.
                // Between setting go and the join the main thread must not touch weak.
                while (!go.load())
                {
                }
                weak.Clear();
            });
        go = true;
        r->Release();
        other.join();
    }
    // One destruction per round: fewer would mean a leaked resource, more a double release.
    EXPECT_EQ(destroyed, 200);
}

} // namespace
