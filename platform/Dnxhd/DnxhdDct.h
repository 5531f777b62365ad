// The DNxHD encoder's forward 8x8 DCT in integers: each 1-D pass sums
// products of 16-bit samples and 16-bit cosines exactly in 32 bits and
// rounds once, so that a kernel of any width gives the reference's bits by
// doing the same sums in any order. The pass down the columns keeps two
// bits below the sample's unit (its results within 16 bits, and their sums
// and differences in the pass along the rows too); the pass along the rows
// rounds to whole units.
//
// Of samples 0..1023 the coefficients are within one of the orthonormal
// DCT's (and rounded to the nearest in about 94 of 100): well below the
// quantiser's finest step, four units.
#ifndef RAVOZEVE_PLATFORM_DNXHDDCT_H
#define RAVOZEVE_PLATFORM_DNXHDDCT_H

#include <cstdint>

namespace platform {
namespace dnxhd {
namespace dct16 {

// cos(k pi / 16) / 2 in units of 2^-15 (k = 4: sqrt(1/8)); [0] unused.
constexpr int16_t kCos[8] = {0, 16069, 15137, 13623, 11585, 9102, 6270, 3196};
constexpr int kColumnShift = 13;  // 15 - 2: two bits below the unit
constexpr int kRowShift = 17;     // 15 + 2

// Pass's sums as the vectors make them, of pairs (pmaddwd): output k is
// a x + b y + c z + d w over the pairs (x, y) = (s0, s3), (z, w) = (s1, s2)
// for even k and (d0, d1), (d2, d3) for odd k.
struct Taps {
    int16_t a, b, c, d;
};
constexpr Taps kTaps[8] = {
    {kCos[4], kCos[4], kCos[4], kCos[4]},                                // X0
    {kCos[1], kCos[3], kCos[5], kCos[7]},                                // X1
    {kCos[2], int16_t(-kCos[2]), kCos[6], int16_t(-kCos[6])},            // X2
    {kCos[3], int16_t(-kCos[7]), int16_t(-kCos[1]), int16_t(-kCos[5])},  // X3
    {kCos[4], kCos[4], int16_t(-kCos[4]), int16_t(-kCos[4])},            // X4
    {kCos[5], int16_t(-kCos[1]), kCos[7], kCos[3]},                      // X5
    {kCos[6], int16_t(-kCos[6]), int16_t(-kCos[2]), kCos[2]},            // X6
    {kCos[7], int16_t(-kCos[5]), kCos[3], int16_t(-kCos[1])},            // X7
};

// One 1-D pass of eight values, each output's sum rounded by `shift`
// (halves up).
inline void Pass(const int in[8], int shift, int out[8])
{
    const int s0 = in[0] + in[7], s1 = in[1] + in[6], s2 = in[2] + in[5], s3 = in[3] + in[4];
    const int d0 = in[0] - in[7], d1 = in[1] - in[6], d2 = in[2] - in[5], d3 = in[3] - in[4];
    const int16_t* c = kCos;
    const int sums[8] = {
        c[4] * (s0 + s1 + s2 + s3),          c[1] * d0 + c[3] * d1 + c[5] * d2 + c[7] * d3,
        c[2] * (s0 - s3) + c[6] * (s1 - s2), c[3] * d0 - c[7] * d1 - c[1] * d2 - c[5] * d3,
        c[4] * (s0 - s1 - s2 + s3),          c[5] * d0 - c[1] * d1 + c[7] * d2 + c[3] * d3,
        c[6] * (s0 - s3) - c[2] * (s1 - s2), c[7] * d0 - c[5] * d1 + c[3] * d2 - c[1] * d3,
    };
    for (int k = 0; k < 8; ++k) out[k] = (sums[k] + (1 << (shift - 1))) >> shift;
}

// The DC of a block of one sample value throughout (every AC is 0).
constexpr int16_t FlatDc(int sample)
{
    const int column = (8 * kCos[4] * sample + (1 << (kColumnShift - 1))) >> kColumnShift;
    return int16_t((8 * kCos[4] * column + (1 << (kRowShift - 1))) >> kRowShift);
}

// The 2-D transform on vectors whose 128-bit lanes each hold one row of a
// block (eight 16-bit samples): rows[r] holds row r of every lane's block,
// and comes back as row r of its coefficients. Ops gives V and Add16,
// Sub16, UnpackLo16/Hi16/Lo32/Hi32/Lo64/Hi64, Madd (pmaddwd), Add32,
// Sub32, RoundShift32<shift> and Pack32 (packssdw), and Taps(a, b): a in
// the low, b in the high half of each 32-bit lane.
template <class Ops>
struct Transform {
    using V = typename Ops::V;

    template <int kShift>
    static inline __attribute__((always_inline)) V Round(V low, V high)
    {
        return Ops::Pack32(Ops::template RoundShift32<kShift>(low), Ops::template RoundShift32<kShift>(high));
    }

