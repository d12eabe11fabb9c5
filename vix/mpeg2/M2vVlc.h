#pragma once
// One-lookup tables for every variable-length code of the MPEG-2 macroblock and block layers. A
// reader peeks the next N bits (N the table's longest code), indexes the table with them and reads the
// code's length and value from the entry. Patterns that begin no code hold a sentinel value and length
// 0. The tables are built once per process (M2V_InitVlcTables, safe from any number of threads) and
// only read afterwards.
#include <cstdint>

// Short-table entry: length in bits 0-7, signed value in bits 8-15.
using M2vVlcEntry = uint16_t;
inline int32_t m2vVlcLength(M2vVlcEntry e)
{
    return e & 0xFF;
}
inline int32_t m2vVlcValue(M2vVlcEntry e)
{
    return int8_t(e >> 8);
}

// Coefficient-table entry: length with the sign bit (byte 0), run (byte 1; the 6 run bits for the
// escape), signed level (byte 2: 0 end of block, -127 escape, -128 no code).
using M2vDctVlcEntry = uint32_t;
inline int32_t m2vDctLength(M2vDctVlcEntry e)
{
    return e & 0xFF;
}
inline int32_t m2vDctRun(M2vDctVlcEntry e)
{
    return int8_t(e >> 8);
}
inline int32_t m2vDctLevel(M2vDctVlcEntry e)
{
    return int8_t(e >> 16);
}

enum : int32_t
{
    M2V_ADDR_STUFFING = 34,
    M2V_ADDR_ESCAPE = 35,
    M2V_ADDR_NONE = 36,
    M2V_TYPE_NONE = 127,
    M2V_VLC_NONE = -128,
    M2V_DCT_EOB = 0,
    M2V_DCT_ESCAPE = -127,
};

// Macroblock type flags.
enum : int32_t
{
    M2V_MB_QUANT = 0x40,
    M2V_MB_FORWARD = 0x20,
    M2V_MB_BACKWARD = 0x10,
    M2V_MB_PATTERN = 0x08,
    M2V_MB_INTRA = 0x04,
    M2V_MB_WEIGHT_CODE = 0x02,
    M2V_MB_CLASS4 = 0x01,
};

extern M2vVlcEntry m2vVlcMbAddrInc[2048];   // 11 bits
extern M2vVlcEntry m2vVlcMbTypeI[4];        // 2
extern M2vVlcEntry m2vVlcMbTypeP[64];       // 6
extern M2vVlcEntry m2vVlcMbTypeB[64];       // 6
extern M2vVlcEntry m2vVlcMbTypeISpatial[16]; // 4
extern M2vVlcEntry m2vVlcMbTypePSpatial[128]; // 7
extern M2vVlcEntry m2vVlcMbTypeBSpatial[512]; // 9
extern M2vVlcEntry m2vVlcMbTypeSnr[8];      // 3
extern M2vVlcEntry m2vVlcCbp[512];          // 9
extern M2vVlcEntry m2vVlcMotionCode[2048];  // 11, sign included
extern M2vVlcEntry m2vVlcDmvector[4];       // 2
extern M2vVlcEntry m2vVlcDcSizeLuma[512];   // 9
extern M2vVlcEntry m2vVlcDcSizeChroma[1024]; // 10
extern M2vDctVlcEntry m2vVlcDctCoef0[1 << 17];
extern M2vDctVlcEntry m2vVlcDctCoef1[1 << 17];

void M2V_InitVlcTables();
void M2V_InitMbAddrIncVlc();
void M2V_InitMbTypeVlcs();
void M2V_InitMotionVlcs();
void M2V_InitCbpVlc();
void M2V_InitDcSizeVlcs();
void M2V_InitDctCoefVlcs();
// How many times the tables were built (1 after any number of initialisations).
int32_t m2v_VlcBuildCount();
