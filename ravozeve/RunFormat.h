// The format of one export run as the host gave it at the creation: which
// tracks the run encodes, the picture size and frame rate of its video, the
// sample rate and channel count of its sound; 0 where the run has none, and
// a frame is then not held to it.
#ifndef RAVOZEVE_RUNFORMAT_H
#define RAVOZEVE_RUNFORMAT_H

#include <cstdint>

struct RunFormat {
    bool video = false;
    bool audio = false;
    int32_t width = 0;
    int32_t height = 0;
    double frameRate = 0;
    int32_t sampleRate = 0;
    int32_t channels = 0;
};

#endif
