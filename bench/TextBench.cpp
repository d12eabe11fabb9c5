// bench-libs: fx_text fx_load fx render
// The text model against the standard library on the same inputs:
// - 1,000,000 AllocateTextFormat calls drawn from 1,000 shared formats (cache hits) against
//   std::unordered_set lookups of the same 1,000 values;
// - GetHtml of a 100 KB document of mixed runs against a plain loop escaping the same text into a
//   std::string;
// - 64 K characters appended one at a time through AppendString against std::u16string::push_back.
// Compare the pairs as ratios from one run.
#include "bench/BenchMain.h"
#include "fx/text/StyledText.h"
#include "fx/text/TextAllocator.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Render::Text;

namespace
{

// Indices below Distinct are used unchecked to index the tables of 1,000 formats, so those tables
// must hold at least this many entries.
constexpr size_t Distinct = 1000;
constexpr size_t Lookups = 1000000;

const std::vector<uint32_t>& LookupOrder()
{
    // Built once, on the first call, from a fixed seed, so both lookup benchmarks walk the same
    // sequence. They call this before their timed loops, which keeps the generation out of the
    // measurement.
    static const std::vector<uint32_t> order = []
    {
        std::vector<uint32_t> o(Lookups);
        std::mt19937 rng(5);
        for (uint32_t& i : o)
            i = uint32_t(rng() % Distinct);
        return o;
    }();
    return order;
}

const char* const FontNames[] = {"Arial", "Verdana", "Times New Roman", "Courier New"};

// Derives a format from its index alone. The colour multiplier is odd, so the low 24 bits differ
// for every index below 2^24 and no two of the 1,000 formats are equal, although font and size
// together repeat every 100. Index 7 gives Courier New, size 200 + 7 * 20 = 340, bold and italic.
void FillFormat(TextFormat& f, size_t i)
{
    f.SetFontList(FontNames[i % 4]);
    f.SetFontSize(uint16_t(200 + i % 50 * 20));
    f.SetColor(uint32_t(i * 2654435761u) & 0xFFFFFF);
    f.SetBold(i & 1);
    f.SetItalic(i & 2);
}

void BM_AllocateTextFormatHits_Allocator(benchmark::State& state)
{
    Ptr<TextAllocator> allocator;
    allocator.Adopt(new TextAllocator(nullptr, false));
    std::vector<Ptr<TextFormat>> shared;
    for (size_t i = 0; i < Distinct; ++i)
    {
        TextFormat f;
        FillFormat(f, i);
        // The vector holds a reference to each format throughout the timed loop.
        shared.push_back(allocator->AllocateTextFormat(&f));
    }
    const std::vector<uint32_t>& order = LookupOrder();
    for (auto _ : state)
    {
        int64_t sum = 0;
        for (uint32_t i : order)
        {
            // The returned pointer is taken and dropped on every turn, so that cost is part of the
            // measured time.
            Ptr<TextFormat> f = allocator->AllocateTextFormat(shared[i].GetPtr());
            sum += f->GetFontSize();
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(Lookups));
}
BENCHMARK(BM_AllocateTextFormatHits_Allocator)->Unit(benchmark::kMillisecond);

// Carries the same properties FillFormat sets, with bold and italic packed into the two low bits
// of Style.
struct PlainFormat
{
    std::string FontList;
    uint32_t Color;
    uint16_t Size;
    uint8_t Style;
    bool operator==(const PlainFormat& o) const
    {
        // The integers are compared first, so the string comparison runs only when they all match.
        return Color == o.Color && Size == o.Size && Style == o.Style && FontList == o.FontList;
    }
};
struct PlainFormatHash
{
    size_t operator()(const PlainFormat& f) const
    {
        // Mixes exactly the fields that equality compares, so equal values hash alike; a field
        // added to one must go into the other.
        size_t h = std::hash<std::string>()(f.FontList);
        h = h * 31 + f.Color;
        h = h * 31 + f.Size;
        return h * 31 + f.Style;
    }
};

void BM_AllocateTextFormatHits_StdUnorderedSet(benchmark::State& state)
{
    std::unordered_set<PlainFormat, PlainFormatHash> set;
    std::vector<PlainFormat> values;
    for (size_t i = 0; i < Distinct; ++i)
    {
        // The initialisers follow the member order, and the formulas must stay in step with
        // FillFormat or the two benchmarks no longer look up the same values.
        PlainFormat f{FontNames[i % 4], uint32_t(i * 2654435761u) & 0xFFFFFF, uint16_t(200 + i % 50 * 20),
                      uint8_t((i & 1) | (i & 2))};
        values.push_back(f);
        set.insert(f);
    }
    const std::vector<uint32_t>& order = LookupOrder();
    for (auto _ : state)
    {
        int64_t sum = 0;
        // The result of find is dereferenced without an end check: every index in the order is
        // below Distinct, and all those values were inserted above.
        for (uint32_t i : order)
            sum += set.find(values[i])->Size;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(Lookups));
}
BENCHMARK(BM_AllocateTextFormatHits_StdUnorderedSet)->Unit(benchmark::kMillisecond);

// About 100 KB of text: words with markup characters and a few non-ASCII letters, runs of 20-80
// units in eight formats, a paragraph every 200-400 units.
struct HtmlInput
{
    Ptr<StyledText> Doc;
    std::u16string Text;
};

// Each run goes into both Doc and Text, so the two HTML benchmarks work on the same characters.
const HtmlInput& Document()
{
    static const HtmlInput input = []
    {
        HtmlInput in;
        in.Doc.Adopt(new StyledText());
        const char16_t* words[] = {u"the ", u"quick ",      u"caf\u00E9 ", u"a<b ",
                                   u"R&D ", u"\"quoted\" ", u"text "};
        std::mt19937 rng(9);
        std::vector<TextFormat> formats(8);
        for (size_t i = 0; i < formats.size(); ++i)
            FillFormat(formats[i], i);
        size_t sinceBreak = 0;
        while (in.Text.size() < 100 * 1024)
        {
            std::u16string run;
            // Draws 20 to 79, but whole words are added until it is reached, so a run can grow to
            // 87 units: 78 plus the nine of the longest word.
            const size_t length = 20 + rng() % 60;
            while (run.size() < length)
                run += words[rng() % 7];
            sinceBreak += run.size();
            // The threshold, 200 to 399, is drawn anew after each run, and a break can only fall
            // at the end of a run.
            if (sinceBreak > 200 + rng() % 200)
            {
                run += u'\n';
                sinceBreak = 0;
            }
            in.Doc->AppendString(run.c_str(), int64_t(run.size()), StyledText::NewLine_CRLFAsOne,
                                 &formats[rng() % formats.size()]);
            in.Text += run;
        }
        return in;
    }();
    return input;
}

void BM_GetHtml100K_StyledText(benchmark::State& state)
{
    const HtmlInput& in = Document();
    StringBuffer out;
    for (auto _ : state)
    {
        in.Doc->GetHtml(out);
        benchmark::DoNotOptimize(out.ToCStr());
    }
    // Both HTML benchmarks count the UTF-16 input, two bytes a unit, and not the output, so their
    // byte rates compare directly.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.Text.size() * 2));
}
BENCHMARK(BM_GetHtml100K_StyledText)->Unit(benchmark::kMicrosecond);

void BM_GetHtml100K_EscapeLoop(benchmark::State& state)
{
    const HtmlInput& in = Document();
    std::string out;
    for (auto _ : state)
    {
        out.clear();
        for (char16_t c : in.Text)
        {
            switch (c)
            {
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '&':
                out += "&amp;";
                break;
            case '"':
                out += "&quot;";
                break;
            // Paragraph breaks produce no output here.
            case '\n':
                break;
            default:
                if (c < 0x80)
                    out += char(c);
                else if (c < 0x800)
                {
                    // Two-byte UTF-8: U+00E9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
                    out += char(0xC0 | (c >> 6));
                    out += char(0x80 | (c & 0x3F));
                }
                else
                {
                    // Three-byte UTF-8 for units from 0x800 up; the words of the document contain
                    // none.
                    out += char(0xE0 | (c >> 12));
                    out += char(0x80 | ((c >> 6) & 0x3F));
                    out += char(0x80 | (c & 0x3F));
                }
            }
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.Text.size() * 2));
}
BENCHMARK(BM_GetHtml100K_EscapeLoop)->Unit(benchmark::kMicrosecond);

constexpr size_t AppendCount = 64 * 1024;

void BM_Append64KOneByOne_StyledText(benchmark::State& state)
{
    for (auto _ : state)
    {
        // A new document per iteration makes every pass grow from empty to 65,536 characters, with
        // construction and destruction timed too.
        Ptr<StyledText> doc;
        doc.Adopt(new StyledText());
        for (size_t i = 0; i < AppendCount; ++i)
        {
            const char16_t c = char16_t(u'a' + i % 26);
            // The length is passed explicitly because c is a single unit with no terminator.
            doc->AppendString(&c, 1);
        }
        benchmark::DoNotOptimize(doc->GetLength());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(AppendCount));
}
BENCHMARK(BM_Append64KOneByOne_StyledText)->Unit(benchmark::kMillisecond);

void BM_Append64KOneByOne_U16StringPushBack(benchmark::State& state)
{
    for (auto _ : state)
    {
        // Starts empty with no reserve, so the reallocations of growth are timed as well.
        std::u16string s;
        for (size_t i = 0; i < AppendCount; ++i)
            s.push_back(char16_t(u'a' + i % 26));
        benchmark::DoNotOptimize(s.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(AppendCount));
}
BENCHMARK(BM_Append64KOneByOne_U16StringPushBack)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return LsBench::RunOnHeapEngine(argc, argv);
}
