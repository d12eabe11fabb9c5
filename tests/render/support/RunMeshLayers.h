#pragma once
// Every layer of a provider through the recording mesh toolkit, with and without anti-aliasing and as
// a mask, under the identity and a turned matrix; returns the number of GetData calls that produced
// a mesh. For real-content passes: the toolkit's output is a fixed small fan.
#include "render/FillData.h"
#include "render/RecordingHAL.h"
#include "render/ShapeData.h"
#include "tests/render/support/FakeMeshTools.h"

namespace LsTest
{

inline unsigned RunMeshLayers(const Lodestone::Render::ShapeMeshProvider& provider)
{
    using namespace Lodestone::Render;
    FakeMeshGenerator gen;
    ScriptedMesh fan;
    fan.Info.Style1 = 1;
    for (unsigned i = 0; i < 4; ++i)
        fan.Vertices.push_back({float(i), float(i * i), i, {1, 1}, 10, 0});
    fan.Triangles = {0, 1, 2, 0, 2, 3};
    Lodestone::Ptr<RecordingHAL> hal;
    hal.Adopt(new RecordingHAL());
    hal->pMeshGenerator = &gen;
    RecordingVertexOutput out;
    Matrix2x4 turned = Matrix2x4::Scaling(0.05f, 0.05f);
    turned.AppendRotation(0.5f);
    unsigned meshes = 0;
    for (unsigned layer = 0; layer < provider.GetLayerCount(); ++layer)
        for (unsigned flags : {0u, 1u, 2u})
            for (const Matrix2x4* m : {&Matrix2x4::Identity, static_cast<const Matrix2x4*>(&turned)})
            {
                gen.Log.Lines.clear();
                gen.Tess.Meshes = gen.StrokeAA.Meshes = gen.StrokeAux.Meshes = {fan};
                gen.Tess.Tessellations = gen.StrokeAA.Tessellations = gen.StrokeAux.Tessellations = 0;
                MeshRequest req;
                req.Layer = layer;
                req.ViewMatrix = *m;
                meshes += provider.GetData(hal.GetPtr(), req, &out, flags);
                for (unsigned f = 0; f < provider.GetFillCount(layer, flags); ++f)
                {
                    FillData fd(Fill_Mask);
                    provider.GetFillData(&fd, layer, f, flags);
                    Matrix2x4 fm;
                    provider.GetFillMatrix(hal.GetPtr(), req, &fm, layer, f, flags);
                }
            }
    return meshes;
}

} // namespace LsTest
