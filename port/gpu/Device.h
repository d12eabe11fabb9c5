#pragma once
// The graphics device layer: a device with an immediate and deferred contexts, 2-D textures and their
// views, a presentation surface, and the adapters and outputs it can be made on.
//
// Backends: gl (OpenGL 3.3 core; SDL's context of an OpenGL window on a desktop, EGL surfaceless when
// there is no such window) and record (handles only; answers capability queries from RecordSettings,
// injects failures and logs every call). The backend in force is chosen before a factory is made.
//
// Threading: a device's context is current on one thread at a time. bindToCurrentThread makes it
// current on the caller (false while another thread holds it); releaseFromThread lets it go. Every
// context and resource call must come from the bound thread. Objects are counted (AddRef/Release from
// any thread); a GL object whose last reference goes on an unbound thread lives until its context ends.
// Errors: results are signed codes (negative = failure, 0 = done); enumeration past the end answers
// ErrNotFound. Nothing here logs or throws.
// Orientation: textures are stored top row first (row 0 is the top of the image), so read-backs come
// top row first; presenting flips once onto the window.
#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace port::gpu
{

using Result = int32_t;
constexpr Result Ok = 0;
constexpr Result ErrFail = int32_t(0x80004005);
constexpr Result ErrInvalidArg = int32_t(0x80070057);
constexpr Result ErrOutOfMemory = int32_t(0x8007000E);
constexpr Result ErrNotFound = int32_t(0x887A0002);
constexpr Result ErrUnsupported = int32_t(0x887A0004);
inline bool failed(Result r)
{
    return r < 0;
}

// Format numbers as the calling code knows them.
enum Format : uint32_t
{
    Format_Unknown = 0,
    Format_R16G16B16A16_Typeless = 9,
    Format_R16G16B16A16_Float = 10,
    Format_R16G16B16A16_Unorm = 11,
    Format_R16G16B16A16_Uint = 12,
    Format_R16G16B16A16_Snorm = 13,
    Format_R16G16B16A16_Sint = 14,
    Format_D32_Float_S8X24_Uint = 20,
    Format_R8G8B8A8_Typeless = 27,
    Format_R8G8B8A8_Unorm = 28,
    Format_R8G8B8A8_Unorm_SRGB = 29,
    Format_R8G8B8A8_Uint = 30,
    Format_R8G8B8A8_Snorm = 31,
    Format_R8G8B8A8_Sint = 32,
    Format_D32_Float = 40,
    Format_D24_Unorm_S8_Uint = 45,
    Format_D16_Unorm = 55,
};

enum Usage : uint32_t
{
    Usage_Default = 0,
    Usage_Immutable = 1,
    Usage_Dynamic = 2,
    Usage_Staging = 3,
};

enum BindFlags : uint32_t
{
    Bind_ShaderResource = 0x8,
    Bind_RenderTarget = 0x20,
    Bind_DepthStencil = 0x40,
};

enum CpuAccessFlags : uint32_t
{
    Cpu_Write = 0x10000,
    Cpu_Read = 0x20000,
};

enum ClearFlags : uint32_t
{
    Clear_Depth = 0x1,
    Clear_Stencil = 0x2,
};

enum MapType : uint32_t
{
    Map_Read = 1,
    Map_Write = 2,
};

enum DriverType : int32_t
{
    Driver_Unknown = 0,
    Driver_Hardware = 1,
    Driver_Reference = 2,
    Driver_Null = 3,
    Driver_Software = 4,
    Driver_Warp = 5,
};

enum FeatureLevel : uint32_t
{
    Level_9_1 = 0x9100,
    Level_9_2 = 0x9200,
    Level_9_3 = 0x9300,
    Level_10_0 = 0xa000,
    Level_10_1 = 0xa100,
    Level_11_0 = 0xb000,
    Level_11_1 = 0xb100,
};

// Window association: the surface does not follow window changes by itself.
constexpr uint32_t WindowAssoc_NoWindowChanges = 0x1;

// Counted base of every object of the layer.
class Object
{
public:
    Object() = default;
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    void AddRef() { Count.fetch_add(1, std::memory_order_relaxed); }
    void Release()
    {
        if (Count.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }
    int32_t refCount() const { return Count.load(); }

protected:
    virtual ~Object() = default;

private:
    std::atomic<int32_t> Count{1};
};

// One reference to an object of the layer, or null.
template <class T>
class Ref
{
public:
    Ref() = default;
    Ref(std::nullptr_t) {}
    // Takes over a fresh reference.
    static Ref adopt(T* p)
    {
        Ref r;
        r.P = p;
        return r;
    }
    // Shares an existing one.
    explicit Ref(T* p) : P(p)
    {
        if (P) P->AddRef();
    }
    Ref(const Ref& o) : P(o.P)
    {
        if (P) P->AddRef();
    }
    template <class U>
    Ref(const Ref<U>& o) : P(o.get())
    {
        if (P) P->AddRef();
    }
    Ref(Ref&& o) noexcept : P(std::exchange(o.P, nullptr)) {}
    ~Ref() { reset(); }
    Ref& operator=(Ref o) noexcept
    {
        std::swap(P, o.P);
        return *this;
    }
    void reset()
    {
        if (T* p = std::exchange(P, nullptr)) p->Release();
    }
    T* get() const { return P; }
    T* operator->() const { return P; }
    explicit operator bool() const { return P != nullptr; }

private:
    T* P = nullptr;
};

struct Texture2DDesc
{
    uint32_t Width = 0;
    uint32_t Height = 0;
    uint32_t MipLevels = 1;
    uint32_t ArraySize = 1;
    Format Fmt = Format_Unknown;
    uint32_t SampleCount = 1;
    uint32_t SampleQuality = 0;
    Usage Use = Usage_Default;
    uint32_t Bind = 0;
    uint32_t CpuAccess = 0;
    uint32_t Misc = 0;
};

class Resource : public Object
{
public:
    virtual Texture2DDesc desc() const = 0;
};
using Texture2D = Resource;

class RenderTargetView : public Object
{
public:
    virtual Resource* resource() const = 0; // not counted
};

class DepthStencilView : public Object
{
public:
    virtual Resource* resource() const = 0;
};

struct Mapped
{
    void* Data = nullptr;
    uint32_t RowPitch = 0;
    uint32_t DepthPitch = 0;
};

class Context : public Object
{
public:
    virtual bool isDeferred() const = 0;
    // Clears ignore scissor and write masks.
    virtual void clearRenderTargetView(RenderTargetView* view, const float rgba[4]) = 0;
    virtual void clearDepthStencilView(DepthStencilView* view, uint32_t flags, float depth,
                                       uint8_t stencil) = 0;
    // One render target (or none) and an optional depth-stencil view.
    virtual void setRenderTargets(uint32_t count, RenderTargetView* const* views,
                                  DepthStencilView* depth) = 0;
    virtual void getRenderTargets(Ref<RenderTargetView>* view, Ref<DepthStencilView>* depth) = 0;
    // Same size, same sample count, same format family (the 8-bit family also into 8-bit staging).
    virtual void copyResource(Resource* dst, Resource* src) = 0;
    // Multisampled source into a single-sample destination of the same size.
    virtual void resolveSubresource(Resource* dst, uint32_t dstSub, Resource* src, uint32_t srcSub,
                                    Format fmt) = 0;
    virtual Result map(Resource* res, uint32_t sub, MapType type, uint32_t flags, Mapped* out) = 0;
    virtual void unmap(Resource* res, uint32_t sub) = 0;
    virtual void clearState() = 0;
    virtual void flush() = 0;
};

class Adapter;

class Device : public Object
{
public:
    virtual FeatureLevel featureLevel() const = 0;
    virtual Ref<Context> immediateContext() = 0;
    virtual Result createDeferredContext(Ref<Context>* out) = 0;
    virtual Result createTexture2D(const Texture2DDesc& desc, const void* initialData, uint32_t rowPitch,
                                   Ref<Resource>* out) = 0;
    virtual Result createRenderTargetView(Resource* res, Ref<RenderTargetView>* out) = 0;
    virtual Result createDepthStencilView(Resource* res, Ref<DepthStencilView>* out) = 0;
    // The adapter the device was made on.
    virtual Result adapter(Ref<Adapter>* out) = 0;
    // The debug layer's message queue: absent on every backend here.
    virtual bool hasMessageQueue() const { return false; }

    virtual bool bindToCurrentThread() = 0;
    virtual void releaseFromThread() = 0;
    virtual bool isBoundToCurrentThread() const = 0;
};

struct SurfaceDesc
{
    uint32_t Width = 0;
    uint32_t Height = 0;
    uint32_t RefreshNumerator = 0;
    uint32_t RefreshDenominator = 0;
    Format Fmt = Format_Unknown;
    uint32_t ScanlineOrdering = 0;
    uint32_t Scaling = 0;
    uint32_t SampleCount = 1;
    uint32_t SampleQuality = 0;
    uint32_t BufferUsage = 0x20; // render target output
    uint32_t BufferCount = 1;
    void* OutputWindow = nullptr; // the window's native handle
    bool Windowed = true;
    uint32_t SwapEffect = 0; // discard
    uint32_t Flags = 0;
};

// The presentation surface of a window.
class Surface : public Object
{
public:
    virtual SurfaceDesc desc() const = 0;
    virtual Result buffer(uint32_t index, Ref<Resource>* out) = 0;
    // The buffers are replaced: views of the old ones keep the old textures alive.
    virtual Result resizeBuffers(uint32_t count, uint32_t width, uint32_t height, Format fmt,
                                 uint32_t flags) = 0;
    virtual Result present(uint32_t syncInterval, uint32_t flags) = 0;
    virtual Result setFullscreenState(bool fullscreen) = 0;
    virtual Result fullscreenState(bool* fullscreen) = 0;
};

struct AdapterDesc
{
    std::string Description;
    uint32_t VendorId = 0;
    uint32_t DeviceId = 0;
    uint32_t SubSysId = 0;
    uint32_t Revision = 0;
    uint64_t DedicatedVideoMemory = 0;
    uint64_t DedicatedSystemMemory = 0;
    uint64_t SharedSystemMemory = 0;
};

struct OutputDesc
{
    std::string DeviceName;
    int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
    bool AttachedToDesktop = false;
};

struct ModeDesc
{
    uint32_t Width = 0;
    uint32_t Height = 0;
    uint32_t RefreshNumerator = 0;
    uint32_t RefreshDenominator = 0;
    Format Fmt = Format_Unknown;
};

class Factory;

class Output : public Object
{
public:
    virtual Result desc(OutputDesc* out) = 0;
    // The modes of a format (interlaced and scaled ones included): count only when modes is null.
    virtual Result displayModes(Format fmt, uint32_t flags, uint32_t* count, ModeDesc* modes) = 0;
};

class Adapter : public Object
{
public:
    virtual Result desc(AdapterDesc* out) = 0;
    virtual Result output(uint32_t index, Ref<Output>* out) = 0;
    virtual Result factory(Ref<Factory>* out) = 0;
};

class Factory : public Object
{
public:
    virtual Result adapter(uint32_t index, Ref<Adapter>* out) = 0;
    // Adapter null: the backend's default. The device comes back bound to the calling thread.
    virtual Result createDevice(Adapter* adapter, DriverType driver, const FeatureLevel* levels,
                                uint32_t levelCount, uint32_t flags, Ref<Device>* device, FeatureLevel* level,
                                Ref<Context>* immediate) = 0;
    virtual Result createSurface(Device* device, const SurfaceDesc& desc, Ref<Surface>* out) = 0;
    virtual Result makeWindowAssociation(void* window, uint32_t flags) = 0;
};

enum class Backend
{
    Gl,
    Record,
};
void setBackend(Backend backend);
Backend backend();

// The bounds of the display that holds the window (the primary display when the window is on none or
// there is no window system); false when nothing is known.
bool windowDisplayBounds(void* nativeWindow, OutputDesc* out);

// A thread that made a context current and is about to end lets go of what the window system keeps
// for it.
void endThread();

// A factory for the window whose native handle is given (null: no window). software asks for the
// software rasterizer whatever adapter is chosen later; the gl backend honours it only when
// selectSoftwareRasterizer ran first (a factory never touches the environment).
Result createFactory(void* nativeWindow, bool software, Ref<Factory>* out);

// Makes every OpenGL context the process creates afterwards use the software rasterizer. The driver
// learns it from the environment when it loads, and writing the environment races any thread that
// reads it, so the program calls this at start-up, before it starts a thread.
void selectSoftwareRasterizer();

} // namespace port::gpu
