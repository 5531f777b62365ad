// A DNxHD encoder: pictures in (Picture, DnxhdPicture.h), one VC-3 frame
// each out, of the compression ID of the frame size (1237 for 1920x1080,
// 1252 for 1280x720: 8-bit 4:2:2, progressive), every frame exactly the
// ID's size: the header, the macroblock rows, zeros, and the end marker.
//
// A frame is made in passes over the picture, the first and the last
// spread over a crew of threads: the colour pass, the transform and the
// coefficient counts, a macroblock row a job; each row's quantiser from the
// counts (for a picture unlike the last, with what a sample of its own rows
// measured); each row quantised and coded, a row a job. The exact sizes then
// decide a few rows that are coded again: coarser while the frame is over
// its size, finer while the spare bytes allow, each kept only when the
// frame still fits. After a frame that fit at the finest quantiser with
// room to spare, the next is first coded at the finest in the transform's
// pass, a macroblock at a time while its coefficients are in the cache,
// and the coefficients are not kept; only when that does not fit is the
// picture transformed again, counted and planned.
#ifndef RAVOZEVE_PLATFORM_DNXHDENCODER_H
#define RAVOZEVE_PLATFORM_DNXHDENCODER_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/Dnxhd/DnxhdPicture.h"
#include "platform/Dnxhd/DnxhdTables.h"

namespace platform {
namespace dnxhd {

struct EncoderSettings {
    int width = 1920;
    int height = 1080;
    uint8_t matrix = 1;  // the 'nclc' matrix code of the conversion from RGB
    int threads = 0;     // 0: one per processor this process may use
    // The kernels; null: SelectedDnxhdDsp(). Every level makes the same frames.
    const DnxhdDsp* kernels = nullptr;
};

struct EncoderStatistics {
    uint64_t frames = 0;
    uint64_t rows = 0;         // coded, first codes
    uint64_t recodedRows = 0;  // coded again, kept or not
    // Coded at the finest quantiser as they were transformed, for a frame
    // that then did not fit (after a frame that fit there).
    uint64_t discardedRows = 0;
    uint64_t unusedBytes = 0;     // of the frames' room for rows, left as padding
    uint64_t framesAtFinest = 0;  // every row at the finest quantiser
    uint64_t newPictures = 0;     // frames planned from a sample of their own rows
    uint64_t sampledRows = 0;     // coded for those plans, the first codes of those kept
};

// The frame's bytes before the first macroblock row, and the end marker's.
constexpr size_t kHeaderBytes = 0x280;
constexpr size_t kEndMarkerBytes = 4;

class Encoder {
public:
    // Check ok(): false for a frame size without a compression ID.
    explicit Encoder(const EncoderSettings& settings);
    ~Encoder();
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;

    bool ok() const;
    const CompressionInfo& compression() const;

    // The frame replaces the contents of `frame`; false (and no frame) for
    // a picture of another size than the encoder's.
    bool encode(const Picture& picture, std::vector<uint8_t>* frame);
    // The frame into `frame`, compression().frameBytes bytes (such as a
    // packet's), without a copy of its own; false (and nothing written) for
    // a picture of another size than the encoder's.
    bool encode(const Picture& picture, uint8_t* frame);
    // `bgr` holds height rows of width pixels, `rowBytes` apart; only those
    // bytes are read.
    bool encode(const uint8_t* bgr, ptrdiff_t rowBytes, std::vector<uint8_t>* frame);

    EncoderStatistics statistics() const;
    // Each macroblock row's quantiser in the last frame.
    std::vector<int> rowQuantisers() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace dnxhd
}  // namespace platform

#endif
