// The DNxHD frames the export component makes: 8-bit 4:2:2 at one of two
// fixed frame sizes, at the bit rate of the nearest standard frame rate.
#ifndef RAVOZEVE_PLATFORM_DNXHD_H
#define RAVOZEVE_PLATFORM_DNXHD_H

namespace platform {

constexpr int kDnxhdWidth1080 = 1920, kDnxhdHeight1080 = 1080;
constexpr int kDnxhdWidth720 = 1280, kDnxhdHeight720 = 720;

bool IsDnxhdFrameSize(int width, int height);
// DNxHD bit rate in Mbit/s for an 8-bit 4:2:2 frame of `height` lines at
// `frameRate`: the rate of the nearest standard frame rate (23.976, 24, 25,
// 29.97, 30, 50, 59.94, 60; 29.97 when unknown).
int DnxhdBitRateMbps(int height, double frameRate);

}  // namespace platform

#endif
