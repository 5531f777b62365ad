// The Y'CbCr row conversion that encoders read declared pictures through:
// every level's kernels against the double-precision reference, on planes
// that end at an inaccessible page, and the reference against the
// arithmetic a person checks by hand (depth, range, siting, matrix).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/System/CpuFeatures.h"
#include "platform/YCbCr/YCbCrConvert.h"
#include "platform/YCbCr/YCbCrPack.h"
#include "platform/YCbCr/YCbCrRows.h"
#include "tests/TestSupport.h"

namespace {

using platform::CpuLevel;
using namespace platform::ycbcr;

// A picture's three planes, each in its own guarded mapping that ends at an
// inaccessible page.
struct GuardedPicture {
    GuardedPicture(const PlanesForm& form, int width, int height)
    {
        const SampleLayout layout = SampleLayoutOf(form, width, height);
        for (int p = 0; p < 3; ++p) {
            bytes[p] = layout.rowBytes[p] * size_t(layout.size[p].height);
            planes[p] = std::make_unique<GuardedBuffer>(bytes[p], Placement::EndsAtGuard);
            source.plane[p] = planes[p]->data();
            source.pitch[p] = ptrdiff_t(layout.rowBytes[p]);
            size[p] = layout.size[p];
        }
        words = BytesPerSample(form) == 2;
    }
    void set(int p, int x, int y, int value)
    {
        uint8_t* at = planes[p]->data() + size_t(y) * size_t(source.pitch[p]);
        if (words) {
            at[2 * x] = uint8_t(value);
            at[2 * x + 1] = uint8_t(value >> 8);
        } else {
            at[x] = uint8_t(value);
        }
    }
    void fill(int p, int value)
    {
        for (int y = 0; y < size[p].height; ++y)
            for (int x = 0; x < size[p].width; ++x) set(p, x, y, value);
    }
    std::unique_ptr<GuardedBuffer> planes[3];
    size_t bytes[3] = {};
    PlaneSize size[3] = {};
    SourcePlanes source;
    bool words = false;
};

struct Case {
    Chroma chroma;
    int bits;
    bool fullRange;
    Siting siting;
    int matrix;
    TargetForm target;
};

std::string NameOf(const Case& c)
{
    static const char* chroma[] = {"420", "422", "444"};
    return std::string(chroma[int(c.chroma)]) + "p" + std::to_string(c.bits) + (c.fullRange ? "full" : "studio") +
           "_siting" + std::to_string(int(c.siting)) + "_matrix" + std::to_string(c.matrix) + "_to" +
           (c.target.fullChroma ? "444p" : "422p") + std::to_string(c.target.bits) + "m" +
           std::to_string(c.target.matrix);
}

const TargetForm k422p10{false, 10, 1};
const TargetForm k444p12{true, 12, 1};
const TargetForm k422p8{false, 8, 1};

const Case kCases[] = {
    {Chroma::Sub420, 8, false, Siting::Left, 1, k422p10},
    {Chroma::Sub420, 8, false, Siting::TopLeft, 1, k422p10},
    {Chroma::Sub420, 8, false, Siting::Center, 1, k422p10},
    {Chroma::Sub420, 8, false, Siting::Bottom, 1, k444p12},
    {Chroma::Sub420, 10, false, Siting::TopLeft, 9, k422p10},
    {Chroma::Sub420, 10, true, Siting::Left, 1, k422p10},
    {Chroma::Sub420, 16, false, Siting::Left, 1, k422p10},
    {Chroma::Sub420, 8, false, Siting::Left, 5, k422p10},
    // 8-bit targets, whose halves round to even ('2vuy' from 4:2:0).
    {Chroma::Sub420, 8, false, Siting::Left, 1, k422p8},
    {Chroma::Sub420, 8, false, Siting::TopLeft, 1, k422p8},
    {Chroma::Sub420, 10, false, Siting::Bottom, 1, k422p8},
    {Chroma::Sub420, 8, true, Siting::Left, 1, k422p8},
    {Chroma::Sub420, 8, false, Siting::Left, 6, k422p8},
    {Chroma::Sub422, 10, false, Siting::Left, 1, k422p10},
    {Chroma::Sub422, 12, false, Siting::Left, 1, k444p12},
    {Chroma::Sub422, 8, false, Siting::Center, 1, k422p8},
    {Chroma::Sub422, 10, false, Siting::Left, 1, k422p8},
    {Chroma::Full444, 12, false, Siting::Unspecified, 1, k444p12},
    {Chroma::Full444, 12, false, Siting::Unspecified, 1, k422p10},
    {Chroma::Full444, 8, true, Siting::Unspecified, 6, k444p12},
    {Chroma::Full444, 9, false, Siting::Unspecified, 9, k422p10},
};

PlanesForm FormOf(const Case& c)
{
    PlanesForm form;
    form.chroma = c.chroma;
    form.bits = c.bits;
    form.fullRange = c.fullRange;
    form.siting = c.siting;
    form.matrix = c.matrix;
    return form;
}

class YCbCrRowsAtLevel : public ::testing::TestWithParam<CpuLevel> {
protected:
    void SetUp() override
    {
        if (!platform::ForceCpuLevel(GetParam())) GTEST_SKIP() << platform::NameOf(GetParam()) << " is not here";
        const CpuLevel level = GetParam();
        if (level != CpuLevel::Scalar && &RowKernelsFor(level) == &RowKernelsFor(CpuLevel(int(level) - 1)))
            GTEST_SKIP() << platform::NameOf(level) << " runs the kernels of the level below";
    }
    void TearDown() override { platform::UseChosenCpuLevel(); }
};

TEST_P(YCbCrRowsAtLevel, EveryRowMatchesTheReferenceAndReadsOnlyThePlanes)
{
    std::mt19937 random(19);
    // Widths around the kernels' eight-sample steps, odd ones included.
    for (const int width : {1, 7, 17, 33}) {
        for (const Case& c : kCases) {
            const PlanesForm form = FormOf(c);
            const int height = 9;
            GuardedPicture picture(form, width, height);
            std::uniform_int_distribution<int> sample(0, (1 << c.bits) - 1);
            for (int p = 0; p < 3; ++p)
                for (int y = 0; y < picture.size[p].height; ++y)
                    for (int x = 0; x < picture.size[p].width; ++x) picture.set(p, x, y, sample(random));
            const RowConverter converter(form, width, height, c.target);
            const size_t chroma = size_t(converter.chromaWidth());
            for (int row = 0; row < height; ++row) {
                std::vector<uint16_t> y(static_cast<size_t>(width)), cb(chroma), cr(chroma);
                std::vector<uint16_t> refY(static_cast<size_t>(width)), refCb(chroma), refCr(chroma);
                converter.convertRow(picture.source, row, y.data(), cb.data(), cr.data());
                converter.convertRowReference(picture.source, row, refY.data(), refCb.data(), refCr.data());
                ASSERT_EQ(y, refY) << NameOf(c) << " width " << width << " row " << row;
                ASSERT_EQ(cb, refCb) << NameOf(c) << " width " << width << " row " << row;
                ASSERT_EQ(cr, refCr) << NameOf(c) << " width " << width << " row " << row;
            }
        }
    }
}

std::string LevelName(const ::testing::TestParamInfo<CpuLevel>& info)
{
    return platform::NameOf(info.param);
}

INSTANTIATE_TEST_SUITE_P(Levels, YCbCrRowsAtLevel, ::testing::ValuesIn(platform::kCpuLevels), LevelName);

// One converted row of a picture.
struct Row {
    std::vector<uint16_t> y, cb, cr;
};
Row ConvertedRow(const GuardedPicture& picture, const PlanesForm& form, int width, int height, const TargetForm& to,
                 int row)
{
    const RowConverter converter(form, width, height, to);
    Row out{std::vector<uint16_t>(size_t(width)), std::vector<uint16_t>(size_t(converter.chromaWidth())),
            std::vector<uint16_t>(size_t(converter.chromaWidth()))};
    converter.convertRowReference(picture.source, row, out.y.data(), out.cb.data(), out.cr.data());
    return out;
}

// A 4:2:0 ramp that climbs two codes a chroma row, brought to 8-bit 4:2:2:
// every interpolated chroma sample lies halfway between two codes, and the
// plane's mean stays within a quarter code of the ramp's exact one (halves
// all rounded up would lift it by half a code), at every processor level.
TEST_P(YCbCrRowsAtLevel, HalvesOfAnEightBitTargetKeepTheMeanOfARamp)
{
    PlanesForm form;
    form.chroma = Chroma::Sub420;
    form.bits = 8;
    form.siting = Siting::Left;
    form.matrix = 1;
    const int width = 70, height = 64;
    GuardedPicture picture(form, width, height);
    picture.fill(0, 120);
    for (int p = 1; p < 3; ++p)
        for (int y = 0; y < picture.size[p].height; ++y)
            for (int x = 0; x < picture.size[p].width; ++x) picture.set(p, x, y, 60 + p * 20 + x + 2 * y);
    const RowConverter converter(form, width, height, k422p8);
    const int chroma = converter.chromaWidth();
    for (int p = 1; p < 3; ++p) {
        double error = 0;
        int halves = 0, count = 0;
        // Rows clear of the top and bottom, where the kernel meets the edge.
        for (int row = 4; row < height - 4; ++row) {
            std::vector<uint16_t> y(static_cast<size_t>(width)), cb(static_cast<size_t>(chroma)),
                cr(static_cast<size_t>(chroma));
            converter.convertRow(picture.source, row, y.data(), cb.data(), cr.data());
            const std::vector<uint16_t>& got = p == 1 ? cb : cr;
            for (int x = 0; x < chroma; ++x, ++count) {
                // Chroma sample n lies between luma rows 2n and 2n + 1.
                const double exact = 60 + p * 20 + x + 2 * ((row - 0.5) / 2);
                halves += std::fabs(exact - std::floor(exact) - 0.5) < 1e-9;
                error += got[size_t(x)] - exact;
                ASSERT_LE(std::fabs(got[size_t(x)] - exact), 0.5) << "row " << row << " column " << x;
            }
        }
        EXPECT_EQ(halves, count);
        EXPECT_LE(std::fabs(error / count), 0.25) << "plane " << p << ": mean " << error / count << " codes off";
    }
}

// The map of doubles (full range, another matrix) at its edges: values on
// halves between two codes (up, or to the even code for 8-bit targets),
// just below them, below 0 and past the top; every level's kernel gives the
// rounding a person writes down, on rows that end at an inaccessible page.
TEST_P(YCbCrRowsAtLevel, TheMapOfDoublesRoundsHalvesAndHoldsTheRange)
{
    const MapCodesKernel map = RowKernelsFor(GetParam()).mapCodes;
    const double specials[] = {-1e9,  -1.5,  -0.5,  -0.25, 0,     0.25,   0.5,    1.5,    2.5,    2.4999999,
                               126.5, 127.5, 253.5, 254.5, 255.5, 254.75, 1022.5, 1023.5, 1024.5, 3e9};
    std::mt19937 random(5);
    std::uniform_real_distribution<double> anywhere(-40, 1100);
    for (const int top : {255, 1023}) {
        for (const bool evenHalves : {false, true}) {
            for (const int count : {1, 3, 4, 5, 20, 37}) {
                GuardedBuffer inA(sizeof(double) * size_t(count), Placement::EndsAtGuard);
                GuardedBuffer inB(sizeof(double) * size_t(count), Placement::EndsAtGuard);
                GuardedBuffer codes(sizeof(uint16_t) * size_t(count), Placement::EndsAtGuard);
                double* a = reinterpret_cast<double*>(inA.data());
                double* b = reinterpret_cast<double*>(inB.data());
                for (int i = 0; i < count; ++i) {
                    a[i] = i < 20 && count == 20 ? specials[i] : anywhere(random);
                    b[i] = anywhere(random) / 8;
                }
                // The second product adds nothing but zeros of either sign.
                const double gains[3] = {1, 0, 0};
                uint16_t* out = reinterpret_cast<uint16_t*>(codes.data());
                map(0, gains, a, b, b, count, top, evenHalves, out);
                for (int i = 0; i < count; ++i) {
                    double code = std::floor(a[i] + 0.5);
                    if (evenHalves && code - a[i] == 0.5 && std::fmod(code, 2.0) != 0) code -= 1;
                    const int expected = int(std::min(std::max(code, 0.0), double(top)));
                    ASSERT_EQ(out[i], expected) << a[i] << " top " << top << " even halves " << evenHalves;
                }
                // Sums of three products, against the scalar kernel.
                const double mixed[3] = {0.87, -0.11, 0.23};
                std::vector<uint16_t> reference(static_cast<size_t>(count));
                map(64.5, mixed, a, b, a, count, top, evenHalves, out);
                kScalarRowKernels.mapCodes(64.5, mixed, a, b, a, count, top, evenHalves, reference.data());
                for (int i = 0; i < count; ++i) ASSERT_EQ(out[i], reference[size_t(i)]) << "sample " << i;
            }
        }
    }
}

TEST(YCbCrConvert, SolidPicturesKeepTheirExactCodesAcrossDepthAndRange)
{
    struct Solid {
        int bits;
        bool fullRange;
        int y, cb, cr;
        TargetForm to;
        int expectY, expectCb, expectCr;
    };
    const Solid kSolids[] = {
        {8, false, 81, 90, 240, k422p10, 324, 360, 960},  // studio 8 bits: times 4
        {12, false, 3000, 1000, 3900, k422p10, 750, 250, 975},
        {12, false, 3001, 1002, 3903, k422p10, 750, 251, 976},  // halves round up
        // Full range: Y' v / 255, chroma (v - 128) / 255.
        {8, true, 255, 128, 0, k422p10, 940, 512, 62},
        {8, true, 0, 255, 128, k444p12, 256, 3833, 2048},
        {10, false, 940, 512, 64, k444p12, 3760, 2048, 256},
    };
    for (const Solid& s : kSolids) {
        PlanesForm form;
        form.chroma = Chroma::Sub420;
        form.bits = s.bits;
        form.fullRange = s.fullRange;
        GuardedPicture picture(form, 6, 4);
        picture.fill(0, s.y);
        picture.fill(1, s.cb);
        picture.fill(2, s.cr);
        const Row row = ConvertedRow(picture, form, 6, 4, s.to, 2);
        EXPECT_EQ(row.y[5], s.expectY) << s.bits << " bits";
        EXPECT_EQ(row.cb[0], s.expectCb) << s.bits << " bits";
        EXPECT_EQ(row.cr[0], s.expectCr) << s.bits << " bits";
    }
}

TEST(YCbCrConvert, FourTwoZeroChromaLandsAtItsDeclaredSiting)
{
    // Chroma rows rising by 8 codes a row: the cubic filter keeps a ramp, so
    // each full-height row reads the ramp at its own chroma position.
    const int width = 4, height = 16;
    struct Sited {
        Siting siting;
        double offset;  // chroma row position of luma row r: (r + offset) / 2
    };
    for (const Sited& s : {Sited{Siting::Left, -0.5}, Sited{Siting::TopLeft, 0.0}, Sited{Siting::Bottom, -1.0}}) {
        PlanesForm form;
        form.chroma = Chroma::Sub420;
        form.siting = s.siting;
        GuardedPicture picture(form, width, height);
        picture.fill(0, 128);
        for (int y = 0; y < height / 2; ++y)
            for (int x = 0; x < width / 2; ++x) {
                picture.set(1, x, y, 60 + 8 * y);
                picture.set(2, x, y, 200 - 8 * y);
            }
        for (int r = 3; r < height - 3; ++r) {
            const double position = (r + s.offset) / 2;
            const Row row = ConvertedRow(picture, form, width, height, k422p10, r);
            EXPECT_EQ(row.cb[1], int(std::floor(4 * (60 + 8 * position) + 0.5))) << "siting " << int(s.siting);
            EXPECT_EQ(row.cr[1], int(std::floor(4 * (200 - 8 * position) + 0.5))) << "siting " << int(s.siting);
        }
    }
}

TEST(YCbCrConvert, AnotherMatrixIsConvertedThroughTheSameRgb)
{
    // A BT.601 solid to BT.709 codes: both read back to the same R'G'B'.
    PlanesForm form;
    form.chroma = Chroma::Full444;
    form.siting = Siting::Unspecified;
    form.matrix = 6;
    const int y = 145, cb = 54, cr = 34;  // a green of BT.601
    GuardedPicture picture(form, 4, 2);
    picture.fill(0, y);
    picture.fill(1, cb);
    picture.fill(2, cr);
    const Row row = ConvertedRow(picture, form, 4, 2, TargetForm{true, 12, 1}, 1);
    auto rgb = [](double ey, double pb, double pr, double kr, double kb, double out[3]) {
        out[0] = ey + 2 * (1 - kr) * pr;
        out[2] = ey + 2 * (1 - kb) * pb;
        out[1] = (ey - kr * out[0] - kb * out[2]) / (1 - kr - kb);
    };
    double source[3], target[3];
    rgb((y - 16) / 219.0, (cb - 128) / 224.0, (cr - 128) / 224.0, 0.299, 0.114, source);
    rgb((row.y[2] - 256) / 3504.0, (row.cb[2] - 2048) / 3584.0, (row.cr[2] - 2048) / 3584.0, 0.2126, 0.0722, target);
    // Within the rounding of the three 12-bit codes that make each component.
    const double rounding = 0.5 / 3504 + 2 * 0.5 / 3584;
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(target[i], source[i], rounding) << "component " << i;
    EXPECT_NE(row.y[2], (y - 16) * 16 + 256);  // it was converted, not shifted
}

TEST(YCbCrPack, V210AndTwoVuyRowsHoldTheSamplesInCodingOrder)
{
    const std::vector<uint16_t> y = {64, 940, 500, 501, 502, 503, 7};
    const std::vector<uint16_t> cb = {512, 100, 200, 300}, cr = {960, 110, 210, 310};
    std::vector<uint8_t> v210(V210RowBytes(7), 0xAA);
    ASSERT_EQ(v210.size(), 128u);
    PackV210Row(y.data(), cb.data(), cr.data(), 7, v210.data());
    auto word = [&](int i) {
        return uint32_t(v210[4 * i]) | uint32_t(v210[4 * i + 1]) << 8 | uint32_t(v210[4 * i + 2]) << 16 |
               uint32_t(v210[4 * i + 3]) << 24;
    };
    EXPECT_EQ(word(0), 512u | 64u << 10 | 960u << 20);
    EXPECT_EQ(word(1), 940u | 100u << 10 | 500u << 20);
    EXPECT_EQ(word(2), 110u | 501u << 10 | 200u << 20);
    EXPECT_EQ(word(3), 502u | 210u << 10 | 503u << 20);
    EXPECT_EQ(word(4), 300u | 7u << 10 | 310u << 20);
    EXPECT_EQ(word(5), 7u);  // the odd width's last pair repeats its luma
    EXPECT_EQ(word(31), 0u);

    const std::vector<uint16_t> y8 = {16, 235, 100}, cb8 = {128, 50}, cr8 = {240, 60};
    std::vector<uint8_t> vuy(TwoVuyRowBytes(3));
    Pack2vuyRow(y8.data(), cb8.data(), cr8.data(), 3, vuy.data());
    EXPECT_EQ(vuy, (std::vector<uint8_t>{128, 16, 240, 235, 50, 100, 60, 100}));
}

}  // namespace
