#include "host/Orientation.h"

#include <cmath>
#include <cstddef>
#include <cstring>

extern "C" {
#include <libavutil/display.h>
}

namespace host {

Orientation OrientationOf(const int32_t* matrix)
{
    Orientation turn;
    if (!matrix) return turn;
    // Clockwise degrees in [0, 360), as the display matrix turns the picture.
    double theta = -std::round(av_display_rotation_get(matrix));
    theta -= 360 * std::floor(theta / 360 + 0.9 / 360);
    if (std::fabs(theta - 90) < 1) {
        // A quarter turn clockwise, or a plain transpose when mirrored.
        turn.transpose = true;
        turn.flipHorizontal = matrix[3] <= 0;
    } else if (std::fabs(theta - 180) < 1) {
        turn.flipHorizontal = matrix[0] < 0;
        turn.flipVertical = matrix[4] < 0;
    } else if (std::fabs(theta - 270) < 1) {
        // A quarter turn anticlockwise, or the transpose across the other diagonal.
        turn.transpose = true;
        turn.flipVertical = true;
        turn.flipHorizontal = matrix[3] < 0;
    } else if (std::fabs(theta) < 1) {
        turn.flipVertical = matrix[4] < 0;
    }
    return turn;
}

namespace {

template <typename Sample>
void OrientSamples(const uint8_t* in, int inPitch, int width, int height, uint8_t* out, int outPitch,
                   const Orientation& orientation)
{
    const int outWidth = orientation.transpose ? height : width;
    const int outHeight = orientation.transpose ? width : height;
    for (int y = 0; y < outHeight; ++y) {
        const int ty = orientation.flipVertical ? outHeight - 1 - y : y;
        auto* row = reinterpret_cast<Sample*>(out + std::ptrdiff_t(y) * outPitch);
        for (int x = 0; x < outWidth; ++x) {
            const int tx = orientation.flipHorizontal ? outWidth - 1 - x : x;
            // (tx, ty) in the transposed picture is (ty, tx) in the stored one.
            const int sx = orientation.transpose ? ty : tx;
            const int sy = orientation.transpose ? tx : ty;
            std::memcpy(&row[x],
                        in + std::ptrdiff_t(sy) * inPitch + std::ptrdiff_t(sx) * std::ptrdiff_t(sizeof(Sample)),
                        sizeof(Sample));
        }
    }
}

}  // namespace

void OrientPlane(const uint8_t* in, int inPitch, int width, int height, uint8_t* out, int outPitch,
                 const Orientation& orientation, int sampleBytes)
{
    if (sampleBytes == 2)
        OrientSamples<uint16_t>(in, inPitch, width, height, out, outPitch, orientation);
    else
        OrientSamples<uint8_t>(in, inPitch, width, height, out, outPitch, orientation);
}

}  // namespace host
