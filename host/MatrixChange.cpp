#include "host/MatrixChange.h"

#include <algorithm>
#include <cmath>

#include "host/ExactConversion.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace host {

namespace {

// A matrix by its luma weights of R' and B'.
struct LumaWeights {
    int matrix;
    double red, blue;
};

constexpr LumaWeights kWeights[] = {
    {AVCOL_SPC_BT709, 0.2126, 0.0722},   {AVCOL_SPC_BT470BG, 0.299, 0.114}, {AVCOL_SPC_SMPTE170M, 0.299, 0.114},
    {AVCOL_SPC_SMPTE240M, 0.212, 0.087}, {AVCOL_SPC_FCC, 0.30, 0.11},       {AVCOL_SPC_BT2020_NCL, 0.2627, 0.0593},
};

const LumaWeights* WeightsOf(int matrix)
{
    for (const LumaWeights& weights : kWeights)
        if (weights.matrix == matrix) return &weights;
    return nullptr;
}

// Normalised Y', Pb, Pr.
struct Normalised {
    double y, pb, pr;
};

Normalised Through(const LumaWeights& from, const LumaWeights& to, Normalised in)
{
    const double red = in.y + 2 * (1 - from.red) * in.pr;
    const double blue = in.y + 2 * (1 - from.blue) * in.pb;
    const double green = (in.y - from.red * red - from.blue * blue) / (1 - from.red - from.blue);
    const double y = to.red * red + (1 - to.red - to.blue) * green + to.blue * blue;
    return Normalised{y, (blue - y) / (2 * (1 - to.blue)), (red - y) / (2 * (1 - to.red))};
}

// Studio range: 219 codes of luma, 224 of chroma.
constexpr double kLumaCodes = 219;
constexpr double kChromaCodes = 224;

uint8_t Clip(long value)
{
    return uint8_t(std::clamp(value, 0L, 255L));
}

// Where chroma samples lie along one direction: with the first luma sample
// of their pair, between the two, or with the second.
enum Place { kWithFirst = 0, kBetween = 1, kWithSecond = 2 };

Place HorizontalPlace(int siting)
{
    return siting == AVCHROMA_LOC_CENTER || siting == AVCHROMA_LOC_TOP || siting == AVCHROMA_LOC_BOTTOM ? kBetween
                                                                                                        : kWithFirst;
}

Place VerticalPlace(int siting)
{
    switch (siting) {
        case AVCHROMA_LOC_TOPLEFT:
        case AVCHROMA_LOC_TOP:
            return kWithFirst;
        case AVCHROMA_LOC_BOTTOMLEFT:
        case AVCHROMA_LOC_BOTTOM:
            return kWithSecond;
        default:
            return kBetween;
    }
}

// The two chroma samples a luma sample's chroma is interpolated from, and
// their weights in quarters; the edge samples stand for those beyond.
struct Taps {
    int first, second;
    int firstWeight, secondWeight;
};

Taps TapsAt(int position, int shift, Place place, int count)
{
    if (shift == 0) return Taps{position, position, 4, 0};
    // The luma sample's place in quarters of a chroma sample.
    const int quarters = 2 * position - int(place);
    const int first = quarters >= 0 ? quarters / 4 : -((3 - quarters) / 4);
    const int fraction = quarters - 4 * first;
    return Taps{std::clamp(first, 0, count - 1), std::clamp(first + 1, 0, count - 1), 4 - fraction, fraction};
}

int ChromaCount(int size, int shift)
{
    return (size + (1 << shift) - 1) >> shift;
}

constexpr int kLowBits = 16;
constexpr int64_t kLowMask = (int64_t(1) << kLowBits) - 1;

}  // namespace

bool MatrixCoefficientsOf(int from, int to, MatrixCoefficients& coefficients)
{
    const LumaWeights* source = WeightsOf(from);
    const LumaWeights* target = WeightsOf(to);
    if (!source || !target) return false;
    const Normalised ofCb = Through(*source, *target, Normalised{0, 1, 0});
    const Normalised ofCr = Through(*source, *target, Normalised{0, 0, 1});
    coefficients.lumaCb = ofCb.y * kLumaCodes / kChromaCodes;
    coefficients.lumaCr = ofCr.y * kLumaCodes / kChromaCodes;
    coefficients.cbCb = ofCb.pb;
    coefficients.cbCr = ofCr.pb;
    coefficients.crCb = ofCb.pr;
    coefficients.crCr = ofCr.pr;
    return true;
}

uint8_t ReferenceLuma(const MatrixCoefficients& c, int y, double cb, double cr)
{
    const double value = y + c.lumaCb * cb + c.lumaCr * cr;
    return Clip(long(std::floor(value + 0.5)));
}

