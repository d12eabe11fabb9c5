// The easy player's decode step (input, state and end of play), clock, frames, sound, subtitles and
// cue points.
#include "vix/easy/VixMvEasy.h"
#include "vix/easy/VixMvEasyInternal.h"

#include "vix/mpeg/VixVdec.h"
#include "vix/vxm/VixTbl.h"
#include "vix/vxm/VixVxf.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

using namespace vixmveasy;

namespace
{

// Takes the due frame from the decoder; false (reported) when it cannot.
bool takeVideo(VixVdec* video, VixVdecFrameInfo* v, int32_t* err)
{
    if (vixVdec_GetFramePointer(video, v)) return true;
    reportText("E10060101M:Cannot get the pointer to video frame buffer.");
    fail(err);
    return false;
}

// A plane entry holds rows of rowBytes at its pitch.
bool holds(const VixMvYuvBuffer& b, int32_t rowBytes, int32_t rows)
{
    // A plane with no rows or no bytes per row fits even without a buffer; a null buffer for a
    // plane that has content does not.
    if (!b.Buffer || rowBytes <= 0 || rows <= 0) return rowBytes <= 0 || rows <= 0;
    // The last row needs only its own bytes, not a full pitch: with a pitch of 64, rows of 50
    // bytes and 3 rows, 64 * 2 + 50 = 178 bytes are enough. The sum is done in 64 bits so that a
    // large pitch and height cannot wrap round and pass.
    return b.Pitch >= uint32_t(rowBytes) &&
           uint64_t(b.Size) >= uint64_t(b.Pitch) * uint64_t(rows - 1) + uint64_t(rowBytes);
}

// Converts a count of 1/unit seconds to milliseconds, so 24000 at 48000 gives 500. A unit of 0
// gives 0 instead of dividing by it.
double toMs(int64_t count, int64_t unit)
{
    return unit ? double(count) * 1000.0 / double(unit) : 0.0;
}

} // namespace

// ---- input
// -------------------------------------------------------------------------------------------------

void VixMvEasyPlayer::SetFile(const char* path, int32_t* err)
{
    // A size of -1 makes stepOpen take everything from the offset to the end of the file.
    SetFileRange(path, 0, -1, err);
}

// Only records the request. The file is opened by stepOpen after startInput has set fileState_ to
// 1, so a bad path or a range beyond the file shows up there as a latched error, not in err here.
// A negative offset counts as 0.
void VixMvEasyPlayer::SetFileRange(const char* path, int64_t offset, int64_t size, int32_t* err)
{
    clear(err);
    if (!hostReader_)
    {
        reportText("E09031801M:VixMvFileReaderInterface object must be set in Create() to play from file");
        fail(err);
        return;
    }
    inputKind_ = 1;
    fileMode_ = 1;
    // The buffer is zeroed and one byte is kept back, since strncpy writes no terminator when it
    // cuts a long path.
    std::memset(path_, 0, sizeof path_);
    if (path) std::strncpy(path_, path, sizeof path_ - 1);
    offset_ = std::max<int64_t>(offset, 0);
    size_ = size;
    // Marks a source as waiting. startInput checks this flag, and stepEndOfInput reads it after
    // dataRequest_ to learn whether the host supplied another movie.
    movieDataSet_ = 1;
    memory_ = nullptr;
    memorySize_ = 0;
}

// Keeps the caller's pointer, not a copy, so the block has to outlive the play that reads it. When
// the block starts with VIXD, the "filesize" entry of its header table may shorten the length,
// which keeps bytes after the movie out of the input. It never lengthens it.
void VixMvEasyPlayer::SetData(const void* data, int64_t size, int32_t* err)
{
    clear(err);
    int64_t length = std::max<int64_t>(size, 0);
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    if (bytes && length >= 4 && std::memcmp(bytes, "VIXD", 4) == 0)
    {
        uint32_t payloadSize = 0;
        const uint8_t* payload =
            vixVxf_GetChunkPayload(bytes, uint32_t(std::min<int64_t>(length, 0x7FFFFFFF)), &payloadSize);
        // The chunk's own size may claim more than the block holds.
        const int64_t held = payload ? length - (payload - bytes) : 0;
        // If the payload starts 8 bytes into a 100-byte block, 92 bytes are held, and a chunk that
        // claims 500 is cut to 92 before the table is parsed. A payload that starts at or past the
        // end is dropped.
        if (held <= 0) payload = nullptr;
        payloadSize = uint32_t(std::min<int64_t>(payloadSize, std::max<int64_t>(held, 0)));
        VixTbl* table = payload ? vixTbl_Create(vixMvPly_GetLocalHeap(core_), payload, payloadSize) : nullptr;
        if (table)
        {
            const int64_t fileSize = vixTbl_GetInt32ByName(table, 0, "filesize");
            vixTbl_Destroy(table);
            // Only a size inside the block limits it.
            if (fileSize > 0 && fileSize < length) length = fileSize;
        }
    }
    inputKind_ = 2;
    memory_ = data;
    memorySize_ = length;
    // Any mode but 1 hands the block straight to the core (fileMode_ 2). Mode 1 sends it through
    // the same open, read and close steps as a file: the path is made from the block's address and
    // length, and inputKind_ 2 makes stepOpen pick memReader_.
    if (memoryInputMode_ != 1)
    {
        fileMode_ = 2;
        path_[0] = 0;
    }
    else
    {
        fileMode_ = 1;
        vixMvEasy_MakeMemoryPath(path_, int32_t(sizeof path_), data,
                                 uint32_t(std::min<int64_t>(length, 0xFFFFFFFF)));
        // The path already describes the whole block, so a range left from an earlier SetFileRange
        // must not apply to it.
        offset_ = 0;
        size_ = -1;
    }
    movieDataSet_ = 1;
}

// Unlike SetData, this ignores memoryInputMode_ and does not look at the contents: the size is
// taken as given, with a negative one counted as 0, and the core reads the block directly.
void VixMvEasyPlayer::SetDataDirect(const void* data, int64_t size, void* first, void* second, int32_t* err)
{
    clear(err);
    inputKind_ = 2;
    fileMode_ = 2;
    memory_ = data;
    memorySize_ = std::max<int64_t>(size, 0);
    vixMvPly_SetDecoderUserValues(core_, first, second);
    movieDataSet_ = 1;
    directMemory_ = 1;
}

// Offers the source of the last Set call again without naming it, for example from within
// dataRequest_ to play the same movie once more. A fileMode_ of 0 means that no source was ever
// recorded; this latches an error, which stops the normal decode steps until endOfPlay clears it.
void VixMvEasyPlayer::ReuseMovieData(int32_t* err)
{
    clear(err);
    if (fileMode_ == 0)
    {
        latchError("E10112201M: Movie data was not set yet.");
        fail(err);
        return;
    }
    movieDataSet_ = 1;
}

void VixMvEasyPlayer::SetMemoryInputMode(int32_t mode, int32_t* err)
{
    clear(err);
    memoryInputMode_ = mode;
}

// The value 2 makes stepEndOfInput return without asking for data or ending the supply, so the
// core keeps waiting for input. It lasts until another call, or an open that completes, changes
// movieDataSet_.
void VixMvEasyPlayer::HoldInputEnd(int32_t* err)
{
    clear(err);
    movieDataSet_ = 2;
}

