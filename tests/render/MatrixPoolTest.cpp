// The matrix pool: entry sizes and formats, identity defaults, reformats, compaction, handle pages,
// allocation failure, and a long random run checked against a shadow copy.
#include "render/MatrixPool.h"
#include "tests/kernel/KernelFixture.h"
#include "tests/render/RenderTestSupport.h"

#include <cstring>
#include <memory>
#include <random>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Render;

namespace
{

// Drives matrix handles through creation, setters, release and compaction, and reads the values
// back after each step. A handle refers to an entry in the pool whose format bits say which
// optional elements it stores; absent ones read as defaults. Adding an element moves the values to
// a larger entry and leaves the old one as dead bytes, which compaction later reclaims without
// disturbing live handles. The helpers below build recognisable values from a number, so a
// mixed-up entry shows as a wrong value.
class MatrixPoolTest : public LsTest::KernelFixture
{
};

// Never the identity, whatever k is, because of the 0.5 and -0.25. The setters treat the identity
// specially, so tests that expect a stored value or a change of form rely on this.
Matrix2x4 someMatrix(float k)
{
    return Matrix2x4(k, 0.5f, -0.25f, k + 1, 10 * k, -3 * k);
}

// Counts up from k along the rows: some3D(1) has 1, 2, 3, 4 in row 0 and ends with 12. No k gives
// the identity, so setting it makes an entry 3-D.
Matrix3x4 some3D(float k)
{
    Matrix3x4 m;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4; ++j)
            m.M[i][j] = k + float(i * 4 + j);
    return m;
}

// The 0.5 and 0.25 factors keep this from being the identity for any k.
Cxform someCxform(float k)
{
    return Cxform({k, 0.5f, 0.25f, 1}, {k * 2, 1, 2, 3});
}

TEST(MatrixFormat, OffsetTableAndEntrySizes)
{
    struct Case
    {
        unsigned Format;
        std::array<uint8_t, 5> Offsets;
        unsigned Bytes;
    };
    // Offsets are in units of 16 bytes and the last one is the size of all optional elements. For
    // 0x0F that is 10 units, or 160 bytes, on top of the 48-byte base, giving 208. Bit 0x10 adds
    // one more matrix row, hence 224 for 0x1F.
    const Case cases[] = {
        {0x00, {0, 0, 0, 0, 0}, 48}, // a plain 2-D transform: header and two rows
        {0x01, {0, 2, 2, 2, 2}, 80}, {0x08, {0, 0, 0, 0, 4}, 112},  {0x0F, {0, 2, 4, 6, 10}, 208},
        {0x10, {0, 0, 0, 0, 0}, 64}, {0x1F, {0, 2, 4, 6, 10}, 224},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Format);
        // The table covers only the four optional-element bits. The 3-D bit is masked off because
        // it lengthens the part before those elements and leaves their relative offsets alone.
        EXPECT_EQ(MatrixElementOffsets[c.Format & 0xF], c.Offsets);
        EXPECT_EQ(MatrixEntry::UnitsFor(c.Format) * 16, c.Bytes);
    }
}

TEST_F(MatrixPoolTest, NewHandlesAndIdentityDefaults)
{
    MatrixPool pool;
    HMatrix h = pool.CreateMatrix(someMatrix(2));
    EXPECT_EQ(h.GetEntryBytes(), 48u);
    EXPECT_EQ(h.GetRefCount(), 1u);
    EXPECT_EQ(h.GetMatrix2D(), someMatrix(2));
    // Format 0 stores only the main matrix, so these reads must supply defaults. The 3-D read also
    // gives the identity and not a widened copy of the 2-D matrix.
    EXPECT_EQ(h.GetCxform(), Cxform::Identity);
    EXPECT_EQ(h.GetMatrix3D(), Matrix3x4::Identity);
    for (unsigned i = 0; i < 3; ++i)
        EXPECT_EQ(h.GetTextureMatrix(i), Matrix2x4::Identity);

    // All four optional elements are stored, but only the colour transform is given a value. The
    // texture matrices must start as the identity and the user data as zeros.
    HMatrix full = pool.CreateMatrix(someMatrix(3), someCxform(4), 0x0F);
    EXPECT_EQ(full.GetCxform(), someCxform(4));
    EXPECT_EQ(full.GetTextureMatrix(1), Matrix2x4::Identity);
    const float* user = full.GetElement(MatrixElement_UserData);
    for (unsigned i = 0; i < 16; ++i)
        EXPECT_EQ(user[i], 0.0f);

    HMatrix h3 = pool.CreateMatrix3D(some3D(1));
    // CreateMatrix3D sets the 3-D bit itself. The third row takes the entry from 48 to 64 bytes.
    EXPECT_TRUE(h3.Has3D());
    EXPECT_EQ(h3.GetMatrix3D(), some3D(1));
    EXPECT_EQ(h3.GetEntryBytes(), 64u);

    // Copies count; assignment to itself keeps the entry.
    HMatrix copy = h;
    EXPECT_EQ(h.GetRefCount(), 2u);
    copy = copy;
    EXPECT_EQ(h.GetRefCount(), 2u);
    // Assignment drops the reference to the old entry and takes one on the new: h falls from 2 to
    // 1 and full rises from 1 to 2.
    copy = full;
    EXPECT_EQ(h.GetRefCount(), 1u);
    EXPECT_EQ(full.GetRefCount(), 2u);
}

