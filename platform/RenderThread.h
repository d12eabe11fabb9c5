#pragma once
// The render thread that draws display trees. Each device window has a DisplayWindow with three lists
// of display handles (categories 0, 1, 2, drawn in that order); each draw-frame command takes the
// newest snapshot of every tree and draws it into its window, clears with the background colour first,
// draws the software cursor last, and presents.
//
// Threading: everything runs on the render thread, or on the game thread while it is parked.
#include "kernel/Array.h"
#include "platform/RenderHALThread.h"
#include "render/Context.h"
#include "render/GlyphCacheParams.h"
#include "render/ToleranceParams.h"

namespace Lodestone::Platform
{

class RenderThread : public RenderHALThread
{
public:
    using DisplayHandleType = Render::ContextImpl::DisplayHandle<Render::TreeRoot>;
    using DisplayHandleCategory = Render::ContextImpl::DisplayHandleCategory;

    // Custom drawing after a tree, and the notice that its entry goes.
    class DisplayCallBack
    {
    public:
        virtual ~DisplayCallBack() {}
        virtual void OnDisplay(Render::HAL* hal) = 0;
        virtual void OnRemove(Render::HAL* hal) = 0;
    };

    struct DisplayHandleEntry
    {
        int32_t Category = 0;
        DisplayHandleType Handle;
        DisplayCallBack* pCallBack = nullptr;
        Device::Window* pWindow = nullptr;
    };

    class DisplayWindow
    {
    public:
        explicit DisplayWindow(Device::Window* window);
        virtual ~DisplayWindow() {}
        void ReadConfig();

        static void* operator new(std::size_t size) noexcept { return Memory::Alloc(size); }
        static void operator delete(void* p) noexcept { Memory::Free(p); }

        Device::Window* pWindow;
        ViewConfig Config;
        int32_t Width = 0;
        int32_t Height = 0;
        Array<DisplayHandleEntry> Lists[Render::ContextImpl::DHCAT_Count];
    };

    explicit RenderThread(uint32_t threadingFlags);
    ~RenderThread() override;

    int Run() override;
    bool InitGraphics(const ViewConfig& config, Device::Window* window, uint32_t threadId) override;
    void ShutdownGraphics() override;
    void DrawFrame() override;
    Render::RenderNotify* CaptureFrame() override;
    void CreateCursorImages() override;
    void UpdateViewports() override;
    void FillRenderInterfaces(Interfaces& out) override;

    virtual void DrawDisplayWindow(DisplayWindow* window, uint32_t index);
    virtual void DrawWindowContents(DisplayWindow* window, bool alreadyCaptured);
    virtual void DrawDisplayHandle(DisplayHandleEntry& entry, const Render::Viewport& viewport,
                                   bool alreadyCaptured);
    virtual uint32_t GetStatA() { return 0; }
    virtual uint32_t GetStatB() { return 0; }
    virtual int32_t GetStatC() { return -1; }

    // Members posted as commands.
    void SetGlyphCacheParams(Render::GlyphCacheParams params);
    void SetToleranceParams(Render::ToleranceParams params);
    void SetDisplayHandle(DisplayHandleType handle, DisplayHandleCategory category, bool clear,
                          DisplayCallBack* callBack, Device::Window* window);
    void RemoveDisplayHandle(DisplayHandleType handle, DisplayHandleCategory category);

    // Shows a tree: replaces the category's trees of the first window (posted without waiting).
    void PushSetDisplayHandle(const DisplayHandleType& handle, DisplayHandleCategory category);
    void PushRemoveDisplayHandle(const DisplayHandleType& handle, DisplayHandleCategory category);

    Render::HAL* GetHAL() const { return pHAL.GetPtr(); }
    uint32_t GetDisplayWindowCount() const { return uint32_t(DisplayWindows.GetSize()); }
    DisplayWindow* GetDisplayWindow(uint32_t i) const { return DisplayWindows[i]; }
    const Render::GlyphCacheParams& GetGlyphCacheParams() const { return GlyphParams; }
    const Render::ToleranceParams& GetToleranceParams() const { return Tolerances; }

protected:
    void ClearList(Array<DisplayHandleEntry>& list);

    Ptr<Render::HAL> pHAL;
    Render::GlyphCacheParams GlyphParams;
    Render::ToleranceParams Tolerances;
    uint32_t ViewportFlags = 0;
    Array<DisplayWindow*> DisplayWindows;
};

} // namespace Lodestone::Platform
