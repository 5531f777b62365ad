// The parts of ravozeve-convert on their own: the command line, the
// encoder look-up in the real catalogue, the write order, the records
// handed to the plug-in, the texts, the test pattern, the input decoder on
// small generated files, and the conversion loop against recording file
// functions.
#ifdef RAVOZEVE_HAVE_HOST

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "host/Catalogue.h"
#include "host/Converter.h"
#include "QTVInterface/EncoderInterface.h"
#include "host/ExitCodes.h"
#include "QTVInterface/FileInterface.h"
#include "tests/HostTestSupport.h"
#include "host/InputDecoder.h"
#include "host/Interleave.h"
#include "host/MovieCheck.h"
#include "host/Options.h"
#include "host/OutputPath.h"
#include "host/Progress.h"
#include "host/Records.h"
#include "host/Sources.h"
#include "host/TestPattern.h"

namespace {

using namespace host;

// --- the command line ---

struct OptionsCase {
    std::vector<const char*> words;
    bool accepted;
    std::string expect;   // a field summary when accepted, a message part when not
};

std::string Joined(const std::vector<std::string>& words)
{
    std::string text;
    for (const std::string& word : words) text += (text.empty() ? "" : "+") + word;
    return text;
}

std::string OptionsSummary(const Options& o)
{
    char text[256];
    std::snprintf(text, sizeof text, "i=%s o=%s e=%s a=%d v=%d l=%d h=%d d=%g s=%dx%d r=%.5f", Joined(o.inputs).c_str(),
                  o.output.c_str(), o.encoder.c_str(), !o.noAudio, !o.noVideo, o.list, o.help, o.duration, o.width,
                  o.height, o.rate);
    return text;
}

TEST(HostOptions, ParsesTheCommandLine)
{
    const std::vector<OptionsCase> cases = {
        {{}, true, "i= o= e=qtv1 a=1 v=1 l=0 h=0 d=5 s=1920x1080 r=29.97003"},
        {{"-i", "in.mkv", "-o", "out.mp4", "-e", "qtv7"}, true,
         "i=in.mkv o=out.mp4 e=qtv7 a=1 v=1 l=0 h=0 d=5 s=1920x1080 r=29.97003"},
        {{"--input=a b.mov", "--encoder", "Avid DNxHD 720P", "--no-audio"}, true,
         "i=a b.mov o= e=Avid DNxHD 720P a=0 v=1 l=0 h=0 d=5 s=1920x1080 r=29.97003"},
        {{"--duration", "2.5", "--size", "320x240", "--rate", "30000/1001", "--no-video"}, true,
         "i= o= e=qtv1 a=1 v=0 l=0 h=0 d=2.5 s=320x240 r=29.97003"},
        {{"-i", "clip.y4m", "--input", "clip.wav"}, true,
         "i=clip.y4m+clip.wav o= e=qtv1 a=1 v=1 l=0 h=0 d=5 s=1920x1080 r=29.97003"},
        {{"--rate=25", "--list", "-h"}, true, "i= o= e=qtv1 a=1 v=1 l=1 h=1 d=5 s=1920x1080 r=25.00000"},
        {{"-i"}, false, "-i needs a value"},
        {{"-o", ""}, false, "-o needs a value"},
        {{"--size", "321x240"}, false, "--size takes WIDTHxHEIGHT"},
        {{"--size", "320"}, false, "--size takes WIDTHxHEIGHT"},
        {{"--rate", "0"}, false, "--rate takes a frame rate"},
        {{"--rate", "30/0"}, false, "--rate takes a frame rate"},
        {{"--duration", "-1"}, false, "--duration takes a length"},
        {{"--duration", "abc"}, false, "--duration takes a length"},
        {{"--frobnicate"}, false, "unknown option \"--frobnicate\""},
        {{"--list=yes"}, false, "unknown option \"--list=yes\""},
        {{"--no-audio", "--no-video"}, false, "leave nothing to write"},
    };
    for (const OptionsCase& c : cases) {
        std::vector<const char*> argv = {"ravozeve-convert"};
        argv.insert(argv.end(), c.words.begin(), c.words.end());
        Options options;
        std::string error;
        const bool accepted = ParseOptions(int(argv.size()), argv.data(), options, error);
        const std::string shown = c.words.empty() ? std::string("(none)") : c.words.front();
        ASSERT_EQ(accepted, c.accepted) << shown << ": " << error;
        if (accepted) EXPECT_EQ(OptionsSummary(options), c.expect) << shown;
        else EXPECT_NE(error.find(c.expect), std::string::npos) << shown << ": " << error;
    }
}

TEST(HostOptions, DerivesTheOutputFromTheInput)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "pattern.mp4"},
        {"clip.mkv", "clip.mp4"},
        {"/media/a.b/clip.final.mov", "/media/a.b/clip.final.mp4"},
        {"/media/a.b/clip", "/media/a.b/clip.mp4"},
        {".hidden", ".hidden.mp4"},
    };
    for (const auto& [input, output] : cases) EXPECT_EQ(DefaultOutputPath(input, ".mp4"), output) << input;
}

