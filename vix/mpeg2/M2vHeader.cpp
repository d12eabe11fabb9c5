// The header layer: the loop over the start codes up to a picture's first slice, one reader per
// start-code class, the order checks between headers, the derived sizes and tables, the picture
// identity counters and the routing of user data.
#include "vix/mpeg/MpvDelim.h"
#include "vix/mpeg2/M2vContext.h"

#include <algorithm>
#include <cstring>

namespace
{
// ISO/IEC 13818-2 default intra matrix, in zig-zag scan order.
constexpr uint8_t kDefaultIntra[64] = {8,  16, 16, 19, 16, 19, 22, 22, 22, 22, 22, 22, 26, 24, 26, 27,
                                       27, 27, 26, 26, 26, 26, 27, 27, 27, 29, 29, 29, 34, 34, 34, 29,
                                       29, 29, 27, 27, 29, 29, 32, 32, 34, 34, 37, 38, 37, 35, 35, 34,
                                       35, 38, 38, 40, 40, 40, 48, 48, 46, 46, 56, 56, 58, 69, 69, 83};
constexpr uint8_t kSecondFieldMarker[8] = {0x00, 0x00, 0x01, 0xB2, 0x32, 0x6E, 0x64, 0x00};
constexpr int32_t kUserDataLimit = 1048576;

enum Matrix
{
    Intra,
    NonIntra,
    ChromaIntra,
    ChromaNonIntra
};

// A reader over the contiguous data at a start code; consume() gives back what it read.
struct HeaderBits
{
    SJ sj;
    SJCK view;
    MpvBitCache bits;
    explicit HeaderBits(SJ s) : sj(s)
    {
        view = mpv_SjLook(sj);
        bits.start(view.data, size_t(std::max(view.len, 0)));
        bits.skip(32);
    }
    int32_t read(int n) { return int32_t(bits.read(n)); }
    void consume() { mpv_BrFinish(sj, &view, &bits); }
};

void error(M2vContext* c)
{
    ++c->headerErrors;
}

void resetIdentity(M2vContext* c)
{
    c->anchorCount = c->bCount = 0;
}

void readMatrix(HeaderBits& r, uint8_t* m)
{
    for (int i = 0; i < 64; ++i)
        m[i] = uint8_t(r.read(8));
}

void expectExtension(M2vContext* c, int32_t id)
{
    c->expectClass = MPV_DLM_EXTENSION;
    c->expectExtension = id;
}
void clearExpectations(M2vContext* c)
{
    c->expectClass = c->expectExtension = 0;
}

void readSequenceHeader(M2vContext* c, HeaderBits& r)
{
    c->lastHeaderKind = M2V_KIND_SEQUENCE;
    ++c->sequenceHeaders;
    resetIdentity(c);
    c->hasScalable = 0;
    m2v_SetDefaultMatrices(c);
    c->horizontalSizeValue = r.read(12);
    c->verticalSizeValue = r.read(12);
    c->aspectRatioInformation = r.read(4);
    c->frameRateCode = r.read(4);
    c->bitRateValue = r.read(18);
    c->marker = r.read(1);
    c->vbvBufferSizeValue = r.read(10);
    c->constrainedParametersFlag = r.read(1);
    c->loadIntraQuantiserMatrix = r.read(1);
    if (c->loadIntraQuantiserMatrix)
    {
        readMatrix(r, c->matrices[Intra]);
        std::memcpy(c->matrices[ChromaIntra], c->matrices[Intra], 64);
    }
    c->loadNonIntraQuantiserMatrix = r.read(1);
    if (c->loadNonIntraQuantiserMatrix)
    {
        readMatrix(r, c->matrices[NonIntra]);
        std::memcpy(c->matrices[ChromaNonIntra], c->matrices[NonIntra], 64);
    }
    m2v_CalcSizes(c);
    m2v_CopyMatrices(c);
    if (c->horizontalSizeValue == 0 || c->verticalSizeValue == 0) error(c);
    if (c->aspectRatioInformation == 0 || c->aspectRatioInformation > 4) error(c);
    if (c->frameRateCode == 0 || c->frameRateCode > 8) error(c);
    expectExtension(c, 1);
}

void readSequenceExtension(M2vContext* c, HeaderBits& r)
{
    c->profileAndLevelIndication = r.read(8);
    c->progressiveSequence = r.read(1);
    c->chromaFormat = r.read(2);
    c->horizontalSizeExtension = r.read(2);
    c->verticalSizeExtension = r.read(2);
    c->bitRateExtension = r.read(12);
    r.read(1);
    c->vbvBufferSizeExtension = r.read(8);
    c->lowDelay = r.read(1);
    c->frameRateExtensionN = r.read(2);
    c->frameRateExtensionD = r.read(5);
    if (c->chromaFormat != 1)
    {
        // Only 4:2:0 is decoded.
        error(c);
        c->chromaFormat = 1;
    }
    m2v_CalcSizes(c);
}

void readSequenceDisplay(M2vContext* c, HeaderBits& r)
{
    c->videoFormat = r.read(3);
    c->colourDescription = r.read(1);
    if (c->colourDescription)
    {
        c->colourPrimaries = r.read(8);
        c->transferCharacteristics = r.read(8);
        c->matrixCoefficients = r.read(8);
    }
    c->displayHorizontalSize = r.read(14);
    r.read(1);
    c->displayVerticalSize = r.read(14);
}

void readSequenceScalable(M2vContext* c, HeaderBits& r)
{
    c->hasScalable = 1;
    c->scalableMode = r.read(2);
    c->layerId = r.read(4);
    if (c->scalableMode == 1)
    {
        c->lowerLayerPredictionHorizontalSize = r.read(14);
        r.read(1);
        c->lowerLayerPredictionVerticalSize = r.read(14);
        c->horizontalSubsamplingFactorM = r.read(5);
        c->horizontalSubsamplingFactorN = r.read(5);
        c->verticalSubsamplingFactorM = r.read(5);
        c->verticalSubsamplingFactorN = r.read(5);
    }
    else if (c->scalableMode == 3)
    {
        c->pictureMuxEnable = r.read(1);
        if (c->pictureMuxEnable) c->muxToProgressiveSequence = r.read(1);
        c->pictureMuxOrder = r.read(3);
        c->pictureMuxFactor = r.read(3);
    }
}

void readQuantMatrixExtension(M2vContext* c, HeaderBits& r)
{
    if ((c->loadIntraQuantiserMatrix = r.read(1)) != 0)
    {
        readMatrix(r, c->matrices[Intra]);
        std::memcpy(c->matrices[ChromaIntra], c->matrices[Intra], 64);
    }
    if ((c->loadNonIntraQuantiserMatrix = r.read(1)) != 0)
    {
        readMatrix(r, c->matrices[NonIntra]);
        std::memcpy(c->matrices[ChromaNonIntra], c->matrices[NonIntra], 64);
    }
    if ((c->loadChromaIntraQuantiserMatrix = r.read(1)) != 0) readMatrix(r, c->matrices[ChromaIntra]);
    if ((c->loadChromaNonIntraQuantiserMatrix = r.read(1)) != 0) readMatrix(r, c->matrices[ChromaNonIntra]);
    m2v_CopyMatrices(c);
}

void readCopyright(M2vContext* c, HeaderBits& r)
{
    c->copyrightFlag = r.read(1);
    c->copyrightIdentifier = r.read(8);
    c->originalOrCopy = r.read(1);
    r.read(7);
    r.read(1);
    c->copyrightNumber[0] = r.read(20);
    r.read(1);
    c->copyrightNumber[1] = r.read(22);
    r.read(1);
    c->copyrightNumber[2] = r.read(22);
}

void readPictureCoding(M2vContext* c, HeaderBits& r)
{
    for (auto& direction : c->fCode)
        for (int32_t& f : direction)
        {
            f = r.read(4);
            if (f == 0)
            {
                // f_code 0 is forbidden; it reads as 1 so that vector arithmetic stays defined.
                error(c);
                f = 1;
            }
        }
    c->intraDcPrecision = r.read(2);
    c->pictureStructure = r.read(2);
    if (c->pictureStructure == 0)
    {
        error(c);
        c->pictureStructure = M2V_FRAME_PICTURE;
    }
    c->topFieldFirst = r.read(1);
    c->framePredFrameDct = r.read(1);
    c->concealmentMotionVectors = r.read(1);
    c->qScaleType = r.read(1);
    c->intraVlcFormat = r.read(1);
    c->alternateScan = r.read(1);
    c->repeatFirstField = r.read(1);
    c->chroma420Type = r.read(1);
    c->progressiveFrame = r.read(1);
    c->compositeDisplayFlag = r.read(1);
    if (c->compositeDisplayFlag)
    {
        c->vAxis = r.read(1);
        c->fieldSequence = r.read(3);
        c->subCarrier = r.read(1);
        c->burstAmplitude = r.read(7);
        c->subCarrierPhase = r.read(8);
    }
    m2v_CalcSizes(c);
    m2v_SetPictureParams(c);
}

void readPictureSpatial(M2vContext* c, HeaderBits& r)
{
    c->hasSpatial = 1;
    c->lowerLayerTemporalReference = r.read(10);
    r.read(1);
    c->lowerLayerHorizontalOffset = r.read(15);
    r.read(1);
    c->lowerLayerVerticalOffset = r.read(15);
    c->spatialTemporalWeightCodeTableIndex = r.read(2);
    c->lowerLayerProgressiveFrame = r.read(1);
    c->lowerLayerDeinterlacedFieldSelect = r.read(1);
}

void readPictureTemporal(M2vContext* c, HeaderBits& r)
{
    c->referenceSelectCode = r.read(2);
    c->forwardTemporalReference = r.read(10);
    r.read(1);
    c->backwardTemporalReference = r.read(10);
}

void readExtension(M2vContext* c, HeaderBits& r)
{
    ++c->extensionCount;
    const int32_t id = r.read(4);
    if ((c->expectClass != 0 && c->expectClass != MPV_DLM_EXTENSION) ||
        (c->expectExtension != 0 && id != c->expectExtension))
        error(c);
    clearExpectations(c);
    const bool afterSequence = c->lastHeaderKind == M2V_KIND_SEQUENCE;
    const bool afterPicture = c->lastHeaderKind == M2V_KIND_PICTURE;
    switch (id)
    {
    case 1:
        if (!afterSequence) return error(c);
        return readSequenceExtension(c, r);
    case 2:
        if (!afterSequence) return error(c);
        return readSequenceDisplay(c, r);
    case 5:
        if (!afterSequence) return error(c);
        return readSequenceScalable(c, r);
    case 3:
        if (!afterPicture) return error(c);
        return readQuantMatrixExtension(c, r);
    case 4:
        if (!afterPicture) return error(c);
        return readCopyright(c, r);
    case 7:
        if (!afterPicture) return error(c);
        return; // picture display offsets are not kept
    case 8:
        if (!afterPicture) return error(c);
        return readPictureCoding(c, r);
    case 9:
        if (!afterPicture) return error(c);
        return readPictureSpatial(c, r);
    case 10:
        if (!afterPicture) return error(c);
        return readPictureTemporal(c, r);
    default:
        return error(c);
    }
}

void readGroupHeader(M2vContext* c, HeaderBits& r)
{
    c->lastHeaderKind = M2V_KIND_GROUP;
    ++c->groupHeaders;
    resetIdentity(c);
    c->dropFrameFlag = r.read(1);
    c->hours = r.read(5);
    c->minutes = r.read(6);
    r.read(1);
    c->seconds = r.read(6);
    c->pictures = r.read(6);
    c->closedGop = r.read(1);
    c->brokenLink = r.read(1);
}

void readPictureHeader(M2vContext* c, HeaderBits& r)
{
    c->lastHeaderKind = M2V_KIND_PICTURE;
    c->picturePending = 1;
    ++c->pictureCount;
    c->hasSpatial = 0;
    c->temporalReference = r.read(10);
    c->pictureCodingType = r.read(3);
    c->vbvDelay = r.read(16);
    const int32_t type = c->pictureCodingType;
    if (type == 0 || type > 3) error(c); // D pictures are not decoded
    if (type == 1 || type == 2)
    {
        ++c->anchorCount;
        c->bCount = 0;
        c->pictureId = c->anchorCount * 65536;
    }
    else if (type == 3)
    {
        ++c->bCount;
        c->pictureId = (c->anchorCount - 1) * 65536 + c->bCount;
    }
    if (type == 2 || type == 3)
    {
        c->fullPelForwardVector = r.read(1);
        c->forwardFCode = r.read(3);
    }
    if (type == 3)
    {
        c->fullPelBackwardVector = r.read(1);
        c->backwardFCode = r.read(3);
    }
    c->extraInformationPicture = 0;
    while (r.read(1))
    {
        r.read(8);
        ++c->extraInformationPicture;
        if (r.bits.bitsLeft() < 0) break;
    }
    ++c->picturesByType[type & 7];
    expectExtension(c, 8);
}

void append(M2vContext* c, const uint8_t* data, int32_t length)
{
    const int32_t room = c->userDataSize - c->userDataLen;
    const int32_t n = std::min(length, room);
    if (n <= 0) return;
    std::memcpy(c->userDataBuf + c->userDataLen, data, size_t(n));
    c->userDataLen += n;
}

void copyToRoute(const M2vRoute& route, const uint8_t* data, int32_t length)
{
    int32_t done = 0;
    for (int piece = 0; piece < 2 && done < length; ++piece)
    {
        SJCK room{nullptr, 0};
        SJ_GetChunk(route.sj, SJ_LIN_FREE, length - done, &room);
        if (room.len <= 0 || room.data == nullptr) return;
        std::memcpy(room.data, data + done, size_t(room.len));
        done += room.len;
        SJ_PutChunk(route.sj, SJ_LIN_DATA, &room);
    }
}

void routeUserData(M2vContext* c, const uint8_t* data, int32_t length, int32_t kind)
{
    // User data directly after slice data has no route.
    if (kind < 0 || kind > 3) return;
    const M2vRoute& route = c->routes[kind];
    if (route.sj)
    {
        copyToRoute(route, data, length);
        if (route.callback) route.callback(route.userData, kind);
    }
    if (kind == M2V_KIND_PICTURE && c->userDataBuf)
    {
        if (c->secondField) append(c, kSecondFieldMarker, 8);
        append(c, data, length);
    }
}

// Returns the bytes the user data spans, its start code included.
int32_t readUserData(M2vContext* c, SJ sj)
{
    ++c->userDataCount;
    const SJCK v = mpv_SjLook(sj);
    const int32_t limit = std::min(v.len, kUserDataLimit);
    int32_t end = 4;
    while (end + 2 < limit && !(v.data[end] == 0 && v.data[end + 1] == 0 && v.data[end + 2] == 1))
        ++end;
    if (end + 2 >= limit) end = limit;
    routeUserData(c, v.data, end, c->lastHeaderKind);
    return end;
}
} // namespace

