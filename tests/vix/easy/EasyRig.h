#pragma once
// The easy player as a host drives it: the library set up and torn down in balance, a manual host
// timer, sound outputs that pull PCM on their own thread, and file readers over temporary files (one
// finishing every operation at once, one working on its own thread after random delays).
#include "tests/vix/player/PlayerRig.h"
#include "tools/vxm/MpvDriver.h"
#include "vix/easy/VixMvEasy.h"

#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>

namespace vixtest
{

class EasyLibrary
{
public:
    EasyLibrary()
    {
        vixHeap_Initialize();
        int32_t err = 1;
        VixMv::Initialize(&err);
        initError = err;
        heap = vixHeap_Create(area_.data(), uint32_t(area_.size()));
    }
    ~EasyLibrary()
    {
        int32_t err;
        while (VixMv::IsInitialized())
            VixMv::Finalize(&err);
        vixHeap_Finalize();
    }
    EasyLibrary(const EasyLibrary&) = delete;
    EasyLibrary& operator=(const EasyLibrary&) = delete;
    VixHeapIf* allocator() { return vixHeap_AsIf(heap); }
    VixHeap* heap = nullptr;
    int32_t initError = 0;

private:
    std::vector<uint8_t> area_ = std::vector<uint8_t>(32u << 20);
};

// A player whose frame pools come from malloc.
inline VixMvEasyPlayer* makePlayer(EasyLibrary& lib, VixMvFileReaderInterface* reader,
                                   VixMvTimerInterface* timer, VixMvSoundInterface* sound)
{
    int32_t err;
    VixMvEasyPlayer* p = VixMvEasyPlayer::Create(lib.allocator(), reader, timer, sound, &err);
    if (p) p->SetFramePoolWorkCallback(poolAlloc, poolFree, nullptr);
    return p;
}

// Prepares and steps until the headers are analysed; the status reached.
inline int32_t prepareHeaders(VixMvEasyPlayer* p)
{
    int32_t err;
    p->Prepare(&err);
    for (int i = 0; i < 400 && p->GetStatus(&err) != VixMvEasyPlayer::HeaderReady; ++i)
        p->ExecuteDecode(&err);
    return p->GetStatus(&err);
}

// Time only moves when the test says so (milliseconds).
class ManualTimer final : public VixMvTimerInterface
{
public:
    void Start() override { started = true; }
    void Stop() override { started = false; }
    void Pause(int32_t on) override { paused = on != 0; }
    void GetTime(int64_t* count, int64_t* unit) override
    {
        *count = ms.load();
        *unit = 1000;
    }
    std::atomic<int64_t> ms{0};
    bool started = false, paused = false;
};

// Pulls PCM through the player's callback on its own thread while started; keeps every sample.
class PullOutput final : public VixMvSoundInterface
{
public:
    explicit PullOutput(bool int16) : int16_(int16) {}
    ~PullOutput() override { Stop(); }
    int32_t Create(VixHeapIf*, int32_t channels, int32_t rate) override
    {
        std::lock_guard<std::mutex> hold(mutex_);
        channels_ = channels;
        rate_ = rate;
        ++creates;
        return failCreate ? 0 : 1;
    }
    void Destroy() override { Stop(); }
    int32_t IsInt16Output() override { return int16_ ? 1 : 0; }
    void SetFloatCallback(VixMvPcmFloatCallback callback, VixMvEasyPlayer* player, int32_t) override
    {
        std::lock_guard<std::mutex> hold(mutex_);
        float_ = callback;
        player_ = player;
    }
    void SetInt16Callback(VixMvPcmInt16Callback callback, VixMvEasyPlayer* player, int32_t) override
    {
        std::lock_guard<std::mutex> hold(mutex_);
        int16Callback_ = callback;
        player_ = player;
    }
    void Start() override
    {
        if (thread_.joinable()) return;
        running_.store(true);
        thread_ = std::thread([this] { run(); });
    }
    void Stop() override
    {
        running_.store(false);
        if (thread_.joinable()) thread_.join();
    }
    int32_t GetStatus() override { return running_.load() ? 1 : 0; }
    void Pause(int32_t on) override { paused_.store(on != 0); }
    void GetTime(int64_t* count, int64_t* unit) override
    {
        std::lock_guard<std::mutex> hold(mutex_);
        *count = played_;
        *unit = rate_ ? rate_ : 1;
    }
    std::vector<std::vector<float>> floats() const
    {
        std::lock_guard<std::mutex> hold(mutex_);
        return floats_;
    }
    std::vector<std::vector<int16_t>> ints() const
    {
        std::lock_guard<std::mutex> hold(mutex_);
        return ints_;
    }
    int32_t channels() const
    {
        std::lock_guard<std::mutex> hold(mutex_);
        return channels_;
    }
    int creates = 0;
    bool failCreate = false;

private:
    void run()
    {
        while (running_.load())
        {
            if (paused_.load() || !pullOnce()) std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    bool pullOnce()
    {
        std::lock_guard<std::mutex> hold(mutex_);
        const int32_t n = 256;
        if (channels_ <= 0) return false;
        floats_.resize(size_t(channels_));
        ints_.resize(size_t(channels_));
        std::vector<std::vector<float>> f{size_t(channels_), std::vector<float>(size_t(n))};
        std::vector<std::vector<int16_t>> s{size_t(channels_), std::vector<int16_t>(size_t(n))};
        std::vector<float*> fp;
        std::vector<int16_t*> sp;
        for (int32_t c = 0; c < channels_; ++c)
        {
            fp.push_back(f[size_t(c)].data());
            sp.push_back(s[size_t(c)].data());
        }
        int32_t got = 0;
        if (int16_ && int16Callback_)
            got = int16Callback_(player_, channels_, sp.data(), n);
        else if (!int16_ && float_)
            got = float_(player_, channels_, fp.data(), n);
        if (got <= 0) return false;
        for (int32_t c = 0; c < channels_; ++c)
        {
            floats_[size_t(c)].insert(floats_[size_t(c)].end(), f[size_t(c)].begin(),
                                      f[size_t(c)].begin() + got);
            ints_[size_t(c)].insert(ints_[size_t(c)].end(), s[size_t(c)].begin(), s[size_t(c)].begin() + got);
        }
        played_ += got;
        return true;
    }
    bool int16_;
    mutable std::mutex mutex_;
    VixMvPcmFloatCallback float_ = nullptr;
    VixMvPcmInt16Callback int16Callback_ = nullptr;
    VixMvEasyPlayer* player_ = nullptr;
    int32_t channels_ = 0, rate_ = 0;
    int64_t played_ = 0;
    std::vector<std::vector<float>> floats_;
    std::vector<std::vector<int16_t>> ints_;
    std::atomic<bool> running_{false}, paused_{false};
    std::thread thread_;
};

// A file reader over real files. Synchronous: every operation done when it returns. Asynchronous: a
// worker thread does each operation after a random delay, so polls see "in progress".
class FileReader final : public VixMvFileReaderInterface
{
public:
    explicit FileReader(bool async, uint32_t seed = 1) : async_(async), rng_(seed)
    {
        if (async_) worker_ = std::thread([this] { work(); });
    }
    ~FileReader() override
    {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            quit_ = true;
        }
        wake_.notify_all();
        if (worker_.joinable()) worker_.join();
        if (file_) std::fclose(file_);
    }
    void Open(const char* path) override
    {
        opens.push_back(path);
        run(&openStatus_,
            [this, p = std::string(path)]
            {
                if (file_) std::fclose(file_);
                file_ = std::fopen(p.c_str(), "rb");
                if (!file_) return VIXMV_FILE_ERROR;
                std::fseek(file_, 0, SEEK_END);
                size_ = std::ftell(file_);
                std::fseek(file_, 0, SEEK_SET);
                return VIXMV_FILE_DONE;
            });
    }
    void Close() override
    {
        run(&closeStatus_,
            [this]
            {
                if (file_) std::fclose(file_);
                file_ = nullptr;
                return VIXMV_FILE_DONE;
            });
    }
    void Read(void* buffer, int64_t size) override
    {
        run(&readStatus_,
            [this, buffer, size]
            {
                readSize_ =
                    file_ ? int64_t(std::fread(buffer, 1, size_t(std::max<int64_t>(size, 0)), file_)) : 0;
                return VIXMV_FILE_DONE;
            });
    }
    int32_t GetOpenStatus() override { return openStatus_.load(); }
    int32_t GetCloseStatus() override { return closeStatus_.load(); }
    int32_t GetReadStatus() override { return readStatus_.load(); }
    int64_t GetReadSize() override { return readSize_.load(); }
    void Seek(int64_t offset, int32_t origin) override
    {
        std::unique_lock<std::mutex> hold(mutex_);
        idle_.wait(hold, [this] { return jobs_.empty() && !busy_; });
        if (file_)
            std::fseek(file_, long(offset), origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END);
    }
    int64_t GetFileSize() override { return sizeOverride >= -1000 ? sizeOverride : size_.load(); }
    std::vector<std::string> opens;
    int64_t sizeOverride = -1001; // below -1000: the real size

private:
    void run(std::atomic<int32_t>* status, std::function<int32_t()> job)
    {
        status->store(VIXMV_FILE_BUSY);
        if (!async_)
        {
            status->store(job());
            return;
        }
        {
            std::lock_guard<std::mutex> hold(mutex_);
            jobs_.push_back({status, std::move(job)});
        }
        wake_.notify_all();
    }
    void work()
    {
        std::unique_lock<std::mutex> hold(mutex_);
        for (;;)
        {
            wake_.wait(hold, [this] { return quit_ || !jobs_.empty(); });
            if (quit_) return;
            auto [status, job] = std::move(jobs_.front());
            jobs_.erase(jobs_.begin());
            busy_ = true;
            const uint32_t delay = rng_() % 64;
            hold.unlock();
            for (uint32_t i = 0; i < delay; ++i)
                std::this_thread::yield();
            const int32_t result = job();
            status->store(result);
            hold.lock();
            busy_ = false;
            idle_.notify_all();
        }
    }
    bool async_;
    std::mt19937 rng_;
    std::FILE* file_ = nullptr;
    std::atomic<int64_t> size_{0};
    std::atomic<int64_t> readSize_{0};
    std::atomic<int32_t> openStatus_{0}, closeStatus_{0}, readStatus_{0};
    std::mutex mutex_;
    std::condition_variable wake_, idle_;
    std::vector<std::pair<std::atomic<int32_t>*, std::function<int32_t()>>> jobs_;
    bool busy_ = false, quit_ = false;
    std::thread worker_;
};

// The QCIF test stream as the MPEG library decodes it by itself: cropped Y, U, V per frame. First call
// before the video library is initialised (the MPEG library runs alone).
inline const std::vector<uint8_t>& expectedPlanes()
{
    static const std::vector<uint8_t> planes = []
    {
        MpvLibrary mpv(1);
        MpvDriverStats stats;
        return decodeToBytes(testStream(Recipe::Mpeg1Qcif25), {}, &stats);
    }();
    return planes;
}

inline std::string writeTemp(const TempFolder& folder, const std::string& name, const Bytes& bytes)
{
    const std::string path = (folder / name).string();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f)
    {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    return path;
}

// What a play saw.
struct EasyRun
{
    std::vector<int32_t> frames;
    std::vector<int32_t> sections;
    std::vector<std::string> subtitles;
    std::vector<std::string> cues;
    int32_t ends = 0;
    bool lateFrame = false;      // a frame copied before its time
    std::vector<uint8_t> planes; // every copied frame's cropped Y, U, V one after the other
};

// Steps until the end-of-play callback (or the step limit, or 30 s): decode, decode-thread step, clock,
// a frame when due, the subtitle; the timer advances stepMs per step. Each step sleeps a little so that
// reader and output threads run on a loaded machine.
inline void playSteps(VixMvEasyPlayer* p, ManualTimer* timer, EasyRun* run, int32_t stepMs,
                      int32_t limit = 100000, bool decodeHere = true, uint32_t subtitleBuffer = 64)
{
    int32_t err;
    const int32_t endsBefore = run->ends;
    std::vector<uint8_t> y(176 * 144), u(88 * 72), v(88 * 72), a(176 * 144);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (int32_t i = 0; i < limit && run->ends == endsBefore && std::chrono::steady_clock::now() < end; ++i)
    {
        std::this_thread::sleep_for(std::chrono::microseconds(20));
        p->ExecuteDecode(&err);
        if (decodeHere)
            for (int32_t k = 0; k < 4; ++k)
                p->ExecuteDecodeThread(&err);
        p->Update(&err);
        // With the decoder on another thread the host also asks what comes next, as hosts do while
        // they wait; that reads the decoder's pending count while the other thread changes it.
        if (!decodeHere) p->GetNextFrameInfo(nullptr, &err);
        VixMvYuvBuffers b{};
        b.Planes[0] = {y.data(), uint32_t(y.size()), 176};
        b.Planes[1] = {u.data(), uint32_t(u.size()), 88};
        b.Planes[2] = {v.data(), uint32_t(v.size()), 88};
        b.Planes[3] = {a.data(), uint32_t(a.size()), 176};
        VixMvFrameInfo info;
        if (p->IsNextFrameOnTime(&err) && p->CopyFrameYUV(&b, &info, &err))
        {
            run->frames.push_back(info.FrameNumber);
            run->sections.push_back(info.SectionIndex);
            int64_t c, unit;
            p->GetTime(&c, &unit, &err);
            if (info.TimeUnit && unit &&
                double(info.Time) / double(info.TimeUnit) > double(c) / double(unit) + 0.002)
                run->lateFrame = true;
            run->planes.insert(run->planes.end(), y.begin(), y.end());
            run->planes.insert(run->planes.end(), u.begin(), u.end());
            run->planes.insert(run->planes.end(), v.begin(), v.end());
        }
        char text[64];
        if (const uint32_t n =
                p->GetSubtitleOnTime(text, std::min<uint32_t>(subtitleBuffer, sizeof text), &err))
        {
            const std::string s(text, n);
            if (run->subtitles.empty() || run->subtitles.back() != s) run->subtitles.push_back(s);
        }
        if (timer) timer->ms += stepMs;
    }
}

inline void countEnd(VixMvEasyPlayer*, void* user)
{
    ++static_cast<EasyRun*>(user)->ends;
}

} // namespace vixtest