uint8_t ReferenceChroma(const MatrixCoefficients& c, int plane, int cb, int cr)
{
    const double value = plane == 1 ? 128 + c.cbCb * cb + c.cbCr * cr : 128 + c.crCb * cb + c.crCr * cr;
    return Clip(long(std::floor(value + 0.5)));
}

void ChangeMatrixReference(const MatrixCoefficients& c, const ChangeLayout& layout, const ChangePlanes& in,
                           const ChangeTargets& out)
{
    const int chromaWidth = ChromaCount(layout.width, layout.shiftX);
    const int chromaHeight = ChromaCount(layout.height, layout.shiftY);
    auto chroma = [&](int plane, int x, int y) { return int(in.data[plane][y * in.pitch[plane] + x]) - 128; };
    for (int y = 0; y < chromaHeight; ++y)
        for (int x = 0; x < chromaWidth; ++x)
            for (int plane = 1; plane <= 2; ++plane)
                out.data[plane][y * out.pitch[plane] + x] = ReferenceChroma(c, plane, chroma(1, x, y), chroma(2, x, y));
    const Place across = HorizontalPlace(layout.siting), down = VerticalPlace(layout.siting);
    for (int y = 0; y < layout.height; ++y) {
        const Taps rows = TapsAt(y, layout.shiftY, down, chromaHeight);
        for (int x = 0; x < layout.width; ++x) {
            const Taps columns = TapsAt(x, layout.shiftX, across, chromaWidth);
            // The chroma at the luma sample's place, linearly interpolated.
            double at[3] = {0, 0, 0};
            for (int plane = 1; plane <= 2; ++plane)
                at[plane] = (rows.firstWeight * (columns.firstWeight * chroma(plane, columns.first, rows.first) +
                                                 columns.secondWeight * chroma(plane, columns.second, rows.first)) +
                             rows.secondWeight * (columns.firstWeight * chroma(plane, columns.first, rows.second) +
                                                  columns.secondWeight * chroma(plane, columns.second, rows.second))) /
                            16.0;
            out.data[0][y * out.pitch[0] + x] = ReferenceLuma(c, in.data[0][y * in.pitch[0] + x], at[1], at[2]);
        }
    }
}

FixedCoefficients FixedCoefficientsOf(const MatrixCoefficients& c)
{
    FixedCoefficients f;
    f.lumaCb = std::llround(std::ldexp(c.lumaCb, 36));
    f.lumaCr = std::llround(std::ldexp(c.lumaCr, 36));
    f.cbCb = std::llround(std::ldexp(c.cbCb, 40));
    f.cbCr = std::llround(std::ldexp(c.cbCr, 40));
    f.crCb = std::llround(std::ldexp(c.crCb, 40));
    f.crCr = std::llround(std::ldexp(c.crCr, 40));
    return f;
}

int FixedLumaOffset(const FixedCoefficients& f, int cbSixteenths, int crSixteenths)
{
    return int((f.lumaCb * cbSixteenths + f.lumaCr * crSixteenths + (int64_t(1) << 39)) >> 40);
}

uint8_t FixedChroma(const FixedCoefficients& f, int plane, int cb, int cr)
{
    const int64_t sum = plane == 1 ? f.cbCb * cb + f.cbCr * cr : f.crCb * cb + f.crCr * cr;
    return Clip(long(128 + ((sum + (int64_t(1) << 39)) >> 40)));
}

bool MatrixChange::prepare(const MatrixCoefficients& c)
{
    // A luma sample's chroma term, summed in sixteenths of its high part,
    // stays within 32 bits while the two coefficients' sizes add up to
    // less than 0.9; the chroma's own stay within 64.
    if (!(std::fabs(c.lumaCb) + std::fabs(c.lumaCr) < 0.9)) return false;
    if (!(std::fabs(c.cbCb) + std::fabs(c.cbCr) < 64 && std::fabs(c.crCb) + std::fabs(c.crCr) < 64)) return false;
    fixed_ = FixedCoefficientsOf(c);
    // The luma term's coefficients as 2^16 times a high part and a low
    // part of 16 bits, so that each part of a term fits 32 bits.
    cbHigh_ = int32_t(fixed_.lumaCb >> kLowBits);
    cbLow_ = int32_t(fixed_.lumaCb & kLowMask);
    crHigh_ = int32_t(fixed_.lumaCr >> kLowBits);
    crLow_ = int32_t(fixed_.lumaCr & kLowMask);
    // The new chroma of every pair, the low byte Cb and the high Cr.
    chroma_.resize(1 << 16);
    for (int cb = 0; cb < 256; ++cb)
        for (int cr = 0; cr < 256; ++cr)
            chroma_[size_t(cb << 8 | cr)] =
                uint16_t(FixedChroma(fixed_, 1, cb - 128, cr - 128) | FixedChroma(fixed_, 2, cb - 128, cr - 128) << 8);
    return true;
}

