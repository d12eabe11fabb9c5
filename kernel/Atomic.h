#pragma once
// Full-barrier atomics on which thread-safe reference counts and thread flag sets rest.
#include "port/sys/Atomic.h"

#include <cstdint>

namespace Lodestone::AtomicOps
{

// Replaces *p with newValue when it equals expected; true when replaced.
inline bool CompareAndSet(volatile int32_t* p, int32_t expected, int32_t newValue)
{
    return port::sys::compareAndSet32(p, expected, newValue);
}
inline bool CompareAndSet(volatile uint32_t* p, uint32_t expected, uint32_t newValue)
{
    return port::sys::compareAndSet32(reinterpret_cast<volatile int32_t*>(p), int32_t(expected), int32_t(newValue));
}

// Adds delta; returns the value before the addition.
inline int32_t ExchangeAdd(volatile int32_t* p, int32_t delta) { return port::sys::exchangeAdd32(p, delta); }

// Reads with acquire ordering, so a count read beside other threads' updates is a real read.
inline int32_t Load(const volatile int32_t* p) { return port::sys::load32(p); }

// Stores value; returns the previous one.
inline int64_t Exchange(volatile int64_t* p, int64_t value) { return port::sys::exchange64(p, value); }

} // namespace Lodestone::AtomicOps
