// ByteArray's figures, each against the same work in plain C++ measured in the same run:
// - 10,000,000 writeInt and then as many readInt through the members' native bodies, against a
//   std::vector<uint8_t> filled and read with memcpy and a byte swap (goal: within 2x);
// - compress and uncompress of 64 MB of mixed data, against compress2 and uncompress over the same
//   buffer (goal: within 1.1x), and the uncompress half alone;
// - writeObject and readObject of an object graph of about 1 MB, against jsoncpp writing and
//   parsing the same data (goal: within 1x).
// bench-libs: fx_as3_test_support fx_as3_classes fx_as3_vm fx_load fx_as3_test_support fx jsoncpp_lib
#include "Machine.h"
#include "bench/BenchMain.h"

#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/flash/utils/ByteArray.h"
#include "fx/as3/vm/Object.h"
#include "fx/as3/vm/StringManager.h"
#include "fx/as3/vm/VM.h"

#include <benchmark/benchmark.h>
#include <json/json.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx::AS3;
namespace Classes = Lodestone::Fx::AS3::Classes;

namespace
{

// One pass writes 10,000,000 four-byte integers, so each side ends up with a 40,000,000-byte
// buffer. The array and vector benchmarks share this count, which keeps their item rates
// comparable.
constexpr uint32_t IntCount = 10000000;
// 64 * 1,048,576 = 67,108,864 bytes. It is the uncompressed size, and every compression benchmark
// reports its throughput against it.
constexpr size_t MixedSize = 64u << 20;
constexpr unsigned GraphItems = 10000;

// Finds a method's native entry by a linear, case-sensitive search of the class's method table.
// Callers look it up once before their timed loop and keep the reference, so the search costs
// nothing per call. The name has to match the table exactly, since an unmatched one yields the
// table's first entry rather than an error.
const ThunkInfo& Member(const char* name)
{
    const ClassInfo& info = Classes::ByteArrayInfo;
    for (unsigned i = 0; i < info.Type->InstanceMethodCount; ++i)
        if (std::strcmp(info.InstanceMethods[i].Name, name) == 0) return info.InstanceMethods[i];
    return info.InstanceMethods[0];
}

// Calls the native bodies directly through their thunks, so no script code runs between the calls.
// Each call passes the method's own record, the VM, the receiving array, a result slot, then the
// argument count and pointer.
void BM_ByteArrayWriteReadInt(benchmark::State& state)
{
    LsTest::Machine machine(Classes::GetCoreClassTable());
    VM& vm = machine.GetVM();
    const ThunkInfo& writeInt = Member("writeInt");
    const ThunkInfo& readInt = Member("readInt");
    for (auto _ : state)
    {
        // Declared inside the loop so that each pass starts with a new, empty array and its growth
        // from nothing is part of the measured time.
        Value bytes, result, arg;
        (void)vm.MakeByteArray(bytes);
        for (uint32_t i = 0; i < IntCount; ++i)
        {
            arg.SetInt(int32_t(i));
            writeInt.Thunk(writeInt, vm, bytes, result, 1, &arg);
        }
        (void)Classes::AsByteArray(bytes)->SetPosition(0);
        // 64 bits are needed: the values 0 to 9,999,999 add up to 49,999,995,000,000, far beyond a
        // 32-bit integer. Using the sum afterwards keeps the reads from being discarded.
        int64_t sum = 0;
        for (uint32_t i = 0; i < IntCount; ++i)
        {
            readInt.Thunk(readInt, vm, bytes, result, 0, nullptr);
            sum += result.AsInt();
        }
        benchmark::DoNotOptimize(sum);
    }
    // Tested once after the loop, so the check adds no time to the individual calls.
    if (vm.IsException()) state.SkipWithError("a member raised");
    state.SetItemsProcessed(int64_t(state.iterations() * IntCount));
}
BENCHMARK(BM_ByteArrayWriteReadInt)->Unit(benchmark::kMillisecond);

void BM_StdVectorWriteReadInt(benchmark::State& state)
{
    for (auto _ : state)
    {
        // Starts empty and without a reserve, so that the vector also pays for its growth, as the
        // array does.
        std::vector<uint8_t> bytes;
        for (uint32_t i = 0; i < IntCount; ++i)
        {
            // On a little-endian machine the swap puts the high byte first in memory: 1 becomes
            // 0x01000000 and is stored as 00 00 00 01. The read loop swaps again to get the number
            // back.
            const uint32_t v = __builtin_bswap32(i);
            const size_t at = bytes.size();
            bytes.resize(at + 4);
            std::memcpy(bytes.data() + at, &v, 4);
        }
        int64_t sum = 0;
        for (size_t at = 0; at + 4 <= bytes.size(); at += 4)
        {
            uint32_t v;
            std::memcpy(&v, bytes.data() + at, 4);
            sum += int32_t(__builtin_bswap32(v));
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations() * IntCount));
}
BENCHMARK(BM_StdVectorWriteReadInt)->Unit(benchmark::kMillisecond);

// Runs of text, repeated blocks and noise: neither all compressible nor all random.
std::vector<uint8_t> MixedData()
{
    // The fixed seed gives the same bytes on every call, so the benchmarks that each build their
    // own copy still compress identical input.
    std::mt19937 random(115);
    std::vector<uint8_t> data;
    data.reserve(MixedSize);
    const char* words[] = {"level ", "score ", "player ", "save ", "ghost ", "tile ", "0123 "};
    while (data.size() < MixedSize)
    {
        switch (random() % 3)
        {
        case 0:
            // Appends 64 words picked at random. The words are 5 to 7 characters long with their
            // space, so a run adds 320 to 448 bytes.
            for (int k = 0; k < 64; ++k)
                for (const char* c = words[random() % 7]; *c; ++c)
                    data.push_back(uint8_t(*c));
            break;
        case 1:
            for (int k = 0; k < 256; ++k)
                data.push_back(uint8_t(random()));
            break;
        default:
            // One random byte repeated 512 times; the generator is called once for the whole
            // block.
            data.insert(data.end(), 512, uint8_t(random()));
            break;
        }
    }
    // The last run can pass the target, by at most 511 bytes, so the excess is cut off to make the
    // length exactly MixedSize.
    data.resize(MixedSize);
    return data;
}

void BM_ByteArrayCompressUncompress(benchmark::State& state)
{
    const std::vector<uint8_t> data = MixedData();
    LsTest::Machine machine(Classes::GetCoreClassTable());
    VM& vm = machine.GetVM();
    for (auto _ : state)
    {
        Value bytes;
        (void)vm.MakeByteArray(bytes);
        instance::ByteArray& b = *Classes::AsByteArray(bytes);
        (void)b.Assign(data.data(), data.size());
        // Both calls work in place on the same array: its content becomes the packed stream and
        // then the original data again, which is why the length can be compared with the input
        // afterwards.
        b.Compress();
        b.Uncompress();
        if (b.GetLength() != data.size()) state.SkipWithError("round trip changed the length");
    }
    if (vm.IsException()) state.SkipWithError("a member raised");
    state.SetBytesProcessed(int64_t(state.iterations() * MixedSize));
}
BENCHMARK(BM_ByteArrayCompressUncompress)->Unit(benchmark::kMillisecond);

void BM_ZlibCompressUncompress(benchmark::State& state)
{
    const std::vector<uint8_t> data = MixedData();
    for (auto _ : state)
    {
        // The same copy-in the array makes, so both sides start from their own buffer.
        std::vector<uint8_t> work(data);
        // In and out parameter: it holds the buffer's capacity before the call, here zlib's worst
        // case for this input, and the actual stream length after it.
        uLongf packedSize = compressBound(uLong(work.size()));
        std::vector<uint8_t> packed(packedSize);
        // Level 9, the level the array compresses at.
        (void)compress2(packed.data(), &packedSize, work.data(), uLong(work.size()), 9);
        // Again capacity in and length out. The output goes back into work, which is exactly as
        // long as the original data.
        uLongf size = uLongf(data.size());
        (void)uncompress(work.data(), &size, packed.data(), packedSize);
        benchmark::DoNotOptimize(work.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations() * MixedSize));
}
BENCHMARK(BM_ZlibCompressUncompress)->Unit(benchmark::kMillisecond);

// The inflating half alone, which the level-9 deflate otherwise hides: the array's uncompress
// against zlib's uncompress into a buffer of the known size.
std::vector<uint8_t> PackedMixedData(const std::vector<uint8_t>& data)
{
    uLongf packedSize = compressBound(uLong(data.size()));
    std::vector<uint8_t> packed(packedSize);
    (void)compress2(packed.data(), &packedSize, data.data(), uLong(data.size()), 9);
    // Drops the unused tail of the worst-case buffer, because callers take the vector's size as
    // the stream's length.
    packed.resize(packedSize);
    return packed;
}

void BM_ByteArrayUncompress(benchmark::State& state)
{
    const std::vector<uint8_t> data = MixedData();
    const std::vector<uint8_t> packed = PackedMixedData(data);
    LsTest::Machine machine(Classes::GetCoreClassTable());
    VM& vm = machine.GetVM();
    for (auto _ : state)
    {
        Value bytes;
        (void)vm.MakeByteArray(bytes);
        instance::ByteArray& b = *Classes::AsByteArray(bytes);
        (void)b.Assign(packed.data(), packed.size());
        // Inflating replaces the packed content, so the array has to be filled anew on each pass.
        b.Uncompress();
        if (b.GetLength() != data.size()) state.SkipWithError("uncompress changed the length");
    }
    if (vm.IsException()) state.SkipWithError("a member raised");
    // Counts inflated bytes, not packed ones, as the zlib side does.
    state.SetBytesProcessed(int64_t(state.iterations() * MixedSize));
}
BENCHMARK(BM_ByteArrayUncompress)->Unit(benchmark::kMillisecond);

void BM_ZlibUncompress(benchmark::State& state)
{
    const std::vector<uint8_t> data = MixedData();
    const std::vector<uint8_t> packed = PackedMixedData(data);
    for (auto _ : state)
    {
        std::vector<uint8_t> work(packed); // the array's copy-in
        // Allocated on each pass, so the plain side also pays for a new output buffer.
        std::vector<uint8_t> out(data.size());
        uLongf size = uLongf(out.size());
        (void)uncompress(out.data(), &size, work.data(), uLong(work.size()));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations() * MixedSize));
}
BENCHMARK(BM_ZlibUncompress)->Unit(benchmark::kMillisecond);

