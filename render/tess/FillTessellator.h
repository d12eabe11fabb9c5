#pragma once
// The fill tessellator: outlines of straight segments, each path with a style on either side, become
// triangle meshes grouped so that every mesh holds at most two complex styles.
//
// Tessellate runs: the single-contour fast path (one convex triangle or quadrilateral of one style,
// no fringe); otherwise the scan-beam decomposition into monotone pieces, the style-to-mesh
// decisions, the triangulation of the pieces (with the anti-aliased fringe when a width is set), the
// per-mesh vertex numbering and, when asked, the splitting of meshes above MaxMeshVertices.
//
// Memory: heap 1 holds the input, the sweep's working arrays and the triangle lists (it is rewound
// once the sweep is done), heap 2 the output vertices, the meshes, the complex-style bits and the
// style-to-mesh matrix. Clear releases both; nothing is freed before.
//
// Errors: a heap refusal or input past a bound of RenderLimits.h sets a sticky failure; from then on
// input is ignored and Tessellate yields mesh 0 alone, without vertices, until Clear. Paths with a
// non-finite point are dropped when finalized. Settings survive Clear.
// Threading: one user at a time.
#include "render/RenderLimits.h"
#include "render/Tessellator.h"
#include "render/tess/ArrayPagedLH.h"
#include "render/tess/TessTypes.h"

#include <cstdint>

namespace Lodestone::Render
{

struct TessBounds
{
    float MinX, MinY, MaxX, MaxY;
    static constexpr TessBounds Empty() { return {1e30f, 1e30f, -1e30f, -1e30f}; }
    bool IsDegenerate() const { return !(MinX < MaxX) || !(MinY < MaxY); }
};

enum : uint16_t
{
    TessNoMesh = 0xFFFF,
    // Both 2-bit codes opaque: an interior vertex of its mesh's first style.
    TessFlags_Interior = 10,
    // Opaque coverage, second factor 0: an interior vertex of a mesh's other style.
    TessFlags_InteriorOther = 2,
};
inline constexpr uint32_t TessNoIndex = 0xFFFFFFFF;

class FillTessellator : public Tessellator
{
public:
    FillTessellator(LinearHeap* heap1, LinearHeap* heap2);

    void Clear() override;
    // 0 while no point exists.
    float GetLastX() const override;
    float GetLastY() const override;
    void AddVertex(float x, float y) override;
    void ClosePath() override;
    void FinalizePath(unsigned leftStyle, unsigned rightStyle, bool leftComplex, bool rightComplex) override;
    void Transform(const Matrix2x4& m) override;
    const Matrix2x4& MapBoundsToRect(Matrix2x4* out, float x1, float y1, float x2, float y2) override;
    // Before Tessellate: the points added so far (the shape code simplifies large path sets by it).
    unsigned GetVertexCount() const override;
    unsigned GetMeshCount() const override;
    unsigned GetMeshVertexCount(unsigned mesh) const override;
    unsigned GetMeshTriangleCount(unsigned mesh) const override;
    void GetMesh(unsigned mesh, TessMesh* out) const override;
    unsigned GetVertices(TessMesh* mesh, TessVertex* out, unsigned capacity) const override;
    void GetTrianglesI16(unsigned mesh, uint16_t* out, unsigned first, unsigned count) const override;

    void SetEdgeAAWidth(float width) override;
    void SetFillRule(unsigned rule) override;
    void SetToleranceParams(const ToleranceParams& params) override;
    void Tessellate(bool autoSplitMeshes) override;
    void SetOutputVertexLimit(uint32_t limit) override;
    bool HasReachedOutputLimit() const override { return OutputLimitReached; }