// Starts the core on the recorded source and gives the host a last chance to set one through
// dataRequest_. Memory is handed over at once. A file is only scheduled here, with fileState_ 1
// and an unknown range, and stepOpen does the rest on later decode steps.
bool VixMvEasyPlayer::startInput()
{
    if (!movieDataSet_ && dataRequest_) dataRequest_(this, dataRequestUser_);
    if (!movieDataSet_ || fileMode_ == 0)
    {
        latchError("E09031805M: Movie data was not set.");
        return false;
    }
    if (fileMode_ == 2)
    {
        // The source is now used up, so the next end of input has to ask for a new one. For a
        // file, stepOpen clears the flag once the open has succeeded.
        movieDataSet_ = 0;
        return vixMvPly_StartMemory(core_, memory_, memorySize_) != 0;
    }
    inputActive_ = 1;
    fileState_ = 1;
    rangeLength_ = -1;
    position_ = 0;
    return vixMvPly_Start(core_) != 0;
}

// Returns the chunk with 0 bytes filled. A Size of 0 means that no chunk is held, and clearing the
// record keeps a second call from returning the same chunk again.
void VixMvEasyPlayer::giveChunkBack()
{
    if (!chunk_.Size) return;
    vixMvPly_PutInputChunk(core_, &chunk_, 0);
    chunk_ = {};
}

// Drives opening without blocking. fileState_ runs 0 no file, 1 open wanted, 2 opening, 3 open, 4
// close wanted, 5 closing; this step handles 1 and 2, and stepClose handles 4 and 5. A reader that
// finishes at once goes from 1 to 3 in a single call, because the status is polled right after
// Open.
void VixMvEasyPlayer::stepOpen()
{
    if (fileMode_ != 1) return;
    if (fileState_ == 1)
    {
        reader_ = inputKind_ == 1 ? hostReader_ : memReader_;
        if (!reader_)
        {
            fileState_ = 0;
            latchError(
                "E09031801M:VixMvFileReaderInterface object must be set in Create() to play from file");
            return;
        }
        openPending_ = 1;
        fileState_ = 2;
        reader_->Open(path_);
    }
    if (fileState_ != 2) return;
    const int32_t status = reader_->GetOpenStatus();
    if (status == VIXMV_FILE_DONE)
    {
        openPending_ = 0;
        // State 3 is set before the range is checked, so that after a range error endOfPlayFile
        // still finds an open file and closes it.
        fileState_ = 3;
        // A negative rangeLength_ means not yet known. For a file of 1000 bytes and an offset of
        // 200, a size of -1 gives 800, while a size of 900 would end at 1100 and is refused.
        if (rangeLength_ < 0)
        {
            const int64_t fileSize = reader_->GetFileSize();
            if (fileSize < 1)
            {
                latchError("E10090802M: VixMvFileReaderInterface::GetFileSize gave an invalid value");
                return;
            }
            // An offset beyond the file overruns it as much as a size does.
            if ((size_ < 0 && offset_ > fileSize) || (size_ >= 0 && offset_ + size_ > fileSize))
            {
                latchError("E10090801M: Given file range overruns the file size. Check the parameters of "
                           "SetFileRange() ");
                return;
            }
            rangeLength_ = size_ < 0 ? fileSize - offset_ : size_;
        }
        // From here on position_ counts from offset_, not from the start of the file, so every
        // seek adds the two.
        reader_->Seek(offset_, 0);
        inputActive_ = 1;
        movieDataSet_ = 0;
    }
    else if (status == VIXMV_FILE_ERROR)
    {
        openPending_ = closePending_ = readPending_ = 0;
        position_ = 0;
        rangeLength_ = -1;
        fileState_ = 0;
        // An error latched earlier is kept, since it is the one that began the failure.
        if (!errorLatch_.load())
        {
            // The whole text is held to 255 characters.
            char text[320];
            std::snprintf(text, sizeof text, "E07020601M: File Open Error - %s", path_);
            text[255] = 0;
            latchError(text);
        }
    }
}

// Finishes the one read that may be under way and passes its bytes to the core. ExecuteDecode also
// calls it when an error is latched, because endOfPlayFile cannot close the file while
// readPending_ is set.
void VixMvEasyPlayer::stepReadCompletion()
{
    if (!readPending_) return;
    const int32_t status = reader_->GetReadStatus();
    if (status == VIXMV_FILE_DONE)
    {
        // The reader's count is held to the chunk's size, so a wrong value can neither move
        // position_ backwards nor tell the core of bytes that the chunk does not have.
        const int64_t n = std::clamp<int64_t>(reader_->GetReadSize(), 0, chunk_.Size);
        readPending_ = 0;
        const int32_t core = coreStatus();
        if (core == VIXMVPLY_STATUS_WAIT_PREP || core == VIXMVPLY_STATUS_STOP ||
            core == VIXMVPLY_STATUS_STOPPING)
        {
            // The core drops a chunk put back in these states: read those bytes again.
            giveChunkBack();
            // position_ has not been advanced yet, so this goes back to where the read began: with
            // an offset of 100 and a position of 4096, to byte 4196.
            reader_->Seek(offset_ + position_, 0);
            return;
        }
        position_ += n;
        vixMvPly_PutInputChunk(core_, &chunk_, int32_t(n));
        chunk_ = {};
    }
    else if (status == VIXMV_FILE_ERROR)
    {
        readPending_ = 0;
        giveChunkBack();
        if (!errorLatch_.load()) latchError("E07012301M : File Read Error");
    }
    else if (status == VIXMV_FILE_IDLE && !openPending_ && !closePending_)
    {
        // Never started: nothing writes into the chunk, so it can go back. A read in progress stays
        // pending, since the reader may still write into it.
        readPending_ = 0;
        giveChunkBack();
    }
}

// Starts at most one read at a time, and none after an error, before the range is known or at its
// end.
void VixMvEasyPlayer::stepReadRequest()
{
    if (fileState_ != 3 || readPending_ || errorLatch_.load() || rangeLength_ < 0 ||
        position_ >= rangeLength_)
        return;
    int32_t size = 0, held = 0, reload = 0;
    vixMvPly_GetBufferingStatus(core_, &size, &held, &reload);
    // Reading resumes only when the core holds no more than its reload mark, so input is fetched
    // in bursts instead of at every step.
    if (reload < held) return;
    vixMvPly_GetInputChunk(core_, &chunk_);
    // The core has no room for a chunk at the moment; a later step tries again.
    if (!chunk_.Size)
    {
        chunk_ = {};
        return;
    }
    // Set before Read, because from that call on the reader may write into the chunk and the chunk
    // must not go back. The last read is cut to the range: with 1000 bytes in it, 900 read and a
    // chunk of 512, only 100 are asked for.
    readPending_ = 1;
    reader_->Read(chunk_.Data, std::min<int64_t>(rangeLength_ - position_, chunk_.Size));
}

// Rewinds the input once it is used up. It runs before stepEndOfInput, which then no longer sees
// an exhausted input, so a looping movie neither asks the host for data nor ends. The file goes
// back to the start of its range, not to the seek position.
void VixMvEasyPlayer::stepLoop()
{
    if (!loop_) return;
    if (fileMode_ == 1 && fileState_ == 3 && !readPending_ && rangeLength_ >= 0 && position_ >= rangeLength_)
    {
        reader_->Seek(offset_, 0);
        position_ = 0;
        ++loopCount_;
    }
    const int32_t core = coreStatus();
    if (fileMode_ == 2 && core >= VIXMVPLY_STATUS_PREP && core <= VIXMVPLY_STATUS_PLAYING &&
        vixMvPly_GetNumInputData(core_) == 0)
    {
        vixMvPly_SetMemoryData(core_, memory_, memorySize_);
        ++loopCount_;
    }
}

