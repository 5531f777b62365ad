// Processor time per 1080p frame of ProRes 422 HQ from a host's planes, as
// the two ways of the write path take them: today's (the intake's 4:2:0 to
// BGR step, then the encoder's colour pass from BGR) and declared Y'CbCr
// (the intake's copy of the planes, then the encoder's rows from the planes:
// 4:2:0 through the vertical chroma filter, or 10-bit 4:2:2 as it is).
// Each benchmark reports cpu_ms_per_frame, the process's processor time
// over the frames, with the encoder on one thread; read the ratios of one
// run.
//
//   taskset -c 0-7 ProResFromPlanes_bench
//
// The quality of the same path against prores_ks on the same planes
// (tests/ProResPlanesComparison.h): sources of five forms and five
// contents, ProRes 422 HQ and 4444, PSNR at the movie's depth over the
// three planes, size over prores_ks's, and each plane's mean against the
// source's:
//
//   ProResFromPlanes_bench --against-prores-ks [--frames N] [--size WxH] [--profiles hq,4444] [--only "SOURCE, CONTENT"]
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "platform/ProRes/ProResEncoder.h"
#include "platform/YCbCr/YCbCrForm.h"
#include "ravozeve/ImageConvert/ImageConvert.h"
#include "tests/ProResPlanesComparison.h"

namespace {

using platform::prores::Encoder;
using platform::prores::EncoderSettings;
namespace ycbcr = platform::ycbcr;

constexpr int kWidth = bench::kWidth, kHeight = bench::kHeight;
// The grain's standard deviation in 8-bit codes: light, as a camera's.
constexpr double kGrain = 0.5;

// A gradient with light grain in planes of `form`, laid out as a sample.
std::vector<uint8_t> MakePlanes(const ycbcr::PlanesForm& form)
{
    const ycbcr::SampleLayout layout = ycbcr::SampleLayoutOf(form, kWidth, kHeight);
    std::vector<uint8_t> sample(layout.bytes);
    std::mt19937 random(7);
    std::normal_distribution<double> grain(0, kGrain);
    const double m = double(1 << (form.bits - 8));
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < layout.size[p].height; ++y)
            for (int x = 0; x < layout.size[p].width; ++x) {
                const double base =
                    p == 0 ? 30 + 180.0 * x / layout.size[p].width : 100 + 50.0 * y / layout.size[p].height;
                const int code = std::min(std::max(int((base + grain(random)) * m), 0), (1 << form.bits) - 1);
                uint8_t* at = sample.data() + layout.offset[p] + size_t(y) * layout.rowBytes[p];
                if (form.bits > 8) {
                    at[2 * x] = uint8_t(code);
                    at[2 * x + 1] = uint8_t(code >> 8);
                } else {
                    at[x] = uint8_t(code);
                }
            }
    return sample;
}

ycbcr::SourcePlanes PlanesOf(const ycbcr::PlanesForm& form, const uint8_t* sample)
{
    const ycbcr::SampleLayout layout = ycbcr::SampleLayoutOf(form, kWidth, kHeight);
    ycbcr::SourcePlanes planes;
    for (int p = 0; p < 3; ++p) {
        planes.plane[p] = sample + layout.offset[p];
        planes.pitch[p] = ptrdiff_t(layout.rowBytes[p]);
    }
    return planes;
}

EncoderSettings HqSettings()
{
    EncoderSettings settings;
    settings.profile = platform::prores::Profile::HQ;
    settings.width = kWidth;
    settings.height = kHeight;
    settings.frameRate = 30000.0 / 1001;
    // One thread: the processor time is the work alone, without the
    // crew's waits on a shared machine.
    settings.threads = 1;
    return settings;
}

// Runs `frame` once an iteration and reports the process's processor time
// per frame.
template <typename Frame>
void TimeFrames(benchmark::State& state, const Encoder& encoder, Frame frame)
{
    frame();  // the first frame learns the rate control's corrections
    const double start = bench::CpuSeconds(RUSAGE_SELF);
    int64_t frames = 0;
    for (auto _ : state) {
        frame();
        ++frames;
    }
    state.counters["cpu_ms_per_frame"] = (bench::CpuSeconds(RUSAGE_SELF) - start) * 1e3 / double(frames);
    const platform::prores::EncoderStatistics statistics = encoder.statistics();
    state.counters["recoded_share"] =
        double(statistics.recodedSlices) / double(std::max<uint64_t>(1, statistics.slices));
}

ycbcr::PlanesForm Form420p8()
{
    ycbcr::PlanesForm form;
    form.chroma = ycbcr::Chroma::Sub420;
    form.bits = 8;
    form.siting = ycbcr::Siting::Left;
    return form;
}

