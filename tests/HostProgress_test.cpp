// The host's texts: the progress line, the summary, and the quiet mode.
#ifdef RAVOZEVE_HAVE_HOST

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/Progress.h"
#include "tests/HostTestSupport.h"

namespace {

using namespace host;

// Compares the texts built from filled records with exact strings, then runs the reporter itself
// against a scratch file. That file has to be closed before it is read back, so that buffered
// output is in it.
TEST(HostProgress, FormatsTheProgressLine)
{
    struct Case {
        ProgressState state;
        std::string line;
    };
    // 120 frames in 2 s make 60 fps, so the 180 left need 3 s. A zero total drops the percentage
    // and the time left, zero elapsed time drops the rate and the time left, and 900 of 600 is
    // held at 100%.
    const std::vector<Case> cases = {
        {{120, 300, 4.0, 10.0, 2.0}, "frame 120/300   40%  60.0 fps  0:03 left"},
        {{0, 300, 0.0, 10.0, 0.0}, "frame 0/300    0%"},
        {{50, 0, 0, 0, 2.0}, "frame 50  25.0 fps"},
        {{0, 0, 30.0, 120.0, 3.0}, "audio 0:30/2:00   25%  0:09 left"},
        {{900, 600, 0, 0, 10.0}, "frame 900/600  100%  90.0 fps  0:00 left"},
    };
    for (const Case& c : cases) EXPECT_EQ(FormatProgressLine(c.state), c.line);
}

TEST(HostProgress, FormatsTheSummary)
{
    Summary summary;
    summary.output = "pattern.mp4";
    summary.frames = 150;
    summary.audioSeconds = 5.0;
    summary.outputBytes = 85300000;
    summary.wallSeconds = 2.414;
    EXPECT_EQ(FormatSummary(summary), "pattern.mp4: 150 frames, 5.00 s of audio, 85.3 MB, 2.41 s");
    summary.outputBytes = 1500;
    EXPECT_EQ(FormatSummary(summary), "pattern.mp4: 150 frames, 5.00 s of audio, 1.5 kB, 2.41 s");
    // Negative values stand for a missing sound track and an unknown size.
    summary.audioSeconds = -1;
    summary.outputBytes = -1;
    EXPECT_EQ(FormatSummary(summary), "pattern.mp4: 150 frames, no audio, size unknown, 2.41 s");
}

TEST(HostProgress, StaysQuietWhenDisabled)
{
    ScratchFolder folder;
    const std::string path = folder.file("progress.txt");
    FILE* out = std::fopen(path.c_str(), "w");
    ASSERT_NE(out, nullptr);
    Progress quiet(out, false, 10, 1);
    quiet.update(5, 0.5);
    quiet.finish();
    Progress shown(out, true, 10, 1);
    shown.update(5, 0.5);
    std::fclose(out);
    // Both reporters write to one file: the second's line at offset 0 shows that the first wrote
    // nothing, not even in finish().
    EXPECT_EQ(hosttest::ReadFile(path).rfind("\rframe 5/10   50%", 0), 0u) << hosttest::ReadFile(path);
}

}  // namespace

#endif
