/*
 * Checks the ActionScript 3 support object from outside: the memory contexts, movies and character
 * instances it makes, and the policy that moves a context's heap limit. The tests follow one
 * chain: a support makes a context, and the context gives the heap, collector and limit handler,
 * or the movie built on it. The limit tests set the handler's fields by hand and then trigger one
 * decision, so each outcome has a single cause. The last test lets real allocations reach the
 * limit and measures how much tracing that costs.
 */
#include "fx/as3/AS3SupportImpl.h"

#include "fx/as3/AvmTextFieldObj.h"
#include "fx/as3/MovieRoot.h"
#include "fx/as3/vm/RefCountCollector.h"
#include "fx/core/MovieImpl.h"
#include "fx/load/MovieDef.h"
#include "fx/load/TagLoaders.h"
#include "fx/text/TextEditor.h"
#include "tests/fx/as3/support/TestNode.h"
#include "tests/kernel/KernelFixture.h"

#include <gtest/gtest.h>

using namespace Lodestone;
using namespace Lodestone::Fx;
using namespace Lodestone::Fx::AS3;

namespace
{

class AS3SupportImplTest : public LsTest::KernelFixture
{
};

} // namespace

TEST_F(AS3SupportImplTest, MakesMoviesWithARootAndRegistersTheScriptTags)
{
    Ptr<AS3SupportImpl> support;
    support.Adopt(new AS3SupportImpl);
    // Asked right after construction, with no other call made on the support.
    for (uint32_t code : {72u, 76u, 82u})
        EXPECT_TRUE(HasTagLoader(code)) << code;
    MemoryParams params;
    params.CollectorSettings[0] = 77; // root threshold
    Ptr<MemoryContext> context;
    context.Adopt(support->CreateMemoryContext("Support test", params, false));
    ASSERT_TRUE(context);
    auto* impl = static_cast<MemoryContextImpl*>(context.GetPtr());
    // The setting has to travel from the parameters through the context to its collector; 77 is
    // set above only to be recognised here.
    EXPECT_EQ(impl->GetCollector()->GetPresetRootCount(), 77u);
    EXPECT_EQ(impl->GetHeap()->GetDesc().Limit, 0x20000u) << "the initial dynamic limit";
    Movie* movie = support->CreateMovie(context.GetPtr());
    ASSERT_NE(movie, nullptr);
    EXPECT_NE(dynamic_cast<MovieRoot*>(movie->ScriptRoot.GetPtr()), nullptr);
    EXPECT_EQ(movie->GetAVMVersion(), 2);
    // Types without a display object of their own make nothing.
    CharacterCreateRecord none;
    for (uint32_t type : {2u, 10u, 255u})
        EXPECT_EQ(support->CreateCharacterInstance(static_cast<MovieImpl*>(movie), none, nullptr, 1, type),
                  nullptr);
    // CreateMovie returned a raw pointer whose reference belongs to the test. It is dropped here,
    // while context still holds the memory context.
    movie->Release();
}

TEST_F(AS3SupportImplTest, EditTextDefinitionsBecomeTextFields)
{
    Ptr<AS3SupportImpl> support;
    support.Adopt(new AS3SupportImpl);
    Ptr<MemoryContext> context;
    context.Adopt(support->CreateMemoryContext("Support test", MemoryParams(), false));
    auto* movie = static_cast<MovieImpl*>(support->CreateMovie(context.GetPtr()));
    ASSERT_NE(movie, nullptr);
    Ptr<EditTextDef> def;
    def.Adopt(new EditTextDef());
    def->SetDynamicFieldDefaults();
    def->InitialText = String("hello");
    CharacterCreateRecord info;
    info.pCharacterDef = def.GetPtr();
    // By the definition's own type, and as asked for.
    for (uint32_t type : {0u, uint32_t(AS3SupportImpl::Type_TextField)})
    {
        // Scoped to one pass, so the field lets go of its reference before the movie is released
        // below.
        Ptr<DisplayObject> object;
        object.Adopt(support->CreateCharacterInstance(movie, info, nullptr, 7, type));
        auto* field = dynamic_cast<AvmTextFieldObj*>(object.GetPtr());
        ASSERT_NE(field, nullptr) << type;
        EXPECT_EQ(field->GetType(), DisplayObjectBase::Type_TextField);
        ASSERT_NE(field->GetBinding(), nullptr);
        // The general binding and the typed accessor have to lead to the same object.
        EXPECT_EQ(field->GetBinding()->ToAvmTextField(), field->GetTextFieldBinding());
        EXPECT_EQ(field->GetCharacterDef(), def.GetPtr());
        // Tab order asks the field as it is now: a script may make a dynamic field an input one.
        AvmTextFieldBinding* binding = field->GetTextFieldBinding();
        ASSERT_NE(field->GetEditor(), nullptr);
        // Going there and back catches an answer that was cached on the first call, in either
        // direction.
        for (const bool readOnly : {true, false, true})
        {
            auto& flags = field->GetEditor()->Flags;
            // Changes the read-only bit alone and keeps the editor's other flags.
            flags = readOnly ? (flags | Render::Text::TextEditor::Editor_ReadOnly)
                             : (flags & ~Render::Text::TextEditor::Editor_ReadOnly);
            // With argument 2 the answer follows the flag; with 1 it stays true for a read-only
            // field as well.
            EXPECT_EQ(binding->IsFocusEnabled(2), !readOnly) << type << readOnly;
            EXPECT_TRUE(binding->IsFocusEnabled(1)) << type << readOnly;
        }
    }
    // A text field type over another definition makes nothing.
    CharacterCreateRecord empty;
    EXPECT_EQ(support->CreateCharacterInstance(movie, empty, nullptr, 1, AS3SupportImpl::Type_TextField),
              nullptr);
    movie->Release();
}

