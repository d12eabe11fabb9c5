#pragma once
// Extension-internal: the decoding context of one library handle, its routine types and the steps
// the header, slice, macroblock, transform and picture modules share.
//
// Main contexts live in the pool's 8192-byte slots; the seven slice-worker copies of each context
// live in a companion area beside the pool, every record 128-byte aligned. A worker copy is the main
// record copied whole, then its block pointers set again (M2V_SetupBlockBuffers).
#include "vix/kernels/DctModule.h"
#include "vix/kernels/MpvBitCache.h"
#include "vix/kernels/MpvDecodeContext.h" // condition numbers
#include "vix/mpeg/Mpv.h"
#include "vix/mpeg/MpvMacroblock.h"
#include "vix/mpeg2/M2v.h"

#include <cstdint>
#include <type_traits>

using M2vIdctFunc = void (*)(M2vContext* context);
using M2vBlockDecoder = int32_t (*)(M2vContext* context);
using M2vConcealFunc = void (*)(M2vContext* context);

// A coefficient's scan position read once: its raster position, its place and prescale in the float
// transform's layout, and the matrix weight of its kind.
struct M2vScanWeight
{
    float prescale;
    uint8_t layout;
    uint8_t natural;
    uint16_t weight;
};
static_assert(sizeof(M2vScanWeight) == 8);

// Plane pointers of one picture: the planes written, or the planes a prediction reads.
struct M2vYuvPointers
{
    uint8_t* y;
    uint8_t* cb;
    uint8_t* cr;
};
// One prediction of a block: source planes and field, destination planes and field, line shift (1:
// field lines), row shift (1: rows two frame lines apart), size, position, vector in half samples and
// average (0 write, 1 average into what is there).
using M2vPredictFunc = void (*)(M2vContext* context, const M2vYuvPointers* source, int32_t sourceField,
                                const M2vYuvPointers* destination, int32_t destField, int32_t lineShift,
                                int32_t rowShift, int32_t w, int32_t h, int32_t x, int32_t y, int32_t mx,
                                int32_t my, int32_t average);
// Stores the coded blocks of the macroblock at luma position (x, y).
using M2vStoreFunc = void (*)(M2vContext* context, int32_t x, int32_t y);

struct M2vRoute
{
    SJ sj;
    MpvHeaderCopyFunc callback;
    void* userData;
};

enum : int32_t
{
    M2V_SLOT_FREE = 1,
    M2V_SLOT_USED = 2,
    M2V_WORKERS = 7,
    // Last header kinds.
    M2V_KIND_SEQUENCE = 1,
    M2V_KIND_GROUP = 2,
    M2V_KIND_PICTURE = 3,
    M2V_KIND_SLICE = 4,
    M2V_KIND_MACROBLOCK = 5,
    M2V_KIND_BLOCKS = 6,
    // Prediction types.
    M2V_PRED_FRAME = 0,
    M2V_PRED_FIELD = 1,
    M2V_PRED_DUAL_PRIME = 2,
    M2V_PRED_16X8 = 3,
    // picture_structure.
    M2V_TOP_FIELD = 1,
    M2V_BOTTOM_FIELD = 2,
    M2V_FRAME_PICTURE = 3,
};

struct alignas(128) M2vContext
{
    int32_t slotState;
    int32_t stopRequested; // written by M2V_StopDecode from any thread (atomic builtins)
    M2vErrRecord err;
    int32_t conditions[16];
    int32_t mbInterval;
    MpvMbFunc mbFunc;
    void* mbUserData;
    MpvPicAtr picAtr;
    MpvDecFrmParam frm; // the current picture's record
    MpvFrmDesc currentSet, forwardRefSet, backwardRefSet;
    M2vRoute routes[4];
    uint8_t* userDataBuf;
    int32_t userDataSize;
    int32_t userDataLen;
    void* sliceExecutor;
    int32_t picturesDecoded;
    int32_t picturePending; // a picture header was read and its slices not yet decoded
    int32_t totalSyntaxErrors;
    int32_t totalPredictionErrors;
    int32_t reducedMode;
    int32_t sliceCount;