// --- the encoder named with -e, in the plug-in's own catalogue ---

TEST(HostCatalogue, FindsVideoEncodersByTagNameAndDescription)
{
    const std::vector<std::pair<std::string, std::string>> found = {
        {"qtv1", "qtv1"}, {"QTV7", "qtv7"}, {"Apple ProRes 422 (HQ)", "qtv1"}, {"apple prores 4444", "qtv4"},
        {"Apple ProRes 422", "qtv0"}, {"Avid DNxHD 720P", "qtv6"}, {"avid dnxhd 1080p", "qtv7"},
        {"Apple Intermediate Codec", "qtv5"},
    };
    for (const auto& [wanted, tag] : found) {
        EncoderChoice choice;
        std::string error;
        ASSERT_TRUE(FindVideoEncoder(GetEncoders(), GetFileFormats()[0], wanted, choice, error)) << wanted << error;
        EXPECT_EQ(TagText(choice.tag), tag) << wanted;
        ASSERT_NE(choice.encoder, nullptr);
        EXPECT_EQ(choice.encoder->tag, choice.tag);
    }
}

TEST(HostCatalogue, NoneChoosesNoProfile)
{
    EncoderChoice choice;
    choice.tag = 1;
    std::string error;
    ASSERT_TRUE(FindVideoEncoder(GetEncoders(), GetFileFormats()[0], "None", choice, error));
    EXPECT_EQ(choice.tag, 0u);
    EXPECT_EQ(choice.encoder, nullptr);
}

TEST(HostCatalogue, RefusesWhatIsNoSingleVideoEncoder)
{
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"Avid DNxHD", "names several encoders: qtv6 (\"Avid DNxHD 720P\"), qtv7 (\"Avid DNxHD 1080P\")"},
        {"qta0", "not a video encoder"},
        {"Linear PCM", "not a video encoder"},
        {"qtv8", "unknown encoder \"qtv8\""},
        {"ProRes", "unknown encoder"},
        {"", "unknown encoder"},
    };
    for (const auto& [wanted, message] : refused) {
        EncoderChoice choice;
        std::string error;
        EXPECT_FALSE(FindVideoEncoder(GetEncoders(), GetFileFormats()[0], wanted, choice, error)) << wanted;
        EXPECT_NE(error.find(message), std::string::npos) << wanted << ": " << error;
    }
}

