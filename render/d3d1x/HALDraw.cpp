// Primitive, complex-mesh and quad drawing of the HAL: the shader key of a fill, the per-item uniforms
// of a batch and the draw calls over the mesh cache's buffers.
#include "render/Primitive.h"
#include "render/d3d1x/HAL.h"
#include "render/d3d1x/TextureManager.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <vector>

namespace Lodestone::Render::D3D1x
{

namespace
{

// This also sizes the fixed locals arrays of DrawPrimitiveBatches and DrawProcessedComplexMeshes,
// so no batch may exceed it. drawMaskClearRectangles takes six vertices per item from the quad
// buffer, which at 24 items means 144 vertices; a higher limit needs a quad buffer to match.
constexpr unsigned MaxBatchItems = 24;

bool isVideoFormat(uint32_t format)
{
    return format == 66 || format == 200 || format == 201 || format == 202;
}

// Base keys of the fill kinds 3-11 (0 for the others).
ShaderKey baseKeyOfKind(uint32_t kind)
{
    // Zero is a signal, not a key: computeShaderKey answers it with 0x80000 and drops the colour
    // transform.
    switch (kind)
    {
    case 3:
        return 0x401;
    case 4:
        return 0x421;
    case 5:
        return 0x1;
    case 6:
        return 0x21;
    case 7:
        return 0x2001;
    case 8:
        return 0x2021;
    case 9:
        return 0x801;
    case 10:
        return 0x821;
    case 11:
        return 0x90000;
    default:
        return 0;
    }
}

ShaderKey videoKey(uint32_t kind, uint32_t format)
{
    // Three of the formats fix the key almost alone, and the kind matters only as 0x20 for kind 6:
    // format 201 with kind 6 gives 0x1A0020. Format 66 has a key per group of kinds, where 7 and 8
    // share one, as do 9 and 10.
    if (format != 66)
        return (format == 200 ? 0x180000 : format == 201 ? 0x1A0000 : 0x1C0000) + (kind == 6 ? 0x20 : 0);
    switch (kind)
    {
    case 5:
        return 0x201;
    case 6:
        return 0x221;
    case 7:
    case 8:
        return 0x4001;
    case 9:
    case 10:
        return 0x1001;
    case 11:
        return 0xC0000;
    default:
        return 0x201;
    }
}

void colorFloats(Color c, float out[4])
{
    // The factor is 1/255, so 255 becomes 1.0 and 128 about 0.502. The order is red, green, blue,
    // alpha, as the colour uniforms take it.
    out[0] = float(c.GetRed()) * 0.003921569f;
    out[1] = float(c.GetGreen()) * 0.003921569f;
    out[2] = float(c.GetBlue()) * 0.003921569f;
    out[3] = float(c.GetAlpha()) * 0.003921569f;
}

unsigned planeCountOf(const Render::Texture* t)
{
    // The device texture knows its own plane count; another texture type is judged by its format.
    // Null counts as one plane, so a second texture still lands behind the first one's place.
    if (auto* d = dynamic_cast<const Texture*>(t)) return d->GetPlaneCount();
    return t ? ImageData::GetFormatPlaneCount(t->GetFormat()) : 1;
}

} // namespace

// The key is a sum: a base for the fill kind, then terms for the colour transform, the way of
// drawing and the flags. Kind 5 with FF_Cxform drawn batched gives 0x1 + 0x10 + 2 = 0x13. The
// flags are also an output, since setPrimitiveFill reads FF_Cxform afterwards to decide which
// colour uniforms to write.
ShaderKey computeShaderKey(uint32_t kind, uint32_t* flags, uint32_t meshKind, const Render::Texture* texture0)
{
    uint32_t& f = *flags;
    // A depth mask needs no colour, so the fill kind and the other flags play no part and stay as
    // they were.
    if (f & FF_DepthMask) return 0x100000;
    const uint32_t drawn = meshKind == 1 ? 2u : meshKind == 2 ? 4u : 0u;
    if (kind == 12)
    {
        // Kind 12 reads a colour transform even when the handle's is the identity. Setting the
        // flag makes setPrimitiveFill write cxmul and cxadd, which would otherwise keep older
        // values.
        f |= FF_Cxform;
        return 0x88000 + drawn + ((f & FF_MultiplyScreen) ? 1 : 0) + ((f & FF_Invert) ? 64 : 0) +
               ((f & FF_3D) ? 8 : 0);
    }
    ShaderKey key = baseKeyOfKind(kind);
    bool video = false;
    if (kind > 4 && texture0 && texture0->GetPlaneFactor() > 1 && isVideoFormat(texture0->GetFormat()))
    {
        key = videoKey(kind, texture0->GetFormat());
        video = true;
    }
    if (!key)
    {
        key = 0x80000;
        // These fills carry their colour in cxmul. With the flag left on, setPrimitiveFill would
        // overwrite that colour with the handle's transform.
        f &= ~uint32_t(FF_Cxform);
    }
    // The second transform counts only together with the first, and its 0x100 then replaces the
    // 0x10 rather than adding to it. FF_SecondCxform alone changes nothing.
    if ((f & (FF_SecondCxform | FF_Cxform)) == (FF_SecondCxform | FF_Cxform))
        key += 0x100;
    else if (f & FF_Cxform)
        key += 0x10;
    key += drawn;
    if (f & FF_MultiplyScreen) key += 1;
    if (f & FF_3D) key += 8;
    if (!video && (f & FF_Invert)) key += 64;
    return key;
}

void HAL::mapVertexFormat(uint32_t fillType, const VertexFormat* source, const VertexFormat** single,
                          const VertexFormat** batched, const VertexFormat** instanced, unsigned flags)
{
    (void)flags;
    // The fill type passes through the same profile filter as in setPrimitiveFill, so the vertex
    // format chosen here fits the program selected there.
    SManager.mapVertexFormat(GetProfileViews()->FilterFillType(fillType), source, single, batched, instanced);
}

unsigned HAL::getMaxBatchCount(const Primitive* primitive) const
{
    if (!primitive) return 1;
    // Registers hold four floats. A 2D item takes two for mvp and two for cxmul and cxadd; a 3D
    // mvp takes four, hence 6. Each texture matrix adds two. With a budget of 96, a 2D fill of
    // kind 9 needs 4 + 4 = 8 and gets 12 items, while a plain one needs 4 and reaches the cap of
    // 24. Only the first mesh is asked about 3D.
    unsigned registers = primitive->GetMeshCount() && primitive->GetMeshEntry(0).M.Has3D() ? 6 : 4;
    const uint32_t kind = primitive->GetFill() ? primitive->GetFill()->GetType() : 0;
    if (kind >= 5 && kind <= 8)
        registers += 2;
    else if (kind == 9 || kind == 10)
        registers += 4;
    return std::min(SManager.getBatchVectorBudget() / registers, MaxBatchItems);
}

unsigned HAL::GetMaxBatchMeshes(const Primitive* primitive) const
{
    // The cache's own instance limit applies on top of the uniform budget, to merged batches as
    // well as instanced ones.
    return std::min(getMaxBatchCount(primitive), Meshes.GetParams().MaxBatchInstances);
}

// The vertex stage is searched before the pixel stage for a per-item place in vfuniforms, and the
// first one found is used. elementOffset counts four-float registers, not floats: the second
// texture matrix passes 2 because the first fills two registers.
void HAL::setBatchUniform(ShaderUniform uniform, const float* values, unsigned count, unsigned elementOffset,
                          unsigned index)
{
    const ShaderInterface::CurrentProgram& p = SInterface.current();
    if (!p.pVRecord) return;
    for (const auto* record : {static_cast<const void*>(p.pVRecord), static_cast<const void*>(p.pPRecord)})
    {
        const bool vertex = record == p.pVRecord;
        const BatchSlot& b = vertex ? p.pVRecord->Batch[uniform] : p.pPRecord->Batch[uniform];
        const UniformSlot& items =
            vertex ? p.pVRecord->Uniforms[SU_vfuniforms] : p.pPRecord->Uniforms[SU_vfuniforms];
        if (b.Array == SU_vfuniforms && b.Offset >= 0)
        {
            // Items lie BatchStride registers apart. With a slot offset of 2, elementOffset 2,
            // index 3 and a stride of 6, the value goes to register 2 + 2 + 18 = 22.
            SInterface.setUniform(SU_vfuniforms, values, count,
                                  unsigned(b.Offset) + elementOffset + index * items.BatchStride);
            return;
        }
    }
    // Here the index is dropped: the program has one place for the uniform, shared by the whole
    // draw.
    SInterface.setUniform(uniform, values, count, elementOffset);
}

// The handle alone decides between 16 floats for 3D and 8 for 2D, whereas the program's FF_3D
// comes from the first handle of a draw. A batch must therefore not mix 2D and 3D handles. Nothing
// is written without a matrix state.
void HAL::setMatrixUniform(const HMatrix& m, unsigned index, const Matrix2F* local)
{
    if (!pMatrixState) return;
    if (m.Has3D())
    {
        Matrix3x4 placed = m.GetMatrix3D();
        if (local)
        {
            Matrix3x4 l(*local);
            placed.SetToMultiply(m.GetMatrix3D(), l);
        }
        Matrix4x4 mvp;
        mvp.SetToMultiply(pMatrixState->GetFullMatrix3D(), placed);
        setBatchUniform(SU_mvp, &mvp.M[0][0], 16, 0, index);
        return;
    }
    Matrix2F mvp = m.GetMatrix2D();
    // Order matters: prepending makes the local matrix act first, on raw vertex coordinates, and
    // appending makes the view act last.
    if (local) mvp.Prepend(*local);
    mvp.Append(pMatrixState->Full);

    setBatchUniform(SU_mvp, &mvp.M[0][0], 8, 0, index);
}

// The flags are settled first because they feed the shader key, then the program is selected, and
// only then are uniforms written, since their places depend on the program. The caller calls
// beginPrimitive before this and commitUniforms after it, and must read fillFlags again, as
// blending may have been switched on. matrixStride is in bytes, so handles can sit inside larger
// records such as Primitive::MeshEntry.
bool HAL::setPrimitiveFill(const PrimitiveFill* fill, uint32_t* fillFlags, uint32_t meshKind,
                           const VertexFormat* format, unsigned count, const HMatrix* matrices,
                           unsigned matrixStride, const Matrix2F* const* locals)
{
    if (!fill) return false;
    auto handle = [&](unsigned i) -> const HMatrix&
    {
        return *reinterpret_cast<const HMatrix*>(reinterpret_cast<const uint8_t*>(matrices) +
                                                 size_t(i) * matrixStride);
    };
    uint32_t& flags = *fillFlags;
    const uint32_t kind = GetProfileViews()->FilterFillType(fill->GetType());
    if (!(flags & FF_Blend) && FillRequiresBlend(fill->Data)) flags |= FF_Blend;
    if ((flags & (FF_Cxform | FF_Blend)) != (FF_Cxform | FF_Blend))
        for (unsigned i = 0; i < count; ++i)
        {
            const Cxform& cx = handle(i).GetCxform();
            if (cx.IsIdentity()) continue;
            flags |= FF_Cxform;
            if (cx.M[0][3] < 1.0f) flags |= FF_Cxform | FF_Blend;
            break;
        }
    // The depth program has no batch items: batches of a depth mask keep their own programs, which
    // write the same depth while colour writes are off.
    if ((flags & FF_DepthMask) && (meshKind != 0 || count > 1)) flags &= ~uint32_t(FF_DepthMask);
    Render::Texture* texture0 = fill->GetTexture(0);
    const ShaderKey key = computeShaderKey(kind, &flags, meshKind, texture0);
    if (!SInterface.selectProgram(key, format)) return false;

    float rgba[4];
    if (kind <= 2)
    {
        // One colour serves the whole draw. Kind 1 replaces it with a fixed colour for each item
        // in the loop below.
        colorFloats(GetProfileViews()->FilterClearColor(fill->Data.SolidColor), rgba);
        SInterface.setUniform(SU_cxmul, rgba, 4);
    }
    else if (kind > 4)
    {
        SInterface.bindTexture(SU_tex, texture0, fill->GetFillMode(0));
        // The second texture is placed behind all planes of the first: after a three-plane texture
        // it starts at 3 instead of 1, which would collide with the first one's second plane.
        if (kind == 9 || kind == 10)
            SInterface.bindTexture(SU_tex, fill->GetTexture(1), fill->GetFillMode(1), planeCountOf(texture0));
    }
    const VertexShaderRecord* vr = SInterface.current().pVRecord;
    // The batch slot's size already counts registers, while a plain uniform's counts floats and is
    // divided by 4. Two registers make a matrix, so a plain texgen of 16 floats gives 4 registers
    // and 2 matrices. A program without texgen gives 0 and skips the texture matrices.
    const int texgenVectors = vr->Batch[SU_texgen].Array == SU_vfuniforms ? vr->Batch[SU_texgen].Size
                                                                          : vr->Uniforms[SU_texgen].Size / 4;
    const unsigned texgens = texgenVectors > 0 ? unsigned(texgenVectors) / 2 : 0;
    for (unsigned i = 0; i < count; ++i)
    {
        const HMatrix& h = handle(i);
        // User fills take their uniforms, in uniform order, from the handle's 64 bytes of user data.
        if (kind == 13)
        {
            const float* data = h.GetElement(MatrixElement_UserData);
            unsigned used = 0;
            for (unsigned u = 0; u < SU_Count && data; ++u)
            {
                const UniformSlot& vs = vr->Uniforms[u];
                const UniformSlot& ps = SInterface.current().pPRecord->Uniforms[u];
                // The vertex stage's slot wins; the pixel stage's is taken when the vertex stage
                // has none or holds a texture there.
                const UniformSlot& slot = vs.Size > 0 && !vs.Texture ? vs : ps;
                if (slot.Size <= 0 || slot.Texture || u == SU_vfuniforms) continue;
                // The data holds 16 floats in all. Uniforms of 4, 8 and 8 floats receive 4, 8 and
                // the remaining 4, and the next one ends the loop.
                const unsigned n = std::min(unsigned(slot.Size), 16 - used);
                if (!n) break;
                setBatchUniform(ShaderUniform(u), data + used, n, 0, i);
                used += n;
            }
        }
        setMatrixUniform(h, i, locals ? locals[i] : nullptr);
        if (kind == 1)
        {
            colorFloats(GetProfileViews()->FilterClearColor(Color(0x80, 0, 0, 0x80)), rgba);
            setBatchUniform(SU_cxmul, rgba, 4, 0, i);
        }
        else if (flags & FF_Cxform)
        {
            const Cxform& cx = h.GetCxform();
            setBatchUniform(SU_cxmul, cx.M[0], 4, 0, i);
            setBatchUniform(SU_cxadd, cx.M[1], 4, 0, i);
        }
        // Texture matrices read shape coordinates: the mesh's vertex matrix comes first.
        for (unsigned j = 0; j < texgens && j < 2; ++j)
        {
            Matrix2F tm = h.GetTextureMatrix(j);
            if (locals && locals[i]) tm.Prepend(*locals[i]);
            setBatchUniform(SU_texgen, &tm.M[0][0], 8, 2 * j, i);
        }
    }
    return true;
}

namespace
{

uint32_t meshKindOf(const PrimitiveBatch* b)
{
    return b->Kind == PrimitiveBatch::Kind_Merged ? 1 : b->Kind == PrimitiveBatch::Kind_Instanced ? 2 : 0;
}

// A draw needs a shader for both stages and an input layout, which hangs on the vertex format.
// Callers skip the draw when one is absent, instead of drawing with whatever was bound before.
bool programComplete(const ShaderInterface::CurrentProgram& p)
{
    if (!p.pVSlot || !p.pVSlot->pShader || !p.pPSlot || !p.pPSlot->pShader || !p.pFormat) return false;
    const auto* holder = static_cast<const InputLayoutHolder*>(p.pFormat->pBackEnd);
    return holder && holder->pLayout;
}

} // namespace

unsigned HAL::bindStreams(const Render::MeshCacheItem* base, uint32_t stride, uint32_t vertexOffset)
{
    const auto* item = static_cast<const MeshCacheItem*>(base);
    if (!item || !item->pVertexBuffer || !item->pIndexBuffer) return NoStream;
    // The item's ranges may not be reused before the frame that draws them has finished.
    pSync->GetFence(const_cast<Render::MeshCacheItem*>(base)->pFence);
    port::gpu::Buffer* buffers[] = {item->pVertexBuffer->GetDeviceBuffer()};
    // The vertex start goes into the stream offset, in bytes, so the item's indices count from its
    // own first vertex and the draws pass a base vertex of 0.
    const uint32_t offset = uint32_t(item->VertexOffset) + vertexOffset;
    pContext->setIndexBuffer(item->pIndexBuffer->GetDeviceBuffer(), port::gpu::Format_R16_Uint, 0);
    pContext->setVertexBuffers(0, 1, buffers, &stride, &offset);
    // IndexOffset is in bytes and indices are 16 bits wide: offset 600 means first index 300.
    return unsigned(item->IndexOffset / 2);
}

unsigned HAL::setPrimitiveStream(const VertexFormat* format, const Render::MeshCacheItem* item)
{
    return format ? bindStreams(item, uint32_t(format->Size), 0) : NoStream;
}

// The stride is that of the single format even for instanced draws, because ComplexMeshOutput
// stores the vertices in that format. The answer covers the item only; the caller still adds the
// fill's StartIndex.
unsigned HAL::setComplexMeshStream(const ComplexMesh* mesh, unsigned fillIndex,
                                   const Render::MeshCacheItem* item)
{
    if (!mesh || fillIndex >= mesh->GetFillCount()) return NoStream;
    const ComplexMesh::FillRecord& rec = mesh->GetFillRecord(fillIndex);
    const VertexFormat* format = rec.pFormats[0];
    return format ? bindStreams(item, uint32_t(format->Size), rec.VertexOffset) : NoStream;
}

// Draws the batches from first up to but not including end, each with one draw call. A batch
// without an item, or one whose entries run past the primitive's meshes, is passed over and the
// rest still draw.
void HAL::DrawPrimitiveBatches(Primitive* primitive, PrimitiveBatch* first, PrimitiveBatch* end,
                               PrimitiveEmitRecord* record)
{
    (void)record;
    BeginMarker(9, "HAL::DrawProcessedPrimitive");
    if (!checkState(HS_InDisplay) || !primitive || !primitive->GetFill() || !pContext ||
        !primitive->GetMeshCount())
    {
        EndMarker(9);
        return;
    }
    // Items written for this run must be unmapped before they are drawn.
    if (Meshes.AreBuffersLocked()) Meshes.UnlockBuffers();
    for (PrimitiveBatch* b = first; b && b != end; b = b->pNext)
    {
        if (!b->pItem || b->MeshCount == 0) continue;
        const unsigned count = b->MeshCount;
        assert(count <= MaxBatchItems && "a batch above the uniform budget");
        // The assertion vanishes in release builds, so the limit is tested again here: locals has
        // room for 24 entries, and the mesh entries read below must exist.
        if (count > MaxBatchItems || b->MeshIndex + count > primitive->GetMeshCount()) continue;
        const HMatrix* matrices = &primitive->GetMeshEntry(b->MeshIndex).M;
        // Each item's vertices map to its shape through its own mesh's vertex matrix.
        const Matrix2F* locals[MaxBatchItems];
        for (unsigned i = 0; i < count; ++i)
        {
            // An instanced batch draws one mesh many times, so each item uses the first entry's
            // vertex matrix; merged items each use their own.
            const Mesh* mesh =
                primitive->GetMeshEntry(b->MeshIndex + (meshKindOf(b) == 2 ? 0 : i)).pMesh.GetPtr();
            locals[i] = mesh ? &mesh->VertexMatrix : nullptr;
        }
        uint32_t flags = BlendStateFlags | (matrices->Has3D() ? uint32_t(FF_3D) : 0u) | maskDrawFlag();
        const uint32_t meshKind = meshKindOf(b);
        SInterface.beginPrimitive(count);
        const bool selected = setPrimitiveFill(primitive->GetFill(), &flags, meshKind, b->pFormat, count,
                                               matrices, sizeof(Primitive::MeshEntry), locals);
        if (selected) SInterface.commitUniforms(pContext.get());
        if (selected && checkState(HS_ViewValid) && programComplete(SInterface.current()))
        {
            // This comes after setPrimitiveFill, which may have added FF_Blend for the fill or for
            // a transform with alpha below 1.
            applyBlendEnable((flags & FF_Blend) != 0);
            const Render::MeshCacheItem* item = b->pItem;
            const unsigned firstIndex = setPrimitiveStream(b->pFormat, item);
            if (firstIndex != NoStream)
            {
                pContext->setPrimitiveTopology(port::gpu::Topology_TriangleList);
                if (meshKind == 2)
                    drawIndexedInstanced(item->IndexCount, item->VertexCount, count, firstIndex, 0);
                else
                    drawIndexedPrimitive(item->IndexCount, item->VertexCount, count, firstIndex, 0);
                ++Stats.Primitives;
            }
        }
        // The item moves to the used list even when its draw was skipped.
        if (b->pItem->pListSet) b->pItem->pListSet->MoveToList(b->pItem, MeshList_Used);
    }
    EndMarker(9);
}

namespace
{

// A complex mesh generated into an item of its own: each fill's vertices in the fill's single format
// at its vertex offset, its indices (counted from its first vertex) at its first index.
class ComplexMeshOutput final : public VertexOutput
{
public:
    ComplexMeshOutput(HAL* hal, MeshCache* cache, ComplexMesh* mesh) : Hal(hal), Cache(cache), M(mesh) {}

