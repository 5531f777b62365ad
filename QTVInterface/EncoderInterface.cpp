#include "QTVInterface/EncoderInterface.h"

extern "C" {

const EncoderDescriptor EncoderArray[10] = {
    {PluginTag("qtv0"), L"Apple ProRes 422", L"Encode Video Using QuickTime", kEncoderMediaVideo, {}},
    {PluginTag("qtv1"), L"Apple ProRes 422 (HQ)", L"Encode Video Using QuickTime", kEncoderMediaVideo, {}},
    {PluginTag("qtv2"), L"Apple ProRes 422 (LT)", L"Encode Video Using QuickTime", kEncoderMediaVideo, {}},
    {PluginTag("qtv3"), L"Apple ProRes 422 (Proxy)", L"Encode Video Using QuickTime", kEncoderMediaVideo, {}},
    {PluginTag("qtv4"), L"Apple ProRes 4444", L"Encode Video Using QuickTime", kEncoderMediaVideo, {}},
    {PluginTag("qtv5"), L"Apple Intermediate Codec", L"Encode Video Using QuickTime", kEncoderMediaVideo, {}},
    {PluginTag("qtv6"), L"Avid DNxHD", L"Encode Video Using QuickTime 720P", kEncoderMediaVideo, {}},
    {PluginTag("qtv7"), L"Avid DNxHD", L"Encode Video Using QuickTime 1080P", kEncoderMediaVideo, {}},
    {PluginTag("qta0"), L"Linear PCM", L"Encode Audio Using Linear PCM", kEncoderMediaAudio, {}},
    {},
};

const EncoderDescriptor* GetEncoders()
{
    return EncoderArray;
}

}  // extern "C"
