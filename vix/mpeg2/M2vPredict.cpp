// Motion-compensated prediction of one macroblock: the frame, field, dual-prime and 16x8 modes of
// frame and field pictures, forward, backward and averaged, at full and at one-eighth size. Vectors
// are kept inside the coded frame; every correction counts as a prediction error.
#include "vix/kernels/MpvPixel.h"
#include "vix/mpeg2/M2vContext.h"
#include "vix/mpeg2/M2vVlc.h"

#include <cassert>
#include <cstring>

namespace
{
// The vector range that keeps a w x h prediction at (x, y) inside the coded frame. The vertical
// bound is the coded height (macroblock rows), which exceeds the display height rounded to 16 in
// interlaced sequences (1280x720 codes 736 lines).
struct VectorBounds
{
    int32_t left, right, top, bottom;
};
VectorBounds vectorBounds(const M2vContext* c, int32_t lineShift, int32_t rowShift, int32_t w, int32_t h,
                          int32_t x, int32_t y)
{
    const int32_t frameLines = c->mbHeight * (c->pictureStructure == M2V_FRAME_PICTURE ? 16 : 32);
    return {-2 * x, ((c->horizontalSize + 15) & ~15) * 2 - 2 * w - 2 * x, -2 * y,
            ((frameLines * 2 - ((2 * h) << rowShift)) >> lineShift) - 2 * y};
}

// Keeps (mx, my) inside the coded frame, counting each clamp as a prediction error.
void clampVector(M2vContext* c, int32_t lineShift, int32_t rowShift, int32_t w, int32_t h, int32_t x,
                 int32_t y, int32_t* mx, int32_t* my)
{
    const VectorBounds b = vectorBounds(c, lineShift, rowShift, w, h, x, y);
    if (*mx < b.left)
        *mx = b.left, ++c->slicePredictionErrors;
    else if (*mx > b.right)
        *mx = b.right, ++c->slicePredictionErrors;
    if (*my < b.top)
        *my = b.top, ++c->slicePredictionErrors;
    else if (*my > b.bottom)
        *my = b.bottom, ++c->slicePredictionErrors;
}

using PlaneFunc = void (*)(const uint8_t*, uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                           int32_t, int32_t, int32_t);

// Luma, then Cb and Cr with halved geometry and chroma vectors (vector division by div).
template <PlaneFunc Plane>
void predictPlanes(M2vContext* c, const M2vYuvPointers* s, int32_t sourceField, const M2vYuvPointers* d,
                   int32_t destField, int32_t lineShift, int32_t rowShift, int32_t w, int32_t h, int32_t x,
                   int32_t y, int32_t mx, int32_t my, int32_t average)
{
    int32_t step = c->lumaPitch << rowShift, partner = c->lumaPitch << lineShift;
    Plane(s->y + (sourceField ? step >> 1 : 0), d->y + (destField ? step >> 1 : 0), partner, step, w, h, x, y,
          mx, my, average);
    step = c->cbPitch << rowShift, partner = c->cbPitch << lineShift;
    w >>= 1, h >>= 1, x >>= 1, y >>= 1;
    mx /= 2, my /= 2; // toward zero
    const int32_t so = sourceField ? step >> 1 : 0, dof = destField ? step >> 1 : 0;
    Plane(s->cb + so, d->cb + dof, partner, step, w, h, x, y, mx, my, average);
    Plane(s->cr + so, d->cr + dof, partner, step, w, h, x, y, mx, my, average);
}

int32_t reducedVector(int32_t v)
{
    return v >= 0 ? (v + 4) / 8 : -((4 - v) / 8);
}

int32_t half1(int32_t a)
{
    return (a + (a > 0 ? 1 : 0)) >> 1;
}
int32_t half3(int32_t a)
{
    return (3 * a + (a > 0 ? 1 : 0)) >> 1;
}
} // namespace

void M2V_SelectPredictor(M2vContext* c)
{
    c->predict = c->reducedMode ? M2V_PredictBlockReduced : M2V_PredictBlock;
}

void M2V_PredictPlane(const uint8_t* s, uint8_t* d, int32_t partner, int32_t step, int32_t w, int32_t h,
                      int32_t x, int32_t y, int32_t mx, int32_t my, int32_t average)
{
    const uint8_t* source = s + intptr_t(partner) * (y + (my >> 1)) + x + (mx >> 1);
    uint8_t* destination = d + intptr_t(partner) * y + x;
    const int32_t index = (my & 1) | (mx & 1) << 1 | ((w >> 2) & 4) | average << 3;
    assert(index >= 0 && index < 16);
    mpvPredictFuncs[index](source, destination, partner, step, h);
}

