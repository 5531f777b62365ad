// The ProRes kernels at each processor level on one core: a 1920-pixel
// picture row through each colour pass, and 8x8 blocks through the DCT;
// and a slice plane's AC levels through the entropy coder.
// Run pinned (taskset -c N); compare the levels of one run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "platform/ProRes/ProResDsp.h"
#include "platform/ProRes/ProResEntropy.h"

namespace {

using platform::CpuLevel;
using platform::prores::ProResDsp;
using platform::prores::ProResDspFor;

constexpr int kWidth = 1920;  // one picture row

// The kernels of the benchmark's level, or null (and the benchmark skipped)
// when this processor lacks it.
const ProResDsp* TableOrSkip(benchmark::State& state)
{
    const ProResDsp* dsp = ProResDspFor(CpuLevel(state.range(0)));
    if (!dsp)
        state.SkipWithError("level not available");
    else
        state.SetLabel(dsp->name);
    return dsp;
}

std::vector<uint8_t> RandomBytes(size_t count)
{
    std::mt19937 random(1);
    std::vector<uint8_t> bytes(count);
    for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
    return bytes;
}

void ColourRow(benchmark::State& state, bool fullChroma)
{
    const ProResDsp* dsp = TableOrSkip(state);
    if (!dsp) return;
    const std::vector<uint8_t> bgr = RandomBytes(size_t(kWidth) * 3);
    std::vector<uint16_t> y(kWidth), cb(kWidth), cr(kWidth);
    const auto convert = fullChroma ? dsp->bgrToYuv444p12 : dsp->bgrToYuv422p10;
    for (auto _ : state) {
        convert(bgr.data(), kWidth, kWidth, y.data(), cb.data(), cr.data());
        benchmark::DoNotOptimize(y.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kWidth);
}

void BM_BgrToYuv422p10Row(benchmark::State& state)
{
    ColourRow(state, false);
}

void BM_BgrToYuv444p12Row(benchmark::State& state)
{
    ColourRow(state, true);
}

// A macroblock row's worth of blocks (240 = 1920 / 8), so the source is
// not all in the first cache line.
void BM_Fdct8x8(benchmark::State& state)
{
    const ProResDsp* dsp = TableOrSkip(state);
    if (!dsp) return;
    std::mt19937 random(2);
    std::vector<int16_t> plane(size_t(kWidth) * 8);
    for (int16_t& sample : plane) sample = static_cast<int16_t>(int(random() % 4096) - 2048);
    std::vector<int16_t> out(size_t(kWidth) * 8);
    for (auto _ : state) {
        for (int block = 0; block < kWidth / 8; ++block)
            dsp->fdct8x8(&plane[size_t(block) * 8], kWidth, &out[size_t(block) * 64]);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * (kWidth / 8));
}

// One slice plane of eight luma macroblocks: 32 blocks, mostly small
// coefficients, at steps of a mid quantiser.
void BM_QuantiseInterleaved(benchmark::State& state)
{
    const ProResDsp* dsp = TableOrSkip(state);
    if (!dsp) return;
    constexpr int kBlocks = 32;
    std::mt19937 random(3);
    std::vector<int16_t> coefficients(kBlocks * 64);
    for (int16_t& c : coefficients) c = static_cast<int16_t>(int(random() % 200) - 100);
    uint32_t rounding[64], reciprocal[64];
    uint8_t rows[64];
    for (int p = 0; p < 64; ++p) {
        const uint32_t step = 4 + uint32_t(p) / 2;
        rounding[p] = step * 3 / 8;
        reciprocal[p] = uint32_t(((uint64_t(1) << 32) + step - 1) / step);
        rows[p] = static_cast<uint8_t>((p * 37) % 64);
    }
    platform::prores::QuantTable table;
    platform::prores::MakeQuantTable(rounding, reciprocal, &table);
    std::vector<int16_t> levels(kBlocks * 64);
    std::vector<uint64_t> mask(kBlocks);
    for (auto _ : state) {
        dsp->quantiseInterleaved(coefficients.data(), kBlocks, table, rows, levels.data(), mask.data());
        benchmark::DoNotOptimize(levels.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kBlocks);
}

void BM_CountMagnitudes(benchmark::State& state)
{
    const ProResDsp* dsp = TableOrSkip(state);
    if (!dsp) return;
    constexpr int kBlocks = 32;
    std::mt19937 random(4);
    std::vector<int16_t> coefficients(kBlocks * 64);
    for (int16_t& c : coefficients) c = static_cast<int16_t>(int(random() % 200) - 100);
    uint32_t factor[64];
    for (int p = 0; p < 64; ++p) factor[p] = (64u << 10) / (4 + uint32_t(p));
    uint32_t bins[platform::prores::kMagnitudeBinCount] = {};
    for (auto _ : state) {
        int previousDc = 0;
        dsp->countMagnitudes(coefficients.data(), kBlocks, factor, &previousDc, bins);
        benchmark::DoNotOptimize(bins);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kBlocks);
}

// A luma plane of 32 blocks as a grainy picture leaves it at HQ's rate:
// most low frequencies coded, small levels, the high ones mostly zero.
// Items are the nonzero levels.
void BM_EncodeAcCoefficients(benchmark::State& state)
{
    constexpr int kBlocks = 32;
    std::mt19937 random(5);
    std::vector<int16_t> levels(kBlocks * 64);
    std::vector<uint64_t> mask(kBlocks);
    int nonzero = 0;
    for (int entry = 0; entry < kBlocks * 64; ++entry) {
        const int position = entry / kBlocks;
        std::geometric_distribution<int> magnitude(0.3 + position / 100.0);
        const int level = magnitude(random) * (random() & 1 ? 1 : -1);
        levels[size_t(entry)] = static_cast<int16_t>(level);
        if (level != 0) {
            mask[size_t(entry / 64)] |= uint64_t(1) << (entry % 64);
            if (entry >= kBlocks) ++nonzero;
        }
    }
    const platform::prores::InterleavedLevels plane{levels.data(), mask.data(), kBlocks};
    std::vector<uint8_t> bytes(65536);
    for (auto _ : state) {
        platform::prores::BitWriter writer(bytes.data(), bytes.size());
        platform::prores::EncodeAcCoefficients(writer, plane);
        writer.flush();
        benchmark::DoNotOptimize(bytes.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * nonzero);
}

void Levels(benchmark::internal::Benchmark* benchmark)
{
    // A level that runs the kernels of the level below (AVX-512) is not timed
    // again.
    for (CpuLevel level : platform::kCpuLevels) {
        if (level == CpuLevel::Scalar || ProResDspFor(level) != ProResDspFor(CpuLevel(int(level) - 1)))
            benchmark->Arg(int(level));
    }
}

}  // namespace

BENCHMARK(BM_BgrToYuv422p10Row)->Apply(Levels);
BENCHMARK(BM_BgrToYuv444p12Row)->Apply(Levels);
BENCHMARK(BM_Fdct8x8)->Apply(Levels);
BENCHMARK(BM_QuantiseInterleaved)->Apply(Levels);
BENCHMARK(BM_CountMagnitudes)->Apply(Levels);
BENCHMARK(BM_EncodeAcCoefficients);

BENCHMARK_MAIN();
