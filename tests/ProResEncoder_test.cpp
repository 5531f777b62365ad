// Our ProRes encoder, judged by FFmpeg's ProRes decoder: every frame
// decodes without a warning, to the picture we meant.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/ProRes/ProResBitWriter.h"
#include "platform/ProRes/ProResEncoder.h"
#include "platform/ProRes/ProResEntropy.h"
#include "platform/ProRes/ProResQuantiser.h"
#include "platform/ProRes/ProResRateControl.h"
#include "platform/ProRes/ProResTables.h"
#include "platform/VideoEncoder/VideoCodecs.h"
#include "platform/VideoEncoder/VideoEncoder.h"
#include "tests/ProResTestSupport.h"

using platform::prores::Encoder;
using platform::prores::EncoderSettings;
using platform::prores::Profile;
using namespace prorestest;

namespace {

// Synthetic pictures go through the ProRes encoder, and the bytes that come out are judged by
// decoding them, by parsing their headers and by comparing them with a second way of making them.
// The profile table drives the parameterised suite and the loops over profiles; most picture tests
// build settings with SettingsFor, encode through EncodeOne and measure the result with
// DecodeFrame and Psnr. Further down, the tests leave whole frames for the layers below: target
// sizes, quantiser and entropy coder, single codewords, and bit estimates. The last ones drive
// platform::VideoEncoder and check its stream description and packets, the packets against an
// Encoder run directly.
struct ProfileCase {
    Profile profile;
    // Passed to the decoder as the stream's tag and also used as the test's name, so it must be
    // unique in the table and made of characters that GoogleTest accepts in names.
    const char* tag;
    double minPsnrNatural;  // dB against the 24-bit source
};

// The order matters: several tests take entries 3 and 4 by position as the HQ and 4444 profiles. A
// row inserted before them would silently change what those tests cover.
const ProfileCase kProfiles[] = {
    {Profile::Proxy, "apco", 30},
    {Profile::LT, "apcs", 36},
    {Profile::Standard, "apcn", 38},
    {Profile::HQ, "apch", 40},
    {Profile::FourFourFourFour, "ap4h", 42},
};

EncoderSettings SettingsFor(Profile profile, int width, int height)
{
    // The last two arguments are the same for every encoder made here, so tests that use this
    // helper differ only in profile and picture size.
    return EncoderSettingsOf(profile, width, height, 25, 4);
}

// The encoder comes in by reference because it carries state, such as its statistics, from frame
// to frame. Callers choose between one encoder for several frames and a fresh one for each. Rows
// are taken as tightly packed, three bytes to a pixel.
std::vector<uint8_t> EncodeOne(Encoder& encoder, const std::vector<uint8_t>& bgr, int width)
{
    std::vector<uint8_t> frame;
    encoder.encode(bgr.data(), ptrdiff_t(width) * 3, &frame);
    return frame;
}

class ProResProfiles : public ::testing::TestWithParam<ProfileCase> {};

TEST_P(ProResProfiles, NaturalPictureDecodesCleanlyAboveItsPsnr)
{
    const ProfileCase& c = GetParam();
    const int width = 320, height = 192;
    Encoder encoder(SettingsFor(c.profile, width, height));
    ASSERT_TRUE(encoder.ok());
    const std::vector<uint8_t> source = NaturalPicture(width, height, 7);
    // The warning count is a running total, so the test notes it beforehand and compares
    // afterwards; earlier tests may already have raised it.
    const int warnings = DecoderWarnings();
    // The second pass gives the same picture to an encoder that has already coded a frame, so
    // quality and size must hold with carried-over state as well as from a cold start.
    for (int i = 0; i < 2; ++i) {
        const std::vector<uint8_t> frame = EncodeOne(encoder, source, width);
        const Decoded decoded = DecodeFrame(frame, c.tag, width, height);
        ASSERT_TRUE(decoded.ok);
        EXPECT_EQ(warnings, DecoderWarnings());
        EXPECT_GT(Psnr(source, decoded.bgr), c.minPsnrNatural);
        EXPECT_LE(frame.size(), encoder.targetFrameBytes());
    }
}

TEST_P(ProResProfiles, FrameHeaderAndSlicesParse)
{
    const ProfileCase& c = GetParam();
    // Neither side is a multiple of 16: 200 / 16 rounds up to 13 macroblocks and 40 / 16 to 3
    // rows, so the right and bottom edges are padded.
    const int width = 200, height = 40;  // 13 macroblocks: slices of 8, 4 and 1
    Encoder encoder(SettingsFor(c.profile, width, height));
    const std::vector<uint8_t> frame = EncodeOne(encoder, NoisePicture(width, height, 3, 30), width);
    const ParsedFrame parsed = ParseFrame(frame);
    ASSERT_TRUE(parsed.ok);
    const platform::prores::ProfileInfo& info = platform::prores::InfoOfProfile(c.profile);
    EXPECT_EQ(parsed.frameSize, frame.size());
    // The two quantiser matrices checked below account for 2 x 64 = 128 of these bytes, which is
    // why the size holds only while both are written.
    EXPECT_EQ(parsed.headerSize, 148);
    EXPECT_EQ(parsed.version, info.fullChroma ? 1 : 0);
    EXPECT_EQ(parsed.vendor, "apl0");
    EXPECT_EQ(parsed.width, width);
    EXPECT_EQ(parsed.height, height);
    EXPECT_EQ(parsed.chromaFormat, info.fullChroma ? 3 : 2);
    EXPECT_EQ(parsed.interlace, 0);
    EXPECT_EQ(parsed.primaries, 1);
    EXPECT_EQ(parsed.transfer, 1);
    EXPECT_EQ(parsed.matrix, 1);
    EXPECT_EQ(parsed.alpha, 0);
    // Two bits, one for each matrix: the value 3 says that luma and chroma both carry their own,
    // and the next two checks compare them with the profile's tables.
    EXPECT_EQ(parsed.matrixFlags, 3);
    EXPECT_EQ(0, std::memcmp(parsed.lumaMatrix, info.lumaMatrix, 64));
    EXPECT_EQ(0, std::memcmp(parsed.chromaMatrix, info.chromaMatrix, 64));
    EXPECT_EQ(parsed.pictureHeaderSize, 8);
    // What remains after the 8 bytes of frame size and identifier and the 148-byte header is the
    // picture, its own header included.
    EXPECT_EQ(parsed.pictureSize, frame.size() - 8 - 148);
    // A logarithm: 3 means slices up to 8 macroblocks wide, and the 0 below means one macroblock
    // row high. A row's remainder is split into smaller powers of two, so 13 becomes 8, then 4 out
    // of the remaining 5, then 1.
    EXPECT_EQ(parsed.log2SliceWidth, 3);
    EXPECT_EQ(parsed.log2SliceHeight, 0);
    EXPECT_EQ(parsed.sliceCount, 3 * 3);  // three rows of 8 + 4 + 1
    for (int i = 0; i < parsed.sliceCount; ++i) {
        EXPECT_EQ(parsed.sliceHeaderSizes[size_t(i)], 6);
        // The profile sets a floor for the quantiser index, so a slice with bits to spare must not
        // go finer than its profile allows.
        EXPECT_GE(parsed.sliceQuant[size_t(i)], info.minQuantIndex);
        EXPECT_LE(parsed.sliceQuant[size_t(i)], 224);
    }
    EXPECT_TRUE(DecodeFrame(frame, c.tag, width, height).ok);
}

INSTANTIATE_TEST_SUITE_P(EveryProfile, ProResProfiles, ::testing::ValuesIn(kProfiles),
                         [](const ::testing::TestParamInfo<ProfileCase>& info) { return std::string(info.param.tag); });

// The picture's last column and row come out in their own colour at
// sizes whose edge macroblocks are padded, down to a single pixel.
struct EdgeCase {
    int width;
    int height;
};

class ProResEdges : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(ProResEdges, LastColumnAndRowKeepTheirColour)
{
    const EdgeCase& c = GetParam();
    // One 4:2:2 profile and one 4:4:4 profile, since the two treat the chroma of edge columns
    // differently.
    for (const ProfileCase& profile : {kProfiles[3], kProfiles[4]}) {
        // Colour bars, then the last column and the last row in colours of their own.
        std::vector<uint8_t> source = ColourBars(c.width, c.height);
        // The column is painted before the row, so the corner pixel ends up red. The checks below
        // follow this by leaving the last row out of the column loop.
        for (int y = 0; y < c.height; ++y) {
            uint8_t* pixel = &source[(size_t(y) * c.width + c.width - 1) * 3];
            // Pixels are stored blue, green, red, so full blue and green with no red is cyan.
            pixel[0] = 255, pixel[1] = 255, pixel[2] = 0;  // cyan
        }
        for (int x = 0; x < c.width; ++x) {
            uint8_t* pixel = &source[(size_t(c.height - 1) * c.width + x) * 3];
            pixel[0] = 0, pixel[1] = 0, pixel[2] = 255;  // red
        }
        Encoder encoder(SettingsFor(profile.profile, c.width, c.height));
        ASSERT_TRUE(encoder.ok());
        const int warnings = DecoderWarnings();
        const Decoded decoded = DecodeFrame(EncodeOne(encoder, source, c.width), profile.tag, c.width, c.height);
        ASSERT_TRUE(decoded.ok) << profile.tag;
        EXPECT_EQ(warnings, DecoderWarnings());
        ASSERT_EQ(decoded.width, c.width);
        ASSERT_EQ(decoded.height, c.height);
        // 4:2:2 shares chroma between a column pair: at an even width the
        // last column's chroma is the average of two colours.
        const bool ownChroma = profile.profile == Profile::FourFourFourFour || c.width % 2 == 1;
        // At a height of 1 this loop does nothing, because the only row is the red one and the
        // loop after it covers that.
        for (int y = 0; y + 1 < c.height; ++y) {
            const uint8_t* got = &decoded.bgr[(size_t(y) * c.width + c.width - 1) * 3];
            const uint8_t* want = &source[(size_t(y) * c.width + c.width - 1) * 3];
            // The wide tolerance applies when a cyan pixel shares its chroma sample with the
            // neighbouring bar. Of the sizes listed only 130x18 has an even width, so it is used
            // just there, and only for the 4:2:2 profile.
            const int tolerance = ownChroma ? 40 : 130;
            for (int channel = 0; channel < 3; ++channel)
                ASSERT_NEAR(got[channel], want[channel], tolerance)
                    << profile.tag << " row " << y << " channel " << channel;
        }
        for (int x = 0; x < c.width; ++x) {
            const uint8_t* got = &decoded.bgr[(size_t(c.height - 1) * c.width + x) * 3];
            const uint8_t* want = &source[(size_t(c.height - 1) * c.width + x) * 3];
            // Along the bottom row only the last column can get the wide tolerance; every column
            // before it is held to 40 in both profiles.
            const int tolerance = ownChroma || x + 1 < c.width ? 40 : 130;
            for (int channel = 0; channel < 3; ++channel)
                ASSERT_NEAR(got[channel], want[channel], tolerance)
                    << profile.tag << " column " << x << " channel " << channel;
        }
    }
}

// The sizes leave little of the edge macroblock filled: 641 = 40 x 16 + 1 and 17 = 16 + 1 leave
// one column, 130 = 8 x 16 + 2 leaves two. At 1x1 a single pixel has to fill a whole macroblock.
INSTANTIATE_TEST_SUITE_P(OddSizes, ProResEdges,
                         ::testing::Values(EdgeCase{641, 361}, EdgeCase{1, 1}, EdgeCase{1, 37}, EdgeCase{37, 1},
                                           EdgeCase{17, 17}, EdgeCase{130, 18}),
                         [](const ::testing::TestParamInfo<EdgeCase>& info) {
                             return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
                         });

// At an odd width the last two columns, whose macroblock is padded, keep
// the picture's colour: column 639 of a cyan 641x361 picture is cyan.
TEST(ProResEncoder, ColumnBeforeTheLastAtAnOddWidthIsRight)
{
    const int width = 641, height = 361;
    const std::vector<uint8_t> source = FlatPicture(width, height, 255, 255, 0);
    for (const ProfileCase& profile : kProfiles) {
        Encoder encoder(SettingsFor(profile.profile, width, height));
        const Decoded decoded = DecodeFrame(EncodeOne(encoder, source, width), profile.tag, width, height);
        ASSERT_TRUE(decoded.ok);
        // Columns 639 and 640 lie on either side of a macroblock boundary, as 640 = 40 x 16. Row
        // 180 is the middle of the picture, away from the top and bottom edges, so only the right
        // edge can affect the result.
        for (int x : {width - 2, width - 1}) {
            const uint8_t* got = &decoded.bgr[(size_t(180) * width + x) * 3];
            EXPECT_NEAR(got[0], 255, 3) << profile.tag << " column " << x;
            EXPECT_NEAR(got[1], 255, 3) << profile.tag << " column " << x;
            EXPECT_NEAR(got[2], 0, 3) << profile.tag << " column " << x;
        }
    }
}

struct PictureCase {
    const char* name;
    // A plain function pointer, so each generator needs the same signature; the small wrappers
    // below fix the colour, seed and noise amplitude to fit it.
    std::vector<uint8_t> (*make)(int width, int height);
    double minPsnrHq;
    double minPsnr4444;
};

std::vector<uint8_t> Flat(int width, int height)
{
    return FlatPicture(width, height, 40, 160, 220);
}
std::vector<uint8_t> Noisy(int width, int height)
{
    return NoisePicture(width, height, 11, 60);
}
std::vector<uint8_t> Bars(int width, int height)
{
    return ColourBars(width, height);
}

// Flat, noisy and saturated pictures decode near the source, every frame
// within the target size.
TEST(ProResEncoder, FlatNoisyAndSaturatedPicturesStayNearTheSource)
{
    const PictureCase cases[] = {
        {"flat", Flat, 48, 48},
        {"noisy", Noisy, 19, 25},  // uniform noise of +-60: the hardest picture there is
        {"bars", Bars, 40, 45},
    };
    const int width = 256, height = 144;
    for (const PictureCase& c : cases) {
        for (const ProfileCase& profile : {kProfiles[3], kProfiles[4]}) {
            // Each picture gets a new encoder, so what was learnt from one kind of picture cannot
            // help or harm the next.
            Encoder encoder(SettingsFor(profile.profile, width, height));
            const std::vector<uint8_t> source = c.make(width, height);
            const std::vector<uint8_t> frame = EncodeOne(encoder, source, width);
            EXPECT_LE(frame.size(), encoder.targetFrameBytes()) << c.name;
            const int warnings = DecoderWarnings();
            const Decoded decoded = DecodeFrame(frame, profile.tag, width, height);
            ASSERT_TRUE(decoded.ok) << c.name;
            EXPECT_EQ(warnings, DecoderWarnings()) << c.name;
            // The loop visits only HQ and 4444, so this two-way choice covers both; another
            // profile added there would be held to the 4444 limit.
            const double minimum = profile.profile == Profile::HQ ? c.minPsnrHq : c.minPsnr4444;
            EXPECT_GT(Psnr(source, decoded.bgr), minimum) << c.name << " " << profile.tag;
        }
    }
}

// Frames never pass their target, simple frames fall short of it, and
// nearly every slice is coded once.
TEST(ProResEncoder, FramesStayWithinTheTargetAndSlicesAreCodedOnce)
{
    // 45 by 36 macroblocks. A row splits into five slices of 8, one of 4 and one of 1, so a frame
    // has 7 x 36 = 252 slices.
    const int width = 720, height = 576;
    for (const ProfileCase& profile : kProfiles) {
        Encoder encoder(SettingsFor(profile.profile, width, height));
        size_t largest = 0;
        platform::prores::EncoderStatistics first;
        for (unsigned i = 0; i < 4; ++i) {
            std::vector<uint8_t> frame;
            // The frame number is the seed, so each frame has different noise of the same
            // strength: the content changes while its cost stays about equal.
            const std::vector<uint8_t> source = NoisePicture(width, height, i, 40);
            encoder.encode(source.data(), width * 3, &frame);
            largest = std::max(largest, frame.size());
            EXPECT_TRUE(DecodeFrame(frame, profile.tag, width, height).ok);
            // Keeps a snapshot, because the encoder's statistics go on adding up; the later frames
            // are judged by the difference from it.
            if (i == 0) first = encoder.statistics();
        }
        // The first frame learns what the estimates miss from samples.
        EXPECT_LE(first.recodedSlices * 2, first.slices) << profile.tag;
        EXPECT_LE(largest, encoder.targetFrameBytes()) << profile.tag;
        // A lower bound as well, since an encoder that coded everything far too coarsely would
        // also stay within the target.
        EXPECT_GT(largest, encoder.targetFrameBytes() * 9 / 10) << profile.tag;  // noise takes its budget
        std::vector<uint8_t> flat;
        const std::vector<uint8_t> grey = FlatPicture(width, height, 128, 128, 128);
        encoder.encode(grey.data(), width * 3, &flat);
        // Shows that frames are not filled up to the target: flat grey has to come out below a
        // tenth of it.
        EXPECT_LT(flat.size(), encoder.targetFrameBytes() / 10) << profile.tag;
        // Less the snapshot, this covers four frames, three of noise and the grey one. At 252
        // slices each that makes 1008, so the 2% limit below allows 20 recoded slices: 20 x 50 =
        // 1000 passes and 21 x 50 = 1050 does not.
        const platform::prores::EncoderStatistics statistics = encoder.statistics();
        EXPECT_EQ(statistics.framesOverTarget, 0u);
        // Later frames: at most 2% of the slices coded twice.
        EXPECT_LE((statistics.recodedSlices - first.recodedSlices) * 50, statistics.slices - first.slices)
            << profile.tag;
    }
}

TEST(ProResEncoder, TargetFollowsThePublishedRates)
{
    using platform::prores::TargetFrameBytes;
    struct Case {
        Profile profile;
        double frameRate;
        double mbps;
    };
    const Case cases[] = {
        {Profile::HQ, 30000.0 / 1001, 220},
        {Profile::HQ, 24000.0 / 1001, 176},
        {Profile::HQ, 25, 184},
        {Profile::Proxy, 30000.0 / 1001, 45},
        {Profile::LT, 50, 170},
        {Profile::Standard, 60000.0 / 1001, 293},
        {Profile::FourFourFourFour, 30000.0 / 1001, 330},
        {Profile::HQ, 0, 220},
    };
    for (const Case& c : cases) {
        // A rate of 0 stands for an unknown one, for which the target is expected to be that of
        // 30000/1001. The test converts with the same rate, as multiplying by 0 would give no data
        // rate at all.
        const double rate = c.frameRate > 0 ? c.frameRate : 30000.0 / 1001;
        // Turns bytes per frame back into megabits per second. For 220 Mbit/s at 30000/1001 a
        // frame has about 917,583 bytes, and the 1% tolerance accepts 217.8 to 222.2.
        const double mbps = double(TargetFrameBytes(c.profile, 1920, 1080, c.frameRate)) * 8 * rate / 1e6;
        EXPECT_NEAR(mbps, c.mbps, 0.01 * c.mbps) << int(c.profile) << " at " << c.frameRate;
    }
    // DCI 2K has rows of its own.
    const Case dci[] = {
        {Profile::Proxy, 30000.0 / 1001, 52},
        {Profile::LT, 30000.0 / 1001, 116},
        {Profile::Standard, 30000.0 / 1001, 168},
        {Profile::HQ, 30000.0 / 1001, 251},
        {Profile::FourFourFourFour, 30000.0 / 1001, 377},
    };
    for (const Case& c : dci) {
        const double mbps = double(TargetFrameBytes(c.profile, 2048, 1080, c.frameRate)) * 8 * c.frameRate / 1e6;
        EXPECT_NEAR(mbps, c.mbps, 0.01 * c.mbps) << int(c.profile) << " at 2048x1080";
    }
    // Other sizes and rates scale.
    EXPECT_NEAR(double(TargetFrameBytes(Profile::HQ, 3840, 2160, 30000.0 / 1001)),
                4.0 * double(TargetFrameBytes(Profile::HQ, 1920, 1080, 30000.0 / 1001)), 4);
    // A frame is the same size at any frame rate: the data rate scales with the rate.
    EXPECT_NEAR(double(TargetFrameBytes(Profile::HQ, 1920, 1080, 60)),
                double(TargetFrameBytes(Profile::HQ, 1920, 1080, 30)),
                0.01 * TargetFrameBytes(Profile::HQ, 1920, 1080, 30));
    // The same check at half the rate: the frame keeps its size, so the data rate halves.
    EXPECT_NEAR(double(TargetFrameBytes(Profile::HQ, 1920, 1080, 15)),
                double(TargetFrameBytes(Profile::HQ, 1920, 1080, 30)),
                0.01 * TargetFrameBytes(Profile::HQ, 1920, 1080, 30));
}

// The fast entropy coder and quantiser write what the references write.
TEST(ProResEncoder, FastCoderMatchesTheReference)
{
    using namespace platform::prores;
    // A fixed seed, so a failing round can be repeated exactly.
    std::mt19937 random(5);
    for (int round = 0; round < 200; ++round) {
        // Blocks follow round % 5 and the spread round % 14. These have no common factor, so all
        // 70 pairs occur within the 200 rounds. The matrix also follows round % 5, so each block
        // count goes with one profile.
        const int blocks = 2 << (round % 5);  // 2 .. 32
        // Runs from 1 to 8192. Small spreads quantise mostly to zeros and give long runs, large
        // ones give high levels and long codewords.
        const int spread = 1 << (round % 14);
        std::vector<int16_t> coefficients(size_t(blocks) * 64);
        for (int16_t& c : coefficients)
            c = int16_t(std::max(-16384, std::min(16383, int(random() % unsigned(2 * spread + 1)) - spread)));
        QuantSteps steps;
        // The cast relies on the five profiles being numbered 0 to 4.
        const uint8_t* matrix = InfoOfProfile(Profile(round % 5)).lumaMatrix;
        MakeQuantSteps(matrix, QuantScaleOfIndex(1 + round % kMaxQuantIndex), &steps);

        std::vector<int16_t> raster(coefficients.size());
        reference::QuantiseBlocks(coefficients.data(), blocks, steps, raster.data());
        std::vector<int16_t> interleaved(coefficients.size());
        // One bit for each level: blocks x 64 levels need just as many 64-bit words as there are
        // blocks.
        std::vector<uint64_t> mask(static_cast<size_t>(blocks));
        QuantiseInterleaved(SelectedProResDsp(), coefficients.data(), blocks, steps, interleaved.data(), mask.data());
        // The two quantisers store the same levels in different orders. The fast one puts scan
        // position i of all blocks side by side, the reference keeps each block whole in raster
        // order. With 4 blocks, entry 1 x 4 + 2 = 6 is scan position 1 of block 2, found in the
        // raster at 128 + kProgressiveScan[1].
        for (int b = 0; b < blocks; ++b)
            for (int i = 0; i < 64; ++i)
                ASSERT_EQ(interleaved[size_t(i * blocks + b)], raster[size_t(b * 64 + kProgressiveScan[i])]);

        // Room for 32 bytes per level at the largest size of 2048 levels, so neither writer should
        // run short and the comparison is of codes alone.
        std::vector<uint8_t> a(65536), b(65536);
        BitWriter referenceWriter(a.data(), a.size()), fastWriter(b.data(), b.size());
        // DC and AC codes go into one writer with no flush between them, so the AC codes start at
        // whatever bit the DC codes ended on. Both coders must keep this order.
        reference::EncodeDcCoefficients(referenceWriter, raster.data(), blocks);
        reference::EncodeAcCoefficients(referenceWriter, raster.data(), blocks);
        // Holds pointers into the two vectors rather than copies, so they must stay alive and
        // unresized while the fast coder runs.
        const InterleavedLevels levels{interleaved.data(), mask.data(), blocks};
        EncodeDcCoefficients(fastWriter, levels);
        EncodeAcCoefficients(fastWriter, levels);
        referenceWriter.flush();
        fastWriter.flush();
        // The lengths are compared first, so that the byte comparison after it covers both outputs
        // completely.
        ASSERT_EQ(referenceWriter.byteCount(), fastWriter.byteCount()) << round;
        ASSERT_EQ(0, std::memcmp(a.data(), b.data(), referenceWriter.byteCount())) << round;
    }
}

// The codewords against the code's definition: Rice below the switch,
// exp-Golomb above it, each decoded back as a decoder reads it.
TEST(ProResEncoder, CodewordsDecodeToTheirValues)
{
    using namespace platform::prores;
    const uint8_t codebooks[] = {0xB8, 0x04, 0x28, 0x4D, 0x70, 0x06, 0x05, 0x29, 0x4C, 0x0A};
    for (uint8_t codebook : codebooks) {
        // Steps by 1 up to 16, then by about a sixteenth of the value. Small values, where the
        // switch between the two codes lies, are tested one by one, and large ones thinly.
        for (uint32_t value = 0; value < 5000; value += 1 + value / 16) {
            // Fresh zeroed bytes for each codeword, so nothing left over from the last one can be
            // read as part of this one.
            uint8_t bytes[16] = {};
            BitWriter writer(bytes, sizeof bytes);
            WriteCodeword(writer, codebook, value);
            // Read before the flush, so that it counts the codeword's own bits.
            const int length = int(writer.bitCount());
            writer.flush();
            ASSERT_EQ(length, CodewordLength(codebook, value));
            // Decoding as the bitstream description reads it.
            auto bit = [&](int index) { return (bytes[index / 8] >> (7 - index % 8)) & 1; };
            // A codebook byte packs three parameters: the Rice order in the top three bits, the
            // exp-Golomb order in the next three, and in the low two the most leading zeros a Rice
            // code may have. 0x29 gives 1, 2 and 1.
            const int rice = codebook >> 5, exp = (codebook >> 2) & 7, switchBits = codebook & 3;
            int zeros = 0;
            while (!bit(zeros)) ++zeros;
            uint32_t decoded = 0;
            int used = 0;
            // Rice code: the zeros count the quotient, a one ends them, and the remainder follows.
            // With 0x29 the value 3 is written 011: one zero and a remainder of 1 give (1 << 1) +
            // 1 = 3 in 3 bits.
            if (zeros <= switchBits) {
                uint32_t rest = 0;
                for (int i = 0; i < rice; ++i) rest = rest << 1 | uint32_t(bit(zeros + 1 + i));
                decoded = (uint32_t(zeros) << rice) + rest;
                used = zeros + 1 + rice;
            } else {
                // The leading zeros tell the total length, and they are read again as part of the
                // number, where they add nothing. With 0x29 the value 4 is written 00100: two
                // zeros give 2 - 1 + 4 = 5 bits holding 4, and 4 - 4 + (2 << 1) = 4, the first
                // value past the Rice range.
                const int bits = exp - switchBits + 2 * zeros;
                uint32_t code = 0;
                for (int i = 0; i < bits; ++i) code = code << 1 | uint32_t(bit(i));
                decoded = code - (1u << exp) + (uint32_t(switchBits + 1) << rice);
                used = bits;
            }
            ASSERT_EQ(decoded, value) << int(codebook);
            // The length must agree too: a decoder that used one bit more or less would misread
            // every codeword after this one.
            ASSERT_EQ(used, length) << int(codebook);
        }
    }
}

// The magnitude statistics of `blocks` luma blocks of random coefficients
// within +-`reach`, at `profile`'s matrix.
platform::prores::SliceStatistics StatisticsOfRandomBlocks(platform::prores::Profile profile, int blocks, int reach,
                                                           unsigned seed)
{
    using namespace platform::prores;
    // The steps depend on each other: the scale comes from the matrix, the counting needs the
    // scale, and the sums are made from finished counts. What is returned is ready for
    // BitEstimator::bits.
    SliceStatistics statistics;
    MagnitudeScale scale;
    MakeMagnitudeScale(InfoOfProfile(profile).lumaMatrix, &scale);
    std::mt19937 random(seed);
    std::vector<int16_t> coefficients(size_t(blocks) * 64);
    // The remainder is made signed before the subtraction, which in unsigned arithmetic would wrap
    // below zero. A reach of 400 takes the remainder by 801 and gives -400 to 400.
    for (int16_t& c : coefficients) c = int16_t(int(random() % unsigned(2 * reach + 1)) - reach);
    CountBlocks(SelectedProResDsp(), coefficients.data(), blocks, scale, &statistics);
    SumFromTheTop(&statistics);
    return statistics;
}

// The estimate falls as the quantiser coarsens: with every doubling of the
// quantiser scale, and from the finest to the coarsest by far.
TEST(ProResEncoder, EstimatesFallAsTheQuantiserCoarsens)
{
    using namespace platform::prores;
    const SliceStatistics statistics = StatisticsOfRandomBlocks(Profile::HQ, 32, 400, 9);
    const BitEstimator estimator;
    // Compares seven pairs, from 1 against 2 up to 64 against 128. Only doublings are compared, so
    // neighbouring indices are free to give equal estimates.
    for (int index = 1; 2 * index <= 128; index *= 2)
        EXPECT_LT(estimator.bits(statistics, 2 * index), estimator.bits(statistics, index)) << index;
    EXPECT_GT(estimator.bits(statistics, 1), 10 * estimator.bits(statistics, kMaxQuantIndex));
}

// An estimate made ahead, before the plan asks for it, is the estimate:
// each quantiser its own, those not made ahead as before.
TEST(ProResEncoder, EstimatesMadeAheadAreTheEstimates)
{
    using namespace platform::prores;
    // Not const, unlike in the test above, because estimateAhead stores its results in the
    // statistics.
    SliceStatistics statistics = StatisticsOfRandomBlocks(Profile::Standard, 24, 1000, 21);
    const BitEstimator estimator;
    std::vector<double> expected(kMaxQuantIndex + 1);
    // Must run before estimateAhead, so that the expected values come from statistics holding no
    // stored estimates. Index 0 is left unused.
    for (int index = 1; index <= kMaxQuantIndex; ++index) expected[size_t(index)] = estimator.bits(statistics, index);
    // Out of order and with both ends of the range, so a stored estimate must be found by its
    // index and not by its position.
    const int ahead[] = {9, 1, 224, 8, 10, 3, 57, 2, 100};  // one more than is made ahead
    estimator.estimateAhead(ahead, 9, &statistics);
    // The surplus index is dropped rather than written past the store; bits must still answer for
    // it in the loop below.
    EXPECT_EQ(statistics.aheadCount, kEstimatesAhead);
    for (int index = 1; index <= kMaxQuantIndex; ++index)
        EXPECT_EQ(estimator.bits(statistics, index), expected[size_t(index)]) << index;
}

// A picture handed over with rows further apart than its width is read
// row by row, nothing between the rows.
TEST(ProResEncoder, ReadsRowsAtTheirStride)
{
    // 99 bytes of pixels and 13 between rows. As 112 is not a multiple of 3, an encoder that
    // ignored the stride would also mix up the colour channels.
    const int width = 33, height = 20, stride = 33 * 3 + 13;
    const std::vector<uint8_t> packed = NaturalPicture(width, height, 2);
    // The gaps hold a value of their own, so reading any of them as picture would be likely to
    // change the coded bytes.
    std::vector<uint8_t> strided(size_t(stride) * height, 0xEE);
    for (int y = 0; y < height; ++y)
        std::memcpy(&strided[size_t(y) * stride], &packed[size_t(y) * width * 3], size_t(width) * 3);
    // Two encoders with equal settings, each coding its first frame. With a shared one, the second
    // frame could differ through what was learnt from the first.
    Encoder a(SettingsFor(Profile::HQ, width, height)), b(SettingsFor(Profile::HQ, width, height));
    std::vector<uint8_t> fromPacked, fromStrided;
    a.encode(packed.data(), width * 3, &fromPacked);
    b.encode(strided.data(), stride, &fromStrided);
    EXPECT_EQ(fromPacked, fromStrided);
}

TEST(ProResEncoder, RefusesSizesOutsideTheRange)
{
    // Each size breaks one limit only, so each check is tested alone. The constructor does not
    // throw; refusal shows in ok(). Width 8193 is one past the 8192 accepted below.
    for (const EdgeCase& size : {EdgeCase{0, 10}, EdgeCase{10, 0}, EdgeCase{8193, 16}, EdgeCase{16, 4321}})
        EXPECT_FALSE(Encoder(SettingsFor(Profile::HQ, size.width, size.height)).ok());
    EXPECT_TRUE(Encoder(SettingsFor(Profile::HQ, 8192, 16)).ok());
}

}  // namespace

