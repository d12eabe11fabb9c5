// The four block decoders of the MPEG-2 path: the frame, output stage and dispatches of
// M2vBlockDecoder.h, instantiated per block kind and output.
#include "vix/mpeg2/M2vBlockDecoder.h"

using namespace m2v_block;

namespace
{
template <class Kind, class Output>
int32_t decodeBlocks(M2vContext* c)
{
    return Decoder<Kind, Output, CaseWalk>(c).run();
}
} // namespace

int32_t M2V_DecodeIntraBlocksFloat(M2vContext* c)
{
    return decodeBlocks<IntraKind, FloatOutput>(c);
}
int32_t M2V_DecodeNonIntraBlocksFloat(M2vContext* c)
{
    return decodeBlocks<NonIntraKind, FloatOutput>(c);
}
int32_t MPV_DecodeIntraBlocksS16(M2vContext* c)
{
    return decodeBlocks<IntraKind, S16Output>(c);
}
int32_t MPV_DecodeNonIntraBlocksS16(M2vContext* c)
{
    return decodeBlocks<NonIntraKind, S16Output>(c);
}