    bool HasFailed() const { return Failed || pHeap1->HasRefused() || pHeap2->HasRefused(); }
    unsigned GetFillRule() const { return FillRuleValue; }
    bool IsStrokerMode() const { return StrokerMode; }
    float GetEpsilon() const { return Epsilon; }
    float GetIntersectionEpsilon() const { return IntersectionEpsilon; }
    float GetEdgeAAWidth() const { return EdgeAAWidth; }
    bool IsEdgeAAOn() const { return EdgeAAOn; }
    uint32_t GetMaxMeshVertices() const { return MaxMeshVertices; }
    const TessBounds& GetBounds() const { return Bounds; }
    uint32_t GetMaxStyle() const { return MaxStyle; }
    bool HasComplexStyles() const { return HasComplex; }
    uint64_t GetPathCount() const { return Paths.GetSize(); }
    const TessPath& GetPath(uint64_t i) const { return Paths[i]; }
    // The monotone pieces of the last Tessellate (their triangles, see MonoPiece).
    uint64_t GetPieceCount() const { return Pieces.GetSize(); }
    const MonoPiece& GetPiece(uint64_t i) const { return Pieces[i]; }
    // Pieces the sweep built that were not y-monotone: dropped, so they draw nothing.
    uint32_t GetDroppedPieceCount() const { return DroppedPieces; }
    // Triangulation runs left unfinished because no strictly convex ear remained.
    uint32_t GetEarStopCount() const { return EarStops; }

protected:
    // Tessellate's stages between the front end and the numbering. The sweep fills the monotone
    // pieces and the first output vertices; the triangulation gives their vertices to meshes and
    // fills the triangle lists; the fringes are the edge anti-aliasing (buildEdgeAA triangulates the
    // pieces on their inner offset vertices itself; buildStrokerFringe adds to the plain triangles).
    // Tests replace stages to drive the others alone.
    virtual void decompose();
    virtual void triangulatePieces();
    virtual void buildStrokerFringe();
    virtual void buildEdgeAA();

    bool isComplex(uint32_t style) const
    {
        return (style >> 5) < ComplexStyles.GetSize() && (ComplexStyles[style >> 5] >> (style & 31) & 1);
    }
    // A new output vertex {x, y, Idx none, styles, flags, mesh}; TessNoIndex after a failure.
    uint32_t newVertex(float x, float y, uint16_t style0, uint16_t style1, uint16_t flags, uint16_t mesh);
    // The copy of vertex v that belongs to mesh with style (a new copy when none does).
    uint32_t giveVertex(uint32_t v, uint32_t mesh, uint32_t style, uint16_t flags);
    // The same matching both styles and, with matchFlags, the flags.
    uint32_t giveVertex(uint32_t v, uint32_t mesh, uint32_t style1, uint32_t style2, uint16_t flags,
                        bool matchFlags);
    // The mesh of style's interior and of the boundary between two styles (0 without complex styles).
    uint32_t interiorMesh(uint32_t style);
    uint32_t pairMesh(uint32_t a, uint32_t b);
    // Appends a mesh (and its triangle list once the lists exist); mesh 0 after a failure.
    uint32_t appendMesh(uint32_t style1, uint32_t style2, uint32_t flags1, uint32_t flags2);
    bool appendTriangle(uint32_t mesh, uint32_t a, uint32_t b, uint32_t c);
    void fail() { Failed = true; }
    // Cuts a piece into triangles of its style's interior mesh. Plain: the triangles hold vertex
    // indices of that mesh. Anti-aliased: ears at least EdgeAAWidth high are preferred, the triangles
    // hold node references and every corner's inner vertex is pulled back behind the opposite side.
    void triangulatePiece(MonoPiece& piece, bool antiAliased);

    LinearHeap* pHeap1;
    LinearHeap* pHeap2;

    // Settings.
    unsigned FillRuleValue = 0;
    bool StrokerMode = false;
    float Epsilon = 0;
    float IntersectionEpsilon = 0.01f;
    float EdgeAAWidth = 0.5f;
    bool EdgeAAOn = true;
    const uint32_t MaxMeshVertices = 65534;
    uint32_t OutputVertexLimit = TessMaxOutputVertices;
    bool OutputLimitReached = false;

    // Input (heap 1).
    TessPointArray Points;
    ArrayPagedLH<TessPath, PagedGeometry::Paths> Paths;
    uint32_t PathStart = 0;
    bool PathInvalid = false; // the current path holds a non-finite point

    // Styles (heap 2).
    ArrayPlainLH<uint32_t> ComplexStyles; // one bit per style
    bool HasComplex = false;
    uint32_t MaxStyle = 0;
    ArrayPlainLH<uint16_t> DenseStyles; // style -> its matrix index + 1, 0 when unregistered
    ArrayPlainLH<uint16_t> StyleMatrix; // Dense x Dense mesh numbers, 0xFFFF undecided
    uint32_t DenseCount = 0;

    // Output.
    TessVertexArray Vertices;                                 // heap 2
    ArrayPagedLH<TessMesh, PagedGeometry::Meshes> Meshes;     // heap 2
    TriangleLists<TessTriangle> Triangles;                    // heap 1, one list per mesh
    ArrayPagedLH<MonoPiece, PagedGeometry::Pieces> Pieces;    // heap 2
    ArrayPagedLH<MonoVertexNode, PagedGeometry::Nodes> Nodes; // heap 2
    bool ListsReady = false;                                  // every mesh has its list
    TessBounds Bounds = TessBounds::Empty();