TEST(HostCatalogue, TextsComeOutAsUtf8)
{
    const wchar_t text[] = {L'A', 0xE9, 0x20AC, 0x1F600, 0};
    EXPECT_EQ(Narrow(text), "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    EXPECT_EQ(TagText(PluginTag("qtv5")), "qtv5");
    EXPECT_EQ(TagText(0x0A767471), "qtv?");
}

// --- the order of the writes ---

TEST(HostInterleave, WritesAudioUpToTheEndOfEachFrameFirst)
{
    struct Case {
        bool video, audio;
        int64_t frames, samples;
        NextWrite expected;
    };
    // 25 frames/s and 48 kHz: frame n ends at sample 1920 (n + 1).
    const std::vector<Case> cases = {
        {false, false, 0, 0, NextWrite::kDone},   {true, false, 7, 0, NextWrite::kVideo},
        {false, true, 0, 9, NextWrite::kAudio},   {true, true, 0, 0, NextWrite::kAudio},
        {true, true, 0, 1919, NextWrite::kAudio}, {true, true, 0, 1920, NextWrite::kVideo},
        {true, true, 1, 1920, NextWrite::kAudio}, {true, true, 99, 192000, NextWrite::kVideo},
        {true, true, 99, 191999, NextWrite::kAudio},
    };
    for (const Case& c : cases) {
        TrackPositions positions;
        positions.videoOpen = c.video;
        positions.audioOpen = c.audio;
        positions.framesWritten = c.frames;
        positions.frameRate = 25;
        positions.samplesWritten = c.samples;
        positions.sampleRate = 48000;
        EXPECT_EQ(ChooseNextWrite(positions), c.expected) << c.frames << " frames, " << c.samples << " samples";
    }
}

// --- the records ---

template <typename T>
T At(const void* record, size_t offset)
{
    T value;
    std::memcpy(&value, static_cast<const uint8_t*>(record) + offset, sizeof value);
    return value;
}

TEST(HostRecords, EncodeParamCarriesTheSourceShapeAtItsPlaces)
{
    SourceInfo info;
    info.hasVideo = true;
    info.width = 642;
    info.height = 362;
    info.frameRate = 29.97;
    info.hasAudio = true;
    info.sampleRate = 44100;
    info.channels = 6;
    const auto param = MakeEncodeParam(PluginTag("qtv7"), info);
    ASSERT_EQ(sizeof(EncodeParam), 12428u);
    EXPECT_EQ(At<uint32_t>(param.get(), 0), 0x37767471u);
    EXPECT_EQ(At<int32_t>(param.get(), 4), 642);
    EXPECT_EQ(At<int32_t>(param.get(), 8), 362);
    EXPECT_EQ(At<double>(param.get(), 12), 29.97);
    EXPECT_EQ(At<int32_t>(param.get(), 6232), 44100);
    EXPECT_EQ(At<int32_t>(param.get(), 6236), 6);
    EXPECT_EQ(At<int32_t>(param.get(), 12420), 0);
    EXPECT_EQ(At<int32_t>(param.get(), 12424), 0);
    const auto* bytes = reinterpret_cast<const uint8_t*>(param.get());
    for (size_t i = 20; i < 6232; ++i) ASSERT_EQ(bytes[i], 0) << i;
    for (size_t i = 6240; i < 12420; ++i) ASSERT_EQ(bytes[i], 0) << i;
}

TEST(HostRecords, EncodeParamTurnsMissingTracksOff)
{
    SourceInfo audioOnly;
    audioOnly.hasAudio = true;
    audioOnly.sampleRate = 48000;
    audioOnly.channels = 2;
    const auto param = MakeEncodeParam(0, audioOnly);
    EXPECT_EQ(At<int32_t>(param.get(), 12420), 1);
    EXPECT_EQ(At<int32_t>(param.get(), 12424), 0);
    EXPECT_EQ(At<int32_t>(param.get(), 4), 0);
    SourceInfo videoOnly;
    videoOnly.hasVideo = true;
    videoOnly.width = 320;
    videoOnly.height = 240;
    videoOnly.frameRate = 25;
    const auto other = MakeEncodeParam(0, videoOnly);
    EXPECT_EQ(At<int32_t>(other.get(), 12420), 0);
    EXPECT_EQ(At<int32_t>(other.get(), 12424), 1);
    EXPECT_EQ(At<int32_t>(other.get(), 6232), 0);
}

TEST(HostRecords, VideoFramePointsAtThePlanes)
{
    uint8_t y[4], u[1], v[1];
    VideoPicture picture;
    picture.planes[0] = y;
    picture.planes[1] = u;
    picture.planes[2] = v;
    picture.pitches[0] = 64;
    picture.pitches[1] = 32;
    picture.pitches[2] = 33;
    picture.width = 2;
    picture.height = 2;
    picture.keyFrame = true;
    const MEDIA_FRAME frame = MakeVideoFrame(picture);
    EXPECT_EQ(frame.kind, 2);
    EXPECT_EQ(frame.video.layout, 1);
    EXPECT_EQ(frame.video.planes.pixelFormat, 2);
    EXPECT_EQ(static_cast<const void*>(frame.video.planes.planeY), y);
    EXPECT_EQ(static_cast<const void*>(frame.video.planes.planeU), u);
    EXPECT_EQ(static_cast<const void*>(frame.video.planes.planeV), v);
    EXPECT_EQ(static_cast<const void*>(frame.video.planes.planeA), nullptr);
    EXPECT_EQ(frame.video.planes.width, 2);
    EXPECT_EQ(frame.video.planes.height, 2);
    EXPECT_EQ(frame.video.planes.pitchY, 64);
    EXPECT_EQ(frame.video.planes.pitchU, 32);
    EXPECT_EQ(frame.video.planes.pitchV, 33);
    EXPECT_EQ(frame.video.flags, 1);
    picture.keyFrame = false;
    EXPECT_EQ(MakeVideoFrame(picture).video.flags, 0);
}

TEST(HostRecords, AudioFrameCarriesSixteenBitSamples)
{
    const std::vector<int16_t> samples(2048 * 2, 7);
    const MEDIA_FRAME frame = MakeAudioFrame(samples, 2);
    EXPECT_EQ(frame.kind, 3);
    EXPECT_EQ(frame.audio.channels, 2);
    EXPECT_EQ(frame.audio.bitsPerSample, 16);
    EXPECT_EQ(static_cast<const void*>(frame.audio.samples), static_cast<const void*>(samples.data()));
    EXPECT_EQ(frame.audio.size, 8192);
}

TEST(HostRecords, WidensUtf8PathsAndRefusesOtherBytes)
{
    std::wstring wide;
    ASSERT_TRUE(WidenPath("/tmp/caf\xC3\xA9 \xE2\x82\xAC\xF0\x9F\x98\x80.mp4", wide));
    EXPECT_EQ(wide, std::wstring(L"/tmp/caf") + wchar_t(0xE9) + L" " + wchar_t(0x20AC) + wchar_t(0x1F600) + L".mp4");
    for (const std::string bad : {"\xE9t\xE9.mp4", "a\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80"})
        EXPECT_FALSE(WidenPath(bad, wide)) << bad;
}

// --- texts ---

TEST(HostProgress, FormatsTheProgressLine)
{
    struct Case {
        ProgressState state;
        std::string line;
    };
    const std::vector<Case> cases = {
        {{120, 300, 4.0, 10.0, 2.0}, "frame 120/300   40%  60.0 fps  0:03 left"},
        {{0, 300, 0.0, 10.0, 0.0}, "frame 0/300    0%"},
        {{50, 0, 0, 0, 2.0}, "frame 50  25.0 fps"},
        {{0, 0, 30.0, 120.0, 3.0}, "audio 0:30/2:00   25%  0:09 left"},
        {{900, 600, 0, 0, 10.0}, "frame 900/600  100%  90.0 fps  0:00 left"},
    };
    for (const Case& c : cases) EXPECT_EQ(FormatProgressLine(c.state), c.line);
}

TEST(HostProgress, FormatsTheSummary)
{
    Summary summary;
    summary.output = "pattern.mp4";
    summary.frames = 150;
    summary.audioSeconds = 5.0;
    summary.outputBytes = 85300000;
    summary.wallSeconds = 2.414;
    EXPECT_EQ(FormatSummary(summary), "pattern.mp4: 150 frames, 5.00 s of audio, 85.3 MB, 2.41 s");
    summary.outputBytes = 1500;
    EXPECT_EQ(FormatSummary(summary), "pattern.mp4: 150 frames, 5.00 s of audio, 1.5 kB, 2.41 s");
    summary.audioSeconds = -1;
    summary.outputBytes = -1;
    EXPECT_EQ(FormatSummary(summary), "pattern.mp4: 150 frames, no audio, size unknown, 2.41 s");
}

TEST(HostProgress, StaysQuietWhenDisabled)
{
    hosttest::ScratchFolder folder;
    const std::string path = folder.file("progress.txt");
    FILE* out = std::fopen(path.c_str(), "w");
    ASSERT_NE(out, nullptr);
    Progress quiet(out, false, 10, 1);
    quiet.update(5, 0.5);
    quiet.finish();
    Progress shown(out, true, 10, 1);
    shown.update(5, 0.5);
    std::fclose(out);
    EXPECT_EQ(hosttest::ReadFile(path).rfind("\rframe 5/10   50%", 0), 0u) << hosttest::ReadFile(path);
}

// --- the test pattern ---

TEST(HostTestPattern, LastsItsDurationInBothTracks)
{
    PatternShape shape;
    shape.width = 64;
    shape.height = 48;
    shape.rate = 30000.0 / 1001.0;
    shape.duration = 1.0;
    TestPattern pattern(shape);
    EXPECT_EQ(pattern.info().expectedFrames, 30);
    int frames = 0;
    VideoPicture picture;
    while (pattern.readVideo(picture) == ReadStatus::kOk) {
        ++frames;
        EXPECT_EQ(picture.width, 64);
        EXPECT_EQ(picture.height, 48);
        EXPECT_EQ(picture.pitches[1], 32);
    }
    EXPECT_EQ(frames, 30);
    int64_t samples = 0;
    std::vector<int16_t> block;
    while (pattern.readAudio(block, 1000) == ReadStatus::kOk) samples += int64_t(block.size()) / 2;
    EXPECT_EQ(samples, 48000);
}

TEST(HostTestPattern, TheSquareMovesAndTheToneIsAThousandHertz)
{
    PatternShape shape;
    shape.width = 320;
    shape.height = 240;
    shape.rate = 25;
    shape.duration = 2;
    TestPattern pattern(shape);
    VideoPicture picture;
    ASSERT_EQ(pattern.readVideo(picture), ReadStatus::kOk);
    const std::vector<uint8_t> first(picture.planes[0], picture.planes[0] + 320 * 240);
    ASSERT_EQ(pattern.readVideo(picture), ReadStatus::kOk);
    ASSERT_EQ(pattern.readVideo(picture), ReadStatus::kOk);
    const std::vector<uint8_t> third(picture.planes[0], picture.planes[0] + 320 * 240);
    EXPECT_NE(first, third);
    EXPECT_LT(pattern.squareLeft(0), pattern.squareLeft(2));
    std::vector<int16_t> block;
    ASSERT_EQ(pattern.readAudio(block, 48), ReadStatus::kOk);
    ASSERT_EQ(block.size(), 96u);
    // 48 samples are one period of 1 kHz at 48 kHz: a quarter in, the peak.
    EXPECT_EQ(block[0], 0);
    EXPECT_EQ(block[12 * 2], TestPattern::kToneAmplitude);
    EXPECT_EQ(block[12 * 2 + 1], TestPattern::kToneAmplitude);
    EXPECT_EQ(block[36 * 2], -TestPattern::kToneAmplitude);
}

// --- the input decoder on small generated files ---

class HostInputDecoder : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder_ = new hosttest::ScratchFolder();
        made_ = hosttest::MakeMedia({"-f", "lavfi", "-i", "testsrc2=size=96x64:rate=25:duration=0.8", "-f", "lavfi",
                                     "-i", "sine=frequency=440:sample_rate=44100:duration=0.8", "-pix_fmt", "yuv422p",
                                     "-c:v", "ffv1", "-c:a", "flac", "-ac", "2", folder_->file("422.mkv")},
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
    static hosttest::ScratchFolder* folder_;
    static bool made_;
};

hosttest::ScratchFolder* HostInputDecoder::folder_ = nullptr;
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
        EXPECT_LT(picture.pitches[1], 96);   // half-width chroma rows
    }
    EXPECT_EQ(frames, 20);
    int64_t samples = 0;
    std::vector<int16_t> block;
    int16_t peak = 0;
    while (decoder.readAudio(block, 1024) == ReadStatus::kOk) {
        samples += int64_t(block.size()) / 2;
        for (int16_t value : block) peak = std::max<int16_t>(peak, value);
    }
    EXPECT_EQ(samples, 35280);   // 0.8 s at 44.1 kHz
    EXPECT_GT(peak, 2800);       // the sine is there: 1/8 of full scale, spread over two channels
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
    EXPECT_NEAR(row[8], 235, 1);    // full-range 255
    EXPECT_NEAR(row[56], 16, 1);    // full-range 0
    EXPECT_NEAR(picture.planes[1][8], 128, 1);
}

