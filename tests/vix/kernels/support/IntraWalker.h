/*
 * Turns an MPEG-1 video stream of intra pictures into planar images, so that the kernels run on
 * whole coded pictures. walk() splits the stream at its start codes and dispatches each unit: a
 * sequence header sets the size and matrix, a picture header appends a blank picture, and a slice
 * decodes macroblocks into the newest picture. Each macroblock goes through block decoding,
 * transform and store in that order. The context in holder_ carries the bit position, matrix and
 * DC predictors between these steps, and the first text put in WalkResult::problem ends the walk.
 */
#pragma once
// A minimal MPEG-1 intra-picture decoder around the real kernels: it reads the sequence header (size,
// loaded matrices), picture headers (I pictures only), slice headers, macroblock address increments
// and intra macroblock types with their quantiser, and hands every block to the context's block
// decoder, the transform stage of the output kind and the block store.
#include "tests/vix/kernels/support/KernelSetup.h"
#include "vix/kernels/MpvPixel.h"

#include <cstring>
#include <string>
#include <vector>

namespace vixtest
{

struct DecodedPicture
{
    // The size as coded, not rounded. For width 350 the planes are 22 macroblocks wide, so the
    // pitches are 352 and 176, not 350 and 175.
    int width = 0, height = 0;
    std::vector<uint8_t> y, cb, cr; // pitches width and width / 2 (sizes rounded up to macroblocks)
};

struct WalkResult
{
    // One entry per picture header, in stream order, including the header that stopped the walk
    // because it wasn't intra.
    std::vector<DecodedPicture> pictures;
    int errorFlags = 0; // macroblocks after which the context's errorFlag was set
    int macroblocks = 0;
    int escapeBlocks = 0; // blocks whose last table-driven code was an escape
    std::string problem;  // empty when the stream was walked to its end
};

class IntraWalker
{
public:
    // Kind 2 runs the 16-bit coefficient path, any other value the float path; the holder is built
    // for the same kind, so the two must agree.
    explicit IntraWalker(int kind) : kind_(kind), holder_(kind) {}

    WalkResult walk(const std::vector<uint8_t>& stream)
    {
        WalkResult r;
        std::vector<size_t> codes;
        // The bound leaves room for the byte after the 00 00 01 prefix, which tells the kind of
        // unit.
        for (size_t i = 0; i + 3 < stream.size(); ++i)
            if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) codes.push_back(i);
        for (size_t n = 0; n < codes.size() && r.problem.empty(); ++n)
        {
            const uint8_t code = stream[codes[n] + 3];
            const uint8_t* body = stream.data() + codes[n] + 4;
            const size_t end = n + 1 < codes.size() ? codes[n + 1] : stream.size();
            const size_t size = end - (codes[n] + 4);
            if (code == 0xB3)
                sequenceHeader(body, size, r);
            else if (code == 0x00)
            {
                MpvBitCache c;
                // Ten bits of temporal reference come before the three-bit coding type, where 1
                // means an intra picture.
                c.start(body, size);
                c.skip(10);
                if (c.read(3) != 1) r.problem = "not an intra picture";
                r.pictures.push_back(blankPicture());
            }
            else if (code >= 0x01 && code <= 0xAF && !r.pictures.empty())
                slice(code, body, size, r);
        }
        return r;
    }

private:
    // Uses the size of the last sequence header. Chroma has half the luma size in both directions,
    // and macroblocks that no slice codes stay 0.
    DecodedPicture blankPicture() const
    {
        DecodedPicture p;
        p.width = width_;
        p.height = height_;
        p.y.assign(size_t(mbWidth_ * 16) * mbHeight_ * 16, 0);
        p.cb.assign(size_t(mbWidth_ * 8) * mbHeight_ * 8, 0);
        p.cr = p.cb;
        return p;
    }

    void sequenceHeader(const uint8_t* body, size_t size, WalkResult& r)
    {
        MpvBitCache c;
        c.start(body, size);
        width_ = int(c.read(12));
        height_ = int(c.read(12));
        // The widths of the fields between the size and the intra matrix flag: aspect ratio,
        // picture rate, bit rate, marker, buffer size and constrained flag.
        c.skip(4 + 4 + 18 + 1 + 10 + 1);
        mbWidth_ = (width_ + 15) / 16;
        mbHeight_ = (height_ + 15) / 16;
        MpvDecodeContext& ctx = *holder_.context;
        const int8_t* scan = holder_.tables.scan;
        // The default goes in first at every sequence header, so a matrix loaded by an earlier
        // header doesn't outlive it.
        std::memcpy(ctx.intraQuantMatrix, holder_.tables.intraMatrix, 64);
        if (c.read(1))
            for (int i = 0; i < 64; ++i)
                ctx.intraQuantMatrix[uint8_t(scan[i])] = uint8_t(c.read(8));
        if (width_ <= 0 || height_ <= 0) r.problem = "bad sequence header";
    }

