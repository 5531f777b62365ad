// The DNxHD kernels with AVX2: 16 pixels a step of the colour pass, the
// DCT of a pair of blocks in one pass (a block a 128-bit lane; a single
// block runs SSE2's), 16 coefficients a step of the quantisation and the
// magnitude counts.
#include <immintrin.h>

#include <algorithm>

#include "platform/Dnxhd/DnxhdDct.h"
#include "platform/Dnxhd/DnxhdDspInternal.h"

namespace platform {
namespace dnxhd {
namespace {

// ------------------------------------------------------------ colour pass

// pshufb masks that pick channel `c` (0 blue, 1 green, 2 red) of 16 pixels
// out of each 16-byte third of their 48 bytes; -1 clears the byte.
struct ChannelMasks {
    int8_t bytes[3][3][16];  // [channel][third][pixel]
};

constexpr ChannelMasks MakeChannelMasks()
{
    ChannelMasks masks{};
    for (int c = 0; c < 3; ++c) {
        for (int third = 0; third < 3; ++third) {
            for (int pixel = 0; pixel < 16; ++pixel) {
                const int byte = 3 * pixel + c - 16 * third;
                masks.bytes[c][third][pixel] = int8_t(byte >= 0 && byte < 16 ? byte : -1);
            }
        }
    }
    return masks;
}

constexpr ChannelMasks kChannelMasks = MakeChannelMasks();

// Channel `c` of the 16 pixels in `thirds`, a byte each.
inline __m128i ChannelBytes(const __m128i thirds[3], int c)
{
    __m128i bytes = _mm_setzero_si128();
    for (int third = 0; third < 3; ++third) {
        const __m128i mask = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kChannelMasks.bytes[c][third]));
        bytes = _mm_or_si128(bytes, _mm_shuffle_epi8(thirds[third], mask));
    }
    return bytes;
}

// Two coefficients in each 32-bit lane, for pmaddwd: `first` in the low half.
inline __m256i Pair(int16_t first, int16_t second)
{
    return _mm256_set1_epi32(int32_t(uint32_t(uint16_t(first)) | uint32_t(uint16_t(second)) << 16));
}

// The 16 pixels' channels, a byte each and zero-extended to 16-bit lanes.
struct Channels16 {
    __m128i rBytes, gBytes, bBytes;
    __m256i r, g, b;
};

inline Channels16 LoadChannels16(const uint8_t* pixels)
{
    const __m128i thirds[3] = {_mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels)),
                               _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + 16)),
                               _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + 32))};
    Channels16 channels;
    channels.rBytes = ChannelBytes(thirds, 2);
    channels.gBytes = ChannelBytes(thirds, 1);
    channels.bBytes = ChannelBytes(thirds, 0);
    channels.r = _mm256_cvtepu8_epi16(channels.rBytes);
    channels.g = _mm256_cvtepu8_epi16(channels.gBytes);
    channels.b = _mm256_cvtepu8_epi16(channels.bBytes);
    return channels;
}

// The 16-bit taps of the three channels.
struct Taps16 {
    __m256i r, g, b;
};

// Each pixel pair's move of its Y' (DnxhdDsp.h), as eight 32-bit lanes:
// pmaddwd takes the second pixel's value less the first's.
inline __m256i PairMoves8(const ColourRow& move, const Channels16& pixels)
{
    const __m256i sum = _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(pixels.r, Pair(int16_t(-move.r), move.r)),
                                                          _mm256_madd_epi16(pixels.g, Pair(int16_t(-move.g), move.g))),
                                         _mm256_madd_epi16(pixels.b, Pair(int16_t(-move.b), move.b)));
    return _mm256_min_epi32(_mm256_max_epi32(sum, _mm256_set1_epi32(-kMaxPairMove)), _mm256_set1_epi32(kMaxPairMove));
}

