#pragma once
// The bounds the geometry tools put on hostile input (a 1 KB SWF file can name 65,535 styles or
// describe millions of points). Input past a bound makes the tool's output empty, which the shape code
// draws as nothing; it never makes a tool allocate in proportion to a number it was merely told.
#include <cstdint>

namespace Lodestone::Render
{

// Input points a tessellator or a point sink keeps; one more makes the output empty. The sweep's
// vertex references carry 28 bits, and the shape code already simplifies paths above 32,767 points.
inline constexpr uint32_t TessMaxPoints = 1u << 20;

// Output vertices of one tessellation; one more makes the output empty. Crossings make the output
// grow faster than the input (n edges can cross about n^2 / 2 times), so the input bound alone does
// not bound it; piece nodes address vertices with 28 bits.
inline constexpr uint32_t TessMaxOutputVertices = 1u << 22;

// Chain visits of one sweep (each scan line and crossing level walks the chains crossing it); more
// make the output empty. Real shapes stay orders of magnitude below; self-crossing noise does not.
inline constexpr uint64_t TessMaxSweepSteps = uint64_t(1) << 25;

// The widest half width (or fringe) a stroker draws: wider, infinite or NaN widths would make every
// vertex non-finite or the join arithmetic overflow.
inline constexpr float StrokeMaxHalfWidth = 1e9f;

// The largest style a tessellator accepts: output styles are 16 bits wide.
inline constexpr uint32_t TessMaxStyle = 0xFFFF;

// Distinct styles of one tessellation that may share a style-to-mesh matrix (2 bytes per pair:
// 8 MiB at the bound). Only tessellations with complex styles build the matrix.
inline constexpr uint32_t TessMaxMatrixStyles = 2048;

// Meshes of one tessellation: mesh numbers are 16 bits wide and 0xFFFF means none.
inline constexpr uint32_t TessMaxMeshes = 0xFFFF;

} // namespace Lodestone::Render
