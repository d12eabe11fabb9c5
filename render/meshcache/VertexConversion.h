#pragma once
// Vertex format conversion and the index copy of the mesh cache. Meshes are made in their
// generator's vertex format and drawn in the format of the batch's shader: each destination
// attribute is converted from the source attribute of the same usage by the first matching entry of
// the converter table, else copied byte for byte. Indices are copied with the mesh's base vertex
// inside the batch added (kept to 16 bits).
//
// Threading: stateless; the index copy's variant is chosen once per process. Errors: none (a copy
// between attributes of unequal sizes or a destination vertex over 8 KB is a programmer error,
// asserted in debug builds).
#include "render/FillData.h"

#include <cstdint>

namespace Lodestone::Render
{

// Attribute words: bits 0-3 component count, 4-7 component type, 8-11 usage, 16 any source.
enum VertexAttribute : uint32_t
{
    VA_CountMask = 0xF,
    VA_TypeMask = 0xF0,
    VA_UsageMask = 0xF00,
    VA_Position = 0x100,
    VA_Color = 0x200,
    VA_Factor = 0x400,
    VA_AnySource = 0x10000,
};

// The byte size of one component of a type (1-8); 0 for others.
unsigned VertexComponentSize(uint32_t attribute);

// dest[i] = source[i] + base, modulo 2^16.
void CopyIndicesWithBase(uint16_t* dest, const uint16_t* source, unsigned count, uint16_t base);

// The variants behind CopyIndicesWithBase, plain first, for tests and measurements.
using CopyIndicesFunc = void (*)(uint16_t* dest, const uint16_t* source, unsigned count, uint16_t base);
struct IndexCopyVariant
{
    const char* Name;
    CopyIndicesFunc Copy;
    bool Available;
};
const IndexCopyVariant* GetIndexCopyVariants(unsigned* count);

} // namespace Lodestone::Render
