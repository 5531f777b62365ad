// make-profiles FOLDER: writes the codec settings profiles that the host
// bundle ships, one settings container of the movie export component per
// video encoder of the catalogue, into FOLDER.
#include <cstdio>
#include <string>
#include <vector>

#include "QTVInterface/CodecProfiles.h"
#include "platform/MovieExport/MovieExportSettings.h"

namespace {

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
}

std::vector<uint8_t> ContainerOf(const CodecProfile& profile)
{
    platform::MovieExportSettings settings;
    settings.codecType = profile.codecType;
    settings.depth = 24;
    settings.spatialQuality = platform::codecHighQuality;
    settings.frameWidth = profile.frameSize.width;
    settings.frameHeight = profile.frameSize.height;
    return platform::WriteMovieExportSettings(settings);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make-profiles FOLDER\n");
        return 2;
    }
    for (const CodecProfile& profile : kCodecProfiles) {
        const std::string path = std::string(argv[1]) + "/" + profile.fileName;
        if (!WriteFile(path, ContainerOf(profile))) {
            std::fprintf(stderr, "make-profiles: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
