// The entropy code of a slice plane: the DC coefficients of its blocks as
// differences, then its AC coefficients as runs and levels, interleaved
// across the blocks in scan order, each with the adaptive Rice/exp-Golomb
// codebook its context selects.
//
// Two coders write the same bits. The reference takes quantised blocks in
// raster order and reads like the bitstream description; the fast one
// takes the quantiser's interleaved layout (scan position major, block
// minor) with a bit mask of its nonzero levels and visits only those.
#ifndef RAVOZEVE_PLATFORM_PRORESENTROPY_H
#define RAVOZEVE_PLATFORM_PRORESENTROPY_H

#include <cstdint>

#include "platform/ProRes/ProResBitWriter.h"

namespace platform {
namespace prores {

// The bits of `value` in `codebook`.
int CodewordLength(uint8_t codebook, uint32_t value);
void WriteCodeword(BitWriter& writer, uint8_t codebook, uint32_t value);

// The code of a signed first DC coefficient: 0, -1, 1, -2, 2 ... as 0, 1, 2, 3, 4 ...
inline uint32_t SignedCode(int value)
{
    return value >= 0 ? uint32_t(value) * 2 : uint32_t(-value) * 2 - 1;
}

namespace reference {
// `blocks` quantised blocks of 64 levels each, raster order, one after another.
void EncodeDcCoefficients(BitWriter& writer, const int16_t* levels, int blocks);
void EncodeAcCoefficients(BitWriter& writer, const int16_t* levels, int blocks);
}  // namespace reference

// A plane's levels in the fast coder's layout: entry i * blocks + b is
// scan position i of block b; bit k of mask[k / 64] is set when entry k is
// nonzero. The DC entries (i = 0) are coded as DC whatever their bits.
struct InterleavedLevels {
    const int16_t* levels;
    const uint64_t* mask;
    int blocks;
};
void EncodeDcCoefficients(BitWriter& writer, const InterleavedLevels& plane);
void EncodeAcCoefficients(BitWriter& writer, const InterleavedLevels& plane);

}  // namespace prores
}  // namespace platform

#endif
