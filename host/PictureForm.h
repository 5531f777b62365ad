// The form in which the host hands a source's pictures over when the
// plug-in takes a declaration: planar Y'CbCr at the source's own depth and
// chroma, with its own colour. A source that is not planar Y'CbCr (NV12,
// P010, packed, RGB, palette, gray) is brought to the nearest planar form
// at its own depth.
#ifndef RAVOZEVE_HOST_PICTUREFORM_H
#define RAVOZEVE_HOST_PICTUREFORM_H

#include "MediaForm.h"
#include "MediaFrame.h"

namespace host {

// A stream's pictures as FFmpeg describes them: an AVPixelFormat and the
// AVColorRange, AVColorSpace, AVColorPrimaries, AVColorTransferCharacteristic
// and AVChromaLocation they are tagged with.
struct SourceColour {
    int format = -1;
    int range = 0;
    int matrix = 2;
    int primaries = 2;
    int transfer = 2;
    int chromaLocation = 0;
};

// The declared form of pictures of `source`, and the AVPixelFormat of planes
// in that form in `planarFormat`; false when the pictures' format is unknown.
// `matrixOverride`, when not -1, is the AVColorSpace to read the samples with.
bool DeclaredForm(const SourceColour& source, int matrixOverride, MediaForm& form, int& planarFormat);

// The AVPixelFormat of planes in `form`'s chroma at `bits`.
int PlanarFormatOf(int pictures, int bits);

// The pixel-format code of VideoPlanes for pictures of `form`.
int PixelFormatCode(const MediaForm& form);

// How many times the chroma planes are narrower and shorter, as shifts.
int ChromaShiftX(const MediaForm& form);
int ChromaShiftY(const MediaForm& form);
// 1 for planes of bytes, 2 for planes of words.
int SampleBytes(const MediaForm& form);

// A turn of a picture (transposed, then mirrored) and whether the turned
// picture's width and height, in luma samples, are odd.
struct SitingTurn {
    bool transpose = false;
    bool flipHorizontal = false;
    bool flipVertical = false;
    bool oddWidth = false;
    bool oddHeight = false;
};

// The siting of chroma samples after a turn: a transpose swaps the
// horizontal and vertical places, a mirror takes each place to the other
// end of its pair (across an odd number of samples, a pair's first sample
// to the first). Chroma a mirror puts where no siting is (right of a pair,
// before it) is said to be at the nearest.
int TurnedSiting(int siting, const SitingTurn& turn);

// The siting an upright picture's chroma is to have so that the turn
// brings it to `turned`: each place taken back through the mirrors, then
// the transpose. Where no siting is turned into `turned` (a horizontal
// mirror of chroma with the first sample of a pair), the nearest one.
int UprightSiting(int turned, const SitingTurn& turn);

// Black at the form's range and depth: luma and the neutral chroma.
int BlackLuma(const MediaForm& form);
int NeutralChroma(const MediaForm& form);

}  // namespace host

#endif