TEST_F(MatrixPoolTest, SettersReformatOnlyWhenAnElementIsAdded)
{
    MatrixPool pool;
    HMatrix h = pool.CreateMatrix(someMatrix(1));
    EXPECT_TRUE(h.SetCxform(Cxform::Identity)); // absent and identity: nothing
    EXPECT_EQ(h.GetFormat(), 0);
    EXPECT_EQ(pool.GetDeadBytes(), 0u);

    // The element has no room in the 48-byte entry, so the values move to an 80-byte one and the
    // old 48 bytes are counted as dead.
    EXPECT_TRUE(h.SetCxform(someCxform(2)));
    EXPECT_EQ(h.GetFormat(), HMatrix_Cxform);
    EXPECT_EQ(h.GetEntryBytes(), 80u);
    EXPECT_EQ(pool.GetDeadBytes(), 48u);
    EXPECT_EQ(h.GetMatrix2D(), someMatrix(1));
    EXPECT_EQ(h.GetCxform(), someCxform(2));

    EXPECT_TRUE(h.SetCxform(Cxform::Identity)); // present: stored
    EXPECT_EQ(h.GetCxform(), Cxform::Identity);
    // Storing into an element that is already present happens in place, so no further bytes die.
    EXPECT_EQ(pool.GetDeadBytes(), 48u);

    // Adding texture matrix 1 keeps the colour transform, and the neighbouring texture matrix 0
    // stays absent.
    EXPECT_TRUE(h.SetTextureMatrix(someMatrix(5), 1));
    EXPECT_EQ(h.GetFormat(), HMatrix_Cxform | HMatrix_Texture1);
    EXPECT_EQ(h.GetTextureMatrix(1), someMatrix(5));
    EXPECT_EQ(h.GetTextureMatrix(0), Matrix2x4::Identity);
    // Only indices 0 to 2 name a texture matrix.
    EXPECT_FALSE(h.SetTextureMatrix(someMatrix(5), 3));

    // User data: null bytes without a block do nothing; texture matrix 2 is its first 32 bytes.
    EXPECT_TRUE(h.SetUserData(nullptr, 64));
    EXPECT_FALSE(h.GetFormat() & HMatrix_UserData);
    const uint8_t bytes[80] = {1, 2, 3, 4, 5};
    EXPECT_TRUE(h.SetUserData(bytes, sizeof bytes)); // clamped to the 64-byte block
    EXPECT_EQ(std::memcmp(h.GetElement(MatrixElement_UserData), bytes, 64), 0);
    EXPECT_TRUE(h.SetTextureMatrix(someMatrix(7), 2));
    EXPECT_EQ(h.GetTextureMatrix(2), someMatrix(7));
    // With a block present, null clears it to zeros. Texture matrix 2 lies in that block, so it
    // now reads as zeros and not as the identity.
    EXPECT_TRUE(h.SetUserData(nullptr, 0));
    EXPECT_EQ(h.GetTextureMatrix(2), Matrix2x4(0, 0, 0, 0, 0, 0));
    EXPECT_EQ(h.GetCxform(), Cxform::Identity);
    EXPECT_EQ(h.GetMatrix2D(), someMatrix(1));
}