// About 1 MB once encoded: records of an int, a Number, a name and a short array of tags.
Value ScriptGraph(VM& vm)
{
    // Has to build the same records as JsonGraph, field for field, or the two timings no longer
    // describe the same data.
    StringManager& sm = vm.GetStringManager();
    Value list;
    (void)vm.MakeArray(list);
    for (unsigned i = 0; i < GraphItems; ++i)
    {
        SPtr<Object> o = vm.MakeObject();
        Value v;
        v.SetInt(int32_t(i));
        o->AddDynamicValue(sm.CreateString("id"), v, 0);
        v.SetNumber(i * 0.25);
        o->AddDynamicValue(sm.CreateString("score"), v, 0);
        const std::string name = "player number " + std::to_string(i) + " of the saved league table";
        o->AddDynamicValue(sm.CreateString("name"), Value::ConstructString(sm.CreateString(name.c_str())), 0);
        Value tags;
        (void)vm.MakeArray(tags);
        for (int k = 0; k < 3; ++k)
        {
            // For record 100 the tags are tag3-100, tag4-100 and tag5-100. The record number at
            // the end makes all 30,000 tags distinct, so only the field names repeat between
            // records.
            const std::string tag = "tag" + std::to_string((i + k) % 97) + "-" + std::to_string(i);
            (void)vm.PushToArray(*static_cast<Object*>(tags.GetObject()),
                                 Value::ConstructString(sm.CreateString(tag.c_str())));
        }
        o->AddDynamicValue(sm.CreateString("tags"), tags, 0);
        (void)vm.PushToArray(*static_cast<Object*>(list.GetObject()), Value::ConstructObject(o.GetPtr()));
    }
    return list;
}

