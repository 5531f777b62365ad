// A caller that keeps each picture, to know the next one when it repeats,
// has the ProRes encoder copy the picture as its colour pass reads the
// rows: the copy is the picture to the byte, at every crew size and with
// frames in flight, and the frames are those made without it. The export
// component's video encoder, which keeps its pictures so, knows its last
// picture by every byte of it, BGR or declared Y'CbCr planes.
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/ProRes/ProResEncoder.h"
#include "platform/System/Threads.h"
#include "platform/VideoEncoder/VideoCodecs.h"
#include "platform/VideoEncoder/VideoEncoder.h"
#include "platform/YCbCr/YCbCrForm.h"
#include "tests/ProResPlanesComparison.h"
#include "tests/ProResTestSupport.h"
#include "tests/TestSupport.h"

using platform::prores::Encoder;
using platform::prores::EncoderSettings;
using platform::prores::Profile;
namespace ycbcr = platform::ycbcr;

namespace {

struct SizeCase {
    int width, height;
};

struct CrewCase {
    int threads;
    int framesInFlight;
};

const CrewCase kCrews[] = {{1, 1}, {1, 2}, {3, 1}, {3, 2}};

EncoderSettings SettingsOf(Profile profile, int width, int height, const CrewCase& crew)
{
    EncoderSettings settings = prorestest::EncoderSettingsOf(profile, width, height, 29.97, crew.threads);
    settings.framesInFlight = crew.framesInFlight;
    return settings;
}

// Every frame still in the encoder, in order, after those in `frames`.
void FinishInto(Encoder& encoder, std::vector<std::vector<uint8_t>>* frames)
{
    std::vector<uint8_t> frame;
    while (encoder.finish(&frame)) frames->push_back(frame);
}

// Three unlike pictures in a row, each handed over with its rows apart by
// more than their width and its last row flush against an inaccessible
// page, into one copy that ends at one: each copy is its picture (a row
// left out would keep the last picture's, or the first fill), and the
// frames are the ones made without a copy, one frame at a time.
TEST(ProResKeptPicture, TheColourPassCopiesEveryBgrRowOnceAtEveryCrewSize)
{
    const SizeCase sizes[] = {{1, 1}, {17, 17}, {130, 18}, {1920, 1080}};
    for (const SizeCase& size : sizes) {
        const size_t rowBytes = size_t(size.width) * 3, stride = rowBytes + 13;
        std::vector<std::vector<uint8_t>> pictures, expected;
        Encoder reference(SettingsOf(Profile::HQ, size.width, size.height, {1, 1}));
        for (unsigned seed = 1; seed <= 3; ++seed) {
            pictures.push_back(prorestest::NaturalPicture(size.width, size.height, seed));
            expected.emplace_back();
            reference.encode(pictures.back().data(), ptrdiff_t(rowBytes), &expected.back());
        }
        for (const CrewCase& crew : kCrews) {
            const std::string name = std::to_string(size.width) + "x" + std::to_string(size.height) + ", " +
                                     std::to_string(crew.threads) + " threads, " + std::to_string(crew.framesInFlight) +
                                     " in flight";
            Encoder encoder(SettingsOf(Profile::HQ, size.width, size.height, crew));
            ASSERT_TRUE(encoder.ok());
            const GuardedBuffer copy(pictures[0].size(), Placement::EndsAtGuard, uint8_t(0x5A));
            ASSERT_NE(copy.data(), nullptr);
            std::vector<std::vector<uint8_t>> frames;
            for (const std::vector<uint8_t>& picture : pictures) {
                const GuardedBuffer source(stride * size_t(size.height - 1) + rowBytes, Placement::EndsAtGuard,
                                           uint8_t(0xA5));
                ASSERT_NE(source.data(), nullptr);
                for (int y = 0; y < size.height; ++y)
                    std::memcpy(source.data() + size_t(y) * stride, &picture[size_t(y) * rowBytes], rowBytes);
                std::vector<uint8_t> frame;
                if (encoder.submit(source.data(), ptrdiff_t(stride), &frame, copy.data())) frames.push_back(frame);
                EXPECT_EQ(std::memcmp(copy.data(), picture.data(), picture.size()), 0) << name;
            }
            FinishInto(encoder, &frames);
            EXPECT_TRUE(frames == expected) << name;
        }
    }
}

// The sample of `planes` with each plane's rows `pad` bytes further apart
// than a sample has them, ending flush against an inaccessible page.
struct StridedPlanes {
    StridedPlanes(const ycbcr::PlanesForm& form, int width, int height, const std::vector<uint8_t>& sample, size_t pad)
        : layout(ycbcr::SampleLayoutOf(form, width, height)),
          buffer(layout.bytes + pad * size_t(layout.size[0].height + layout.size[1].height + layout.size[2].height),
                 Placement::EndsAtGuard, uint8_t(0xC3))
    {
        size_t at = 0;
        for (int p = 0; p < 3; ++p) {
            planes.plane[p] = buffer.data() + at;
            planes.pitch[p] = ptrdiff_t(layout.rowBytes[p] + pad);
            for (int y = 0; y < layout.size[p].height; ++y, at += layout.rowBytes[p] + pad)
                std::memcpy(buffer.data() + at, &sample[layout.offset[p] + size_t(y) * layout.rowBytes[p]],
                            layout.rowBytes[p]);
        }
    }
    ycbcr::SampleLayout layout;
    GuardedBuffer buffer;
    ycbcr::SourcePlanes planes;
};

struct PlanesCase {
    const char* name;
    ycbcr::PlanesForm form;
    Profile profile;
};

std::vector<PlanesCase> PlanesCases()
{
    using planescompare::FormOf;
    return {
        {"8-bit 4:2:0", FormOf(ycbcr::Chroma::Sub420, 8, false, 1), Profile::HQ},
        {"10-bit 4:2:0", FormOf(ycbcr::Chroma::Sub420, 10, false, 1), Profile::Standard},
        {"10-bit 4:2:2", FormOf(ycbcr::Chroma::Sub422, 10, false, 1), Profile::HQ},
        {"12-bit 4:4:4", FormOf(ycbcr::Chroma::Full444, 12, false, 1), Profile::FourFourFourFour},
    };
}

// Declared planes, their rows apart by more than a sample has them: the
// copy is the sample, each chroma row of 4:2:0 (half as many, one more at
// an odd height) among them, and the frames are those made without it.
TEST(ProResKeptPicture, TheReadCopiesEveryPlaneRowOnceAtEveryCrewSize)
{
    const SizeCase sizes[] = {{1, 1}, {33, 17}, {130, 35}};
    for (const PlanesCase& c : PlanesCases()) {
        for (const SizeCase& size : sizes) {
            std::vector<std::vector<uint8_t>> samples, expected;
            Encoder reference(SettingsOf(c.profile, size.width, size.height, {1, 1}));
            for (int frame = 0; frame < 3; ++frame) {
                samples.push_back(
                    planescompare::MakeSource(planescompare::Content::Grain, c.form, size.width, size.height, frame));
                expected.emplace_back();
                reference.encodePlanes(planescompare::PlanesOf(c.form, size.width, size.height, samples.back().data()),
                                       c.form, &expected.back());
            }
            for (const CrewCase& crew : kCrews) {
                const std::string name = std::string(c.name) + ", " + std::to_string(size.width) + "x" +
                                         std::to_string(size.height) + ", " + std::to_string(crew.threads) +
                                         " threads, " + std::to_string(crew.framesInFlight) + " in flight";
                Encoder encoder(SettingsOf(c.profile, size.width, size.height, crew));
                ASSERT_TRUE(encoder.ok());
                const GuardedBuffer copy(samples[0].size(), Placement::EndsAtGuard, uint8_t(0x5A));
                ASSERT_NE(copy.data(), nullptr);
                std::vector<std::vector<uint8_t>> frames;
                for (const std::vector<uint8_t>& sample : samples) {
                    const StridedPlanes source(c.form, size.width, size.height, sample, 7);
                    ASSERT_NE(source.buffer.data(), nullptr);
                    std::vector<uint8_t> frame;
                    if (encoder.submitPlanes(source.planes, c.form, &frame, copy.data())) frames.push_back(frame);
                    EXPECT_EQ(std::memcmp(copy.data(), sample.data(), sample.size()), 0) << name;
                }
                FinishInto(encoder, &frames);
                EXPECT_TRUE(frames == expected) << name;
            }
        }
    }
}

// Runs `body` on a thread of its own that may run on `count` of the
// processors this process may run on (all of them when it has fewer), so
// that the encoders it opens size their crews to them.
void OnProcessors(int count, const std::function<void()>& body)
{
    std::thread thread([&] {
        cpu_set_t allowed, chosen;
        CPU_ZERO(&chosen);
        ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
        for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < count; ++cpu)
            if (CPU_ISSET(cpu, &allowed)) {
                CPU_SET(cpu, &chosen);
                ++taken;
            }
        ASSERT_EQ(sched_setaffinity(0, sizeof chosen, &chosen), 0);
        EXPECT_EQ(platform::ProcessorsToRunOn(), std::min(count, CPU_COUNT(&allowed)));
        body();
    });
    thread.join();
}

