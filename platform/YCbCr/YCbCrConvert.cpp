#include "platform/YCbCr/YCbCrConvert.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/YCbCr/YCbCrRows.h"

namespace platform {
namespace ycbcr {

const int16_t kQuarterTaps[4][4] = {
    {0, 128, 0, 0},
    {-9, 111, 29, -3},
    {-8, 72, 72, -8},
    {-3, 29, 111, -9},
};

const int16_t kHalvingTaps[7] = {-4, 0, 36, 64, 36, 0, -4};

namespace {

// A target chroma index i lies at the source position (step i + offset) / 4
// in samples: n = floor of it and t4, its quarters past n.
struct Axis {
    int step;
    int offset;
    void position(int i, int* n, int* t4) const
    {
        const int p4 = step * i + offset;
        *n = p4 >= 0 ? p4 / 4 : -((3 - p4) / 4);
        *t4 = p4 - 4 * *n;
    }
};

// Each thread's rows of filtered chroma and of luma, for the paths that
// keep them in 32 bits before the map.
struct Rows {
    std::vector<int32_t> columns, cb, cr, luma;
    // The map's differences from the source's offsets: chroma at the
    // target's chroma samples, then at each luma sample, and luma at each
    // chroma sample.
    std::vector<double> chromaB, chromaR, atLumaB, atLumaR, lumaAtChroma;
    std::vector<double> zeros;  // never written: the differences a plane's own map leaves out
};

Rows& ThreadRows()
{
    thread_local Rows rows;
    return rows;
}

inline int Clamp(int value, int low, int high)
{
    return std::min(std::max(value, low), high);
}

// The fast path's map (YCbCrRows.h) of filtered 32-bit values. Filtered
// chroma holds at most 16 + 14 bits, so the rounding stays in 32 bits.
void MapByShift(const int32_t* values, int count, int shift, int maximum, bool evenHalves, uint16_t* out)
{
    if (shift <= 0) {
        for (int i = 0; i < count; ++i) out[i] = uint16_t(std::min(std::max(values[i] * (1 << -shift), 0), maximum));
        return;
    }
    const int32_t half = int32_t(1) << (shift - 1);
    for (int i = 0; i < count; ++i) {
        const int32_t v = values[i];
        const int32_t shifted = evenHalves ? (v + half - 1 + ((v >> shift) & 1)) >> shift : (v + half) >> shift;
        out[i] = uint16_t(std::min(std::max(shifted, 0), maximum));
    }
}

const uint8_t* RowOf(const SourcePlanes& planes, int plane, int row)
{
    return planes.plane[plane] + ptrdiff_t(row) * planes.pitch[plane];
}

// Where the source's chroma lies, one axis at a time (see the header).
Axis VerticalAxis(Siting siting)
{
    switch (VerticalSitingOf(siting)) {
        case VerticalSiting::Top:
            return {2, 0};
        case VerticalSiting::Bottom:
            return {2, -2};
        default:
            return {2, -1};
    }
}

// A row of samples of type T (bytes, or little-endian 16-bit words, read
// byte by byte so that no alignment is assumed).
template <typename T>
inline int32_t SampleOf(const uint8_t* row, int x)
{
    if (sizeof(T) == 1) return row[x];
    return int32_t(row[2 * x]) | int32_t(row[2 * x + 1]) << 8;
}

template <typename T>
void FilterColumns(const uint8_t* const rows[4], const int16_t taps[4], int count, int32_t* out)
{
    const int32_t t0 = taps[0], t1 = taps[1], t2 = taps[2], t3 = taps[3];
    for (int x = 0; x < count; ++x)
        out[x] = t0 * SampleOf<T>(rows[0], x) + t1 * SampleOf<T>(rows[1], x) + t2 * SampleOf<T>(rows[2], x) +
                 t3 * SampleOf<T>(rows[3], x);
}

// 4:4:4 to 4:2:2 away from the edges: the seven columns from `at`.
inline int32_t HalvingSum(const int32_t* at)
{
    int32_t sum = 0;
    for (int j = 0; j < 7; ++j) sum += kHalvingTaps[j] * at[j];
    return sum;
}

template <typename T>
void CopyColumns(const uint8_t* row, int count, int32_t* out)
{
    for (int x = 0; x < count; ++x) out[x] = SampleOf<T>(row, x);
}

}  // namespace

RowConverter::RowConverter(const PlanesForm& source, int width, int height, const TargetForm& target)
    : source_(source), target_(target), width_(width), height_(height)
{
    const PlaneSize chroma = PlaneSizeOf(source.chroma, 1, width, height);
    sourceChromaWidth_ = chroma.width;
    sourceChromaHeight_ = chroma.height;
    targetChromaWidth_ = target.fullChroma ? width : (width + 1) / 2;
    vertical_ = source.chroma == Chroma::Sub420;
    const bool sourceFull = source.chroma == Chroma::Full444;
    if (target.fullChroma)
        horizontal_ = sourceFull ? 0 : 4;
    else if (sourceFull)
        horizontal_ = 7;
    else
        horizontal_ = CositedHorizontally(source.siting) ? 0 : 4;
    chromaFraction_ = (vertical_ ? 7 : 0) + (horizontal_ ? 7 : 0);

    double sourceKr = 0, sourceKb = 0, targetKr = 0, targetKb = 0;
    convertsMatrix_ = LumaWeightsOf(source.matrix, &sourceKr, &sourceKb) &&
                      LumaWeightsOf(target.matrix, &targetKr, &targetKb) &&
                      (sourceKr != targetKr || sourceKb != targetKb);
    shiftMap_ = !source.fullRange && !convertsMatrix_;
    evenHalves_ = target.bits == 8;
    for (int i = 0; i < 3; ++i) matrix_[i][i] = 1;
    if (convertsMatrix_) matrixOfWeights(sourceKr, sourceKb, targetKr, targetKb);
    gainsOfMap();
}

void RowConverter::matrixOfWeights(double sourceKr, double sourceKb, double targetKr, double targetKb)
{
    // The target's (E'Y, Pb, Pr) of each source basis vector, through R'G'B'.
    const double sourceKg = 1 - sourceKr - sourceKb, targetKg = 1 - targetKr - targetKb;
    for (int j = 0; j < 3; ++j) {
        const double ey = j == 0, pb = j == 1, pr = j == 2;
        const double r = ey + 2 * (1 - sourceKr) * pr;
        const double b = ey + 2 * (1 - sourceKb) * pb;
        const double g = (ey - sourceKr * r - sourceKb * b) / sourceKg;
        const double ty = targetKr * r + targetKg * g + targetKb * b;
        matrix_[0][j] = ty;
        matrix_[1][j] = (b - ty) / (2 * (1 - targetKb));
        matrix_[2][j] = (r - ty) / (2 * (1 - targetKr));
    }
}

// The map's factors: each target code is its offset plus the source
// differences times gain = target scale * matrix entry / source scale, in
// that order, which mapSample and the rows' kernels both apply.
void RowConverter::gainsOfMap()
{
    const double m = std::ldexp(1.0, source_.bits - 8), big = std::ldexp(1.0, target_.bits - 8);
    const double full = std::ldexp(1.0, source_.bits) - 1;
    const double lumaScale = source_.fullRange ? full : 219 * m;
    const double chromaScale = source_.fullRange ? full : 224 * m;
    const double scale[3] = {lumaScale, chromaScale, chromaScale};
    const double targetScale[3] = {219 * big, 224 * big, 224 * big};
    for (int i = 0; i < 3; ++i) {
        codeOffset_[i] = (i == 0 ? 16 : 128) * big;
        for (int j = 0; j < 3; ++j) gain_[i][j] = matrix_[i][j] != 0 ? targetScale[i] * matrix_[i][j] / scale[j] : 0;
    }
    lumaOffset_ = source_.fullRange ? 0 : 16 * m;
    chromaOffset_ = source_.fullRange ? std::ldexp(1.0, source_.bits - 1) : 128 * m;
}

int RowConverter::sourceSample(const SourcePlanes& planes, int plane, int x, int row) const
{
    const uint8_t* at = RowOf(planes, plane, row);
    if (BytesPerSample(source_) == 1) return at[x];
    return int(at[2 * x]) | int(at[2 * x + 1]) << 8;
}

// Row `row` of a chroma plane at the target's layout, with chromaFraction_
// fraction bits.
void RowConverter::filteredChroma(const SourcePlanes& planes, int plane, int row, int32_t* out) const
{
    std::vector<int32_t>& columns = ThreadRows().columns;
    columns.resize(size_t(sourceChromaWidth_));
    const bool words = BytesPerSample(source_) == 2;
    if (vertical_) {
        int n = 0, t4 = 0;
        Axis{VerticalAxis(source_.siting)}.position(row, &n, &t4);
        const uint8_t* rows[4];
        for (int k = 0; k < 4; ++k) rows[k] = RowOf(planes, plane, Clamp(n - 1 + k, 0, sourceChromaHeight_ - 1));
        if (words)
            FilterColumns<uint16_t>(rows, kQuarterTaps[t4], sourceChromaWidth_, columns.data());
        else
            FilterColumns<uint8_t>(rows, kQuarterTaps[t4], sourceChromaWidth_, columns.data());
    } else if (words) {
        CopyColumns<uint16_t>(RowOf(planes, plane, row), sourceChromaWidth_, columns.data());
    } else {
        CopyColumns<uint8_t>(RowOf(planes, plane, row), sourceChromaWidth_, columns.data());
    }
    const int last = sourceChromaWidth_ - 1;
    const int32_t* column = columns.data();
    if (horizontal_ == 0) {
        std::copy(columns.begin(), columns.end(), out);
    } else if (horizontal_ == 7) {
        for (int k = 0; k < targetChromaWidth_; ++k) {
            if (2 * k - 3 >= 0 && 2 * k + 3 <= last) {
                out[k] = HalvingSum(column + 2 * k - 3);
                continue;
            }
            int32_t sum = 0;
            for (int j = 0; j < 7; ++j) sum += kHalvingTaps[j] * column[Clamp(2 * k - 3 + j, 0, last)];
            out[k] = sum;
        }
    } else {
        const bool cosited = CositedHorizontally(source_.siting);
        const Axis axis = target_.fullChroma ? Axis{2, cosited ? 0 : -1} : Axis{4, -1};
        for (int k = 0; k < targetChromaWidth_; ++k) {
            int n = 0, t4 = 0;
            axis.position(k, &n, &t4);
            const int16_t* taps = kQuarterTaps[t4];
            if (n - 1 >= 0 && n + 2 <= last) {
                out[k] =
                    taps[0] * column[n - 1] + taps[1] * column[n] + taps[2] * column[n + 1] + taps[3] * column[n + 2];
                continue;
            }
            int32_t sum = 0;
            for (int j = 0; j < 4; ++j) sum += taps[j] * column[Clamp(n - 1 + j, 0, last)];
            out[k] = sum;
        }
    }
}

void RowConverter::lumaRow(const SourcePlanes& planes, int row, int32_t* out) const
{
    if (BytesPerSample(source_) == 2)
        CopyColumns<uint16_t>(RowOf(planes, 0, row), width_, out);
    else
        CopyColumns<uint8_t>(RowOf(planes, 0, row), width_, out);
}

// The target's codes of one sample's (E'Y, Pb, Pr) in source codes less
// their offsets, (dy, dcb, dcr): each target code is its offset plus the
// source differences times their gains, so that a gain that is a power of
// two (studio range, one matrix) gives every code exactly.
void RowConverter::mapSample(double dy, double dcb, double dcr, double* y, double* cb, double* cr) const
{
    const double in[3] = {dy, dcb, dcr};
    double out[3];
    for (int i = 0; i < 3; ++i) {
        out[i] = codeOffset_[i];
        for (int j = 0; j < 3; ++j)
            if (matrix_[i][j] != 0) out[i] += gain_[i][j] * in[j];
    }
    *y = out[0];
    *cb = out[1];
    *cr = out[2];
}

uint16_t RowConverter::targetCode(double value) const
{
    const double top = std::ldexp(1.0, target_.bits) - 1;
    double code = std::floor(value + 0.5);
    if (evenHalves_ && code - value == 0.5 && std::fmod(code, 2.0) != 0) code -= 1;
    return uint16_t(std::min(std::max(code, 0.0), top));
}

// mapSample and targetCode of every sample of a row, with the factors made
// once: the sums add the same products in the same order (a factor of 0
// adds nothing), so every code is the reference's.
void RowConverter::mapRows(const int32_t* luma, const int32_t* cbIn, const int32_t* crIn, uint16_t* y, uint16_t* cb,
                           uint16_t* cr) const
{
    const int top = (1 << target_.bits) - 1;
    const double fraction = std::ldexp(1.0, -chromaFraction_);
    const int chroma = targetChromaWidth_, width = width_;
    const MapCodesKernel mapCodes = SelectedRowKernels().mapCodes;
    Rows& rows = ThreadRows();
    for (std::vector<double>* row :
         {&rows.chromaB, &rows.chromaR, &rows.atLumaB, &rows.atLumaR, &rows.lumaAtChroma, &rows.zeros})
        if (row->size() < size_t(width)) row->resize(size_t(width));
    double* chromaB = rows.chromaB.data();
    double* chromaR = rows.chromaR.data();
    double* lumaAtChroma = rows.lumaAtChroma.data();
    double* atLumaB = rows.atLumaB.data();
    double* atLumaR = rows.atLumaR.data();
    for (int k = 0; k < chroma; ++k) {
        chromaB[k] = cbIn[k] * fraction - chromaOffset_;
        chromaR[k] = crIn[k] * fraction - chromaOffset_;
    }
    if (!convertsMatrix_) {
        // Each plane from itself alone.
        const double* zero = rows.zeros.data();
        for (int x = 0; x < width; ++x) atLumaB[x] = luma[x] - lumaOffset_;
        mapCodes(codeOffset_[0], gain_[0], atLumaB, zero, zero, width, top, evenHalves_, y);
        mapCodes(codeOffset_[1], gain_[1], zero, chromaB, zero, chroma, top, evenHalves_, cb);
        mapCodes(codeOffset_[2], gain_[2], zero, zero, chromaR, chroma, top, evenHalves_, cr);
        return;
    }
    if (target_.fullChroma) {
        for (int x = 0; x < width; ++x) lumaAtChroma[x] = luma[x] - lumaOffset_;
        mapCodes(codeOffset_[0], gain_[0], lumaAtChroma, chromaB, chromaR, width, top, evenHalves_, y);
    } else {
        // Odd luma samples take their chroma halfway between two samples;
        // the last pair's second sample has only its own.
        for (int k = 0; k + 1 < chroma; ++k) {
            atLumaB[2 * k] = chromaB[k];
            atLumaR[2 * k] = chromaR[k];
            atLumaB[2 * k + 1] = (chromaB[k] + chromaB[k + 1]) / 2;
            atLumaR[2 * k + 1] = (chromaR[k] + chromaR[k + 1]) / 2;
        }
        const int lastPair = chroma - 1;
        atLumaB[2 * lastPair] = chromaB[lastPair];
        atLumaR[2 * lastPair] = chromaR[lastPair];
        if (2 * lastPair + 1 < width) {
            atLumaB[2 * lastPair + 1] = (chromaB[lastPair] + chromaB[lastPair]) / 2;
            atLumaR[2 * lastPair + 1] = (chromaR[lastPair] + chromaR[lastPair]) / 2;
        }
        double* lumaDiff = lumaAtChroma;  // the luma's own differences until its map is made
        for (int x = 0; x < width; ++x) lumaDiff[x] = luma[x] - lumaOffset_;
        mapCodes(codeOffset_[0], gain_[0], lumaDiff, atLumaB, atLumaR, width, top, evenHalves_, y);
        // Chroma takes the luma [1, 2, 1] / 4 around its sample (the sums
        // are whole numbers, exact in 32 bits as in doubles).
        auto around = [&](int x) {
            return (luma[std::max(x - 1, 0)] + 2.0 * luma[x] + luma[std::min(x + 1, width - 1)]) / 4 - lumaOffset_;
        };
        lumaAtChroma[0] = around(0);
        int k = 1;
        for (; 2 * k + 1 < width; ++k)
            lumaAtChroma[k] = double(luma[2 * k - 1] + 2 * luma[2 * k] + luma[2 * k + 1]) / 4 - lumaOffset_;
        for (; k < chroma; ++k) lumaAtChroma[k] = around(2 * k);
    }
    mapCodes(codeOffset_[1], gain_[1], lumaAtChroma, chromaB, chromaR, chroma, top, evenHalves_, cb);
    mapCodes(codeOffset_[2], gain_[2], lumaAtChroma, chromaB, chromaR, chroma, top, evenHalves_, cr);
}

void RowConverter::convertRow(const SourcePlanes& planes, int row, uint16_t* y, uint16_t* cb, uint16_t* cr) const
{
    const int maximum = (1 << target_.bits) - 1;
    const int depthShift = source_.bits - target_.bits;
    if (shiftMap_ && horizontal_ == 0) {
        const RowKernels& kernels = SelectedRowKernels();
        const bool words = BytesPerSample(source_) == 2;
        const ShiftRowKernel shift = words ? kernels.shiftWords : kernels.shiftBytes;
        shift(RowOf(planes, 0, row), width_, depthShift, maximum, evenHalves_, y);
        if (!vertical_) {
            shift(RowOf(planes, 1, row), targetChromaWidth_, depthShift, maximum, evenHalves_, cb);
            shift(RowOf(planes, 2, row), targetChromaWidth_, depthShift, maximum, evenHalves_, cr);
            return;
        }
        int n = 0, t4 = 0;
        Axis{VerticalAxis(source_.siting)}.position(row, &n, &t4);
        const FilterRowsKernel filter = words ? kernels.filterWords : kernels.filterBytes;
        for (int plane = 1; plane < 3; ++plane) {
            const uint8_t* rows[4];
            for (int k = 0; k < 4; ++k) rows[k] = RowOf(planes, plane, Clamp(n - 1 + k, 0, sourceChromaHeight_ - 1));
            filter(rows, kQuarterTaps[t4], targetChromaWidth_, 7 + depthShift, maximum, evenHalves_,
                   plane == 1 ? cb : cr);
        }
        return;
    }
    Rows& rows = ThreadRows();
    rows.cb.resize(size_t(targetChromaWidth_));
    rows.cr.resize(size_t(targetChromaWidth_));
    filteredChroma(planes, 1, row, rows.cb.data());
    filteredChroma(planes, 2, row, rows.cr.data());
    if (shiftMap_) {
        const RowKernels& kernels = SelectedRowKernels();
        (BytesPerSample(source_) == 2 ? kernels.shiftWords : kernels.shiftBytes)(RowOf(planes, 0, row), width_,
                                                                                 depthShift, maximum, evenHalves_, y);
        MapByShift(rows.cb.data(), targetChromaWidth_, chromaFraction_ + depthShift, maximum, evenHalves_, cb);
        MapByShift(rows.cr.data(), targetChromaWidth_, chromaFraction_ + depthShift, maximum, evenHalves_, cr);
        return;
    }
    rows.luma.resize(size_t(width_));
    lumaRow(planes, row, rows.luma.data());
    mapRows(rows.luma.data(), rows.cb.data(), rows.cr.data(), y, cb, cr);
}

// Sample by sample: each target chroma sample as the weighted sum of the
// source samples its two filters reach, then every sample mapped.
void RowConverter::convertRowReference(const SourcePlanes& planes, int row, uint16_t* y, uint16_t* cb,
                                       uint16_t* cr) const
{
    struct Weights {
        int index[7];
        double weight[7];
        int count;
    };
    auto quarter = [](int n, int t4, int last) {
        Weights w{};
        w.count = 4;
        for (int k = 0; k < 4; ++k) {
            w.index[k] = Clamp(n - 1 + k, 0, last);
            w.weight[k] = kQuarterTaps[t4][k] / 128.0;
        }
        return w;
    };
    Weights vertical{{row}, {1.0}, 1};
    if (vertical_) {
        int n = 0, t4 = 0;
        Axis{VerticalAxis(source_.siting)}.position(row, &n, &t4);
        vertical = quarter(n, t4, sourceChromaHeight_ - 1);
    }
    auto horizontal = [&](int k) {
        const int last = sourceChromaWidth_ - 1;
        if (horizontal_ == 0) return Weights{{k}, {1.0}, 1};
        if (horizontal_ == 7) {
            Weights w{};
            w.count = 7;
            for (int j = 0; j < 7; ++j) {
                w.index[j] = Clamp(2 * k - 3 + j, 0, last);
                w.weight[j] = kHalvingTaps[j] / 128.0;
            }
            return w;
        }
        const bool cosited = CositedHorizontally(source_.siting);
        const Axis axis = target_.fullChroma ? Axis{2, cosited ? 0 : -1} : Axis{4, -1};
        int n = 0, t4 = 0;
        axis.position(k, &n, &t4);
        return quarter(n, t4, last);
    };
    auto chroma = [&](int plane, int k) {
        const Weights across = horizontal(k);
        double value = 0;
        for (int j = 0; j < across.count; ++j)
            for (int i = 0; i < vertical.count; ++i)
                value += across.weight[j] * vertical.weight[i] *
                         sourceSample(planes, plane, across.index[j], vertical.index[i]);
        return value;
    };
    const double lumaOffset = lumaOffset_, chromaOffset = chromaOffset_;
    const int last = targetChromaWidth_ - 1;
    auto luma = [&](int x) { return double(sourceSample(planes, 0, x, row)); };
    double outY = 0, outCb = 0, outCr = 0;
    for (int x = 0; x < width_; ++x) {
        double dcb = 0, dcr = 0;
        if (convertsMatrix_) {
            const int k = target_.fullChroma ? x : x / 2;
            const bool between = !target_.fullChroma && x % 2 == 1;
            dcb = between ? (chroma(1, k) - chromaOffset + chroma(1, std::min(k + 1, last)) - chromaOffset) / 2
                          : chroma(1, k) - chromaOffset;
            dcr = between ? (chroma(2, k) - chromaOffset + chroma(2, std::min(k + 1, last)) - chromaOffset) / 2
                          : chroma(2, k) - chromaOffset;
        }
        mapSample(luma(x) - lumaOffset, dcb, dcr, &outY, &outCb, &outCr);
        y[x] = targetCode(outY);
    }
    for (int k = 0; k <= last; ++k) {
        double dy = 0;
        if (convertsMatrix_) {
            if (target_.fullChroma) {
                dy = luma(k) - lumaOffset;
            } else {
                const int x = 2 * k;
                dy = (luma(std::max(x - 1, 0)) + 2.0 * luma(x) + luma(std::min(x + 1, width_ - 1))) / 4 - lumaOffset;
            }
        }
        mapSample(dy, chroma(1, k) - chromaOffset, chroma(2, k) - chromaOffset, &outY, &outCb, &outCr);
        cb[k] = targetCode(outCb);
        cr[k] = targetCode(outCr);
    }
}

}  // namespace ycbcr
}  // namespace platform