TEST_F(AS3SupportImplTest, HeapLimitGrowsCollectsOrDefersAndAlwaysGrants)
{
    struct Case
    {
        const char* Name;
        // Zero means no user limit. The value 1 is smaller than any limit the policy could
        // propose, so it forces the path past the user limit.
        uint64_t UserLimit;
        bool Suspended;
        bool Defer;
        bool ExpectRaise;       // the limit rose without a collection
        uint32_t ExpectRequest; // the collector's request afterwards
    };
    const Case cases[] = {
        {"growth below footprint x multiplier raises the limit", 0, false, false, true, 0},
        {"a proposal past the user limit collects first", 1, false, false, false, 0},
        {"while suspended the collection is only requested", 1, true, false, false, 0x0A},
        {"deferred: requested for the next frame", 1, false, true, false, 0x0A},
    };
    Ptr<AS3SupportImpl> support;
    support.Adopt(new AS3SupportImpl);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        Ptr<MemoryContext> context;
        context.Adopt(support->CreateMemoryContext("Limit test", MemoryParams(), false));
        ASSERT_TRUE(context);
        auto* impl = static_cast<MemoryContextImpl*>(context.GetPtr());
        MemoryHeap* heap = impl->GetHeap();
        HeapLimit& limit = impl->LimitHandler;
        RefCountCollector* collector = impl->GetCollector();
        if (c.Suspended) collector->Suspend();
        limit.UserLimit = c.UserLimit;
        limit.DeferCollection = c.Defer ? 1 : 0;
        // Puts growth since the last collection at zero, which is below any multiple of the
        // footprint. What separates the cases is then the user limit, the suspension and the
        // deferral.
        limit.LastCollectFootprint = heap->GetFootprint(); // nothing grown since
        const uint32_t collections = collector->GetCollectionCount();
        const uint64_t before = heap->GetDesc().Limit;
        // Called directly with a small request of 100 bytes, so the decision is seen apart from a
        // real allocation. It reports true in all four cases.
        EXPECT_TRUE(limit.OnLimitReached(heap, 100));
        if (c.ExpectRaise)
        {
            EXPECT_GT(heap->GetDesc().Limit, before);
        }
        // A collection that ran at once leaves no request behind; one that was held back has to
        // leave one.
        EXPECT_EQ(collector->GetScheduledRequest(), c.ExpectRequest);
        const bool collected = collector->GetCollectionCount() != collections;
        // Only the second case collects here: the first raises the limit instead, the third is
        // suspended and the fourth is deferred.
        EXPECT_EQ(collected, !c.ExpectRaise && !c.Suspended && !c.Defer);
        if (c.Suspended) collector->Resume();
        // Every allocation is granted whatever the policy decided.
        void* p = heap->Alloc(0x40000);
        EXPECT_NE(p, nullptr);
        Memory::Free(p);
    }
}

