#include "platform/YCbCr/YCbCrRows.h"

#include <algorithm>

#include "platform/System/CpuFeatures.h"

namespace platform {
namespace ycbcr {

namespace {

inline int SampleAt(const uint8_t* row, int i, bool words)
{
    return words ? int(row[2 * i]) | int(row[2 * i + 1]) << 8 : int(row[i]);
}

inline uint16_t Mapped(int64_t value, int shift, int maximum, bool evenHalves)
{
    int64_t shifted = value * (int64_t(1) << std::max(-shift, 0));
    if (shift > 0) {
        const int64_t half = int64_t(1) << (shift - 1);
        shifted = evenHalves ? (value + half - 1 + ((value >> shift) & 1)) >> shift : (value + half) >> shift;
    }
    return uint16_t(std::min<int64_t>(std::max<int64_t>(shifted, 0), maximum));
}

template <bool Words>
void ShiftRow(const uint8_t* row, int count, int shift, int maximum, bool evenHalves, uint16_t* out)
{
    for (int i = 0; i < count; ++i) out[i] = Mapped(SampleAt(row, i, Words), shift, maximum, evenHalves);
}

template <bool Words>
void FilterRows(const uint8_t* const rows[4], const int16_t taps[4], int count, int shift, int maximum, bool evenHalves,
                uint16_t* out)
{
    for (int i = 0; i < count; ++i) {
        int64_t sum = 0;
        for (int k = 0; k < 4; ++k) sum += int64_t(taps[k]) * SampleAt(rows[k], i, Words);
        out[i] = Mapped(sum, shift, maximum, evenHalves);
    }
}

// Truncation is the floor for value + 1/2 in [0, top + 1]; beyond either
// end the floor's code is held to the same end.
inline uint16_t CodeOfValue(double value, int top, bool evenHalves)
{
    double v = value + 0.5;
    v = v > 0 ? v : 0;
    v = v < top + 1 ? v : top + 1;
    int code = int(v);
    if (evenHalves && double(code) - value == 0.5) code -= code & 1;
    return uint16_t(std::min(code, top));
}

void MapCodes(double offset, const double g[3], const double* a, const double* b, const double* c, int count, int top,
              bool evenHalves, uint16_t* out)
{
    for (int i = 0; i < count; ++i)
        out[i] = CodeOfValue(offset + g[0] * a[i] + g[1] * b[i] + g[2] * c[i], top, evenHalves);
}

}  // namespace

const RowKernels kScalarRowKernels = {"scalar",          ShiftRow<false>,  ShiftRow<true>,
                                      FilterRows<false>, FilterRows<true>, MapCodes};

#if defined(RAVOZEVE_X86_KERNELS)
extern const RowKernels kAvx2RowKernels;  // YCbCrRowsAVX2.cpp
// The widest kernels each processor level runs.
static const RowKernels* const kKernelsOfLevel[kCpuLevelCount] = {&kScalarRowKernels, &kScalarRowKernels,
                                                                  &kAvx2RowKernels, &kAvx2RowKernels};
#else
static const RowKernels* const kKernelsOfLevel[kCpuLevelCount] = {&kScalarRowKernels, &kScalarRowKernels,
                                                                  &kScalarRowKernels, &kScalarRowKernels};
#endif

const RowKernels& RowKernelsFor(CpuLevel level)
{
    return *kKernelsOfLevel[static_cast<int>(level)];
}

const RowKernels& SelectedRowKernels()
{
    return RowKernelsFor(ActiveCpuLevel());
}

}  // namespace ycbcr
}  // namespace platform
