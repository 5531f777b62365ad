// ravozeve-convert keeps what the input shows and when: clips made here
// with the ffmpeg tool (a white flash on the picture and a beep on the
// sound at each whole second, then late tracks, holes, a lost sound
// packet, colour matrices, a rotation, non-square pixels) are converted by
// the built host, and the movies read back are measured as a viewer would
// see them: where each flash and beep is, how long each track lasts, the
// colour of solid patches, which way up the picture is.
#ifdef RAVOZEVE_HAVE_HOST

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>

#include "tests/HostTestSupport.h"
#include "tests/MovieReader.h"

namespace {

using hosttest::StreamFields;

const std::string kHost = std::string(RAVOZEVE_BIN_DIR) + "/ravozeve-convert";
constexpr double kRate = 25;                // the clips' frame rate
constexpr double kHalfFrame = 0.5 / kRate;  // how near each event must stay

// The inputs, each made the first time a test asks for it and kept for the
// whole suite. "pic.mkv" (160x90, 25 fps, 4 s, black, white for one frame
// at 1, 2 and 3 s) and "beep.wav" (48 kHz mono, 4 s, 50 ms of 1 kHz at each
// whole second) are the parts the others are made of.
struct Recipe {
    std::vector<std::string> parts;      // inputs made first
    std::vector<std::string> arguments;  // ffmpeg's; PART:name stands for a part's path
};

const std::string kPatches =
    "color=c=0x00BD00:s=80x90:d=1,format=rgb24[a];color=c=0xBD0000:s=80x90:d=1,format=rgb24[b];"
    "color=c=0x0000BD:s=80x90:d=1,format=rgb24[c];color=c=0xD0A040:s=80x90:d=1,format=rgb24[d];"
    "[a][b][c][d]hstack=4";

const std::map<std::string, Recipe>& Recipes()
{
    static const std::map<std::string, Recipe> recipes = {
        {"pic.mkv",
         {{},
          {"-f", "lavfi", "-i", "color=c=black:s=160x90:r=25:d=4", "-vf",
           "drawbox=c=white:t=fill:enable='gte(t,0.5)*lt(mod(t,1),0.02)'", "-c:v", "ffv1"}}},
        {"beep.wav",
         {{}, {"-f", "lavfi", "-i", "aevalsrc='if(lt(mod(t,1),0.05),0.5*sin(2*PI*1000*t),0)':s=48000:d=4"}}},
        {"plain.mkv", {{"pic.mkv", "beep.wav"}, {"-i", "PART:pic.mkv", "-i", "PART:beep.wav", "-c:v", "copy"}}},
        {"sound-late.mkv",
         {{"pic.mkv", "beep.wav"}, {"-i", "PART:pic.mkv", "-itsoffset", "0.5", "-i", "PART:beep.wav", "-c:v", "copy"}}},
        // As a phone writes it: H.264 and AAC in MP4, the sound 67 ms late.
        {"phone-sound-late.mp4",
         {{"pic.mkv", "beep.wav"},
          {"-i", "PART:pic.mkv", "-itsoffset", "0.067", "-i", "PART:beep.wav", "-c:v", "libx264", "-preset",
           "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac"}}},
        {"picture-late.mkv",
         {{"pic.mkv", "beep.wav"}, {"-itsoffset", "0.6", "-i", "PART:pic.mkv", "-i", "PART:beep.wav", "-c:v", "copy"}}},
        // The 16 pictures from 1.2 s to 1.8 s are gone; the others keep their times.
        {"picture-hole.mkv",
         {{"pic.mkv", "beep.wav"},
          {"-i", "PART:pic.mkv", "-i", "PART:beep.wav", "-vf", "select='not(between(t,1.2,1.8))'", "-fps_mode",
           "passthrough", "-c:v", "ffv1"}}},
        // Two pictures of every five are gone: 60 left at uneven times.
        {"variable-rate.mkv",
         {{"pic.mkv", "beep.wav"},
          {"-i", "PART:pic.mkv", "-i", "PART:beep.wav", "-vf", "select='not(between(mod(n,5),2,3))'", "-fps_mode",
           "passthrough", "-c:v", "ffv1"}}},
        // AC-3 packet 45 (1.440 s to 1.472 s) is lost.
        {"skipped-packet.mkv",
         {{"pic.mkv", "beep.wav"},
          {"-i", "PART:pic.mkv", "-i", "PART:beep.wav", "-c:v", "copy", "-c:a", "ac3", "-bsf:a",
           "noise=drop=eq(n\\,45)"}}},
        // As a capture tool writes XviD and AC-3 in AVI: pictures with B-frames,
        // which start a frame after the sound, and the sound's first beep
        // silenced (the first sound chunk of the damaged copy is cut short).
        {"xvid-ac3.avi", {{"pic.mkv", "beep.wav"}, {"-i",    "PART:pic.mkv",
                                                    "-i",    "PART:beep.wav",
                                                    "-af",   "volume=volume=0:enable='lt(t,0.5)'",
                                                    "-c:v",  "mpeg4",
                                                    "-q:v",  "2",
                                                    "-bf",   "2",
                                                    "-vtag", "XVID",
                                                    "-c:a",  "ac3",
                                                    "-b:a",  "192k",
                                                    "-ac",   "2"}}},
        {"short-sound.mkv",
         {{"pic.mkv", "beep.wav"}, {"-i", "PART:pic.mkv", "-t", "2", "-i", "PART:beep.wav", "-c:v", "copy"}}},
        {"bt709.mkv",
         {{},
          {"-f", "lavfi", "-i", kPatches, "-vf", "scale=out_color_matrix=bt709:out_range=tv,format=yuv420p",
           "-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709", "-c:v", "ffv1"}}},
        {"bt2020.mkv",
         {{},
          {"-f", "lavfi", "-i", kPatches, "-vf", "scale=out_color_matrix=bt2020:out_range=tv,format=yuv420p",
           "-colorspace", "bt2020nc", "-c:v", "ffv1"}}},
        {"bt709-untagged.mkv",
         {{},
          {"-f", "lavfi", "-i", kPatches, "-vf", "scale=out_color_matrix=bt709:out_range=tv,format=yuv420p", "-c:v",
           "ffv1"}}},
        {"full-range.mkv",
         {{},
          {"-f", "lavfi", "-i", kPatches, "-vf", "scale=out_color_matrix=bt601:out_range=pc,format=yuv420p",
           "-color_range", "pc", "-c:v", "ffv1"}}},
        // A white block near the stored picture's top left corner.
        {"marker.mp4",
         {{},
          {"-f", "lavfi", "-i", "color=c=black:s=160x90:r=25:d=0.4", "-vf", "drawbox=x=8:y=8:w=24:h=16:c=white:t=fill",
           "-c:v", "mpeg4", "-q:v", "2"}}},
        {"square-16-15.mkv",
         {{},
          {"-f", "lavfi", "-i", "color=c=black:s=160x90:r=25:d=0.4", "-vf",
           "drawbox=x=8:y=8:w=24:h=16:c=white:t=fill,setsar=16/15", "-c:v", "ffv1"}}},
        // Grey pictures of other shapes than 16:9, each with a white square.
        {"grey-4-3.mkv",
         {{},
          {"-f", "lavfi", "-i", "color=c=0x505050:s=320x240:r=25:d=0.4", "-vf",
           "drawbox=x=120:y=80:w=80:h=80:c=white:t=fill", "-c:v", "ffv1"}}},
        {"grey-square.mkv",
         {{},
          {"-f", "lavfi", "-i", "color=c=0x505050:s=256x256:r=25:d=0.4", "-vf",
           "drawbox=x=96:y=96:w=64:h=64:c=white:t=fill", "-c:v", "ffv1"}}},
        {"grey-wide.mkv",
         {{},
          {"-f", "lavfi", "-i", "color=c=0x505050:s=384x160:r=25:d=0.4", "-vf",
           "drawbox=x=160:y=48:w=64:h=64:c=white:t=fill", "-c:v", "ffv1"}}},
        {"interlaced.mkv",
         {{},
          {"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=25:duration=0.4", "-c:v", "mpeg2video", "-flags",
           "+ilme+ildct", "-top", "1"}}},
    };
    return recipes;
}

// Display matrices (a, b, u, c, d, v, x, y, w) of the marker clip's turned
// copies: a quarter turn clockwise as a phone held upright writes it, half a
// turn, three quarters, and a mirror image.
const std::map<std::string, std::array<int32_t, 9>>& TurnedCopies()
{
    static const std::map<std::string, std::array<int32_t, 9>> copies = {
        {"rotated-90.mp4", {0, 0x10000, 0, -0x10000, 0, 0, 90 << 16, 0, 0x40000000}},
        {"rotated-180.mp4", {-0x10000, 0, 0, 0, -0x10000, 0, 160 << 16, 90 << 16, 0x40000000}},
        {"rotated-270.mp4", {0, -0x10000, 0, 0x10000, 0, 0, 0, 160 << 16, 0x40000000}},
        {"mirrored.mp4", {-0x10000, 0, 0, 0, 0x10000, 0, 160 << 16, 0, 0x40000000}},
    };
    return copies;
}

uint32_t ReadLe32(const std::string& bytes, size_t at)
{
    uint32_t value = 0;
    for (int k = 3; k >= 0; --k) value = value << 8 | uint8_t(bytes[at + size_t(k)]);
    return value;
}

void WriteLe(std::string& bytes, size_t at, uint32_t value, int size)
{
    for (int k = 0; k < size; ++k) bytes[at + size_t(k)] = char(value >> (8 * k));
}

// A copy of the AVI `from` whose first sound chunk keeps only `keep` of its
// bytes, the rest of them a JUNK chunk, so that every later chunk stays
// where the index says; its sound is timed by bytes, as capture tools
// write AC-3 in AVI (a chunk's time is the bytes before it over the byte
// rate), so the chunks after the short one come a little early.
bool MakeFirstSoundChunkShort(const std::string& from, const std::string& to, uint32_t keep)
{
    std::string bytes = hosttest::ReadFile(from);
    size_t header = bytes.find("strh");
    while (header != std::string::npos && bytes.compare(header + 8, 4, "auds") != 0)
        header = bytes.find("strh", header + 4);
    const size_t format = bytes.find("strf", header);
    const size_t movi = bytes.find("movi");
    const size_t chunk = bytes.find("01wb", movi);
    const size_t index = bytes.find("idx1", movi);
    if (header == std::string::npos || format == std::string::npos || chunk == std::string::npos ||
        index == std::string::npos)
        return false;
    header += 8;  // the stream header's fields
    const uint32_t byteRate = ReadLe32(bytes, format + 16);
    const double seconds = double(ReadLe32(bytes, header + 32)) * ReadLe32(bytes, header + 20) /
                           std::max<uint32_t>(1, ReadLe32(bytes, header + 24));
    WriteLe(bytes, header + 20, 1, 4);         // scale
    WriteLe(bytes, header + 24, byteRate, 4);  // rate: bytes per second
    WriteLe(bytes, header + 32, uint32_t(std::lround(seconds * byteRate)), 4);
    WriteLe(bytes, header + 44, 1, 4);  // sample size: a byte
    WriteLe(bytes, format + 20, 1, 2);  // block align
    const uint32_t size = ReadLe32(bytes, chunk + 4);
    const size_t junk = chunk + 8 + keep + (keep & 1);
    if (keep + (keep & 1) + 8 > size) return false;
    WriteLe(bytes, chunk + 4, keep, 4);
    bytes.replace(junk, 4, "JUNK");
    WriteLe(bytes, junk + 4, uint32_t(chunk + 8 + size - junk - 8), 4);
    for (size_t entry = index + 8; entry + 16 <= bytes.size(); entry += 16)
        if (bytes.compare(entry, 4, "01wb") == 0) {
            WriteLe(bytes, entry + 12, keep, 4);
            break;
        }
    std::ofstream(to, std::ios::binary) << bytes;
    return true;
}

class HostTimeline : public ::testing::Test {
protected:
    static void SetUpTestSuite() { folder_ = new ScratchFolder; }
    static void TearDownTestSuite()
    {
        delete folder_;
        folder_ = nullptr;
    }

