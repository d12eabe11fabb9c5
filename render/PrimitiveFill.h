#pragma once
// Shared fills. Every mesh is drawn with one fill (a solid colour, vertex colours, one or two
// textures, each with or without an edge-alpha channel); meshes that share a fill object batch into
// one draw, so the HAL's PrimitiveFillManager hands out one PrimitiveFill per distinct key and one
// gradient picture per distinct gradient and morph ratio. Equality of fills outside this file is
// pointer equality.
//
// The tables hold raw pointers: the last user reference frees a fill or picture at once, and it
// leaves its table in its destructor. The manager may die first (it lives in the HAL): it detaches
// every fill it listed, and the gradient table lives in a counted record that pictures share, so a
// late destructor never reaches freed memory.
//
// Threading: fills, their counts and the fill table belong to the render thread (asserted in debug
// builds). Gradient pictures may die on any thread (a filter set goes with node data on the movie
// thread), so the gradient table is locked.
// Errors: creation answers null when the heap refuses, for a description of an unknown type and for
// a merge the table has no row for.
#include "kernel/Hash.h"
#include "kernel/Lock.h"
#include "kernel/RefCount.h"
#include "render/Color.h"
#include "render/FillData.h"
#include "render/TextureManager.h"

#include <atomic>
#include <cstdint>

namespace Lodestone::Render
{

class GradientImage;
class PrimitiveFillManager;

enum PrimitiveFillType : uint32_t
{
    PrimFill_None = 0,
    PrimFill_Mask = 1,
    PrimFill_SolidColor = 2,
    PrimFill_VColor = 3,
    PrimFill_VColor_EAlpha = 4,
    PrimFill_Texture = 5,
    PrimFill_Texture_EAlpha = 6,
    PrimFill_Texture_VColor = 7,
    PrimFill_Texture_VColor_EAlpha = 8,
    PrimFill_2Texture = 9,
    PrimFill_2Texture_EAlpha = 10,
};

// Textures a fill type uses: 0 for types 1-4, 1 for 5-8, 2 for 9 and 10.
inline unsigned GetFillTextureCount(uint32_t type)
{
    return type >= PrimFill_2Texture && type <= PrimFill_2Texture_EAlpha        ? 2
           : type >= PrimFill_Texture && type <= PrimFill_Texture_VColor_EAlpha ? 1
                                                                                : 0;
}

// A fill key: what makes two fills the same.
struct PrimitiveFillData
{
    uint32_t Type = PrimFill_None;
    Color SolidColor;
    uint16_t FillModes[2] = {0, 0}; // two bytes each, handed to the texture sampler
    Ptr<Texture> Textures[2];
    const VertexFormat* pFormat = nullptr;

    PrimitiveFillData() = default;
    PrimitiveFillData(uint32_t type, const VertexFormat* format, Color color = Color())
        : Type(type), SolidColor(color), pFormat(format)
    {
    }
    PrimitiveFillData(uint32_t type, const VertexFormat* format, Texture* texture0, uint16_t mode0,
                      Texture* texture1 = nullptr, uint16_t mode1 = 0)
        : Type(type), FillModes{mode0, mode1}, pFormat(format)
    {
        Textures[0].SetPtr(texture0);
        Textures[1].SetPtr(texture1);
    }

    // Formats compare by pointer, else by their element lists.
    bool operator==(const PrimitiveFillData& o) const;
    // The format's stride, the fill modes, texture addresses, colour and type folded together.
    uint64_t GetHash() const;
};

class PrimitiveFill : public RefCountBaseNTS<PrimitiveFill, Stat_Render_TreeCache>
{
public:
    PrimitiveFill(const PrimitiveFillData& data, PrimitiveFillManager* manager)
        : Data(data), pManager(manager)
    {
    }
    // Leaves the manager's table, then the textures are released.
    ~PrimitiveFill() override;

    uint32_t GetType() const { return Data.Type; }
    Texture* GetTexture(unsigned i) const { return Data.Textures[i].GetPtr(); }
    uint16_t GetFillMode(unsigned i) const { return Data.FillModes[i]; }
    const VertexFormat* GetFormat() const { return Data.pFormat; }

