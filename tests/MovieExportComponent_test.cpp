// The movie export component driven through its Component Manager calls
// with the test's own procedural data sources; every movie is read back
// with libavformat and libavcodec.
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/MovieReader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "platform/MovieExport/AtomContainer.h"
#include "platform/System/FileSystem.h"
#include "platform/MovieExport/ImageDescription.h"
#include "platform/System/MemoryHandles.h"
#include "platform/MovieExport/MovieEncoder.h"
#include "platform/MovieExport/MovieExport.h"
#include "platform/MovieExport/MovieExportSettings.h"
#include "platform/System/SystemLog.h"

namespace {

// ---------------------------------------------------------------------------
// Data sources of the test

struct PullCall {
    char track;            // 'v' or 'a'
    TimeValue requested;
    TimeScale scale;
};

using PropertyAnswer = std::function<OSErr(OSType property, void* value)>;

struct Picture {
    std::vector<uint8_t> bytes;
    int32_t duration = 100;
    int32_t time = -1;      // -1: the requested time
    const uint8_t* external = nullptr;   // handed instead of `bytes`, of the same size
};

struct VideoSource {
    int width = 64;
    int height = 48;
    std::vector<Picture> pictures;
    OSErr endStatus = eofErr;         // after the last picture
    PropertyAnswer answer;
    std::vector<OSType> asked;
    std::vector<PullCall>* calls = nullptr;
    ImageDescriptionHandle description = nullptr;
    size_t handed = 0;
    int callsAfterEnd = 0;

    ~VideoSource() { DisposeHandle(reinterpret_cast<Handle>(description)); }
};

struct AudioSource {
    int channels = 2;
    TimeScale rate = 48000;
    std::vector<std::vector<int16_t>> blocks;   // interleaved sample frames
    OSErr endStatus = eofErr;
    size_t failAtBlock = SIZE_MAX;              // returns failStatus there instead
    OSErr failStatus = noErr;
    PropertyAnswer answer;
    std::vector<OSType> asked;
    std::vector<PullCall>* calls = nullptr;
    SoundDescriptionHandle description = nullptr;
    size_t handed = 0;

