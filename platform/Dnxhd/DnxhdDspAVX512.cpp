// The DNxHD kernels with AVX-512: the DCT four blocks a pass, each in its
// own 128-bit lane of the 32 16-bit lanes; the colour pass and the
// quantisation 32 pixels or coefficients a step. The lanes do the
// operations of the other levels in the same order.
// GCC 12's AVX-512 intrinsics pass an undefined vector to the masked
// builtins, which its own uninitialised-value warnings report.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include <algorithm>

#include "platform/Dnxhd/DnxhdDct.h"
#include "platform/Dnxhd/DnxhdDspInternal.h"
#include "platform/Dnxhd/DnxhdTables.h"

namespace platform {
namespace dnxhd {
namespace {

// ------------------------------------------------------------ colour pass

// The 96 bytes of 32 pixels as 16-bit words in three vectors (bytes 0-31,
// 32-63, 64-95); channel c (0 blue, 1 green, 2 red) of pixel i is word
// 3i + c. vpermt2w gathers each channel's words below 64 from the first
// two vectors, then those from 64 on out of the third.
struct ChannelLanes {
    int16_t fromFirstTwo[3][32];  // word 3i + c, for those below 64
    int16_t fromThird[3][32];     // 32 + word 3i + c - 64 from the third; the first gather's lane i below
    uint32_t third[3];            // the lanes whose word is in the third vector
};

constexpr ChannelLanes MakeChannelLanes()
{
    ChannelLanes lanes{};
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 32; ++i) {
            const int word = 3 * i + c;
            lanes.fromFirstTwo[c][i] = int16_t(word < 64 ? word : 0);
            lanes.fromThird[c][i] = int16_t(word < 64 ? i : 32 + word - 64);
            if (word >= 64) lanes.third[c] |= 1u << i;
        }
    return lanes;
}

constexpr ChannelLanes kChannelLanes = MakeChannelLanes();

// Channel `c` of 32 pixels in 16-bit lanes.
inline __m512i Channel32(const __m512i words[3], int c)
{
    const __m512i firstTwo =
        _mm512_permutex2var_epi16(words[0], _mm512_loadu_si512(kChannelLanes.fromFirstTwo[c]), words[1]);
    return _mm512_mask_permutex2var_epi16(firstTwo, __mmask32(kChannelLanes.third[c]),
                                          _mm512_loadu_si512(kChannelLanes.fromThird[c]), words[2]);
}

// Two coefficients in each 32-bit lane, for pmaddwd: `first` in the low half.
inline __m512i Pair(int16_t first, int16_t second)
{
    return _mm512_set1_epi32(int32_t(uint32_t(uint16_t(first)) | uint32_t(uint16_t(second)) << 16));
}

// The 32 pixels' channels.
struct Channels32 {
    __m512i r, g, b;
};

// Each pixel pair's move of its Y' (DnxhdDsp.h), as 16 32-bit lanes:
// pmaddwd takes the second pixel's value less the first's.
inline __m512i PairMoves16(const ColourRow& move, const Channels32& pixels)
{
    const __m512i sum = _mm512_add_epi32(_mm512_add_epi32(_mm512_madd_epi16(pixels.r, Pair(int16_t(-move.r), move.r)),
                                                          _mm512_madd_epi16(pixels.g, Pair(int16_t(-move.g), move.g))),
                                         _mm512_madd_epi16(pixels.b, Pair(int16_t(-move.b), move.b)));
    return _mm512_min_epi32(_mm512_max_epi32(sum, _mm512_set1_epi32(-kMaxPairMove)), _mm512_set1_epi32(kMaxPairMove));
}

// The moves of each pixel of the pairs: down for a pair's first, up for its second.
inline __m512i PixelMoves(__m512i pairedMoves)
{
    return _mm512_mask_sub_epi32(pairedMoves, 0x5555, _mm512_setzero_si512(), pairedMoves);
}

// Y' of 32 pixels from their 16-bit channels and their pairs' moves, in
// pixel order: each 128-bit lane's eight pixels are unpacked and packed
// back within the lane, as the lane's four pairs' moves are.
inline __m512i Luma32(const ColourRow& row, const Channels32& pixels, __m512i moves)
{
    const __m512i redGreen = Pair(row.r, row.g);
    const __m512i blueOnly = Pair(row.b, 0);
    const __m512i zero = _mm512_setzero_si512();
    const __m512i bias = _mm512_set1_epi32((int32_t(row.offset) << 13) + (1 << 14));
    const __m512i lowMoves = PixelMoves(_mm512_unpacklo_epi32(moves, moves));
    const __m512i highMoves = PixelMoves(_mm512_unpackhi_epi32(moves, moves));
    const __m512i low =
        _mm512_add_epi32(_mm512_add_epi32(_mm512_madd_epi16(_mm512_unpacklo_epi16(pixels.r, pixels.g), redGreen),
                                          _mm512_madd_epi16(_mm512_unpacklo_epi16(pixels.b, zero), blueOnly)),
                         _mm512_add_epi32(lowMoves, bias));
    const __m512i high =
        _mm512_add_epi32(_mm512_add_epi32(_mm512_madd_epi16(_mm512_unpackhi_epi16(pixels.r, pixels.g), redGreen),
                                          _mm512_madd_epi16(_mm512_unpackhi_epi16(pixels.b, zero), blueOnly)),
                         _mm512_add_epi32(highMoves, bias));
    return _mm512_packs_epi32(_mm512_slli_epi32(_mm512_srai_epi32(low, 15), 2),
                              _mm512_slli_epi32(_mm512_srai_epi32(high, 15), 2));
}

// The lane of each pixel's outer neighbour for vpermt2w: a pair's first
// pixel's is the pixel before the pair, its second's the one after; 32 and
// 33 are the pixels before and after the step, in the second operand.
struct OuterLanes {
    int16_t lane[32];
};

constexpr OuterLanes MakeOuterLanes()
{
    OuterLanes lanes{};
    for (int i = 0; i < 32; ++i) lanes.lane[i] = int16_t(i % 2 == 0 ? (i == 0 ? 32 : i - 1) : (i == 31 ? 33 : i + 1));
    return lanes;
}

constexpr OuterLanes kOuterLanes = MakeOuterLanes();

// Each pixel's tap of its pair's chroma (DnxhdDsp.h), 129 times its value
// less its outer neighbour's, less 2^14 so that it stays within 16 bits
// (the wrapping sums give it exactly): with chroma rows that sum to zero
// the constant leaves the chroma's sum as it is, and pmaddwd of the taps
// sums 128 (c.r R2 + ...) + c.r Rq + ... `before` and `after`: the pixels
// either side of the step.
inline __m512i ChromaTaps(__m512i pixels, int before, int after)
{
    const __m512i edges = _mm512_castsi128_si512(_mm_cvtsi32_si128(before | after << 16));
    const __m512i lanes = _mm512_loadu_si512(kOuterLanes.lane);
    const __m512i outer = _mm512_permutex2var_epi16(pixels, lanes, edges);
    const __m512i scaled = _mm512_add_epi16(_mm512_slli_epi16(pixels, 7), pixels);
    return _mm512_sub_epi16(_mm512_sub_epi16(scaled, outer), _mm512_set1_epi16(1 << 14));
}

inline Channels32 ChromaTaps32(const Channels32& pixels, const uint8_t* before, const uint8_t* after)
{
    return {ChromaTaps(pixels.r, before[2], after[2]), ChromaTaps(pixels.g, before[1], after[1]),
            ChromaTaps(pixels.b, before[0], after[0])};
}

inline __m512i Weighted16(const ColourRow& row, const Channels32& values)
{
    return _mm512_add_epi32(_mm512_add_epi32(_mm512_madd_epi16(values.r, _mm512_set1_epi16(row.r)),
                                             _mm512_madd_epi16(values.g, _mm512_set1_epi16(row.g))),
                            _mm512_madd_epi16(values.b, _mm512_set1_epi16(row.b)));
}

// One chroma component of the 16 pixel pairs, in order.
inline __m256i PairChroma16(const ColourRow& row, const Channels32& taps)
{
    const __m512i sum = Weighted16(row, taps);
    const __m512i bias = _mm512_set1_epi32((int32_t(row.offset) << 21) + (1 << 22));
    return _mm512_cvtsepi32_epi16(_mm512_slli_epi32(_mm512_srai_epi32(_mm512_add_epi32(sum, bias), 23), 2));
}

// ------------------------------------------------------------ DCT

struct Ops512 {
    using V = __m512i;
    static V Add16(V a, V b) { return _mm512_add_epi16(a, b); }
    static V Sub16(V a, V b) { return _mm512_sub_epi16(a, b); }
    static V UnpackLo16(V a, V b) { return _mm512_unpacklo_epi16(a, b); }
    static V UnpackHi16(V a, V b) { return _mm512_unpackhi_epi16(a, b); }
    static V UnpackLo32(V a, V b) { return _mm512_unpacklo_epi32(a, b); }
    static V UnpackHi32(V a, V b) { return _mm512_unpackhi_epi32(a, b); }
    static V UnpackLo64(V a, V b) { return _mm512_unpacklo_epi64(a, b); }
    static V UnpackHi64(V a, V b) { return _mm512_unpackhi_epi64(a, b); }
    static V Madd(V a, V b) { return _mm512_madd_epi16(a, b); }
    static V Add32(V a, V b) { return _mm512_add_epi32(a, b); }
    static V Sub32(V a, V b) { return _mm512_sub_epi32(a, b); }
    template <int kShift>
    static V RoundShift32(V a)
    {
        return _mm512_srai_epi32(_mm512_add_epi32(a, _mm512_set1_epi32(1 << (kShift - 1))), kShift);
    }
    static V Pack32(V a, V b) { return _mm512_packs_epi32(a, b); }
    static V Taps(int16_t a, int16_t b)
    {
        return _mm512_set1_epi32(int32_t(uint32_t(uint16_t(a)) | uint32_t(uint16_t(b)) << 16));
    }
};

inline __m512i LoadQuarters(const int16_t* a, const int16_t* b, const int16_t* c, const int16_t* d)
{
    const __m512i low = _mm512_castsi256_si512(
        _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a))),
                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(b)), 1));
    const __m256i high =
        _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c))),
                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(d)), 1);
    return _mm512_inserti64x4(low, high, 1);
}