    static std::string input(const std::string& name)
    {
        const std::string path = folder_->file(name);
        if (std::filesystem::exists(path)) return path;
        if (TurnedCopies().count(name)) {
            EXPECT_TRUE(hosttest::MakeTurned(input("marker.mp4"), path, TurnedCopies().at(name)));
            return path;
        }
        // The first AC-3 frame (768 bytes, 32 ms) cut to 729 bytes.
        if (name == "damaged-first-sound.avi") {
            EXPECT_TRUE(MakeFirstSoundChunkShort(input("xvid-ac3.avi"), path, 729));
            return path;
        }
        const Recipe& recipe = Recipes().at(name);
        std::vector<std::string> arguments;
        for (const std::string& word : recipe.arguments)
            arguments.push_back(word.rfind("PART:", 0) == 0 ? input(word.substr(5)) : word);
        arguments.push_back(path);
        EXPECT_TRUE(hosttest::MakeMedia(arguments, folder_->path())) << name;
        return path;
    }

    // Converts `name` into a movie named after it; the run's result.
    static hosttest::RunResult convert(const std::string& name, const std::vector<std::string>& options,
                                       const std::string& movie)
    {
        std::vector<std::string> argv = {kHost, "-i", input(name), "-o", movie};
        argv.insert(argv.end(), options.begin(), options.end());
        return hosttest::Run(argv, folder_->path());
    }

