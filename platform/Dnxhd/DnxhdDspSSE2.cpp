// The DNxHD kernels with SSE2 alone: the DCT a block of eight 16-bit rows
// at a time, the quantisation and the magnitude counts four coefficients a
// step; the colour pass is the reference's (see DnxhdDspInternal.h).
#include <emmintrin.h>

#include "platform/Dnxhd/DnxhdDct.h"
#include "platform/Dnxhd/DnxhdDspInternal.h"

namespace platform {
namespace dnxhd {
namespace {

// ------------------------------------------------------------ DCT

struct Ops128 {
    using V = __m128i;
    // dct16::Transform draws its arithmetic from these wrappers, so each must do in 128 bits what
    // its Ops512 namesake does in a lane. The 16-bit sums wrap rather than saturate.
    static V Add16(V a, V b) { return _mm_add_epi16(a, b); }
    static V Sub16(V a, V b) { return _mm_sub_epi16(a, b); }
    static V UnpackLo16(V a, V b) { return _mm_unpacklo_epi16(a, b); }
    static V UnpackHi16(V a, V b) { return _mm_unpackhi_epi16(a, b); }
    static V UnpackLo32(V a, V b) { return _mm_unpacklo_epi32(a, b); }
    static V UnpackHi32(V a, V b) { return _mm_unpackhi_epi32(a, b); }
    static V UnpackLo64(V a, V b) { return _mm_unpacklo_epi64(a, b); }
    static V UnpackHi64(V a, V b) { return _mm_unpackhi_epi64(a, b); }
    static V Madd(V a, V b) { return _mm_madd_epi16(a, b); }
    static V Add32(V a, V b) { return _mm_add_epi32(a, b); }
    static V Sub32(V a, V b) { return _mm_sub_epi32(a, b); }
    template <int kShift>
    static V RoundShift32(V a)
    {
        // Adding half the divisor first rounds to nearest, halves upwards: with kShift 3, 13 gives
        // 17 >> 3 = 2 and -12 gives -8 >> 3 = -1. kShift must be at least 1.
        return _mm_srai_epi32(_mm_add_epi32(a, _mm_set1_epi32(1 << (kShift - 1))), kShift);
    }
    static V Pack32(V a, V b) { return _mm_packs_epi32(a, b); }
    static V Taps(int16_t a, int16_t b)
    {
        // `a` goes in the low half, where pmaddwd meets the first of two interleaved values. The
        // uint16_t casts stop a negative `a` from sign-extending over `b`: -1 and 2 give
        // 0x0002FFFF.
        return _mm_set1_epi32(int32_t(uint32_t(uint16_t(a)) | uint32_t(uint16_t(b)) << 16));
    }
};

// ------------------------------------------------------------ quantisation

// Four magnitudes (zero-extended 16-bit) to their levels (DnxhdDsp.h).
inline __m128i Levels4(__m128i magnitudes, const QuantTable& table, int p)
{
    const __m128 magnitude = _mm_cvtepi32_ps(magnitudes);
    __m128 estimate = _mm_mul_ps(magnitude, _mm_loadu_ps(table.scale + p));
    estimate = _mm_add_ps(estimate, _mm_loadu_ps(table.offset + p));
    // The clamp bounds the level to 0 to 1024, so the integer conversions below cannot overflow.
    estimate = _mm_min_ps(_mm_max_ps(estimate, _mm_setzero_ps()), _mm_set1_ps(1024.0f));
    // SSE2 has no rounding instruction for floats, so truncation goes through integers and back.
    const __m128 level = _mm_cvtepi32_ps(_mm_cvttps_epi32(estimate));
    const __m128 twoStep = _mm_loadu_ps(table.twoStep + p);
    const __m128 t = _mm_add_ps(_mm_mul_ps(level, twoStep), _mm_loadu_ps(table.base + p));
    const __m128 sixtyFourth = _mm_set1_ps(1.0f / 64);
    const __m128 nonzero = _mm_cmpgt_ps(level, _mm_setzero_ps());
    // Level 0 has no level beneath it, so its `below` is masked to 0.
    const __m128 below = _mm_and_ps(nonzero, _mm_cvtepi32_ps(_mm_cvttps_epi32(_mm_mul_ps(t, sixtyFourth))));
    const __m128 above = _mm_cvtepi32_ps(_mm_cvttps_epi32(_mm_mul_ps(_mm_add_ps(t, twoStep), sixtyFourth)));
    // The masks pick a threshold per lane. For example, level 3 with twoStep 128 and base 64 gives
    // t = 448, below 7, above 9 and a threshold of 2 * 16 = 32.
    const __m128 threshold = _mm_or_ps(_mm_and_ps(nonzero, _mm_mul_ps(_mm_set1_ps(2.0f), _mm_add_ps(below, above))),
                                       _mm_andnot_ps(nonzero, _mm_mul_ps(_mm_set1_ps(table.zeroThreshold), above)));
    // The estimate is only ever corrected upwards, by one, when the magnitude reaches the
    // threshold; a level already at 1024 stays there.
    const __m128 up = _mm_and_ps(_mm_cmpge_ps(magnitude, threshold), _mm_cmplt_ps(level, _mm_set1_ps(1024.0f)));
    return _mm_cvttps_epi32(_mm_add_ps(level, _mm_and_ps(up, _mm_set1_ps(1.0f))));
}

void QuantiseBlocksSse2(const int16_t* coefficients, int blocks, const QuantTable& table, int16_t* levels,
                        uint64_t* masks)
{
    const __m128i zero = _mm_setzero_si128();
    for (int b = 0; b < blocks; ++b) {
        const int16_t* in = coefficients + 64 * b;
        int16_t* out = levels + 64 * b;
        uint64_t zeros = 0;
        // Zeros are gathered in raster order, eight positions a group, and turned into a
        // scan-order mask once the block is done.
        for (int group = 0; group < 8; ++group) {
            const int p = 8 * group;
            const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + p));
            const __m128i sign = _mm_srai_epi16(c, 15);
            const __m128i magnitude = _mm_sub_epi16(_mm_xor_si128(c, sign), sign);  // -32768 gives 0x8000
            // This aligned load needs table.firstNonzero on a 16-byte boundary; the coefficients
            // and levels may lie anywhere.
            const __m128i first = _mm_load_si128(reinterpret_cast<const __m128i*>(table.firstNonzero + p));
            // SSE2 lacks an unsigned 16-bit compare, so a saturating subtraction stands in: it
            // leaves 0 exactly where the magnitude reaches `first` (10 less 12 gives 0, 10 less 9
            // gives 1). With no such lane, all eight levels are zero.
            if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_subs_epu16(first, magnitude), zero)) == 0) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + p), zero);
                zeros |= uint64_t(0xFF) << p;
                continue;
            }
            // Interleaving with zero extends without sign, so 0x8000 is read as 32768.
            const __m128i low = Levels4(_mm_unpacklo_epi16(magnitude, zero), table, p);
            const __m128i high = Levels4(_mm_unpackhi_epi16(magnitude, zero), table, p + 4);
            // Levels are at most 1024, so the signed pack loses nothing. The xor and subtraction
            // then restore the sign: 3 with sign -1 becomes -4, then -3.
            const __m128i level = _mm_sub_epi16(_mm_xor_si128(_mm_packs_epi32(low, high), sign), sign);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + p), level);
            const __m128i isZero = _mm_packs_epi16(_mm_cmpeq_epi16(level, zero), zero);
            zeros |= uint64_t(uint32_t(_mm_movemask_epi8(isZero)) & 0xFF) << p;
        }
        // The DC's bit is cleared even when its level is nonzero; the level itself is still
        // stored.
        masks[b] = ScanMaskOfRasterMask(~zeros & ~uint64_t(1));
    }
}