// Row r of the four blocks, a block a 128-bit lane: the upper pair's
// first and second, then the lower pair's.
inline __m512i LoadRows(const int16_t* first, const int16_t* second, ptrdiff_t stride, int r)
{
    const ptrdiff_t lower = 8 * stride;
    if (second == first + 8) {
        // Beside each other (the luma's pairs): a row of both in one load.
        const __m256i upper = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(first + r * stride));
        const __m256i below = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(first + lower + r * stride));
        return _mm512_inserti64x4(_mm512_castsi256_si512(upper), below, 1);
    }
    return LoadQuarters(first + r * stride, second + r * stride, first + lower + r * stride,
                        second + lower + r * stride);
}

// Whether each of the four blocks has one sample value throughout: the
// rows all equal the first, whose lanes each repeat their first sample.
inline bool AllFlat(const __m512i rows[8])
{
    __m512i differ = _mm512_setzero_si512();
    for (int r = 1; r < 8; ++r) differ = _mm512_or_si512(differ, _mm512_xor_si512(rows[r], rows[0]));
    const __m512i firstOfEach = _mm512_shuffle_epi8(rows[0], _mm512_set1_epi16(0x0100));
    differ = _mm512_or_si512(differ, _mm512_xor_si512(rows[0], firstOfEach));
    return _mm512_test_epi64_mask(differ, differ) == 0;
}

