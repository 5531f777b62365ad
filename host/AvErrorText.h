// FFmpeg's words for one of its error codes, for the host's messages.
#ifndef RAVOZEVE_HOST_AVERRORTEXT_H
#define RAVOZEVE_HOST_AVERRORTEXT_H

#include <string>

extern "C" {
#include <libavutil/error.h>
}

namespace host {

inline std::string AvErrorText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

}  // namespace host

#endif