TEST_F(HostInputDecoder, OneDecoderHoldsEveryPictureOfAFileWithItsAudioLast)
{
    ASSERT_TRUE(made_);
    InputDecoder decoder;
    ASSERT_EQ(decoder.open(folder_->file("video-first.mkv"), true, true), OpenStatus::kOk) << decoder.error();
    std::vector<int16_t> block;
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
    std::vector<int16_t> block;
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

// --- the finished movie read back ---

TEST(HostMovieCheck, ComparesTheMovieWithWhatWasWritten)
{
    hosttest::ScratchFolder folder;
    const std::string movie = folder.file("five.mov");
    ASSERT_TRUE(hosttest::MakeMedia({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25", "-frames:v", "5", "-c:v",
                                     "prores_ks", movie},
                                    folder.path()));
    const std::string whole = hosttest::ReadFile(movie);
    std::ofstream(folder.file("cut.mov"), std::ios::binary) << whole.substr(0, whole.size() / 2);
    struct Case {
        std::string file;
        bool video;
        int64_t frames;
        bool audio;
        std::string problem;   // empty: complete
    };
    const std::vector<Case> cases = {
        {"five.mov", true, 5, false, ""},
        {"five.mov", true, 6, false, "its video track holds 5 of the 6 frames written"},
        {"five.mov", true, 5, true, "it has no audio track"},
        {"cut.mov", true, 5, false, "it cannot be read back: "},
        {"missing.mov", false, 0, true, "it cannot be read back: No such file or directory"},
    };
    for (const Case& c : cases) {
        const MovieCheck check = CheckWrittenMovie(folder.file(c.file), c.video, c.frames, c.audio);
        EXPECT_EQ(check.complete, c.problem.empty()) << c.file << " " << c.frames;
        EXPECT_EQ(check.problem.rfind(c.problem, 0), 0u) << check.problem;
    }
}

// --- output checks ---

TEST(HostOutputPath, RefusesPathsThePlugInCannotWriteSafely)
{
    hosttest::ScratchFolder folder;
    std::ofstream(folder.file("in.mkv")) << "x";
    std::ofstream(folder.file("old.mp4")) << "x";
    std::filesystem::create_directory(folder.file("sub"));
    ASSERT_EQ(mkfifo(folder.file("pipe").c_str(), 0600), 0);
    struct Case {
        std::string output;
        std::vector<std::string> inputs;
        int exitCode;
        bool replaces;
        std::string message;
    };
    const std::vector<Case> cases = {
        {folder.file("new.mp4"), {folder.file("in.mkv")}, 0, false, ""},
        {folder.file("old.mp4"), {folder.file("in.mkv")}, 0, true, ""},
        {folder.file("nowhere/out.mp4"), {}, kExitCreateFailed, false, "the folder " + folder.file("nowhere")},
        {folder.file("sub"), {}, kExitCreateFailed, false, "it is a folder"},
        {folder.file("pipe"), {}, kExitCreateFailed, false, "it is not a regular file"},
        {"/dev/null", {}, kExitCreateFailed, false, "it is not a regular file"},
        {folder.file("in.mkv"), {folder.file("x.wav"), folder.file("./in.mkv")}, kExitUsage, false, "is the input itself"},
        {folder.path() + "/" + std::string(2100, 'a'), {}, kExitCreateFailed, false, "longer than 2046 bytes"},
    };
    for (const Case& c : cases) {
        const OutputCheck check = CheckOutputPath(c.output, c.inputs);
        EXPECT_EQ(check.exitCode, c.exitCode) << c.output;
        EXPECT_EQ(check.replacesFile, c.replaces) << c.output;
        EXPECT_NE(check.message.find(c.message), std::string::npos) << check.message;
    }
}

// --- the conversion loop against recording file functions ---

struct Recording {
    std::string writes;          // V for a frame, A for an audio block
    int64_t audioBytes = 0;
    int failVideoAt = -1;        // the frame whose write fails with -50
    int videoWrites = 0;
    bool created = false;
    int closes = 0;
    bool refuseCreate = false;
    EncodeParam param = {};
    std::wstring path;
};
Recording* g_recording = nullptr;
int g_fakeFile = 0;

void* RecordCreate(const wchar_t* path, const EncodeParam* param)
{
    g_recording->path = path;
    g_recording->param = *param;
    g_recording->created = !g_recording->refuseCreate;
    return g_recording->refuseCreate ? nullptr : &g_fakeFile;
}

int RecordVideo(void* file, const MEDIA_FRAME* frame)
{
    if (file != &g_fakeFile || frame->kind != kMediaFrameVideo) return -50;
    if (g_recording->videoWrites++ == g_recording->failVideoAt) return -50;
    g_recording->writes += 'V';
    return 0;
}

int RecordAudio(void* file, const MEDIA_FRAME* frame, int*)
{
    if (file != &g_fakeFile || frame->kind != kMediaFrameAudio) return -50;
    g_recording->writes += 'A';
    g_recording->audioBytes += frame->audio.size;
    return 0;
}

void RecordClose(void* file, MediaFileProgressProc, void*)
{
    if (file == &g_fakeFile) ++g_recording->closes;
}

const FileFunctions kRecordingFunctions = {RecordCreate, RecordAudio, RecordVideo, RecordClose};

int g_stopAfterWrites = -1;
bool StopAfterSomeWrites()
{
    return g_stopAfterWrites >= 0 && int(g_recording->writes.size()) >= g_stopAfterWrites;
}

class HostConverter : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_recording = &recording_;
        g_stopAfterWrites = -1;
    }
    void TearDown() override { g_recording = nullptr; }

    ConversionResult convert(double duration, bool (*stop)() = nullptr)
    {
        PatternShape shape;
        shape.width = 32;
        shape.height = 16;
        shape.rate = 25;
        shape.duration = duration;
        TestPattern pattern(shape);
        Progress progress(stderr, false, 0, 0);
        return Convert(kRecordingFunctions, pattern, "out.mp4", PluginTag("qtv1"), progress, stop);
    }

    Recording recording_;
};

