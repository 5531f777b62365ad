#include "host/PictureForm.h"

#include <algorithm>

extern "C" {
#include <libavutil/pixdesc.h>
#include <libavutil/pixfmt.h>
}

namespace host {

namespace {

// The planar Y'CbCr formats by chroma (4:2:0, 4:2:2, 4:4:4) and depth.
struct PlanarRow {
    int bits;
    AVPixelFormat formats[3];
};

constexpr PlanarRow kPlanar[] = {
    {8, {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUV444P}},
    {9, {AV_PIX_FMT_YUV420P9LE, AV_PIX_FMT_YUV422P9LE, AV_PIX_FMT_YUV444P9LE}},
    {10, {AV_PIX_FMT_YUV420P10LE, AV_PIX_FMT_YUV422P10LE, AV_PIX_FMT_YUV444P10LE}},
    {12, {AV_PIX_FMT_YUV420P12LE, AV_PIX_FMT_YUV422P12LE, AV_PIX_FMT_YUV444P12LE}},
    {14, {AV_PIX_FMT_YUV420P14LE, AV_PIX_FMT_YUV422P14LE, AV_PIX_FMT_YUV444P14LE}},
    {16, {AV_PIX_FMT_YUV420P16LE, AV_PIX_FMT_YUV422P16LE, AV_PIX_FMT_YUV444P16LE}},
};

// The depth FFmpeg has planar formats of, at or above `bits`.
int PlanarBits(int bits)
{
    for (const PlanarRow& row : kPlanar)
        if (row.bits >= bits) return row.bits;
    return 16;
}

// The chroma of the planar form nearest to a format's: 4:1:1 keeps its
// full height (4:2:2), 4:4:0 its full width (4:4:4); gray takes 4:2:0's
// neutral chroma; RGB and palettes are 4:4:4.
int NearestPictures(const AVPixFmtDescriptor& desc)
{
    if (desc.flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL)) return kMediaFormPictures444;
    if (desc.nb_components < 3) return kMediaFormPictures420;
    if (desc.log2_chroma_w == 0) return kMediaFormPictures444;
    return desc.log2_chroma_h == 0 ? kMediaFormPictures422 : kMediaFormPictures420;
}

bool IsFullRangeFormat(int format)
{
    switch (format) {
        case AV_PIX_FMT_YUVJ420P:
        case AV_PIX_FMT_YUVJ422P:
        case AV_PIX_FMT_YUVJ444P:
        case AV_PIX_FMT_YUVJ440P:
        case AV_PIX_FMT_YUVJ411P:
            return true;
        default:
            return false;
    }
}

// The declarable matrix that reads the samples: BT.709 and BT.2020 as
// tagged, BT.601 for its two tags and, as FFmpeg reads them, for untagged
// pictures; SMPTE 240M is brought to BT.709, FCC to BT.601, RGB pictures
// and YCgCo (R'G'B' in other axes) take BT.709.
int DeclaredMatrix(int matrix)
{
    switch (matrix) {
        case AVCOL_SPC_RGB:
        case AVCOL_SPC_BT709:
        case AVCOL_SPC_SMPTE240M:
        case AVCOL_SPC_YCGCO:
            return kMediaFormMatrixBT709;
        case AVCOL_SPC_BT470BG:
            return kMediaFormMatrixBT470BG;
        case AVCOL_SPC_BT2020_NCL:
        case AVCOL_SPC_BT2020_CL:
            return kMediaFormMatrixBT2020;
        default:
            return kMediaFormMatrixSMPTE170M;
    }
}

// The tagged primaries when they are declarable, else those that go with
// the matrix.
int DeclaredPrimaries(int primaries, int matrix)
{
    switch (primaries) {
        case AVCOL_PRI_BT709:
        case AVCOL_PRI_BT470BG:
        case AVCOL_PRI_SMPTE170M:
        case AVCOL_PRI_BT2020:
            return primaries;
        default:
            return matrix == kMediaFormMatrixBT709     ? kMediaFormPrimariesBT709
                   : matrix == kMediaFormMatrixBT2020  ? kMediaFormPrimariesBT2020
                   : matrix == kMediaFormMatrixBT470BG ? kMediaFormPrimariesBT470BG
                                                       : kMediaFormPrimariesSMPTE170M;
    }
}

// The tagged transfer when it is declarable, else the one that goes with
// the matrix (sRGB and the gamma curves read as BT.709's).
int DeclaredTransfer(int transfer, int matrix, int bits)
{
    switch (transfer) {
        case AVCOL_TRC_BT709:
        case AVCOL_TRC_SMPTE170M:
        case AVCOL_TRC_BT2020_10:
        case AVCOL_TRC_BT2020_12:
        case AVCOL_TRC_SMPTE2084:
        case AVCOL_TRC_ARIB_STD_B67:
            return transfer;
        default:
            if (matrix == kMediaFormMatrixBT2020)
                return bits > 10 ? kMediaFormTransferBT2020_12 : kMediaFormTransferBT2020_10;
            return matrix == kMediaFormMatrixBT709 ? kMediaFormTransferBT709 : kMediaFormTransferBT601;
    }
}

// The tagged siting, or MPEG's (left) for untagged 4:2:0 and 4:2:2.
int DeclaredSiting(int location, int pictures)
{
    if (pictures == kMediaFormPictures444) return 0;
    return location >= AVCHROMA_LOC_LEFT && location <= AVCHROMA_LOC_BOTTOM ? location : kMediaFormSitingLeft;
}

}  // namespace