// Decides what follows when the input has run out. The host is asked for more and movieDataSet_
// gives the answer: 1 a new source, 2 wait, 0 the end of the supply. inputEnded_ keeps the supply
// from being ended twice.
void VixMvEasyPlayer::stepEndOfInput()
{
    const int32_t core = coreStatus();
    if (inputEnded_ || core == VIXMVPLY_STATUS_STOPPING || core == VIXMVPLY_STATUS_WAIT_STOP ||
        core == VIXMVPLY_STATUS_STOP)
        return;
    bool exhausted;
    if (fileMode_ == 2)
        exhausted = core >= VIXMVPLY_STATUS_PREP && core <= VIXMVPLY_STATUS_PLAYING &&
                    vixMvPly_GetNumInputData(core_) == 0;
    else
        exhausted = fileMode_ == 1 && fileState_ == 3 && !readPending_ && rangeLength_ >= 0 &&
                    position_ >= rangeLength_;
    if (!exhausted || movieDataSet_ == 2) return;
    // Cleared before the callback, so that a nonzero value afterwards can only come from a call
    // the host made inside it.
    movieDataSet_ = 0;
    if (dataRequest_) dataRequest_(this, dataRequestUser_);
    if (movieDataSet_ == 1)
    {
        if (fileMode_ == 2)
        {
            vixMvPly_SetMemoryData(core_, memory_, memorySize_);
            movieDataSet_ = 0;
        }
        else
        {
            // The new path is already in path_. State 4 makes stepClose close the present file and
            // then ask for an open, so the next file follows without the core stopping. Until that
            // open completes, fileState_ is not 3 and this method does not take the input for
            // exhausted again.
            inputActive_ = 1;
            fileState_ = 4;
        }
        return;
    }
    if (movieDataSet_ == 2) return;
    vixMvPly_TerminateSupply(core_);
    inputEnded_ = 1;
}

// Closes a file during play and waits for the reader to confirm it. A failed close is reported but
// counts as closed, so the next file can still be opened.
void VixMvEasyPlayer::stepClose()
{
    if (fileState_ == 4)
    {
        fileState_ = 5;
        closePending_ = 1;
        reader_->Close();
    }
    if (fileState_ != 5) return;
    const int32_t status = reader_->GetCloseStatus();
    if (status != VIXMV_FILE_DONE && status != VIXMV_FILE_ERROR) return;
    openPending_ = closePending_ = readPending_ = 0;
    position_ = 0;
    rangeLength_ = -1;
    const int32_t core = coreStatus();
    const bool stopping = core == VIXMVPLY_STATUS_STOPPING || core == VIXMVPLY_STATUS_WAIT_STOP;
    // While the core is stopping, no file is wanted any more. Otherwise state 1 makes the next
    // stepOpen open the path that was set when the input ran out.
    fileState_ = stopping ? 0 : 1;
    if (stopping) inputActive_ = 0;
    if (status == VIXMV_FILE_ERROR) reportText("E07050101M:File Close Error");
}

// Brings the reader to rest and returns true once no operation is outstanding. It does not block:
// false leaves the reason in endReason_ (10 for an open or read in progress, 11 for a close), and
// endOfPlay calls it again on the next step.
bool VixMvEasyPlayer::endOfPlayFile()
{
    if (openPending_ && reader_)
    {
        const int32_t status = reader_->GetOpenStatus();
        if (status == VIXMV_FILE_DONE || status == VIXMV_FILE_ERROR)
        {
            // An open that succeeded after the play had ended still leaves a file to close, hence
            // state 3; a failed one leaves nothing.
            openPending_ = 0;
            fileState_ = status == VIXMV_FILE_DONE ? 3 : 0;
        }
    }
    if (openPending_ || readPending_)
    {
        endReason_ = 10;
        return false;
    }
    // The open was only wanted, not begun, so it is simply dropped.
    if (fileState_ == 1) fileState_ = 0;
    if (fileState_ == 3 || fileState_ == 4)
    {
        fileState_ = 5;
        closePending_ = 1;
        reader_->Close();
    }
    if (fileState_ == 5)
    {
        const int32_t status = reader_->GetCloseStatus();
        if (status != VIXMV_FILE_DONE && status != VIXMV_FILE_ERROR)
        {
            endReason_ = 11;
            return false;
        }
        openPending_ = closePending_ = readPending_ = 0;
        position_ = 0;
        rangeLength_ = -1;
        fileState_ = 0;
        if (status == VIXMV_FILE_ERROR) reportText("E07012302M:File Close Error");
    }
    return true;
}

// ---- decode step
// -------------------------------------------------------------------------------------------

void VixMvEasyPlayer::ExecuteDecode(int32_t* err)
{
    clear(err);
    // Lets one caller through at a time; a call from another thread, or from a callback run inside
    // this one, returns without doing anything. Each path below has to reach the store at the end,
    // because an early return would block all later steps.
    if (decoding_.exchange(1)) return;
    if (!errorLatch_.load())
    {
        // Errors of the core and the sound outputs are collected first, so that this same call
        // already takes the error branch.
        if (vixMvPly_GetErrorLatch(core_))
            latchError("E09031001M: Decoder core error.");
        else
            for (Output& o : outputs_)
                if (o.Sound && o.Created && o.Attached >= 0 && o.Sound->GetStatus() == 2)
                {
                    latchError("E09031002M: Sound Output module error.");
                    break;
                }
    }
    if (errorLatch_.load())
    {
        // After an error only a running read and the end of play go on. The latch stays set until
        // endOfPlay clears it, which needs the core to reach one of the two waiting states.
        stepReadCompletion();
        const int32_t core = coreStatus();
        if (core == VIXMVPLY_STATUS_WAIT_PLAYEND || core == VIXMVPLY_STATUS_WAIT_STOP) endOfPlay();
    }
    else
    {
        // The order matters. The file is opened first, so that the state step can seek in it; a
        // finished read updates position_ before stepLoop looks at it; a rewound file is read on
        // in the same call; and the end of input is judged only after looping and reading had
        // their turn. The core's status is fetched anew in each step because the steps before it
        // may change it.
        stepOpen();
        dispatchCues();
        stateStep(err);
        stepReadCompletion();
        stepLoop();
        vixMvPly_ExecuteSubServer(core_);
        stepReadRequest();
        stepEndOfInput();
        stepClose();
        if (coreStatus() == VIXMVPLY_STATUS_DECHDR) vixMvPly_ExecuteHeaderAnalysis(core_);
    }
    GetStatus(nullptr);
    decoding_.store(0);
}

