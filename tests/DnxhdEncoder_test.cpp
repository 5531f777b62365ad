// Our DNxHD encoder, judged by FFmpeg: every frame is exactly its
// compression ID's size and decodes without a warning, at least as close
// to the 24-bit picture as libavcodec's dnxhd encoder gets from the same
// picture; every processor level and thread count makes the same bytes;
// the movies describe their samples as they always did.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "platform/Dnxhd/DnxhdDsp.h"
#include "platform/Dnxhd/DnxhdEncoder.h"
#include "platform/Dnxhd/DnxhdTables.h"
#include "platform/VideoEncoder/VideoCodecs.h"
#include "platform/VideoEncoder/VideoEncoder.h"
#include "tests/HostTestSupport.h"
#include "tests/MovieReader.h"
#include "tests/TestSupport.h"

namespace {

using platform::CpuLevel;
using platform::dnxhd::Encoder;
using platform::dnxhd::EncoderSettings;

// ------------------------------------------------------------ pictures

using Picture = std::vector<uint8_t>;  // 24-bit BGR, rows packed

Picture Blank(int width, int height)
{
    return Picture(size_t(width) * height * 3);
}

void Put(Picture& bgr, int width, int x, int y, int r, int g, int b)
{
    uint8_t* p = &bgr[(size_t(y) * width + x) * 3];
    p[0] = uint8_t(std::clamp(b, 0, 255));
    p[1] = uint8_t(std::clamp(g, 0, 255));
    p[2] = uint8_t(std::clamp(r, 0, 255));
}

// Colour bars over a luma ramp, fine stripes and a zone plate: hard edges
// and every spatial frequency.
Picture TestPattern(int width, int height)
{
    static const int kBars[7][3] = {{191, 191, 191}, {191, 191, 0}, {0, 191, 191}, {0, 191, 0},
                                    {191, 0, 191},   {191, 0, 0},   {0, 0, 191}};
    Picture bgr = Blank(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            if (y < height / 2) {
                const int* bar = kBars[x * 7 / width];
                Put(bgr, width, x, y, bar[0], bar[1], bar[2]);
            } else if (y < height * 5 / 8) {
                const int v = x * 255 / (width - 1);
                Put(bgr, width, x, y, v, v, v);
            } else if (y < height * 3 / 4) {
                const int v = (x / (1 + x * 4 / width)) % 2 ? 235 : 16;
                Put(bgr, width, x, y, v, v / 2, 255 - v);
            } else {
                const double dx = x - width / 2.0, dy = y - height * 7 / 8.0;
                const int v = int(128 + 127 * std::cos((dx * dx + dy * dy) * M_PI / width));
                Put(bgr, width, x, y, v, 255 - v, v);
            }
        }
    return bgr;
}

// The pattern with film grain: every coefficient costs bits.
Picture Grain(int width, int height)
{
    Picture bgr = TestPattern(width, height);
    std::mt19937 random(10);
    std::normal_distribution<double> noise(0, 10);
    for (size_t k = 0; k < bgr.size(); k += 3) {
        const double n = noise(random);
        for (int c = 0; c < 3; ++c) bgr[k + size_t(c)] = uint8_t(std::clamp(bgr[k + size_t(c)] + n, 0.0, 255.0));
    }
    return bgr;
}

Picture Fractal(int width, int height)
{
    Picture bgr = Blank(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::complex<double> c(-0.75 + (x - width / 2.0) * 3.0 / width, (y - height / 2.0) * 3.0 / width);
            std::complex<double> z = 0;
            int n = 0;
            while (n < 64 && std::norm(z) < 4) {
                z = z * z + c;
                ++n;
            }
            Put(bgr, width, x, y, n * 37 % 256, n * 13 % 256, n < 64 ? 255 - n * 4 : 0);
        }
    return bgr;
}

Picture Gradient(int width, int height)
{
    Picture bgr = Blank(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            Put(bgr, width, x, y, x * 255 / width, y * 255 / height, 255 - (x + y) * 255 / (width + height));
    return bgr;
}

Picture Solid(int width, int height)
{
    Picture bgr = Blank(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) Put(bgr, width, x, y, 0x3A, 0x78, 0xB4);
    return bgr;
}

// Uniform noise: no picture needs more bits.
Picture Noise(int width, int height)
{
    Picture bgr = Blank(width, height);
    std::mt19937 random(7);
    for (uint8_t& byte : bgr) byte = uint8_t(random());
    return bgr;
}

struct PictureCase {
    const char* name;
    Picture (*make)(int width, int height);
};

const PictureCase kPictures[] = {{"grain", Grain},       {"pattern", TestPattern}, {"fractal", Fractal},
                                 {"gradient", Gradient}, {"solid", Solid},         {"noise", Noise}};

struct SizeCase {
    int width, height;
    uint32_t compressionID;
    size_t frameBytes;
    int mbps;  // libavcodec's bit rate of the ID at 29.97
};

const SizeCase kSizes[] = {{1920, 1080, 1237, 606208, 145}, {1280, 720, 1252, 303104, 75}};

// ------------------------------------------------------------ FFmpeg

std::atomic<int>& Warnings()
{
    static std::atomic<int> count{0};
    return count;
}

void CountWarnings(void*, int level, const char* format, va_list arguments)
{
    if (level > AV_LOG_WARNING) return;
    ++Warnings();
    char line[512];
    vsnprintf(line, sizeof line, format, arguments);
    std::fprintf(stderr, "libav: %s", line);
}

void InstallWarningCounter()
{
    static const bool installed = [] {
        av_log_set_callback(CountWarnings);
        return true;
    }();
    (void)installed;
}

struct Decoded {
    bool ok = false;
    int warnings = 0;
    Picture bgr;                // BT.709 studio range to 24-bit, as the comparison in the benchmark
    std::vector<uint8_t> luma;  // the decoded Y'
};

Decoded Decode(const std::vector<uint8_t>& frame, int width, int height)
{
    InstallWarningCounter();
    Decoded result;
    const int before = Warnings();
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_DNXHD);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    context->thread_count = 1;
    AVPacket* packet = av_packet_alloc();
    AVFrame* picture = av_frame_alloc();
    if (avcodec_open2(context, codec, nullptr) == 0 && av_new_packet(packet, int(frame.size())) == 0) {
        std::memcpy(packet->data, frame.data(), frame.size());
        if (avcodec_send_packet(context, packet) == 0 && avcodec_receive_frame(context, picture) == 0 &&
            picture->width == width && picture->height == height && picture->format == AV_PIX_FMT_YUV422P) {
            result.ok = !picture->decode_error_flags;
            SwsContext* scaler =
                sws_getContext(width, height, AV_PIX_FMT_YUV422P, width, height, AV_PIX_FMT_BGR24,
                               SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
            sws_setColorspaceDetails(scaler, sws_getCoefficients(SWS_CS_ITU709), 0, sws_getCoefficients(SWS_CS_ITU709),
                                     1, 0, 1 << 16, 1 << 16);
            result.bgr = Blank(width, height);
            uint8_t* planes[1] = {result.bgr.data()};
            const int strides[1] = {width * 3};
            sws_scale(scaler, picture->data, picture->linesize, 0, height, planes, strides);
            sws_freeContext(scaler);
            for (int y = 0; y < height; ++y)
                result.luma.insert(result.luma.end(), picture->data[0] + ptrdiff_t(y) * picture->linesize[0],
                                   picture->data[0] + ptrdiff_t(y) * picture->linesize[0] + width);
        }
    }
    av_frame_free(&picture);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    result.warnings = Warnings() - before;
    return result;
}

// libavcodec's dnxhd encoder on the same picture, converted to 4:2:2 as
// the export component converted it for that encoder.
std::vector<uint8_t> EncodeWithLibavcodec(const Picture& bgr, const SizeCase& size)
{
    InstallWarningCounter();
    std::vector<uint8_t> out;
    SwsContext* converter = sws_getContext(size.width, size.height, AV_PIX_FMT_BGR24, size.width, size.height,
                                           AV_PIX_FMT_YUV422P, SWS_BICUBIC, nullptr, nullptr, nullptr);
    sws_setColorspaceDetails(converter, sws_getCoefficients(SWS_CS_DEFAULT), 1, sws_getCoefficients(SWS_CS_ITU709), 0,
                             0, 1 << 16, 1 << 16);
    AVFrame* frame = av_frame_alloc();
    frame->format = AV_PIX_FMT_YUV422P;
    frame->width = size.width;
    frame->height = size.height;
    av_frame_get_buffer(frame, 64);
    const uint8_t* source[1] = {bgr.data()};
    const int sourceStride[1] = {size.width * 3};
    sws_scale(converter, source, sourceStride, 0, size.height, frame->data, frame->linesize);
    sws_freeContext(converter);
    const AVCodec* codec = avcodec_find_encoder_by_name("dnxhd");
    AVCodecContext* context = avcodec_alloc_context3(codec);
    context->width = size.width;
    context->height = size.height;
    context->pix_fmt = AV_PIX_FMT_YUV422P;
    context->time_base = AVRational{1001, 30000};
    context->framerate = AVRational{30000, 1001};
    context->bit_rate = int64_t(size.mbps) * 1000000;
    context->color_range = AVCOL_RANGE_MPEG;
    AVPacket* packet = av_packet_alloc();
    if (avcodec_open2(context, codec, nullptr) == 0 && avcodec_send_frame(context, frame) == 0 &&
        avcodec_send_frame(context, nullptr) == 0 && avcodec_receive_packet(context, packet) == 0)
        out.assign(packet->data, packet->data + packet->size);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    av_frame_free(&frame);
    return out;
}

// Y' of the picture as the BT.709 formula makes it, unrounded, 8-bit units.
double LumaPsnr(const std::vector<uint8_t>& luma, const Picture& bgr)
{
    double squares = 0;
    for (size_t k = 0; k < luma.size(); ++k) {
        const uint8_t* p = &bgr[3 * k];
        const double exact = 16 + 219 * (0.2126 * p[2] + 0.7152 * p[1] + 0.0722 * p[0]) / 255;
        squares += (luma[k] - exact) * (luma[k] - exact);
    }
    return squares == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * double(luma.size()) / squares);
}

uint32_t Be32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

std::vector<uint8_t> EncodeOne(const Picture& bgr, int width, int height,
                               const platform::dnxhd::DnxhdDsp* kernels = nullptr, int threads = 0)
{
    EncoderSettings settings;
    settings.width = width;
    settings.height = height;
    settings.kernels = kernels;
    settings.threads = threads;
    Encoder encoder(settings);
    std::vector<uint8_t> frame;
    EXPECT_TRUE(encoder.encode(bgr.data(), ptrdiff_t(width) * 3, &frame));
    return frame;
}

// ------------------------------------------------------------ frames

struct Case {
    SizeCase size;
    PictureCase picture;
};

std::vector<Case> AllCases()
{
    std::vector<Case> cases;
    for (const SizeCase& size : kSizes)
        for (const PictureCase& picture : kPictures) cases.push_back({size, picture});
    return cases;
}

class DnxhdFrames : public ::testing::TestWithParam<Case> {};

// The frame: the ID's size to the byte, its header's ID and geometry, the
// end marker; decoded cleanly; and no further from the picture than
// libavcodec's frame, by the 24-bit pictures and by Y' alone.
TEST_P(DnxhdFrames, FillTheirSizeDecodeCleanlyAndMatchLibavcodecsQuality)
{
    const SizeCase& size = GetParam().size;
    const Picture bgr = GetParam().picture.make(size.width, size.height);
    const std::vector<uint8_t> frame = EncodeOne(bgr, size.width, size.height);
    ASSERT_EQ(frame.size(), size.frameBytes);
    EXPECT_EQ(Be32(&frame[0x28]), size.compressionID);
    EXPECT_EQ((frame[0x18] << 8) | frame[0x19], size.height);
    EXPECT_EQ((frame[0x1A] << 8) | frame[0x1B], size.width);
    EXPECT_EQ(Be32(&frame[frame.size() - 4]), 0x600DC0DEu);
    const Decoded ours = Decode(frame, size.width, size.height);
    ASSERT_TRUE(ours.ok);
    EXPECT_EQ(ours.warnings, 0);

    const std::vector<uint8_t> reference = EncodeWithLibavcodec(bgr, size);
    ASSERT_EQ(reference.size(), size.frameBytes) << "libavcodec's frame";
    const Decoded theirs = Decode(reference, size.width, size.height);
    ASSERT_TRUE(theirs.ok);
    const double psnr = Psnr(ours.bgr, bgr), referencePsnr = Psnr(theirs.bgr, bgr);
    const double lumaPsnr = LumaPsnr(ours.luma, bgr), referenceLumaPsnr = LumaPsnr(theirs.luma, bgr);
    EXPECT_GE(lumaPsnr, referenceLumaPsnr) << "Y' " << lumaPsnr << " dB, libavcodec's " << referenceLumaPsnr;
    EXPECT_GE(psnr, referencePsnr) << psnr << " dB, libavcodec's " << referencePsnr;
}

INSTANTIATE_TEST_SUITE_P(Pictures, DnxhdFrames, ::testing::ValuesIn(AllCases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.picture.name) + std::to_string(info.param.size.height);
                         });

