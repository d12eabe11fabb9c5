// bench-libs: fx_text fx_load fx render expat
// The HTML reader against expat over the same bytes (a 1 MB text-field document of paragraphs with
// FONT (three faces, eight sizes, sixteen colours), B, I and A runs; expat sees it wrapped in one
// root element and counts events):
// - ParseHtml into an empty document (goal: within 3x of expat);
// - the tokenizer alone, reading every name, attribute, value and text run (goal: within 1.5x).
// Compare the pairs as ratios from one run (noisy machines: --benchmark_repetitions=5
// --benchmark_enable_random_interleaving=true).
#include "bench/BenchMain.h"
#include "fx/text/HtmlParser.h"
#include "fx/text/StyledText.h"
#include "fx/text/TextUtf.h"

#include <benchmark/benchmark.h>
#include <expat.h>

#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Render::Text;

namespace
{

const std::string& Document()
{
    static const std::string doc = []
    {
        static const char* faces[] = {"Arial", "Verdana", "Times New Roman"};
        static const char* words[] = {"alpha", "beta &amp; gamma", "delta", "epsilon zeta",
                                      "eta &lt;theta&gt;"};
        std::string s;
        for (unsigned i = 0; s.size() < 1000000; ++i)
        {
            s += "<TEXTFORMAT LEADING=\"2\"><P ALIGN=\"LEFT\"><FONT FACE=\"";
            s += faces[i % 3];
            s += "\" SIZE=\"" + std::to_string(10 + i % 8) + "\" COLOR=\"#" +
                 std::to_string(100000 + i % 16 * 12345) + "\" LETTERSPACING=\"0\" KERNING=\"0\">";
            for (unsigned r = 0; r < 6; ++r)
            {
                const char* w = words[(i + r) % 5];
                switch ((i + r) % 4)
                {
                case 0:
                    s += std::string("<B>") + w + "</B> ";
                    break;
                case 1:
                    s += std::string("<I>") + w + "</I> ";
                    break;
                case 2:
                    s += std::string("<A HREF=\"http://example.test/") + std::to_string(i) + "\">" + w +
                         "</A> ";
                    break;
                default:
                    s += std::string(w) + " ";
                }
            }
            s += "</FONT></P></TEXTFORMAT>";
        }
        return s;
    }();
    return doc;
}

const std::vector<char16_t>& Units()
{
    static const std::vector<char16_t> units = []
    {
        const std::string& d = Document();
        std::vector<char16_t> u(Utf8ToUtf16(d.data(), d.size(), nullptr));
        Utf8ToUtf16(d.data(), d.size(), u.data());
        return u;
    }();
    return units;
}

void BM_ParseHtml(benchmark::State& state)
{
    const std::string& d = Document();
    for (auto _ : state)
    {
        // Only the reading is timed: making and dropping the document are not part of it.
        state.PauseTiming();
        Ptr<StyledText> doc;
        doc.Adopt(new StyledText());
        state.ResumeTiming();
        doc->ParseHtml(d.data(), d.size(), nullptr, true, false, nullptr);
        benchmark::DoNotOptimize(doc->GetLength());
        state.PauseTiming();
        doc = nullptr;
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.size()));
}
BENCHMARK(BM_ParseHtml)->Unit(benchmark::kMillisecond);

void BM_Tokenizer(benchmark::State& state)
{
    const std::vector<char16_t>& u = Units();
    for (auto _ : state)
    {
        SGMLParser parser(u.data(), u.size(), false);
        size_t seen = 0;
        HtmlSlice slice;
        for (uint32_t lexeme; (lexeme = parser.GetNext()) != SGMLParser::Lexeme_Finished &&
                              lexeme != SGMLParser::Lexeme_Error;)
        {
            if (lexeme == SGMLParser::Lexeme_Text)
                parser.ParseContent(&slice);
            else if (lexeme != SGMLParser::Lexeme_SelfClosed)
            {
                parser.ParseTagName(&slice);
                while (parser.GetNextAttribute(&slice))
                    if (parser.GetNextAttributeValue(&slice)) seen += slice.Length;
            }
            seen += slice.Length;
        }
        benchmark::DoNotOptimize(seen);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Document().size()));
}
BENCHMARK(BM_Tokenizer)->Unit(benchmark::kMillisecond);

void BM_Expat(benchmark::State& state)
{
    const std::string wrapped = "<root>" + Document() + "</root>";
    for (auto _ : state)
    {
        size_t events = 0;
        XML_Parser p = XML_ParserCreate(nullptr);
        XML_SetUserData(p, &events);
        XML_SetElementHandler(
            p, [](void* data, const XML_Char*, const XML_Char**) { ++*static_cast<size_t*>(data); },
            [](void* data, const XML_Char*) { ++*static_cast<size_t*>(data); });
        XML_SetCharacterDataHandler(p,
                                    [](void* data, const XML_Char*, int) { ++*static_cast<size_t*>(data); });
        if (XML_Parse(p, wrapped.data(), int(wrapped.size()), 1) != XML_STATUS_OK)
            state.SkipWithError("expat refused");
        XML_ParserFree(p);
        benchmark::DoNotOptimize(events);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Document().size()));
}
BENCHMARK(BM_Expat)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return LsBench::RunOnHeapEngine(argc, argv);
}
