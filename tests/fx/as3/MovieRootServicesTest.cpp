// The movie root's records beside the display tree: pinned definitions, the loaded movies' definitions,
// the device lists, socket connections and the text allocator.
#include "fx/as3/MovieRoot.h"

#include "fx/as3/AvmStage.h"
#include "fx/as3/SocketConnection.h"
#include "fx/as3/classes/NativeSupport.h"
#include "fx/as3/classes/XMLParser.h"
#include "fx/as3/vm/VM.h"
#include "fx/core/Sprite.h"
#include "fx/text/TextAllocator.h"
#include "tests/fx/as3/ScriptMovieFixture.h"
#include "tests/fx/as3/runner/ScriptBlocks.h"
#include "tests/kernel/ForwardingHeap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;
using namespace Lodestone::Fx::AS3;
namespace AS3 = Lodestone::Fx::AS3;
using LsTest::MovieFrame;
using LsTest::ScriptMovie;

namespace
{

// Every test starts with a one-frame movie whose main class is Main, already opened and played one
// step, so Root() and Def refer to a live movie.
class MovieRootServicesTest : public LsTest::ScriptMovieFixture
{
protected:
    void SetUp() override
    {
        ScriptMovieFixture::SetUp();
        MovieFrame f;
        // The block's class and MainClass below carry the same name, so the movie's main class is
        // the one this block defines.
        f.Blocks.push_back(LsTest::TimelineClassBlock("Main", {}, {}));
        f.MainClass = "Main";
        Bytes = ScriptMovie({f});
        // A fatal failure here leaves SetUp early, and gtest then skips the test body, so no test
        // runs against a movie that did not open.
        ASSERT_TRUE(Open(Bytes));
        Play(1);
    }
    // Another definition of the same bytes, as a loaded movie would bring.
    Ptr<MovieDef> LoadAgain()
    {
        Ptr<MovieDef> def;
        // Adopt takes over the reference the loader hands back without adding one, so clearing the
        // returned Ptr can end the definition.
        def.Adopt(TheLoader->GetLoaderImpl()->CreateMovieFromMemory(
            States.GetPtr(), Bytes.data(), uint32_t(Bytes.size()), Loader::LoadWaitCompletion));
        return def;
    }

    // Kept as a member because LoadAgain reads the same buffer again after SetUp has returned.
    std::vector<uint8_t> Bytes;
};

// Counts its dispatches; the test holds it as the socket object would.
class CountingConnection final : public SocketConnection
{
public:
    explicit CountingConnection(std::vector<int>* order, int id) : Order(order), Id(id) {}
    // The shared vector gets the id, so a test sees both who was dispatched and in which order.
    void DispatchEvents() override { Order->push_back(Id); }

    std::vector<int>* Order;
    int Id;
};

} // namespace

TEST_F(MovieRootServicesTest, DefinitionPinsCountUsesAndEndWithTheirDefinition)
{
    MovieRoot& root = Root();
    // False has two meanings: the definition was not pinned, or uses remain. Only the release that
    // takes the count to zero returns true: below, two adds give 2, the first release leaves 1 and
    // says false, the second leaves 0 and says true.
    EXPECT_FALSE(root.ReleaseDefinitionPin(Def.GetPtr())) << "not pinned";
    EXPECT_TRUE(root.AddDefinitionPin(Def.GetPtr()));
    EXPECT_TRUE(root.AddDefinitionPin(Def.GetPtr()));
    EXPECT_EQ(root.GetDefinitionPinCount(Def.GetPtr()), 2u);
    EXPECT_FALSE(root.ReleaseDefinitionPin(Def.GetPtr()));
    EXPECT_TRUE(root.ReleaseDefinitionPin(Def.GetPtr())) << "the last use";
    EXPECT_EQ(root.GetDefinitionPinCount(Def.GetPtr()), 0u);

    // A pinned definition that goes away leaves the table on its own.
    Ptr<MovieDef> loaded = LoadAgain();
    ASSERT_TRUE(loaded);
    // The raw pointer holds no reference and is only a key for the count lookup. After the Clear
    // below it must not be dereferenced. The pin holds no reference either, or Clear could not end
    // the definition.
    MovieDef* raw = loaded.GetPtr();
    EXPECT_TRUE(root.AddDefinitionPin(raw));
    loaded.Clear();
    EXPECT_EQ(root.GetDefinitionPinCount(raw), 0u);

    // One still pinned when the movie ends: the root stops listening, so the definition's later end
    // does not reach a root that is gone (the sanitizer build sees any such call).
    Ptr<MovieDef> outliving = LoadAgain();
    ASSERT_TRUE(outliving);
    EXPECT_TRUE(root.AddDefinitionPin(outliving.GetPtr()));
    // Close has to come before Clear: the case under test is a definition that ends after the root
    // has gone.
    Close();
    outliving.Clear();
}