void m2v_SetDefaultMatrices(M2vContext* c)
{
    std::memcpy(c->matrices[Intra], kDefaultIntra, 64);
    std::memset(c->matrices[NonIntra], 16, 64);
    std::memcpy(c->matrices[ChromaIntra], kDefaultIntra, 64);
    std::memset(c->matrices[ChromaNonIntra], 16, 64);
}

void m2v_CopyMatrices(M2vContext* c)
{
    for (int m = 0; m < 4; ++m)
        for (int i = 0; i < 64; ++i)
            c->quantTables[m][m2vScanZigzag[i]] = c->matrices[m][i];
    m2v_SetScanWeights(c);
}

void m2v_SetScanWeights(M2vContext* c)
{
    const uint8_t* scan = c->scanTable ? c->scanTable : m2vScanZigzag;
    for (int kind = 0; kind < 2; ++kind)
        for (int pos = 0; pos < 64; ++pos)
        {
            const uint8_t natural = scan[pos];
            const uint8_t layout = m2vF32LayoutMap[natural];
            c->scanWeights[kind][pos] = {m2vF32Prescale[layout], layout, natural,
                                         c->quantTables[kind][natural]};
        }
}

void m2v_CalcSizes(M2vContext* c)
{
    c->horizontalSize = c->horizontalSizeExtension * 4096 + c->horizontalSizeValue;
    c->verticalSize = c->verticalSizeExtension * 4096 + c->verticalSizeValue;
    c->mbWidth = (c->horizontalSize + 15) / 16;
    if (c->progressiveSequence)
        c->mbHeight = (c->verticalSize + 15) / 16;
    else
        c->mbHeight = (c->verticalSize + 31) / 32 * (c->pictureStructure == M2V_FRAME_PICTURE ? 2 : 1);
    c->lumaWidth = c->mbWidth * 16;
    c->lumaHeight = c->mbHeight * 16;
    c->chromaWidth = c->lumaWidth / 2;
    c->chromaHeight = c->lumaHeight / 2;
}

