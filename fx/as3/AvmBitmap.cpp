/*
 * Draws an image resource as a rectangle in the render tree and supplies the script-side Bitmap
 * with a matching BitmapData. SetImage only stores the incoming resource; RecreateRenderNode then
 * makes it the shown image, provided a script object is bound, and builds a new node through
 * CreateRenderNode and BuildShape. Bounds, hit tests and the drawn shape read that shown image, so
 * a new resource affects them only after that second step. CreateASInstanceIfNeeded works in the
 * other direction: it wraps the image the bitmap already holds in a new BitmapData object.
 */
#include "fx/as3/AvmBitmap.h"

#include "fx/as3/ScriptRoot.h"
#include "fx/as3/classes/flash/display/BitmapData.h"
#include "fx/as3/classes/flash/display/DisplayObject.h"
#include "fx/as3/vm/VM.h"
#include "fx/core/InteractiveObject.h"
#include "fx/core/MovieImpl.h"
#include "fx/load/ImageCreator.h"
#include "fx/load/ImageResource.h"
#include "fx/load/MovieDef.h"
#include "fx/load/States.h"
#include "render/Context.h"
#include "render/ShapeData.h"
#include "render/image/ImageRectangle.h"
#include "render/image/ImageSource.h"
#include "render/tree/TreeNode.h"

