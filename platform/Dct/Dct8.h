// The forward 8-point DCT that the encoders' transforms share, in one
// order of operations: on floats for a reference, on vectors lane by lane
// for the kernels, so that every level multiplies by the same floats in the
// same order and gives the same coefficients.
#ifndef RAVOZEVE_PLATFORM_DCT8_H
#define RAVOZEVE_PLATFORM_DCT8_H

namespace platform {
namespace dct {

// cos(k pi / 16) / 2, and sqrt(1/8) (= cos(4 pi / 16) / 2).
constexpr float kC1 = 0.49039264020161522456f;
constexpr float kC2 = 0.46193976625564337806f;
constexpr float kC3 = 0.41573480615127261854f;
constexpr float kC4 = 0.35355339059327376220f;
constexpr float kC5 = 0.27778511650980111237f;
constexpr float kC6 = 0.19134171618254488586f;
constexpr float kC7 = 0.09754516100806413392f;

// The orthonormal 1-D DCT-II of in[0..7] to out[0..7]: lane k of the
// outputs is the DCT of lane k of the inputs. Ops provides the type V and
// Add, Sub, Mul, Splat. Written out in full, so that vectors stay in
// registers.
template <class Ops>
inline __attribute__((always_inline)) void Dct8(const typename Ops::V* in, typename Ops::V* out)
{
    using V = typename Ops::V;
    const V s07 = Ops::Add(in[0], in[7]);
    const V s16 = Ops::Add(in[1], in[6]);
    const V s25 = Ops::Add(in[2], in[5]);
    const V s34 = Ops::Add(in[3], in[4]);
    const V d07 = Ops::Sub(in[0], in[7]);
    const V d16 = Ops::Sub(in[1], in[6]);
    const V d25 = Ops::Sub(in[2], in[5]);
    const V d34 = Ops::Sub(in[3], in[4]);

    const V e0 = Ops::Add(s07, s34);
    const V e1 = Ops::Add(s16, s25);
    const V e2 = Ops::Sub(s07, s34);
    const V e3 = Ops::Sub(s16, s25);
    const V c1 = Ops::Splat(kC1), c2 = Ops::Splat(kC2), c3 = Ops::Splat(kC3), c4 = Ops::Splat(kC4);
    const V c5 = Ops::Splat(kC5), c6 = Ops::Splat(kC6), c7 = Ops::Splat(kC7);
    out[0] = Ops::Mul(Ops::Add(e0, e1), c4);
    out[4] = Ops::Mul(Ops::Sub(e0, e1), c4);
    out[2] = Ops::Add(Ops::Mul(e2, c2), Ops::Mul(e3, c6));
    out[6] = Ops::Sub(Ops::Mul(e2, c6), Ops::Mul(e3, c2));

    out[1] = Ops::Add(Ops::Add(Ops::Add(Ops::Mul(d07, c1), Ops::Mul(d16, c3)), Ops::Mul(d25, c5)), Ops::Mul(d34, c7));
    out[3] = Ops::Sub(Ops::Sub(Ops::Sub(Ops::Mul(d07, c3), Ops::Mul(d16, c7)), Ops::Mul(d25, c1)), Ops::Mul(d34, c5));
    out[5] = Ops::Add(Ops::Add(Ops::Sub(Ops::Mul(d07, c5), Ops::Mul(d16, c1)), Ops::Mul(d25, c7)), Ops::Mul(d34, c3));
    out[7] = Ops::Sub(Ops::Add(Ops::Sub(Ops::Mul(d07, c7), Ops::Mul(d16, c5)), Ops::Mul(d25, c3)), Ops::Mul(d34, c1));
}

}  // namespace dct
}  // namespace platform

#endif
