// The XML classes' figures, each against a baseline measured in the same run:
// - parse: new XML of a generated 10 MB document, against expat alone over the same text with empty
//   callbacks (goal: within 4x);
// - print: toXMLString of that document, against its parse (goal: within 2x);
// - equals: Equals of two equal trees of 100,000 nodes against trees of 10,000 (goal: within 12x,
//   so linear; the small case cycles through ten pairs);
// - descendants: x..item over a document of 100,000 nodes against a C++ walk of its node arrays
//   comparing interned names (goal: within 3x), and against the 10,000-node document (goal: within
//   12x, so linear; that case cycles through ten copies, as much memory as the large one);
// - child read: x.a on an element of 1,000 children against a C++ loop over them comparing names
//   (goal: within 5x).
// bench-libs: fx_as3_test_support fx_as3_classes fx_as3_vm fx_load fx_as3_test_support fx port_crt expat
#include "Machine.h"
#include "bench/BenchMain.h"

#include "fx/as3/classes/XML.h"
#include "fx/as3/vm/VM.h"
#include "kernel/MemoryHeap.h"

#include <benchmark/benchmark.h>
#include <expat.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx::AS3;
using Lodestone::Fx::ASString;
namespace Classes = Lodestone::Fx::AS3::Classes;

namespace
{

// Levels of records with attributes, text and nested items, about bytes long.
std::string Document(size_t bytes)
{
    std::string text = "<level name=\"generated\" version=\"3\">";
    uint64_t seed = 73;
    for (size_t i = 0; text.size() < bytes; ++i)
    {
        seed = seed * 6364136223846793005u + 1442695040888963407u;
        text += "<room id=\"" + std::to_string(i) + "\" x=\"" + std::to_string(seed % 1000) + "\" y=\"" +
                std::to_string((seed >> 20) % 1000) + "\"><name>Room &amp; hall " + std::to_string(i) +
                "</name><items>";
        for (int k = 0; k < 3; ++k)
            text += "<item kind=\"" + std::to_string((seed >> (k * 8)) % 7) + "\" count=\"" +
                    std::to_string(k) + "\"/>";
        text += "</items><note>free text &lt;with&gt; marks</note></room>";
    }
    return text + "</level>";
}

const std::string& TenMegabytes()
{
    static const std::string text = Document(10 * 1024 * 1024);
    return text;
}

Value Parse(VM& vm, const std::string& text)
{
    const Value arg = Value::ConstructString(vm.GetStringManager().CreateStringN(text.data(), text.size()));
    Value result;
    Classes::ConstructXML(vm, result, 1, &arg);
    return result;
}

void BM_XMLParse(benchmark::State& state)
{
    LsTest::Machine machine;
    VM& vm = machine.GetVM();
    const std::string& text = TenMegabytes();
    MemoryHeap* heap = vm.GetHeap() ? vm.GetHeap() : Memory::GetGlobalHeap();
    double grown = 0;
    for (auto _ : state)
    {
        const double before = double(heap->GetUsedSpace());
        Value doc = Parse(vm, text);
        if (!Classes::AsXML(doc) || vm.IsException())
        {
            state.SkipWithError("the document did not parse");
            return;
        }
        benchmark::DoNotOptimize(doc);
        state.PauseTiming();
        grown = double(heap->GetUsedSpace()) - before;
        doc = Value();
        vm.GetCollector()->CollectNow(nullptr);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations() * text.size()));
    // The heap space one parse's tree holds: its growth is most of what a parse costs.
    state.counters["treeMB"] = grown / (1024 * 1024);
}
BENCHMARK(BM_XMLParse)->Unit(benchmark::kMillisecond);

void XMLCALL NoStart(void*, const XML_Char*, const XML_Char**) {}
void XMLCALL NoEnd(void*, const XML_Char*) {}
void XMLCALL NoText(void*, const XML_Char*, int) {}

