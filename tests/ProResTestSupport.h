// What the ProRes tests share: FFmpeg's ProRes decoder as the oracle (with
// every message it logs at warning level or worse counted), the decoded
// picture back to 24-bit BGR with the BT.709 studio-range inverse, a parser
// of our own frames, and small pictures to encode (PSNR is
// tests/TestSupport.h's).
#ifndef RAVOZEVE_TESTS_PRORESTESTSUPPORT_H
#define RAVOZEVE_TESTS_PRORESTESTSUPPORT_H

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/ProRes/ProResEncoder.h"
#include "tests/TestSupport.h"  // Psnr

namespace prorestest {

// The encoder's settings for `profile` at a size, frame rate and crew.
inline platform::prores::EncoderSettings EncoderSettingsOf(platform::prores::Profile profile, int width, int height,
                                                           double frameRate, int threads)
{
    platform::prores::EncoderSettings settings;
    settings.profile = profile;
    settings.width = width;
    settings.height = height;
    settings.frameRate = frameRate;
    settings.threads = threads;
    return settings;
}

inline std::atomic<int>& DecoderWarnings()
{
    static std::atomic<int> count{0};
    return count;
}

inline void CountWarnings(void* object, int level, const char* format, va_list arguments)
{
    if (level <= AV_LOG_WARNING) {
        ++DecoderWarnings();
        char line[512];
        vsnprintf(line, sizeof line, format, arguments);
        fprintf(stderr, "decoder: %s", line);
    }
    (void)object;
}

struct Decoded {
    bool ok = false;
    int width = 0, height = 0;
    AVPixelFormat format = AV_PIX_FMT_NONE;
    int bits = 0;
    AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
    AVColorTransferCharacteristic transfer = AVCOL_TRC_UNSPECIFIED;
    AVColorSpace matrix = AVCOL_SPC_UNSPECIFIED;
    std::vector<uint8_t> bgr;    // width * height * 3
    std::vector<uint16_t> luma;  // width * height Y' samples of `bits`
};

// Y'CbCr samples of `bits` back to 8-bit BGR, BT.709 studio range.
inline void YuvToBgr(double y, double cb, double cr, int bits, uint8_t* out)
{
    const double scale = double(1 << (bits - 8));
    const double ey = (y / scale - 16) / 219;
    const double pb = (cb / scale - 128) / 224, pr = (cr / scale - 128) / 224;
    const double kr = 0.2126, kb = 0.0722, kg = 1 - kr - kb;
    const double r = ey + 2 * (1 - kr) * pr;
    const double b = ey + 2 * (1 - kb) * pb;
    const double g = (ey - kr * r - kb * b) / kg;
    auto byte = [](double v) { return uint8_t(std::min(255.0, std::max(0.0, std::round(v * 255)))); };
    out[0] = byte(b);
    out[1] = byte(g);
    out[2] = byte(r);
}

// Decodes one frame as a player would for the stream's codec type `tag`
// ("apch", "ap4h", ...).
inline Decoded DecodeFrame(const std::vector<uint8_t>& frame, const char* tag, int width, int height)
{
    Decoded result;
    static bool installed = [] {
        av_log_set_callback(CountWarnings);
        return true;
    }();
    (void)installed;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_PRORES);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    context->width = width;
    context->height = height;
    context->codec_tag = MKTAG(tag[0], tag[1], tag[2], tag[3]);
    context->thread_count = 1;
    AVPacket* packet = av_packet_alloc();
    AVFrame* picture = av_frame_alloc();
    if (avcodec_open2(context, codec, nullptr) == 0 && av_new_packet(packet, int(frame.size())) == 0) {
        std::memcpy(packet->data, frame.data(), frame.size());
        if (avcodec_send_packet(context, packet) == 0 && avcodec_receive_frame(context, picture) == 0) {
            result.ok = !picture->decode_error_flags;
            result.width = picture->width;
            result.height = picture->height;
            result.format = AVPixelFormat(picture->format);
            const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(result.format);
            result.bits = descriptor->comp[0].depth;
            result.primaries = picture->color_primaries;
            result.transfer = picture->color_trc;
            result.matrix = picture->colorspace;
            const int shiftX = descriptor->log2_chroma_w;
            result.bgr.resize(size_t(width) * height * 3);
            result.luma.resize(size_t(width) * height);
            for (int y = 0; y < height; ++y) {
                const uint16_t* ys = reinterpret_cast<const uint16_t*>(picture->data[0] + y * picture->linesize[0]);
                const uint16_t* us = reinterpret_cast<const uint16_t*>(picture->data[1] + y * picture->linesize[1]);
                const uint16_t* vs = reinterpret_cast<const uint16_t*>(picture->data[2] + y * picture->linesize[2]);
                std::memcpy(&result.luma[size_t(y) * width], ys, size_t(width) * 2);
                for (int x = 0; x < width; ++x)
                    YuvToBgr(ys[x], us[x >> shiftX], vs[x >> shiftX], result.bits,
                             &result.bgr[(size_t(y) * width + x) * 3]);
            }
        }
    }
    av_frame_free(&picture);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    return result;
}

