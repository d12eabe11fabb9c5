// Matrices, grids and rectangles from bytes through the mesh keys and the scale-9 grid: key values
// of finite matrices are finite and match themselves, every scale-9 result of finite input is free of
// NaN, and image meshes stay within their vertex room with indices inside it.
//
// Input: records of 40 bytes, twenty signed 16-bit values (least significant byte first): a view
// matrix (six values, scale and skew / 1024, translation / 16), a grid matrix (the same), a grid and
// bounds (four values / 16 each). Values outside these ranges are what a file can hold too; the
// division keeps magnitudes where float products stay finite.
#include "kernel/System.h"
#include "render/Mesh.h"
#include "render/Scale9Grid.h"
#include "render/ToleranceParams.h"
#include "render/treecache/MeshKey.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

using namespace Lodestone;
using namespace Lodestone::Render;

namespace
{

class FuzzProvider final : public MeshProvider
{
public:
    ~FuzzProvider() override { Handle.Release(); }
    DeferredReleaseHandle Handle;
};

float Read(const uint8_t*& p, float scale)
{
    const int16_t v = int16_t(uint16_t(p[0] | p[1] << 8));
    p += 2;
    return float(v) / scale;
}

Matrix2x4 ReadMatrix(const uint8_t*& p)
{
    const float a = Read(p, 1024), b = Read(p, 1024), c = Read(p, 1024), d = Read(p, 1024);
    const float tx = Read(p, 16), ty = Read(p, 16);
    return Matrix2x4(a, b, c, d, tx, ty);
}

void CheckPoint(PointF p)
{
    if (std::isnan(p.x) || std::isnan(p.y)) std::abort();
}

void Run(const uint8_t* data, size_t size)
{
    Ptr<DeferredReleaseList> list;
    list.Adopt(new DeferredReleaseList());
    Ptr<FuzzProvider> provider;
    provider.Adopt(new FuzzProvider());
    const ToleranceParams tolerances;
    for (const uint8_t* p = data; p + 40 <= data + size;)
    {
        const Matrix2x4 view = ReadMatrix(p), gridMatrix = ReadMatrix(p);
        RectF grid{Read(p, 16), Read(p, 16), Read(p, 16), Read(p, 16)};
        RectF bounds{Read(p, 16), Read(p, 16), Read(p, 16), Read(p, 16)};

        float key[4] = {0, 0, 0, 1}, fast[3];
        Matrix2x4 residual;
        if (Matrix2x4::GetScaleRotationKey(view, key, &residual))
        {
            for (float v : key)
                if (!std::isfinite(v)) std::abort();
            for (const auto& row : residual.M)
                for (float v : row)
                    if (!std::isfinite(v)) std::abort();
            // A key matches the values it was made for.
            for (unsigned kind = 0; kind < 4; ++kind)
            {
                MeshKey* k = MeshKey::FindOrCreate(list.GetPtr(), &provider->Handle, provider.GetPtr(), 0,
                                                   kind, key, tolerances);
                if (!k) std::abort();
                Ptr<Mesh> mesh;
                mesh.Adopt(new Mesh(k->GetKeySet(), view, 0.0f, 0, 0));
                k->SetMesh(mesh.GetPtr());
                if (!k->Match(0, kind, key, tolerances)) std::abort();
                k->Release();
            }
            if (provider->Handle.pItem) std::abort(); // unused keys of empty meshes go
        }
        if (Matrix2x4::GetScaleRotationKeyFast(view, fast))
            for (float v : fast)
                if (!std::isfinite(v)) std::abort();

        const Scale9GridTransform t(grid, view, gridMatrix, bounds);
        CheckPoint(t.TransformPoint(grid.x1, grid.y1));
        CheckPoint(t.TransformPoint(bounds.x2, bounds.y2));
        CheckPoint(t.TransformPoint((grid.x1 + grid.x2) / 2, bounds.y1));
        const RectF r = t.TransformRect(bounds);
        CheckPoint(PointF{r.x1, r.y1});
        CheckPoint(PointF{r.x2, r.y2});
        if (std::isnan(t.GetScale()) || std::isnan(t.GetXScale()) || std::isnan(t.GetYScale())) std::abort();

        Scale9ImageMesh mesh;
        if (!Scale9GridTransform::BuildImageMesh(&mesh, nullptr, t, bounds, view, gridMatrix)) continue;
        if (mesh.VertexCount > Scale9ImageMesh::MaxVertices || mesh.IndexCount % 3) std::abort();
        for (unsigned i = 0; i < mesh.IndexCount; ++i)
            if (mesh.GetIndices()[i] >= mesh.VertexCount) std::abort();
        for (unsigned i = 0; i < mesh.VertexCount; ++i)
            CheckPoint(PointF{mesh.Vertices[i].x, mesh.Vertices[i].y});
    }
    provider.Clear();
    list->ProcessPending();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static AlignedSysAlloc allocator;
    static bool started = System::Init(&allocator);
    if (!started || size > 4000) return 0;
    Run(data, size);
    return 0;
}