void m2v_SetPictureParams(M2vContext* c)
{
    if (c->pictureStructure == M2V_FRAME_PICTURE)
        c->fieldCounter = c->secondField = 0;
    else
        c->secondField = c->fieldCounter++ & 1;
    c->dcReset = 128 << c->intraDcPrecision;
    c->dcMultiplier = 8 >> c->intraDcPrecision;
    c->scanTable = c->alternateScan ? m2vScanAlternate : m2vScanZigzag;
    m2v_SetScanWeights(c);
    if (!c->secondField) c->userDataLen = 0;
}

void m2v_ResetDecoderState(M2vContext* c)
{
    c->chromaFormat = 1;
    c->closedGop = 0;
    c->brokenLink = 1;
    c->pictureStructure = M2V_FRAME_PICTURE;
    c->progressiveFrame = 1;
    c->colourPrimaries = c->transferCharacteristics = c->matrixCoefficients = 255;
    c->videoFormat = c->profileAndLevelIndication = c->lowDelay = 255;
    c->displayHorizontalSize = c->displayVerticalSize = -1;
    c->aspectRatioInformation = 1;
    for (auto& direction : c->fCode)
        for (int32_t& f : direction)
            f = 1;
    m2v_SetDefaultMatrices(c);
    m2v_CopyMatrices(c);
    c->dcReset = 128;
    c->dcMultiplier = 8;
    c->scanTable = m2vScanZigzag;
    m2v_SetScanWeights(c);
    c->quantiserScale = 2;
}

