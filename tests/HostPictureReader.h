// Reads the pictures of a file back as a player's decoder gives them, each
// sample as a number: luma in [0, 1] and chroma in [-0.5, 0.5] by the
// range the stream says (R'G'B' in [0, 1]), so that pictures of different depths, ranges and
// chroma can be compared in one unit. Each plane's step (one code) is kept
// in the same unit.
#ifndef RAVOZEVE_TESTS_HOSTPICTUREREADER_H
#define RAVOZEVE_TESTS_HOSTPICTUREREADER_H

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cmath>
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
    bool rgb = false;  // planes R', G', B'
    AVColorSpace matrix = AVCOL_SPC_UNSPECIFIED;
    AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
    AVColorTransferCharacteristic transfer = AVCOL_TRC_UNSPECIFIED;
    ReadPlane planes[3];
    bool valid() const { return bits > 0; }
};

namespace detail {

// Packed R'G'B' as three planes R', G', B' in [0, 1].
inline ReadPicture RgbSamples(const AVFrame* frame, const AVPixFmtDescriptor& desc, ReadPicture& picture)
{
    picture.bits = desc.comp[0].depth;
    picture.rgb = true;
    picture.fullRange = true;
    const double full = double((1 << picture.bits) - 1);
    for (int c = 0; c < 3; ++c) {
        ReadPlane& plane = picture.planes[c];
        plane.width = frame->width;
        plane.height = frame->height;
        plane.code = 1 / full;
        std::vector<uint32_t> row(size_t(plane.width));
        for (int y = 0; y < plane.height; ++y) {
            // Components are numbered R, G, B in every R'G'B' format.
            av_read_image_line2(row.data(), const_cast<const uint8_t**>(frame->data), frame->linesize, &desc, 0, y, c,
                                plane.width, 0, 4);
            for (uint32_t value : row) plane.samples.push_back(double(value) / full);
        }
    }
    return picture;
}

inline ReadPicture Samples(const AVFrame* frame)
{
    ReadPicture picture;
    picture.width = frame->width;
    picture.height = frame->height;
    picture.format = frame->format;
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(AVPixelFormat(frame->format));
    if (!desc || desc->nb_components < 3) return picture;
    if (desc->flags & AV_PIX_FMT_FLAG_RGB) return RgbSamples(frame, *desc, picture);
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

// The R'G'B' of a Y'CbCr picture in floating point by `matrix` (Kr, Kb),
// its chroma interpolated linearly where MPEG puts 4:2:0 and 4:2:2 chroma:
// on the left sample of a pair, between the rows of a pair.
inline ReadPicture RgbOf(const ReadPicture& ycbcr, double kr, double kb)
{
    ReadPicture rgb = ycbcr;
    rgb.rgb = true;
    const ReadPlane& luma = ycbcr.planes[0];
    const int sx = (luma.width + ycbcr.planes[1].width - 1) / ycbcr.planes[1].width;
    const int sy = (luma.height + ycbcr.planes[1].height - 1) / ycbcr.planes[1].height;
    const auto chroma = [&](const ReadPlane& plane, int x, int y) {
        const double fx = double(x) / sx;
        const double fy = sy == 2 ? (y - 0.5) / 2 : double(y);
        const auto clampTo = [](double v, int size) { return std::min(std::max(v, 0.0), double(size - 1)); };
        const double cx = clampTo(fx, plane.width), cy = clampTo(fy, plane.height);
        const int x0 = int(cx), y0 = int(cy);
        const int x1 = std::min(x0 + 1, plane.width - 1), y1 = std::min(y0 + 1, plane.height - 1);
        const double ax = cx - x0, ay = cy - y0;
        return (1 - ay) * ((1 - ax) * plane.at(x0, y0) + ax * plane.at(x1, y0)) +
               ay * ((1 - ax) * plane.at(x0, y1) + ax * plane.at(x1, y1));
    };
    for (ReadPlane& plane : rgb.planes) {
        plane.width = luma.width;
        plane.height = luma.height;
        plane.samples.assign(luma.samples.size(), 0);
        plane.code = 1.0 / 255;
    }
    const double kg = 1 - kr - kb;
    for (int y = 0; y < luma.height; ++y)
        for (int x = 0; x < luma.width; ++x) {
            const double e = luma.at(x, y), pb = chroma(ycbcr.planes[1], x, y), pr = chroma(ycbcr.planes[2], x, y);
            const double r = e + 2 * (1 - kr) * pr, b = e + 2 * (1 - kb) * pb;
            const size_t at = size_t(y) * size_t(luma.width) + size_t(x);
            rgb.planes[0].samples[at] = r;
            rgb.planes[1].samples[at] = (e - kr * r - kb * b) / kg;
            rgb.planes[2].samples[at] = b;
        }
    return rgb;
}

// The PSNR of `got` against `want`, planes of [0, 1], over all three planes.
inline double RgbPsnr(const ReadPicture& got, const ReadPicture& want)
{
    double sum = 0;
    size_t count = 0;
    for (int c = 0; c < 3; ++c)
        for (size_t i = 0; i < got.planes[c].samples.size() && i < want.planes[c].samples.size(); ++i, ++count) {
            const double d = std::min(std::max(want.planes[c].samples[i], 0.0), 1.0) - got.planes[c].samples[i];
            sum += d * d;
        }
    return count && sum > 0 ? 10 * std::log10(double(count) / sum) : 100;
}

}  // namespace hosttest

#endif