    // The sweep walks every active chain on every scan line instead of the chains each line changes
    // (for tests: both give the same pieces).
    bool WalkEveryLine = false;

    bool Failed = false;
    bool Tessellated = false;
    uint32_t DroppedPieces = 0;
    uint32_t EarStops = 0;

private:
    using ChainList = ArrayPagedLH<MonoChain*, PagedGeometry::References>;
    // A chain's sort key with its index in Chains.
    struct ChainSortKey
    {
        float YTop, XTop, XBottom;
        uint32_t Chain;
    };
    using SpanList = ArrayPagedLH<ChainSpan, PagedGeometry::Spans>;
    // An end of an open path, for one of its styles: +1 where the path adds to the style's winding on
    // its right (its left style at its end, its right style at its start), -1 where it takes away; Set
    // numbers the open path.
    struct PathEnd
    {
        float x, y;
        uint32_t Style;
        int32_t Sign;
        uint32_t Set;
    };

    // The sweep's working arrays (heap 1); they live from decompose to the rewind.
    struct SweepArrays
    {
        explicit SweepArrays(LinearHeap* heap);
        void Reset();

        ArrayPagedLH<uint32_t, PagedGeometry::SweepIndices> ScanLines; // one point per line
        ArrayPagedLH<TessEdge, PagedGeometry::Points> Edges;
        ArrayPagedLH<MonoChain, PagedGeometry::Chains> Chains;
        ChainList Sorted;    // by top, then x, then slope
        ChainList Active[2]; // [ActiveIndex]: the chains crossing the beam by x (new ones are inserted)
        ChainList Snapshot;  // the active list before the beam's crossings
        ArrayPagedLH<uint32_t, PagedGeometry::SweepIndices> PositionMap; // snapshot position now
        ArrayPagedLH<uint32_t, PagedGeometry::SweepIndices> Order;       // sort scratch
        ArrayPagedLH<uint32_t, PagedGeometry::SweepIndices> Waiting;     // crossings not yet possible
        ArrayPagedLH<ChainIntersection, PagedGeometry::Intersections> Crossings;
        ArrayPlainLH<int32_t> Counters;   // per style
        ArrayPlainLH<uint64_t> StyleBits; // non-zero counters: words, then one summary bit per word
        uint64_t StyleTop = 0;            // one bit per summary word
        uint32_t StyleHigh = 0;           // the highest style whose counter is not zero
        uint64_t StyleWords = 0;
        SpanList Spans[2];
        SpanList WindowSpans[2];
        ChainList WindowChains;
        ArrayPagedLH<PendingMerge, PagedGeometry::Meshes> Merges;
        ArrayPagedLH<MergeEntry, PagedGeometry::MergeEntries> Entries;
        ArrayPagedLH<uint32_t, PagedGeometry::SweepIndices> RegionPieces; // a split's regions
        ArrayPagedLH<uint32_t, PagedGeometry::SweepIndices> MergeRegions; // a merge's, met by a split
        // The open split group of the piece walk: new boundaries inside the region of one piece.
        struct SplitGroup
        {
            bool Open;
            uint32_t Piece;
            uint32_t StyleLeft; // of the region left of its first boundary
            uint64_t First;     // the current span of its first boundary
            uint64_t Count;
            uint64_t Owner; // the continuing current span before it (all ones: none)
        } Group{};
        ArrayPagedLH<MonoVertexNode*, PagedGeometry::RunNodes> Run; // triangulation, after the rewind
        // Per point its scan line; per scan line the chains whose current edge ends there.
        ArrayPlainLH<uint32_t> LineOf;
        ArrayPlainLH<uint64_t> SortKeys[2];   // the scan-line sort's keys (y bits, point index)
        const uint64_t* SortedKeys = nullptr; // the one of them holding the sorted keys
        ArrayPlainLH<ChainSortKey> ChainKeys;
        ArrayPlainLH<PathEnd> PathEnds;  // the balance check's ends of open paths
        ArrayPlainLH<uint32_t> OpenSets; // and the open paths joined by their ends
        ArrayPlainLH<MonoChain*> Ends;
        ChainList Touched;  // the chains that started, stepped or ended on the current line
        // The chains that ended on the current line by active position, each with the nearest chain
        // left of it that did not end (the order checks' left neighbours across a run of ended ones).
        struct EndedLeft
        {
            uint64_t Pos;
            MonoChain* Left;
        };
        ArrayPlainLH<EndedLeft> EndedLefts;
        ChainList Rechecks; // order checks that found the pair in order, due again next line
        ChainList Moved;    // chains whose neighbours a beam's crossings changed
        ArrayPagedLH<PairCheck, PagedGeometry::PairChecks> Checks;   // a min-heap by y
        ArrayPagedLH<uint32_t, PagedGeometry::SweepIndices> Windows; // lo, hi of each, by position
        uint32_t Line = 0;
        float YTop = 0, YBottom = 0;
        bool WalkNext = false;           // the next line is emitted whole
        bool Walking = false;            // crossings are frequent: every line is walked, no checks are kept
        uint32_t Calm = 0;               // lines walked without a crossing since the last
        uint32_t LastCrossing = 0;       // 1 + the last line whose beam had crossings (0: none yet)
        uint64_t SwapLo = 0, SwapHi = 0; // the positions the crossing sort exchanged
        unsigned ActiveIndex = 0;
        unsigned PrevSpans = 0;
        // Snapshot positions exchanged since the line last emitted (TessNoIndex: none); a level
        // below the top line is emitted between them alone.
        uint32_t WindowLo = TessNoIndex;
        uint32_t WindowHi = TessNoIndex;
        uint32_t MinStyle = 0; // the lowest non-zero style of any path