    // ---- routines of the current picture --------------------------------------------------------
    M2vIdctFunc idct;
    M2vBlockDecoder decodeIntraBlocks;
    M2vBlockDecoder decodeInterBlocks;
    M2vConcealFunc concealMissing;
    M2vPredictFunc predict;
    M2vStoreFunc storeBlocks;
    // Planes of the picture: written, forward reference, backward reference (the current frame
    // outside B pictures, so a second field can predict from the first).
    M2vYuvPointers outputYuv, forwardYuv, backwardYuv;
    int32_t lumaPitch, cbPitch, crPitch;
    int32_t slicePredictionErrors;

    // ---- sequence header ----------------------------------------------------------------------------
    int32_t horizontalSizeValue, verticalSizeValue, aspectRatioInformation, frameRateCode;
    int32_t bitRateValue, marker, vbvBufferSizeValue, constrainedParametersFlag;
    int32_t loadIntraQuantiserMatrix, loadNonIntraQuantiserMatrix;
    // ---- sequence extension ----------------------------------------------------------------------
    int32_t profileAndLevelIndication, progressiveSequence, chromaFormat;
    int32_t horizontalSizeExtension, verticalSizeExtension, bitRateExtension, vbvBufferSizeExtension;
    int32_t lowDelay, frameRateExtensionN, frameRateExtensionD;
    // ---- sequence display extension -------------------------------------------------------------------
    int32_t videoFormat, colourDescription, colourPrimaries, transferCharacteristics, matrixCoefficients;
    int32_t displayHorizontalSize, displayVerticalSize;
    // ---- sequence scalable extension ------------------------------------------------------------------
    int32_t hasScalable, scalableMode, layerId;
    int32_t lowerLayerPredictionHorizontalSize, lowerLayerPredictionVerticalSize;
    int32_t horizontalSubsamplingFactorM, horizontalSubsamplingFactorN;
    int32_t verticalSubsamplingFactorM, verticalSubsamplingFactorN;
    int32_t pictureMuxEnable, muxToProgressiveSequence, pictureMuxOrder, pictureMuxFactor;
    // ---- quantiser matrix extension -------------------------------------------------------------------
    int32_t loadChromaIntraQuantiserMatrix, loadChromaNonIntraQuantiserMatrix;
    // Intra, non-intra, chroma intra, chroma non-intra: in scan order as received, and in raster order.
    uint8_t matrices[4][64];
    alignas(16) uint8_t quantTables[4][64];
    // ---- copyright, picture spatial and temporal scalable extensions --------------------------------
    int32_t copyrightFlag, copyrightIdentifier, originalOrCopy, copyrightNumber[3];
    int32_t hasSpatial, lowerLayerTemporalReference, lowerLayerHorizontalOffset, lowerLayerVerticalOffset;
    int32_t spatialTemporalWeightCodeTableIndex, lowerLayerProgressiveFrame,
        lowerLayerDeinterlacedFieldSelect;
    int32_t referenceSelectCode, forwardTemporalReference, backwardTemporalReference;
    // ---- group header ---------------------------------------------------------------------------------
    int32_t dropFrameFlag, hours, minutes, seconds, pictures, closedGop, brokenLink;
    // ---- picture header -------------------------------------------------------------------------------
    int32_t temporalReference, pictureCodingType, vbvDelay;
    int32_t fullPelForwardVector, forwardFCode, fullPelBackwardVector, backwardFCode;
    int32_t extraInformationPicture;
    // ---- picture coding extension ---------------------------------------------------------------------
    int32_t fCode[2][2];
    int32_t intraDcPrecision, pictureStructure, topFieldFirst, framePredFrameDct, concealmentMotionVectors;
    int32_t qScaleType, intraVlcFormat, alternateScan, repeatFirstField, chroma420Type, progressiveFrame;
    int32_t compositeDisplayFlag, vAxis, fieldSequence, subCarrier, burstAmplitude, subCarrierPhase;
    // ---- derived --------------------------------------------------------------------------------------
    int32_t horizontalSize, verticalSize, mbWidth, mbHeight;
    int32_t lumaWidth, lumaHeight, chromaWidth, chromaHeight;
    int32_t dcReset, dcMultiplier;
    const uint8_t* scanTable; // scan position to raster position
    // By block kind (intra, non-intra) and scan position: what a coefficient there needs, made from
    // the scan and the matrices by m2v_SetScanWeights whenever either changes.
    M2vScanWeight scanWeights[2][64];
    int32_t secondField, fieldCounter;
    // ---- counters -------------------------------------------------------------------------------------
    int32_t sequenceHeaders, groupHeaders, sequenceEnds, userDataCount, extensionCount, pictureCount;
    // By picture_coding_type & 7, so that a reserved type counts apart from the others.
    int32_t picturesByType[8], slicesByType[8], macroblocksByType[8], blocksByType[8];
    int32_t anchorCount, bCount, pictureId;
    int32_t lastHeaderKind;
    int32_t expectClass, expectExtension;
    int32_t headerErrors, headerWarnings, totalHeaderErrors, totalHeaderWarnings;

