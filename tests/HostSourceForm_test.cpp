// ravozeve-convert hands a source's pictures over in their own form: sources
// made with the ffmpeg tool at several depths, chromas, ranges and colours,
// converted to ProRes and uncompressed movies and read back as a player
// reads them; their tags, depth and chroma are the source's, their planes'
// means and solid colours the source's in the movie's codes.
#ifdef RAVOZEVE_HAVE_HOST

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/HostPictureReader.h"
#include "tests/HostTestSupport.h"

namespace {

const std::string kHost = std::string(RAVOZEVE_BIN_DIR) + "/ravozeve-convert";

struct Source {
    const char* name;
    std::string filter;       // lavfi source and its filters
    const char* pixelFormat;  // as ffmpeg names it
    std::vector<std::string> tags;
    bool solid;  // one colour: every sample is checked, not only the means
    // The movie's tags: primaries, transfer, matrix (H.273 numbers).
    int primaries, transfer, matrix;
};

const std::vector<std::string> kBT601 = {"-color_primaries", "smpte170m",   "-color_trc",
                                         "smpte170m",        "-colorspace", "smpte170m"};
const std::vector<std::string> kBT709 = {"-color_primaries", "bt709", "-color_trc", "bt709", "-colorspace", "bt709"};
const std::vector<std::string> kFull709 = {"-color_primaries", "bt709", "-color_trc",   "bt709",
                                           "-colorspace",      "bt709", "-color_range", "pc"};
const std::vector<std::string> kHlg = {"-color_primaries", "bt2020",      "-color_trc",
                                       "arib-std-b67",     "-colorspace", "bt2020nc"};

// Smooth ramps across each plane in `format`'s codes of `bits`, with grain
// of `grain` codes (8-bit) when asked: the lavfi sources of ramps and noise
// draw their colours and grain afresh on every run, geq's do not. No ramp
// climbs by whole even codes a row, on which every interpolated sample
// would be a half that rounds up.
std::string Ramps(const std::string& size, const std::string& format, int bits, int grain)
{
    const int m = 1 << (bits - 8);
    const std::string noise = grain ? "+(random(1)-0.5)*" + std::to_string(2 * grain * m) : "";
    const auto ramp = [&](int from, const std::string& axis, int span) {
        return "'" + std::to_string(from * m) + "+" + axis + "*" + std::to_string(span * m) + "/" +
               (axis == "X" ? "W" : "H") + noise + "'";
    };
    return "nullsrc=s=" + size + ":d=0.12:r=25,format=" + format + ",geq=lum=" + ramp(24, "X", 200) +
           ":cb=" + ramp(70, "Y", 75) + ":cr=" + ramp(190, "X", -90);
}

const std::vector<Source>& Sources()
{
    static const std::vector<Source> sources = {
        {"gradient-601-420", Ramps("192x108", "yuv420p", 8, 0), "yuv420p", kBT601, false, 6, 1, 6},
        {"grain-709-420", Ramps("192x108", "yuv420p", 8, 12), "yuv420p", kBT709, false, 1, 1, 1},
        {"bars-full-709-420", "smptehdbars=s=192x108:d=0.12:r=25", "yuvj420p", kFull709, false, 1, 1, 1},
        {"grain-709-422-10", Ramps("192x108", "yuv422p10le", 10, 3), "yuv422p10le", kBT709, false, 1, 1, 1},
        {"bars-709-444-12", "smptehdbars=s=192x108:d=0.12:r=25", "yuv444p12le", kBT709, false, 1, 1, 1},
        {"gradient-hlg-420-10", Ramps("192x108", "yuv420p10le", 10, 0), "yuv420p10le", kHlg, false, 9, 18, 9},
        {"solid-709-420", "color=c=0x00BD00:s=64x48:d=0.12:r=25", "yuv420p", kBT709, true, 1, 1, 1},
        {"solid-709-422-10", "color=c=0xC04020:s=64x48:d=0.12:r=25", "yuv422p10le", kBT709, true, 1, 1, 1},
        {"solid-hlg-420-10", "color=c=0x2080E0:s=64x48:d=0.12:r=25", "yuv420p10le", kHlg, true, 9, 18, 9},
    };
    return sources;
}

struct Encoder {
    const char* name;  // as -e takes it
    const char* word;  // in the movie's name
    // The movie's pictures as the decoder gives them: for 8-bit sources and
    // for deeper ones.
    AVPixelFormat shallow, deep;
    // How far a plane's mean may lie from the source's, in the movie's codes.
    // ProRes 4444's block means are the source's, but libavcodec's 12-bit
    // inverse transform rounds the half of its quarter-code intermediate
    // down: its pictures are an eighth of a code dark on average, and a
    // small ramp whose blocks all decode alike a quarter (0.26 at most
    // here, where every tie falls the same way).
    double meanCodes;
};

const Encoder kEncoders[] = {
    {"Apple ProRes 422 (HQ)", "hq", AV_PIX_FMT_YUV422P10LE, AV_PIX_FMT_YUV422P10LE, 0.25},
    {"Apple ProRes 4444", "4444", AV_PIX_FMT_YUV444P12LE, AV_PIX_FMT_YUV444P12LE, 0.3},
    {"none", "none", AV_PIX_FMT_UYVY422, AV_PIX_FMT_YUV422P10LE, 0.25},
};

// The mean of `plane` over the columns where `other`, of the same picture,
// has its samples too: chroma sits on the left sample of a pair, so where
// one plane has twice the columns of the other only its even columns lie
// where the other's samples do (on a ramp the means of the whole planes
// differ by half a sample's step).
double MeanOnTheSameColumns(const hosttest::ReadPlane& plane, const hosttest::ReadPlane& other)
{
    const int step = plane.width >= 2 * other.width - 1 && other.width < plane.width ? 2 : 1;
    double sum = 0;
    size_t count = 0;
    for (int y = 0; y < plane.height; ++y)
        for (int x = 0; x < plane.width; x += step, ++count) sum += plane.at(x, y);
    return count ? sum / double(count) : 0;
}

class HostSourceForm : public ::testing::Test {
protected:
    std::string make(const Source& source)
    {
        const std::string path = folder_.file(std::string(source.name) + ".mkv");
        std::vector<std::string> arguments = {"-f", "lavfi", "-i", source.filter, "-pix_fmt", source.pixelFormat};
        arguments.insert(arguments.end(), source.tags.begin(), source.tags.end());
        arguments.insert(arguments.end(), {"-c:v", "ffv1", path});
        EXPECT_TRUE(hosttest::MakeMedia(arguments, folder_.path())) << source.name;
        return path;
    }

