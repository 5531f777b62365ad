// The ProRes kernels with AVX2: 16 pixels per step of the colour pass, one
// block of eight 8-lane rows in the DCT.
#include <immintrin.h>

#include <algorithm>

#include "platform/Dct/Dct8x8AVX2.h"
#include "platform/ProRes/ProResDspInternal.h"

namespace platform {
namespace prores {
namespace {

// ------------------------------------------------------------ colour pass

// pshufb masks that gather channel `c` (0 blue, 1 green, 2 red) of 16
// pixels from the three 16-byte thirds of their 48 bytes; -1 clears.
struct GatherMasks {
    int8_t bytes[3][3][16];  // [channel][third][lane]
};

constexpr GatherMasks MakeGatherMasks()
{
    GatherMasks masks{};
    for (int c = 0; c < 3; ++c) {
        for (int third = 0; third < 3; ++third) {
            for (int i = 0; i < 16; ++i) {
                const int source = 3 * i + c - 16 * third;
                masks.bytes[c][third][i] = static_cast<int8_t>(source >= 0 && source < 16 ? source : -1);
            }
        }
    }
    return masks;
}

constexpr GatherMasks kGather = MakeGatherMasks();

// One channel of 16 pixels as 16-bit lanes.
inline __m256i Channel(__m128i a, __m128i b, __m128i c, int channel)
{
    const auto mask = [&](int third) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(kGather.bytes[channel][third]));
    };
    const __m128i bytes = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, mask(0)), _mm_shuffle_epi8(b, mask(1))),
                                       _mm_shuffle_epi8(c, mask(2)));
    return _mm256_cvtepu8_epi16(bytes);
}

struct Pixels16 {
    __m256i b, g, r;  // 16-bit lanes
};

inline Pixels16 Load16(const uint8_t* bgr)
{
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bgr));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bgr + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bgr + 32));
    return {Channel(a, b, c, 0), Channel(a, b, c, 1), Channel(a, b, c, 2)};
}

// 16-bit lanes 0..7 or 8..15 widened to 32 bits.
inline __m256i Low32(__m256i v)
{
    return _mm256_cvtepu16_epi32(_mm256_castsi256_si128(v));
}
inline __m256i High32(__m256i v)
{
    return _mm256_cvtepu16_epi32(_mm256_extracti128_si256(v, 1));
}

// (c.r r + c.g g + c.b b + (offset << shift) + half) >> shift on 32-bit lanes.
inline __m256i Weighted(const ColourRow& c, __m256i r, __m256i g, __m256i b, int shift)
{
    const __m256i sum = _mm256_add_epi32(
        _mm256_add_epi32(_mm256_mullo_epi32(r, _mm256_set1_epi32(c.r)), _mm256_mullo_epi32(g, _mm256_set1_epi32(c.g))),
        _mm256_mullo_epi32(b, _mm256_set1_epi32(c.b)));
    const __m256i bias = _mm256_set1_epi32((c.offset << shift) + (1 << (shift - 1)));
    return _mm256_srai_epi32(_mm256_add_epi32(sum, bias), shift);
}

// Two vectors of eight 32-bit results to 16 uint16_t in order.
inline __m256i Pack16(__m256i low, __m256i high)
{
    return _mm256_permute4x64_epi64(_mm256_packus_epi32(low, high), 0xD8);
}

inline void StoreLuma16(const ColourRow& c, const Pixels16& p, uint16_t* y)
{
    const __m256i low = Weighted(c, Low32(p.r), Low32(p.g), Low32(p.b), 16);
    const __m256i high = Weighted(c, High32(p.r), High32(p.g), High32(p.b), 16);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(y), Pack16(low, high));
}

void BgrToYuv422p10Avx2(const uint8_t* bgr, int width, int paddedWidth, uint16_t* y, uint16_t* cb, uint16_t* cr)
{
    const ColourMatrix& m = kBt709Studio10;
    const __m256i ones = _mm256_set1_epi16(1);
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const Pixels16 p = Load16(bgr + 3 * x);
        StoreLuma16(m.y, p, y + x);
        // Sums of pixel pairs 2k, 2k+1 in 32-bit lane k.
        const __m256i r2 = _mm256_madd_epi16(p.r, ones);
        const __m256i g2 = _mm256_madd_epi16(p.g, ones);
        const __m256i b2 = _mm256_madd_epi16(p.b, ones);
        const __m256i both = Pack16(Weighted(m.cb, r2, g2, b2, 17), Weighted(m.cr, r2, g2, b2, 17));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(cb + x / 2), _mm256_castsi256_si128(both));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(cr + x / 2), _mm256_extracti128_si256(both, 1));
    }
    BgrToYuv422p10From(bgr, width, paddedWidth, x, y, cb, cr);
}