// The jsoncpp twin of ScriptGraph; a change to a field or string format there belongs here too.
Json::Value JsonGraph()
{
    Json::Value list(Json::arrayValue);
    for (unsigned i = 0; i < GraphItems; ++i)
    {
        Json::Value o(Json::objectValue);
        o["id"] = int(i);
        o["score"] = i * 0.25;
        o["name"] = "player number " + std::to_string(i) + " of the saved league table";
        Json::Value tags(Json::arrayValue);
        for (int k = 0; k < 3; ++k)
            tags.append("tag" + std::to_string((i + k) % 97) + "-" + std::to_string(i));
        o["tags"] = tags;
        list.append(o);
    }
    return list;
}

void BM_ByteArrayWriteReadObject(benchmark::State& state)
{
    LsTest::Machine machine(Classes::GetCoreClassTable());
    VM& vm = machine.GetVM();
    // Built once outside the timed loop. Being declared after the machine, it is destroyed before
    // it, so its objects are released while the VM still exists.
    const Value graph = ScriptGraph(vm);
    const ThunkInfo& writeObject = Member("writeObject");
    const ThunkInfo& readObject = Member("readObject");
    uint64_t encoded = 0;
    for (auto _ : state)
    {
        Value bytes, result;
        (void)vm.MakeByteArray(bytes);
        writeObject.Thunk(writeObject, vm, bytes, result, 1, &graph);
        encoded = Classes::AsByteArray(bytes)->GetLength();
        (void)Classes::AsByteArray(bytes)->SetPosition(0);
        readObject.Thunk(readObject, vm, bytes, result, 0, nullptr);
        benchmark::DoNotOptimize(result);
    }
    if (vm.IsException()) state.SkipWithError("a member raised");
    state.counters["bytes"] = double(encoded);
}
BENCHMARK(BM_ByteArrayWriteReadObject)->Unit(benchmark::kMillisecond);

void BM_JsoncppWriteParse(benchmark::State& state)
{
    const Json::Value graph = JsonGraph();
    Json::StreamWriterBuilder writer;
    // An empty indentation makes jsoncpp write compact text without line breaks, so layout
    // whitespace adds nothing to the size or the parsing time.
    writer["indentation"] = "";
    Json::CharReaderBuilder readerBuilder;
    const std::unique_ptr<Json::CharReader> reader(readerBuilder.newCharReader());
    uint64_t encoded = 0;
    for (auto _ : state)
    {
        const std::string text = Json::writeString(writer, graph);
        encoded = text.size();
        Json::Value back;
        std::string errors;
        if (!reader->parse(text.data(), text.data() + text.size(), &back, &errors))
            state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(back);
    }
    // The encoded size from the last pass, reported under the same counter name as the array's so
    // that the two formats' sizes can be read next to the times.
    state.counters["bytes"] = double(encoded);
}
BENCHMARK(BM_JsoncppWriteParse)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return LsBench::RunOnHeapEngine(argc, argv);
}
