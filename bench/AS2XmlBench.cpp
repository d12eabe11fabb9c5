// The older engine's XML documents against baselines measured in the same run, over one 1 MB
// document of nested elements with attributes and escaped texts:
// - parseXML (the DOM build, the document's link and its idMap) against the DOM builder alone
//   (goal <= 1.3x);
// - toString of the parsed tree against a plain recursive serializer over the same DOM with the same
//   escaping into a std::string (goal <= 1.2x).
// Compare the pairs as ratios of their per-byte times from one run.
// bench-libs: fx_as2 fx_core_testsupport fx_load_testsupport fx_core fx_load fx_xml fx
#include "bench/BenchMain.h"

#include "fx/xml/DOMBuilder.h"
#include "tests/fx/as2/support/XMLRig.h"

#include <benchmark/benchmark.h>

#include <string>

using namespace LsTest::AS2;

namespace
{

// Everything the benchmarks share: the source text, the script value made from it, the XML object
// and the support objects for the bare builder. When the rig does not start, the constructor
// returns early and Doc is never assigned, which the predicate in main tests for.
struct World
{
    World()
    {
        if (!Rig.Start()) return;
        // Whole items are appended until the text reaches 1,048,576 bytes, so it overshoots by
        // less than one item.
        while (Text.size() < (1u << 20))
        {
            // The length so far serves as the id. It grows with each item, so every id is unique
            // and the idMap gets one entry per item: the first item is "i0" and, being 118 bytes
            // long, makes the second "i118".
            const std::string n = std::to_string(Text.size());
            Text += "<item id=\"i" + n + "\" kind=\"entry &amp; more\"><name>Name " + n +
                    "</name><value unit=\"&quot;px&quot;\">a &lt; b</value><empty/></item>\n";
        }
        // The declaration and root are added after the loop, since ids are taken from the length
        // of the items alone.
        Text = "<?xml version=\"1.0\"?><root>" + Text + "</root>";
        // Made once here, so BM_ParseXML does not time the creation of the script string.
        Source = Rig.S(Text.c_str());
        Doc = Rig.New("XML");
        Support = GetXMLSupport(Rig.Env);
        Context = GetDOMContext(Rig.Env);
    }
    // Declared first and so destroyed last, after the values and pointers obtained through it.
    XMLRig Rig;
    std::string Text;
    Lodestone::Fx::AS2::Value Source;
    Lodestone::Fx::AS2::Value Doc;
    Ptr<XML::Support> Support;
    Ptr<XML::DOMContext> Context;
};

// Null until main's RunWithWorld call has supplied a world. The benchmarks dereference it
// unchecked, so they must not be run any other way.
World* TheWorld = nullptr;

void BM_ParseXML(benchmark::State& state)
{
    World& w = *TheWorld;
    // Each call parses into the same Doc, so from the second iteration on the previous tree is
    // replaced as part of the timed work.
    for (auto _ : state)
        w.Rig.Call(w.Doc, "parseXML", {w.Source});
    state.SetBytesProcessed(int64_t(state.iterations() * w.Text.size()));
}
BENCHMARK(BM_ParseXML)->Unit(benchmark::kMillisecond);

void BM_DOMBuilderAlone(benchmark::State& state)
{
    World& w = *TheWorld;
    for (auto _ : state)
    {
        // Builder and document are new in each iteration and are released at its end, inside the
        // timed loop.
        Ptr<XML::DOMBuilder> builder;
        builder.Adopt(new XML::DOMBuilder(w.Support.GetPtr(), true));
        Ptr<XML::DocumentNode> document;
        builder->ParseInto(&document, w.Text.data(), w.Text.size(), w.Context);
        benchmark::DoNotOptimize(document.GetPtr());
    }
    state.SetBytesProcessed(int64_t(state.iterations() * w.Text.size()));
}
BENCHMARK(BM_DOMBuilderAlone)->Unit(benchmark::kMillisecond);

void BM_ToString(benchmark::State& state)
{
    World& w = *TheWorld;
    // Parsed here, untimed, so the benchmark has a full tree even when a filter leaves BM_ParseXML
    // out.
    w.Rig.Call(w.Doc, "parseXML", {w.Source});
    size_t size = 0;
    // The byte rate is based on the text produced, not on the source parsed. The tree does not
    // change between iterations, so the last size stands for all of them.
    for (auto _ : state)
        size = w.Rig.Call(w.Doc, "toString").GetStringNode()->ByteSize;
    state.SetBytesProcessed(int64_t(state.iterations() * size));
}
BENCHMARK(BM_ToString)->Unit(benchmark::kMillisecond);

// Appends s with markup characters escaped. & and < are escaped everywhere, > only in text and the
// double quote only in attributes: a < b becomes a &lt; b in both, while "px" becomes
// &quot;px&quot; as an attribute and stays as it is in text.
void Escape(std::string* out, const XML::DOMString* s, bool attribute)
{
    for (const char* p = s->GetText(); p < s->GetText() + s->GetLength(); ++p)
    {
        switch (*p)
        {
        case '&':
            *out += "&amp;";
            break;
        case '<':
            *out += "&lt;";
            break;
        case '>':
            attribute ? * out += '>' : * out += "&gt;";
            break;
        case '"':
            attribute ? * out += "&quot;" : * out += '"';
            break;
        default:
            *out += *p;
        }
    }
}

void Serialize(std::string* out, const XML::Node* node)
{
    // Any node that is not an element is written as escaped text, which also ends the recursion.
    // The check is what makes the cast to ElementNode below valid.
    if (node->GetType() != XML::Node::Type_Element)
    {
        Escape(out, node->GetValue(), false);
        return;
    }
    const auto* e = static_cast<const XML::ElementNode*>(node);
    *out += '<';
    out->append(e->GetValue()->GetText(), e->GetValue()->GetLength());
    for (const XML::Attribute* a = e->GetFirstAttribute(); a; a = a->GetNext())
    {
        *out += ' ';
        out->append(a->GetName()->GetText(), a->GetName()->GetLength());
        *out += "=\"";
        Escape(out, a->GetValue(), true);
        *out += '"';
    }
    // A childless element gets the short form with a space, so <empty/> in the source comes out as
    // <empty />.
    if (!e->HasChildNodes())
    {
        *out += " />";
        return;
    }
    *out += '>';
    // Recursion goes one call deeper per nesting level. For this document that is four calls:
    // root, item, name and its text.
    for (const XML::Node* c = e->GetFirstChild(); c; c = c->GetNextSibling())
        Serialize(out, c);
    *out += "</";
    out->append(e->GetValue()->GetText(), e->GetValue()->GetLength());
    *out += '>';
}

void BM_RecursiveSerializer(benchmark::State& state)
{
    World& w = *TheWorld;
    w.Rig.Call(w.Doc, "parseXML", {w.Source});
    // Taken after the parse, so it refers to the tree just built.
    auto* document = static_cast<XMLNodeObject*>(w.Doc.GetObjectPtr())->GetNode();
    size_t size = 0;
    for (auto _ : state)
    {
        std::string out;
        // Starts at the document's children, so no tag is written for the document node itself.
        for (const XML::Node* c = static_cast<XML::ElementNode*>(document)->GetFirstChild(); c;
             c = c->GetNextSibling())
            Serialize(&out, c);
        size = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations() * size));
}
BENCHMARK(BM_RecursiveSerializer)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // Accepts the world only when Doc holds an object, which means the constructor got as far as
    // creating the XML instance.
    return LsBench::RunWithWorld(argc, argv, TheWorld,
                                 [](World& w) { return w.Doc.GetKind() == ValueKind::Object; });
}