// Indices of vpermt2q that gather the 128-bit lanes `lane` of two vectors,
// each's as a pair of 64-bit halves: [x lane, y lane] for lanes 0 and 1 in
// the low 256 bits and for lanes 2 and 3 in the high.
constexpr int64_t kRowPairs[8] = {0, 1, 8, 9, 2, 3, 10, 11};
constexpr int64_t kRowPairsHigh[8] = {4, 5, 12, 13, 6, 7, 14, 15};
// Of two such vectors, the first 256 bits of each (block 0 and 2's rows) or the second.
constexpr int64_t kFirstHalves[8] = {0, 1, 2, 3, 8, 9, 10, 11};
constexpr int64_t kSecondHalves[8] = {4, 5, 6, 7, 12, 13, 14, 15};

// Rows v .. v + 3 of each block: row k's vector holds the four blocks' row
// v + k; each block's four rows go out in one store.
inline void StoreFourRows(const __m512i* rows, int16_t* out, int v)
{
    const __m512i pairs = _mm512_loadu_si512(kRowPairs), pairsHigh = _mm512_loadu_si512(kRowPairsHigh);
    const __m512i first = _mm512_loadu_si512(kFirstHalves), second = _mm512_loadu_si512(kSecondHalves);
    // [A0 A1 B0 B1 | C0 C1 D0 D1] of rows v, v + 1 and the same of v + 2, v + 3.
    const __m512i ab01 = _mm512_permutex2var_epi64(rows[0], pairs, rows[1]);
    const __m512i cd01 = _mm512_permutex2var_epi64(rows[0], pairsHigh, rows[1]);
    const __m512i ab23 = _mm512_permutex2var_epi64(rows[2], pairs, rows[3]);
    const __m512i cd23 = _mm512_permutex2var_epi64(rows[2], pairsHigh, rows[3]);
    _mm512_storeu_si512(out + v * 8, _mm512_permutex2var_epi64(ab01, first, ab23));
    _mm512_storeu_si512(out + 64 + v * 8, _mm512_permutex2var_epi64(ab01, second, ab23));
    _mm512_storeu_si512(out + 256 + v * 8, _mm512_permutex2var_epi64(cd01, first, cd23));
    _mm512_storeu_si512(out + 320 + v * 8, _mm512_permutex2var_epi64(cd01, second, cd23));
}

