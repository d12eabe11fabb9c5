// FILTERLIST records into renderer filters, over the tag stream and over a stored record.
#include "fx/load/PlaceInfo.h"
#include "render/Gradient.h"

#include <utility>

namespace Lodestone::Fx
{

namespace
{

using Render::FilterParams;

enum : uint32_t
{
    Field_Colour = 0x01,
    Field_SecondColour = 0x02,
    Field_AngleDistance = 0x04,
    Field_Strength = 0x08,
    Field_Gradient = 0x10,
    Passes_Blur = 248,
};

// Stream and BitReader differ in their byte-boundary step only.
void AlignToByte(Stream*) {}
void AlignToByte(BitReader* reader)
{
    reader->Align();
}
void SkipBytes(Stream* stream, uint32_t n)
{
    // Byte by byte, so a list cut short reads zeros as it does everywhere else.
    for (uint32_t i = 0; i < n; i++)
        stream->ReadU8();
}
void SkipBytes(BitReader* reader, uint32_t n)
{
    reader->SkipBytes(n);
}

template <class R>
Render::Color ReadRgbaColor(R* r)
{
    const uint8_t red = r->ReadU8(), green = r->ReadU8(), blue = r->ReadU8(), alpha = r->ReadU8();
    return Render::Color(red, green, blue, alpha);
}

// 16.16 fixed point. Blurs read unsigned; angles and distances are signed (a shadow cast up and
// left has a negative distance or angle, which read unsigned became some 65,000 pixels).
template <class R>
float ReadFixed(R* r)
{
    return float(double(r->ReadU32()) / 65536.0);
}
template <class R>
float ReadSignedFixed(R* r)
{
    return float(double(int32_t(r->ReadU32())) / 65536.0);
}

template <class R>
void ReadParams(R* r, FilterParams* params, float* angle, float* distance, uint32_t fieldMask, uint32_t kind,
                uint32_t passesMask)
{
    params->Mode = kind;
    if (fieldMask & Field_Gradient)
    {
        const uint8_t count = r->ReadU8();
        Ptr<Render::GradientData> gradient;
        gradient.Adopt(new Render::GradientData(Render::Gradient_Linear, count));
        for (unsigned i = 0; i < count; i++)
            gradient->At(i).ColorV = ReadRgbaColor(r);
        for (unsigned i = 0; i < count; i++)
            gradient->At(i).Ratio = r->ReadU8();
        params->Gradient = gradient;
    }
    if (fieldMask & Field_Colour)
    {
        params->Colors[0] = ReadRgbaColor(r);
        if (fieldMask & Field_SecondColour) params->Colors[1] = ReadRgbaColor(r);
    }
    params->BlurX = ReadFixed(r) * 20.0f;
    params->BlurY = ReadFixed(r) * 20.0f;
    if (fieldMask & Field_AngleDistance)
    {
        *angle = ReadSignedFixed(r);
        *distance = ReadSignedFixed(r);
    }
    if (fieldMask & Field_Strength) params->Strength = float(r->ReadU16() / 256.0);
    const uint8_t flags = r->ReadU8();
    if (passesMask == Passes_Blur)
    {
        params->Passes = flags >> 3;
        return;
    }
    if (flags & 0x80) params->Mode |= FilterParams::Mode_Inner;
    if (flags & 0x40) params->Mode |= FilterParams::Mode_Knockout;
    if (!(flags & 0x20)) params->Mode |= FilterParams::Mode_HideObject;
    if (passesMask == 15 && (flags & 0x10)) params->Mode |= FilterParams::Mode_FullBevel;
    params->Passes = flags & passesMask;
}

// Values i of the file land at these positions: the 4x4 multipliers, then the four offsets.
constexpr uint8_t ColorMatrixSlot[20] = {0, 1, 2,  3,  16, 4,  5,  6,  7,  17,
                                         8, 9, 10, 11, 18, 12, 13, 14, 15, 19};

template <class R>
uint32_t ReadList(R* r, Render::FilterSet* set)
{
    AlignToByte(r);
    const uint8_t count = r->ReadU8();
    uint32_t made = 0;
    for (unsigned n = 0; n < count; n++)
    {
        const uint8_t id = r->ReadU8();
        FilterParams params;
        float angle = 0, distance = 0;
        Ptr<Render::Filter> filter;
        switch (id)
        {
        case 0:
            ReadParams(r, &params, &angle, &distance, 13, Render::Filter_DropShadow, 31);
            filter.Adopt(new Render::DropShadowFilter(params, angle, distance));
            break;
        case 1:
            ReadParams(r, &params, &angle, &distance, 0, Render::Filter_Blur, Passes_Blur);
            filter.Adopt(new Render::BlurFilter(params));
            break;
        case 2:
            ReadParams(r, &params, &angle, &distance, 9, Render::Filter_Glow, 31);
            filter.Adopt(new Render::GlowFilter(params));
            break;
        case 3:
            ReadParams(r, &params, &angle, &distance, 15, Render::Filter_Bevel, 15);
            // The file gives the highlight first and the light's angle; the renderer keeps the
            // shadow first, lit from the other side (as script-made bevels are). Exchanging the
            // colours and turning the angle half round draws the same bevel and reads back as
            // the file gave it.
            std::swap(params.Colors[0], params.Colors[1]);
            angle = float(double(angle) + 3.141592653589793);
            filter.Adopt(new Render::BevelFilter(params, angle, distance));
            break;
        case 4:
        case 7:
        {
            const uint32_t kind = id == 4 ? Render::Filter_GradientGlow : Render::Filter_GradientBevel;
            ReadParams(r, &params, &angle, &distance, 28, kind, 15);
            // A gradient bevel is kept turned half round like a plain bevel, so that it draws and
            // reads back as a script-made one of the same angle.
            if (id == 7) angle = float(double(angle) + 3.141592653589793);
            filter.Adopt(new Render::GradientFilter(kind, params, angle, distance));
            break;
        }
        case 5:
        {
            // Convolution has no renderer filter: consumed and dropped.
            const uint32_t x = r->ReadU8(), y = r->ReadU8();
            SkipBytes(r, 13 + 4 * x * y);
            break;
        }
        case 6:
        {
            auto* matrix = new Render::ColorMatrixFilter;
            filter.Adopt(matrix);
            for (unsigned i = 0; i < 20; i++)
                matrix->Matrix[ColorMatrixSlot[i]] = r->ReadFloat();
            for (unsigned i = 16; i < 20; i++)
                matrix->Matrix[i] /= 255.0f;
            made++;
            break;
        }
        default:
            // Unknown ids carry nothing the reader knows how to skip.
            break;
        }
        if (!filter) continue;
        made++;
        if (set) set->AddFilter(filter.GetPtr());
    }
    return made;
}

} // namespace

uint32_t ReadFilterList(Stream* stream, Render::FilterSet* set)
{
    return ReadList(stream, set);
}

uint32_t ReadFilterList(BitReader* reader, Render::FilterSet* set)
{
    return ReadList(reader, set);
}

void ReadFilterParams(Stream* stream, Render::FilterParams* params, float* angle, float* distance,
                      uint32_t fieldMask, uint32_t kind, uint32_t passesMask)
{
    ReadParams(stream, params, angle, distance, fieldMask, kind, passesMask);
}

void ReadFilterParams(BitReader* reader, Render::FilterParams* params, float* angle, float* distance,
                      uint32_t fieldMask, uint32_t kind, uint32_t passesMask)
{
    ReadParams(reader, params, angle, distance, fieldMask, kind, passesMask);
}

} // namespace Lodestone::Fx
