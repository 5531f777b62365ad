// The host's direct change of matrix between 8-bit studio-range Y'CbCr
// pictures: the fast form gives the reference's bytes for every chroma pair
// and every chroma a luma sample can interpolate, on pictures of every
// form, siting and odd size, in planes that end at an inaccessible page;
// against zimg's way through R'G'B' its luma is within a code and its
// picture at least as near to the exact one.
#ifdef RAVOZEVE_HAVE_HOST

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "host/ExactConversion.h"
#include "host/MatrixChange.h"
#include "tests/HostFrames.h"
#include "tests/TestSupport.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
}

namespace {

using host::ChangeLayout;
using host::ChangePlanes;
using host::ChangeTargets;
using host::MatrixCoefficients;
using hosttest::Frame;
using hosttest::NewFrame;

struct Pair {
    int from, to;
};

// Every matrix the host reads by its luma weights into each the plug-in's
// path and the declared path write (BT.470BG's weights are BT.601's).
std::vector<Pair> Pairs()
{
    const int sources[] = {AVCOL_SPC_BT709, AVCOL_SPC_SMPTE170M, AVCOL_SPC_SMPTE240M, AVCOL_SPC_FCC,
                           AVCOL_SPC_BT2020_NCL};
    const int targets[] = {AVCOL_SPC_SMPTE170M, AVCOL_SPC_BT709, AVCOL_SPC_BT2020_NCL};
    std::vector<Pair> pairs;
    for (const int to : targets)
        for (const int from : sources)
            if (from != to) pairs.push_back({from, to});
    return pairs;
}

MatrixCoefficients CoefficientsOf(const Pair& pair)
{
    MatrixCoefficients c;
    EXPECT_TRUE(host::MatrixCoefficientsOf(pair.from, pair.to, c));
    return c;
}

TEST(HostMatrixChange, FastChromaIsTheReferenceForEveryPair)
{
    for (const Pair& pair : Pairs()) {
        const MatrixCoefficients c = CoefficientsOf(pair);
        const host::FixedCoefficients f = host::FixedCoefficientsOf(c);
        int differing = 0;
        for (int cb = -128; cb < 128; ++cb)
            for (int cr = -128; cr < 128; ++cr)
                for (int plane = 1; plane <= 2; ++plane)
                    if (host::FixedChroma(f, plane, cb, cr) != host::ReferenceChroma(c, plane, cb, cr)) ++differing;
        EXPECT_EQ(differing, 0) << pair.from << " to " << pair.to;
    }
}

// A luma sample's chroma is a weighted sum, in sixteenths, of up to four
// chroma samples at any siting: every sum from -128 to 127 sixteen times
// covers every pair and every phase of the interpolation.
TEST(HostMatrixChange, FastLumaChangeIsTheReferenceForEveryInterpolatedChroma)
{
    for (const Pair& pair : Pairs()) {
        const MatrixCoefficients c = CoefficientsOf(pair);
        const host::FixedCoefficients f = host::FixedCoefficientsOf(c);
        int differing = 0;
        for (int cb = -128 * 16; cb <= 127 * 16; ++cb)
            for (int cr = -128 * 16; cr <= 127 * 16; ++cr) {
                const int reference = host::ReferenceLuma(c, 128, cb / 16.0, cr / 16.0) - 128;
                if (host::FixedLumaOffset(f, cb, cr) != reference) ++differing;
            }
        EXPECT_EQ(differing, 0) << pair.from << " to " << pair.to;
    }
}

// A picture's three planes, each in a buffer of its own that ends at an
// inaccessible page, rows packed without padding.
struct GuardedPicture {
    std::unique_ptr<GuardedBuffer> planes[3];
    int widths[3] = {}, heights[3] = {};

