// The movie export component's ProRes against FFmpeg's two ProRes encoders
// on the same frames, in turn, in this one program: a grainy clip (FFmpeg's
// moving test pattern with a light grain) and the clean pattern, 1920x1080
// at 29.97, for ProRes 422 HQ and ProRes 4444. For each movie: processor
// seconds per frame (this process's for the component, the finished
// child's for the ffmpeg command line), wall time, the video's bytes and
// the PSNR of its pictures, decoded with libavcodec and turned into BGR with
// BT.709 at studio range, against the 24-bit source; and the PSNR of the
// decoded Y' alone against the source's exact Y', which the chroma
// subsampling of 4:2:2 does not mask.
//
//   ProResEncoder_bench [--frames N] [--clips grainy,clean] [--profiles apch,ap4h]
//                       [--encoders ours,prores_ks,prores,encoder]
//
// "ours" is the component writing a movie; "encoder" is the platform's
// ProRes encoder alone, frame after frame, for profiling.
//
// Run it pinned (taskset -c 0-7 ...): the children inherit the cores. The
// machine is shared, so the ratios of one run are what to read.
//
// The rate control and the encoder's scaling, each on its own:
//
//   ProResEncoder_bench --scaling [--frames N]   encoder frames a second on the grainy clip at 1, 2,
//                                                 4, 8 and all cores, each count in a child under
//                                                 taskset, with 1, 2 and 3 frames in flight, and
//                                                 as many one-thread encoders side by side
//   ProResEncoder_bench --cut [--part N] [--profiles apco,apcs,apcn,apch,ap4h]
//                                                 the cut clip, frame by frame, ours against prores_ks
//   ProResEncoder_bench --gradient [--frames N]   smooth pictures against prores_ks and prores
//   ProResEncoder_bench --tiny                    frames of a few macroblocks against prores_ks
#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "bench/BenchSupport.h"
#include "platform/ProRes/ProResEncoder.h"
#include "platform/System/FileSystem.h"
#include "platform/System/MemoryHandles.h"
#include "tests/ExportComponentDriver.h"
#include "tests/ProResTestSupport.h"