// ------------------------------------------------------------ magnitude counts

// The bins of four values below 2^24: a float's exponent and the three
// bits after its leading one, for values from 64 on.
inline __m128i Bins4(__m128i v)
{
    // Shifting by 20 keeps the exponent and three mantissa bits. 64 has biased exponent 133, so
    // 133 * 8 - 1000 = 64, which continues the small values' bins without a gap; 100 falls in bin
    // 68 and 128 in bin 72.
    const __m128i bits = _mm_castps_si128(_mm_cvtepi32_ps(v));
    const __m128i logBins = _mm_sub_epi32(_mm_srli_epi32(bits, 20), _mm_set1_epi32(1000));
    const __m128i last = _mm_set1_epi32(kMagnitudeBins - 1);
    const __m128i over = _mm_cmpgt_epi32(logBins, last);
    const __m128i large = _mm_or_si128(_mm_and_si128(over, last), _mm_andnot_si128(over, logBins));
    // Below 64 a value is its own bin, and the logarithmic result for that lane is discarded.
    const __m128i small = _mm_cmpgt_epi32(_mm_set1_epi32(64), v);
    return _mm_or_si128(_mm_and_si128(small, v), _mm_andnot_si128(small, large));
}

inline __m128i Bins8(__m128i c, __m128i factor)
{
    const __m128i sign = _mm_srai_epi16(c, 15);
    const __m128i magnitude = _mm_sub_epi16(_mm_xor_si128(c, sign), sign);
    // The low and high product halves interleave into full 32-bit products. The largest, 32768 *
    // 65535, is below 2^21 after the shift, within the range Bins4 needs.
    const __m128i productLow = _mm_mullo_epi16(magnitude, factor);
    const __m128i productHigh = _mm_mulhi_epu16(magnitude, factor);
    const __m128i first = _mm_srli_epi32(_mm_unpacklo_epi16(productLow, productHigh), 10);
    const __m128i second = _mm_srli_epi32(_mm_unpackhi_epi16(productLow, productHigh), 10);
    return _mm_packs_epi32(Bins4(first), Bins4(second));
}

