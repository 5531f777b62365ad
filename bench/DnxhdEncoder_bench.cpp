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
#include <libavutil/log.h>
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

#include "bench/BenchSupport.h"
#include "platform/Dnxhd/DnxhdEncoder.h"
#include "platform/MovieExport/MovieExport.h"
#include "platform/MovieExport/MovieExportSettings.h"
#include "platform/System/Threads.h"
#include "tests/ExportComponentDriver.h"

namespace {

using bench::Comparison;
using bench::CpuSeconds;
using bench::Folder;
using bench::FrameDecoder;
using bench::kDistinctFrames;
using bench::Split;
using bench::Wanted;

// Y' is measured in 8-bit units (peak 255), DNxHD's depth here.
constexpr int kLumaBits = 8;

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
    bench::SourcePictures Pictures() const { return {bytes, size.width, size.height, kDistinctFrames}; }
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

std::atomic<int> decoderWarnings{0};

void CountWarnings(void*, int level, const char* format, va_list arguments)
{
    if (level > AV_LOG_WARNING) return;
    ++decoderWarnings;
    char line[512];
    vsnprintf(line, sizeof line, format, arguments);
    std::fprintf(stderr, "  decoder: %s", line);
}

struct Decoded : bench::Decoded {
    int framesOfTheIdSize = 0;  // exactly the compression ID's bytes
    int warnings = 0;
};

size_t IdFrameBytes(const Size& size)
{
    return platform::dnxhd::CompressionOfFrameSize(size.width, size.height)->frameBytes;
}

Decoded DecodeAndCompare(const std::string& path, const MappedFrames& source)
{
    Decoded result;
    const int warningsBefore = decoderWarnings;
    int exactFrames = 0;
    static_cast<bench::Decoded&>(result) = bench::DecodeAndCompare(
        path, source.Pictures(), kLumaBits,
        [&](const AVPacket& packet) { exactFrames += size_t(packet.size) == IdFrameBytes(source.size); });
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

    Comparison comparison(frames.Pictures(), kLumaBits);
    const int warningsBefore = decoderWarnings;
    {
        FrameDecoder decoder(AV_CODEC_ID_DNXHD, 0, frames.size.width, frames.size.height, &comparison);
        for (const std::vector<uint8_t>& frame : coded) {
            run.decoded.videoBytes += frame.size();
            run.decoded.framesOfTheIdSize += frame.size() == IdFrameBytes(frames.size);
            decoder.Decode(frame);
        }
        decoder.Finish();
    }
    const bench::Decoded decoded = comparison.Result(0);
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
                platform::ProcessorsToRunOn());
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
