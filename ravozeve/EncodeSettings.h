// The encode settings of one export run: the string-keyed dictionary built
// at file creation from the host's parameters and read, never changed,
// afterwards from both threads.
#ifndef RAVOZEVE_ENCODESETTINGS_H
#define RAVOZEVE_ENCODESETTINGS_H

#include <memory>

#include "platform/System/Dictionary.h"

using EncodeSettings = platform::Dictionary;
using EncodeSettingsRef = std::shared_ptr<const EncodeSettings>;

namespace settings {

constexpr const char* kComponentSubType = "componentSubType";
constexpr const char* kComponentManufacturer = "componentManufacturer";
constexpr const char* kComponentFlags = "componentFlags";
constexpr const char* kComponentFlagsMask = "componentFlagsMask";
constexpr const char* kComponentProfile = "componentProfile";
constexpr const char* kSupportVideoEncode = "supportVideoEncode";
constexpr const char* kVideoWidth = "videoWidth";
constexpr const char* kVideoHeight = "videoHeight";
constexpr const char* kVideoFrameRate = "videoFrameRate";
constexpr const char* kSupportAudioEncode = "supportAudioEncode";
constexpr const char* kSoundSampleRate = "soundSampleRate";
constexpr const char* kSoundChannelCount = "soundChannelCount";
constexpr const char* kOutputFilePath = "outputFilePath";

}  // namespace settings

#endif