void BM_ExpatAlone(benchmark::State& state)
{
    const std::string& text = TenMegabytes();
    for (auto _ : state)
    {
        XML_Parser parser = XML_ParserCreate(nullptr);
        XML_SetElementHandler(parser, NoStart, NoEnd);
        XML_SetCharacterDataHandler(parser, NoText);
        if (XML_Parse(parser, text.data(), int(text.size()), XML_TRUE) != XML_STATUS_OK)
            state.SkipWithError("expat refused the document");
        XML_ParserFree(parser);
    }
    state.SetBytesProcessed(int64_t(state.iterations() * text.size()));
}
BENCHMARK(BM_ExpatAlone)->Unit(benchmark::kMillisecond);

void BM_XMLToXMLString(benchmark::State& state)
{
    LsTest::Machine machine;
    VM& vm = machine.GetVM();
    const Value doc = Parse(vm, TenMegabytes());
    instance::XML* node = Classes::AsXML(doc);
    if (!node)
    {
        state.SkipWithError("the document did not parse");
        return;
    }
    size_t bytes = 0;
    for (auto _ : state)
    {
        ASString text = vm.GetStringManager().CreateEmptyString();
        if (!node->MakeXMLString(text))
        {
            state.SkipWithError("output failed");
            return;
        }
        bytes = text.GetSize();
    }
    state.counters["outputBytes"] = double(bytes);
}
BENCHMARK(BM_XMLToXMLString)->Unit(benchmark::kMillisecond);

// The smaller case compares pairs of copies in turn, as much memory as the larger one (see
// SearchedNodes below).
void BM_XMLEquals(benchmark::State& state)
{
    LsTest::Machine machine;
    VM& vm = machine.GetVM();
    // Each room is about 9 nodes.
    const std::string text = Document(size_t(state.range(0)) * 310 / 9);
    std::vector<Value> docs;
    std::vector<instance::XML*> trees;
    for (int64_t n = 0; n < 100000; n += state.range(0))
        for (int copy = 0; copy < 2; ++copy)
        {
            docs.push_back(Parse(vm, text));
            trees.push_back(Classes::AsXML(docs.back()));
            if (!trees.back())
            {
                state.SkipWithError("the document did not parse");
                return;
            }
        }
    size_t next = 0;
    for (auto _ : state)
    {
        if (trees[next]->Equals(*trees[next + 1]) != 1) state.SkipWithError("the trees differ");
        next = next + 2 == trees.size() ? 0 : next + 2;
    }
    state.counters["copies"] = double(trees.size() / 2);
    state.SetItemsProcessed(int64_t(state.iterations() * state.range(0)));
}
BENCHMARK(BM_XMLEquals)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Groups of items, other elements and texts nested three deep: about nodes nodes.
std::string ItemDocument(int64_t nodes)
{
    std::string text = "<r>";
    for (int64_t n = 1; n < nodes; n += 8)
        text += "<g><item k=\"1\"><item/></item><x>t</x><h><item>u</item></h></g>";
    return text + "</r>";
}

// Nodes a descendant search's documents hold together: a smaller case searches copies of its
// document in turn, so both sizes read their trees from the same level of the memory hierarchy
// and the 10^4 to 10^5 ratio shows the search's growth, not the 10^4 tree staying in L2.
constexpr int64_t SearchedNodes = 100000;

std::vector<Value> ItemDocuments(VM& vm, int64_t nodes)
{
    std::vector<Value> docs;
    const std::string text = ItemDocument(nodes);
    for (int64_t n = 0; n < SearchedNodes; n += nodes)
        docs.push_back(Parse(vm, text));
    return docs;
}

