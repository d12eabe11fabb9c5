// The XML classes' figures, each against a baseline measured in the same run:
// - parse: new XML of a generated 10 MB document, against expat alone over the same text with empty
//   callbacks (goal: within 4x);
// - print: toXMLString of that document, against its parse (goal: within 2x);
// - equals: Equals of two equal trees of 100,000 nodes against trees of 10,000 (goal: within 12x,
//   so linear).
// bench-libs: fx_as3_test_support fx_as3_classes fx_as3_vm fx_load fx_as3_test_support fx port_crt expat
#include "Machine.h"
#include "bench/BenchMain.h"

#include "fx/as3/classes/XML.h"
#include "fx/as3/vm/VM.h"

#include <benchmark/benchmark.h>
#include <expat.h>

#include <cstdint>
#include <string>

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
    for (auto _ : state)
    {
        Value doc = Parse(vm, text);
        if (!Classes::AsXML(doc) || vm.IsException())
        {
            state.SkipWithError("the document did not parse");
            return;
        }
        benchmark::DoNotOptimize(doc);
        state.PauseTiming();
        doc = Value();
        vm.GetCollector()->CollectNow(nullptr);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations() * text.size()));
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

void BM_XMLEquals(benchmark::State& state)
{
    LsTest::Machine machine;
    VM& vm = machine.GetVM();
    // Each room is about 9 nodes.
    const std::string text = Document(size_t(state.range(0)) * 310 / 9);
    const Value a = Parse(vm, text);
    const Value b = Parse(vm, text);
    instance::XML* x = Classes::AsXML(a);
    instance::XML* y = Classes::AsXML(b);
    if (!x || !y)
    {
        state.SkipWithError("the document did not parse");
        return;
    }
    for (auto _ : state)
        if (x->Equals(*y) != 1) state.SkipWithError("the trees differ");
    state.SetItemsProcessed(int64_t(state.iterations() * state.range(0)));
}
BENCHMARK(BM_XMLEquals)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return LsBench::RunOnHeapEngine(argc, argv);
}