// The new chroma of one chroma row (when `write`), and its luma term for
// the rows of luma that read it: lumaCb * Cb + lumaCr * Cr in 2^-36 of a
// code, as 2^16 times a high part plus a low part, so that sixteen of each
// add up in 32 bits.
void MatrixChange::chromaRow(const ChangePlanes& in, const ChangeTargets& out, int row, bool write,
                             ChangeRows& rows) const
{
    const uint8_t* __restrict cbIn = in.data[1] + row * in.pitch[1];
    const uint8_t* __restrict crIn = in.data[2] + row * in.pitch[2];
    const int width = rows.chromaWidth;
    if (write) {
        uint8_t* __restrict cbOut = out.data[1] + row * out.pitch[1];
        uint8_t* __restrict crOut = out.data[2] + row * out.pitch[2];
        const uint16_t* __restrict chroma = chroma_.data();
        for (int x = 0; x < width; ++x) {
            const uint16_t pair = chroma[cbIn[x] << 8 | crIn[x]];
            cbOut[x] = uint8_t(pair);
            crOut[x] = uint8_t(pair >> 8);
        }
    }
    int32_t* __restrict high = rows.high[row & 3].data();
    int32_t* __restrict low = rows.low[row & 3].data();
    const int32_t cbHigh = cbHigh_, cbLow = cbLow_, crHigh = crHigh_, crLow = crLow_;
    for (int x = 0; x < width; ++x) {
        const int32_t cb = int32_t(cbIn[x]) - 128, cr = int32_t(crIn[x]) - 128;
        high[x] = cbHigh * cb + crHigh * cr;
        low[x] = cbLow * cb + crLow * cr;
    }
}

namespace {

// The change a luma sample's chroma term in sixteenths makes, given as
// high and low parts: (high * 2^16 + low) / 2^40 rounded to nearest, the
// low part's carry taken first (floor division splits exactly).
inline int32_t OffsetOf(int32_t high, int32_t low)
{
    return (high + (low >> kLowBits) + (1 << 23)) >> 24;
}

// Two rows' terms weighted down the picture into `sum` from index 1.
template <int First, int Second>
void SumDown(const int32_t* __restrict first, const int32_t* __restrict second, int32_t* __restrict sum, int count)
{
    for (int x = 0; x < count; ++x) sum[x + 1] = First * first[x] + Second * second[x];
}

void SumDown(const Taps& rows, const int32_t* first, const int32_t* second, int32_t* sum, int count)
{
    switch (rows.firstWeight) {
        case 4:
            return SumDown<4, 0>(first, second, sum, count);
        case 3:
            return SumDown<3, 1>(first, second, sum, count);
        case 2:
            return SumDown<2, 2>(first, second, sum, count);
        default:
            return SumDown<1, 3>(first, second, sum, count);
    }
}

// A row's luma changes, from the terms summed down (with a sample of
// margin each side) weighted across as its chroma lies: with chroma of
// half width, those of the even samples and then those of the odd.
void OffsetsAcross(const int32_t* __restrict high, const int32_t* __restrict low, int16_t* __restrict offsets,
                   int width, int shift, Place place)
{
    if (shift == 0) {
        for (int x = 0; x < width; ++x) offsets[x] = int16_t(OffsetOf(4 * high[x + 1], 4 * low[x + 1]));
        return;
    }
    const int pairs = (width + 1) / 2;
    int16_t* __restrict even = offsets;
    int16_t* __restrict odd = offsets + pairs;
    if (place == kWithFirst) {
        for (int i = 0; i < pairs; ++i) even[i] = int16_t(OffsetOf(4 * high[i + 1], 4 * low[i + 1]));
        for (int i = 0; i < pairs; ++i)
            odd[i] = int16_t(OffsetOf(2 * (high[i + 1] + high[i + 2]), 2 * (low[i + 1] + low[i + 2])));
        return;
    }
    for (int i = 0; i < pairs; ++i) even[i] = int16_t(OffsetOf(high[i] + 3 * high[i + 1], low[i] + 3 * low[i + 1]));
    for (int i = 0; i < pairs; ++i)
        odd[i] = int16_t(OffsetOf(3 * high[i + 1] + high[i + 2], 3 * low[i + 1] + low[i + 2]));
}

inline uint8_t Clip8(int value)
{
    return uint8_t(value < 0 ? 0 : value > 255 ? 255 : value);
}

void AddOffsets(const uint8_t* __restrict in, const int16_t* __restrict offsets, uint8_t* __restrict out, int width,
                int shift)
{
    if (shift == 0) {
        for (int x = 0; x < width; ++x) out[x] = Clip8(in[x] + offsets[x]);
        return;
    }
    const int pairs = width / 2;
    const int16_t* __restrict even = offsets;
    const int16_t* __restrict odd = offsets + (width + 1) / 2;
    for (int i = 0; i < pairs; ++i) {
        out[2 * i] = Clip8(in[2 * i] + even[i]);
        out[2 * i + 1] = Clip8(in[2 * i + 1] + odd[i]);
    }
    if (width & 1) out[width - 1] = Clip8(in[width - 1] + even[pairs]);
}

}  // namespace

