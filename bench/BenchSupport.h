// What the benchmarks that export movies share: their pictures (24
// distinct BGR frames of a clip, made once by the ffmpeg command line and
// kept for later runs), the movie export component fed with them, the
// measures of a run, the decoding of a movie or of coded frames with
// libavcodec measured against the source pictures, and the option lists.
#ifndef RAVOZEVE_BENCH_BENCHSUPPORT_H
#define RAVOZEVE_BENCH_BENCHSUPPORT_H

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/MovieExport/MovieExport.h"
#include "platform/MovieExport/MovieExportSettings.h"
#include "tests/ExportComponentDriver.h"

namespace bench {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kDistinctFrames = 24;
constexpr size_t kFrameBytes = size_t(kWidth) * kHeight * 3;

// The pictures are made once and kept here for later runs.
inline std::string Folder()
{
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/ravozeve-bench";
}

// A clip: FFmpeg's lavfi source of its pictures at 1920x1080, 29.97.
struct Clip {
    std::string name;
    std::string filter;

    std::string Path() const { return Folder() + "/" + name + "-1920x1080.bgr"; }
};

// FFmpeg's moving test pattern with a light film grain, and without.
inline const Clip kGrainyClip = {"grainy", "testsrc2=s=1920x1080:r=30000/1001,noise=alls=4:allf=t"};
inline const Clip kCleanClip = {"clean", "testsrc2=s=1920x1080:r=30000/1001"};

// The distinct pictures of a clip, made once by the ffmpeg command line.
inline void WriteFramesFile(const Clip& clip)
{
    struct stat info;
    if (stat(clip.Path().c_str(), &info) == 0 && size_t(info.st_size) == kFrameBytes * kDistinctFrames) return;
    mkdir(Folder().c_str(), 0755);
    const std::string command = "ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i '" + clip.filter +
                                "' -frames:v " + std::to_string(kDistinctFrames) + " -pix_fmt bgr24 -f rawvideo '" +
                                clip.Path() + "'";
    if (std::system(command.c_str()) != 0) std::abort();
}

// Distinct BGR pictures of one size, packed, one after the other: picture
// i of a movie made of them is the (i % count)-th.
struct SourcePictures {
    const uint8_t* bytes;
    int width;
    int height;
    int count;

    size_t FrameBytes() const { return size_t(width) * size_t(height) * 3; }
    const uint8_t* Frame(int index) const { return bytes + FrameBytes() * size_t(index % count); }
};

// A clip's pictures, mapped from its file.
struct MappedFrames {
    explicit MappedFrames(const Clip& clip)
    {
        const int fd = open(clip.Path().c_str(), O_RDONLY);
        bytes = static_cast<uint8_t*>(mmap(nullptr, kFrameBytes * kDistinctFrames, PROT_READ, MAP_SHARED, fd, 0));
        close(fd);
        if (bytes == MAP_FAILED) std::abort();
    }
    ~MappedFrames() { munmap(bytes, kFrameBytes * kDistinctFrames); }
    MappedFrames(const MappedFrames&) = delete;
    MappedFrames& operator=(const MappedFrames&) = delete;
    const uint8_t* Frame(int index) const { return bytes + kFrameBytes * size_t(index % kDistinctFrames); }
    SourcePictures Pictures() const { return {bytes, kWidth, kHeight, kDistinctFrames}; }
    uint8_t* bytes;
};

// The movie export component writing `count` of the pictures, picture i
// the (i % 24)-th, as `codecType` into the movie at `path`; -1 when it took
// fewer pictures than that.
inline OSErr ExportFrames(const MappedFrames& frames, int count, OSType codecType, const std::string& path)
{
    ComponentInstance instance = OpenExporter();
    platform::MovieExportSettings settings;
    settings.codecType = codecType;
    OSErr status = ApplySettings(instance, platform::WriteMovieExportSettings(settings));
    ReadyVideoSource source(frames.bytes, kDistinctFrames, count, kWidth, kHeight);
    if (status == noErr) status = AddReadyVideoSource(instance, &source);
    if (status == noErr) status = ExportToFile(instance, path);
    CloseComponent(instance);
    return source.handed == count ? status : -1;
}

// Processor seconds so far of RUSAGE_SELF or RUSAGE_CHILDREN (the finished
// children).
inline double CpuSeconds(int who)
{
    rusage usage;
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Of one value or more.
inline double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t half = values.size() / 2;
    return values.size() % 2 ? values[half] : (values[half - 1] + values[half]) / 2;
}

// ------------------------------------------------------------ decoding against the source

// What decoding a movie or its frames finds: its frames, the bytes of its
// video samples and the PSNR of all of its pictures against the source.
struct Decoded {
    int frames = 0;
    uint64_t videoBytes = 0;
    double psnr = 0;      // BGR bytes against the source's
    double lumaPsnr = 0;  // Y' in the comparison's units against the source's exact Y'
    bool ok = false;
};

// Decoded pictures against their source pictures, one at a time: each
// turned into BGR with BT.709 at studio range and its bytes compared with
// the source's, and its Y' alone, which chroma subsampling does not mask,
// against the source's exact BT.709 Y', both in units of `lumaBits` bits
// (8: codes 16 to 235 of 255; 10: 64 to 940 of 1023).
class Comparison {
public:
    Comparison(const SourcePictures& source, int lumaBits)
        : source_(source),
          bgr_(source.FrameBytes()),
          lumaBlack_(double(16 << (lumaBits - 8))),
          lumaRange_(double(219 << (lumaBits - 8))),
          lumaPeak_(double((1 << lumaBits) - 1)),
          lumaBits_(lumaBits)
    {
    }
    ~Comparison() { sws_freeContext(scaler_); }
    Comparison(const Comparison&) = delete;
    Comparison& operator=(const Comparison&) = delete;