    ~AudioSource() { DisposeHandle(reinterpret_cast<Handle>(description)); }
};

template <typename Value>
OSErr Write(void* to, Value value)
{
    std::memcpy(to, &value, sizeof value);
    return noErr;
}

// Answers as the plug-in's sources do.
PropertyAnswer VideoAnswers(int width, int height)
{
    return [=](OSType property, void* value) -> OSErr {
        switch (property) {
        case FourCharCode("wdth"): return Write<Fixed>(value, width << 16);
        case FourCharCode("hegt"): return Write<Fixed>(value, height << 16);
        case FourCharCode("mpes"): return Write<int16_t>(value, 0);
        case FourCharCode("tprl"): static_cast<SCTemporalSettings*>(value)->frameRate = 0; return noErr;
        case FourCharCode("ucfg"): return Write<Boolean>(value, 1);
        default: return paramErr;
        }
    };
}

PropertyAnswer AudioAnswers(int channels, int rate)
{
    return [=](OSType property, void* value) -> OSErr {
        switch (property) {
        case FourCharCode("sscc"): return Write<int16_t>(value, int16_t(channels));
        case FourCharCode("ssrt"): return Write<UnsignedFixed>(value, UnsignedFixed(rate) << 16);
        case FourCharCode("ssss"): return Write<int16_t>(value, 16);
        case FourCharCode("ucfg"): return Write<Boolean>(value, 1);
        default: return paramErr;
        }
    };
}

OSErr DeclineAll(OSType, void*)
{
    return paramErr;
}

ImageDescriptionHandle NewImageDescription(int width, int height, bool colour = true, uint16_t matrix = 1)
{
    auto description = reinterpret_cast<ImageDescriptionHandle>(NewHandleClear(sizeof(ImageDescription)));
    ImageDescription& d = **description;
    d.idSize = sizeof(ImageDescription);
    d.cType = k24BGRPixelFormat;
    d.vendor = FourCharCode("kq  ");
    d.spatialQuality = 0x400;
    d.width = int16_t(width);
    d.height = int16_t(height);
    d.hRes = d.vRes = 0x00480000;
    d.frameCount = 1;
    d.depth = 24;
    d.clutID = -1;
    if (colour) {
        const NCLCColorInfo nclc = {FourCharCode("nclc"), 5, 1, matrix};
        ICMImageDescriptionSetProperty(description, kQTPropertyClass_ImageDescription,
                                       kICMImageDescriptionPropertyID_NCLCColorInfo, sizeof nclc, &nclc);
        const Fixed gamma = 0x00023333;
        ICMImageDescriptionSetProperty(description, kQTPropertyClass_ImageDescription,
                                       kICMImageDescriptionPropertyID_GammaLevel, sizeof gamma, &gamma);
    }
    return description;
}

SoundDescriptionHandle NewSoundDescription(int channels, int rate)
{
    auto description = reinterpret_cast<SoundDescriptionHandle>(NewHandleClear(sizeof(SoundDescription)));
    SoundDescription& d = **description;
    d.descSize = sizeof(SoundDescription);
    d.dataFormat = k16BitLittleEndianFormat;
    d.numChannels = int16_t(channels);
    d.sampleSize = 16;
    d.sampleRate = UnsignedFixed(rate) << 16;
    return description;
}

OSErr AskSource(const PropertyAnswer& answer, std::vector<OSType>& asked, OSType property, void* value)
{
    asked.push_back(property);
    return answer ? answer(property, value) : OSErr(paramErr);
}

OSErr VideoProperty(void* refCon, int32_t, OSType property, void* value)
{
    auto* source = static_cast<VideoSource*>(refCon);
    return AskSource(source->answer, source->asked, property, value);
}

OSErr AudioProperty(void* refCon, int32_t, OSType property, void* value)
{
    auto* source = static_cast<AudioSource*>(refCon);
    return AskSource(source->answer, source->asked, property, value);
}

OSErr VideoData(void* refCon, MovieExportGetDataParams* params)
{
    auto* source = static_cast<VideoSource*>(refCon);
    if (source->calls) source->calls->push_back({'v', params->requestedTime, params->sourceTimeScale});
    if (source->handed == source->pictures.size()) {
        ++source->callsAfterEnd;
        return source->endStatus;
    }
    Picture& picture = source->pictures[source->handed++];
    params->actualTime = picture.time >= 0 ? picture.time : params->requestedTime;
    params->dataPtr = reinterpret_cast<Ptr>(picture.external ? const_cast<uint8_t*>(picture.external)
                                                             : picture.bytes.data());
    params->dataSize = int32_t(picture.bytes.size());
    params->desc = reinterpret_cast<SampleDescriptionHandle>(source->description);
    params->descType = VideoMediaType;
    params->descSeed = 1;
    params->actualSampleCount = 1;
    params->durationPerSample = picture.duration;
    params->sampleFlags = 0;
    return noErr;
}

OSErr AudioData(void* refCon, MovieExportGetDataParams* params)
{
    auto* source = static_cast<AudioSource*>(refCon);
    if (source->calls) source->calls->push_back({'a', params->requestedTime, params->sourceTimeScale});
    if (source->handed == source->failAtBlock) return source->failStatus;
    if (source->handed == source->blocks.size()) return source->endStatus;
    std::vector<int16_t>& block = source->blocks[source->handed++];
    params->actualTime = params->requestedTime;
    params->dataPtr = reinterpret_cast<Ptr>(block.data());
    params->dataSize = int32_t(block.size() * sizeof(int16_t));
    params->desc = reinterpret_cast<SampleDescriptionHandle>(source->description);
    params->descType = SoundMediaType;
    params->descSeed = 1;
    params->actualSampleCount = int32_t(block.size() / size_t(source->channels));
    params->durationPerSample = 1;
    params->sampleFlags = 0;
    return noErr;
}

// A smooth picture that changes with `index`: every channel is linear in x
// and y, so 4:2:2 subsampling loses little.
std::vector<uint8_t> GradientPicture(int width, int height, int index)
{
    std::vector<uint8_t> bgr(size_t(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* pixel = &bgr[(size_t(y) * width + x) * 3];
            pixel[0] = uint8_t(30 + 2 * x * 64 / width + index);
            pixel[1] = uint8_t(30 + 3 * y * 48 / height + 2 * index);
            pixel[2] = uint8_t(200 - x * 64 / width - y * 48 / height + index);
        }
    return bgr;
}

// The durations that a 29.97 run in time scale 3000 hands over: nine of 100,
// then one of 101.
std::vector<int32_t> NtscDurations(int count)
{
    std::vector<int32_t> durations;
    for (int i = 0; i < count; ++i) durations.push_back(i % 10 == 9 ? 101 : 100);
    return durations;
}

void FillVideo(VideoSource& source, int count, bool colour = true)
{
    source.description = NewImageDescription(source.width, source.height, colour);
    source.answer = VideoAnswers(source.width, source.height);
    const std::vector<int32_t> durations = NtscDurations(count);
    for (int i = 0; i < count; ++i) {
        Picture picture;
        picture.bytes = GradientPicture(source.width, source.height, i);
        picture.duration = durations[size_t(i)];
        source.pictures.push_back(picture);
    }
}

void FillAudio(AudioSource& source, const std::vector<int>& blockFrames)
{
    source.description = NewSoundDescription(source.channels, source.rate);
    source.answer = AudioAnswers(source.channels, source.rate);
    int16_t value = 1;
    for (int frames : blockFrames) {
        std::vector<int16_t> block(size_t(frames) * size_t(source.channels));
        for (int16_t& sample : block) sample = int16_t(value++ * 37);
        source.blocks.push_back(block);
    }
}

// ---------------------------------------------------------------------------
// Running the component

std::vector<uint8_t> SettingsFor(OSType codecType, int frameWidth = 0, int frameHeight = 0)
{
    platform::MovieExportSettings settings;
    settings.codecType = codecType;
    settings.spatialQuality = platform::codecHighQuality;
    settings.frameWidth = frameWidth;
    settings.frameHeight = frameHeight;
    return platform::WriteMovieExportSettings(settings);
}

class LogCapture {
public:
    LogCapture()
    {
        previous_ = platform::SetLogSink([this](const std::string& line) { lines.push_back(line); });
    }
    ~LogCapture() { platform::SetLogSink(previous_); }
    bool contains(const std::string& text) const
    {
        for (const std::string& line : lines)
            if (line.find(text) != std::string::npos) return true;
        return false;
    }
    std::vector<std::string> lines;

private:
    platform::LogSink previous_;
};

ComponentInstance OpenExporter()
{
    EnterMovies();
    const ComponentDescription description = {MovieExportType, MovieFileType, kAppleManufacturer,
                                              canMovieExportFromProcedures, canMovieExportFromProcedures};
    return OpenComponent(FindNextComponent(nullptr, &description));
}

OSErr ApplySettings(ComponentInstance instance, const std::vector<uint8_t>& bytes)
{
    Handle container = NewHandle(long(bytes.size()));
    if (!bytes.empty()) std::memcpy(*container, bytes.data(), bytes.size());
    const OSErr status = MovieExportSetSettingsFromAtomContainer(instance, container);
    DisposeHandle(container);   // the component keeps its own copy
    return status;
}

OSErr RunExport(const std::string& path, VideoSource* video, AudioSource* audio,
                const std::vector<uint8_t>* settings = nullptr)
{
    ComponentInstance instance = OpenExporter();
    if (!instance) return -1;
    OSErr status = settings ? ApplySettings(instance, *settings) : OSErr(noErr);
    int32_t trackID = 0;
    if (status == noErr && video)
        status = MovieExportAddDataSource(instance, VideoMediaType, 3000, &trackID, VideoProperty, VideoData,
                                          video);
    if (status == noErr && audio)
        status = MovieExportAddDataSource(instance, SoundMediaType, audio->rate, &trackID, AudioProperty,
                                          AudioData, audio);
    Handle dataRef = nullptr;
    OSType dataRefType = 0;
    if (status == noErr)
        status = QTNewDataReferenceFromCFURL(platform::FileURLWithPath(path), 0, &dataRef, &dataRefType);
    if (status == noErr) status = MovieExportFromProceduresToDataRef(instance, dataRef, dataRefType);
    DisposeHandle(dataRef);
    CloseComponent(instance);
    return status;
}

// ---------------------------------------------------------------------------
// Reading movies back

// The first `columns` columns of a packed BGR picture `width` wide.
std::vector<uint8_t> Columns(const std::vector<uint8_t>& bgr, int width, int columns)
{
    std::vector<uint8_t> out;
    for (size_t row = 0; row < bgr.size() / (size_t(width) * 3); ++row)
        out.insert(out.end(), bgr.begin() + long(row * width * 3), bgr.begin() + long(row * width * 3 + columns * 3));
    return out;
}

std::vector<uint8_t> FileBytes(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The 32-bit big-endian value after the first `type` in the file, or -1.
int64_t ValueAfterAtomType(const std::vector<uint8_t>& bytes, const char* type)
{
    for (size_t i = 0; i + 8 <= bytes.size(); ++i)
        if (std::memcmp(&bytes[i], type, 4) == 0)
            return int64_t(platform::ReadBigEndian32(&bytes[i + 4]));
    return -1;
}

class MovieExportComponentTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/ravozeve-export-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
    }
    void TearDown() override { std::system(("rm -rf '" + folder_ + "'").c_str()); }
    std::string pathOf(const std::string& name) const { return folder_ + "/" + name; }

    std::string folder_;
};

// ---------------------------------------------------------------------------
// Every codec: a short clip read back

struct CodecCase {
    const char* name;
    OSType codecType;     // 0: no settings container (uncompressed)
    int frameWidth;       // DNxHD's frame size
    int frameHeight;
    const char* tag;
    AVCodecID codec;
    int width;            // of the movie
    int height;
    int mbps;             // DNxHD's bit rate at 29.97 frames/s; 0 for the others
};

class MovieExportCodecTest : public MovieExportComponentTest,
                             public ::testing::WithParamInterface<CodecCase> {};

TEST_P(MovieExportCodecTest, WritesTheClipWithItsTimingColourAndPictures)
{
    const CodecCase& c = GetParam();
    VideoSource video;
    FillVideo(video, 12);
    const std::vector<uint8_t> settings = SettingsFor(c.codecType, c.frameWidth, c.frameHeight);
    const std::string path = pathOf("clip.mp4");   // the extension does not choose the format
    ASSERT_EQ(RunExport(path, &video, nullptr, c.codecType ? &settings : nullptr), noErr);

    const std::vector<uint8_t> file = FileBytes(path);
    ASSERT_GT(file.size(), 12u);
    EXPECT_EQ(std::string(file.begin() + 4, file.begin() + 12), "ftypqt  ");
    EXPECT_EQ(ValueAfterAtomType(file, "gama"), 0x00023333);

    const ReadMovie movie = ReadMovieFile(path);
    ASSERT_TRUE(movie.opened);
    ASSERT_EQ(movie.streams.size(), 1u);
    const ReadStream& stream = movie.streams[0];
    EXPECT_EQ(stream.codec, c.codec);
    EXPECT_EQ(stream.tag, c.tag);
    EXPECT_EQ(stream.width, c.width);
    EXPECT_EQ(stream.height, c.height);
    EXPECT_EQ(stream.primaries, AVCOL_PRI_BT470BG);
    EXPECT_EQ(stream.transfer, AVCOL_TRC_BT709);
    EXPECT_EQ(stream.matrix, AVCOL_SPC_BT709);
    // 29.97 frames/s, as a constant rate: 1001 of 30000 each.
    EXPECT_EQ(stream.timeBase.num, 1);
    EXPECT_EQ(stream.timeBase.den, 30000);
    ASSERT_EQ(stream.packets.size(), 12u);
    int64_t time = 0;
    for (size_t i = 0; i < stream.packets.size(); ++i) {
        EXPECT_EQ(stream.packets[i].pts, int64_t(i) * 1001) << "sample " << i;
        EXPECT_EQ(stream.packets[i].dts, stream.packets[i].pts) << "sample " << i;
        EXPECT_EQ(stream.packets[i].duration, 1001) << "sample " << i;
        EXPECT_TRUE(SameTimeline(stream.packets[i].pts, stream.timeBase, time, 3000)) << "sample " << i;
        time += video.pictures[i].duration;
    }

    int width = 0, height = 0;
    const std::vector<std::vector<uint8_t>> pictures = DecodeVideoToBgr(path, &width, &height);
    ASSERT_EQ(pictures.size(), 12u);
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(height, c.height);
    for (size_t i = 0; i < pictures.size(); ++i) {
        const std::vector<uint8_t>& source = video.pictures[i].bytes;
        if (c.codec == AV_CODEC_ID_RAWVIDEO) {
            EXPECT_EQ(stream.packets[i].bytes, source) << "picture " << i;
            EXPECT_EQ(pictures[i], source) << "picture " << i;
        } else if (c.codec == AV_CODEC_ID_PRORES) {
            EXPECT_GE(Psnr(pictures[i], source), 40.0) << "picture " << i;
        } else {
            // A frame of the bit rate for this size at 29.97 frames/s.
            EXPECT_NEAR(double(stream.packets[i].bytes.size()) * 8 * 30000 / 1001 / 1e6, c.mbps, c.mbps * 0.05);
            // Scaled to the codec's frame: the colours survive.
            for (int channel = 0; channel < 3; ++channel)
                EXPECT_NEAR(MeanOfChannel(pictures[i], channel), MeanOfChannel(source, channel), 4.0)
                    << "picture " << i << " channel " << channel;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    EveryCodec, MovieExportCodecTest,
    ::testing::Values(
        CodecCase{"Uncompressed", 0, 0, 0, "24BG", AV_CODEC_ID_RAWVIDEO, 64, 48, 0},
        CodecCase{"ProRes422", FourCharCode("apcn"), 0, 0, "apcn", AV_CODEC_ID_PRORES, 64, 48, 0},
        CodecCase{"ProRes422HQ", FourCharCode("apch"), 0, 0, "apch", AV_CODEC_ID_PRORES, 64, 48, 0},
        CodecCase{"ProRes422LT", FourCharCode("apcs"), 0, 0, "apcs", AV_CODEC_ID_PRORES, 64, 48, 0},
        CodecCase{"ProRes422Proxy", FourCharCode("apco"), 0, 0, "apco", AV_CODEC_ID_PRORES, 64, 48, 0},
        CodecCase{"ProRes4444", FourCharCode("ap4h"), 0, 0, "ap4h", AV_CODEC_ID_PRORES, 64, 48, 0},
        CodecCase{"DNxHD720", FourCharCode("AVdn"), 1280, 720, "AVdn", AV_CODEC_ID_DNXHD, 1280, 720, 75},
        CodecCase{"DNxHD1080", FourCharCode("AVdn"), 1920, 1080, "AVdn", AV_CODEC_ID_DNXHD, 1920, 1080, 145}),
    [](const ::testing::TestParamInfo<CodecCase>& info) { return std::string(info.param.name); });


// ---------------------------------------------------------------------------
// Sound

struct SoundCase {
    const char* name;
    int channels;
    TimeScale rate;
    const char* tag;   // from 65536 Hz on, the version 2 sound description names 16-bit PCM 'lpcm'
};

class MovieExportSoundTest : public MovieExportComponentTest,
                             public ::testing::WithParamInterface<SoundCase> {};

TEST_P(MovieExportSoundTest, WritesEverySampleInOrderAtTheTrueRate)
{
    AudioSource audio;
    audio.channels = GetParam().channels;
    audio.rate = GetParam().rate;
    FillAudio(audio, {441, 1000, 7, 2048});
    const std::string path = pathOf("sound.mov");
    ASSERT_EQ(RunExport(path, nullptr, &audio), noErr);

    const ReadMovie movie = ReadMovieFile(path);
    ASSERT_TRUE(movie.opened);
    const ReadStream* stream = movie.of(AVMEDIA_TYPE_AUDIO);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->codec, AV_CODEC_ID_PCM_S16LE);
    EXPECT_EQ(stream->tag, GetParam().tag);
    EXPECT_EQ(stream->sampleRate, GetParam().rate);
    EXPECT_EQ(stream->channels, GetParam().channels);
    std::vector<uint8_t> written, read;
    for (const std::vector<int16_t>& block : audio.blocks)
        written.insert(written.end(), reinterpret_cast<const uint8_t*>(block.data()),
                       reinterpret_cast<const uint8_t*>(block.data() + block.size()));
    for (const ReadPacket& packet : stream->packets)
        read.insert(read.end(), packet.bytes.begin(), packet.bytes.end());
    EXPECT_EQ(read, written);
}

INSTANTIATE_TEST_SUITE_P(Rates, MovieExportSoundTest,
                         ::testing::Values(SoundCase{"Stereo48k", 2, 48000, "sowt"},
                                           SoundCase{"Mono44k", 1, 44100, "sowt"},
                                           SoundCase{"Stereo96k", 2, 96000, "lpcm"},
                                           SoundCase{"SixChannels48k", 6, 48000, "sowt"}),
                         [](const ::testing::TestParamInfo<SoundCase>& info) {
                             return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------
// The run: properties, order, ends

TEST_F(MovieExportComponentTest, AsksEachSourceForItsProperties)
{
    VideoSource video;
    FillVideo(video, 1);
    AudioSource audio;
    FillAudio(audio, {100});
    ASSERT_EQ(RunExport(pathOf("asked.mov"), &video, &audio), noErr);
    for (OSType property : {FourCharCode("wdth"), FourCharCode("hegt"), FourCharCode("tprl"),
                            FourCharCode("ucfg"), FourCharCode("mpes")})
        EXPECT_NE(std::find(video.asked.begin(), video.asked.end(), property), video.asked.end())
            << platform::TextOfFourChar(property).text;
    for (OSType property : {FourCharCode("sscc"), FourCharCode("ssrt"), FourCharCode("ssss"),
                            FourCharCode("ucfg")})
        EXPECT_NE(std::find(audio.asked.begin(), audio.asked.end(), property), audio.asked.end())
            << platform::TextOfFourChar(property).text;
}

TEST_F(MovieExportComponentTest, PullsFromTheTrackWhoseNextSampleStartsEarliest)
{
    std::vector<PullCall> calls;
    VideoSource video;
    FillVideo(video, 10);
    for (Picture& picture : video.pictures) picture.duration = 120;   // 25 frames/s
    video.calls = &calls;
    AudioSource audio;
    audio.rate = 8000;
    FillAudio(audio, std::vector<int>(6, 500));   // 62.5 ms blocks, 0.375 s of 0.4
    audio.calls = &calls;
    ASSERT_EQ(RunExport(pathOf("order.mov"), &video, &audio), noErr);

    // Each track is asked at its own position, and the calls go forward in
    // seconds across both tracks.
    int64_t videoPosition = 0, audioPosition = 0;
    double previousSeconds = 0;
    size_t videoCalls = 0, audioCalls = 0;
    for (const PullCall& call : calls) {
        const double seconds = double(call.requested) / call.scale;
        EXPECT_GE(seconds, previousSeconds);
        previousSeconds = seconds;
        if (call.track == 'v') {
            EXPECT_EQ(call.scale, 3000);
            EXPECT_EQ(call.requested, videoPosition);
            if (videoCalls++ < video.pictures.size()) videoPosition += 120;
        } else {
            EXPECT_EQ(call.scale, 8000);
            EXPECT_EQ(call.requested, audioPosition);
            if (audioCalls++ < audio.blocks.size()) audioPosition += 500;
        }
    }
    // The audio track, shorter, ends first; video goes on alone.
    EXPECT_EQ(videoCalls, video.pictures.size() + 1);
    EXPECT_EQ(audioCalls, audio.blocks.size() + 1);
    EXPECT_EQ(calls.back().track, 'v');
}

TEST_F(MovieExportComponentTest, EndOfDataEndsOnlyItsTrack)
{
    VideoSource video;
    FillVideo(video, 3);
    AudioSource audio;
    FillAudio(audio, std::vector<int>(20, 4800));   // 2 s, longer than the 0.1 s of video
    const std::string path = pathOf("ends.mov");
    ASSERT_EQ(RunExport(path, &video, &audio), noErr);
    EXPECT_EQ(video.callsAfterEnd, 1);   // never asked again after -39
    EXPECT_EQ(audio.handed, audio.blocks.size());
    const ReadMovie movie = ReadMovieFile(path);
    ASSERT_TRUE(movie.opened);
    EXPECT_EQ(movie.of(AVMEDIA_TYPE_VIDEO)->packets.size(), 3u);
    size_t bytes = 0;
    for (const ReadPacket& packet : movie.of(AVMEDIA_TYPE_AUDIO)->packets) bytes += packet.bytes.size();
    EXPECT_EQ(bytes, 20u * 4800 * 2 * 2);
}

TEST_F(MovieExportComponentTest, AnotherStatusEndsTheRunWithAReadableFile)
{
    VideoSource video;
    FillVideo(video, 30);
    AudioSource audio;
    FillAudio(audio, std::vector<int>(10, 1600));
    audio.failAtBlock = 3;
    audio.failStatus = memFullErr;
    const std::string path = pathOf("stopped.mov");
    LogCapture log;
    EXPECT_EQ(RunExport(path, &video, &audio), memFullErr);
    EXPECT_TRUE(log.contains("-108"));
    EXPECT_EQ(audio.handed, 3u);
    EXPECT_LT(video.handed, video.pictures.size());
    // Finished as far as it got: every sample handed over is in the file.
    const ReadMovie movie = ReadMovieFile(path);
    ASSERT_TRUE(movie.opened);
    EXPECT_EQ(movie.of(AVMEDIA_TYPE_VIDEO)->packets.size(), video.handed);
    size_t bytes = 0;
    for (const ReadPacket& packet : movie.of(AVMEDIA_TYPE_AUDIO)->packets) bytes += packet.bytes.size();
    EXPECT_EQ(bytes, 3u * 1600 * 2 * 2);
}

TEST_F(MovieExportComponentTest, DeclinedPropertiesKeepTheDescriptionsValues)
{
    for (bool withoutProc : {false, true}) {
        VideoSource video;
        FillVideo(video, 2);
        video.answer = DeclineAll;
        AudioSource audio;
        audio.channels = 1;
        FillAudio(audio, {300});
        audio.answer = withoutProc ? PropertyAnswer() : PropertyAnswer(DeclineAll);
        const std::string path = pathOf("declined.mov");
        ASSERT_EQ(RunExport(path, &video, &audio), noErr);
        const ReadMovie movie = ReadMovieFile(path);
        ASSERT_TRUE(movie.opened);
        EXPECT_EQ(movie.of(AVMEDIA_TYPE_VIDEO)->width, 64);
        EXPECT_EQ(movie.of(AVMEDIA_TYPE_VIDEO)->height, 48);
        EXPECT_EQ(movie.of(AVMEDIA_TYPE_VIDEO)->tag, "24BG");
        EXPECT_EQ(movie.of(AVMEDIA_TYPE_AUDIO)->channels, 1);
        EXPECT_EQ(movie.of(AVMEDIA_TYPE_AUDIO)->sampleRate, 48000);
    }
}

TEST_F(MovieExportComponentTest, AnsweredFrameSizeScalesThePictures)
{
    VideoSource video;
    FillVideo(video, 2);
    video.answer = VideoAnswers(32, 24);
    const std::string path = pathOf("scaled.mov");
    ASSERT_EQ(RunExport(path, &video, nullptr), noErr);
    const ReadMovie movie = ReadMovieFile(path);
    ASSERT_TRUE(movie.opened);
    const ReadStream& stream = *movie.of(AVMEDIA_TYPE_VIDEO);
    EXPECT_EQ(stream.width, 32);
    EXPECT_EQ(stream.height, 24);
    ASSERT_EQ(stream.packets.size(), 2u);
    EXPECT_EQ(stream.packets[0].bytes.size(), 32u * 24 * 3);
}

TEST_F(MovieExportComponentTest, SourceThatDeclinesConfiguredSettingsGetsItsPicturesAsTheyCome)
{
    VideoSource video;
    FillVideo(video, 2);
    const PropertyAnswer plugin = video.answer;
    video.answer = [plugin](OSType property, void* value) -> OSErr {
        if (property == movieExportUseConfiguredSettings) return Write<Boolean>(value, 0);
        return plugin(property, value);
    };
    const std::vector<uint8_t> settings = SettingsFor(FourCharCode("apch"));
    const std::string path = pathOf("asis.mov");
    ASSERT_EQ(RunExport(path, &video, nullptr, &settings), noErr);
    const ReadMovie movie = ReadMovieFile(path);
    ASSERT_TRUE(movie.opened);
    EXPECT_EQ(movie.of(AVMEDIA_TYPE_VIDEO)->tag, "24BG");
    EXPECT_EQ(movie.of(AVMEDIA_TYPE_VIDEO)->packets[1].bytes, video.pictures[1].bytes);
}

// ---------------------------------------------------------------------------
// Video samples

TEST_F(MovieExportComponentTest, EmptySampleRepeatsThePreviousPictureOrBlack)
{
    for (OSType codec : {OSType(0), FourCharCode("apcn")}) {
        VideoSource video;
        FillVideo(video, 4);
        video.pictures[0].bytes.clear();   // nothing before: black
        video.pictures[2].bytes.clear();   // the second picture again
        const std::vector<uint8_t> settings = SettingsFor(codec);
        const std::string path = pathOf("repeat.mov");
        ASSERT_EQ(RunExport(path, &video, nullptr, codec ? &settings : nullptr), noErr);
        int width = 0, height = 0;
        const std::vector<std::vector<uint8_t>> pictures = DecodeVideoToBgr(path, &width, &height);
        ASSERT_EQ(pictures.size(), 4u);
        const std::vector<uint8_t> black(64 * 48 * 3, 0);
        if (codec == 0) {
            EXPECT_EQ(pictures[0], black);
            EXPECT_EQ(pictures[2], video.pictures[1].bytes);
        } else {
            EXPECT_GE(Psnr(pictures[0], black), 40.0);
            EXPECT_EQ(pictures[2], pictures[1]);
            EXPECT_GE(Psnr(pictures[2], video.pictures[1].bytes), 40.0);
        }
        const ReadMovie movie = ReadMovieFile(path);
        const ReadStream* stream = movie.of(AVMEDIA_TYPE_VIDEO);
        int64_t time = 0;
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_TRUE(SameTimeline(stream->packets[i].pts, stream->timeBase, time, 3000)) << "sample " << i;
            time += video.pictures[i].duration;
        }
    }
}

TEST_F(MovieExportComponentTest, SampleOfAnotherSizeEndsTheRunWithParamErr)
{
    for (long delta : {-1L, 1L, -64L * 48 * 3 + 1}) {
        VideoSource video;
        FillVideo(video, 3);
        // Exactly as large as it claims, so that a read past it shows.
        video.pictures[1].bytes.resize(size_t(64 * 48 * 3 + delta), 7);
        video.pictures[1].bytes.shrink_to_fit();
        LogCapture log;
        EXPECT_EQ(RunExport(pathOf("size.mov"), &video, nullptr), paramErr) << delta;
        EXPECT_EQ(video.handed, 2u);
        EXPECT_TRUE(log.contains("a video sample of")) << delta;
    }
}

TEST_F(MovieExportComponentTest, MatrixOfTheDescriptionConvertsToYuv)
{
    struct Case {
        uint16_t matrix;
        int luma8;   // studio-range Y of pure red
    };
    for (const Case& c : {Case{1, 63}, Case{6, 81}}) {
        VideoSource video;
        video.description = NewImageDescription(64, 48, true, c.matrix);
        video.answer = VideoAnswers(64, 48);
        Picture red;
        red.bytes.assign(64 * 48 * 3, 0);
        for (size_t i = 2; i < red.bytes.size(); i += 3) red.bytes[i] = 255;
        video.pictures = {red};
        const std::vector<uint8_t> settings = SettingsFor(FourCharCode("apch"));
        const std::string path = pathOf("red.mov");
        ASSERT_EQ(RunExport(path, &video, nullptr, &settings), noErr);
        // Decode to the codec's own planes.
        AVFormatContext* format = nullptr;
        ASSERT_EQ(avformat_open_input(&format, path.c_str(), nullptr, nullptr), 0);
        avformat_find_stream_info(format, nullptr);
        const AVCodec* decoder = avcodec_find_decoder(format->streams[0]->codecpar->codec_id);
        AVCodecContext* context = avcodec_alloc_context3(decoder);
        avcodec_parameters_to_context(context, format->streams[0]->codecpar);
        avcodec_open2(context, decoder, nullptr);
        AVPacket* packet = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        ASSERT_GE(av_read_frame(format, packet), 0);
        ASSERT_GE(avcodec_send_packet(context, packet), 0);
        ASSERT_GE(avcodec_receive_frame(context, frame), 0);
        const uint16_t y = reinterpret_cast<const uint16_t*>(frame->data[0] + 20 * frame->linesize[0])[30];
        EXPECT_NEAR(y / 4.0, c.luma8, 1.0) << "matrix " << c.matrix;
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&context);
        avformat_close_input(&format);
    }
}

TEST_F(MovieExportComponentTest, TimesPastTheThirtyTwoBitFieldKeepCounting)
{
    std::vector<PullCall> calls;
    VideoSource video;
    FillVideo(video, 3);
    video.calls = &calls;
    video.pictures[0].time = 2147483000;
    for (Picture& picture : video.pictures) picture.duration = 400;
    const std::string path = pathOf("late.mov");
    ASSERT_EQ(RunExport(path, &video, nullptr), noErr);
    const ReadMovie movie = ReadMovieFile(path);
    ASSERT_TRUE(movie.opened);
    const ReadStream& stream = *movie.of(AVMEDIA_TYPE_VIDEO);
    ASSERT_EQ(stream.packets.size(), 3u);
    const int64_t start = stream.packets[0].pts;
    EXPECT_EQ(stream.packets[1].pts - start, 400);
    EXPECT_EQ(stream.packets[2].pts - start, 800);
    EXPECT_EQ(calls[2].requested, TimeValue(int64_t(2147483000) + 800 - (int64_t(1) << 32)));
}

// ---------------------------------------------------------------------------
// Settings

TEST_F(MovieExportComponentTest, AppleIntermediateCodecIsRefusedWithOneLineNamingIt)
{
    ComponentInstance instance = OpenExporter();
    ASSERT_NE(instance, nullptr);
    LogCapture log;
    EXPECT_EQ(ApplySettings(instance, SettingsFor(FourCharCode("icod"))), noCodecErr);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_NE(log.lines[0].find("'icod'"), std::string::npos);
    EXPECT_NE(log.lines[0].find("Apple Intermediate Codec"), std::string::npos);
    EXPECT_EQ(ApplySettings(instance, SettingsFor(FourCharCode("avc1"))), noCodecErr);
    EXPECT_TRUE(log.contains("'avc1'"));
    CloseComponent(instance);
}

TEST_F(MovieExportComponentTest, RejectedSettingsLeaveThePreviousOnes)
{
    ComponentInstance instance = OpenExporter();
    ASSERT_EQ(ApplySettings(instance, SettingsFor(FourCharCode("apcs"))), noErr);
    EXPECT_EQ(ApplySettings(instance, SettingsFor(FourCharCode("icod"))), noCodecErr);
    std::vector<uint8_t> truncated = SettingsFor(FourCharCode("apco"));
    truncated.resize(truncated.size() - 3);
    EXPECT_EQ(ApplySettings(instance, truncated), invalidAtomContainerErr);
    EXPECT_EQ(ApplySettings(instance, SettingsFor(FourCharCode("AVdn"), 1280, 1080)), paramErr);

    VideoSource video;
    FillVideo(video, 1);
    int32_t trackID = 0;
    ASSERT_EQ(MovieExportAddDataSource(instance, VideoMediaType, 3000, &trackID, VideoProperty, VideoData,
                                       &video),
              noErr);
    EXPECT_EQ(trackID, 1);
    const std::string path = pathOf("kept.mov");
    Handle dataRef = nullptr;
    OSType dataRefType = 0;
    ASSERT_EQ(QTNewDataReferenceFromCFURL(platform::FileURLWithPath(path), 0, &dataRef, &dataRefType), noErr);
    EXPECT_EQ(MovieExportFromProceduresToDataRef(instance, dataRef, dataRefType), noErr);
    DisposeHandle(dataRef);
    CloseComponent(instance);
    EXPECT_EQ(ReadMovieFile(path).of(AVMEDIA_TYPE_VIDEO)->tag, "apcs");
}

TEST_F(MovieExportComponentTest, MalformedContainersAreRejected)
{
    const std::vector<uint8_t> good = SettingsFor(FourCharCode("apch"));
    auto with = [&](size_t offset, std::vector<uint8_t> bytes) {
        std::vector<uint8_t> out = good;
        std::copy(bytes.begin(), bytes.end(), out.begin() + long(offset));
        return out;
    };
    platform::QTAtom root;
    root.type = platform::kSettingsRootAtom;
    root.addChild(platform::kVideoSettingsAtom).addChild(platform::kSpatialSettingsAtom).data.assign(13, 0);
    const std::vector<uint8_t> shortSpatial = platform::WriteAtomContainer(root);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        OSErr status;
    };
    const std::vector<Case> cases = {
        {"empty", {}, invalidAtomContainerErr},
        {"header only", std::vector<uint8_t>(good.begin(), good.begin() + 12), invalidAtomContainerErr},
        {"root size past the end", with(12, {0, 0, 1, 0}), invalidAtomContainerErr},
        {"root of another type", with(16, {'m', 'o', 'o', 'v'}), invalidAtomContainerErr},
        {"sptl too short", shortSpatial, invalidAtomContainerErr},
    };
    ComponentInstance instance = OpenExporter();
    for (const Case& c : cases) {
        EXPECT_EQ(ApplySettings(instance, c.bytes), c.status) << c.name;
    }
    EXPECT_EQ(ApplySettings(instance, good), noErr);
    EXPECT_EQ(MovieExportSetSettingsFromAtomContainer(instance, nullptr), paramErr);
    CloseComponent(instance);
}

// ---------------------------------------------------------------------------
// The Component Manager

TEST(MovieExportComponentManager, FindsTheExporterAsDescriptionsAsk)
{
    struct Case {
        ComponentDescription description;
        bool found;
    };
    const OSType spit = MovieExportType, moov = MovieFileType, appl = kAppleManufacturer;
    const Case cases[] = {
        {{spit, moov, appl, 0x8000, 0x8000}, true},
        {{spit, 0, 0, 0, 0}, true},                  // wildcards
        {{0, 0, 0, 0, 0}, true},
        {{spit, moov, appl, 0x8000, 0}, true},       // flags not looked at
        {{spit, moov, appl, 0x4000, 0x4000}, false}, // a flag it does not have
        {{spit, moov, appl, 0x0000, 0x8000}, false}, // a flag it should not have
        {{spit, FourCharCode("MPG4"), appl, 0, 0}, false},
        {{FourCharCode("eat "), 0, 0, 0, 0}, false},
        {{spit, moov, FourCharCode("zzzz"), 0, 0}, false},
    };
    for (const Case& c : cases) {
        const Component found = FindNextComponent(nullptr, &c.description);
        EXPECT_EQ(found != nullptr, c.found) << platform::TextOfFourChar(c.description.componentSubType).text
                                             << " flags " << c.description.componentFlags << "/"
                                             << c.description.componentFlagsMask;
        if (found) {
            EXPECT_EQ(FindNextComponent(found, &c.description), nullptr);   // the only one
        }
    }
    EXPECT_EQ(FindNextComponent(nullptr, nullptr), nullptr);
}

TEST(MovieExportComponentManager, RefusesWhatIsNotAnOpenInstance)
{
    EXPECT_EQ(OpenComponent(nullptr), nullptr);
    ComponentInstance instance = OpenExporter();
    ASSERT_NE(instance, nullptr);
    int32_t trackID = 0;
    EXPECT_EQ(MovieExportAddDataSource(instance, FourCharCode("text"), 600, &trackID, nullptr, VideoData,
                                       nullptr),
              paramErr);
    EXPECT_EQ(MovieExportAddDataSource(instance, VideoMediaType, 0, &trackID, nullptr, VideoData, nullptr),
              paramErr);
    EXPECT_EQ(MovieExportAddDataSource(instance, VideoMediaType, 3000, &trackID, nullptr, nullptr, nullptr),
              paramErr);
    ASSERT_EQ(MovieExportAddDataSource(instance, SoundMediaType, 44100, &trackID, nullptr, AudioData, nullptr),
              noErr);
    EXPECT_EQ(trackID, 1);
    EXPECT_EQ(MovieExportAddDataSource(instance, SoundMediaType, 44100, &trackID, nullptr, AudioData, nullptr),
              paramErr);   // one track of each kind
    EXPECT_EQ(MovieExportFromProceduresToDataRef(instance, nullptr, URLDataHandlerSubType), paramErr);
    EXPECT_EQ(CloseComponent(instance), noErr);
    EXPECT_EQ(CloseComponent(instance), paramErr);
    EXPECT_EQ(MovieExportAddDataSource(instance, VideoMediaType, 3000, &trackID, nullptr, VideoData, nullptr),
              paramErr);
    EXPECT_EQ(MovieExportFromProceduresToDataRef(instance, nullptr, 0), paramErr);
}

TEST(MovieExportComponentManager, DnxhdBitRateFollowsTheNearestStandardFrameRate)
{
    struct Case {
        int height;
        double frameRate;
        int mbps;
    };
    const Case cases[] = {
        {1080, 24000.0 / 1001, 115}, {1080, 25, 120}, {1080, 30000.0 / 1001, 145}, {1080, 30, 145},
        {1080, 50, 240}, {1080, 60000.0 / 1001, 290}, {1080, 0, 145}, {1080, 15, 115}, {1080, 120, 290},
        {1080, 27.4, 120}, {1080, 27.6, 145},
        {720, 24000.0 / 1001, 60}, {720, 30000.0 / 1001, 75}, {720, 50, 120},
        {720, 60, 145},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::DnxhdBitRateMbps(c.height, c.frameRate), c.mbps) << c.height << "p" << c.frameRate;
    }
}