void MatrixChange::lumaRow(const ChangeLayout& layout, const ChangePlanes& in, const ChangeTargets& out, int row,
                           ChangeRows& rows) const
{
    const int chromaHeight = ChromaCount(layout.height, layout.shiftY);
    const int width = rows.chromaWidth;
    const Taps taps = TapsAt(row, layout.shiftY, VerticalPlace(layout.siting), chromaHeight);
    int32_t* high = rows.sumHigh.data();
    int32_t* low = rows.sumLow.data();
    SumDown(taps, rows.high[taps.first & 3].data(), rows.high[taps.second & 3].data(), high, width);
    SumDown(taps, rows.low[taps.first & 3].data(), rows.low[taps.second & 3].data(), low, width);
    high[0] = high[1];
    low[0] = low[1];
    high[width + 1] = high[width];
    low[width + 1] = low[width];
    OffsetsAcross(high, low, rows.offsets.data(), layout.width, layout.shiftX, HorizontalPlace(layout.siting));
    AddOffsets(in.data[0] + row * in.pitch[0], rows.offsets.data(), out.data[0] + row * out.pitch[0], layout.width,
               layout.shiftX);
}

void MatrixChange::convert(const ChangeLayout& layout, const ChangePlanes& in, const ChangeTargets& out)
{
    convertRows(layout, in, out, 0, layout.height, rows_);
}

void MatrixChange::convertRows(const ChangeLayout& layout, const ChangePlanes& in, const ChangeTargets& out, int first,
                               int end, ChangeRows& rows) const
{
    rows.chromaWidth = ChromaCount(layout.width, layout.shiftX);
    const int chromaHeight = ChromaCount(layout.height, layout.shiftY);
    for (int k = 0; k < 4; ++k) {
        rows.high[k].resize(size_t(rows.chromaWidth));
        rows.low[k].resize(size_t(rows.chromaWidth));
    }
    rows.sumHigh.resize(size_t(rows.chromaWidth) + 2);
    rows.sumLow.resize(size_t(rows.chromaWidth) + 2);
    // A pair's room for an odd row's last luma sample.
    rows.offsets.resize(size_t(layout.width) + 1);
    // The chroma rows of these luma rows: those the rows above do not
    // write, up to the last.
    const int step = 1 << layout.shiftY;
    const int ownFirst = (first + step - 1) >> layout.shiftY;
    const int ownEnd = end >= layout.height ? chromaHeight : (end + step - 1) >> layout.shiftY;
    const Place down = VerticalPlace(layout.siting);
    int made = TapsAt(first, layout.shiftY, down, chromaHeight).first;  // the next chroma row to read
    auto make = [&](int row) { chromaRow(in, out, row, row >= ownFirst && row < ownEnd, rows); };
    for (int row = first; row < end; ++row) {
        const Taps taps = TapsAt(row, layout.shiftY, down, chromaHeight);
        while (made <= taps.second) make(made++);
        lumaRow(layout, in, out, row, rows);
    }
    while (made < ownEnd) make(made++);
}

bool ChangesMatrixOnly(const PlanarShape& from, const PlanarShape& to)
{
    const bool bytes =
        from.format == AV_PIX_FMT_YUV420P || from.format == AV_PIX_FMT_YUV422P || from.format == AV_PIX_FMT_YUV444P;
    auto siting = [](const PlanarShape& shape) {
        if (shape.format == AV_PIX_FMT_YUV444P) return 0;
        return shape.chromaLocation >= AVCHROMA_LOC_LEFT && shape.chromaLocation <= AVCHROMA_LOC_BOTTOM
                   ? shape.chromaLocation
                   : int(AVCHROMA_LOC_LEFT);
    };
    MatrixCoefficients unused;
    return bytes && from.format == to.format && from.width == to.width && from.height == to.height && !from.fullRange &&
           !to.fullRange && siting(from) == siting(to) && MatrixCoefficientsOf(from.matrix, to.matrix, unused);
}

}  // namespace host
