// The Date class's figures, each against the same work in plain C++ measured in the same run:
// - fields: local getFullYear, getMonth and getDate through VM::CallThunk over 1,000,000 times
//   within +-8.64e15, against a days-from-civil conversion of the same times with the offset added
//   (goal: within 3x; the local-time service is never asked, counted as localTimeCalls);
// - parse: Date.parse of 100,000 toString texts through VM::CallThunk, against sscanf of the same
//   fields and timegm (goal: within 3x).
// bench-libs: fx_as3_test_support fx_as3_classes fx_as3_vm fx_load fx_as3_test_support fx port_crt
#include "Machine.h"
#include "bench/BenchMain.h"

#include "fx/as3/classes/Date.h"
#include "fx/as3/vm/VM.h"
#include "port/crt/TimeServices.h"
#include "tests/fx/as3/classes/CivilDays.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx::AS3;
namespace Classes = Lodestone::Fx::AS3::Classes;

namespace
{

constexpr size_t TimeCount = 1000000;
constexpr size_t TextCount = 100000;
// In milliseconds, -28,800,000; it is added to a UTC time to get local time.
constexpr int32_t Offset = -8 * 3600000; // a zone eight hours west, no daylight saving

// A fixed seed gives the same times in every run, and both field benchmarks read this one list.
const std::vector<double>& Times()
{
    static const std::vector<double> values = []
    {
        std::vector<double> v(TimeCount);
        uint64_t seed = 0x9E3779B97F4A7C15u;
        for (size_t i = 0; i < TimeCount; ++i)
        {
            seed = seed * 6364136223846793005u + 1442695040888963407u;
            // The top 53 bits divided by 2^53 give a fraction from 0 up to but not including 1,
            // which is stretched to -1 up to 1 and scaled. A fraction of 0.5 gives time 0. Scaling
            // by 8.6e15 rather than 8.64e15 leaves room for the offset inside the Date range.
            v[i] = std::floor((double(seed >> 11) / double(uint64_t(1) << 53) * 2 - 1) * 8.6e15);
        }
        return v;
    }();
    return values;
}

// Gives null when no entry has the name. The benchmarks dereference what they get, so the names
// they ask for must be in the table.
const ThunkInfo* Find(const ThunkInfo* table, unsigned count, const char* name)
{
    for (unsigned i = 0; i < count; ++i)
        if (std::strcmp(table[i].Name, name) == 0) return &table[i];
    return nullptr;
}

// The machine's Date class; the benchmark ends with an error without it.
ClassTraits* DateTraits(LsTest::Machine& machine, benchmark::State& state)
{
    ClassTraits* ct =
        machine.GetVM().ResolveClassByMultiname(*machine.GetVM().GetUserAppDomain(), machine.Name("Date"));
    if (!ct) state.SkipWithError("no Date class");
    return ct;
}

void BM_DateFields(benchmark::State& state)
{
    LsTest::Machine machine;
    VM& vm = machine.GetVM();
    ClassTraits* ct = DateTraits(machine, state);
    if (!ct) return;
    const ClassInfo& info = Classes::DateInfo;
    const unsigned count = info.Type->InstanceMethodCount;
    // The getters are found once here, which keeps the string comparisons out of the timed loop.
    const ThunkInfo* getters[3] = {Find(info.InstanceMethods, count, "getFullYear"),
                                   Find(info.InstanceMethods, count, "getMonth"),
                                   Find(info.InstanceMethods, count, "getDate")};
    Value self = machine.New(*ct);
    auto* date = static_cast<instance::Date*>(static_cast<Object*>(self.GetObject()));
    // The zone fields are written straight into the object, so the getters work with this offset
    // whatever zone the host is in.
    date->localTZA = Offset;
    date->dstOffset = 0;
    const std::vector<double>& times = Times();
    // Read after the machine and the object exist, so that calls made while setting up are not
    // charged to the getters.
    const uint64_t calls = port::crt::localTimeCallCount();
    double sum = 0;
    for (auto _ : state)
        for (const double t : times)
        {
            // Storing the time directly leaves the three getter calls as the measured work.
            date->timeValue = t;
            for (const ThunkInfo* getter : getters)
            {
                Value result;
                vm.CallThunk(*getter, self, result, 0, nullptr);
                sum += result.AsNumber();
            }
        }
    benchmark::DoNotOptimize(sum);
    state.counters["localTimeCalls"] = double(port::crt::localTimeCallCount() - calls);
    // An item is one time with all three fields read, the same unit as in BM_CivilFields.
    state.SetItemsProcessed(int64_t(state.iterations() * times.size()));
}
BENCHMARK(BM_DateFields)->Unit(benchmark::kMillisecond);

void BM_CivilFields(benchmark::State& state)
{
    const std::vector<double>& times = Times();
    double sum = 0;
    for (auto _ : state)
        for (const double t : times)
        {
            int64_t y, m, d;
            // Flooring matters before 1970. Time 0 becomes -28,800,000 ms, or -0.33 days, which
            // floors to day -1, 31 December 1969; cutting towards zero would give 1 January 1970.
            LsTest::CivilFromDays(int64_t(std::floor((t + Offset) / 86400000.0)), y, m, d);
            // One is taken off the month to match getMonth, which counts January as 0.
            sum += double(y) + double(m - 1) + double(d);
        }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(int64_t(state.iterations() * times.size()));
}
BENCHMARK(BM_CivilFields)->Unit(benchmark::kMillisecond);

// toString texts of times from 1900 to 2100 in the zone eight hours west.
const std::vector<std::string>& Texts()
{
    static const std::vector<std::string> texts = []
    {
        std::vector<std::string> v;
        uint64_t seed = 12345;
        char text[256];
        for (size_t i = 0; i < TextCount; ++i)
        {
            seed = seed * 6364136223846793005u + 1442695040888963407u;
            // The spread is 3.1e12 ms either side of 1970, about 98 years each way.
            const double t = std::floor((double(seed >> 11) / double(uint64_t(1) << 53) * 2 - 1) * 3.1e12);
            // FormatDateString's return value is passed as the length, so the string is built from
            // exactly that many characters of the buffer.
            v.emplace_back(text,
                           Classes::FormatDateString(text, sizeof text, t, Offset, 0, true, true, false));
        }
        return v;
    }();
    return texts;
}

void BM_DateParse(benchmark::State& state)
{
    // Zone names of this form have their sign reversed: GMT+8 is eight hours west of Greenwich,
    // which agrees with Offset. Declared before the machine, the override also outlasts it.
    port::crt::TimeZoneOverride zone("Etc/GMT+8");
    LsTest::Machine machine;
    VM& vm = machine.GetVM();
    ClassTraits* ct = DateTraits(machine, state);
    if (!ct) return;
    const ClassInfo& info = Classes::DateInfo;
    const ThunkInfo* parse = Find(info.ClassMethods, info.Type->ClassMethodCount, "parse");
    Value cls;
    // parse belongs to the class and not to an instance, so the class object is the receiver.
    cls.SetObject(ct->GetClass());
    std::vector<Value> args;
    // The script strings are made before timing starts, so the figure covers parsing and the call,
    // not string creation.
    for (const std::string& text : Texts())
        args.push_back(Value::ConstructString(vm.GetStringManager().CreateStringN(text.data(), text.size())));
    double sum = 0;
    for (auto _ : state)
        for (Value& arg : args)
        {
            Value result;
            vm.CallThunk(*parse, cls, result, 1, &arg);
            sum += result.AsNumber();
        }
    // Once a NaN is added the sum stays NaN, so one test after the loop catches a failure in any
    // pass without adding a branch to each call.
    if (std::isnan(sum)) state.SkipWithError("a text did not parse");
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(int64_t(state.iterations() * args.size()));
}
BENCHMARK(BM_DateParse)->Unit(benchmark::kMillisecond);

void BM_SscanfTimegm(benchmark::State& state)
{
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::vector<std::string>& texts = Texts();
    double sum = 0;
    for (auto _ : state)
        for (const std::string& text : texts)
        {
            char weekday[4], month[4];
            int day, h, m, s, zone, year;
            // All eight fields must be read. The zone goes in as a plain signed decimal, so
            // "GMT-0800" gives -800. The width of 3 leaves room for the terminator in the 4-byte
            // arrays.
            if (std::sscanf(text.c_str(), "%3s %3s %d %d:%d:%d GMT%d %d", weekday, month, &day, &h, &m, &s,
                            &zone, &year) != 8)
            {
                state.SkipWithError("a text did not scan");
                return;
            }
            // Zeroed so that the fields not set below, such as the daylight-saving flag, have
            // defined values.
            std::tm tm{};
            for (int i = 0; i < 12; ++i)
                if (std::strcmp(month, months[i]) == 0) tm.tm_mon = i;
            tm.tm_year = year - 1900;
            tm.tm_mday = day;
            tm.tm_hour = h;
            tm.tm_min = m;
            tm.tm_sec = s;
            // Division and remainder both cut towards zero, so hours and minutes keep the same
            // sign: -800 gives -8 * 60 + 0 = -480, and -330 would give -180 - 30 = -210.
            const int minutes = (zone / 100) * 60 + zone % 100;
            // timegm reads the fields as UTC seconds, so the zone still has to come off. 16:00
            // with -480 minutes becomes 16:00 plus eight hours, midnight UTC of the next day.
            sum += double(timegm(&tm)) * 1000 - minutes * 60000.0;
        }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(int64_t(state.iterations() * texts.size()));
}
BENCHMARK(BM_SscanfTimegm)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return LsBench::RunOnHeapEngine(argc, argv);
}