// A picture the host hands over, then pictures that differ from it in one
// byte only (its first, or the last of a plane's last row, or its very
// last): each is recognised as the last picture while it is, and no other
// is, though the host's buffer has been written over in between.
void ExpectTheLastPictureKnownByEveryByte(const platform::VideoTrackFormat& format, const OSType codecType,
                                          const std::vector<uint8_t>& first, const std::vector<size_t>& changedBytes,
                                          const std::string& name)
{
    const platform::VideoCodecEntry* codec = platform::FindVideoCodec(codecType);
    ASSERT_NE(codec, nullptr);
    platform::VideoEncoder encoder;
    ASSERT_EQ(encoder.open(*codec, format), noErr) << name;
    int packets = 0;
    const platform::PacketSink sink = [&](AVPacket*) {
        ++packets;
        return OSErr(noErr);
    };
    std::vector<std::vector<uint8_t>> pictures = {first};
    for (size_t at : changedBytes) {
        pictures.push_back(first);
        pictures.back()[at] ^= 1;
    }
    std::vector<uint8_t> hostBuffer(first.size());
    for (size_t i = 0; i < pictures.size(); ++i) {
        hostBuffer = pictures[i];
        ASSERT_EQ(encoder.encodePicture(hostBuffer.data(), int64_t(i) * 1001, 1001, sink), noErr) << name;
        std::fill(hostBuffer.begin(), hostBuffer.end(), uint8_t(0));
        for (size_t j = 0; j < pictures.size(); ++j)
            EXPECT_EQ(encoder.isLastPicture(pictures[j].data()), i == j)
                << name << ": picture " << j << " after picture " << i;
    }
    ASSERT_EQ(encoder.finish(sink), noErr);
    EXPECT_EQ(packets, int(pictures.size())) << name;
}

