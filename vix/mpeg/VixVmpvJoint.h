#pragma once
// The adapter's own moves on its joints (input and pool), shared by its two source files.
#include "vix/mpeg/VixVmpv.h"

namespace vixvmpv_detail
{

inline constexpr uint32_t recordSize = sizeof(VixVmpvPoolRecord);

inline VixSj* sj(VixSjUni* uni)
{
    return uni ? &uni->Base : nullptr;
}

inline bool isEmpty(VixSjChunk c)
{
    return !c.data || c.size == 0;
}

inline VixSjChunk take(VixSjUni* joint, int32_t line)
{
    VixSjChunk c{nullptr, 0};
    vixSj_GetChunk(sj(joint), line, VIXSJ_NO_LIMIT, &c);
    return c;
}

inline void put(VixSjUni* joint, int32_t line, VixSjChunk c)
{
    if (!isEmpty(c)) vixSj_PutChunk(sj(joint), line, c);
}

// The two pieces back at the head of a line, in their order.
inline void unget(VixSjUni* joint, int32_t line, VixSjChunk p, VixSjChunk q)
{
    if (!isEmpty(q)) vixSj_UngetChunk(sj(joint), line, q);
    if (!isEmpty(p)) vixSj_UngetChunk(sj(joint), line, p);
}

// Frames on a pool line.
inline int32_t poolCount(VixVmpv* h, int32_t line)
{
    return int32_t(vixSj_GetTotalSize(sj(h->PoolSj), line) / recordSize);
}

inline VixVmpvPoolRecord* recordOf(VixSjChunk c)
{
    return reinterpret_cast<VixVmpvPoolRecord*>(c.data);
}

} // namespace vixvmpv_detail