namespace {

using bench::Clip;
using bench::Comparison;
using bench::CpuSeconds;
using bench::Decoded;
using bench::Folder;
using bench::FrameDecoder;
using bench::kDistinctFrames;
using bench::kHeight;
using bench::kWidth;
using bench::MappedFrames;
using bench::Split;
using bench::Wanted;

// Y' is measured in 10-bit units (peak 1023), the 422 profiles' depth.
constexpr int kLumaBits = 10;

const Clip kClips[] = {bench::kGrainyClip, bench::kCleanClip};

struct Profile {
    std::string name;
    OSType codecType;
    const char* ksProfile;  // -profile:v of prores_ks
    const char* awProfile;  // of prores, which takes numbers
    const char* pixelFormat;
};

const Profile kProfiles[] = {
    {"apch", FourCharCode("apch"), "hq", "3", "yuv422p10le"},
    {"ap4h", FourCharCode("ap4h"), "4444", "4", "yuv444p10le"},
};

// ------------------------------------------------------------ ffmpeg

std::string FfmpegCommand(const Clip& clip, const Profile& profile, const std::string& encoder, int count,
                          const std::string& path)
{
    const int loops = (count + kDistinctFrames - 1) / kDistinctFrames - 1;
    std::ostringstream command;
    command << "ffmpeg -hide_banner -loglevel error -nostdin -y -f rawvideo -pix_fmt bgr24 -video_size " << kWidth
            << "x" << kHeight << " -framerate 30000/1001 -stream_loop " << loops << " -i '" << clip.Path()
            << "' -frames:v " << count << " -vf scale=out_color_matrix=bt709:out_range=tv -pix_fmt "
            << profile.pixelFormat << " -color_primaries bt709 -color_trc bt709 -colorspace bt709 -c:v " << encoder
            << " -profile:v " << (encoder == "prores_ks" ? profile.ksProfile : profile.awProfile)
            << (encoder == "prores_ks" ? " -vendor apl0" : "") << " -f mov '" << path << "'";
    return command.str();
}

// ------------------------------------------------------------ measuring

// The encoder alone, without the component: frames encoded one after the
// other on the calling thread (the encoder spreads each over its crew) and
// decoded between encodes, outside the measured time.
struct DirectRun {
    double cpu = 0;
    double wall = 0;
    Decoded decoded;
};

DirectRun EncodeDirectly(const MappedFrames& frames, int count, const Profile& profile)
{
    platform::prores::EncoderSettings settings;
    settings.profile = profile.codecType == FourCharCode("ap4h") ? platform::prores::Profile::FourFourFourFour
                                                                 : platform::prores::Profile::HQ;
    settings.width = kWidth;
    settings.height = kHeight;
    settings.frameRate = 30000.0 / 1001;
    platform::prores::Encoder encoder(settings);
    Comparison comparison(frames.Pictures(), kLumaBits);
    FrameDecoder decoder(
        AV_CODEC_ID_PRORES,
        profile.codecType == FourCharCode("ap4h") ? MKTAG('a', 'p', '4', 'h') : MKTAG('a', 'p', 'c', 'h'), kWidth,
        kHeight, &comparison);
    DirectRun run;
    uint64_t videoBytes = 0;
    std::vector<uint8_t> coded;
    for (int i = 0; i < count; ++i) {
        const double cpu = CpuSeconds(RUSAGE_SELF);
        const auto start = std::chrono::steady_clock::now();
        encoder.encode(frames.Frame(i), kWidth * 3, &coded);
        run.wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        run.cpu += CpuSeconds(RUSAGE_SELF) - cpu;
        videoBytes += coded.size();
        decoder.Decode(coded);
    }
    decoder.Finish();
    run.decoded = comparison.Result(videoBytes);
    return run;
}

struct Run {
    std::string encoder;
    double cpuPerFrame = 0;
    double wall = 0;
    Decoded decoded;
    bool ok = false;
};

Run Measure(const std::string& encoder, const Clip& clip, const Profile& profile, const MappedFrames& frames, int count)
{
    Run run;
    run.encoder = encoder;
    const std::string path = Folder() + "/prores-" + clip.name + "-" + profile.name + "-" + encoder + ".mov";
    std::remove(path.c_str());
    if (encoder == "encoder") {
        const DirectRun direct = EncodeDirectly(frames, count, profile);
        run.cpuPerFrame = direct.cpu / count;
        run.wall = direct.wall;
        run.decoded = direct.decoded;
        run.ok = run.decoded.ok && run.decoded.frames == count;
        return run;
    }
    const bool ours = encoder == "ours";
    const int who = ours ? RUSAGE_SELF : RUSAGE_CHILDREN;
    const double cpu = CpuSeconds(who);
    const auto start = std::chrono::steady_clock::now();
    const bool wrote = ours ? bench::ExportFrames(frames, count, profile.codecType, path) == noErr
                            : std::system(FfmpegCommand(clip, profile, encoder, count, path).c_str()) == 0;
    run.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.cpuPerFrame = (CpuSeconds(who) - cpu) / count;
    if (!wrote) {
        std::fprintf(stderr, "%s failed on %s %s\n", encoder.c_str(), clip.name.c_str(), profile.name.c_str());
        return run;
    }
    run.decoded = bench::DecodeAndCompare(path, frames.Pictures(), kLumaBits);
    run.ok = run.decoded.ok && run.decoded.frames == count;
    if (!run.ok) std::fprintf(stderr, "%s: %d frames decoded of %d\n", path.c_str(), run.decoded.frames, count);
    return run;
}

// ------------------------------------------------------------ the rate control and the scaling

struct ProfileCase {
    const char* tag;
    platform::prores::Profile profile;
    int number;  // FFmpeg's encoders' profile number
};

const ProfileCase kProfileCases[] = {{"apco", platform::prores::Profile::Proxy, 0},
                                     {"apcs", platform::prores::Profile::LT, 1},
                                     {"apcn", platform::prores::Profile::Standard, 2},
                                     {"apch", platform::prores::Profile::HQ, 3},
                                     {"ap4h", platform::prores::Profile::FourFourFourFour, 4}};

// A crew of one thread for each processor the process may run on.
platform::prores::EncoderSettings SettingsOf(const ProfileCase& profile, int width, int height)
{
    return prorestest::EncoderSettingsOf(profile.profile, width, height, 30000.0 / 1001, 0);
}

// What a decoder makes of one frame.
struct FrameResult {
    size_t bytes = 0;
    double luma = 0;      // Y' PSNR against the source's exact Y'
    bool finest = false;  // every slice at the profile's finest quantiser for detail
    bool ok = false;
};

FrameResult Judge(const std::vector<uint8_t>& frame, const ProfileCase& profile, const std::vector<uint8_t>& bgr,
                  int width, int height)
{
    FrameResult result;
    result.bytes = frame.size();
    const prorestest::Decoded decoded = prorestest::DecodeFrame(frame, profile.tag, width, height);
    result.ok = decoded.ok;
    result.luma = prorestest::LumaPsnr(decoded, bgr);
    const prorestest::ParsedFrame parsed = prorestest::ParseFrame(frame);
    const int finest = platform::prores::InfoOfProfile(profile.profile).minQuantIndex;
    result.finest = parsed.ok && std::all_of(parsed.sliceQuant.begin(), parsed.sliceQuant.end(),
                                             [&](int quant) { return quant <= finest; });
    return result;
}

// The processors this process may run on, in order.
std::vector<int> AllowedCpus()
{
    std::vector<int> cpus;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
    }
    return cpus;
}

