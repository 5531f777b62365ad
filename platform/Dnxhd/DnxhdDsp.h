// The DNxHD encoder's signal-processing kernels: the colour pass (24-bit
// BGR rows to Y'CbCr 4:2:2 rows), the forward 8x8 DCT, the quantisation of
// a macroblock's blocks, and the counts of coefficient magnitudes that the
// rate control estimates sizes from. The scalar reference (DnxhdDsp.cpp)
// defines every result; the SSE2, AVX2 and AVX-512 kernels return the same
// bits for every input and touch only the caller's buffers.
//
// Samples are in 10-bit units, a quarter of an 8-bit step, so that the
// DCT's integer coefficients keep two bits below the 8-bit step for the
// quantiser's decisions. The colour pass rounds to whole 8-bit values (in
// those units, multiples of 4): at the finest quantiser the code gives
// 8-bit samples back exactly, so finer samples would only add the
// decoder's rounding to the code's own error.
//
// Colour pass. Source: `width` pixels of B, G, R bytes. Destination rows
// of `paddedWidth` int16_t luma samples (paddedWidth >= width, even) and
// paddedWidth / 2 samples of each chroma; the samples past `width` repeat
// the last pixel. With the matrix's coefficients in units of 2^-13 of a
// 10-bit sample per 8-bit value (R, G, B), for the pixel pair 2k, 2k+1 of
// chroma sample k (an odd width's last pair is its last pixel twice):
//   S   = y.r R + y.g G + y.b B                             of each pixel
//   m   = clamp(pairMove.r (R1 - R0) + pairMove.g (G1 - G0) + pairMove.b (B1 - B0), -2^13, 2^13)
//   Y'0 = 4 ((S0 - m + 2^13 y.offset + 2^14) >> 15), Y'1 the same of S1 + m
//   Cb  = 4 ((128 (cb.r R2 + cb.g G2 + cb.b B2) + cb.r Rq + cb.g Gq + cb.b Bq
//             + 2^21 cb.offset + 2^22) >> 23)
// and Cr as Cb, where R2 = R(2k) + R(2k+1) and Rq = R2 - R(2k-1) - R(2k+2)
// (a column outside the row is its first or last pixel), the same for G
// and B. Within a pair the decoded pixels differ by their Y' alone, and
// each of R, G and B moves by that difference: m takes the pair's Y' a
// tenth of the way from the formula's difference towards the mean of the
// channels' differences, at most a quarter of a step each, which brings
// the 24-bit pixels back nearer; the chroma's weights (-1, 129, 129, -1) /
// 256 over pixels 2k-1 .. 2k+2 suit a decoder that interpolates the chroma
// between pairs better than the pair's mean. A solid colour keeps the
// formulas' codes exactly. Studio range: Y' 64..940; Cb and Cr 64..960
// around 512 for solid colours, 56..968 at the weights' overshoot; greys
// among greys have the chroma midpoint exactly (the chroma rows'
// coefficients sum to zero) and their Y' (so do pairMove's).
//
// DCT. The 2-D DCT-II of 8x8 samples in integers (DnxhdDct.h): a pass
// down the columns rounded to quarter units, one along the rows rounded to
// whole units, each output of a pass its exact sum of 16-bit products
// rounded once, so that every kernel gives the same coefficients; within
// one of the orthonormal DCT's (the DC 8 times the samples' mean), in
// 10-bit units.
//
// Quantisation. For each raster position p of a block's 64 coefficients c,
// in single precision, each product and sum rounded on its own (all but
// the first two are of integers, exact):
//   m = |c|
//   a = trunc(min(1024, max(0, m * scale[p] + offset[p])))     an estimate
//   r0 = a > 0 ? floor((a * twoStep[p] + base[p]) / 64) : 0    level a's reconstruction
//   r1 = floor((a * twoStep[p] + base[p] + twoStep[p]) / 64)   and a + 1's
//   t = a > 0 ? 2 (r0 + r1) : zeroThreshold * r1                a's boundary with a + 1
//   a = a + 1 when a < 1024 and m >= t
//   level = sign(c) * a
// and the mask of nonzero levels at the AC positions in scan order: bit i
// for zigzag position i (i = 1..63, kZigzag in DnxhdTables.h), the order in
// which the coder visits them.
// The level grows with m; the DC's table gives it level 0.
//
// Magnitude counts. For each AC coefficient, v = (|c| * factor[p]) >> 10,
// counted in bin MagnitudeBinOf(v) of part p % 4 of the counts.
#ifndef RAVOZEVE_PLATFORM_DNXHDDSP_H
#define RAVOZEVE_PLATFORM_DNXHDDSP_H