// The core stops in each WAIT state until vixMvPly_ProceedStatus is called. This method does the
// player's share of the work for that state first and then lets the core go on; returning early
// simply keeps it waiting until the next decode step.
void VixMvEasyPlayer::stateStep(int32_t* err)
{
    switch (coreStatus())
    {
    case VIXMVPLY_STATUS_WAIT_PREP:
        if (holdHeader_) return;
        if (!prepared_)
        {
            // A setup kept from an earlier play is reused unless the teardown mode is 1. prepared_
            // is set only after everything succeeded, so a failed build is not taken for a
            // finished one.
            if (setUp_ && vixMvEasyTeardownMode.load() == 1) teardown();
            if (!setUp_ && !buildSetup())
            {
                fail(err);
                return;
            }
            prepareStartPosition();
            prepared_ = 1;
        }
        vixMvPly_ProceedStatus(core_);
        break;
    case VIXMVPLY_STATUS_WAIT_PLAYING:
        if (holdReady_) return;
        // Set before the core moves on: dueCheck refuses frames while it is set, so none is judged
        // until Update has started the clocks.
        startPending_.store(1);
        vixMvPly_ProceedStatus(core_);
        break;
    case VIXMVPLY_STATUS_PLAYING:
        // Counting begins with the first presented frame and rests during a pause, because
        // dueCheck uses the difference between two counts as the number of steps a frame stayed
        // up.
        if (firstPresented_ && !paused_) ++stats_.DecodeSteps;
        {
            // The call overwrites the whole record. Once a frame has been presented, the audio
            // track held here is put back so that the refresh does not change it.
            const int32_t main = params_.MainAudioTrack;
            vixMvPly_GetStreamingParameters(core_, &params_);
            if (firstPresented_) params_.MainAudioTrack = main;
        }
        break;
    // All frames have been taken, but the last one still has its display time ahead of it. While a
    // host timer keeps the clock running, the end of play waits for that; stopped sound skips the
    // wait.
    case VIXMVPLY_STATUS_WAIT_PLAYEND:
        if (!soundStopped_)
        {
            const int32_t timer = effectiveTimer();
            if (timer == 1 || (timer == 2 && timer_))
            {
                const double rate = double(params_.Video.FrameRateX1000);
                // A rate of 0 has no frame times to wait for.
                if (rate > 0 && lastFrame_.FrameNumber >= 0)
                {
                    // The last frame ends where the next would begin: frame 299 at a
                    // FrameRateX1000 of 30000 ends at 300 / 30000 * 1000000 = 10000 ms.
                    const double endMs = double(lastFrame_.FrameNumber + 1) / rate * 1000000.0;
                    int64_t c, u;
                    GetTime(&c, &u, nullptr);
                    if (endMs > toMs(c, u))
                    {
                        endReason_ = 1;
                        return;
                    }
                }
            }
        }
        endOfPlay();
        break;
    case VIXMVPLY_STATUS_WAIT_STOP:
        endOfPlay();
        break;
    default:
        break;
    }
}

// Runs on each decode step until all parts have come to rest. Every early return leaves in
// endReason_ what it waits for: 2 to 4 for the sound output of that index plus 2, 10 or 11 for the
// file, 20 for another state change. The work after the waits is done once per end of play.
void VixMvEasyPlayer::endOfPlay()
{
    stopSound();
    if (!endOfPlayFile()) return;
    for (int32_t i = 0; i < 3; ++i)
    {
        Output& o = outputs_[i];
        if (!o.Sound || !o.Created) continue;
        const int32_t status = o.Sound->GetStatus();
        // 0 is at rest and 2 is the status that ExecuteDecode treats as an error; waiting on a
        // failed output could hold up the end of play.
        if (status != 0 && status != 2)
        {
            endReason_ = 2 + i;
            return;
        }
    }
    for (Output& o : outputs_)
        if (o.Sound && o.Created)
        {
            o.Sound->SetFloatCallback(nullptr, this, 0);
            o.Sound->SetInt16Callback(nullptr, this, 0);
        }
    // Taken like a lock. If it is already held, the next decode step tries again; the steps above
    // can be repeated.
    if (stateChange_.exchange(1))
    {
        endReason_ = 20;
        return;
    }
    soundStopped_ = 0;
    // Has to be read before vixMvPly_ProceedStatus, which moves the core out of this state.
    // Per-play values are cleared only after a play that ran to its end, not after a stop.
    const bool normal = coreStatus() == VIXMVPLY_STATUS_WAIT_PLAYEND;
    if (vixMvEasyTeardownMode.load() == 1) teardown();
    if (normal) clearPerPlay();
    paused_ = 0;
    vixMvPly_ProceedStatus(core_);
    errorLatch_.store(0);
    endReason_ = 0;
    // The callback runs with the core already moved on and the latch cleared, but with
    // stateChange_ and decoding_ still set, so a call to ExecuteDecode from inside it does
    // nothing.
    if (endOfPlay_) endOfPlay_(this, endOfPlayUser_);
    stateChange_.store(0);
}

// Turns the requested start into a frame to show and a place in the file to read from. It must run
// before the core leaves WAIT_PREP and may change seekFrame_, which GetTime later adds to the
// clock.
void VixMvEasyPlayer::prepareStartPosition()
{
    uint32_t videoSize = 0, alphaSize = 0;
    int32_t rows = 0;
    const void* video = vixMvPly_GetVideoSeekTable(core_, &videoSize, &rows);
    const void* alpha = vixMvPly_GetAlphaSeekTable(core_, &alphaSize, &rows);
    if (!video)
    {
        // Without a seek table there is no file position to jump to. The requested frame is kept
        // only for codec values 70 to 73; with others the play starts at frame 0.
        const int32_t codec = params_.Video.MpegCodec;
        if (codec < 70 || codec > 73) seekFrame_ = 0;
        vixMvPly_SetSeekPosition(core_, seekFrame_, seekFrame_);
        vixMvPly_SetAlphaSeekStartFrame(core_, seekFrame_);
        return;
    }
    // Without a frame, a byte offset picks the first key frame at or after it; the play starts there.
    const bool byOffset = seekFrame_ <= 0 && seekOffset_ > 0;
    // With 300 frames the last is 299, so a request for 300 starts at the beginning, as does one
    // with neither a frame nor an offset.
    if ((seekFrame_ <= 0 && !byOffset) || seekFrame_ >= params_.Video.TotalFrames)
    {
        seekFrame_ = 0;
        vixMvPly_SetSeekPosition(core_, 0, 0);
        return;
    }
    int64_t videoOffset = 0, alphaOffset = 0;
    int32_t videoFrame = 0, alphaFrame = 0;
    if (byOffset)
    {
        vixMvPly_SearchSeekPositionByOffset(core_, video, videoSize, seekOffset_, &videoOffset, &videoFrame);
        seekFrame_ = std::max(videoFrame, 0);
    }
    else
        vixMvPly_SearchSeekPositionByFrame(core_, video, videoSize, seekFrame_, &videoOffset, &videoFrame);
    // Video and alpha come from one file and must resume from one position. If the entries differ,
    // the stream that lies later is searched again from the earlier offset: with video at 5000 and
    // alpha at 4200, video is looked up from 4200, and reading starts at the smaller of the two
    // results.
    int64_t offset = videoOffset;
    if (alpha)
    {
        vixMvPly_SearchSeekPositionByFrame(core_, alpha, alphaSize, seekFrame_, &alphaOffset, &alphaFrame);
        if (alphaOffset < videoOffset)
            vixMvPly_SearchSeekPositionByOffset(core_, video, videoSize, alphaOffset, &videoOffset,
                                                &videoFrame);
        else if (videoOffset < alphaOffset)
            vixMvPly_SearchSeekPositionByOffset(core_, alpha, alphaSize, videoOffset, &alphaOffset,
                                                &alphaFrame);
        offset = std::min(videoOffset, alphaOffset);
    }
    // Only a file reader can jump. position_ moves with the seek so that the rest of the range is
    // still measured correctly. In other cases the input stays where it is and both start frames
    // are 0.
    if (videoFrame > 0 && fileMode_ == 1 && reader_ && offset >= 0)
    {
        reader_->Seek(offset_ + offset, 0);
        position_ = offset;
    }
    else
        videoFrame = alphaFrame = 0;
    vixMvPly_SetSeekPosition(core_, seekFrame_, videoFrame);
    vixMvPly_SetAlphaSeekStartFrame(core_, alphaFrame);
}

// ---- clock
// -------------------------------------------------------------------------------------------------

int32_t VixMvEasyPlayer::effectiveTimer()
{
    // Returns which clock drives the play: 0 none, 1 the host timer, 2 the main sound output. A
    // masterTimer_ of 0 or 1 fixes the choice; other values select by what is there. A movie
    // without audio uses the timer, or nothing if there is none. The result is 2 only when
    // outputs_[0].Sound exists, and soundClock relies on that.
    if (masterTimer_ == 0) return 0;
    if (masterTimer_ == 1) return timer_ ? 1 : 0;
    const int32_t core = coreStatus();
    int32_t kind = core == VIXMVPLY_STATUS_STOP || core == VIXMVPLY_STATUS_DECHDR ||
                           (params_.NumAudioStreams > 0 && outputs_[0].Attached >= 0 && outputs_[0].Sound)
                       ? 2
                       : 1;
    if (kind == 2 && !outputs_[0].Sound) kind = 1;
    if (kind == 1 && !timer_) kind = 0;
    return kind;
}

