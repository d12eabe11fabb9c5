// The older engine's array machinery, String searches and Date calendar, each against a baseline
// measured in the same run:
// - the numeric quicksort of 10^5 element pointers against std::sort of the same pointers with the
//   same comparison (goal <= 1.3x);
// - join of 10^5 numbers against std::string appends of their "%.14g" texts (<= 1.5x);
// - String indexOf and split over 1 MB of ASCII against std::string_view::find (<= 3x);
// - 10^6 Date set and get pairs (a time value decomposed on both sides, the month and date read)
//   against <chrono> conversions to year_month_day and back (<= 1.5x).
// Compare the pairs as ratios of their per-item times from one run.
// bench-libs: fx_as2 fx_core fx
#include "bench/BenchMain.h"

#include "fx/as2/ArrayObject.h"
#include "fx/as2/DateObject.h"
#include "fx/as2/StringObject.h"
#include "kernel/StringBuffer.h"
#include "tests/fx/as2/support/ScriptRig.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>
#include <vector>

using namespace LsTest::AS2;

namespace
{

// Sets the size of the array and the item counts of the sort and join pairs, so their per-item
// times stay comparable when it changes.
constexpr int SortCount = 100000;

// The data shared by the script side and the baselines. Members are initialised in declaration
// order, and that order matters: Globals takes Strings and Gc, and Env takes Globals and Quiet.
struct World
{
    World()
        : Strings(new ASStringManager(Memory::GetGlobalHeap())), Gc(new RefCountCollector),
          Globals(Strings, Gc), Quiet(new Log), Env(&Globals, 7, Quiet)
    {
        // The fixed seed gives the same numbers in every run. Dividing by 8 yields values from 0
        // to 124999.875 in steps of 0.125, which a double holds exactly and which print with at
        // most three decimals.
        std::mt19937 random(160);
        Numbers = Env.CreateArray();
        for (int i = 0; i < SortCount; ++i)
            (void)Numbers->PushBack(Value(double(random() % 1000000) / 8));
        // Taken once the array has its final size, so no later growth can move the elements under
        // the pointers.
        for (uint64_t i = 0; i < Numbers->GetSize(); ++i)
            Pointers.push_back(const_cast<Value*>(Numbers->GetElement(i)));
        Cmp.pEnv = &Env;
        Cmp.Options = SortOption_Numeric;

        std::string text;
        // Each line carries its own start offset, so the lines differ. The loop stops at the first
        // line end at or past 1,048,576 bytes, and the word appended after it occurs nowhere else,
        // so a search for it has to cross the whole text.
        while (text.size() < (1u << 20))
            text += "lorem ipsum dolor sit amet, consectetur adipiscing elit; sed do eiusmod tempor " +
                    std::to_string(text.size()) + "\n";
        text += "needle";
        Text = text;
        TextObject = new StringObject(Gc, Strings->CreateStringN(text.data(), text.size()));
        TextObject->SetPrototype(Env.GetNameContext(), Globals.GetPrototype(Builtin_String));
    }
    // Calls a String method on the 1 MB text with one text argument.
    Value CallString(const char* method, const ASString& argument)
    {
        // The method is looked up on every call, so the timed script side includes this fixed cost
        // as well as the work on the text.
        Value function;
        Globals.GetPrototype(Builtin_String)
            ->GetMemberDirect(Env.GetNameContext(), Strings->CreateString(method), &function);
        // The one argument sits on top of the stack, and Invoke gets its index with a count of 1.
        // The Drop afterwards restores the depth; without it the stack would grow with every
        // iteration.
        Env.Push(Value(argument));
        Value result;
        function.Invoke(&result, TextObject, &Env, 1, Env.GetStack().GetTopIndex(), method);
        Env.Drop(1);
        return result;
    }