    // Sizes the fills, takes a cache item and maps it. SetVertices and SetIndices write nothing
    // unless this succeeded, as both test Locked.
    bool Begin(const VertexOutputFill* fills, unsigned fillCount, const Matrix2x4& vertexMatrix) override
    {
        M->VertexMatrix = vertexMatrix;
        uint32_t bytes = 0, vertices = 0, indices = 0;
        // Fill matrices map vertex coordinates, as the shaders read them.
        if (!fillCount || !M->InitFills(Hal, fills, fillCount, vertexMatrix, &bytes, &vertices, &indices) ||
            !bytes || !indices)
            return false;
        // The source formats are copied because SetVertices converts from them later.
        Sources.assign(fills, fills + fillCount);
        Render::MeshCacheItem* base = nullptr;
        const unsigned result =
            Cache->AllocCacheItem(&base, MeshItem_Mesh, MeshKeyList{}, M->GetFillRecord(0).pFormats[0], bytes,
                                  vertices, indices, false);
        if (result != MeshAlloc_Done || !base)
        {
            // A full cache is tried again at the next draw; a refusal is final.
            NoRoom = result == MeshAlloc_TryLater || result == MeshAlloc_NotNow;
            return false;
        }
        Item = static_cast<MeshCacheItem*>(base);
        Item->pFormat = M->GetFillRecord(0).pFormats[0];
        Item->pComplex = M;
        // Mesh and item are tied together before the lock, so if locking fails prepareComplexMesh
        // finds the item on the mesh and can evict it.
        M->pCacheItem = Item;
        Cache->Lists.MoveToList(Item, MeshList_Generated);
        Locked = Cache->LockMeshCacheItem(Item, &Vertices, &Indices);
        return Locked;
    }
    void SetVertices(unsigned fill, unsigned first, const void* vertices, unsigned count) override
    {
        if (!Locked || fill >= Sources.size() || fill >= M->GetFillCount()) return;
        const ComplexMesh::FillRecord& r = M->GetFillRecord(fill);
        if (first >= r.VertexCount) return;
        // Output past the fill's range would run into the next fill's data, so it is cut: with
        // room for 100 vertices, 20 starting at 90 become 10.
        count = std::min(count, r.VertexCount - first);
        Sources[fill].pFormat->ConvertVertices(
            vertices, r.pFormats[0], Vertices + r.VertexOffset + size_t(first) * r.pFormats[0]->Size, count,
            0);
    }
    void SetIndices(unsigned fill, unsigned first, const uint16_t* indices, unsigned count) override
    {
        if (!Locked || fill >= M->GetFillCount()) return;
        const ComplexMesh::FillRecord& r = M->GetFillRecord(fill);
        if (first >= r.IndexCount) return;
        count = std::min(count, r.IndexCount - first);
        // StartIndex and first count indices, and pointer arithmetic scales them; only the copied
        // size is in bytes.
        std::memcpy(Indices + r.StartIndex + first, indices, size_t(count) * 2);
    }
    void End() override
    {
        // Calling this twice is harmless. prepareComplexMesh calls it after the provider returns,
        // so the buffers are unlocked even when generation stops halfway.
        if (Locked) Cache->UnlockBuffers();
        Locked = false;
    }

