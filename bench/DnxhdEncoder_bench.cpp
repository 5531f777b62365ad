// The movie export component's DNxHD against FFmpeg's dnxhd encoder on the
// same 24-bit pictures, in turn, in this one program: five clips (FFmpeg's
// moving test pattern with grain and without, a fractal zoom, moving
// gradients, a solid colour), 1920x1080 (compression ID 1237) and 1280x720
// (1252) at 29.97. For each movie: processor seconds per frame (this
// process's for the component, the finished child's for the ffmpeg command
// line, whose BGR to 4:2:2 conversion is part of it), wall time, whether
// every frame has its compression ID's size, the decoder's warnings, the
// PSNR of the pictures, decoded with libavcodec and turned into BGR with
// BT.709 at studio range, against the source, the PSNR of the decoded Y'
// alone against the source's exact Y', and what MediaInfo (when it is
// installed) calls the video.
//
//   DnxhdEncoder_bench [--frames N] [--clips grain,pattern,fractal,gradient,solid]
//                      [--sizes 1080,720] [--encoders ours,dnxhd,encoder]
//
// "ours" is the component writing a movie; "encoder" is the platform's
// DNxHD encoder alone, frame after frame, for profiling.
//
// Run it pinned (taskset -c 0-7 ...): the children inherit the cores. The
// machine is shared, so the ratios of one run are what to read.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Dnxhd/DnxhdEncoder.h"
#include "platform/Dnxhd/DnxhdWorkers.h"
#include "platform/MovieExport/MovieExport.h"
#include "platform/MovieExport/MovieExportSettings.h"
#include "tests/ExportComponentDriver.h"

