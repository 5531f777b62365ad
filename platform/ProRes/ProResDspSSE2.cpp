// The ProRes kernels with SSE2 alone: the DCT on the two 4-lane halves of
// each row. The colour pass is the reference's: without a byte shuffle the
// 24-bit pixels must be gathered one by one, and without pmulld the 32-bit
// products take five instructions each, which made a vector version slower
// than the scalar loop the compiler makes.
#include <emmintrin.h>

#include "platform/ProRes/ProResDspInternal.h"

namespace platform {
namespace prores {
namespace {

// ------------------------------------------------------------ DCT

struct Ops4 {
    using V = __m128;
    static V Add(V a, V b) { return _mm_add_ps(a, b); }
    static V Sub(V a, V b) { return _mm_sub_ps(a, b); }
    static V Mul(V a, V b) { return _mm_mul_ps(a, b); }
    static V Splat(float f) { return _mm_set1_ps(f); }
};

// An 8x8 matrix as left (columns 0-3) and right (4-7) halves of its rows,
// transposed in place.
inline void Transpose8(__m128* left, __m128* right)
{
    __m128 a[4] = {left[0], left[1], left[2], left[3]};
    __m128 b[4] = {right[0], right[1], right[2], right[3]};
    __m128 c[4] = {left[4], left[5], left[6], left[7]};
    __m128 d[4] = {right[4], right[5], right[6], right[7]};
    _MM_TRANSPOSE4_PS(a[0], a[1], a[2], a[3]);
    _MM_TRANSPOSE4_PS(b[0], b[1], b[2], b[3]);
    _MM_TRANSPOSE4_PS(c[0], c[1], c[2], c[3]);
    _MM_TRANSPOSE4_PS(d[0], d[1], d[2], d[3]);
    for (int k = 0; k < 4; ++k) {
        left[k] = a[k];
        right[k] = c[k];
        left[4 + k] = b[k];
        right[4 + k] = d[k];
    }
}

inline __m128 Widen(__m128i sixteen, bool high)
{
    const __m128i signs = _mm_srai_epi16(sixteen, 15);
    return _mm_cvtepi32_ps(high ? _mm_unpackhi_epi16(sixteen, signs) : _mm_unpacklo_epi16(sixteen, signs));
}

void Fdct8x8Sse2(const int16_t* src, ptrdiff_t stride, int16_t* out)
{
    __m128 left[8], right[8];
    for (int r = 0; r < 8; ++r) {
        const __m128i row = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + r * stride));
        left[r] = Widen(row, false);
        right[r] = Widen(row, true);
    }
    // Vertical pass, then the lanes turned into the rows: columnsLeft[c]
    // holds rows 0-3 of column c, columnsRight[c] rows 4-7.
    __m128 columnsLeft[8], columnsRight[8];
    dct::Dct1dLanes<Ops4>(left, columnsLeft);
    dct::Dct1dLanes<Ops4>(right, columnsRight);
    Transpose8(columnsLeft, columnsRight);
    __m128 resultTop[8], resultBottom[8];
    dct::Dct1dLanes<Ops4>(columnsLeft, resultTop);
    dct::Dct1dLanes<Ops4>(columnsRight, resultBottom);
    Transpose8(resultTop, resultBottom);
    for (int v = 0; v < 8; ++v) {
        // Rounded to nearest, ties to even (the default rounding mode).
        const __m128i packed = _mm_packs_epi32(_mm_cvtps_epi32(resultTop[v]), _mm_cvtps_epi32(resultBottom[v]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + v * 8), packed);
    }
}

}  // namespace

const ProResDsp kProResDspSse2 = {"sse2", BgrToYuv422p10Reference, BgrToYuv444p12Reference, Fdct8x8Sse2};

}  // namespace prores
}  // namespace platform
