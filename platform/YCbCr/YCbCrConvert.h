// Planar Y'CbCr pictures to the rows an encoder takes: 16-bit samples at
// studio range of a given depth, 4:2:2 with each chroma sample on the left
// luma sample of its pair (as ProRes, DNxHD, '2vuy' and 'v210' have it) or
// 4:4:4, in a given matrix. No RGB step: the samples are mapped as
// Y'CbCr.
//
// Chroma is resampled where the layouts differ, by the cubic convolution
// (Catmull-Rom) interpolator at the positions the source's siting gives:
//   - 4:2:0 to full height, vertically: target row r lies at source chroma
//     row (r - 1/2) / 2 for chroma between the rows of a pair, r / 2 for
//     chroma on the upper row, (r - 1) / 2 on the lower one;
//   - horizontally to 4:4:4: target column x at x / 2 (chroma on the left
//     sample of a pair) or (x - 1/2) / 2 (between the two);
//   - horizontally to 4:2:2 from chroma between the pair: column k at k - 1/4;
//   - 4:4:4 to 4:2:2: column k from the 4:4:4 columns 2k - 3 .. 2k + 3 by the
//     same kernel stretched twice, [-1, 0, 9, 16, 9, 0, -1] / 32.
// Every position is a whole source sample or a quarter between two, so the
// kernel's weights are exact in 128ths: (0, 128, 0, 0), (-9, 111, 29, -3),
// (-8, 72, 72, -8) and (-3, 29, 111, -9) on the samples n - 1 .. n + 2 for
// the positions n, n + 1/4, n + 1/2, n + 3/4. Samples outside the plane are
// its edge samples.
//
// Then each sample is mapped, from the filtered value v in source codes:
//   E'Y = (v - 16 m) / (219 m), Pb, Pr = (v - 128 m) / (224 m) at studio
//   range, m = 2^(bits - 8); (v) / (2^bits - 1) and (v - 2^(bits - 1)) /
//   (2^bits - 1) at full range;
//   with another matrix, through R'G'B' (R' = E'Y + 2 (1 - Kr) Pr, B' =
//   E'Y + 2 (1 - Kb) Pb) into the target's E'Y, Pb, Pr; the luma of 4:2:2
//   then takes its chroma halfway between two chroma samples on the odd
//   columns, and the chroma takes the luma [1, 2, 1] / 4 around its sample;
//   target code = 16 M + 219 M E'Y, 128 M + 224 M Pb (M = 2^(target bits - 8)),
//   rounded to the nearest and held to 0 .. 2^bits - 1. Halves round up,
//   except for 8-bit targets, where they round to the even code: there the
//   4:2:0 filter's interpolated halves are common (a ramp of two codes a
//   chroma row gives nothing else), and rounding them all up would lift a
//   plane's mean by half a code.
// At studio range in the same matrix the map is a shift by the difference
// of the depths (16 m and 219 m scale with m), which the fast path does in
// integers; the results are the same.
#ifndef RAVOZEVE_PLATFORM_YCBCRCONVERT_H
#define RAVOZEVE_PLATFORM_YCBCRCONVERT_H

#include <cstddef>
#include <cstdint>

#include "platform/YCbCr/YCbCrForm.h"

namespace platform {
namespace ycbcr {

// The rows of a source picture: plane 0 Y', 1 Cb, 2 Cr, each its first row
// and the bytes from one row to the next (negative for rows that go up in
// memory).
struct SourcePlanes {
    const uint8_t* plane[3] = {nullptr, nullptr, nullptr};
    ptrdiff_t pitch[3] = {0, 0, 0};
};

struct TargetForm {
    bool fullChroma = false;  // 4:4:4; otherwise 4:2:2
    int bits = 10;            // 8 .. 16
    int matrix = 1;           // H.273 code; a code without luma weights converts nothing
};

class RowConverter {
public:
    RowConverter(const PlanesForm& source, int width, int height, const TargetForm& target);

    int width() const { return width_; }
    int height() const { return height_; }
    // Chroma samples of a target row: (W + 1) / 2 for 4:2:2, W for 4:4:4.
    int chromaWidth() const { return targetChromaWidth_; }
    // True when the map is a shift (studio range, one matrix).
    bool mapsByShift() const { return shiftMap_; }

    // Row `row` of the target (0 <= row < height): width() samples to `y`,
    // chromaWidth() to `cb` and `cr`. Reads only the source's samples of
    // the rows it needs; safe to call from several threads at once.
    void convertRow(const SourcePlanes& planes, int row, uint16_t* y, uint16_t* cb, uint16_t* cr) const;
    // The same row computed sample by sample in double precision, as the
    // header's arithmetic reads: the reference of every path.
    void convertRowReference(const SourcePlanes& planes, int row, uint16_t* y, uint16_t* cb, uint16_t* cr) const;

private:
    int sourceSample(const SourcePlanes& planes, int plane, int x, int row) const;
    void filteredChroma(const SourcePlanes& planes, int plane, int row, int32_t* out) const;
    void lumaRow(const SourcePlanes& planes, int row, int32_t* out) const;
    void mapRows(const int32_t* luma, const int32_t* cb, const int32_t* cr, uint16_t* y, uint16_t* cbOut,
                 uint16_t* crOut) const;
    void matrixOfWeights(double sourceKr, double sourceKb, double targetKr, double targetKb);
    void gainsOfMap();
    void mapSample(double ey, double pb, double pr, double* y, double* cb, double* cr) const;
    uint16_t targetCode(double value) const;

    PlanesForm source_;
    TargetForm target_;
    int width_ = 0, height_ = 0;
    int sourceChromaWidth_ = 0, sourceChromaHeight_ = 0;
    int targetChromaWidth_ = 0;
    bool vertical_ = false;   // 4:2:0 to full height
    int horizontal_ = 0;      // 0 none, 4 the 4-tap kernel, 7 the 4:4:4 to 4:2:2 kernel
    int chromaFraction_ = 0;  // fraction bits of filtered chroma: 7 a filter
    bool shiftMap_ = false;
    bool evenHalves_ = false;  // halves round to the even code (8-bit targets)
    bool convertsMatrix_ = false;
    double matrix_[3][3] = {};  // target (E'Y, Pb, Pr) from the source's
    // The map's factors of each source difference, made once: target
    // code i = codeOffset_[i] + the sum over j of gain_[i][j] * difference j.
    double gain_[3][3] = {};
    double codeOffset_[3] = {};
    double lumaOffset_ = 0, chromaOffset_ = 0;  // the source's, in its codes
};

// The kernel's weights in 128ths for a quarter position t4 (0 .. 3) past
// sample n, on the samples n - 1 .. n + 2.
extern const int16_t kQuarterTaps[4][4];
// 4:4:4 to 4:2:2, on the samples 2k - 3 .. 2k + 3, in 128ths.
extern const int16_t kHalvingTaps[7];

}  // namespace ycbcr
}  // namespace platform

#endif
