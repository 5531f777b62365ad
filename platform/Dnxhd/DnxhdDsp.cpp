// The scalar reference of the DNxHD kernels, and the choice of a level.
#include "platform/Dnxhd/DnxhdDsp.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/Dnxhd/DnxhdDct.h"
#include "platform/Dnxhd/DnxhdDspInternal.h"
#include "platform/Dnxhd/DnxhdTables.h"

namespace platform {
namespace dnxhd {

namespace {

// The pixel at column x of the row extended by copies of its last pixel.
inline const uint8_t* PixelAt(const uint8_t* bgr, int width, int x)
{
    return bgr + 3 * std::min(x, width - 1);
}

inline int LumaSum(const ColourRow& row, const uint8_t* pixel)
{
    return row.r * pixel[2] + row.g * pixel[1] + row.b * pixel[0];
}

inline int16_t LumaOfSum(const ColourRow& row, int sum)
{
    return int16_t(((sum + (row.offset << 13) + (1 << 14)) >> 15) << 2);
}

// The move of the pair's Y' (DnxhdDsp.h), at most a quarter of an 8-bit step.
inline int PairMove(const ColourRow& move, const uint8_t* first, const uint8_t* second)
{
    const int m = move.r * (second[2] - first[2]) + move.g * (second[1] - first[1]) + move.b * (second[0] - first[0]);
    return std::clamp(m, -kMaxPairMove, kMaxPairMove);
}

// From the weighted sums of the pair and its neighbours' values: 128 times
// the pair's sums, and the pair's sums less the neighbours'.
inline int16_t PairChroma(const ColourRow& row, const int pair[3], const int outer[3])
{
    const int sum = 128 * (row.r * pair[2] + row.g * pair[1] + row.b * pair[0]) +
                    (row.r * outer[2] + row.g * outer[1] + row.b * outer[0]);
    return int16_t(((sum + (row.offset << 21) + (1 << 22)) >> 23) << 2);
}

// The level of magnitude m at raster position p (DnxhdDsp.h).
float LevelOfMagnitude(const QuantTable& table, int p, float magnitude)
{
    float estimate = magnitude * table.scale[p];
    estimate = estimate + table.offset[p];
    estimate = estimate < 0.0f ? 0.0f : estimate > 1024.0f ? 1024.0f : estimate;
    float level = float(int(estimate));
    if (level < 1024.0f) {
        const float t = level * table.twoStep[p] + table.base[p];
        const float below = level > 0.0f ? float(int(t * (1.0f / 64))) : 0.0f;
        const float above = float(int((t + table.twoStep[p]) * (1.0f / 64)));
        const float boundary = level > 0.0f ? 2.0f * (below + above) : table.zeroThreshold * above;
        if (magnitude >= boundary) level = level + 1.0f;
    }
    return level;
}

// A pass's results held to 16 bits, as the vectors' packs hold them.
inline void Saturate16(int values[8])
{
    for (int k = 0; k < 8; ++k) values[k] = std::clamp(values[k], -32768, 32767);
}

void Fdct8x8Scalar(const int16_t* src, ptrdiff_t stride, int16_t* out)
{
    // Down each column, then along each row of the result.
    int columns[8][8];  // [vertical frequency][column]
    for (int u = 0; u < 8; ++u) {
        int samples[8], frequencies[8];
        for (int r = 0; r < 8; ++r) samples[r] = src[r * stride + u];
        dct16::Pass(samples, dct16::kColumnShift, frequencies);
        Saturate16(frequencies);
        for (int v = 0; v < 8; ++v) columns[v][u] = frequencies[v];
    }
    for (int v = 0; v < 8; ++v) {
        int frequencies[8];
        dct16::Pass(columns[v], dct16::kRowShift, frequencies);
        Saturate16(frequencies);
        for (int u = 0; u < 8; ++u) out[v * 8 + u] = int16_t(frequencies[u]);
    }
}

void QuantiseBlocksScalar(const int16_t* coefficients, int blocks, const QuantTable& table, int16_t* levels,
                          uint64_t* masks)
{
    for (int b = 0; b < blocks; ++b) {
        const int16_t* in = coefficients + 64 * b;
        int16_t* out = levels + 64 * b;
        for (int p = 0; p < 64; ++p) {
            const int c = in[p];
            const float level = LevelOfMagnitude(table, p, float(c < 0 ? -c : c));
            out[p] = int16_t(c < 0 ? -int(level) : int(level));
        }
        uint64_t mask = 0;
        for (int i = 1; i < 64; ++i)
            if (out[kZigzag[i]] != 0) mask |= uint64_t(1) << i;
        masks[b] = mask;
    }
}

void CountMagnitudesScalar(const int16_t* coefficients, int blocks, const uint16_t factor[64], MagnitudeCounts* counts)
{
    for (int b = 0; b < blocks; ++b) {
        for (int p = 1; p < 64; ++p) {
            const int c = coefficients[64 * b + p];
            const uint32_t magnitude = uint32_t(c < 0 ? -c : c);
            ++counts->part[p % 4][MagnitudeBinOf((magnitude * factor[p]) >> 10)];
        }
    }
}

const DnxhdDsp kDnxhdDspScalar = {"scalar",
                                  BgrToYuv422Reference,
                                  Fdct8x8Scalar,
                                  Fdct8x8PairOfBlocks<Fdct8x8Scalar>,
                                  Fdct8x8TwoPairsOfPairs<Fdct8x8PairOfBlocks<Fdct8x8Scalar>>,
                                  QuantiseBlocksScalar,
                                  CountMagnitudesScalar};

// The kernels of each processor level, the widest each level can run.
#if defined(RAVOZEVE_X86_KERNELS)
const DnxhdDsp* const kKernelsOfLevel[kCpuLevelCount] = {&kDnxhdDspScalar, &kDnxhdDspSse2, &kDnxhdDspAvx2,
                                                         &kDnxhdDspAvx512};
#else
const DnxhdDsp* const kKernelsOfLevel[kCpuLevelCount] = {&kDnxhdDspScalar, &kDnxhdDspScalar, &kDnxhdDspScalar,
                                                         &kDnxhdDspScalar};
#endif

}  // namespace

void BgrToYuv422From(const uint8_t* bgr, int width, int paddedWidth, int from, const ColourMatrix& matrix, int16_t* y,
                     int16_t* cb, int16_t* cr)
{
    for (int x = from; x < paddedWidth; x += 2) {
        const uint8_t* before = PixelAt(bgr, width, std::max(0, x - 1));
        const uint8_t* p0 = PixelAt(bgr, width, x);
        const uint8_t* p1 = PixelAt(bgr, width, x + 1);
        const uint8_t* after = PixelAt(bgr, width, x + 2);
        const int move = PairMove(matrix.pairMove, p0, p1);
        y[x] = LumaOfSum(matrix.y, LumaSum(matrix.y, p0) - move);
        y[x + 1] = LumaOfSum(matrix.y, LumaSum(matrix.y, p1) + move);
        int pair[3], outer[3];
        for (int c = 0; c < 3; ++c) {
            pair[c] = p0[c] + p1[c];
            outer[c] = pair[c] - before[c] - after[c];
        }
        cb[x / 2] = PairChroma(matrix.cb, pair, outer);
        cr[x / 2] = PairChroma(matrix.cr, pair, outer);
    }
}

uint64_t ScanMaskOfRasterMask(uint64_t raster)
{
    // The scan bits of each byte of a raster mask.
    struct Table {
        uint64_t scanBits[8][256];
        Table()
        {
            for (int byte = 0; byte < 8; ++byte)
                for (int value = 0; value < 256; ++value) {
                    uint64_t scan = 0;
                    for (int i = 0; i < 64; ++i) {
                        const int p = kZigzag[i];
                        if (p / 8 == byte && ((value >> (p % 8)) & 1)) scan |= uint64_t(1) << i;
                    }
                    scanBits[byte][value] = scan;
                }
        }
    };
    static const Table table;
    uint64_t scan = 0;
    for (int byte = 0; byte < 8; ++byte) scan |= table.scanBits[byte][(raster >> (8 * byte)) & 0xFF];
    return scan;
}

void BgrToYuv422Reference(const uint8_t* bgr, int width, int paddedWidth, const ColourMatrix& matrix, int16_t* y,
                          int16_t* cb, int16_t* cr)
{
    BgrToYuv422From(bgr, width, paddedWidth, 0, matrix, y, cb, cr);
}

void FindFirstNonzero(QuantTable* table)
{
    for (int p = 0; p < 64; ++p) {
        // The levels grow with the magnitude: the first nonzero one by halving.
        int low = 0, high = 32769;  // level(low) == 0; level(high) > 0, or high past every magnitude
        while (high - low > 1) {
            const int middle = (low + high) / 2;
            (LevelOfMagnitude(*table, p, float(middle)) > 0.0f ? high : low) = middle;
        }
        table->firstNonzero[p] = uint16_t(high > 32768 ? 65535 : high);
    }
}

const DnxhdDsp* DnxhdDspFor(CpuLevel level)
{
    return CpuHasLevel(level) ? kKernelsOfLevel[static_cast<int>(level)] : nullptr;
}

const DnxhdDsp& SelectedDnxhdDsp()
{
    return *kKernelsOfLevel[static_cast<int>(ActiveCpuLevel())];
}

}  // namespace dnxhd
}  // namespace platform
