#pragma once
// The tools' texture manager whose textures are heap blocks (tools/stage/CpuStage.h), for the image and
// texture tests, and an owner thread that services a manager's queued work whenever it is woken.
#include "tools/stage/CpuStage.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace LsTest
{

using LsTools::CpuTexture;
using LsTools::CpuTextureManager;
using LsTools::InlineRenderQueue;

// A thread that owns a manager: it services the manager's queues each time it is woken, until stopped.
class TextureOwnerThread final : public Lodestone::Render::TextureManagerWakeup
{
public:
    TextureOwnerThread() = default;
    ~TextureOwnerThread() { Stop(); }

    void WakeUp() override
    {
        std::lock_guard<std::mutex> lock(M);
        Woken = true;
        C.notify_all();
    }
    // Makes the manager, owned by this thread.
    void Start(Lodestone::Render::TextureManagerObserver* observer = nullptr)
    {
        Worker = std::thread([this] { Run(); });
        std::unique_lock<std::mutex> lock(M);
        C.wait(lock, [this] { return Id != 0; });
        Manager.Adopt(new CpuTextureManager(Id, this, observer));
        Ready = true;
        C.notify_all();
    }
    void Stop()
    {
        {
            std::lock_guard<std::mutex> lock(M);
            Stopping = true;
            C.notify_all();
        }
        if (Worker.joinable()) Worker.join();
    }

    // While paused, wake-ups are kept but not serviced.
    void Pause()
    {
        std::lock_guard<std::mutex> lock(M);
        Paused = true;
    }
    void Resume()
    {
        std::lock_guard<std::mutex> lock(M);
        Paused = false;
        C.notify_all();
    }
    // Whether a wake-up arrived and waits (for tests that must see the request queued).
    bool WaitForWakeUp()
    {
        std::unique_lock<std::mutex> lock(M);
        return C.wait_for(lock, std::chrono::seconds(10), [this] { return Woken; });
    }

    Lodestone::Ptr<CpuTextureManager> Manager;

private:
    void Run()
    {
        {
            std::unique_lock<std::mutex> lock(M);
            Id = Lodestone::Thread::GetCurrentThreadId();
            C.notify_all();
            C.wait(lock, [this] { return Ready || Stopping; });
        }
        for (;;)
        {
            std::unique_lock<std::mutex> lock(M);
            C.wait(lock, [this] { return (Woken && !Paused) || Stopping; });
            if (Stopping) return;
            Woken = false;
            lock.unlock();
            Manager->BeginFrame();
        }
    }

    std::mutex M;
    std::condition_variable C;
    std::thread Worker;
    uint32_t Id = 0;
    bool Ready = false, Woken = false, Stopping = false, Paused = false;
};

} // namespace LsTest
