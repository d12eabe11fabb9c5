/*
 * Supplies shader programs and vertex layouts and feeds their uniforms to the device.
 * ShaderManager resolves a key to a vertex and a pixel slot, creating the shaders if needed, and
 * converts mesh formats into interned ones that carry an input layout. ShaderInterface keeps the
 * selected program: selectProgram comes first, then setUniform fills the shadow store and marks
 * what changed, and commitUniforms uploads the marked values and binds shaders and layout.
 * Selecting a program binds nothing by itself, so a draw must follow a commit.
 */
#include "render/d3d1x/ShaderManager.h"

#include "render/d3d1x/TextureManager.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace Lodestone::Render::D3D1x
{

namespace gpu = port::gpu;

namespace
{

// Location counts registers of 16 bytes, so location 3 becomes byte 48. A negative location stays
// negative, which commitUniforms reads as a uniform the stage does not use.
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
    // The default takes levels above 0xA100, and also a value not listed here.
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
    // Stored even for lazy creation, because attachVertex and attachPixel need the device on first
    // use.
    pDevice = gpu::Ref<gpu::Device>(device);
    if (!device) return false;
    Set = shaderSetForLevel(device->featureLevel());
    if (configFlags & ShaderConfig_LazyCreation) return true;
    // Records are numbered from 1; prepareProgram takes number 0 to mean that a key has no record.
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
    // The map is keyed by the address of the code, not its contents, so records share a device
    // shader when they point at the same array.
    auto it = VertexCode.find(record->Code);
    if (it == VertexCode.end())
    {
        gpu::Ref<gpu::VertexShader> shader;
        if (!pDevice || gpu::failed(pDevice->createVertexShader(record->Code, record->CodeSize, &shader)))
            return false;
        it = VertexCode.emplace(record->Code, std::move(shader)).first;
    }
    // The slot is filled only after the shader exists. A failed creation leaves it empty, and the
    // next call tries again.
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
    // Same sharing by code address as for vertex shaders, in a separate map.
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
    // The outputs are written only when both stages are ready, so a caller must not read them
    // after false.
    if (!v || !p || !attachVertex(v) || !attachPixel(p)) return false;
    *vs = &VertexSlots[v];
    *ps = &PixelSlots[p];
    return true;
}

namespace
{

uint32_t componentBytes(uint32_t attribute)
{
    // Bits 4 to 7 of an attribute hold the component type and the low four bits the component
    // count. For 0x214 the type is 1 and the count 4, which makes four bytes.
    switch ((attribute >> 4) & 0xF)
    {
    case 1:
    case 2:
        return 1;
    case 3:
    case 4:
        return 2;
    case 5:
    case 6:
        return 4;
    default:
        return 0;
    }
}

uint32_t roundUp4(uint32_t v)
{
    return (v + 3) & ~3u;
}

// Names the program whose vertex shader decides the layout for a fill kind. Kinds outside 3 to 12
// share the default key.
ShaderKey fillVertexKey(uint32_t kind)
{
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
    case 12:
        return 0x88000;
    default:
        return 0x80000;
    }
}

} // namespace

const VertexFormat* ShaderManager::intern(const std::vector<VertexElement>& elements, uint32_t stride)
{
    // Equal layouts return the same address, so formats can be compared by pointer and one input
    // layout serves them all. The closing zero element is part of the comparison.
    for (const InternedFormat& f : Formats)
        if (f.Format.Size == stride && f.Elements.size() == elements.size() &&
            std::equal(elements.begin(), elements.end(), f.Elements.begin(),
                       [](const VertexElement& a, const VertexElement& b)
                       { return a.Offset == b.Offset && a.Attribute == b.Attribute; }))
            return &f.Format;
    InternedFormat& f = Formats.emplace_back();
    f.Elements = elements;
    // The format points into the entry's own vector, so that vector must not change after this
    // line.
    f.Format = {stride, f.Elements.data(), nullptr};
    return &f.Format;
}