    // macroblock_address_increment: 1 to 33 as (code, length, value).
    static int addressIncrement(MpvBitCache& c)
    {
        struct Row
        {
            uint32_t code;
            int length, value;
        };
        static const Row rows[] = {{0b1, 1, 1},
                                   {0b011, 3, 2},
                                   {0b010, 3, 3},
                                   {0b0011, 4, 4},
                                   {0b0010, 4, 5},
                                   {0b00011, 5, 6},
                                   {0b00010, 5, 7},
                                   {0b0000111, 7, 8},
                                   {0b0000110, 7, 9},
                                   {0b00001011, 8, 10},
                                   {0b00001010, 8, 11},
                                   {0b00001001, 8, 12},
                                   {0b00001000, 8, 13},
                                   {0b00000111, 8, 14},
                                   {0b00000110, 8, 15},
                                   {0b0000010111, 10, 16},
                                   {0b0000010110, 10, 17},
                                   {0b0000010101, 10, 18},
                                   {0b0000010100, 10, 19},
                                   {0b0000010011, 10, 20},
                                   {0b0000010010, 10, 21},
                                   {0b00000100011, 11, 22},
                                   {0b00000100010, 11, 23},
                                   {0b00000100001, 11, 24},
                                   {0b00000100000, 11, 25},
                                   {0b00000011111, 11, 26},
                                   {0b00000011110, 11, 27},
                                   {0b00000011101, 11, 28},
                                   {0b00000011100, 11, 29},
                                   {0b00000011011, 11, 30},
                                   {0b00000011010, 11, 31},
                                   {0b00000011001, 11, 32},
                                   {0b00000011000, 11, 33}};
        // Collects 33 for each escape; stuffing adds nothing. An escape followed by 011 gives 33 +
        // 2 = 35.
        int increment = 0;
        for (;;)
        {
            uint32_t ahead = c.peek(11);
            if (ahead == 0b00000001111) // stuffing
                c.skip(11);
            else if (ahead == 0b00000001000) // escape
            {
                increment += 33;
                c.skip(11);
            }
            else
                break;
        }
        // No code is the beginning of another, so the order of the rows doesn't matter. With
        // 0000111 ahead, the 11 peeked bits shifted right by 4 equal the row of length 7, value 8.
        for (const Row& row : rows)
            if ((c.peek(11) >> (11 - row.length)) == row.code)
            {
                c.skip(row.length);
                return increment + row.value;
            }
        // Reached for bits that match no row, such as eleven zeros; slice() then ends the walk.
        return -1;
    }

    void slice(uint8_t row, const uint8_t* body, size_t size, WalkResult& r)
    {
        MpvDecodeContext& ctx = *holder_.context;
        MpvBitCache& c = ctx.bitCache;
        c.start(body, size);
        int32_t quant = int32_t(c.read(5));
        // Each 1 bit announces one byte of extra slice information; the 0 bit that ends the list
        // is consumed too.
        while (c.read(1))
            c.skip(8);
        // One before the first macroblock of the row, because increments count from the previous
        // address. With 22 macroblocks per row, slice code 3 starts at 43, and an increment of 1
        // gives 44.
        int address = (row - 1) * mbWidth_ - 1;
        resetPredictors();
        for (bool first = true;; first = false)
        {
            int increment = addressIncrement(c);
            if (increment < 0)
            {
                r.problem = "bad address increment";
                return;
            }
            // A gap between macroblocks breaks the DC prediction. The first increment only places
            // the slice, and the predictors have just been reset.
            if (increment > 1 && !first) resetPredictors();
            address += increment;
            // Must come before macroblock(), which turns the address into plane pointers without a
            // check. Without a sequence header the picture has no macroblocks, so every address is
            // refused here.
            if (address >= mbWidth_ * mbHeight_)
            {
                r.problem = "address beyond the picture";
                return;
            }
            // Type code 1 is plain intra and 01 is intra with a new quantiser, which then holds
            // for the rest of the slice.
            if (c.read(1) == 0)
            {
                if (c.read(1) != 1)
                {
                    r.problem = "not an intra macroblock";
                    return;
                }
                quant = int32_t(c.read(5));
            }
            macroblock(address, quant, r);
            // No macroblock can begin with 23 zero bits, as no address code matches them, so they
            // mark the end of the slice.
            if (c.peek(23) == 0 || c.bitsLeft() <= 0) return;
        }
    }

