/*
 * Turns fill descriptions into shared PrimitiveFill objects, one listed fill per distinct key. The
 * description overload of CreateFill and CreateMergedFill reduce their input to a
 * PrimitiveFillData, resolving images and gradients to textures, and end in the keyed CreateFill,
 * which finds or makes the fill. A dying fill takes itself off the list through pManager. Gradient
 * pictures sit in a table of their own under a lock, whereas the fill list has no lock and belongs
 * to one thread, which debug builds check.
 */
#include "render/PrimitiveFill.h"

#include "kernel/Thread.h"
#include "render/image/GradientImage.h"

#include <bit>
#include <cassert>

namespace Lodestone::Render
{

namespace
{

std::atomic<GradientImageFactory> TheGradientFactory{MakeGradientImage};

// Gradients count as images once their pictures are made, vertex colour with a colour as vertex colour.
int32_t MergeType(int32_t type)
{
    // Folds types for the table search only; callers still need the original type to know whether
    // a colour or a gradient is present.
    return type == Fill_VColorWithColor ? Fill_VColor : type == Fill_Gradient ? Fill_Image : type;
}

// Flags must equal the merge flags exactly, while Second counts only when they include
// FillMerge_Second. A combination without a row, such as a solid colour with flags 1, gives no
// fill.
struct MergeRow
{
    int32_t First, Second; // Second 0: any
    unsigned Flags;
    uint32_t FillType;
};

// Searched in order; the first matching row wins.
constexpr MergeRow MergeTable[] = {
    {Fill_VColor, 0, 0, PrimFill_VColor},
    {Fill_VColor, 0, 1, PrimFill_VColor_EAlpha},
    {Fill_Image, 0, 0, PrimFill_Texture},
    {Fill_Image, 0, 1, PrimFill_Texture_EAlpha},
    {Fill_Image, Fill_VColor, 2, PrimFill_Texture_VColor},
    {Fill_Image, Fill_VColor, 3, PrimFill_Texture_VColor_EAlpha},
    {Fill_Image, Fill_Image, 2, PrimFill_2Texture},
    {Fill_Image, Fill_Image, 3, PrimFill_2Texture_EAlpha},
    {Fill_SolidColor, 0, 0, PrimFill_SolidColor},
    {Fill_Mask, 0, 0, PrimFill_Mask},
};
static_assert(std::size(MergeTable) == 10);

constexpr Color MissingTextureColor(255, 0, 0, 255);

} // namespace

GradientImageFactory SetGradientImageFactory(GradientImageFactory factory)
{
    // The previous factory is handed back so that a caller can restore it.
    return TheGradientFactory.exchange(factory);
}

// --- Keys ---

bool PrimitiveFillData::operator==(const PrimitiveFillData& o) const
{
    if (Type != o.Type || SolidColor != o.SolidColor || FillModes[0] != o.FillModes[0] ||
        FillModes[1] != o.FillModes[1] || Textures[0] != o.Textures[0] || Textures[1] != o.Textures[1])
        return false;
    // Formats match by address or by content, so equal formats at two addresses share a fill; a
    // null format equals only null.
    if (pFormat == o.pFormat) return true;
    return pFormat && o.pFormat && *pFormat == *o.pFormat;
}

// Takes just the format's size, not its address: equal formats may lie at different addresses, and
// equal keys must hash alike.
uint64_t PrimitiveFillData::GetHash() const
{
    const uint32_t b0 = FillModes[0] & 0xFF, b1 = FillModes[0] >> 8;
    const uint32_t b2 = FillModes[1] & 0xFF, b3 = FillModes[1] >> 8;
    // Folds the two bytes of a fill mode into one: mode 0x0102 has b0 = 2 and b1 = 1, so m0 = 3 *
    // 1 + 2 = 5.
    const uint64_t m0 = (3 * b1 + b0) & 0xFF, m1 = (3 * b3 + b2) & 0xFF;
    const uint64_t stride = pFormat ? uint32_t(pFormat->Size) : 0;
    return stride ^ (((m1 * 4) ^ m0) * 4) ^ (reinterpret_cast<uintptr_t>(Textures[0].GetPtr()) >> 2) ^
           SolidColor.Raw ^ reinterpret_cast<uintptr_t>(Textures[1].GetPtr()) ^ Type;
}

bool GradientImageKey::operator==(const GradientImageKey& wanted) const
{
    // The comparison is one-sided: a wanted key with pSelf names one picture, not any equal one.
    // This matters for removal, since equal pictures can exist side by side.
    if (wanted.pSelf) return pSelf == wanted.pSelf;
    if (!pGradient || !wanted.pGradient || !pGradient->Equals(*wanted.pGradient)) return false;
    // Equal start records say nothing of a morph's end: the end and the ratio must agree too.
    const GradientData* end = pGradient->pMorphTarget;
    const GradientData* wantedEnd = wanted.pGradient->pMorphTarget;
    // A gradient without a morph end matches only another without one, and the ratio is then
    // ignored.
    if (!wantedEnd) return end == nullptr;
    // Ratios are compared by their bits, so 0.0 and -0.0 count as different.
    return end && (end == wantedEnd || end->Equals(*wantedEnd)) &&
           std::bit_cast<uint32_t>(MorphRatio) == std::bit_cast<uint32_t>(wanted.MorphRatio);
}

// --- Fills ---

PrimitiveFill::~PrimitiveFill()
{
    // Null when the fill was never listed or its manager has gone first.
    if (pManager) pManager->RemoveFill(this);
}

// --- Gradient table ---

const GradientImageKey& PrimitiveFillManager::GradientTable::KeyOf::Of(const GradientImage* picture)
{
    return picture->GetKey();
}

uint64_t PrimitiveFillManager::GradientTable::KeyHash::operator()(const GradientImageKey& key) const
{
    // pSelf stays out of the hash, so a key naming a picture and a search key with the same
    // gradient and ratio land in the same place.
    return key.pGradient ? key.pGradient->GetHash(key.MorphRatio) : 0;
}

void PrimitiveFillManager::GradientTable::RemoveGradientImage(GradientImage* picture)
{
    Lock::Locker hold(&TableLock);
    Pictures.RemoveKey(picture->GetKey());
}

// --- Manager ---

PrimitiveFillManager::PrimitiveFillManager(MemoryHeap* heap) : pHeap(heap ? heap : Memory::GetGlobalHeap())
{
    pGradients.Adopt(new GradientTable());
}

PrimitiveFillManager::~PrimitiveFillManager()
{
    // Fills may outlive the manager; clearing their back pointer keeps their destructors from
    // calling into a dead list.
    for (uint64_t i = 0; i < Fills.GetCapacity(); ++i)
        if (!Fills.EntryAt(i).IsFree()) Fills.EntryAt(i).Value->pManager = nullptr;
    Fills.Clear();
}

void PrimitiveFillManager::CheckThread()
{
#ifndef NDEBUG
    const uint32_t me = Thread::GetCurrentThreadId();
    uint32_t owner = 0;
    // The first caller claims an owner value of 0. For later callers the exchange fails and loads
    // the stored id into owner, which must then be their own.
    if (!OwnerThread.compare_exchange_strong(owner, me))
        assert(owner == me && "fills are render-thread objects");
#endif
}

void PrimitiveFillManager::HandOverToThisThread()
{
#ifndef NDEBUG
    // Overwrites the claim unconditionally, so the former thread must be done with the fills.
    OwnerThread.store(Thread::GetCurrentThreadId());
#endif
}

uint64_t PrimitiveFillManager::GetGradientImageCount() const
{
    if (!pGradients) return 0;
    Lock::Locker hold(&pGradients->TableLock);
    return pGradients->Pictures.GetSize();
}

// The caller receives a counted reference either way: a found fill gains one, a new fill comes
// with its first.
PrimitiveFill* PrimitiveFillManager::CreateFill(const PrimitiveFillData& key)
{
    CheckThread();
    if (PrimitiveFill** found = Fills.FindValue(key))
    {
        (*found)->AddRef();
        return *found;
    }
    PrimitiveFill* fill = new (pHeap) PrimitiveFill(key, this);
    if (!fill) return nullptr;
    if (!Fills.AddValue(fill))
    {
        // Every live fill is listed, so that no equal one is ever made beside it.
        fill->pManager = nullptr;
        // pManager is null by now, so the destructor does not call RemoveFill for a fill that was
        // never listed.
        fill->Release();
        return nullptr;
    }
    return fill;
}

void PrimitiveFillManager::RemoveFill(PrimitiveFill* fill)
{
    CheckThread();
    // The table holds one fill per key: the equal key names this fill.
    Fills.RemoveKey(fill->Data);
}

// For a gradient, picture receives the reference to the image and must be kept while the texture
// is used; for an image it stays untouched. Null when there is no image.
Texture* PrimitiveFillManager::DescriptionTexture(const FillData& fill, Ptr<Image>* picture,
                                                  TextureManager* textures, float morphRatio)
{
    Image* image = const_cast<Image*>(static_cast<const Image*>(fill.Source));
    if (fill.Type == Fill_Gradient)
    {
        picture->Adopt(CreateGradientImage(static_cast<const GradientData*>(fill.Source), morphRatio));
        image = picture->GetPtr();
    }
    return image ? image->GetTexture(textures) : nullptr;
}

PrimitiveFill* PrimitiveFillManager::CreateFill(const FillData& fill, Ptr<Image>* gradientHolder,
                                                TextureManager* textures, float morphRatio)
{
    switch (fill.Type)
    {
    case Fill_Mask:
        return CreateFill(PrimitiveFillData(PrimFill_Mask, fill.pFormat));
    case Fill_SolidColor:
        return CreateFill(PrimitiveFillData(PrimFill_SolidColor, fill.pFormat, Color(fill.GetColor())));
    case Fill_VColor:
        return CreateFill(PrimitiveFillData(uint32_t(fill.PrimitiveType), fill.pFormat));
    case Fill_VColorWithColor:
        return CreateFill(
            PrimitiveFillData(uint32_t(fill.PrimitiveType), fill.pFormat, Color(fill.GetColor())));
    case Fill_Gradient:
    case Fill_Image:
    {
        // The picture holds the texture: it lives at least until the key has its own reference.
        Ptr<Image> picture;
        Texture* texture = DescriptionTexture(fill, &picture, textures, morphRatio);
        if (fill.Type == Fill_Gradient)
        {
            // Assigned before the null test, so a failed gradient also clears what the holder had.
            if (gradientHolder) *gradientHolder = picture;
            if (!picture) return nullptr;
        }
        // A missing texture is no failure here: the fill becomes a solid colour of value 0.
        if (!texture) return CreateFill(PrimitiveFillData(PrimFill_SolidColor, fill.pFormat, Color(0u)));
        return CreateFill(
            PrimitiveFillData(uint32_t(fill.PrimitiveType), fill.pFormat, texture, fill.FillMode));
    }
    default:
        return nullptr;
    }
}

PrimitiveFill* PrimitiveFillManager::CreateMergedFill(unsigned mergeFlags, const VertexFormat* format,
                                                      const FillData& fill0, const FillData* fill1,
                                                      Ptr<Image>* holder0, Ptr<Image>* holder1,
                                                      TextureManager* textures, float morphRatio)
{
    const int32_t t0 = MergeType(fill0.Type), t1 = fill1 ? MergeType(fill1->Type) : 0;
    const MergeRow* row = nullptr;
    // A gradient over an image with flags 2 gives t0 = t1 = Fill_Image. The texture rows with
    // flags 0 and 1 fail on the flags, the Fill_VColor row on Second, and PrimFill_2Texture is
    // taken.
    for (const MergeRow& r : MergeTable)
        if (r.First == t0 && r.Flags == mergeFlags && (!(mergeFlags & FillMerge_Second) || r.Second == t1))
        {
            row = &r;
            break;
        }
    if (!row) return nullptr;

    const uint32_t type = row->FillType;
    PrimitiveFillData key(type, format);
    // Tests the original type because MergeType has folded Fill_VColorWithColor into Fill_VColor;
    // without this its colour would be lost.
    if (type == PrimFill_SolidColor || (type <= PrimFill_VColor_EAlpha && fill0.Type == Fill_VColorWithColor))
        key.SolidColor = Color(fill0.GetColor());
    Ptr<Image> pictures[2];
    const unsigned needed = GetFillTextureCount(type);
    if (needed)
    {
        Texture* tex0 = DescriptionTexture(fill0, &pictures[0], textures, morphRatio);
        // The two-texture rows ask for an image or gradient as second fill, so fill1 is present
        // when it is dereferenced.
        Texture* tex1 = needed > 1 ? DescriptionTexture(*fill1, &pictures[1], textures, morphRatio) : nullptr;
        // One missing texture replaces the whole key, so no fill is made with half of its
        // textures.
        if (!tex0 || (needed > 1 && !tex1))
            key = PrimitiveFillData(PrimFill_SolidColor, format, MissingTextureColor);
        else
        {
            key.Textures[0].SetPtr(tex0);
            key.FillModes[0] = fill0.FillMode;
            if (needed > 1)
            {
                key.Textures[1].SetPtr(tex1);
                key.FillModes[1] = fill1->FillMode;
            }
        }
    }
    // Set even if the key fell back to the solid colour; a holder whose fill is no gradient keeps
    // its old value.
    if (holder0 && fill0.Type == Fill_Gradient) *holder0 = pictures[0];
    if (holder1 && fill1 && fill1->Type == Fill_Gradient) *holder1 = pictures[1];
    return CreateFill(key);
}

Image* PrimitiveFillManager::CreateGradientImage(const GradientData* gradient, float morphRatio)
{
    if (!gradient || !pGradients) return nullptr;
    // With pSelf null the search goes by gradient content and ratio.
    const GradientImageKey wanted{gradient, morphRatio, nullptr};
    {
        // The lock covers only the search, so the factory below runs without it. Two threads may
        // therefore each make a picture for the same gradient.
        Lock::Locker hold(&pGradients->TableLock);
        if (GradientImage** found = pGradients->Pictures.FindValue(wanted))
            // A picture whose last reference is going is about to leave: make a new one beside it.
            if ((*found)->TryAddRef()) return *found;
    }
    // Loaded once, so a swap by another thread cannot fall between the null test and the call.
    const GradientImageFactory factory = TheGradientFactory.load();
    if (!factory) return nullptr;
    GradientImage* picture = factory(this, pHeap, gradient, morphRatio);
    if (!picture) return nullptr;
    Lock::Locker hold(&pGradients->TableLock);
    // A table that cannot grow leaves the picture unlisted: it works, it is not shared.
    (void)pGradients->Pictures.AddValue(picture);
    return picture;
}

} // namespace Lodestone::Render
