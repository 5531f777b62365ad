// The plug-in as a host binds to it: the sixteen conversion routines are
// found under their C++ names (exactly the Parts' parameter types) in the
// built libravozeve.so, and the one on the write path converts an image as
// the reference does.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <vector>

#include "ImageConvertReference.h"

namespace {

const char* const kConversionSymbols[] = {
    "_Z14Yuv420_2_rgb24P19tagBITMAPINFOHEADERPhS1_S1_S1_iii",
    "_Z14Yuv420_2_rgb32P19tagBITMAPINFOHEADERPhS1_S1_S1_iii",
    "_Z13Yuv420_2_ArgbP19tagBITMAPINFOHEADERPhS1_S1_S1_iii",
    "_Z20Yuv420_2_rgb24SimpleP19tagBITMAPINFOHEADERPhS1_S1_S1_iii",
    "_Z14Rgb24_2_yuv420PhS_S_iiiP19tagBITMAPINFOHEADERS_",
    "_Z14Rgb32_2_yuv420PhS_S_iiiP19tagBITMAPINFOHEADERS_",
    "_Z13Argb_2_yuv420PhS_S_iiiP19tagBITMAPINFOHEADERS_",
    "_Z13Rgb8_2_YUV420PhS_S_iiiP13tagBITMAPINFOS_",
    "_Z20Rgb24_2_yuv420SimplePhS_S_iiiP19tagBITMAPINFOHEADERS_",
    "_Z15Rgb32_2_yuv420APhS_S_S_iiiP19tagBITMAPINFOHEADERS_",
    "_Z12Rgb24_2_YUY2PhiiiiiiS_iiii",
    "_Z12YUY2_2_Rgb24PhiiiiiiS_iiii",
    "_Z13YUY2_Blt_fastPhiiiiiiS_iiii",
    "_Z13YV12_Blt_fastPhS_S_iiiiiiiS_S_S_iiiii",
    "_Z13YUY2_2_Yuv420PhS_S_iiiiiiiS_iiii",
    "_Z13Yuv420_2_YUY2PhiiiiiiS_S_S_iiiii",
};

class ImageConvertExports : public ::testing::Test {
protected:
    void SetUp() override
    {
        plugin_ = dlopen(RAVOZEVE_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(plugin_, nullptr) << dlerror();
    }
    void TearDown() override
    {
        if (plugin_) dlclose(plugin_);
    }
    void* plugin_ = nullptr;
};

TEST_F(ImageConvertExports, TheSixteenRoutinesAreExportedUnderTheirCppNames)
{
    for (const char* symbol : kConversionSymbols) EXPECT_NE(dlsym(plugin_, symbol), nullptr) << symbol;
}

TEST_F(ImageConvertExports, Yuv420ToRgb24ThroughThePluginMatchesTheReference)
{
    using Yuv420ToRgb = void (*)(tagBITMAPINFOHEADER*, unsigned char*, unsigned char*, unsigned char*,
                                 unsigned char*, int, int, int);
    auto convert = reinterpret_cast<Yuv420ToRgb>(dlsym(plugin_, kConversionSymbols[0]));
    ASSERT_NE(convert, nullptr);

    const int w = 7, h = 5, pitchY = 9, pitchU = 6, pitchV = 5, stride = ((w * 24 + 31) / 32) * 4;
    std::vector<unsigned char> y(pitchY * h), u(pitchU * 3), v(pitchV * 3);
    for (size_t i = 0; i < y.size(); ++i) y[i] = static_cast<unsigned char>(i * 37 + 11);
    for (size_t i = 0; i < u.size(); ++i) u[i] = static_cast<unsigned char>(i * 53 + 90);
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<unsigned char>(i * 29 + 200);
    tagBITMAPINFOHEADER header{};
    header.biSize = 40, header.biWidth = w, header.biHeight = h, header.biBitCount = 24;

    std::vector<unsigned char> viaPlugin(stride * h, 0xA5), viaReference(stride * h, 0xA5);
    convert(&header, viaPlugin.data(), y.data(), u.data(), v.data(), pitchY, pitchU, pitchV);
    imageconvert::reference::Yuv420_2_rgb24(&header, viaReference.data(), y.data(), u.data(), v.data(),
                                            pitchY, pitchU, pitchV);
    EXPECT_EQ(viaPlugin, viaReference);
    EXPECT_NE(viaPlugin, std::vector<unsigned char>(stride * h, 0xA5));
}

}  // namespace