// ---------------------------------------------------------------------------
// Failures while writing

TEST_F(MovieExportComponentTest, FolderGoneBeforeTheRunEndsItWithAStatusAndALine)
{
    const std::string folder = pathOf("gone");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    ComponentInstance instance = OpenExporter();
    VideoSource video;
    FillVideo(video, 2);
    int32_t trackID = 0;
    MovieExportAddDataSource(instance, VideoMediaType, 3000, &trackID, VideoProperty, VideoData, &video);
    Handle dataRef = nullptr;
    OSType dataRefType = 0;
    ASSERT_EQ(QTNewDataReferenceFromCFURL(platform::FileURLWithPath(folder + "/movie.mov"), 0, &dataRef,
                                          &dataRefType),
              noErr);
    ASSERT_EQ(rmdir(folder.c_str()), 0);
    LogCapture log;
    EXPECT_EQ(MovieExportFromProceduresToDataRef(instance, dataRef, dataRefType), fnfErr);
    EXPECT_TRUE(log.contains("cannot create"));
    EXPECT_EQ(video.handed, 0u);
    DisposeHandle(dataRef);
    CloseComponent(instance);
}

TEST_F(MovieExportComponentTest, FullDiskEndsTheRunWithDiskFull)
{
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full to write to";
    VideoSource video;
    FillVideo(video, 40);
    LogCapture log;
    EXPECT_EQ(RunExport("/dev/full", &video, nullptr), dskFulErr);
    EXPECT_FALSE(log.lines.empty());
    EXPECT_LT(video.handed, video.pictures.size());   // stopped at the failure
}