// Every level's kernels and any number of threads make the same frame.
TEST(DnxhdEncoder, EveryProcessorLevelAndThreadCountMakesTheSameBytes)
{
    for (const SizeCase& size : kSizes) {
        for (const PictureCase& picture : {kPictures[0], kPictures[2]}) {
            const Picture bgr = picture.make(size.width, size.height);
            const std::vector<uint8_t> reference =
                EncodeOne(bgr, size.width, size.height, platform::dnxhd::DnxhdDspFor(CpuLevel::Scalar), 1);
            for (CpuLevel level : platform::kCpuLevels) {
                const platform::dnxhd::DnxhdDsp* kernels = platform::dnxhd::DnxhdDspFor(level);
                if (!kernels) continue;
                for (int threads : {1, 3, 8})
                    EXPECT_TRUE(EncodeOne(bgr, size.width, size.height, kernels, threads) == reference)
                        << picture.name << " " << size.height << "p at " << platform::NameOf(level) << ", " << threads
                        << " threads";
            }
        }
    }
}

// Frames of every picture in turn, the hardest first, and then one picture
// again and again: each frame fills its size exactly and decodes cleanly;
// a picture unlike the last is planned from a sample of its own rows, one
// like the last from what the last measured, well enough either way that
// few rows are coded a second time.
TEST(DnxhdEncoder, RateControlFitsEveryFrameAndCodesFewRowsAgain)
{
    const SizeCase& size = kSizes[1];
    EncoderSettings settings;
    settings.width = size.width;
    settings.height = size.height;
    Encoder encoder(settings);
    std::vector<Picture> pictures;
    for (const PictureCase& picture : kPictures) pictures.push_back(picture.make(size.width, size.height));
    std::rotate(pictures.begin(), pictures.end() - 1, pictures.end());  // noise first
    std::vector<uint8_t> frame;
    auto encode = [&](const Picture& bgr) {
        ASSERT_TRUE(encoder.encode(bgr.data(), ptrdiff_t(size.width) * 3, &frame));
        ASSERT_EQ(frame.size(), size.frameBytes);
        const Decoded decoded = Decode(frame, size.width, size.height);
        ASSERT_TRUE(decoded.ok);
        ASSERT_EQ(decoded.warnings, 0);
    };
    for (const Picture& bgr : pictures) encode(bgr);
    const platform::dnxhd::EncoderStatistics changing = encoder.statistics();
    EXPECT_EQ(changing.frames, pictures.size());
    // The solid picture has room to spare at the finest quantiser; noise has none.
    EXPECT_GE(changing.framesAtFinest, 1u);
    EXPECT_LT(changing.framesAtFinest, changing.frames);
    EXPECT_LT(changing.recodedRows, changing.rows / 2);
    // Each picture is new to the last but perhaps the pattern, which is the
    // grain's without its grain: planned from a sample of its own rows.
    EXPECT_GE(changing.newPictures, pictures.size() - 2);
    // The grain after the solid picture is new; its repeats are not, and
    // every one of them fits with few rows coded again.
    const Picture& grain = pictures[1];
    for (int k = 0; k < 6; ++k) encode(grain);
    const platform::dnxhd::EncoderStatistics steady = encoder.statistics();
    EXPECT_EQ(steady.newPictures - changing.newPictures, 1u);
    EXPECT_LE(steady.recodedRows - changing.recodedRows, (steady.rows - changing.rows) / 20);
}

