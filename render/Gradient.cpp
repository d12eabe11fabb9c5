/*
 * Keeps a gradient's colour stops in one heap block and derives its hash, equality and wrap mode
 * from the fields. Both constructors reach SetRecordCount through AllocRecords, and it replaces
 * the block and RecordCount together. A constructor cannot report a failed allocation, so its
 * caller has to check the count before filling records.
 */
#include "render/Gradient.h"

#include <bit>
#include <cstring>

namespace Lodestone::Render
{

GradientData::GradientData(GradientType type, uint16_t recordCount, bool linearRGB)
    : Type(type), Interpolation(linearRGB ? GradientInterp_LinearRGB : GradientInterp_Normal),
      Spread(GradientSpread_Pad)
{
    AllocRecords(recordCount, false);
}

GradientData::GradientData(GradientType type, uint16_t recordCount, uint32_t interpolation, uint32_t spread)
    : Type(type), Interpolation(interpolation), Spread(spread)
{
    AllocRecords(recordCount, false);
}

GradientData::~GradientData()
{
    Memory::Free(pRecords);
}

// A failed allocation leaves no records (count 0) rather than a count without storage.
bool GradientData::AllocRecords(uint16_t count, bool useGlobalHeap)
{
    if (count == 0) return true;
    return SetRecordCount(count, useGlobalHeap);
}

bool GradientData::SetRecordCount(uint16_t count, bool useGlobalHeap)
{
    if (count == RecordCount) return true;
    GradientRecord* records = nullptr;
    if (count)
    {
        const std::size_t bytes = sizeof(GradientRecord) * count;
        void* mem = useGlobalHeap ? Memory::Alloc(bytes) : Memory::AllocAutoHeap(this, bytes);
        if (!mem) return false;
        records = static_cast<GradientRecord*>(mem);
        // The new block is filled before the old one is freed: growing from 2 to 5 copies records
        // 0 and 1 and sets 2 to 4 to defaults.
        for (unsigned i = 0; i < count; ++i)
            records[i] = i < RecordCount ? pRecords[i] : GradientRecord();
    }
    Memory::Free(pRecords);
    pRecords = records;
    RecordCount = count;
    return true;
}

bool GradientData::Equals(const GradientData& other) const
{
    if (RecordCount != other.RecordCount || Type != other.Type || !(FocalPoint == other.FocalPoint) ||
        IsLinearRGB() != other.IsLinearRGB())
        return false;
    for (unsigned i = 0; i < RecordCount; ++i)
        if (pRecords[i].Ratio != other.pRecords[i].Ratio || pRecords[i].ColorV != other.pRecords[i].ColorV)
            return false;
    return true;
}

uint32_t GradientData::GetHash(float morphRatio) const
{
    uint32_t h = uint32_t(int32_t(Type));
    for (unsigned i = 0; i < RecordCount; ++i)
    {
        const uint32_t c = pRecords[i].ColorV.Raw;
        // XOR ignores order, so swapped stops hash alike and Equals has to tell them apart. Ratio
        // 0x80 with raw colour 0xFF0000FF contributes 0xFF00 ^ 0x80 ^ 0xFF0000FF = 0xFF00FF7F.
        h ^= (c >> 16) ^ pRecords[i].Ratio ^ c;
    }
    if (pMorphTarget)
    {
        // The ratio counts only with a morph target: 0.5 has the bits 0x3F000000 and mixes in
        // 0x3F00, while 0.0 leaves the hash unchanged.
        const uint32_t b = std::bit_cast<uint32_t>(morphRatio);
        h ^= (b >> 16) ^ (b & 0xFFFF);
    }
    return h;
}

unsigned GradientData::GetWrapMode() const
{
    switch (Spread)
    {
    case GradientSpread_Reflect:
        return 2;
    case GradientSpread_Repeat:
        return 0;
    // Covers pad and any unknown value, since Spread is a plain integer stored unchecked.
    default:
        return 1;
    }
}

} // namespace Lodestone::Render