    // Output k of the pairs (x, y) and (z, w), interleaved low and high.
    template <int kShift>
    static inline __attribute__((always_inline)) V Output(const Taps& t, V firstLow, V firstHigh, V secondLow,
                                                          V secondHigh)
    {
        const V ab = Ops::Taps(t.a, t.b), cd = Ops::Taps(t.c, t.d);
        return Round<kShift>(Ops::Add32(Ops::Madd(firstLow, ab), Ops::Madd(secondLow, cd)),
                             Ops::Add32(Ops::Madd(firstHigh, ab), Ops::Madd(secondHigh, cd)));
    }

    // Down each lane's columns: x[r] row r in, out[k] frequency k.
    template <int kShift>
    static inline __attribute__((always_inline)) void Pass(V* x)
    {
        const V s0 = Ops::Add16(x[0], x[7]), s1 = Ops::Add16(x[1], x[6]);
        const V s2 = Ops::Add16(x[2], x[5]), s3 = Ops::Add16(x[3], x[4]);
        const V d0 = Ops::Sub16(x[0], x[7]), d1 = Ops::Sub16(x[1], x[6]);
        const V d2 = Ops::Sub16(x[2], x[5]), d3 = Ops::Sub16(x[3], x[4]);
        const V s03l = Ops::UnpackLo16(s0, s3), s03h = Ops::UnpackHi16(s0, s3);
        const V s12l = Ops::UnpackLo16(s1, s2), s12h = Ops::UnpackHi16(s1, s2);
        const V d01l = Ops::UnpackLo16(d0, d1), d01h = Ops::UnpackHi16(d0, d1);
        const V d23l = Ops::UnpackLo16(d2, d3), d23h = Ops::UnpackHi16(d2, d3);
        // X0 and X4 share their products.
        const V c4 = Ops::Taps(kCos[4], kCos[4]);
        const V al = Ops::Madd(s03l, c4), ah = Ops::Madd(s03h, c4);
        const V bl = Ops::Madd(s12l, c4), bh = Ops::Madd(s12h, c4);
        x[0] = Round<kShift>(Ops::Add32(al, bl), Ops::Add32(ah, bh));
        x[4] = Round<kShift>(Ops::Sub32(al, bl), Ops::Sub32(ah, bh));
        x[2] = Output<kShift>(kTaps[2], s03l, s03h, s12l, s12h);
        x[6] = Output<kShift>(kTaps[6], s03l, s03h, s12l, s12h);
        x[1] = Output<kShift>(kTaps[1], d01l, d01h, d23l, d23h);
        x[3] = Output<kShift>(kTaps[3], d01l, d01h, d23l, d23h);
        x[5] = Output<kShift>(kTaps[5], d01l, d01h, d23l, d23h);
        x[7] = Output<kShift>(kTaps[7], d01l, d01h, d23l, d23h);
    }

    // Rows to columns within each 128-bit lane.
    static inline __attribute__((always_inline)) void Transpose(V* m)
    {
        const V a0 = Ops::UnpackLo16(m[0], m[1]), a1 = Ops::UnpackHi16(m[0], m[1]);
        const V a2 = Ops::UnpackLo16(m[2], m[3]), a3 = Ops::UnpackHi16(m[2], m[3]);
        const V a4 = Ops::UnpackLo16(m[4], m[5]), a5 = Ops::UnpackHi16(m[4], m[5]);
        const V a6 = Ops::UnpackLo16(m[6], m[7]), a7 = Ops::UnpackHi16(m[6], m[7]);
        const V b0 = Ops::UnpackLo32(a0, a2), b1 = Ops::UnpackHi32(a0, a2);
        const V b2 = Ops::UnpackLo32(a1, a3), b3 = Ops::UnpackHi32(a1, a3);
        const V b4 = Ops::UnpackLo32(a4, a6), b5 = Ops::UnpackHi32(a4, a6);
        const V b6 = Ops::UnpackLo32(a5, a7), b7 = Ops::UnpackHi32(a5, a7);
        m[0] = Ops::UnpackLo64(b0, b4);
        m[1] = Ops::UnpackHi64(b0, b4);
        m[2] = Ops::UnpackLo64(b1, b5);
        m[3] = Ops::UnpackHi64(b1, b5);
        m[4] = Ops::UnpackLo64(b2, b6);
        m[5] = Ops::UnpackHi64(b2, b6);
        m[6] = Ops::UnpackLo64(b3, b7);
        m[7] = Ops::UnpackHi64(b3, b7);
    }

    static inline __attribute__((always_inline)) void Blocks(V* rows)
    {
        Pass<kColumnShift>(rows);
        Transpose(rows);
        Pass<kRowShift>(rows);
        Transpose(rows);
    }
};

}  // namespace dct16
}  // namespace dnxhd
}  // namespace platform

#endif
