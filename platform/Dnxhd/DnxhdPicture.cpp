#include "platform/Dnxhd/DnxhdPicture.h"

#include <algorithm>
#include <cstring>

namespace platform {
namespace dnxhd {

namespace {

void LoadBgrRows(const Picture& picture, const DnxhdDsp& dsp, int first, int count, const SampleRows& out)
{
    for (int line = 0; line < count; ++line) {
        const int row = std::min(first + line, picture.height - 1);
        const uint8_t* pixels = picture.bgr + ptrdiff_t(row) * picture.rowBytes;
        const size_t rowBytes = size_t(picture.width) * 3;
        if (picture.bgrCopy && row == first + line)
            std::memcpy(picture.bgrCopy + size_t(row) * rowBytes, pixels, rowBytes);
        const ptrdiff_t at = ptrdiff_t(line) * out.stride;
        dsp.bgrToYuv422(pixels, picture.width, out.width, *out.matrix, out.y + at, out.cb + at / 2, out.cr + at / 2);
    }
}

// An 8-bit sample in the transform's 10-bit units; the columns past the
// picture's repeat its last one.
void LoadPlaneRow(const uint8_t* samples, int count, int width, int16_t* out)
{
    for (int i = 0; i < width; ++i) out[i] = int16_t(samples[std::min(i, count - 1)] << 2);
}

void LoadYuv422Rows(const Picture& picture, int first, int count, const SampleRows& out)
{
    const int chroma = (picture.width + 1) / 2;
    for (int line = 0; line < count; ++line) {
        const ptrdiff_t row = std::min(first + line, picture.height - 1);
        const ptrdiff_t at = ptrdiff_t(line) * out.stride;
        LoadPlaneRow(picture.y + row * picture.lumaRowBytes, picture.width, out.width, out.y + at);
        LoadPlaneRow(picture.cb + row * picture.chromaRowBytes, chroma, out.width / 2, out.cb + at / 2);
        LoadPlaneRow(picture.cr + row * picture.chromaRowBytes, chroma, out.width / 2, out.cr + at / 2);
    }
}

// A row of codes made in place in the samples' row, then turned into the
// transform's units: `made` codes at the front of `samples`, repeated past
// them to `width`. int16_t and uint16_t may alias.
void WidenRowInPlace(int16_t* samples, int made, int width)
{
    const uint16_t* codes = reinterpret_cast<const uint16_t*>(samples);
    for (int i = 0; i < made; ++i) samples[i] = int16_t(codes[i] << 2);
    for (int i = made; i < width; ++i) samples[i] = samples[made - 1];
}

void LoadSourceRows(const Picture& picture, int first, int count, const SampleRows& out)
{
    const int chroma = (picture.width + 1) / 2;
    for (int line = 0; line < count; ++line) {
        const int row = std::min(first + line, picture.height - 1);
        const ptrdiff_t at = ptrdiff_t(line) * out.stride;
        int16_t* const y = out.y + at;
        int16_t* const cb = out.cb + at / 2;
        int16_t* const cr = out.cr + at / 2;
        picture.rows->row(row, reinterpret_cast<uint16_t*>(y), reinterpret_cast<uint16_t*>(cb),
                          reinterpret_cast<uint16_t*>(cr));
        WidenRowInPlace(y, picture.width, out.width);
        WidenRowInPlace(cb, chroma, out.width / 2);
        WidenRowInPlace(cr, chroma, out.width / 2);
    }
}

}  // namespace

Picture Picture::OfRows(const RowSource* rows, int width, int height)
{
    Picture picture;
    picture.form = Form::Yuv422Rows;
    picture.width = width;
    picture.height = height;
    picture.rows = rows;
    return picture;
}

Picture Picture::OfYuv422p8(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int width, int height,
                            ptrdiff_t lumaRowBytes, ptrdiff_t chromaRowBytes)
{
    Picture picture;
    picture.form = Form::Yuv422p8;
    picture.width = width;
    picture.height = height;
    picture.y = y;
    picture.cb = cb;
    picture.cr = cr;
    picture.lumaRowBytes = lumaRowBytes;
    picture.chromaRowBytes = chromaRowBytes;
    return picture;
}

Picture Picture::OfBgr(const uint8_t* bgr, int width, int height, ptrdiff_t rowBytes)
{
    Picture picture;
    picture.form = Form::Bgr24;
    picture.width = width;
    picture.height = height;
    picture.bgr = bgr;
    picture.rowBytes = rowBytes;
    return picture;
}

void LoadSampleRows(const Picture& picture, const DnxhdDsp& dsp, int first, int count, const SampleRows& out)
{
    switch (picture.form) {
        case Picture::Form::Bgr24:
            LoadBgrRows(picture, dsp, first, count, out);
            return;
        case Picture::Form::Yuv422p8:
            LoadYuv422Rows(picture, first, count, out);
            return;
        case Picture::Form::Yuv422Rows:
            LoadSourceRows(picture, first, count, out);
            return;
    }
}

}  // namespace dnxhd
}  // namespace platform