    void Add(const AVFrame* frame)
    {
        const int width = source_.width, height = source_.height;
        if (frame->width != width || frame->height != height) {
            sizesRight_ = false;
            return;
        }
        scaler_ =
            sws_getCachedContext(scaler_, width, height, AVPixelFormat(frame->format), width, height, AV_PIX_FMT_BGR24,
                                 SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
        // BT.709 at studio range in, full range BGR out.
        sws_setColorspaceDetails(scaler_, sws_getCoefficients(SWS_CS_ITU709), 0, sws_getCoefficients(SWS_CS_ITU709), 1,
                                 0, 1 << 16, 1 << 16);
        uint8_t* planes[1] = {bgr_.data()};
        const int strides[1] = {width * 3};
        sws_scale(scaler_, frame->data, frame->linesize, 0, height, planes, strides);
        const uint8_t* expected = source_.Frame(frames_);
        for (size_t k = 0; k < bgr_.size(); ++k) {
            const int difference = int(bgr_[k]) - int(expected[k]);
            squared_ += uint64_t(difference * difference);
        }
        const int depth = av_pix_fmt_desc_get(AVPixelFormat(frame->format))->comp[0].depth;
        const double toUnits = std::ldexp(1.0, lumaBits_ - depth);
        for (int y = 0; y < height; ++y) {
            const uint8_t* row = frame->data[0] + ptrdiff_t(y) * frame->linesize[0];
            const uint8_t* pixel = expected + size_t(y) * width * 3;
            for (int x = 0; x < width; ++x, pixel += 3) {
                const double exact =
                    lumaBlack_ + lumaRange_ * (0.2126 * pixel[2] + 0.7152 * pixel[1] + 0.0722 * pixel[0]) / 255;
                const double difference = LumaAt(row, x, depth) * toUnits - exact;
                lumaSquared_ += difference * difference;
            }
        }
        ++frames_;
    }

    // Decodes what `decoder` has ready.
    void Drain(AVCodecContext* decoder, AVFrame* frame)
    {
        while (avcodec_receive_frame(decoder, frame) == 0) Add(frame);
    }

    Decoded Result(uint64_t videoBytes) const
    {
        Decoded result;
        result.frames = frames_;
        result.videoBytes = videoBytes;
        const double samples = double(frames_) * double(bgr_.size());
        const double mse = frames_ ? double(squared_) / samples : 0;
        result.psnr = mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 99;
        const double pixels = double(frames_) * source_.width * source_.height;
        const double lumaMse = frames_ ? lumaSquared_ / pixels : 0;
        result.lumaPsnr = lumaMse > 0 ? 10 * std::log10(lumaPeak_ * lumaPeak_ / lumaMse) : 99;
        result.ok = sizesRight_ && frames_ > 0;
        return result;
    }

private:
    static int LumaAt(const uint8_t* row, int x, int depth)
    {
        return depth > 8 ? reinterpret_cast<const uint16_t*>(row)[x] : row[x];
    }

    SourcePictures source_;
    std::vector<uint8_t> bgr_;
    double lumaBlack_, lumaRange_, lumaPeak_;
    int lumaBits_;
    SwsContext* scaler_ = nullptr;
    uint64_t squared_ = 0;
    double lumaSquared_ = 0;
    int frames_ = 0;
    bool sizesRight_ = true;
};

// libavcodec's decoder of a stream, on as many threads as it likes.
inline AVCodecContext* OpenDecoder(const AVCodecParameters* parameters)
{
    const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
    AVCodecContext* decoder = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(decoder, parameters);
    decoder->thread_count = 0;
    avcodec_open2(decoder, codec, nullptr);
    return decoder;
}

// Coded frames handed over one at a time, outside a movie, decoded as a
// stream of `codecId` and `codecTag` at the source's size into `comparison`.
class FrameDecoder {
public:
    FrameDecoder(AVCodecID codecId, uint32_t codecTag, int width, int height, Comparison* comparison)
        : comparison_(comparison), packet_(av_packet_alloc()), frame_(av_frame_alloc())
    {
        AVCodecParameters* parameters = avcodec_parameters_alloc();
        parameters->codec_type = AVMEDIA_TYPE_VIDEO;
        parameters->codec_id = codecId;
        parameters->codec_tag = codecTag;
        parameters->width = width;
        parameters->height = height;
        decoder_ = OpenDecoder(parameters);
        avcodec_parameters_free(&parameters);
    }
    ~FrameDecoder()
    {
        av_frame_free(&frame_);
        av_packet_free(&packet_);
        avcodec_free_context(&decoder_);
    }
    FrameDecoder(const FrameDecoder&) = delete;
    FrameDecoder& operator=(const FrameDecoder&) = delete;