// Sixteen magnitudes (16-bit) to their levels (DnxhdDsp.h), as 32-bit lanes.
inline __m512i Levels16(__m256i magnitudes, const QuantTable& table, int p)
{
    const __m512 magnitude = _mm512_cvtepi32_ps(_mm512_cvtepu16_epi32(magnitudes));
    const __m512 zero = _mm512_setzero_ps(), top = _mm512_set1_ps(1024.0f);
    __m512 estimate = _mm512_mul_ps(magnitude, _mm512_loadu_ps(table.scale + p));
    estimate = _mm512_add_ps(estimate, _mm512_loadu_ps(table.offset + p));
    estimate = _mm512_min_ps(_mm512_max_ps(estimate, zero), top);
    const __m512 level = _mm512_roundscale_ps(estimate, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    const __m512 twoStep = _mm512_loadu_ps(table.twoStep + p);
    const __m512 t = _mm512_add_ps(_mm512_mul_ps(level, twoStep), _mm512_loadu_ps(table.base + p));
    const __m512 sixtyFourth = _mm512_set1_ps(1.0f / 64);
    const __mmask16 nonzero = _mm512_cmp_ps_mask(level, zero, _CMP_GT_OQ);
    const __m512 below =
        _mm512_maskz_roundscale_ps(nonzero, _mm512_mul_ps(t, sixtyFourth), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    const __m512 above = _mm512_roundscale_ps(_mm512_mul_ps(_mm512_add_ps(t, twoStep), sixtyFourth),
                                              _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    const __m512 threshold = _mm512_mask_blend_ps(nonzero, _mm512_mul_ps(_mm512_set1_ps(table.zeroThreshold), above),
                                                  _mm512_mul_ps(_mm512_set1_ps(2.0f), _mm512_add_ps(below, above)));
    const __mmask16 up =
        _mm512_cmp_ps_mask(magnitude, threshold, _CMP_GE_OQ) & _mm512_cmp_ps_mask(level, top, _CMP_LT_OQ);
    return _mm512_cvttps_epi32(_mm512_mask_add_ps(level, up, level, _mm512_set1_ps(1.0f)));
}

}  // namespace

inline Channels32 LoadChannels32(const uint8_t* pixels)
{
    __m512i words[3];
    for (int k = 0; k < 3; ++k)
        words[k] = _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels + 32 * k)));
    return {Channel32(words, 2), Channel32(words, 1), Channel32(words, 0)};
}

void BgrToYuv422Avx512(const uint8_t* bgr, int width, int paddedWidth, const ColourMatrix& matrix, int16_t* y,
                       int16_t* cb, int16_t* cr)
{
    if (!ChromaRowsSumToZero(matrix)) {
        BgrToYuv422Reference(bgr, width, paddedWidth, matrix, y, cb, cr);
        return;
    }
    int x = 0;
    for (; x + 32 <= width; x += 32) {
        const uint8_t* pixels = bgr + 3 * x;
        // The pixels either side of the step, the row's first and last beyond its ends.
        const uint8_t* before = bgr + 3 * std::max(x - 1, 0);
        const uint8_t* after = bgr + 3 * std::min(x + 32, width - 1);
        const Channels32 here = LoadChannels32(pixels);
        const Channels32 taps = ChromaTaps32(here, before, after);
        _mm512_storeu_si512(y + x, Luma32(matrix.y, here, PairMoves16(matrix.pairMove, here)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(cb + x / 2), PairChroma16(matrix.cb, taps));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(cr + x / 2), PairChroma16(matrix.cr, taps));
    }
    BgrToYuv422From(bgr, width, paddedWidth, x, matrix, y, cb, cr);
}

