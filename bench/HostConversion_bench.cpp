// The host's conversion of a 1920x1080 BT.709 picture (8-bit 4:2:0, and
// 10-bit 4:2:2 dithered down) to the plug-in's BT.601 studio-range 4:2:0:
// the direct change of matrix that the host makes for 8-bit 4:2:0 (on the
// host's thread alone), and zimg's exact arithmetic on one thread and in
// strips on the threads the process may run on, against libswscale's
// YUV-to-YUV pass that they replace (bicubic, no accurate rounding). The
// time is the wall time on the calling thread (the host's); "process_ms"
// is the processor time of every thread a frame.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "host/ExactConversion.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

AVFrame* Picture(int format)
{
    AVFrame* frame = av_frame_alloc();
    frame->format = format;
    frame->width = kWidth;
    frame->height = kHeight;
    av_frame_get_buffer(frame, 64);
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(AVPixelFormat(format));
    const int depth = desc->comp[0].depth;
    for (int p = 0; p < 3; ++p) {
        const int w = p ? kWidth >> desc->log2_chroma_w : kWidth, h = p ? kHeight >> desc->log2_chroma_h : kHeight;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int value = (16 + (x * 7 + y * 3 + p * 50) % 220) << (depth - 8);
                uint8_t* at = frame->data[p] + ptrdiff_t(y) * frame->linesize[p];
                if (depth > 8) {
                    const auto word = uint16_t(value);
                    std::memcpy(at + 2 * x, &word, 2);
                } else {
                    at[x] = uint8_t(value);
                }
            }
    }
    return frame;
}

double ProcessSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// Times `convert` a frame: wall time by the benchmark, the process's
// processor time as a counter.
template <class Convert>
void TimeFrames(benchmark::State& state, Convert convert)
{
    const double start = ProcessSeconds();
    for (auto _ : state) benchmark::DoNotOptimize(convert());
    state.counters["process_ms"] = benchmark::Counter((ProcessSeconds() - start) * 1e3 / double(state.iterations()));
}

void Exact(benchmark::State& state, int format, int threads, bool direct)
{
    AVFrame* in = Picture(format);
    AVFrame* out = Picture(AV_PIX_FMT_YUV420P);
    host::ExactConversion conversion = threads ? host::ExactConversion(threads) : host::ExactConversion();
    conversion.setDirectMatrixChange(direct);
    const host::PlanarShape from{format, kWidth, kHeight, AVCOL_SPC_BT709, false, AVCHROMA_LOC_LEFT};
    const host::PlanarShape to{AV_PIX_FMT_YUV420P, kWidth, kHeight, AVCOL_SPC_SMPTE170M, false, AVCHROMA_LOC_LEFT};
    TimeFrames(state, [&] { return conversion.convert(in, from, out, to); });
    av_frame_free(&in);
    av_frame_free(&out);
}

void Swscale(benchmark::State& state, int format)
{
    AVFrame* in = Picture(format);
    AVFrame* out = Picture(AV_PIX_FMT_YUV420P);
    SwsContext* scaler = sws_getContext(kWidth, kHeight, AVPixelFormat(format), kWidth, kHeight, AV_PIX_FMT_YUV420P,
                                        SWS_BICUBIC, nullptr, nullptr, nullptr);
    sws_setColorspaceDetails(scaler, sws_getCoefficients(SWS_CS_ITU709), 0, sws_getCoefficients(SWS_CS_ITU601), 0, 0,
                             1 << 16, 1 << 16);
    TimeFrames(state, [&] { return sws_scale(scaler, in->data, in->linesize, 0, kHeight, out->data, out->linesize); });
    sws_freeContext(scaler);
    av_frame_free(&in);
    av_frame_free(&out);
}

void BM_DirectBT709ToBT601(benchmark::State& state)
{
    Exact(state, AV_PIX_FMT_YUV420P, 0, true);
}
void BM_ZimgBT709ToBT601(benchmark::State& state)
{
    Exact(state, AV_PIX_FMT_YUV420P, 1, false);
}
void BM_ZimgStripsBT709ToBT601(benchmark::State& state)
{
    Exact(state, AV_PIX_FMT_YUV420P, 0, false);
}
void BM_SwscaleBT709ToBT601(benchmark::State& state)
{
    Swscale(state, AV_PIX_FMT_YUV420P);
}
void BM_ZimgBT709Deep422ToBT601(benchmark::State& state)
{
    Exact(state, AV_PIX_FMT_YUV422P10LE, 1, false);
}
void BM_ZimgStripsBT709Deep422ToBT601(benchmark::State& state)
{
    Exact(state, AV_PIX_FMT_YUV422P10LE, 0, false);
}
void BM_SwscaleBT709Deep422ToBT601(benchmark::State& state)
{
    Swscale(state, AV_PIX_FMT_YUV422P10LE);
}
// The least of the repetitions, beside the median: the nearest to the cost
// on an idle machine.
double Least(const std::vector<double>& values)
{
    return values.empty() ? 0 : *std::min_element(values.begin(), values.end());
}

BENCHMARK(BM_DirectBT709ToBT601)->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("least", Least);
BENCHMARK(BM_ZimgBT709ToBT601)->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("least", Least);
BENCHMARK(BM_ZimgStripsBT709ToBT601)->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("least", Least);
BENCHMARK(BM_SwscaleBT709ToBT601)->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("least", Least);
BENCHMARK(BM_ZimgBT709Deep422ToBT601)->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("least", Least);
BENCHMARK(BM_ZimgStripsBT709Deep422ToBT601)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ComputeStatistics("least", Least);
BENCHMARK(BM_SwscaleBT709Deep422ToBT601)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ComputeStatistics("least", Least);

}  // namespace

BENCHMARK_MAIN();
