/*
 * Carries a frame through the colour conversion: source and destination images are reduced to a
 * plane set and a target, and the planar converters step through both with cft_Row, one luma row
 * and its chosen chroma rows per output row. The plain RGB converters look pixels up in the global
 * planar tables without checking that they are filled, so the tables must be built first. The SSE
 * converters and their twins take a colour table from the caller instead, and the two-sample SSE
 * ones also need a scratch buffer.
 */
#pragma once
// Internal records, tables and converters of the colour-conversion module (tests reach them too).
#include "vix/colour/Cft.h"

#include <cstddef>
#include <cstdint>

struct CftPlaneSet
{
    const uint8_t* y;
    // Both chroma planes hold (H + 1) / 2 rows of (W + 1) / 2 samples and are read at the same row
    // numbers. The Int2smp converters blend two rows of one field: with H = 8, luma row 2 takes
    // chroma rows 0 and 2 at 5:3, so samples 100 and 60 give (500 + 180 + 4) >> 3 = 85.
    const uint8_t* cb;
    const uint8_t* cr;
    int32_t yPitch;
    int32_t cbPitch;
    int32_t crPitch;
    // Only the value 1 selects field mode, and among the planar converters only Argb8888Int2smp
    // and Argb8888Prg honour it. Output row k then comes from luma row 2k, for H / 2 rows: H = 5
    // writes two rows, from luma rows 0 and 2.
    int32_t fieldMode;
};

struct CftTarget
{
    uint8_t* data;
    int32_t width;
    // Height of the full source frame, even in field mode, because the chroma row choice depends
    // on it. The planar converters write nothing when width or height is zero or negative.
    int32_t height;
    // Signed byte step between rows. For an odd width the 4:2:2 output still writes whole
    // four-byte groups, repeating the last luma sample: W = 5 needs 12 bytes per row.
    int32_t pitch;
};

using CftPlainConverter = void (*)(const CftPlaneSet*, const CftTarget*);
using CftSseConverter = void (*)(const CftPlaneSet*, const CftTarget*, const CftColourTable*, void* workBuffer);
using CftUserTableConverter = void (*)(const CftPlaneSet*, const CftTarget*, const CftColourTable*,
                                       int32_t secondRowOffset, int32_t rowStep);

inline const uint8_t* cft_Row(const uint8_t* base, int32_t pitch, int64_t k)
{
    // The product is formed in ptrdiff_t, so on a 64-bit build row 40000 at pitch 65536 does not
    // overflow 32 bits. A negative pitch walks upwards from base.
    return base + static_cast<ptrdiff_t>(k) * pitch;
}
inline uint8_t* cft_Row(uint8_t* base, int32_t pitch, int64_t k) { return base + static_cast<ptrdiff_t>(k) * pitch; }

// Frame.
void cft_StoreVersionBanner();
const char* cft_VersionBanner(); // null until CFT_Initialize
void cft_SetFunctionName(const char* name);
// The SSE test: aligned plane and target addresses, H % 4 == 0, W % 16 == 0, |pitch| >= align16(W) * bpp.
int32_t cft_IsSseFrame(const CftPlaneSet* planes, const CftTarget* target, int32_t bytesPerPixel);
int32_t cft_IsSimdFrame(const CftPlaneSet* planes, const CftTarget* target);
CftPlaneSet cft_MakePlaneSet(const CftSourceImage* src, int32_t fieldMode);
CftTarget cft_MakeTarget(const CftDestImage* dst);

// Planar tables of the plain converters.
extern uint32_t CftRedTable[256][256];
extern uint8_t CftBlueTable[256][256];
// First step of the green lookup: [Cb][Cr] gives the column of CftGreenTable, so entries must stay
// within 0..1023.
extern int16_t CftGreenIndexTable[256][256];
extern uint16_t CftGreenTable[256][1024];
void cft_BuildPlanarTables();

// Block-converter terms.
extern int32_t CftLumaTerms[256];
extern int32_t CftRedCrTerms[256];
extern int32_t CftBlueCbTerms[256];
extern int32_t CftGreenCbTerms[256];
extern int32_t CftGreenCrTerms[256];
extern int32_t CftClampTable[768];

// Colour-table pieces and tone arithmetic.
void cft_FillStudioChroma(int16_t (*cbPart)[4], int16_t (*crPart)[4]);
struct CftToneCurves
{
    double luma[256];
    double chroma[256];
};
void cft_BuildToneCurves(CftToneCurves* curves);
void cft_InvertMatrix3(const double in[9], double out[9]);
void cft_MultiplyMatrix3(const double a[9], const double b[9], double out[9]);
extern const double CftRgbToYccFull[9];
extern const double CftRgbToYccStudio[9];

// Frame-copy workers.
void cft_Ycc420plnTo32bppBlock(const CftSourceImage* src, const CftDestImage* dst, const CftConvertParams* params,
                               const uint8_t positions[4]);