void ShaderManager::mapVertexFormat(uint32_t fillKind, const VertexFormat* source,
                                    const VertexFormat** single, const VertexFormat** batched,
                                    const VertexFormat** instanced)
{
    *single = *batched = *instanced = nullptr;
    if (!source || !source->Elements) return;
    // A source has at most seven elements; a longer one gives no format rather than overrunning.
    std::vector<VertexElement> src;
    for (const VertexElement* e = source->Elements; e->Attribute; ++e)
    {
        if (src.size() == 7)
        {
            assert(!"a source vertex format of more than seven elements");
            return;
        }
        VertexElement copy = *e;
        // Elements of usage 1 are converted to type 6, four bytes a component, whatever the source
        // holds: 0x132 becomes 0x162, so two components take 8 bytes instead of 4. This works on
        // the copy, and the source format stays as it is.
        if (((copy.Attribute >> 8) & 0xFF) == 0x01) copy.Attribute = (copy.Attribute & ~0xF0u) | 0x60;
        src.push_back(copy);
    }
    // Bit 8 asks for an instanced format and is set for the same shader sets that
    // supportsInstancing accepts.
    const uint32_t flags = Set >= 2 ? 0xB : 0x3;
    const auto key = std::make_tuple(fillKind, flags, source);
    // The key holds the address of the source format, not its elements, so a source must not
    // change or be replaced at the same address while its entry is here.
    if (auto it = Derived.find(key); it != Derived.end())
    {
        std::tie(*single, *batched, *instanced) = std::tie(it->second[0], it->second[1], it->second[2]);
        return;
    }
    // The output follows the order of the shader's attributes, not that of the source elements.
    const VertexShaderRecord* record = getVertexShaderRecord(fillVertexKey(fillKind), Set);
    if (!record) return;
    std::vector<VertexElement> out;
    uint32_t c = 0;
    int factorAt = -1;
    for (int a = 0; a < record->AttributeCount; ++a)
    {
        const uint32_t word = record->Attributes[a].Word;
        // The factor attribute is split over four bytes: usage 0x22 in the first and usage 0x12 in
        // the last. The source needs no matching element, since both entries are made here.
        if ((word & 0xFF0F) == 0x1204)
        {
            factorAt = int(out.size());
            out.push_back({c, 0x2211});
            out.push_back({c + 3, 0x1211});
            c += 4;
            continue;
        }
        const uint32_t usage = (word >> 8) & 0xFF;
        auto it = std::find_if(src.begin(), src.end(),
                               [&](const VertexElement& e) { return ((e.Attribute >> 8) & 0xFF) == usage; });
        // A source lacking something the shader reads gives no formats. Nothing is cached, so the
        // next call searches again.
        if (it == src.end()) return;
        uint32_t attribute = it->Attribute;
        // One four-byte component becomes four one-byte ones. The size is the same, so the offsets
        // after it do not move.
        if ((attribute & 0xFFF) == 0x251) attribute = (attribute & ~0xFFFu) | 0x214;
        out.push_back({c, attribute});
        c = roundUp4(c + (attribute & 0xF) * componentBytes(attribute));
    }
    std::vector<VertexElement> list = out;
    list.push_back({0, 0});
    const VertexFormat* singleFormat = intern(list, c);
    const VertexFormat* instancedFormat = nullptr;
    if (flags & 0x8)
    {
        list = out;
        // This element takes no room in the vertex, so the instanced stride equals the single one.
        list.push_back({0, 0x10471});
        list.push_back({0, 0});
        instancedFormat = intern(list, c);
    }
    list = out;
    uint32_t batchedStride = c;
    // The batch index goes into the free third byte of the factor group, so the stride does not
    // grow. Without a factor it is appended and the stride rounded up: a 12-byte vertex becomes 13
    // and then 16.
    if (factorAt >= 0)
        list.insert(list.begin() + factorAt + 2, VertexElement{out[size_t(factorAt)].Offset + 2, 0x10421});
    else
    {
        list.push_back({c, 0x10421});
        batchedStride = roundUp4(c + 1);
    }
    list.push_back({0, 0});
    const VertexFormat* batchedFormat = intern(list, batchedStride);
    Derived[key] = {singleFormat, batchedFormat, instancedFormat};
    *single = singleFormat;
    *batched = batchedFormat;
    *instanced = instancedFormat;
}

void ShaderManager::attachInputLayout(const VertexFormat* format, const VertexShaderRecord* record)
{
    // The first program selected with a format decides its layout, so later programs used with the
    // same format must be able to take the same inputs.
    if (!format || format->pBackEnd || !pDevice) return;
    // A format that was not interned here is not found and stays without a layout.
    for (InternedFormat& f : Formats)
        if (&f.Format == format)
        {
            f.Holder = std::make_unique<InputLayoutHolder>();
            // Inputs follow the format's elements; those the shader does not read are left out.
            for (int a = 0; a < record->AttributeCount; ++a)
            {
                const ShaderAttribute& at = record->Attributes[a];
                const uint32_t usage = (at.Word >> 8) & 0xFF;
                for (const VertexElement* e = format->Elements; e->Attribute; ++e)
                    if (((e->Attribute >> 8) & 0xFF) == usage)
                    {
                        // The factor's four bytes start three before its factor byte.
                        const uint32_t offset = (at.Word & 0xFF0F) == 0x1204 ? e->Offset - 3 : e->Offset;
                        f.Holder->Elements.push_back({at.Semantic, at.SemanticIndex,
                                                      port::gpu::Format(at.Format), 0, offset,
                                                      port::gpu::Input_PerVertex, 0});
                        break;
                    }
            }
            if (gpu::failed(pDevice->createInputLayout(
                    f.Holder->Elements.data(), uint32_t(f.Holder->Elements.size()), &f.Holder->pLayout)))
                f.Holder->pLayout.reset();
            // Set even when creation failed, so the failure is not repeated on each selection.
            // commitUniforms then finds a null layout in the holder.
            f.Format.pBackEnd = f.Holder.get();
            return;
        }
}

// Slots and code maps both hold references, so both are emptied. With the device gone too,
// attachVertex and attachPixel fail until initialize supplies one again.
void ShaderManager::releaseShaders()
{
    Derived.clear();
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
    // A failure leaves the buffers made so far in the ring.
    for (auto& b : Buffers)
        if (!device || gpu::failed(device->createBuffer(desc, nullptr, &b))) return false;
    return true;
}

