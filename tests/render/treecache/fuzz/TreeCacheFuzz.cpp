// Bytes decoded into edits of a render tree (containers, test leaves, moves, removals, masks, NaN
// and huge matrices, colour, visibility, blend modes, cached filters, 3-D matrices and projections,
// viewports, renderer options, leaves of mergeable and unmergeable kinds), captured and taken by the
// tree cache with its update pass and drawing; after every capture the cache must mirror the snapshot
// (structure, visibility, world matrices and culled flags), merged chains
// must keep overlapping leaves in tree order and effect begins and ends must nest.
#include "kernel/SysAlloc.h"
#include "kernel/System.h"
#include "render/Filters.h"
#include "render/tree/TreeNode.h"
#include "tests/render/support/DrawOrderCheck.h"
#include "tests/render/support/TreeCacheTestHAL.h"
#include "tests/render/support/UncachedFilterSet.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Render;

namespace
{

// Reads the input as a little program of up to 300 edits, four bytes each: an operation, a node
// pick and two operands. Reader yields zeros once the bytes run out, so a cut-off last edit still
// runs. Run keeps every node it may pick in one list, with the root at index 0, and sends the tree
// through capture, handover and display before Check looks at it. A failed check aborts the
// process, which is how the fuzzer learns of it.
struct Reader
{
    const uint8_t* p;
    size_t n;
    uint8_t Byte()
    {
        if (!n) return 0;
        --n;
        return *p++;
    }
};

// Half of the byte values give special numbers, the rest multiples of 4 from -496 to 508. For
// example 132 leaves remainder 4 and gives (132 - 128) * 4 = 16, while 8 gives NaN.
float Value(uint8_t b)
{
    switch (b % 8)
    {
    case 0:
        return NAN;
    case 1:
        return 1e30f;
    case 2:
        return -INFINITY;
    case 3:
        return 0.0f;
    default:
        return float(int(b) - 128) * 4.0f;
    }
}

void Fail(const char* what, const std::string& why)
{
    std::fprintf(stderr, "%s: %s\n", what, why.c_str());
    std::abort();
}

void Check(TreeRoot* root)
{
    const std::string why = LsTest::CheckMirror(root);
    if (!why.empty()) Fail("mirror", why);
    auto* cache = static_cast<TreeCacheRoot*>(LsTest::CacheOf(root));
    // Draw order and nesting can be judged only on a built range; without a cache or a built range
    // the mirror check alone counts.
    if (!cache || cache->Range.Count == RenderEntryRange::NotBuilt) return;
    const LsTest::DrawOrderResult order = LsTest::CheckDrawOrder(cache, 1);
    if (!order.Error.empty()) Fail("order", order.Error);
    const std::string nesting = LsTest::CheckEffectNesting(cache->Range);
    if (!nesting.empty()) Fail("nesting", nesting);
}

void Run(Reader& in)
{
    Ptr<LsTest::TreeCacheTestHAL> hal;
    hal.Adopt(new LsTest::TreeCacheTestHAL);
    // On the heap, so that it can be deleted at a chosen point while the HAL, released at the end
    // of the function, still exists.
    auto* ctx = new ContextImpl::Context;
    TreeRoot* root = ctx->CreateTreeRoot();
    root->SetViewport(Viewport(200, 200, 0, 0, 200, 200));
    ContextImpl::DisplayHandle<TreeRoot> handle(root);
    std::vector<TreeNode*> nodes{root}; // the test's references; root first
    Ptr<FilterSet> cached;
    cached.Adopt(new FilterSet);
    cached->SetCacheAsBitmap(true);
    const Ptr<FilterSet> plain = LsTest::MakeUncachedFilterSet();
    const uint32_t kindFlags[] = {0, 0x2000, 0x6000, 0xA000};

    auto isAncestor = [](const TreeNode* a, const TreeNode* n)
    {
        for (; n; n = n->GetParent())
            if (n == a) return true;
        return false;
    };
    auto isMask = [](const TreeNode* n) { return (n->GetReadOnlyData()->Flags & NodeFlag_IsMask) != 0; };
    // Does nothing for the root, which has no parent, nor for masks.
    auto detach = [&](TreeNode* n)
    {
        auto* parent = static_cast<TreeContainer*>(n->GetParent());
        if (!parent || isMask(n)) return;
        for (uint32_t i = 0; i < parent->GetChildCount(); ++i)
            if (parent->GetAt(i) == n)
            {
                parent->Remove(i, 1);
                return;
            }
    };
    // Gives null for shapes and masks, and callers then skip the edit. The cast relies on the list
    // holding only the root, containers and test leaves.
    auto container = [&](uint8_t b) -> TreeContainer*
    {
        TreeNode* n = nodes[b % nodes.size()];
        return n->GetReadOnlyData()->Type == NodeType_Shape || isMask(n) ? nullptr
                                                                         : static_cast<TreeContainer*>(n);
    };

    // One remaining byte is enough to start an edit. A lone last byte 3 asks for a removal, the
    // pick reads 0 and finds the root, and nothing happens.
    for (int op = 0; op < 300 && in.n; ++op)
    {
        const uint8_t code = in.Byte();
        TreeNode* n = nodes[in.Byte() % nodes.size()];
        const uint8_t a = in.Byte(), b = in.Byte();
        switch (code % 12)
        {
        case 0:
            if (TreeContainer* to = container(a); to && nodes.size() < 64)
            {
                TreeContainer* c = ctx->CreateTreeContainer();
                to->Insert(b % (to->GetChildCount() + 1), c);
                nodes.push_back(c);
            }
            break;
        case 1:
            if (TreeContainer* to = container(a); to && nodes.size() < 64)
            {
                TreeNode* leaf = LsTest::MakeTestLeaf(*ctx, 1 + b % 3, kindFlags[a % 4]);
                to->Add(leaf);
                // Width and height run from 0 to 49, so leaves with an empty area occur too.
                LsTest::SetNodeGeometry(leaf, {0, 0, float(b % 50), float(a % 50)},
                                        Matrix2x4::Translation(float(b) - 30, float(a) - 30));
                nodes.push_back(leaf);
            }
            break;
        case 2:
            // All refusals come before detach, and the insert index is taken after it, when the
            // child count may have dropped by one.
            if (TreeContainer* to = container(a); to && n != root && !isMask(n) && !isAncestor(n, to))
            {
                detach(n);
                to->Insert(b % (to->GetChildCount() + 1), n);
            }
            break;
        case 3:
            // The root and at least one other node stay in the list, so a pick by remainder never
            // divides by zero.
            if (n != root && nodes.size() > 2 && !isMask(n))
            {
                detach(n);
                std::erase(nodes, n);
                n->Release();
            }
            break;
        case 4:
            // The first element is replaced only when a is a multiple of 4, so it becomes NaN (a =
            // 8) or a finite value (a = 12 gives -464). Infinity and 1e30 come in through
            // Value(b).
            n->SetMatrix(Matrix2x4(a % 4 ? 1.0f : Value(a), 0, 0, 1, Value(b), float(a)));
            break;
        case 5:
        {
            Cxform& cx = n->GetWritableData(Change_Cxform)->Cx;
            cx.M[0][3] = float(a % 4) * 0.0005f;
            cx.M[1][3] = float(b % 3) / 255.0f;
            break;
        }
        case 6:
            n->SetVisible(a % 3 != 0);
            break;
        case 7:
            // A multiple of 3 in a clears the mask. A new one is not added to nodes, so later
            // edits cannot pick it.
            if (n != root && n->GetReadOnlyData()->Type != NodeType_Shape && !isMask(n))
            {
                TreeNode* mask = a % 3 ? LsTest::MakeTestLeaf(*ctx, 999) : nullptr;
                if (mask)
                    LsTest::SetNodeGeometry(mask, {0, 0, float(b % 80), 40},
                                            Matrix2x4::Translation(Value(a), 0));
                n->SetMaskNode(mask);
                n->SetInvertedMask(b & 1);
                if (mask) mask->Release();
            }
            break;
        case 8:
            // The first argument is 0 when a is a multiple of 8, the third runs from -8 to 7, the
            // fifth from 0 to 255 and the sixth from 151 to 200.
            root->SetViewport(
                Viewport(a % 8 ? 200 : 0, 200, int32_t(a % 16) - 8, 0, b, 200 - a % 50, uint32_t(b & 0x34)));
            break;
        case 9:
            n->SetBlendMode(a % 15);
            // Bit 0 of b enables the filter change, bit 1 chooses between setting and clearing,
            // bit 4 picks the set: 3 sets the cached one, 19 the plain one, 1 clears.
            if (b & 1) n->SetFilters(b & 2 ? (b & 16 ? plain.GetPtr() : cached.GetPtr()) : nullptr);
            if (b & 4) n->DisableBatching(b & 8);
            break;
        case 10:
        {
            Matrix3x4 m;
            m.M[2][3] = Value(a);
            m.M[0][2] = float(b % 3) * 0.1f;
            // Only an odd a sets this matrix, so of the special values just 1e30 and 0 reach it.
            // Projection and view have their own bits in b and can change alone.
            if (a & 1) n->SetMatrix3D(m);
            Matrix4x4 proj;
            proj.M[3][2] = -1;
            proj.M[3][3] = float(b % 2);
            if (b & 4) n->SetProjectionMatrix3D(proj);
            if (b & 8) n->SetViewMatrix3D(Matrix3x4());
            break;
        }
        default:
        {
            ctx->Capture();
            // The handle must move on to the new capture before Display, or the check would not be
            // looking at the latest edits.
            handle.NextCapture(&hal->RenderNotifier);
            hal->Display(root);
            Check(root);
            break;
        }
        }
    }
    // A last round covers edits made after the final capture operation, and gives even an empty
    // input one check.
    ctx->Capture();
    handle.NextCapture(&hal->RenderNotifier);
    hal->Display(root);
    Check(root);

    // The context's shutdown lets go of every cache node still alive, released entries among them.
    for (auto it = nodes.rbegin(); it != nodes.rend(); ++it)
    {
        // Walking backwards leaves the root, at index 0, for last.
        detach(*it);
        (*it)->Release();
    }
    handle.Clear();
    delete ctx;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Both statics are set up on the first input and kept for the whole process; each input then
    // gets a context and HAL of its own.
    static AlignedSysAlloc allocator;
    static bool started = System::Init(&allocator);
    if (!started || size > 4096) return 0;
    Reader in{data, size};
    Run(in);
    return 0;
}