void M2V_PredictBlock(M2vContext* c, const M2vYuvPointers* source, int32_t sourceField,
                      const M2vYuvPointers* destination, int32_t destField, int32_t lineShift,
                      int32_t rowShift, int32_t w, int32_t h, int32_t x, int32_t y, int32_t mx, int32_t my,
                      int32_t average)
{
    clampVector(c, lineShift, rowShift, w, h, x, y, &mx, &my);
    predictPlanes<M2V_PredictPlane>(c, source, sourceField, destination, destField, lineShift, rowShift, w, h,
                                    x, y, mx, my, average & 1);
}

void M2V_PredictPlaneReduced(const uint8_t* s, uint8_t* d, int32_t partner, int32_t, int32_t w, int32_t h,
                             int32_t x, int32_t y, int32_t mx, int32_t my, int32_t average)
{
    const uint8_t* source = s + intptr_t(partner) * (y + (my >> 1)) + x + (mx >> 1);
    uint8_t* destination = d + intptr_t(partner) * y + x;
    // The chroma block of an 8-line prediction arrives with height 0: it is the macroblock's own
    // sample, nothing beside or below it.
    const bool kept = (w == 1 && h == 1) || (w == 2 && h == 1) || (w == 1 && h == 2);
    if (w == 0 || h == 0)
        w = h = 1;
    else if (!kept)
        w = h = 2;
    const bool oddX = mx & 1, oddY = my & 1;
    for (int32_t r = 0; r < h; ++r)
        for (int32_t col = 0; col < w; ++col)
        {
            const uint8_t* a = source + intptr_t(r) * partner + col;
            int32_t p;
            if (oddX && oddY)
                p = (a[0] + a[1] + a[partner] + a[partner + 1] + 2) >> 2;
            else if (oddX)
                p = (a[0] + a[1] + 1) >> 1;
            else if (oddY)
                p = (a[0] + a[partner] + 1) >> 1;
            else
                p = a[0];
            uint8_t& out = destination[intptr_t(r) * partner + col];
            out = uint8_t(average ? (p + out + 1) >> 1 : p);
        }
}

void M2V_PredictBlockReduced(M2vContext* c, const M2vYuvPointers* source, int32_t sourceField,
                             const M2vYuvPointers* destination, int32_t destField, int32_t lineShift,
                             int32_t rowShift, int32_t w, int32_t h, int32_t x, int32_t y, int32_t mx,
                             int32_t my, int32_t average)
{
    clampVector(c, lineShift, rowShift, w, h, x, y, &mx, &my);
    if (c->pictureStructure != M2V_FRAME_PICTURE || rowShift == 0)
        return predictPlanes<M2V_PredictPlaneReduced>(c, source, sourceField, destination, destField,
                                                      lineShift, rowShift, w / 8, h / 8, x / 8, y / 8,
                                                      reducedVector(mx), reducedVector(my), average & 1);
    // A frame picture's prediction by field (field, dual-prime, or a frame prediction split in two).
    // Luma keeps one reduced line per field; a macroblock's chroma is one sample for both fields, so
    // each field's chroma goes to that sample (the second averaged in), read at frame geometry: the
    // field lines' halving addressed the macroblock row above or below.
    const int32_t step = c->lumaPitch << rowShift, partner = c->lumaPitch << lineShift;
    M2V_PredictPlaneReduced(source->y + (sourceField ? step >> 1 : 0),
                            destination->y + (destField ? step >> 1 : 0), partner, step, w / 8, h / 8, x / 8,
                            y / 8, reducedVector(mx), reducedVector(my), average & 1);
    const int32_t frameY = y * (1 << lineShift), frameMy = my * (1 << lineShift);
    const int32_t cmx = reducedVector(mx) / 2, cmy = reducedVector(frameMy) / 2;
    const int32_t chromaAverage = destField ? 1 : average & 1;
    M2V_PredictPlaneReduced(source->cb, destination->cb, c->cbPitch, c->cbPitch, 0, 0, x / 16, frameY / 16,
                            cmx, cmy, chromaAverage);
    M2V_PredictPlaneReduced(source->cr, destination->cr, c->crPitch, c->crPitch, 0, 0, x / 16, frameY / 16,
                            cmx, cmy, chromaAverage);
}