namespace {

constexpr int kDistinctFrames = 24;

std::string Folder()
{
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/ravozeve-bench";
}

struct Size {
    std::string name;
    int width, height;
    int mbps;  // ffmpeg's -b:v for this size at 29.97: the compression ID's
};

const Size kSizes[] = {{"1080", 1920, 1080, 145}, {"720", 1280, 720, 75}};

struct Clip {
    std::string name;
    std::string filter;  // lavfi source; SIZE stands for the frame size
};

const Clip kClips[] = {
    {"grain", "testsrc2=s=SIZE:r=30000/1001,noise=alls=10:allf=t"},
    {"pattern", "testsrc2=s=SIZE:r=30000/1001"},
    {"fractal", "mandelbrot=s=SIZE:r=30000/1001:start_scale=0.5"},
    {"gradient", "gradients=s=SIZE:r=30000/1001:speed=0.05"},
    {"solid", "color=c=0x3A78B4:s=SIZE:r=30000/1001"},
};

std::string PathOf(const Clip& clip, const Size& size)
{
    return Folder() + "/dnxhd-" + clip.name + "-" + size.name + ".bgr";
}

size_t FrameBytes(const Size& size)
{
    return size_t(size.width) * size_t(size.height) * 3;
}

// The distinct pictures of a clip, made once by the ffmpeg command line.
void WriteFramesFile(const Clip& clip, const Size& size)
{
    const std::string path = PathOf(clip, size);
    struct stat info;
    if (stat(path.c_str(), &info) == 0 && size_t(info.st_size) == FrameBytes(size) * kDistinctFrames) return;
    mkdir(Folder().c_str(), 0755);
    std::string filter = clip.filter;
    filter.replace(filter.find("SIZE"), 4, std::to_string(size.width) + "x" + std::to_string(size.height));
    const std::string command = "ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i '" + filter +
                                "' -frames:v " + std::to_string(kDistinctFrames) + " -pix_fmt bgr24 -f rawvideo '" +
                                path + "'";
    if (std::system(command.c_str()) != 0) std::abort();
}

struct MappedFrames {
    MappedFrames(const Clip& clip, const Size& frameSize) : size(frameSize)
    {
        const int fd = open(PathOf(clip, size).c_str(), O_RDONLY);
        bytes = static_cast<uint8_t*>(
            mmap(nullptr, FrameBytes(size) * kDistinctFrames, PROT_READ, MAP_SHARED | MAP_POPULATE, fd, 0));
        close(fd);
        if (bytes == MAP_FAILED) std::abort();
    }
    ~MappedFrames() { munmap(bytes, FrameBytes(size) * kDistinctFrames); }
    MappedFrames(const MappedFrames&) = delete;
    MappedFrames& operator=(const MappedFrames&) = delete;
    const uint8_t* Frame(int index) const { return bytes + FrameBytes(size) * size_t(index % kDistinctFrames); }
    Size size;
    uint8_t* bytes;
};

// ------------------------------------------------------------ the component and ffmpeg

bool RunComponent(const MappedFrames& frames, int count, const std::string& path)
{
    ComponentInstance instance = OpenExporter();
    platform::MovieExportSettings settings;
    settings.codecType = FourCharCode("AVdn");
    settings.frameWidth = frames.size.width;
    settings.frameHeight = frames.size.height;
    OSErr status = ApplySettings(instance, platform::WriteMovieExportSettings(settings));
    ReadyVideoSource source(frames.bytes, kDistinctFrames, count, frames.size.width, frames.size.height);
    if (status == noErr) status = AddReadyVideoSource(instance, &source);
    if (status == noErr) status = ExportToFile(instance, path);
    CloseComponent(instance);
    return status == noErr && source.handed == count;
}

std::string FfmpegCommand(const Clip& clip, const Size& size, int count, const std::string& path)
{
    const int loops = (count + kDistinctFrames - 1) / kDistinctFrames - 1;
    std::ostringstream command;
    command << "ffmpeg -hide_banner -loglevel error -nostdin -y -f rawvideo -pix_fmt bgr24 -video_size " << size.width
            << "x" << size.height << " -framerate 30000/1001 -stream_loop " << loops << " -i '" << PathOf(clip, size)
            << "' -frames:v " << count << " -vf scale=out_color_matrix=bt709:out_range=tv -pix_fmt yuv422p"
            << " -color_primaries bt709 -color_trc bt709 -colorspace bt709 -c:v dnxhd -b:v " << size.mbps
            << "M -f mov '" << path << "'";
    return command.str();
}

// ------------------------------------------------------------ measuring

double CpuSeconds(int who)
{
    rusage usage;
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::atomic<int> decoderWarnings{0};

void CountWarnings(void*, int level, const char* format, va_list arguments)
{
    if (level > AV_LOG_WARNING) return;
    ++decoderWarnings;
    char line[512];
    vsnprintf(line, sizeof line, format, arguments);
    std::fprintf(stderr, "  decoder: %s", line);
}

struct Decoded {
    int frames = 0;
    int framesOfTheIdSize = 0;  // exactly the compression ID's bytes
    int warnings = 0;
    uint64_t videoBytes = 0;
    double psnr = 0;      // BGR bytes against the source's
    double lumaPsnr = 0;  // Y' in 8-bit units against the source's exact Y'
    bool ok = false;
};

class Comparison {
public:
    explicit Comparison(const MappedFrames& source) : source_(source), bgr_(FrameBytes(source.size)) {}
    ~Comparison() { sws_freeContext(scaler_); }
    Comparison(const Comparison&) = delete;
    Comparison& operator=(const Comparison&) = delete;

    void Add(const AVFrame* frame)
    {
        const int width = source_.size.width, height = source_.size.height;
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
        for (int y = 0; y < height; ++y) {
            const uint8_t* row = frame->data[0] + ptrdiff_t(y) * frame->linesize[0];
            const uint8_t* pixel = expected + size_t(y) * width * 3;
            for (int x = 0; x < width; ++x, pixel += 3) {
                const double exact = 16 + 219 * (0.2126 * pixel[2] + 0.7152 * pixel[1] + 0.0722 * pixel[0]) / 255;
                const double difference = row[x] - exact;
                lumaSquared_ += difference * difference;
            }
        }
        ++frames_;
    }

    void Drain(AVCodecContext* decoder, AVFrame* frame)
    {
        while (avcodec_receive_frame(decoder, frame) == 0) Add(frame);
    }

    Decoded Result() const
    {
        Decoded result;
        result.frames = frames_;
        const double samples = double(frames_) * double(bgr_.size());
        const double mse = frames_ ? double(squared_) / samples : 0;
        result.psnr = mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 99;
        const double pixels = double(frames_) * source_.size.width * source_.size.height;
        const double lumaMse = frames_ ? lumaSquared_ / pixels : 0;
        result.lumaPsnr = lumaMse > 0 ? 10 * std::log10(255.0 * 255.0 / lumaMse) : 99;
        result.ok = sizesRight_ && frames_ > 0;
        return result;
    }

private:
    const MappedFrames& source_;
    std::vector<uint8_t> bgr_;
    SwsContext* scaler_ = nullptr;
    uint64_t squared_ = 0;
    double lumaSquared_ = 0;
    int frames_ = 0;
    bool sizesRight_ = true;
};

AVCodecContext* OpenDnxhdDecoder()
{
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_DNXHD);
    AVCodecContext* decoder = avcodec_alloc_context3(codec);
    decoder->thread_count = 0;
    avcodec_open2(decoder, codec, nullptr);
    return decoder;
}

size_t IdFrameBytes(const Size& size)
{
    return platform::dnxhd::CompressionOfFrameSize(size.width, size.height)->frameBytes;
}

Decoded DecodeAndCompare(const std::string& path, const MappedFrames& source)
{
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return Decoded();
    avformat_find_stream_info(format, nullptr);
    const int stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (stream < 0) {
        avformat_close_input(&format);
        return Decoded();
    }
    AVCodecContext* decoder = OpenDnxhdDecoder();
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    Comparison comparison(source);
    const int warningsBefore = decoderWarnings;
    uint64_t videoBytes = 0;
    int exactFrames = 0;
    while (av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == stream) {
            videoBytes += uint64_t(packet->size);
            exactFrames += size_t(packet->size) == IdFrameBytes(source.size);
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
    Decoded result = comparison.Result();
    result.videoBytes = videoBytes;
    result.framesOfTheIdSize = exactFrames;
    result.warnings = decoderWarnings - warningsBefore;
    return result;
}

// MediaInfo's name for the video: format, commercial name, profile, size,
// depth, subsampling, scan type; empty when MediaInfo is not installed.
std::string MediaInfoOf(const std::string& path)
{
    const std::string command =
        "mediainfo --Inform='Video;%Format% %Format_Commercial_IfAny% %Format_Profile% "
        "%Width%x%Height% %BitDepth%-bit %ChromaSubsampling% %ScanType%' '" +
        path + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return "";
    char line[256] = {};
    const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
    pclose(pipe);
    std::string text = read ? line : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

struct Run {
    double cpuPerFrame = 0;
    double wall = 0;
    Decoded decoded;
    std::string mediaInfo;
    bool ok = false;
};

// The encoder alone, frames one after the other on this thread (the
// encoder spreads each over its crew), kept and decoded after the last, so
// that only the encoder runs while it is measured.
Run EncodeDirectly(const MappedFrames& frames, int count)
{
    platform::dnxhd::EncoderSettings settings;
    settings.width = frames.size.width;
    settings.height = frames.size.height;
    platform::dnxhd::Encoder encoder(settings);
    Run run;
    std::vector<std::vector<uint8_t>> coded(static_cast<size_t>(count));
    const double cpu = CpuSeconds(RUSAGE_SELF);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i)
        encoder.encode(frames.Frame(i), ptrdiff_t(frames.size.width) * 3, &coded[size_t(i)]);
    run.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.cpuPerFrame = (CpuSeconds(RUSAGE_SELF) - cpu) / count;

    AVCodecContext* decoder = OpenDnxhdDecoder();
    AVPacket* packet = av_packet_alloc();
    AVFrame* avFrame = av_frame_alloc();
    Comparison comparison(frames);
    const int warningsBefore = decoderWarnings;
    for (const std::vector<uint8_t>& frame : coded) {
        run.decoded.videoBytes += frame.size();
        run.decoded.framesOfTheIdSize += frame.size() == IdFrameBytes(frames.size);
        av_new_packet(packet, int(frame.size()));
        std::memcpy(packet->data, frame.data(), frame.size());
        avcodec_send_packet(decoder, packet);
        av_packet_unref(packet);
        comparison.Drain(decoder, avFrame);
    }
    avcodec_send_packet(decoder, nullptr);
    comparison.Drain(decoder, avFrame);
    av_frame_free(&avFrame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    const Decoded decoded = comparison.Result();
    run.decoded.frames = decoded.frames;
    run.decoded.psnr = decoded.psnr;
    run.decoded.lumaPsnr = decoded.lumaPsnr;
    run.decoded.ok = decoded.ok;
    run.decoded.warnings = decoderWarnings - warningsBefore;
    const platform::dnxhd::EncoderStatistics statistics = encoder.statistics();
    std::printf(
        "    (encoder: %.2f%% of the rows coded again, %.2f%% coded at the finest and discarded, %.3f%% of the room "
        "unused, %llu of %llu frames at the finest quantiser)\n",
        100.0 * double(statistics.recodedRows) / double(std::max<uint64_t>(1, statistics.rows)),
        100.0 * double(statistics.discardedRows) / double(std::max<uint64_t>(1, statistics.rows)),
        100.0 * double(statistics.unusedBytes) /
            (double(statistics.frames) * double(IdFrameBytes(frames.size) - 0x284)),
        (unsigned long long)statistics.framesAtFinest, (unsigned long long)statistics.frames);
    run.ok = run.decoded.ok && run.decoded.frames == count && run.decoded.framesOfTheIdSize == count &&
             run.decoded.warnings == 0;
    return run;
}

Run Measure(const std::string& encoder, const Clip& clip, const MappedFrames& frames, int count)
{
    if (encoder == "encoder") return EncodeDirectly(frames, count);
    Run run;
    const std::string path = Folder() + "/dnxhd-" + clip.name + "-" + frames.size.name + "-" + encoder + ".mov";
    std::remove(path.c_str());
    const bool ours = encoder == "ours";
    const int who = ours ? RUSAGE_SELF : RUSAGE_CHILDREN;
    const double cpu = CpuSeconds(who);
    const auto start = std::chrono::steady_clock::now();
    const bool wrote = ours ? RunComponent(frames, count, path)
                            : std::system(FfmpegCommand(clip, frames.size, count, path).c_str()) == 0;
    run.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.cpuPerFrame = (CpuSeconds(who) - cpu) / count;
    if (!wrote) {
        std::fprintf(stderr, "%s failed on %s %s\n", encoder.c_str(), clip.name.c_str(), frames.size.name.c_str());
        return run;
    }
    run.decoded = DecodeAndCompare(path, frames);
    run.mediaInfo = MediaInfoOf(path);
    run.ok = run.decoded.ok && run.decoded.frames == count && run.decoded.framesOfTheIdSize == count &&
             run.decoded.warnings == 0;
    return run;
}

std::vector<std::string> Split(const std::string& list)
{
    std::vector<std::string> items;
    std::stringstream stream(list);
    for (std::string item; std::getline(stream, item, ',');)
        if (!item.empty()) items.push_back(item);
    return items;
}

bool Wanted(const std::vector<std::string>& list, const std::string& name)
{
    return std::find(list.begin(), list.end(), name) != list.end();
}

}  // namespace

int main(int argc, char** argv)
{
    int count = 120;
    std::vector<std::string> clips = {"grain", "pattern", "fractal", "gradient", "solid"};
    std::vector<std::string> sizes = {"1080", "720"};
    std::vector<std::string> encoders = {"ours", "dnxhd"};
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--frames")
            count = std::max(1, std::atoi(argv[i + 1]));
        else if (option == "--clips")
            clips = Split(argv[i + 1]);
        else if (option == "--sizes")
            sizes = Split(argv[i + 1]);
        else if (option == "--encoders")
            encoders = Split(argv[i + 1]);
        else {
            std::fprintf(stderr, "unknown option %s\n", option.c_str());
            return 2;
        }
    }
    av_log_set_callback(CountWarnings);
    bool allOk = true;
    std::printf("%d frames at 29.97 from 24 distinct BGR pictures; %d processors to use\n", count,
                platform::dnxhd::UsableProcessors());
    for (const Size& size : kSizes) {
        if (!Wanted(sizes, size.name)) continue;
        for (const Clip& clip : kClips) {
            if (!Wanted(clips, clip.name)) continue;
            WriteFramesFile(clip, size);
            const MappedFrames frames(clip, size);
            std::map<std::string, Run> runs;
            std::printf("\n%s, %dx%d:\n", clip.name.c_str(), size.width, size.height);
            std::printf("  %-8s %12s %8s %12s %9s %9s %9s  %s\n", "encoder", "cpu-s/frame", "wall s", "exact size",
                        "warnings", "PSNR dB", "Y' dB", "MediaInfo");
            for (const std::string& encoder : encoders) {
                const Run run = Measure(encoder, clip, frames, count);
                allOk = allOk && run.ok;
                runs[encoder] = run;
                std::printf("  %-8s %12.4f %8.2f %7d/%-4d %9d %9.3f %9.3f  %s%s\n", encoder.c_str(), run.cpuPerFrame,
                            run.wall, run.decoded.framesOfTheIdSize, count, run.decoded.warnings, run.decoded.psnr,
                            run.decoded.lumaPsnr, run.mediaInfo.c_str(), run.ok ? "" : "  (failed)");
                std::fflush(stdout);
            }
            if (runs.count("ours") && runs.count("dnxhd")) {
                const Run& ours = runs["ours"];
                const Run& theirs = runs["dnxhd"];
                std::printf("  ours/dnxhd: cpu per frame %.3f (1/%.1f), wall %.3f, PSNR %+.3f dB, Y' %+.3f dB%s\n",
                            ours.cpuPerFrame / theirs.cpuPerFrame, theirs.cpuPerFrame / ours.cpuPerFrame,
                            ours.wall / theirs.wall, ours.decoded.psnr - theirs.decoded.psnr,
                            ours.decoded.lumaPsnr - theirs.decoded.lumaPsnr,
                            ours.mediaInfo == theirs.mediaInfo ? ", MediaInfo the same" : ", MediaInfo differs");
            }
        }
    }
    return allOk ? 0 : 1;
}
