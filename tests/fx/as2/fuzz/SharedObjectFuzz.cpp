// Fuzzed store event streams into the shared-object loader, then the size and a flush of what was
// built, through the recording store: no undefined behaviour, no unbounded recursion, the stack left
// as found, and a flush whose pushes and pops balance.
//
// Input: one byte per event (low 3 bits: begin, push object, push array, property, pop object, pop
// array, end; the rest picks a name, modulo their count), a property then a kind byte and a text up to a 0
// byte.
#include "fx/as2/SharedObject.h"
#include "tests/fx/as2/support/RecordingSharedObjectStore.h"
#include "tests/fx/as2/support/ScriptRig.h"
#include "tests/fx/fuzz/FuzzHeap.h"

#include <cstdlib>
#include <iterator>

using namespace LsTest::AS2;

namespace
{

constexpr const char* Names[] = {"a", "b", "0", "1", "data", "__proto__", "length", "", "__resolve"};

struct World
{
    World()
        : Strings(new ASStringManager(Memory::GetGlobalHeap())), Gc(new RefCountCollector),
          Globals(Strings, Gc), Quiet(new Log), Env(&Globals, 7, Quiet), Store(new RecordingSharedObjectStore)
    {
    }
    ASStringManager* Strings;
    RefCountCollector* Gc;
    ScriptGlobals Globals;
    Log* Quiet;
    TestEnvironment Env;
    RecordingSharedObjectStore* Store;
};

std::vector<StoreEvent> Parse(const uint8_t* data, size_t size)
{
    std::vector<StoreEvent> events;
    size_t i = 0;
    while (i < size)
    {
        const uint8_t op = data[i++];
        const unsigned code = op & 7;
        StoreEvent e{
            code == 7 ? StoreEvent::End : StoreEvent::Type(code), Names[(op >> 3) % std::size(Names)], {}};
        if (e.What == StoreEvent::AddProperty)
        {
            e.Kind = i < size ? data[i++] % 9 : 0;
            while (i < size && data[i])
                e.Text += char(data[i++]);
            ++i;
        }
        events.push_back(std::move(e));
    }
    return events;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    LsFuzz::StartHeap();
    static World* world = new World;
    ScriptEnvironment* env = &world->Env;
    const int top = env->GetStack().GetTopIndex();
    world->Store->Stored[":fuzz"] = Parse(data, size);
    {
        auto* so = new SharedObjectObject(world->Gc);
        if (!so->SetNameChecked("fuzz", "")) std::abort();
        if (!LoadSharedObjectData(env, so, world->Store, nullptr)) std::abort();
        (void)GetSharedObjectSize(env, so);
        std::vector<StoreEvent> written;
        Ptr<SharedObjectDataVisitor> out;
        out.Adopt(new RecordingVisitor(&written));
        FlushSharedObject(env, so, out.GetPtr());
        int open = 0;
        for (const StoreEvent& e : written)
        {
            if (e.What == StoreEvent::PushObject || e.What == StoreEvent::PushArray) ++open;
            if (e.What == StoreEvent::PopObject || e.What == StoreEvent::PopArray) --open;
            if (open < 0 || open > int(MaxDataDepth)) std::abort();
        }
        if (open != 0) std::abort();
        so->Release();
    }
    if (env->GetStack().GetTopIndex() != top) std::abort();
    world->Gc->Collect(nullptr);
    return 0;
}
