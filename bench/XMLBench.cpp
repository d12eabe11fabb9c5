// The XML glue: ParseInto of a 10 MB document (elements, attributes, text, namespaces) against expat
// alone with empty callbacks over the same bytes (goal: ratio <= 3). Freeing the tree is not part of
// ParseInto and runs outside the timed part.
// bench-libs: fx_xml fx_load fx kernel expat
#include "bench/BenchMain.h"

#include "fx/xml/DOMBuilder.h"
#include "fx/xml/ParserExpat.h"

#include <benchmark/benchmark.h>
#include <expat.h>

#include <string>

using namespace Lodestone;
using namespace Lodestone::Fx::XML;

namespace
{

// Splits the cost of building a document tree into layers by parsing the same text three ways:
// expat with empty callbacks, the wrapper with a handler that does nothing, and the full builder.
// The text is generated once and shared, and each benchmark reports bytes processed, so the
// throughputs compare directly. No ratio is computed here; it has to be read from the printed
// times of ParseIntoTree and ExpatAlone.
const std::string& Document()
{
    static const std::string doc = []
    {
        std::string d = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<catalog xmlns:x=\"urn:x\">\n";
        // Stops at the first size of 10485760 bytes or more, so the text runs over by at most part
        // of an item plus the closing tag. Values repeat in cycles: item 1018 has kind k15 and
        // price 18.50.
        for (int i = 0; d.size() < (10u << 20); ++i)
            d += "  <x:item id=\"" + std::to_string(i) + "\" kind=\"k" + std::to_string(i % 17) +
                 "\"><name>Item number " + std::to_string(i) + "</name><price cur=\"EUR\">" +
                 std::to_string(i % 1000) + ".50</price><note>a &amp; b</note></x:item>\n";
        return d + "</catalog>\n";
    }();
    return doc;
}

void ExpatAlone(benchmark::State& state)
{
    const std::string& doc = Document();
    for (auto _ : state)
    {
        // An expat parser that has been given its final buffer cannot parse another document
        // without a reset, so each iteration makes a new one, and its creation and release are
        // timed too.
        XML_Parser p = XML_ParserCreate(nullptr);
        XML_SetElementHandler(p, [](void*, const XML_Char*, const XML_Char**) {}, [](void*, const XML_Char*) {});
        XML_SetCharacterDataHandler(p, [](void*, const XML_Char*, int) {});
        // The whole text goes in as one final buffer; its length must fit an int, which about 10
        // MB does easily.
        benchmark::DoNotOptimize(XML_Parse(p, doc.data(), int(doc.size()), 1));
        XML_ParserFree(p);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc.size()));
}

// The glue alone: every event reaches a handler that does nothing.
class NullHandler final : public ParseEventHandler
{
public:
    void StartDocument() override {}
    void EndDocument() override {}
    void StartElement(const TextView&, const TextView&, const ParseAttribute*, uint64_t) override {}
    void EndElement(const TextView&, const TextView&) override {}
    void DeclareNamespace(const TextView&, const TextView&) override {}
    void Characters(const TextView&) override {}
    void DefaultText(const TextView&) override {}
    void SetLocator(const ParseLocator*) override {}
    void Comment(const TextView&) override {}
    void Error(const TextView&) override {}
    void FatalError(const TextView&) override {}
};

void GlueOnly(benchmark::State& state)
{
    const std::string& doc = Document();
    Ptr<ParserExpat> parser;
    parser.Adopt(new ParserExpat());
    // Lives outside the loop because the parser is handed a pointer to it on every pass.
    NullHandler handler;
    for (auto _ : state)
        benchmark::DoNotOptimize(parser->ParseString(doc.data(), doc.size(), &handler));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc.size()));
}

void ParseIntoTree(benchmark::State& state)
{
    const std::string& doc = Document();
    Ptr<ParserExpat> parser;
    parser.Adopt(new ParserExpat());
    Ptr<Support> support;
    support.Adopt(new Support(parser.GetPtr()));
    Ptr<DOMBuilder> builder;
    // The benchmark's argument, 0 or 1, becomes the builder's flag; parser, support and builder
    // are then reused by all iterations.
    builder.Adopt(new DOMBuilder(support.GetPtr(), state.range(0) != 0));
    for (auto _ : state)
    {
        Ptr<DocumentNode> tree;
        builder->ParseInto(&tree, doc.data(), doc.size(), nullptr);
        benchmark::DoNotOptimize(tree.GetPtr());
        state.PauseTiming();
        // Must happen while the timer is paused: left to the end of the scope, the release would
        // fall into the timed part.
        tree.Clear();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc.size()));
}

BENCHMARK(ExpatAlone)->Unit(benchmark::kMillisecond);
BENCHMARK(GlueOnly)->Unit(benchmark::kMillisecond);
// Registers two runs, one for each value of the builder's flag.
BENCHMARK(ParseIntoTree)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return LsBench::RunWithKernel(argc, argv);
}