namespace
{
// One plane of `count` macroblocks side by side, predicted from one vector: the routine of one
// macroblock over each in turn, or one copy per row across all of them where the vector is whole
// (the same bytes, with the rows read and written in long runs).
void predictRunPlane(const uint8_t* s, uint8_t* d, int32_t pitch, int32_t w, int32_t x, int32_t y,
                     int32_t count, int32_t mx, int32_t my, int32_t average)
{
    const uint8_t* source = s + intptr_t(pitch) * (y + (my >> 1)) + x + (mx >> 1);
    uint8_t* destination = d + intptr_t(pitch) * y + x;
    const int32_t index = (my & 1) | (mx & 1) << 1 | (w == 16 ? 4 : 0) | average << 3;
    const MpvPredictFunc f = mpvPredictFuncs[index];
    if ((index & 11) == 0 && (f == mpvSimdPredictFuncs[index] || f == mpvPlainPredictFuncs[index]))
    {
        for (int32_t r = 0; r < w; ++r)
            std::memcpy(destination + intptr_t(r) * pitch, source + intptr_t(r) * pitch,
                        size_t(w) * size_t(count));
        return;
    }
    for (int32_t i = 0; i < count; ++i)
        f(source + i * w, destination + i * w, pitch, pitch, w);
}

// Whether the frame prediction of a 16x16 macroblock at (x, y) reads inside the coded frame, so that
// M2V_PredictBlock would take the vector as it is.
bool frameVectorInside(const M2vContext* c, int32_t x, int32_t y, int32_t mx, int32_t my)
{
    const VectorBounds b = vectorBounds(c, 0, 0, 16, 16, x, y);
    return mx >= b.left && mx <= b.right && my >= b.top && my <= b.bottom;
}

void predictRun(M2vContext* c, const M2vYuvPointers* s, int32_t x, int32_t y, int32_t count, int32_t mx,
                int32_t my, int32_t average)
{
    const M2vYuvPointers& d = c->outputYuv;
    predictRunPlane(s->y, d.y, c->lumaPitch, 16, x, y, count, mx, my, average);
    mx /= 2, my /= 2; // toward zero, as for one macroblock
    predictRunPlane(s->cb, d.cb, c->cbPitch, 8, x / 2, y / 2, count, mx, my, average);
    predictRunPlane(s->cr, d.cr, c->cbPitch, 8, x / 2, y / 2, count, mx, my, average);
}
} // namespace

bool M2V_PredictSkippedRun(M2vContext* c, int32_t first, int32_t count)
{
    // The frame prediction of M2V_PredictMacroblock for a skipped macroblock of a frame picture, with
    // no weights; the references must be other frames than the one written, as the order differs.
    const int32_t type = c->macroblockType;
    if (c->pictureStructure != M2V_FRAME_PICTURE || c->predict != M2V_PredictBlock ||
        c->motionType != M2V_PRED_FRAME || c->weightIndex != 0 || (type & M2V_MB_INTRA) || c->mbWidth <= 0)
        return false;
    const bool forward = (type & M2V_MB_FORWARD) || c->pictureCodingType == 2;
    const bool backward = type & M2V_MB_BACKWARD;
    const int32_t x = first % c->mbWidth * 16, y = first / c->mbWidth * 16, last = x + 16 * (count - 1);
    if (count <= 0 || (first + count - 1) / c->mbWidth != first / c->mbWidth) return false;
    for (int s = 0; s < 2; ++s)
    {
        if (!(s == 0 ? forward : backward)) continue;
        const M2vYuvPointers& ref = s == 0 ? c->forwardYuv : c->backwardYuv;
        if (!ref.y || ref.y == c->outputYuv.y || ref.cb == c->outputYuv.cb || ref.cr == c->outputYuv.cr)
            return false;
        const int32_t mx = c->PMV[0][s][0], my = c->PMV[0][s][1];
        // The bounds tighten to the left for one side and to the right for the other.
        if (!frameVectorInside(c, x, y, mx, my) || !frameVectorInside(c, last, y, mx, my)) return false;
    }
    if (forward) predictRun(c, &c->forwardYuv, x, y, count, c->PMV[0][0][0], c->PMV[0][0][1], 0);
    if (backward)
        predictRun(c, &c->backwardYuv, x, y, count, c->PMV[0][1][0], c->PMV[0][1][1], forward ? 1 : 0);
    return true;
}

void M2V_DualPrimeVectors(M2vContext* c, int32_t out[4], const int32_t delta[2], int32_t h, int32_t v)
{
    if (c->pictureStructure == M2V_FRAME_PICTURE)
    {
        // Top from bottom with the first pair, bottom from top with the second.
        const bool tff = c->topFieldFirst != 0;
        out[0] = (tff ? half1(h) : half3(h)) + delta[0];
        out[1] = (tff ? half1(v) : half3(v)) + delta[1] - 1;
        out[2] = (tff ? half3(h) : half1(h)) + delta[0];
        out[3] = (tff ? half3(v) : half1(v)) + delta[1] + 1;
        return;
    }
    out[0] = half1(h) + delta[0];
    out[1] = half1(v) + delta[1] + (c->pictureStructure == M2V_TOP_FIELD ? -1 : 1);
}