bool ShaderInterface::selectProgram(ShaderKey key, const VertexFormat* format)
{
    // Cleared first, so after a failure setUniform, bindTexture and the upload in commitUniforms
    // do nothing instead of using the previous program.
    Current = {};
    VertexShaderSlot* vs = nullptr;
    PixelShaderSlot* ps = nullptr;
    if (!pManager->prepareProgram(key, &vs, &ps))
    {
        assert(!"a key without a program in the shader set");
        return false;
    }
    Current = {vs, vs->pRecord, ps, ps->pRecord, format};
    pManager->attachInputLayout(format, vs->pRecord);
    return true;
}

void ShaderInterface::beginPrimitive(unsigned itemCount)
{
    // Repeated calls before a commit are ignored, so they cannot wipe the marks of uniforms
    // already set. The first call does wipe them, so uniforms are set after it.
    if (Begun) return;
    Begun = true;
    ItemCount = itemCount;
    Dirty.fill(0);
}

void ShaderInterface::copyInto(float* store, const UniformSlot& slot, const float* values, unsigned count,
                               unsigned elementOffset)
{
    if (slot.Size <= 0 || slot.Texture) return;
    // The low byte of ElementSize is the floats per element. With a slot of 16 floats and elements
    // of 4, element offset 3 starts at float 12 and leaves room for 4.
    const unsigned start = elementOffset * (slot.ElementSize & 0xff);
    const unsigned room = start < unsigned(slot.Size) ? unsigned(slot.Size) - start : 0;
    assert(count <= room && "uniform written beyond its slot");
    std::memcpy(store + slot.ShadowOffset + start, values, std::min(count, room) * sizeof(float));
}

void ShaderInterface::setUniform(ShaderUniform uniform, const float* values, unsigned count,
                                 unsigned elementOffset)
{
    if (!Current.pVRecord || uniform >= SU_Count) return;
    // Each stage has its own shadow position for a uniform. copyInto skips a stage whose slot is
    // empty or is a texture.
    copyInto(Store.data(), Current.pVRecord->Uniforms[uniform], values, count, elementOffset);
    copyInto(Store.data(), Current.pPRecord->Uniforms[uniform], values, count, elementOffset);
    Dirty[uniform] = 1;
}

void ShaderInterface::bindTexture(ShaderUniform uniform, Render::Texture* texture, uint16_t samplerMode,
                                  unsigned slotOffset)
{
    if (!Current.pPRecord || uniform >= SU_Count || !texture) return;
    const UniformSlot& slot = Current.pPRecord->Uniforms[uniform];
    if (slot.Location < 0 || !slot.Texture) return;
    if (auto* t = dynamic_cast<Texture*>(texture))
        t->ApplyTexture(unsigned(slot.Location) + slotOffset, samplerMode);
}

void ShaderInterface::commitUniforms(gpu::Context* context)
{
    Begun = false;
    ItemCount = 0;
    if (!Current.pVSlot) return;
    gpu::Buffer* vertexBuffer = nullptr;
    gpu::Buffer* pixelBuffer = nullptr;
    gpu::Mapped vertexMap, pixelMap;
    // Maps a stage's buffer on its first changed uniform, so a stage without changes takes no
    // buffer from the ring and keeps the one bound before.
    auto write = [&](gpu::Buffer** buffer, gpu::Mapped* map, int32_t offset, const UniformSlot& slot)
    {
        if (!*buffer)
        {
            *buffer = pRing->next();
            // Discarding gives memory with undefined contents, and only marked uniforms are
            // written to it. Callers must therefore set what a stage reads again before a commit
            // that touches that stage.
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
    // A buffer must be unmapped before the GPU may read it, so this comes before binding and
    // drawing.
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
    // Shaders are compared with the last ones bound through this object. Code that binds shaders
    // directly on the context must call resetStages, or a needed bind is skipped.
    if (Current.pVSlot->pShader.get() != pBoundVS)
    {
        pBoundVS = Current.pVSlot->pShader.get();
        context->setVertexShader(pBoundVS);
    }
    // Without a format or its back-end data the layout is left to the caller, and the remembered
    // one does not change.
    if (Current.pFormat && Current.pFormat->pBackEnd)
    {
        gpu::InputLayout* layout = static_cast<InputLayoutHolder*>(Current.pFormat->pBackEnd)->pLayout.get();
        if (layout != pBoundLayout)
        {
            pBoundLayout = layout;
            context->setInputLayout(layout);
        }
    }
    if (Current.pPSlot->pShader.get() != pBoundPS)
    {
        pBoundPS = Current.pPSlot->pShader.get();
        context->setPixelShader(pBoundPS);
    }
}

void ShaderInterface::resetStages()
{
    // Null differs from a live shader or layout, so the next commit binds them again.
    pBoundVS = nullptr;
    pBoundPS = nullptr;
    pBoundLayout = nullptr;
}

} // namespace Lodestone::Render::D3D1x