// After a frame that fit at the finest quantiser with room to spare, the
// next is coded at the finest as it is transformed: a picture that fits
// there comes out as a fresh encoder's rate control codes it, one that does
// not is planned as any other, and every level and thread count makes the
// same frames.
TEST(DnxhdEncoder, AFrameAfterOneThatFitAtTheFinestIsCodedAsTheRateControlCodesIt)
{
    const SizeCase& size = kSizes[1];
    const Picture gradient = Gradient(size.width, size.height);
    const Picture pattern = TestPattern(size.width, size.height);
    const Picture noise = Noise(size.width, size.height);
    const std::vector<uint8_t> freshPattern = EncodeOne(pattern, size.width, size.height);
    const int mbHeight = (size.height + 15) / 16;
    std::vector<std::vector<uint8_t>> reference;
    for (CpuLevel level : platform::kCpuLevels) {
        const platform::dnxhd::DnxhdDsp* kernels = platform::dnxhd::DnxhdDspFor(level);
        if (!kernels) continue;
        for (int threads : {1, 3}) {
            EncoderSettings settings;
            settings.width = size.width;
            settings.height = size.height;
            settings.kernels = kernels;
            settings.threads = threads;
            Encoder encoder(settings);
            std::vector<std::vector<uint8_t>> frames;
            for (const Picture* bgr : {&gradient, &pattern, &gradient, &noise, &gradient, &noise}) {
                frames.emplace_back();
                ASSERT_TRUE(encoder.encode(bgr->data(), ptrdiff_t(size.width) * 3, &frames.back()));
                ASSERT_EQ(frames.back().size(), size.frameBytes);
                const Decoded decoded = Decode(frames.back(), size.width, size.height);
                ASSERT_TRUE(decoded.ok);
                EXPECT_EQ(decoded.warnings, 0);
            }
            const platform::dnxhd::EncoderStatistics statistics = encoder.statistics();
            EXPECT_EQ(statistics.framesAtFinest, 4u);
            // Each noise picture follows one that fit at the finest.
            EXPECT_EQ(statistics.discardedRows, uint64_t(2 * mbHeight));
            EXPECT_TRUE(frames[1] == freshPattern) << platform::NameOf(level) << ", " << threads << " threads";
            if (reference.empty())
                reference = frames;
            else
                EXPECT_TRUE(frames == reference) << platform::NameOf(level) << ", " << threads << " threads";
        }
    }
}

