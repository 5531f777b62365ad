// The host's exact conversion cut into strips on several threads: every
// sample as the conversion on one thread gives it, at odd sizes, with
// dithering, from every kind of source it reads.
#ifdef RAVOZEVE_HAVE_HOST

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>

#include "host/ExactConversion.h"
#include "tests/HostFrames.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
}

namespace {

using host::ExactConversion;
using host::PlanarShape;
using hosttest::Frame;
using hosttest::NewFrame;

// Checks that splitting a conversion over threads changes no sample. GrainyRamp fills a source
// frame, a converter built for one thread turns it into the reference picture, and converters
// built for more threads turn the same source into a second frame. Difference then names the first
// row that departs from the reference, and its empty string is what the tests expect. Both the
// filling and the comparing take their plane sizes from Planes and PlaneSize, so the padding at
// the end of a row is neither written nor compared.
int Planes(const AVPixFmtDescriptor& desc)
{
    // Formats with one or two components count as a single plane, so gray compares luma alone. A
    // fourth component, such as alpha, would be left out.
    return desc.nb_components >= 3 ? 3 : 1;
}

// The samples and rows of plane `p`, and the bytes of a sample.
void PlaneSize(const AVFrame* frame, int p, int& samples, int& rows, int& bytes)
{
    const AVPixFmtDescriptor& desc = *av_pix_fmt_desc_get(AVPixelFormat(frame->format));
    // Only planes 1 and 2 of a format that isn't RGB can be subsampled; the planes of R'G'B' all
    // have the picture's full size.
    const bool chroma = p > 0 && !(desc.flags & AV_PIX_FMT_FLAG_RGB);
    const int sx = chroma ? desc.log2_chroma_w : 0, sy = chroma ? desc.log2_chroma_h : 0;
    // Rounds up, so that an odd edge keeps its last chroma sample: 97 x 67 in 4:2:0 gives (97 + 1)
    // >> 1 = 49 samples and 34 rows. With no subsampling the shift is 0 and the size stays as it
    // is.
    samples = (frame->width + (1 << sx) - 1) >> sx;
    rows = (frame->height + (1 << sy) - 1) >> sy;
    // The depth of the first component stands for all planes; 10, 12 and 16 bits each take a
    // two-byte word.
    bytes = desc.comp[0].depth > 8 ? 2 : 1;
}

// A ramp in both directions with grain on it, which the chroma filters,
// the matrix and the dither all change.
Frame GrainyRamp(int format, int width, int height)
{
    Frame frame = NewFrame(format, width, height);
    const AVPixFmtDescriptor& desc = *av_pix_fmt_desc_get(AVPixelFormat(format));
    const int depth = desc.comp[0].depth;
    const int top = (1 << depth) - 1;
    // Seeded from the size alone, so a case gets the same grain on every run and a failure can be
    // repeated.
    std::mt19937 random(uint32_t(width * 131 + height));
    for (int p = 0; p < Planes(desc); ++p) {
        int samples = 0, rows = 0, bytes = 0;
        PlaneSize(frame.get(), p, samples, rows, bytes);
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < samples; ++x) {
                // The plane term sets the three planes apart, but can push the ramp past the top.
                // In plane 2 of an 8-bit 4:2:0 picture of 97 x 67, the last sample gives (249 +
                // 247 + 170) / 2 = 333, which the clamp below brings to 255.
                const int ramp = (x * top / std::max(samples, 1) + y * top / std::max(rows, 1) + p * top / 3) / 2;
                // Grain of -4 to 4. The cast to int comes before the subtraction, since the
                // generator's unsigned result would wrap below zero.
                const int value = std::clamp(ramp + int(random() % 9) - 4, 0, top);
                uint8_t* at = frame->data[p] + ptrdiff_t(y) * frame->linesize[p] + ptrdiff_t(x) * bytes;
                if (bytes == 2) {
                    const auto word = uint16_t(value);
                    std::memcpy(at, &word, 2);
                } else {
                    *at = uint8_t(value);
                }
            }
    }
    return frame;
}

// The first place where two pictures differ, or "".
std::string Difference(const AVFrame* a, const AVFrame* b)
{
    // Format and size are read from `a` only, so `b` must have the same ones. Line sizes may
    // differ, as each frame steps by its own.
    const AVPixFmtDescriptor& desc = *av_pix_fmt_desc_get(AVPixelFormat(a->format));
    for (int p = 0; p < Planes(desc); ++p) {
        int samples = 0, rows = 0, bytes = 0;
        PlaneSize(a, p, samples, rows, bytes);
        for (int y = 0; y < rows; ++y)
            if (std::memcmp(a->data[p] + ptrdiff_t(y) * a->linesize[p], b->data[p] + ptrdiff_t(y) * b->linesize[p],
                            size_t(samples) * size_t(bytes)) != 0)
                return "plane " + std::to_string(p) + " row " + std::to_string(y);
    }
    return "";
}

