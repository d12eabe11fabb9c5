// Fuzzed CSS text through the StyleSheet class as a script drives it: parseCSS, then for every name
// getStyleNames lists, getStyle, transform, setStyle with the style read back, and removal. Every
// listed name must find its style, the list must match the table, and no call may move the stack.
#include "fx/as2/ArrayObject.h"
#include "fx/as2/StyleSheetObject.h"
#include "tests/fx/as2/support/XMLRig.h"
#include "tests/fx/fuzz/FuzzHeap.h"

#include <cstdlib>
#include <vector>

namespace LsTest::AS2
{
namespace
{

void Run(XMLRig* rig, const uint8_t* data, size_t size)
{
    ScriptEnvironment* env = rig->Env;
    const int top = env->GetStack().GetTopIndex();
    {
        const Value sheet = rig->New("StyleSheet");
        auto* object = static_cast<StyleSheetObject*>(sheet.ToObject(env));
        if (!object || object->GetObjectType() != ObjectType_StyleSheet) std::abort();
        const Value text(env->CreateStringN(reinterpret_cast<const char*>(data), size));
        (void)rig->Call(sheet, "parseCSS", {text});

        const Value listed = rig->Call(sheet, "getStyleNames");
        auto* array = static_cast<ArrayObject*>(listed.ToObject(env));
        if (!array || array->GetObjectType() != ObjectType_Array) std::abort();
        if (array->GetSize() != object->GetStyleSheet()->GetStyleCount()) std::abort();
        std::vector<Value> names;
        for (uint64_t i = 0; i < array->GetSize(); ++i)
            names.push_back(*array->GetElement(i));

        for (const Value& name : names)
        {
            const Value style = rig->Call(sheet, "getStyle", {name});
            if (!style.ToObject(env)) std::abort();
            (void)rig->Call(sheet, "transform", {style});
            (void)rig->Call(sheet, "setStyle", {name, style});
            (void)rig->Call(sheet, "getStyle", {name});
        }
        for (const Value& name : names)
            (void)rig->Call(sheet, "setStyle", {name});
        (void)rig->Call(sheet, "clear");
    }
    if (env->GetStack().GetTopIndex() != top) std::abort();
}

} // namespace
} // namespace LsTest::AS2

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    LsFuzz::StartHeap();
    static LsTest::AS2::XMLRig* rig = nullptr;
    if (!rig)
    {
        rig = new LsTest::AS2::XMLRig;
        if (!rig->Start()) std::abort();
    }
    LsTest::AS2::Run(rig, data, size);
    rig->Rig.TheLog->Entries.clear();
    rig->Rig.Gc.Collect(nullptr);
    return 0;
}
