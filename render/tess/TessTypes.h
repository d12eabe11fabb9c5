#pragma once
// The working records of the fill tessellator's stages and the orders the sort family puts them in.
// Coordinates follow the screen convention: y grows downward.
#include "render/Matrix2x4.h"
#include "render/TessellatorInterface.h"
#include "render/tess/ArrayPagedLH.h"

#include <cstdint>
#include <cstring>
#include <functional>

namespace Lodestone::Render
{

// A finalized input path: points Start .. End (inclusive) of the point array.
struct TessPath
{
    uint32_t Start;
    uint32_t End;
    uint32_t LeftStyle;
    uint32_t RightStyle;
    uint32_t FastKind; // 0, 1 closed triangle, 2 closed strictly convex quadrilateral
};

enum TessFastKind : uint32_t
{
    TessFast_None = 0,
    TessFast_Triangle = 1,
    TessFast_Quad = 2,
};

// Consumers read V; the rest is working space of the edge anti-aliasing.
struct TessTriangle
{
    uint32_t V[3];
    uint32_t Work[3];
};
static_assert(sizeof(TessTriangle) == 24);

// The upper point of an edge and its slope dx / dy.
struct TessEdge
{
    uint32_t Point;
    float Slope;
};

// A run of path segments whose y strictly increases in one direction of travel.
struct MonoChain
{
    uint32_t CurEdge;
    uint32_t LastEdge;
    float YTop;
    float XTop;
    float XBottom; // at creation: the first edge's slope, for sorting only
    int16_t Dir;
    uint16_t ChainFlags;
    uint16_t PathLeft;
    uint16_t PathRight;
    uint16_t PrevStyleLeft;
    uint16_t StyleLeft;
    uint16_t PrevStyleRight;
    uint16_t StyleRight;
    uint32_t SnapshotPos;
    uint32_t ActivePos;
    // While a scan line is emitted: the chain's span in the previous and the current span list
    // (TessNoIndex: none).
    uint32_t PrevSpan;
    uint32_t CurSpan;
    float CrossX; // x of its last crossing, shared with the chain it crossed
    // The counters of PathLeft and PathRight in the region right of the chain, as last resolved.
    int32_t CountLeft;
    int32_t CountRight;
    // The next chain whose current edge ends on the same scan line.
    MonoChain* pNextEvent;
    uint32_t XLine;       // the scan line XTop and XBottom were computed for
    uint32_t PairVersion; // of the order check with the next chain to the right
    uint32_t PairLine;    // the scan line that check was last scheduled on
};

enum : uint16_t
{
    Chain_Ended = 2,
    Chain_Boundary = 4,
    Chain_Changed = 8, // started or stepped to its next edge at this scan line
    Chain_Crossed = 0x10,
    Chain_HasCrossX = 0x20, // CrossX holds the crossing point at the level being emitted
    Chain_New = 0x40,       // started at this scan line
};

// When a chain and its right neighbour must next be compared at a beam's bottom: from y on.
struct PairCheck
{
    float y;
    uint32_t Version;
    MonoChain* pChain;
};

struct ChainIntersection
{
    uint32_t PosA;
    uint32_t PosB;
    float y;
};
static_assert(sizeof(ChainIntersection) == 12);

// Bits 0-27 the output vertex, bit 31 on the piece's left boundary. Inner: the inner offset vertex
// of the edge anti-aliasing (equal to Vertex until then; bit 30 a seam flag).
struct MonoVertexNode
{
    uint32_t Vertex;
    uint32_t Inner;
    MonoVertexNode* pNext;
};

// Node values: bit 31 set when the vertex lies on the piece's left boundary.
inline constexpr uint32_t TessLeftSide = 0x80000000;

// A y-monotone piece: its nodes in sweep order, the first on top.
struct MonoPiece
{
    MonoVertexNode* pFirst; // null: no nodes
    MonoVertexNode* pLast;  // while the sweep builds the piece
    // While the sweep builds the piece: the indices of its last node and of the two before it
    // (TessNoIndex: none). After triangulation: its first triangle in the mesh's list (TessNoIndex:
    // none), the number of its triangles and the mesh.
    uint32_t Node[3];
    uint32_t Style;
    uint32_t Merge; // its pending merge during the sweep (TessNoIndex: none)
};

// Regions whose left boundaries ended at one scan line, joined to the region of the piece the merge
// belongs to; they wait for that piece's next vertex below, which gets the diagonals.
struct PendingMerge
{
    float y;
    uint32_t Style;
    uint32_t Left;  // vertex of the merging piece's span on the line (TessNoIndex: none)
    uint32_t Right; // the next boundary vertex to the right on the line (TessNoIndex: none)
    uint32_t FirstEntry;
    uint32_t EntryCount;
};

// An ended boundary's vertex and the piece of the region right of it.
struct MergeEntry
{
    uint32_t Vertex;
    uint32_t Piece;
};

// A boundary chain at a scan line.
struct ChainSpan
{
    MonoChain* pChain;
    uint32_t Piece;  // of the region right of the chain; TessNoIndex: none
    uint32_t Vertex; // on the line; TessNoIndex: the chain passes without a corner
};

// One (node, neighbour) pair around a vertex. Style: the piece's style in bits 0-15, TessSlotSide
// when the piece lies on the side (-dy, dx) of the direction (dx, dy) to the neighbour, so that at one
// angle the slots that end a piece sort before those that start one. Label: the angle run.
struct AASlot
{
    MonoVertexNode* pNode;
    MonoVertexNode* pNeighbour;
    uint32_t Style;
    uint32_t Label;
};
inline constexpr uint32_t TessSlotSide = 0x10000;
inline constexpr uint32_t TessSlotStyleMask = 0xFFFF;

struct AASortEntry
{
    MonoVertexNode* pNode;
    MonoVertexNode* pNeighbour;
    float Key;
    uint32_t Style;
};
static_assert(sizeof(AASortEntry) == 24);

struct FringeEdge
{
    AASlot* pSlot;
    uint32_t Outer; // bit 30: used
    uint32_t Zero;
};
static_assert(sizeof(FringeEdge) == 16);

// Bits 0-27 the vertex, bit 30 interior or used.
struct StrokerEdge
{
    uint32_t From;
    uint32_t To;
};

// An edge shared by two differently styled pieces: the slot that starts the region after it and the
// slot that ends the region before it.
struct SeamPair
{
    AASlot* pStart;
    AASlot* pEnd;
};

// An offset vertex around a boundary vertex, in angle order.
struct CornerRecord
{
    uint32_t Vertex;
    uint32_t Offset;
};

// Where the slots around a vertex change region: the slot starting one and the slot ending the one
// before (indices into the vertex's slots).
struct AABreak
{
    uint32_t Start;
    uint32_t End;
};

inline constexpr uint32_t TessIndexMask = 0x0FFFFFFF;
// On a node's inner value: a seam was recorded from this node. On fringe records and stroker edges:
// used, or interior.
inline constexpr uint32_t TessMarkBit = 0x40000000;

// With edge anti-aliasing the triangulation stores triangles as three node references in the
// triangle record; the anti-aliasing turns them into vertex indices.
inline void SetTriangleNodes(TessTriangle* t, MonoVertexNode* a, MonoVertexNode* b, MonoVertexNode* c)
{
    static_assert(sizeof(TessTriangle) >= 3 * sizeof(MonoVertexNode*));
    MonoVertexNode* nodes[3] = {a, b, c};
    std::memcpy(static_cast<void*>(t), nodes, sizeof nodes);
}
inline MonoVertexNode* GetTriangleNode(const TessTriangle& t, unsigned corner)
{
    MonoVertexNode* node;
    std::memcpy(&node, reinterpret_cast<const unsigned char*>(&t) + corner * sizeof node, sizeof node);
    return node;
}

using TessPointArray = ArrayPagedLH<PointF, PagedGeometry::Points>;
using TessVertexArray = ArrayPagedLH<TessVertex, PagedGeometry::Vertices>;

// The seven orders of the sort family.

// Scan-beam point indices by the point's y.
struct ScanBeamLess
{
    const TessPointArray* pPoints;
    bool operator()(uint32_t a, uint32_t b) const { return (*pPoints)[a].y < (*pPoints)[b].y; }
};

// Chains by top y, then top x, then first-edge slope.
struct ChainLess
{
    bool operator()(const MonoChain* a, const MonoChain* b) const
    {
        if (a->YTop != b->YTop) return a->YTop < b->YTop;
        if (a->XTop != b->XTop) return a->XTop < b->XTop;
        return a->XBottom < b->XBottom;
    }
};

// Intersections by y (insertion sort only).
struct IntersectionLess
{
    bool operator()(const ChainIntersection& a, const ChainIntersection& b) const { return a.y < b.y; }
};

// The anti-aliasing sort buffer by angle key, then style code.
struct AASortLess
{
    bool operator()(const AASortEntry& a, const AASortEntry& b) const
    {
        if (a.Key != b.Key) return a.Key < b.Key;
        return a.Style < b.Style;
    }
};

// Fringe edges by their slot's vertex and neighbour vertex, then by the identity of the slot's node
// and neighbour: the vertices first, so that the emission order (and with it the mesh) does not depend
// on where the heap put the nodes.
struct FringeEdgeLess
{
    static bool Less(const MonoVertexNode* node, const MonoVertexNode* neighbour, const MonoVertexNode* node2,
                     const MonoVertexNode* neighbour2)
    {
        const uint32_t v1 = node->Vertex & 0x0FFFFFFF, v2 = node2->Vertex & 0x0FFFFFFF;
        if (v1 != v2) return v1 < v2;
        const uint32_t n1 = neighbour->Vertex & 0x0FFFFFFF, n2 = neighbour2->Vertex & 0x0FFFFFFF;
        if (n1 != n2) return n1 < n2;
        const std::less<const MonoVertexNode*> less;
        if (node != node2) return less(node, node2);
        return less(neighbour, neighbour2);
    }
    bool operator()(const FringeEdge& a, const FringeEdge& b) const
    {
        return Less(a.pSlot->pNode, a.pSlot->pNeighbour, b.pSlot->pNode, b.pSlot->pNeighbour);
    }
};

// Stroker-mode edges by from-vertex, then to-vertex.
struct StrokerEdgeLess
{
    bool operator()(const StrokerEdge& a, const StrokerEdge& b) const
    {
        const uint32_t af = a.From & TessIndexMask, bf = b.From & TessIndexMask;
        if (af != bf) return af < bf;
        return (a.To & TessIndexMask) < (b.To & TessIndexMask);
    }
};

// Triangles of a mesh being split by their first vertex's y, then x.
struct SplitTriangleLess
{
    const TessVertexArray* pVertices;
    bool operator()(const TessTriangle& a, const TessTriangle& b) const
    {
        const TessVertex& va = (*pVertices)[a.V[0]];
        const TessVertex& vb = (*pVertices)[b.V[0]];
        if (va.y != vb.y) return va.y < vb.y;
        return va.x < vb.x;
    }
};

} // namespace Lodestone::Render
