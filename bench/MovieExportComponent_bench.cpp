// The movie export component alone against the ffmpeg command line, on the
// same frames: 240 BGR pictures of 1920x1080 at 29.97 frames/s (24 distinct
// pictures from one file, shown ten times), ProRes 422 HQ out to a mov.
// Pass the number of rounds (default 3).
// Both run in this one program, in turn, and the ratio is printed at the
// end; the machine is shared, so only the ratio of one run means much.
//
//   MovieExportComponent_bench --export-thread [--frames N] [--codec apch]
//
// instead exports N pictures (default 600) with the component alone and
// prints how busy the export thread was (its own processor clock over the
// export's wall time; the export runs on the calling thread, which also
// works with the encoder's crew while it waits for a frame) and the
// process's processor time over wall time and the cores it may run on.
// Run it under taskset -c to choose the cores.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "bench/BenchSupport.h"
#include "tests/TestSupport.h"

namespace {

using bench::CpuSeconds;
using bench::kGrainyClip;

constexpr int kFrames = 240;

// The movies of this run, in a folder that goes when the program ends.
std::string MoviePath(const char* name)
{
    static const ScratchFolder folder("ravozeve-bench-movies");
    return folder.file(name);
}

// The seconds of each run, in the order they ran, and the processor
// seconds each took (ours: this process; ffmpeg: the finished child).
std::vector<double> gComponentRuns;
std::vector<double> gCommandLineRuns;
std::vector<double> gComponentCpu;
std::vector<double> gCommandLineCpu;

void BM_Component_ProRes422HQ_1080p(benchmark::State& state)
{
    bench::WriteFramesFile(kGrainyClip);
    const bench::MappedFrames frames(kGrainyClip);
    for (auto _ : state) {
        const double cpu = CpuSeconds(RUSAGE_SELF);
        const auto start = std::chrono::steady_clock::now();
        if (bench::ExportFrames(frames, kFrames, FourCharCode("apch"), MoviePath("component.mov")) != noErr)
            state.SkipWithError("export failed");
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        gComponentRuns.push_back(seconds);
        gComponentCpu.push_back(CpuSeconds(RUSAGE_SELF) - cpu);
    }
    state.counters["frames/s"] =
        benchmark::Counter(double(kFrames) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_FfmpegCommandLine_ProRes422HQ_1080p(benchmark::State& state)
{
    bench::WriteFramesFile(kGrainyClip);
    const std::string command =
        "ffmpeg -hide_banner -loglevel error -nostdin -y -f rawvideo -pix_fmt bgr24 -video_size 1920x1080 "
        "-framerate 30000/1001 -stream_loop 9 -i '" +
        kGrainyClip.Path() + "' -c:v prores_ks -profile:v hq -vendor apl0 -pix_fmt yuv422p10le -f mov '" +
        MoviePath("ffmpeg.mov") + "'";
    for (auto _ : state) {
        const double cpu = CpuSeconds(RUSAGE_CHILDREN);
        const auto start = std::chrono::steady_clock::now();
        if (std::system(command.c_str()) != 0) state.SkipWithError("ffmpeg failed");
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        gCommandLineRuns.push_back(seconds);
        gCommandLineCpu.push_back(CpuSeconds(RUSAGE_CHILDREN) - cpu);
    }
    state.counters["frames/s"] =
        benchmark::Counter(double(kFrames) * double(state.iterations()), benchmark::Counter::kIsRate);
}

double ThreadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

int AllowedCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

// --export-thread: one export of `count` pictures, and who was busy.
int RunExportThread(int count, OSType codecType)
{
    bench::WriteFramesFile(kGrainyClip);
    const bench::MappedFrames frames(kGrainyClip);
    const double processCpu = CpuSeconds(RUSAGE_SELF);
    const double threadCpu = ThreadCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    const OSErr status = bench::ExportFrames(frames, count, codecType, MoviePath("export-thread.mov"));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double exportCpu = ThreadCpuSeconds() - threadCpu;
    const double allCpu = CpuSeconds(RUSAGE_SELF) - processCpu;
    if (status != noErr) {
        std::fprintf(stderr, "the export failed: %d\n", int(status));
        return 1;
    }
    const int cores = AllowedCores();
    std::printf(
        "%d frames 1920x1080 BGR, %d cores: %.2f s, %.1f frames/s; export thread %.2f cpu-s, busy %.1f%%; "
        "process %.2f cpu-s, %.1f%% of its cores\n",
        count, cores, seconds, count / seconds, exportCpu, 100 * exportCpu / seconds, allCpu,
        100 * allCpu / (seconds * cores));
    return 0;
}

}  // namespace

BENCHMARK(BM_Component_ProRes422HQ_1080p)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_FfmpegCommandLine_ProRes422HQ_1080p)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);

// Rounds of one run each, the order swapped every round, so that a change
// in the machine's load falls on both; each round gives one ratio.
int main(int argc, char** argv)
{
    if (argc > 1 && std::string_view(argv[1]) == "--export-thread") {
        int count = 600;
        OSType codecType = FourCharCode("apch");
        for (int i = 2; i + 1 < argc; i += 2) {
            const std::string_view option = argv[i];
            if (option == "--frames") count = std::max(1, std::atoi(argv[i + 1]));
            if (option == "--codec" && std::string_view(argv[i + 1]).size() == 4) {
                const auto* code = reinterpret_cast<const unsigned char*>(argv[i + 1]);
                codecType = OSType(code[0]) << 24 | OSType(code[1]) << 16 | OSType(code[2]) << 8 | code[3];
            }
        }
        return RunExportThread(count, codecType);
    }
    benchmark::Initialize(&argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    benchmark::ConsoleReporter reporter;  // one for all rounds
    for (int round = 0; round < rounds; ++round) {
        const char* first = round % 2 ? "FfmpegCommandLine" : "Component";
        const char* second = round % 2 ? "Component" : "FfmpegCommandLine";
        benchmark::RunSpecifiedBenchmarks(&reporter, first);
        benchmark::RunSpecifiedBenchmarks(&reporter, second);
    }
    benchmark::Shutdown();
    if (gComponentRuns.empty() || gComponentRuns.size() != gCommandLineRuns.size()) return 1;
    std::vector<double> ratios;
    std::printf("\n240 frames 1920x1080 BGR -> ProRes 422 HQ, in rounds:\n");
    for (size_t i = 0; i < gComponentRuns.size(); ++i) {
        ratios.push_back(gCommandLineRuns[i] / gComponentRuns[i]);
        std::printf(
            "  round %zu: component %.2f s (%.1f frames/s, %.1f cpu-s), ffmpeg CLI %.2f s "
            "(%.1f frames/s, %.1f cpu-s), ratio %.2f\n",
            i + 1, gComponentRuns[i], kFrames / gComponentRuns[i], gComponentCpu[i], gCommandLineRuns[i],
            kFrames / gCommandLineRuns[i], gCommandLineCpu[i], ratios.back());
    }
    std::printf("  speed ratio, component / ffmpeg CLI (median of rounds): %.2f\n", bench::Median(ratios));
    return 0;
}
