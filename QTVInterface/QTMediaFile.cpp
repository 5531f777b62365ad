#include "QTMediaFile.h"

// The write path is not built yet: creation fails and writes are refused.

void* QTCreateMediaFile(const wchar_t*, const EncodeParam*)
{
    return nullptr;
}

int QTWriteVideoPacket(void*, const MEDIA_FRAME*)
{
    return -50;
}

int QTWriteAudioPacket(void*, const MEDIA_FRAME*, int*)
{
    return -50;
}

void QTCloseMediaFile(void*, signed char (*)(void*, unsigned int, unsigned int, unsigned int), void*)
{
}
