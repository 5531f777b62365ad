// The encoder's input stage: a picture in one of the forms the encoder
// takes, and the step that turns a band of its rows into the samples the
// transform reads (Y'CbCr 4:2:2 in 10-bit units, DnxhdDsp.h), on the
// encoder's threads. A form is one more case of Picture::Form and one more
// loader here; the encoder needs to know no more of it.
#ifndef RAVOZEVE_PLATFORM_DNXHDPICTURE_H
#define RAVOZEVE_PLATFORM_DNXHDPICTURE_H

#include <cstddef>
#include <cstdint>

#include "platform/Dnxhd/DnxhdDsp.h"

namespace platform {
namespace dnxhd {

// Rows of 8-bit Y'CbCr 4:2:2 at studio range made as the encoder reads
// them: from a host's planes of another layout, converted once, a band at
// a time on the encoder's threads, with no picture-sized copy between.
class RowSource {
public:
    virtual ~RowSource() = default;
    // Picture row `row`: width luma samples to `y`, (width + 1) / 2 to `cb`
    // and `cr`, each a code 0..255. Called from several threads at once.
    virtual void row(int row, uint16_t* y, uint16_t* cb, uint16_t* cr) const = 0;
};

struct Picture {
    enum class Form {
        Bgr24,      // 24-bit BGR, blue first, top-down
        Yuv422p8,   // planar 8-bit Y'CbCr 4:2:2 at studio range, in the frame's matrix
        Yuv422Rows  // the rows of a RowSource, as Yuv422p8's
    };
    Form form = Form::Bgr24;
    int width = 0;
    int height = 0;
    const uint8_t* bgr = nullptr;  // Bgr24: height rows of width pixels, rowBytes apart
    ptrdiff_t rowBytes = 0;
    // Bgr24, optional: each row copied here as the colour pass reads it,
    // height rows of width * 3 bytes packed, for a caller that keeps the
    // picture: no pass of its own over the picture's memory.
    uint8_t* bgrCopy = nullptr;
    // Yuv422p8: height rows of width luma and width / 2 chroma samples.
    const uint8_t* y = nullptr;
    const uint8_t* cb = nullptr;
    const uint8_t* cr = nullptr;
    ptrdiff_t lumaRowBytes = 0;
    ptrdiff_t chromaRowBytes = 0;
    const RowSource* rows = nullptr;  // Yuv422Rows

    static Picture OfBgr(const uint8_t* bgr, int width, int height, ptrdiff_t rowBytes);
    static Picture OfYuv422p8(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int width, int height,
                              ptrdiff_t lumaRowBytes, ptrdiff_t chromaRowBytes);
    static Picture OfRows(const RowSource* rows, int width, int height);
};

// Sample rows of the transform: `rows` rows of `width` luma and width / 2
// chroma samples, `stride` samples apart.
struct SampleRows {
    int16_t* y;
    int16_t* cb;
    int16_t* cr;
    ptrdiff_t stride;            // of y; the chroma's is half of it
    int width;                   // luma samples a row, even, at least the picture's width
    const ColourMatrix* matrix;  // the Y'CbCr of an RGB form
};

// Rows [first, first + count) of the samples (first below the picture's
// height): picture rows below the picture repeat its last one, columns
// past its width its last column. Reads nothing outside the picture's rows.
void LoadSampleRows(const Picture& picture, const DnxhdDsp& dsp, int first, int count, const SampleRows& out);

}  // namespace dnxhd
}  // namespace platform

#endif
