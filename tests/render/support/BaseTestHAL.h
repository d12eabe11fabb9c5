/*
 * Overrides append a text line to Log through Add, and a test drains the lines with Take to check
 * what the base asked for and in which order. Targets get rising ids from one counter, and each
 * target's attachment carries the same id, so a bind line can be matched to the target it came
 * from. HAL events go to a separate list, Events. Two switches make target creation fail on
 * demand.
 */
#pragma once
// A HAL on the base with no device: the slots a back end fills are logged as lines, render targets
// are plain counted objects with ids, and the view matrix is mapped as a back end maps it, so the
// base's frame protocol, render-target stack and matrices can be watched from tests and fuzzing.
//
// Lines: "CreateTempRenderTarget WxH stencil=N", "clear L,T,R,B AARRGGBB", "updateViewport L,T,R,B",
// "bind #ID flags=0xF", "blend MODE A B", "depth MODE REF", "raster MODE", "copyback #ID".
#include "render/HAL.h"

#include <cstdio>
#include <string>
#include <vector>

namespace LsTest
{

class TestAttachment final : public Lodestone::Render::RenderTargetAttachment
{
public:
    explicit TestAttachment(int id) : Id(id) {}
    int Id;
};

class TestTarget final : public Lodestone::Render::RenderTarget
{
public:
    // The attachment gets the target's own id because setRenderTargetViews receives only the
    // attachment, not the target.
    TestTarget(uint32_t type, Lodestone::Render::ImageSize size, int id)
        : RenderTarget(type, size, new TestAttachment(id)), Id(id)
    {
    }
    void SetInUse(bool inUse) override
    {
        // Counts every call, including repeats of the same value, then lets the base do its work.
        ++InUseCalls;
        RenderTarget::SetInUse(inUse);
    }
    int Id;
    int InUseCalls = 0;
};

// Remembers the events it was sent.
class EventLog : public Lodestone::Render::HALNotify
{
public:
    void OnHALEvent(Lodestone::Render::HALNotifyType type) override { Events.push_back(int(type)); }
    std::vector<int> Events;
};

class BaseTestHAL final : public Lodestone::Render::HAL
{
public:
    using Color = Lodestone::Render::Color;
    using HAL::BeginDisplay;

    BaseTestHAL() { AddNotify(&Events); }
    // Shutting down here, while Log, Events and these overrides still exist, lets calls made
    // during shutdown land on live members.
    ~BaseTestHAL() override { ShutdownHAL(); }

    Lodestone::Render::TextureManager* GetTextureManager() const override { return nullptr; }
    // A processor of the test's over the HAL's queue (null: the HAL's own).
    void UseProcessor(Lodestone::Render::RenderQueueProcessor* processor)
    {
        SetRenderQueueProcessor(processor);
    }

