// Our ProRes encoder, judged by FFmpeg's ProRes decoder: every frame
// decodes without a warning, to the picture we meant.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/ProRes/ProResEncoder.h"
#include "platform/ProRes/ProResTables.h"
#include "tests/ProResTestSupport.h"

using platform::prores::Encoder;
using platform::prores::EncoderSettings;
using platform::prores::Profile;
using namespace prorestest;

namespace {

struct ProfileCase {
    Profile profile;
    const char* tag;
    double minPsnrNatural;   // dB against the 24-bit source
};

const ProfileCase kProfiles[] = {
    {Profile::Proxy, "apco", 30},
    {Profile::LT, "apcs", 36},
    {Profile::Standard, "apcn", 38},
    {Profile::HQ, "apch", 40},
    {Profile::FourFourFourFour, "ap4h", 42},
};

EncoderSettings SettingsFor(Profile profile, int width, int height)
{
    EncoderSettings settings;
    settings.profile = profile;
    settings.width = width;
    settings.height = height;
    settings.frameRate = 25;
    settings.threads = 4;
    return settings;
}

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
    const int warnings = DecoderWarnings();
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
    const int width = 200, height = 40;   // 13 macroblocks: slices of 8, 4 and 1
    Encoder encoder(SettingsFor(c.profile, width, height));
    const std::vector<uint8_t> frame = EncodeOne(encoder, NoisePicture(width, height, 3, 30), width);
    const ParsedFrame parsed = ParseFrame(frame);
    ASSERT_TRUE(parsed.ok);
    const platform::prores::ProfileInfo& info = platform::prores::InfoOfProfile(c.profile);
    EXPECT_EQ(parsed.frameSize, frame.size());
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
    EXPECT_EQ(parsed.matrixFlags, 3);
    EXPECT_EQ(0, std::memcmp(parsed.lumaMatrix, info.lumaMatrix, 64));
    EXPECT_EQ(0, std::memcmp(parsed.chromaMatrix, info.chromaMatrix, 64));
    EXPECT_EQ(parsed.pictureHeaderSize, 8);
    EXPECT_EQ(parsed.pictureSize, frame.size() - 8 - 148);
    EXPECT_EQ(parsed.log2SliceWidth, 3);
    EXPECT_EQ(parsed.log2SliceHeight, 0);
    EXPECT_EQ(parsed.sliceCount, 3 * 3);   // three rows of 8 + 4 + 1
    for (int i = 0; i < parsed.sliceCount; ++i) {
        EXPECT_EQ(parsed.sliceHeaderSizes[size_t(i)], 6);
        EXPECT_GE(parsed.sliceQuant[size_t(i)], info.minQuantIndex);
        EXPECT_LE(parsed.sliceQuant[size_t(i)], 224);
    }
    EXPECT_TRUE(DecodeFrame(frame, c.tag, width, height).ok);
}

INSTANTIATE_TEST_SUITE_P(EveryProfile, ProResProfiles, ::testing::ValuesIn(kProfiles),
                         [](const ::testing::TestParamInfo<ProfileCase>& info) {
                             return std::string(info.param.tag);
                         });

}  // namespace
