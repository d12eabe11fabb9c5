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
// top row first; presenting flips once onto the window. Clip space is the calling code's: y up with
// the top of the target at +1, depth 0..1; viewports and scissors count rows from the top.
// Deferred contexts record their calls; finishCommandList hands them over as a list that the
// immediate context replays with executeCommandList.
// Shaders are GLSL 3.30 text. What the calling code's shaders rely on: vertex inputs at the location
// of their semantic (POSITION or SV_Position 0 -> 0, COLOR n -> 1 + n, TEXCOORD n -> 5 + n); the
// uniform blocks VSConstants and PSConstants at the vertex and pixel constant-buffer slots 0 (other
// slots n at 2n and 2n + 1); samplers t0-t3 on pixel resource and sampler slots 0-3.
#include <atomic>
#include <cstddef>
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
    Format_R32G32B32A32_Float = 2,
    Format_R32G32B32_Float = 6,
    Format_R16G16B16A16_Typeless = 9,
    Format_R16G16B16A16_Float = 10,
    Format_R16G16B16A16_Unorm = 11,
    Format_R16G16B16A16_Uint = 12,
    Format_R16G16B16A16_Snorm = 13,
    Format_R16G16B16A16_Sint = 14,
    Format_R32G32_Float = 16,
    Format_D32_Float_S8X24_Uint = 20,
    Format_R8G8B8A8_Typeless = 27,
    Format_R8G8B8A8_Unorm = 28,
    Format_R8G8B8A8_Unorm_SRGB = 29,
    Format_R8G8B8A8_Uint = 30,
    Format_R8G8B8A8_Snorm = 31,
    Format_R8G8B8A8_Sint = 32,
    Format_R16G16_Unorm = 35,
    Format_R16G16_Uint = 36,
    Format_R16G16_Sint = 38,
    Format_D32_Float = 40,
    Format_R32_Float = 41,
    Format_R32_Uint = 42,
    Format_D24_Unorm_S8_Uint = 45,
    Format_R8G8_Unorm = 49,
    Format_R8G8_Uint = 50,
    Format_D16_Unorm = 55,
    Format_R16_Uint = 57,
    Format_R8_Unorm = 61,
    Format_R8_Uint = 62,
    Format_BC1_Unorm = 71,
    Format_BC2_Unorm = 74,
    Format_BC3_Unorm = 77,
    Format_B8G8R8A8_Unorm = 87,
    Format_BC7_Unorm = 98,
};

// What a format can be used for (checkFormatSupport).
enum FormatSupport : uint32_t
{
    Support_Buffer = 0x1,
    Support_VertexBuffer = 0x2,
    Support_IndexBuffer = 0x4,
    Support_Texture2D = 0x20,
    Support_ShaderSample = 0x200,
    Support_Mip = 0x1000,
    Support_RenderTarget = 0x4000,
    Support_Blendable = 0x8000,
    Support_DepthStencil = 0x10000,
    Support_CpuLockable = 0x20000,
    Support_MultisampleResolve = 0x40000,
    Support_MultisampleRenderTarget = 0x200000,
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
    Bind_VertexBuffer = 0x1,
    Bind_IndexBuffer = 0x2,
    Bind_ConstantBuffer = 0x4,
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
    Map_ReadWrite = 3,
    Map_WriteDiscard = 4,     // the old contents go; the GPU may still read them
    Map_WriteNoOverwrite = 5, // the caller writes only where the GPU no longer reads
};

// getData flags.
constexpr uint32_t GetData_DoNotFlush = 0x1;
// getData's answer while a query is still pending (not a failure).
constexpr Result Pending = 1;

enum Blend : uint32_t
{
    Blend_Zero = 1,
    Blend_One = 2,
    Blend_SrcColor = 3,
    Blend_InvSrcColor = 4,
    Blend_SrcAlpha = 5,
    Blend_InvSrcAlpha = 6,
    Blend_DestAlpha = 7,
    Blend_InvDestAlpha = 8,
    Blend_DestColor = 9,
    Blend_InvDestColor = 10,
    Blend_SrcAlphaSat = 11,
    Blend_BlendFactor = 14,
    Blend_InvBlendFactor = 15,
};

