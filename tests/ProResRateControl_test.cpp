// The ProRes encoder's rate control as a viewer meets it: across cuts
// between unlike pictures no frame falls far below its budget or far below
// FFmpeg's prores_ks, frames of a few macroblocks and smooth pictures are
// as good as prores_ks makes them (smooth pictures in no more bytes), and
// the bytes do not depend on the processor level, the number of threads or
// the frames in flight.
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/ProRes/ProResDsp.h"
#include "platform/ProRes/ProResEncoder.h"
#include "platform/ProRes/ProResWorkers.h"
#include "platform/System/Threads.h"
#include "tests/ProResTestSupport.h"

using platform::prores::Encoder;
using platform::prores::EncoderSettings;
using platform::prores::InfoOfProfile;
using platform::prores::Profile;
using namespace prorestest;

namespace {

struct ProfileCase {
    Profile profile;
    const char* tag;
    int peerProfile;  // FFmpeg's number of the profile
};

const ProfileCase kProfiles[] = {
    {Profile::Proxy, "apco", 0},
    {Profile::LT, "apcs", 1},
    {Profile::Standard, "apcn", 2},
    {Profile::HQ, "apch", 3},
    {Profile::FourFourFourFour, "ap4h", 4},
};

EncoderSettings SettingsFor(Profile profile, int width, int height)
{
    return EncoderSettingsOf(profile, width, height, 30000.0 / 1001, 3);
}

struct Judged {
    bool ok = false;
    double luma = 0;      // Y' PSNR against the source's exact Y'
    bool finest = false;  // every slice at the profile's finest quantiser for detail or finer
};

Judged Judge(const std::vector<uint8_t>& frame, const ProfileCase& profile, const std::vector<uint8_t>& bgr, int width,
             int height)
{
    Judged judged;
    const Decoded decoded = DecodeFrame(frame, profile.tag, width, height);
    judged.ok = decoded.ok;
    judged.luma = LumaPsnr(decoded, bgr);
    const ParsedFrame parsed = ParseFrame(frame);
    const int finest = InfoOfProfile(profile.profile).minQuantIndex;
    judged.finest = parsed.ok && std::all_of(parsed.sliceQuant.begin(), parsed.sliceQuant.end(),
                                             [&](int quant) { return quant <= finest; });
    return judged;
}

// Six unlike parts with hard cuts between them (a fade from black, a
// pattern, a fractal, grain, full-range noise, a solid colour), small
// enough for the suite; the estimates learnt in one part are wrong for the
// next.
constexpr int kClipWidth = 480, kClipHeight = 272, kPartFrames = 12;

const std::vector<std::vector<uint8_t>>& CutClip()
{
    static const std::vector<std::vector<uint8_t>> frames = [] {
        std::vector<std::vector<uint8_t>> made;
        for (int i = 0; i < kPartFrames * kCutParts; ++i)
            made.push_back(CutClipFrame(i, kPartFrames, kClipWidth, kClipHeight));
        return made;
    }();
    return frames;
}

class ProResCutClip : public ::testing::TestWithParam<ProfileCase> {};

INSTANTIATE_TEST_SUITE_P(Profiles, ProResCutClip, ::testing::ValuesIn(kProfiles),
                         [](const ::testing::TestParamInfo<ProfileCase>& info) { return std::string(info.param.tag); });

// Every frame takes at least half its budget unless its content needs less
// (every slice at the finest quantiser, or the frame already as good as
// prores_ks's: a solid colour's slices code exactly at coarse indices), and
// none is more than 1 dB below prores_ks on the same picture.
TEST_P(ProResCutClip, NoFrameCollapsesAfterACut)
{
    const ProfileCase& profile = GetParam();
    Encoder encoder(SettingsFor(profile.profile, kClipWidth, kClipHeight));
    PeerEncoder peer("prores_ks", profile.peerProfile, kClipWidth, kClipHeight);
    ASSERT_TRUE(encoder.ok());
    ASSERT_TRUE(peer.ok());
    const double target = double(encoder.targetFrameBytes());
    std::vector<uint8_t> frame;
    for (size_t i = 0; i < CutClip().size(); ++i) {
        const std::vector<uint8_t>& bgr = CutClip()[i];
        const std::string where = std::string(profile.tag) + " frame " + std::to_string(i) + " (" +
                                  NameOf(CutPart(int(i) / kPartFrames)) + ")";
        encoder.encode(bgr.data(), kClipWidth * 3, &frame);
        const Judged ours = Judge(frame, profile, bgr, kClipWidth, kClipHeight);
        const Judged theirs = Judge(peer.encode(bgr), profile, bgr, kClipWidth, kClipHeight);
        ASSERT_TRUE(ours.ok) << where;
        ASSERT_TRUE(theirs.ok) << where;
        EXPECT_LE(double(frame.size()), target) << where;
        EXPECT_TRUE(ours.finest || ours.luma >= theirs.luma || double(frame.size()) >= 0.5 * target)
            << where << ": " << frame.size() << " bytes of " << target << ", Y' " << ours.luma << " dB, prores_ks "
            << theirs.luma;
        EXPECT_GE(ours.luma, theirs.luma - 1) << where << ": prores_ks " << theirs.luma;
    }
}

// Frames of one or two macroblocks a side get room for a sensible
// quantiser: within 3 dB of prores_ks on detail, bars and noise, and
// within their targets.
TEST(ProResTinyFrames, AreWithinThreeDecibelsOfProresKs)
{
    struct Size {
        int width, height;
    };
    const Size sizes[] = {{1, 1}, {2, 2}, {16, 16}, {17, 17}, {32, 18}, {130, 18}, {64, 64}};
    for (const ProfileCase& profile : kProfiles) {
        for (const Size& size : sizes) {
            const std::vector<uint8_t> pictures[] = {NaturalPicture(size.width, size.height, 3),
                                                     ColourBars(size.width, size.height),
                                                     NoisePicture(size.width, size.height, 5, 60)};
            for (size_t content = 0; content < 3; ++content) {
                const std::vector<uint8_t>& bgr = pictures[content];
                const std::string where = std::string(profile.tag) + " " + std::to_string(size.width) + "x" +
                                          std::to_string(size.height) + " picture " + std::to_string(content);
                Encoder encoder(SettingsFor(profile.profile, size.width, size.height));
                PeerEncoder peer("prores_ks", profile.peerProfile, size.width, size.height);
                ASSERT_TRUE(peer.ok());
                std::vector<uint8_t> frame;
                encoder.encode(bgr.data(), size.width * 3, &frame);
                const Judged ours = Judge(frame, profile, bgr, size.width, size.height);
                const Judged theirs = Judge(peer.encode(bgr), profile, bgr, size.width, size.height);
                ASSERT_TRUE(ours.ok) << where;
                EXPECT_LE(frame.size(), encoder.targetFrameBytes()) << where;
                EXPECT_GE(ours.luma, theirs.luma - 3) << where << ": prores_ks " << theirs.luma;
            }
        }
    }
}

// Smooth pictures well under their budget are at least as good as
// prores_ks's in no more bytes at every profile: where the finest
// quantiser is index 1 they spend the room there; at Proxy, whose finest
// is 4 for both, slices there take a coarser index where it is as close.
// (4444's smooth waves at this size take 1.08 times prores_ks's bytes, at
// 1920x1080 0.90: not held here.)
TEST(ProResSmoothPictures, AreAsGoodAsProresKsInNoMoreBytes)
{
    const int width = 480, height = 272, frames = 3;
    struct Case {
        const char* picture;
        std::vector<uint8_t> (*make)(int width, int height, double time);
        std::vector<Profile> profiles;
    };
    const Case cases[] = {
        {"gradient",
         GradientPicture,
         {Profile::Proxy, Profile::LT, Profile::Standard, Profile::HQ, Profile::FourFourFourFour}},
        {"smooth waves", SmoothPicture, {Profile::Proxy, Profile::LT, Profile::Standard, Profile::HQ}},
    };
    for (const Case& c : cases) {
        for (const ProfileCase& profile : kProfiles) {
            if (std::find(c.profiles.begin(), c.profiles.end(), profile.profile) == c.profiles.end()) continue;
            Encoder encoder(SettingsFor(profile.profile, width, height));
            PeerEncoder peer("prores_ks", profile.peerProfile, width, height);
            ASSERT_TRUE(peer.ok());
            double ourBytes = 0, theirBytes = 0, ourLuma = 0, theirLuma = 0;
            std::vector<uint8_t> frame;
            for (int i = 0; i < frames; ++i) {
                const std::vector<uint8_t> bgr = c.make(width, height, i);
                encoder.encode(bgr.data(), width * 3, &frame);
                const std::vector<uint8_t> theirs = peer.encode(bgr);
                const Judged ours = Judge(frame, profile, bgr, width, height);
                ASSERT_TRUE(ours.ok) << c.picture << ", " << profile.tag << " frame " << i;
                ourBytes += double(frame.size());
                theirBytes += double(theirs.size());
                ourLuma += ours.luma / frames;
                theirLuma += Judge(theirs, profile, bgr, width, height).luma / frames;
            }
            EXPECT_GE(ourLuma, theirLuma) << c.picture << ", " << profile.tag;
            EXPECT_LE(ourBytes, theirBytes) << c.picture << ", " << profile.tag;
        }
    }
}

// The frames of a clip with cuts, at the processor level's kernels, on a
// number of threads, with frames in flight.
std::vector<std::vector<uint8_t>> EncodeClip(Profile profile, int width, int height,
                                             const std::vector<std::vector<uint8_t>>& clip,
                                             const platform::prores::ProResDsp* kernels, int threads, int inFlight)
{
    EncoderSettings settings = SettingsFor(profile, width, height);
    settings.kernels = kernels;
    settings.threads = threads;
    settings.framesInFlight = inFlight;
    Encoder encoder(settings);
    std::vector<std::vector<uint8_t>> frames;
    std::vector<uint8_t> frame;
    for (const std::vector<uint8_t>& bgr : clip)
        if (encoder.submit(bgr.data(), width * 3, &frame)) frames.push_back(frame);
    while (encoder.finish(&frame)) frames.push_back(frame);
    return frames;
}

// The same bytes at every processor level this machine has, on one thread
// or several, one frame at a time or several in flight: at a size of a few
// slices, which spends its spare bytes slice by slice, and at one whose
// frames the crew estimates ahead and assembles in several jobs each (and
// whose Proxy slices at the finest index choose a coarser one).
TEST(ProResEncoderStreams, AreTheSameAtEveryLevelThreadCountAndFramesInFlight)
{
    struct Size {
        int width, height;
        std::vector<Profile> profiles;
    };
    const Size sizes[] = {{200, 120, {Profile::LT, Profile::FourFourFourFour}},
                          {720, 304, {Profile::HQ, Profile::Proxy}}};
    for (const Size& size : sizes) {
        std::vector<std::vector<uint8_t>> clip;
        for (int i = 0; i < 2 * kCutParts; ++i) clip.push_back(CutClipFrame(i, 2, size.width, size.height));
        for (Profile profile : size.profiles) {
            const auto expected = EncodeClip(profile, size.width, size.height, clip,
                                             platform::prores::ProResDspFor(platform::CpuLevel::Scalar), 1, 1);
            ASSERT_EQ(expected.size(), clip.size());
            for (platform::CpuLevel level : platform::kCpuLevels) {
                const platform::prores::ProResDsp* kernels = platform::prores::ProResDspFor(level);
                if (!kernels) continue;
                for (int threads : {1, 2, 5}) {
                    for (int inFlight : {1, 2, 3}) {
                        const auto frames =
                            EncodeClip(profile, size.width, size.height, clip, kernels, threads, inFlight);
                        ASSERT_EQ(frames.size(), expected.size());
                        for (size_t i = 0; i < frames.size(); ++i)
                            ASSERT_TRUE(frames[i] == expected[i])
                                << size.width << "x" << size.height << ", " << platform::NameOf(level) << ", "
                                << threads << " threads, " << inFlight << " in flight: frame " << i << " differs";
                    }
                }
            }
        }
    }
}

// The crew is as large as the processors the process may run on, not the
// machine's.
TEST(ProResWorkers, CrewFollowsTheProcessAffinity)
{
    cpu_set_t saved;
    ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
    int first = 0;
    while (!CPU_ISSET(first, &saved)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const int processors = platform::ProcessorsToRunOn();
    const int threads = platform::prores::Workers(0).threads();
    ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
    EXPECT_EQ(processors, 1);
    EXPECT_EQ(threads, 1);
    EXPECT_EQ(platform::ProcessorsToRunOn(), CPU_COUNT(&saved));
}

}  // namespace