// Y' of 16 pixels from their 16-bit channels and their pairs' moves, in
// pixel order.
inline __m256i Luma16(const ColourRow& row, const Channels16& pixels, __m256i moves)
{
    const __m256i redGreen = Pair(row.r, row.g);
    const __m256i blueOnly = Pair(row.b, 0);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i bias = _mm256_set1_epi32((int32_t(row.offset) << 13) + (1 << 14));
    // The first pixel of a pair moves down, the second up.
    const __m256i signs = _mm256_setr_epi32(-1, 1, -1, 1, -1, 1, -1, 1);
    // unpacklo: pixels 0-3 and 8-11 of the two 128-bit lanes, which pairs
    // 0-1 and 4-5 hold; unpackhi: 4-7, 12-15.
    const __m256i lowMoves = _mm256_sign_epi32(_mm256_unpacklo_epi32(moves, moves), signs);
    const __m256i highMoves = _mm256_sign_epi32(_mm256_unpackhi_epi32(moves, moves), signs);
    const __m256i low =
        _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(pixels.r, pixels.g), redGreen),
                                          _mm256_madd_epi16(_mm256_unpacklo_epi16(pixels.b, zero), blueOnly)),
                         _mm256_add_epi32(lowMoves, bias));
    const __m256i high =
        _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(pixels.r, pixels.g), redGreen),
                                          _mm256_madd_epi16(_mm256_unpackhi_epi16(pixels.b, zero), blueOnly)),
                         _mm256_add_epi32(highMoves, bias));
    return _mm256_packs_epi32(_mm256_slli_epi32(_mm256_srai_epi32(low, 15), 2),
                              _mm256_slli_epi32(_mm256_srai_epi32(high, 15), 2));
}

// Each pixel's tap of its pair's chroma (DnxhdDsp.h), 129 times its value
// less its outer neighbour's (a pair's first pixel's is the pixel before
// the pair, its second's the one after), less 2^14 so that it stays within
// 16 bits (the wrapping sums give it exactly): with chroma rows that sum to
// zero the constant leaves the chroma's sum as it is, and pmaddwd of the
// taps sums 128 (c.r R2 + ...) + c.r Rq + ... `before` and `after`: the
// pixels either side of the step.
inline __m256i ChromaTaps(__m128i bytes, __m256i pixels, int before, int after)
{
    // pshufb: each pixel's outer neighbour within the step, zero at the ends.
    const __m128i outerLanes = _mm_setr_epi8(-1, 2, 1, 4, 3, 6, 5, 8, 7, 10, 9, 12, 11, 14, 13, -1);
    const __m128i ends = _mm_insert_epi8(_mm_cvtsi32_si128(before), after, 15);
    const __m256i outer = _mm256_cvtepu8_epi16(_mm_or_si128(_mm_shuffle_epi8(bytes, outerLanes), ends));
    const __m256i scaled = _mm256_add_epi16(_mm256_slli_epi16(pixels, 7), pixels);
    return _mm256_sub_epi16(_mm256_sub_epi16(scaled, outer), _mm256_set1_epi16(1 << 14));
}

inline Taps16 ChromaTaps16(const Channels16& pixels, const uint8_t* before, const uint8_t* after)
{
    return {ChromaTaps(pixels.rBytes, pixels.r, before[2], after[2]),
            ChromaTaps(pixels.gBytes, pixels.g, before[1], after[1]),
            ChromaTaps(pixels.bBytes, pixels.b, before[0], after[0])};
}

inline __m256i Weighted8(const ColourRow& row, const Taps16& values)
{
    return _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(values.r, _mm256_set1_epi16(row.r)),
                                             _mm256_madd_epi16(values.g, _mm256_set1_epi16(row.g))),
                            _mm256_madd_epi16(values.b, _mm256_set1_epi16(row.b)));
}

// One chroma component of the eight pixel pairs, as eight 32-bit lanes.
inline __m256i PairChroma8(const ColourRow& row, const Taps16& taps)
{
    const __m256i sum = Weighted8(row, taps);
    const __m256i bias = _mm256_set1_epi32((int32_t(row.offset) << 21) + (1 << 22));
    return _mm256_slli_epi32(_mm256_srai_epi32(_mm256_add_epi32(sum, bias), 23), 2);
}

