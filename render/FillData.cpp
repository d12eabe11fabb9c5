/*
 * Defines the two static vertex formats and compares formats by walking both element lists in
 * step, leaving Size and pBackEnd out of it.
 */
#include "render/FillData.h"

namespace Lodestone::Render
{

namespace
{

const VertexElement DefaultElements[] = {{0, 0x132}, {4, 0x251}, {8, 0x1211}, {9, 0x2211}, {0, 0}};
const VertexElement MaskElements[] = {{0, 0x132}, {4, 0x1211}, {0, 0}};

bool ignored(const VertexElement* e)
{
    uint32_t kind = (e->Attribute >> 4) & 0xF;
    return e->Attribute != 0 && (kind == 7 || kind == 8);
}

} // namespace

const VertexFormat VertexFormat::Default = {12, DefaultElements, nullptr};
const VertexFormat VertexFormat::Mask = {8, MaskElements, nullptr};

bool VertexFormat::operator==(const VertexFormat& other) const
{
    const VertexElement* a = Elements;
    const VertexElement* b = other.Elements;
    for (;;)
    {
        // The skip cannot run past the list, because ignored is false for the terminator.
        while (ignored(a))
            ++a;
        while (ignored(b))
            ++b;
        // Both lists must end together, so a format that is only a prefix of another is unequal.
        if (a->Attribute == 0 || b->Attribute == 0) return a->Attribute == b->Attribute;
        if (a->Offset != b->Offset || a->Attribute != b->Attribute) return false;
        ++a, ++b;
    }
}

} // namespace Lodestone::Render
