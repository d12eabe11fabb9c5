#pragma once
// The render thread's drawable for its software cursor images: a vector shape in pixel units, kept
// by its shape mesh provider, bound to a matrix handle. Not a context entry; shapes get their own
// tree-node drawing with the tessellator.
#include "kernel/RefCount.h"
#include "render/MatrixPool.h"
#include "render/ShapeData.h"

namespace Lodestone::Render
{

class PolygonNode : public RefCountBase<PolygonNode, Stat_Mem_General>
{
public:
    explicit PolygonNode(ShapeMeshProvider* provider) { pProvider.SetPtr(provider); }

    ShapeMeshProvider* GetProvider() const { return pProvider.GetPtr(); }
    // The finished shape; null while the provider has none.
    ShapeDataInterface* GetShape() const { return pProvider ? pProvider->GetShape() : nullptr; }
    void SetMatrixHandle(const HMatrix& m) { MatrixHandle = m; }
    const HMatrix& GetMatrixHandle() const { return MatrixHandle; }
    // A name for logs and tests (not copied: a literal or a string that outlives the node).
    void SetDebugName(const char* name) { pDebugName = name; }
    const char* GetDebugName() const { return pDebugName ? pDebugName : ""; }

private:
    Ptr<ShapeMeshProvider> pProvider;
    HMatrix MatrixHandle;
    const char* pDebugName = nullptr;
};

} // namespace Lodestone::Render