// The picture's rows end at an inaccessible page, rowBytes apart with
// bytes between them that the encoder must not read into the picture.
TEST(DnxhdEncoder, ReadsOnlyThePicturesRowsAtTheirStride)
{
    const SizeCase& size = kSizes[1];
    const Picture bgr = TestPattern(size.width, size.height);
    const ptrdiff_t rowBytes = ptrdiff_t(size.width) * 3 + 13;
    const size_t bytes = size_t(rowBytes) * (size.height - 1) + size_t(size.width) * 3;
    GuardedBuffer wide(bytes, Placement::EndsAtGuard, uint8_t(0xA5));
    ASSERT_NE(wide.data(), nullptr);
    for (int y = 0; y < size.height; ++y)
        std::memcpy(wide.data() + y * rowBytes, &bgr[size_t(y) * size.width * 3], size_t(size.width) * 3);
    EncoderSettings settings;
    settings.width = size.width;
    settings.height = size.height;
    Encoder encoder(settings);
    std::vector<uint8_t> frame;
    ASSERT_TRUE(encoder.encode(wide.data(), rowBytes, &frame));
    EXPECT_TRUE(frame == EncodeOne(bgr, size.width, size.height));
}

// A caller's buffer of exactly the frame's size, ending at an inaccessible
// page and full of another byte: the frame fills all of it, as the
// vector's; a picture of another size leaves it as it was.
TEST(DnxhdEncoder, CodesIntoACallersBufferOfTheFramesSize)
{
    const SizeCase& size = kSizes[1];
    const Picture bgr = TestPattern(size.width, size.height);
    EncoderSettings settings;
    settings.width = size.width;
    settings.height = size.height;
    Encoder encoder(settings);
    const size_t frameBytes = encoder.compression().frameBytes;
    GuardedBuffer out(frameBytes, Placement::EndsAtGuard, uint8_t(0xA5));
    ASSERT_NE(out.data(), nullptr);
    const Picture small = Solid(64, 48);
    EXPECT_FALSE(encoder.encode(platform::dnxhd::Picture::OfBgr(small.data(), 64, 48, 64 * 3), out.data()));
    EXPECT_TRUE(std::all_of(out.data(), out.data() + frameBytes, [](uint8_t b) { return b == 0xA5; }));
    ASSERT_TRUE(encoder.encode(platform::dnxhd::Picture::OfBgr(bgr.data(), size.width, size.height, size.width * 3),
                               out.data()));
    EXPECT_TRUE(std::vector<uint8_t>(out.data(), out.data() + frameBytes) == EncodeOne(bgr, size.width, size.height));
}

