#pragma once
// Sample-level routines at the end of macroblock reconstruction, shared by both MPEG paths: block
// stores (intra: the residual is the picture; non-intra: added to the prediction in place) and the
// sixteen motion-compensated predictions (full and half-sample, 8 and 16 wide, stored or averaged
// into a first prediction). They are reached through two library-wide tables that the installers
// fill; the routines check nothing and keep no state, so slice workers call them concurrently on
// disjoint destinations.
#include <cstdint>

struct MpvBlockStoreEntry
{
    const int16_t* coefficients; // 64 residuals, row-major, 16-byte aligned; null ends a list
    uint8_t* destination;        // top-left sample of the 8x8 area
    int32_t pitch;               // bytes between its rows
};

// Takes a list of at least one entry followed by a terminator.
using MpvBlockStoreFunc = void (*)(const MpvBlockStoreEntry* list);
// (source, destination, partner offset, row step, rows): the partner offset reaches the row that the
// vertical interpolation pairs a source row with; the row step advances source and destination.
using MpvPredictFunc = void (*)(const uint8_t* source, uint8_t* destination, int32_t partnerOffset,
                                int32_t rowStep, int32_t rows);

// Index 0 intra (put), 1 non-intra (add). Null until installed.
extern MpvBlockStoreFunc mpvBlockStoreFuncs[2];
// Index: bit 0 vertical half sample, bit 1 horizontal half sample, bit 2 16 wide, bit 3 average.
extern MpvPredictFunc mpvPredictFuncs[16];

// Install the tables: the plain routines, then the SSE2 ones when the processor has them.
void mpvInitBlockStoreFuncs();
void mpvInitPredictFuncs();

// The plain routines, in table order.
void MPVREC_PutBlocks(const MpvBlockStoreEntry* list);
void MPVREC_AddBlocks(const MpvBlockStoreEntry* list);
void MPVMC_Copy8(const uint8_t* source, uint8_t* destination, int32_t partnerOffset, int32_t rowStep,
                 int32_t rows);
void MPVMC_HalfV8(const uint8_t* source, uint8_t* destination, int32_t partnerOffset, int32_t rowStep,
                  int32_t rows);
void MPVMC_HalfH8(const uint8_t* source, uint8_t* destination, int32_t partnerOffset, int32_t rowStep,
                  int32_t rows);
void MPVMC_HalfHV8(const uint8_t* source, uint8_t* destination, int32_t partnerOffset, int32_t rowStep,
                   int32_t rows);
void MPVMC_Copy16(const uint8_t* source, uint8_t* destination, int32_t partnerOffset, int32_t rowStep,
                  int32_t rows);
void MPVMC_HalfV16(const uint8_t* source, uint8_t* destination, int32_t partnerOffset, int32_t rowStep,
                   int32_t rows);
void MPVMC_HalfH16(const uint8_t* source, uint8_t* destination, int32_t partnerOffset, int32_t rowStep,
                   int32_t rows);
void MPVMC_HalfHV16(const uint8_t* source, uint8_t* destination, int32_t partnerOffset, int32_t rowStep,
                    int32_t rows);
void MPVMC_AvgCopy8(const uint8_t* source, uint8_t* destination, int32_t partnerOffset, int32_t rowStep,
                    int32_t rows);
void MPVMC_AvgHalfV8(const uint8_t* source, uint8_t* destination, int32_t partnerOffset, int32_t rowStep,
                     int32_t rows);
void MPVMC_AvgHalfH8(const uint8_t* source, uint8_t* destination, int32_t partnerOffset, int32_t rowStep,
                     int32_t rows);
void MPVMC_AvgHalfHV8(const uint8_t* source, uint8_t* destination, int32_t partnerOffset, int32_t rowStep,
                      int32_t rows);
void MPVMC_AvgCopy16(const uint8_t* source, uint8_t* destination, int32_t partnerOffset, int32_t rowStep,
                     int32_t rows);
void MPVMC_AvgHalfV16(const uint8_t* source, uint8_t* destination, int32_t partnerOffset, int32_t rowStep,
                      int32_t rows);
void MPVMC_AvgHalfH16(const uint8_t* source, uint8_t* destination, int32_t partnerOffset, int32_t rowStep,
                      int32_t rows);
void MPVMC_AvgHalfHV16(const uint8_t* source, uint8_t* destination, int32_t partnerOffset, int32_t rowStep,
                       int32_t rows);

// The two variants of both tables, for tests and benchmarks (the SIMD tables hold the plain routines
// where the build has no vector ones).
extern const MpvBlockStoreFunc mpvPlainBlockStoreFuncs[2];
extern const MpvBlockStoreFunc mpvSimdBlockStoreFuncs[2];
extern const MpvPredictFunc mpvPlainPredictFuncs[16];
extern const MpvPredictFunc mpvSimdPredictFuncs[16];