int32_t m2v_DecodeHeaders(M2vContext* c, SJ sj)
{
    c->headerErrors = c->headerWarnings = 0;
    // A slice that left its picture incomplete is still expected (checked by the next header).
    if (c->expectClass != MPV_DLM_SLICE) clearExpectations(c);
    while (c->headerErrors == 0)
    {
        const int32_t cls = mpv_SjNextDelim(sj);
        if (cls == 0) break;
        // Slices with no picture header before them (a stream joined mid-picture, a damaged picture
        // code) have no picture to go into: step over them to the next header.
        if ((cls & MPV_DLM_SLICE) && !c->picturePending)
        {
            ++c->headerWarnings;
            M2V_SkipSlices(sj);
            continue;
        }
        const bool plain =
            cls & (MPV_DLM_PICTURE | MPV_DLM_GROUP | MPV_DLM_USERDATA | MPV_DLM_SEQUENCE | MPV_DLM_SEQEND);
        if (!plain && !(cls & MPV_DLM_EXTENSION)) break; // a slice (or an unknown code) ends the headers
        if (plain && c->expectClass != 0) error(c);
        if (cls & MPV_DLM_USERDATA)
        {
            mpv_SjSkipAll(sj, SJ_LIN_DATA, readUserData(c, sj));
            continue;
        }
        HeaderBits r(sj);
        if (cls & MPV_DLM_PICTURE)
            readPictureHeader(c, r);
        else if (cls & MPV_DLM_GROUP)
            readGroupHeader(c, r);
        else if (cls & MPV_DLM_EXTENSION)
            readExtension(c, r);
        else if (cls & MPV_DLM_SEQUENCE)
            readSequenceHeader(c, r);
        else
        {
            c->lastHeaderKind = M2V_KIND_SEQUENCE;
            ++c->sequenceEnds;
            clearExpectations(c);
        }
        r.consume();
    }
    c->totalHeaderErrors += c->headerErrors;
    c->totalHeaderWarnings += c->headerWarnings;
    return c->headerErrors != 0 ? -2 : 0;
}

