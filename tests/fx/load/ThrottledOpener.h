#pragma once
// Opens real files whose reads past a byte position wait until the test opens the gate, so a load
// stays in progress exactly as long as a test needs, whatever the machine's load. Only paths holding
// the given text are held back; an optional sleep per read slows every file down.
#include "fx/load/LoadStates.h"
#include "kernel/File.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace LsTest
{

class ThrottledOpener final : public Lodestone::Fx::FileOpener
{
public:
    // Reads reaching past gateAt in files whose path contains pathPart wait for OpenGate.
    explicit ThrottledOpener(int64_t gateAt = INT64_MAX, std::string pathPart = std::string(),
                             unsigned sleepUs = 0)
        : GateAt(gateAt), PathPart(std::move(pathPart)), SleepUs(sleepUs)
    {
    }

    Lodestone::File* OpenFile(const char* path, int flags, int mode) override
    {
        Lodestone::File* file = FileOpener::OpenFile(path, flags, mode);
        if (!file) return nullptr;
        const bool gated = std::string(path).find(PathPart) != std::string::npos;
        auto* slow = new SlowFile(file, this, gated);
        file->Release();
        return slow;
    }

    void OpenGate()
    {
        {
            std::lock_guard<std::mutex> lock(M);
            IsOpen = true;
        }
        C.notify_all();
    }
    // Whether a read is waiting at the gate now.
    bool HasWaiter()
    {
        std::lock_guard<std::mutex> lock(M);
        return Waiting > 0;
    }
    // Until some read waits at the gate.
    void WaitForWaiter()
    {
        std::unique_lock<std::mutex> lock(M);
        C.wait(lock, [this] { return Waiting > 0 || IsOpen; });
    }

private:
    class SlowFile final : public Lodestone::DelegatedFile
    {
    public:
        SlowFile(Lodestone::File* target, ThrottledOpener* owner, bool gated)
            : DelegatedFile(target), Owner(owner), Gated(gated)
        {
        }
        int Read(uint8_t* buffer, int n) override
        {
            if (Owner->SleepUs) std::this_thread::sleep_for(std::chrono::microseconds(Owner->SleepUs));
            if (Gated) Owner->WaitBefore(Target->Tell64() + n);
            return Target->Read(buffer, n);
        }

    private:
        ThrottledOpener* Owner;
        bool Gated;
    };

    void WaitBefore(int64_t end)
    {
        if (end <= GateAt) return;
        std::unique_lock<std::mutex> lock(M);
        if (IsOpen) return;
        ++Waiting;
        C.notify_all();
        C.wait(lock, [this] { return IsOpen; });
        --Waiting;
    }

    const int64_t GateAt;
    const std::string PathPart;
    const unsigned SleepUs;
    std::mutex M;
    std::condition_variable C;
    bool IsOpen = false;
    int Waiting = 0;
};

} // namespace LsTest
