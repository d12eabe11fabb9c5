// FileStream's bulk transfers, each against the C library doing the same work in the same run:
// - readBytes of a 100 MB file into a ByteArray, against fread in 1,024-byte chunks (goal: within
//   1.3x);
// - writeBytes of a 100 MB ByteArray into a new file, against one fwrite (goal: within 1.3x).
// bench-libs: fx_as3_test_support fx_as3_classes fx_as3_vm fx_as3_test_support fx
#include "Machine.h"
#include "bench/BenchMain.h"

#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/flash/filesystem/FilesystemClasses.h"
#include "fx/as3/classes/flash/utils/ByteArray.h"
#include "fx/as3/vm/StringManager.h"
#include "fx/as3/vm/VM.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx::AS3;
namespace Classes = Lodestone::Fx::AS3::Classes;

namespace
{

// This is 104,857,600 bytes. Every benchmark here moves this amount once per iteration, so it is
// both the factor in SetBytesProcessed and the length that the two read benchmarks check their
// result against.
constexpr size_t FileSize = 100u << 20;

// The process id in the name keeps two runs at the same time from sharing a file. The string is
// built on the first call and kept, so main removes the same path that the benchmarks used.
const std::string& SourcePath()
{
    static const std::string path = "/tmp/ls-filestream-bench-" + std::to_string(::getpid()) + ".in";
    return path;
}
const std::string& TargetPath()
{
    static const std::string path = "/tmp/ls-filestream-bench-" + std::to_string(::getpid()) + ".out";
    return path;
}

// Both read benchmarks call this before their timed loop, so either can run alone under a name
// filter. The file is rewritten in full each time.
void MakeSource()
{
    std::vector<uint8_t> bytes(FileSize);
    // The product repeats every 256 bytes and the shifted term adds one for each 4,096, so
    // neighbouring 4 KB blocks differ: byte 0 is 0, byte 4096 is 1.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(i * 131 + (i >> 12));
    FILE* out = std::fopen(SourcePath().c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
}

// Takes the first entry whose name matches. A name that is not in the table yields entry 0 and no
// error, so the names passed here must be spelled exactly as in the table.
const ThunkInfo& Member(const ClassInfo& info, const char* name)
{
    for (unsigned i = 0; i < info.Type->InstanceMethodCount; ++i)
        if (std::strcmp(info.InstanceMethods[i].Name, name) == 0) return info.InstanceMethods[i];
    return info.InstanceMethods[0];
}

// A stream of vm opened on path in mode.
Value OpenStream(VM& vm, const std::string& path, const char* mode)
{
    Value text = Value::ConstructString(vm.GetStringManager().CreateString(path.c_str()));
    Value file, stream, result;
    (void)vm.ConstructByTypeInfo(file, Classes::FileType, 1, &text);
    (void)vm.ConstructByTypeInfo(stream, Classes::FileStreamType, 0, nullptr);
    Value args[2] = {file, Value::ConstructString(vm.GetStringManager().CreateString(mode))};
    const ThunkInfo& open = Member(Classes::FileStreamInfo, "open");
    // The thunk is called directly with the stream as its object. Nothing is checked here; the
    // callers look at vm.IsException() after their transfer.
    open.Thunk(open, vm, stream, result, 2, args);
    return stream;
}

void BM_FileStreamReadBytes(benchmark::State& state)
{
    MakeSource();
    LsTest::Machine machine(Classes::GetCoreClassTable());
    VM& vm = machine.GetVM();
    // Looked up before the loop, so that the string comparisons of this search are not timed.
    const ThunkInfo& readBytes = Member(Classes::FileStreamInfo, "readBytes");
    for (auto _ : state)
    {
        Value stream = OpenStream(vm, SourcePath(), "read");
        Value target, result;
        (void)vm.MakeByteArray(target);
        // Only the target is passed, with no offset or length, and the check below expects the
        // whole file to arrive.
        readBytes.Thunk(readBytes, vm, stream, result, 1, &target);
        if (vm.IsException() || Classes::AsByteArray(target)->GetLength() != FileSize)
            state.SkipWithError("readBytes failed");
        Value closed;
        const ThunkInfo& close = Member(Classes::FileStreamInfo, "close");
        close.Thunk(close, vm, stream, closed, 0, nullptr);
    }
    state.SetBytesProcessed(int64_t(state.iterations() * FileSize));
}
BENCHMARK(BM_FileStreamReadBytes)->Unit(benchmark::kMillisecond);

void BM_FreadChunks(benchmark::State& state)
{
    MakeSource();
    for (auto _ : state)
    {
        // Starts empty and without a reserve in each iteration, so the cost of growing to the full
        // size is timed, as it is for the new ByteArray in BM_FileStreamReadBytes.
        std::vector<uint8_t> target;
        FILE* in = std::fopen(SourcePath().c_str(), "rb");
        uint8_t chunk[1024];
        size_t n;
        // The file is 102,400 full chunks, so one more call returns 0 and ends the loop.
        while ((n = std::fread(chunk, 1, sizeof chunk, in)) > 0)
            target.insert(target.end(), chunk, chunk + n);
        std::fclose(in);
        if (target.size() != FileSize) state.SkipWithError("fread failed");
        benchmark::DoNotOptimize(target.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations() * FileSize));
}
BENCHMARK(BM_FreadChunks)->Unit(benchmark::kMillisecond);

void BM_FileStreamWriteBytes(benchmark::State& state)
{
    LsTest::Machine machine(Classes::GetCoreClassTable());
    VM& vm = machine.GetVM();
    Value source;
    (void)vm.MakeByteArray(source);
    // The same contents and size as in BM_Fwrite. The array is filled once, outside the timing,
    // and every iteration writes it again.
    std::vector<uint8_t> bytes(FileSize, 0x5A);
    if (!Classes::AsByteArray(source)->WriteBytes(bytes.data(), bytes.size()))
        state.SkipWithError("no memory");
    const ThunkInfo& writeBytes = Member(Classes::FileStreamInfo, "writeBytes");
    const ThunkInfo& close = Member(Classes::FileStreamInfo, "close");
    for (auto _ : state)
    {
        Value stream = OpenStream(vm, TargetPath(), "write");
        Value result;
        writeBytes.Thunk(writeBytes, vm, stream, result, 1, &source);
        close.Thunk(close, vm, stream, result, 0, nullptr);
        // Tested after the close, so that an exception raised while closing is reported as well.
        if (vm.IsException()) state.SkipWithError("writeBytes failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations() * FileSize));
}
BENCHMARK(BM_FileStreamWriteBytes)->Unit(benchmark::kMillisecond);

void BM_Fwrite(benchmark::State& state)
{
    std::vector<uint8_t> bytes(FileSize, 0x5A);
    for (auto _ : state)
    {
        FILE* out = std::fopen(TargetPath().c_str(), "wb");
        if (std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size())
            state.SkipWithError("fwrite failed");
        // Closing flushes what the stream still buffers, so it belongs to the timed work, just as
        // the stream's close does in BM_FileStreamWriteBytes.
        std::fclose(out);
    }
    state.SetBytesProcessed(int64_t(state.iterations() * FileSize));
}
BENCHMARK(BM_Fwrite)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // The result is kept because the files can only go once all benchmarks have run. Under a name
    // filter one of them may never have been made; remove then fails and its result is ignored.
    const int rc = LsBench::RunOnHeapEngine(argc, argv);
    std::remove(SourcePath().c_str());
    std::remove(TargetPath().c_str());
    return rc;
}
