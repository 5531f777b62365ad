// A ProRes encoder: 24-bit BGR pictures in, one 'icpf' frame each out.
// Progressive frames of one picture, slices of eight macroblocks (fewer at
// the right edge), 10-bit 4:2:2 for the 422 profiles and 12-bit 4:4:4 for
// 4444, at studio range with the matrix the header names (BT.709 unless
// told otherwise). Every frame fits the profile's target size for its frame
// size and rate; simple frames fall short of it.
//
// A frame is made in three passes over the picture, the first and the last
// spread over a crew of threads: the picture's rows to Y'CbCr (the input
// stage), their transform and coefficient statistics, one row of slices a
// job; the quantiser of every slice from the statistics; then quantisation
// and the entropy code, one row of slices a job, each slice coded once but
// for the few coded again coarser when the frame's total passes its
// budget. With frames in flight the crew takes the next frame's rows while
// this frame's last slices, its fitting and its assembly finish; each
// frame's plan still follows what the frame before it learnt, so the bytes
// are those of one frame at a time. The plan's per-slice estimates are made
// ahead of it, by the read as it counts each row once the plan before is
// made, otherwise by the crew while the frame before codes, so that what
// stays between one frame's first code and the next frame's is a fit of
// sums.
#ifndef RAVOZEVE_PLATFORM_PRORESENCODER_H
#define RAVOZEVE_PLATFORM_PRORESENCODER_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/ProRes/ProResDsp.h"
#include "platform/ProRes/ProResTables.h"
#include "platform/YCbCr/YCbCrConvert.h"

namespace platform {
namespace prores {

constexpr int kMaxWidth = 8192;
constexpr int kMaxHeight = 4320;

struct EncoderSettings {
    Profile profile = Profile::HQ;
    int width = 0;
    int height = 0;
    double frameRate = 0;  // frames a second; 0 when unknown (29.97 is assumed)
    // The frame header's colour description (ISO/IEC 23001-8 codes).
    uint8_t primaries = 1;
    uint8_t transfer = 1;
    uint8_t matrix = 1;
    int threads = 0;  // the crew's, the caller's included; 0: one per processor the process may run on
    // Frames worked on at once (submit()); 1: each frame in the call that hands over its picture.
    int framesInFlight = 1;
    // The kernels; null: SelectedProResDsp()'s.
    const ProResDsp* kernels = nullptr;
};

struct EncoderStatistics {
    uint64_t frames = 0;
    uint64_t slices = 0;
    uint64_t recodedSlices = 0;     // coded more than once
    uint64_t framesOverTarget = 0;  // even the coarsest quantiser did not fit
};

// The target size in bytes of one frame: the profile's published data rate
// of the frame's size at the nearest standard frame rate, over that rate;
// for a size without a published row, the 1920x1080 row's scaled by pixel
// count, and for frames of standard definition up to 1440x1080 by the
// larger share of bits a pixel that such sizes have. At least the frame's
// headers and, for each macroblock, the bytes of coefficients that the rate
// of the standard frame of its size class (720x576 for the smallest) gives
// each of its macroblocks, so that a frame of a few macroblocks has room
// for a sensible quantiser.
size_t TargetFrameBytes(Profile profile, int width, int height, double frameRate);

class PictureRows;  // ProResInput.h

class Encoder {
public:
    // Check ok(): false when the size is outside 1x1 .. 8192x4320.
    explicit Encoder(const EncoderSettings& settings);
    ~Encoder();
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;

    bool ok() const;
    size_t targetFrameBytes() const;

    // `bgr` holds height rows of width pixels (3 bytes each, blue first),
    // `rowBytes` apart; only those bytes are read, and not after the call
    // returns. The frame replaces the contents of `frame`. With no frame
    // in flight.
    void encode(const uint8_t* bgr, ptrdiff_t rowBytes, std::vector<uint8_t>* frame);

    // Frames in flight: hands over the next picture and returns once its
    // pixels are read. The frames come back in order, framesInFlight() - 1
    // calls later: true when `frame` holds the frame of the picture handed
    // over that many calls before (false in the first calls).
    // `copy`, optional, for a caller that keeps the picture: each row copied
    // there as the colour pass reads it, on the crew's threads (height rows
    // of width * 3 bytes, packed), complete when the call returns; no pass
    // of the caller's own over the picture's memory.
    bool submit(const uint8_t* bgr, ptrdiff_t rowBytes, std::vector<uint8_t>* frame, uint8_t* copy = nullptr);
    // The same from planar Y'CbCr of the encoder's size (ProResInput.h): no
    // RGB step; the planes are read before the call returns. `copy` takes
    // them as a sample of their form lays them out (ycbcr::SampleLayoutOf).
    void encodePlanes(const ycbcr::SourcePlanes& planes, const ycbcr::PlanesForm& form, std::vector<uint8_t>* frame);
    bool submitPlanes(const ycbcr::SourcePlanes& planes, const ycbcr::PlanesForm& form, std::vector<uint8_t>* frame,
                      uint8_t* copy = nullptr);
    // The oldest frame still in flight, once it is done; false when none is left.
    bool finish(std::vector<uint8_t>* frame);
    // As many as the settings asked for, or 1 when the memory for a second
    // frame or a second thread was not to be had.
    int framesInFlight() const;

    EncoderStatistics statistics() const;

private:
    bool submitFrame(const uint8_t* bgr, ptrdiff_t rowBytes, uint8_t* bgrCopy, const PictureRows* planes,
                     std::vector<uint8_t>* frame);

    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace prores
}  // namespace platform

#endif
