// The ProRes kernels with SSE2 alone: 8 pixels per step of the colour pass
// (SSE2 has no byte shuffle, so the pixels are gathered by scalar loads),
// and the DCT on the two 4-lane halves of each row.
#include <emmintrin.h>

#include "platform/ProRes/ProResDspInternal.h"

namespace platform {
namespace prores {
namespace {

// ------------------------------------------------------------ colour pass

struct Pixels8 {
    __m128i b, g, r;  // 16-bit lanes
};

inline Pixels8 Load8(const uint8_t* bgr)
{
    alignas(16) uint16_t b[8], g[8], r[8];
    for (int i = 0; i < 8; ++i) {
        b[i] = bgr[3 * i];
        g[i] = bgr[3 * i + 1];
        r[i] = bgr[3 * i + 2];
    }
    return {_mm_load_si128(reinterpret_cast<const __m128i*>(b)), _mm_load_si128(reinterpret_cast<const __m128i*>(g)),
            _mm_load_si128(reinterpret_cast<const __m128i*>(r))};
}

// The low 32 bits of each lane's product (pmulld, which SSE2 lacks).
inline __m128i MulLo32(__m128i a, __m128i b)
{
    const __m128i even = _mm_mul_epu32(a, b);
    const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
    return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, 0x08), _mm_shuffle_epi32(odd, 0x08));
}

inline __m128i Low32(__m128i v)
{
    return _mm_unpacklo_epi16(v, _mm_setzero_si128());
}
inline __m128i High32(__m128i v)
{
    return _mm_unpackhi_epi16(v, _mm_setzero_si128());
}

// (c.r r + c.g g + c.b b + (offset << shift) + half) >> shift on 32-bit lanes.
inline __m128i Weighted(const ColourRow& c, __m128i r, __m128i g, __m128i b, int shift)
{
    const __m128i sum = _mm_add_epi32(
        _mm_add_epi32(MulLo32(r, _mm_set1_epi32(c.r)), MulLo32(g, _mm_set1_epi32(c.g))), MulLo32(b, _mm_set1_epi32(c.b)));
    const __m128i bias = _mm_set1_epi32((c.offset << shift) + (1 << (shift - 1)));
    return _mm_srai_epi32(_mm_add_epi32(sum, bias), shift);
}

// The results are below 4096, so the signed saturation never bites.
inline void StoreLuma8(const ColourRow& c, const Pixels8& p, uint16_t* y)
{
    const __m128i low = Weighted(c, Low32(p.r), Low32(p.g), Low32(p.b), 16);
    const __m128i high = Weighted(c, High32(p.r), High32(p.g), High32(p.b), 16);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y), _mm_packs_epi32(low, high));
}

void BgrToYuv422p10Sse2(const uint8_t* bgr, int width, int paddedWidth, uint16_t* y, uint16_t* cb, uint16_t* cr)
{
    const ColourMatrix& m = kBt709Studio10;
    const __m128i ones = _mm_set1_epi16(1);
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        const Pixels8 p = Load8(bgr + 3 * x);
        StoreLuma8(m.y, p, y + x);
        // Sums of pixel pairs 2k, 2k+1 in 32-bit lane k.
        const __m128i r2 = _mm_madd_epi16(p.r, ones);
        const __m128i g2 = _mm_madd_epi16(p.g, ones);
        const __m128i b2 = _mm_madd_epi16(p.b, ones);
        const __m128i both = _mm_packs_epi32(Weighted(m.cb, r2, g2, b2, 17), Weighted(m.cr, r2, g2, b2, 17));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(cb + x / 2), both);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(cr + x / 2), _mm_unpackhi_epi64(both, both));
    }
    BgrToYuv422p10From(bgr, width, paddedWidth, x, y, cb, cr);
}

void BgrToYuv444p12Sse2(const uint8_t* bgr, int width, int paddedWidth, uint16_t* y, uint16_t* cb, uint16_t* cr)
{
    const ColourMatrix& m = kBt709Studio12;
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        const Pixels8 p = Load8(bgr + 3 * x);
        StoreLuma8(m.y, p, y + x);
        StoreLuma8(m.cb, p, cb + x);
        StoreLuma8(m.cr, p, cr + x);
    }
    BgrToYuv444p12From(bgr, width, paddedWidth, x, y, cb, cr);
}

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

const ProResDsp kProResDspSse2 = {"sse2", BgrToYuv422p10Sse2, BgrToYuv444p12Sse2, Fdct8x8Sse2};

}  // namespace prores
}  // namespace platform
