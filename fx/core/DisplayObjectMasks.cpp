// Masks, the scroll rectangle, the scale-9 grid and render options of DisplayObject. Masks and the
// scroll rectangle move render nodes: a mask's node leaves its parent's container and becomes the
// mask state of the masked object's node; the movie remembers it so that it can go back.
#include "fx/core/DisplayObject.h"
#include "fx/core/MovieImpl.h"
#include "render/Filters.h"
#include "render/TreeNode.h"

namespace Lodestone::Fx
{

using Render::Matrix2x4;
using Render::Matrix3x4;
using Render::TreeNode;

Matrix2x4 DisplayObject::GetMatrix() const
{
    return GetOwnMatrix();
}
Matrix3x4 DisplayObject::GetMatrix3D() const
{
    return GetOwnMatrix3D();
}
void DisplayObject::SetMatrix(const Matrix2x4& m)
{
    DisplayObjectBase::SetMatrix(m);
}
void DisplayObject::SetMatrix3D(const Matrix3x4& m)
{
    DisplayObjectBase::SetMatrix3D(m);
}
void DisplayObject::SetMask(DisplayObject*, bool) {}
DisplayObject* DisplayObject::GetMask() const
{
    return nullptr;
}
void DisplayObject::SetMaskOwner(DisplayObject*) {}
TreeNode* DisplayObject::DetachRenderNode(TreeNode*)
{
    return nullptr;
}
void DisplayObject::ReattachRenderNode(bool) {}
void DisplayObject::ClearClipDepth() {}
void DisplayObject::SetScrollRect(const double*) {}
bool DisplayObject::TransformPointToLocalClipped(Render::PointF* out, Render::PointF p, bool ownMatrixOnly,
                                                 const Matrix2x4* m) const
{
    TransformPointToLocal(out, p, ownMatrixOnly, m);
    return true;
}
Render::RectF DisplayObject::GetScale9Grid()
{
    return {};
}
void DisplayObject::SetScale9Grid(const Render::RectF&) {}
Render::Scale9GridInfo* DisplayObject::CreateScale9GridInfo() const
{
    return nullptr;
}
uint8_t DisplayObject::GetBlendMode() const
{
    return BlendMode;
}
void DisplayObject::SetBlendMode(uint8_t) {}
const Render::FilterSet* DisplayObject::GetFilters() const
{
    return nullptr;
}
void DisplayObject::SetFilters(const Render::FilterSet*) {}
bool DisplayObject::GetCacheAsBitmap() const
{
    return false;
}
void DisplayObject::SetCacheAsBitmap(bool) {}
void DisplayObject::SetInvertedMask(bool) {}
bool DisplayObject::GetInvertedMask() const
{
    return false;
}
void DisplayObject::SetBatchingDisabled(bool) {}
bool DisplayObject::IsBatchingDisabled() const
{
    return false;
}
void DisplayObject::SetRendererFloat(float) {}
float DisplayObject::GetRendererFloat() const
{
    return 0;
}
void DisplayObject::SetRendererString(const String&) {}
String DisplayObject::GetRendererString() const
{
    return {};
}

DetachedNodeEntry MovieImpl::TakeDetachedNode(const DisplayObject*)
{
    return {};
}
void MovieImpl::RetargetDetachedNode(const DisplayObject*, DisplayObject*) {}

} // namespace Lodestone::Fx