TEST(HostExactConversion, StripsOnSeveralThreadsGiveTheOneThreadPicture)
{
    struct Source {
        const char* name;
        int format, matrix;
        bool fullRange;
        int chromaLocation;
    };
    const Source sources[] = {
        {"8-bit 4:2:0 BT.709", AV_PIX_FMT_YUV420P, AVCOL_SPC_BT709, false, AVCHROMA_LOC_LEFT},
        {"8-bit 4:2:0 BT.709 full range, top-left", AV_PIX_FMT_YUV420P, AVCOL_SPC_BT709, true, AVCHROMA_LOC_TOPLEFT},
        {"10-bit 4:2:2 BT.709 (dithered)", AV_PIX_FMT_YUV422P10LE, AVCOL_SPC_BT709, false, AVCHROMA_LOC_LEFT},
        {"12-bit 4:4:4 BT.709 (dithered)", AV_PIX_FMT_YUV444P12LE, AVCOL_SPC_BT709, false, AVCHROMA_LOC_LEFT},
        {"10-bit 4:2:0 BT.2020 (dithered)", AV_PIX_FMT_YUV420P10LE, AVCOL_SPC_BT2020_NCL, false, AVCHROMA_LOC_TOPLEFT},
        {"8-bit R'G'B'", AV_PIX_FMT_GBRP, AVCOL_SPC_RGB, true, AVCHROMA_LOC_UNSPECIFIED},
        {"16-bit gray (dithered)", AV_PIX_FMT_GRAY16LE, AVCOL_SPC_BT709, false, AVCHROMA_LOC_UNSPECIFIED},
    };
    struct Size {
        int width, height;
    };
    // Odd sizes, a height just over a strip's least, one that leaves a
    // short last strip, and a whole HD picture.
    const Size sizes[] = {{97, 67}, {641, 361}, {64, 33}, {130, 250}, {1920, 1080}};
    const int threadCounts[] = {2, 3, 4, 7};
    for (const Source& source : sources)
        for (const Size& size : sizes) {
            // Gray stays gray at 8 bits, while every other source becomes 8-bit 4:2:0.
            const int toFormat = source.format == AV_PIX_FMT_GRAY16LE ? AV_PIX_FMT_GRAY8 : AV_PIX_FMT_YUV420P;
            const PlanarShape from{source.format, size.width,       size.height,
                                   source.matrix, source.fullRange, source.chromaLocation};
            const PlanarShape to{toFormat, size.width, size.height, AVCOL_SPC_SMPTE170M, false, AVCHROMA_LOC_LEFT};
            const Frame in = GrainyRamp(source.format, size.width, size.height);
            const Frame alone = NewFrame(toFormat, size.width, size.height);
            ExactConversion oneThread(1);
            // The reference must exist before anything is compared with it, so a failure here ends
            // the whole test.
            ASSERT_TRUE(oneThread.convert(in.get(), from, alone.get(), to)) << source.name;
            for (const int threads : threadCounts) {
                SCOPED_TRACE(std::string(source.name) + " at " + std::to_string(size.width) + "x" +
                             std::to_string(size.height) + " on " + std::to_string(threads) + " threads");
                ExactConversion shared(threads);
                const Frame strips = NewFrame(toFormat, size.width, size.height);
                // Twice: the second picture goes through the strips' graphs as built.
                for (int pass = 0; pass < 2; ++pass) {
                    // Clears the first luma row, so that the second pass has to write it again:
                    // samples left there by the first pass would otherwise match.
                    std::memset(strips->data[0], 0, size_t(strips->linesize[0]));
                    ASSERT_TRUE(shared.convert(in.get(), from, strips.get(), to));
                    EXPECT_EQ(Difference(alone.get(), strips.get()), "");
                }
            }
        }
}

// A picture resampled to another size, and one that changes shape between
// pictures, are the one-thread conversion's too.
TEST(HostExactConversion, ResampledAndChangingPicturesMatchTheOneThreadPicture)
{
    const Frame small = GrainyRamp(AV_PIX_FMT_YUV420P10LE, 720, 480);
    const Frame large = GrainyRamp(AV_PIX_FMT_YUV420P, 1280, 720);
    const PlanarShape smallShape{AV_PIX_FMT_YUV420P10LE, 720, 480, AVCOL_SPC_BT709, false, AVCHROMA_LOC_LEFT};
    const PlanarShape largeShape{AV_PIX_FMT_YUV420P, 1280, 720, AVCOL_SPC_BT709, false, AVCHROMA_LOC_LEFT};
    // Only the width is resampled, from 720 to 854; the height stays 480. Depth and matrix change
    // as well.
    const PlanarShape resized{AV_PIX_FMT_YUV420P, 854, 480, AVCOL_SPC_SMPTE170M, false, AVCHROMA_LOC_LEFT};
    const PlanarShape same{AV_PIX_FMT_YUV420P, 1280, 720, AVCOL_SPC_SMPTE170M, false, AVCHROMA_LOC_LEFT};
    // Both converters outlive the loop, so each call after the first meets a converter last used
    // for the other shape. They get the same calls in the same order.
    ExactConversion oneThread(1), shared(4);
    const Frame alone = NewFrame(AV_PIX_FMT_YUV420P, 1280, 720);
    const Frame strips = NewFrame(AV_PIX_FMT_YUV420P, 1280, 720);
    const Frame aloneResized = NewFrame(AV_PIX_FMT_YUV420P, 854, 480);
    const Frame stripsResized = NewFrame(AV_PIX_FMT_YUV420P, 854, 480);
    // The second pass returns to the small picture after the large one, which tests the change of
    // shape in both directions.
    for (int pass = 0; pass < 2; ++pass) {
        ASSERT_TRUE(oneThread.convert(small.get(), smallShape, aloneResized.get(), resized));
        ASSERT_TRUE(shared.convert(small.get(), smallShape, stripsResized.get(), resized));
        EXPECT_EQ(Difference(aloneResized.get(), stripsResized.get()), "");
        ASSERT_TRUE(oneThread.convert(large.get(), largeShape, alone.get(), same));
        ASSERT_TRUE(shared.convert(large.get(), largeShape, strips.get(), same));
        EXPECT_EQ(Difference(alone.get(), strips.get()), "");
    }
}

}  // namespace

#endif
