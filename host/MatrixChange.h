// A change of matrix between 8-bit studio-range Y'CbCr pictures of one
// chroma form, size and siting, without going through R'G'B'. Both
// matrices are linear in R'G'B' and agree on gray, so the new Cb and Cr
// are a linear function of the old Cb and Cr alone, computed where the
// chroma samples are (no resampling of chroma at all), and the new Y' is
// the old one plus a linear function of the chroma brought to the luma's
// places by linear interpolation at the picture's siting.
//
// Two forms give the same bytes: a reference in double precision that
// reads like the arithmetic, and a fast one in integers.
#ifndef RAVOZEVE_HOST_MATRIXCHANGE_H
#define RAVOZEVE_HOST_MATRIXCHANGE_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace host {

struct PlanarShape;

// The coefficients of a change, in code values: Y' gains lumaCb * Cb +
// lumaCr * Cr, and Cb, Cr become cbCb * Cb + cbCr * Cr and crCb * Cb +
// crCr * Cr, with Cb and Cr less 128.
struct MatrixCoefficients {
    double lumaCb = 0, lumaCr = 0;
    double cbCb = 1, cbCr = 0;
    double crCb = 0, crCr = 1;
};

// The coefficients of a change from AVColorSpace `from` to `to`, both
// studio range; false for a matrix not given by its luma weights (R'G'B',
// YCgCo, constant luminance, unknown).
bool MatrixCoefficientsOf(int from, int to, MatrixCoefficients& coefficients);

// Where a picture's samples are: its size, its chroma's shifts and its
// AVChromaLocation (unspecified reads as left).
struct ChangeLayout {
    int width = 0, height = 0;
    int shiftX = 1, shiftY = 1;
    int siting = 1;
};

struct ChangePlanes {
    const uint8_t* data[3];
    ptrdiff_t pitch[3];
};
struct ChangeTargets {
    uint8_t* data[3];
    ptrdiff_t pitch[3];
};

// One sample of the reference: the new Y' of `y` whose chroma at its place
// is `cb`, `cr` (interpolated, less 128), and the new Cb (plane 1) or Cr
// (plane 2) of the chroma sample `cb`, `cr` (less 128). Rounded to nearest,
// clipped to 8 bits.
uint8_t ReferenceLuma(const MatrixCoefficients& c, int y, double cb, double cr);
uint8_t ReferenceChroma(const MatrixCoefficients& c, int plane, int cb, int cr);

// The whole picture by the reference.
void ChangeMatrixReference(const MatrixCoefficients& c, const ChangeLayout& layout, const ChangePlanes& in,
                           const ChangeTargets& out);

// The fast form's coefficients: the reference's in units of 2^-36 of a
// code for luma (the chroma at a luma's place is summed in sixteenths)
// and 2^-40 for chroma.
struct FixedCoefficients {
    int64_t lumaCb = 0, lumaCr = 0;
    int64_t cbCb = 0, cbCr = 0, crCb = 0, crCr = 0;
};
FixedCoefficients FixedCoefficientsOf(const MatrixCoefficients& c);

// What the fast form adds to Y' when the chroma at its place sums, in
// sixteenths, to `cbSixteenths`, `crSixteenths` (each less 128 sixteen
// times); and the new Cb (plane 1) or Cr (plane 2) of a chroma sample.
int FixedLumaOffset(const FixedCoefficients& f, int cbSixteenths, int crSixteenths);
uint8_t FixedChroma(const FixedCoefficients& f, int plane, int cb, int cr);

// The rows a conversion works in: the luma term of the last four chroma
// rows, as high and low parts; a luma row's terms summed down the rows,
// with one sample of margin on each side; and the changes to its luma.
struct ChangeRows {
    int chromaWidth = 0;
    std::vector<int32_t> high[4], low[4];
    std::vector<int32_t> sumHigh, sumLow;
    std::vector<int16_t> offsets;
};

// The fast form.
class MatrixChange {
public:
    // False (and nothing changed) when the coefficients are out of the
    // fast form's reach.
    bool prepare(const MatrixCoefficients& c);
    // The whole picture.
    void convert(const ChangeLayout& layout, const ChangePlanes& in, const ChangeTargets& out);
    // Its luma rows from `first` to `end` (even, unless the picture's last)
    // and their chroma rows, in `rows` of the caller's: strips of one
    // picture convert on several threads at once, each with rows of its own.
    void convertRows(const ChangeLayout& layout, const ChangePlanes& in, const ChangeTargets& out, int first, int end,
                     ChangeRows& rows) const;

private:
    void chromaRow(const ChangePlanes& in, const ChangeTargets& out, int row, bool write, ChangeRows& rows) const;
    void lumaRow(const ChangeLayout& layout, const ChangePlanes& in, const ChangeTargets& out, int row,
                 ChangeRows& rows) const;

    FixedCoefficients fixed_;
    int32_t cbHigh_ = 0, cbLow_ = 0, crHigh_ = 0, crLow_ = 0;
    std::vector<uint16_t> chroma_;  // the new Cb, Cr of each pair
    ChangeRows rows_;
};

// True when `from` converts to `to` by a change of matrix: 8-bit planar
// 4:2:0, 4:2:2 or 4:4:4, both studio range, of one size and siting.
bool ChangesMatrixOnly(const PlanarShape& from, const PlanarShape& to);

}  // namespace host

#endif
