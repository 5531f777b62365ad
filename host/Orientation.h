// How a picture is turned to play upright: the display matrix a stream
// carries (a phone's rotation, a mirror), read as FFmpeg's automatic
// rotation reads it, and the turn applied to the planes of a picture.
#ifndef RAVOZEVE_HOST_ORIENTATION_H
#define RAVOZEVE_HOST_ORIENTATION_H

#include <cstdint>

namespace host {

// Transposed first (rows become columns), then mirrored.
struct Orientation {
    bool transpose = false;
    bool flipHorizontal = false;
    bool flipVertical = false;
    bool upright() const { return !transpose && !flipHorizontal && !flipVertical; }
};

// The turn that shows a picture stored under `matrix` (nine 16.16 and
// 2.30 numbers, as streams carry it) upright; upright for null or for
// angles that are not a multiple of 90 degrees.
Orientation OrientationOf(const int32_t* matrix);

// One plane of `width` x `height` samples of `sampleBytes` bytes (1, or 2
// for planes of 16-bit words) turned into `out`, whose size is `height` x
// `width` when the turn transposes. Pitches are in bytes.
void OrientPlane(const uint8_t* in, int inPitch, int width, int height, uint8_t* out, int outPitch,
                 const Orientation& orientation, int sampleBytes = 1);

}  // namespace host

#endif