namespace Lodestone::Fx::AS3
{

using Render::RectF;

AvmBitmap::AvmBitmap(MovieDef* owner, Resource* image, AS3::ScriptRoot* root, DisplayObjectBase* parent,
                     int32_t id)
    : DisplayObject(root, parent, id), Owner(owner)
{
    // Only image resources are kept.
    if (IsImageResource(image))
    {
        // The three start as the same resource and then part: SetImage changes Image,
        // RecreateRenderNode changes BitmapDataImage, and LibraryImage keeps the one given here.
        // Any other kind of resource leaves them null.
        Image = Ptr<ImageResource>(static_cast<ImageResource*>(image));
        BitmapDataImage = Image;
        LibraryImage = Image;
    }
    // The binding is constructed inside the bitmap's own storage, so it must never be freed as a
    // heap object.
    SetBinding(new (BindingStorage) AvmBitmapBinding(this));
}

AvmBitmap::~AvmBitmap() = default;

Render::TreeNode* AvmBitmap::CreateRenderNode(Render::ContextImpl::Context& context) const
{
    Render::TreeShape* node = context.CreateTreeShape();
    if (!node) return nullptr;
    if (!BuildShape(node))
    {
        // The created node carries a reference that belongs to this method, so a failed build has
        // to give it back.
        node->Release();
        return nullptr;
    }
    return node;
}

bool AvmBitmap::RecreateShape()
{
    // The cast below relies on the node being a shape. Without a node, or with one of another
    // type, nothing is built or logged.
    if (!RenderNode || RenderNode->GetReadOnlyData()->Type != Render::NodeType_Shape) return false;
    return BuildShape(static_cast<Render::TreeShape*>(RenderNode));
}

bool AvmBitmap::BuildShape(Render::TreeShape* node) const
{
    MemoryHeap* heap = Memory::GetGlobalHeap();
    Ptr<Render::ShapeDataFloat> shape;
    shape.Adopt(new (heap) Render::ShapeDataFloat());
    if (!shape) return false;
    if (!BitmapDataImage)
    {
        // Nothing to show: a one-twip path without fill or line.
        shape->StartPath(0, 0, 0);
        shape->MoveTo(0, 0);
        shape->LineTo(1, 1);
        shape->ClosePath();
        shape->EndShape();
    }
    else
    {
        MovieImpl* movie = ScriptRoot ? ScriptRoot->GetMovieImpl() : nullptr;
        Ptr<Render::Image> image;
        Render::Image* held = BitmapDataImage->GetImage();
        // An image of nonzero type is used as it is. Type 0 goes through the movie's ImageCreator
        // and must be an ImageSource. A missing image takes the same path and ends in one of the
        // two errors.
        if (held && held->GetImageType() != 0)
            image.SetPtr(held);
        else
        {
            Ptr<ImageCreator> creator;
            if (movie) creator = movie->GetImageCreator();
            if (!creator)
            {
                LogMessageById(LogMessageId::Error, "Image is not created: can't find ImageCreator.");
                return false;
            }
            if (auto* source = held ? dynamic_cast<Render::ImageSource*>(static_cast<Render::ImageBase*>(held))
                                    : nullptr)
            {
                // movie cannot be null here, because the creator was obtained from it.
                ImageCreateInfo info;
                info.Kind = 3;
                info.pHeap = movie->GetHeap();
                info.Use = 1;
                info.CreateFlags = 1;
                image.Adopt(creator->CreateImage(info, source));
            }
            if (!image)
            {
                LogMessageById(LogMessageId::Error, "Image is not created.");
                return false;
            }
        }
        // Smoothing unless a script object says otherwise (content made by a load has none yet).
        const auto* object = dynamic_cast<const instance::Bitmap*>(GetBitmapBinding()->GetAS3Obj());
        const bool smoothing = !object || object->Smoothing;
        const Render::ImageRect pixels = image->GetRect();
        const RectF bounds = image->GetMatrix().EncloseTransform(
            {float(pixels.x1), float(pixels.y1), float(pixels.x2), float(pixels.y2)});
        // Pixels become twips, 20 to the pixel: a 100 by 50 image under an identity matrix gives w
        // = 2000 and h = 1000. The 0.05 scale passed below is the reciprocal, 1/20.
        const float w = (bounds.x2 - bounds.x1) * 20.0f, h = (bounds.y2 - bounds.y1) * 20.0f;
        if (!Render::AddImageRectangle(*shape, heap, image.GetPtr(), Render::Matrix2x4::Scaling(0.05f, 0.05f),
                                       smoothing, w, h))
            return false;
        shape->EndShape();
    }
    Ptr<Render::ShapeMeshProvider> provider;
    provider.Adopt(new (heap) Render::ShapeMeshProvider(shape.GetPtr()));
    if (!provider) return false;
    node->SetShape(provider.GetPtr());
    return true;
}

Object* AvmBitmap::GetShownBitmapData() const
{
    // The cast gives null both before a script object exists and when it is no Bitmap, so callers
    // must expect null.
    const auto* object = dynamic_cast<const instance::Bitmap*>(GetBitmapBinding()->GetAS3Obj());
    return object ? object->GetBitmapData() : nullptr;
}

MovieDef* AvmBitmap::GetResourceMovieDef() const
{
    return Owner ? Owner.GetPtr() : DisplayObject::GetResourceMovieDef();
}

bool AvmBitmap::ImageBounds(RectF* out) const
{
    Render::Image* image = BitmapDataImage ? BitmapDataImage->GetImage() : nullptr;
    if (!image) return false;
    const Render::ImageRect rect = image->GetRect();
    // In twips, a pixel rectangle from (10, 10) to (110, 60) becomes (200, 200) to (2200, 1200).
    // If the matrix is not applied, the result is (0, 0) to (2000, 1000).
    RectF r{float(rect.x1) * 20, float(rect.y1) * 20, float(rect.x2) * 20, float(rect.y2) * 20};
    Render::Matrix2x4 inverse;
    // Only the call's result matters: it decides whether the matrix is applied, and the inverse
    // itself is not used.
    if (image->GetMatrixInverse(&inverse)) r = image->GetMatrix().EncloseTransform(r);
    // At the origin, whatever the place of the image's rectangle.
    *out = RectF{0, 0, r.x2 - r.x1, r.y2 - r.y1};
    return true;
}

RectF AvmBitmap::GetBounds(const Render::Matrix2x4& m) const
{
    // Zeroed because ImageBounds writes nothing without an image; the transform then gets an empty
    // rectangle at the origin.
    RectF r{};
    ImageBounds(&r);
    return m.EncloseTransform(r);
}

bool AvmBitmap::PointTestLocal(Render::PointF p, uint8_t mode) const
{
    // The bit of value 2 makes a hidden bitmap miss; without it the test is purely geometric.
    if ((mode & 2) && !GetVisible()) return false;
    RectF r;
    if (!ImageBounds(&r)) return false;
    return p.x >= r.x1 && p.x <= r.x2 && p.y >= r.y1 && p.y <= r.y2;
}

int AvmBitmap::GetTopMostMouseEntity(Render::PointF p, TopMostQuery* query)
{
    query->Result = nullptr;
    if (!GetVisible() || !BitmapDataImage) return TopMost_NoHit;
    Render::PointF q;
    TransformPointToLocal(&q, p, true, nullptr);
    // Mode 0 is enough, since visibility was tested above.
    if (!PointTestLocal(q, 0)) return TopMost_NoHit;
    // A bitmap is no mouse target: the hit is its parent's.
    if (Parent && (Parent->Flags & Flag_Interactive)) query->Result = static_cast<InteractiveObject*>(Parent);
    // A point inside the bitmap still counts as no hit when the parent is missing or not
    // interactive.
    return query->Result ? TopMost_Hit : TopMost_NoHit;
}

void AvmBitmap::SetImage(ImageResource* image)
{
    Image = Ptr<ImageResource>(image);
}

Render::TreeNode* AvmBitmap::RecreateRenderNode()
{
    // The node leaves its container whether or not a script object is bound, so the new node
    // always takes its place (an unbound bitmap would otherwise leave the old node drawn).
    Render::TreeContainer* container = nullptr;
    uint32_t index = 0;
    if (RenderNode)
        if (Render::TreeNode* parent = RenderNode->GetParent();
            parent && parent->GetReadOnlyData()->Type != Render::NodeType_Shape)
        {
            auto* c = static_cast<Render::TreeContainer*>(parent);
            for (uint32_t i = 0; i < c->GetChildCount(); ++i)
                if (c->GetAt(i) == RenderNode)
                {
                    // The index is noted before the removal so that the new node returns to the
                    // same place among its siblings and the drawing order holds.
                    container = c;
                    index = i;
                    c->Remove(i, 1);
                    break;
                }
        }
    // This precedes the early return, so a bitmap without a node still takes the new image for its
    // bounds and for a node created later.
    if (GetBitmapBinding()->IsBound()) BitmapDataImage = Image;
    if (!RenderNode) return nullptr;
    MovieImpl* movie = ScriptRoot ? ScriptRoot->GetMovieImpl() : nullptr;
    Ptr<Render::TreeNode> old;
    // Takes over the reference RenderNode held: the old node lives until its properties are copied
    // and is released on return.
    old.Adopt(RenderNode);
    // Without a movie, or when the build fails, the bitmap ends up with no node and the old one
    // stays out of the container.
    RenderNode = movie ? CreateRenderNode(movie->RenderContext) : nullptr;
    if (RenderNode)
    {
        RenderNode->CopyRenderProperties(old.GetPtr());
        if (container) container->Insert(index, RenderNode);
    }
    NoteGeometryChange();
    return RenderNode;
}

// ---- Binding

void AvmBitmapBinding::ReleaseAS3Obj()
{
    if (auto* display = dynamic_cast<instance::DisplayObject*>(GetAS3Obj())) display->SetLoaderInfo(nullptr);
}

bool AvmBitmapBinding::CreateASInstanceIfNeeded(bool executeNow)
{
    const bool pending = AvmDisplayObjBinding::CreateASInstanceIfNeeded(executeNow);
    auto* bitmap = static_cast<AvmBitmap*>(pDispObj);
    auto* object = dynamic_cast<instance::Bitmap*>(GetAS3Obj());
    BindingRoot* root = GetBindingRoot();
    VM* vm = root ? root->GetVM() : nullptr;
    Render::Image* image = bitmap->GetImage() ? bitmap->GetImage()->GetImage() : nullptr;
    // Existing bitmap data ends the work here, so repeated calls do not replace it. The base's
    // result is returned on every path; a frame pushed for the BitmapData is not reported through
    // it.
    if (!object || !vm || object->GetBitmapData() || !image) return pending;

    // The image's linked class, else BitmapData, sized to the image.
    const Render::ImageRect rect = image->GetRect();
    Value args[2];
    args[0].SetInt(rect.Width());
    args[1].SetInt(rect.Height());
    String name;
    MovieDef* def = bitmap->GetResourceMovieDef();
    if (!def || !root->GetSymbolClassName(def, uint32_t(bitmap->Id), &name))
        name = "flash.display.BitmapData";
    VMAppDomain& domain = GetAppDomain() ? *GetAppDomain() : vm->GetCurrentAppDomain();
    // Constructing can run script, so the Bitmap object is held until its data has been set.
    SPtr<Object> keep(object);
    Value made;
    const bool framePending =
        vm->ConstructByClassName(vm->GetStringManager().CreateString(name.ToCStr()), domain, made, 2, args);
    // The pending frame is either interpreted at once or counted on the root, to be run later.
    if (!vm->IsException() && framePending)
    {
        if (executeNow)
            vm->InterpretLoop(1);
        else
            root->AddPendingFrames(1);
    }
    // Catches a failure of the construction as well as of the interpreted frame. The Bitmap then
    // stays without data, so a later call tries again.
    if (vm->IsException())
    {
        ReportError(*vm, pDispObj);
        return pending;
    }
    // A class bound to the image attached it when it was made; the plain class gets it here.
    if (auto* data = dynamic_cast<instance::BitmapData*>(made.IsObject() ? made.GetObject() : nullptr);
        data && !data->HasImageResource())
        data->AttachImage(bitmap->GetImage(), def);
    if (made.IsObject() && !made.IsNull())
    {
        object->SetBitmapData(static_cast<Object*>(made.GetObject()));
        if (auto* data = dynamic_cast<instance::BitmapData*>(made.GetObject())) data->AddViewer(bitmap);
    }
    return pending;
}

} // namespace Lodestone::Fx::AS3