    explicit GuardedPicture(const ChangeLayout& layout)
    {
        for (int p = 0; p < 3; ++p) {
            widths[p] = p ? (layout.width + (1 << layout.shiftX) - 1) >> layout.shiftX : layout.width;
            heights[p] = p ? (layout.height + (1 << layout.shiftY) - 1) >> layout.shiftY : layout.height;
            planes[p] = std::make_unique<GuardedBuffer>(size_t(widths[p]) * size_t(heights[p]), Placement::EndsAtGuard);
        }
    }
    ChangePlanes in() const
    {
        return ChangePlanes{{planes[0]->data(), planes[1]->data(), planes[2]->data()},
                            {widths[0], widths[1], widths[2]}};
    }
    ChangeTargets out() const
    {
        return ChangeTargets{{planes[0]->data(), planes[1]->data(), planes[2]->data()},
                             {widths[0], widths[1], widths[2]}};
    }
    bool same(const GuardedPicture& o) const
    {
        for (int p = 0; p < 3; ++p)
            if (std::memcmp(planes[p]->data(), o.planes[p]->data(), planes[p]->size()) != 0) return false;
        return true;
    }
};

// Grain over ramps, with runs of the extremes that the change clips.
void Fill(const GuardedPicture& picture, uint32_t seed)
{
    std::mt19937 random(seed);
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < picture.heights[p]; ++y)
            for (int x = 0; x < picture.widths[p]; ++x) {
                const int ramp = (x * 7 + y * 5 + p * 60) % 256;
                const int kind = int(random() % 16);
                const int value = kind == 0 ? 0 : kind == 1 ? 255 : std::clamp(ramp + int(random() % 41) - 20, 0, 255);
                picture.planes[p]->data()[size_t(y) * size_t(picture.widths[p]) + size_t(x)] = uint8_t(value);
            }
}

TEST(HostMatrixChange, FastPictureIsTheReferenceAtEveryFormSitingAndSize)
{
    struct Form {
        const char* name;
        int shiftX, shiftY;
        std::vector<int> sitings;
    };
    const Form forms[] = {
        {"4:2:0",
         1,
         1,
         {AVCHROMA_LOC_UNSPECIFIED, AVCHROMA_LOC_LEFT, AVCHROMA_LOC_CENTER, AVCHROMA_LOC_TOPLEFT, AVCHROMA_LOC_TOP,
          AVCHROMA_LOC_BOTTOMLEFT, AVCHROMA_LOC_BOTTOM}},
        {"4:2:2", 1, 0, {AVCHROMA_LOC_LEFT, AVCHROMA_LOC_CENTER}},
        {"4:4:4", 0, 0, {AVCHROMA_LOC_UNSPECIFIED}},
    };
    struct Size {
        int width, height;
    };
    const Size sizes[] = {{1, 1}, {2, 2}, {1, 6}, {7, 1}, {3, 5}, {17, 9}, {64, 33}, {641, 361}};
    const Pair pairs[] = {{AVCOL_SPC_BT709, AVCOL_SPC_SMPTE170M}, {AVCOL_SPC_BT2020_NCL, AVCOL_SPC_BT709}};
    for (const Pair& pair : pairs) {
        const MatrixCoefficients c = CoefficientsOf(pair);
        host::MatrixChange change;
        ASSERT_TRUE(change.prepare(c));
        for (const Form& form : forms)
            for (const int siting : form.sitings)
                for (const Size& size : sizes) {
                    SCOPED_TRACE(std::string(form.name) + " siting " + std::to_string(siting) + " at " +
                                 std::to_string(size.width) + "x" + std::to_string(size.height));
                    const ChangeLayout layout{size.width, size.height, form.shiftX, form.shiftY, siting};
                    const GuardedPicture in(layout), fast(layout), reference(layout);
                    Fill(in, uint32_t(size.width * 1000 + size.height));
                    change.convert(layout, in.in(), fast.out());
                    host::ChangeMatrixReference(c, layout, in.in(), reference.out());
                    EXPECT_TRUE(fast.same(reference));
                }
    }
}

// Strips of even rows, each with rows of scratch of its own, make the whole
// picture's bytes: each writes its own chroma rows and reads those around.
TEST(HostMatrixChange, StripsOfRowsMakeTheWholePicture)
{
    host::MatrixChange change;
    ASSERT_TRUE(change.prepare(CoefficientsOf({AVCOL_SPC_BT709, AVCOL_SPC_SMPTE170M})));
    for (const int siting : {AVCHROMA_LOC_LEFT, AVCHROMA_LOC_TOP, AVCHROMA_LOC_BOTTOM})
        for (const int height : {37, 40}) {
            SCOPED_TRACE("siting " + std::to_string(siting) + ", " + std::to_string(height) + " rows");
            const ChangeLayout layout{23, height, 1, 1, siting};
            const GuardedPicture in(layout), whole(layout), strips(layout);
            Fill(in, uint32_t(height));
            change.convert(layout, in.in(), whole.out());
            const int tops[] = {0, 2, 12, 30, height};
            for (size_t k = 0; k + 1 < std::size(tops); ++k) {
                host::ChangeRows rows;
                change.convertRows(layout, in.in(), strips.out(), tops[k], tops[k + 1], rows);
            }
            EXPECT_TRUE(strips.same(whole));
        }
}

