// The fixed records the host hands to the plug-in: the encode parameters of
// one output file and the media frames of each write.
#ifndef RAVOZEVE_HOST_RECORDS_H
#define RAVOZEVE_HOST_RECORDS_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "PluginCatalog.h"
#include "host/MediaSource.h"

namespace host {

// Zero-filled parameters with the encoder tag, the video shape of `info`
// (or the video-off word) and its audio shape (or the audio-off word).
std::unique_ptr<EncodeParam> MakeEncodeParam(uint32_t encoderTag, const SourceInfo& info);

// A video record of layout 1 pointing at the picture: planar YUV 4:2:0, or
// the pixel-format code of the declared `form`.
MEDIA_FRAME MakeVideoFrame(const VideoPicture& picture, const MediaForm& form = SourceInfo().form);

// An audio record of `samples` as `bits`-bit little-endian PCM (16 or 24),
// packed into `packed`, which it points at.
MEDIA_FRAME MakeAudioFrame(const std::vector<AudioSample>& samples, int channels, int bits,
                           std::vector<uint8_t>& packed);

// A UTF-8 path as the plug-in's zero-terminated UTF-32 text. False when
// the bytes are not UTF-8.
bool WidenPath(const std::string& path, std::wstring& wide);

}  // namespace host

#endif
