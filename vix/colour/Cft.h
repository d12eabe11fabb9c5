#pragma once
// Colour conversion of the video library: YCbCr 4:2:0 planar frames to packed pixels.
//
// Design: every operation runs on its caller's thread, takes no lock, allocates nothing and reports
// nothing; arguments are not checked (the caller guarantees valid records). The destination's width and
// height decide what is read and written; W <= 0 or H <= 0 is an empty frame that writes nothing. Row k
// of any plane starts at data + k * pitch in signed arithmetic, each plane with its own pitch. Tables are
// built once (CFT_Initialize, CFT_InitBlockTables) and only read afterwards; conversions before them
// read zeros. Output layouts: ARGB8888 bytes B, G, R, A; RGB888 bytes B, G, R; RGB555 / RGB565 one
// little-endian 16-bit word per pixel; Ycc422pix2 bytes Y0, Cb, Y1, Cr per pixel pair.
#include "vix/colour/CftFeatures.h"

#include <cstdint>

struct CftPlane
{
    uint8_t* data;
    int32_t width;
    int32_t height;
    int32_t pitch;
};

struct CftSourceImage
{
    int32_t kind;         // 3 from the video player; not read
    CftPlane planes[3];   // Y, Cb, Cr
};

struct CftDestImage
{
    int32_t kind;         // 1 from the video player; not read
    CftPlane plane;
};

struct CftConvertParams
{
    const void* table;    // colour table, frame-copy table or alpha map, by operation; null: built-in
    void* workBuffer;     // scratch of the SSE converters that need one
    int32_t reserved[4];  // not read
    int32_t fieldMode;    // 1: first field only, on the converters that honour it
};

// 768 entries of four signed 16-bit lanes (blue, green, red, alpha) in 1/64 units: luma [Y],
// Cb [256 + Cb], Cr [512 + Cr].
struct CftColourTable
{
    int16_t entries[768][4];
};

// Caller-built terms of the block converters: 12.20 fixed-point terms (luma by Y, red by Cr, green
// by Cb, green by Cr, blue by Cb), then the alpha byte of each luma value.
struct CftFrameCopyTable
{
    int32_t luma[256];
    int32_t redCr[256];
    int32_t greenCb[256];
    int32_t greenCr[256];
    int32_t blueCb[256];
    uint8_t alpha[256];
};

// 1024 entries whose OR over (2*Y0 + 1, 512 + Cb, 2*Y1, 768 + Cr) gives a Ycc422pix2 pair in bits 32-63.
struct CftYcc422ToneTable
{
    uint64_t entries[1024];
};

extern const CftColourTable CftStudioColourTable;
extern const CftColourTable CftFullRangeColourTable;

// Module frame.
const char* CFT_GetFunctionName();
void CFT_SetOneSampleMode(int32_t mode);
int32_t CFT_GetOneSampleMode();
int32_t CFT_GetZero();

// Initialisation. Each runs its builds once, whatever the number of calls or threads.
void CFT_Initialize();
void CFT_Finalize();
void CFT_InitBlockConverters();
void CFT_InitBlockTables();

// Colour-table builders (the caller owns the table).
void CFT_MakeLumaKeyTable(int32_t mode, int32_t low, int32_t high, CftColourTable* table);
void CFT_MakeFoldedLumaTableA(CftColourTable* table, uint8_t a, uint8_t b, uint8_t c);
void CFT_MakeFoldedLumaTableB(CftColourTable* table, uint8_t a, uint8_t b, uint8_t c);
void CFT_MakeToneCurveTable(CftColourTable* table);
void CFT_MakeYcc422ToneTable(CftYcc422ToneTable* table);

// Frame-copy converters.
void CFT_Ycc420plnToAbgr8888Block(const CftSourceImage* src, const CftDestImage* dst, const CftConvertParams* params);
void CFT_Ycc420plnToArgb8888Block(const CftSourceImage* src, const CftDestImage* dst, const CftConvertParams* params);
void CFT_Ycc420plnToBgra8888Block(const CftSourceImage* src, const CftDestImage* dst, const CftConvertParams* params);
void CFT_Ycc420plnToRgba8888Block(const CftSourceImage* src, const CftDestImage* dst, const CftConvertParams* params);
void CFT_Ycc420plnToArgb8888UserTable(const CftSourceImage* src, const CftDestImage* dst, const CftConvertParams* params);
void CFT_Ycc420plnToArgb8888UserTableSplit(const CftSourceImage* src, const CftDestImage* dst,
                                           const CftConvertParams* params);
void CFT_Ycc420plnToArgb8888FullRange(const CftSourceImage* src, const CftDestImage* dst, const CftConvertParams* params);
void CFT_Ycc420plnToRgb888(const CftSourceImage* src, const CftDestImage* dst, const CftConvertParams* params);
void CFT_AlphaPlaneToArgb8888(const CftSourceImage* src, const CftDestImage* dst, const CftConvertParams* params);
void CFT_AlphaPlaneToBgra8888(const CftSourceImage* src, const CftDestImage* dst, const CftConvertParams* params);
void CFT_Pal8ToPix16(const CftPlane* indices, const CftDestImage* dst, const uint32_t* palette);
void CFT_Pal8ToPix32(const CftPlane* indices, const CftDestImage* dst, const uint32_t* palette);
const void* CFT_PassThrough(const void* a, const void* b, const void* c);

// Dispatching entry points.
void CFT_Ycc420plnToArgb8888Int(const CftSourceImage* src, const CftDestImage* dst, const CftConvertParams* params);
void CFT_Ycc420plnToRgb888Int(const CftSourceImage* src, const CftDestImage* dst, const CftConvertParams* params);
void CFT_Ycc420plnToArgb8888Prg(const CftSourceImage* src, const CftDestImage* dst, const CftConvertParams* params);
void CFT_Ycc420plnToRgb888Prg(const CftSourceImage* src, const CftDestImage* dst, const CftConvertParams* params);
void CFT_Ycc420plnToYcc422pix2Int(const CftSourceImage* src, const CftDestImage* dst, const CftConvertParams* params);

// 16-bit outputs (the third argument is not read).
void CFT_Ycc420plnToRgb555(const CftSourceImage* src, const CftDestImage* dst, const void* unused);
void CFT_Ycc420plnToRgb555WithDither(const CftSourceImage* src, const CftDestImage* dst, const void* unused);
void CFT_Ycc420plnToRgb565(const CftSourceImage* src, const CftDestImage* dst, const void* unused);
void CFT_Ycc420plnToRgb565WithDither(const CftSourceImage* src, const CftDestImage* dst, const void* unused);
