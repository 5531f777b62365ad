// The encode settings dictionary's typed readings.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/System/Dictionary.h"

namespace {

// Fills one dictionary, then reads it back through matching and mismatching accessors: an int also
// reads as a bool or a double and a bool as an int, while text asked for as a buffer, or an int as
// text, gives null.
TEST(Dictionary, TypedReadingsOfEachKindAndOfMissingKeys)
{
    platform::Dictionary d;
    d.setInt("videoWidth", 1920);
    d.setBool("supportVideoEncode", true);
    d.setFloat("videoFrameRate", static_cast<float>(29.97));
    d.setFloat("rate25", 25.0f);
    d.setBuffer("componentProfile", std::make_shared<const std::vector<uint8_t>>(3, 7));
    d.setText("outputFilePath", std::make_shared<const std::string>("/tmp/a.mp4"));
    d.setBuffer("nullBuffer", nullptr);
    d.setText("nullText", nullptr);

    EXPECT_EQ(d.intValue("videoWidth"), 1920);
    EXPECT_EQ(d.intValue("supportVideoEncode"), 1);
    EXPECT_TRUE(d.boolValue("supportVideoEncode"));
    EXPECT_TRUE(d.boolValue("videoWidth"));
    // The value went through float, so the reading is the float nearest 29.97 widened to double,
    // and exact comparison holds; 25.0 below is exact in both types.
    EXPECT_EQ(d.doubleValue("videoFrameRate"), 29.969999313354492);
    EXPECT_EQ(d.doubleValue("rate25"), 25.0);
    EXPECT_EQ(d.doubleValue("videoWidth"), 1920.0);
    ASSERT_NE(d.bufferValue("componentProfile"), nullptr);
    EXPECT_EQ(d.bufferValue("componentProfile")->size(), 3u);
    ASSERT_NE(d.textValue("outputFilePath"), nullptr);
    EXPECT_EQ(*d.textValue("outputFilePath"), "/tmp/a.mp4");

    // Missing keys, null values, and readings of the wrong kind.
    EXPECT_FALSE(d.hasKey("nullBuffer"));
    EXPECT_FALSE(d.hasKey("nullText"));
    EXPECT_EQ(d.intValue("soundSampleRate"), 0);
    EXPECT_FALSE(d.boolValue("supportAudioEncode"));
    EXPECT_EQ(d.doubleValue("missing"), 0.0);
    EXPECT_EQ(d.bufferValue("missing"), nullptr);
    EXPECT_EQ(d.textValue("missing"), nullptr);
    EXPECT_EQ(d.bufferValue("outputFilePath"), nullptr);
    EXPECT_EQ(d.textValue("videoWidth"), nullptr);
    // Eight set calls ran, but the two with null values left no key behind, so six remain.
    EXPECT_EQ(d.count(), 6u);
}

}  // namespace