void BgrToYuv422Avx2(const uint8_t* bgr, int width, int paddedWidth, const ColourMatrix& matrix, int16_t* y,
                     int16_t* cb, int16_t* cr)
{
    if (!ChromaRowsSumToZero(matrix)) {
        BgrToYuv422Reference(bgr, width, paddedWidth, matrix, y, cb, cr);
        return;
    }
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const uint8_t* pixels = bgr + 3 * x;
        // The pixels either side of the step, the row's first and last beyond its ends.
        const uint8_t* before = bgr + 3 * std::max(x - 1, 0);
        const uint8_t* after = bgr + 3 * std::min(x + 16, width - 1);
        const Channels16 here = LoadChannels16(pixels);
        const Taps16 taps = ChromaTaps16(here, before, after);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(y + x),
                            Luma16(matrix.y, here, PairMoves8(matrix.pairMove, here)));
        // Per 128-bit lane: Cb of four pairs, Cr of the same four; then in order.
        const __m256i both = _mm256_permute4x64_epi64(
            _mm256_packs_epi32(PairChroma8(matrix.cb, taps), PairChroma8(matrix.cr, taps)), 0xD8);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(cb + x / 2), _mm256_castsi256_si128(both));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(cr + x / 2), _mm256_extracti128_si256(both, 1));
    }
    BgrToYuv422From(bgr, width, paddedWidth, x, matrix, y, cb, cr);
}

// ------------------------------------------------------------ DCT

struct Ops256 {
    using V = __m256i;
    static V Add16(V a, V b) { return _mm256_add_epi16(a, b); }
    static V Sub16(V a, V b) { return _mm256_sub_epi16(a, b); }
    static V UnpackLo16(V a, V b) { return _mm256_unpacklo_epi16(a, b); }
    static V UnpackHi16(V a, V b) { return _mm256_unpackhi_epi16(a, b); }
    static V UnpackLo32(V a, V b) { return _mm256_unpacklo_epi32(a, b); }
    static V UnpackHi32(V a, V b) { return _mm256_unpackhi_epi32(a, b); }
    static V UnpackLo64(V a, V b) { return _mm256_unpacklo_epi64(a, b); }
    static V UnpackHi64(V a, V b) { return _mm256_unpackhi_epi64(a, b); }
    static V Madd(V a, V b) { return _mm256_madd_epi16(a, b); }
    static V Add32(V a, V b) { return _mm256_add_epi32(a, b); }
    static V Sub32(V a, V b) { return _mm256_sub_epi32(a, b); }
    template <int kShift>
    static V RoundShift32(V a)
    {
        return _mm256_srai_epi32(_mm256_add_epi32(a, _mm256_set1_epi32(1 << (kShift - 1))), kShift);
    }
    static V Pack32(V a, V b) { return _mm256_packs_epi32(a, b); }
    static V Taps(int16_t a, int16_t b)
    {
        return _mm256_set1_epi32(int32_t(uint32_t(uint16_t(a)) | uint32_t(uint16_t(b)) << 16));
    }
};

// Row r of both blocks: the first's eight samples, then the second's.
inline __m256i LoadRows(const int16_t* first, const int16_t* second)
{
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(first))),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(second)), 1);
}

// ------------------------------------------------------------ quantisation