TEST_F(MovieRootServicesTest, LoadedMoviesAnswerInLoadOrderUntilOneSaysYes)
{
    MovieRoot& root = Root();
    Object* main = root.GetScriptObjectOf(root.GetAvmStage()->GetRootChild());
    ASSERT_NE(main, nullptr);
    struct Probe
    {
        std::vector<MovieDef*> Asked;
        MovieDef* Yes = nullptr;
    } probe;
    // The lambda captures nothing, so its state travels through the data pointer: Asked records
    // each definition offered, and Yes picks the one to accept.
    auto query = [](Object&, MovieDef* definition, void* data)
    {
        auto* p = static_cast<Probe*>(data);
        p->Asked.push_back(definition);
        return definition == p->Yes;
    };
    // Yes is still null, so no definition matches and the walk runs to its end, having asked only
    // the movie's own definition.
    EXPECT_FALSE(root.FindInLoadedMovies(*main, query, &probe));
    ASSERT_EQ(probe.Asked.size(), 1u);
    EXPECT_EQ(probe.Asked[0], Def.GetPtr());
    probe.Yes = Def.GetPtr();
    EXPECT_TRUE(root.FindInLoadedMovies(*main, query, &probe));
    // A null query is answered with false.
    EXPECT_FALSE(root.FindInLoadedMovies(*main, nullptr, nullptr));
}

TEST_F(MovieRootServicesTest, DeviceListsFindTheNewestLiveObjectAndDropTheDead)
{
    DeviceRegistry& devices = Root().GetDeviceRegistry();
    VM& vm = *Root().GetVM();
    SPtr<Object> first = vm.MakeObject(), second = vm.MakeObject(), gone = vm.MakeObject();
    using Kind = DeviceRegistry::Kind;
    EXPECT_TRUE(devices.Add(Kind::Accelerometer, first.GetPtr(), 1));
    EXPECT_TRUE(devices.Add(Kind::Accelerometer, second.GetPtr(), 2));
    // Adding the same object to a list again still returns true, but makes no second entry: four
    // adds leave a count of 3.
    EXPECT_TRUE(devices.Add(Kind::Accelerometer, second.GetPtr(), 2));
    EXPECT_TRUE(devices.Add(Kind::Accelerometer, gone.GetPtr(), 1));
    EXPECT_EQ(devices.GetCount(Kind::Accelerometer), 3u) << "an object is listed once";
    EXPECT_EQ(devices.FindById(Kind::Accelerometer, 2), second.GetPtr());
    EXPECT_EQ(devices.FindById(Kind::Accelerometer, 1), gone.GetPtr()) << "newest first";
    EXPECT_EQ(devices.FindById(Kind::Geolocation, 1), nullptr) << "lists are apart";

    // The list does not keep its objects alive. Once this last handle is dropped, the collection
    // takes the object, and a search for id 1 falls through to the older entry, first.
    gone = nullptr;
    Root().ForceCollectGarbage(2);
    EXPECT_EQ(devices.FindById(Kind::Accelerometer, 1), first.GetPtr());
    EXPECT_EQ(devices.GetCount(Kind::Accelerometer), 2u) << "the dead entry went on the walk";

    // The entry left has id 2, so a search for id 1 now finds nothing.
    devices.Remove(Kind::Accelerometer, first.GetPtr());
    EXPECT_EQ(devices.FindById(Kind::Accelerometer, 1), nullptr);

    // Extension contexts by id and type; an empty type matches only an empty one.
    const String ext("com.example.pad"), other("com.example.other");
    EXPECT_TRUE(devices.AddExtensionContext(first.GetPtr(), ext, String("")));
    EXPECT_TRUE(devices.AddExtensionContext(second.GetPtr(), ext, String("rumble")));
    EXPECT_EQ(devices.FindExtensionContext(ext, String("rumble")), second.GetPtr());
    // The newer entry has the same id but type "rumble", so the search passes over it and reaches
    // first.
    EXPECT_EQ(devices.FindExtensionContext(ext, String("")), first.GetPtr());
    EXPECT_EQ(devices.FindExtensionContext(other, String("")), nullptr);
    std::vector<Object*> seen;
    devices.ForEach(Kind::ExtensionContext, [&](Object& o) { seen.push_back(&o); });
    // ForEach also goes from newest to oldest, so second comes before first.
    EXPECT_EQ(seen, (std::vector<Object*>{second.GetPtr(), first.GetPtr()}));
    EXPECT_FALSE(devices.Add(Kind::Geolocation, nullptr, 0));
}