TEST_F(AS3SupportImplTest, ReleasedMemoryLowersTheLimitWhileItStaysAboveTheUserLimit)
{
    struct Case
    {
        const char* Name;
        // All bits set is a marker, replaced below by the raised limit, which is not known until
        // the block has been allocated.
        uint64_t UserLimit;
        bool Lowers;
    };
    const Case cases[] = {
        {"no user limit", 0, true},
        {"a user limit below the raised limit", 0x1000, true},
        {"a user limit at the raised limit", ~uint64_t(0), false},
    };
    Ptr<AS3SupportImpl> support;
    support.Adopt(new AS3SupportImpl);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        Ptr<MemoryContext> context;
        context.Adopt(support->CreateMemoryContext("Release test", MemoryParams(), false));
        ASSERT_TRUE(context);
        auto* impl = static_cast<MemoryContextImpl*>(context.GetPtr());
        MemoryHeap* heap = impl->GetHeap();
        void* block = heap->Alloc(0x40000);
        ASSERT_NE(block, nullptr);
        const std::size_t footprint = heap->GetFootprint();
        // As if the policy had raised the limit for the block.
        HeapLimit& limit = impl->LimitHandler;
        heap->SetLimit(footprint + 0x10000);
        // Read back from the heap, so the handler starts from the value the heap really holds.
        limit.CurrentLimit = heap->GetDesc().Limit;
        limit.UserLimit = c.UserLimit == ~uint64_t(0) ? limit.CurrentLimit : c.UserLimit;
        const uint64_t raised = limit.CurrentLimit;
        Memory::Free(block);
        const uint64_t released = footprint - heap->GetFootprint();
        // The block has to leave the footprint at once, at least 0x40000 bytes of it; otherwise
        // there would be no release for the handler to react to.
        ASSERT_GT(released, 0x40000u - 1);
        if (c.Lowers)
        {
            // With a footprint F, a limit of F + 0x10000 and 0x40000 bytes released, the new limit
            // is F - 0x30000. The footprint is then F - 0x40000, so the headroom of 0x10000 is
            // kept, and the limit stays above the user limit of 0x1000.
            EXPECT_EQ(limit.CurrentLimit, raised - released);
            EXPECT_EQ(heap->GetDesc().Limit, raised - released) << "the heap follows the handler";
        }
        else
        {
            // The user limit equals the raised limit, so any lowering would go below it.
            EXPECT_EQ(limit.CurrentLimit, raised);
            EXPECT_EQ(heap->GetDesc().Limit, raised);
        }
    }
}

TEST_F(AS3SupportImplTest, CollectionsAtTheHeapLimitDoNotRetraceAGrowingStructureWithoutEnd)
{
    // A list that grows one node at a time and is buffered as a root after each step, as a script's
    // array is after every push: each collection the heap limit runs traces all of it. The work of
    // all of them is compared with the last one's, which traced the list about whole: collecting at
    // every quarter of growth makes that over 2.5 times, pacing by what survived about 1.7 times.
    struct Work
    {
        uint64_t All = 0, Last = 0;
    };
    // Builds a list of n nodes in a context of its own, so the scan counter starts fresh for each
    // length.
    auto work = [](uint32_t n)
    {
        Ptr<AS3SupportImpl> support;
        support.Adopt(new AS3SupportImpl);
        Ptr<MemoryContext> context;
        context.Adopt(support->CreateMemoryContext("Growth test", MemoryParams(), false));
        auto* impl = static_cast<MemoryContextImpl*>(context.GetPtr());
        MemoryHeap* heap = impl->GetHeap();
        RefCountCollector* collector = impl->GetCollector();
        auto* list = new (heap) LsTest::TestNode(collector, 0);
        Work w;
        for (uint32_t i = 1; i <= n; ++i)
        {
            // The new node goes in at the front. It takes over the old first node before the
            // list's link is replaced, or the rest of the chain would lose its last reference.
            // Release then gives up the creating reference and leaves the list's link as owner.
            auto* node = new (heap) LsTest::TestNode(collector, int(i));
            node->Link(0, list->Children[0].GetPtr());
            list->Link(0, node);
            node->Release();
            list->AddRef();
            list->Release();
            // The total moves only when something was traced during this step, so the difference
            // is that step's work, and Last ends as the work of the latest one.
            if (const uint64_t all = collector->GetScannedTotal(); all != w.All)
            {
                w.Last = all - w.All;
                w.All = all;
            }
        }
        // The n nodes and the list head.
        EXPECT_EQ(collector->GetObjectsMade(), uint64_t(n) + 1);
        list->Release();
        return w;
    };
    for (uint32_t n : {20000u, 80000u})
    {
        SCOPED_TRACE(n);
        const Work w = work(n);
        EXPECT_GT(w.Last, uint64_t(n) / 4) << "the limit collected while the list grew";
        // All < 2.1 x Last in whole numbers, a bound between the two ratios named above. If the
        // last collection scanned 20000 objects, all of them together must stay under 42000.
        EXPECT_LT(w.All * 10, w.Last * 21);
    }
}
