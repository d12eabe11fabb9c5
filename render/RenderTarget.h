#pragma once
// Render targets and depth-stencil buffers as the HAL's render-target stack holds them: counted
// objects with a type, the back end's attachment (its views and an optional depth-stencil buffer)
// and a size. The back end and the render-buffer pool derive their targets from these.
//
// Threading: counts are thread-safe; everything else is the render thread's. Ownership: a target
// owns its attachment and deletes it when it dies.
#include "kernel/RefCount.h"
#include "render/image/Image.h"

#include <cstdint>

namespace Lodestone::Render
{

class Texture;
class DepthStencilBuffer;

enum RenderTargetType : uint32_t
{
    RenderTarget_None = 0,
    RenderTarget_Default = 1,     // wraps the views bound when the HAL was set up
    RenderTarget_User = 2,        // made from a caller's views
    RenderTarget_Temporary = 3,   // from the pool of temporary targets
    RenderTarget_Texture = 4,     // made on a texture
    RenderTarget_PooledDepth = 5, // a depth-stencil buffer from the pool (depth-stencil buffers only)
};

// The back end's data of a target: its views and the depth-stencil buffer drawn with it.
class RenderTargetAttachment
{
public:
    virtual ~RenderTargetAttachment();
    DepthStencilBuffer* GetDepthStencilBuffer() const { return pDepthStencil.GetPtr(); }
    void SetDepthStencilBuffer(DepthStencilBuffer* buffer);
    // The back end's release of the buffer's views.
    virtual void ClearDepthStencilBuffer() { SetDepthStencilBuffer(nullptr); }

private:
    Ptr<DepthStencilBuffer> pDepthStencil;
};

class RenderTarget : public RefCountBase<RenderTarget, Stat_Render_TextureManager>
{
    using Base = RefCountBase<RenderTarget, Stat_Render_TextureManager>;

public:
    struct Rect
    {
        int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
        int32_t Width() const { return Right - Left; }
        int32_t Height() const { return Bottom - Top; }
    };

    RenderTarget() = default;
    RenderTarget(uint32_t type, ImageSize bufferSize, RenderTargetAttachment* attachment = nullptr)
        : Type(type), BufferSize(bufferSize), pAttachment(attachment)
    {
        TargetRect.Right = int32_t(bufferSize.Width);
        TargetRect.Bottom = int32_t(bufferSize.Height);
    }
    ~RenderTarget() override { delete pAttachment; }

    virtual void AddRef() { Base::AddRef(); }
    virtual void Release() { Base::Release(); }
    virtual Texture* GetTexture() const { return nullptr; }
    virtual uint32_t GetRenderTargetState() const { return InUse ? 1u : 0u; }
    // A pooled target handed back (false) is free for the next request.
    virtual void SetInUse(bool inUse) { InUse = inUse; }

    uint32_t GetType() const { return Type; }
    ImageSize GetBufferSize() const { return BufferSize; }
    const Rect& GetRect() const { return TargetRect; }
    RenderTargetAttachment* GetAttachment() const { return pAttachment; }
    void SetAttachment(RenderTargetAttachment* attachment)
    {
        if (attachment == pAttachment) return;
        delete pAttachment;
        pAttachment = attachment;
    }

    uint32_t Type = RenderTarget_None;
    ImageSize BufferSize;
    Rect TargetRect;

protected:
    RenderTargetAttachment* pAttachment = nullptr;
    bool InUse = false;
};

class DepthStencilBuffer : public RefCountBase<DepthStencilBuffer, Stat_Render_TextureManager>
{
    using Base = RefCountBase<DepthStencilBuffer, Stat_Render_TextureManager>;

public:
    DepthStencilBuffer() = default;
    DepthStencilBuffer(uint32_t type, ImageSize size) : Type(type), Size(size) {}

    virtual void AddRef() { Base::AddRef(); }
    virtual void Release() { Base::Release(); }
    virtual Texture* GetTexture() const { return nullptr; }
    virtual uint32_t GetRenderTargetState() const { return InUse ? 1u : 0u; }
    virtual void SetInUse(bool inUse) { InUse = inUse; }
    // The surface the buffer draws into (null in the base).
    virtual Texture* GetSurface() const { return nullptr; }

    uint32_t GetType() const { return Type; }
    ImageSize GetSize() const { return Size; }

    uint32_t Type = RenderTarget_None;
    ImageSize Size;

protected:
    bool InUse = false;
};

inline RenderTargetAttachment::~RenderTargetAttachment() = default;
inline void RenderTargetAttachment::SetDepthStencilBuffer(DepthStencilBuffer* buffer)
{
    pDepthStencil.SetPtr(buffer);
}

} // namespace Lodestone::Render