enum BlendOp : uint32_t
{
    BlendOp_Add = 1,
    BlendOp_Subtract = 2,
    BlendOp_RevSubtract = 3,
    BlendOp_Min = 4,
    BlendOp_Max = 5,
};

constexpr uint8_t ColorWrite_All = 0xF; // red 1, green 2, blue 4, alpha 8

// One render target's blending (the only one described).
struct BlendDesc
{
    bool AlphaToCoverage = false;
    bool BlendEnable = false;
    Blend Src = Blend_One, Dest = Blend_Zero;
    BlendOp Op = BlendOp_Add;
    Blend SrcAlpha = Blend_One, DestAlpha = Blend_Zero;
    BlendOp OpAlpha = BlendOp_Add;
    uint8_t WriteMask = ColorWrite_All;
};

enum Comparison : uint32_t
{
    Cmp_Never = 1,
    Cmp_Less = 2,
    Cmp_Equal = 3,
    Cmp_LessEqual = 4,
    Cmp_Greater = 5,
    Cmp_NotEqual = 6,
    Cmp_GreaterEqual = 7,
    Cmp_Always = 8,
};

enum StencilOp : uint32_t
{
    StencilOp_Keep = 1,
    StencilOp_Zero = 2,
    StencilOp_Replace = 3,
    StencilOp_IncrSat = 4,
    StencilOp_DecrSat = 5,
    StencilOp_Invert = 6,
    StencilOp_Incr = 7, // wraps 255 -> 0
    StencilOp_Decr = 8,
};

struct StencilFace
{
    StencilOp Fail = StencilOp_Keep, DepthFail = StencilOp_Keep, Pass = StencilOp_Keep;
    Comparison Func = Cmp_Always;
};

// The stencil reference comes with setDepthStencilState.
struct DepthStencilDesc
{
    bool DepthEnable = true;
    bool DepthWrite = true;
    Comparison DepthFunc = Cmp_Less;
    bool StencilEnable = false;
    uint8_t StencilReadMask = 0xFF, StencilWriteMask = 0xFF;
    StencilFace Front, Back;
};

enum FillMode : uint32_t
{
    Fill_Wireframe = 2,
    Fill_Solid = 3,
};

enum CullMode : uint32_t
{
    Cull_None = 1,
    Cull_Front = 2,
    Cull_Back = 3,
};

struct RasterizerDesc
{
    FillMode Fill = Fill_Solid;
    CullMode Cull = Cull_Back;
    bool FrontCounterClockwise = false;
    int32_t DepthBias = 0;
    float DepthBiasClamp = 0.0f;
    float SlopeScaledDepthBias = 0.0f;
    bool DepthClip = true;
    bool Scissor = false;
    bool Multisample = false;
    bool AntialiasedLine = false;
};

// Filter bits: 0x1 linear between mip levels, 0x4 linear magnification, 0x10 linear minification,
// 0x40 anisotropic.
enum Filter : uint32_t
{
    Filter_Point = 0x0,
    Filter_LinearMipPoint = 0x14,
    Filter_Linear = 0x15,
    Filter_Anisotropic = 0x55,
};

enum AddressMode : uint32_t
{
    Address_Wrap = 1,
    Address_Mirror = 2,
    Address_Clamp = 3,
    Address_Border = 4,
    Address_MirrorOnce = 5,
};

struct SamplerDesc
{
    uint32_t Filt = Filter_Linear;
    AddressMode U = Address_Clamp, V = Address_Clamp, W = Address_Clamp;
    float MipLodBias = 0.0f;
    uint32_t MaxAnisotropy = 1;
    Comparison Compare = Cmp_Never;
    float BorderColor[4] = {0, 0, 0, 0};
    float MinLod = -3.402823466e+38f;
    float MaxLod = 3.402823466e+38f;
};

struct BufferDesc
{
    uint32_t ByteWidth = 0;
    Usage Use = Usage_Default;
    uint32_t Bind = 0;
    uint32_t CpuAccess = 0;
};

