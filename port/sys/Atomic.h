#pragma once
// Full-barrier atomic operations on plain integers (sequentially consistent).
#include <cstdint>

namespace port::sys
{

inline bool compareAndSet32(volatile int32_t* p, int32_t expected, int32_t desired)
{
    return __atomic_compare_exchange_n(const_cast<int32_t*>(p), &expected, desired, false, __ATOMIC_SEQ_CST,
                                       __ATOMIC_SEQ_CST);
}

inline int32_t exchangeAdd32(volatile int32_t* p, int32_t delta)
{
    return __atomic_fetch_add(const_cast<int32_t*>(p), delta, __ATOMIC_SEQ_CST);
}

inline int64_t exchange64(volatile int64_t* p, int64_t value)
{
    return __atomic_exchange_n(const_cast<int64_t*>(p), value, __ATOMIC_SEQ_CST);
}

inline int32_t load32(const volatile int32_t* p) { return __atomic_load_n(const_cast<int32_t*>(p), __ATOMIC_ACQUIRE); }

} // namespace port::sys
