// What the kernels of every instruction set share: the 1-D DCT in its one
// order of operations (on scalars for the reference, on vectors lane by
// lane for the others, so that every level multiplies by the same floats
// in the same order), and the reference's loops that the vector kernels
// finish with.
#ifndef RAVOZEVE_PLATFORM_DNXHDDSPINTERNAL_H
#define RAVOZEVE_PLATFORM_DNXHDDSPINTERNAL_H

#include "platform/Dnxhd/DnxhdDsp.h"

namespace platform {
namespace dnxhd {
namespace dct {

// sqrt(1/8), and cos(k pi / 8) / 2 for k = 1, 3.
constexpr float kDc = 0.35355339059327376220f;
constexpr float kEven1 = 0.46193976625564337806f;
constexpr float kEven3 = 0.19134171618254488586f;
// cos((2j + 1)(2k + 1) pi / 16) / 2: X[2k + 1] = sum over j of d[j] kOdd[k][j],
// d[j] = x[j] - x[7 - j].
constexpr float kOdd[4][4] = {
    {0.49039264020161522456f, 0.41573480615127261854f, 0.27778511650980111237f, 0.09754516100806413392f},
    {0.41573480615127261854f, -0.09754516100806413392f, -0.49039264020161522456f, -0.27778511650980111237f},
    {0.27778511650980111237f, -0.49039264020161522456f, 0.09754516100806413392f, 0.41573480615127261854f},
    {0.09754516100806413392f, -0.27778511650980111237f, 0.41573480615127261854f, -0.49039264020161522456f},
};

// The orthonormal 1-D DCT-II of x[0..7] to out[0..7]. Ops provides the
// type V and Add, Sub, Mul, Splat: floats for the reference, vectors for
// the others. Written out in full, so that vectors stay in registers.
template <class Ops>
inline __attribute__((always_inline)) void Dct8(const typename Ops::V* x, typename Ops::V* out)
{
    using V = typename Ops::V;
    const V sum0 = Ops::Add(x[0], x[7]), sum1 = Ops::Add(x[1], x[6]);
    const V sum2 = Ops::Add(x[2], x[5]), sum3 = Ops::Add(x[3], x[4]);
    const V d0 = Ops::Sub(x[0], x[7]), d1 = Ops::Sub(x[1], x[6]);
    const V d2 = Ops::Sub(x[2], x[5]), d3 = Ops::Sub(x[3], x[4]);
    const V evenSum03 = Ops::Add(sum0, sum3), evenSum12 = Ops::Add(sum1, sum2);
    const V evenDifference03 = Ops::Sub(sum0, sum3), evenDifference12 = Ops::Sub(sum1, sum2);
    out[0] = Ops::Mul(Ops::Add(evenSum03, evenSum12), Ops::Splat(kDc));
    out[4] = Ops::Mul(Ops::Sub(evenSum03, evenSum12), Ops::Splat(kDc));
    out[2] = Ops::Add(Ops::Mul(evenDifference03, Ops::Splat(kEven1)), Ops::Mul(evenDifference12, Ops::Splat(kEven3)));
    out[6] = Ops::Sub(Ops::Mul(evenDifference03, Ops::Splat(kEven3)), Ops::Mul(evenDifference12, Ops::Splat(kEven1)));
    const auto odd = [&](int k) {
        const V first = Ops::Add(Ops::Mul(d0, Ops::Splat(kOdd[k][0])), Ops::Mul(d1, Ops::Splat(kOdd[k][1])));
        return Ops::Add(Ops::Add(first, Ops::Mul(d2, Ops::Splat(kOdd[k][2]))), Ops::Mul(d3, Ops::Splat(kOdd[k][3])));
    };
    out[1] = odd(0);
    out[3] = odd(1);
    out[5] = odd(2);
    out[7] = odd(3);
}

}  // namespace dct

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

#if defined(RAVOZEVE_X86_KERNELS)
extern const DnxhdDsp kDnxhdDspSse2;
extern const DnxhdDsp kDnxhdDspAvx2;
// The AVX2 kernels but for the AVX-512 colour pass, pair DCT and quantisation.
extern const DnxhdDsp kDnxhdDspAvx512;
void BgrToYuv422Avx512(const uint8_t* bgr, int width, int paddedWidth, const ColourMatrix& matrix, int16_t* y,
                       int16_t* cb, int16_t* cr);
void Fdct8x8PairAvx512(const int16_t* first, const int16_t* second, ptrdiff_t stride, int16_t* out);
void QuantiseBlocksAvx512(const int16_t* coefficients, int blocks, const QuantTable& table, int16_t* levels,
                          uint64_t* masks);
#endif

}  // namespace dnxhd
}  // namespace platform

#endif
