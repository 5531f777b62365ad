// The data callbacks: the component pulls one video frame or one audio
// block a call from the exporter's frame manager, which waits while a queue
// is empty, and learns there when a track has ended.
#ifndef RAVOZEVE_DATAPROVIDER_H
#define RAVOZEVE_DATAPROVIDER_H

#include "platform/MovieExport/MovieExport.h"

OSErr VideoTrackDataProc(void* refCon, MovieExportGetDataParams* params);
OSErr AudioTrackDataProc(void* refCon, MovieExportGetDataParams* params);

#endif