    static ScratchFolder* folder_;
};

ScratchFolder* HostTimeline::folder_ = nullptr;

// --- measuring what a viewer sees ---

struct Events {
    std::vector<double> flashes;  // seconds from the movie's start
    std::vector<double> beeps;
    double videoSeconds = -1;
    double audioSeconds = -1;
    double frameRate = 0;
};

// When the picture turns white and when a beep starts (after at least a
// fifth of a second of quiet).
Events MeasureEvents(const std::string& movie)
{
    Events events;
    const ReadMovie read = ReadMovieFile(movie);
    const ReadStream* video = read.of(AVMEDIA_TYPE_VIDEO);
    if (video && !video->packets.empty()) {
        int width = 0, height = 0;
        const std::vector<std::vector<uint8_t>> pictures = DecodeVideoToBgr(movie, &width, &height);
        const double base = av_q2d(video->timeBase);
        bool white = false;
        for (size_t i = 0; i < pictures.size() && i < video->packets.size(); ++i) {
            const bool now = MeanOfChannel(pictures[i], 1) > 128;
            if (now && !white) events.flashes.push_back(double(video->packets[i].pts) * base);
            white = now;
        }
        const ReadPacket& last = video->packets.back();
        events.videoSeconds = double(last.pts + last.duration) * base;
        events.frameRate = 1 / (double(video->packets.front().duration) * base);
    }
    const ReadStream* audio = read.of(AVMEDIA_TYPE_AUDIO);
    if (audio && audio->channels > 0 && audio->sampleRate > 0) {
        const std::vector<int16_t> samples = DecodeAudioSamples(read);
        const size_t channels = size_t(audio->channels);
        const size_t quietNeeded = size_t(audio->sampleRate / 5);
        size_t quiet = quietNeeded;
        for (size_t i = 0; i < samples.size() / channels; ++i) {
            if (std::abs(samples[i * channels]) > 3000) {
                if (quiet >= quietNeeded) events.beeps.push_back(double(i) / audio->sampleRate);
                quiet = 0;
            } else {
                ++quiet;
            }
        }
        events.audioSeconds = double(samples.size()) / channels / audio->sampleRate;
    }
    return events;
}

std::string Listed(const std::vector<double>& times)
{
    std::string text;
    for (double t : times) text += std::to_string(t) + " ";
    return text;
}

void ExpectNear(const std::vector<double>& measured, const std::vector<double>& expected, const char* what)
{
    ASSERT_EQ(measured.size(), expected.size()) << what << " at " << Listed(measured);
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(measured[i], expected[i], kHalfFrame) << what << " " << i << " at " << Listed(measured);
}

// The summary's timeline line.
struct TimelineLine {
    long long repeated = -1, dropped = -1;
    double silence = -1, cut = -1, gap = -1;
};

TimelineLine ParseTimelineLine(const std::string& out)
{
    TimelineLine line;
    const size_t at = out.find("timeline: ");
    if (at != std::string::npos)
        std::sscanf(out.c_str() + at,
                    "timeline: %lld frames repeated, %lld dropped; %lf s of silence added, %lf s of sound cut; "
                    "largest gap filled %lf s",
                    &line.repeated, &line.dropped, &line.silence, &line.cut, &line.gap);
    return line;
}

// --- where each flash and beep lands, how long each track lasts, and the summary ---

struct TimingCase {
    std::string name;
    std::string input;
    std::vector<std::string> options;
    std::vector<double> flashes;  // where the source has them, from the earliest start
    std::vector<double> beeps;
    double videoSeconds;
    double audioSeconds;
    double frameRate;
    // What the summary counts.
    long long repeated, dropped;
    double silence, cut, gap;
};

void PrintTo(const TimingCase& c, std::ostream* out)
{
    *out << c.name;
}

class HostTimelineTiming : public HostTimeline, public ::testing::WithParamInterface<TimingCase> {};

TEST_P(HostTimelineTiming, EveryFlashAndBeepStaysWhereTheSourceHasIt)
{
    const TimingCase& c = GetParam();
    const std::string movie = folder_->file(c.name + ".mp4");
    const hosttest::RunResult run = convert(c.input, c.options, movie);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Events events = MeasureEvents(movie);
    ExpectNear(events.flashes, c.flashes, "flash");
    ExpectNear(events.beeps, c.beeps, "beep");
    EXPECT_NEAR(events.videoSeconds, c.videoSeconds, kHalfFrame);
    EXPECT_NEAR(events.audioSeconds, c.audioSeconds, kHalfFrame);
    EXPECT_NEAR(events.frameRate, c.frameRate, 0.01);

    const TimelineLine line = ParseTimelineLine(run.out);
    ASSERT_GE(line.repeated, 0) << run.out;
    EXPECT_EQ(line.repeated, c.repeated) << run.out;
    EXPECT_EQ(line.dropped, c.dropped) << run.out;
    // The sound's own length is rounded to its packets.
    EXPECT_NEAR(line.silence, c.silence, 0.01) << run.out;
    EXPECT_NEAR(line.cut, c.cut, 0.01) << run.out;
    EXPECT_NEAR(line.gap, c.gap, 0.01) << run.out;
}

const std::vector<double> kFlashes = {1, 2, 3};
const std::vector<double> kWholeSeconds = {0, 1, 2, 3};

INSTANTIATE_TEST_SUITE_P(
    Clips, HostTimelineTiming,
    ::testing::Values(
        TimingCase{"plain", "plain.mkv", {}, kFlashes, kWholeSeconds, 4, 4, 25, 0, 0, 0, 0, 0},
        TimingCase{"sound_late", "sound-late.mkv", {}, kFlashes, {0.5, 1.5, 2.5, 3.5}, 4, 4.5, 25, 0, 0, 0.5, 0, 0.5},
        // The file's sound starts with AAC's priming, 1024 samples (21 ms)
        // before the sound itself.
        TimingCase{"phone_sound_late",
                   "phone-sound-late.mp4",
                   {},
                   kFlashes,
                   {0.067, 1.067, 2.067, 3.067},
                   4,
                   4.067,
                   25,
                   0,
                   0,
                   0.067 - 1024.0 / 48000,
                   0,
                   0.067 - 1024.0 / 48000},
        // The first picture is held from zero; the sound is padded to the picture's end.
        TimingCase{
            "picture_late", "picture-late.mkv", {}, {1.6, 2.6, 3.6}, kWholeSeconds, 4.6, 4.6, 25, 15, 0, 0.6, 0, 0.6},
        TimingCase{"picture_hole", "picture-hole.mkv", {}, kFlashes, kWholeSeconds, 4, 4, 25, 16, 0, 0, 0, 0.64},
        TimingCase{"variable_rate", "variable-rate.mkv", {}, kFlashes, kWholeSeconds, 4, 4, 25, 40, 0, 0, 0, 0.08},
        TimingCase{
            "skipped_sound_packet", "skipped-packet.mkv", {}, kFlashes, kWholeSeconds, 4, 4, 25, 0, 0, 0.032, 0, 0.032},
        TimingCase{"short_sound", "short-sound.mkv", {}, kFlashes, {0, 1}, 4, 4, 25, 0, 0, 2, 0, 0},
        // The B-frames put every picture a frame late; the sound starts at zero.
        TimingCase{"xvid_ac3", "xvid-ac3.avi", {}, {1.04, 2.04, 3.04}, {1, 2, 3}, 4.04, 4.04, 25, 1, 0, 0.04, 0, 0.04},
        // The decoder refuses the short frame with the one after it (its
        // parser joins them): a hole of 62 ms at zero, where they were.
        TimingCase{"damaged_first_sound_packet",
                   "damaged-first-sound.avi",
                   {},
                   {1.04, 2.04, 3.04},
                   {1, 2, 3},
                   4.04,
                   4.04,
                   25,
                   1,
                   0,
                   0.0624 + 0.04,
                   0,
                   0.0624},
        // --rate sets a file's movie rate: pictures repeated or dropped, the events stay.
        TimingCase{"rate_50", "plain.mkv", {"--rate", "50"}, kFlashes, kWholeSeconds, 4, 4, 50, 100, 0, 0, 0, 0},
        TimingCase{"rate_10", "plain.mkv", {"--rate", "10"}, kFlashes, kWholeSeconds, 4, 4, 10, 0, 60, 0, 0, 0}),
    [](const ::testing::TestParamInfo<TimingCase>& info) { return info.param.name; });

// --- colour: solid patches keep their colour whatever matrix and range carry them ---

struct Rgb {
    int r, g, b;
};
// The patches' colours, left to right, as made.
constexpr Rgb kPatchColours[4] = {{0, 189, 0}, {189, 0, 0}, {0, 0, 189}, {208, 160, 64}};

// The colour at the centre of each patch of the first picture, read by the
// ffmpeg tool with the movie's own colour tags.
std::vector<Rgb> PatchColours(const std::string& movie, const std::string& folder)
{
    const std::string raw = movie + ".rgb";
    std::vector<Rgb> colours;
    if (!hosttest::MakeMedia({"-i", movie, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", raw}, folder))
        return colours;
    const std::string bytes = hosttest::ReadFile(raw);
    const size_t width = 320, row = 45;
    if (bytes.size() < width * 90 * 3) return colours;
    for (size_t patch = 0; patch < 4; ++patch) {
        const size_t at = (row * width + patch * 80 + 40) * 3;
        colours.push_back({uint8_t(bytes[at]), uint8_t(bytes[at + 1]), uint8_t(bytes[at + 2])});
    }
    return colours;
}

int LargestDifference(const std::vector<Rgb>& colours)
{
    int largest = 0;
    for (size_t i = 0; i < colours.size() && i < 4; ++i)
        largest = std::max({largest, std::abs(colours[i].r - kPatchColours[i].r),
                            std::abs(colours[i].g - kPatchColours[i].g), std::abs(colours[i].b - kPatchColours[i].b)});
    return largest;
}

struct ColourCase {
    std::string name;
    std::string input;
    std::vector<std::string> options;
    bool faithful;  // false: read with the wrong matrix, as the options ask
};

void PrintTo(const ColourCase& c, std::ostream* out)
{
    *out << c.name;
}

class HostTimelineColour : public HostTimeline, public ::testing::WithParamInterface<ColourCase> {};

TEST_P(HostTimelineColour, SolidPatchesKeepTheirColour)
{
    const ColourCase& c = GetParam();
    const std::string movie = folder_->file(c.name + ".mp4");
    const hosttest::RunResult run = convert(c.input, c.options, movie);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::vector<Rgb> colours = PatchColours(movie, folder_->path());
    ASSERT_EQ(colours.size(), 4u);
    std::string seen;
    for (const Rgb& colour : colours)
        seen += "(" + std::to_string(colour.r) + "," + std::to_string(colour.g) + "," + std::to_string(colour.b) + ") ";
    // A few levels of rounding through three conversions and the encoder;
    // a wrong matrix moves the green patch by more than 20.
    if (c.faithful)
        EXPECT_LE(LargestDifference(colours), 8) << seen;
    else
        EXPECT_GT(LargestDifference(colours), 15) << seen;
}

INSTANTIATE_TEST_SUITE_P(
    Clips, HostTimelineColour,
    ::testing::Values(ColourCase{"bt709", "bt709.mkv", {}, true}, ColourCase{"bt2020", "bt2020.mkv", {}, true},
                      ColourCase{"full_range", "full-range.mkv", {}, true},
                      // Untagged samples are read as BT.601, as FFmpeg reads them...
                      ColourCase{"untagged_read_as_bt601", "bt709-untagged.mkv", {}, false},
                      // ...unless the reading is named.
                      ColourCase{"untagged_read_as_named", "bt709-untagged.mkv", {"--input-matrix", "bt709"}, true},
                      ColourCase{"tag_overridden", "bt709.mkv", {"--input-matrix", "bt601"}, false}),
    [](const ::testing::TestParamInfo<ColourCase>& info) { return info.param.name; });

// --- orientation and shape ---

struct Box {
    int width = 0, height = 0;                         // of the picture
    int left = -1, right = -1, top = -1, bottom = -1;  // of its white pixels
};

// The first picture as the ffmpeg tool shows it (`filters`, when given, on
// the way), and where its pixels brighter than `threshold` are: above 128,
// its white block; above 50, also the grey of a picture between black bars.
Box BrightBlock(const std::string& path, const std::vector<std::string>& before, const std::string& filters,
                const std::string& folder, int threshold)
{
    Box box;
    std::vector<std::string> arguments = before;
    arguments.insert(arguments.end(), {"-i", path, "-frames:v", "1"});
    if (!filters.empty()) arguments.insert(arguments.end(), {"-vf", filters});
    const std::string image = path + ".pgm";
    arguments.insert(arguments.end(), {"-pix_fmt", "gray", "-c:v", "pgm", "-f", "image2", image});
    if (!hosttest::MakeMedia(arguments, folder)) return box;
    // "P5\nWIDTH HEIGHT\n255\n" and the samples.
    const std::string bytes = hosttest::ReadFile(image);
    int maximum = 0, consumed = 0;
    if (std::sscanf(bytes.c_str(), "P5 %d %d %d%n", &box.width, &box.height, &maximum, &consumed) != 3) return box;
    const size_t start = size_t(consumed) + 1;
    if (box.width <= 0 || box.height <= 0 || bytes.size() < start + size_t(box.width) * size_t(box.height)) return box;
    for (int y = 0; y < box.height; ++y)
        for (int x = 0; x < box.width; ++x)
            if (uint8_t(bytes[start + size_t(y) * size_t(box.width) + size_t(x)]) > threshold) {
                if (box.left < 0 || x < box.left) box.left = x;
                box.right = std::max(box.right, x);
                if (box.top < 0) box.top = y;
                box.bottom = y;
            }
    return box;
}

struct ShapeCase {
    std::string name;
    std::string input;
    std::vector<std::string> options;
    // How the ffmpeg tool shows the source as the movie should show it.
    std::vector<std::string> referenceBefore;
    std::string referenceFilters;
    // What the summary's video line says of the bars; empty: that there are none.
    std::string bars;
};

void PrintTo(const ShapeCase& c, std::ostream* out)
{
    *out << c.name;
}

class HostTimelineShape : public HostTimeline, public ::testing::WithParamInterface<ShapeCase> {};

TEST_P(HostTimelineShape, ThePictureShowsAsThePlayerShowsTheSource)
{
    const ShapeCase& c = GetParam();
    const std::string movie = folder_->file(c.name + ".mp4");
    const hosttest::RunResult run = convert(c.input, c.options, movie);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    for (const int threshold : {128, 50}) {
        const Box expected =
            BrightBlock(input(c.input), c.referenceBefore, c.referenceFilters, folder_->path(), threshold);
        const Box measured = BrightBlock(movie, {}, "", folder_->path(), threshold);
        ASSERT_GT(expected.width, 0);
        EXPECT_EQ(measured.width, expected.width);
        EXPECT_EQ(measured.height, expected.height);
        EXPECT_NEAR(measured.left, expected.left, 2) << "above " << threshold;
        EXPECT_NEAR(measured.right, expected.right, 2) << "above " << threshold;
        EXPECT_NEAR(measured.top, expected.top, 2) << "above " << threshold;
        EXPECT_NEAR(measured.bottom, expected.bottom, 2) << "above " << threshold;
    }
    if (c.bars.empty())
        EXPECT_EQ(run.out.find("black bars"), std::string::npos) << run.out;
    else
        EXPECT_NE(run.out.find(c.bars), std::string::npos) << run.out;
}

// Fitted as a player fits a picture into a frame of another shape.
const std::string kFitInto720p = "scale=1280:720:force_original_aspect_ratio=decrease,pad=1280:720:-1:-1";

INSTANTIATE_TEST_SUITE_P(
    Clips, HostTimelineShape,
    ::testing::Values(
        // Upright, as the ffmpeg tool turns it by itself.
        ShapeCase{"rotated_90", "rotated-90.mp4", {}, {}, "", ""},
        ShapeCase{"rotated_180", "rotated-180.mp4", {}, {}, "", ""},
        ShapeCase{"rotated_270", "rotated-270.mp4", {}, {}, "", ""},
        // Read with another matrix, the pictures are scaled before they are turned.
        ShapeCase{"rotated_90_scaled", "rotated-90.mp4", {"--input-matrix", "bt709"}, {}, "", ""},
        ShapeCase{"mirror_image", "mirrored.mp4", {}, {}, "", ""},
        ShapeCase{"rotation_kept", "rotated-90.mp4", {"--no-autorotate"}, {"-noautorotate"}, "", ""},
        // 16:15 pixels: 160 stored columns show as 170 square ones.
        ShapeCase{"square_pixels", "square-16-15.mkv", {}, {}, "scale=170:90", ""},
        ShapeCase{"pixel_aspect_kept", "square-16-15.mkv", {"--keep-pixel-aspect"}, {}, "", ""},
        // DNxHD's frame is 16:9: the picture keeps its shape between bars.
        ShapeCase{"dnxhd_4_3",
                  "grey-4-3.mkv",
                  {"-e", "qtv6"},
                  {},
                  kFitInto720p,
                  "video: DNxHD (AVdn), 1280x720; the 320x240 picture between black bars left "
                  "and right (428x240) keeps its shape"},
        ShapeCase{"dnxhd_square",
                  "grey-square.mkv",
                  {"-e", "qtv6"},
                  {},
                  kFitInto720p,
                  "the 256x256 picture between black bars left and right (456x256)"},
        ShapeCase{"dnxhd_wide",
                  "grey-wide.mkv",
                  {"-e", "qtv6"},
                  {},
                  kFitInto720p,
                  "the 384x160 picture between black bars above and below (384x216)"},
        ShapeCase{"dnxhd_stretched", "grey-4-3.mkv", {"-e", "qtv6", "--stretch"}, {}, "scale=1280:720", ""}),
    [](const ::testing::TestParamInfo<ShapeCase>& info) { return info.param.name; });

// --- interlacing ---

TEST_F(HostTimeline, SaysOnceThatTheMovieRecordsNoFieldOrder)
{
    struct Case {
        std::string input;
        size_t notes;
    };
    const Case cases[] = {{"interlaced.mkv", 1}, {"plain.mkv", 0}};
    for (const Case& c : cases) {
        const std::string movie = folder_->file("fields.mp4");
        const hosttest::RunResult run = convert(c.input, {}, movie);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        size_t notes = 0;
        for (size_t at = run.err.find("no field order"); at != std::string::npos;
             at = run.err.find("no field order", at + 1))
            ++notes;
        EXPECT_EQ(notes, c.notes) << c.input << ": " << run.err;
        // Each picture whole, none split or doubled.
        const std::vector<StreamFields> streams = hosttest::ProbeStreams(movie, folder_->path());
        const StreamFields* video = hosttest::FindStream(streams, "video");
        ASSERT_NE(video, nullptr);
        const std::vector<StreamFields> source = hosttest::ProbeStreams(input(c.input), folder_->path());
        EXPECT_EQ(hosttest::Number(*video, "nb_read_frames"),
                  hosttest::Number(*hosttest::FindStream(source, "video"), "nb_read_frames"));
    }
}

}  // namespace

#endif