    hosttest::RunResult convert(const std::string& input, const std::string& output, const std::string& encoder,
                                const std::vector<std::string>& more = {})
    {
        std::vector<std::string> argv = {kHost, "-i", input, "-o", output, "-e", encoder};
        argv.insert(argv.end(), more.begin(), more.end());
        return hosttest::Run(argv, folder_.path());
    }

    ScratchFolder folder_;
};

TEST_F(HostSourceForm, MoviesKeepTheSourcesDepthChromaColourAndValues)
{
    for (const Source& source : Sources()) {
        const std::string input = make(source);
        const std::vector<hosttest::ReadPicture> original = hosttest::ReadPictures(input, 1);
        ASSERT_EQ(original.size(), 1u) << source.name;
        for (const Encoder& encoder : kEncoders) {
            SCOPED_TRACE(std::string(source.name) + " to " + encoder.name);
            const std::string output = folder_.file(std::string(source.name) + "-" + encoder.word + ".mp4");
            const hosttest::RunResult run = convert(input, output, encoder.name);
            ASSERT_EQ(run.exitCode, 0) << run.err;
            const std::vector<hosttest::ReadPicture> movie = hosttest::ReadPictures(output, 3);
            ASSERT_EQ(movie.size(), 3u);
            const hosttest::ReadPicture& picture = movie.front();
            ASSERT_TRUE(picture.valid());
            EXPECT_EQ(picture.format, original[0].bits > 8 ? encoder.deep : encoder.shallow);
            EXPECT_EQ(int(picture.primaries), source.primaries);
            EXPECT_EQ(int(picture.transfer), source.transfer);
            EXPECT_EQ(int(picture.matrix), source.matrix);
            for (int c = 0; c < 3; ++c) {
                const hosttest::ReadPlane& got = picture.planes[c];
                const hosttest::ReadPlane& want = original[0].planes[c];
                EXPECT_NEAR(MeanOnTheSameColumns(got, want), MeanOnTheSameColumns(want, got),
                            encoder.meanCodes * got.code)
                    << "plane " << c;
                if (!source.solid) continue;
                double worst = 0;
                for (double sample : got.samples) worst = std::max(worst, std::fabs(sample - want.samples[0]));
                EXPECT_LE(worst, got.code * 1.0001) << "plane " << c << ": " << worst / got.code << " codes off";
            }
        }
    }
}

TEST_F(HostSourceForm, OddSizesStayOnEveryPath)
{
    struct OddSize {
        const char* cut;  // the size it is cut from
        const char* pixelFormat;
        int width, height;
    };
    const OddSize sizes[] = {
        {"642x362", "yuv422p", 641, 361},
        {"642x362", "yuv444p10le", 641, 361},
        {"18x18", "yuv420p", 17, 17},
        {"18x18", "yuv422p10le", 17, 17},
    };
    for (const OddSize& odd : sizes) {
        const std::string name = std::to_string(odd.width) + "x" + std::to_string(odd.height) + "-" + odd.pixelFormat;
        const std::string input = folder_.file(name + ".mkv");
        // Sources of the lavfi device round their size to even: the odd one is cut from a 4:4:4 picture.
        const std::string filter = std::string("testsrc2=s=") + odd.cut +
                                   ":d=0.08:r=25,format=yuv444p,crop=" + std::to_string(odd.width) + ":" +
                                   std::to_string(odd.height) + ":0:0";
        ASSERT_TRUE(hosttest::MakeMedia(
            {"-f", "lavfi", "-i", filter, "-pix_fmt", odd.pixelFormat, "-c:v", "ffv1", input}, folder_.path()));
        for (const char* encoder : {"Apple ProRes 422 (HQ)", "none"})
            for (const bool throughRgb : {false, true}) {
                SCOPED_TRACE(name + " to " + encoder + (throughRgb ? " through RGB" : ""));
                const std::string output = folder_.file(name + (throughRgb ? "-rgb" : "") + ".mp4");
                const hosttest::RunResult run =
                    convert(input, output, encoder,
                            throughRgb ? std::vector<std::string>{"--through-rgb"} : std::vector<std::string>{});
                ASSERT_EQ(run.exitCode, 0) << run.err;
                const std::vector<hosttest::ReadPicture> movie = hosttest::ReadPictures(output, 1);
                ASSERT_EQ(movie.size(), 1u);
                EXPECT_EQ(movie[0].width, odd.width);
                EXPECT_EQ(movie[0].height, odd.height);
            }
    }
}

// A turned picture is turned in its own form: a quarter turn of 10-bit
// 4:2:2 (handed over as 4:4:4, which turns into itself) keeps its 10-bit
// samples, the uncompressed movie's luma the source's turned.
TEST_F(HostSourceForm, ATurnedDeepPictureKeepsItsDepthAndItsSamples)
{
    const std::string upright = folder_.file("upright.mov");
    ASSERT_TRUE(hosttest::MakeMedia(
        {"-f", "lavfi", "-i", Ramps("96x64", "yuv422p10le", 10, 0), "-pix_fmt", "yuv422p10le", "-c:v", "ffv1", upright},
        folder_.path()));
    const std::string turned = folder_.file("turned.mov");
    // A quarter turn clockwise, as a phone held upright writes it.
    ASSERT_TRUE(hosttest::MakeTurned(upright, turned, {0, 0x10000, 0, -0x10000, 0, 0, 64 << 16, 0, 0x40000000}));
    const std::string output = folder_.file("turned.mp4");
    const hosttest::RunResult run = convert(turned, output, "none");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::vector<hosttest::ReadPicture> movie = hosttest::ReadPictures(output, 1);
    const std::vector<hosttest::ReadPicture> source = hosttest::ReadPictures(upright, 1);
    ASSERT_EQ(movie.size(), 1u);
    ASSERT_EQ(source.size(), 1u);
    EXPECT_EQ(movie[0].format, AV_PIX_FMT_YUV422P10LE);
    const hosttest::ReadPlane& luma = movie[0].planes[0];
    const hosttest::ReadPlane& stored = source[0].planes[0];
    ASSERT_EQ(luma.width, 64);
    ASSERT_EQ(luma.height, 96);
    // The stored picture's bottom left corner comes to the top left.
    double worst = 0;
    for (int y = 0; y < luma.height; ++y)
        for (int x = 0; x < luma.width; ++x)
            worst = std::max(worst, std::fabs(luma.at(x, y) - stored.at(y, stored.height - 1 - x)));
    EXPECT_LT(worst, 0.5 * luma.code) << worst / luma.code << " codes";
    // The stored chroma, on the left sample of each pair, is brought to
    // every column to be turned (linearly between its samples); the movie's,
    // 4:2:2 again for 'v210', lies on its even columns, the stored picture's
    // odd rows from the bottom.
    for (int c = 1; c < 3; ++c) {
        const hosttest::ReadPlane& chroma = source[0].planes[c];
        double sum = 0;
        int count = 0;
        for (int y = chroma.height - 1; y >= 0; y -= 2)
            for (int x = 0; x < stored.width; ++x, ++count) {
                const int left = x / 2, right = std::min(left + (x & 1), chroma.width - 1);
                sum += (chroma.at(left, y) + chroma.at(right, y)) / 2;
            }
        EXPECT_NEAR(movie[0].planes[c].mean(), sum / count, 0.25 * movie[0].planes[c].code) << "plane " << c;
    }
}

// --through-rgb is the plug-in's own way: 4:2:0 BT.601 pictures that it
// turns into RGB and tags as its own path does, whatever the source.
TEST_F(HostSourceForm, ThroughRgbIsThePlugInsOwnPath)
{
    const Source& deep = Sources()[5];  // BT.2020 HLG
    const std::string input = make(deep);
    const std::string declared = folder_.file("declared.mp4");
    const std::string rgb = folder_.file("rgb.mp4");
    const std::string pattern = folder_.file("pattern.mp4");
    ASSERT_EQ(convert(input, declared, "Apple ProRes 422 (HQ)").exitCode, 0);
    ASSERT_EQ(convert(input, rgb, "Apple ProRes 422 (HQ)", {"--through-rgb"}).exitCode, 0);
    ASSERT_EQ(
        hosttest::Run({kHost, "-o", pattern, "--duration", "0.1", "--size", "64x48", "--no-audio"}, folder_.path())
            .exitCode,
        0);
    const std::vector<hosttest::ReadPicture> own = hosttest::ReadPictures(pattern, 1);
    const std::vector<hosttest::ReadPicture> through = hosttest::ReadPictures(rgb, 1);
    const std::vector<hosttest::ReadPicture> kept = hosttest::ReadPictures(declared, 1);
    ASSERT_EQ(own.size(), 1u);
    ASSERT_EQ(through.size(), 1u);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(through[0].matrix, own[0].matrix);
    EXPECT_EQ(through[0].transfer, own[0].transfer);
    EXPECT_EQ(through[0].primaries, own[0].primaries);
    EXPECT_EQ(kept[0].transfer, AVCOL_TRC_ARIB_STD_B67);
    EXPECT_NE(through[0].transfer, AVCOL_TRC_ARIB_STD_B67);
}

// The sound track of `path` as 32-bit samples (a 24-bit track's exactly,
// shifted up), read with the ffmpeg tool.
std::string SoundAs32Bits(const std::string& path, const std::string& folder)
{
    const std::string raw = path + ".s32";
    if (!hosttest::MakeMedia({"-i", path, "-map", "0:a", "-c:a", "pcm_s32le", "-f", "s32le", raw}, folder)) return {};
    return hosttest::ReadFile(raw);
}

// Sound deeper than 16 bits (PCM and lossless codecs) is declared and
// written as 24-bit PCM, its samples exact; lossy sound stays 16-bit.
TEST_F(HostSourceForm, DeepSoundKeepsItsTwentyFourBits)
{
    struct SoundCase {
        const char* name;
        std::vector<std::string> codec;
        int movieBits;
        bool exact;  // the movie's samples are the source's
    };
    const SoundCase cases[] = {
        {"pcm24.mkv", {"-c:a", "pcm_s24le"}, 24, true},
        {"flac24.mkv", {"-c:a", "flac", "-sample_fmt", "s32"}, 24, true},
        {"pcm16.mkv", {"-c:a", "pcm_s16le"}, 16, true},
        {"aac.mkv", {"-c:a", "aac"}, 16, false},
    };
    for (const SoundCase& sound : cases) {
        SCOPED_TRACE(sound.name);
        const std::string input = folder_.file(sound.name);
        std::vector<std::string> arguments = {
            "-f",   "lavfi", "-i", Ramps("64x48", "yuv420p", 8, 0),
            "-f",   "lavfi", "-i", "aevalsrc=0.6*sin(2*PI*997*t)+1e-5*sin(2*PI*31*t):s=48000:d=0.12",
            "-c:v", "ffv1"};
        arguments.insert(arguments.end(), sound.codec.begin(), sound.codec.end());
        arguments.push_back(input);
        ASSERT_TRUE(hosttest::MakeMedia(arguments, folder_.path()));
        const std::string output = folder_.file(std::string(sound.name) + ".mp4");
        const hosttest::RunResult run = convert(input, output, "Apple ProRes 422 (HQ)");
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const std::vector<hosttest::StreamFields> streams = hosttest::ProbeStreams(output, folder_.path());
        const hosttest::StreamFields* audio = hosttest::FindStream(streams, "audio");
        ASSERT_NE(audio, nullptr);
        EXPECT_EQ(audio->at("codec_name"), sound.movieBits == 24 ? "pcm_s24le" : "pcm_s16le");
        const std::string source = SoundAs32Bits(input, folder_.path());
        const std::string movie = SoundAs32Bits(output, folder_.path());
        ASSERT_GE(movie.size(), source.size() / 2);
        ASSERT_GT(source.size(), 0u);
        if (sound.exact) {
            EXPECT_TRUE(movie.compare(0, source.size() / 2, source, 0, source.size() / 2) == 0);
        }
    }
}

// The plug-in's own path from an 8-bit BT.709 source: the host's exact
// conversion to BT.601 keeps the picture, as the source reads in floating
// point with its own matrix, to 48 dB in R'G'B', and x264's BT.709 green
// (0, 189, 0), which reads (0, 186, 0), within a code.
TEST_F(HostSourceForm, ThePlugInsOwnPathConvertsBT709Exactly)
{
    struct RgbCase {
        const char* name;
        std::string filter;
        double minPsnr;
        int solid[3];  // the exact colour, or -1
    };
    const RgbCase cases[] = {
        {"ramps-709.mp4", Ramps("256x144", "yuv420p", 8, 0), 48, {-1, -1, -1}},
        // An odd size, which x264 does not take: FFV1 in Matroska.
        {"ramps-709-odd.mkv", Ramps("256x144", "yuv444p", 8, 0) + ",crop=255:143:0:0", 48, {-1, -1, -1}},
        {"green-709.mp4",
         "color=c=0x00BD00:s=64x48:d=0.12:r=25,scale=out_color_matrix=bt709:out_range=tv",
         48,
         {0, 186, 0}},
    };
    for (const RgbCase& rgbCase : cases) {
        SCOPED_TRACE(rgbCase.name);
        const std::string input = folder_.file(rgbCase.name);
        const bool odd = std::string(rgbCase.name).find(".mkv") != std::string::npos;
        const std::vector<std::string> codec =
            odd ? std::vector<std::string>{"-c:v", "ffv1"}
                : std::vector<std::string>{"-c:v", "libx264", "-preset", "veryfast", "-qp", "0"};
        std::vector<std::string> arguments = {"-f", "lavfi", "-i", rgbCase.filter, "-pix_fmt", "yuv420p"};
        arguments.insert(arguments.end(), codec.begin(), codec.end());
        arguments.insert(arguments.end(),
                         {"-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709", input});
        ASSERT_TRUE(hosttest::MakeMedia(arguments, folder_.path()));
        const std::string output = folder_.file(std::string("rgb-") + rgbCase.name + ".mp4");
        const hosttest::RunResult run = convert(input, output, "none", {"--through-rgb"});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const std::vector<hosttest::ReadPicture> source = hosttest::ReadPictures(input, 1);
        const std::vector<hosttest::ReadPicture> movie = hosttest::ReadPictures(output, 1);
        ASSERT_EQ(source.size(), 1u);
        ASSERT_EQ(movie.size(), 1u);
        ASSERT_TRUE(movie[0].rgb);
        const hosttest::ReadPicture exact = hosttest::RgbOf(source[0], 0.2126, 0.0722);
        const double psnr = hosttest::RgbPsnr(movie[0], exact);
        EXPECT_GE(psnr, rgbCase.minPsnr);
        std::printf("%s: %.2f dB in R'G'B'\n", rgbCase.name, psnr);
        if (rgbCase.solid[0] < 0) continue;
        for (int c = 0; c < 3; ++c) {
            const double want = rgbCase.solid[c] / 255.0;
            // Shown, R' and B' below black are black.
            EXPECT_EQ(std::lround(std::max(0.0, exact.planes[c].at(32, 24)) * 255), rgbCase.solid[c]) << "plane " << c;
            double worst = 0;
            for (double sample : movie[0].planes[c].samples) worst = std::max(worst, std::fabs(sample - want));
            EXPECT_LE(worst * 255, 1.0001) << "plane " << c;
        }
    }
}

// A 10-bit grey between two 8-bit codes comes down to 8 bits dithered on
// the plug-in's own path: half its samples one code, half the next, not
// all of them the nearest code.
TEST_F(HostSourceForm, ADeeperPictureIsDitheredDownToEightBits)
{
    const std::string input = folder_.file("grey-10.mkv");
    // Y' 402 of 10 bits: 100.5 of 8.
    ASSERT_TRUE(hosttest::MakeMedia(
        {"-f", "lavfi", "-i", "nullsrc=s=64x48:d=0.12:r=25,format=yuv420p10le,geq=lum=402:cb=512:cr=512", "-colorspace",
         "bt709", "-c:v", "ffv1", input},
        folder_.path()));
    const std::string output = folder_.file("grey-10.mp4");
    const hosttest::RunResult run = convert(input, output, "Apple ProRes 422 (HQ)", {"--through-rgb"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::vector<hosttest::ReadPicture> movie = hosttest::ReadPictures(output, 1);
    ASSERT_EQ(movie.size(), 1u);
    // The plug-in's grey of Y' 100 and of 101, whatever its R'G'B' step
    // makes of them, lie a code of 8 bits apart: the samples' spread is
    // half of it, their mean between the two.
    const hosttest::ReadPlane& luma = movie[0].planes[0];
    double sum = 0, squares = 0;
    for (double sample : luma.samples) {
        sum += sample;
        squares += sample * sample;
    }
    const double mean = sum / double(luma.samples.size());
    const double spread = std::sqrt(squares / double(luma.samples.size()) - mean * mean);
    const double eightBitCode = 1.0 / 219;
    EXPECT_GT(spread, 0.3 * eightBitCode);
    EXPECT_LT(spread, 0.7 * eightBitCode);
}

// Kr and Kb of a matrix (H.273 number).
std::array<double, 2> KrKb(int matrix)
{
    if (matrix == 5 || matrix == 6) return {0.299, 0.114};
    if (matrix == 9) return {0.2627, 0.0593};
    return {0.2126, 0.0722};
}

// A source's pictures as the plug-in's own path should make them: read in
// floating point with the source's matrix, shown (R'G'B' within [0, 1], as
// the plug-in's 24-bit pictures hold them) and taken to Y'CbCr by the
// movie's matrix.
hosttest::ReadPicture ShownAs(const hosttest::ReadPicture& source, int sourceMatrix, int movieMatrix)
{
    const std::array<double, 2> from = KrKb(sourceMatrix), to = KrKb(movieMatrix);
    const hosttest::ReadPicture rgb = hosttest::RgbOf(source, from[0], from[1]);
    hosttest::ReadPicture ycbcr = rgb;
    ycbcr.rgb = false;
    const double kr = to[0], kb = to[1];
    for (size_t i = 0; i < rgb.planes[0].samples.size(); ++i) {
        const auto shown = [&](int c) { return std::min(std::max(rgb.planes[c].samples[i], 0.0), 1.0); };
        const double r = shown(0), g = shown(1), b = shown(2);
        const double y = kr * r + (1 - kr - kb) * g + kb * b;
        ycbcr.planes[0].samples[i] = y;
        ycbcr.planes[1].samples[i] = (b - y) / (2 * (1 - kb));
        ycbcr.planes[2].samples[i] = (r - y) / (2 * (1 - kr));
    }
    return ycbcr;
}

// Through --through-rgb every source reaches the plug-in as BT.601 4:2:0
// of 8 bits and its pictures pass through the plug-in's own 24-bit step:
// solid colours stay within a code of 8 bits of their exact Y'CbCr (by the
// matrix the movie is tagged with), and
// each plane's mean near the source's. The plug-in's step from 4:2:0 to
// B'G'R' (its arithmetic the plug-in's, for the hosts that use it) floors
// its R'G'B' codes, which darkens every sample by half a code of 8-bit
// R'G'B' on average: about 0.43 of an 8-bit Y' code, and moves Cb and Cr
// by less. The means are allowed that and the quarter code of the
// declared path.
TEST_F(HostSourceForm, ThroughRgbKeepsSolidColoursAndPlaneMeans)
{
    const Encoder throughRgb[] = {
        {"Apple ProRes 422 (HQ)", "hq", AV_PIX_FMT_YUV422P10LE, AV_PIX_FMT_YUV422P10LE, 0.25},
        {"Apple ProRes 4444", "4444", AV_PIX_FMT_YUV444P12LE, AV_PIX_FMT_YUV444P12LE, 0.25},
    };
    for (const Source& source : Sources()) {
        const std::string input = make(source);
        const std::vector<hosttest::ReadPicture> original = hosttest::ReadPictures(input, 1);
        ASSERT_EQ(original.size(), 1u) << source.name;
        for (const Encoder& encoder : throughRgb) {
            SCOPED_TRACE(std::string(source.name) + " through R'G'B' to " + encoder.name);
            const std::string output = folder_.file(std::string(source.name) + "-rgb-" + encoder.word + ".mp4");
            const hosttest::RunResult run = convert(input, output, encoder.name, {"--through-rgb"});
            ASSERT_EQ(run.exitCode, 0) << run.err;
            const std::vector<hosttest::ReadPicture> movie = hosttest::ReadPictures(output, 1);
            ASSERT_EQ(movie.size(), 1u);
            const hosttest::ReadPicture& picture = movie.front();
            ASSERT_EQ(picture.format, encoder.deep);
            const hosttest::ReadPicture exact = ShownAs(original[0], source.matrix, int(picture.matrix));
            for (int c = 0; c < 3; ++c) {
                const hosttest::ReadPlane& got = picture.planes[c];
                const hosttest::ReadPlane& want = exact.planes[c];
                const double eightBitCode = c == 0 ? 1.0 / 219 : 1.0 / 224;
                const double floorBias = c == 0 ? 0.5 * 219 / 255 : 0.25;
                const double mean = MeanOnTheSameColumns(got, want) - MeanOnTheSameColumns(want, got);
                EXPECT_NEAR(mean, 0, (floorBias + encoder.meanCodes) * eightBitCode) << "plane " << c;
                if (!source.solid) continue;
                // A deeper colour reaches the plug-in dithered between the two
                // 8-bit codes around it: each sample may lie a code further,
                // the patch's mean (checked above) may not.
                const double codes = original[0].bits > 8 ? 2 : 1;
                double worst = 0;
                for (double sample : got.samples) worst = std::max(worst, std::fabs(sample - want.samples[0]));
                EXPECT_LE(worst, codes * eightBitCode * 1.0001)
                    << "plane " << c << ": " << worst / eightBitCode << " codes of 8 bits off";
            }
        }
    }
}

// A YCgCo source (solid, stored as YCgCo and tagged so; ffmpeg's own
// conversions read it as BT.601) is converted by its own matrix on both
// paths: to the plug-in's BT.601 through R'G'B', and on the declared path
// to BT.709, which the movie says. Its colour comes out within a code of
// 8 bits of its exact Y'CbCr by the movie's matrix.
TEST_F(HostSourceForm, YCgCoSourcesAreConvertedByTheirOwnMatrix)
{
    const std::string input = folder_.file("solid-ycgco.mkv");
    ASSERT_TRUE(hosttest::MakeMedia(
        {"-f", "lavfi", "-i", "nullsrc=s=64x48:d=0.12:r=25,format=yuv420p,geq=lum=91:cb=107:cr=198", "-colorspace",
         "ycgco", "-color_primaries", "bt709", "-color_trc", "bt709", "-c:v", "ffv1", input},
        folder_.path()));
    // H.273 brings R'G'B' to the studio range before YCgCo's matrix, so
    // that Cg and Co span 219 codes as Y' does: Y' 75/219, Cg -21/219, Co
    // 70/219 above their zeros. G' = Y' + Cg, R' = Y' - Cg + Co, B' = Y' -
    // Cg - Co.
    const double rgb[3] = {166.0 / 219, 54.0 / 219, 26.0 / 219};
    struct Path {
        const char* name;
        std::vector<std::string> options;
        int matrix;  // the movie's, 0: the plug-in's own
    };
    const Path paths[] = {{"through R'G'B'", {"--through-rgb"}, 0}, {"declared", {}, AVCOL_SPC_BT709}};
    for (const Path& path : paths) {
        SCOPED_TRACE(path.name);
        const std::string output = folder_.file(std::string("ycgco-") + (path.matrix ? "declared" : "rgb") + ".mp4");
        const hosttest::RunResult run = convert(input, output, "Apple ProRes 422 (HQ)", path.options);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const std::vector<hosttest::ReadPicture> movie = hosttest::ReadPictures(output, 1);
        ASSERT_EQ(movie.size(), 1u);
        const hosttest::ReadPicture& picture = movie[0];
        if (path.matrix) {
            EXPECT_EQ(picture.matrix, path.matrix);
        }
        const std::array<double, 2> weights = KrKb(int(picture.matrix));
        const double kr = weights[0], kb = weights[1];
        const double y = kr * rgb[0] + (1 - kr - kb) * rgb[1] + kb * rgb[2];
        const double exact[3] = {y, (rgb[2] - y) / (2 * (1 - kb)), (rgb[0] - y) / (2 * (1 - kr))};
        for (int c = 0; c < 3; ++c) {
            const double eightBitCode = c == 0 ? 1.0 / 219 : 1.0 / 224;
            double worst = 0;
            for (double sample : picture.planes[c].samples) worst = std::max(worst, std::fabs(sample - exact[c]));
            EXPECT_LE(worst, eightBitCode * 1.0001) << "plane " << c << ": " << worst / eightBitCode << " codes off";
        }
    }
}

// Chroma linear in both directions of a turned picture: its value at any
// place of the stored picture is known exactly, by linear interpolation
// between the stored samples (on the left sample of each pair, between its
// rows).
double StoredChroma(const hosttest::ReadPlane& plane, double lumaX, double lumaY)
{
    const double x = lumaX / 2, y = (lumaY - 0.5) / 2;
    const int x0 = std::clamp(int(std::floor(x)), 0, plane.width - 2);
    const int y0 = std::clamp(int(std::floor(y)), 0, plane.height - 2);
    const double fx = x - x0, fy = y - y0;
    return (1 - fy) * ((1 - fx) * plane.at(x0, y0) + fx * plane.at(x0 + 1, y0)) +
           fy * ((1 - fx) * plane.at(x0, y0 + 1) + fx * plane.at(x0 + 1, y0 + 1));
}

// Cb and Cr (in [-0.5, 0.5]) of R'G'B' by the matrix of luma weights kr, kb,
// and R'G'B' of Y'CbCr.
std::array<double, 2> ChromaOfRgb(double r, double g, double b, double kr, double kb)
{
    const double y = kr * r + (1 - kr - kb) * g + kb * b;
    return {(b - y) / (2 * (1 - kb)), (r - y) / (2 * (1 - kr))};
}
std::array<double, 3> RgbOf(double y, double cb, double cr, double kr, double kb)
{
    const double r = y + 2 * (1 - kr) * cr, b = y + 2 * (1 - kb) * cb;
    return {r, (y - kr * r - kb * b) / (1 - kr - kb), b};
}

// A turned picture that is converted keeps its chroma where the movie is
// read with: stored BT.709 4:2:0 whose Cb climbs along the stored rows and
// Cr down the columns, turned by each display matrix, on the plug-in's way
// (BT.601 4:2:0 with chroma on the left of each pair, which the plug-in
// repeats over its 2x2 block of RGB) and on the declared way when square
// pixels resample it (the declared siting turned from the stored one). A
// chroma sample half a luma sample off shows as a constant offset of a
// quarter of the ramp's step per chroma sample, 1.5 codes.
TEST_F(HostSourceForm, AConvertedTurnedPictureKeepsItsChromaAtItsSiting)
{
    struct TurnCase {
        const char* name;
        std::array<int32_t, 9> matrix;  // for a stored picture of 32x48
        bool transpose, flipHorizontal, flipVertical;
        bool throughRgb;
        // How far right of a pair's first column the movie's chroma lies,
        // in luma samples: on the plug-in's way, where no siting the turn
        // can reach is the one wanted, the nearest, between the pair; the
        // declared way's 4:2:2 has it on the first, resampled there from
        // the declared siting.
        double chromaX;
    };
    const TurnCase cases[] = {
        {"rgb-90", {0, 0x10000, 0, -0x10000, 0, 0, 48 << 16, 0, 0x40000000}, true, true, false, true, 0},
        {"rgb-270", {0, -0x10000, 0, 0x10000, 0, 0, 0, 32 << 16, 0x40000000}, true, false, true, true, 0},
        {"rgb-180", {-0x10000, 0, 0, 0, -0x10000, 0, 32 << 16, 48 << 16, 0x40000000}, false, true, true, true, 0.5},
        // Declared top (between the columns), from left stored chroma.
        {"declared-90", {0, 0x10000, 0, -0x10000, 0, 0, 48 << 16, 0, 0x40000000}, true, true, false, false, 0},
        // Declared bottom.
        {"declared-270", {0, -0x10000, 0, 0x10000, 0, 0, 0, 32 << 16, 0x40000000}, true, false, true, false, 0},
        // Declared between the columns: the nearest to where it turns.
        {"declared-180", {-0x10000, 0, 0, 0, -0x10000, 0, 32 << 16, 48 << 16, 0x40000000}, false, true, true, false, 0},
    };
    constexpr int kWidth = 32, kHeight = 48;
    constexpr double kr709 = 0.2126, kb709 = 0.0722, kr601 = 0.299, kb601 = 0.114;
    for (const TurnCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The declared way converts only what must change: pixels twice as
        // wide as tall, resampled to square ones.
        const int sourceWidth = c.throughRgb ? kWidth : 2 * kWidth;
        const std::string filter =
            "nullsrc=s=32x48:d=0.12:r=25,format=yuv420p,geq=lum=126:cb='78+X*100/W':cr='178-Y*100/H'" +
            std::string(c.throughRgb ? "" : ",setsar=2");
        const std::string upright = folder_.file(std::string(c.name) + "-upright.mov");
        ASSERT_TRUE(
            hosttest::MakeMedia({"-f", "lavfi", "-i", filter, "-pix_fmt", "yuv420p", "-color_primaries", "bt709",
                                 "-color_trc", "bt709", "-colorspace", "bt709", "-c:v", "ffv1", upright},
                                folder_.path()));
        const std::string turned = folder_.file(std::string(c.name) + "-turned.mov");
        ASSERT_TRUE(hosttest::MakeTurned(upright, turned, c.matrix));
        const std::string output = folder_.file(std::string(c.name) + ".mp4");
        std::vector<std::string> more;
        if (c.throughRgb) more.push_back("--through-rgb");
        const hosttest::RunResult run = convert(turned, output, "none", more);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const std::vector<hosttest::ReadPicture> source = hosttest::ReadPictures(upright, 1);
        const std::vector<hosttest::ReadPicture> movie = hosttest::ReadPictures(output, 1);
        ASSERT_EQ(source.size(), 1u);
        ASSERT_EQ(movie.size(), 1u);
        const hosttest::ReadPicture& picture = movie[0];
        const int turnedWidth = c.transpose ? kHeight : sourceWidth, turnedHeight = c.transpose ? sourceWidth : kHeight;
        ASSERT_EQ(picture.width, turnedWidth);
        ASSERT_EQ(picture.height, turnedHeight);
        // The stored picture's chroma at a place of the turned one, and
        // whether it lies clear of the stored chroma's edges.
        const auto stored = [&](double x, double y, std::array<double, 2>& chroma) {
            const double tx = c.flipHorizontal ? turnedWidth - 1 - x : x;
            const double ty = c.flipVertical ? turnedHeight - 1 - y : y;
            const double sx = c.transpose ? ty : tx, sy = c.transpose ? tx : ty;
            // Square pixels: the stored width spread over the picture's.
            const double lumaX = (sx + 0.5) * kWidth / sourceWidth - 0.5;
            chroma = {StoredChroma(source[0].planes[1], lumaX, sy), StoredChroma(source[0].planes[2], lumaX, sy)};
            const double cx = lumaX / 2, cy = (sy - 0.5) / 2;
            constexpr int kLastX = kWidth / 2 - 1, kLastY = kHeight / 2 - 1;  // the last stored chroma sample
            return cx >= 2 && cx <= kLastX - 2 && cy >= 2 && cy <= kLastY - 2;
        };
        double error[2] = {0, 0};
        int count = 0;
        if (c.throughRgb) {
            ASSERT_TRUE(picture.rgb);
            // Each 2x2 block of RGB is one chroma sample of the host's.
            for (int by = 0; by + 1 < turnedHeight; by += 2)
                for (int bx = 0; bx + 1 < turnedWidth; bx += 2) {
                    std::array<double, 2> expected{};
                    if (!stored(bx + c.chromaX, by + 0.5, expected)) continue;
                    const std::array<double, 3> rgb = RgbOf(0.5, expected[0], expected[1], kr709, kb709);
                    expected = ChromaOfRgb(rgb[0], rgb[1], rgb[2], kr601, kb601);
                    double seen[2] = {0, 0};
                    for (int y = by; y < by + 2; ++y)
                        for (int x = bx; x < bx + 2; ++x) {
                            const std::array<double, 2> chroma =
                                ChromaOfRgb(picture.planes[0].at(x, y), picture.planes[1].at(x, y),
                                            picture.planes[2].at(x, y), kr601, kb601);
                            seen[0] += chroma[0] / 4;
                            seen[1] += chroma[1] / 4;
                        }
                    for (int p = 0; p < 2; ++p) error[p] += std::fabs(seen[p] - expected[p]) * 224;
                    ++count;
                }
        } else {
            // 4:2:2 of the declared 4:2:0, its rows brought to the luma's.
            const hosttest::ReadPlane& cb = picture.planes[1];
            for (int y = 0; y < cb.height; ++y)
                for (int x = 0; x < cb.width; ++x) {
                    std::array<double, 2> expected{};
                    if (!stored(2 * x + c.chromaX, y, expected)) continue;
                    for (int p = 0; p < 2; ++p)
                        error[p] += std::fabs(picture.planes[1 + p].at(x, y) - expected[p]) * 224;
                    ++count;
                }
        }
        ASSERT_GT(count, 40);
        for (int p = 0; p < 2; ++p) EXPECT_LT(error[p] / count, 0.5) << (p ? "Cr" : "Cb") << ", codes";
    }
}

}  // namespace

#endif
