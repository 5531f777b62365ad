// The fast path's row kernels with AVX2: eight samples a step in 32-bit
// lanes, which hold every sum and shift exactly as the scalar kernels'
// 64-bit arithmetic does; the last samples of a row by the scalar code.
#include <immintrin.h>

#include "platform/YCbCr/YCbCrRows.h"

namespace platform {
namespace ycbcr {
namespace {

// Eight samples from `row` + i as 32-bit lanes; reads exactly their bytes.
template <bool Words>
inline __m256i Load8(const uint8_t* row, int i)
{
    if (Words) return _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 2 * i)));
    return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + i)));
}

struct Map {
    Map(int shift, int maximum, bool evenHalves)
        : right(shift > 0),
          count(_mm_cvtsi32_si128(shift > 0 ? shift : -shift)),
          half(_mm256_set1_epi32(shift > 0 ? (1 << (shift - 1)) - (evenHalves ? 1 : 0) : 0)),
          odd(_mm256_set1_epi32(evenHalves ? 1 : 0)),
          top(_mm256_set1_epi32(maximum))
    {
    }
    // The eight values mapped, stored as 16-bit samples at `out`. With even
    // halves, `half` is one less and the truncated result's low bit is added.
    void store(__m256i value, uint16_t* out) const
    {
        if (right) {
            const __m256i low = _mm256_and_si256(_mm256_sra_epi32(value, count), odd);
            value = _mm256_sra_epi32(_mm256_add_epi32(_mm256_add_epi32(value, half), low), count);
        } else {
            value = _mm256_sll_epi32(value, count);
        }
        value = _mm256_min_epi32(_mm256_max_epi32(value, _mm256_setzero_si256()), top);
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi32(value, value), 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(packed));
    }
    bool right;
    __m128i count;
    __m256i half, odd, top;
};

template <bool Words>
void ShiftRow(const uint8_t* row, int count, int shift, int maximum, bool evenHalves, uint16_t* out)
{
    const Map map(shift, maximum, evenHalves);
    int i = 0;
    for (; i + 8 <= count; i += 8) map.store(Load8<Words>(row, i), out + i);
    const ShiftRowKernel rest = Words ? kScalarRowKernels.shiftWords : kScalarRowKernels.shiftBytes;
    if (i < count) rest(row + (Words ? 2 : 1) * i, count - i, shift, maximum, evenHalves, out + i);
}

template <bool Words>
void FilterRows(const uint8_t* const rows[4], const int16_t taps[4], int count, int shift, int maximum, bool evenHalves,
                uint16_t* out)
{
    const Map map(shift, maximum, evenHalves);
    const __m256i t0 = _mm256_set1_epi32(taps[0]), t1 = _mm256_set1_epi32(taps[1]);
    const __m256i t2 = _mm256_set1_epi32(taps[2]), t3 = _mm256_set1_epi32(taps[3]);
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256i sum = _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(t0, Load8<Words>(rows[0], i)),
                                                              _mm256_mullo_epi32(t1, Load8<Words>(rows[1], i))),
                                             _mm256_add_epi32(_mm256_mullo_epi32(t2, Load8<Words>(rows[2], i)),
                                                              _mm256_mullo_epi32(t3, Load8<Words>(rows[3], i))));
        map.store(sum, out + i);
    }
    if (i == count) return;
    const int step = Words ? 2 : 1;
    const uint8_t* const rest[4] = {rows[0] + step * i, rows[1] + step * i, rows[2] + step * i, rows[3] + step * i};
    (Words ? kScalarRowKernels.filterWords : kScalarRowKernels.filterBytes)(rest, taps, count - i, shift, maximum,
                                                                            evenHalves, out + i);
}

// Four codes a step in double lanes, each product and sum in the scalar
// kernel's order; the codes in 32-bit lanes from the truncation.
void MapCodes(double offset, const double g[3], const double* a, const double* b, const double* c, int count, int top,
              bool evenHalves, uint16_t* out)
{
    const __m256d base = _mm256_set1_pd(offset), g0 = _mm256_set1_pd(g[0]), g1 = _mm256_set1_pd(g[1]);
    const __m256d g2 = _mm256_set1_pd(g[2]), half = _mm256_set1_pd(0.5), limit = _mm256_set1_pd(top + 1.0);
    const __m128i highest = _mm_set1_epi32(top), one = _mm_set1_epi32(evenHalves ? 1 : 0);
    // The low halves of the four 64-bit comparison results.
    const __m256i lows = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        __m256d value = _mm256_add_pd(base, _mm256_mul_pd(g0, _mm256_loadu_pd(a + i)));
        value = _mm256_add_pd(value, _mm256_mul_pd(g1, _mm256_loadu_pd(b + i)));
        value = _mm256_add_pd(value, _mm256_mul_pd(g2, _mm256_loadu_pd(c + i)));
        __m256d v = _mm256_add_pd(value, half);
        v = _mm256_min_pd(_mm256_max_pd(v, _mm256_setzero_pd()), limit);
        __m128i code = _mm256_cvttpd_epi32(v);
        const __m256d isHalf = _mm256_cmp_pd(_mm256_sub_pd(_mm256_cvtepi32_pd(code), value), half, _CMP_EQ_OQ);
        const __m128i halfLanes =
            _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(_mm256_castpd_si256(isHalf), lows));
        code = _mm_sub_epi32(code, _mm_and_si128(halfLanes, _mm_and_si128(code, one)));
        code = _mm_min_epi32(code, highest);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi32(code, code));
    }
    if (i < count) kScalarRowKernels.mapCodes(offset, g, a + i, b + i, c + i, count - i, top, evenHalves, out + i);
}

}  // namespace

extern const RowKernels kAvx2RowKernels;
const RowKernels kAvx2RowKernels = {"avx2",           ShiftRow<false>, ShiftRow<true>, FilterRows<false>,
                                    FilterRows<true>, MapCodes};

}  // namespace ycbcr
}  // namespace platform
