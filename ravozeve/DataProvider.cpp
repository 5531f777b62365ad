#include "ravozeve/DataProvider.h"

#include <cmath>
#include <cstdlib>

#include "ravozeve/FrameManager.h"
#include "platform/System/Memory.h"
#include "ravozeve/MovieExporter.h"
#include "ravozeve/SourceRecord.h"
#include "platform/System/SystemLog.h"
#include "platform/System/Threads.h"

namespace {

// The duration of a frame without timing: the ideal q = time scale / frame
// rate, with the fraction carried to the next frame.
TimeValue ComputedDuration(ProcsVideoDataRec& record, TimeScale timeScale)
{
    const double q = double(timeScale) / record.frameRate;
    const double w = std::trunc(q);
    const double r = (q - w) + record.dDeviationTime;
    const double c = std::trunc(r);
    record.dDeviationTime = r - c;
    return TimeValue(w + c);
}

void HandOverVideoFrame(ProcsVideoDataRec& record, std::shared_ptr<MEVideoFrame> frame,
                        MovieExportGetDataParams* params)
{
    (*record.imageDesc)->dataSize = frame->dataSize();
    params->dataSize = (*record.imageDesc)->dataSize;
    params->actualTime = frame->startTime() != -1 ? frame->startTime() : params->requestedTime;
    params->dataPtr = reinterpret_cast<Ptr>(frame->data());
    params->desc = reinterpret_cast<SampleDescriptionHandle>(record.imageDesc);
    params->descType = VideoMediaType;
    params->descSeed = 1;
    params->actualSampleCount = 1;
    params->durationPerSample =
        frame->duration() != -1 ? frame->duration() : ComputedDuration(record, params->sourceTimeScale);
    params->sampleFlags = 0;
    record.currentFrame = std::move(frame);
}

// Sample rate of a sound description; 16.16 fixed point holds rates below
// 65536 Hz, so a larger rate, stored as 0, is taken from the run's settings.
uint32_t SampleRateOf(const ProcsAudioDataRec& record)
{
    const uint32_t rate = (*record.soundDesc)->sampleRate >> 16;
    if (rate != 0 || !record.exporter) return rate;
    EncodeSettingsRef settings = record.exporter->encodeSettings();
    return settings ? uint32_t(std::max(0, settings->intValue(settings::kSoundSampleRate))) : 0;
}

// A zero-filled 10 ms block, made while video is backed up and audio is
// late, so that the component can move on to the queued video.
std::shared_ptr<MEAudioFrame> MakeSilenceBlock(const ProcsAudioDataRec& record)
{
    const SoundDescription& desc = **record.soundDesc;
    const int32_t channels = desc.numChannels;
    const int64_t perBlock = std::max<int64_t>(1, SampleRateOf(record) / 100);
    const int64_t bytes = int64_t(channels) * desc.sampleSize * perBlock / 8;
    auto* block = static_cast<int16_t*>(platform::AllocateBlock(size_t(bytes > 0 ? bytes : 0), true));
    if (!block) {
        platform::SystemLog("no memory for malloc mute audio frame:%d", int(bytes));
        return nullptr;
    }
    platform::SystemLog("fill mute audio data");
    return std::make_shared<MEAudioFrame>(block, int32_t(bytes), channels);
}

void HandOverAudioBlock(ProcsAudioDataRec& record, std::shared_ptr<MEAudioFrame> block,
                        MovieExportGetDataParams* params)
{
    params->actualTime = params->requestedTime;
    params->dataPtr = reinterpret_cast<Ptr>(const_cast<int16_t*>(block->data()));
    params->dataSize = block->dataSize();
    params->desc = reinterpret_cast<SampleDescriptionHandle>(record.soundDesc);
    params->descType = SoundMediaType;
    params->descSeed = 1;
    params->actualSampleCount = int32_t(block->sampleCount());
    params->durationPerSample = 1;
    params->sampleFlags = 0;
    record.currentFrame = std::move(block);
}

}  // namespace

OSErr VideoTrackDataProc(void* refCon, MovieExportGetDataParams* params)
{
    auto* record = static_cast<ProcsVideoDataRec*>(refCon);
    if (!record) return eofErr;
    if (!params || !record->exporter || !record->imageDesc) return paramErr;
    MovieExporter& exporter = *record->exporter;
    std::shared_ptr<FrameManager> manager = exporter.frameManager();
    if (!manager) return paramErr;

    std::shared_ptr<MEVideoFrame> frame;
    for (;;) {
        bool ended = false;
        std::shared_ptr<MEFrame> queued = manager->fetchAFrameOrEndTrack(
            kVideoTrackID, [&] { return exporter.isSourceFinished(kVideoTrackID); }, &ended);
        if (ended) {
            platform::SystemLog("Video track is finished!---");
            record->dDeviationTime = 0;
            record->nVideoWaitTime = 0;
            return eofErr;
        }
        if (queued) {
            frame = std::dynamic_pointer_cast<MEVideoFrame>(queued);
            if (frame) break;
            continue;   // only video frames are queued on the video track
        }
        if (record->nVideoWaitTime > kVideoWaitLimitMicroseconds) {
            exporter.setSourceFinished(kVideoTrackID);
        } else {
            // The time really waited: frames queued for other tracks or other
            // runs wake the poll early, and must not wear the limit down.
            record->nVideoWaitTime += platform::SleepMicroseconds(kVideoPollMicroseconds);
        }
    }
    record->nVideoWaitTime = 0;
    HandOverVideoFrame(*record, std::move(frame), params);
    return noErr;
}

OSErr AudioTrackDataProc(void* refCon, MovieExportGetDataParams* params)
{
    auto* record = static_cast<ProcsAudioDataRec*>(refCon);
    if (!record) return eofErr;
    if (!params || !record->exporter || !record->soundDesc) return paramErr;
    MovieExporter& exporter = *record->exporter;
    std::shared_ptr<FrameManager> manager = exporter.frameManager();
    if (!manager) return paramErr;

    auto eitherTrackFinished = [&] {
        return exporter.isSourceFinished(kAudioTrackID) || exporter.isSourceFinished(kVideoTrackID);
    };
    std::shared_ptr<MEAudioFrame> block;
    while (!block) {
        bool ended = false;
        std::shared_ptr<MEFrame> queued = manager->fetchAFrameOrEndTrack(kAudioTrackID, eitherTrackFinished, &ended);
        if (ended) {
            platform::SystemLog("audio track finished!!!!!!  %ld", long(params->trackID));
            return eofErr;
        }
        if (queued) {
            block = std::dynamic_pointer_cast<MEAudioFrame>(queued);
            continue;   // only audio blocks are queued on the audio track
        }
        if (manager->isFullForTrackID(kVideoTrackID)) {
            block = MakeSilenceBlock(*record);
            if (!block) platform::SleepMicroseconds(kAudioPollMicroseconds);
        } else {
            platform::SleepMicroseconds(kAudioPollMicroseconds);
        }
    }
    HandOverAudioBlock(*record, std::move(block), params);
    return noErr;
}