// The run in a child whose files may not grow past 64 KB: the write fails
// (EFBIG, with SIGXFSZ ignored) and the run must come back with a status.
TEST_F(MovieExportComponentTest, FileSizeLimitEndsTheRunWithAWriteError)
{
    int channel[2];
    ASSERT_EQ(pipe(channel), 0);
    const std::string path = pathOf("limited.mov");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(channel[0]);
        alarm(60);   // a hang shows as a killed child, not as a stuck suite
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit = {64 * 1024, 64 * 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
        OSErr status;
        size_t handed;
        {
            VideoSource video;
            FillVideo(video, 60);   // 9 KB a picture: 540 KB
            status = RunExport(path, &video, nullptr);
            handed = video.handed;
        }
        const int64_t report[2] = {status, int64_t(handed)};
        if (write(channel[1], report, sizeof report) != sizeof report) _exit(2);
        _exit(0);
    }
    close(channel[1]);
    int64_t report[2] = {1, 0};
    const ssize_t got = read(channel[0], report, sizeof report);
    close(channel[0]);
    int childStatus = 0;
    waitpid(child, &childStatus, 0);
    ASSERT_TRUE(WIFEXITED(childStatus)) << "the run did not come back";
    ASSERT_EQ(got, ssize_t(sizeof report));
    EXPECT_EQ(report[0], writErr);
    EXPECT_LT(report[1], 60);
}

