// Fuzzed file bytes through CSSFileLoader: read through a file opener that serves them, then
// decoded (UTF-16 of either byte order after its signature, UTF-8 with or without one) and parsed
// into a StyleSheet object, whose load state must end as loaded or failed.
#include "fx/as2/LoadRequests.h"
#include "fx/as2/StyleSheetObject.h"
#include "kernel/MemoryFile.h"
#include "tests/fx/as2/support/XMLRig.h"
#include "tests/fx/fuzz/FuzzHeap.h"

#include <cstdlib>

using namespace LsTest::AS2;

namespace
{

// Serves the current input under any name.
class InputOpener final : public FileOpener
{
public:
    File* OpenFile(const char* path, int, int) override { return new MemoryFile(path, pData, int(Size)); }
    const uint8_t* pData = nullptr;
    size_t Size = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    LsFuzz::StartHeap();
    static XMLRig* rig = nullptr;
    static InputOpener* opener = nullptr;
    if (!rig)
    {
        rig = new XMLRig;
        if (!rig->Start()) std::abort();
        opener = new InputOpener;
        rig->Rig.TheLoader.SetState(State_FileOpener, opener);
    }
    opener->pData = data;
    opener->Size = size;
    ScriptEnvironment* env = rig->Env;
    const int top = env->GetStack().GetTopIndex();
    {
        auto* sheet = new StyleSheetObject(&rig->Rig.Gc);
        Ptr<LoadStates> states;
        states.Adopt(rig->Rig.Movie->NewLoadStates());
        Ptr<CSSFileLoader> loader;
        loader.Adopt(new CSSFileLoader);
        loader->Load(String("fuzz.css"), states.GetPtr());
        loader->Init(env, sheet);
        if (sheet->State != StyleSheetObject::Load_Done && sheet->State != StyleSheetObject::Load_Failed)
            std::abort();
        sheet->Release();
    }
    if (env->GetStack().GetTopIndex() != top) std::abort();
    rig->Rig.TheLog->Entries.clear();
    rig->Rig.Gc.Collect(nullptr);
    return 0;
}