    // ---- slice ----------------------------------------------------------------------------------------
    int32_t sliceStartCode, sliceVerticalPositionExtension, priorityBreakpoint;
    int32_t quantiserScaleCode, quantiserScale, intraSliceFlag, intraSlice, sliceReserved,
        sliceExtraInformation;
    int32_t sliceSyntaxErrors, sliceWarnings, sliceDamaged;
    int32_t firstMb, highestMb; // first and highest macroblock decoded by the slice layer
    // Loss tracking: the first and the last macroblock started in the slice group or picture (-1: none).
    int32_t firstStartedMb, lastStartedMb;
    int32_t workersMade; // bit i: worker record i was made for the current picture
    // ---- macroblock -----------------------------------------------------------------------------------
    int32_t mbAddress, mbColumn, mbRow;
    int32_t macroblockType, spatialTemporalWeightCode, weightIndex, weightClass;
    int32_t frameMotionType, fieldMotionType, motionType, dctType;
    int32_t fieldSelect[2][2]; // motion_vertical_field_select[r][s]
    int32_t motionCode[2][2][2], motionResidual[2][2][2];
    int32_t dualPrimeDelta[2];
    int32_t codedBlockPattern; // bit i = block i
    int32_t predictionType, motionVectorCount, fieldFormat, dualPrime;
    int32_t motionVectors[2][2][2]; // [r][s][t]
    int32_t PMV[2][2][2];
    int32_t dcPredictors[3];
    int32_t dcSizeLuma, dcDifferential, dcSizeChroma; // the intra DC step's working fields
    // ---- bit reader between macroblocks -------------------------------------------------------------
    MpvBitCache bitCache;
    SJCK view;

    // ---- blocks ---------------------------------------------------------------------------------------
    alignas(16) int16_t blockBuffers[6][64];
    alignas(16) int16_t coefBlocksS16[6][64];
    alignas(16) float coefBlocksF32[6][64];
    int8_t blockFlagsS16[6];
    int16_t* coefBlockPtrs[6];
    DctF32Job f32Job;
};
static_assert(std::is_trivially_copyable_v<M2vContext>);
static_assert(sizeof(M2vContext) <= M2V_SLOT_SIZE);

// ---- pool and reporting (M2vHooks.cpp) -----------------------------------------------------------
// The context when it is in use, else null.
M2vContext* m2v_Check(M2vContext* context);
// Stores code in the record (the global one for null) and calls its callback when code is nonzero.
uint32_t m2v_SetErr(M2vContext* context, uint32_t code);
// Worker record k (1..7) of a main context.
M2vContext* m2v_WorkerRecord(M2vContext* context, int32_t k);
// The zig-zag and the alternate scan: scan position to raster position.
extern uint8_t m2vScanZigzag[64];
extern uint8_t m2vScanAlternate[64];