// The exact picture of a scene in floating point, and its samples.
struct Scene {
    int width, height;
    std::vector<double> planes[3];  // Y', Cb, Cr in codes, chroma at 4:2:0 left
};

// R'G'B' of a scene with smooth colour and fine detail, as a matrix reads
// it into Y'CbCr at 4:4:4 and the chroma is brought to 4:2:0 at the left
// siting (a [1 2 1] filter across, the two rows' mean down).
Scene SceneIn(int width, int height, double red, double blue)
{
    Scene scene{width, height, {}};
    std::vector<double> full[3];
    for (auto& plane : full) plane.resize(size_t(width) * size_t(height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double u = double(x) / width, v = double(y) / height;
            const double r = 0.5 + 0.4 * std::sin(6.0 * u + 2.0 * v) + 0.05 * std::sin(1.3 * x + 0.7 * y);
            const double g = 0.5 + 0.4 * std::cos(4.0 * v - 3.0 * u) + 0.05 * std::sin(0.9 * x - 1.1 * y);
            const double b = 0.5 + 0.4 * std::sin(5.0 * u * v + 1.0) + 0.05 * std::cos(1.7 * y + 0.3 * x);
            const double luma = red * r + (1 - red - blue) * g + blue * b;
            const size_t at = size_t(y) * size_t(width) + size_t(x);
            full[0][at] = 16 + 219 * luma;
            full[1][at] = 128 + 224 * (b - luma) / (2 * (1 - blue));
            full[2][at] = 128 + 224 * (r - luma) / (2 * (1 - red));
        }
    scene.planes[0] = full[0];
    const int cw = (width + 1) / 2, ch = (height + 1) / 2;
    for (int p = 1; p <= 2; ++p) {
        scene.planes[p].resize(size_t(cw) * size_t(ch));
        auto at = [&](int x, int y) {
            return full[p][size_t(std::clamp(y, 0, height - 1)) * size_t(width) + size_t(std::clamp(x, 0, width - 1))];
        };
        for (int j = 0; j < ch; ++j)
            for (int i = 0; i < cw; ++i) {
                double sum = 0;
                for (int dy = 0; dy < 2; ++dy)
                    sum += at(2 * i - 1, 2 * j + dy) + 2 * at(2 * i, 2 * j + dy) + at(2 * i + 1, 2 * j + dy);
                scene.planes[p][size_t(j) * size_t(cw) + size_t(i)] = sum / 8;
            }
    }
    return scene;
}

Frame FrameOf(int width, int height)
{
    return NewFrame(AV_PIX_FMT_YUV420P, width, height);
}

Frame Quantised(const Scene& scene)
{
    Frame frame = FrameOf(scene.width, scene.height);
    for (int p = 0; p < 3; ++p) {
        const int w = p ? (scene.width + 1) / 2 : scene.width, h = p ? (scene.height + 1) / 2 : scene.height;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                frame->data[p][y * frame->linesize[p] + x] =
                    uint8_t(std::clamp(std::lround(scene.planes[p][size_t(y) * size_t(w) + size_t(x)]), 0L, 255L));
    }
    return frame;
}

double Psnr(const Scene& truth, const AVFrame* frame, int p)
{
    const int w = p ? (truth.width + 1) / 2 : truth.width, h = p ? (truth.height + 1) / 2 : truth.height;
    double sum = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double error =
                frame->data[p][y * frame->linesize[p] + x] - truth.planes[p][size_t(y) * size_t(w) + size_t(x)];
            sum += error * error;
        }
    return 10 * std::log10(255.0 * 255.0 / (sum / (double(w) * h)));
}

int LargestLumaDifference(const AVFrame* a, const AVFrame* b)
{
    int largest = 0;
    for (int y = 0; y < a->height; ++y)
        for (int x = 0; x < a->width; ++x)
            largest =
                std::max(largest, std::abs(a->data[0][y * a->linesize[0] + x] - b->data[0][y * b->linesize[0] + x]));
    return largest;
}