TEST_F(MatrixPoolTest, Switching2DAnd3D)
{
    MatrixPool pool;
    HMatrix h = pool.CreateMatrix(someMatrix(1), someCxform(1), HMatrix_Cxform);
    // The identity keeps the 2-D form but is stored.
    EXPECT_TRUE(h.SetMatrix3D(Matrix3x4::Identity));
    EXPECT_FALSE(h.Has3D());
    EXPECT_EQ(h.GetMatrix2D(), Matrix2x4::Identity);

    // A matrix other than the identity turns the entry 3-D, and the colour transform has to
    // survive the move.
    EXPECT_TRUE(h.SetMatrix3D(some3D(2)));
    EXPECT_TRUE(h.Has3D());
    EXPECT_EQ(h.GetMatrix3D(), some3D(2));
    EXPECT_EQ(h.GetCxform(), someCxform(1));

    EXPECT_TRUE(h.SetMatrix2D(Matrix2x4::Identity)); // stays 3-D, reads the 3x4 identity
    EXPECT_TRUE(h.Has3D());
    EXPECT_EQ(h.GetMatrix3D(), Matrix3x4::Identity);

    // Any other 2-D matrix turns the entry back to 2-D. The 3-D read then gives the identity
    // again, not the 2-D rows.
    EXPECT_TRUE(h.SetMatrix2D(someMatrix(4)));
    EXPECT_FALSE(h.Has3D());
    EXPECT_EQ(h.GetMatrix2D(), someMatrix(4));
    EXPECT_EQ(h.GetMatrix3D(), Matrix3x4::Identity);
    EXPECT_EQ(h.GetCxform(), someCxform(1));

    // 2-D to 3-D carries the rows with {0, 0, 1, 0} below.
    HMatrix g = pool.CreateMatrix(someMatrix(3), HMatrix_Texture0);
    EXPECT_TRUE(g.SetTextureMatrix(someMatrix(6), 0));
    // This is not the identity, so the entry gains a row and the texture matrix must be carried
    // along.
    Matrix3x4 m = some3D(0);
    EXPECT_TRUE(g.SetMatrix3D(m));
    EXPECT_EQ(g.GetTextureMatrix(0), someMatrix(6));
}

TEST_F(MatrixPoolTest, NullHandleReadsIdentityAndRefusesSetters)
{
    HMatrix null;
    EXPECT_TRUE(null.IsNull());
    EXPECT_EQ(null.GetMatrix2D(), Matrix2x4::Identity);
    EXPECT_FALSE(null.SetMatrix2D(someMatrix(1)));
    EXPECT_FALSE(null.SetMatrix3D(some3D(1)));
    EXPECT_FALSE(null.SetCxform(someCxform(1)));
    EXPECT_FALSE(null.SetTextureMatrix(someMatrix(1), 0));
    EXPECT_FALSE(null.SetUserData("x", 1));
    // Releasing a copy of a null handle must leave other null handles readable, which the checks
    // below confirm.
    HMatrix copy = null;
    copy.Release();
    EXPECT_EQ(null.GetMatrix2D(), Matrix2x4::Identity);
    EXPECT_EQ(null.GetCxform(), Cxform::Identity);
    EXPECT_EQ(null.GetRefCount(), 0u);
}

TEST_F(MatrixPoolTest, AllocationFailureGivesTheNullHandleAndKeepsOldFormats)
{
    LsTest::RefusingHeap heap(Memory::GetGlobalHeap());
    MatrixPool pool(&heap);
    // Declared last, so the handles are destroyed before the pool, and the pool before the heap it
    // allocates from.
    std::vector<HMatrix> kept;
    // Fill the first page exactly with 48-byte entries so the next reformat needs a page.
    for (unsigned i = 0; i < MatrixPool::PageDataBytes / 48; ++i)
        kept.push_back(pool.CreateMatrix(someMatrix(float(i))));
    heap.Refuse = true;
    HMatrix refused = pool.CreateMatrix(someMatrix(9));
    EXPECT_TRUE(refused.IsNull());
    EXPECT_FALSE(refused.SetMatrix2D(someMatrix(9)));
    // The larger entry cannot be had, so the setter reports failure and the handle keeps its old
    // entry, format and values.
    EXPECT_FALSE(kept[3].SetCxform(someCxform(1)));
    EXPECT_EQ(kept[3].GetFormat(), 0);
    EXPECT_EQ(kept[3].GetMatrix2D(), someMatrix(3));
    EXPECT_FALSE(kept[4].SetMatrix3D(some3D(1)));
    EXPECT_EQ(kept[4].GetMatrix2D(), someMatrix(4));
    // Reading the default needs no allocation, so it works while the heap refuses.
    EXPECT_EQ(HMatrix().GetMatrix2D(), Matrix2x4::Identity);
    heap.Refuse = false;
    // A failed setter leaves the handle usable, and the same call succeeds once memory is
    // available.
    EXPECT_TRUE(kept[3].SetCxform(someCxform(1)));
}

