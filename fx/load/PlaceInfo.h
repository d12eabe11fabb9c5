#pragma once
// The placement record a place tag decodes into, and the FILTERLIST readers.
//
// Memory: names point into the tag's stored record and live as long as it; the filter set is counted.
#include "fx/load/Stream.h"
#include "render/Cxform.h"
#include "render/Filters.h"
#include "render/Matrix2x4.h"

#include <cstdint>

namespace Lodestone::Fx
{

struct CharPosInfo
{
    enum : uint16_t
    {
        Flag_Depth = 0x0001,
        Flag_CharacterId = 0x0002,
        Flag_Matrix = 0x0004,
        Flag_Cxform = 0x0008,
        Flag_Ratio = 0x0010,
        Flag_Filters = 0x0020,
        Flag_ClipDepth = 0x0040,
        Flag_BlendMode = 0x0080,
        Flag_ClassName = 0x0100,
        Flag_Visible = 0x0200,
    };
    enum : uint32_t
    {
        Place_Add = 0,
        Place_Move = 1,
        Place_Replace = 2,
        Place_Remove = 3,
        NoCharacter = 0x40000,
    };

    Render::Cxform ColorTransform;
    Render::Matrix2x4 Matrix;
    Ptr<Render::FilterSet> Filters;
    float Ratio = 0.0f;
    int32_t Depth = 0;
    uint32_t CharacterId = NoCharacter;
    const char* ClassName = nullptr;
    uint16_t ClipDepth = 0;
    uint16_t Flags = 0;
    uint8_t BlendMode = 0;
    uint8_t Visible = 1;
    void* ClipActions = nullptr;
    const char* Name = nullptr;
    uint32_t PlaceType = Place_Add;

    void SetDefaults() { *this = CharPosInfo(); }
};

// Reads one FILTERLIST and appends its filters to set (made and dropped with a null set). Non-zero
// when a filter was made (a colour matrix counts twice).
uint32_t ReadFilterList(Stream* stream, Render::FilterSet* set);
uint32_t ReadFilterList(BitReader* reader, Render::FilterSet* set);

// The fields of one filter selected by fieldMask (0x10 gradient, 0x01 colour, 0x02 second colour,
// 0x04 angle and distance, 0x08 strength); passesMask 248, 31 or 15 picks the flags-byte layout.
void ReadFilterParams(Stream* stream, Render::FilterParams* params, float* angle, float* distance,
                      uint32_t fieldMask, uint32_t kind, uint32_t passesMask);
void ReadFilterParams(BitReader* reader, Render::FilterParams* params, float* angle, float* distance,
                      uint32_t fieldMask, uint32_t kind, uint32_t passesMask);

} // namespace Lodestone::Fx
