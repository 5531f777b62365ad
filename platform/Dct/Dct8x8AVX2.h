// The 8x8 forward DCT with AVX2, one block of eight 8-lane rows; included
// by the encoders' AVX2 kernels only.
#ifndef RAVOZEVE_PLATFORM_DCT8X8AVX2_H
#define RAVOZEVE_PLATFORM_DCT8X8AVX2_H

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "platform/Dct/Dct8.h"

namespace platform {
namespace dct {

struct Ops8 {
    using V = __m256;
    static V Add(V a, V b) { return _mm256_add_ps(a, b); }
    static V Sub(V a, V b) { return _mm256_sub_ps(a, b); }
    static V Mul(V a, V b) { return _mm256_mul_ps(a, b); }
    static V Splat(float f) { return _mm256_set1_ps(f); }
};

// Rows to columns of an 8x8 matrix of floats.
inline void Transpose8x8(__m256* m)
{
    const __m256 pair0 = _mm256_unpacklo_ps(m[0], m[1]), pair1 = _mm256_unpackhi_ps(m[0], m[1]);
    const __m256 pair2 = _mm256_unpacklo_ps(m[2], m[3]), pair3 = _mm256_unpackhi_ps(m[2], m[3]);
    const __m256 pair4 = _mm256_unpacklo_ps(m[4], m[5]), pair5 = _mm256_unpackhi_ps(m[4], m[5]);
    const __m256 pair6 = _mm256_unpacklo_ps(m[6], m[7]), pair7 = _mm256_unpackhi_ps(m[6], m[7]);
    const __m256 quad0 = _mm256_shuffle_ps(pair0, pair2, 0x44), quad1 = _mm256_shuffle_ps(pair0, pair2, 0xEE);
    const __m256 quad2 = _mm256_shuffle_ps(pair1, pair3, 0x44), quad3 = _mm256_shuffle_ps(pair1, pair3, 0xEE);
    const __m256 quad4 = _mm256_shuffle_ps(pair4, pair6, 0x44), quad5 = _mm256_shuffle_ps(pair4, pair6, 0xEE);
    const __m256 quad6 = _mm256_shuffle_ps(pair5, pair7, 0x44), quad7 = _mm256_shuffle_ps(pair5, pair7, 0xEE);
    m[0] = _mm256_permute2f128_ps(quad0, quad4, 0x20);
    m[1] = _mm256_permute2f128_ps(quad1, quad5, 0x20);
    m[2] = _mm256_permute2f128_ps(quad2, quad6, 0x20);
    m[3] = _mm256_permute2f128_ps(quad3, quad7, 0x20);
    m[4] = _mm256_permute2f128_ps(quad0, quad4, 0x31);
    m[5] = _mm256_permute2f128_ps(quad1, quad5, 0x31);
    m[6] = _mm256_permute2f128_ps(quad2, quad6, 0x31);
    m[7] = _mm256_permute2f128_ps(quad3, quad7, 0x31);
}

// The DCT of the 8x8 block at `src` (rows `stride` samples apart) into 64
// coefficients in raster order, rounded to nearest, ties to even.
inline void Fdct8x8Avx2(const int16_t* src, ptrdiff_t stride, int16_t* out)
{
    __m256 rows[8];
    for (int r = 0; r < 8; ++r) {
        const __m128i row = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + r * stride));
        rows[r] = _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(row));
    }
    // Down the columns (lane u of [v]), then turned and along the rows.
    __m256 columns[8];
    Dct8<Ops8>(rows, columns);
    Transpose8x8(columns);
    __m256 result[8];
    Dct8<Ops8>(columns, result);
    Transpose8x8(result);
    for (int v = 0; v < 8; v += 2) {
        // The default rounding mode, two rows a store.
        const __m256i packed = _mm256_packs_epi32(_mm256_cvtps_epi32(result[v]), _mm256_cvtps_epi32(result[v + 1]));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + v * 8), _mm256_permute4x64_epi64(packed, 0xD8));
    }
}

}  // namespace dct
}  // namespace platform

#endif
