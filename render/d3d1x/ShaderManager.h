#pragma once
// The shader manager turns the shader tables into device shaders: it picks the shader set from the
// device's feature level and makes one shader per distinct text, all at start-up or each on first
// use. The shader interface is the per-draw side: a program is selected by its key, uniforms are
// written into one store of 1,000 floats and a commit uploads the changed ones into constant buffers
// taken from a ring, then binds the shaders.
//
// Threading: the render thread. Errors: initialize answers false without a device or when a shader
// cannot be made; selectProgram answers false for a key without a program in the set.
#include "port/gpu/Device.h"
#include "render/FillData.h"
#include "render/HAL.h"
#include "render/d3d1x/ShaderTables.h"

#include <array>
#include <deque>
#include <map>
#include <memory>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace Lodestone::Render::D3D1x
{

// Configuration bit: shaders are made on first use instead of at start-up.
constexpr uint32_t ShaderConfig_LazyCreation = 0x4000000;

template <class Record, class Shader>
struct ShaderSlot
{
    const Record* pRecord = nullptr;
    port::gpu::Ref<Shader> pShader;
    std::array<int32_t, SU_Count> UniformOffsets{}; // bytes in the stage's constant buffer; < 0: unused
};
using VertexShaderSlot = ShaderSlot<VertexShaderRecord, port::gpu::VertexShader>;
using PixelShaderSlot = ShaderSlot<PixelShaderRecord, port::gpu::PixelShader>;

// The input layout of a derived vertex format (its back-end data), made from the first program
// selected with that format.
struct InputLayoutHolder
{
    port::gpu::Ref<port::gpu::InputLayout> pLayout; // null when creation failed
    std::vector<port::gpu::InputElement> Elements;
};

class ShaderManager : public HALNotify
{
public:
    // Shutdown releases the shaders.
    void OnHALEvent(HALNotifyType type) override
    {
        if (type == HALNotify_Shutdown) releaseShaders();
    }
    ShaderManager();
    virtual ~ShaderManager();

    static ShaderSet shaderSetForLevel(port::gpu::FeatureLevel level);

    bool initialize(port::gpu::Device* device, uint32_t configFlags);
    virtual void releaseShaders();
    virtual ShaderSet getShaderSet() const { return Set; }
    virtual unsigned getBatchVectorBudget() const { return 256; }
    bool supportsInstancing() const { return Set >= 2; }

    // The slots of a key's program, their shaders made when missing; false without a program.
    bool prepareProgram(ShaderKey key, VertexShaderSlot** vs, PixelShaderSlot** ps);
    // The formats the meshes of a fill kind are converted to, for single, batched and instanced
    // draws (each null when there is none); derived once per kind, flags and source format.
    void mapVertexFormat(uint32_t fillKind, const VertexFormat* source, const VertexFormat** single,
                         const VertexFormat** batched, const VertexFormat** instanced);
    // Gives the format an input layout for the program's vertex shader when it has none yet.
    void attachInputLayout(const VertexFormat* format, const VertexShaderRecord* record);
    // Device shaders alive in the code tables.
    size_t shaderCount() const { return VertexCode.size() + PixelCode.size(); }

private:
    bool attachVertex(int number);
    bool attachPixel(int number);

    const VertexFormat* intern(const std::vector<VertexElement>& elements, uint32_t stride);

    struct InternedFormat
    {
        std::vector<VertexElement> Elements;
        VertexFormat Format;
        std::unique_ptr<InputLayoutHolder> Holder;
    };
    std::deque<InternedFormat> Formats; // addresses stay put
    std::map<std::tuple<uint32_t, uint32_t, const VertexFormat*>, std::array<const VertexFormat*, 3>> Derived;

    std::array<PixelShaderSlot, PixelShaderRecordCount + 1> PixelSlots;
    std::array<VertexShaderSlot, VertexShaderRecordCount + 1> VertexSlots;
    port::gpu::Ref<port::gpu::Device> pDevice;
    std::unordered_map<const char*, port::gpu::Ref<port::gpu::VertexShader>> VertexCode;
    std::unordered_map<const char*, port::gpu::Ref<port::gpu::PixelShader>> PixelCode;
    ShaderSet Set = 0;
};

// The constant buffers that commits take in turn.
struct ConstantBufferRing
{
    static constexpr unsigned Count = 8;
    std::array<port::gpu::Ref<port::gpu::Buffer>, Count> Buffers;
    unsigned Index = 0;

    bool create(port::gpu::Device* device, uint32_t bytes);
    port::gpu::Buffer* next()
    {
        Index = (Index + 1) % Count;
        return Buffers[Index].get();
    }
};

class ShaderInterface : public HALNotify
{
public:
    // Each scene binds its shaders afresh.
    void OnHALEvent(HALNotifyType type) override
    {
        if (type == HALNotify_BeginScene) resetStages();
    }
    static constexpr unsigned StoreFloats = 1000;
    static constexpr unsigned PixelStoreBase = 960;

    struct CurrentProgram
    {
        VertexShaderSlot* pVSlot = nullptr;
        const VertexShaderRecord* pVRecord = nullptr;
        PixelShaderSlot* pPSlot = nullptr;
        const PixelShaderRecord* pPRecord = nullptr;
        const VertexFormat* pFormat = nullptr;
    };

    ShaderInterface(ShaderManager* manager, ConstantBufferRing* ring) : pManager(manager), pRing(ring) {}
    // The HAL's ring exists only once the HAL level that owns it is built.
    void setRing(ConstantBufferRing* ring) { pRing = ring; }
    virtual ~ShaderInterface() = default;

    // format: the vertex format of the meshes drawn (null: the caller binds its own layout).
    virtual bool selectProgram(ShaderKey key, const VertexFormat* format = nullptr);
    void beginPrimitive(unsigned itemCount);
    // count floats from element offset on; writes past the uniform's slot are dropped.
    virtual void setUniform(ShaderUniform uniform, const float* values, unsigned count,
                            unsigned elementOffset = 0);
    // The texture's planes on the pixel stage from the uniform's slot + slotOffset (device textures
    // only: others are not bound).
    void bindTexture(ShaderUniform uniform, Render::Texture* texture, uint16_t samplerMode,
                     unsigned slotOffset = 0);
    void commitUniforms(port::gpu::Context* context);
    virtual void resetStages();

    const CurrentProgram& current() const { return Current; }
    const float* store() const { return Store.data(); }

private:
    static void copyInto(float* store, const UniformSlot& slot, const float* values, unsigned count,
                         unsigned elementOffset);

    ShaderManager* pManager;
    ConstantBufferRing* pRing;
    std::array<uint8_t, SU_Count> Dirty{};
    bool Begun = false;
    unsigned ItemCount = 0;
    std::array<float, StoreFloats> Store{};
    CurrentProgram Current;
    port::gpu::VertexShader* pBoundVS = nullptr;
    port::gpu::PixelShader* pBoundPS = nullptr;
    port::gpu::InputLayout* pBoundLayout = nullptr;
};

} // namespace Lodestone::Render::D3D1x
