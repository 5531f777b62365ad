#include "host/Records.h"

#include <cstring>

#include "host/PictureForm.h"

namespace host {

std::unique_ptr<EncodeParam> MakeEncodeParam(uint32_t encoderTag, const SourceInfo& info)
{
    auto param = std::make_unique<EncodeParam>();
    std::memset(param.get(), 0, sizeof(EncodeParam));
    param->videoEncoder = encoderTag;
    param->videoOff = info.hasVideo ? 0 : 1;
    param->audioOff = info.hasAudio ? 0 : 1;
    if (info.hasVideo) {
        param->videoWidth = info.width;
        param->videoHeight = info.height;
        param->videoFrameRate = info.frameRate;
    }
    if (info.hasAudio) {
        param->audioSampleRate = info.sampleRate;
        param->audioChannels = info.channels;
    }
    return param;
}

MEDIA_FRAME MakeVideoFrame(const VideoPicture& picture, const MediaForm& form)
{
    // The plug-in only reads the planes; the record's pointers are not const.
    MEDIA_FRAME frame = PlanarVideoFrame(
        const_cast<unsigned char*>(picture.planes[0]), const_cast<unsigned char*>(picture.planes[1]),
        const_cast<unsigned char*>(picture.planes[2]), picture.width, picture.height, picture.pitches[0],
        picture.pitches[1], picture.pitches[2], picture.keyFrame ? kVideoFrameKeyFrame : 0);
    frame.video.planes.pixelFormat = PixelFormatCode(form);
    return frame;
}

MEDIA_FRAME MakeAudioFrame(const std::vector<AudioSample>& samples, int channels, int bits,
                           std::vector<uint8_t>& packed)
{
    const size_t bytes = bits == 24 ? 3 : 2;
    packed.resize(samples.size() * bytes);
    for (size_t i = 0; i < samples.size(); ++i) {
        const auto value = uint32_t(samples[i]);
        for (size_t k = 0; k < bytes; ++k) packed[i * bytes + k] = uint8_t(value >> (8 * k));
    }
    return AudioSamplesFrame(packed.data(), int(packed.size()), channels, int(bytes * 8));
}

bool WidenPath(const std::string& path, std::wstring& wide)
{
    wide.clear();
    for (size_t i = 0; i < path.size();) {
        const auto lead = static_cast<unsigned char>(path[i]);
        const size_t length = lead < 0x80           ? 1
                              : (lead >> 5) == 0x6  ? 2
                              : (lead >> 4) == 0xE  ? 3
                              : (lead >> 3) == 0x1E ? 4
                                                    : 0;
        if (length == 0 || i + length > path.size()) return false;
        uint32_t codePoint = length == 1 ? lead : lead & (0x7F >> length);
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(path[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            codePoint = (codePoint << 6) | (next & 0x3F);
        }
        static const uint32_t kSmallest[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (codePoint < kSmallest[length] || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint < 0xE000))
            return false;
        wide += static_cast<wchar_t>(codePoint);
        i += length;
    }
    return true;
}

}  // namespace host
