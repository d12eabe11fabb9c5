// The slot allocator alone: band and slot layout, splitting, closing, eviction under pins and fences,
// merging, and a long random run checked against the layout's invariants.
#include "render/glyph/GlyphSlotAllocator.h"
#include "render/tree/RenderSync.h"
#include "tests/kernel/KernelFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Render;

namespace
{

// A user that gives its pins back when told its glyphs are lost, as the cache does.
class PinUser final : public GlyphCacheUser
{
public:
    explicit PinUser(GlyphSlotAllocator* a) : pAlloc(a) {}
    // Runs during an eviction. Each pin goes back in two steps, the pin record and then the slot's
    // count, mirroring what Pin took.
    void OnGlyphsLost() override
    {
        ++Lost;
        for (GlyphPin* p : Pins)
        {
            // The slot is read before ReleasePin, because afterwards the pin belongs to the
            // allocator again.
            GlyphSlot* s = p->pSlot;
            pAlloc->ReleasePin(p);
            pAlloc->Unpin(s, nullptr);
        }
        Pins.Clear();
    }
    // AddPin supplies the record and the slot's PinCount is raised by hand. When AddPin gives null
    // nothing is counted, so there is nothing to undo later.
    void Pin(GlyphNode* n)
    {
        if (GlyphPin* p = pAlloc->AddPin(n, this))
        {
            Pins.PushBack(p);
            ++n->pSlot->PinCount;
        }
    }
    GlyphSlotAllocator* pAlloc;
    int Lost = 0;
};

// Passes a loss on to the user, whose OnGlyphsLost can then return its pins, and counts the other
// two callbacks so that a test can see whether Allocate reached them.
class Handler final : public GlyphSlotAllocator::Handler
{
public:
    void ProviderLost(GlyphCacheUser* u) override { u->OnGlyphsLost(); }
    void PinCurrentProviders() override { ++PinCalls; }
    void UnpinIdleProviders() override { ++UnpinCalls; }
    int PinCalls = 0, UnpinCalls = 0;
};

// Fences whose passing the test decides.
class TestSync final : public RenderSync
{
public:
    // Fences are numbered from 1 and Passed holds the highest one done: with Passed at 0, fence 1
    // is pending until a wait raises Passed to 1.
    bool IsFencePending(unsigned, uint64_t apiFence, FenceFrame*) override { return apiFence > Passed; }
    bool WaitFence(unsigned, uint64_t apiFence, FenceFrame*) override
    {
        ++Waits;
        // max keeps Passed from falling when an older fence is waited on after a newer one. With
        // CanWait off, a wait succeeds only for a fence that has already passed.
        if (CanWait) Passed = std::max(Passed, apiFence);
        return apiFence <= Passed;
    }
    uint64_t IssueFence(unsigned) override { return ++Issued; }
    uint64_t Issued = 0, Passed = 0;
    int Waits = 0;
    bool CanWait = true;
};

// Made-up addresses that only tell fonts apart within a key. They point at no object, so nothing
// may dereference them.
const GlyphFontHandle* FontA = reinterpret_cast<const GlyphFontHandle*>(uintptr_t(0x1000));
const GlyphFontHandle* FontB = reinterpret_cast<const GlyphFontHandle*>(uintptr_t(0x2000));

// Size is the same in each key, so keys differ only by glyph number and font. Numbers must fit 16
// bits, or the cast would make two of them equal.
RasterGlyphKey Key(unsigned glyph, const GlyphFontHandle* font = FontA)
{
    RasterGlyphKey k;
    k.pFont = font;
    k.Glyph = uint16_t(glyph);
    k.Size = 16 * 16;
    return k;
}

class GlyphSlotAllocatorTest : public LsTest::KernelFixture
{
protected:
    // The defaults give one 256 x 64 texture with room for four bands of 16. A test that passes
    // equal height and band gets a single band, so filling that band fills the cache.
    void Setup(unsigned textures = 1, unsigned w = 256, unsigned h = 64, unsigned band = 16, bool wait = true)
    {
        A->Setup(&H, 0, textures, w, h, band, wait);
    }
    std::vector<GlyphSlot*> Lru() const
    {
        std::vector<GlyphSlot*> v;
        for (GlyphSlot* s = A->GetLruFront(); s; s = s->pLruNext)
            v.push_back(s);
        return v;
    }
    Handler H;
    void SetUp() override
    {
        KernelFixture::SetUp();
        A = std::make_unique<GlyphSlotAllocator>(Memory::GetGlobalHeap());
    }
    void TearDown() override
    {
        // The allocator is destroyed while the base fixture is still up, since it was built on the
        // global heap.
        A.reset();
        KernelFixture::TearDown();
    }
    std::unique_ptr<GlyphSlotAllocator> A;
};

TEST_F(GlyphSlotAllocatorTest, FirstGlyphOpensBandZeroAtXZero)
{
    struct Case
    {
        unsigned W, H;
        unsigned SlotWidth; // a slot as wide as the glyph, or the whole band when less would remain
    } cases[] = {{10, 12, 10}, {130, 16, 256}, {128, 5, 128}};
    // A 130-wide slot would leave 126 of the 256, less than the glyph itself, so the slot takes
    // the whole band. 128 leaves exactly 128, which is not less, so the band is cut.
    for (const Case& c : cases)
    {
        Setup();
        GlyphNode* n = A->Allocate(Key(1), c.W, c.H);
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(n->X, 0);
        EXPECT_EQ(n->Y, 0);
        EXPECT_EQ(n->Width, c.W);
        EXPECT_EQ(n->Height, c.H);
        EXPECT_EQ(n->pSlot->Width, c.SlotWidth) << c.W;
        EXPECT_EQ(A->GetBandsOpened(), 1u);
        EXPECT_EQ(A->Find(Key(1)), n);
    }
}

TEST_F(GlyphSlotAllocatorTest, NarrowGlyphSplitsAnEmptySlotSoWideGlyphsStillFit)
{
    Setup(1, 256, 16, 16);
    // One slot takes the whole band after a wide glyph is evicted: fill it with a 200-wide glyph,
    // evict it, then ask for a narrow one.
    ASSERT_NE(A->Allocate(Key(1), 200, 16), nullptr);
    // The first glyph would leave only 56, so its slot already spans the band, and this glyph
    // fills the rest of it. Both use FontA, so one EvictFont empties the slot.
    ASSERT_NE(A->Allocate(Key(2), 56, 16), nullptr);
    A->EvictFont(FontA);
    A->MergeFreeSlots();
    ASSERT_EQ(A->GetSlotCount(), 1u);
    GlyphNode* narrow = A->Allocate(Key(3, FontB), 20, 10);
    ASSERT_NE(narrow, nullptr);
    EXPECT_EQ(narrow->pSlot->Width, 20);
    EXPECT_EQ(A->GetSlotCount(), 2u);
    // The empty 256-wide slot was cut into 20 and 236, so 230 still fits and starts at X 20.
    GlyphNode* wide = A->Allocate(Key(4, FontB), 230, 16);
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(wide->X, 20);
}

TEST_F(GlyphSlotAllocatorTest, SeventeenFailuresCloseASlotAndEvictionReopensIt)
{
    Setup(1, 64, 16, 16);
    // The glyph covers the full width and 12 of 16 rows. The strip left is 4 high, too low for a
    // 60 x 8 glyph, and the pin below rules out eviction, so each later request fails.
    GlyphNode* n = A->Allocate(Key(1), 64, 12);
    ASSERT_NE(n, nullptr);
    GlyphSlot* s = n->pSlot;
    PinUser user(A.get());
    user.Pin(n);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(A->Allocate(Key(100 + i), 60, 8), nullptr);
    EXPECT_FALSE(s->IsClosed());
    EXPECT_EQ(A->Allocate(Key(200), 60, 8), nullptr);
    EXPECT_TRUE(s->IsClosed());
    EXPECT_EQ(A->GetOpenFront(), nullptr);
    // EvictFont overrides the pin: the user is told, gives it back, and the emptied slot returns
    // to the open list.
    A->EvictFont(FontA);
    EXPECT_FALSE(s->IsClosed());
    EXPECT_EQ(A->GetOpenFront(), s);
    EXPECT_EQ(user.Lost, 1);
}

TEST_F(GlyphSlotAllocatorTest, FenceRuleBothWays)
{
    for (bool wait : {false, true})
    {
        TestSync sync;
        ASSERT_TRUE(sync.BeginFrame());
        Setup(1, 32, 16, 16, wait);
        GlyphNode* n = A->Allocate(Key(1), 32, 16);
        ASSERT_NE(n, nullptr);
        GlyphSlot* s = n->pSlot;
        Fence* f = sync.InsertFence();
        ASSERT_NE(f, nullptr);
        // The count is set by hand, without a pin record or user, so that Unpin has one to give
        // back and leaves the fence on the slot.
        s->PinCount = 1;
        A->Unpin(s, f);
        EXPECT_EQ(s->pFence, f);
        GlyphNode* other = A->Allocate(Key(2), 32, 16);
        // The only slot is unpinned but its fence is still pending. If waiting is allowed, the
        // allocator waits and then evicts the old glyph; if not, it returns null and keeps that
        // glyph.
        if (wait)
        {
            EXPECT_NE(other, nullptr);
            EXPECT_GE(sync.Waits, 1);
            EXPECT_EQ(A->Find(Key(1)), nullptr);
        }
        else
        {
            EXPECT_EQ(other, nullptr);
            EXPECT_EQ(A->Find(Key(1)), n);
        }
        // The slot may still refer to a fence of this round's sync, which is destroyed at the end
        // of the loop body, so the allocator is emptied first.
        A->Clear();
    }
}

TEST_F(GlyphSlotAllocatorTest, PinnedSlotsSurviveAllocateButNotEvictFont)
{
    Setup(1, 32, 16, 16);
    GlyphNode* n = A->Allocate(Key(1), 32, 16);
    PinUser user(A.get());
    user.Pin(n);
    // The pinned slot fills the texture. Allocate calls both handler hooks once, finds the pin
    // still held and gives up without telling the user of a loss.
    EXPECT_EQ(A->Allocate(Key(2), 32, 16), nullptr);
    EXPECT_EQ(H.PinCalls, 1);
    EXPECT_EQ(H.UnpinCalls, 1);
    EXPECT_EQ(A->Find(Key(1)), n);
    EXPECT_EQ(user.Lost, 0);
    A->EvictFont(FontA);
    EXPECT_EQ(user.Lost, 1);
    EXPECT_EQ(A->Find(Key(1)), nullptr);
    EXPECT_NE(A->Allocate(Key(2), 32, 16), nullptr);
}

// A user that keeps its pin when told its glyphs are lost.
class StubbornUser final : public GlyphCacheUser
{
public:
    void OnGlyphsLost() override { ++Lost; }
    int Lost = 0;
};

TEST_F(GlyphSlotAllocatorTest, EvictionEndsWhenALostUserKeepsItsPin)
{
    Setup(1, 32, 16, 16);
    GlyphNode* n = A->Allocate(Key(1), 32, 16);
    StubbornUser user;
    GlyphPin* pin = A->AddPin(n, &user);
    ASSERT_NE(pin, nullptr);
    // Assertion builds stop at the broken promise; others drop the pin and go on.
    bool evicted = false;
    // With NDEBUG the block simply runs here. Otherwise a child process runs it and must die with
    // a message containing this text, so evicted stays false in the parent.
    EXPECT_DEBUG_DEATH(
        {
            A->EvictFont(FontA);
            evicted = true;
            EXPECT_EQ(user.Lost, 1);
            EXPECT_EQ(A->Find(Key(1)), nullptr);
            EXPECT_NE(A->Allocate(Key(2), 32, 16), nullptr);
        },
        "kept its pin");
    // Where the death ran in a child, the pin is still here: the user leaves before the allocator.
    if (!evicted) A->ReleasePin(pin);
}

TEST_F(GlyphSlotAllocatorTest, FindMovesTheSlotToTheLruBack)
{
    Setup(1, 64, 16, 16);
    GlyphNode* a = A->Allocate(Key(1), 32, 16);
    GlyphNode* b = A->Allocate(Key(2), 32, 16);
    ASSERT_NE(a->pSlot, b->pSlot);
    EXPECT_EQ(A->GetLruBack(), b->pSlot);
    // Find is more than a lookup: it marks the slot as used. Before this call a's slot is next to
    // be evicted, after it b's is.
    A->Find(Key(1));
    EXPECT_EQ(A->GetLruBack(), a->pSlot);
    // The glyph used last survives: the next full-band request evicts the other slot first.
    GlyphNode* c = A->Allocate(Key(3), 32, 16);
    ASSERT_NE(c, nullptr);
    EXPECT_NE(A->Find(Key(1)), nullptr);
    EXPECT_EQ(A->Find(Key(2)), nullptr);
}

TEST_F(GlyphSlotAllocatorTest, MergeFreeSlotsJoinsFreeAndSingleGlyphNeighbours)
{
    Setup(1, 64, 16, 16);
    ASSERT_NE(A->Allocate(Key(1), 16, 16), nullptr);
    ASSERT_NE(A->Allocate(Key(2), 16, 16), nullptr);
    ASSERT_NE(A->Allocate(Key(3), 16, 16), nullptr);
    ASSERT_NE(A->Allocate(Key(4), 16, 16), nullptr);
    EXPECT_EQ(A->GetSlotCount(), 4u);
    // Merging discards glyphs: four 16-wide slots with one unpinned glyph each become one empty
    // 64-wide slot, so node pointers taken earlier must not be used after it.
    A->MergeFreeSlots();
    EXPECT_EQ(A->GetSlotCount(), 1u);
    EXPECT_EQ(A->GetGlyphCount(), 0u);
    EXPECT_EQ(A->GetBand(0).pFirstSlot->Width, 64);
}

TEST_F(GlyphSlotAllocatorTest, EvictionMergesNarrowNeighbours)
{
    Setup(1, 64, 16, 16);
    for (unsigned i = 0; i < 4; ++i)
        ASSERT_NE(A->Allocate(Key(i), 16, 16), nullptr);
    // No slot is 40 wide: neighbours merge.
    GlyphNode* n = A->Allocate(Key(10), 40, 16);
    ASSERT_NE(n, nullptr);
    // Two 16-wide neighbours give only 32, so at least three have to join; 48 and 64 both pass.
    EXPECT_GE(n->pSlot->Width, 40);
    EXPECT_EQ(A->Find(Key(10)), n);
}

TEST_F(GlyphSlotAllocatorTest, RequestsThatCanNeverFitEvictNothing)
{
    Setup(1, 64, 32, 16);
    ASSERT_NE(A->Allocate(Key(1), 16, 16), nullptr);
    // 65 is one more than the texture width and 17 one more than the band height, so no eviction
    // could make room. Glyph 1 would be the victim if the size were not ruled out first.
    EXPECT_EQ(A->Allocate(Key(2), 65, 8), nullptr);
    EXPECT_EQ(A->Allocate(Key(3), 8, 17), nullptr);
    EXPECT_NE(A->Find(Key(1)), nullptr);
}

// Every occupied rectangle lies in its slot and band, none overlap, the hash holds exactly the
// occupied nodes it can find, and pinned glyphs are still there.
void CheckInvariants(const GlyphSlotAllocator& a, unsigned texW, const std::set<GlyphNode*>& pinned)
{
    struct R
    {
        unsigned T, X, Y, W, H;
    };
    std::vector<R> rects;
    std::set<const GlyphNode*> reachable;
    std::vector<const GlyphNode*> stack;
    unsigned slots = 0;
    for (unsigned b = 0; b < a.GetBandsOpened(); ++b)
    {
        const GlyphBand& band = a.GetBand(b);
        // x is where the next slot has to start, which rules out gaps and overlaps. At the end, x
        // plus the band's free width must give the texture width.
        unsigned x = 0;
        for (GlyphSlot* s = band.pFirstSlot; s; s = s->pBandNext)
        {
            ++slots;
            ASSERT_EQ(s->X, x) << "slots tile the band";
            x += s->Width;
            // Depth-first walk with an explicit stack. Null children are pushed too and skipped
            // when popped, and the stack is empty again before the next slot.
            stack.push_back(s->pRoot);
            while (!stack.empty())
            {
                const GlyphNode* n = stack.back();
                stack.pop_back();
                if (!n) continue;
                ASSERT_EQ(n->pSlot, s);
                if (n->IsOccupied())
                {
                    reachable.insert(n);
                    ASSERT_GE(n->X, s->X);
                    ASSERT_LE(n->X + n->Width, s->X + s->Width);
                    ASSERT_GE(n->Y, band.Y);
                    ASSERT_LE(n->Y + n->Height, band.Y + band.Height);
                    rects.push_back({band.TextureIndex, n->X, n->Y, n->Width, n->Height});
                }
                stack.push_back(n->pFirst);
                stack.push_back(n->pSecond);
            }
        }
        ASSERT_EQ(x + band.FreeWidth, texW);
    }
    ASSERT_EQ(slots, a.GetSlotCount());
    for (size_t i = 0; i < rects.size(); ++i)
        for (size_t j = i + 1; j < rects.size(); ++j)
        {
            const R &p = rects[i], &q = rects[j];
            // Touching edges count as apart: a rectangle at X 0 with width 16 and one at X 16
            // pass, because 0 + 16 <= 16.
            const bool apart =
                p.T != q.T || p.X + p.W <= q.X || q.X + q.W <= p.X || p.Y + p.H <= q.Y || q.Y + q.H <= p.Y;
            ASSERT_TRUE(apart) << "overlap";
        }
    uint64_t hashed = 0;
    a.ForEachHashed(
        [&](GlyphNode* n)
        {
            ++hashed;
            EXPECT_TRUE(reachable.count(n)) << "a hashed node left its tree";
        });
    ASSERT_EQ(hashed, a.GetGlyphCount());
    for (GlyphNode* n : pinned)
        ASSERT_TRUE(reachable.count(n)) << "a pinned glyph was evicted";
}

TEST_F(GlyphSlotAllocatorTest, RandomStepsKeepTheLayoutSound)
{
    Setup(2, 1024, 1024, 48);
    std::mt19937 rng(90);
    std::vector<PinUser*> users;
    for (int i = 0; i < 4; ++i)
        users.push_back(new PinUser(A.get()));
    std::map<uint32_t, GlyphNode*> placed;
    const GlyphFontHandle* fonts[3] = {FontA, FontB,
                                       reinterpret_cast<const GlyphFontHandle*>(uintptr_t(0x3000))};
    for (int step = 0; step < 100000; ++step)
    {
        // Of a hundred steps, about 55 place a glyph if it is absent, 25 look one up, 10 pin, 9
        // unpin and 1 evicts a whole font, pinned glyphs included.
        const unsigned op = rng() % 100;
        const unsigned glyph = rng() % 6000;
        const GlyphFontHandle* font = fonts[rng() % 3];
        const RasterGlyphKey k = Key(glyph, font);
        if (op < 55)
        {
            // The lookup comes first so that no key is placed twice. Heights go up to 48, exactly
            // the band height.
            if (!A->Find(k)) A->Allocate(k, 1 + rng() % 40, 1 + rng() % 48);
        }
        else if (op < 80)
            A->Find(k);
        else if (op < 90)
        {
            if (GlyphNode* n = A->Find(k)) users[rng() % users.size()]->Pin(n);
        }
        else if (op < 99)
        {
            PinUser* u = users[rng() % users.size()];
            if (u->Pins.GetSize())
            {
                GlyphPin* p = u->Pins[u->Pins.GetSize() - 1];
                GlyphSlot* s = p->pSlot;
                // The entry has to leave the list along with the pin, or a later OnGlyphsLost
                // would release the same pin again.
                u->Pins.RemoveAt(u->Pins.GetSize() - 1);
                A->ReleasePin(p);
                A->Unpin(s, nullptr);
            }
        }
        else
            A->EvictFont(font);
        // Comparing all pairs of rectangles is slow, so the layout is checked 20 times, the last
        // time after the final step.
        if (step % 5000 == 4999)
        {
            std::set<GlyphNode*> pinned;
            for (PinUser* u : users)
                for (GlyphPin* p : u->Pins)
                {
                    // Any occupied node of a pinned slot must stay.
                    for (GlyphNode* n = p->pSlot->pRoot; n; n = n->pFirst)
                        if (n->IsOccupied()) pinned.insert(n);
                }
            CheckInvariants(*A, 1024, pinned);
            // A failed ASSERT returns only from CheckInvariants, so the loop has to ask for itself
            // and stop.
            if (HasFatalFailure()) break;
        }
    }
    // A hundred steps add at most about 55 glyphs and drop one font of three on average, so the
    // count settles in the low hundreds, far below the 18,000 possible keys.
    EXPECT_GT(A->GetGlyphCount(), 100u);
    // Pins still held refer to these users, so the allocator is emptied before they are deleted.
    A->Clear();
    for (PinUser* u : users)
        delete u;
}

} // namespace