namespace
{
// Asks for `count` rows of `width` bytes from address a on, `step` apart.
void prefetchRows(uintptr_t a, intptr_t step, int32_t count, int32_t width)
{
    // The row's last byte lies in the same line as its first, or in the next (the same for every
    // row: the pitches are multiples of 64).
    for (int32_t i = 0; i < count; ++i, a += uintptr_t(step))
    {
        __builtin_prefetch(reinterpret_cast<const void*>(a));
        __builtin_prefetch(reinterpret_cast<const void*>(a + uintptr_t(width - 1)));
    }
}
} // namespace

void M2V_PrefetchPrediction(const M2vContext* c)
{
    const int32_t type = c->macroblockType;
    const bool forward = (type & M2V_MB_FORWARD) || c->pictureCodingType == 2;
    const bool backward = type & M2V_MB_BACKWARD;
    if ((type & M2V_MB_INTRA) || (!forward && !backward) || c->reducedMode || c->mbWidth == 0) return;
    const intptr_t x = intptr_t(c->mbAddress % c->mbWidth) * 16, y = intptr_t(c->mbAddress / c->mbWidth) * 16;
    const bool frame = c->pictureStructure == M2V_FRAME_PICTURE;
    const intptr_t lumaStep = intptr_t(c->lumaPitch) << (frame ? 0 : 1);
    const intptr_t chromaStep = intptr_t(c->cbPitch) << (frame ? 0 : 1);
    for (int s = 0; s < 2; ++s)
    {
        if (!(s == 0 ? forward : backward)) continue;
        const M2vYuvPointers& ref = s == 0 ? c->forwardYuv : c->backwardYuv;
        // The first vector; the rows of a field vector of a frame picture lie among its frame rows.
        const intptr_t mx = c->PMV[0][s][0], my = c->PMV[0][s][1];
        const intptr_t field = frame ? 0 : c->fieldSelect[0][s];
        const intptr_t luma = field * c->lumaPitch + (y + (my >> 1)) * lumaStep + x + (mx >> 1);
        prefetchRows(reinterpret_cast<uintptr_t>(ref.y) + uintptr_t(luma), lumaStep, 17, 17);
        const intptr_t chroma =
            field * c->cbPitch + (y / 2 + ((my / 2) >> 1)) * chromaStep + x / 2 + ((mx / 2) >> 1);
        prefetchRows(reinterpret_cast<uintptr_t>(ref.cb) + uintptr_t(chroma), chromaStep, 9, 9);
        prefetchRows(reinterpret_cast<uintptr_t>(ref.cr) + uintptr_t(chroma), chromaStep, 9, 9);
    }
}