// Our frame's fields, read back.
struct ParsedFrame {
    bool ok = false;
    uint32_t frameSize = 0;
    int headerSize = 0, version = 0;
    std::string vendor;
    int width = 0, height = 0;
    int chromaFormat = 0, interlace = 0;
    int primaries = 0, transfer = 0, matrix = 0, alpha = 0, matrixFlags = 0;
    uint8_t lumaMatrix[64] = {}, chromaMatrix[64] = {};
    int pictureHeaderSize = 0;
    uint32_t pictureSize = 0;
    int sliceCount = 0, log2SliceWidth = 0, log2SliceHeight = 0;
    std::vector<int> sliceSizes, sliceQuant, sliceHeaderSizes;
};

inline uint32_t Be16(const uint8_t* p)
{
    return uint32_t(p[0]) << 8 | p[1];
}
inline uint32_t Be32(const uint8_t* p)
{
    return Be16(p) << 16 | Be16(p + 2);
}

inline ParsedFrame ParseFrame(const std::vector<uint8_t>& frame)
{
    ParsedFrame parsed;
    if (frame.size() < 8 + 148 + 8 || std::memcmp(frame.data() + 4, "icpf", 4) != 0) return parsed;
    parsed.frameSize = Be32(frame.data());
    const uint8_t* h = frame.data() + 8;
    parsed.headerSize = int(Be16(h));
    parsed.version = int(Be16(h + 2));
    parsed.vendor.assign(reinterpret_cast<const char*>(h + 4), 4);
    parsed.width = int(Be16(h + 8));
    parsed.height = int(Be16(h + 10));
    parsed.chromaFormat = h[12] >> 6;
    parsed.interlace = (h[12] >> 2) & 3;
    parsed.primaries = h[14];
    parsed.transfer = h[15];
    parsed.matrix = h[16];
    parsed.alpha = h[17] & 15;
    parsed.matrixFlags = h[19];
    std::memcpy(parsed.lumaMatrix, h + 20, 64);
    std::memcpy(parsed.chromaMatrix, h + 84, 64);
    const uint8_t* p = h + parsed.headerSize;
    parsed.pictureHeaderSize = p[0] >> 3;
    parsed.pictureSize = Be32(p + 1);
    parsed.sliceCount = int(Be16(p + 5));
    parsed.log2SliceWidth = p[7] >> 4;
    parsed.log2SliceHeight = p[7] & 15;
    const uint8_t* table = p + parsed.pictureHeaderSize;
    const uint8_t* data = table + 2 * parsed.sliceCount;
    const uint8_t* end = frame.data() + frame.size();
    if (data > end) return parsed;
    for (int i = 0; i < parsed.sliceCount; ++i) {
        const int size = int(Be16(table + 2 * i));
        if (data + size > end || size < 6) return parsed;
        parsed.sliceSizes.push_back(size);
        parsed.sliceHeaderSizes.push_back(data[0] >> 3);
        parsed.sliceQuant.push_back(data[1]);
        data += size;
    }
    parsed.ok = data == end;
    return parsed;
}

// Pictures, 24-bit BGR, top-down, rows packed.
inline std::vector<uint8_t> NoisePicture(int width, int height, unsigned seed, int amplitude = 255)
{
    std::mt19937 random(seed);
    std::vector<uint8_t> bgr(size_t(width) * height * 3);
    for (size_t i = 0; i < bgr.size(); ++i) {
        const int base = 128 + int((i / 3 % size_t(width)) * 64 / size_t(std::max(1, width)));
        const int value = base + int(random() % unsigned(2 * amplitude + 1)) - amplitude;
        bgr[i] = uint8_t(std::min(255, std::max(0, value)));
    }
    return bgr;
}

