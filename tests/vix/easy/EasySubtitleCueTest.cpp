// Subtitles of the selected channel when due (with and without a timer, cut to the caller's buffer,
// sizes beyond their chunk), cue points once and in order (none before the seek position), the cue
// queries, cue points again on every loop pass, and the attach rules and channel mapping of sound outputs.
#include "tests/vix/easy/EasyRig.h"

#include <gtest/gtest.h>

namespace
{

using namespace vixtest;

// Builds one subtitle payload: five 32-bit fields (channel, the constant 1000, start, duration,
// text size) followed by the raw text with no terminator. "A0-first" thus gives 20 + 8 = 28 bytes.
// A negative sizeField stores the text's true length; any other value is written as it stands, so
// the field can disagree with the bytes that follow.
std::string subtitle(int32_t channel, int32_t startMs, int32_t durationMs, const std::string& text,
                     int32_t sizeField = -1)
{
    std::string payload;
    auto put = [&](int32_t v)
    {
        // Low byte first whatever the host's byte order: 400 (0x190) goes out as 90 01 00 00. The
        // cast to unsigned keeps the shift well defined for negative values.
        for (int i = 0; i < 4; ++i)
            payload.push_back(char(uint32_t(v) >> (8 * i)));
    };
    put(channel);
    put(1000);
    put(startMs);
    put(durationMs);
    put(sizeField < 0 ? int32_t(text.size()) : sizeField);
    return payload + text;
}

// The entries of the two channels overlap on purpose: channel 1 runs from 150 to 450 ms, across
// the end of "A0-first" (250 ms) and the start of "B0-second" (400 ms). A player that ignored the
// selected channel would therefore give a different list.
Movie subtitledMovie(bool cues)
{
    MoviePlan plan;
    plan.video = VideoPlan{testStream(Recipe::Mpeg1Qcif25), 176, 144, 25, 1, 1};
    plan.subtitles = {{100, subtitle(0, 100, 150, "A0-first")},
                      {150, subtitle(1, 150, 300, "X1-other")},
                      {400, subtitle(0, 400, 150, "B0-second")},
                      {700, subtitle(0, 700, 150, "C0xy", 5000)}}; // size field beyond the chunk
    // At 25 frames a second the cues fall on frames 0, 10 and 20. "start" and "late" share type 1
    // with "middle" of type 2 between them, so a query by type has something to skip.
    if (cues) plan.cues = {{"start", 0, 1, "a=1"}, {"middle", 400, 2, ""}, {"late", 800, 1, ""}};
    return writeMovie(plan);
}

// Holds the results of one play. The cue names land in this struct's own list, not in the one
// inside run.
struct Played
{
    EasyRun run;
    std::vector<std::string> cues;
};

// The user pointer must be the whole Played, while countEnd expects the EasyRun inside it;
// swapping the two registrations would compile and corrupt memory. The name is taken by its
// length, so no terminator is relied on.
void noteCue(VixMvEasyPlayer*, const VixMvCuePointInfo* record, void* user)
{
    static_cast<Played*>(user)->cues.emplace_back(record->Name, record->NameLength);
}

// Plays the movie to its end on a fresh library and player. Callbacks, timer, channel and seek
// position are all set before Start. The player holds pointers to locals, so it is destroyed
// before they go out of scope.
Played play(const Movie& movie, int32_t masterTimer, uint32_t buffer, int32_t seekFrame, int32_t channel = 0)
{
    EasyLibrary lib;
    ManualTimer timer;
    int32_t err;
    VixMvEasyPlayer* p = makePlayer(lib, nullptr, &timer, nullptr);
    Played out;
    p->SetEndOfPlayCallback(countEnd, &out.run, &err);
    p->SetCuePointCallback(noteCue, &out, &err);
    p->SetMasterTimer(masterTimer, &err);
    p->SetSubtitleChannel(channel, &err);
    p->SetSeekPosition(seekFrame, &err);
    p->SetData(movie.bytes.data(), int64_t(movie.bytes.size()), &err);
    p->Start(&err);
    playSteps(p, &timer, &out.run, 5, 100000, true, buffer);
    p->Destroy(&err);
    return out;
}

// playSteps adds a text only when it differs from the last one added, so a subtitle polled on many
// steps counts once. With a 4-byte buffer "A0-first" becomes "A0-f", while "C0xy" fits exactly and
// must come out unchanged although its size field says 5000.
TEST(VixMvEasySubtitles, TheSelectedChannelWhenDueCutToTheBuffer)
{
    ErrorRecorder errors;
    const Movie movie = subtitledMovie(false);
    struct Case
    {
        int32_t timer;
        uint32_t buffer;
        int32_t channel;
        std::vector<std::string> want;
    } cases[] = {
        {1, 64, 0, {"A0-first", "B0-second", "C0xy"}},
        {1, 4, 0, {"A0-f", "B0-s", "C0xy"}},
        {0, 64, 0, {"A0-first", "B0-second", "C0xy"}},
        {1, 64, 1, {"X1-other"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.timer * 1000 + c.buffer + c.channel * 7);
        const Played out = play(movie, c.timer, c.buffer, 0, c.channel);
        EXPECT_EQ(out.run.ends, 1);
        EXPECT_EQ(out.run.subtitles, c.want);
    }
    // The streamed front() is evaluated only when the check fails, so it is not reached on an
    // empty list.
    EXPECT_TRUE(errors.coded().empty()) << errors.coded().front();
}

TEST(VixMvEasyCues, OnceInOrderAndNoneBeforeTheSeekPosition)
{
    ErrorRecorder errors;
    const Movie movie = subtitledMovie(true);
    EXPECT_EQ(play(movie, 1, 64, 0).cues, (std::vector<std::string>{"start", "middle", "late"}));
    // The cue at exactly 400 ms must still fire: only cues before the seek position are dropped.
    const Played seeked = play(movie, 1, 64, 10); // frame 10 is 400 ms
    EXPECT_EQ(seeked.cues, (std::vector<std::string>{"middle", "late"}));
    EXPECT_TRUE(errors.coded().empty()) << errors.coded().front();
}

TEST(VixMvEasyCues, EachLoopPassFiresThemAgain)
{
    ErrorRecorder errors;
    const Movie movie = subtitledMovie(true);
    EasyLibrary lib;
    ManualTimer timer;
    int32_t err;
    VixMvEasyPlayer* p = makePlayer(lib, nullptr, &timer, nullptr);
    Played out;
    p->SetCuePointCallback(noteCue, &out, &err);
    p->Loop(1, &err);
    p->SetData(movie.bytes.data(), int64_t(movie.bytes.size()), &err);
    p->Start(&err);
    // No end callback is registered, so run.ends stays 0 and playSteps returns at its limit of 100
    // steps, 500 ms of timer time. Twenty slices allow 10 s. Seven cues are two full passes plus
    // the "start" of a third.
    for (int pass = 0; pass < 20 && (p->GetLoopCount() < 2 || out.cues.size() < 7); ++pass)
        playSteps(p, &timer, &out.run, 5, 100);
    EXPECT_GE(p->GetLoopCount(), 2);
    ASSERT_GE(out.cues.size(), 7u);
    const std::vector<std::string> pass = {"start", "middle", "late"};
    for (size_t i = 0; i < 7; ++i)
        EXPECT_EQ(out.cues[i], pass[i % 3]) << i;
    p->Destroy(&err);
    EXPECT_TRUE(errors.coded().empty()) << errors.coded().front();
}

TEST(VixMvEasyCues, NextAndPreviousByTimeAndType)
{
    const Movie movie = subtitledMovie(true);
    EasyLibrary lib;
    ManualTimer timer;
    int32_t err;
    VixMvEasyPlayer* p = makePlayer(lib, nullptr, &timer, nullptr);
    p->SetData(movie.bytes.data(), int64_t(movie.bytes.size()), &err);
    p->Prepare(&err);
    for (int i = 0; i < 200; ++i)
        p->ExecuteDecode(&err);
    p->Start(&err);
    for (int i = 0; i < 200; ++i)
        p->ExecuteDecode(&err);
    ASSERT_NE(p->GetCuePointInfo(&err), nullptr);
    EXPECT_EQ(p->GetCuePointInfo(&err)->Count, 3);
    struct Case
    {
        // Type -1 matches any type; a frame of -1 with no name means nothing was found. Both
        // searches are strict: from 0 ms the next cue is "middle", not "start", and from 800 ms
        // there is none. From 500 ms backwards, type 1 passes over "middle" and gives "start" at
        // frame 0.
        bool next;
        int64_t ms;
        int32_t type, frame;
        const char* name;
    } cases[] = {{true, 0, -1, 10, "middle"},    {true, 0, 1, 20, "late"},    {true, 800, -1, -1, nullptr},
                 {false, 500, -1, 10, "middle"}, {false, 500, 1, 0, "start"}, {false, 0, -1, -1, nullptr}};
    for (const Case& c : cases)
    {
        VixMvCuePointInfo record{};
        const int32_t frame = c.next ? p->GetNextCuePoint(c.ms, 1000, c.type, &record, &err)
                                     : p->GetPreviousCuePoint(c.ms, 1000, c.type, &record, &err);
        EXPECT_EQ(frame, c.frame) << c.next << c.ms << c.type;
        if (c.name)
        {
            EXPECT_EQ(std::string(record.Name, record.NameLength), c.name);
        }
    }
    p->Destroy(&err);
}

TEST(VixMvEasySound, OutputsAttachOnlyBeforeDecodingAndNeverTheMainOne)
{
    ErrorRecorder errors;
    const TestMovie m = makeMovie({true, false, true, false, false, 12000});
    EasyLibrary lib;
    ManualTimer timer;
    PullOutput main(true), other(true);
    int32_t err;
    VixMvEasyPlayer* p = makePlayer(lib, nullptr, &timer, &main);
    p->AttachSubAudioInterface(&main, &err);
    EXPECT_EQ(err, -1);
    EXPECT_TRUE(errors.sawCoded("E08012502M: Cannot attach the same audio interface for main audio track."));
    p->SetData(m.movie.bytes.data(), int64_t(m.movie.bytes.size()), &err);
    p->Start(&err);
    // Relies on the order of the status values: the loop ends at Preparing or anything later,
    // which is when attaching must be refused.
    for (int i = 0; i < 400 && p->GetStatus(&err) < VixMvEasyPlayer::Preparing; ++i)
        p->ExecuteDecode(&err);
    p->AttachExtraAudioInterface(&other, &err);
    EXPECT_EQ(err, -1);
    EXPECT_TRUE(errors.sawCoded("E08012501M: Invalid movie handle state to attach a audio interface."));
    EXPECT_EQ(p->GetSubAudioTrack(&err), -1);
    p->Destroy(&err);
}

} // namespace

namespace
{

// The size of mapped is also the channel count the output must be created with: 5 becomes 6 and 7
// becomes 8. Track channels after the fourth move up by one, so track channel 4 is heard on buffer
// 5.
TEST(VixMvEasySound, FiveAndSevenChannelsOnSixAndEightOutputsLeaveBufferFourSilent)
{
    struct Case
    {
        int32_t channels;
        std::vector<int> mapped; // track channel per output buffer, -1 silent
    } cases[] = {{5, {0, 1, 2, 3, -1, 4}}, {7, {0, 1, 2, 3, -1, 4, 5, 6}}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.channels);
        ErrorRecorder errors;
        const size_t n = 6400;
        const int32_t channels = c.channels;
        apx::Encoder enc(500, 48000, channels);
        const Bytes data = enc.frames(apx::signal(channels, n, 48000), false);
        apx::HeaderFields fields;
        fields.channels = uint32_t(channels);
        fields.totalSamples = uint32_t(n);
        AudioPlan a;
        a.numChannels = channels;
        a.samplesPerBlock = 128;
        a.codec = 2;
        a.blocks.push_back(apx::header(fields));
        // For five channels this makes blocks of 360 bytes, placed after the header block; the min
        // below lets the last one be shorter.
        const size_t block = size_t(36 * channels) * 2;
        for (size_t at = 0; at < data.size(); at += block)
            a.blocks.push_back(
                Bytes(data.begin() + long(at), data.begin() + long(std::min(data.size(), at + block))));
        auto want = std::vector<std::vector<int16_t>>(size_t(channels));
        apx::Oracle(500, 48000, channels).decode(data.data(), data.size(), &want, nullptr);
        // Makes sure the reference decode is complete, so that the comparison below covers all
        // 6400 samples.
        ASSERT_EQ(want[size_t(channels) - 1].size(), n);
        MoviePlan plan;
        plan.video = VideoPlan{testStream(Recipe::Mpeg1Qcif25), 176, 144, 25, 1, 1};
        plan.audio.push_back(a);
        const Movie movie = writeMovie(plan);
        EasyLibrary lib;
        ManualTimer timer;
        PullOutput main(true);
        VixMvEasyPlayer* p = makePlayer(lib, nullptr, &timer, &main);
        int32_t err;
        p->SetVoiceTrack(3, &err); // no such mono track: nothing attached
        EasyRun run;
        p->SetEndOfPlayCallback(countEnd, &run, &err);
        p->SetData(movie.bytes.data(), int64_t(movie.bytes.size()), &err);
        p->Start(&err);
        playSteps(p, &timer, &run, 5);
        EXPECT_EQ(run.ends, 1);
        // Must stop the test on a mismatch, because the loop below indexes the recorded buffers by
        // the expected count.
        ASSERT_EQ(main.channels(), int32_t(c.mapped.size()));
        const auto got = main.ints();
        for (size_t b = 0; b < c.mapped.size(); ++b)
        {
            SCOPED_TRACE(b);
            // The silent buffer is as long as buffer 0, which is itself compared with the
            // reference, so an output that recorded nothing cannot pass.
            if (c.mapped[b] < 0)
                EXPECT_EQ(got[b], std::vector<int16_t>(got[0].size(), 0));
            else
                EXPECT_EQ(got[b], want[size_t(c.mapped[b])]);
        }
        p->Destroy(&err);
        EXPECT_TRUE(errors.coded().empty()) << errors.coded().front();
    }
}

} // namespace
