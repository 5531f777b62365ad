// The ProRes kernels with SSE2 alone: the DCT on the two 4-lane halves of
// each row. The colour pass is the reference's: without a byte shuffle the
// 24-bit pixels must be gathered one by one, and without pmulld the 32-bit
// products take five instructions each, which made a vector version slower
// than the scalar loop the compiler makes.
#include <emmintrin.h>

#include "platform/Dct/Dct8x8SSE2.h"
#include "platform/ProRes/ProResDspInternal.h"

namespace platform {
namespace prores {
namespace {

// ------------------------------------------------------------ DCT

using dct::Fdct8x8Sse2;

// ------------------------------------------------------------ quantisation

// sign(c) * (((|c| + rounding) * (high * 2^16 + low)) >> 32) in 16-bit
// lanes (see the AVX2 kernel); SSE2 has neither pabsw nor psignw.
inline __m128i Quantise8(__m128i c, __m128i rounding, __m128i high, __m128i low)
{
    const __m128i sign = _mm_srai_epi16(c, 15);
    const __m128i magnitude = _mm_sub_epi16(_mm_xor_si128(c, sign), sign);  // -32768 gives 0x8000
    const __m128i x = _mm_add_epi16(magnitude, rounding);
    const __m128i lowPart = _mm_mulhi_epu16(x, low);
    const __m128i productLow = _mm_mullo_epi16(x, high);
    const __m128i productHigh = _mm_mulhi_epu16(x, high);
    const __m128i sum = _mm_add_epi16(productLow, lowPart);
    const __m128i flip = _mm_set1_epi16(int16_t(0x8000));
    const __m128i carry = _mm_cmpgt_epi16(_mm_xor_si128(productLow, flip), _mm_xor_si128(sum, flip));
    const __m128i level = _mm_sub_epi16(productHigh, carry);
    return _mm_sub_epi16(_mm_xor_si128(level, sign), sign);
}

// Rows to columns of an 8x8 matrix of 16-bit values.
inline void Transpose8x8(__m128i* a)
{
    __m128i t[8], u[8];
    for (int k = 0; k < 4; ++k) {
        t[k] = _mm_unpacklo_epi16(a[2 * k], a[2 * k + 1]);      // rows 2k, 2k+1, columns 0-3
        t[4 + k] = _mm_unpackhi_epi16(a[2 * k], a[2 * k + 1]);  // columns 4-7
    }
    u[0] = _mm_unpacklo_epi32(t[0], t[1]);  // rows 0-3, columns 0 and 1
    u[1] = _mm_unpackhi_epi32(t[0], t[1]);  // rows 0-3, columns 2 and 3
    u[2] = _mm_unpacklo_epi32(t[2], t[3]);  // rows 4-7, columns 0 and 1
    u[3] = _mm_unpackhi_epi32(t[2], t[3]);  // rows 4-7, columns 2 and 3
    u[4] = _mm_unpacklo_epi32(t[4], t[5]);  // rows 0-3, columns 4 and 5
    u[5] = _mm_unpackhi_epi32(t[4], t[5]);  // rows 0-3, columns 6 and 7
    u[6] = _mm_unpacklo_epi32(t[6], t[7]);  // rows 4-7, columns 4 and 5
    u[7] = _mm_unpackhi_epi32(t[6], t[7]);  // rows 4-7, columns 6 and 7
    const int pairs[4] = {0, 1, 4, 5};
    for (int m = 0; m < 4; ++m) {
        a[2 * m] = _mm_unpacklo_epi64(u[pairs[m]], u[pairs[m] + 2]);
        a[2 * m + 1] = _mm_unpackhi_epi64(u[pairs[m]], u[pairs[m] + 2]);
    }
}

void QuantiseInterleavedSse2(const int16_t* coefficients, int blocks, const QuantTable& table,
                             const uint8_t rowOfPosition[64], int16_t* levels, uint64_t* mask)
{
    int b0 = 0;
    for (; b0 + 8 <= blocks; b0 += 8) {
        for (int group = 0; group < 8; ++group) {
            const int first = 8 * group;
            const auto load = [&](const uint16_t* entries) {
                return _mm_loadu_si128(reinterpret_cast<const __m128i*>(entries + first));
            };
            const __m128i rounding = load(table.rounding);
            const __m128i high = load(table.reciprocalHigh);
            const __m128i low = load(table.reciprocalLow);
            __m128i rows[8];
            for (int r = 0; r < 8; ++r) {
                const __m128i c =
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(coefficients + 64 * size_t(b0 + r) + first));
                rows[r] = Quantise8(c, rounding, high, low);
            }
            Transpose8x8(rows);
            for (int j = 0; j < 8; ++j) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(levels + size_t(rowOfPosition[first + j]) * blocks + b0),
                                 rows[j]);
            }
        }
    }
    QuantiseBlocksFrom(coefficients, blocks, b0, table, rowOfPosition, levels);
    const __m128i zero = _mm_setzero_si128();
    for (int w = 0; w < blocks; ++w) {
        const int16_t* entries = levels + 64 * size_t(w);
        uint64_t zeros = 0;
        for (int quarter = 0; quarter < 4; ++quarter) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(entries + 16 * quarter));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(entries + 16 * quarter + 8));
            const __m128i bytes = _mm_packs_epi16(_mm_cmpeq_epi16(a, zero), _mm_cmpeq_epi16(b, zero));
            zeros |= uint64_t(uint32_t(_mm_movemask_epi8(bytes))) << (16 * quarter);
        }
        mask[w] = ~zeros;
    }
}