// As the AVX2 kernel: the zeros counted by their mask, the others one by one.
void CountMagnitudesSse2(const int16_t* coefficients, int blocks, const uint16_t factor[64], MagnitudeCounts* counts)
{
    alignas(16) uint8_t indices[64];
    // The AC positions of each part: 4, 8 .. 60 in part 0; 1, 5 .. 61 in part 1, and so on.
    uint32_t zeros[4] = {0, 0, 0, 0};
    for (int b = 0; b < blocks; ++b) {
        const int16_t* block = coefficients + 64 * b;
        uint64_t nonzero = 0;
        for (int k = 0; k < 4; ++k) {
            const auto bins8 = [&](int j) {
                return Bins8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * j)),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(factor + 8 * j)));
            };
            // No bin can exceed 183, so narrowing to bytes loses nothing, and the packs keep
            // raster order.
            const __m128i bytes = _mm_packus_epi16(bins8(2 * k), bins8(2 * k + 1));
            _mm_store_si128(reinterpret_cast<__m128i*>(indices + 16 * k), bytes);
            // A nonzero coefficient whose scaled value falls below 1 lands in bin 0 and counts as
            // a zero here.
            const uint32_t zeroMask = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_setzero_si128())));
            // The inversion also sets the upper 16 bits, which would spill into later positions if
            // not masked off.
            nonzero |= uint64_t(~zeroMask & 0xFFFF) << (16 * k);
        }
        nonzero &= ~uint64_t(1);  // the DC is not counted
        AddZerosOfBlock(nonzero, zeros);
        // Each turn clears the lowest set bit, so the loop runs once per nonzero AC bin.
        for (; nonzero; nonzero &= nonzero - 1) {
            const int p = __builtin_ctzll(nonzero);
            ++counts->part[p % 4][indices[p]];
        }
    }
    // Bin 0 is filled only here, and the counts are added to what `counts` already holds, so the
    // caller must clear them beforehand if it wants fresh totals.
    for (int part = 0; part < 4; ++part) counts->part[part][0] += zeros[part];
}

}  // namespace

// `stride` counts samples, not bytes. All eight rows are read before any is written, and neither
// pointer needs alignment.
void Fdct8x8IntegerSse2(const int16_t* src, ptrdiff_t stride, int16_t* out)
{
    __m128i rows[8];
    for (int r = 0; r < 8; ++r) rows[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + r * stride));
    dct16::Transform<Ops128>::Blocks(rows);
    for (int v = 0; v < 8; ++v) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + v * 8), rows[v]);
}

// The entries are positional and must follow DnxhdDsp's field order. The pair and two-pair entries
// are built from the single-block DCT, putting the four blocks at out + 0, 64, 256 and 320, as the
// AVX-512 kernel does.
const DnxhdDsp kDnxhdDspSse2 = {"sse2",
                                BgrToYuv422Reference,
                                Fdct8x8IntegerSse2,
                                Fdct8x8PairOfBlocks<Fdct8x8IntegerSse2>,
                                Fdct8x8TwoPairsOfPairs<Fdct8x8PairOfBlocks<Fdct8x8IntegerSse2>>,
                                QuantiseBlocksSse2,
                                CountMagnitudesSse2};

}  // namespace dnxhd
}  // namespace platform