inline std::vector<uint8_t> FlatPicture(int width, int height, uint8_t b, uint8_t g, uint8_t r)
{
    std::vector<uint8_t> bgr(size_t(width) * height * 3);
    for (size_t i = 0; i < bgr.size(); i += 3) {
        bgr[i] = b;
        bgr[i + 1] = g;
        bgr[i + 2] = r;
    }
    return bgr;
}

// Saturated colour bars: white, yellow, cyan, green, magenta, red, blue, black.
inline std::vector<uint8_t> ColourBars(int width, int height)
{
    static const uint8_t kBars[8][3] = {{255, 255, 255}, {0, 255, 255}, {255, 255, 0}, {0, 255, 0},
                                        {255, 0, 255},   {0, 0, 255},   {255, 0, 0},   {0, 0, 0}};
    std::vector<uint8_t> bgr(size_t(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) std::memcpy(&bgr[(size_t(y) * width + x) * 3], kBars[x * 8 / width], 3);
    return bgr;
}

// A smooth picture with some detail: gradients and a soft grain.
inline std::vector<uint8_t> NaturalPicture(int width, int height, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<uint8_t> bgr(size_t(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) {
                const double v = 128 +
                                 90 * std::sin(x * (0.02 + 0.01 * c) + y * 0.013) * std::cos(y * (0.017 + 0.005 * c)) +
                                 int(random() % 9) - 4;
                bgr[(size_t(y) * width + x) * 3 + c] = uint8_t(std::min(255.0, std::max(0.0, v)));
            }
    return bgr;
}

// The PSNR of decoded Y' (in 10-bit units, peak 1023) against the exact
// BT.709 studio-range Y' of the 8-bit source, which 4:2:2 chroma does not
// mask; 99 when they agree exactly, 0 when there is nothing to compare.
inline double LumaPsnr(const Decoded& decoded, const std::vector<uint8_t>& bgr)
{
    const size_t pixels = decoded.luma.size();
    if (pixels == 0 || bgr.size() != pixels * 3) return 0;
    const double toTenBits = std::ldexp(1.0, 10 - decoded.bits);
    double squares = 0;
    for (size_t i = 0; i < pixels; ++i) {
        const uint8_t* p = &bgr[i * 3];
        const double exact = 64 + 876 * (0.2126 * p[2] + 0.7152 * p[1] + 0.0722 * p[0]) / 255;
        const double difference = decoded.luma[i] * toTenBits - exact;
        squares += difference * difference;
    }
    if (squares == 0) return 99;
    return 10 * std::log10(1023.0 * 1023.0 * double(pixels) / squares);
}

// One of FFmpeg's ProRes encoders on the same BGR pictures, converted to
// 10-bit Y'CbCr at studio range with BT.709 by libswscale, as the ffmpeg
// command line does with -vf scale=out_color_matrix=bt709:out_range=tv.
class PeerEncoder {
public:
    // `encoder`: prores_ks or prores; `profile` 0..4: Proxy, LT, 422, HQ, 4444.
    // `threads` 0: as many slice threads as libavcodec likes.
    PeerEncoder(const char* encoder, int profile, int width, int height, int threads = 1)
        : width_(width), height_(height)
    {
        static const char* kNames[5] = {"proxy", "lt", "standard", "hq", "4444"};
        const AVPixelFormat format = profile == 4 ? AV_PIX_FMT_YUV444P10LE : AV_PIX_FMT_YUV422P10LE;
        const AVCodec* codec = avcodec_find_encoder_by_name(encoder);
        if (!codec || profile < 0 || profile > 4) return;
        context_ = avcodec_alloc_context3(codec);
        context_->width = width;
        context_->height = height;
        context_->pix_fmt = format;
        context_->time_base = AVRational{1, 25};
        context_->color_range = AVCOL_RANGE_MPEG;
        context_->colorspace = AVCOL_SPC_BT709;
        context_->thread_count = threads;
        context_->thread_type = FF_THREAD_SLICE;  // a frame comes back from the call that takes its picture
        context_->profile = profile;
        if (std::strcmp(encoder, "prores_ks") == 0) {
            av_opt_set(context_->priv_data, "profile", kNames[profile], 0);
            av_opt_set(context_->priv_data, "vendor", "apl0", 0);
        }
        if (avcodec_open2(context_, codec, nullptr) < 0) return;
        scaler_ = sws_getContext(width, height, AV_PIX_FMT_BGR24, width, height, format,
                                 SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
        if (!scaler_) return;
        // Full-range BGR in, BT.709 studio range out.
        sws_setColorspaceDetails(scaler_, sws_getCoefficients(SWS_CS_ITU709), 1, sws_getCoefficients(SWS_CS_ITU709), 0,
                                 0, 1 << 16, 1 << 16);
        picture_ = av_frame_alloc();
        picture_->format = format;
        picture_->width = width;
        picture_->height = height;
        packet_ = av_packet_alloc();
        ok_ = av_frame_get_buffer(picture_, 0) == 0;
    }
    ~PeerEncoder()
    {
        av_packet_free(&packet_);
        av_frame_free(&picture_);
        sws_freeContext(scaler_);
        avcodec_free_context(&context_);
    }
    PeerEncoder(const PeerEncoder&) = delete;
    PeerEncoder& operator=(const PeerEncoder&) = delete;

    bool ok() const { return ok_; }

    // One picture's frame; empty when the encoder fails.
    std::vector<uint8_t> encode(const std::vector<uint8_t>& bgr)
    {
        std::vector<uint8_t> frame;
        if (!ok_ || av_frame_make_writable(picture_) < 0) return frame;
        const uint8_t* planes[1] = {bgr.data()};
        const int strides[1] = {width_ * 3};
        sws_scale(scaler_, planes, strides, 0, height_, picture_->data, picture_->linesize);
        picture_->pts = pts_++;
        if (avcodec_send_frame(context_, picture_) == 0 && avcodec_receive_packet(context_, packet_) == 0) {
            frame.assign(packet_->data, packet_->data + packet_->size);
            av_packet_unref(packet_);
        }
        return frame;
    }

private:
    int width_, height_;
    AVCodecContext* context_ = nullptr;
    SwsContext* scaler_ = nullptr;
    AVFrame* picture_ = nullptr;
    AVPacket* packet_ = nullptr;
    int64_t pts_ = 0;
    bool ok_ = false;
};

// A small, fast generator of pseudo-random bytes (xorshift), the same
// sequence for a seed on every machine.
class ByteNoise {
public:
    explicit ByteNoise(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint32_t next()
    {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return uint32_t(state_ >> 32);
    }

private:
    uint64_t state_;
};

inline uint8_t ClampByte(double value)
{
    return uint8_t(std::min(255.0, std::max(0.0, std::round(value))));
}

// A smooth picture: broad colour waves that drift with `time`.
inline std::vector<uint8_t> SmoothPicture(int width, int height, double time)
{
    std::vector<uint8_t> bgr(size_t(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double u = double(x) / std::max(1, width), v = double(y) / std::max(1, height);
            for (int c = 0; c < 3; ++c) {
                const double value = 128 + 70 * std::sin(6.0 * u + 2.0 * c + 0.05 * time) * std::cos(4.0 * v - c) +
                                     40 * std::cos(9.0 * (u + v) + 0.08 * time + c);
                bgr[(size_t(y) * width + x) * 3 + c] = ClampByte(value);
            }
        }
    return bgr;
}

// A smooth gradient of 8-bit BGR: each channel ramps across the picture in
// its own direction, moving a little with `time`.
inline std::vector<uint8_t> GradientPicture(int width, int height, double time)
{
    std::vector<uint8_t> bgr(size_t(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double u = double(x) / std::max(1, width - 1), v = double(y) / std::max(1, height - 1);
            uint8_t* pixel = &bgr[(size_t(y) * width + x) * 3];
            pixel[0] = ClampByte(30 + 190 * (0.5 * u + 0.5 * v) + time);
            pixel[1] = ClampByte(20 + 210 * u);
            pixel[2] = ClampByte(230 - 200 * v - time);
        }
    return bgr;
}

// Colour bars over a grey ramp, with a band of one-pixel lines and a
// checkerboard that scroll by `time` pixels: sharp edges and fine detail.
inline std::vector<uint8_t> PatternPicture(int width, int height, int time)
{
    static const uint8_t kBars[8][3] = {{192, 192, 192}, {0, 192, 192}, {192, 192, 0}, {0, 192, 0},
                                        {192, 0, 192},   {0, 0, 192},   {192, 0, 0},   {16, 16, 16}};
    std::vector<uint8_t> bgr(size_t(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* pixel = &bgr[(size_t(y) * width + x) * 3];
            const int band = y * 8 / std::max(1, height);
            if (band < 5) {
                std::memcpy(pixel, kBars[x * 8 / std::max(1, width)], 3);
            } else if (band == 5) {
                const uint8_t grey = uint8_t(x * 255 / std::max(1, width - 1));
                pixel[0] = pixel[1] = pixel[2] = grey;
            } else if (band == 6) {
                const uint8_t line = (x + time) % 2 ? 235 : 20;
                pixel[0] = pixel[1] = pixel[2] = line;
            } else {
                const bool light = (((x + time) / 4) + (y / 4)) % 2 == 0;
                pixel[0] = light ? 220 : 40, pixel[1] = light ? 60 : 200, pixel[2] = light ? 30 : 120;
            }
        }
    return bgr;
}

// The Mandelbrot set around a point on its boundary, zoomed in by 4% a
// frame.
inline std::vector<uint8_t> FractalPicture(int width, int height, int time)
{
    std::vector<uint8_t> bgr(size_t(width) * height * 3);
    const double centreX = -0.743643887, centreY = 0.131825904;
    const double scale = 3.0 / std::max(1, width) * std::pow(0.96, time);
    const int middleX = width / 2, middleY = height / 2;  // the centre's pixel
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double cx = centreX + (x - middleX) * scale, cy = centreY + (y - middleY) * scale;
            double zx = 0, zy = 0;
            int n = 0;
            for (; n < 160 && zx * zx + zy * zy < 4; ++n) {
                const double t = zx * zx - zy * zy + cx;
                zy = 2 * zx * zy + cy;
                zx = t;
            }
            uint8_t* pixel = &bgr[(size_t(y) * width + x) * 3];
            if (n == 160) {
                pixel[0] = pixel[1] = pixel[2] = 0;
                continue;
            }
            pixel[0] = uint8_t(128 + 127 * std::sin(0.21 * n + 1));
            pixel[1] = uint8_t(128 + 127 * std::sin(0.13 * n + 2));
            pixel[2] = uint8_t(128 + 127 * std::sin(0.08 * n + 4));
        }
    return bgr;
}

// The parts of the cut clip, in order.
enum class CutPart { Fade, Pattern, Fractal, Grain, Noise, Solid };
constexpr int kCutParts = 6;
inline const char* NameOf(CutPart part)
{
    static const char* kNames[kCutParts] = {"fade", "pattern", "fractal", "grain", "noise", "solid"};
    return kNames[int(part)];
}

// Frame `index` of a clip of six parts of `partFrames` frames with hard
// cuts between them: a smooth picture fading in from black, a test
// pattern, a fractal zooming in, the smooth picture under a heavy grain,
// noise over the full range and a solid colour.
inline std::vector<uint8_t> CutClipFrame(int index, int partFrames, int width, int height)
{
    const CutPart part = CutPart(std::min(kCutParts - 1, index / partFrames));
    const int t = index % partFrames;
    switch (part) {
        case CutPart::Fade: {
            std::vector<uint8_t> bgr = SmoothPicture(width, height, t);
            const double gain = double(t + 1) / partFrames;
            for (uint8_t& value : bgr) value = ClampByte(value * gain);
            return bgr;
        }
        case CutPart::Pattern:
            return PatternPicture(width, height, t);
        case CutPart::Fractal:
            return FractalPicture(width, height, t);
        case CutPart::Grain: {
            std::vector<uint8_t> bgr = SmoothPicture(width, height, t);
            ByteNoise noise{uint64_t(index)};
            for (uint8_t& value : bgr) value = ClampByte(value + int(noise.next() % 49) - 24);
            return bgr;
        }
        case CutPart::Noise: {
            std::vector<uint8_t> bgr(size_t(width) * height * 3);
            ByteNoise noise{uint64_t(index)};
            for (uint8_t& value : bgr) value = uint8_t(noise.next());
            return bgr;
        }
        case CutPart::Solid:
            break;
    }
    return FlatPicture(width, height, 200, 90, 40);
}

}  // namespace prorestest

#endif