int32_t VixMvEasyPlayer::GetMasterTimerInUse(int32_t* err)
{
    clear(err);
    return effectiveTimer();
}

// Moves the play time on and, on the first call after the core was released into playing, starts
// the timer and the sound outputs. A start that falls into a pause is put off until the pause
// ends.
void VixMvEasyPlayer::Update(int32_t* err)
{
    clear(err);
    if (startPending_.load() && !paused_)
    {
        if (timer_) timer_->Start();
        if (params_.NumAudioStreams > 0)
            for (Output& o : outputs_)
                if (o.Sound && o.Created) o.Sound->Start();
        // Cleared only after the clocks were started, since dueCheck begins to judge frames as
        // soon as it is 0.
        startPending_.store(0);
    }
    const int32_t status = GetStatus(nullptr);
    // Leaves the stored time as it is, so it stands still after the end, a stop or an error.
    if (status == Stopped || status == PlayEnd || status == Error || soundStopped_) return;
    int64_t count = 0, unit = 1;
    if (timer_) timer_->GetTime(&count, &unit);
    switch (effectiveTimer())
    {
    case 1:
        playTime_.Store(count, unit);
        break;
    case 2:
        soundClock(&count, &unit);
        break;
    default:
        playTime_.Store(0, 1);
        break;
    }
    // The host timer's reading is kept whichever clock is in use; soundClock reads these two
    // values but does not change them.
    timerCount_ = count;
    timerUnit_ = unit;
}

// Stores the play time from the main sound output, which must exist; Update calls this only when
// effectiveTimer gave 2.
void VixMvEasyPlayer::soundClock(int64_t* timerCount, int64_t* timerUnit)
{
    VixMvSoundInterface* main = outputs_[0].Sound;
    if (main->GetStatus() == 0)
    {
        // An output at rest gives no usable reading, so the last one stays in force.
        playTime_.Store(soundCount_, soundUnit_);
        return;
    }
    int64_t count = 0, unit = 1;
    main->GetTime(&count, &unit);
    const int32_t core = coreStatus();
    // The sound counts as stalled only if the core has no more main audio to give and the reading
    // is not past the previous one. The units may differ between readings, so both are compared in
    // seconds.
    if (((core == VIXMVPLY_STATUS_PLAYING && !vixMvPly_HasMainAudioData(core_)) ||
         core == VIXMVPLY_STATUS_WAIT_PLAYEND) &&
        timer_ && unit > 0 && soundUnit_ > 0 &&
        double(soundCount_) / double(soundUnit_) >= double(count) / double(unit))
    {
        // The sound has stalled: the host timer carries the clock on from where it stopped.
        if (baseCount_ == 0)
        {
            // The timer reading at which the stall was first seen; a baseCount_ of 0 means that
            // none was taken yet. A unit of 0 is replaced because it divides below.
            baseCount_ = *timerCount;
            baseUnit_ = *timerUnit ? *timerUnit : 1;
        }
        // Timer units are converted to sound units: if the sound stands at 480000 of 48000 and a
        // timer of unit 1000 has gone from 12000 to 12500, then 24000 is added and the time is
        // 504000, or 10.5 s.
        const double extra = double(*timerCount - baseCount_) / double(baseUnit_) * double(unit);
        playTime_.Store(count + int64_t(extra), unit);
    }
    else
        playTime_.Store(count, unit);
    // The raw reading is kept, not the extended time; otherwise the next call could not tell
    // whether the sound itself had moved.
    soundCount_ = count;
    soundUnit_ = unit;
}

// The clocks start from 0 even when the play starts later in the movie, so the start frame's time
// is added while playing. Frame 300 at a FrameRateX1000 of 30000 is 10 s: a count of 250 with unit
// 1000 is returned as 10250 on the host timer. Either pointer may be null.
void VixMvEasyPlayer::GetTime(int64_t* count, int64_t* unit, int32_t* err)
{
    clear(err);
    int64_t c, u;
    playTime_.Load(&c, &u);
    const uint32_t rate = params_.Video.FrameRateX1000;
    if (seekFrame_ > 0 && rate > 0 && GetStatus(nullptr) == Playing)
    {
        double seconds = double(seekFrame_) * 1000.0 / double(rate);
        if (effectiveTimer() == 2) seconds += 0.0333667;
        c += int64_t(seconds * double(u));
    }
    if (count) *count = c;
    if (unit) *unit = u;
}

// Passing an offset of 0 also drops one that was set earlier.
void VixMvEasyPlayer::SetSeekPosition(int32_t frame, int32_t* err)
{
    SetSeekPositionWithOffset(frame, 0, err);
}

// Only stores the request; prepareStartPosition uses it when the next play is prepared. The offset
// counts only if the frame is 0 or less.
void VixMvEasyPlayer::SetSeekPositionWithOffset(int32_t frame, int64_t offset, int32_t* err)
{
    clear(err);
    seekFrame_ = frame;
    seekOffset_ = offset;
}

// The callback replaces the plain time comparison in judge; null brings that comparison back.
void VixMvEasyPlayer::SetFrameDueCallback(FrameDueCallback callback, void* user, int32_t* err)
{
    clear(err);
    frameDue_ = callback;
    frameDueUser_ = user;
}

// Uses the rate set in rateN_ and rateD_ if there is one, else the movie's. At 30000/1001, a count
// of 1001 with unit 1000 gives 1001 * 30000 / 1000 / 1001 = frame 30. The product is formed in 128
// bits because a long count times the rate can exceed 64, and the result is clamped to int32_t.
int32_t VixMvEasyPlayer::CalcFrameNumberFromTime(int64_t count, int64_t unit, int32_t* err)
{
    clear(err);
    const uint32_t n = rateN_ ? rateN_ : uint32_t(params_.Video.FramerateN);
    const uint32_t d = rateN_ ? rateD_ : uint32_t(params_.Video.FramerateD);
    if (unit == 0 || n == 0 || d == 0)
    {
        fail(err);
        return -1;
    }
    const __int128 frame = __int128(count) * n / unit / d;
    const int32_t result = int32_t(std::clamp<__int128>(frame, INT32_MIN, INT32_MAX));
    if (result == 0) fail(err);
    return result;
}

// The counterpart of CalcFrameNumberFromTime, also rounded down, so a round trip can lose a frame:
// at 30000/1001 and unit 1000, frame 1 becomes 33, and 33 converts back to frame 0. Unusable input
// gives 0 without setting err.
int64_t VixMvEasyPlayer::CalcTimeFromFrameNumber(int32_t frame, int64_t unit, int32_t* err)
{
    clear(err);
    const uint32_t n = rateN_ ? rateN_ : uint32_t(params_.Video.FramerateN);
    const uint32_t d = rateN_ ? rateD_ : uint32_t(params_.Video.FramerateD);
    if (unit == 0 || frame < 0 || n == 0) return 0;
    const __int128 time = __int128(frame) * d * unit / n;
    return int64_t(std::clamp<__int128>(time, INT64_MIN, INT64_MAX));
}