int PlanarFormatOf(int pictures, int bits)
{
    const int column = std::clamp(pictures, 1, 3) - 1;
    const int depth = PlanarBits(bits);
    for (const PlanarRow& row : kPlanar)
        if (row.bits == depth) return row.formats[column];
    return AV_PIX_FMT_NONE;
}

bool DeclaredForm(const SourceColour& source, int matrixOverride, MediaForm& form, int& planarFormat)
{
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(AVPixelFormat(source.format));
    if (!desc || (desc->flags & AV_PIX_FMT_FLAG_HWACCEL) || desc->nb_components == 0) return false;
    const bool rgb = (desc->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL)) != 0;
    form.pictures = NearestPictures(*desc);
    form.bits = std::clamp(PlanarBits(desc->comp[0].depth), 8, 16);
    // RGB comes down to studio range, as video is.
    const bool full = !rgb && (source.range == AVCOL_RANGE_JPEG || IsFullRangeFormat(source.format));
    form.range = full ? kMediaFormRangeFull : kMediaFormRangeStudio;
    form.matrix = DeclaredMatrix(rgb ? AVCOL_SPC_RGB : matrixOverride >= 0 ? matrixOverride : source.matrix);
    form.primaries = DeclaredPrimaries(source.primaries, form.matrix);
    form.transfer = DeclaredTransfer(source.transfer, form.matrix, form.bits);
    form.siting = DeclaredSiting(source.chromaLocation, form.pictures);
    planarFormat = PlanarFormatOf(form.pictures, form.bits);
    return true;
}

int PixelFormatCode(const MediaForm& form)
{
    const bool words = form.bits > 8;
    switch (form.pictures) {
        case kMediaFormPictures422:
            return words ? kVideoPixelFormatYCbCr422Words : kVideoPixelFormatYCbCr422Bytes;
        case kMediaFormPictures444:
            return words ? kVideoPixelFormatYCbCr444Words : kVideoPixelFormatYCbCr444Bytes;
        case kMediaFormPictures420:
            return words ? kVideoPixelFormatYCbCr420Words : kVideoPixelFormatYCbCr420Bytes;
        default:
            return kVideoPixelFormatYUV420Planar;
    }
}

int ChromaShiftX(const MediaForm& form)
{
    return form.pictures == kMediaFormPictures444 ? 0 : 1;
}

int ChromaShiftY(const MediaForm& form)
{
    return form.pictures == kMediaFormPictures422 || form.pictures == kMediaFormPictures444 ? 0 : 1;
}

int SampleBytes(const MediaForm& form)
{
    return form.pictures != kMediaFormPicturesConverted && form.bits > 8 ? 2 : 1;
}

namespace {

// Places as (horizontal, vertical): 0 with the first sample of the pair, 1
// between, 2 with the second.
struct Place {
    int siting, x, y;
};
constexpr Place kPlaces[] = {
    {kMediaFormSitingLeft, 0, 1}, {kMediaFormSitingCenter, 1, 1},     {kMediaFormSitingTopLeft, 0, 0},
    {kMediaFormSitingTop, 1, 0},  {kMediaFormSitingBottomLeft, 0, 2}, {kMediaFormSitingBottom, 1, 2},
};

bool PlaceOf(int siting, int& x, int& y)
{
    for (const Place& place : kPlaces)
        if (place.siting == siting) {
            x = place.x;
            y = place.y;
            return true;
        }
    return false;
}

// A place mirrored across a picture of an even number of samples goes to
// the other end of its pair; of an odd number, whose last pair has its
// first sample alone, the pairs keep their first samples and chroma between
// a pair or on its second goes as far before the first.
int Mirrored(int place, bool odd)
{
    return odd ? -place : 2 - place;
}

// Places no siting has (the second sample of a horizontal pair, before the
// first of a pair): the nearest that one has, on the same rows or columns.
int NearestSiting(int x, int y)
{
    x = std::clamp(x, 0, 1);
    y = std::clamp(y, 0, 2);
    for (const Place& place : kPlaces)
        if (place.x == x && place.y == y) return place.siting;
    return kMediaFormSitingLeft;
}

}  // namespace

int TurnedSiting(int siting, const SitingTurn& turn)
{
    int x = 0, y = 0;
    if (!PlaceOf(siting, x, y)) return siting;
    if (turn.transpose) std::swap(x, y);
    if (turn.flipHorizontal) x = Mirrored(x, turn.oddWidth);
    if (turn.flipVertical) y = Mirrored(y, turn.oddHeight);
    return NearestSiting(x, y);
}

int UprightSiting(int turned, const SitingTurn& turn)
{
    int x = 0, y = 0;
    if (!PlaceOf(turned, x, y)) return turned;
    // The turn transposes first and mirrors after: undone the other way
    // round. A mirror is its own inverse.
    if (turn.flipHorizontal) x = Mirrored(x, turn.oddWidth);
    if (turn.flipVertical) y = Mirrored(y, turn.oddHeight);
    if (turn.transpose) std::swap(x, y);
    return NearestSiting(x, y);
}

int BlackLuma(const MediaForm& form)
{
    const int bits = form.pictures == kMediaFormPicturesConverted ? 8 : form.bits;
    return form.range == kMediaFormRangeFull ? 0 : 16 << (bits - 8);
}

int NeutralChroma(const MediaForm& form)
{
    const int bits = form.pictures == kMediaFormPicturesConverted ? 8 : form.bits;
    return 1 << (bits - 1);
}

}  // namespace host
