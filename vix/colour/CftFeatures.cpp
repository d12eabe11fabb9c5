/*
 * Answers which instruction sets the converters may use, from lazily filled flags and a
 * process-wide override mask. Each query reads its flag, asks once if it is still -1, then applies
 * the mask. The atomics guard only their own values and order no other memory.
 */
#include "vix/colour/CftFeatures.h"

#include <atomic>

namespace
{

std::atomic<int32_t> sse2Flag{-1};
std::atomic<int32_t> sseFlag{-1};
std::atomic<int32_t> mmxFlag{-1};
std::atomic<int32_t> avx2Flag{-1};
std::atomic<uint32_t> featuresOff{0};

constexpr int32_t architectureHasSse()
{
#if defined(__x86_64__)
    return 1;
#else
    return 0;
#endif
}

int32_t processorHasAvx2()
{
#if defined(__x86_64__)
    return __builtin_cpu_supports("avx2") ? 1 : 0;
#else
    return 0;
#endif
}

int32_t query(std::atomic<int32_t>& flag, uint32_t feature, int32_t (*ask)() = architectureHasSse)
{
    int32_t value = flag.load(std::memory_order_relaxed);
    if (value == -1)
    {
        value = ask();
        flag.store(value, std::memory_order_relaxed);
    }
    // Applied after the flag is stored, so the cache keeps the real answer and clearing the mask
    // brings it back.
    if (featuresOff.load(std::memory_order_relaxed) & feature) return 0;
    return value;
}

} // namespace

int32_t CFT_IsSse2Available() { return query(sse2Flag, CftFeature_Sse2); }
int32_t CFT_IsSseAvailable() { return query(sseFlag, CftFeature_Sse); }
int32_t CFT_IsMmxAvailable() { return query(mmxFlag, CftFeature_Mmx); }
int32_t cft_IsAvx2Available() { return query(avx2Flag, CftFeature_Avx2, processorHasAvx2); }
int32_t CFT_CheckCpu() { return architectureHasSse(); }

void cft_SetFeaturesOffForTest(uint32_t features) { featuresOff.store(features, std::memory_order_relaxed); }
uint32_t cft_FeaturesOffForTest() { return featuresOff.load(std::memory_order_relaxed); }
