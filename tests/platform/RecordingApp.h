/*
 * Lets tests drive an application and then read what it was told, as lines of text in the order of
 * arrival. Each overridden hook appends a line to Calls; some go on to the base class or to a
 * function the test supplies. With UseFakeGraphics set, the application gets a render thread that
 * accepts configurations without touching a graphics device. The flags are read when that thread
 * is created, so they must be set earlier.
 */
#pragma once
// An application that records the hooks the window and the loop raise, as text lines.
#include "platform/AppBase.h"
#include "platform/AppImpl.h"
#include "platform/RenderHALThread.h"

#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace LsTest
{

// A device that always accepts, for the application's side of reconfiguration.
class FakeRenderThread final : public Lodestone::Platform::RenderHALThread
{
public:
    using RenderHALThread::RenderHALThread;
    bool InitGraphics(const Lodestone::Platform::ViewConfig& c, Lodestone::Platform::Device::Window*,
                      uint32_t) override
    {
        Config = c;
        return true;
    }
    bool ReconfigureGraphics(const Lodestone::Platform::ViewConfig& c) override
    {
        // The configuration and the count are stored even when the call then reports failure, so a
        // test can see that the attempt was made.
        Config = c;
        Reconfigured++;
        return !FailReconfigure;
    }

    bool Start(int32_t initialState = Running) override
    {
        // With FailStart set the base class is not called, so no thread is started.
        return !FailStart && RenderHALThread::Start(initialState);
    }

    int Reconfigured = 0;
    bool FailReconfigure = false;
    bool FailStart = false;
};

class RecordingApp : public Lodestone::Platform::App
{
public:
    using Point = Lodestone::Platform::Point;

    bool OnInit(Lodestone::Platform::ViewConfig& config) override
    {
        Calls.push_back("init");
        // A hook replaces the base initialization completely, and its answer becomes the result.
        if (InitHook) return InitHook(config);
        return App::OnInit(config);
    }
    void OnFrameUpdate(bool repaint) override
    {
        Calls.push_back(repaint ? "frame repaint" : "frame");
        if (FrameHook) FrameHook(repaint);
    }
    void OnShutdown() override
    {
        Calls.push_back("shutdown");
        App::OnShutdown();
    }
    void OnKey(uint32_t, uint32_t code, uint32_t ch, bool down, uint8_t mods) override
    {
        // Flags become 0 or 1, so code 65, character 97, pressed, no modifiers reads "key 65 97 1
        // 0".
        Add("key", {code, ch, down, mods});
    }
    void OnMouseButton(uint32_t, uint32_t button, bool down, const Point& p, uint8_t) override
    {
        Add("button", {button, down, p.X, p.Y});
    }
    void OnMouseMove(uint32_t, const Point& p, uint8_t) override { Add("move", {p.X, p.Y}); }
    void OnMouseWheel(uint32_t, float delta, const Point& p, uint8_t) override
    {
        // Add takes whole numbers only, so the fractional delta is formatted through a stream.
        std::ostringstream s;
        s << "wheel " << delta << " " << p.X << " " << p.Y;
        Calls.push_back(s.str());
    }
    bool OnIMEEvent(uint32_t, uintptr_t, intptr_t, void*, bool preprocess) override
    {
        Calls.push_back(preprocess ? "ime pre" : "ime");
        return false;
    }
    void OnSize(const Lodestone::Platform::Size& size) override { Add("size", {size.Width, size.Height}); }
    void OnSizeChanged(bool entering) override { Add("sizechanged", {entering}); }
    void OnDropFiles(const Lodestone::String& path) override
    {
        Calls.push_back(std::string("drop ") + path.ToCStr());
    }
    void OnFocus(bool gained, uint8_t) override { Add("focus", {gained}); }
    void OnClose() override
    {
        Calls.push_back("close");
        App::OnClose();
    }
    Lodestone::Platform::RenderHALThread* CreateRenderThread(uint32_t flags) override
    {
        if (UseFakeGraphics)
        {
            auto* thread = new FakeRenderThread(flags);
            // Set before the thread is handed back, because its Start reads the flag.
            thread->FailStart = FailRenderThreadStart;
            return thread;
        }
        return new Lodestone::Platform::RenderHALThread(flags);
    }

    Lodestone::Platform::AppImpl& Impl() { return *GetImpl(); }
    // The cast is unchecked: call it only when the render thread was created with UseFakeGraphics
    // set.
    FakeRenderThread* Fake() { return static_cast<FakeRenderThread*>(GetRenderThread()); }

    // Calls of one kind, in order.
    std::vector<std::string> Only(const std::string& prefix) const
    {
        // Matches by prefix, so "size" also returns the "sizechanged" lines and "frame" the
        // repaints; "size " with a space keeps them apart.
        std::vector<std::string> out;
        for (const std::string& c : Calls)
            if (c.compare(0, prefix.size(), prefix) == 0) out.push_back(c);
        return out;
    }

    std::vector<std::string> Calls;
    std::function<bool(Lodestone::Platform::ViewConfig&)> InitHook;
    std::function<void(bool)> FrameHook;
    bool UseFakeGraphics = false;
    bool FailRenderThreadStart = false;

private:
    void Add(const char* name, std::initializer_list<long long> args)
    {
        std::string s = name;
        for (long long a : args)
            s += " " + std::to_string(a);
        Calls.push_back(s);
    }
};

} // namespace LsTest