// ------------------------------------------------------------ magnitude statistics

// The bins of four scaled magnitudes below 2^24 (see the AVX2 kernel).
inline __m128i Bins4(__m128i m)
{
    const __m128i bits = _mm_castps_si128(_mm_cvtepi32_ps(m));
    const __m128i exponentBins = _mm_sub_epi32(_mm_srli_epi32(bits, 21), _mm_set1_epi32(512));
    const __m128i last = _mm_set1_epi32(kMagnitudeBinCount - 1);
    const __m128i over = _mm_cmpgt_epi32(exponentBins, last);
    const __m128i large = _mm_or_si128(_mm_and_si128(over, last), _mm_andnot_si128(over, exponentBins));
    const __m128i small = _mm_cmpgt_epi32(_mm_set1_epi32(4), m);
    return _mm_or_si128(_mm_and_si128(small, m), _mm_andnot_si128(small, large));
}

inline __m128i Bins8(__m128i c, __m128i factor)
{
    const __m128i sign = _mm_srai_epi16(c, 15);
    const __m128i magnitude = _mm_sub_epi16(_mm_xor_si128(c, sign), sign);
    const __m128i low = _mm_mullo_epi16(magnitude, factor);
    const __m128i high = _mm_mulhi_epu16(magnitude, factor);
    const __m128i first = _mm_srli_epi32(_mm_unpacklo_epi16(low, high), 10);
    const __m128i second = _mm_srli_epi32(_mm_unpackhi_epi16(low, high), 10);
    return _mm_packs_epi32(Bins4(first), Bins4(second));
}

void CountMagnitudesSse2(const int16_t* coefficients, int blocks, const uint32_t factor[64], int* previousDc,
                         uint32_t bins[kMagnitudeBinCount])
{
    alignas(16) uint16_t factor16[64];
    for (int p = 0; p < 64; ++p) factor16[p] = static_cast<uint16_t>(factor[p]);
    constexpr int kChunk = 32;
    alignas(16) uint8_t indices[kChunk * 64];
    for (int first = 0; first < blocks; first += kChunk) {
        const int count = blocks - first < kChunk ? blocks - first : kChunk;
        for (int b = 0; b < count; ++b) {
            const int16_t* block = coefficients + 64 * size_t(first + b);
            for (int k = 0; k < 4; ++k) {
                const auto bins8 = [&](int j) {
                    return Bins8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * j)),
                                 _mm_load_si128(reinterpret_cast<const __m128i*>(factor16 + 8 * j)));
                };
                _mm_store_si128(reinterpret_cast<__m128i*>(indices + 64 * b + 16 * k),
                                _mm_packus_epi16(bins8(2 * k), bins8(2 * k + 1)));
            }
            indices[64 * b] = DcDifferenceBin(block[0], factor[0], previousDc);
        }
        CountBinIndices(indices, size_t(count) * 64, bins);
    }
}

}  // namespace

const ProResDsp kProResDspSse2 = {"sse2",      BgrToYuv422p10Reference, BgrToYuv444p12Reference,
                                  Fdct8x8Sse2, QuantiseInterleavedSse2, CountMagnitudesSse2};

}  // namespace prores
}  // namespace platform