enum InputClass : uint32_t
{
    Input_PerVertex = 0,
    Input_PerInstance = 1,
};

// One vertex input: Semantic is "POSITION", "SV_Position", "COLOR" or "TEXCOORD".
struct InputElement
{
    const char* Semantic = "";
    uint32_t SemanticIndex = 0;
    Format Fmt = Format_Unknown;
    uint32_t Slot = 0;
    uint32_t Offset = 0;
    InputClass Class = Input_PerVertex;
    uint32_t StepRate = 0;
};

enum Topology : uint32_t
{
    Topology_Undefined = 0,
    Topology_PointList = 1,
    Topology_LineList = 2,
    Topology_LineStrip = 3,
    Topology_TriangleList = 4,
    Topology_TriangleStrip = 5,
};

struct ViewportDesc
{
    float Left = 0, Top = 0, Width = 0, Height = 0;
    float MinDepth = 0, MaxDepth = 1;
};

struct Rect
{
    int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
};

// A region of a subresource: bytes of a buffer (Left..Right), texels of a texture.
struct Box
{
    uint32_t Left = 0, Top = 0, Front = 0, Right = 0, Bottom = 1, Back = 1;
};

enum QueryType : uint32_t
{
    Query_Event = 0,
};

struct ThreadingSupport
{
    bool DriverConcurrentCreates = false;
    bool DriverCommandLists = false;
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

enum class ResourceKind
{
    Texture2D,
    Buffer,
};

class Resource : public Object
{
public:
    virtual ResourceKind kind() const { return ResourceKind::Texture2D; }
    // A buffer answers its byte width as Width, height 1.
    virtual Texture2DDesc desc() const = 0;
};
using Texture2D = Resource;

class Buffer : public Resource
{
public:
    ResourceKind kind() const override { return ResourceKind::Buffer; }
    virtual BufferDesc bufferDesc() const = 0;
    Texture2DDesc desc() const override
    {
        const BufferDesc b = bufferDesc();
        Texture2DDesc t;
        t.Width = b.ByteWidth;
        t.Height = 1;
        t.Use = b.Use;
        t.Bind = b.Bind;
        t.CpuAccess = b.CpuAccess;
        return t;
    }
};

class ShaderResourceView : public Object
{
public:
    virtual Resource* resource() const = 0; // not counted
};

class BlendState : public Object
{
public:
    virtual BlendDesc desc() const = 0;
};

class DepthStencilState : public Object
{
public:
    virtual DepthStencilDesc desc() const = 0;
};

class RasterizerState : public Object
{
public:
    virtual RasterizerDesc desc() const = 0;
};

class SamplerState : public Object
{
public:
    virtual SamplerDesc desc() const = 0;
};

class VertexShader : public Object
{
};

class PixelShader : public Object
{
};

class InputLayout : public Object
{
};

class Query : public Object
{
};

// The calls a deferred context recorded, ready to replay.
class CommandList : public Object
{
};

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

    // Pipeline state; null selects the default state. The blend factor may be null (all ones).
    virtual void setBlendState(BlendState* state, const float factor[4], uint32_t sampleMask) = 0;
    virtual void setDepthStencilState(DepthStencilState* state, uint32_t stencilRef) = 0;
    virtual void setRasterizerState(RasterizerState* state) = 0;
    virtual void setViewports(uint32_t count, const ViewportDesc* viewports) = 0;
    virtual void setScissorRects(uint32_t count, const Rect* rects) = 0;
    virtual void setVertexShader(VertexShader* shader) = 0;
    virtual void setPixelShader(PixelShader* shader) = 0;
    virtual void setInputLayout(InputLayout* layout) = 0;
    virtual void setVertexBuffers(uint32_t startSlot, uint32_t count, Buffer* const* buffers,
                                  const uint32_t* strides, const uint32_t* offsets) = 0;
    // Format_R16_Uint or Format_R32_Uint.
    virtual void setIndexBuffer(Buffer* buffer, Format fmt, uint32_t offset) = 0;
    virtual void setPrimitiveTopology(Topology topology) = 0;
    virtual void setVSConstantBuffers(uint32_t startSlot, uint32_t count, Buffer* const* buffers) = 0;
    virtual void setPSConstantBuffers(uint32_t startSlot, uint32_t count, Buffer* const* buffers) = 0;
    virtual void setPSShaderResources(uint32_t startSlot, uint32_t count,
                                      ShaderResourceView* const* views) = 0;
    virtual void setPSSamplers(uint32_t startSlot, uint32_t count, SamplerState* const* samplers) = 0;

