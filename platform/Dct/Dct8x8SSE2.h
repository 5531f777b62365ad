// The 8x8 forward DCT with SSE2 alone, on the two 4-lane halves of each
// row; included by the encoders' SSE2 kernels only.
#ifndef RAVOZEVE_PLATFORM_DCT8X8SSE2_H
#define RAVOZEVE_PLATFORM_DCT8X8SSE2_H

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

#include "platform/Dct/Dct8.h"

namespace platform {
namespace dct {

struct Ops4 {
    using V = __m128;
    static V Add(V a, V b) { return _mm_add_ps(a, b); }
    static V Sub(V a, V b) { return _mm_sub_ps(a, b); }
    static V Mul(V a, V b) { return _mm_mul_ps(a, b); }
    static V Splat(float f) { return _mm_set1_ps(f); }
};

// An 8x8 matrix held as the left (columns 0-3) and right (4-7) halves of
// its rows, transposed in place.
inline void Transpose8x8Halves(__m128* left, __m128* right)
{
    __m128 topLeft[4] = {left[0], left[1], left[2], left[3]};
    __m128 topRight[4] = {right[0], right[1], right[2], right[3]};
    __m128 bottomLeft[4] = {left[4], left[5], left[6], left[7]};
    __m128 bottomRight[4] = {right[4], right[5], right[6], right[7]};
    _MM_TRANSPOSE4_PS(topLeft[0], topLeft[1], topLeft[2], topLeft[3]);
    _MM_TRANSPOSE4_PS(topRight[0], topRight[1], topRight[2], topRight[3]);
    _MM_TRANSPOSE4_PS(bottomLeft[0], bottomLeft[1], bottomLeft[2], bottomLeft[3]);
    _MM_TRANSPOSE4_PS(bottomRight[0], bottomRight[1], bottomRight[2], bottomRight[3]);
    for (int k = 0; k < 4; ++k) {
        left[k] = topLeft[k];
        right[k] = bottomLeft[k];
        left[4 + k] = topRight[k];
        right[4 + k] = bottomRight[k];
    }
}

// Samples 0-3 (or 4-7) of a row of eight, widened to floats.
inline __m128 SignedHalf(__m128i samples, bool high)
{
    const __m128i signs = _mm_srai_epi16(samples, 15);
    return _mm_cvtepi32_ps(high ? _mm_unpackhi_epi16(samples, signs) : _mm_unpacklo_epi16(samples, signs));
}

// The DCT of the 8x8 block at `src` (rows `stride` samples apart) into 64
// coefficients in raster order, rounded to nearest, ties to even.
inline void Fdct8x8Sse2(const int16_t* src, ptrdiff_t stride, int16_t* out)
{
    __m128 left[8], right[8];
    for (int r = 0; r < 8; ++r) {
        const __m128i row = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + r * stride));
        left[r] = SignedHalf(row, false);
        right[r] = SignedHalf(row, true);
    }
    // Down the columns: [v] holds vertical frequency v of columns 0-3 and 4-7.
    __m128 columnsLeft[8], columnsRight[8];
    Dct8<Ops4>(left, columnsLeft);
    Dct8<Ops4>(right, columnsRight);
    // Turned, [u] holds column u of vertical frequencies 0-3 and 4-7.
    Transpose8x8Halves(columnsLeft, columnsRight);
    __m128 top[8], bottom[8];
    Dct8<Ops4>(columnsLeft, top);
    Dct8<Ops4>(columnsRight, bottom);
    Transpose8x8Halves(top, bottom);
    for (int v = 0; v < 8; ++v) {
        // The default rounding mode.
        const __m128i packed = _mm_packs_epi32(_mm_cvtps_epi32(top[v]), _mm_cvtps_epi32(bottom[v]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + v * 8), packed);
    }
}

}  // namespace dct
}  // namespace platform

#endif
