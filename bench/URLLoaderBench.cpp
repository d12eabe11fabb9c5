// Loads through the script classes, each against a baseline measured in the same run:
// - URLLoaderHttp: a binary URLLoader load of 10 MB from the loopback server (a script URLLoader and
//   URLRequest through the movie's queue, data a ByteArray); CurlPerform: curl_easy_perform of the same
//   URL into memory. Ratio = URLLoaderHttp / CurlPerform (goal <= 1.2).
// - LoaderBytes: Loader.loadBytes of a 5 MB script movie; LoaderFile: Loader.load of the same movie as a
//   file. Ratio = LoaderBytes / LoaderFile (goal <= 1.2).
// bench-libs: fx_as3 fx_as3_runner_test_support fx_as3_classes fx_as3_vm fx_core fx_load fx render port_net CURL::libcurl jsoncpp_lib
#include "bench/BenchMain.h"
#include "bench/ScriptLoadMovie.h"
#include "fx/as3/AS3SupportImpl.h"
#include "fx/as3/MovieRoot.h"
#include "fx/as3/classes/flash/utils/ByteArray.h"
#include "fx/as3/vm/Class.h"
#include "fx/core/MovieImpl.h"
#include "fx/load/LoadStates.h"
#include "fx/load/Loader.h"
#include "fx/load/MovieDef.h"
#include "fx/load/States.h"
#include "tests/fx/as3/runner/ScriptBlocks.h"
#include "tests/support/UrlTestServer.h"

#include <curl/curl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;
using namespace Lodestone::Fx::AS3;