        uint64_t Crossed = 0; // crossings so far
        uint64_t Steps = 0;   // chain visits so far
    };

    // The sweep (FillSweep.cpp).
    bool sortByY(uint64_t points);
    void closeOpenPaths();
    bool sortChains();
    void buildChains(const TessPath& path);
    bool addChain(uint32_t point, int dir, uint32_t edges, const TessPath& path);
    float edgeX(const TessEdge& edge, int dir, float y) const;
    void sweepLine(uint32_t line, float yTop, float yBottom, uint64_t firstNew, uint64_t endNew);
    // With check, the pairs the changes touched get their order checks.
    unsigned stepChains(uint64_t firstNew, uint64_t endNew, bool check);
    bool insertChains(uint64_t firstNew, uint64_t endNew);
    MonoChain& atLine(MonoChain& c);
    MonoChain* neighbour(const MonoChain& c, int dir);
    // neighbour(c, -1) through EndedLefts when it holds this line's ended chains.
    MonoChain* leftNeighbour(const MonoChain& c, bool table);
    // Fills EndedLefts from the n ended chains of Touched; false when it cannot grow.
    bool findEndedLefts(uint64_t n);
    void scheduleEnd(MonoChain& c);
    void scheduleCheck(MonoChain* c);
    void pushCheck(const PairCheck& check);
    void rebuildChecks();
    bool orderChanges();
    bool emitLocally();
    void removeEnded(unsigned changes, bool fullLine);
    void findCrossings(float yTop, float yBottom);
    void beamWithCrossings(float yTop, float yBottom, unsigned changes);
    enum CrossingResult
    {
        Crossing_Applied,
        Crossing_Waits, // the chains are not neighbours yet
        Crossing_Busy,  // a chain already holds a crossing point on this line
    };
    CrossingResult applyCrossing(uint32_t index, float level);
    void applyLevel(uint64_t* t, float y, bool atTop);
    bool spend(uint64_t steps);
    void resolveStyles(ChainList& list);
    void countStyle(uint32_t style, int32_t delta, bool toggle);
    uint32_t highestStyle() const;
    void emitScanLine(ChainList& list, float y);
    // Styles of list[lo .. hi] from the counters left of it, found within maxWalk chains.
    bool resolveWindow(ChainList& list, uint32_t lo, uint32_t hi, uint32_t maxWalk);
    bool emitWindow(float y);
    void emitRange(ChainList& list, uint32_t lo, uint32_t hi, float y);
    void assignVertices(ChainList& list, uint64_t from, uint64_t to, SpanList& prev, SpanList& cur, float y);
    uint32_t vertexAt(MonoChain& c, float y, bool force);
    uint32_t pointVertex(uint32_t point);
    void lineVertex(float x, float y);
    void buildPieces(SpanList& prev, SpanList& cur, float y);
    void cornerEvent(SpanList& prev, SpanList& cur, uint64_t* i, uint64_t* j, uint64_t* L, uint64_t* K,
                     float y);
    uint32_t newPiece(uint32_t style);
    // A new piece of style (none for 0) whose first node is vertex.
    uint32_t startPiece(uint32_t style, uint32_t vertex);
    // Appends a node value unless the piece ends with it; with tip, unless it ends with its vertex on
    // either side (a piece's single top node, or its closing corner).
    void appendNode(uint32_t piece, uint32_t value, bool tip = false);
    // The same, unless one of its last two nodes holds it already (a merge line's vertices).
    void appendOnce(uint32_t piece, uint32_t value);
    void closePiece(uint32_t piece, uint32_t vertex);
    // Appends to the piece of the region right of span; a vertex below the piece's pending merge
    // resolves it, one on the merge's line becomes its right vertex.
    void appendToSpan(ChainSpan& span, uint32_t value, float y, bool tip = false);
    void takeBack(uint32_t piece);
    // Gives the piece record style: nodes of another style move to a new record, which is finished.
    void restyle(uint32_t piece, uint32_t style);
    void recordMerge(const ChainSpan& ended, ChainSpan& into, float y);
    void resolveMerge(ChainSpan& span, uint32_t value);
    void dropMerge(uint32_t index);
    void resolveGroup(SpanList& cur, float y);
    void resolveGroupWithMerge(SpanList& cur, uint32_t vl, uint32_t vr);
    void validatePieces();
    // The edge anti-aliasing (FillEdgeAA.cpp).
    void preparePiece(uint64_t index);
    bool addSlot(MonoVertexNode* node, MonoVertexNode* neighbour, uint32_t code);
    bool fillSlots(MonoPiece& piece);
    void sortSlots(uint32_t vertex);
    void buildOffsets(uint32_t vertex);
    void fixInverted();
    void emitPieces();
    void emitSeams();
    void emitFringes();
    void emitCorners();
    void emitCornerGroup(uint32_t vertex, uint64_t first, uint64_t count);
    void strokerJoint(uint32_t from, uint32_t at, uint32_t to, uint32_t* first, uint32_t* last);
    void strokerFringe(uint32_t a, uint32_t outerA, uint32_t b, uint32_t outerB);
    uint32_t strokerVertex(uint32_t v);