// 8-bit 4:2:2 planes at studio range from a 24-bit picture, by a rough
// matrix: any planes will do; the test pattern's have edges and fine detail.
struct Planes {
    int width = 0, height = 0;
    std::vector<uint8_t> y, cb, cr;  // rows packed
};

Planes PlanesOf(const Picture& bgr, int width, int height)
{
    Planes planes;
    planes.width = width;
    planes.height = height;
    planes.y.resize(size_t(width) * height);
    planes.cb.resize(size_t(width / 2) * height);
    planes.cr.resize(size_t(width / 2) * height);
    for (size_t i = 0; i < planes.y.size(); ++i) {
        const uint8_t* p = &bgr[3 * i];
        planes.y[i] = uint8_t(16 + (47 * p[2] + 157 * p[1] + 16 * p[0]) / 293);
    }
    for (size_t i = 0; i < planes.cb.size(); ++i) {
        const uint8_t* p = &bgr[6 * i];
        planes.cb[i] = uint8_t(16 + (p[0] + p[3]) * 224 / 510);
        planes.cr[i] = uint8_t(16 + (p[2] + p[5]) * 224 / 510);
    }
    return planes;
}

// Rows handed over one at a time, as a host's planes converted on demand
// would be; it counts what it is asked for.
class PlaneRows : public platform::dnxhd::RowSource {
public:
    explicit PlaneRows(const Planes& planes) : planes_(planes), asked_(size_t(planes.height)) {}
    void row(int row, uint16_t* y, uint16_t* cb, uint16_t* cr) const override
    {
        if (row < 0 || row >= planes_.height) {
            ++outside_;
            return;
        }
        ++asked_[size_t(row)];
        const size_t chroma = size_t(planes_.width / 2);
        for (int x = 0; x < planes_.width; ++x) y[x] = planes_.y[size_t(row) * planes_.width + size_t(x)];
        for (size_t x = 0; x < chroma; ++x) {
            cb[x] = planes_.cb[size_t(row) * chroma + x];
            cr[x] = planes_.cr[size_t(row) * chroma + x];
        }
    }
    int outside() const { return outside_; }
    int leastAsked() const
    {
        int least = 1 << 30;
        for (const std::atomic<int>& count : asked_) least = std::min(least, count.load());
        return least;
    }

private:
    const Planes& planes_;
    mutable std::vector<std::atomic<int>> asked_;
    mutable std::atomic<int> outside_{0};
};