// Against a scene read exactly with each matrix: the direct change keeps
// luma within a code of zimg's way through R'G'B' (both interpolate the
// chroma linearly), and its chroma, never resampled, is nearer the exact
// BT.601 chroma than zimg's, which goes to full size and back.
TEST(HostMatrixChange, DirectChangeIsAtLeastAsNearTheExactPictureAsZimg)
{
    struct Size {
        int width, height;
    };
    for (const Size size : {Size{320, 180}, Size{97, 67}}) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        const Scene source = SceneIn(size.width, size.height, 0.2126, 0.0722);
        const Scene truth = SceneIn(size.width, size.height, 0.299, 0.114);
        const Frame in = Quantised(source);
        const host::PlanarShape from{AV_PIX_FMT_YUV420P, size.width, size.height,
                                     AVCOL_SPC_BT709,    false,      AVCHROMA_LOC_LEFT};
        host::PlanarShape to = from;
        to.matrix = AVCOL_SPC_SMPTE170M;
        const Frame direct = FrameOf(size.width, size.height), zimg = FrameOf(size.width, size.height);
        host::ExactConversion directly(1), throughRgb(1);
        throughRgb.setDirectMatrixChange(false);
        ASSERT_TRUE(directly.convert(in.get(), from, direct.get(), to));
        ASSERT_TRUE(throughRgb.convert(in.get(), from, zimg.get(), to));
        EXPECT_LE(LargestLumaDifference(direct.get(), zimg.get()), 1);
        EXPECT_GE(Psnr(truth, direct.get(), 0), Psnr(truth, zimg.get(), 0) - 0.05);
        for (int p = 1; p <= 2; ++p) {
            EXPECT_GE(Psnr(truth, direct.get(), p), Psnr(truth, zimg.get(), p)) << "plane " << p;
            EXPECT_GE(Psnr(truth, direct.get(), p), 50.0) << "plane " << p;
        }
        // What the exact conversion hands over is the reference's picture.
        const Frame reference = FrameOf(size.width, size.height);
        const ChangeLayout layout{size.width, size.height, 1, 1, AVCHROMA_LOC_LEFT};
        host::ChangeMatrixReference(
            CoefficientsOf({AVCOL_SPC_BT709, AVCOL_SPC_SMPTE170M}), layout,
            ChangePlanes{{in->data[0], in->data[1], in->data[2]}, {in->linesize[0], in->linesize[1], in->linesize[2]}},
            ChangeTargets{{reference->data[0], reference->data[1], reference->data[2]},
                          {reference->linesize[0], reference->linesize[1], reference->linesize[2]}});
        for (int p = 0; p < 3; ++p) {
            const int w = p ? (size.width + 1) / 2 : size.width, h = p ? (size.height + 1) / 2 : size.height;
            for (int y = 0; y < h; ++y)
                ASSERT_EQ(std::memcmp(direct->data[p] + y * direct->linesize[p],
                                      reference->data[p] + y * reference->linesize[p], size_t(w)),
                          0)
                    << "plane " << p << " row " << y;
        }
    }
}

// Only a change of matrix between 8-bit studio-range pictures of one form,
// size and siting is made directly; everything else is zimg's.
TEST(HostMatrixChange, ChangesMatrixOnlyWhereNothingElseChanges)
{
    const host::PlanarShape base{AV_PIX_FMT_YUV420P, 64, 48, AVCOL_SPC_BT709, false, AVCHROMA_LOC_LEFT};
    host::PlanarShape to = base;
    to.matrix = AVCOL_SPC_SMPTE170M;
    EXPECT_TRUE(host::ChangesMatrixOnly(base, to));
    host::PlanarShape unspecified = base;
    unspecified.chromaLocation = AVCHROMA_LOC_UNSPECIFIED;
    EXPECT_TRUE(host::ChangesMatrixOnly(unspecified, to));
    struct Case {
        const char* name;
        void (*change)(host::PlanarShape& from);
    };
    const Case cases[] = {
        {"full range", [](host::PlanarShape& s) { s.fullRange = true; }},
        {"10-bit", [](host::PlanarShape& s) { s.format = AV_PIX_FMT_YUV420P10LE; }},
        {"4:2:2", [](host::PlanarShape& s) { s.format = AV_PIX_FMT_YUV422P; }},
        {"another width", [](host::PlanarShape& s) { s.width = 66; }},
        {"another siting", [](host::PlanarShape& s) { s.chromaLocation = AVCHROMA_LOC_TOPLEFT; }},
        {"YCgCo", [](host::PlanarShape& s) { s.matrix = AVCOL_SPC_YCGCO; }},
        {"R'G'B'", [](host::PlanarShape& s) { s.format = AV_PIX_FMT_GBRP; }},
    };
    for (const Case& c : cases) {
        host::PlanarShape from = base;
        c.change(from);
        EXPECT_FALSE(host::ChangesMatrixOnly(from, to)) << c.name;
    }
}

}  // namespace

#endif
