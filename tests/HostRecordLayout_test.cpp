// The same layout checks on this build (static_asserts; the test only
// marks that the file compiled into the suite).
#include "layout/HostRecordLayout.h"

#include <gtest/gtest.h>

TEST(HostRecordLayout, FormatSlotsFollowTheTextOnThisBuild)
{
    EXPECT_EQ(offsetof(FormatDescriptor, audioEncoders), 812u);
    EXPECT_EQ(offsetof(MEDIA_FRAME, kind), 0u);
}
