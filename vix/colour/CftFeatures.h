#pragma once
// Processor features the video library chooses its routines by. Each flag is -1 until its first
// query and then keeps the answer for the life of the process: 1 on x86-64, where MMX, SSE and SSE2
// belong to the architecture (nothing is probed), 0 elsewhere. Relaxed atomics: two first queries
// racing both store the same answer.
#include <cstdint>

int32_t CFT_IsSse2Available();
int32_t CFT_IsSseAvailable();
int32_t CFT_IsMmxAvailable();
// 1 on x86-64, 0 elsewhere; no flag changes.
int32_t CFT_CheckCpu();

// 1 where the processor and the system run 256-bit AVX2 code (asked of the processor once), 0
// elsewhere. Chooses optional bodies of some vector converters; their results are the same.
int32_t cft_IsAvx2Available();

// Test seam: features whose bit is set answer 0 from their next query on, whatever the processor
// has, so the plain routines run everywhere. Bits: see CftFeature. 0 lifts the override.
enum CftFeature : uint32_t
{
    CftFeature_Mmx = 1u << 0,
    CftFeature_Sse = 1u << 1,
    CftFeature_Sse2 = 1u << 2,
    CftFeature_Avx2 = 1u << 3,
};
void cft_SetFeaturesOffForTest(uint32_t features);
uint32_t cft_FeaturesOffForTest();