// ---- headers (M2vHeader.cpp) ---------------------------------------------------------------------
void m2v_ResetDecoderState(M2vContext* c);
int32_t m2v_DecodeHeaders(M2vContext* c, SJ sj);
void m2v_CalcSizes(M2vContext* c);
void m2v_SetDefaultMatrices(M2vContext* c);
void m2v_CopyMatrices(M2vContext* c);
void m2v_SetPictureParams(M2vContext* c);
// Makes scanWeights from scanTable, quantTables and the float layout; after a change of any of them.
void m2v_SetScanWeights(M2vContext* c);
void m2v_FillPicAtr(M2vContext* c);
void m2v_SetDefaultPicAtr(MpvPicAtr* a);

// ---- slices and macroblocks (M2vSlice.cpp) -------------------------------------------------------
void m2v_DecodeSlice(M2vContext* c, SJ sj);
int32_t m2v_DecodeMacroblock(M2vContext* c);
void m2v_ResetDcPredictors(M2vContext* c);
void m2v_ResetVectorPredictors(M2vContext* c);
void m2v_SetMotionState(M2vContext* c);
void m2v_SetBlockMask(M2vContext* c, int32_t pattern);
// One component (t: 0 horizontal, 1 vertical) of vector [r][s]; code, residual as read.
void m2v_DecodeVector(M2vContext* c, int32_t r, int32_t s, int32_t t, int32_t code, int32_t residual);
// quantiser_scale from a code by q_scale_type.
int32_t m2v_QuantiserScale(int32_t qScaleType, int32_t code);

// ---- transform and block decoders (M2vIdct.cpp, M2vBlock.cpp) -------------------------------------
extern float m2vF32Prescale[64];
extern uint8_t m2vF32LayoutMap[64];
void M2V_InitDctTables();
M2vContext* M2V_InitContextDct(M2vContext* c);
void M2V_SetupIdct(M2vContext* c);
void M2V_SelectIdct(M2vContext* c);
void M2V_SetupBlockBuffers(M2vContext* c);
void M2V_SelectBlockDecoders(M2vContext* c);
int32_t M2V_IsIdctS16(const M2vContext* c);
int32_t M2V_IsIdctF32(const M2vContext* c);
void M2V_IdctReduced(M2vContext* c);
void M2V_IdctS16(M2vContext* c);
void M2V_IdctF32(M2vContext* c);
// The block decoders of one macroblock (M2vBlock.cpp): 0, or -1 with the bit cache as at entry.
int32_t M2V_DecodeIntraBlocksFloat(M2vContext* c);
int32_t M2V_DecodeNonIntraBlocksFloat(M2vContext* c);
int32_t MPV_DecodeIntraBlocksS16(M2vContext* c);
int32_t MPV_DecodeNonIntraBlocksS16(M2vContext* c);
// The pairs the selection installs, float and 16-bit output; set before any decoding (a test may put
// a checking pair there).
struct M2vBlockDecoderPair
{
    M2vBlockDecoder intra, nonIntra;
};
extern M2vBlockDecoderPair m2vBlockDecodersFloat;
extern M2vBlockDecoderPair m2vBlockDecodersS16;

// ---- picture (M2vPicture.cpp) ---------------------------------------------------------------------
void M2V_SelectPredictor(M2vContext* c);
void M2V_SetupPictureReconstruction(M2vContext* c);
void M2V_DecodeSlices(M2vContext* c, SJ sj);
// Steps over the slice start codes at the stream position; the number skipped.
int32_t M2V_SkipSlices(SJ sj);
void M2V_ReconstructMacroblock(M2vContext* c);
void M2V_ReconstructSkipped(M2vContext* c, int32_t previousAddress);
void M2V_NoteSkippedMbs(M2vContext* c);
// One slice's counts (the library's slice-group record): syntax errors, the tolerated count (0 for
// one slice), prediction errors, the started range after it, and whether the picture's last
// macroblock was reached.
using M2vSliceResult = MpvSliceGroupResult;
void M2V_DecodeSliceAndReport(M2vContext* c, SJ sj, M2vSliceResult* result);
// The slice-group routines the library's slice workers run (M2V_SliceRoutines in this order).
int32_t M2V_DecodeSliceGroup(M2vContext* c, SJ sj, M2vSliceResult* result);
M2vContext* M2V_CreateSliceWorkerContext(M2vContext* main, int32_t index);
void M2V_StopSliceWorker(M2vContext* worker);
void M2V_ConcealGap(M2vContext* main, int32_t lastStarted, int32_t next);

