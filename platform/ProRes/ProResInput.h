// Where the encoder's samples come from: one picture row at a time, as the
// transform takes them (10-bit 4:2:2 for the 422 profiles, 12-bit 4:4:4 for
// 4444, studio range), the samples past the picture's width repeating its
// last ones up to the width of whole macroblocks.
// PlanesRows: planar Y'CbCr as a source holds it, through the row
// conversion of platform/YCbCr (its chroma filtered to the profile's layout
// at its siting, its depth scaled, another matrix converted); no RGB step.
// (24-bit BGR pictures go through the encoder's own colour pass.)
#ifndef RAVOZEVE_PLATFORM_PRORESINPUT_H
#define RAVOZEVE_PLATFORM_PRORESINPUT_H

#include <cstddef>
#include <cstdint>

#include "platform/YCbCr/YCbCrConvert.h"
#include "platform/YCbCr/YCbCrForm.h"

namespace platform {
namespace prores {

class PictureRows {
public:
    virtual ~PictureRows() = default;
    // Picture row `row`: paddedWidth luma samples, and paddedWidth / 2
    // (4:2:2) or paddedWidth (4:4:4) of each chroma plane. Safe to call
    // from several threads at once.
    virtual void convertRow(int row, uint16_t* y, uint16_t* cb, uint16_t* cr) const = 0;
    // For a caller that keeps the picture: the source's bytes that picture
    // row `row` stands for, copied where it asked, once the row is read.
    // Called once for each row; safe from several threads at once.
    virtual void keepRow(int row) const = 0;
};

class PlanesRows final : public PictureRows {
public:
    // `converter` makes the profile's layout, 4:4:4 when `fullChroma`, from
    // planes of `form`. `copy`, when not null, takes the planes' rows as a
    // sample of `form` lays them out (ycbcr::SampleLayoutOf).
    PlanesRows(const ycbcr::RowConverter& converter, const ycbcr::SourcePlanes& planes, const ycbcr::PlanesForm& form,
               bool fullChroma, int paddedWidth, uint8_t* copy = nullptr);
    void convertRow(int row, uint16_t* y, uint16_t* cb, uint16_t* cr) const override;
    // Picture row `row`'s luma row, and the chroma rows that it is the
    // first row to reach (4:2:0: one every second row): each plane row once.
    void keepRow(int row) const override;

private:
    const ycbcr::RowConverter& converter_;
    ycbcr::SourcePlanes planes_;
    int paddedWidth_;
    int paddedChromaWidth_;
    uint8_t* copy_;
    ycbcr::SampleLayout layout_;
};

// The row conversion's target for a profile's samples in `matrix` (H.273).
ycbcr::TargetForm TargetFormOfProfile(bool fullChroma, int matrix);

}  // namespace prores
}  // namespace platform

#endif