void BgrToYuv444p12Avx2(const uint8_t* bgr, int width, int paddedWidth, uint16_t* y, uint16_t* cb, uint16_t* cr)
{
    const ColourMatrix& m = kBt709Studio12;
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const Pixels16 p = Load16(bgr + 3 * x);
        StoreLuma16(m.y, p, y + x);
        StoreLuma16(m.cb, p, cb + x);
        StoreLuma16(m.cr, p, cr + x);
    }
    BgrToYuv444p12From(bgr, width, paddedWidth, x, y, cb, cr);
}

// ------------------------------------------------------------ DCT

using dct::Fdct8x8Avx2;

// ------------------------------------------------------------ quantisation

// sign(c) * (((|c| + rounding) * (high * 2^16 + low)) >> 32) in 16-bit
// lanes: x * low contributes its high half, x * high its 32 bits, and the
// carry out of their low halves' sum.
// The sign goes on by xor and subtraction (psignw would clear the level of
// a zero coefficient, which a rounding of a whole step makes 1).
inline __m256i Quantise16(__m256i c, __m256i rounding, __m256i high, __m256i low)
{
    const __m256i sign = _mm256_srai_epi16(c, 15);
    const __m256i x = _mm256_add_epi16(_mm256_abs_epi16(c), rounding);  // below 2^16, unsigned
    const __m256i lowPart = _mm256_mulhi_epu16(x, low);
    const __m256i productLow = _mm256_mullo_epi16(x, high);
    const __m256i productHigh = _mm256_mulhi_epu16(x, high);
    const __m256i sum = _mm256_add_epi16(productLow, lowPart);
    const __m256i flip = _mm256_set1_epi16(int16_t(0x8000));
    const __m256i carry = _mm256_cmpgt_epi16(_mm256_xor_si256(productLow, flip), _mm256_xor_si256(sum, flip));
    const __m256i level = _mm256_sub_epi16(productHigh, carry);
    return _mm256_sub_epi16(_mm256_xor_si256(level, sign), sign);
}

// Rows to columns of a 16x16 matrix of 16-bit values.
inline void Transpose16(__m256i* v)
{
    __m256i t[16], u[16], w[16];
    for (int half = 0; half < 16; half += 8) {
        __m256i* a = v + half;
        for (int k = 0; k < 4; ++k) {
            t[half + k] = _mm256_unpacklo_epi16(a[2 * k], a[2 * k + 1]);
            t[half + 4 + k] = _mm256_unpackhi_epi16(a[2 * k], a[2 * k + 1]);
        }
        // t[half + k]: rows 2k, 2k+1 at columns 0-3 of each lane; t[half + 4 + k]
        // the same at columns 4-7. Then u: rows 0-3 or 4-7 of two columns.
        const __m256i* tt = t + half;
        __m256i* uu = u + half;
        uu[0] = _mm256_unpacklo_epi32(tt[0], tt[1]);  // rows 0-3, columns 0 and 1
        uu[1] = _mm256_unpackhi_epi32(tt[0], tt[1]);  // rows 0-3, columns 2 and 3
        uu[2] = _mm256_unpacklo_epi32(tt[2], tt[3]);  // rows 4-7, columns 0 and 1
        uu[3] = _mm256_unpackhi_epi32(tt[2], tt[3]);  // rows 4-7, columns 2 and 3
        uu[4] = _mm256_unpacklo_epi32(tt[4], tt[5]);  // rows 0-3, columns 4 and 5
        uu[5] = _mm256_unpackhi_epi32(tt[4], tt[5]);  // rows 0-3, columns 6 and 7
        uu[6] = _mm256_unpacklo_epi32(tt[6], tt[7]);  // rows 4-7, columns 4 and 5
        uu[7] = _mm256_unpackhi_epi32(tt[6], tt[7]);  // rows 4-7, columns 6 and 7
        __m256i* ww = w + half;
        const int pairs[4] = {0, 1, 4, 5};  // with the same columns of rows 4-7 two further on
        for (int m = 0; m < 4; ++m) {
            ww[2 * m] = _mm256_unpacklo_epi64(uu[pairs[m]], uu[pairs[m] + 2]);
            ww[2 * m + 1] = _mm256_unpackhi_epi64(uu[pairs[m]], uu[pairs[m] + 2]);
        }
    }
    // w[j] (j < 8): rows 0-7 of column j in the low lane, of column 8 + j in
    // the high; w[8 + j]: the same for rows 8-15.
    for (int j = 0; j < 8; ++j) {
        v[j] = _mm256_permute2x128_si256(w[j], w[8 + j], 0x20);
        v[8 + j] = _mm256_permute2x128_si256(w[j], w[8 + j], 0x31);
    }
}