void m2v_SetDefaultPicAtr(MpvPicAtr* a)
{
    *a = MpvPicAtr{};
    a->ext15 = M2V_FRAME_PICTURE;
    a->ext16 = 1;
    a->ext18 = 1;
    a->ext21[0] = a->ext21[1] = -1;
    a->ext22[1] = 1;
    a->aspectRatio = 1;
    a->ext24[1] = 255;
    a->ext24[3] = 255;
    a->ext25[0] = 255;
    a->ext25[2] = a->ext25[3] = 255;
    a->ext26[0] = 255;
}

void m2v_FillPicAtr(M2vContext* c)
{
    MpvPicAtr& a = c->picAtr;
    a.horizontalSize = c->horizontalSize;
    a.verticalSize = c->verticalSize;
    a.mbColumns = c->mbWidth;
    // Planes are sized from this: a field picture covers every second line of its frame.
    a.mbRows = c->pictureStructure == M2V_FRAME_PICTURE ? c->mbHeight : 2 * c->mbHeight;
    a.frameRateCode = c->frameRateCode;
    a.temporalReference = c->temporalReference;
    a.pictureCodingType = c->pictureCodingType;
    a.dropFrameFlag = c->dropFrameFlag;
    a.hours = c->hours;
    a.minutes = c->minutes;
    a.seconds = c->seconds;
    a.pictures = c->pictures;
    a.groupCount = c->groupHeaders;
    a.sequenceCount = c->sequenceHeaders;
    a.ext15 = c->pictureStructure;
    a.ext16 = c->chromaFormat;
    a.ext17 = 0;
    a.ext18 = 1;
    a.bitRate = c->bitRateExtension * (1 << 18) + c->bitRateValue;
    a.vbvBufferSize = c->vbvBufferSizeExtension * 1024 + c->vbvBufferSizeValue;
    a.ext21[0] = int16_t(c->displayHorizontalSize);
    a.ext21[1] = int16_t(c->displayVerticalSize);
    static constexpr uint8_t kRepeat[2][2][2] = {{{0, 0}, {1, 1}}, {{0, 0}, {2, 4}}};
    a.ext22[0] = kRepeat[c->progressiveSequence & 1][c->repeatFirstField & 1][c->topFieldFirst & 1];
    a.ext22[1] = uint8_t(c->progressiveFrame);
    a.ext22[2] = uint8_t(c->topFieldFirst);
    a.ext22[3] = uint8_t(c->repeatFirstField);
    a.ext23 = uint8_t(c->secondField);
    a.aspectRatio = uint8_t(c->aspectRatioInformation);
    a.constrainedFlag = uint8_t(c->constrainedParametersFlag);
    a.ext23b = uint8_t(c->frameRateExtensionN);
    a.ext24[0] = uint8_t(c->frameRateExtensionD);
    a.ext24[1] = uint8_t(c->profileAndLevelIndication);
    a.ext24[2] = uint8_t(c->progressiveSequence);
    a.ext24[3] = uint8_t(c->lowDelay);
    a.ext25[0] = uint8_t(c->videoFormat);
    a.ext25[1] = uint8_t(c->colourDescription);
    a.ext25[2] = uint8_t(c->colourPrimaries);
    a.ext25[3] = uint8_t(c->transferCharacteristics);
    a.ext26[0] = uint8_t(c->matrixCoefficients);
    a.pictureId = c->pictureId;
}
