// The records ravozeve-convert hands to the plug-in, read at the byte
// offsets a host lays them out at, and the paths it widens.
#ifdef RAVOZEVE_HAVE_HOST

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "host/Records.h"

namespace {

using namespace host;

// Checks the binary records built from a source's description, a picture or sound samples, and the
// conversion of UTF-8 paths to wide strings. The parameter record is read by raw byte offset, so a
// field that moves fails here even if its name still compiles. Frames are read by field name;
// their pointers lead into the caller's buffers, which must outlive them.
template <typename T>
T At(const void* record, size_t offset)
{
    T value;
    // Copied rather than cast, because a field may lie unaligned for its type: the frame rate is a
    // double at offset 12.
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
    // The offsets below reach up to the last byte, 12424 + 4 = 12428, so a record of another size
    // ends the test before they are read.
    ASSERT_EQ(sizeof(EncodeParam), 12428u);
    // The tag's characters lie in memory order: 'q' 0x71 is the lowest byte of the little-endian
    // number, '7' 0x37 the highest.
    EXPECT_EQ(At<uint32_t>(param.get(), 0), 0x37767471u);
    EXPECT_EQ(At<int32_t>(param.get(), 4), 642);
    EXPECT_EQ(At<int32_t>(param.get(), 8), 362);
    EXPECT_EQ(At<double>(param.get(), 12), 29.97);
    EXPECT_EQ(At<int32_t>(param.get(), 6232), 44100);
    EXPECT_EQ(At<int32_t>(param.get(), 6236), 6);
    EXPECT_EQ(At<int32_t>(param.get(), 12420), 0);
    EXPECT_EQ(At<int32_t>(param.get(), 12424), 0);
    const auto* bytes = reinterpret_cast<const uint8_t*>(param.get());
    // The two loops cover the gaps between the fields checked above (12 + 8 = 20, 6236 + 4 =
    // 6240), so every byte of the record is accounted for and stray data in a gap fails.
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
    // 1 turns a track off: the video's switch is at 12420, the sound's at 12424. The missing
    // track's shape stays zero.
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
    // Differs from U's pitch so that swapped chroma planes would show.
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
    const std::vector<AudioSample> samples(2048 * 2, 7);
    std::vector<uint8_t> packed;
    const MEDIA_FRAME frame = MakeAudioFrame(samples, 2, 16, packed);
    EXPECT_EQ(frame.kind, 3);
    EXPECT_EQ(frame.audio.channels, 2);
    EXPECT_EQ(frame.audio.bitsPerSample, 16);
    EXPECT_EQ(static_cast<const void*>(frame.audio.samples), static_cast<const void*>(packed.data()));
    // The size is in bytes: 2048 samples for each of 2 channels, 2 bytes each.
    EXPECT_EQ(frame.audio.size, 8192);
}

TEST(HostRecords, AudioFramePacksSamplesAsLittleEndianWordsOfTheirDepth)
{
    const std::vector<AudioSample> samples = {-1, 0x1234, -0x8000, 0x7FFF};
    std::vector<uint8_t> packed;
    MEDIA_FRAME frame = MakeAudioFrame(samples, 2, 16, packed);
    EXPECT_EQ(packed, (std::vector<uint8_t>{0xFF, 0xFF, 0x34, 0x12, 0x00, 0x80, 0xFF, 0x7F}));
    const std::vector<AudioSample> deep = {-1, 0x123456, -0x800000, 0x7FFFFF};
    // The buffer is used again: four samples of 3 bytes must leave exactly 12 bytes, with nothing
    // kept from the 16-bit call.
    frame = MakeAudioFrame(deep, 1, 24, packed);
    EXPECT_EQ(frame.audio.bitsPerSample, 24);
    EXPECT_EQ(frame.audio.size, 12);
    EXPECT_EQ(packed, (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0x56, 0x34, 0x12, 0x00, 0x00, 0x80, 0xFF, 0xFF, 0x7F}));
}

TEST(HostRecords, WidensUtf8PathsAndRefusesOtherBytes)
{
    std::wstring wide;
    ASSERT_TRUE(WidenPath("/tmp/caf\xC3\xA9 \xE2\x82\xAC\xF0\x9F\x98\x80.mp4", wide));
    // One wide character for each code point, so the four-byte sequence becomes a single 0x1F600;
    // this needs a wchar_t wider than 16 bits.
    EXPECT_EQ(wide, std::wstring(L"/tmp/caf") + wchar_t(0xE9) + L" " + wchar_t(0x20AC) + wchar_t(0x1F600) + L".mp4");
    // In turn: a Latin-1 byte with no continuation, a sequence cut short, an overlong '/', the
    // surrogate U+D800, and 0x110000, one past the last code point.
    for (const std::string bad : {"\xE9t\xE9.mp4", "a\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80"})
        EXPECT_FALSE(WidenPath(bad, wide)) << bad;
}

}  // namespace

#endif