// A due check in the form of a FrameDueCallback that remembers in judgeState_ how close the last
// decision was. A near hit loosens the test and a near miss tightens it, so clock readings that
// hover around a frame's time do not keep flipping the answer. Without a master timer every frame
// is due.
int32_t VixMvEasyPlayer::BuiltInFrameDue(VixMvEasyPlayer* p, const VixMvFrameInfo* frame, int64_t count,
                                         int64_t unit, void*)
{
    if (!p || !frame) return 0;
    if (p->masterTimer_ == 0) return 1;
    int64_t fc = frame->Time, fu = frame->TimeUnit ? frame->TimeUnit : 1;
    int64_t tc = count, tu = unit ? unit : 1;
    // Far into a movie both times lose the same whole number of 600-second periods.
    const int64_t fp = fc / 600 / fu, tp = tc / 600 / tu;
    if (fp >= 2 && tp >= 2)
    {
        // One period is left in the smaller time so that neither becomes negative. A frame at 3000
        // s and a clock at 2999 s hold 5 and 4 periods; k is 3, 1800 s go from both, and 1200 and
        // 1199 keep their difference.
        const int64_t k = std::min(fp, tp) - 1;
        fc -= k * 600 * fu;
        tc -= k * 600 * tu;
    }
    const double f = double(fc) * 1000.0 / double(fu);
    const double t = double(tc) * 1000.0 / double(tu);
    const double e = p->tolerance_ * p->toleranceScale_;
    const double m = (p->masterTimer_ == 1 ? p->timerMargin_ : p->soundMargin_) + e;
    switch (p->judgeState_)
    {
    case 1:
    {
        // The strict test: the clock must be past the frame by the tolerance. With e = 2 and a
        // frame at 100, a clock of 101 is too early; 103 passes by only 1, which is less than e,
        // so the loose test follows.
        const double x = t - e - f;
        if (x < 0) return 0;
        if (x < e) p->judgeState_ = 2;
        return 1;
    }
    case 2:
    {
        // The loose test: a frame may be up to m ahead of the clock. With m = 10, e = 2 and a
        // frame at 133, a clock of 123 is just enough; 122 misses by 1, which is less than e, and
        // brings the strict test back.
        const double x = t + m - f;
        if (x >= 0) return 1;
        if (x > -e) p->judgeState_ = 1;
        return 0;
    }
    default:
    {
        // The plain comparison, used until a frame is due with less than m of delay.
        const double d = t - f;
        if (d < 0) return 0;
        if (d < m) p->judgeState_ = 2;
        return 1;
    }
    }
}

// ---- frames
// ------------------------------------------------------------------------------------------------

int32_t VixMvEasyPlayer::judge(const VixMvFrameInfo* info)
{
    // The time includes the seek offset that GetTime adds, so it can be compared with frame times
    // in the movie.
    int64_t count, unit;
    GetTime(&count, &unit, nullptr);
    if (frameDue_) return frameDue_(this, info, count, unit, frameDueUser_) ? 1 : 0;
    return toMs(info->Time, info->TimeUnit) <= toMs(count, unit) ? 1 : 0;
}

// Peeks at the next frame and judges it without taking it; a due frame is remembered in
// lastFrame_. Only IsNextFrameOnTime asks for statistics. The methods that go on to take the frame
// pass false, so a check followed by a copy is counted once.
int32_t VixMvEasyPlayer::dueCheck(bool statistics, VixMvFrameInfo* out)
{
    if (paused_ || startPending_.load()) return 0;
    const int32_t core = coreStatus();
    // Relies on the order of the status values: all up to WAIT_PLAYING lie before the play.
    if (core <= VIXMVPLY_STATUS_WAIT_PLAYING) return 0;
    VixMvFrameInfo f;
    const bool has = vixMvPly_PeekNextFrame(core_, &f) != nullptr;
    const int32_t due = has && judge(&f);
    if (due)
    {
        lastFrame_ = f;
        if (out) *out = f;
    }
    if (!statistics) return due;
    if (due)
    {
        if (!firstPresented_)
            firstPresented_ = 1;
        else
        {
            // Counts how many decode steps the previous frame stayed up: 2 steps go to
            // Presented[1], and 4 or more share Presented[3]. The first frame of a play has no
            // predecessor and is left out.
            const uint64_t steps = stats_.DecodeSteps - lastPresentedStep_;
            if (steps > 0) ++stats_.Presented[std::min<uint64_t>(steps, 4) - 1];
            int64_t c, u;
            GetTime(&c, &u, nullptr);
            const double delay = toMs(c, u) - toMs(f.Time, f.TimeUnit);
            stats_.MaxDelay = std::max(stats_.MaxDelay, float(delay));
            delaySum_ += delay;
            if (stats_.DecodeSteps) stats_.AverageDelay = float(delaySum_ / double(stats_.DecodeSteps));
        }
        lastPresentedStep_ = stats_.DecodeSteps;
        lastResult_ = 0;
    }
    else if (!has)
    {
        // While the play is being stopped, a missing frame is expected and does not count.
        if (core != VIXMVPLY_STATUS_STOPPING && core != VIXMVPLY_STATUS_WAIT_STOP) ++stats_.NoFrame;
        lastResult_ = 2;
    }
    else
    {
        ++stats_.NotDue;
        lastResult_ = 1;
    }
    return due;
}

int32_t VixMvEasyPlayer::IsNextFrameOnTime(int32_t* err)
{
    clear(err);
    return dueCheck(true, nullptr);
}

// Takes the due frame, converts it into the caller's buffer and gives it back to the decoder. A
// return of 0 with err at 0 means that no frame was due; with err at -1 something failed.
int32_t VixMvEasyPlayer::CopyFrameARGB32(uint8_t* buffer, int32_t pitch, uint32_t size, VixMvFrameInfo* info,
                                         int32_t* err)
{
    clear(err);
    VixMvFrameInfo f;
    if (!dueCheck(false, &f)) return 0;
    // Four bytes per pixel. For 640 x 480 at a pitch of 2560, the buffer needs 2560 * 479 + 2560 =
    // 1228800 bytes. This is checked before anything is taken, so after a refusal the frame is
    // still there for another try.
    const uint64_t row = uint64_t(std::max(f.Width, 0)) * 4;
    const uint64_t rows = uint64_t(std::max(f.Height, 0));
    if (!buffer || pitch < 0 || uint64_t(pitch) < row ||
        (rows && uint64_t(size) < uint64_t(pitch) * (rows - 1) + row))
    {
        reportText("E09012805M:ARGB buffer is too small.");
        fail(err);
        return 0;
    }
    VixVdec* video = vixMvPly_GetVideoDecoder(core_);
    VixAlphaDec* alpha = vixMvPly_GetAlphaDecoder(core_);
    // The alpha frame first: once the last video frame is taken the core drops waiting alpha frames.
    VixAlphaDecFrameInfo a{};
    if (alpha && !vixAlphaDec_GetFramePointer(alpha, &a))
    {
        reportText("E08082502M:Cannot get the pointer to alpha frame buffer.");
        fail(err);
        return 0;
    }
    VixVdecFrameInfo v{};
    if (!takeVideo(video, &v, err))
    {
        if (alpha) vixAlphaDec_ReleaseFramePointer(alpha, a.Buffer, 0);
        return 0;
    }
    VixMvFrameInfo taken;
    vixMvPly_FillFrameInfo(core_, &taken, nullptr, &v, alpha ? &a : nullptr);
    // The alpha plane is the last one filled in. Lowering PlaneCount hides it from the colour
    // conversion, while the pointer to its entry stays valid.
    const VixMvPlaneInfo* alphaPlane = alpha ? &taken.Planes[taken.PlaneCount - 1] : nullptr;
    if (alpha) --taken.PlaneCount;
    const int32_t ok = vixMvPly_CopyFrameARGB8888Buffer(core_, &taken, alphaPlane, buffer, pitch);
    // Both frames are released before the result is looked at, so a failed conversion does not
    // keep decoder buffers occupied.
    if (alpha) vixAlphaDec_ReleaseFramePointer(alpha, a.Buffer, 0);
    vixVdec_ReleaseFramePointer(video, &v);
    if (!ok)
    {
        fail(err);
        return 0;
    }
    // The decoder's frame has been given back, so the record now points to the caller's copy.
    taken.Buffer = buffer;
    taken.Pitch = pitch;
    lastFrame_ = taken;
    if (info) *info = taken;
    return 1;
}

