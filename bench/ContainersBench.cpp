// Kernel text and containers against the standard library on the same inputs:
// - a hash table of 1,000,000 string keys (insert, then look every key up) against
//   std::unordered_map<std::string, int>;
// - UTF-8 character counting and decoding of 10 MB of mixed text against the C library's
//   multibyte functions in a UTF-8 locale;
// - a typical 3-argument message through MessageFormat and SPrintF against snprintf;
// - 100,000 adds of one repeated key against 100,000 adds of distinct keys into the kernel's hash
//   table (16-bit keys with their own value as hash, as fonts keep their codes); goal: the repeated
//   key within 2x of the distinct ones. The same for Set, which keeps one entry per key.
// Compare the pairs as ratios from one run.
#include "bench/BenchMain.h"
#include "kernel/Hash.h"
#include "kernel/MemoryHeap.h"
#include "kernel/MessageFormat.h"
#include "kernel/String.h"
#include "kernel/SysAlloc.h"
#include "kernel/UTF8Util.h"

#include <benchmark/benchmark.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

using namespace Lodestone;

namespace
{

constexpr size_t KeyCount = 1000000;

const std::vector<std::string>& StdKeys()
{
    static const std::vector<std::string> keys = []
    {
        std::vector<std::string> k;
        k.reserve(KeyCount);
        std::mt19937 rng(7);
        for (size_t i = 0; i < KeyCount; ++i)
            k.push_back("movie/label_" + std::to_string(rng()) + "_" + std::to_string(i));
        return k;
    }();
    return keys;
}

const std::vector<String>& KernelKeys()
{
    static const std::vector<String> keys = []
    {
        std::vector<String> k;
        k.reserve(KeyCount);
        for (const std::string& s : StdKeys())
            k.emplace_back(s.c_str(), s.size());
        return k;
    }();
    return keys;
}

void BM_HashStringKeys_Kernel(benchmark::State& state)
{
    const std::vector<String>& keys = KernelKeys();
    for (auto _ : state)
    {
        Hash<String, int, HashStringNoCase> table;
        for (size_t i = 0; i < keys.size(); ++i)
            table.Add(keys[i], int(i));
        int64_t sum = 0;
        for (const String& k : keys)
            sum += *table.Get(k);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(keys.size()));
}
BENCHMARK(BM_HashStringKeys_Kernel)->Unit(benchmark::kMillisecond);

void BM_HashStringKeys_StdUnorderedMap(benchmark::State& state)
{
    const std::vector<std::string>& keys = StdKeys();
    for (auto _ : state)
    {
        std::unordered_map<std::string, int> table;
        for (size_t i = 0; i < keys.size(); ++i)
            table.emplace(keys[i], int(i));
        int64_t sum = 0;
        for (const std::string& k : keys)
            sum += table.find(k)->second;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(keys.size()));
}
BENCHMARK(BM_HashStringKeys_StdUnorderedMap)->Unit(benchmark::kMillisecond);

constexpr uint32_t RepeatCount = 100000;

struct CodeHash
{
    uint64_t operator()(uint32_t code) const { return code; }
};

// Keys: 0 repeated, or 0, 1, 2, ... (state.range(0) == 1); Add (range(1) == 0) or Set.
void BM_HashAdds(benchmark::State& state)
{
    const bool distinct = state.range(0) != 0;
    const bool set = state.range(1) != 0;
    for (auto _ : state)
    {
        Hash<uint32_t, uint32_t, CodeHash> table;
        for (uint32_t i = 0; i < RepeatCount; ++i)
        {
            const uint32_t key = distinct ? i : 0;
            if (set)
                table.Set(key, i);
            else
                table.Add(key, i);
        }
        benchmark::DoNotOptimize(table.Get(0));
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * RepeatCount);
}
BENCHMARK(BM_HashAdds)
    ->ArgNames({"distinct", "set"})
    ->Args({1, 0})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({0, 1})
    ->Unit(benchmark::kMicrosecond);

// 10 MB of valid UTF-8: mostly ASCII words with Latin, Greek, CJK and emoji characters mixed in.
const std::string& MixedText()
{
    static const std::string text = []
    {
        const char* pieces[] = {"the ",
                                "quick ",
                                "caf\xC3\xA9 ",
                                "\xCE\xB1\xCE\xB2 ",
                                "\xE6\x97\xA5\xE6\x9C\xAC ",
                                "\xF0\x9F\x98\x80 ",
                                "na\xC3\xAFve ",
                                "text\n"};
        std::string t;
        std::mt19937 rng(11);
        while (t.size() < 10 * 1024 * 1024)
            t += pieces[rng() % 8];
        return t;
    }();
    return text;
}

void BM_Utf8Length_Kernel(benchmark::State& state)
{
    const std::string& text = MixedText();
    for (auto _ : state)
        benchmark::DoNotOptimize(UTF8Util::GetLength(text.data(), intptr_t(text.size())));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_Utf8Length_Kernel)->Unit(benchmark::kMillisecond);

void BM_Utf8Length_Mbstowcs(benchmark::State& state)
{
    const std::string& text = MixedText();
    for (auto _ : state)
        benchmark::DoNotOptimize(std::mbstowcs(nullptr, text.c_str(), 0));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_Utf8Length_Mbstowcs)->Unit(benchmark::kMillisecond);

void BM_Utf8Decode_Kernel(benchmark::State& state)
{
    const std::string& text = MixedText();
    std::vector<char16_t> out(text.size() + 1);
    for (auto _ : state)
        benchmark::DoNotOptimize(
            UTF8Util::DecodeString(out.data(), intptr_t(text.size()), text.data(), intptr_t(text.size())));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_Utf8Decode_Kernel)->Unit(benchmark::kMillisecond);

void BM_Utf8Decode_Mbstowcs(benchmark::State& state)
{
    const std::string& text = MixedText();
    std::vector<wchar_t> out(text.size() + 1);
    for (auto _ : state)
        benchmark::DoNotOptimize(std::mbstowcs(out.data(), text.c_str(), out.size()));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_Utf8Decode_Mbstowcs)->Unit(benchmark::kMillisecond);

void BM_Message_MessageFormat(benchmark::State& state)
{
    char buf[128];
    int n = 0;
    for (auto _ : state)
    {
        MessageFormat fmt{MessageFormat::Sink(buf, sizeof(buf))};
        fmt.Parse("Error #{0} in {1} at frame {2}");
        fmt.FormatInt(1009 + (n & 7));
        fmt.FormatStringArg("Sprite");
        fmt.FormatInt(n++);
        fmt.FinishFormatting();
        benchmark::DoNotOptimize(buf);
    }
}
BENCHMARK(BM_Message_MessageFormat);

void BM_Message_SPrintF(benchmark::State& state)
{
    char buf[128];
    int n = 0;
    for (auto _ : state)
    {
        MessageFormat::SPrintF(MessageFormat::Sink(buf, sizeof(buf)), "Error #%d in %s at frame %d",
                               1009 + (n & 7), "Sprite", n);
        ++n;
        benchmark::DoNotOptimize(buf);
    }
}
BENCHMARK(BM_Message_SPrintF);

void BM_Message_Snprintf(benchmark::State& state)
{
    char buf[128];
    int n = 0;
    for (auto _ : state)
    {
        std::snprintf(buf, sizeof(buf), "Error #%d in %s at frame %d", 1009 + (n & 7), "Sprite", n);
        ++n;
        benchmark::DoNotOptimize(buf);
    }
}
BENCHMARK(BM_Message_Snprintf);

} // namespace

int main(int argc, char** argv)
{
    std::setlocale(LC_CTYPE, "C.UTF-8");
    return LsBench::RunOnHeapEngine(argc, argv);
}
