// The host's conversion of a 1920x1080 BT.709 4:2:0 picture to the
// plug-in's BT.601 studio-range 4:2:0: zimg's exact arithmetic against
// libswscale's YUV-to-YUV pass that it replaces (bicubic, no accurate
// rounding), one thread each.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "host/ExactConversion.h"

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

AVFrame* Picture()
{
    AVFrame* frame = av_frame_alloc();
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = kWidth;
    frame->height = kHeight;
    av_frame_get_buffer(frame, 64);
    for (int p = 0; p < 3; ++p) {
        const int w = p ? kWidth / 2 : kWidth, h = p ? kHeight / 2 : kHeight;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                frame->data[p][y * frame->linesize[p] + x] = uint8_t(16 + (x * 7 + y * 3 + p * 50) % 220);
    }
    return frame;
}

void BM_ZimgBT709ToBT601(benchmark::State& state)
{
    AVFrame* in = Picture();
    AVFrame* out = Picture();
    host::ExactConversion conversion;
    const host::PlanarShape from{AV_PIX_FMT_YUV420P, kWidth, kHeight, AVCOL_SPC_BT709, false, AVCHROMA_LOC_LEFT};
    const host::PlanarShape to{AV_PIX_FMT_YUV420P, kWidth, kHeight, AVCOL_SPC_SMPTE170M, false, AVCHROMA_LOC_LEFT};
    for (auto _ : state) benchmark::DoNotOptimize(conversion.convert(in, from, out, to));
    av_frame_free(&in);
    av_frame_free(&out);
}
BENCHMARK(BM_ZimgBT709ToBT601)->Unit(benchmark::kMillisecond);

void BM_SwscaleBT709ToBT601(benchmark::State& state)
{
    AVFrame* in = Picture();
    AVFrame* out = Picture();
    SwsContext* scaler = sws_getContext(kWidth, kHeight, AV_PIX_FMT_YUV420P, kWidth, kHeight, AV_PIX_FMT_YUV420P,
                                        SWS_BICUBIC, nullptr, nullptr, nullptr);
    sws_setColorspaceDetails(scaler, sws_getCoefficients(SWS_CS_ITU709), 0, sws_getCoefficients(SWS_CS_ITU601), 0, 0,
                             1 << 16, 1 << 16);
    for (auto _ : state)
        benchmark::DoNotOptimize(sws_scale(scaler, in->data, in->linesize, 0, kHeight, out->data, out->linesize));
    sws_freeContext(scaler);
    av_frame_free(&in);
    av_frame_free(&out);
}
BENCHMARK(BM_SwscaleBT709ToBT601)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