    const PrimitiveFillData Data;
    PrimitiveFillManager* pManager; // null once the manager is gone
};

// The merge table's flags.
enum FillMergeFlags : unsigned
{
    FillMerge_EdgeAlpha = 0x1,
    FillMerge_Second = 0x2, // the second description takes part
};

// Gradient pictures are made by one maker, installed by whoever provides them (the image registry);
// without one, gradient descriptions give no picture. heap: where the picture is allocated.
using GradientImageFactory = GradientImage* (*)(PrimitiveFillManager* manager, MemoryHeap* heap,
                                                const GradientData* gradient, float morphRatio);
// Installs the maker; answers the previous one.
GradientImageFactory SetGradientImageFactory(GradientImageFactory factory);

// What finds a gradient picture. A stored key names its picture (pSelf); a key looked for by content
// has none and matches by gradient, morph end and ratio, a key with pSelf matches only that picture,
// so that a dying picture removes exactly its own entry (an equal newer one may have joined the
// table, and a gradient with a NaN focal point equals nothing).
struct GradientImageKey
{
    const GradientData* pGradient = nullptr;
    float MorphRatio = 0.0f;
    const GradientImage* pSelf = nullptr;

    // Left: a stored key; right: the key looked for.
    bool operator==(const GradientImageKey& wanted) const;
};

class PrimitiveFillManager
{
public:
    // Fills come from heap; null: the global heap.
    explicit PrimitiveFillManager(MemoryHeap* heap = nullptr);
    // Fills and pictures that outlive the manager forget it.
    virtual ~PrimitiveFillManager();
    PrimitiveFillManager(const PrimitiveFillManager&) = delete;
    PrimitiveFillManager& operator=(const PrimitiveFillManager&) = delete;

    // The fill of an equal key with one more reference, else a new one (count 1).
    PrimitiveFill* CreateFill(const PrimitiveFillData& key);
    // The fill of a description. A gradient's picture is kept in gradientHolder (what it held is
    // released); types 0, 7 and above 6 give null.
    PrimitiveFill* CreateFill(const FillData& fill, Ptr<Image>* gradientHolder, TextureManager* textures,
                              float morphRatio);
    // One fill drawing two descriptions (fill1 with FillMerge_Second) by the merge table; gradients
    // count as images once their pictures are made. A texture that cannot be had gives opaque red.
    PrimitiveFill* CreateMergedFill(unsigned mergeFlags, const VertexFormat* format, const FillData& fill0,
                                    const FillData* fill1, Ptr<Image>* holder0, Ptr<Image>* holder1,
                                    TextureManager* textures, float morphRatio);
    // The picture of an equal gradient (and, for a morph, the same end and ratio) with one more
    // reference, else a new one; null for a null gradient or without a maker.
    Image* CreateGradientImage(const GradientData* gradient, float morphRatio);

    MemoryHeap* GetHeap() const { return pHeap; }
    uint64_t GetFillCount() const { return Fills.GetSize(); }
    // The HAL's work moved to the calling thread (its lifecycle steps run on whichever thread holds
    // the device while the render thread waits): the fills are that thread's from now on.
    void HandOverToThisThread();
    uint64_t GetGradientImageCount() const;

    // Shared by the manager and its pictures; outlives whichever goes last.
    class GradientTable;
    GradientTable* GetGradientTable() const { return pGradients.GetPtr(); }

private:
    friend class PrimitiveFill;

    struct FillKeyOf
    {
        static const PrimitiveFillData& Of(const PrimitiveFill* fill) { return fill->Data; }
    };
    struct FillHash
    {
        uint64_t operator()(const PrimitiveFillData& key) const { return key.GetHash(); }
    };
    using FillSet = HashCore<PrimitiveFillData, PrimitiveFill*, FillKeyOf, FillHash, ArrayHeapGlobal>;

    void RemoveFill(PrimitiveFill* fill);
    void CheckThread();
    // The texture of an image or gradient description; a gradient's picture, which holds that texture,
    // goes to picture.
    Texture* DescriptionTexture(const FillData& fill, Ptr<Image>* picture, TextureManager* textures,
                                float morphRatio);

    MemoryHeap* pHeap;
    FillSet Fills;
    Ptr<GradientTable> pGradients;
#ifndef NDEBUG
    std::atomic<uint32_t> OwnerThread{0};
#endif
};

class PrimitiveFillManager::GradientTable : public RefCountBase<GradientTable, Stat_Render_TreeCache>
{
public:
    struct KeyOf
    {
        static const GradientImageKey& Of(const GradientImage* picture);
    };
    struct KeyHash
    {
        uint64_t operator()(const GradientImageKey& key) const;
    };
    using PictureSet = HashCore<GradientImageKey, GradientImage*, KeyOf, KeyHash, ArrayHeapGlobal>;

    // Called by a dying picture, on any thread: removes exactly that picture.
    void RemoveGradientImage(GradientImage* picture);

    Lock TableLock;
    PictureSet Pictures;
};

} // namespace Lodestone::Render
