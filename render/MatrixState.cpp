/*
 * Combines view, user and orientation matrices into Full for 2-D, and adds projection and stereo
 * for Full3D. The setters rebuild Full at once, while Full3D waits behind Changed until
 * UpdateMatrices3D runs. Proj, View3D, StereoMode and the two rectangles are plain public fields,
 * so code that writes them must set Changed itself or Full3D stays as it was. ViewRectVisible has
 * to be in place before SetUserMatrix, which reads it immediately.
 */
#include "render/MatrixState.h"
#include "render/FloatToInt.h"

#include <algorithm>
#include <cmath>

namespace Lodestone::Render
{

// Takes Changed as it stands along with Full3D, so a copy of an up-to-date state needs no
// recomputation. The stereo implementation is shared, not cloned.
MatrixState::MatrixState(const MatrixState& o)
    : View(o.View), View3D(o.View3D), Proj(o.Proj), ProjLeft(o.ProjLeft), ProjRight(o.ProjRight),
      User(o.User), User3D(o.User3D), Orient(o.Orient), Orient3D(o.Orient3D), ViewRectTree(o.ViewRectTree),
      ViewRectVisible(o.ViewRectVisible), Full(o.Full), Full3D(o.Full3D), ViewportOffset(o.ViewportOffset),
      Changed(o.Changed), Oriented(o.Oriented), StereoMode(o.StereoMode), pStereo(o.pStereo),
      ViewportToClip(o.ViewportToClip)
{
}

MatrixState::~MatrixState() = default;

void MatrixState::Copy(MatrixState* dest, const MatrixState* source)
{
    if (dest == source) return;
    dest->View = source->View;
    dest->View3D = source->View3D;
    dest->Proj = source->Proj;
    dest->ProjLeft = source->ProjLeft;
    dest->ProjRight = source->ProjRight;
    dest->User = source->User;
    dest->User3D = source->User3D;
    dest->Orient = source->Orient;
    dest->Orient3D = source->Orient3D;
    dest->ViewRectTree = source->ViewRectTree;
    dest->ViewRectVisible = source->ViewRectVisible;
    dest->Full = source->Full;
    dest->Full3D = source->Full3D;
    dest->ViewportOffset = source->ViewportOffset;
    // The copy recomputes its 3-D matrices on first use.
    dest->Changed = true;
    dest->Oriented = source->Oriented;
    dest->StereoMode = source->StereoMode;
    if (source->pStereo)
    {
        dest->pStereo = source->pStereo;
        dest->pStereo->SetParams(dest->pStereo->GetParams());
    }
    dest->ViewportToClip = source->ViewportToClip;
}

void MatrixState::SetViewMatrix(const Matrix2x4& m)
{
    // Changed stays untouched because UpdateMatrices3D reads View3D and not View.
    View = m;
    RecalcFull();
}

Viewport MatrixState::SetViewport(const Viewport& vp)
{
    Changed = true;
    Oriented = false;
    const uint32_t orientation = vp.Flags & Viewport::View_OrientationMask;
    if (orientation == 0)
    {
        Orient.SetIdentity();
        Orient3D.SetIdentity();
    }
    else if (orientation != Viewport::View_Orientation180)
    {
        // A quarter turn swaps the axes and shifts the result back into the buffer. With
        // View_Orientation90 and BufferWidth 100, the point (10, 20) maps to (100 - 20, 10) = (80,
        // 10).
        Oriented = true;
        const float d = orientation == Viewport::View_Orientation90 ? 1.0f : -1.0f;
        const float tx = orientation == Viewport::View_Orientation90 ? float(vp.BufferWidth) : 0.0f;
        const float ty = orientation == Viewport::View_Orientation90 ? 0.0f : float(vp.BufferHeight);
        Orient = Matrix2x4({0, -d, 0, tx}, {d, 0, 0, ty});
        // The signs are the reverse of those in Orient because y points up in clip space and down
        // in pixels.
        Orient3D.M[0][0] = 0;
        Orient3D.M[0][1] = d;
        Orient3D.M[1][0] = -d;
        Orient3D.M[1][1] = 0;
    }
    RecalcFull();

    Viewport out = vp;
    const auto map = [this](float x, float y, float* ox, float* oy)
    {
        *ox = Orient.M[0][0] * x + Orient.M[0][1] * y + Orient.M[0][3];
        *oy = Orient.M[1][0] * x + Orient.M[1][1] * y + Orient.M[1][3];
    };
    const auto mapRect =
        [&](int32_t l, int32_t t, int32_t w, int32_t h, int32_t* ol, int32_t* ot, int32_t* ow, int32_t* oh)
    {
        float ax, ay, bx, by;
        // The turn can swap which corner is the smaller, hence the minimum and the absolute
        // difference below. In the example above, a 30 by 40 rectangle at (10, 20) has corners
        // (80, 10) and (40, 40), giving left 40, top 10, width 40 and height 30.
        map(float(l), float(t), &ax, &ay);
        map(float(l) + float(w), float(t) + float(h), &bx, &by);
        // Hostile viewports map outside the int32 range: no plain cast.
        *ol = TruncateToInt32(std::ceil(std::min(ax, bx)));
        *ot = TruncateToInt32(std::ceil(std::min(ay, by)));
        *ow = TruncateToInt32(std::ceil(std::fabs(ax - bx)));
        *oh = TruncateToInt32(std::ceil(std::fabs(ay - by)));
    };
    mapRect(vp.Left, vp.Top, vp.Width, vp.Height, &out.Left, &out.Top, &out.Width, &out.Height);
    if (vp.Flags & Viewport::View_UseScissor)
        mapRect(vp.ScissorLeft, vp.ScissorTop, vp.ScissorWidth, vp.ScissorHeight, &out.ScissorLeft,
                &out.ScissorTop, &out.ScissorWidth, &out.ScissorHeight);
    else
        out.ScissorLeft = out.ScissorTop = out.ScissorWidth = out.ScissorHeight = 0;
    return out;
}

void MatrixState::SetUserMatrix(const Matrix2x4& m, const Matrix2x4& m3D)
{
    Changed = true;
    User = m;
    RecalcFull();
    // The 3-D form translates in clip units about the centre of the visible rectangle.
    User3D = m3D;
    const float w = ViewRectVisible.x2 - ViewRectVisible.x1;
    const float h = ViewRectVisible.y2 - ViewRectVisible.y1;
    if (w > 0 && h > 0)
    {
        // The translation is how far the matrix moves the rectangle's centre, scaled so that half
        // the width is 1. A pure shift of 10 in x with w = 200 gives (100 + 10 - 100) * 2 / 200 =
        // 0.1; y is negated because clip space points up.
        const float hw = w * 0.5f, hh = h * 0.5f;
        User3D.M[0][3] = (m3D.M[0][1] * hh + m3D.M[0][0] * hw + m3D.M[0][3] - hw) * 2.0f / w;
        User3D.M[1][3] = (m3D.M[1][1] * hh + m3D.M[1][0] * hw + m3D.M[1][3] - hh) * -2.0f / h;
    }
    else
        User3D.M[0][3] = User3D.M[1][3] = 0;
}

void MatrixState::UpdateMatrices3D()
{
    if (!Changed) return;
    const RectF& v = ViewRectVisible;
    const RectF& t = ViewRectTree;
    const float vw = v.x2 - v.x1, vh = v.y2 - v.y1;
    ViewportOffset.SetIdentity();
    // An empty visible rectangle keeps the identity: scaling by its size would make infinities.
    if (!(v == t) && (t.x1 != t.x2 || t.y1 != t.y2) && vw > 0 && vh > 0)
    {
        const float cxv = (v.x1 + v.x2) * 0.5f, cyv = (v.y1 + v.y2) * 0.5f;
        const float cxt = (t.x1 + t.x2) * 0.5f, cyt = (t.y1 + t.y2) * 0.5f;
        // Rescales from the tree rectangle to the visible one. A tree from 0 to 200 seen from 0 to
        // 100 in x gives sx = 2 and an offset of -(50 - 100) * 2 / 100 = 1, so the tree's centre
        // lands on the right edge of the view.
        const float sx = (t.x2 - t.x1) / vw, sy = (t.y2 - t.y1) / vh;
        ViewportOffset.M[0][0] = sx;
        ViewportOffset.M[1][1] = sy;
        ViewportOffset.M[0][3] = -(cxv - cxt) * 2.0f / vw;
        ViewportOffset.M[1][3] = (cyv - cyt) * 2.0f / vh;
    }

    const Matrix4x4* projection = &Proj;
    if (pStereo && (StereoMode == 1 || StereoMode == 2))
    {
        // The eye's matrix is written into the state's own ProjLeft or ProjRight, replacing what
        // was there.
        Matrix4x4* eye = StereoMode == 1 ? &ProjLeft : &ProjRight;
        pStereo->GetEyeProjection(Proj, StereoMode, eye);
        projection = eye;
    }
    Matrix4x4 userOffset, orientProj, combined;
    userOffset.SetTo2DMultiply(User3D, ViewportOffset);
    orientProj.SetToMultiply4x4(Orient3D, *projection);
    combined.SetToMultiply4x4(userOffset, orientProj);
    Full3D.SetToMultiply(combined, View3D);
    Changed = false;
}

} // namespace Lodestone::Render