// As CopyFrameARGB32, but copies the planes unconverted, with alpha in the fourth buffer. Here an
// alpha frame that cannot be had is no error; the video is copied without it.
int32_t VixMvEasyPlayer::CopyFrameYUV(VixMvYuvBuffers* buffers, VixMvFrameInfo* info, int32_t* err)
{
    clear(err);
    VixMvFrameInfo f;
    if (!buffers || !dueCheck(false, &f)) return 0;
    VixVdec* video = vixMvPly_GetVideoDecoder(core_);
    VixAlphaDec* alpha = vixMvPly_GetAlphaDecoder(core_);
    VixAlphaDecFrameInfo a{};
    // The alpha frame first, as in CopyFrameARGB32.
    const bool withAlpha = alpha && vixAlphaDec_GetFramePointer(alpha, &a);
    VixVdecFrameInfo v{};
    if (!takeVideo(video, &v, err))
    {
        if (withAlpha) vixAlphaDec_ReleaseFramePointer(alpha, a.Buffer, 0);
        return 0;
    }
    // Chroma planes have half the size, rounded up: a width of 5 needs 3 bytes per row.
    const int32_t w = v.Width, h = v.Height, cw = (w + 1) / 2, ch = (h + 1) / 2;
    const char* problem = nullptr;
    VixMvYuvBuffer& A = buffers->Planes[3];
    // The alpha buffer is optional; without one the alpha frame is taken and released but not
    // copied.
    if (withAlpha && A.Buffer && !holds(A, a.Width, a.Height))
        problem = "E09012804M:Yuv buffers is too small.";
    else if (!holds(buffers->Planes[0], w, h) || !holds(buffers->Planes[1], cw, ch) ||
             !holds(buffers->Planes[2], cw, ch))
        problem = "E09012801M:Yuv buffers is too small.";
    // Problems are noted instead of returned at once, because the frames are already taken and
    // must reach the release calls below. A buffer that is too small therefore costs the frame,
    // unlike in CopyFrameARGB32.
    if (!problem)
    {
        const VixVdecPlaneSet set{
            {buffers->Planes[0].Buffer, buffers->Planes[1].Buffer, buffers->Planes[2].Buffer},
            {int32_t(buffers->Planes[0].Pitch), int32_t(buffers->Planes[1].Pitch),
             int32_t(buffers->Planes[2].Pitch)},
            w,
            h};
        if (!vixVdec_CopyFrameToPlanes(video, &set, &v))
        {
            reportText("E08082101M:Cannot copy the video frame buffer to user's buffer.");
            problem = "E10053101M:Cannot copy the video frame buffer to user's buffer.";
        }
        else if (withAlpha && A.Buffer)
        {
            const VixVdecPlaneSet plane{
                {A.Buffer, nullptr, nullptr}, {int32_t(A.Pitch), 0, 0}, a.Width, a.Height};
            if (!vixAlphaDec_CopyFrameToPlane(alpha, &plane, &a))
            {
                reportText("E08082105M:Cannot copy the alpha frame buffer to user's buffer.");
                problem = "E10053101M:Cannot copy the video frame buffer to user's buffer.";
            }
        }
    }
    // Tells the caller that the movie has no alpha plane, whatever the record held before.
    if (!alpha) A = {nullptr, 0, 0};
    VixMvFrameInfo taken;
    vixMvPly_FillFrameInfo(core_, &taken, nullptr, &v, withAlpha ? &a : nullptr);
    if (withAlpha) vixAlphaDec_ReleaseFramePointer(alpha, a.Buffer, 0);
    vixVdec_ReleaseFramePointer(video, &v);
    if (problem)
    {
        reportText(problem);
        fail(err);
        return 0;
    }
    lastFrame_ = taken;
    if (info) *info = taken;
    return 1;
}

namespace
{
bool argbFits(const uint8_t* buffer, int32_t pitch, uint32_t size, int32_t width, int32_t height)
{
    // A frame without rows needs no bytes, but the buffer must not be null even then; the 64-bit
    // sums cannot wrap round.
    const uint64_t row = uint64_t(std::max(width, 0)) * 4, rows = uint64_t(std::max(height, 0));
    return buffer && pitch >= 0 && uint64_t(pitch) >= row &&
           (!rows || uint64_t(size) >= uint64_t(pitch) * (rows - 1) + row);
}

// Rows of width bytes from a plane the caller holds into a buffer; both were checked to hold them.
void copyPlane(const VixMvYuvBuffer& from, const VixMvYuvBuffer& to, int32_t width, int32_t height)
{
    // Goes row by row because the two pitches may differ.
    for (int32_t r = 0; r < height; ++r)
        std::memcpy(to.Buffer + size_t(to.Pitch) * size_t(r), from.Buffer + size_t(from.Pitch) * size_t(r),
                    size_t(width));
}
} // namespace

// Converts planes the caller already holds, so it neither takes nor releases a decoder frame and
// can be called again for the same one.
int32_t VixMvEasyPlayer::ConvertFrameToARGB32(uint8_t* buffer, int32_t pitch, uint32_t size,
                                              const VixMvYuvBuffers* planes, const VixMvFrameInfo* frame,
                                              const VixMvAlphaFrameInfo* alpha, int32_t* err)
{
    clear(err);
    if (!planes || !frame) return 0;
    if (!argbFits(buffer, pitch, size, frame->Width, frame->Height))
    {
        reportText("E09012805M:ARGB buffer is too small.");
        fail(err);
        return 0;
    }
    // The frame as the caller holds it: the planes of its record, the sizes of its information.
    VixMvFrameInfo source = *frame;
    const int32_t w = frame->Width, h = frame->Height, cw = (w + 1) / 2, ch = (h + 1) / 2;
    for (int32_t i = 0; i < 3; ++i)
    {
        const VixMvYuvBuffer& p = planes->Planes[i];
        if (!holds(p, i ? cw : w, i ? ch : h)) return fail(err), 0;
        source.Planes[i] = {p.Buffer, p.Size, int32_t(p.Pitch), i ? cw : w, i ? ch : h};
    }
    source.PlaneCount = 3;
    VixMvPlaneInfo alphaPlane{};
    // Without an alpha buffer the address stays null, and the conversion below is then called
    // without an alpha plane.
    if (alpha && alpha->Buffer)
        alphaPlane = {alpha->Buffer,
                      uint32_t(std::max(alpha->Pitch, 0)) * uint32_t(std::max(alpha->Height, 0)),
                      alpha->Pitch, alpha->Width, alpha->Height};
    if (!vixMvPly_CopyFrameARGB8888Buffer(core_, &source, alphaPlane.Address ? &alphaPlane : nullptr, buffer,
                                          pitch))
    {
        fail(err);
        return 0;
    }
    return 1;
}