double ProcessCpuSeconds()
{
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The child's side of --scaling: the encoder alone on the grainy clip, as
// fast as it goes, after a few frames to warm up, with `inFlight` frames
// in flight. The bytes of all frames, to check that they do not depend on
// the number of frames in flight, and the process's processor time over
// the wall time of its cores: how busy the crew was.
int RunThroughput(int count, const ProfileCase& profile, int threads, int inFlight)
{
    const Clip& clip = kClips[0];
    WriteFramesFile(clip);
    const MappedFrames frames(clip);
    platform::prores::EncoderSettings settings = SettingsOf(profile, kWidth, kHeight);
    settings.threads = threads;
    settings.framesInFlight = inFlight;
    platform::prores::Encoder encoder(settings);
    std::vector<uint8_t> coded;
    uint64_t bytes = 0, checksum = 0;
    auto take = [&] {
        bytes += coded.size();
        const std::string_view view(reinterpret_cast<const char*>(coded.data()), coded.size());
        checksum = checksum * 31 + std::hash<std::string_view>{}(view);
    };
    for (int i = 0; i < 8; ++i)
        if (encoder.submit(frames.Frame(i), kWidth * 3, &coded)) take();
    const double cpu = ProcessCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 8; i < 8 + count; ++i)
        if (encoder.submit(frames.Frame(i), kWidth * 3, &coded)) take();
    while (encoder.finish(&coded)) take();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double busy = (ProcessCpuSeconds() - cpu) / (seconds * double(AllowedCpus().size()));
    std::printf("fps %.2f bytes %llu checksum %016llx busy %.3f\n", count / seconds,
                static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(checksum), busy);
    return 0;
}

// Frames a second of the encoder in a child pinned to the first `cores` of
// `cpus` with taskset, the checksum of its frames and its share of its
// cores' time; 0 when the child fails.
double ChildFramesPerSecond(const std::vector<int>& cpus, int cores, int count, const ProfileCase& profile, int threads,
                            int inFlight, unsigned long long* checksum, double* busy)
{
    std::string list;
    for (int i = 0; i < cores; ++i) list += (i ? "," : "") + std::to_string(cpus[size_t(i)]);
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return 0;
    self[length] = 0;
    std::ostringstream command;
    command << "taskset -c " << list << " '" << self << "' --throughput " << count << " --profiles " << profile.tag
            << " --in-flight " << inFlight;
    if (threads > 0) command << " --threads " << threads;
    FILE* child = popen(command.str().c_str(), "r");
    if (!child) return 0;
    double fps = 0;
    unsigned long long bytes = 0;
    if (std::fscanf(child, "fps %lf bytes %llu checksum %llx busy %lf", &fps, &bytes, checksum, busy) != 4) fps = 0;
    return pclose(child) == 0 ? fps : 0;
}