    bool NoRoom = false;

private:
    HAL* Hal;
    MeshCache* Cache;
    ComplexMesh* M;
    MeshCacheItem* Item = nullptr;
    std::vector<VertexOutputFill> Sources;
    uint8_t* Vertices = nullptr;
    uint16_t* Indices = nullptr;
    bool Locked = false;
};

} // namespace

// Returns at once while the mesh still has its item; otherwise the provider generates the mesh
// through a ComplexMeshOutput. The output is ended before any eviction, so the item is no longer
// mapped when it is given up.
bool HAL::prepareComplexMesh(ComplexMesh* mesh)
{
    if (mesh->pCacheItem) return true;
    if (!mesh->pProvider || (mesh->PrepFlags & MeshBase::Prepare_Bad)) return false;
    ComplexMeshOutput out(this, &Meshes, mesh);
    MeshRequest request;
    request.Layer = unsigned(mesh->LayerIndex);
    request.ViewMatrix = mesh->ViewMatrix;
    request.MorphRatio = mesh->MorphRatio;
    request.pScale9 = mesh->GetScale9Info();
    const bool made = mesh->pProvider->GetData(this, request, &out, unsigned(mesh->MeshGenFlags));
    out.End();
    if (!made || !mesh->pCacheItem)
    {
        // A mesh that cannot be made is not tried again every frame; one that found no room is.
        if (mesh->pCacheItem) mesh->pCacheItem->Evict(mesh);
        if (!out.NoRoom) mesh->PrepFlags |= MeshBase::Prepare_Bad;
        return false;
    }
    return true;
}

// Fills are drawn in order, and for each fill all matrices are drawn before the next begins. The
// mesh is generated first if it has no item, and when that fails nothing is drawn.
void HAL::DrawProcessedComplexMeshes(ComplexMesh* mesh, const StridedMatrixList& matrices)
{
    BeginMarker(10, "HAL::DrawProcessedComplexMeshes");
    if (!checkState(HS_InDisplay) || !mesh || !pContext || matrices.Count == 0 || !prepareComplexMesh(mesh))
    {
        EndMarker(10);
        return;
    }
    if (Meshes.AreBuffersLocked()) Meshes.UnlockBuffers();
    const auto* item = static_cast<const MeshCacheItem*>(mesh->pCacheItem);
    const unsigned n = matrices.Count;
    for (unsigned r = 0; r < mesh->GetFillCount(); ++r)
    {
        const ComplexMesh::FillRecord& rec = mesh->GetFillRecord(r);
        const PrimitiveFill* fill = rec.pFill.GetPtr();
        if (!fill) continue;
        // Instancing needs several matrices, a shader set above 1 and an instanced format for the
        // fill. Sixty matrices then draw as 24, 24 and 12 if the cache allows 24 instances;
        // otherwise each matrix gets its own draw.
        const bool instanced = n > 1 && SManager.getShaderSet() > 1 && rec.pFormats[2];
        const unsigned batch =
            instanced ? std::min({n, Meshes.GetParams().MaxBatchInstances, MaxBatchItems}) : 1;
        const uint32_t meshKind = instanced ? 2 : 0;
        const VertexFormat* format = rec.pFormats[instanced ? 2 : 0];
        uint32_t flags = BlendStateFlags | (matrices[0].Has3D() ? uint32_t(FF_3D) : 0u) | maskDrawFlag();
        for (unsigned i = 0; i < n; ++i)
        {
            const Cxform& cx = matrices[i].GetCxform();
            if (cx.IsIdentity()) continue;
            flags |= FF_Cxform;
            // An alpha multiplier below 1 makes even an opaque fill translucent. All matrices are
            // examined, so every run of this fill starts from the same flags.
            if (cx.M[0][3] < 1.0f) flags |= FF_Blend;
        }
        // One batch per run of instances, each drawn once its last position is written.
        for (unsigned start = 0; start < n; start += batch)
        {
            const unsigned k = std::min(batch, n - start);
            // Each run works on a copy, since setPrimitiveFill may change the flags.
            uint32_t f = flags;
            SInterface.beginPrimitive(k);
            const Matrix2F* locals[MaxBatchItems];
            std::fill(locals, locals + k, &mesh->VertexMatrix);
            const bool selected =
                setPrimitiveFill(fill, &f, meshKind, format, k, &matrices[start], matrices.Stride, locals);
            if (!selected) continue;
            // Texture matrices come from the mesh's table rather than the handles.
            const VertexShaderRecord* vr = SInterface.current().pVRecord;
            const unsigned textures = GetFillTextureCount(fill->GetType());
            for (unsigned i = 0; i < k && vr; ++i)
                for (unsigned j = 0; j < textures; ++j)
                {
                    // This must come after setPrimitiveFill, whose texture matrices it overwrites,
                    // and before commitUniforms. An index outside the mesh's table leaves the
                    // handle's matrix in place.
                    const uint32_t at = j == 0 ? rec.FillIndex0 : rec.FillIndex1;
                    if (at >= mesh->GetFillMatrixCount()) continue;
                    const Matrix2F& tm = mesh->GetFillMatrix(at);
                    setBatchUniform(SU_texgen, &tm.M[0][0], 8, 2 * j, i);
                }
            SInterface.commitUniforms(pContext.get());
            if (!checkState(HS_ViewValid) || !programComplete(SInterface.current())) continue;
            applyBlendEnable((f & FF_Blend) != 0 || FillRequiresBlend(fill->Data));
            const unsigned itemFirst = setComplexMeshStream(mesh, r, item);
            if (itemFirst == NoStream) continue;
            pContext->setPrimitiveTopology(port::gpu::Topology_TriangleList);
            // Both parts count indices: an item starting at 300 and a fill starting at 36 give
            // 336.
            const unsigned firstIndex = itemFirst + rec.StartIndex;
            if (instanced)
                drawIndexedInstanced(rec.IndexCount, rec.VertexCount, k, firstIndex, 0);
            else
                drawIndexedPrimitive(rec.IndexCount, rec.VertexCount, 1, firstIndex, 0);
            ++Stats.Primitives;
        }
    }
    if (mesh->pCacheItem->pListSet) mesh->pCacheItem->pListSet->MoveToList(mesh->pCacheItem, MeshList_Used);
    EndMarker(10);
}

// Keeps one set of layer meshes per node and regenerates it only when the linear part of the
// matrix changes. The entry holds a counted reference, so the address it is found by cannot pass
// to another node meanwhile.
void HAL::DisplayPolygon(PolygonNode* shape)
{
    ShapeMeshProvider* provider = shape ? shape->GetProvider() : nullptr;
    if (!provider || !shape->GetShape() || shape->GetMatrixHandle().IsNull()) return;
    // The display it belongs to opens in queue order.
    FlushRenderQueue();
    if (!checkState(HS_InDisplay)) return;
    const HMatrix& handle = shape->GetMatrixHandle();
    const Matrix2F& m = handle.GetMatrix2D();
    const float linear[4] = {m.M[0][0], m.M[0][1], m.M[1][0], m.M[1][1]};
    auto it = std::find_if(Polygons.begin(), Polygons.end(),
                           [&](const PolygonMeshes& p) { return p.pNode.GetPtr() == shape; });
    if (it == Polygons.end())
    {
        Polygons.emplace_back();
        Polygons.back().pNode.SetPtr(shape);
        it = Polygons.end() - 1;
    }
    // Meshes are made for the matrix's scale and rotation; a move keeps them.
    if (it->Layers.empty() || !std::equal(linear, linear + 4, it->Linear))
    {
        std::copy(linear, linear + 4, it->Linear);
        it->Layers.clear();
        for (unsigned layer = 0; layer < provider->GetLayerCount(); ++layer)
        {
            Ptr<ComplexMesh> mesh;
            mesh.Adopt(
                new ComplexMesh(provider, &FillManager, m, 0.0f, int32_t(layer), int32_t(MeshFlag_EdgeAA)));
            if (mesh) it->Layers.push_back(mesh);
        }
    }
    const StridedMatrixList list{&handle, 1, unsigned(sizeof(HMatrix))};
    for (Ptr<ComplexMesh>& mesh : it->Layers)
        DrawProcessedComplexMeshes(mesh.GetPtr(), list);
}

void HAL::drawMaskClearRectangles(const HMatrix* matrices, unsigned count)
{
    drawMaskClearMatrices(matrices, count);
}

void HAL::drawMaskClearRectangles(const Matrix2F* matrices, unsigned count)
{
    BeginMarker(8, "HAL::drawMaskClearRectangles");
    const bool depthOnly = RenderTargetStack.GetSize() && RenderTargetStack.Back().StencilDesc.Depth &&
                           !RenderTargetStack.Back().StencilDesc.Stencil;
    // The depth program draws one rectangle at a time (it has no batch items), in the single format.
    const VertexFormat* format = SolidFormats[depthOnly ? 0 : 1];
    if (!pContext || !matrices || !count || !format ||
        !SInterface.selectProgram(depthOnly ? 0x100000 : 0x80002, format))
    {
        EndMarker(8);
        return;
    }
    float rgba[4];
    colorFloats(GetProfileViews()->FilterClearColor(Color(0xFF00007Fu)), rgba);
    // A depth mask's area is reset to the far plane; its shapes then write the near one.
    if (depthOnly)
    {
        port::gpu::ViewportDesc far = LastViewport;
        // With equal depth limits the viewport sends every pixel to depth 1, whatever the vertices
        // say. The usual viewport must be set again after the loop, or later drawing would land on
        // the far plane too.
        far.MinDepth = far.MaxDepth = 1.0f;
        pContext->setViewports(1, &far);
    }
    // Fifty matrices draw as 24, 24 and 2 squares, that is 144, 144 and 12 vertices; a depth-only
    // target takes fifty single draws.
    const unsigned batch = depthOnly ? 1 : MaxBatchItems;
    bool bound = false;
    for (unsigned start = 0; start < count; start += batch)
    {
        const unsigned k = std::min(batch, count - start);
        SInterface.beginPrimitive(k);
        for (unsigned i = 0; i < k; ++i)
        {
            setBatchUniform(SU_mvp, &matrices[start + i].M[0][0], 8, 0, i);
            setBatchUniform(SU_cxmul, rgba, 4, 0, i);
        }
        SInterface.commitUniforms(pContext.get());
        if (!bound) bindQuadVertexBuffer();
        bound = true;
        pContext->setPrimitiveTopology(port::gpu::Topology_TriangleList);
        drawPrimitive(6 * k, 2 * k);
        ++Stats.Primitives;
    }
    if (depthOnly) pContext->setViewports(1, &LastViewport);
    EndMarker(8);
}

void HAL::drawMaskClearMatrices(const HMatrix* handles, unsigned count)
{
    if (!handles || !pMatrixState) return;
    Matrix2F group[32];
    // Groups only bound the stack array and are split again when drawn: 40 handles make groups of
    // 32 and 8, and the first is drawn as 24 and 8.
    for (unsigned start = 0; start < count; start += 32)
    {
        const unsigned k = std::min(32u, count - start);
        for (unsigned i = 0; i < k; ++i)
            group[i].SetToAppend(handles[start + i].GetMatrix2D(), pMatrixState->Full);
        drawMaskClearRectangles(group, k);
    }
}

void HAL::setTextureInfo(uint32_t kind, unsigned count, const float* values)
{
    if (kind == 0)
        SInterface.setUniform(SU_textureDims, values, count);
    else if (kind == 1)
        SInterface.setUniform(SU_mipLevels, values, count);
}

void HAL::drawSolidNodeQuad(const HMatrix& matrix)
{
    if (!pContext || !pMatrixState || !SolidFormats[1]) return;
    float rgba[4];
    colorFloats(GetProfileViews()->FilterClearColor(Color(0xFFFFFFFFu)), rgba);
    // The key is the plain solid one, 0x80000, plus 2 for batched drawing, which is why the
    // batched format goes with it and the quad is written as item 0.
    if (!SInterface.selectProgram(0x80002, SolidFormats[1])) return;
    SInterface.beginPrimitive(1);
    Matrix2F mvp = matrix.GetMatrix2D();
    // Only the View matrix is applied here, not the Full one that setMatrixUniform and
    // drawMaskClearMatrices use.
    mvp.Append(pMatrixState->View);
    setBatchUniform(SU_mvp, &mvp.M[0][0], 8, 0, 0);
    SInterface.setUniform(SU_cxmul, rgba, 4);
    SInterface.commitUniforms(pContext.get());
    drawQuad();
}

} // namespace Lodestone::Render::D3D1x