    virtual void draw(uint32_t vertexCount, uint32_t startVertex) = 0;
    virtual void drawIndexed(uint32_t indexCount, uint32_t startIndex, int32_t baseVertex) = 0;
    virtual void drawIndexedInstanced(uint32_t indexCountPerInstance, uint32_t instanceCount,
                                      uint32_t startIndex, int32_t baseVertex, uint32_t startInstance) = 0;

    // A mip level of a texture (box null: all of it; rowPitch bytes between rows, or between rows of
    // blocks for a compressed format), or a byte range of a buffer.
    virtual void updateSubresource(Resource* dst, uint32_t dstSub, const Box* box, const void* data,
                                   uint32_t rowPitch, uint32_t depthPitch) = 0;
    // Same format family; box null: the whole source subresource.
    virtual void copySubresourceRegion(Resource* dst, uint32_t dstSub, uint32_t x, uint32_t y, uint32_t z,
                                       Resource* src, uint32_t srcSub, const Box* box) = 0;

    // Fences: end marks the point, getData answers Ok once the GPU passed it (data, when given, gets a
    // one-byte true) and Pending before; without GetData_DoNotFlush a pending answer flushes.
    virtual void end(Query* query) = 0;
    virtual Result getData(Query* query, void* data, uint32_t size, uint32_t flags) = 0;

    // Deferred contexts only: the calls recorded since the last list. restoreState false leaves the
    // deferred context in its default state.
    virtual Result finishCommandList(bool restoreState, Ref<CommandList>* out) = 0;
    // Immediate context only: replays a finished list; restoreState false leaves the default state.
    virtual void executeCommandList(CommandList* list, bool restoreState) = 0;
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

    // Creation: a negative result leaves *out untouched and makes nothing.
    virtual Result createBuffer(const BufferDesc& desc, const void* initialData, Ref<Buffer>* out) = 0;
    virtual Result createShaderResourceView(Resource* res, Ref<ShaderResourceView>* out) = 0;
    virtual Result createBlendState(const BlendDesc& desc, Ref<BlendState>* out) = 0;
    virtual Result createDepthStencilState(const DepthStencilDesc& desc, Ref<DepthStencilState>* out) = 0;
    virtual Result createRasterizerState(const RasterizerDesc& desc, Ref<RasterizerState>* out) = 0;
    virtual Result createSamplerState(const SamplerDesc& desc, Ref<SamplerState>* out) = 0;
    // GLSL text; errors (when given) receives the compiler's log of a refused shader.
    virtual Result createVertexShader(const char* text, size_t length, Ref<VertexShader>* out,
                                      std::string* errors = nullptr) = 0;
    virtual Result createPixelShader(const char* text, size_t length, Ref<PixelShader>* out,
                                     std::string* errors = nullptr) = 0;
    virtual Result createInputLayout(const InputElement* elements, uint32_t count, Ref<InputLayout>* out) = 0;
    virtual Result createQuery(QueryType type, Ref<Query>* out) = 0;
    // FormatSupport bits; 0 for a format the device does not know.
    virtual Result checkFormatSupport(Format fmt, uint32_t* support) = 0;
    virtual Result checkThreadingSupport(ThreadingSupport* out) = 0;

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

// Debug checks: every gl backend call asks the driver for errors afterwards and counts them (on in
// tests; off by default, as asking stalls the driver).
void setDebugChecks(bool on);
uint32_t debugErrorCount();
// The last error seen: the call and the driver's code ("drawIndexed: 0x502").
std::string lastDebugError();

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