// What the machine itself gives: `cores` one-thread encoders at once, each
// in a child pinned to a core of its own, their frames a second summed; 0
// when a child fails.
double IndependentFramesPerSecond(const std::vector<int>& cpus, int cores, int count, const ProfileCase& profile)
{
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return 0;
    self[length] = 0;
    std::vector<FILE*> children;
    for (int i = 0; i < cores; ++i) {
        std::ostringstream command;
        command << "taskset -c " << cpus[size_t(i)] << " '" << self << "' --throughput " << count << " --profiles "
                << profile.tag << " --in-flight 1 --threads 1";
        children.push_back(popen(command.str().c_str(), "r"));
    }
    double total = 0;
    bool ok = true;
    for (FILE* child : children) {
        if (!child) {
            ok = false;
            continue;
        }
        double fps = 0, busy = 0;
        unsigned long long bytes = 0, checksum = 0;
        if (std::fscanf(child, "fps %lf bytes %llu checksum %llx busy %lf", &fps, &bytes, &checksum, &busy) != 4)
            ok = false;
        if (pclose(child) != 0) ok = false;
        total += fps;
    }
    return ok ? total : 0;
}

// --scaling: the table of frames a second by the number of cores, one
// frame at a time and with frames in flight, and the same number of
// one-thread encoders side by side, for what the cores give together.
bool RunScaling(int count, const ProfileCase& profile, bool threadsFromCores)
{
    const std::vector<int> cpus = AllowedCpus();
    std::vector<int> counts;
    for (int cores : {1, 2, 4, 8})
        if (cores < int(cpus.size())) counts.push_back(cores);
    counts.push_back(int(cpus.size()));
    const int inFlight[] = {1, 2, 3};
    std::printf("the encoder alone, %d frames of the grainy clip, '%s', 1920x1080%s\n", count, profile.tag,
                threadsFromCores ? ", as many threads as cores" : "");
    std::printf("  %5s", "cores");
    for (int frames : inFlight) std::printf(" | %d in flight: frames/s speed-up busy", frames);
    std::printf("\n");
    double single = 0;
    unsigned long long first = 0;
    bool ok = true;
    for (int cores : counts) {
        std::printf("  %5d", cores);
        for (int frames : inFlight) {
            unsigned long long checksum = 0;
            double busy = 0;
            const double fps = ChildFramesPerSecond(cpus, cores, count, profile, threadsFromCores ? cores : 0, frames,
                                                    &checksum, &busy);
            ok = ok && fps > 0;
            if (cores == 1 && frames == 1) single = fps, first = checksum;
            if (checksum != first) ok = false, std::printf(" (other bytes!)");
            std::printf(" | %21.1f %8.2f %3.0f%%", fps, single > 0 ? fps / single : 0, 100 * busy);
            std::fflush(stdout);
        }
        std::printf("\n");
    }
    std::printf("  one-thread encoders side by side, one a core: cores, frames/s in all, over the 1-core figure\n");
    for (int cores : counts) {
        const double fps = IndependentFramesPerSecond(cpus, cores, count, profile);
        ok = ok && fps > 0;
        std::printf("  %5d | %21.1f %8.2f\n", cores, fps, single > 0 ? fps / single : 0);
        std::fflush(stdout);
    }
    return ok;
}