TEST_F(MatrixPoolTest, CompactionKeepsEverySurvivor)
{
    MatrixPool pool;
    std::vector<HMatrix> handles;
    for (int i = 0; i < 2000; ++i)
        handles.push_back(pool.CreateMatrix(someMatrix(float(i))));
    const uint32_t pages = pool.GetPageCount();
    // A page holds 84 entries of 48 bytes, so 2000 entries need 24 pages, rounded up.
    EXPECT_EQ(pages, (2000u + 83) / 84);
    // Release three of four: dead bytes pass 3/32 of the page bytes.
    for (int i = 0; i < 2000; ++i)
        if (i % 4) handles[i].Release();
    // The 1500 released entries come to 72000 bytes, well over the share of the pool at which
    // compaction starts.
    EXPECT_GE(pool.GetDeadBytes(), (pool.GetTotalBytes() * 3) >> 5);
    // Allocations that need a page compact instead of growing, a page at a time.
    const uint32_t dead = pool.GetDeadBytes();
    // The 24 pages have room for 2016 entries, so only 16 of these fit behind the first 2000. The
    // other 184 must use reclaimed space if the page count is to hold.
    for (int i = 0; i < 200; ++i)
        handles.push_back(pool.CreateMatrix(someMatrix(float(5000 + i))));
    EXPECT_EQ(pool.GetPageCount(), pages);
    EXPECT_LT(pool.GetDeadBytes(), dead);
    for (int i = 0; i < 2000; i += 4)
        EXPECT_EQ(handles[i].GetMatrix2D(), someMatrix(float(i))) << i;
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(handles[2000 + i].GetMatrix2D(), someMatrix(float(5000 + i)));
    // A full compaction packs the survivors into the fewest pages.
    pool.Compact();
    EXPECT_EQ(pool.GetDeadBytes(), 0u);
    // 500 old and 200 new survivors make 700 entries: eight pages hold 672, so nine are needed.
    EXPECT_EQ(pool.GetPageCount(), (700u + 83) / 84);
    EXPECT_TRUE(pool.HasSparePage());
    // Entries have moved by now, but a handle must still find its own.
    for (int i = 0; i < 2000; i += 4)
        EXPECT_EQ(handles[i].GetMatrix2D(), someMatrix(float(i))) << i;
}

TEST_F(MatrixPoolTest, LastReleaseOfAHandlePageFreesIt)
{
    MatrixPool pool;
    std::vector<HMatrix> handles;
    // One handle more than a page has slots, so a second handle page is needed.
    for (unsigned i = 0; i < MatrixPool::HandlePageSlots + 1; ++i)
        handles.push_back(pool.CreateMatrix());
    EXPECT_EQ(pool.GetHandlePageCount(), 2u);
    for (unsigned i = 0; i < MatrixPool::HandlePageSlots; ++i)
        handles[i].Release();
    // Emptying one page frees it at once, though the other still has a live handle.
    EXPECT_EQ(pool.GetHandlePageCount(), 1u);
    handles.back().Release();
    EXPECT_EQ(pool.GetHandlePageCount(), 0u);
}