// The 64-bit quarters of packssdw's result in order: the first
// operand's four, then the second's.
constexpr int64_t kPackedQuarters[8] = {0, 2, 4, 6, 1, 3, 5, 7};

// The levels of 32 coefficients from raster position p: zeros without the
// arithmetic when every magnitude is below its first level.
inline __m512i Levels32(const int16_t* in, const QuantTable& table, int p)
{
    const __m512i c = _mm512_loadu_si512(in + p);
    const __m512i magnitude = _mm512_abs_epi16(c);  // -32768 gives 0x8000, read unsigned
    const __m512i first = _mm512_loadu_si512(table.firstNonzero + p);
    if (_mm512_cmpge_epu16_mask(magnitude, first) == 0) return _mm512_setzero_si512();
    // packssdw interleaves the halves' 64-bit quarters; the permutation puts them back in order.
    const __m512i packed = _mm512_packs_epi32(Levels16(_mm512_castsi512_si256(magnitude), table, p),
                                              Levels16(_mm512_extracti64x4_epi64(magnitude, 1), table, p + 16));
    const __m512i magnitudes = _mm512_permutexvar_epi64(_mm512_loadu_si512(kPackedQuarters), packed);
    return _mm512_mask_sub_epi16(magnitudes, _mm512_movepi16_mask(c), _mm512_setzero_si512(), magnitudes);
}

void QuantiseBlocksAvx512(const int16_t* coefficients, int blocks, const QuantTable& table, int16_t* levels,
                          uint64_t* masks)
{
    // The raster positions of scan positions 0-31 and 32-63, for vpermt2w
    // over the block's two halves of levels: the mask comes out in scan order.
    const __m512i scanLow = _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(kZigzag)));
    const __m512i scanHigh = _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(kZigzag + 32)));
    for (int b = 0; b < blocks; ++b) {
        const int16_t* in = coefficients + 64 * b;
        int16_t* out = levels + 64 * b;
        // Both halves named, so that they stay in registers for the permutations.
        const __m512i low = Levels32(in, table, 0);
        const __m512i high = Levels32(in, table, 32);
        _mm512_storeu_si512(out, low);
        _mm512_storeu_si512(out + 32, high);
        const __m512i scanned[2] = {_mm512_permutex2var_epi16(low, scanLow, high),
                                    _mm512_permutex2var_epi16(low, scanHigh, high)};
        const uint64_t nonzero = uint64_t(_mm512_test_epi16_mask(scanned[0], scanned[0])) |
                                 uint64_t(_mm512_test_epi16_mask(scanned[1], scanned[1])) << 32;
        masks[b] = nonzero & ~uint64_t(1);
    }
}

void Fdct8x8TwoPairsAvx512(const int16_t* first, const int16_t* second, ptrdiff_t stride, int16_t* out)
{
    __m512i rows[8];
    for (int r = 0; r < 8; ++r) rows[r] = LoadRows(first, second, stride, r);
    // Flat blocks, most of smooth pictures', need no transform.
    if (AllFlat(rows)) {
        const __m512i zero = _mm512_setzero_si512();
        for (int k : {0, 32, 64, 96, 256, 288, 320, 352}) _mm512_storeu_si512(out + k, zero);
        const int lower = int(8 * stride);
        out[0] = dct16::FlatDc(first[0]);
        out[64] = dct16::FlatDc(second[0]);
        out[256] = dct16::FlatDc(first[lower]);
        out[320] = dct16::FlatDc(second[lower]);
        return;
    }
    dct16::Transform<Ops512>::Blocks(rows);
    StoreFourRows(rows, out, 0);
    StoreFourRows(rows + 4, out, 4);
}

}  // namespace dnxhd
}  // namespace platform
