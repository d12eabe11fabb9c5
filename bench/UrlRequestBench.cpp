// SendURLRequest fetching a 64 MB reply from the loopback test server (tests/support/node), against a
// bare transfer-library loop writing the same reply into a buffer allocated beforehand (with the
// library's default receive buffer, and with the larger one SendURLRequest sets). The case runs a
// bounded number of alternating rounds and reports the median throughputs and their ratios
// (ratio_vs_bare; the goal is 0.9 or more). Needs node; skipped without it. The server is ended by
// its process id.
// bench-libs: fx_load fx kernel CURL::libcurl JsonCpp::JsonCpp
#include "bench/BenchMain.h"
#include "fx/load/URLRequest.h"
#include "tests/support/UrlTestServer.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <curl/curl.h>
#include <memory>
#include <vector>

namespace
{

using namespace Lodestone;
using namespace Lodestone::Fx;

constexpr size_t ReplyBytes = size_t(64) << 20;
constexpr int Rounds = 7;

struct Preallocated
{
    uint8_t* Data;
    size_t Size;
    size_t Capacity;
};

size_t WriteInto(char* data, size_t size, size_t count, void* user)
{
    auto* buffer = static_cast<Preallocated*>(user);
    const size_t n = size * count;
    if (n > buffer->Capacity - buffer->Size) return 0;
    std::memcpy(buffer->Data + buffer->Size, data, n);
    buffer->Size += n;
    return n;
}

double Seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_LargeReply(benchmark::State& state)
{
    LsTest::UrlTestServer server;
    if (server.Port() == 0)
    {
        state.SkipWithError("the node test server did not start");
        return;
    }
    const std::string url = server.Url("/large?bytes=" + std::to_string(ReplyBytes));
    std::vector<uint8_t> storage(ReplyBytes);
    Preallocated buffer{storage.data(), 0, storage.size()};
    curl_global_init(CURL_GLOBAL_ALL);

    auto bare = [&](long receiveBuffer)
    {
        buffer.Size = 0;
        CURL* curl = curl_easy_init();
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        if (receiveBuffer) curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, receiveBuffer);
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &WriteInto);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &buffer);
        const bool ok = curl_easy_perform(curl) == CURLE_OK && buffer.Size == ReplyBytes;
        curl_easy_cleanup(curl);
        return ok;
    };
    auto ours = [&]
    {
        FetchedBytes bytes;
        return SendURLRequest(&bytes, String(url.c_str()), URLRequest_GET, nullptr, 0, nullptr, nullptr) &&
               bytes.GetSize() == ReplyBytes;
    };

    // The server builds its reply once; the first rounds warm both paths.
    if (!bare(0) || !ours())
    {
        state.SkipWithError("the warm-up transfers failed");
        return;
    }
    std::vector<double> bareTimes, sameBufferTimes, ourTimes;
    for (auto _ : state)
    {
        for (int round = 0; round < Rounds; ++round)
        {
            auto start = std::chrono::steady_clock::now();
            if (!bare(0)) state.SkipWithError("bare transfer failed");
            bareTimes.push_back(Seconds(start));
            start = std::chrono::steady_clock::now();
            if (!bare(256 * 1024)) state.SkipWithError("bare transfer failed");
            sameBufferTimes.push_back(Seconds(start));
            start = std::chrono::steady_clock::now();
            if (!ours()) state.SkipWithError("SendURLRequest failed");
            ourTimes.push_back(Seconds(start));
        }
    }
    auto median = [](std::vector<double>& times)
    {
        std::sort(times.begin(), times.end());
        return times[times.size() / 2];
    };
    const double bareMedian = median(bareTimes);
    const double sameBufferMedian = median(sameBufferTimes);
    const double ourMedian = median(ourTimes);
    state.counters["bare_MBps"] = double(ReplyBytes) / bareMedian / 1e6;
    state.counters["ours_MBps"] = double(ReplyBytes) / ourMedian / 1e6;
    state.counters["ratio_vs_bare"] = bareMedian / ourMedian;
    // The same loop with the receive buffer SendURLRequest uses: what the function itself costs.
    state.counters["ratio_vs_bare_same_buffer"] = sameBufferMedian / ourMedian;
}
BENCHMARK(BM_LargeReply)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return LsBench::RunWithKernel(argc, argv);
}
