// Reads the pictures of a file back as a player's decoder gives them, each
// sample as a number: luma in [0, 1] and chroma in [-0.5, 0.5] by the
// range the stream says, so that pictures of different depths, ranges and
// chroma can be compared in one unit. Each plane's step (one code) is kept
// in the same unit.
#ifndef RAVOZEVE_TESTS_HOSTPICTUREREADER_H
#define RAVOZEVE_TESTS_HOSTPICTUREREADER_H

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

#include <string>
#include <vector>

namespace hosttest {

struct ReadPlane {
    int width = 0;
    int height = 0;
    std::vector<double> samples;  // row after row
    double code = 0;              // one code of the stream's depth, in the samples' unit
    double at(int x, int y) const { return samples[size_t(y) * size_t(width) + size_t(x)]; }
    double mean() const
    {
        double sum = 0;
        for (double sample : samples) sum += sample;
        return samples.empty() ? 0 : sum / double(samples.size());
    }
};

// Y'CbCr pictures with their planes; RGB ones with their size alone.
struct ReadPicture {
    int width = 0;
    int height = 0;
    int format = -1;  // the decoder's AVPixelFormat
    int bits = 0;
    bool fullRange = false;
    AVColorSpace matrix = AVCOL_SPC_UNSPECIFIED;
    AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
    AVColorTransferCharacteristic transfer = AVCOL_TRC_UNSPECIFIED;
    ReadPlane planes[3];
    bool valid() const { return bits > 0; }
};

namespace detail {

inline ReadPicture Samples(const AVFrame* frame)
{
    ReadPicture picture;
    picture.width = frame->width;
    picture.height = frame->height;
    picture.format = frame->format;
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(AVPixelFormat(frame->format));
    if (!desc || desc->nb_components < 3 || (desc->flags & AV_PIX_FMT_FLAG_RGB)) return picture;
    picture.bits = desc->comp[0].depth;
    picture.fullRange = frame->color_range == AVCOL_RANGE_JPEG || frame->format == AV_PIX_FMT_YUVJ420P ||
                        frame->format == AV_PIX_FMT_YUVJ422P || frame->format == AV_PIX_FMT_YUVJ444P;
    picture.matrix = frame->colorspace;
    picture.primaries = frame->color_primaries;
    picture.transfer = frame->color_trc;
    const double scale = double(1 << (picture.bits - 8));
    const double full = double((1 << picture.bits) - 1);
    for (int c = 0; c < 3; ++c) {
        ReadPlane& plane = picture.planes[c];
        plane.width = c == 0 ? frame->width : AV_CEIL_RSHIFT(frame->width, desc->log2_chroma_w);
        plane.height = c == 0 ? frame->height : AV_CEIL_RSHIFT(frame->height, desc->log2_chroma_h);
        const double offset = c == 0 ? (picture.fullRange ? 0 : 16 * scale) : 128 * scale;
        const double span = picture.fullRange ? full : (c == 0 ? 219 : 224) * scale;
        plane.code = 1 / span;
        std::vector<uint32_t> row(size_t(plane.width));
        plane.samples.reserve(size_t(plane.width) * size_t(plane.height));
        for (int y = 0; y < plane.height; ++y) {
            av_read_image_line2(row.data(), const_cast<const uint8_t**>(frame->data), frame->linesize, desc, 0, y, c,
                                plane.width, 0, 4);
            for (uint32_t value : row) plane.samples.push_back((double(value) - offset) / span);
        }
    }
    return picture;
}

}  // namespace detail

// The first `count` pictures of the first video stream of `path`.
inline std::vector<ReadPicture> ReadPictures(const std::string& path, size_t count)
{
    std::vector<ReadPicture> pictures;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return pictures;
    const int index = avformat_find_stream_info(format, nullptr) < 0
                          ? -1
                          : av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const AVCodec* decoder = index < 0 ? nullptr : avcodec_find_decoder(format->streams[index]->codecpar->codec_id);
    AVCodecContext* context = decoder ? avcodec_alloc_context3(decoder) : nullptr;
    if (!context || avcodec_parameters_to_context(context, format->streams[index]->codecpar) < 0 ||
        avcodec_open2(context, decoder, nullptr) < 0) {
        avcodec_free_context(&context);
        avformat_close_input(&format);
        return pictures;
    }
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    auto receive = [&] {
        while (pictures.size() < count && avcodec_receive_frame(context, frame) >= 0) {
            pictures.push_back(detail::Samples(frame));
            av_frame_unref(frame);
        }
    };
    while (pictures.size() < count && av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == index && avcodec_send_packet(context, packet) >= 0) receive();
        av_packet_unref(packet);
    }
    avcodec_send_packet(context, nullptr);
    receive();
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    avformat_close_input(&format);
    return pictures;
}

}  // namespace hosttest

#endif
