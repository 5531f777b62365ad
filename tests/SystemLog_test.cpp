// The system log's formatting: printf conversions plus %@ for a text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/System/SystemLog.h"

namespace {

TEST(SystemLog, FormatsConversionsAndTexts)
{
    struct Case {
        std::string got;
        std::string expected;
    };
    const Case cases[] = {
        {platform::FormatLogLine("fourcc:%lu", 813069425ul), "fourcc:813069425"},
        {platform::FormatLogLine("profile name:%@", "Apple ProRes 422.profile"), "profile name:Apple ProRes 422.profile"},
        {platform::FormatLogLine("profile name:%@", static_cast<const char*>(nullptr)), "profile name:(null)"},
        {platform::FormatLogLine("Track ID:%ld", -1l), "Track ID:-1"},
        {platform::FormatLogLine("w:%f h:%f", 1920.0, 1080.5), "w:1920.000000 h:1080.500000"},
        {platform::FormatLogLine("%d%% %5.2f|%-3d|%x", 50, 3.14159, 7, 255), "50%  3.14|7  |ff"},
        {platform::FormatLogLine("%s and %@", "text", "more"), "text and more"},
        {platform::FormatLogLine("big:%lld", 9999999999ll), "big:9999999999"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(SystemLog, LinesReachTheInstalledSinkOneLinePerCall)
{
    std::vector<std::string> lines;
    platform::LogSink previous = platform::SetLogSink([&](const std::string& line) { lines.push_back(line); });
    platform::SystemLog("add audio source succeed!");
    platform::SystemLog("create file at path:%@ err:%d", "/tmp/x.mp4", -43);
    platform::SetLogSink(previous);
    platform::SystemLog("after the sink was removed");
    EXPECT_EQ(lines, (std::vector<std::string>{"add audio source succeed!", "create file at path:/tmp/x.mp4 err:-43"}));
}

}  // namespace
