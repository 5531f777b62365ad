// The encoder catalogue the host reads: eight video encoders, each choosing
// a codec settings profile, and one audio encoder.
#ifndef RAVOZEVE_QTVINTERFACE_ENCODERINTERFACE_H
#define RAVOZEVE_QTVINTERFACE_ENCODERINTERFACE_H

#include "CodecHeaders/InterfaceBase/Export.h"
#include "CodecHeaders/InterfaceBase/PluginCatalog.h"

extern "C" {
RAVOZEVE_EXPORT extern const EncoderDescriptor EncoderArray[10];
RAVOZEVE_EXPORT const EncoderDescriptor* GetEncoders();
}

#endif