namespace
{

using Value = Lodestone::Fx::AS3::Value;
using Object = Lodestone::Fx::AS3::Object;

// 10 << 20 is 10,485,760 bytes. The server is asked for this amount and both HTTP benchmarks
// compare what arrived with it, so the two ratios rest on equal transfers.
constexpr size_t HttpBytes = 10u << 20;
constexpr size_t MovieBytes = 5u << 20;

using LsBench::ScriptMovie;
using LsBench::ScriptMovieBytes;

Value Str(VM& vm, const std::string& text)
{
    return Value::ConstructString(vm.GetStringManager().CreateStringN(text.data(), text.size()));
}

// Finds the class by its qualified name in the user domain and constructs it with args. An unknown
// name is not reported: the caller gets the default Value back.
Value New(VM& vm, const char* name, std::initializer_list<Value> args = {})
{
    std::vector<Value> argv(args);
    Value made;
    if (Class* c =
            vm.GetClassTraitsByName(vm.GetStringManager().CreateConstString(name), *vm.GetUserAppDomain()))
        c->Construct(made, unsigned(argv.size()), argv.data(), true);
    return made;
}

// Calls a public method by name. The status of the call is dropped, so a benchmark has to judge
// success by what the call left behind, such as the length of data or the presence of content.
Value CallMember(VM& vm, const Value& object, const char* name, std::initializer_list<Value> args = {})
{
    std::vector<Value> argv(args);
    Value result;
    const Multiname mn(&vm.GetPublicNamespace(),
                       Value::ConstructString(vm.GetStringManager().CreateConstString(name)));
    (void)vm.ExecuteProperty(mn, object, result, unsigned(argv.size()), argv.data());
    return result;
}

// Does nothing when the value is not an object or holds a null one; a failed write is dropped as
// well.
void SetMember(VM& vm, const Value& object, const char* name, const Value& v)
{
    const Multiname mn(&vm.GetPublicNamespace(),
                       Value::ConstructString(vm.GetStringManager().CreateConstString(name)));
    if (object.IsObject() && object.GetObject())
        (void)static_cast<Object*>(object.GetObject())->SetProperty(mn, v);
}

// Gives the default Value when there is no object to read from, so callers test the result before
// using it.
Value GetMember(VM& vm, const Value& object, const char* name)
{
    const Multiname mn(&vm.GetPublicNamespace(),
                       Value::ConstructString(vm.GetStringManager().CreateConstString(name)));
    Value v;
    if (object.IsObject() && object.GetObject())
        (void)static_cast<Object*>(object.GetObject())->GetProperty(mn, v);
    return v;
}

// Constructed on the first call and kept until the process exits, so both HTTP benchmarks fetch
// from the same server and a run without them never creates it.
LsTest::UrlTestServer& Server()
{
    static LsTest::UrlTestServer server;
    return server;
}

std::string LargeUrl()
{
    return Server().Url("/large?bytes=" + std::to_string(HttpBytes));
}

// One loader and one request serve all iterations, so creating them is not timed; the loop covers
// the script call, the queue and the read of data.
void BM_URLLoaderHttp(benchmark::State& state)
{
    ScriptMovie m;
    if (!m.Ready()) return state.SkipWithError("the movie did not start");
    VM& vm = *m.Root().GetVM();
    const std::string url = LargeUrl();
    const Value loader = New(vm, "flash.net.URLLoader");
    SetMember(vm, loader, "dataFormat", Str(vm, "binary"));
    const Value request = New(vm, "flash.net.URLRequest", {Str(vm, url)});
    for (auto _ : state)
    {
        CallMember(vm, loader, "load", {request});
        // The result is read right after this call, so the whole transfer has to be finished when
        // it returns.
        m.Movie->ProcessLoadQueue();
        instance::ByteArray* data = Classes::AsByteArray(GetMember(vm, loader, "data"));
        if (!data || data->GetLength() != HttpBytes) return state.SkipWithError("bytes went missing");
        // Clears the previous result. Otherwise a load that delivered nothing could still pass the
        // length check with the bytes of the iteration before.
        SetMember(vm, loader, "data", Value());
    }
    state.SetBytesProcessed(int64_t(HttpBytes) * state.iterations());
}
// Wall time, since waiting for the server uses little processor time on this thread.
BENCHMARK(BM_URLLoaderHttp)->Unit(benchmark::kMillisecond)->UseRealTime();

// Write callback for libcurl: it must return the number of bytes it was handed, as any other count
// makes the transfer fail.
size_t Append(char* data, size_t size, size_t count, void* out)
{
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

void BM_CurlPerform(benchmark::State& state)
{
    const std::string url = LargeUrl();
    CURL* curl = curl_easy_init();
    for (auto _ : state)
    {
        // A new string each time, so growing the buffer to 10 MB is part of the measured cost.
        std::string body;
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Append);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
        if (curl_easy_perform(curl) != CURLE_OK || body.size() != HttpBytes)
            return state.SkipWithError("fetch failed");
    }
    curl_easy_cleanup(curl);
    state.SetBytesProcessed(int64_t(HttpBytes) * state.iterations());
}
BENCHMARK(BM_CurlPerform)->Unit(benchmark::kMillisecond)->UseRealTime();

// Set by main before the benchmarks run; both loader benchmarks depend on the file it names.
std::string gMoviePath;

// Shared body of the two loader benchmarks. Both inputs, the filled ByteArray and the request for
// the file, are prepared before the loop in either mode, so the timed parts differ only in the
// method called and its argument.
void RunLoader(benchmark::State& state, bool fromBytes)
{
    ScriptMovie m;
    if (!m.Ready()) return state.SkipWithError("the movie did not start");
    VM& vm = *m.Root().GetVM();
    std::ifstream in(gMoviePath, std::ios::binary);
    // The empty braces stand for the end-of-stream iterator, so this reads the file to its end.
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    const Value array = New(vm, "flash.utils.ByteArray");
    if (instance::ByteArray* b = Classes::AsByteArray(array))
        (void)b->WriteBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    const Value request = New(vm, "flash.net.URLRequest", {Str(vm, gMoviePath)});
    for (auto _ : state)
    {
        // Unlike the URLLoader case, a new Loader is made in every iteration and its construction
        // is timed.
        const Value loader = New(vm, "flash.display.Loader");
        CallMember(vm, loader, fromBytes ? "loadBytes" : "load", {fromBytes ? array : request});
        m.Movie->ProcessLoadQueue();
        Value content = GetMember(vm, loader, "content");
        // An object Value may still hold a null pointer, so both tests are needed to tell that the
        // movie arrived.
        if (!content.IsObject() || !content.GetObject()) return state.SkipWithError("no content");
        // Inside the timed loop, so unloading counts in both modes.
        CallMember(vm, loader, "unload");
    }
}

void BM_LoaderBytes(benchmark::State& state)
{
    RunLoader(state, true);
}
BENCHMARK(BM_LoaderBytes)->Unit(benchmark::kMillisecond);

void BM_LoaderFile(benchmark::State& state)
{
    RunLoader(state, false);
}
BENCHMARK(BM_LoaderFile)->Unit(benchmark::kMillisecond);

} // namespace

// Writes the test movie before handing over to the benchmarks, which read it by path, and removes
// it after they finish. The process id in the directory name keeps simultaneous runs apart.
int main(int argc, char** argv)
{
    const auto dir =
        std::filesystem::temp_directory_path() / ("ls-urlloaderbench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    gMoviePath = (dir / "movie.swf").string();
    const std::vector<uint8_t> movie = ScriptMovieBytes(MovieBytes);
    // The temporary stream is closed at the end of this statement, so the file is flushed before a
    // benchmark opens it.
    std::ofstream(gMoviePath, std::ios::binary)
        .write(reinterpret_cast<const char*>(movie.data()), long(movie.size()));
    const int result = LsBench::RunWithKernel(argc, argv);
    // With an error code the removal does not throw on a file system error, and a failed cleanup
    // leaves the exit status of the benchmarks unchanged.
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return result;
}