namespace {

// The export component's ProRes streams are described as they always
// were, so that the movie's sample description and 'colr' stay the same.
TEST(ProResVideoEncoder, DescribesTheStreamAsBefore)
{
    struct Case {
        const char* tag;
        AVPixelFormat format;
    };
    const Case cases[] = {{"apco", AV_PIX_FMT_YUV422P10LE},
                          {"apcs", AV_PIX_FMT_YUV422P10LE},
                          {"apcn", AV_PIX_FMT_YUV422P10LE},
                          {"apch", AV_PIX_FMT_YUV422P10LE},
                          {"ap4h", AV_PIX_FMT_YUV444P10LE}};
    for (const Case& c : cases) {
        // Packs the tag with its first character in the highest byte, so "apcn" becomes
        // 0x6170636e. The step through uint8_t keeps a signed char from spreading its sign over
        // the other bytes.
        const OSType type = OSType(uint32_t(uint8_t(c.tag[0])) << 24 | uint32_t(uint8_t(c.tag[1])) << 16 |
                                   uint32_t(uint8_t(c.tag[2])) << 8 | uint8_t(c.tag[3]));
        const platform::VideoCodecEntry* codec = platform::FindVideoCodec(type);
        ASSERT_NE(codec, nullptr);
        EXPECT_TRUE(platform::HasVideoEncoder(*codec));
        platform::VideoTrackFormat format;
        format.sourceWidth = format.width = 64;
        format.sourceHeight = format.height = 48;
        format.timeScale = 3000;
        format.frameRate = 29.97;
        format.hasColour = true;
        // Primaries, transfer and matrix by their code numbers. The primaries differ from the
        // other two, so a description that mixed up the fields or used one fixed value for all
        // would fail below.
        format.colour = {5, 1, 1};
        platform::VideoEncoder encoder;
        ASSERT_EQ(encoder.open(*codec, format), noErr);
        AVCodecParameters* parameters = avcodec_parameters_alloc();
        ASSERT_EQ(encoder.describe(parameters), noErr);
        EXPECT_EQ(parameters->codec_type, AVMEDIA_TYPE_VIDEO);
        EXPECT_EQ(parameters->codec_id, AV_CODEC_ID_PRORES);
        // MKTAG puts the first character in the lowest byte, the reverse of the type built above,
        // so the two numbers differ for the same tag.
        EXPECT_EQ(parameters->codec_tag, MKTAG(c.tag[0], c.tag[1], c.tag[2], c.tag[3])) << c.tag;
        EXPECT_EQ(parameters->format, c.format) << c.tag;
        EXPECT_EQ(parameters->bits_per_raw_sample, 10);
        EXPECT_EQ(parameters->bits_per_coded_sample, 0);
        EXPECT_EQ(parameters->width, 64);
        EXPECT_EQ(parameters->height, 48);
        EXPECT_EQ(parameters->color_range, AVCOL_RANGE_MPEG);
        EXPECT_EQ(parameters->color_primaries, AVCOL_PRI_BT470BG);
        EXPECT_EQ(parameters->color_trc, AVCOL_TRC_BT709);
        EXPECT_EQ(parameters->color_space, AVCOL_SPC_BT709);
        EXPECT_EQ(parameters->extradata_size, 0);
        avcodec_parameters_free(&parameters);
    }
}

}  // namespace

