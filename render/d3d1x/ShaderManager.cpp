#include "render/d3d1x/ShaderManager.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace Lodestone::Render::D3D1x
{

namespace gpu = port::gpu;

namespace
{

template <class Slot>
void fillOffsets(Slot& slot)
{
    for (int u = 0; u < SU_Count; ++u)
        slot.UniformOffsets[u] = slot.pRecord->Uniforms[u].Location * 16;
}

} // namespace

ShaderManager::ShaderManager() = default;

ShaderManager::~ShaderManager()
{
    VertexCode.clear();
    PixelCode.clear();
    pDevice.reset();
}

ShaderSet ShaderManager::shaderSetForLevel(gpu::FeatureLevel level)
{
    switch (uint32_t(level))
    {
    case 0x9100:
    case 0x9200:
        return 0;
    case 0x9300:
        return 1;
    case 0xA000:
    case 0xA100:
        return 2;
    default:
        return 3;
    }
}

bool ShaderManager::initialize(gpu::Device* device, uint32_t configFlags)
{
    pDevice = gpu::Ref<gpu::Device>(device);
    if (!device) return false;
    Set = shaderSetForLevel(device->featureLevel());
    if (configFlags & ShaderConfig_LazyCreation) return true;
    for (int n = 1; n <= VertexShaderRecordCount; ++n)
        if (VertexShaderRecords[n]->Set == Set && !attachVertex(n)) return false;
    for (int n = 1; n <= PixelShaderRecordCount; ++n)
        if (PixelShaderRecords[n]->Set == Set && !attachPixel(n)) return false;
    return true;
}

bool ShaderManager::attachVertex(int number)
{
    VertexShaderSlot& slot = VertexSlots[number];
    if (slot.pShader) return true;
    const VertexShaderRecord* record = VertexShaderRecords[number];
    auto it = VertexCode.find(record->Code);
    if (it == VertexCode.end())
    {
        gpu::Ref<gpu::VertexShader> shader;
        if (!pDevice || gpu::failed(pDevice->createVertexShader(record->Code, record->CodeSize, &shader)))
            return false;
        it = VertexCode.emplace(record->Code, std::move(shader)).first;
    }
    slot.pRecord = record;
    slot.pShader = it->second;
    fillOffsets(slot);
    return true;
}

bool ShaderManager::attachPixel(int number)
{
    PixelShaderSlot& slot = PixelSlots[number];
    if (slot.pShader) return true;
    const PixelShaderRecord* record = PixelShaderRecords[number];
    auto it = PixelCode.find(record->Code);
    if (it == PixelCode.end())
    {
        gpu::Ref<gpu::PixelShader> shader;
        if (!pDevice || gpu::failed(pDevice->createPixelShader(record->Code, record->CodeSize, &shader)))
            return false;
        it = PixelCode.emplace(record->Code, std::move(shader)).first;
    }
    slot.pRecord = record;
    slot.pShader = it->second;
    fillOffsets(slot);
    return true;
}

bool ShaderManager::prepareProgram(ShaderKey key, VertexShaderSlot** vs, PixelShaderSlot** ps)
{
    const int v = getVertexRecordNumber(key, Set);
    const int p = getPixelRecordNumber(key, Set);
    if (!v || !p || !attachVertex(v) || !attachPixel(p)) return false;
    *vs = &VertexSlots[v];
    *ps = &PixelSlots[p];
    return true;
}

void ShaderManager::releaseShaders()
{
    for (auto& slot : VertexSlots)
        slot.pShader.reset();
    for (auto& slot : PixelSlots)
        slot.pShader.reset();
    VertexCode.clear();
    PixelCode.clear();
    pDevice.reset();
}

bool ConstantBufferRing::create(gpu::Device* device, uint32_t bytes)
{
    gpu::BufferDesc desc;
    desc.ByteWidth = bytes;
    desc.Use = gpu::Usage_Dynamic;
    desc.Bind = gpu::Bind_ConstantBuffer;
    desc.CpuAccess = gpu::Cpu_Write;
    for (auto& b : Buffers)
        if (!device || gpu::failed(device->createBuffer(desc, nullptr, &b))) return false;
    return true;
}

bool ShaderInterface::selectProgram(ShaderKey key)
{
    Current = {};
    VertexShaderSlot* vs = nullptr;
    PixelShaderSlot* ps = nullptr;
    if (!pManager->prepareProgram(key, &vs, &ps))
    {
        assert(!"a key without a program in the shader set");
        return false;
    }
    Current = {vs, vs->pRecord, ps, ps->pRecord};
    return true;
}

void ShaderInterface::beginPrimitive(unsigned itemCount)
{
    if (Begun) return;
    Begun = true;
    ItemCount = itemCount;
    Dirty.fill(0);
}

void ShaderInterface::copyInto(float* store, const UniformSlot& slot, const float* values, unsigned count,
                               unsigned elementOffset)
{
    if (slot.Size <= 0 || slot.Texture) return;
    const unsigned start = elementOffset * (slot.ElementSize & 0xff);
    const unsigned room = start < unsigned(slot.Size) ? unsigned(slot.Size) - start : 0;
    assert(count <= room && "uniform written beyond its slot");
    std::memcpy(store + slot.ShadowOffset + start, values, std::min(count, room) * sizeof(float));
}

void ShaderInterface::setUniform(ShaderUniform uniform, const float* values, unsigned count,
                                 unsigned elementOffset)
{
    if (!Current.pVRecord || uniform >= SU_Count) return;
    copyInto(Store.data(), Current.pVRecord->Uniforms[uniform], values, count, elementOffset);
    copyInto(Store.data(), Current.pPRecord->Uniforms[uniform], values, count, elementOffset);
    Dirty[uniform] = 1;
}

void ShaderInterface::commitUniforms(gpu::Context* context)
{
    Begun = false;
    ItemCount = 0;
    if (!Current.pVSlot) return;
    gpu::Buffer* vertexBuffer = nullptr;
    gpu::Buffer* pixelBuffer = nullptr;
    gpu::Mapped vertexMap, pixelMap;
    auto write = [&](gpu::Buffer** buffer, gpu::Mapped* map, int32_t offset, const UniformSlot& slot)
    {
        if (!*buffer)
        {
            *buffer = pRing->next();
            if (!*buffer || gpu::failed(context->map(*buffer, 0, gpu::Map_WriteDiscard, 0, map)))
            {
                *buffer = nullptr;
                return;
            }
        }
        std::memcpy(static_cast<char*>(map->Data) + offset, Store.data() + slot.ShadowOffset,
                    size_t(slot.Size) * sizeof(float));
    };
    for (int u = 0; u < SU_Count; ++u)
    {
        if (!Dirty[u]) continue;
        // A constant read by both stages would go to the pixel stage only; the generator refuses such
        // programs.
        if (Current.pPSlot->UniformOffsets[u] >= 0 && !Current.pPRecord->Uniforms[u].Texture)
            write(&pixelBuffer, &pixelMap, Current.pPSlot->UniformOffsets[u], Current.pPRecord->Uniforms[u]);
        else if (Current.pVSlot->UniformOffsets[u] >= 0)
            write(&vertexBuffer, &vertexMap, Current.pVSlot->UniformOffsets[u],
                  Current.pVRecord->Uniforms[u]);
    }
    if (vertexBuffer)
    {
        context->unmap(vertexBuffer, 0);
        context->setVSConstantBuffers(0, 1, &vertexBuffer);
    }
    if (pixelBuffer)
    {
        context->unmap(pixelBuffer, 0);
        context->setPSConstantBuffers(0, 1, &pixelBuffer);
    }
    Dirty.fill(0);
    if (Current.pVSlot->pShader.get() != pBoundVS)
    {
        pBoundVS = Current.pVSlot->pShader.get();
        context->setVertexShader(pBoundVS);
    }
    if (Current.pPSlot->pShader.get() != pBoundPS)
    {
        pBoundPS = Current.pPSlot->pShader.get();
        context->setPixelShader(pBoundPS);
    }
}

void ShaderInterface::resetStages()
{
    pBoundVS = nullptr;
    pBoundPS = nullptr;
}

} // namespace Lodestone::Render::D3D1x