    void Decode(const std::vector<uint8_t>& coded)
    {
        av_new_packet(packet_, int(coded.size()));
        std::memcpy(packet_->data, coded.data(), coded.size());
        avcodec_send_packet(decoder_, packet_);
        av_packet_unref(packet_);
        comparison_->Drain(decoder_, frame_);
    }
    // The pictures the decoder still holds.
    void Finish()
    {
        avcodec_send_packet(decoder_, nullptr);
        comparison_->Drain(decoder_, frame_);
    }

private:
    Comparison* comparison_;
    AVPacket* packet_;
    AVFrame* frame_;
    AVCodecContext* decoder_ = nullptr;
};

// Decodes the video of the movie at `path` and measures it against
// `source`, each of its packets shown to `onPacket` (when given) first.
inline Decoded DecodeAndCompare(const std::string& path, const SourcePictures& source, int lumaBits,
                                const std::function<void(const AVPacket&)>& onPacket = nullptr)
{
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return Decoded();
    avformat_find_stream_info(format, nullptr);
    const int stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (stream < 0) {
        avformat_close_input(&format);
        return Decoded();
    }
    AVCodecContext* decoder = OpenDecoder(format->streams[stream]->codecpar);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    Comparison comparison(source, lumaBits);
    uint64_t videoBytes = 0;
    while (av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == stream) {
            videoBytes += uint64_t(packet->size);
            if (onPacket) onPacket(*packet);
            avcodec_send_packet(decoder, packet);
            comparison.Drain(decoder, frame);
        }
        av_packet_unref(packet);
    }
    avcodec_send_packet(decoder, nullptr);
    comparison.Drain(decoder, frame);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    avformat_close_input(&format);
    return comparison.Result(videoBytes);
}

// ------------------------------------------------------------ options

// The items of a comma-separated list.
inline std::vector<std::string> Split(const std::string& list)
{
    std::vector<std::string> items;
    std::stringstream stream(list);
    for (std::string item; std::getline(stream, item, ',');)
        if (!item.empty()) items.push_back(item);
    return items;
}

inline bool Wanted(const std::vector<std::string>& list, const std::string& name)
{
    return std::find(list.begin(), list.end(), name) != list.end();
}

}  // namespace bench

#endif
