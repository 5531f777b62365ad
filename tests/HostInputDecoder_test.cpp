// The host's input decoder on small files made with the ffmpeg tool: the
// pixel and sample formats it brings its input to, reading a file once for
// both tracks, and telling an unreadable file from one without a stream.
#ifdef RAVOZEVE_HAVE_HOST

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "host/InputDecoder.h"
#include "host/Options.h"
#include "host/Sources.h"
#include "tests/HostTestSupport.h"

namespace {

using namespace host;

class HostInputDecoder : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder_ = new ScratchFolder();
        made_ =
            hosttest::MakeMedia({"-f", "lavfi", "-i", "testsrc2=size=96x64:rate=25:duration=0.8", "-f", "lavfi", "-i",
                                 "sine=frequency=440:sample_rate=44100:duration=0.8", "-pix_fmt", "yuv422p", "-c:v",
                                 "ffv1", "-c:a", "flac", "-ac", "2", folder_->file("422.mkv")},
                                folder_->path()) &&
            hosttest::MakeMedia({"-f", "lavfi", "-i", "sine=sample_rate=8000:duration=0.2", folder_->file("tone.wav")},
                                folder_->path()) &&
            // Full-range pictures: white on the left half, black on the right.
            hosttest::MakeMedia({"-f", "lavfi", "-i", "color=c=white:size=64x32:rate=25:duration=0.12", "-vf",
                                 "drawbox=x=32:y=0:w=32:h=32:color=black:t=fill", "-pix_fmt", "yuvj420p", "-c:v",
                                 "ffv1", folder_->file("full-range.mkv")},
                                folder_->path()) &&
            // Every audio packet after every video packet.
            hosttest::MakeMedia({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25:duration=1", "-itsoffset", "100",
                                 "-f", "lavfi", "-i", "sine=sample_rate=8000:duration=1", "-c:v", "ffv1", "-c:a",
                                 "pcm_s16le", folder_->file("video-first.mkv")},
                                folder_->path());
    }
    static void TearDownTestSuite()
    {
        delete folder_;
        folder_ = nullptr;
    }
    static ScratchFolder* folder_;
    static bool made_;
};

ScratchFolder* HostInputDecoder::folder_ = nullptr;
bool HostInputDecoder::made_ = false;

TEST_F(HostInputDecoder, BringsFourTwoTwoToFourTwoZeroAndAudioToInterleavedSixteenBit)
{
    ASSERT_TRUE(made_);
    InputDecoder decoder;
    ASSERT_EQ(decoder.open(folder_->file("422.mkv"), true, true), OpenStatus::kOk) << decoder.error();
    const SourceInfo& info = decoder.info();
    EXPECT_EQ(info.width, 96);
    EXPECT_EQ(info.height, 64);
    EXPECT_DOUBLE_EQ(info.frameRate, 25.0);
    EXPECT_EQ(info.sampleRate, 44100);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.expectedFrames, 20);
    VideoPicture picture;
    int frames = 0;
    while (decoder.readVideo(picture) == ReadStatus::kOk) {
        ++frames;
        EXPECT_EQ(picture.width, 96);
        EXPECT_EQ(picture.height, 64);
        EXPECT_GE(picture.pitches[0], 96);
        EXPECT_GE(picture.pitches[1], 48);
        EXPECT_LT(picture.pitches[1], 96);  // half-width chroma rows
    }
    EXPECT_EQ(frames, 20);
    int64_t samples = 0;
    std::vector<host::AudioSample> block;
    host::AudioSample peak = 0;
    while (decoder.readAudio(block, 1024) == ReadStatus::kOk) {
        samples += int64_t(block.size()) / 2;
        for (host::AudioSample value : block) peak = std::max(peak, value);
    }
    EXPECT_EQ(samples, 35280);  // 0.8 s at 44.1 kHz
    EXPECT_GT(peak, 2800);      // the sine is there: 1/8 of full scale, spread over two channels
    EXPECT_TRUE(decoder.error().empty()) << decoder.error();
    EXPECT_EQ(decoder.skippedPackets(), 0);
}

TEST_F(HostInputDecoder, BringsFullRangePicturesToTheLimitedRange)
{
    ASSERT_TRUE(made_);
    InputDecoder decoder;
    ASSERT_EQ(decoder.open(folder_->file("full-range.mkv"), true, true), OpenStatus::kOk) << decoder.error();
    EXPECT_FALSE(decoder.info().hasAudio);
    VideoPicture picture;
    ASSERT_EQ(decoder.readVideo(picture), ReadStatus::kOk);
    const uint8_t* row = picture.planes[0] + 16 * picture.pitches[0];
    EXPECT_NEAR(row[8], 235, 1);  // full-range 255
    EXPECT_NEAR(row[56], 16, 1);  // full-range 0
    EXPECT_NEAR(picture.planes[1][8], 128, 1);
}

TEST_F(HostInputDecoder, OneDecoderHoldsEveryPictureOfAFileWithItsAudioLast)
{
    ASSERT_TRUE(made_);
    InputDecoder decoder;
    ASSERT_EQ(decoder.open(folder_->file("video-first.mkv"), true, true), OpenStatus::kOk) << decoder.error();
    std::vector<host::AudioSample> block;
    ASSERT_EQ(decoder.readAudio(block, 100), ReadStatus::kOk);
    EXPECT_EQ(decoder.picturesWaiting(), 25u);
}

TEST_F(HostInputDecoder, AFileIsReadOnceForEachTrack)
{
    ASSERT_TRUE(made_);
    Options options;
    options.inputs = {folder_->file("video-first.mkv")};
    OpenedSource opened = OpenSource(options, nullptr);
    ASSERT_NE(opened.source, nullptr) << opened.message;
    EXPECT_NE(dynamic_cast<const PairedSource*>(&opened.source->input()), nullptr);
    const SourceInfo& info = opened.source->info();
    EXPECT_TRUE(info.hasVideo && info.hasAudio);
    EXPECT_EQ(info.sampleRate, 8000);
    EXPECT_EQ(info.expectedFrames, 25);
    int64_t samples = 0;
    std::vector<host::AudioSample> block;
    while (opened.source->readAudio(block, 1000) == ReadStatus::kOk) samples += int64_t(block.size());
    // The sound starts 100 s after the picture: silence until then.
    EXPECT_EQ(samples, 8000 + 100 * 8000);
    int frames = 0;
    VideoPicture picture;
    while (opened.source->readVideo(picture) == ReadStatus::kOk) ++frames;
    EXPECT_EQ(frames, 25);
}

TEST_F(HostInputDecoder, TellsUnreadableFromStreamless)
{
    ASSERT_TRUE(made_);
    {
        std::ofstream(folder_->file("notes.txt")) << "not a movie\n";
    }
    struct Case {
        std::string file;
        bool video, audio;
        OpenStatus expected;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"missing.mkv", true, true, OpenStatus::kUnreadable, "No such file or directory"},
        {"notes.txt", true, true, OpenStatus::kUnreadable, ""},
        {"tone.wav", true, false, OpenStatus::kNoStream, "no decodable video stream"},
        {"tone.wav", true, true, OpenStatus::kOk, ""},
    };
    for (const Case& c : cases) {
        InputDecoder decoder;
        EXPECT_EQ(decoder.open(folder_->file(c.file), c.video, c.audio), c.expected) << c.file;
        EXPECT_NE(decoder.error().find(c.message), std::string::npos) << c.file << ": " << decoder.error();
    }
}

}  // namespace

#endif
