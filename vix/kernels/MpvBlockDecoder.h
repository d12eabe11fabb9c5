#pragma once
// The routine type of the MPEG-1 block coefficient decoders and their sets. A member reads one coded
// block through the context's bit cache into the block record's coefficient block and returns 0 when
// only position 0 can be non-zero, p for a single coefficient at position p, else -(last position).
#include <array>
#include <cstdint>

struct MpvDecodeContext;
struct MpvBlockState;

using MpvBlockDecoder = int32_t (*)(MpvDecodeContext* context, MpvBlockState* block);
// Members in order: intra with 8-bit DC precision, intra with 11-bit DC precision, non-intra.
using MpvBlockDecoderSet = std::array<MpvBlockDecoder, 3>;

// 16-bit coefficients in natural order.
extern const MpvBlockDecoderSet MPVBLK_SetS16;
// Prescaled floats in the column-quad layout of the float transform.
extern const MpvBlockDecoderSet MPVBLK_SetF32;

int32_t MPVBLK_DecIntraS16(MpvDecodeContext* context, MpvBlockState* block);
int32_t MPVBLK_DecIntraDc11S16(MpvDecodeContext* context, MpvBlockState* block);
int32_t MPVBLK_DecInterS16(MpvDecodeContext* context, MpvBlockState* block);
int32_t MPVBLK_DecIntraF32(MpvDecodeContext* context, MpvBlockState* block);
int32_t MPVBLK_DecIntraDc11F32(MpvDecodeContext* context, MpvBlockState* block);
int32_t MPVBLK_DecInterF32(MpvDecodeContext* context, MpvBlockState* block);