void M2V_PredictMacroblock(M2vContext* c, int32_t x, int32_t y)
{
    const auto& pmv = c->PMV;
    const int32_t type = c->macroblockType, motion = c->motionType;
    int32_t w0 = c->weightIndex % 3, w1 = c->weightIndex / 3;
    const M2vYuvPointers* out = &c->outputYuv;
    const M2vYuvPointers* fwd = &c->forwardYuv;
    const M2vYuvPointers* bwd = &c->backwardYuv;
    auto p = [&](const M2vYuvPointers* src, int32_t sf, int32_t df, int32_t ls, int32_t rs, int32_t h,
                 int32_t py, int32_t mx, int32_t my, int32_t avg)
    { c->predict(c, src, sf, out, df, ls, rs, 16, h, x, py, mx, my, avg); };
    const bool frame = c->pictureStructure == M2V_FRAME_PICTURE;
    const int32_t parity = c->pictureStructure == M2V_BOTTOM_FIELD ? 1 : 0;

    if ((type & M2V_MB_FORWARD) || c->pictureCodingType == 2)
    {
        const int32_t* f0 = pmv[0][0];
        const int32_t* f1 = pmv[1][0];
        const bool plain = motion == M2V_PRED_FRAME || !(type & M2V_MB_FORWARD);
        if (frame)
        {
            if (plain && w0 < 2 && w0 == w1)
                p(fwd, 0, 0, 0, 0, 16, y, f0[0], f0[1], w0);
            else if (plain)
            {
                if (w0 < 2) p(fwd, 0, 0, 0, 1, 8, y, f0[0], f0[1], w0);
                if (w1 < 2) p(fwd, 1, 1, 0, 1, 8, y, f0[0], f0[1], w1);
            }
            else if (motion == M2V_PRED_FIELD)
            {
                if (w0 < 2) p(fwd, c->fieldSelect[0][0], 0, 1, 1, 8, y >> 1, f0[0], f0[1] >> 1, w0);
                if (w1 < 2) p(fwd, c->fieldSelect[1][0], 1, 1, 1, 8, y >> 1, f1[0], f1[1] >> 1, w1);
            }
            else if (motion == M2V_PRED_DUAL_PRIME)
            {
                int32_t d[4];
                M2V_DualPrimeVectors(c, d, c->dualPrimeDelta, f0[0], f0[1] >> 1);
                if (w0 < 2)
                {
                    p(fwd, 0, 0, 1, 1, 8, y >> 1, f0[0], f0[1] >> 1, 0);
                    p(fwd, 1, 0, 1, 1, 8, y >> 1, d[0], d[1], 1);
                }
                if (w1 < 2)
                {
                    p(fwd, 1, 1, 1, 1, 8, y >> 1, f0[0], f0[1] >> 1, 0);
                    p(fwd, 0, 1, 1, 1, 8, y >> 1, d[2], d[3], 1);
                }
            }
            else
                ++c->slicePredictionErrors; // 16x8 exists in field pictures only
        }
        else
        {
            // The second field of a P frame may predict from the first field of its own frame.
            auto ref = [&](int32_t r) {
                return c->pictureCodingType == 2 && c->secondField && c->fieldSelect[r][0] != parity ? bwd
                                                                                                     : fwd;
            };
            if (plain || motion == M2V_PRED_FIELD)
            {
                if (w0 < 2) p(ref(0), c->fieldSelect[0][0], 0, 1, 1, 16, y, f0[0], f0[1], w0);
            }
            else if (motion == M2V_PRED_16X8)
            {
                if (w0 < 2)
                {
                    p(ref(0), c->fieldSelect[0][0], 0, 1, 1, 8, y, f0[0], f0[1], w0);
                    p(ref(1), c->fieldSelect[1][0], 0, 1, 1, 8, y + 8, f1[0], f1[1], w0);
                }
            }
            else if (motion == M2V_PRED_DUAL_PRIME)
            {
                int32_t d[4];
                M2V_DualPrimeVectors(c, d, c->dualPrimeDelta, f0[0], f0[1]);
                p(fwd, parity, 0, 1, 1, 16, y, f0[0], f0[1], 0);
                p(c->secondField ? bwd : fwd, 1 - parity, 0, 1, 1, 16, y, d[0], d[1], 1);
            }
            else
                ++c->slicePredictionErrors;
        }
        w0 = w1 = 1; // a backward prediction is averaged into the forward one
    }

    if (!(type & M2V_MB_BACKWARD)) return;
    const int32_t* b0 = pmv[0][1];
    const int32_t* b1 = pmv[1][1];
    if (frame)
    {
        if (motion == M2V_PRED_FRAME && w0 < 2 && w0 == w1)
            p(bwd, 0, 0, 0, 0, 16, y, b0[0], b0[1], w0);
        else if (motion == M2V_PRED_FRAME)
        {
            if (w0 < 2) p(bwd, 0, 0, 0, 1, 8, y, b0[0], b0[1], w0);
            if (w1 < 2) p(bwd, 1, 1, 0, 1, 8, y, b0[0], b0[1], w1);
        }
        else
        {
            if (w0 < 2) p(bwd, c->fieldSelect[0][1], 0, 1, 1, 8, y >> 1, b0[0], b0[1] >> 1, w0);
            if (w1 < 2) p(bwd, c->fieldSelect[1][1], 1, 1, 1, 8, y >> 1, b1[0], b1[1] >> 1, w1);
        }
    }
    else if (motion == M2V_PRED_FIELD)
    {
        // Weight 2 means no prediction here too: it would index past the routine table.
        if (w0 < 2) p(bwd, c->fieldSelect[0][1], 0, 1, 1, 16, y, b0[0], b0[1], w0);
    }
    else if (motion == M2V_PRED_16X8)
    {
        if (w0 < 2)
        {
            p(bwd, c->fieldSelect[0][1], 0, 1, 1, 8, y, b0[0], b0[1], w0);
            p(bwd, c->fieldSelect[1][1], 0, 1, 1, 8, y + 8, b1[0], b1[1], w0);
        }
    }
    else
        ++c->slicePredictionErrors;
}
