/*
 * Implements a backend that draws nothing and writes the calls made on it as text lines into one
 * process-wide log. The factory makes adapters, devices and surfaces, a device makes numbered
 * objects and contexts, and a line names an object by kind and number. An immediate context writes
 * straight to the log, while a deferred one gathers its lines, hands them to a command list in
 * finishCommandList and has them logged when executeCommandList runs. Bytes passed in can be kept
 * beside the line they belong to, which works only if the line is logged first, on the same
 * thread. Failures are forced by a bit mask that stays set or by a countdown per object kind. The
 * log, payloads and settings share one mutex; counters and switches are atomics.
 */
#include "port/gpu/Record.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

namespace port::gpu
{
namespace
{

// Guards settingsInForce, logLines and payloads. It may be taken while a Binding's mutex is held,
// as bindToCurrentThread does, so code holding this one must not go on to take a Binding's.
std::mutex stateMutex;
RecordSettings settingsInForce = RecordSettings::Default();
std::vector<std::string> logLines;
std::atomic<bool> keepPayloads{false};
std::vector<RecordPayload> payloads;
// Per thread, so that a line logged by another thread between rec and keep does not draw this
// thread's bytes to itself.
thread_local size_t lastLine = 0; // the index of the line this thread logged last
// RecordFail bits in force for the whole process. A set bit fails each call that tests it until
// the bit is cleared, unlike failCountdown, which fails one creation and is then spent.
std::atomic<uint32_t> failBits{0};
// Shared by all numbered kinds, so a texture and a buffer never carry the same number. It starts
// at 1, which leaves 0 to mean no object in the log.
std::atomic<uint32_t> nextId{1};
constexpr size_t KindCount = size_t(RecordKind::Count);
std::atomic<uint32_t> live[KindCount];
// Creations of each kind left up to and including the one that fails; 0 means none is set to fail.
std::atomic<uint32_t> failCountdown[KindCount];

// Counts an object of a kind while it lives.
class Live
{
public:
    explicit Live(RecordKind k) : K(size_t(k)) { live[K].fetch_add(1); }
    ~Live() { live[K].fetch_sub(1); }
    Live(const Live&) = delete;
    Live& operator=(const Live&) = delete;

private:
    size_t K;
};

// True when this creation of the kind is the one set to fail.
bool failCreation(RecordKind k)
{
    auto& c = failCountdown[size_t(k)];
    uint32_t n = c.load();
    // A failed exchange reloads n with the current value, so two threads creating at once each
    // take their own step. After the loop n is the value before this call's decrement, which is
    // why the last step reads as 1.
    while (n > 0 && !c.compare_exchange_weak(n, n - 1))
    {
    }
    return n == 1;
}

// The number every object of the backend is logged by.
struct Ident
{
    uint32_t Id = nextId++;
};

// Casts across from the interface to the Ident base beside it, which needs the run-time cast. Null
// gives 0, and so does an object without an Ident, such as a context.
uint32_t idOf(const Object* o)
{
    const auto* i = dynamic_cast<const Ident*>(o);
    return i ? i->Id : 0;
}

// The attribute has the compiler check the arguments against the format string.
void rec(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Formats outside the lock and appends under it, so lines from several threads stay whole. The
// buffer holds 255 characters and a terminator; longer lines are cut there.
void rec(const char* fmt, ...)
{
    char line[256];
    va_list args;
    va_start(args, fmt);
    vsnprintf(line, sizeof line, fmt, args);
    va_end(args);
    std::lock_guard<std::mutex> lock(stateMutex);
    // Taken before the append, so it is the index the new line is about to get. Both happen under
    // one lock, or another thread's line could slip in between.
    lastLine = logLines.size();
    logLines.emplace_back(line);
}

// Keeps bytes for the line this thread logged last.
void keep(const void* data, size_t size)
{
    if (!keepPayloads.load() || !data) return;
    const auto* b = static_cast<const uint8_t*>(data);
    std::lock_guard<std::mutex> lock(stateMutex);
    // An index past the end, as right after clearRecordLog has emptied the log, has no line to
    // belong to and its bytes are dropped.
    if (lastLine < logLines.size()) payloads.push_back({lastLine, std::vector<uint8_t>(b, b + size)});
}

// Bytes of a texel (of a 4x4 block for the block formats) as the caller hands them over.
uint32_t texelBytes(Format f)
{
    switch (f)
    {
    case Format_R8_Unorm:
    case Format_R8_Uint:
        return 1;
    case Format_R8G8_Unorm:
    case Format_R8G8_Uint:
    case Format_R16_Uint:
    case Format_D16_Unorm:
        return 2;
    case Format_BC1_Unorm:
    case Format_R16G16B16A16_Float:
    case Format_R16G16B16A16_Unorm:
    case Format_R16G16B16A16_Typeless:
    case Format_R32G32_Float:
        return 8;
    case Format_BC2_Unorm:
    case Format_BC3_Unorm:
    case Format_BC7_Unorm:
    case Format_R32G32B32A32_Float:
        return 16;
    default:
        return 4;
    }
}

// Bytes of a w x h region handed over in rows pitch apart (0: rows back to back).
size_t regionBytes(Format f, uint32_t w, uint32_t h, uint32_t pitch)
{
    const bool block =
        f == Format_BC1_Unorm || f == Format_BC2_Unorm || f == Format_BC3_Unorm || f == Format_BC7_Unorm;
    // Sizes round up to whole blocks, as a partly covered block is still handed over in full. The
    // widening to size_t comes before the multiplication, so the product is not formed in 32 bits.
    const size_t row = size_t(block ? (w + 3) / 4 : w) * texelBytes(f);
    const size_t rows = block ? (h + 3) / 4 : h;
    return rows ? size_t(pitch ? pitch : row) * (rows - 1) + row : 0;
}

bool fails(uint32_t bit)
{
    return (failBits.load() & bit) != 0;
}

class RecFactory;

// Bytes per row of a texture's storage and its rows: 4 bytes a pixel, or whole 4x4 blocks of the
// block formats (a texture narrower than a block still holds one).
uint64_t recordRowPitch(const Texture2DDesc& d)
{
    // Widened before adding 3, so a width near the 32-bit limit does not wrap. A BC3 texture 10
    // wide has 3 blocks, 48 bytes a row; a BC1 texture 1 wide has 1 block, 8 bytes.
    const uint64_t blocks = (uint64_t(d.Width) + 3) / 4;
    switch (d.Fmt)
    {
    case Format_BC1_Unorm:
        return blocks * 8;
    case Format_BC2_Unorm:
    case Format_BC3_Unorm:
    case Format_BC7_Unorm:
        return blocks * 16;
    default:
        return uint64_t(d.Width) * 4;
    }
}
// Multiplied by recordRowPitch this gives the storage size, and map derives DepthPitch the same
// way, so the two functions must agree on which formats are block formats.
uint64_t recordRows(const Texture2DDesc& d)
{
    const bool block = d.Fmt == Format_BC1_Unorm || d.Fmt == Format_BC2_Unorm || d.Fmt == Format_BC3_Unorm ||
                       d.Fmt == Format_BC7_Unorm;
    return block ? (uint64_t(d.Height) + 3) / 4 : d.Height;
}

class RecTexture final : public Resource, public Ident
{
public:
    explicit RecTexture(const Texture2DDesc& d) : Desc(d)
    {
        // Only staging and dynamic textures get storage, zeroed and sized for the top level alone.
        // For other uses Memory stays empty, which map takes as not mappable and unmap as nothing
        // to keep.
        if (d.Use == Usage_Staging || d.Use == Usage_Dynamic)
            Memory.assign(size_t(recordRowPitch(d) * recordRows(d)), 0);
    }
    Texture2DDesc desc() const override { return Desc; }

    Texture2DDesc Desc;
    std::vector<uint8_t> Memory;
    Live Count{RecordKind::Texture};
};

class RecBuffer final : public Buffer, public Ident
{
public:
    // Unlike textures, buffers have storage whatever their usage. It starts zeroed: data given at
    // creation goes to the payloads, and only writes through a mapped pointer change Memory.
    explicit RecBuffer(const BufferDesc& d) : Desc(d), Memory(d.ByteWidth) {}
    BufferDesc bufferDesc() const override { return Desc; }

    BufferDesc Desc;
    std::vector<uint8_t> Memory;
    Live Count{RecordKind::Buffer};
};

// One template serves the three view kinds. K sets which live count the view belongs to, and the
// Ref keeps the viewed resource for as long as the view exists.
template <class Base, RecordKind K>
class RecView final : public Base, public Ident
{
public:
    explicit RecView(Resource* r) : Res(r) {}
    Resource* resource() const override { return Res.get(); }
    Ref<Resource> Res;
    Live Count{K};
};
using RecRTV = RecView<RenderTargetView, RecordKind::RenderTargetView>;
using RecDSV = RecView<DepthStencilView, RecordKind::DepthStencilView>;
using RecSRV = RecView<ShaderResourceView, RecordKind::ShaderResourceView>;

// A fixed-function state object: it copies its description at creation and hands the copy back
// from desc. RecDevice::make reads K from the type to find the failure countdown, so the kind is
// stated once.
template <class Base, class Desc, RecordKind K>
class RecState final : public Base, public Ident
{
public:
    explicit RecState(const Desc& d) : D(d) {}
    Desc desc() const override { return D; }
    Desc D;
    Live Count{K};
};

// For shaders and input layouts, which need no more than a number and a live count; what they were
// created from goes to the payloads.
template <class Base, RecordKind K>
class RecPlain final : public Base, public Ident
{
public:
    Live Count{K};
};

class RecQuery final : public Query, public Ident
{
public:
    bool Ended = false;
    // Polls that getData still answers with Pending; set again by each end.
    uint32_t PendingLeft = 0;
    Live Count{RecordKind::Query};
};

class RecCommandList final : public CommandList, public Ident
{
public:
    // The calls as text already formatted by the deferred context. executeCommandList reads them
    // without removing them, so a list can be run more than once.
    std::vector<std::string> Lines;
    Live Count{RecordKind::CommandList};
};

// Which thread holds the device; shared by the device and its contexts.
struct Binding
{
    std::mutex M;
    std::thread::id Owner;
    // A default-constructed thread id stands for no thread, so it marks a device nobody holds. The
    // function takes no lock; the caller must hold M.
    bool bound() const { return Owner != std::thread::id(); }
};

class RecContext final : public Context
{
public:
    RecContext(std::shared_ptr<Binding> b, bool deferred, uint32_t pendingPolls)
        : Bind(std::move(b)), Deferred(deferred), PendingPolls(pendingPolls)
    {
        // Only deferred contexts are counted. The immediate one is made with its device, which
        // holds a reference to it, and has no record kind here.
        if (deferred) Counted = std::make_unique<Live>(RecordKind::DeferredContext);
    }

    bool isDeferred() const override { return Deferred; }
    void clearRenderTargetView(RenderTargetView* view, const float c[4]) override
    {
        log("%sclearRenderTargetView rtv#%u %.3f %.3f %.3f %.3f", prefix(),
            view ? static_cast<RecRTV*>(view)->Id : 0, c[0], c[1], c[2], c[3]);
    }
    void clearDepthStencilView(DepthStencilView* view, uint32_t flags, float depth, uint8_t stencil) override
    {
        log("%sclearDepthStencilView dsv#%u %u %.3f %u", prefix(), idOf(view), flags, depth, stencil);
    }
    void setRenderTargets(uint32_t count, RenderTargetView* const* views, DepthStencilView* depth) override
    {
        // Only the first colour target is remembered and logged, whatever the count. With a count
        // above 0, views must point to at least one entry. The references held here are what
        // getRenderTargets returns.
        Rtv = Ref<RenderTargetView>(count ? views[0] : nullptr);
        Dsv = Ref<DepthStencilView>(depth);
        log("%ssetRenderTargets rtv#%u dsv#%u", prefix(), idOf(Rtv.get()), idOf(Dsv.get()));
    }
    void getRenderTargets(Ref<RenderTargetView>* view, Ref<DepthStencilView>* depth) override
    {
        if (view) *view = Rtv;
        if (depth) *depth = Dsv;
    }
    void copyResource(Resource* dst, Resource* src) override
    {
        log("%scopyResource tex#%u <- tex#%u", prefix(), idOf(dst), idOf(src));
    }
    void resolveSubresource(Resource* dst, uint32_t, Resource* src, uint32_t, Format fmt) override
    {
        log("%sresolveSubresource tex#%u <- tex#%u fmt=%u", prefix(), idOf(dst), idOf(src), unsigned(fmt));
    }
    // Logs the attempt before deciding, so refused maps show up too, and leaves out untouched on
    // failure. The subresource is only logged: each one maps to the same memory. A 16 x 8 staging
    // texture of a 4-byte format gives a RowPitch of 64 and a DepthPitch of 512; in BC1 it gives
    // 32 and 64.
    Result map(Resource* res, uint32_t sub, MapType type, uint32_t, Mapped* out) override
    {
        log("%smap %s#%u %u %u", prefix(), kindName(res), idOf(res), sub, unsigned(type));
        if (fails(RecordFail_Map) || !res) return ErrInvalidArg;
        // The resource's kind decides which class the pointer is cast to. The cast is unchecked,
        // so only this backend's own buffers and textures may be passed in.
        if (res->kind() == ResourceKind::Buffer)
        {
            auto* b = static_cast<RecBuffer*>(res);
            out->Data = b->Memory.data();
            out->RowPitch = out->DepthPitch = b->Desc.ByteWidth;
            return Ok;
        }
        auto* t = static_cast<RecTexture*>(res);
        if (t->Memory.empty()) return ErrInvalidArg;
        out->Data = t->Memory.data();
        out->RowPitch = uint32_t(recordRowPitch(t->Desc));
        out->DepthPitch = uint32_t(recordRowPitch(t->Desc) * recordRows(t->Desc));
        return Ok;
    }
    void unmap(Resource* res, uint32_t sub) override
    {
        log("%sunmap %s#%u %u", prefix(), kindName(res), idOf(res), sub);
        // A deferred context's line goes to its own list and does not move lastLine, so bytes kept
        // here would be tied to an unrelated line. setBlendState and updateSubresource skip
        // deferred contexts for the same reason.
        if (Deferred || !res) return;
        if (res->kind() == ResourceKind::Buffer)
        {
            const auto& m = static_cast<RecBuffer*>(res)->Memory;
            // Kept at unmap rather than map because the caller writes through the pointer in
            // between. The whole buffer is kept, not just the part written.
            keep(m.data(), m.size());
        }
        else if (const auto& m = static_cast<RecTexture*>(res)->Memory; !m.empty())
            keep(m.data(), m.size());
    }
    void clearState() override
    {
        Rtv.reset();
        Dsv.reset();
        log("%sclearState%s", prefix(), Deferred ? " deferred" : "");
    }
    void flush() override { log("%sflush%s", prefix(), Deferred ? " deferred" : ""); }

    void setBlendState(BlendState* state, const float factor[4], uint32_t sampleMask) override
    {
        log("%ssetBlendState blend#%u factor=%s mask=0x%x", prefix(), idOf(state), factor ? "given" : "none",
            sampleMask);
        // The line says only whether a factor was given; its four floats are in the payload.
        if (!Deferred && factor) keep(factor, 4 * sizeof(float));
    }
    void setDepthStencilState(DepthStencilState* state, uint32_t stencilRef) override
    {
        log("%ssetDepthStencilState ds#%u ref=%u", prefix(), idOf(state), stencilRef);
    }
    void setRasterizerState(RasterizerState* state) override
    {
        log("%ssetRasterizerState raster#%u", prefix(), idOf(state));
    }
    void setViewports(uint32_t count, const ViewportDesc* v) override
    {
        // Only the first viewport is logged, and the same holds for the first rectangle in
        // setScissorRects. A zero count or a null pointer is logged as none.
        if (!count || !v) return log("%ssetViewports none", prefix());
        log("%ssetViewports %g,%g %gx%g depth %g..%g", prefix(), v->Left, v->Top, v->Width, v->Height,
            v->MinDepth, v->MaxDepth);
    }
    void setScissorRects(uint32_t count, const Rect* r) override
    {
        if (!count || !r) return log("%ssetScissorRects none", prefix());
        log("%ssetScissorRects %d,%d,%d,%d", prefix(), r->Left, r->Top, r->Right, r->Bottom);
    }
    void setVertexShader(VertexShader* shader) override
    {
        log("%ssetVertexShader vs#%u", prefix(), idOf(shader));
    }
    void setPixelShader(PixelShader* shader) override
    {
        log("%ssetPixelShader ps#%u", prefix(), idOf(shader));
    }
    void setInputLayout(InputLayout* layout) override
    {
        log("%ssetInputLayout layout#%u", prefix(), idOf(layout));
    }
    void setVertexBuffers(uint32_t startSlot, uint32_t count, Buffer* const* buffers, const uint32_t* strides,
                          const uint32_t* offsets) override
    {
        std::string list;
        // Each slot becomes number:stride:offset, so buffer 4 with stride 32 and offset 0 reads
        // buf#4:32:0. An empty slot shows as number 0, a missing stride or offset array as zeros,
        // and a null buffer array ends the list at once.
        for (uint32_t i = 0; i < count && buffers; ++i)
            list += " buf#" + std::to_string(idOf(buffers[i])) + ":" +
                    std::to_string(strides ? strides[i] : 0) + ":" + std::to_string(offsets ? offsets[i] : 0);
        log("%ssetVertexBuffers start=%u%s", prefix(), startSlot, list.c_str());
    }
    void setIndexBuffer(Buffer* buffer, Format fmt, uint32_t offset) override
    {
        log("%ssetIndexBuffer buf#%u fmt=%u offset=%u", prefix(), idOf(buffer), unsigned(fmt), offset);
    }
    void setPrimitiveTopology(Topology topology) override
    {
        log("%ssetPrimitiveTopology %u", prefix(), unsigned(topology));
    }
    void setVSConstantBuffers(uint32_t startSlot, uint32_t count, Buffer* const* buffers) override
    {
        logList("setVSConstantBuffers", "buf", startSlot, count, buffers);
    }
    void setPSConstantBuffers(uint32_t startSlot, uint32_t count, Buffer* const* buffers) override
    {
        logList("setPSConstantBuffers", "buf", startSlot, count, buffers);
    }
    void setPSShaderResources(uint32_t startSlot, uint32_t count, ShaderResourceView* const* views) override
    {
        logList("setPSShaderResources", "srv", startSlot, count, views);
    }
    void setPSSamplers(uint32_t startSlot, uint32_t count, SamplerState* const* samplers) override
    {
        logList("setPSSamplers", "sampler", startSlot, count, samplers);
    }
    void draw(uint32_t vertexCount, uint32_t startVertex) override
    {
        log("%sdraw %u %u", prefix(), vertexCount, startVertex);
    }
    void drawIndexed(uint32_t indexCount, uint32_t startIndex, int32_t baseVertex) override
    {
        log("%sdrawIndexed %u %u %d", prefix(), indexCount, startIndex, baseVertex);
    }
    void drawIndexedInstanced(uint32_t indexCountPerInstance, uint32_t instanceCount, uint32_t startIndex,
                              int32_t baseVertex, uint32_t startInstance) override
    {
        log("%sdrawIndexedInstanced %u %u %u %d %u", prefix(), indexCountPerInstance, instanceCount,
            startIndex, baseVertex, startInstance);
    }
    void updateSubresource(Resource* dst, uint32_t dstSub, const Box* box, const void* data,
                           uint32_t rowPitch, uint32_t) override
    {
        char where[64] = "whole";
        if (box) snprintf(where, sizeof where, "%u,%u..%u,%u", box->Left, box->Top, box->Right, box->Bottom);
        log("%supdateSubresource %s#%u sub=%u %s pitch=%u", prefix(), kindName(dst), idOf(dst), dstSub, where,
            rowPitch);
        if (Deferred || !dst || !data) return;
        if (dst->kind() == ResourceKind::Buffer)
        {
            // For a buffer, the box's Left and Right are byte offsets and data points at the first
            // byte of the box, so a box of 64..128 keeps 64 bytes. Without a box the full
            // ByteWidth is read from data.
            const uint32_t width = static_cast<Buffer*>(dst)->bufferDesc().ByteWidth;
            keep(data, box ? std::min(box->Right, width) - std::min(box->Left, box->Right) : width);
            return;
        }
        const Texture2DDesc d = dst->desc();
        // Without a box, dstSub is taken as a mip level: each level halves the size, never below
        // 1. Level 7 of a 256 x 64 texture is 2 x 1, where the plain shift would give a height of
        // 0.
        const uint32_t w = box ? box->Right - box->Left : std::max(1u, d.Width >> dstSub);
        const uint32_t h = box ? box->Bottom - box->Top : std::max(1u, d.Height >> dstSub);
        keep(data, regionBytes(d.Fmt, w, h, rowPitch));
    }
    void copySubresourceRegion(Resource* dst, uint32_t dstSub, uint32_t x, uint32_t y, uint32_t z,
                               Resource* src, uint32_t srcSub, const Box* box) override
    {
        char where[64] = "whole";
        if (box) snprintf(where, sizeof where, "%u,%u..%u,%u", box->Left, box->Top, box->Right, box->Bottom);
        log("%scopySubresourceRegion %s#%u sub=%u at %u,%u,%u <- %s#%u sub=%u %s", prefix(), kindName(dst),
            idOf(dst), dstSub, x, y, z, kindName(src), idOf(src), srcSub, where);
    }
    // Ending a query again starts it over with the full number of pending polls. Null is logged as
    // query#0 and otherwise ignored.
    void end(Query* query) override
    {
        log("%send query#%u", prefix(), idOf(query));
        if (auto* q = static_cast<RecQuery*>(query))
        {
            q->Ended = true;
            q->PendingLeft = PendingPolls;
        }
    }
    // Imitates a result that takes time. With two pending polls configured, the calls after end
    // return Pending, Pending and then Ok, and keep returning Ok until the next end. A null query,
    // one never ended, or a deferred context gives ErrInvalidArg.
    Result getData(Query* query, void* data, uint32_t size, uint32_t flags) override
    {
        auto* q = static_cast<RecQuery*>(query);
        Result r = ErrInvalidArg;
        if (q && !Deferred && q->Ended)
        {
            // The answer is chosen before the count drops; the other way round, the last pending
            // poll would already report Ok.
            r = q->PendingLeft ? Pending : Ok;
            if (q->PendingLeft) --q->PendingLeft;
            // Only the first byte is set, however large size is, and nothing is written while the
            // query is pending.
            if (r == Ok && data && size) static_cast<uint8_t*>(data)[0] = 1;
        }
        log("%sgetData query#%u flags=%u -> %d", prefix(), idOf(query), flags, int(r));
        return r;
    }
    Result finishCommandList(bool restoreState, Ref<CommandList>* out) override
    {
        if (!Deferred || !out) return ErrInvalidArg;
        if (failCreation(RecordKind::CommandList))
        {
            // Uses rec, not log: on a deferred context log would add this line to the list being
            // gathered instead of the shared log. The gathered lines stay in the context after a
            // failure.
            rec("finishCommandList failed");
            return ErrOutOfMemory;
        }
        auto* list = new RecCommandList();
        // The swap hands the lines over without copying and leaves the context empty, so its next
        // list starts from nothing.
        list->Lines.swap(Lines);
        rec("finishCommandList list#%u calls=%u restore=%d", list->Id, unsigned(list->Lines.size()),
            restoreState ? 1 : 0);
        // Without restore the context forgets its targets, so getRenderTargets returns empty
        // references afterwards. With restore they carry over into the next list.
        if (!restoreState)
        {
            Rtv.reset();
            Dsv.reset();
        }
        *out = Ref<CommandList>::adopt(list);
        return Ok;
    }
    void executeCommandList(CommandList* list, bool restoreState) override
    {
        if (Deferred || !list) return;
        rec("%sexecuteCommandList list#%u restore=%d", prefix(), idOf(list), restoreState ? 1 : 0);
        // The recorded calls follow the execute line, indented by two spaces to tell them from
        // direct calls. Each is logged under its own lock, so lines of other threads may fall in
        // between. The list does not change the targets getRenderTargets reports here.
        for (const std::string& line : static_cast<RecCommandList*>(list)->Lines)
            rec("  %s", line.c_str());
    }

private:
    // The format is argument 2 and the values start at 3 because the hidden this pointer counts as
    // argument 1.
    void log(const char* fmt, ...) __attribute__((format(printf, 2, 3)))
    {
        char line[512];
        va_list args;
        va_start(args, fmt);
        vsnprintf(line, sizeof line, fmt, args);
        va_end(args);
        if (Deferred)
            Lines.emplace_back(line);
        else
            rec("%s", line);
    }

    // Shared by the calls that bind a row of objects. An empty slot is written with number 0, so
    // positions in the list still match slots counted from startSlot.
    template <class T>
    void logList(const char* call, const char* kind, uint32_t startSlot, uint32_t count, T* const* items)
    {
        std::string list;
        for (uint32_t i = 0; i < count && items; ++i)
            list += std::string(" ") + kind + "#" + std::to_string(idOf(items[i]));
        log("%s%s start=%u%s", prefix(), call, startSlot, list.c_str());
    }

    // A null resource is reported as tex, so it appears as tex#0.
    static const char* kindName(const Resource* r)
    {
        return r && r->kind() == ResourceKind::Buffer ? "buf" : "tex";
    }

    // Marks calls made from a thread that does not hold the device; they are recorded all the
    // same. For a deferred context the mark reflects the thread that recorded the call, not the
    // one that executes the list. The lock is released before the line is logged, so it is not
    // held while rec takes stateMutex.
    const char* prefix()
    {
        std::lock_guard<std::mutex> lock(Bind->M);
        return Bind->Owner == std::this_thread::get_id() ? "" : "unbound ";
    }

    std::shared_ptr<Binding> Bind;
    bool Deferred;
    uint32_t PendingPolls;
    std::unique_ptr<Live> Counted;
    std::vector<std::string> Lines; // deferred: calls since the last list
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
    // Reports one mode, the output's own size at 60/1, for a listed format, and none with Ok for
    // others. On entry count is the room in modes; with null modes or no room only the count is
    // written, so a caller can ask for the number first and fetch the mode second.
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
    // Defined after RecFactory, because turning the RecFactory pointer into a Ref<Factory> needs
    // the complete class.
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
    // Takes a copy of the settings, so formats, threading support and query delay stay as they
    // were at creation; only the failure bits and countdowns act on an existing device. The
    // Binding is shared with the contexts, which may therefore outlive the device.
    RecDevice(Adapter* a, FeatureLevel level, const RecordSettings& settings)
        : Parent(a), Level(level), Settings(settings), Bind(std::make_shared<Binding>())
    {
        Immediate = Ref<Context>::adopt(new RecContext(Bind, false, Settings.QueryPendingPolls));
    }
    ~RecDevice() override { rec("destroyDevice"); }

    FeatureLevel featureLevel() const override { return Level; }
    Ref<Context> immediateContext() override { return Immediate; }
    Result createDeferredContext(Ref<Context>* out) override
    {
        if (failCreation(RecordKind::DeferredContext))
        {
            rec("createDeferredContext failed");
            return ErrOutOfMemory;
        }
        rec("createDeferredContext");
        *out = Ref<Context>::adopt(new RecContext(Bind, true, Settings.QueryPendingPolls));
        return Ok;
    }
    Result createTexture2D(const Texture2DDesc& d, const void* data, uint32_t pitch,
                           Ref<Resource>* out) override
    {
        // The mask is tested first, so a call it fails does not use up a step of the countdown.
        if (fails(RecordFail_CreateTexture) || failCreation(RecordKind::Texture))
        {
            rec("createTexture2D %ux%u fmt=%u samples=%u usage=%u bind=0x%x failed", d.Width, d.Height,
                unsigned(d.Fmt), d.SampleCount, unsigned(d.Use), d.Bind);
            return ErrOutOfMemory;
        }
        auto* t = new RecTexture(d);
        rec("createTexture2D tex#%u %ux%u fmt=%u samples=%u usage=%u bind=0x%x", t->Id, d.Width, d.Height,
            unsigned(d.Fmt), d.SampleCount, unsigned(d.Use), d.Bind);
        // Up to two payloads belong to this line: the raw description, then the initial pixels.
        // With null data only the description is kept. The pixels cover one Width x Height image.
        keep(&d, sizeof d);
        keep(data, regionBytes(d.Fmt, d.Width, d.Height, pitch));
        *out = Ref<Resource>::adopt(t);
        return Ok;
    }
    Result createRenderTargetView(Resource* res, Ref<RenderTargetView>* out) override
    {
        // The null test comes before failCreation, so a call refused for its argument does not
        // count towards the creation set to fail. The other two view functions keep the same
        // order.
        if (fails(RecordFail_CreateRenderTargetView) || !res || failCreation(RecordKind::RenderTargetView))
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
        if (!res || failCreation(RecordKind::DepthStencilView))
        {
            rec("createDepthStencilView tex#%u failed", idOf(res));
            return ErrInvalidArg;
        }
        auto* v = new RecDSV(res);
        rec("createDepthStencilView dsv#%u tex#%u fmt=%u", v->Id, idOf(res), unsigned(res->desc().Fmt));
        *out = Ref<DepthStencilView>::adopt(v);
        return Ok;
    }
    Result createShaderResourceView(Resource* res, Ref<ShaderResourceView>* out) override
    {
        if (!res || failCreation(RecordKind::ShaderResourceView))
        {
            rec("createShaderResourceView tex#%u failed", idOf(res));
            return ErrInvalidArg;
        }
        auto* v = new RecSRV(res);
        rec("createShaderResourceView srv#%u tex#%u", v->Id, idOf(res));
        *out = Ref<ShaderResourceView>::adopt(v);
        return Ok;
    }
    Result createBuffer(const BufferDesc& d, const void* data, Ref<Buffer>* out) override
    {
        // A zero size is refused before the countdown is touched, and the return below tells the
        // two cases apart: ErrInvalidArg for zero size, ErrOutOfMemory for a forced failure.
        if (d.ByteWidth == 0 || failCreation(RecordKind::Buffer))
        {
            rec("createBuffer %u usage=%u bind=0x%x failed", d.ByteWidth, unsigned(d.Use), d.Bind);
            return d.ByteWidth ? ErrOutOfMemory : ErrInvalidArg;
        }
        auto* b = new RecBuffer(d);
        rec("createBuffer buf#%u %u usage=%u bind=0x%x cpu=0x%x", b->Id, d.ByteWidth, unsigned(d.Use), d.Bind,
            d.CpuAccess);
        keep(data, d.ByteWidth);
        *out = Ref<Buffer>::adopt(b);
        return Ok;
    }
    Result createBlendState(const BlendDesc& d, Ref<BlendState>* out) override
    {
        return make<RecState<BlendState, BlendDesc, RecordKind::BlendState>>("createBlendState", "blend", out,
                                                                             d);
    }
    Result createDepthStencilState(const DepthStencilDesc& d, Ref<DepthStencilState>* out) override
    {
        return make<RecState<DepthStencilState, DepthStencilDesc, RecordKind::DepthStencilState>>(
            "createDepthStencilState", "ds", out, d);
    }
    Result createRasterizerState(const RasterizerDesc& d, Ref<RasterizerState>* out) override
    {
        return make<RecState<RasterizerState, RasterizerDesc, RecordKind::RasterizerState>>(
            "createRasterizerState", "raster", out, d);
    }
    Result createSamplerState(const SamplerDesc& d, Ref<SamplerState>* out) override
    {
        return make<RecState<SamplerState, SamplerDesc, RecordKind::SamplerState>>("createSamplerState",
                                                                                   "sampler", out, d);
    }
    // The text is not compiled, so any non-null text succeeds unless a failure is set, and the
    // error string is left alone. The text is kept after make has logged the creation line it
    // belongs to.
    Result createVertexShader(const char* text, size_t length, Ref<VertexShader>* out, std::string*) override
    {
        if (!text) return ErrInvalidArg;
        const Result r =
            make<RecPlain<VertexShader, RecordKind::VertexShader>>("createVertexShader", "vs", out);
        if (r == Ok) keep(text, length);
        return r;
    }
    Result createPixelShader(const char* text, size_t length, Ref<PixelShader>* out, std::string*) override
    {
        if (!text) return ErrInvalidArg;
        const Result r = make<RecPlain<PixelShader, RecordKind::PixelShader>>("createPixelShader", "ps", out);
        if (r == Ok) keep(text, length);
        return r;
    }
    Result createInputLayout(const InputElement* elements, uint32_t count, Ref<InputLayout>* out) override
    {
        if (!elements && count) return ErrInvalidArg;
        const Result r =
            make<RecPlain<InputLayout, RecordKind::InputLayout>>("createInputLayout", "layout", out);
        if (r != Ok) return r;
        std::string text;
        char line[160];
        for (uint32_t i = 0; i < count; ++i)
        {
            const InputElement& e = elements[i];
            // The payload is text, one line per element: semantic, semantic index, format, slot,
            // offset, class and step rate. A null semantic leaves its place empty before the first
            // space.
            snprintf(line, sizeof line, "%s %u %u %u %u %u %u\n", e.Semantic ? e.Semantic : "",
                     e.SemanticIndex, unsigned(e.Fmt), e.Slot, e.Offset, unsigned(e.Class), e.StepRate);
            text += line;
        }
        keep(text.data(), text.size());
        return r;
    }
    Result createQuery(QueryType type, Ref<Query>* out) override
    {
        if (type != Query_Event) return ErrInvalidArg;
        return make<RecQuery>("createQuery", "query", out);
    }
    Result checkFormatSupport(Format fmt, uint32_t* support) override
    {
        if (!support) return ErrInvalidArg;
        *support = 0;
        // Goes through the whole list, so the last entry wins if a format is listed twice. A
        // format that is missing or listed with no bits gives 0 and ErrInvalidArg.
        for (const auto& [f, bits] : Settings.FormatSupport)
            if (f == fmt) *support = bits;
        rec("checkFormatSupport %u -> 0x%x", unsigned(fmt), *support);
        return *support ? Ok : ErrInvalidArg;
    }
    Result checkThreadingSupport(ThreadingSupport* out) override
    {
        if (!out) return ErrInvalidArg;
        *out = Settings.Threading;
        rec("checkThreadingSupport");
        return Ok;
    }
    Result adapter(Ref<Adapter>* out) override
    {
        if (fails(RecordFail_DeviceAdapter) || !Parent) return ErrFail;
        *out = Parent;
        return Ok;
    }
    // Binding again from the owning thread succeeds and is not counted, so a single
    // releaseFromThread frees the device however often it was bound. Another thread is refused
    // until then.
    bool bindToCurrentThread() override
    {
        std::lock_guard<std::mutex> lock(Bind->M);
        const auto me = std::this_thread::get_id();
        if (Bind->bound() && Bind->Owner != me)
        {
            // Logged with the Binding's mutex held, which fixes the lock order: Binding first,
            // stateMutex second.
            rec("bind refused");
            return false;
        }
        Bind->Owner = me;
        return true;
    }
    void releaseFromThread() override
    {
        std::lock_guard<std::mutex> lock(Bind->M);
        // A release from a thread that does not hold the device does nothing, so it cannot take
        // the device from its owner.
        if (Bind->Owner == std::this_thread::get_id()) Bind->Owner = std::thread::id();
    }
    bool isBoundToCurrentThread() const override
    {
        std::lock_guard<std::mutex> lock(Bind->M);
        return Bind->Owner == std::this_thread::get_id();
    }

    Ref<Adapter> Parent;
    FeatureLevel Level;
    RecordSettings Settings;
    std::shared_ptr<Binding> Bind;
    Ref<Context> Immediate;

private:
    // One object of a kind, logged as "<call> <tag>#<id>" (or "<call> failed").
    template <class T, class Out, class... Args>
    Result make(const char* call, const char* tag, Ref<Out>* out, const Args&... args)
    {
        // The countdown is checked before the object exists, so a forced failure uses no number
        // and leaves the live count alone.
        if (failCreation(kindOf<T>()))
        {
            rec("%s failed", call);
            return ErrOutOfMemory;
        }
        auto* o = new T(args...);
        rec("%s %s#%u", call, tag, o->Id);
        (keep(&args, sizeof args), ...);
        *out = Ref<Out>::adopt(o);
        return Ok;
    }
    template <class T>
    static RecordKind kindOf()
    {
        // The null pointer is never read; its type alone picks the kindOfPtr overload, which
        // yields the kind from the template arguments. A new class passed to make needs a matching
        // overload.
        T* probe = nullptr;
        return kindOfPtr(probe);
    }
    template <class B, class D, RecordKind K>
    static RecordKind kindOfPtr(RecState<B, D, K>*)
    {
        return K;
    }
    template <class B, RecordKind K>
    static RecordKind kindOfPtr(RecPlain<B, K>*)
    {
        return K;
    }
    static RecordKind kindOfPtr(RecQuery*) { return RecordKind::Query; }
};

class RecSurface final : public Surface
{
public:
    RecSurface(Device* device, const SurfaceDesc& d) : Dev(device), Desc(d) { makeBuffer(); }
    ~RecSurface() override { rec("destroySurface"); }

    SurfaceDesc desc() const override { return Desc; }
    Result buffer(uint32_t index, Ref<Resource>* out) override
    {
        // There is one buffer whatever BufferCount says, so any index but 0 fails.
        if (fails(RecordFail_GetBuffer) || index != 0) return ErrFail;
        *out = Buffer;
        return Ok;
    }
    // A count of 0 and Format_Unknown keep the present values, while width and height are taken as
    // given, zero included. A forced failure leaves the description and the buffer as they were.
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
        // Replaces the texture before the line is logged, so the line shows the new number.
        // References handed out earlier still point to the old texture.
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
    // The back buffer is an ordinary RecTexture: it takes a number and counts as a live texture.
    // It is made without createTexture2D, so it logs no line of its own and neither texture
    // failure switch affects it.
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
    // Copies the settings once, so later setRecordSettings calls shape only factories made
    // afterwards. Its devices and adapters take their data from this copy.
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
            // The adapter is recognised by its description text, since adapter() makes a new
            // object on each call. Of adapters with equal descriptions the last index is logged;
            // no match, or no adapter given, logs -1.
            for (size_t i = 0; i < Settings.Adapters.size(); ++i)
                if (Settings.Adapters[i].Desc.Description == d.Description) index = int(i);
        }
        rec("createDevice adapter=%d driver=%d levels=%u flags=0x%x", index, int(driver), levelCount, flags);
        if (fails(RecordFail_CreateDevice)) return ErrFail;
        // The highest level asked for that the settings allow.
        FeatureLevel got = Level_9_1;
        bool found = false;
        // Takes the first level in the caller's order that does not exceed Settings.Level, so this
        // is the highest only when the list runs from high to low. An empty list finds nothing and
        // ends in ErrUnsupported.
        for (uint32_t i = 0; i < levelCount && !found; ++i)
            if (levels[i] <= Settings.Level) got = levels[i], found = true;
        if (!found) return ErrUnsupported;
        Ref<Adapter> a(adapter);
        // With no adapter given the first configured one is used. If there is none either, the
        // device is still made with an empty parent, and its adapter() then returns ErrFail.
        if (!a && !Settings.Adapters.empty())
            a = Ref<Adapter>::adopt(new RecAdapter(this, Settings.Adapters[0], Settings.ModeFormats));
        auto* d = new RecDevice(a.get(), got, Settings);
        // The creating thread holds the device from the start, so its calls carry no unbound mark.
        // Another thread can bind only after this one has released it.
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
        // If the get-buffer failure is set, this call fails too, b stays empty and the line ends
        // in tex#0; the surface is still created.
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

// One adapter with one 1920 x 1080 output and a fixed format table. Formats missing from the table
// are reported by checkFormatSupport as unsupported.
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
    constexpr uint32_t color = Support_Texture2D | Support_ShaderSample | Support_Mip | Support_RenderTarget |
                               Support_Blendable | Support_CpuLockable;
    constexpr uint32_t vertex = Support_Buffer | Support_VertexBuffer;
    s.FormatSupport = {{Format_R8G8B8A8_Unorm, color | vertex},
                       {Format_B8G8R8A8_Unorm, color},
                       {Format_R8_Unorm, color},
                       {Format_R8G8_Unorm, color},
                       {Format_R16G16B16A16_Float, color},
                       {Format_R32G32_Float, vertex | Support_Texture2D},
                       {Format_R32G32B32A32_Float, vertex | Support_Texture2D},
                       {Format_BC1_Unorm, Support_Texture2D | Support_ShaderSample | Support_Mip},
                       {Format_BC2_Unorm, Support_Texture2D | Support_ShaderSample | Support_Mip},
                       {Format_BC3_Unorm, Support_Texture2D | Support_ShaderSample | Support_Mip},
                       {Format_BC7_Unorm, Support_Texture2D | Support_ShaderSample | Support_Mip},
                       {Format_R16_Uint, Support_Buffer | Support_IndexBuffer},
                       {Format_R32_Uint, Support_Buffer | Support_IndexBuffer},
                       {Format_D24_Unorm_S8_Uint, Support_Texture2D | Support_DepthStencil}};
    return s;
}

void setRecordSettings(const RecordSettings& settings)
{
    std::lock_guard<std::mutex> lock(stateMutex);
    settingsInForce = settings;
    // The failure bits take effect at once, even on existing devices, while the other settings
    // wait for the next factory. The countdowns set by setRecordFailNth are not changed.
    failBits = settings.Fail;
}

RecordSettings recordSettings()
{
    std::lock_guard<std::mutex> lock(stateMutex);
    RecordSettings s = settingsInForce;
    // setRecordFailures changes only the atomic, so the stored copy may be out of date and its
    // Fail is replaced by the live bits.
    s.Fail = failBits.load();
    return s;
}

void setRecordFailures(uint32_t fail)
{
    failBits = fail;
}

uint32_t recordLive(RecordKind kind)
{
    // RecordKind::Count and anything above it would index past the array, so such a kind reads as
    // 0.
    return size_t(kind) < KindCount ? live[size_t(kind)].load() : 0;
}

// Counts from now: 1 fails the next creation of the kind, 3 the third. 0 cancels, and a new value
// replaces a countdown still running.
void setRecordFailNth(RecordKind kind, uint32_t n)
{
    if (size_t(kind) < KindCount) failCountdown[size_t(kind)] = n;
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
    // Payloads point to lines by index, so they must go together with the lines. Object numbers,
    // live counts and countdowns carry on.
    payloads.clear();
}

// Switching off stops further bytes from being kept; those already held stay until clearRecordLog.
void setRecordPayloads(bool on)
{
    keepPayloads = on;
}

std::vector<RecordPayload> recordPayloads()
{
    std::lock_guard<std::mutex> lock(stateMutex);
    return payloads;
}

Result createRecordFactory(bool software, Ref<Factory>* out)
{
    rec("createFactory software=%d", software ? 1 : 0);
    *out = Ref<Factory>::adopt(new RecFactory());
    return Ok;
}

} // namespace port::gpu
