#pragma once
// Fill descriptions the mesh producers hand to the fill manager, and the two static vertex formats.
#include "render/Gradient.h"
#include "render/image/Image.h"

#include <cstdint>

namespace Lodestone::Render
{

struct VertexElement
{
    uint32_t Offset;
    uint32_t Attribute; // 0 ends a list
};

struct VertexFormat
{
    uint64_t Size;
    const VertexElement* Elements;
    void* pBackEnd;

    // Elements whose attribute bits 4-7 hold 7 or 8 do not take part.
    bool operator==(const VertexFormat& other) const;

    // Converts count vertices of this format into dest's layout, attribute by attribute; extra is the
    // byte written into factor attributes that take any source (render/meshcache/VertexConversion.cpp).
    void ConvertVertices(const void* source, const VertexFormat* dest, void* destVertices, unsigned count,
                         unsigned extra) const;
    // The same through an 8 KB stack buffer, each group of vertices written with one block copy (for
    // write-combined memory); answers the group size.
    unsigned ConvertVerticesBatched(const void* source, const VertexFormat* dest, void* destVertices,
                                    unsigned count, unsigned extra) const;

    static const VertexFormat Default; // stride 12: position, factors, two colour bytes
    static const VertexFormat Mask;    // stride 8
};

enum FillType : int32_t
{
    Fill_Mask = 1,
    Fill_SolidColor = 2,
    Fill_VColor = 3,
    Fill_Image = 4,
    Fill_Gradient = 5,
    Fill_VColorWithColor = 6,
};

struct FillData
{
    int32_t Type;
    const void* Source = nullptr; // colour for 2 and 6, Image for 4, GradientData for 5
    int32_t PrimitiveType = 4;
    uint16_t FillMode = 0;
    const VertexFormat* pFormat = &VertexFormat::Default;

    explicit FillData(int32_t type) : Type(type)
    {
        if (type == Fill_Mask) PrimitiveType = 1, pFormat = &VertexFormat::Mask;
    }
    FillData(const Image* image, uint16_t fillMode)
        : Type(Fill_Image), Source(image), PrimitiveType(6), FillMode(fillMode)
    {
    }
    explicit FillData(const GradientData* gradient) : Type(Fill_Gradient), Source(gradient), PrimitiveType(6)
    {
        uint32_t spread = gradient ? gradient->Spread : 0;
        uint16_t low = spread == GradientSpread_Reflect ? 2 : spread == GradientSpread_Repeat ? 0 : 1;
        FillMode = uint16_t(low | (1u << 8));
    }
    uint32_t GetColor() const { return uint32_t(reinterpret_cast<uintptr_t>(Source)); }
    void SetColor(uint32_t argb) { Source = reinterpret_cast<const void*>(uintptr_t(argb)); }
};

} // namespace Lodestone::Render