// --cut: the cut clip at 1920x1080, every frame coded by ours and by
// prores_ks at each profile, its size against our target and its Y' PSNR.
bool RunCutClip(int partFrames, const std::vector<std::string>& tags)
{
    std::vector<ProfileCase> profiles;
    for (const ProfileCase& profile : kProfileCases)
        if (Wanted(tags, profile.tag)) profiles.push_back(profile);
    std::vector<std::unique_ptr<platform::prores::Encoder>> ours;
    std::vector<std::unique_ptr<prorestest::PeerEncoder>> peers;
    for (const ProfileCase& profile : profiles) {
        ours.emplace_back(new platform::prores::Encoder(SettingsOf(profile, kWidth, kHeight)));
        peers.emplace_back(new prorestest::PeerEncoder("prores_ks", profile.number, kWidth, kHeight, 0));
        if (!peers.back()->ok()) return false;
    }
    const int frames = partFrames * prorestest::kCutParts;
    std::printf(
        "the cut clip: %d parts of %d frames, 1920x1080 at 29.97; per profile: our size over our target, "
        "Y' dB, prores_ks's size over our target, Y' dB, ours - prores_ks (* every slice at the finest "
        "quantiser)\n",
        prorestest::kCutParts, partFrames);
    std::printf("%5s %-8s", "frame", "part");
    for (const ProfileCase& profile : profiles) std::printf(" | %-30s", profile.tag);
    std::printf("\n");
    struct Summary {
        double lowest = 9, worstDifference = 99, sumDifference = 0;
        int lowestFrame = -1, worstFrame = -1, below = 0, worse = 0;
    };
    std::vector<Summary> summaries(profiles.size());
    bool ok = true;
    std::vector<uint8_t> coded;
    for (int index = 0; index < frames; ++index) {
        const std::vector<uint8_t> bgr = prorestest::CutClipFrame(index, partFrames, kWidth, kHeight);
        std::printf("%5d %-8s", index, prorestest::NameOf(prorestest::CutPart(index / partFrames)));
        for (size_t p = 0; p < profiles.size(); ++p) {
            const double target = double(ours[p]->targetFrameBytes());
            ours[p]->encode(bgr.data(), kWidth * 3, &coded);
            const FrameResult mine = Judge(coded, profiles[p], bgr, kWidth, kHeight);
            const FrameResult peer = Judge(peers[p]->encode(bgr), profiles[p], bgr, kWidth, kHeight);
            ok = ok && mine.ok && peer.ok && mine.bytes <= ours[p]->targetFrameBytes();
            const double ratio = double(mine.bytes) / target, difference = mine.luma - peer.luma;
            std::printf(" | %5.3f%c %5.2f %5.3f %5.2f %+5.2f", ratio, mine.finest ? '*' : ' ', mine.luma,
                        double(peer.bytes) / target, peer.luma, difference);
            Summary& summary = summaries[p];
            // Its content needs less: every slice at the finest quantiser,
            // or the frame already as good as prores_ks's.
            const bool needsLess = mine.finest || difference >= 0;
            if (ratio < summary.lowest && !needsLess) summary.lowest = ratio, summary.lowestFrame = index;
            if (difference < summary.worstDifference) summary.worstDifference = difference, summary.worstFrame = index;
            summary.below += ratio < 0.5 && !needsLess;
            summary.worse += difference < -1;
            summary.sumDifference += difference;
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    for (size_t p = 0; p < profiles.size(); ++p) {
        const Summary& summary = summaries[p];
        char lowest[64] = "none";
        if (summary.lowestFrame >= 0)
            std::snprintf(lowest, sizeof lowest, "%.3f of the target (frame %d)", summary.lowest, summary.lowestFrame);
        std::printf(
            "'%s': lowest size %s where the content needed more (not every slice at the finest quantiser, and "
            "below prores_ks's Y'); %d frames below 0.5; Y' against prores_ks: worst %+.2f dB (frame %d), mean "
            "%+.2f dB, %d frames more than 1 dB below\n",
            profiles[p].tag, lowest, summary.below, summary.worstDifference, summary.worstFrame,
            summary.sumDifference / frames, summary.worse);
    }
    return ok;
}

// --gradient: smooth pictures coded by ours, prores_ks and prores.
bool RunGradient(int count, const std::vector<std::string>& tags)
{
    struct Picture {
        const char* name;
        std::vector<uint8_t> (*make)(int width, int height, double time);
    };
    const Picture pictures[] = {{"gradient", prorestest::GradientPicture}, {"smooth", prorestest::SmoothPicture}};
    std::printf("%d frames of 1920x1080 at 29.97: Mbit/s and mean Y' PSNR\n", count);
    bool ok = true;
    for (const Picture& picture : pictures) {
        for (const ProfileCase& profile : kProfileCases) {
            if (!Wanted(tags, profile.tag)) continue;
            platform::prores::Encoder ours(SettingsOf(profile, kWidth, kHeight));
            prorestest::PeerEncoder ks("prores_ks", profile.number, kWidth, kHeight, 0);
            prorestest::PeerEncoder aw("prores", profile.number, kWidth, kHeight, 0);
            double bytes[3] = {}, luma[3] = {};
            std::vector<uint8_t> coded;
            for (int i = 0; i < count; ++i) {
                const std::vector<uint8_t> bgr = picture.make(kWidth, kHeight, i);
                ours.encode(bgr.data(), kWidth * 3, &coded);
                const FrameResult results[3] = {Judge(coded, profile, bgr, kWidth, kHeight),
                                                Judge(ks.encode(bgr), profile, bgr, kWidth, kHeight),
                                                Judge(aw.encode(bgr), profile, bgr, kWidth, kHeight)};
                for (int e = 0; e < 3; ++e) {
                    ok = ok && results[e].ok;
                    bytes[e] += double(results[e].bytes);
                    luma[e] += results[e].luma;
                }
            }
            const double seconds = count * 1001.0 / 30000;
            std::printf(
                "  %-9s '%s': ours %6.1f Mbit/s %6.2f dB | prores_ks %6.1f Mbit/s %6.2f dB | prores %6.1f "
                "Mbit/s %6.2f dB | target %6.1f Mbit/s\n",
                picture.name, profile.tag, bytes[0] * 8 / seconds / 1e6, luma[0] / count, bytes[1] * 8 / seconds / 1e6,
                luma[1] / count, bytes[2] * 8 / seconds / 1e6, luma[2] / count,
                double(ours.targetFrameBytes()) * 8 * 30000 / 1001 / 1e6);
            std::fflush(stdout);
        }
    }
    return ok;
}

// --tiny: one frame of a few macroblocks, ours against prores_ks.
bool RunTiny(const std::vector<std::string>& tags)
{
    struct Size {
        int width, height;
    };
    const Size sizes[] = {{1, 1}, {2, 2}, {16, 16}, {17, 17}, {32, 18}, {130, 18}, {64, 64}};
    struct Content {
        const char* name;
        std::vector<uint8_t> (*make)(int width, int height);
    };
    const Content contents[] = {
        {"natural", [](int width, int height) { return prorestest::NaturalPicture(width, height, 3); }},
        {"bars", prorestest::ColourBars},
        {"noise", [](int width, int height) { return prorestest::NoisePicture(width, height, 5, 60); }}};
    std::printf("one frame: our bytes (our target), Y' dB; prores_ks's bytes, Y' dB; ours - prores_ks\n");
    bool ok = true;
    for (const ProfileCase& profile : kProfileCases) {
        if (!Wanted(tags, profile.tag)) continue;
        for (const Content& content : contents) {
            for (const Size& size : sizes) {
                platform::prores::Encoder ours(SettingsOf(profile, size.width, size.height));
                prorestest::PeerEncoder ks("prores_ks", profile.number, size.width, size.height);
                const std::vector<uint8_t> bgr = content.make(size.width, size.height);
                std::vector<uint8_t> coded;
                ours.encode(bgr.data(), size.width * 3, &coded);
                const FrameResult mine = Judge(coded, profile, bgr, size.width, size.height);
                const FrameResult peer = Judge(ks.encode(bgr), profile, bgr, size.width, size.height);
                ok = ok && mine.ok && peer.ok;
                std::printf("  '%s' %-8s %4dx%-3d %6zu (%6zu) %6.2f dB | %6zu %6.2f dB | %+6.2f dB%s\n", profile.tag,
                            content.name, size.width, size.height, mine.bytes, ours.targetFrameBytes(), mine.luma,
                            peer.bytes, peer.luma, mine.luma - peer.luma,
                            mine.bytes > ours.targetFrameBytes() ? "  over its target" : "");
            }
        }
    }
    return ok;
}

}  // namespace

int main(int argc, char** argv)
{
    int count = 240;
    bool countGiven = false;
    std::vector<std::string> clips = {"grainy", "clean"};
    std::vector<std::string> profiles = {"apch", "ap4h"};
    std::vector<std::string> encoders = {"ours", "prores_ks", "prores"};
    std::string mode;
    int threads = 0, partFrames = 60, throughput = 0, inFlight = 1;
    bool profilesGiven = false, threadsFromCores = false;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--scaling" || option == "--cut" || option == "--gradient" || option == "--tiny") {
            mode = option;
            continue;
        }
        if (option == "--threads-from-cores") {
            threadsFromCores = true;
            continue;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "%s needs a value\n", option.c_str());
            return 2;
        }
        const char* value = argv[++i];
        if (option == "--frames") {
            count = std::max(1, std::atoi(value));
            countGiven = true;
        } else if (option == "--clips") {
            clips = Split(value);
        } else if (option == "--profiles") {
            profiles = Split(value);
            profilesGiven = true;
        } else if (option == "--encoders") {
            encoders = Split(value);
        } else if (option == "--part") {
            partFrames = std::max(1, std::atoi(value));
        } else if (option == "--threads") {
            threads = std::max(0, std::atoi(value));
        } else if (option == "--in-flight") {
            inFlight = std::max(1, std::atoi(value));
        } else if (option == "--throughput") {
            throughput = std::max(1, std::atoi(value));
        } else {
            std::fprintf(stderr, "unknown option %s\n", option.c_str());
            return 2;
        }
    }
    av_log_set_level(AV_LOG_ERROR);
    const std::vector<std::string> allProfiles = {"apco", "apcs", "apcn", "apch", "ap4h"};
    auto firstProfile = [&]() -> const ProfileCase& {
        for (const ProfileCase& profile : kProfileCases)
            if (profile.tag == profiles.front()) return profile;
        return kProfileCases[3];
    };
    if (throughput > 0) return RunThroughput(throughput, firstProfile(), threads, inFlight);
    if (mode == "--scaling") {
        if (!profilesGiven) profiles = {"apch"};
        return RunScaling(countGiven ? count : 600, firstProfile(), threadsFromCores) ? 0 : 1;
    }
    if (mode == "--cut") return RunCutClip(partFrames, profilesGiven ? profiles : allProfiles) ? 0 : 1;
    if (mode == "--gradient")
        return RunGradient(countGiven ? count : 24, profilesGiven ? profiles : allProfiles) ? 0 : 1;
    if (mode == "--tiny") return RunTiny(profilesGiven ? profiles : allProfiles) ? 0 : 1;
    bool allOk = true;
    std::printf("%d frames of 1920x1080 at 29.97 from 24 distinct BGR pictures; %ld processors online\n", count,
                sysconf(_SC_NPROCESSORS_ONLN));
    for (const Clip& clip : kClips) {
        if (!Wanted(clips, clip.name)) continue;
        bench::WriteFramesFile(clip);
        const MappedFrames frames(clip);
        for (const Profile& profile : kProfiles) {
            if (!Wanted(profiles, profile.name)) continue;
            std::map<std::string, Run> runs;
            std::printf("\n%s clip, '%s':\n", clip.name.c_str(), profile.name.c_str());
            std::printf("  %-10s %12s %9s %11s %10s %9s %9s\n", "encoder", "cpu-s/frame", "wall s", "video MB",
                        "Mbit/s", "PSNR dB", "Y' dB");
            for (const std::string& encoder : encoders) {
                const Run run = Measure(encoder, clip, profile, frames, count);
                allOk = allOk && run.ok;
                runs[encoder] = run;
                const double megabytes = double(run.decoded.videoBytes) / 1e6;
                std::printf("  %-10s %12.4f %9.2f %11.1f %10.1f %9.3f %9.3f%s\n", encoder.c_str(), run.cpuPerFrame,
                            run.wall, megabytes, megabytes * 8 / (count * 1001.0 / 30000), run.decoded.psnr,
                            run.decoded.lumaPsnr, run.ok ? "" : "  (failed)");
                std::fflush(stdout);
            }
            if (runs.count("ours") && runs.count("prores_ks")) {
                const Run& ours = runs["ours"];
                const Run& ks = runs["prores_ks"];
                std::printf("  ours/prores_ks: cpu per frame %.3f (1/%.1f), size %.3f, PSNR %+.3f dB, Y' %+.3f dB\n",
                            ours.cpuPerFrame / ks.cpuPerFrame, ks.cpuPerFrame / ours.cpuPerFrame,
                            double(ours.decoded.videoBytes) / double(ks.decoded.videoBytes),
                            ours.decoded.psnr - ks.decoded.psnr, ours.decoded.lumaPsnr - ks.decoded.lumaPsnr);
            }
            if (runs.count("ours") && runs.count("prores")) {
                std::printf("  ours/prores: wall %.3f\n", runs["ours"].wall / runs["prores"].wall);
            }
        }
    }
    return allOk ? 0 : 1;
}
