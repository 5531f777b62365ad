// The system log: one formatted line per call. printf conversions, plus %@
// for a text (a const char*, "(null)" when missing). Lines go to standard
// error after a short prefix; tests swap the sink to read them.
#ifndef RAVOZEVE_PLATFORM_SYSTEMLOG_H
#define RAVOZEVE_PLATFORM_SYSTEMLOG_H

#include <cstdarg>
#include <functional>
#include <string>

namespace platform {

void SystemLog(const char* format, ...);
void SystemLogV(const char* format, va_list args);

// Formats like SystemLog, without logging.
std::string FormatLogLine(const char* format, ...);
std::string FormatLogLineV(const char* format, va_list args);

using LogSink = std::function<void(const std::string& line)>;
// Installs a sink (an empty one restores standard error); returns the previous.
LogSink SetLogSink(LogSink sink);

}  // namespace platform

#endif