TEST_F(HostConverter, WritesEveryFrameAndSampleInTimeOrderThenCloses)
{
    const ConversionResult result = convert(0.2);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.frames, 5);
    EXPECT_EQ(result.sampleFrames, 9600);
    // 2048-sample blocks: 42.7 ms each, a frame lasts 40 ms. The audio of a
    // frame's time goes first.
    EXPECT_EQ(recording_.writes, "AVAVAVAVAV");
    EXPECT_EQ(recording_.audioBytes, 9600 * 4);
    EXPECT_EQ(recording_.closes, 1);
    EXPECT_EQ(recording_.path, L"out.mp4");
    EXPECT_EQ(recording_.param.videoEncoder, PluginTag("qtv1"));
    EXPECT_EQ(recording_.param.videoWidth, 32);
    EXPECT_EQ(recording_.param.audioChannels, 2);
}

TEST_F(HostConverter, AFailedWriteStopsAndStillCloses)
{
    recording_.failVideoAt = 2;
    const ConversionResult result = convert(1.0);
    EXPECT_EQ(result.exitCode, kExitWriteFailed);
    EXPECT_EQ(result.status, -50);
    EXPECT_EQ(result.frames, 2);
    EXPECT_NE(result.message.find("writing video frame 2 failed with status -50"), std::string::npos)
        << result.message;
    EXPECT_EQ(recording_.closes, 1);
}

TEST_F(HostConverter, AStopClosesWithWhatWasWritten)
{
    g_stopAfterWrites = 4;
    const ConversionResult result = convert(1.0, StopAfterSomeWrites);
    EXPECT_TRUE(result.interrupted);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(recording_.writes.size(), 4u);
    EXPECT_EQ(result.frames, 2);
    EXPECT_EQ(recording_.closes, 1);
}

TEST_F(HostConverter, ANullCreationIsReportedAndNothingIsClosed)
{
    recording_.refuseCreate = true;
    const ConversionResult result = convert(0.2);
    EXPECT_EQ(result.exitCode, kExitCreateFailed);
    EXPECT_EQ(result.message, "the plug-in could not create out.mp4");
    EXPECT_EQ(recording_.writes, "");
    EXPECT_EQ(recording_.closes, 0);
}

}  // namespace

#endif