// Rows made on demand code as the same planes handed over whole, on any
// number of threads: each row asked for, none outside the picture, and the
// frame gives the planes back.
TEST(DnxhdEncoder, RowsMadeOnDemandCodeAsThePlanesTheyComeFrom)
{
    using platform::dnxhd::Picture;
    for (const SizeCase& size : kSizes) {
        const Planes planes = PlanesOf(kPictures[1].make(size.width, size.height), size.width, size.height);
        const Picture whole = Picture::OfYuv422p8(planes.y.data(), planes.cb.data(), planes.cr.data(), size.width,
                                                  size.height, size.width, size.width / 2);
        EncoderSettings settings;
        settings.width = size.width;
        settings.height = size.height;
        settings.threads = 1;
        Encoder reference(settings);
        std::vector<uint8_t> expected;
        ASSERT_TRUE(reference.encode(whole, &expected));
        const Decoded decoded = Decode(expected, size.width, size.height);
        ASSERT_TRUE(decoded.ok);
        double squares = 0;
        for (size_t i = 0; i < planes.y.size(); ++i) squares += std::pow(decoded.luma[i] - planes.y[i], 2.0);
        EXPECT_LT(squares / double(planes.y.size()), 1.0) << size.height << "p: Y' back from the frame";
        for (int threads : {1, 3, 8}) {
            settings.threads = threads;
            Encoder encoder(settings);
            const PlaneRows rows(planes);
            std::vector<uint8_t> frame;
            ASSERT_TRUE(encoder.encode(Picture::OfRows(&rows, size.width, size.height), &frame));
            EXPECT_TRUE(frame == expected) << size.height << "p, " << threads << " threads";
            EXPECT_EQ(rows.outside(), 0);
            EXPECT_GE(rows.leastAsked(), 1);
        }
    }
}

// The copy the colour pass makes on request is the picture, packed, with
// every row once (a 1080p frame's last macroblock row holds 8 of them),
// and the frame is the one made without it.
TEST(DnxhdEncoder, CopiesThePicturesRowsAsItReadsThem)
{
    for (const SizeCase& size : kSizes) {
        const Picture bgr = TestPattern(size.width, size.height);
        const ptrdiff_t rowBytes = ptrdiff_t(size.width) * 3 + 13;
        std::vector<uint8_t> wide(size_t(rowBytes) * size_t(size.height), 0xA5);
        for (int y = 0; y < size.height; ++y)
            std::memcpy(&wide[size_t(y) * size_t(rowBytes)], &bgr[size_t(y) * size.width * 3], size_t(size.width) * 3);
        std::vector<uint8_t> copy(bgr.size(), 0x5A);
        platform::dnxhd::Picture picture =
            platform::dnxhd::Picture::OfBgr(wide.data(), size.width, size.height, rowBytes);
        picture.bgrCopy = copy.data();
        EncoderSettings settings;
        settings.width = size.width;
        settings.height = size.height;
        Encoder encoder(settings);
        std::vector<uint8_t> frame;
        ASSERT_TRUE(encoder.encode(picture, &frame));
        EXPECT_TRUE(copy == bgr) << size.height << "p";
        EXPECT_TRUE(frame == EncodeOne(bgr, size.width, size.height)) << size.height << "p";
    }
}