TEST_F(MovieRootServicesTest, SocketPassDispatchesHeldConnectionsAndLetsGoOfTheRest)
{
    MovieRoot& root = Root();
    std::vector<int> order;
    Ptr<CountingConnection> a, dropped, b;
    // Adopt takes the reference that new created, so each connection starts at a count of 1 and
    // registering brings it to 2.
    a.Adopt(new CountingConnection(&order, 1));
    dropped.Adopt(new CountingConnection(&order, 2));
    b.Adopt(new CountingConnection(&order, 3));
    for (CountingConnection* c : {a.GetPtr(), dropped.GetPtr(), b.GetPtr()})
        EXPECT_TRUE(root.RegisterSocketConnection(c));
    EXPECT_FALSE(root.RegisterSocketConnection(nullptr));
    dropped.Clear(); // its socket object went: only the list holds it
    // The pass drops a connection that only the list still holds, without dispatching it, so id 2
    // never reaches order.
    root.DoActions();
    EXPECT_EQ(order, (std::vector<int>{1, 3}));
    EXPECT_EQ(root.GetSocketConnectionCount(), 2u);
    // One reference is the test's own Ptr, the other the list's.
    EXPECT_EQ(a->GetRefCount(), 2) << "kept once by the list";
    root.DoActions();
    EXPECT_EQ(order, (std::vector<int>{1, 3, 1, 3}));
    Root().Shutdown();
    EXPECT_EQ(a->GetRefCount(), 1) << "the list lets go at shutdown";
}

// Stands in for the global heap and counts the blocks asked of it.
class CountingGlobalHeap final : public LsTest::ForwardingHeap
{
public:
    // The base stores the current global heap as Inner before the body puts this object in its
    // place, so calls can still be forwarded.
    CountingGlobalHeap() : ForwardingHeap(Memory::pGlobalHeap) { Memory::pGlobalHeap = this; }
    // Puts the former heap back, so the replacement lasts exactly as long as the object's scope.
    ~CountingGlobalHeap() { Memory::pGlobalHeap = Inner; }
    void* Alloc(std::size_t size, std::size_t align, const AllocInfo* info) override
    {
        ++Blocks;
        return Inner->Alloc(size, align, info);
    }
    void* Alloc(std::size_t size, const AllocInfo* info) override
    {
        ++Blocks;
        return Inner->Alloc(size, info);
    }
    MemoryHeap* GetAllocHeap(const void* p) override
    {
        MemoryHeap* heap = Inner->GetAllocHeap(p);
        // Blocks really come from Inner, which would name itself as their heap. Answering with
        // this object keeps the result equal to Memory::pGlobalHeap while the replacement is
        // installed.
        return heap == Inner ? this : heap;
    }
    int Blocks = 0;
};

TEST_F(MovieRootServicesTest, BuiltTextAndTheXMLParserTakeTheMoviesHeap)
{
    VM& vm = *Root().GetVM();
    MemoryHeap* heap = vm.GetHeap();
    // If the two heaps were the same, the checks below could not tell where a block came from.
    ASSERT_NE(heap, Memory::GetGlobalHeap());
    Classes::TextBuilder text(vm);
    ASSERT_TRUE(text.Append("abc", 3));
    EXPECT_EQ(Memory::GetAllocHeap(text.GetData()), heap);
    // Expat's parser and its pools count in the movie's heap: making one takes nothing globally.
    int blocks = -1;
    {
        CountingGlobalHeap global;
        {
            // The inner scope destroys the parser while the counting heap is still installed, so
            // its teardown is counted too.
            XMLParser parser(vm);
        }
        // Copied out because the counter goes away with the heap at the end of this scope.
        blocks = global.Blocks;
    }
    EXPECT_EQ(blocks, 0);
    // And a parse through it still reads a document.
    std::string document = "<a>";
    // The 2000 elements make a document of 32897 characters: 13 fixed ones per element, 6890
    // digits in all, and 7 for the outer tags.
    for (int i = 0; i < 2000; ++i)
        document += "<b c=\"" + std::to_string(i) + "\">t</b>";
    document += "</a>";
    AS3::Value arg = AS3::Value::ConstructString(vm.GetStringManager().CreateStringN(document.data(), document.size()));
    AS3::Value xml;
    (void)vm.ConstructByClassName(vm.GetStringManager().CreateConstString("XML"), vm.GetCurrentAppDomain(), xml, 1,
                                  &arg);
    // The call's own result is discarded, so success is judged by the absence of an exception and
    // by xml holding an object.
    EXPECT_FALSE(vm.IsException());
    EXPECT_TRUE(xml.IsObject());
}

TEST_F(MovieRootServicesTest, TextAllocatorIsMadeOnceInTheMoviesHeap)
{
    auto* context = static_cast<MemoryContextImpl*>(Context.GetPtr());
    // Nothing has asked for the allocator yet: the first GetTextAllocator call creates it and
    // stores it in the context, and later calls return that same one.
    EXPECT_FALSE(context->pTextAllocator);
    Render::Text::TextAllocator* text = Root().GetTextAllocator();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(Root().GetTextAllocator(), text);
    EXPECT_EQ(context->pTextAllocator.GetPtr(), text);
    EXPECT_EQ(text->GetHeap(), context->GetHeap());
    EXPECT_EQ(Memory::GetAllocHeap(text), context->GetHeap());
    // A collection forced by the heap limit runs with the allocator there.
    context->LimitHandler.Collect(context->GetHeap());
    EXPECT_EQ(text->GetTextFormatLimit(), 100u);
}
