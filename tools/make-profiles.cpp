// make-profiles FOLDER: writes the codec settings profiles that the host
// bundle ships, one settings container of the movie export component per
// video encoder, into FOLDER.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/MovieExport/MovieExportSettings.h"

namespace {

struct Profile {
    const char* fileName;
    OSType codecType;
    int frameWidth;     // the DNxHD frame; 0 for the other codecs
    int frameHeight;
};

const Profile kProfiles[] = {
    {"Apple ProRes 422.profile", FourCharCode("apcn"), 0, 0},
    {"Apple ProRes 422 (HQ).profile", FourCharCode("apch"), 0, 0},
    {"Apple ProRes 422 (LT).profile", FourCharCode("apcs"), 0, 0},
    {"Apple ProRes 422 (Proxy).profile", FourCharCode("apco"), 0, 0},
    {"Apple ProRes 4444.profile", FourCharCode("ap4h"), 0, 0},
    {"Apple Intermediate Codec.profile", FourCharCode("icod"), 0, 0},
    {"Avid DNxHD 720P.profile", FourCharCode("AVdn"), 1280, 720},
    {"Avid DNxHD 1080P.profile", FourCharCode("AVdn"), 1920, 1080},
};

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
}

std::vector<uint8_t> ContainerOf(const Profile& profile)
{
    platform::MovieExportSettings settings;
    settings.codecType = profile.codecType;
    settings.depth = 24;
    settings.spatialQuality = platform::codecHighQuality;
    settings.frameWidth = profile.frameWidth;
    settings.frameHeight = profile.frameHeight;
    return platform::WriteMovieExportSettings(settings);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make-profiles FOLDER\n");
        return 2;
    }
    for (const Profile& profile : kProfiles) {
        const std::string path = std::string(argv[1]) + "/" + profile.fileName;
        if (!WriteFile(path, ContainerOf(profile))) {
            std::fprintf(stderr, "make-profiles: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
