/*
 * Shows the current picture of an attached stream provider as a rectangle in the render tree.
 * RefreshImage pulls the image and its size from the provider, stores the size in the video view,
 * and has RebuildRenderNode swap in a node made by CreateRenderNode. Detaching or clearing the
 * image goes through the same rebuild, which then yields an empty shape. The size must be in the
 * view before the rebuild, because the picture's scale is computed from it.
 */
#include "fx/media/video/VideoCharacter.h"

#include "fx/core/MovieImpl.h"
#include "fx/media/video/VideoImage.h"
#include "fx/media/video/VideoProvider.h"
#include "fx/media/video/VideoState.h"
#include "render/Context.h"
#include "render/ShapeData.h"
#include "render/image/ImageRectangle.h"
#include "render/tree/TreeNode.h"

#include <cmath>

namespace Lodestone::Fx::Video
{

namespace
{

// The place of node among its container's children.
bool findInParent(Render::TreeNode* node, Render::TreeContainer** container, uint32_t* index)
{
    Render::TreeNode* parent = node->GetParent();
    // A shape node is not a container, so the cast below would be invalid for it. On false, the
    // two outputs are left untouched.
    if (!parent || parent->GetReadOnlyData()->Type == Render::NodeType_Shape) return false;
    auto* c = static_cast<Render::TreeContainer*>(parent);
    for (uint32_t i = 0, n = c->GetChildCount(); i < n; ++i)
        if (c->GetAt(i) == node)
        {
            *container = c;
            *index = i;
            return true;
        }
    return false;
}

} // namespace

VideoCharacter::VideoCharacter(VideoCharacterDef* def, MovieDef* movieDef, AS3::ScriptRoot* scriptRoot,
                               DisplayObjectBase* parent, int32_t id)
    : InteractiveObject(movieDef, scriptRoot, parent, id), pDef(def)
{
    // One pixel is 20 twips, so a 320 x 240 definition gives bounds of 6400 x 4800.
    if (def) Bounds = {0, 0, float(def->Width) * 20.0f, float(def->Height) * 20.0f};
}

VideoCharacter::~VideoCharacter() = default;

CharacterDef* VideoCharacter::GetCharacterDef() const
{
    return pDef.GetPtr();
}

AS3::AvmVideoView* VideoCharacter::GetVideoView()
{
    if (AS3::AvmDisplayObj* binding = GetBinding())
        if (AS3::AvmVideoView* view = binding->ToAvmVideo()) return view;
    return &OwnView;
}

Ptr<VideoProviderNetStream> VideoCharacter::GetNetStream()
{
    return NetStream.GetPtr();
}

bool VideoCharacter::SetBounds(const Render::RectF& bounds)
{
    if (!std::isfinite(bounds.x1) || !std::isfinite(bounds.y1) || !std::isfinite(bounds.x2) ||
        !std::isfinite(bounds.y2))
        return false;
    Bounds = bounds;
    NoteGeometryChange();
    return true;
}

Render::TreeNode* VideoCharacter::CreateRenderNode(Render::ContextImpl::Context& context) const
{
    const AS3::AvmVideoView* view = GetVideoView();
    MemoryHeap* heap = Memory::GetGlobalHeap();
    Ptr<Render::ShapeDataFloat> shape;
    shape.Adopt(new (heap) Render::ShapeDataFloat());
    if (!shape) return nullptr;
    // Two finite sides can lie further apart than a float can hold, so the differences are checked
    // again below.
    const float w = Bounds.x2 - Bounds.x1, h = Bounds.y2 - Bounds.y1;
    // A rectangle without area has no scale that maps the picture onto it.
    if (pImage && w > 0 && h > 0 && std::isfinite(w) && std::isfinite(h))
    {
        // The matrix takes shape units to image pixels: a 320 pixel wide image over 6400 twips
        // scales by 0.05.
        if (!Render::AddImageRectangle(
                *shape, heap, pImage.GetPtr(),
                Render::Matrix2x4::Scaling(float(view->ImageWidth) / w, float(view->ImageHeight) / h),
                view->Smoothing, w, h))
            return nullptr;
    }
    shape->EndShape();
    Ptr<Render::ShapeMeshProvider> provider;
    provider.Adopt(new (heap) Render::ShapeMeshProvider(shape.GetPtr()));
    if (!provider) return nullptr;
    Render::TreeShape* node = context.CreateTreeShape();
    if (!node) return nullptr;
    node->SetShape(provider.GetPtr());
    return node;
}

void VideoCharacter::RebuildRenderNode()
{
    if (!RenderNode) return;
    MovieImpl* movie = GetMovieImpl();
    if (!movie) return;
    // The new node is made before the tree is touched, so a failure leaves the old one in place
    // and showing.
    Ptr<Render::TreeNode> made;
    made.Adopt(CreateRenderNode(movie->RenderContext));
    if (!made) return;
    Render::TreeContainer* container = nullptr;
    uint32_t index = 0;
    const bool placed = findInParent(RenderNode, &container, &index);
    if (placed) container->Remove(index, 1);
    // The copy has to come before the Release, which may drop the last reference to the old node.
    made->CopyRenderProperties(RenderNode);
    RenderNode->Release();
    RenderNode = made.GetPtr();
    // This reference belongs to RenderNode; the one held by made ends with this function.
    RenderNode->AddRef();
    // The same index keeps the character's drawing order among its siblings.
    if (placed) container->Insert(index, RenderNode);
}

void VideoCharacter::AttachNetStream(VideoProviderNetStream* provider)
{
    if (NetStream.GetPtr().GetPtr() == provider) return;
    NetStream = provider;
    if (pImage)
    {
        pImage.Clear();
        RebuildRenderNode();
    }
}

void VideoCharacter::RefreshImage()
{
    // The strong reference keeps the provider alive through the call. If it is gone or inactive,
    // the last picture stays up.
    Ptr<VideoProviderNetStream> provider = NetStream.GetPtr();
    if (!provider || !provider->IsActive()) return;
    int32_t width = 0, height = 0;
    pImage.SetPtr(provider->GetImage(&width, &height));
    AS3::AvmVideoView* view = GetVideoView();
    view->ImageWidth = width > 0 ? uint32_t(width) : 0;
    view->ImageHeight = height > 0 ? uint32_t(height) : 0;
    RebuildRenderNode();
}

void VideoCharacter::ClearImage()
{
    if (!pImage) return;
    pImage.Clear();
    RebuildRenderNode();
}

} // namespace Lodestone::Fx::Video