// Copies planes the caller holds into buffers of its own. The sizes come from lastFrame_, which
// due checks, GetNextFrameInfo and the copy methods also overwrite, so it has to be called before
// any of these moves on to a frame of another size.
int32_t VixMvEasyPlayer::ConvertFrameToYUV(VixMvYuvBuffers* buffers, const VixMvYuvBuffers* planes,
                                           const VixMvAlphaFrameInfo* alpha, int32_t* err)
{
    clear(err);
    if (!buffers || !planes) return 0;
    // The sizes of the frame GetFrame took.
    const int32_t w = lastFrame_.Width, h = lastFrame_.Height, cw = (w + 1) / 2, ch = (h + 1) / 2;
    const bool withAlpha = alpha && alpha->Buffer;
    VixMvYuvBuffer& A = buffers->Planes[3];
    // The alpha frame in the form of a plane record, so that holds and copyPlane can be used on
    // it. A negative pitch becomes 0 and then fails the check for any alpha that has content.
    const VixMvYuvBuffer alphaSource{
        alpha ? alpha->Buffer : nullptr,
        alpha ? uint32_t(std::max(alpha->Pitch, 0)) * uint32_t(std::max(alpha->Height, 0)) : 0,
        alpha ? uint32_t(std::max(alpha->Pitch, 0)) : 0};
    const char* problem = nullptr;
    if (withAlpha && A.Buffer &&
        (!holds(A, alpha->Width, alpha->Height) || !holds(alphaSource, alpha->Width, alpha->Height)))
        problem = "E09012804M:Yuv buffers is too small.";
    else
        for (int32_t i = 0; i < 3 && !problem; ++i)
            if (!holds(buffers->Planes[i], i ? cw : w, i ? ch : h) ||
                !holds(planes->Planes[i], i ? cw : w, i ? ch : h))
                problem = "E09012801M:Yuv buffers is too small.";
    if (problem)
    {
        reportText(problem);
        fail(err);
        return 0;
    }
    for (int32_t i = 0; i < 3; ++i)
        copyPlane(planes->Planes[i], buffers->Planes[i], i ? cw : w, i ? ch : h);
    if (withAlpha && A.Buffer) copyPlane(alphaSource, A, alpha->Width, alpha->Height);
    if (!withAlpha) A = {nullptr, 0, 0};
    return 1;
}

// Lends the due frame to the caller instead of copying it. The decoder's buffers stay in use until
// ReleaseFrame is called with the same record.
int32_t VixMvEasyPlayer::GetFrameOnTime(VixMvYuvBuffers* planes, VixMvFrameInfo* info, int32_t* err)
{
    clear(err);
    if (!dueCheck(false, nullptr)) return 0;
    VixMvFrameInfo local;
    VixMvFrameInfo* f = info ? info : &local;
    // The due check found the pair; the alpha frame is taken first (see CopyFrameARGB32).
    VixMvAlphaFrameInfo a;
    const bool withAlpha = vixMvPly_GetAlphaDecoder(core_) && vixMvPly_ReferNextAlphaFrame(core_, planes, &a);
    if (!vixMvPly_ReferNextFrame(core_, planes, f))
    {
        if (withAlpha) vixMvPly_ReleaseAlphaFrame(core_, a.Buffer);
        return 0;
    }
    // The alpha plane is appended after the video planes, so the one record is enough for
    // ReleaseFrame to give both back.
    if (withAlpha && f->PlaneCount < VIXMV_MAX_PLANES)
        f->Planes[f->PlaneCount++] = {a.Buffer, uint32_t(a.Pitch) * uint32_t(a.Height), a.Pitch, a.Width,
                                      a.Height};
    lastFrame_ = *f;
    return 1;
}

// Lends the next frame without asking whether it is due. Alpha is taken only if the caller passes
// a record for it and is kept out of the frame's planes, so such a pair goes back through
// ReleaseFrameWithAlpha.
int32_t VixMvEasyPlayer::GetFrame(VixMvYuvBuffers* planes, VixMvFrameInfo* info, VixMvAlphaFrameInfo* alpha,
                                  int32_t* err)
{
    clear(err);
    VixMvFrameInfo local;
    VixMvFrameInfo* f = info ? info : &local;
    // The alpha frame is taken first (see CopyFrameARGB32), once the video frame is there.
    VixVdec* video = vixMvPly_GetVideoDecoder(core_);
    VixVdecFrameInfo next{};
    const bool withAlpha = alpha && video && vixVdec_ReferFrame(video, &next) &&
                           vixMvPly_ReferNextAlphaFrame(core_, planes, alpha);
    if (!vixMvPly_ReferNextFrame(core_, planes, f))
    {
        // No video frame came, so the alpha frame goes back at once; the caller sees 0 and would
        // not release it.
        if (withAlpha) vixMvPly_ReleaseAlphaFrame(core_, alpha->Buffer);
        return 0;
    }
    lastFrame_ = *f;
    return 1;
}

void VixMvEasyPlayer::ReleaseFrame(VixMvFrameInfo* info, int32_t* err)
{
    clear(err);
    if (!info) return;
    // An alpha plane taken with the frame is the record after the decoder's planes.
    if (info->PlaneCount > 3) vixMvPly_ReleaseAlphaFrame(core_, info->Planes[3].Address);
    // The core is told which frame to release by its buffer address, so the record has to come
    // back as it was filled in.
    vixMvPly_ReleaseFrame(core_, info->Buffer);
}

void VixMvEasyPlayer::ReleaseFrameWithAlpha(VixMvFrameInfo* info, VixMvAlphaFrameInfo* alpha, int32_t* err)
{
    clear(err);
    if (alpha && alpha->Buffer) vixMvPly_ReleaseAlphaFrame(core_, alpha->Buffer);
    if (info) vixMvPly_ReleaseFrame(core_, info->Buffer);
}

// Looks ahead whether or not the frame is due, and overwrites lastFrame_. It returns 1 for a
// frame; otherwise the value says why there is none: 3 if pictures are still pending or no input
// buffer exists, 4 if the input is below its reload mark, 2 for the rest.
int32_t VixMvEasyPlayer::GetNextFrameInfo(VixMvFrameInfo* info, int32_t* err)
{
    clear(err);
    VixMvFrameInfo f;
    if (vixMvPly_PeekNextFrame(core_, &f))
    {
        lastFrame_ = f;
        if (info) *info = f;
        return 1;
    }
    int32_t size = 0, held = 0, reload = 0;
    vixMvPly_GetBufferingStatus(core_, &size, &held, &reload);
    if (vixMvPly_GetNumPendingPictures(core_) > 0 || size == 0) return 3;
    return held < reload ? 4 : 2;
}

// For a frame the caller already holds, so unlike dueCheck it does not look at the decoder, a
// pause or a pending start. Every call that finds the frame early raises NotDue.
int32_t VixMvEasyPlayer::IsFrameOnTime(const VixMvFrameInfo* info, int32_t* err)
{
    clear(err);
    if (!info || coreStatus() < VIXMVPLY_STATUS_PLAYING) return 0;
    const int32_t due = judge(info);
    if (due)
        lastResult_ = 0;
    else
    {
        ++stats_.NotDue;
        lastResult_ = 1;
    }
    return due;
}

int32_t VixMvEasyPlayer::DiscardNextFrame(VixMvFrameInfo* info, int32_t* err)
{
    clear(err);
    // A dropped frame goes into the same counter as one that was not yet due.
    ++stats_.NotDue;
    return vixMvPly_DiscardNextFrame(core_, info);
}

void VixMvEasyPlayer::GetFrameStatistics(VixMvFrameStatistics* record, int32_t* err)
{
    clear(err);
    if (record) *record = stats_;
}

int32_t VixMvEasyPlayer::GetLastFrameResult(int32_t* err)
{
    clear(err);
    // 0 the frame was due, 1 it was too early, 2 there was none. IsNextFrameOnTime and
    // IsFrameOnTime set it; the copy methods leave it alone.
    return lastResult_;
}