    Lodestone::Render::RenderTarget* CreateRenderTarget(Lodestone::Render::Texture*, bool) override
    {
        return nullptr;
    }
    Lodestone::Render::RenderTarget* CreateTempRenderTarget(Lodestone::Render::ImageSize size,
                                                            bool stencil) override
    {
        Add("CreateTempRenderTarget %ux%u stencil=%d", size.Width, size.Height, stencil ? 1 : 0);
        // A forced failure still leaves its line in the log but uses up no id.
        return FailTempTargets ? nullptr
                               : new TestTarget(Lodestone::Render::RenderTarget_Temporary, size, ++NextId);
    }
    void ClearSolidRectangle(int32_t l, int32_t t, int32_t r, int32_t b, Color color, bool) override
    {
        Add("clear %d,%d,%d,%d %08x", l, t, r, b, unsigned(color.Raw));
    }
    void DrawProcessedPrimitive(Lodestone::Render::Primitive*, Lodestone::Render::PrimitiveFill*,
                                const Lodestone::Render::HMatrix*) override
    {
    }
    unsigned getMaxBatchCount(const Lodestone::Render::MeshCacheItem*) const override { return 1; }
    void updateViewport() override
    {
        const Lodestone::Render::RectF& r = ViewRect;
        Add("updateViewport %g,%g,%g,%g", double(r.x1), double(r.y1), double(r.x2), double(r.y2));
        // Without a matrix state only the line is logged.
        if (!pMatrixState) return;
        // calcHWViewMatrix gets a local copy to work on, and the result is then passed to
        // SetViewMatrix. The offsets are the view rectangle's corner relative to the viewport's:
        // x1 = 10 with Left = 4 gives 6.
        Lodestone::Render::Matrix2F view = pMatrixState->View;
        calcHWViewMatrix(0, &view, r, r.x1 - float(VP.Left), r.y1 - float(VP.Top));
        pMatrixState->ViewRectVisible = r;
        pMatrixState->SetViewMatrix(view);
    }
    bool createDefaultRenderTarget() override
    {
        if (!MakeDefaultTarget) return false;
        Lodestone::Ptr<Lodestone::Render::RenderTarget> t;
        // Adopt takes over the reference from new, so t drops it on return and the target lives on
        // only through references held elsewhere.
        t.Adopt(new TestTarget(Lodestone::Render::RenderTarget_Default, {64, 32}, ++NextId));
        return SetRenderTarget(t.GetPtr(), true);
    }
    void setRenderTargetViews(Lodestone::Render::RenderTargetAttachment* a, uint32_t flags, Color) override
    {
        // Id 0 stands for no attachment; real ids start at 1 because NextId is incremented before
        // use.
        Add("bind #%d flags=0x%x", a ? static_cast<TestAttachment*>(a)->Id : 0, flags);
    }
    void applyBlendState(uint32_t mode, bool a, bool b) override
    {
        Add("blend %u %d %d", mode, a ? 1 : 0, b ? 1 : 0);
    }
    void applyDepthStencilMode(uint32_t mode, uint32_t ref) override
    {
        Add("depth %u %u", mode, ref);
        // Stores the applied values in the inherited fields, which would otherwise not follow the
        // logged change.
        CurrentDepthStencilMode = mode;
        StencilRef = ref;
    }
    bool checkDepthStencilBuffer() override { return false; }
    void drawMaskClearRectangles(const Lodestone::Render::HMatrix*, unsigned) override {}
    void drawQuad() override {}
    void applyRasterMode(uint32_t mode) override { Add("raster %u", mode); }
    void DrawableCopyback(Lodestone::Render::Texture*, const Lodestone::Render::Matrix2F&,
                          const Lodestone::Render::Matrix2F&, uint32_t) override
    {
        Add("copyback #%d", TempTargetId());
    }

    bool Init(uint32_t queueSize = 256, uint32_t flags = 0)
    {
        Lodestone::Render::HALInitParams p;
        p.RenderQueueSize = queueSize;
        p.ConfigFlags = flags;
        return InitHAL(p);
    }
    int TempTargetId() const
    {
        // The cast requires the temporary target to be a TestTarget, as CreateTempRenderTarget
        // makes it.
        auto* t = static_cast<TestTarget*>(GetTempDisplayTarget());
        return t ? t->Id : 0;
    }
    std::vector<std::string> Take()
    {
        std::vector<std::string> out;
        // The swap empties Log, so the next call returns only lines added since this one.
        out.swap(Log);
        return out;
    }
    void SetConfiguredRasterMode(uint32_t mode) { RasterModeConfigured = mode; }

    template <class... A>
    void Add(const char* format, A... args)
    {
        char line[160];
        // Arguments pass through varargs and must match the format exactly, hence the casts at the
        // callers. Lines over 159 characters are cut.
        std::snprintf(line, sizeof line, format, args...);
        Log.emplace_back(line);
    }

    EventLog Events;
    std::vector<std::string> Log;
    bool MakeDefaultTarget = true;
    bool FailTempTargets = false;
    // Shared by default and temporary targets: a default target made first is #1, the next
    // temporary one #2.
    int NextId = 0;
};

} // namespace LsTest
