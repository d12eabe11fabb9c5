#pragma once
// The HAL's current matrices: the hardware view matrix, the user matrix, the orientation of a
// rotated buffer, the 3-D view and projection with the stereo eyes, and the combined matrices the
// shaders read. The render-target stack keeps a copy per pushed target and restores it on pop.
//
// Threading: the render thread only. Nothing here fails: sizes that are not above zero leave the
// affected translations at zero and the offset matrix the identity, so no non-finite value comes
// from a degenerate rectangle.
#include "kernel/RefCount.h"
#include "render/Matrix2x4.h"
#include "render/Viewport.h"

#include <cstdint>

namespace Lodestone::Render
{

// What a stereo implementation is given; when DisplayWidth is exactly 0 the HAL derives it from the
// diagonal and the aspect ratio.
struct StereoParams
{
    float DisplayWidth = 0.0f;
    float Distortion = 0.75f;
    float DisplayDiagonal = 52.0f;
    float DisplayAspectRatio = 9.0f / 16.0f;
    float EyeSeparation = 6.4f;
};

// Computes the eye projections of a stereo display (nothing in the shell makes one).
class StereoImpl : public RefCountBase<StereoImpl, Stat_Mem_General>
{
public:
    virtual void SetParams(const StereoParams& params) = 0;
    virtual StereoParams GetParams() const = 0;
    // eye: 1 left, 2 right.
    virtual void GetEyeProjection(const Matrix4x4& projection, uint32_t eye, Matrix4x4* out) = 0;
};

class MatrixState : public RefCountBase<MatrixState, Stat_Mem_General>
{
public:
    MatrixState() = default;
    MatrixState(const MatrixState& o);
    MatrixState& operator=(const MatrixState&) = delete;
    ~MatrixState() override;

    // Clip space from a viewport of any size: (2, 0, 0, -1; 0, -2, 0, 1).
    virtual const Matrix2x4& GetViewportMatrix(int32_t width, int32_t height) const
    {
        (void)width, (void)height;
        return ViewportToClip;
    }
    virtual void SetViewMatrix(const Matrix2x4& m);
    // The viewport mapped through the buffer's orientation (quarter turns trade width and height).
    virtual Viewport SetViewport(const Viewport& vp);
    virtual void CopyFrom(const MatrixState& other) { Copy(this, &other); }
    virtual void CopyTo(MatrixState* other) const { Copy(other, this); }
    static void Copy(MatrixState* dest, const MatrixState* source);
    virtual void SetUserMatrix(const Matrix2x4& m, const Matrix2x4& m3D);
    void SetUserMatrix(const Matrix2x4& m) { SetUserMatrix(m, m); }
    virtual void UpdateMatrices3D();

    const Matrix4x4& GetFullMatrix3D()
    {
        UpdateMatrices3D();
        return Full3D;
    }
    void SetStereoImpl(StereoImpl* impl) { pStereo.SetPtr(impl); }
    StereoImpl* GetStereoImpl() const { return pStereo.GetPtr(); }

    Matrix2x4 View;
    Matrix3x4 View3D;
    Matrix4x4 Proj;
    Matrix4x4 ProjLeft;
    Matrix4x4 ProjRight;
    Matrix2x4 User;
    Matrix2x4 User3D;
    Matrix2x4 Orient;
    Matrix4x4 Orient3D;
    RectF ViewRectTree{0, 0, 0, 0};
    RectF ViewRectVisible{0, 0, 0, 0};
    Matrix2x4 Full;
    Matrix4x4 Full3D;
    Matrix4x4 ViewportOffset;
    bool Changed = false;
    bool Oriented = false;
    uint32_t StereoMode = 0;

private:
    void RecalcFull() { Full.SetToAppend3(Orient, User, View); }

    Ptr<StereoImpl> pStereo;
    Matrix2x4 ViewportToClip{{2, 0, 0, -1}, {0, -2, 0, 1}};
};

// Makes the HAL's matrix states.
class MatrixStateFactory
{
public:
    virtual ~MatrixStateFactory() = default;
    virtual MatrixState* CreateMatrixState() { return new MatrixState(); }
};

} // namespace Lodestone::Render
