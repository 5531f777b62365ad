#include "platform/Dnxhd/DnxhdColour.h"

#include <cmath>

namespace platform {
namespace dnxhd {

namespace {

struct LumaWeights {
    double kr, kb;
};

LumaWeights WeightsOfCode(int code)
{
    switch (code) {
        case 4:
            return {0.30, 0.11};  // FCC
        case 5:
        case 6:
            return {0.299, 0.114};  // BT.601
        case 7:
            return {0.212, 0.087};  // SMPTE 240M
        case 9:
        case 10:
            return {0.2627, 0.0593};  // BT.2020
        default:
            return {0.2126, 0.0722};  // BT.709
    }
}

// Units of 2^-13, rounded to the nearest.
int16_t Fixed13(double value)
{
    return int16_t(std::lround(value * 8192.0));
}

}  // namespace

ColourMatrix StudioMatrixOfCode(int code)
{
    const LumaWeights w = WeightsOfCode(code);
    // 10-bit samples from 8-bit values: 219 and 224 steps of four for 255.
    const double luma = 219.0 * 4 / 255, chroma = 224.0 * 4 / 255;
    const int16_t cbR = Fixed13(-chroma * w.kr / (2 * (1 - w.kb)));
    const int16_t cbB = Fixed13(chroma / 2);
    const int16_t crR = Fixed13(chroma / 2);
    const int16_t crB = Fixed13(-chroma * w.kb / (2 * (1 - w.kr)));
    ColourMatrix matrix;
    matrix.y = {Fixed13(luma * w.kr), Fixed13(luma * (1 - w.kr - w.kb)), Fixed13(luma * w.kb), 64};
    // Each chroma row's green makes the row sum to zero: a grey is 512 exactly.
    matrix.cb = {cbR, int16_t(-cbR - cbB), cbB, 512};
    matrix.cr = {crR, int16_t(-crR - crB), crB, 512};
    // A pair's Y' a tenth of the way from the formula's difference towards
    // its channels' mean difference, each Y' half of that: the luma of a
    // channel step is sum / 3 of the coefficients, so each channel's move is
    // (sum - 3 weight) / 60.
    const int sum = matrix.y.r + matrix.y.g + matrix.y.b;
    const int16_t moveR = int16_t(std::lround((sum - 3.0 * matrix.y.r) / 60));
    const int16_t moveB = int16_t(std::lround((sum - 3.0 * matrix.y.b) / 60));
    matrix.pairMove = {moveR, int16_t(-moveR - moveB), moveB, 0};
    return matrix;
}

}  // namespace dnxhd
}  // namespace platform
