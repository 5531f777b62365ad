// The file-format catalogue the host reads: one format, ".mp4" through the
// movie export component, with its encoder lists and the four file functions.
#ifndef RAVOZEVE_QTVINTERFACE_FILEINTERFACE_H
#define RAVOZEVE_QTVINTERFACE_FILEINTERFACE_H

#include "CodecHeaders/InterfaceBase/Export.h"
#include "CodecHeaders/InterfaceBase/PluginCatalog.h"

extern "C" {
RAVOZEVE_EXPORT extern const EncoderListEntry MQTVideoEncs[9];
RAVOZEVE_EXPORT extern const EncoderListEntry MQTAudioEncs[2];
RAVOZEVE_EXPORT extern const FormatDescriptor FormatArray[2];
RAVOZEVE_EXPORT const FormatDescriptor* GetFileFormats();
}

#endif
