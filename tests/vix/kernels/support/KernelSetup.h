#pragma once
// Library-wide set-up of the kernels as the decoder's initialisation does it, contexts ready for the
// block decoders of either output kind, and a scope that forces the processor features "absent" so
// that the plain variants are installed.
#include "vix/colour/CftFeatures.h"
#include "vix/kernels/DctModule.h"
#include "vix/kernels/MpvCoefTables.h"
#include "vix/kernels/MpvDecodeContext.h"
#include "vix/kernels/MpvPixel.h"

#include <memory>
#include <string>

namespace vixtest
{

inline void initKernels()
{
    DCT_InitBlockDecoderSets();
    mpvInitCoefTables();
    mpvInitDcSizeTables();
    mpvInitBlockStoreFuncs();
    mpvInitPredictFuncs();
    DCT_Init();
}

enum class Features
{
    Native, // what the processor has
    Absent, // every feature forced off: the plain variants
};
inline std::string featuresName(Features f)
{
    return f == Features::Native ? "Native" : "Absent";
}

// Installs the kernels for the given features, and the native ones again at the end.
class FeatureScope
{
public:
    explicit FeatureScope(Features features)
    {
        cft_SetFeaturesOffForTest(features == Features::Absent
                                      ? CftFeature_Mmx | CftFeature_Sse | CftFeature_Sse2 | CftFeature_Avx2
                                      : 0u);
        initKernels();
    }
    ~FeatureScope()
    {
        cft_SetFeaturesOffForTest(0);
        initKernels();
    }
    FeatureScope(const FeatureScope&) = delete;
    FeatureScope& operator=(const FeatureScope&) = delete;
};

// Output kind 1 (float) or 2 (16-bit).
struct KindTables
{
    int8_t scan[64];
    uint8_t intraMatrix[64]; // in the kind's positions
    alignas(16) float prescale[64];
};

inline KindTables kindTables(int kind)
{
    KindTables t{};
    for (int i = 0; i < 64; ++i)
        t.scan[i] = kind == 2 ? mpvZigzagScan[i] : static_cast<int8_t>(DCT_F32Index(mpvZigzagScan[i]));
    for (int p = 0; p < 64; ++p)
        t.intraMatrix[kind == 2 ? p : DCT_F32Index(p)] = mpvDefaultIntraMatrix[p];
    DCT_GetF32Prescale(t.prescale);
    return t;
}

// A context with its tables and stage record set up as a decoder handle does; heap-allocated for its
// alignment and size.
struct ContextHolder
{
    explicit ContextHolder(int kind)
        : tables((initKernels(), kindTables(kind))), context(std::make_unique<MpvDecodeContext>())
    {
        MpvDecodeContext& c = *context;
        mpvInitContextTables(&c);
        c.scanOrder = tables.scan;
        c.coefScaleTable = tables.prescale;
        c.pictureCodingType = 1;
        DCT_ClearF32Job(&c.f32Job);
        c.f32Job.coefBlocks = &c.coefBlocksF32[0][0];
        c.f32Job.workArea = c.workArea;
        c.f32Job.outBlocks = c.outBlocks;
        const MpvBlockDecoderSet* set = DCT_BlockDecoderSetFor(kind);
        c.intraBlockDecoder = (*set)[0];
        c.interBlockDecoder = (*set)[2];
        MpvDcSizeTables dc = mpvGetDcSizeTables();
        c.dcSizeTableLuma = dc.luma128;
        c.dcSizeTableChroma = dc.chroma128;
    }
    KindTables tables;
    std::unique_ptr<MpvDecodeContext> context;
};

} // namespace vixtest
