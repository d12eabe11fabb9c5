// Fuzzed text through parseXML (with its idMap), toString, and parseXML of what toString wrote: no
// read past the text, the stack left as found, and a document written again from its own text
// comes out the same but for its attribute order. The first byte picks the SWF version and whether
// ignoreWhite is set.
#include "tests/fx/as2/support/XMLRig.h"
#include "tests/fx/fuzz/FuzzHeap.h"

#include <cstdlib>
#include <cstring>
#include <string>

using namespace LsTest::AS2;
using AS2Value = Lodestone::Fx::AS2::Value;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    LsFuzz::StartHeap();
    static XMLRig* rigs[2] = {};
    if (size == 0) return 0;
    const uint8_t mode = data[0];
    XMLRig*& rig = rigs[mode & 1];
    if (!rig)
    {
        rig = new XMLRig;
        if (!rig->Start(mode & 1 ? 7 : 6)) std::abort();
    }
    ScriptEnvironment* env = rig->Env;
    const int top = env->GetStack().GetTopIndex();
    {
        const AS2Value text(env->CreateStringN(reinterpret_cast<const char*>(data + 1), size - 1));
        const AS2Value doc = rig->New("XML");
        if (mode & 2) rig->Set(doc, "ignoreWhite", AS2Value(true));
        rig->Call(doc, "parseXML", {text});
        rig->Get(rig->Get(doc, "idMap"), "a");
        const AS2Value written = rig->Call(doc, "toString");
        rig->Call(doc, "parseXML", {written});
        const ASString first = written.ToString(env);
        const bool hasNul = std::strlen(first.ToCStr()) != first.GetSize();
        const std::string second = rig->ToText(doc);
        rig->Call(doc, "parseXML", {rig->S(second.c_str())});
        // Written text parses back to itself but for the order of attributes (that of the member
        // table), except where a NUL inside a text ends what the parser sees, or an element name
        // that starts with ':' (an empty prefix) loses that colon.
        if (!hasNul && !std::strstr(first.ToCStr(), "<:") && rig->ToText(doc).size() != second.size())
            std::abort();
    }
    rig->Rig.TheLog->Entries.clear();
    if (env->GetStack().GetTopIndex() != top) std::abort();
    rig->Rig.Gc.Collect(nullptr);
    return 0;
}