TEST(ProResKeptPicture, TheVideoEncoderKnowsItsLastPictureByEveryByte)
{
    for (int processors : {1, 3}) {
        OnProcessors(processors, [&] {
            const std::string crew = std::to_string(processors) + " processors";
            platform::VideoTrackFormat format;
            format.sourceWidth = format.width = 1920;
            format.sourceHeight = format.height = 1080;
            format.timeScale = 30000;
            format.frameRate = 29.97;
            const std::vector<uint8_t> bgr = prorestest::NaturalPicture(1920, 1080, 5);
            ExpectTheLastPictureKnownByEveryByte(format, FourCharCode("apch"), bgr, {0, bgr.size() - 1},
                                                 "BGR, " + crew);
            for (const PlanesCase& c : PlanesCases()) {
                format.sourceWidth = format.width = 99;
                format.sourceHeight = format.height = 67;
                format.planar = true;
                format.planes = c.form;
                const ycbcr::SampleLayout layout = ycbcr::SampleLayoutOf(c.form, format.width, format.height);
                const std::vector<uint8_t> sample =
                    planescompare::MakeSource(planescompare::Content::Grain, c.form, format.width, format.height, 0);
                const std::vector<size_t> changed = {0, layout.offset[1] - 1, layout.offset[2] - 1, layout.bytes - 1};
                ExpectTheLastPictureKnownByEveryByte(format, FourCharCode("apch"), sample, changed,
                                                     std::string(c.name) + ", " + crew);
            }
        });
    }
}

}  // namespace