void cft_c_Ycc420plnTo32bppBlock(const CftPlaneSet* planes, const CftTarget* target, const uint8_t shifts[4]);
void cft_c_Ycc420plnTo32bppBlockUserTable(const CftPlaneSet* planes, const CftTarget* target,
                                          const CftFrameCopyTable* table, const uint8_t shifts[4]);
void cft_Ycc420plnToArgb8888UserTable(const CftPlaneSet* planes, const CftTarget* target, const CftColourTable* table);
void cft_Ycc420plnToArgb8888UserTableSplit(const CftPlaneSet* planes, const CftTarget* target,
                                           const CftColourTable* table);
void cft_c_Ycc420plnToArgb8888UserTable(const CftPlaneSet*, const CftTarget*, const CftColourTable*, int32_t, int32_t);
void cft_sse_Ycc420plnToArgb8888UserTable(const CftPlaneSet*, const CftTarget*, const CftColourTable*, int32_t,
                                          int32_t);
void cft_mmx_Ycc420plnToArgb8888UserTable(const CftPlaneSet*, const CftTarget*, const CftColourTable*, int32_t,
                                          int32_t);
void cft_c_CopyAlphaPlane(const CftPlaneSet* planes, const CftTarget* target, int32_t byteIndex);
void cft_c_CopyAlphaPlaneMapped(const CftPlaneSet* planes, const CftTarget* target, const uint8_t* map,
                                int32_t byteIndex);

// Planar converters: plain, SSE, and the SSE converters' scalar twins (the SSE arithmetic one pixel
// at a time; tests hold every SSE converter to its twin).
#define CFT_PLANAR_CONVERTERS(X)                                                                            \
    X(Argb8888Int2smp)                                                                                      \
    X(Rgb888Int2smp)                                                                                        \
    X(Argb8888Prg)                                                                                          \
    X(Rgb888Prg)                                                                                            \
    X(Argb8888Int1smp)                                                                                      \
    X(Argb8888Prg1smp)                                                                                      \
    X(Ycc422pix2Int2smp)                                                                                    \
    X(Ycc422pix2Int1smp)

// The twin shares the SSE signature so that the two are interchangeable, but ignores the work
// buffer. A name added to the list also needs a Traits constant of the same name in CftPlanar.cpp.
#define CFT_DECLARE_PLANAR(name)                                                                            \
    void cft_c_Ycc420plnTo##name(const CftPlaneSet*, const CftTarget*);                                     \
    void cft_sse_Ycc420plnTo##name(const CftPlaneSet*, const CftTarget*, const CftColourTable*, void*);     \
    void cft_twin_Ycc420plnTo##name(const CftPlaneSet*, const CftTarget*, const CftColourTable*, void*);
CFT_PLANAR_CONVERTERS(CFT_DECLARE_PLANAR)
#undef CFT_DECLARE_PLANAR

// Work-area bytes of the SSE converters that need one, for width W.
inline size_t cft_TwoSampleWorkAreaBytes(int32_t width) { return 12u * size_t((width + 15) & ~15) + 31; }
// Four Cb and four Cr half-rows of N / 2 bytes make 4N, and 31 more allow rounding the start up to
// a 32-byte boundary. W = 700 gives N = 704 and 2847 bytes.
inline size_t cft_Ycc422WorkAreaBytes(int32_t width) { return 4u * size_t((width + 15) & ~15) + 31; }

// One-sample dispatchers.
void cft_Ycc420plnToArgb8888Int1smp(const CftPlaneSet*, const CftTarget*, const CftColourTable*, void*);
void cft_Ycc420plnToArgb8888Prg1smp(const CftPlaneSet*, const CftTarget*, const CftColourTable*, void*);
void cft_Ycc420plnToYcc422pix2Int1smp(const CftPlaneSet*, const CftTarget*, const CftColourTable*, void*);

// 16-bit outputs.
struct CftFieldTable
{
    uint32_t entries[768];
};
// One instance takes 51200 bytes, so hand it around by pointer or reference.
struct CftRgb16Tables
{
    int32_t luma[256];
    int32_t redCr[256];
    int32_t greenCb[256];
    int32_t greenCr[256];
    int32_t blueCb[256];
    CftFieldTable plain[3];       // red, green, blue
    CftFieldTable dither[4][3];   // by position, then red, green, blue
};
extern CftRgb16Tables CftRgb565Tables;
extern CftRgb16Tables CftRgb555Tables;
int32_t cft_Rgb565TablesReady();
void cft_InitRgb565Tables();
void cft_InitRgb555Tables();
void cft_MakeFieldTable(CftFieldTable* table, int32_t bits, int32_t shift);
void cft_MakeDitherFieldTable(CftFieldTable* table, int32_t bits, int32_t shift, int32_t position);
