// The facts of the ProRes bitstream that several parts of the encoder need:
// the profiles (tag, chroma format, quantisation matrices, published data
// rates), the progressive scan, the codebooks of the DC and AC codes and
// the quantiser scale of each quantisation index.
#ifndef RAVOZEVE_PLATFORM_PRORESTABLES_H
#define RAVOZEVE_PLATFORM_PRORESTABLES_H

#include <cstdint>

namespace platform {
namespace prores {

enum class Profile { Proxy, LT, Standard, HQ, FourFourFourFour };

// The standard frame rates of the published data rates.
constexpr int kStandardRateCount = 5;
extern const double kStandardRates[kStandardRateCount];  // 23.976, 25, 29.97, 50, 59.94

// A frame size's published target data rates of a progressive stream, in
// Mbit/s at each standard frame rate.
struct PublishedRates {
    int width;
    int height;
    double mbps[kStandardRateCount];
};
constexpr int kPublishedSizes = 2;  // 1920x1080, DCI 2K (2048x1080)

struct ProfileInfo {
    Profile profile;
    uint32_t tag;     // the sample description's codec type
    bool fullChroma;  // 4:4:4 (12-bit) rather than 4:2:2 (10-bit)
    // The finest quantiser of a slice with detail. A scale of 1 codes the
    // samples about as finely as their own last bit (the matrices' steps
    // are 4 and more, in units of a quarter of a 10-bit step): in detail,
    // which hides the difference, it spends bits on the source's rounding.
    int minQuantIndex;
    // The finest quantiser of all, when the frame has room for it: smooth
    // slices, where a coarser step shows, take it first.
    int smoothQuantIndex;
    const uint8_t* lumaMatrix;
    const uint8_t* chromaMatrix;
    // 1920x1080 first: other sizes without a row of their own scale from it.
    PublishedRates rates[kPublishedSizes];
};

const ProfileInfo& InfoOfProfile(Profile profile);
// The profile of a codec type; false when it is none of the five.
bool ProfileOfTag(uint32_t tag, Profile* profile);

constexpr int kMaxQuantIndex = 224;
// The quantiser scale of a quantisation index (1..224): the index itself up
// to 128, then steps of four up to 512.
constexpr int QuantScaleOfIndex(int index)
{
    return index <= 128 ? index : (index - 96) * 4;
}

// Coefficient positions (raster order in the 8x8 block) in progressive
// scan order.
extern const uint8_t kProgressiveScan[64];

// A codebook of the adaptive Rice/exp-Golomb code: bits 7..5 the Rice
// order, bits 4..2 the exp-Golomb order, bits 1..0 the Rice prefix length
// before the code switches to exp-Golomb, less one.
constexpr uint8_t kFirstDcCodebook = 0xB8;
// The codebook of a DC difference, by the previous difference's code (at
// most 6).
extern const uint8_t kDcCodebooks[7];
// The codebook of a run, by the previous run (at most 15), and of a level
// less one, by the previous level (at most 9).
extern const uint8_t kRunCodebooks[16];
extern const uint8_t kLevelCodebooks[10];
// The contexts before a slice plane's first AC coefficient.
constexpr int kInitialRunContext = 4;
constexpr int kInitialLevelContext = 2;

}  // namespace prores
}  // namespace platform

#endif
