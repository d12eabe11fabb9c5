/*
 * Turns outline lines into signed per-pixel cells, then into coverage bytes. MoveTo, LineTo and
 * ClosePath feed addLine, which cuts a line into pixel rows; addRowSpan cuts a row piece into
 * columns and adds to the one open cell, Current, which moveToCell stores when the line leaves its
 * pixel. PrepareRows stores the last open cell and indexes the cells by row and column, so it has
 * to run before RenderRow. Both stepping loops carry division remainders along in integers, so the
 * pieces of a line add up exactly to the whole.
 */
#include "render/glyph/Rasterizer.h"

#include <cmath>
#include <cstring>

namespace Lodestone::Render
{

namespace
{
constexpr int32_t OnePixel = 256;

// Quotient and remainder with the remainder in 0..d-1 (d > 0).
inline void FloorDiv(int64_t p, int64_t d, int64_t& q, int64_t& r)
{
    // C++ division truncates toward zero, so a negative remainder is moved up by one d: -7 / 3
    // gives q = -2, r = -1 and leaves as q = -3, r = 2. The stepping loops rely on r not being
    // negative.
    q = p / d;
    r = p % d;
    if (r < 0)
    {
        --q;
        r += d;
    }
}

inline int32_t ToFixed(float v)
{
    // Clamping before the cast keeps it in range: 16383 * 256 = 4194048 fits an int32_t. NaN would
    // pass both tests, so callers drop it first.
    if (v > Rasterizer::CoordinateLimit) v = Rasterizer::CoordinateLimit;
    if (v < -Rasterizer::CoordinateLimit) v = -Rasterizer::CoordinateLimit;
    return int32_t(v * float(OnePixel));
}

inline void SwapCells(Rasterizer::Cell** a, Rasterizer::Cell** b)
{
    Rasterizer::Cell* t = *a;
    *a = *b;
    *b = t;
}

// In-place quicksort by column with an explicit stack; ranges of up to 9 cells get insertion sort.
void SortCellsByX(Rasterizer::Cell** cells, uint64_t count)
{
    struct Range
    {
        Rasterizer::Cell** Lo;
        Rasterizer::Cell** Hi;
    };
    Range stack[40];
    int top = 0;
    Rasterizer::Cell** lo = cells;
    Rasterizer::Cell** hi = cells + count;
    for (;;)
    {
        if (hi - lo > 9)
        {
            // Median of three: after the three swaps (*i)->X <= (*lo)->X <= (*j)->X, so the scans
            // below stop at these two cells at the latest and need no bounds test.
            SwapCells(lo, lo + (hi - lo) / 2);
            Rasterizer::Cell** i = lo + 1;
            Rasterizer::Cell** j = hi - 1;
            if ((*j)->X < (*i)->X) SwapCells(i, j);
            if ((*lo)->X < (*i)->X) SwapCells(lo, i);
            if ((*j)->X < (*lo)->X) SwapCells(lo, j);
            const int32_t pivot = (*lo)->X;
            for (;;)
            {
                do
                    ++i;
                while ((*i)->X < pivot);
                do
                    --j;
                while (pivot < (*j)->X);
                if (i > j) break;
                SwapCells(i, j);
            }
            // The pivot lands in its final place at j, so neither part has to include it.
            SwapCells(lo, j);
            // Push the larger part, continue with the smaller: the stack depth stays logarithmic.
            if (j - lo > hi - i)
            {
                stack[top++] = {lo, j};
                lo = i;
            }
            else
            {
                stack[top++] = {i, hi};
                hi = j;
            }
            continue;
        }
        for (Rasterizer::Cell** i = lo + 1; i < hi; ++i)
            for (Rasterizer::Cell** j = i; j > lo && (*j)->X < (*(j - 1))->X; --j)
                SwapCells(j, j - 1);
        if (top == 0) break;
        --top;
        lo = stack[top].Lo;
        hi = stack[top].Hi;
    }
}
} // namespace

void GammaTable::Build(float power)
{
    // A power that is not a positive number (NaN, 0, negative, infinite) would send coverage out of
    // the byte range: such a table leaves coverage as it is.
    if (!(power > 0) || !std::isfinite(power)) power = 1.0f;
    for (int i = 0; i < 256; ++i)
    {
        const float f = float(i) / 255.0f;
        // Power 1 gives Values[i] = i; power 0.5 turns 64 into trunc(127.75 + 0.5) = 128. Entry 0
        // stays 0 for every positive power.
        Values[i] = uint8_t(int(std::pow(double(f), double(power)) * 255.0 + 0.5));
    }
}

Rasterizer::Rasterizer(MemoryHeap* heap) : Heap(heap, 8192), Cells(&Heap), Sorted(&Heap), Rows(&Heap)
{
    GammaPowers[0] = GammaPowers[1] = 1.0f;
    Gamma[0].Build(1.0f);
    Gamma[1].Build(1.0f);
    resetState();
}

Rasterizer::~Rasterizer() = default;

// The bounds start inverted so that the first endpoint sets all four, and no clamped coordinate
// reaches NoCell, so the first moveToCell opens a new cell.
void Rasterizer::resetState()
{
    Current = {NoCell, NoCell, 0, 0};
    MinX = MinY = NoCell;
    MaxX = MaxY = -NoCell;
    StartX = StartY = LastX = LastY = 0;
    LastPointX = LastPointY = 0;
}

void Rasterizer::Clear()
{
    // The arrays live on Heap, so they let go of their storage before it is released.
    Cells.Reset();
    Sorted.Reset();
    Rows.Reset();
    Heap.ClearAndRelease();
    resetState();
}

void Rasterizer::SetGamma(unsigned table, float power)
{
    table &= 1;
    Gamma[table].Build(power);
    GammaPowers[table] = power;
}

void Rasterizer::MoveTo(float x, float y)
{
    if (!std::isfinite(x) || !std::isfinite(y)) return;
    LastPointX = x;
    LastPointY = y;
    StartX = LastX = ToFixed(x);
    StartY = LastY = ToFixed(y);
}

void Rasterizer::LineTo(float x, float y)
{
    if (!std::isfinite(x) || !std::isfinite(y)) return;
    // LastPointX/Y keep the caller's floats unclamped, while LastX/Y hold the clamped fixed-point
    // pen from which the next line starts.
    LastPointX = x;
    LastPointY = y;
    const int32_t fx = ToFixed(x), fy = ToFixed(y);
    addLine(LastX, LastY, fx, fy);
    LastX = fx;
    LastY = fy;
}

void Rasterizer::ClosePath()
{
    // Compared in 1/256 px, so a contour that already ended on its start adds no line.
    if (LastX != StartX || LastY != StartY) addLine(LastX, LastY, StartX, StartY);
    LastX = StartX;
    LastY = StartY;
}

// Opens cell (x, y) and stores the previous one if it holds anything. A pixel visited twice can
// get two cells; RenderRow adds them up.
void Rasterizer::moveToCell(int32_t x, int32_t y)
{
    if (x == Current.X && y == Current.Y) return;
    if (Current.Cover != 0 || Current.Area != 0) Cells.PushBack(Current);
    Current = {x, y, 0, 0};
}

void Rasterizer::addRowSpan(int32_t ey, int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    int32_t ex1 = x1 >> 8;
    const int32_t ex2 = x2 >> 8;
    const int64_t fx1 = x1 & 255, fx2 = x2 & 255;
    if (y1 == y2)
    {
        moveToCell(ex2, ey);
        return;
    }
    if (ex1 == ex2)
    {
        Current.Cover += y2 - y1;
        // Twice the trapezoid left of the line: from x 64 to 128 over y 0 to 256 gives cover 256
        // and area 192 * 256 = 49152.
        Current.Area += (fx1 + fx2) * (y2 - y1);
        return;
    }
    int64_t dx = int64_t(x2) - x1;
    int64_t p, first;
    int32_t incr;
    if (dx >= 0)
    {
        p = (OnePixel - fx1) * (y2 - y1);
        first = OnePixel;
        incr = 1;
    }
    else
    {
        p = fx1 * (y2 - y1);
        first = 0;
        incr = -1;
        dx = -dx;
    }
    int64_t delta, mod;
    // Height used up to the first column edge. For x 128 to 640 and y 0 to 101 this is 128 * 101 /
    // 512 = 25 rest 128; the full column then takes 50, and 26 remain for the last.
    FloorDiv(p, dx, delta, mod);
    Current.Cover += delta;
    Current.Area += (fx1 + first) * delta;
    ex1 += incr;
    moveToCell(ex1, ey);
    int64_t y = y1 + delta;
    if (ex1 != ex2)
    {
        int64_t lift, rem;
        FloorDiv(int64_t(OnePixel) * (y2 - y1), dx, lift, rem);
        // Biased to -dx..-1, so a remainder that has grown to a whole unit shows as mod >= 0 and
        // adds one to that step.
        mod -= dx;
        while (ex1 != ex2)
        {
            delta = lift;
            mod += rem;
            if (mod >= 0)
            {
                mod -= dx;
                ++delta;
            }
            Current.Cover += delta;
            Current.Area += OnePixel * delta;
            y += delta;
            ex1 += incr;
            moveToCell(ex1, ey);
        }
    }
    // The last column takes what is left, so the covers sum to exactly y2 - y1 whatever the
    // rounding.
    delta = y2 - y;
    Current.Cover += delta;
    Current.Area += (fx2 + OnePixel - first) * delta;
}

void Rasterizer::addLine(int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    const int32_t ex1 = x1 >> 8, ex2 = x2 >> 8;
    int32_t ey1 = y1 >> 8;
    const int32_t ey2 = y2 >> 8;
    const int32_t fy1 = y1 & 255, fy2 = y2 & 255;
    int64_t dx = int64_t(x2) - x1, dy = int64_t(y2) - y1;

    // The cells of a line lie between its end cells, so the two endpoints are enough for the
    // bounds.
    for (int k = 0; k < 2; ++k)
    {
        const int32_t cx = k ? ex2 : ex1, cy = k ? ey2 : ey1;
        if (cx < MinX) MinX = cx;
        if (cx > MaxX) MaxX = cx;
        if (cy < MinY) MinY = cy;
        if (cy > MaxY) MaxY = cy;
    }
    moveToCell(ex1, ey1);
    if (ey1 == ey2)
    {
        addRowSpan(ey1, x1, fy1, x2, fy2);
        return;
    }
    int64_t first;
    int32_t incr;
    if (dx == 0)
    {
        const int32_t ex = ex1;
        const int64_t twoFx = 2 * (int64_t(x1) - int64_t(OnePixel) * ex);
        if (dy >= 0)
        {
            first = OnePixel;
            incr = 1;
        }
        else
        {
            first = 0;
            incr = -1;
        }
        int64_t delta = first - fy1;
        Current.Cover += delta;
        Current.Area += twoFx * delta;
        ey1 += incr;
        moveToCell(ex, ey1);
        delta = 2 * first - OnePixel;
        const int64_t area = twoFx * delta;
        while (ey1 != ey2)
        {
            // moveToCell has just opened an empty cell in a new row, so plain assignment does.
            Current.Cover = delta;
            Current.Area = area;
            ey1 += incr;
            moveToCell(ex, ey1);
        }
        delta = fy2 - OnePixel + first;
        Current.Cover += delta;
        Current.Area += twoFx * delta;
        return;
    }
    int64_t p;
    if (dy >= 0)
    {
        p = (OnePixel - fy1) * dx;
        first = OnePixel;
        incr = 1;
    }
    else
    {
        p = fy1 * dx;
        first = 0;
        incr = -1;
        dy = -dy;
    }
    int64_t delta, mod;
    FloorDiv(p, dy, delta, mod);
    // This is x where the line crosses the first row edge; floor rounding keeps it between x1 and
    // x2, also for lines going left.
    int32_t xFrom = int32_t(x1 + delta);
    addRowSpan(ey1, x1, fy1, xFrom, int32_t(first));
    ey1 += incr;
    moveToCell(xFrom >> 8, ey1);
    if (ey1 != ey2)
    {
        int64_t lift, rem;
        FloorDiv(int64_t(OnePixel) * dx, dy, lift, rem);
        mod -= dy;
        while (ey1 != ey2)
        {
            delta = lift;
            mod += rem;
            if (mod >= 0)
            {
                mod -= dy;
                ++delta;
            }
            const int32_t xTo = int32_t(xFrom + delta);
            addRowSpan(ey1, xFrom, int32_t(OnePixel - first), xTo, int32_t(first));
            xFrom = xTo;
            ey1 += incr;
            moveToCell(xFrom >> 8, ey1);
        }
    }
    addRowSpan(ey1, xFrom, int32_t(OnePixel - first), x2, fy2);
}

bool Rasterizer::PrepareRows()
{
    if (Current.Cover != 0 || Current.Area != 0) Cells.PushBack(Current);
    Current = {NoCell, NoCell, 0, 0};
    const uint64_t cellCount = Cells.GetSize();
    if (cellCount == 0) return false;
    if (Rows.GetSize() != 0) return true;
    const uint64_t rowCount = uint64_t(int64_t(MaxY) - MinY + 1);
    if (!Sorted.Resize(cellCount) || !Rows.Resize(rowCount))
    {
        // With both arrays emptied, RenderRow draws nothing and a later call tries again.
        Sorted.Reset();
        Rows.Reset();
        return false;
    }
    PreparedMinX = MinX;
    PreparedMinY = MinY;
    // Start first counts the cells of a row and then becomes their offset into Sorted: counts 2,
    // 0, 3 give 0, 2, 2. Count later serves as the fill cursor.
    Cells.ForEach([&](Cell& c) { ++Rows[uint64_t(c.Y - MinY)].Start; });
    uint32_t sum = 0;
    for (uint64_t r = 0; r < rowCount; ++r)
    {
        const uint32_t n = Rows[r].Start;
        Rows[r].Start = sum;
        sum += n;
    }
    Cells.ForEach(
        [&](Cell& c)
        {
            RowEntry& row = Rows[uint64_t(c.Y - MinY)];
            Sorted[row.Start + row.Count] = &c;
            ++row.Count;
        });
    for (uint64_t r = 0; r < rowCount; ++r)
        if (Rows[r].Count > 1) SortCellsByX(Sorted.GetData() + Rows[r].Start, Rows[r].Count);
    return true;
}

void Rasterizer::RenderRow(unsigned row, uint8_t* out, unsigned bytesPerPixel, unsigned table) const
{
    if (row >= Rows.GetSize()) return;
    const RowEntry& entry = Rows[row];
    const uint8_t* gamma = Gamma[table & 1].Values;
    Cell* const* cell = Sorted.GetData() + entry.Start;
    Cell* const* const end = cell + entry.Count;
    const unsigned b = bytesPerPixel;
    int64_t cover = 0;
    while (cell < end)
    {
        int32_t x = (*cell)->X;
        int64_t area = 0;
        do
        {
            cover += (*cell)->Cover;
            area += (*cell)->Area;
            ++cell;
        } while (cell < end && (*cell)->X == x);
        // With area 0 the pixel's coverage equals the plain cover, so x stays put and the run
        // below paints this pixel too.
        if (area != 0)
        {
            // cover * 512 is twice the full-width area, so this is the part right of the line in
            // 1/256: cover 256 and area 49152 give 81920 >> 9 = 160. A full pixel gives 256 and is
            // cut to 255; dropping the sign makes the winding direction irrelevant.
            int64_t a = (cover * 512 - area) >> 9;
            if (a < 0) a = -a;
            if (a > 255) a = 255;
            std::memset(out + uint64_t(x - PreparedMinX) * b, gamma[a], b);
            ++x;
        }
        if (cell >= end) break;
        const int32_t nx = (*cell)->X;
        if (nx > x)
        {
            // No cell adds anything between x and nx, so these pixels share one value. A zero run
            // is skipped and leaves the caller's bytes alone.
            int64_t a = cover < 0 ? -cover : cover;
            if (a > 255) a = 255;
            const uint8_t v = gamma[a];
            if (v != 0) std::memset(out + uint64_t(x - PreparedMinX) * b, v, uint64_t(nx - x) * b);
        }
    }
}

} // namespace Lodestone::Render