void BM_ProResHqThroughBgr(benchmark::State& state)
{
    const ycbcr::PlanesForm form = Form420p8();
    const std::vector<uint8_t> sample = MakePlanes(form);
    const ycbcr::SourcePlanes planes = PlanesOf(form, sample.data());
    Encoder encoder(HqSettings());
    std::vector<uint8_t> bgr(size_t(kWidth) * kHeight * 3), coded;
    TimeFrames(state, encoder, [&] {
        // The intake's step: read from the last row up, so that the rows
        // land top-down in the frame's block.
        tagBITMAPINFOHEADER header;
        std::memset(&header, 0, sizeof header);
        header.biWidth = kWidth;
        header.biHeight = kHeight;
        header.biBitCount = 24;
        Yuv420_2_rgb24(&header, bgr.data(),
                       const_cast<uint8_t*>(planes.plane[0]) + ptrdiff_t(kHeight - 1) * planes.pitch[0],
                       const_cast<uint8_t*>(planes.plane[1]) + ptrdiff_t(kHeight / 2 - 1) * planes.pitch[1],
                       const_cast<uint8_t*>(planes.plane[2]) + ptrdiff_t(kHeight / 2 - 1) * planes.pitch[2],
                       -int(planes.pitch[0]), -int(planes.pitch[1]), -int(planes.pitch[2]));
        encoder.encode(bgr.data(), ptrdiff_t(kWidth) * 3, &coded);
        benchmark::DoNotOptimize(coded.data());
    });
    state.counters["frame_bytes"] = double(coded.size());
}

void FromPlanes(benchmark::State& state, const ycbcr::PlanesForm& form)
{
    const std::vector<uint8_t> sample = MakePlanes(form);
    std::vector<uint8_t> queued(sample.size());
    Encoder encoder(HqSettings());
    std::vector<uint8_t> coded;
    TimeFrames(state, encoder, [&] {
        std::memcpy(queued.data(), sample.data(), sample.size());  // the intake's copy
        encoder.encodePlanes(PlanesOf(form, queued.data()), form, &coded);
        benchmark::DoNotOptimize(coded.data());
    });
    state.counters["frame_bytes"] = double(coded.size());
}

void BM_ProResHqFromPlanes420p8(benchmark::State& state)
{
    FromPlanes(state, Form420p8());
}

void BM_ProResHqFromPlanes422p10(benchmark::State& state)
{
    ycbcr::PlanesForm form = Form420p8();
    form.chroma = ycbcr::Chroma::Sub422;
    form.bits = 10;
    FromPlanes(state, form);
}

BENCHMARK(BM_ProResHqThroughBgr)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_ProResHqFromPlanes420p8)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_ProResHqFromPlanes422p10)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// --against-prores-ks: the table of sources, ours against prores_ks.
// `only`, when not empty, keeps the rows whose source and content ("source, content") contain it.
int RunAgainstProresKs(int frames, int width, int height, bool hq, bool fourFourFourFour, const std::string& only)
{
    using planescompare::Content;
    const Content contents[] = {Content::Gradient, Content::Sky,  Content::LightGrain,
                                Content::Grain,    Content::Bars, Content::Solid};
    std::printf("%d frames of %dx%d at 29.97; PSNR over the three planes at the movie's depth; sizes in MB\n", frames,
                width, height);
    std::printf("%-8s %-26s %-12s %8s %7s %7s | %8s %7s %7s | %6s %6s %7s %s\n", "profile", "source", "content",
                "ours dB", "Y' dB", "MB", "ks dB", "Y' dB", "MB", "dB", "size", "mean", "");
    int misses = 0;
    for (int profile = 0; profile < 2; ++profile) {
        const bool is4444 = profile == 1;
        if (is4444 ? !fourFourFourFour : !hq) continue;
        const int bits = is4444 ? 12 : 10;
        for (const planescompare::SourceForm& source : planescompare::SourceForms()) {
            for (Content content : contents) {
                const std::string row = std::string(source.name) + ", " + planescompare::NameOf(content);
                if (!only.empty() && row.find(only) == std::string::npos) continue;
                const planescompare::Comparison c =
                    planescompare::Compare(source, content, is4444, width, height, frames);
                const double gain = c.ours.psnr(bits) - c.theirs.psnr(bits);
                const double size = c.ours.bytes / c.theirs.bytes;
                const double mean = c.ours.worstMeanOffset();
                const bool met = c.ours.ok && c.theirs.ok && gain >= 0 && size <= 1.05 && mean <= 0.25;
                misses += met ? 0 : 1;
                std::printf("%-8s %-26s %-12s %8.2f %7.2f %7.3f | %8.2f %7.2f %7.3f | %+6.2f %6.3f %7.3f %s\n",
                            is4444 ? "4444" : "hq", source.name, planescompare::NameOf(content), c.ours.psnr(bits),
                            c.ours.planePsnr(0, bits), c.ours.bytes / 1e6, c.theirs.psnr(bits),
                            c.theirs.planePsnr(0, bits), c.theirs.bytes / 1e6, gain, size, mean, met ? "" : "  missed");
                std::fflush(stdout);
            }
        }
    }
    std::printf(
        "%d rows miss (PSNR below prores_ks's, more than 1.05 times its size, or a plane's mean more "
        "than 0.25 codes off)\n",
        misses);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) != "--against-prores-ks") continue;
        int frames = 12, width = kWidth, height = kHeight;
        bool hq = true, fourFourFourFour = true;
        std::string only;
        for (int j = 1; j + 1 < argc; ++j) {
            const std::string option = argv[j];
            if (option == "--frames") frames = std::max(1, std::atoi(argv[j + 1]));
            if (option == "--size" && std::sscanf(argv[j + 1], "%dx%d", &width, &height) != 2) return 2;
            if (option == "--only") only = argv[j + 1];
            if (option == "--profiles") {
                const std::string profiles = argv[j + 1];
                hq = profiles.find("hq") != std::string::npos;
                fourFourFourFour = profiles.find("4444") != std::string::npos;
            }
        }
        return RunAgainstProresKs(frames, width, height, hq, fourFourFourFour, only);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
