// What the kernels of every instruction set share: the DCT's constants
// (one definition, so that every level multiplies by the same floats) and
// the tables of the vector levels.
#ifndef RAVOZEVE_PLATFORM_PRORESDSPINTERNAL_H
#define RAVOZEVE_PLATFORM_PRORESDSPINTERNAL_H

#include "platform/ProRes/ProResDsp.h"

namespace platform {
namespace prores {
namespace dct {

// cos(k pi / 16) / 2, and sqrt(1/8) (= cos(4 pi / 16) / 2).
constexpr float kC1 = 0.49039264020161522456f;
constexpr float kC2 = 0.46193976625564337806f;
constexpr float kC3 = 0.41573480615127261854f;
constexpr float kC4 = 0.35355339059327376220f;
constexpr float kC5 = 0.27778511650980111237f;
constexpr float kC6 = 0.19134171618254488586f;
constexpr float kC7 = 0.09754516100806413392f;

}  // namespace dct

}  // namespace prores
}  // namespace platform

#endif