// Bytes that end where a page the process may not touch begins: a read
// past them, by us or by a library, faults.
class GuardedBytes {
public:
    explicit GuardedBytes(const std::vector<uint8_t>& bytes)
    {
        const size_t page = size_t(sysconf(_SC_PAGESIZE));
        const size_t rounded = (bytes.size() + page - 1) / page * page;
        length_ = rounded + page;
        base_ = static_cast<uint8_t*>(mmap(nullptr, length_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        mprotect(base_ + rounded, page, PROT_NONE);
        data_ = base_ + rounded - bytes.size();
        std::memcpy(data_, bytes.data(), bytes.size());
    }
    ~GuardedBytes() { munmap(base_, length_); }
    const uint8_t* data() const { return data_; }

private:
    uint8_t* base_;
    uint8_t* data_;
    size_t length_;
};

TEST_F(MovieExportComponentTest, NothingIsReadPastASample)
{
    struct Case {
        const char* name;
        OSType codec;
        int width, height;      // of the pictures
        int askedWidth;         // 0: the pictures' size
        int askedHeight;
    };
    const Case cases[] = {
        {"uncompressed", 0, 64, 48, 0, 0},
        {"uncompressed of an odd size", 0, 33, 17, 0, 0},
        {"uncompressed scaled", 0, 64, 48, 40, 30},
        {"ProRes", FourCharCode("apch"), 64, 48, 0, 0},
        {"ProRes of a few rows", FourCharCode("apcn"), 8, 6, 0, 0},
        {"ProRes of an odd size", FourCharCode("apch"), 33, 17, 0, 0},
        {"ProRes 4444 scaled", FourCharCode("ap4h"), 50, 40, 64, 48},
        {"DNxHD scaled", FourCharCode("AVdn"), 64, 48, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VideoSource video;
        video.width = c.width;
        video.height = c.height;
        FillVideo(video, 2);
        if (c.askedWidth) video.answer = VideoAnswers(c.askedWidth, c.askedHeight);
        GuardedBytes first(video.pictures[0].bytes), second(video.pictures[1].bytes);
        video.pictures[0].external = first.data();
        video.pictures[1].external = second.data();
        const std::vector<uint8_t> settings = SettingsFor(c.codec, c.codec == FourCharCode("AVdn") ? 1280 : 0,
                                                          c.codec == FourCharCode("AVdn") ? 720 : 0);
        const std::string path = pathOf("guarded.mov");
        ASSERT_EQ(RunExport(path, &video, nullptr, c.codec ? &settings : nullptr), noErr);
        int width = 0, height = 0;
        const std::vector<std::vector<uint8_t>> pictures = DecodeVideoToBgr(path, &width, &height);
        ASSERT_EQ(pictures.size(), 2u);
        if (c.codec == 0 && c.askedWidth == 0) {
            EXPECT_EQ(pictures[1], video.pictures[1].bytes);
        }
        if (c.codec == FourCharCode("apch")) {
            // FFmpeg's ProRes encoder drops the last chroma sample of an odd
            // width, and the decoder's interpolation spreads it over the last
            // few pixels: those are left out of the comparison.
            const int compared = c.width % 2 ? c.width - 4 : c.width;
            EXPECT_GE(Psnr(Columns(pictures[1], c.width, compared), Columns(video.pictures[1].bytes, c.width, compared)),
                      40.0);
        }
    }
}

TEST_F(MovieExportComponentTest, TracksThatEndAtOnceStillMakeAMovie)
{
    // No sample at all: the answered properties give each track its format,
    // and the movie is complete, without tracks (tracks without samples are
    // left out).
    VideoSource video;
    video.answer = VideoAnswers(64, 48);
    AudioSource audio;
    audio.rate = 44100;
    audio.answer = AudioAnswers(2, 44100);
    const std::string path = pathOf("empty.mov");
    ASSERT_EQ(RunExport(path, &video, &audio), noErr);
    EXPECT_EQ(video.callsAfterEnd, 1);
    const ReadMovie movie = ReadMovieFile(path);
    EXPECT_TRUE(movie.opened);
    EXPECT_TRUE(movie.streams.empty());

    // Nothing at all to go by: refused with a line.
    VideoSource silent;
    silent.answer = DeclineAll;
    LogCapture log;
    EXPECT_EQ(RunExport(pathOf("nothing.mov"), &silent, nullptr), paramErr);
    EXPECT_TRUE(log.contains("no track"));
}

TEST_F(MovieExportComponentTest, ExportsOnTwoThreadsAtOnceKeepToThemselves)
{
    struct Export {
        VideoSource video;
        AudioSource audio;
        std::vector<uint8_t> settings;
        OSErr status = 1;
    };
    Export exports[2];
    const OSType codecs[2] = {FourCharCode("apcs"), FourCharCode("24BG")};
    for (int i = 0; i < 2; ++i) {
        FillVideo(exports[i].video, 8 + 4 * i);
        exports[i].audio.channels = 1 + i;
        FillAudio(exports[i].audio, {1600, 1600, 1600});
        exports[i].settings = SettingsFor(codecs[i]);
    }
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i)
        threads.emplace_back([&, i] {
            exports[i].status = RunExport(pathOf("parallel" + std::to_string(i) + ".mov"), &exports[i].video,
                                          &exports[i].audio, &exports[i].settings);
        });
    for (std::thread& thread : threads) thread.join();
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(exports[i].status, noErr);
        const ReadMovie movie = ReadMovieFile(pathOf("parallel" + std::to_string(i) + ".mov"));
        ASSERT_TRUE(movie.opened);
        EXPECT_EQ(movie.of(AVMEDIA_TYPE_VIDEO)->tag, i == 0 ? "apcs" : "24BG");
        EXPECT_EQ(movie.of(AVMEDIA_TYPE_VIDEO)->packets.size(), size_t(8 + 4 * i));
        EXPECT_EQ(movie.of(AVMEDIA_TYPE_AUDIO)->channels, 1 + i);
    }
}
}  // namespace
