#include "port/gpu/Record.h"

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

namespace port::gpu
{
namespace
{

std::mutex stateMutex;
RecordSettings settingsInForce = RecordSettings::Default();
std::vector<std::string> logLines;
std::atomic<uint32_t> failBits{0};
std::atomic<uint32_t> nextId{1};

void rec(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void rec(const char* fmt, ...)
{
    char line[256];
    va_list args;
    va_start(args, fmt);
    vsnprintf(line, sizeof line, fmt, args);
    va_end(args);
    std::lock_guard<std::mutex> lock(stateMutex);
    logLines.emplace_back(line);
}

bool fails(uint32_t bit)
{
    return (failBits.load() & bit) != 0;
}

class RecFactory;

class RecTexture final : public Resource
{
public:
    explicit RecTexture(const Texture2DDesc& d) : Desc(d), Id(nextId++)
    {
        if (d.Use == Usage_Staging) Memory.assign(size_t(d.Width) * d.Height * 4, 0);
    }
    Texture2DDesc desc() const override { return Desc; }

    Texture2DDesc Desc;
    uint32_t Id;
    std::vector<uint8_t> Memory;
};

uint32_t idOf(Resource* r)
{
    return r ? static_cast<RecTexture*>(r)->Id : 0;
}

class RecRTV final : public RenderTargetView
{
public:
    explicit RecRTV(Resource* r) : Res(r), Id(nextId++) {}
    Resource* resource() const override { return Res.get(); }
    Ref<Resource> Res;
    uint32_t Id;
};

class RecDSV final : public DepthStencilView
{
public:
    explicit RecDSV(Resource* r) : Res(r), Id(nextId++) {}
    Resource* resource() const override { return Res.get(); }
    Ref<Resource> Res;
    uint32_t Id;
};

// Which thread holds the device; shared by the device and its contexts.
struct Binding
{
    std::mutex M;
    std::thread::id Owner;
    bool bound() const { return Owner != std::thread::id(); }
};

class RecContext final : public Context
{
public:
    RecContext(std::shared_ptr<Binding> b, bool deferred) : Bind(std::move(b)), Deferred(deferred) {}

    bool isDeferred() const override { return Deferred; }
    void clearRenderTargetView(RenderTargetView* view, const float c[4]) override
    {
        rec("%sclearRenderTargetView rtv#%u %.3f %.3f %.3f %.3f", prefix(),
            view ? static_cast<RecRTV*>(view)->Id : 0, c[0], c[1], c[2], c[3]);
    }
    void clearDepthStencilView(DepthStencilView* view, uint32_t flags, float depth, uint8_t stencil) override
    {
        rec("%sclearDepthStencilView dsv#%u %u %.3f %u", prefix(), view ? static_cast<RecDSV*>(view)->Id : 0,
            flags, depth, stencil);
    }
    void setRenderTargets(uint32_t count, RenderTargetView* const* views, DepthStencilView* depth) override
    {
        Rtv = Ref<RenderTargetView>(count ? views[0] : nullptr);
        Dsv = Ref<DepthStencilView>(depth);
        rec("%ssetRenderTargets rtv#%u dsv#%u", prefix(), Rtv ? static_cast<RecRTV*>(Rtv.get())->Id : 0,
            Dsv ? static_cast<RecDSV*>(Dsv.get())->Id : 0);
    }
    void getRenderTargets(Ref<RenderTargetView>* view, Ref<DepthStencilView>* depth) override
    {
        if (view) *view = Rtv;
        if (depth) *depth = Dsv;
    }
    void copyResource(Resource* dst, Resource* src) override
    {
        rec("%scopyResource tex#%u <- tex#%u", prefix(), idOf(dst), idOf(src));
    }
    void resolveSubresource(Resource* dst, uint32_t, Resource* src, uint32_t, Format fmt) override
    {
        rec("%sresolveSubresource tex#%u <- tex#%u fmt=%u", prefix(), idOf(dst), idOf(src), unsigned(fmt));
    }
    Result map(Resource* res, uint32_t sub, MapType type, uint32_t, Mapped* out) override
    {
        rec("%smap tex#%u %u %u", prefix(), idOf(res), sub, unsigned(type));
        auto* t = static_cast<RecTexture*>(res);
        if (fails(RecordFail_Map) || !t || t->Memory.empty()) return ErrInvalidArg;
        out->Data = t->Memory.data();
        out->RowPitch = t->Desc.Width * 4;
        out->DepthPitch = out->RowPitch * t->Desc.Height;
        return Ok;
    }
    void unmap(Resource* res, uint32_t sub) override { rec("%sunmap tex#%u %u", prefix(), idOf(res), sub); }
    void clearState() override
    {
        Rtv.reset();
        Dsv.reset();
        rec("%sclearState%s", prefix(), Deferred ? " deferred" : "");
    }
    void flush() override { rec("%sflush%s", prefix(), Deferred ? " deferred" : ""); }

private:
    const char* prefix()
    {
        std::lock_guard<std::mutex> lock(Bind->M);
        return Bind->Owner == std::this_thread::get_id() ? "" : "unbound ";
    }

    std::shared_ptr<Binding> Bind;
    bool Deferred;
    Ref<RenderTargetView> Rtv;
    Ref<DepthStencilView> Dsv;
};

class RecOutput final : public Output
{
public:
    RecOutput(const OutputDesc& d, std::vector<Format> formats) : Desc(d), Formats(std::move(formats)) {}
    Result desc(OutputDesc* out) override
    {
        *out = Desc;
        return Ok;
    }
    Result displayModes(Format fmt, uint32_t, uint32_t* count, ModeDesc* modes) override
    {
        bool listed = false;
        for (Format f : Formats)
            listed |= f == fmt;
        if (!listed)
        {
            *count = 0;
            return Ok;
        }
        if (modes && *count >= 1)
        {
            modes[0].Width = uint32_t(Desc.Right - Desc.Left);
            modes[0].Height = uint32_t(Desc.Bottom - Desc.Top);
            modes[0].RefreshNumerator = 60;
            modes[0].RefreshDenominator = 1;
            modes[0].Fmt = fmt;
        }
        *count = 1;
        return Ok;
    }
    OutputDesc Desc;
    std::vector<Format> Formats;
};

class RecAdapter final : public Adapter
{
public:
    RecAdapter(RecFactory* f, const RecordAdapter& a, std::vector<Format> formats);
    Result desc(AdapterDesc* out) override
    {
        *out = Data.Desc;
        return Ok;
    }
    Result output(uint32_t index, Ref<Output>* out) override
    {
        if (index >= Data.Outputs.size()) return ErrNotFound;
        *out = Ref<Output>::adopt(new RecOutput(Data.Outputs[index].Desc, Formats));
        return Ok;
    }
    Result factory(Ref<Factory>* out) override;

    Ref<Factory> Parent;
    RecordAdapter Data;
    std::vector<Format> Formats;
};

class RecDevice final : public Device
{
public:
    RecDevice(Adapter* a, FeatureLevel level) : Parent(a), Level(level), Bind(std::make_shared<Binding>())
    {
        Immediate = Ref<Context>::adopt(new RecContext(Bind, false));
    }
    ~RecDevice() override { rec("destroyDevice"); }

    FeatureLevel featureLevel() const override { return Level; }
    Ref<Context> immediateContext() override { return Immediate; }
    Result createDeferredContext(Ref<Context>* out) override
    {
        rec("createDeferredContext");
        *out = Ref<Context>::adopt(new RecContext(Bind, true));
        return Ok;
    }
    Result createTexture2D(const Texture2DDesc& d, const void*, uint32_t, Ref<Resource>* out) override
    {
        if (fails(RecordFail_CreateTexture))
        {
            rec("createTexture2D %ux%u fmt=%u samples=%u usage=%u bind=0x%x failed", d.Width, d.Height,
                unsigned(d.Fmt), d.SampleCount, unsigned(d.Use), d.Bind);
            return ErrOutOfMemory;
        }
        auto* t = new RecTexture(d);
        rec("createTexture2D tex#%u %ux%u fmt=%u samples=%u usage=%u bind=0x%x", t->Id, d.Width, d.Height,
            unsigned(d.Fmt), d.SampleCount, unsigned(d.Use), d.Bind);
        *out = Ref<Resource>::adopt(t);
        return Ok;
    }
    Result createRenderTargetView(Resource* res, Ref<RenderTargetView>* out) override
    {
        if (fails(RecordFail_CreateRenderTargetView) || !res)
        {
            rec("createRenderTargetView tex#%u failed", idOf(res));
            return ErrInvalidArg;
        }
        auto* v = new RecRTV(res);
        rec("createRenderTargetView rtv#%u tex#%u", v->Id, idOf(res));
        *out = Ref<RenderTargetView>::adopt(v);
        return Ok;
    }
    Result createDepthStencilView(Resource* res, Ref<DepthStencilView>* out) override
    {
        if (!res) return ErrInvalidArg;
        auto* v = new RecDSV(res);
        rec("createDepthStencilView dsv#%u tex#%u fmt=%u", v->Id, idOf(res), unsigned(res->desc().Fmt));
        *out = Ref<DepthStencilView>::adopt(v);
        return Ok;
    }
    Result adapter(Ref<Adapter>* out) override
    {
        if (fails(RecordFail_DeviceAdapter) || !Parent) return ErrFail;
        *out = Parent;
        return Ok;
    }
    bool bindToCurrentThread() override
    {
        std::lock_guard<std::mutex> lock(Bind->M);
        const auto me = std::this_thread::get_id();
        if (Bind->bound() && Bind->Owner != me)
        {
            rec("bind refused");
            return false;
        }
        Bind->Owner = me;
        return true;
    }
    void releaseFromThread() override
    {
        std::lock_guard<std::mutex> lock(Bind->M);
        if (Bind->Owner == std::this_thread::get_id()) Bind->Owner = std::thread::id();
    }
    bool isBoundToCurrentThread() const override
    {
        std::lock_guard<std::mutex> lock(Bind->M);
        return Bind->Owner == std::this_thread::get_id();
    }

    Ref<Adapter> Parent;
    FeatureLevel Level;
    std::shared_ptr<Binding> Bind;
    Ref<Context> Immediate;
};

class RecSurface final : public Surface
{
public:
    RecSurface(Device* device, const SurfaceDesc& d) : Dev(device), Desc(d) { makeBuffer(); }
    ~RecSurface() override { rec("destroySurface"); }

    SurfaceDesc desc() const override { return Desc; }
    Result buffer(uint32_t index, Ref<Resource>* out) override
    {
        if (fails(RecordFail_GetBuffer) || index != 0) return ErrFail;
        *out = Buffer;
        return Ok;
    }
    Result resizeBuffers(uint32_t count, uint32_t width, uint32_t height, Format fmt, uint32_t flags) override
    {
        if (fails(RecordFail_ResizeBuffers))
        {
            rec("resizeBuffers %u %ux%u fmt=%u failed", count, width, height, unsigned(fmt));
            return ErrFail;
        }
        Desc.BufferCount = count ? count : Desc.BufferCount;
        Desc.Width = width;
        Desc.Height = height;
        if (fmt != Format_Unknown) Desc.Fmt = fmt;
        Desc.Flags = flags;
        makeBuffer();
        rec("resizeBuffers %u %ux%u fmt=%u -> tex#%u", count, width, height, unsigned(fmt),
            idOf(Buffer.get()));
        return Ok;
    }
    Result present(uint32_t syncInterval, uint32_t flags) override
    {
        rec("present %u %u", syncInterval, flags);
        return Ok;
    }
    Result setFullscreenState(bool fullscreen) override
    {
        Fullscreen = fullscreen;
        rec("setFullscreenState %d", fullscreen ? 1 : 0);
        return Ok;
    }
    Result fullscreenState(bool* fullscreen) override
    {
        *fullscreen = Fullscreen;
        return Ok;
    }

private:
    void makeBuffer()
    {
        Texture2DDesc t;
        t.Width = Desc.Width;
        t.Height = Desc.Height;
        t.Fmt = Desc.Fmt;
        t.SampleCount = Desc.SampleCount;
        t.Bind = Bind_RenderTarget;
        Buffer = Ref<Resource>::adopt(new RecTexture(t));
    }

    Ref<Device> Dev;
    SurfaceDesc Desc;
    Ref<Resource> Buffer;
    bool Fullscreen = false;
};

class RecFactory final : public Factory
{
public:
    RecFactory() : Settings(recordSettings()) {}

    Result adapter(uint32_t index, Ref<Adapter>* out) override
    {
        if (index >= Settings.Adapters.size()) return ErrNotFound;
        *out = Ref<Adapter>::adopt(new RecAdapter(this, Settings.Adapters[index], Settings.ModeFormats));
        return Ok;
    }
    Result createDevice(Adapter* adapter, DriverType driver, const FeatureLevel* levels, uint32_t levelCount,
                        uint32_t flags, Ref<Device>* device, FeatureLevel* level,
                        Ref<Context>* immediate) override
    {
        int index = -1;
        if (adapter)
        {
            AdapterDesc d;
            adapter->desc(&d);
            for (size_t i = 0; i < Settings.Adapters.size(); ++i)
                if (Settings.Adapters[i].Desc.Description == d.Description) index = int(i);
        }
        rec("createDevice adapter=%d driver=%d levels=%u flags=0x%x", index, int(driver), levelCount, flags);
        if (fails(RecordFail_CreateDevice)) return ErrFail;
        // The highest level asked for that the settings allow.
        FeatureLevel got = Level_9_1;
        bool found = false;
        for (uint32_t i = 0; i < levelCount && !found; ++i)
            if (levels[i] <= Settings.Level) got = levels[i], found = true;
        if (!found) return ErrUnsupported;
        Ref<Adapter> a(adapter);
        if (!a && !Settings.Adapters.empty())
            a = Ref<Adapter>::adopt(new RecAdapter(this, Settings.Adapters[0], Settings.ModeFormats));
        auto* d = new RecDevice(a.get(), got);
        d->bindToCurrentThread();
        *device = Ref<Device>::adopt(d);
        if (level) *level = got;
        if (immediate) *immediate = d->immediateContext();
        return Ok;
    }
    Result createSurface(Device* device, const SurfaceDesc& d, Ref<Surface>* out) override
    {
        if (fails(RecordFail_CreateSurface))
        {
            rec("createSurface %ux%u fmt=%u samples=%u failed", d.Width, d.Height, unsigned(d.Fmt),
                d.SampleCount);
            return ErrFail;
        }
        auto* s = new RecSurface(device, d);
        Ref<Resource> b;
        s->buffer(0, &b);
        rec("createSurface %ux%u fmt=%u samples=%u count=%u windowed=%d -> tex#%u", d.Width, d.Height,
            unsigned(d.Fmt), d.SampleCount, d.BufferCount, d.Windowed ? 1 : 0, idOf(b.get()));
        *out = Ref<Surface>::adopt(s);
        return Ok;
    }
    Result makeWindowAssociation(void*, uint32_t flags) override
    {
        rec("makeWindowAssociation 0x%x", flags);
        return Ok;
    }

    RecordSettings Settings;
};

RecAdapter::RecAdapter(RecFactory* f, const RecordAdapter& a, std::vector<Format> formats)
    : Parent(f), Data(a), Formats(std::move(formats))
{
}

Result RecAdapter::factory(Ref<Factory>* out)
{
    *out = Parent;
    return Ok;
}

} // namespace

RecordSettings RecordSettings::Default()
{
    RecordSettings s;
    RecordAdapter a;
    a.Desc.Description = "Recording adapter";
    RecordOutput o;
    o.Desc.DeviceName = "Recording output";
    o.Desc.Right = 1920;
    o.Desc.Bottom = 1080;
    o.Desc.AttachedToDesktop = true;
    a.Outputs.push_back(o);
    s.Adapters.push_back(a);
    return s;
}

void setRecordSettings(const RecordSettings& settings)
{
    std::lock_guard<std::mutex> lock(stateMutex);
    settingsInForce = settings;
    failBits = settings.Fail;
}

RecordSettings recordSettings()
{
    std::lock_guard<std::mutex> lock(stateMutex);
    RecordSettings s = settingsInForce;
    s.Fail = failBits.load();
    return s;
}

void setRecordFailures(uint32_t fail)
{
    failBits = fail;
}

std::vector<std::string> recordLog()
{
    std::lock_guard<std::mutex> lock(stateMutex);
    return logLines;
}

void clearRecordLog()
{
    std::lock_guard<std::mutex> lock(stateMutex);
    logLines.clear();
}

Result createRecordFactory(bool software, Ref<Factory>* out)
{
    rec("createFactory software=%d", software ? 1 : 0);
    *out = Ref<Factory>::adopt(new RecFactory());
    return Ok;
}

} // namespace port::gpu