// A million random operations against a shadow of every entry's values.
TEST_F(MatrixPoolTest, RandomOperationsMatchAShadow)
{
    // The expected values of one entry, starting from the same defaults as the pool: identities
    // and zero user data. A 2-D matrix is kept widened in Main. Texture matrix 2 is left out
    // because it overlaps the user data.
    struct State
    {
        bool Is3D = false;
        Matrix3x4 Main;
        Cxform Cx;
        Matrix2x4 Tex[2];
        uint8_t User[64] = {};
    };
    // Handles sharing an entry share one State, so a change made through one is expected through
    // all of them.
    struct Held
    {
        HMatrix H;
        std::shared_ptr<State> S;
    };
    // Elements missing from the format are compared too, so their default reads are checked as
    // well. User data is compared as bytes because random bits may form NaNs, which never compare
    // equal as floats.
    auto check = [](const Held& h)
    {
        const State& s = *h.S;
        ASSERT_EQ(h.H.Has3D(), s.Is3D);
        if (s.Is3D)
            ASSERT_EQ(h.H.GetMatrix3D(), s.Main);
        else
            ASSERT_EQ(h.H.GetMatrix2D(), Matrix2x4(s.Main.M[0], s.Main.M[1]));
        ASSERT_EQ(h.H.GetCxform(), s.Cx);
        ASSERT_EQ(h.H.GetTextureMatrix(0), s.Tex[0]);
        ASSERT_EQ(h.H.GetTextureMatrix(1), s.Tex[1]);
        ASSERT_EQ(std::memcmp(h.H.GetElement(MatrixElement_UserData), s.User, 64), 0);
    };
    MatrixPool pool;
    std::vector<Held> held;
    std::mt19937 rng(7);
    auto rnd = [&](unsigned n) { return unsigned(rng() % n); };
    for (int op = 0; op < 1000000; ++op)
    {
        // With nothing held, the only possible operation is a create. Kind 1 creates below 300
        // handles and releases from there on, which limits growth.
        const unsigned kind = held.empty() ? 0 : rnd(10);
        if (kind == 0 || (kind == 1 && held.size() < 300))
        {
            auto s = std::make_shared<State>();
            const unsigned format = rnd(32);
            if (format & HMatrix_Has3D)
            {
                s->Is3D = true;
                s->Main = some3D(float(op));
                // No colour transform is passed here, so the shadow keeps the identity even when
                // the format has room for one.
                held.push_back({pool.CreateMatrix3D(s->Main, format), s});
            }
            else
            {
                s->Main = Matrix3x4(someMatrix(float(op)));
                // Without the format bit the colour transform passed in is dropped and the
                // identity is read back.
                if (format & HMatrix_Cxform) s->Cx = someCxform(float(op));
                held.push_back({pool.CreateMatrix(someMatrix(float(op)), someCxform(float(op)), format), s});
            }
            continue;
        }
        // These references are good for one operation: the release and share cases may move or
        // destroy what they refer to, so nothing after the switch uses them.
        Held& h = held[rnd(unsigned(held.size()))];
        State& s = *h.S;
        const float k = float(op % 1000);
        switch (kind)
        {
        case 1:
        case 2: // release
            // Overwriting the chosen handle with the last one drops its reference without shifting
            // the vector. If the chosen one is the last, the self-assignment changes nothing and
            // pop_back releases it.
            h = held.back();
            held.pop_back();
            break;
        case 3: // share
            held.push_back(h);
            break;
        case 4:
            ASSERT_TRUE(h.H.SetMatrix2D(someMatrix(k)));
            // Mirrors the pool's rule that only the identity leaves a 3-D entry 3-D.
            if (!s.Is3D || Matrix3x4(someMatrix(k)) != Matrix3x4::Identity) s.Is3D = false;
            s.Main = Matrix3x4(someMatrix(k));
            break;
        case 5:
            ASSERT_TRUE(h.H.SetMatrix3D(some3D(k)));
            s.Is3D = true;
            s.Main = some3D(k);
            break;
        case 6:
            // Half the calls pass the identity, which covers both the stored and the nothing-to-do
            // case.
            ASSERT_TRUE(h.H.SetCxform(rnd(2) ? someCxform(k) : Cxform::Identity));
            s.Cx = h.H.GetCxform();
            break;
        case 7:
        {
            // Index 2 is avoided because it would overwrite the shadowed user data.
            const unsigned t = rnd(2);
            ASSERT_TRUE(h.H.SetTextureMatrix(someMatrix(k), t));
            s.Tex[t] = someMatrix(k);
            break;
        }
        case 8:
        {
            uint8_t bytes[64];
            for (uint8_t& b : bytes)
                b = uint8_t(rng());
            ASSERT_TRUE(h.H.SetUserData(bytes, 64));
            std::memcpy(s.User, bytes, 64);
            break;
        }
        default:
            check(h);
            break;
        }
        if (op % 50000 == 0)
            for (const Held& each : held)
                check(each);
        // A failed ASSERT inside the lambda returns only from the lambda, so the loop has to stop
        // here itself.
        if (HasFatalFailure()) return;
    }
    for (const Held& each : held)
        check(each);
}

} // namespace