    ASStringManager* Strings;
    RefCountCollector* Gc;
    ScriptGlobals Globals;
    Log* Quiet;
    TestEnvironment Env;
    ArrayObject* Numbers;
    std::vector<Value*> Pointers;
    ElementComparator Cmp;
    std::string Text;
    StringObject* TextObject;
};

// Built on first use and not during static initialisation, because the constructor asks for the
// global heap. Callers fetch it before their timed loop, so the setup is not measured, and it is
// never deleted.
World& GetWorld()
{
    static World* world = new World;
    return *world;
}

// Sorts a fresh copy of the shuffled pointers each iteration (the copy not timed).
template <class Sort>
void SortFreshCopies(benchmark::State& state, Sort sort)
{
    World& w = GetWorld();
    std::vector<Value*> work;
    for (auto _ : state)
    {
        state.PauseTiming();
        // Restores the shuffled order; otherwise every iteration after the first would sort input
        // that is already sorted.
        work = w.Pointers;
        state.ResumeTiming();
        sort(w, work);
        benchmark::DoNotOptimize(work.data());
    }
    state.SetItemsProcessed(state.iterations() * SortCount);
}

void BM_ArrayQuickSortNumeric(benchmark::State& state)
{
    SortFreshCopies(state,
                    [](World& w, std::vector<Value*>& work) {
                        benchmark::DoNotOptimize(ArrayObject::QuickSort(work.data(), 0, work.size(), w.Cmp));
                    });
}
BENCHMARK(BM_ArrayQuickSortNumeric)->Unit(benchmark::kMillisecond);

void BM_StdSortSameCompare(benchmark::State& state)
{
    SortFreshCopies(state,
                    [](World& w, std::vector<Value*>& work)
                    {
                        // Turns the comparator's signed result into the strict less-than that
                        // std::sort requires: equal elements, which random numbers do produce,
                        // must give false both ways round.
                        std::sort(work.begin(), work.end(),
                                  [&](const Value* a, const Value* b)
                                  { return ArrayObject::Compare(w.Cmp, a, b) < 0; });
                    });
}
BENCHMARK(BM_StdSortSameCompare)->Unit(benchmark::kMillisecond);

void BM_ArrayJoinNumbers(benchmark::State& state)
{
    World& w = GetWorld();
    StringBuffer buffer;
    for (auto _ : state)
    {
        w.Numbers->Join(&w.Env, &buffer, ",");
        benchmark::DoNotOptimize(buffer.ToCStr());
    }
    state.SetItemsProcessed(state.iterations() * SortCount);
}
BENCHMARK(BM_ArrayJoinNumbers)->Unit(benchmark::kMillisecond);

void BM_StdStringAppendNumberTexts(benchmark::State& state)
{
    World& w = GetWorld();
    std::string out;
    char text[32];
    for (auto _ : state)
    {
        // clear keeps the capacity, so only the first iteration pays for growing the string.
        out.clear();
        for (uint64_t i = 0; i < w.Numbers->GetSize(); ++i)
        {
            if (i) out += ',';
            // A double in this format takes at most 21 characters, so 32 bytes hold it and n is
            // the full length, never a truncated one.
            const int n = std::snprintf(text, sizeof text, "%.14g", w.Numbers->GetElement(i)->GetNumber());
            out.append(text, size_t(n));
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * SortCount);
}
BENCHMARK(BM_StdStringAppendNumberTexts)->Unit(benchmark::kMillisecond);

void BM_StringIndexOf1MB(benchmark::State& state)
{
    World& w = GetWorld();
    // Created outside the loop, so only the call is timed and not the making of the search string.
    const ASString needle = w.Strings->CreateString("needle");
    for (auto _ : state)
        benchmark::DoNotOptimize(w.CallString("indexOf", needle).GetInteger());
    state.SetBytesProcessed(state.iterations() * int64_t(w.Text.size()));
}
BENCHMARK(BM_StringIndexOf1MB)->Unit(benchmark::kMillisecond);

void BM_StringViewFind1MB(benchmark::State& state)
{
    World& w = GetWorld();
    const std::string_view text(w.Text);
    for (auto _ : state)
    {
        // Handing out the pointer makes the compiler assume the text may have changed, so it
        // cannot do the search once and reuse the answer.
        benchmark::DoNotOptimize(text.data());
        benchmark::DoNotOptimize(text.find("needle"));
    }
    state.SetBytesProcessed(state.iterations() * int64_t(w.Text.size()));
}
BENCHMARK(BM_StringViewFind1MB)->Unit(benchmark::kMillisecond);

void BM_StringSplit1MB(benchmark::State& state)
{
    World& w = GetWorld();
    const ASString delimiter = w.Strings->CreateString("\n");
    for (auto _ : state)
    {
        // Goes out of scope inside the loop, so letting go of the result is timed too, as the
        // baseline's clear is.
        const Value pieces = w.CallString("split", delimiter);
        benchmark::DoNotOptimize(pieces.GetObjectPtr());
    }
    state.SetBytesProcessed(state.iterations() * int64_t(w.Text.size()));
}
BENCHMARK(BM_StringSplit1MB)->Unit(benchmark::kMillisecond);

void BM_StringViewSplit1MB(benchmark::State& state)
{
    World& w = GetWorld();
    const std::string_view text(w.Text);
    std::vector<std::string> pieces;
    for (auto _ : state)
    {
        pieces.clear();
        size_t start = 0;
        // Cuts at each newline and resumes one past it: "a\nb" finds 1, stores "a", restarts at 2
        // and leaves "b" for the line after the loop. The pieces are copied into strings, not kept
        // as views, so the baseline also pays for creating them.
        for (size_t at; (at = text.find('\n', start)) != std::string_view::npos; start = at + 1)
            pieces.emplace_back(text.substr(start, at - start));
        pieces.emplace_back(text.substr(start));
        benchmark::DoNotOptimize(pieces.data());
    }
    state.SetBytesProcessed(state.iterations() * int64_t(w.Text.size()));
}
BENCHMARK(BM_StringViewSplit1MB)->Unit(benchmark::kMillisecond);

constexpr int DateCount = 1000000;

// Yields milliseconds from -2^45 to 2^45 - 1, about 1115 years either side of 1970, so dates
// before the epoch are covered too. The fixed seed gives both date benchmarks the same instants.
std::vector<int64_t> Instants()
{
    std::mt19937_64 random(20);
    std::vector<int64_t> times;
    for (int i = 0; i < DateCount; ++i)
        times.push_back(int64_t(random() % (int64_t(1) << 46)) - (int64_t(1) << 45));
    return times;
}

void BM_DateSetAndGet(benchmark::State& state)
{
    World& w = GetWorld();
    // Static because the library may call the function several times while it settles the
    // iteration count; the list is then built only once, ahead of the timed loop.
    static const std::vector<int64_t> times = Instants();
    DateObject date(w.Gc, 0, 3600000);
    // The object lives on the stack, so a reference is held to keep passing references from
    // bringing its count down to zero.
    date.AddRef();
    for (auto _ : state)
    {
        int64_t sum = 0;
        for (const int64_t t : times)
        {
            date.SetTime(t);
            const DateObject::Side& s = date.GetSide(true);
            // The month needs the leap-year flag, since every day after February shifts by one.
            // Adding month and year to the sum keeps the compiler from dropping the reads.
            sum += DateCalendar::MonthOfDay(DateCalendar::IsLeapYear(s.Year), s.DayOfYear) + s.Year;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * DateCount);
}
BENCHMARK(BM_DateSetAndGet)->Unit(benchmark::kMillisecond);

void BM_ChronoSetAndGet(benchmark::State& state)
{
    namespace chr = std::chrono;
    static const std::vector<int64_t> times = Instants();
    for (auto _ : state)
    {
        int64_t sum = 0;
        for (const int64_t t : times)
        {
            // Both sides, as the date object keeps them.
            for (const int64_t side : {t, t + 3600000})
            {
                // floor and not a truncating cast: -1 ms has to fall on 31 December 1969, while
                // truncation towards zero would give 1 January 1970.
                const chr::sys_days days =
                    chr::floor<chr::days>(chr::sys_time<chr::milliseconds>(chr::milliseconds(side)));
                const chr::year_month_day ymd{days};
                // The comparison is false for every date and adds 0; it is there so that the
                // conversion back to days is part of the work.
                sum += int(ymd.year()) + unsigned(ymd.month()) +
                       (chr::sys_days(ymd).time_since_epoch().count() != days.time_since_epoch().count());
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    // Counts instants, not sides, to match the other date benchmark, where one SetTime covers
    // both.
    state.SetItemsProcessed(state.iterations() * DateCount);
}
BENCHMARK(BM_ChronoSetAndGet)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return LsBench::RunOnHeapEngine(argc, argv);
}