// Eight magnitudes (16-bit) to their levels (DnxhdDsp.h).
inline __m256i Levels8(__m128i magnitudes, const QuantTable& table, int p)
{
    const __m256 magnitude = _mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(magnitudes));
    __m256 estimate = _mm256_mul_ps(magnitude, _mm256_loadu_ps(table.scale + p));
    estimate = _mm256_add_ps(estimate, _mm256_loadu_ps(table.offset + p));
    estimate = _mm256_min_ps(_mm256_max_ps(estimate, _mm256_setzero_ps()), _mm256_set1_ps(1024.0f));
    const __m256 level = _mm256_round_ps(estimate, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    const __m256 twoStep = _mm256_loadu_ps(table.twoStep + p);
    const __m256 t = _mm256_add_ps(_mm256_mul_ps(level, twoStep), _mm256_loadu_ps(table.base + p));
    const __m256 sixtyFourth = _mm256_set1_ps(1.0f / 64);
    const __m256 nonzero = _mm256_cmp_ps(level, _mm256_setzero_ps(), _CMP_GT_OQ);
    const __m256 below = _mm256_and_ps(nonzero, _mm256_round_ps(_mm256_mul_ps(t, sixtyFourth), _MM_FROUND_TO_ZERO));
    const __m256 above = _mm256_round_ps(_mm256_mul_ps(_mm256_add_ps(t, twoStep), sixtyFourth), _MM_FROUND_TO_ZERO);
    const __m256 threshold =
        _mm256_blendv_ps(_mm256_mul_ps(_mm256_set1_ps(table.zeroThreshold), above),
                         _mm256_mul_ps(_mm256_set1_ps(2.0f), _mm256_add_ps(below, above)), nonzero);
    const __m256 up = _mm256_and_ps(_mm256_cmp_ps(magnitude, threshold, _CMP_GE_OQ),
                                    _mm256_cmp_ps(level, _mm256_set1_ps(1024.0f), _CMP_LT_OQ));
    return _mm256_cvttps_epi32(_mm256_add_ps(level, _mm256_and_ps(up, _mm256_set1_ps(1.0f))));
}

void QuantiseBlocksAvx2(const int16_t* coefficients, int blocks, const QuantTable& table, int16_t* levels,
                        uint64_t* masks)
{
    const __m256i zero = _mm256_setzero_si256();
    for (int b = 0; b < blocks; ++b) {
        const int16_t* in = coefficients + 64 * b;
        int16_t* out = levels + 64 * b;
        __m256i level[4];
        for (int group = 0; group < 4; ++group) {
            const int p = 16 * group;
            const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + p));
            const __m256i sign = _mm256_srai_epi16(c, 15);
            const __m256i magnitude = _mm256_abs_epi16(c);  // -32768 gives 0x8000, read unsigned
            const __m256i first = _mm256_load_si256(reinterpret_cast<const __m256i*>(table.firstNonzero + p));
            const __m256i nonzero = _mm256_cmpeq_epi16(_mm256_subs_epu16(first, magnitude), zero);
            if (_mm256_testz_si256(nonzero, nonzero)) {
                level[group] = zero;
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + p), zero);
                continue;
            }
            const __m256i low = Levels8(_mm256_castsi256_si128(magnitude), table, p);
            const __m256i high = Levels8(_mm256_extracti128_si256(magnitude, 1), table, p + 8);
            const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(low, high), 0xD8);
            level[group] = _mm256_sub_epi16(_mm256_xor_si256(packed, sign), sign);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + p), level[group]);
        }
        uint64_t zeros = 0;
        for (int half = 0; half < 2; ++half) {
            const __m256i bytes =
                _mm256_permute4x64_epi64(_mm256_packs_epi16(_mm256_cmpeq_epi16(level[2 * half], zero),
                                                            _mm256_cmpeq_epi16(level[2 * half + 1], zero)),
                                         0xD8);
            zeros |= uint64_t(uint32_t(_mm256_movemask_epi8(bytes))) << (32 * half);
        }
        masks[b] = ScanMaskOfRasterMask(~zeros & ~uint64_t(1));
    }
}

// ------------------------------------------------------------ magnitude counts

inline __m256i Bins8(__m256i v)
{
    const __m256i bits = _mm256_castps_si256(_mm256_cvtepi32_ps(v));
    const __m256i large = _mm256_min_epi32(_mm256_sub_epi32(_mm256_srli_epi32(bits, 20), _mm256_set1_epi32(1000)),
                                           _mm256_set1_epi32(kMagnitudeBins - 1));
    return _mm256_blendv_epi8(large, v, _mm256_cmpgt_epi32(_mm256_set1_epi32(64), v));
}