// The wrapper knows its last picture by its bytes, to the last row and
// the first pixel, where the encoder made the copy of it.
TEST(DnxhdVideoEncoder, KnowsTheLastPictureByEveryByte)
{
    const platform::VideoCodecEntry* codec = platform::FindVideoCodec(OSType(0x4156646e));  // 'AVdn'
    ASSERT_NE(codec, nullptr);
    platform::VideoTrackFormat format;
    format.sourceWidth = format.width = 1920;
    format.sourceHeight = format.height = 1080;
    format.timeScale = 30000;
    format.frameRate = 29.97;
    platform::VideoEncoder encoder;
    ASSERT_EQ(encoder.open(*codec, format), noErr);
    int packets = 0;
    const platform::PacketSink sink = [&](AVPacket*) {
        ++packets;
        return OSErr(noErr);
    };
    const Picture first = TestPattern(1920, 1080);
    Picture lastRow = first, firstPixel = first;
    lastRow[lastRow.size() - 1] ^= 1;
    firstPixel[0] ^= 1;
    ASSERT_EQ(encoder.encodePicture(first.data(), 0, 1001, sink), noErr);
    EXPECT_TRUE(encoder.isLastPicture(Picture(first).data()));
    EXPECT_FALSE(encoder.isLastPicture(lastRow.data()));
    EXPECT_FALSE(encoder.isLastPicture(firstPixel.data()));
    ASSERT_EQ(encoder.encodePicture(lastRow.data(), 1001, 1001, sink), noErr);
    EXPECT_TRUE(encoder.isLastPicture(Picture(lastRow).data()));
    EXPECT_FALSE(encoder.isLastPicture(first.data()));
    ASSERT_EQ(encoder.finish(sink), noErr);
    EXPECT_EQ(packets, 2);
}

TEST(DnxhdEncoder, RefusesFrameSizesWithoutACompressionId)
{
    for (auto [width, height] :
         {std::pair{1920, 1088}, std::pair{1280, 1080}, std::pair{0, 0}, std::pair{-1920, 1080}}) {
        EncoderSettings settings;
        settings.width = width;
        settings.height = height;
        Encoder encoder(settings);
        EXPECT_FALSE(encoder.ok()) << width << "x" << height;
        std::vector<uint8_t> frame(5);
        EXPECT_FALSE(encoder.encode(nullptr, 0, &frame));
        EXPECT_TRUE(frame.empty());
    }
    EncoderSettings settings;
    settings.width = 1280;
    settings.height = 720;
    Encoder encoder(settings);
    ASSERT_TRUE(encoder.ok());
    const Picture small = Solid(64, 48);
    std::vector<uint8_t> frame;
    EXPECT_FALSE(encoder.encode(platform::dnxhd::Picture::OfBgr(small.data(), 64, 48, 64 * 3), &frame));
    EXPECT_TRUE(frame.empty());
}

// ------------------------------------------------------------ the movie
// (through the command-line host, where it is built)
#ifdef RAVOZEVE_HAVE_HOST

// The 'stsd' box of the movie's video track.
std::vector<uint8_t> SampleDescription(const std::vector<uint8_t>& file)
{
    std::vector<uint8_t> found;
    const std::function<void(size_t, size_t)> walk = [&](size_t at, size_t end) {
        while (at + 8 <= end) {
            uint64_t size = Be32(&file[at]);
            const std::string type(reinterpret_cast<const char*>(&file[at + 4]), 4);
            if (size == 1 && at + 16 <= end) size = uint64_t(Be32(&file[at + 8])) << 32 | Be32(&file[at + 12]);
            if (size == 0) size = end - at;
            if (size < 8 || at + size > end) return;
            if (type == "stsd" && found.empty())
                found.assign(file.begin() + ptrdiff_t(at), file.begin() + ptrdiff_t(at + size));
            if (type == "moov" || type == "trak" || type == "mdia" || type == "minf" || type == "stbl")
                walk(at + 8, at + size);
            at += size;
        }
    };
    walk(0, file.size());
    return found;
}