    // The triangulation (FillTriangulate.cpp).
    void triangulateRun(bool antiAliased);
    void emitTriangle(MonoVertexNode* a, MonoVertexNode* b, MonoVertexNode* d, bool antiAliased);
    void pullBack(uint32_t inner, uint32_t base, uint32_t q1, uint32_t q2);

    // The edge anti-aliasing's working arrays (heap 1, after the rewind).
    struct EdgeAAArrays
    {
        explicit EdgeAAArrays(LinearHeap* heap);
        void Reset();

        ArrayPlainLH<AASlot> Slots; // per vertex, in the range its Idx and Mesh borrow
        ArrayPagedLH<AASortEntry, PagedGeometry::SortBuffer> Sort;
        ArrayPagedLH<MonoVertexNode*, PagedGeometry::References> Left, Right;
        ArrayPagedLH<AABreak, PagedGeometry::BreakLists> Breaks;
        ArrayPagedLH<SeamPair, PagedGeometry::Nodes> Seams;
        ArrayPagedLH<FringeEdge, PagedGeometry::Nodes> Fringes;
        ArrayPagedLH<CornerRecord, PagedGeometry::Points> Corners;
        ArrayPagedLH<StrokerEdge, PagedGeometry::Points> Edges;
    };

    SweepArrays Sweep;
    EdgeAAArrays AA;
    float Tracker = 0;                 // x of the last vertex on the current line
    uint32_t LastVertex = TessNoIndex; // the last vertex appended
    // The triangulation's current style, mesh and vertex flags.
    uint32_t CurStyle = 0;
    uint32_t CurMesh = 0;
    uint16_t CurFlags = TessFlags_InteriorOther;

    uint32_t giveCopy(uint32_t v, uint32_t mesh, uint32_t style1, uint32_t style2, uint16_t flags,
                      bool matchSecond, bool matchFlags);
    bool registerStyle(uint32_t style, bool complex);
    uint32_t classify(uint32_t start, uint32_t end) const;
    void fastPath(const TessPath& path);
    bool buildStyleMatrix();
    uint16_t& matrixEntry(uint32_t a, uint32_t b);
    bool pushMesh(const TessMesh& m);
    void numberVertices();
    void splitMeshes();
    void emptyOutput();
    void resetArrays();
};

} // namespace Lodestone::Render