// The bins of 16 coefficients, 16-bit lanes in order.
inline __m256i Bins16(__m256i c, __m256i factor)
{
    const __m256i magnitude = _mm256_abs_epi16(c);
    const __m256i productLow = _mm256_mullo_epi16(magnitude, factor);
    const __m256i productHigh = _mm256_mulhi_epu16(magnitude, factor);
    const __m256i first = _mm256_srli_epi32(_mm256_unpacklo_epi16(productLow, productHigh), 10);
    const __m256i second = _mm256_srli_epi32(_mm256_unpackhi_epi16(productLow, productHigh), 10);
    return _mm256_packs_epi32(Bins8(first), Bins8(second));
}

// Most coefficients are zero, and most of the rest small: the zeros are
// counted by their mask, the others one by one.
void CountMagnitudesAvx2(const int16_t* coefficients, int blocks, const uint16_t factor[64], MagnitudeCounts* counts)
{
    __m256i factors[4];
    for (int k = 0; k < 4; ++k) factors[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(factor + 16 * k));
    alignas(32) uint8_t indices[64];
    // The AC positions of each part: 4, 8 .. 60 in part 0; 1, 5 .. 61 in part 1, and so on.
    uint32_t zeros[4] = {0, 0, 0, 0};
    for (int b = 0; b < blocks; ++b) {
        const int16_t* block = coefficients + 64 * b;
        uint64_t nonzero = 0;
        for (int half = 0; half < 2; ++half) {
            const auto bins16 = [&](int k) {
                return Bins16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 16 * k)), factors[k]);
            };
            const __m256i bytes =
                _mm256_permute4x64_epi64(_mm256_packus_epi16(bins16(2 * half), bins16(2 * half + 1)), 0xD8);
            _mm256_store_si256(reinterpret_cast<__m256i*>(indices + 32 * half), bytes);
            const uint32_t zeroMask = uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, _mm256_setzero_si256())));
            nonzero |= uint64_t(~zeroMask) << (32 * half);
        }
        nonzero &= ~uint64_t(1);  // the DC is not counted
        AddZerosOfBlock(nonzero, zeros);
        for (; nonzero; nonzero &= nonzero - 1) {
            const int p = __builtin_ctzll(nonzero);
            ++counts->part[p % 4][indices[p]];
        }
    }
    for (int part = 0; part < 4; ++part) counts->part[part][0] += zeros[part];
}

}  // namespace

// Each 128-bit lane a block: the first's rows in the low lane, the second's in the high.
void Fdct8x8PairAvx2(const int16_t* first, const int16_t* second, ptrdiff_t stride, int16_t* out)
{
    __m256i rows[8];
    for (int r = 0; r < 8; ++r) rows[r] = LoadRows(first + r * stride, second + r * stride);
    dct16::Transform<Ops256>::Blocks(rows);
    for (int v = 0; v < 8; ++v) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + v * 8), _mm256_castsi256_si128(rows[v]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 64 + v * 8), _mm256_extracti128_si256(rows[v], 1));
    }
}

const DnxhdDsp kDnxhdDspAvx2 = {"avx2",
                                BgrToYuv422Avx2,
                                Fdct8x8IntegerSse2,
                                Fdct8x8PairAvx2,
                                Fdct8x8TwoPairsOfPairs<Fdct8x8PairAvx2>,
                                QuantiseBlocksAvx2,
                                CountMagnitudesAvx2};
const DnxhdDsp kDnxhdDspAvx512 = {"avx512",           BgrToYuv422Avx512,     Fdct8x8IntegerSse2,
                                  Fdct8x8PairAvx2,    Fdct8x8TwoPairsAvx512, QuantiseBlocksAvx512,
                                  CountMagnitudesAvx2};

}  // namespace dnxhd
}  // namespace platform