// The descendant read as the machine runs it: a new list, then the node's GetDescendants.
void BM_XMLDescendants(benchmark::State& state)
{
    LsTest::Machine machine;
    VM& vm = machine.GetVM();
    const std::vector<Value> docs = ItemDocuments(vm, state.range(0));
    std::vector<instance::XML*> roots;
    for (const Value& doc : docs)
        if (instance::XML* x = Classes::AsXML(doc)) roots.push_back(x);
    if (roots.size() != docs.size())
    {
        state.SkipWithError("the document did not parse");
        return;
    }
    const Multiname item(&vm.GetPublicNamespace(),
                         Value::ConstructString(vm.GetStringManager().CreateConstString("item")));
    uint64_t found = 0;
    size_t next = 0;
    for (auto _ : state)
    {
        instance::XML* x = roots[next];
        next = next + 1 == roots.size() ? 0 : next + 1;
        Value list;
        if (!vm.GetXMLSupport().MakeXMLList(list) ||
            !x->GetDescendants(*static_cast<Object*>(list.GetObject()), item))
        {
            state.SkipWithError("the search failed");
            return;
        }
        found = Classes::AsXMLList(list)->GetLength();
    }
    state.counters["found"] = double(found);
    state.counters["copies"] = double(roots.size());
    state.SetItemsProcessed(int64_t(state.iterations() * state.range(0)));
}
BENCHMARK(BM_XMLDescendants)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// The baseline: the node arrays walked with a stack of their own, names compared as interned.
void BM_CWalkDescendants(benchmark::State& state)
{
    LsTest::Machine machine;
    VM& vm = machine.GetVM();
    const std::vector<Value> docs = ItemDocuments(vm, state.range(0));
    std::vector<instance::XMLElement*> roots;
    for (const Value& doc : docs)
        if (instance::XML* x = Classes::AsXML(doc))
            if (instance::XMLElement* e = x->AsElement()) roots.push_back(e);
    if (roots.size() != docs.size())
    {
        state.SkipWithError("the document did not parse");
        return;
    }
    const Lodestone::Fx::ASStringNode* name = vm.GetStringManager().CreateConstString("item").GetNode();
    std::vector<instance::XML*> found;
    std::vector<instance::XMLElement*> stack;
    size_t next = 0;
    for (auto _ : state)
    {
        found.clear();
        stack.assign(1, roots[next]);
        next = next + 1 == roots.size() ? 0 : next + 1;
        while (!stack.empty())
        {
            instance::XMLElement* e = stack.back();
            stack.pop_back();
            const XMLNodeArray& children = e->GetChildren();
            for (uint64_t i = children.GetSize(); i-- > 0;)
                if (instance::XMLElement* c = children[i]->AsElement())
                {
                    if (c->GetText().GetNode() == name) found.push_back(c);
                    stack.push_back(c);
                }
        }
        benchmark::DoNotOptimize(found.data());
    }
    state.counters["found"] = double(found.size());
    state.SetItemsProcessed(int64_t(state.iterations() * state.range(0)));
}
BENCHMARK(BM_CWalkDescendants)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// x.a on an element of 1,000 children, one in three named a.
Value WideElement(VM& vm)
{
    std::string text = "<w>";
    for (int i = 0; i < 1000; ++i)
        text += i % 3 == 0 ? "<a/>" : "<b/>";
    return Parse(vm, text + "</w>");
}

void BM_XMLChildRead(benchmark::State& state)
{
    LsTest::Machine machine;
    VM& vm = machine.GetVM();
    const Value doc = WideElement(vm);
    instance::XML* x = Classes::AsXML(doc);
    if (!x)
    {
        state.SkipWithError("the document did not parse");
        return;
    }
    const Multiname a(&vm.GetPublicNamespace(),
                      Value::ConstructString(vm.GetStringManager().CreateConstString("a")));
    for (auto _ : state)
    {
        Value list;
        if (!x->GetProperty(a, list))
        {
            state.SkipWithError("the read failed");
            return;
        }
        benchmark::DoNotOptimize(list);
    }
}
BENCHMARK(BM_XMLChildRead)->Unit(benchmark::kMicrosecond);

void BM_CLoopChildren(benchmark::State& state)
{
    LsTest::Machine machine;
    VM& vm = machine.GetVM();
    const Value doc = WideElement(vm);
    instance::XMLElement* w = Classes::AsXML(doc) ? Classes::AsXML(doc)->AsElement() : nullptr;
    if (!w)
    {
        state.SkipWithError("the document did not parse");
        return;
    }
    const Lodestone::Fx::ASStringNode* name = vm.GetStringManager().CreateConstString("a").GetNode();
    std::vector<instance::XML*> found;
    for (auto _ : state)
    {
        found.clear();
        for (const SPtr<instance::XML>& c : w->GetChildren())
            if (c->IsElement() && c->GetText().GetNode() == name) found.push_back(c.GetPtr());
        benchmark::DoNotOptimize(found.data());
    }
}
BENCHMARK(BM_CLoopChildren)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    return LsBench::RunOnHeapEngine(argc, argv);
}
