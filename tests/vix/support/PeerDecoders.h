/*
 * Runs two independent decoders over the same kind of input so their speed can be compared. The
 * libmpeg2 path takes the raw stream and parses while decoding. For libavcodec, AvPackets cuts the
 * stream beforehand and owns the packets, so decodeLibavcodec can go over them repeatedly without
 * parsing again; both need the same codec id. The caller supplies the frame, which each received
 * picture overwrites.
 */
#pragma once
// Peer MPEG video decoders called directly, for benchmarks: libmpeg2 over a whole elementary stream,
// and libavcodec on one thread over the stream cut into packets by its own parser.
#include <cstdint>
#include <cstring>
#include <vector>

extern "C"
{
#include <libavcodec/avcodec.h>
#include <mpeg2dec/mpeg2.h>
}

namespace vixtest
{

// Frames decoded; the last picture comes out at an added sequence end code.
inline int decodeLibmpeg2(const std::vector<uint8_t>& s)
{
    mpeg2dec_t* d = mpeg2_init();
    if (!d) return -1;
    // The library reads from these pointers during parsing instead of taking its own copy, so s
    // must stay alive until the loop ends.
    mpeg2_buffer(d, const_cast<uint8_t*>(s.data()), const_cast<uint8_t*>(s.data() + s.size()));
    int frames = 0;
    for (;;)
    {
        const mpeg2_state_t st = mpeg2_parse(d);
        if (st == STATE_BUFFER) break;
        if (st == STATE_SLICE || st == STATE_END) ++frames;
    }
    uint8_t end[4] = {0, 0, 1, 0xB7};
    mpeg2_buffer(d, end, end + 4);
    while (mpeg2_parse(d) != STATE_BUFFER)
        ;
    mpeg2_close(d);
    return frames;
}

struct AvPackets
{
    std::vector<AVPacket*> packets;
    AvPackets(const std::vector<uint8_t>& s, AVCodecID id)
    {
        const AVCodec* codec = avcodec_find_decoder(id);
        AVCodecParserContext* parser = av_parser_init(codec->id);
        AVCodecContext* c = avcodec_alloc_context3(codec);
        const uint8_t* p = s.data();
        int left = int(s.size());
        // Once left reaches 0, p is still set, so one more pass hands the parser null and flushes
        // the last picture it was holding; p then becomes null and the loop ends.
        while (left > 0 || p)
        {
            uint8_t* out = nullptr;
            int outSize = 0;
            const int used = av_parser_parse2(parser, c, &out, &outSize, left > 0 ? p : nullptr, left, AV_NOPTS_VALUE,
                                              AV_NOPTS_VALUE, 0);
            if (left > 0)
                p += used, left -= used;
            else
                p = nullptr;
            if (outSize > 0)
            {
                AVPacket* pkt = av_packet_alloc();
                av_new_packet(pkt, outSize);
                // The parser's output is only valid until its next call, hence the copy.
                // av_new_packet also adds the zeroed padding that decoders may read past the data.
                std::memcpy(pkt->data, out, size_t(outSize));
                packets.push_back(pkt);
            }
        }
        av_parser_close(parser);
        avcodec_free_context(&c);
    }
    ~AvPackets()
    {
        for (AVPacket*& p : packets)
            av_packet_free(&p);
    }
};

inline int decodeLibavcodec(const AvPackets& packets, AVCodecID id, AVFrame* frame)
{
    const AVCodec* codec = avcodec_find_decoder(id);
    AVCodecContext* c = avcodec_alloc_context3(codec);
    // Must be set before avcodec_open2, which fixes the threading.
    c->thread_count = 1;
    avcodec_open2(c, codec, nullptr);
    int frames = 0;
    for (AVPacket* p : packets.packets)
    {
        avcodec_send_packet(c, p);
        while (avcodec_receive_frame(c, frame) == 0)
            ++frames;
    }
    // A null packet starts draining, which releases pictures held back for reordering.
    avcodec_send_packet(c, nullptr);
    while (avcodec_receive_frame(c, frame) == 0)
        ++frames;
    avcodec_free_context(&c);
    return frames;
}

} // namespace vixtest
