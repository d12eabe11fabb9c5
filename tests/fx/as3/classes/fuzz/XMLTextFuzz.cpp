// Arbitrary text through the XML parser and printer: new XML and a list-mode parse of the text,
// toXMLString of what was made, then a parse of that output, which must give an equal tree; then
// a script of tree operations (descendants, attribute, child, copy, normalize, insert, replace,
// delete, ==), one per byte of the text's start, on the parsed element. A copy must equal its
// original.
// Input: one byte of settings bits (ignoreComments, ignoreProcessingInstructions,
// ignoreWhitespace, prettyPrinting, and two bits of prettyIndent), then the text (any bytes).
// Nothing may read out of bounds, overflow the stack, hang, or leave a machine that leaks.
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/XML.h"
#include "fx/as3/classes/XMLParser.h"
#include "fx/as3/vm/TopLevel.h"
#include "fx/as3/vm/VM.h"
#include "tests/fx/as3/support/Machine.h"
#include "tests/fx/fuzz/FuzzHeap.h"

#include <cstdlib>
#include <cstring>
#include <memory>

using namespace Lodestone;
using namespace Lodestone::Fx::AS3;
using Lodestone::Fx::ASString;

namespace
{

void RunScript(VM& vm, instance::XMLElement& root, const uint8_t* ops, size_t count, bool checkCopies)
{
    const StringManager& sm = vm.GetStringManager();
    Namespace& pub = vm.GetPublicNamespace();
    const Value star = Value::ConstructString(sm.CreateConstString("*"));
    Multiname anyChild(nullptr, star);
    Multiname anyAttribute(nullptr, star);
    anyAttribute.SetKind(Multiname::Flag_Attribute);
    for (size_t i = 0; i < count; ++i)
    {
        const uint8_t op = ops[i];
        Value index;
        index.SetInt(op >> 4);
        const Multiname indexName(&pub, index);
        SPtr<instance::XMLList> list = instance::XMLList::Create(vm);
        if (!list) std::abort();
        switch (op % 9)
        {
        case 0:
            root.AppendDescendants(*list, anyChild);
            root.AppendDescendants(*list, anyAttribute);
            break;
        case 1:
            (void)root.AppendMatching(anyAttribute, *list);
            break;
        case 2:
            (void)root.AppendMatching(indexName, *list);
            break;
        case 3:
        case 8:
        {
            SPtr<instance::XML> copy = root.DeepCopy(nullptr);
            if (!copy) break;
            bool same = false;
            if (op % 9 == 8 &&
                !AbstractEqual(same, Value::ConstructObject(&root), Value::ConstructObject(copy.GetPtr())))
                break;
            if (checkCopies && copy->Equals(root) != 1) std::abort();
            break;
        }
        case 4:
            root.Normalize();
            break;
        case 5:
        {
            root.AppendDescendants(*list, anyChild);
            if (list->GetLength() == 0) break;
            SPtr<instance::XML> copy = list->GetItem((op >> 4) % list->GetLength())->DeepCopy(nullptr);
            if (copy) (void)root.InsertChildAt(0, Value::ConstructObject(copy.GetPtr()));
            break;
        }
        case 6:
            (void)root.Replace(indexName, Value::ConstructString(sm.CreateConstString("t")));
            break;
        case 7:
        {
            root.AppendDescendants(*list, anyChild);
            (void)list->DeleteProperty(indexName);
            break;
        }
        }
        if (vm.IsException()) vm.ClearException();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    LsFuzz::StartHeap();
    if (size < 1 || size > (1u << 16)) return 0;
    auto machine = std::make_unique<LsTest::Machine>(Classes::GetCoreClassTable());
    VM& vm = machine->GetVM();
    {
        XMLSettings& settings = Classes::GetXMLSettings(vm);
        settings.IgnoreComments = (data[0] & 1) != 0;
        settings.IgnoreProcessingInstructions = (data[0] & 2) != 0;
        settings.IgnoreWhitespace = (data[0] & 4) != 0;
        settings.PrettyPrinting = (data[0] & 8) != 0;
        settings.PrettyIndent = int32_t((data[0] >> 4) & 3) - 1;
        const StringManager& sm = vm.GetStringManager();
        const Value text =
            Value::ConstructString(sm.CreateStringN(reinterpret_cast<const char*>(data + 1), size - 1));

        Value made;
        Classes::ConstructXML(vm, made, 1, &text);
        const bool parsed = !vm.IsException();
        if (vm.IsException()) vm.ClearException();
        instance::XML* node = Classes::AsXML(made);
        if (!node) std::abort();

        // The list-mode driver takes one node at a time from the position on.
        uint64_t position = 0;
        for (int step = 0; step < 64 && position < size - 1; ++step)
        {
            XMLParser parser(vm);
            const uint64_t before = position;
            const bool ok = parser.Parse(text.AsString(), position, true);
            if (vm.IsException()) vm.ClearException();
            if (position < before || position > size - 1) std::abort();
            if (!ok || position == before) break;
        }

        ASString printed = sm.CreateEmptyString();
        if (!node->MakeXMLString(printed))
        {
            vm.ClearException();
            return 0;
        }
        // A parsed element prints as text that parses back to an equal tree (checked without
        // prefixes, whose output may merge names).
        const Value again = Value::ConstructString(printed);
        Value second;
        Classes::ConstructXML(vm, second, 1, &again);
        const bool reparsed = !vm.IsException();
        if (vm.IsException()) vm.ClearException();
        const bool plainNames = std::memchr(data + 1, ':', size - 1) == nullptr;
        if (parsed && plainNames && node->IsElement() && settings.IgnoreWhitespace &&
            settings.IgnoreComments && settings.IgnoreProcessingInstructions)
        {
            instance::XML* copy = Classes::AsXML(second);
            if (!reparsed || !copy || copy->Equals(*node) != 1) std::abort();
        }
        if (instance::XMLElement* root = node->AsElement())
            RunScript(vm, *root, data + 1, size - 1 < 24 ? size - 1 : 24, plainNames);
    }
    machine.reset();
    return 0;
}
