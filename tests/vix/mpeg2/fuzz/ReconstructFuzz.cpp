// Reconstruction of arbitrary macroblocks: picture kind, structure, motion type, directions,
// weights, vectors, field selects and coded blocks from the input, on 4:2:0 frames of 3 x 3
// macroblocks with guard bands that must stay untouched (the prediction's clamps keep every read
// inside the coded frame plus the one line and sample the frame contract allows).
#include "tests/vix/support/GuardedPlanes.h"
#include "vix/kernels/MpvPixel.h"
#include "vix/mpeg2/M2vContext.h"

#include <cstdint>
#include <cstring>
#include <memory>

namespace
{
class Input
{
public:
    Input(const uint8_t* p, size_t n) : p_(p), n_(n) {}
    int32_t take(int32_t lo, int32_t hi) // lo..hi
    {
        uint32_t v = 0;
        for (int i = 0; i < 2 && n_ > 0; ++i, --n_)
            v |= uint32_t(*p_++) << (8 * i);
        return lo + int32_t(v % uint32_t(hi - lo + 1));
    }

private:
    const uint8_t* p_;
    size_t n_;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size)
{
    static const bool started = [] {
        std::vector<uint8_t> area(2 * 8192 + 128);
        M2V_Init(0, area.data(), int32_t(area.size())); // the tables only
        return true;
    }();
    (void)started;
    Input in(input, size);
    static vixtest::GuardedPlanes planes[3];
    for (auto& p : planes)
        if (!p.desc.y) p.make(3, 3, false);
    auto c = std::make_unique<M2vContext>();
    c->reducedMode = in.take(0, 3) == 0;
    c->pictureCodingType = in.take(1, 3);
    c->pictureStructure = in.take(1, 3);
    c->horizontalSize = in.take(33, 48);
    c->verticalSize = in.take(33, 48);
    c->mbWidth = 3;
    c->mbHeight = c->pictureStructure == M2V_FRAME_PICTURE ? 3 : 1;
    c->topFieldFirst = in.take(0, 1);
    c->secondField = in.take(0, 1);
    c->currentSet = planes[0].desc;
    c->forwardRefSet = planes[1].desc;
    c->backwardRefSet = planes[2].desc;
    M2V_SelectPredictor(c.get());
    M2V_SetupPictureReconstruction(c.get());
    for (int32_t i = 0; i < 6; ++i)
        for (int32_t k = 0; k < 64; ++k)
            c->blockBuffers[i][k] = int16_t(in.take(-300, 300));
    for (int mb = 0; mb < 4; ++mb)
    {
        c->mbAddress = in.take(0, c->mbWidth * c->mbHeight - 1);
        c->macroblockType = in.take(0, 0x7F);
        c->motionType = in.take(0, 5);
        c->weightIndex = in.take(0, 8);
        c->dctType = in.take(0, 1);
        c->codedBlockPattern = in.take(0, 63);
        for (auto& r : c->PMV)
            for (auto& s : r)
                for (auto& t : s)
                    t = in.take(-200, 200);
        for (auto& r : c->fieldSelect)
            for (auto& s : r)
                s = in.take(0, 1);
        c->dualPrimeDelta[0] = in.take(-1, 1), c->dualPrimeDelta[1] = in.take(-1, 1);
        if (in.take(0, 3) == 0)
            M2V_ReconstructSkipped(c.get(), c->mbAddress - in.take(1, 3));
        else
            M2V_ReconstructMacroblock(c.get());
    }
    for (const auto& p : planes)
        if (!p.guardsIntact()) __builtin_trap();
    return 0;
}