#include <cstddef>
#include <cstdint>

#include "platform/System/CpuFeatures.h"

namespace platform {
namespace dnxhd {

// One output component: coefficients in units of 2^-13 of a 10-bit sample
// per 8-bit value, and the offset in 10-bit samples.
struct ColourRow {
    int16_t r, g, b;
    int16_t offset;
};
struct ColourMatrix {
    ColourRow y, cb, cr;
    // The move of a pair's second Y' (and, opposite, of its first) per
    // difference of the pair's channels, second pixel's minus first's; the
    // offset is unused. Zero for a grey's differences.
    ColourRow pairMove;
};

// The most a pair's Y' moves, in units of 2^-13 of a 10-bit sample: a
// quarter of an 8-bit step.
constexpr int kMaxPairMove = 1 << 13;

using BgrToYuv422Row = void (*)(const uint8_t* bgr, int width, int paddedWidth, const ColourMatrix& matrix, int16_t* y,
                                int16_t* cb, int16_t* cr);

// `src` row r at src + r * stride (elements), samples 0..1023; 64
// coefficients to `out` in raster order (out[v * 8 + u], v the vertical
// frequency).
using Fdct8x8 = void (*)(const int16_t* src, ptrdiff_t stride, int16_t* out);
// Two blocks of the same stride, `first`'s coefficients to out[0..63] and
// `second`'s to out[64..127]: a macroblock's pairs (Y' beside Y', Cb with
// Cr), which the widest kernels transform in one pass.
using Fdct8x8Pair = void (*)(const int16_t* first, const int16_t* second, ptrdiff_t stride, int16_t* out);
// The pair at `first` and `second` to out[0..127], and the pair eight rows
// below them to out[256..383]: a macroblock's four Y' blocks, or its Cb
// and Cr, in their places of its coding order.
using Fdct8x8TwoPairs = Fdct8x8Pair;

struct QuantTable {
    alignas(32) float scale[64];
    alignas(32) float offset[64];
    alignas(32) float twoStep[64];
    alignas(32) float base[64];
    // The smallest magnitude with a nonzero level at each position (65535
    // for none): a kernel may write zeros for magnitudes below it without
    // the arithmetic.
    alignas(32) uint16_t firstNonzero[64];
    float zeroThreshold;  // of the first level's reconstruction, times 4
};
// Sets table->firstNonzero from the levels the rest of the table gives.
void FindFirstNonzero(QuantTable* table);
// `blocks` blocks of 64 raster coefficients (block b at coefficients + 64 b)
// to levels in the same layout, and each block's AC mask in scan order.
using QuantiseBlocks = void (*)(const int16_t* coefficients, int blocks, const QuantTable& table, int16_t* levels,
                                uint64_t* masks);

// Bins of v: v itself below 64, then eighth octaves, 64 + 8 (e - 6) plus the
// three bits after the leading one (e = floor(log2 v)); at most the last.
constexpr int kMagnitudeBins = 128;
inline int MagnitudeBinOf(uint32_t v)
{
    if (v < 64) return int(v);
    const int e = 31 - __builtin_clz(v);
    const int bin = 64 + 8 * (e - 6) + int((v >> (e - 3)) & 7);
    return bin < kMagnitudeBins ? bin : kMagnitudeBins - 1;
}
// The histogram of the magnitudes is the sum of four parts, so that the
// counts of one bin from neighbouring coefficients do not wait on each
// other.
struct MagnitudeCounts {
    uint32_t part[4][kMagnitudeBins];
};
// Adds the AC coefficients of `blocks` blocks to the counts; factor[p] at
// most 2^12.
using CountMagnitudes = void (*)(const int16_t* coefficients, int blocks, const uint16_t factor[64],
                                 MagnitudeCounts* counts);

// The kernels of one instruction set.
struct DnxhdDsp {
    const char* name;
    BgrToYuv422Row bgrToYuv422;
    Fdct8x8 fdct8x8;
    Fdct8x8Pair fdct8x8Pair;
    Fdct8x8TwoPairs fdct8x8TwoPairs;
    QuantiseBlocks quantise;
    CountMagnitudes countMagnitudes;
};

// The kernels that processor level `level` runs (AVX-512 those of AVX2 but
// for the colour pass, the DCT of two pairs and the quantisation), or null
// when this processor lacks the level.
const DnxhdDsp* DnxhdDspFor(CpuLevel level);

// The kernels of the active level (platform/System/CpuFeatures.h).
const DnxhdDsp& SelectedDnxhdDsp();

}  // namespace dnxhd
}  // namespace platform

#endif