// ---- concealment (M2vConceal.cpp) ---------------------------------------------------------------------
// Handlers by condition 12 (values outside 0..3 act as 0).
extern const M2vConcealFunc M2V_ConcealHandlers[4];
void M2V_BeginLossTracking(M2vContext* c);
void M2V_ResetStartedRange(M2vContext* c);
void M2V_GetStartedRange(const M2vContext* c, int32_t* first, int32_t* last);
// The first macroblock of a lost range ending before mbAddress, or -1.
int32_t M2V_NextLostRange(M2vContext* c);
void M2V_ConcealNone(M2vContext* c);
void M2V_ConcealCopy(M2vContext* c);
void M2V_ConcealTint(M2vContext* c);
void M2V_ConcealCopyAndTint(M2vContext* c);
void M2V_ConcealByPrediction(M2vContext* c, int32_t first);
void M2V_ConcealSpatial(M2vContext* c, int32_t first);
void M2V_TintConcealed(M2vContext* c, int32_t first);
void M2V_SelectBlockStore(M2vContext* c);
void M2V_SetupPicturePointers(M2vContext* c);
void M2V_StoreBlocksFrame(M2vContext* c, int32_t x, int32_t y);
void M2V_StoreBlocksField(M2vContext* c, int32_t x, int32_t y);
void M2V_StoreBlocksReduced(M2vContext* c, int32_t x, int32_t y);
void M2V_StoreBlockDcPixel(M2vContext* c, int32_t block, int32_t x, int32_t y, int32_t add);

// ---- prediction (M2vPredict.cpp) -------------------------------------------------------------------
void M2V_PredictMacroblock(M2vContext* c, int32_t x, int32_t y);
// The prediction of `count` skipped macroblocks from `first` on, within one row, as
// M2V_PredictMacroblock would make it for each with the context's state, in one pass; false, with
// nothing written, where that state is not a plain frame prediction or a vector would be clamped.
bool M2V_PredictSkippedRun(M2vContext* c, int32_t first, int32_t count);
// Asks the memory for the reference rows the macroblock's prediction will read (a hint, before its
// blocks are decoded); reads and writes nothing.
void M2V_PrefetchPrediction(const M2vContext* c);
void M2V_DualPrimeVectors(M2vContext* c, int32_t out[4], const int32_t delta[2], int32_t h, int32_t v);
void M2V_PredictBlock(M2vContext* c, const M2vYuvPointers* source, int32_t sourceField,
                      const M2vYuvPointers* destination, int32_t destField, int32_t lineShift,
                      int32_t rowShift, int32_t w, int32_t h, int32_t x, int32_t y, int32_t mx, int32_t my,
                      int32_t average);
void M2V_PredictBlockReduced(M2vContext* c, const M2vYuvPointers* source, int32_t sourceField,
                             const M2vYuvPointers* destination, int32_t destField, int32_t lineShift,
                             int32_t rowShift, int32_t w, int32_t h, int32_t x, int32_t y, int32_t mx,
                             int32_t my, int32_t average);
void M2V_PredictPlane(const uint8_t* s, uint8_t* d, int32_t partner, int32_t step, int32_t w, int32_t h,
                      int32_t x, int32_t y, int32_t mx, int32_t my, int32_t average);
void M2V_PredictPlaneReduced(const uint8_t* s, uint8_t* d, int32_t partner, int32_t step, int32_t w,
                             int32_t h, int32_t x, int32_t y, int32_t mx, int32_t my, int32_t average);
