// What the kernels of every instruction set share: the reference's loops
// that the vector kernels finish with, and the kernels that several levels
// run.
#ifndef RAVOZEVE_PLATFORM_DNXHDDSPINTERNAL_H
#define RAVOZEVE_PLATFORM_DNXHDDSPINTERNAL_H

#include "platform/Dnxhd/DnxhdDsp.h"

namespace platform {
namespace dnxhd {

// Whether each chroma row's coefficients sum to zero, as
// StudioMatrixOfCode's do: then a constant added to every value of a pair
// and its neighbours leaves the chroma's weighted sum unchanged, which the
// vector kernels use to keep their taps within 16 bits.
inline bool ChromaRowsSumToZero(const ColourMatrix& matrix)
{
    return matrix.cb.r + matrix.cb.g + matrix.cb.b == 0 && matrix.cr.r + matrix.cr.g + matrix.cr.b == 0;
}

// The reference's colour pass from column `from` (even) on, which the
// vector kernels run for the columns after their last whole step.
void BgrToYuv422From(const uint8_t* bgr, int width, int paddedWidth, int from, const ColourMatrix& matrix, int16_t* y,
                     int16_t* cb, int16_t* cr);

// The zero AC coefficients of a block's parts (MagnitudeCounts), from the
// mask of its nonzero bins (bit p for raster position p, the DC's clear):
// 15 AC positions in part 0, 16 in the others.
inline void AddZerosOfBlock(uint64_t nonzero, uint32_t zeros[4])
{
    constexpr uint64_t kPartZero = 0x1111111111111111;  // positions 0, 4 .. 60
    for (int part = 0; part < 4; ++part)
        zeros[part] += uint32_t((part == 0 ? 15 : 16) - __builtin_popcountll(nonzero & (kPartZero << part)));
}

// The scan-order mask (bit i for zigzag position i) of a raster-order one
// (bit p for raster position p): for the kernels that find the nonzero
// levels in raster order.
uint64_t ScanMaskOfRasterMask(uint64_t raster);

// The reference's whole-row colour pass, which SSE2 keeps (without a byte
// shuffle the 24-bit pixels are gathered one by one, slower than the loop
// the compiler makes).
void BgrToYuv422Reference(const uint8_t* bgr, int width, int paddedWidth, const ColourMatrix& matrix, int16_t* y,
                          int16_t* cb, int16_t* cr);

// Two blocks, one after the other: the pair for the levels whose vectors
// hold one block's row.
template <Fdct8x8 kBlock>
void Fdct8x8PairOfBlocks(const int16_t* first, const int16_t* second, ptrdiff_t stride, int16_t* out)
{
    kBlock(first, stride, out);
    kBlock(second, stride, out + 64);
}

// Two pairs, the lower eight rows below the upper: the levels whose
// vectors hold at most two blocks' rows.
template <Fdct8x8Pair kPair>
void Fdct8x8TwoPairsOfPairs(const int16_t* first, const int16_t* second, ptrdiff_t stride, int16_t* out)
{
    kPair(first, second, stride, out);
    kPair(first + 8 * stride, second + 8 * stride, stride, out + 256);
}

#if defined(RAVOZEVE_X86_KERNELS)
void Fdct8x8IntegerSse2(const int16_t* src, ptrdiff_t stride, int16_t* out);
void Fdct8x8PairAvx2(const int16_t* first, const int16_t* second, ptrdiff_t stride, int16_t* out);
extern const DnxhdDsp kDnxhdDspSse2;
extern const DnxhdDsp kDnxhdDspAvx2;
// The AVX2 kernels but for the AVX-512 colour pass, DCT of two pairs and quantisation.
extern const DnxhdDsp kDnxhdDspAvx512;
void BgrToYuv422Avx512(const uint8_t* bgr, int width, int paddedWidth, const ColourMatrix& matrix, int16_t* y,
                       int16_t* cb, int16_t* cr);
void Fdct8x8TwoPairsAvx512(const int16_t* first, const int16_t* second, ptrdiff_t stride, int16_t* out);
void QuantiseBlocksAvx512(const int16_t* coefficients, int blocks, const QuantTable& table, int16_t* levels,
                          uint64_t* masks);
#endif

}  // namespace dnxhd
}  // namespace platform

#endif