    void resetPredictors()
    {
        // 1024 is the DC of a flat block of 128, mid grey, since DC is eight times the sample
        // value.
        for (int32_t& p : holder_.context->dcPredictors)
            p = 1024;
    }

    void macroblock(int address, int32_t quant, WalkResult& r)
    {
        MpvDecodeContext& ctx = *holder_.context;
        MpvBlockState& b = ctx.blockState;
        b.quantScale = quant;
        b.quantMatrix = ctx.intraQuantMatrix;
        int32_t results[6];
        // The block decoder leaves uncoded positions as they are, so coefficients of the previous
        // macroblock would otherwise leak into this one.
        if (kind_ == 2)
            std::memset(ctx.coefBlocksS16, 0, sizeof ctx.coefBlocksS16);
        else
            std::memset(ctx.coefBlocksF32, 0, sizeof ctx.coefBlocksF32);
        for (int i = 0; i < 6; ++i)
        {
            b.dcSizeTable = i < 4 ? ctx.dcSizeTableLuma : ctx.dcSizeTableChroma;
            // The four luma blocks share predictor 0 and update it in turn; block 4 takes 1 and
            // block 5 takes 2.
            b.dcPredictor = &ctx.dcPredictors[i < 4 ? 0 : i - 3];
            b.coefBlock = kind_ == 2 ? static_cast<void*>(ctx.coefBlocksS16[i]) : ctx.coefBlocksF32[i];
            // Cleared so that a length left by the previous block can't be counted as an escape
            // here.
            b.codeLength = 0;
            results[i] = ctx.intraBlockDecoder(&ctx, &b);
            // An escape has 6 bits of code, 6 of run and 8 of level, 20 in all, or 28 with a
            // second level byte.
            r.escapeBlocks += b.codeLength == 20 || b.codeLength == 28;
            ctx.f32Job.blockFlags[i] = int8_t(results[i] & 0xFF);
        }
        // Both paths have to leave their samples in out_, where the store list reads them. The
        // float call receives only the job, so the context is pointed there beforehand.
        for (int i = 0; i < 6; ++i)
            ctx.outBlocks[i] = out_[i];
        if (kind_ == 2)
            for (int i = 0; i < 6; ++i)
                DCT_IdctS16Block(ctx.coefBlocksS16[i], out_[i], results[i]);
        else
            DCT_IdctF32All(&ctx.f32Job);
        ++r.macroblocks;
        // Cleared after counting, so that one damaged macroblock counts once; its samples are
        // still stored and the walk goes on.
        if (ctx.errorFlag)
        {
            ++r.errorFlags;
            ctx.errorFlag = 0;
        }

        DecodedPicture& p = r.pictures.back();
        const int mbx = address % mbWidth_, mby = address / mbWidth_;
        const int32_t lumaPitch = mbWidth_ * 16, chromaPitch = mbWidth_ * 8;
        MpvBlockStoreEntry list[7];
        // i >> 1 picks the lower pair and i & 1 the right one. For address 46 at 22 macroblocks
        // per row, mbx and mby are 2, and block 3 starts at 40 * 352 + 40 = 14120.
        for (int i = 0; i < 4; ++i)
            list[i] = {out_[i],
                       p.y.data() + size_t(mby * 16 + 8 * (i >> 1)) * lumaPitch + mbx * 16 + 8 * (i & 1),
                       lumaPitch};
        list[4] = {out_[4], p.cb.data() + size_t(mby * 8) * chromaPitch + mbx * 8, chromaPitch};
        list[5] = {out_[5], p.cr.data() + size_t(mby * 8) * chromaPitch + mbx * 8, chromaPitch};
        // The store gets no count, so this null entry ends the list.
        list[6] = {nullptr, nullptr, 0};
        mpvBlockStoreFuncs[0](list);
    }

    int kind_;
    ContextHolder holder_;
    // Kept between walks: a later stream without a sequence header would be read with the earlier
    // size and matrix.
    int width_ = 0, height_ = 0, mbWidth_ = 0, mbHeight_ = 0;
    // Scratch for one macroblock, in block order: four luma, Cb, Cr. It is overwritten by the next
    // one, so the store must run first.
    alignas(16) int16_t out_[6][64] = {};
};

} // namespace vixtest
