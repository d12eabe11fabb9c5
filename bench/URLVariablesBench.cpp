// Form text decoding and encoding of about 1 MB of pairs (with escapes and non-ASCII text), against
// libcurl's unescape and escape of the same text in the same run (goal: within 3x each).
// bench-libs: fx_as3_classes fx_as3_vm fx kernel CURL::libcurl
#include "bench/BenchMain.h"
#include "fx/as3/classes/flash/net/URLClasses.h"

#include <curl/curl.h>

#include <string>
#include <utility>
#include <vector>

namespace
{

using namespace Lodestone::Fx::AS3;

// Whole pairs are appended until the size reaches 1,048,576 bytes, so the text ends a little past
// 1 MB, at about 26,000 pairs. The first is name0=value%200+%C3%A9t%C3%A9%2E, where %C3%A9 is one
// two-byte UTF-8 character.
std::string FormText()
{
    std::string text;
    for (int i = 0; text.size() < (1u << 20); ++i)
    {
        if (!text.empty()) text += '&';
        text += "name" + std::to_string(i) + "=value%20" + std::to_string(i) + "+%C3%A9t%C3%A9%2E";
    }
    return text;
}

const std::string& Text()
{
    // Built on the first call and kept for the whole run, so both decoders read the same bytes.
    static const std::string text = FormText();
    return text;
}

// Keeps copies of the decoded names and values, so both encoders start from the same unescaped
// strings.
std::vector<std::pair<std::string, std::string>> Pairs()
{
    std::vector<std::pair<std::string, std::string>> pairs;
    Classes::DecodeFormText(Text(),
                            [&](const std::string& n, const std::string& v)
                            {
                                pairs.emplace_back(n, v);
                                return true;
                            });
    return pairs;
}

void BM_DecodeFormText(benchmark::State& state)
{
    for (auto _ : state)
    {
        size_t count = 0;
        Classes::DecodeFormText(Text(),
                                [&](const std::string& n, const std::string& v)
                                {
                                    // Adding up the lengths makes the result depend on each pair,
                                    // so the decoding can't be dropped as unused.
                                    count += n.size() + v.size();
                                    return true;
                                });
        benchmark::DoNotOptimize(count);
    }
    // Counts the escaped input bytes, as BM_CurlUnescape does, so the two rates compare directly.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Text().size()));
}
BENCHMARK(BM_DecodeFormText)->Unit(benchmark::kMillisecond);

void BM_CurlUnescape(benchmark::State& state)
{
    CURL* curl = curl_easy_init();
    for (auto _ : state)
    {
        int length = 0;
        // libcurl unescapes the text as one run: it does not split pairs and leaves '+' as it is.
        // The result is a fresh allocation that must go back through curl_free.
        char* out = curl_easy_unescape(curl, Text().data(), int(Text().size()), &length);
        benchmark::DoNotOptimize(out);
        curl_free(out);
    }
    curl_easy_cleanup(curl);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Text().size()));
}
BENCHMARK(BM_CurlUnescape)->Unit(benchmark::kMillisecond);

void BM_EncodeFormText(benchmark::State& state)
{
    // Decoded before the loop, so only the encoding is timed.
    const auto pairs = Pairs();
    for (auto _ : state)
    {
        std::string out;
        for (const auto& [n, v] : pairs)
        {
            // After the first pair the output holds at least its '=', so an empty output means
            // that no separator is due.
            if (!out.empty()) out += '&';
            Classes::EscapeFormText(out, n, true);
            out += '=';
            Classes::EscapeFormText(out, v, false);
        }
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_EncodeFormText)->Unit(benchmark::kMillisecond);

void BM_CurlEscape(benchmark::State& state)
{
    const auto pairs = Pairs();
    CURL* curl = curl_easy_init();
    for (auto _ : state)
    {
        std::string out;
        for (const auto& [n, v] : pairs)
        {
            if (!out.empty()) out += '&';
            // Each call returns its own allocated string, so a pair costs two allocations and two
            // frees within the timed loop.
            char* name = curl_easy_escape(curl, n.data(), int(n.size()));
            char* value = curl_easy_escape(curl, v.data(), int(v.size()));
            out += name;
            out += '=';
            out += value;
            curl_free(name);
            curl_free(value);
        }
        benchmark::DoNotOptimize(out.data());
    }
    curl_easy_cleanup(curl);
}
BENCHMARK(BM_CurlEscape)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return LsBench::RunWithKernel(argc, argv);
}
