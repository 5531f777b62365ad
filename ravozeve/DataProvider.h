// The data callbacks: the component pulls one video frame or one audio
// block a call from the exporter's queues, waiting while a queue is empty,
// and learns there when a track has ended.
#ifndef RAVOZEVE_DATAPROVIDER_H
#define RAVOZEVE_DATAPROVIDER_H

#include "platform/MovieExport/MovieExport.h"

// The video track waits this long for a frame before ending itself.
constexpr int64_t kVideoWaitLimitMicroseconds = 9999999;
constexpr int64_t kVideoPollMicroseconds = 100000;
constexpr int64_t kAudioPollMicroseconds = 1000;

OSErr VideoTrackDataProc(void* refCon, MovieExportGetDataParams* params);
OSErr AudioTrackDataProc(void* refCon, MovieExportGetDataParams* params);

#endif
