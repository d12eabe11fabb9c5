#pragma once
// The 3-D view and projection in force at a node: the nearest view and projection states and their
// product, recomputed only after a state was stored.
#include "render/Matrix2x4.h"

namespace Lodestone::Render
{

struct Projection3D
{
    const Matrix3x4* pView = nullptr;
    const Matrix4x4* pProjection = nullptr;
    Matrix4x4 ViewProj;
    bool Dirty = false;

    void SetView(const Matrix3x4* view)
    {
        pView = view;
        Dirty = true;
    }
    void SetProjection(const Matrix4x4* projection)
    {
        pProjection = projection;
        Dirty = true;
    }
    // projection x view; the identity while either is missing.
    const Matrix4x4& GetViewProjMatrix()
    {
        if (Dirty)
        {
            if (pView && pProjection)
                ViewProj.SetToMultiply(*pProjection, *pView);
            else
                ViewProj.SetIdentity();
            Dirty = false;
        }
        return ViewProj;
    }
};

} // namespace Lodestone::Render
