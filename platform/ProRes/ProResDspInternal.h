// What the kernels of every instruction set share: the 1-D DCT's
// constants (platform/Dct, so that every level multiplies by the same
// floats), the reference's loops that the vector kernels finish with, and
// the tables of the vector levels.
#ifndef RAVOZEVE_PLATFORM_PRORESDSPINTERNAL_H
#define RAVOZEVE_PLATFORM_PRORESDSPINTERNAL_H

#include "platform/Dct/Dct8.h"
#include "platform/ProRes/ProResDsp.h"

namespace platform {
namespace prores {

// The colour pass from column `from` (even for 4:2:2) to paddedWidth: the
// reference's loop, which the vector kernels run for the columns after
// their last whole vector step.
void BgrToYuv422p10From(const uint8_t* bgr, int width, int paddedWidth, int from, uint16_t* y, uint16_t* cb,
                        uint16_t* cr);
void BgrToYuv444p12From(const uint8_t* bgr, int width, int paddedWidth, int from, uint16_t* y, uint16_t* cb,
                        uint16_t* cr);

// The reference's whole-row colour passes.
void BgrToYuv422p10Reference(const uint8_t* bgr, int width, int paddedWidth, uint16_t* y, uint16_t* cb, uint16_t* cr);
void BgrToYuv444p12Reference(const uint8_t* bgr, int width, int paddedWidth, uint16_t* y, uint16_t* cb, uint16_t* cr);

// The reference's quantisation of blocks [from, blocks) (all of their
// levels), and the mask of all levels; the vector kernels finish with them.
void QuantiseBlocksFrom(const int16_t* coefficients, int blocks, int from, const QuantTable& table,
                        const uint8_t rowOfPosition[64], int16_t* levels);
void NonzeroMask(const int16_t* levels, int blocks, uint64_t* mask);

// The bin of a block's DC, `dc`: its difference from *previousDc (which
// becomes `dc`) times `factor`, over 2^10. Every level counts DCs with it.
inline uint8_t DcDifferenceBin(int dc, uint32_t factor, int* previousDc)
{
    const int difference = dc - *previousDc;
    *previousDc = dc;
    const uint32_t magnitude = static_cast<uint32_t>(difference < 0 ? -difference : difference);
    return static_cast<uint8_t>(MagnitudeBinOf((magnitude * factor) >> 10));
}

// The bins of `count` bin indices (bytes), as the vector kernels finish.
void CountBinIndices(const uint8_t* indices, size_t count, uint32_t bins[kMagnitudeBinCount]);

#if defined(RAVOZEVE_X86_KERNELS)
extern const ProResDsp kProResDspSse2;
extern const ProResDsp kProResDspAvx2;
#endif

}  // namespace prores
}  // namespace platform

#endif