void QuantiseInterleavedAvx2(const int16_t* coefficients, int blocks, const QuantTable& table,
                             const uint8_t rowOfPosition[64], int16_t* levels, uint64_t* mask)
{
    int b0 = 0;
    for (; b0 + 16 <= blocks; b0 += 16) {
        for (int group = 0; group < 4; ++group) {
            const int first = 16 * group;
            const auto load = [&](const uint16_t* entries) {
                return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(entries + first));
            };
            const __m256i rounding = load(table.rounding);
            const __m256i high = load(table.reciprocalHigh);
            const __m256i low = load(table.reciprocalLow);
            __m256i rows[16];
            for (int r = 0; r < 16; ++r) {
                const __m256i c =
                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(coefficients + 64 * size_t(b0 + r) + first));
                rows[r] = Quantise16(c, rounding, high, low);
            }
            Transpose16(rows);
            for (int j = 0; j < 16; ++j) {
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(levels + size_t(rowOfPosition[first + j]) * blocks + b0),
                                    rows[j]);
            }
        }
    }
    QuantiseBlocksFrom(coefficients, blocks, b0, table, rowOfPosition, levels);
    const __m256i zero = _mm256_setzero_si256();
    for (int w = 0; w < blocks; ++w) {
        const int16_t* entries = levels + 64 * size_t(w);
        uint64_t zeros = 0;
        for (int half = 0; half < 2; ++half) {
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(entries + 32 * half));
            const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(entries + 32 * half + 16));
            const __m256i bytes = _mm256_permute4x64_epi64(
                _mm256_packs_epi16(_mm256_cmpeq_epi16(a, zero), _mm256_cmpeq_epi16(b, zero)), 0xD8);
            zeros |= uint64_t(uint32_t(_mm256_movemask_epi8(bytes))) << (32 * half);
        }
        mask[w] = ~zeros;
    }
}

// ------------------------------------------------------------ magnitude statistics

// The bins of eight scaled magnitudes below 2^24: the float of m has the
// exponent floor(log2 m) and, next, the two bits after the leading one.
inline __m256i Bins8(__m256i m)
{
    const __m256i bits = _mm256_castps_si256(_mm256_cvtepi32_ps(m));
    const __m256i large = _mm256_min_epi32(_mm256_sub_epi32(_mm256_srli_epi32(bits, 21), _mm256_set1_epi32(512)),
                                           _mm256_set1_epi32(kMagnitudeBinCount - 1));
    return _mm256_blendv_epi8(large, m, _mm256_cmpgt_epi32(_mm256_set1_epi32(4), m));
}

// The bins of 16 coefficients as 16-bit lanes, in order.
inline __m256i Bins16(__m256i c, __m256i factor)
{
    const __m256i magnitude = _mm256_abs_epi16(c);
    const __m256i low = _mm256_mullo_epi16(magnitude, factor);
    const __m256i high = _mm256_mulhi_epu16(magnitude, factor);
    const __m256i first = _mm256_srli_epi32(_mm256_unpacklo_epi16(low, high), 10);
    const __m256i second = _mm256_srli_epi32(_mm256_unpackhi_epi16(low, high), 10);
    return _mm256_packs_epi32(Bins8(first), Bins8(second));
}

void CountMagnitudesAvx2(const int16_t* coefficients, int blocks, const uint32_t factor[64], int* previousDc,
                         uint32_t bins[kMagnitudeBinCount])
{
    alignas(32) uint16_t factor16[64];
    for (int p = 0; p < 64; ++p) factor16[p] = static_cast<uint16_t>(factor[p]);
    __m256i factors[4];
    for (int k = 0; k < 4; ++k) factors[k] = _mm256_load_si256(reinterpret_cast<const __m256i*>(factor16 + 16 * k));
    constexpr int kChunk = 32;
    alignas(32) uint8_t indices[kChunk * 64];
    for (int first = 0; first < blocks; first += kChunk) {
        const int count = std::min(kChunk, blocks - first);
        for (int b = 0; b < count; ++b) {
            const int16_t* block = coefficients + 64 * size_t(first + b);
            for (int half = 0; half < 2; ++half) {
                const auto bins16 = [&](int k) {
                    return Bins16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 16 * k)), factors[k]);
                };
                const __m256i bytes =
                    _mm256_permute4x64_epi64(_mm256_packus_epi16(bins16(2 * half), bins16(2 * half + 1)), 0xD8);
                _mm256_store_si256(reinterpret_cast<__m256i*>(indices + 64 * b + 32 * half), bytes);
            }
            indices[64 * b] = DcDifferenceBin(block[0], factor[0], previousDc);
        }
        CountBinIndices(indices, size_t(count) * 64, bins);
    }
}

}  // namespace

const ProResDsp kProResDspAvx2 = {"avx2",      BgrToYuv422p10Avx2,      BgrToYuv444p12Avx2,
                                  Fdct8x8Avx2, QuantiseInterleavedAvx2, CountMagnitudesAvx2};

}  // namespace prores
}  // namespace platform
