// The row kernels of the Y'CbCr conversion's fast path (studio range, one
// matrix, no horizontal resampling): a row of samples shifted to the
// target's depth, and four rows filtered vertically into one, each result
// rounded and held to the target's range. The scalar kernels define every
// result; the AVX2 kernels return the same values and touch only the
// caller's samples (no read past the last source sample, no write past the
// last target sample).
//
// A source row is `count` samples of bytes or of 16-bit little-endian
// words. With `shift` s, a value v becomes
//   v >> s rounded (v + 2^(s - 1)) >> s   for s > 0 (halves up),
//   or, with `evenHalves`, (v + 2^(s - 1) - 1 + ((v >> s) & 1)) >> s
//                                          (halves to the even result),
//   v << -s                               for s <= 0,
// then min(max(.., 0), maximum).
//
// The map of the other conversions (full range, another matrix) works in
// doubles: code i = round(offset + g[0] a[i] + g[1] b[i] + g[2] c[i]), each
// product and sum rounded on its own in that order, to the nearest code with
// halves up (or to the even code, `evenHalves`), held to 0 .. top.
#ifndef RAVOZEVE_PLATFORM_YCBCRROWS_H
#define RAVOZEVE_PLATFORM_YCBCRROWS_H

#include <cstdint>

#include "platform/System/CpuFeatures.h"

namespace platform {
namespace ycbcr {

// out[i] = map(row[i]).
using ShiftRowKernel = void (*)(const uint8_t* row, int count, int shift, int maximum, bool evenHalves, uint16_t* out);
// out[i] = map(sum over k of taps[k] * rows[k][i]); the taps are 128ths of
// the cubic kernel (each |tap| <= 128, their sum 128).
using FilterRowsKernel = void (*)(const uint8_t* const rows[4], const int16_t taps[4], int count, int shift,
                                  int maximum, bool evenHalves, uint16_t* out);

using MapCodesKernel = void (*)(double offset, const double g[3], const double* a, const double* b, const double* c,
                                int count, int top, bool evenHalves, uint16_t* out);

struct RowKernels {
    const char* name;
    ShiftRowKernel shiftBytes;
    ShiftRowKernel shiftWords;
    FilterRowsKernel filterBytes;
    FilterRowsKernel filterWords;
    MapCodesKernel mapCodes;
};

extern const RowKernels kScalarRowKernels;

// The kernels of a processor level (platform/System/CpuFeatures.h): AVX2
// from that level on, the scalar ones below it.
const RowKernels& RowKernelsFor(CpuLevel level);
// Those of the active level.
const RowKernels& SelectedRowKernels();

}  // namespace ycbcr
}  // namespace platform

#endif