namespace {

// The export component's ProRes packets, in the order the sink took them:
// their times and bytes.
struct SunkPacket {
    int64_t pts;
    int64_t duration;
    // A copy of the packet's data, so that it can be compared after the sink has returned.
    std::vector<uint8_t> bytes;
};

}  // namespace

// With frames in flight the packets still come in order, each with its own
// picture's times and the bytes of the encoder one frame at a time, and a
// repeat of a picture still in the encoder follows that picture's packet.
TEST(ProResVideoEncoder, PacketsInFlightAreTheFramesOneAtATimeInOrder)
{
    const int width = 96, height = 64;
    const platform::VideoCodecEntry* codec = platform::FindVideoCodec(OSType(0x6170636e));  // 'apcn'
    ASSERT_NE(codec, nullptr);
    platform::VideoTrackFormat format;
    format.sourceWidth = format.width = width;
    format.sourceHeight = format.height = height;
    format.timeScale = 3000;
    format.frameRate = 29.97;
    platform::VideoEncoder encoder;
    ASSERT_EQ(encoder.open(*codec, format), noErr);
    std::vector<SunkPacket> sunk;
    // Writes to sunk by reference, so that vector must outlive every call that is given the sink,
    // finish included.
    const platform::PacketSink sink = [&](AVPacket* packet) {
        sunk.push_back(
            SunkPacket{packet->pts, packet->duration, std::vector<uint8_t>(packet->data, packet->data + packet->size)});
        return OSErr(noErr);
    };
    // Pictures 0..5, with picture 2 repeated twice after it and picture 5 once.
    std::vector<std::vector<uint8_t>> pictures;
    for (int i = 0; i < 6; ++i) pictures.push_back(CutClipFrame(i, 2, width, height));
    std::vector<int> shown;  // the picture of each sample
    int64_t pts = 0;
    for (int i = 0; i < 6; ++i) {
        ASSERT_EQ(encoder.encodePicture(pictures[size_t(i)].data(), pts, 100, sink), noErr);
        shown.push_back(i);
        pts += 100;
        // Makes nine samples out of six pictures: 0, 1, 2, 2, 2, 3, 4, 5, 5. The last repeat comes
        // right before finish, so it is also tested with no later picture to push it out.
        for (int repeat = 0; repeat < (i == 2 ? 2 : i == 5 ? 1 : 0); ++repeat) {
            ASSERT_TRUE(encoder.hasPicture());
            ASSERT_EQ(encoder.repeatPicture(pts, 100, sink), noErr);
            shown.push_back(i);
            pts += 100;
        }
    }
    // Drains the pictures still in flight; before this the sink may have received fewer packets
    // than samples were given.
    ASSERT_EQ(encoder.finish(sink), noErr);

    EncoderSettings settings;
    settings.profile = Profile::Standard;
    settings.width = width;
    settings.height = height;
    // Set by hand instead of through SettingsFor, because the rate has to equal the track's: it
    // goes into the target size and so could change the bytes.
    settings.frameRate = 29.97;
    Encoder oneAtATime(settings);
    std::vector<std::vector<uint8_t>> expected;
    // One encoder takes the six pictures in order, each once. A repeat is not encoded again, so it
    // must not move the encoder's state on either.
    for (const std::vector<uint8_t>& picture : pictures) expected.push_back(EncodeOne(oneAtATime, picture, width));
    // Stops the test on a wrong count, since the loop below uses the same index for both lists.
    ASSERT_EQ(sunk.size(), shown.size());
    for (size_t i = 0; i < sunk.size(); ++i) {
        EXPECT_EQ(sunk[i].pts, int64_t(i) * 100) << "sample " << i;
        EXPECT_EQ(sunk[i].duration, 100) << "sample " << i;
        // Samples 2, 3 and 4 have times 200, 300 and 400 and must all carry the bytes of picture
        // 2. Comparing inside EXPECT_TRUE keeps a failure from printing whole frames.
        EXPECT_TRUE(sunk[i].bytes == expected[size_t(shown[i])]) << "sample " << i;
    }
}
