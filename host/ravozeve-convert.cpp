// ravozeve-convert: a host of the ravozeve output plug-in. It loads
// libravozeve.so from its own folder and reads the plug-in's catalogue the
// way a media-conversion host does.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "PluginCatalog.h"

namespace {

std::string ExecutableFolder()
{
    char buffer[PATH_MAX + 1];
    const ssize_t length = readlink("/proc/self/exe", buffer, PATH_MAX);
    if (length <= 0) return ".";
    std::string path(buffer, size_t(length));
    return path.substr(0, path.rfind('/'));
}

std::string Narrow(const wchar_t* text)
{
    std::string out;
    for (; *text; ++text) out += (*text < 0x80) ? char(*text) : '?';
    return out;
}

std::string TagText(uint32_t tag)
{
    std::string text(4, ' ');
    for (int i = 0; i < 4; ++i) text[i] = char((tag >> (8 * i)) & 0xFF);
    return text;
}

int ListCatalogue(const EncoderDescriptor* encoders, const FormatDescriptor* formats)
{
    std::printf("%-5s  %-6s  %-26s  %s\n", "tag", "media", "name", "description");
    for (const EncoderDescriptor* e = encoders; e->tag; ++e)
        std::printf("%-5s  %-6s  %-26s  %s\n", TagText(e->tag).c_str(),
                    e->mediaType == kEncoderMediaVideo ? "video" : "audio", Narrow(e->name).c_str(),
                    Narrow(e->description).c_str());
    for (const FormatDescriptor* f = formats; f->tag; ++f)
        std::printf("\nformat %s: %s (%s), extension %s\n", TagText(f->tag).c_str(),
                    Narrow(f->name).c_str(), Narrow(f->description).c_str(),
                    Narrow(f->extension).c_str());
    return 0;
}

}  // namespace

int main(int, char**)
{
    const std::string pluginPath = ExecutableFolder() + "/libravozeve.so";
    void* plugin = dlopen(pluginPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!plugin) {
        std::fprintf(stderr, "ravozeve-convert: cannot load the plug-in %s: %s\n", pluginPath.c_str(),
                     dlerror());
        return 3;
    }
    using GetEncodersProc = const EncoderDescriptor* (*)();
    using GetFileFormatsProc = const FormatDescriptor* (*)();
    auto getEncoders = reinterpret_cast<GetEncodersProc>(dlsym(plugin, "GetEncoders"));
    auto getFileFormats = reinterpret_cast<GetFileFormatsProc>(dlsym(plugin, "GetFileFormats"));
    if (!getEncoders || !getFileFormats) {
        std::fprintf(stderr, "ravozeve-convert: %s has no catalogue\n", pluginPath.c_str());
        return 3;
    }
    return ListCatalogue(getEncoders(), getFileFormats());
}