std::vector<uint8_t> FromHex(const std::string& hex)
{
    std::vector<uint8_t> bytes;
    for (size_t k = 0; k + 1 < hex.size(); k += 2) bytes.push_back(uint8_t(std::stoi(hex.substr(k, 2), nullptr, 16)));
    return bytes;
}

// The sample descriptions of the two entries' movies of the host's test
// pattern, as the export component wrote them when libavcodec's dnxhd
// encoder made the frames: the same bytes now; every sample a frame of
// the ID's size that decodes cleanly; and MediaInfo names the ID.
TEST(DnxhdMovie, SampleDescriptionsAreTheOnesTheMoviesAlwaysHadAndEverySampleIsAFrame)
{
    struct Entry {
        const char* encoder;
        const char* description;
        const char* identification;  // what MediaInfo calls the video, at 25 frames/s
    };
    const Entry entries[] = {
        {"qtv6",
         "00000130737473640000000000000001000001204156646e00000000000000010000000046464d500000020000000200"
         "050002d00048000000480000000000000001000000000000000000000000000000000000000000000000000000000000"
         "00000018ffff0000001841434c5241434c52303030310000000100000000000000184150524741505247303030310000"
         "00010000000000000078415245534152455330303031000004e400000500000002d00000000100000000000000060000"
         "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "0000000000000000000000000000000000000000000000000000000000000000000c67616d610002333300000012636f"
         "6c726e636c6300050001000100000000",
         "VC-3 DNxHD 60 HD@SQ 1280x720 8 4:2:2 Progressive CBR"},
        {"qtv7",
         "00000130737473640000000000000001000001204156646e00000000000000010000000046464d500000020000000200"
         "078004380048000000480000000000000001000000000000000000000000000000000000000000000000000000000000"
         "00000018ffff0000001841434c5241434c52303030310000000100000000000000184150524741505247303030310000"
         "00010000000000000078415245534152455330303031000004d500000780000004380000000100000000000000050000"
         "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "0000000000000000000000000000000000000000000000000000000000000000000c67616d610002333300000012636f"
         "6c726e636c6300050001000100000000",
         "VC-3 DNxHD 120 HD@SQ 1920x1080 8 4:2:2 Progressive CBR"}};
    ScratchFolder folder;
    ASSERT_FALSE(folder.path().empty());
    for (const Entry& entry : entries) {
        const std::string out = folder.file(std::string(entry.encoder) + ".mp4");
        const hosttest::RunResult run =
            hosttest::Run({std::string(RAVOZEVE_BIN_DIR) + "/ravozeve-convert", "-e", entry.encoder, "--duration",
                           "0.2", "--rate", "25", "--no-audio", "-o", out},
                          folder.path());
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(SampleDescription(FileBytes(out)), FromHex(entry.description)) << entry.encoder;
        // MediaInfo, where it is installed, knows the format and the ID.
        const hosttest::RunResult identified =
            hosttest::Run({"mediainfo",
                           "--Inform=Video;%Format% %Format_Commercial_IfAny% %Format_Profile% %Width%x%Height% "
                           "%BitDepth% %ChromaSubsampling% %ScanType% %BitRate_Mode%",
                           out},
                          folder.path());
        if (identified.exitCode == 0)
            EXPECT_EQ(identified.out.substr(0, identified.out.find_last_not_of("\r\n") + 1), entry.identification);
        else
            std::printf("MediaInfo is not installed: the movie's identification is not checked\n");
        // Each sample a whole frame of the ID's size, decoded cleanly.
        const ReadMovie movie = ReadMovieFile(out);
        const ReadStream* found = movie.of(AVMEDIA_TYPE_VIDEO);
        ASSERT_NE(found, nullptr);
        const ReadStream& video = *found;
        ASSERT_EQ(video.packets.size(), 5u);
        const SizeCase& size = video.height == 720 ? kSizes[1] : kSizes[0];
        for (const ReadPacket& packet : video.packets) {
            ASSERT_EQ(packet.bytes.size(), size.frameBytes) << entry.encoder;
            const Decoded decoded = Decode(packet.bytes, size.width, size.height);
            EXPECT_TRUE(decoded.ok);
            EXPECT_EQ(decoded.warnings, 0);
        }
    }
}

#endif  // RAVOZEVE_HAVE_HOST

}  // namespace
