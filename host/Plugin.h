// Loads libravozeve.so the way a media-conversion host does: with dlopen
// from the host's own folder, then everything through the catalogue. The
// file functions come from the format entry's slots; the host never links
// to them.
#ifndef RAVOZEVE_HOST_PLUGIN_H
#define RAVOZEVE_HOST_PLUGIN_H

#include <string>

#include "MediaForm.h"
#include "PluginCatalog.h"

namespace host {

// The four file functions, as the format entry hands them out, and the
// optional creation with a declaration and close that returns a status,
// when the plug-in exports them.
struct FileFunctions {
    CreateMediaFileProc createFile = nullptr;
    WriteAudioPacketProc writeAudio = nullptr;
    WriteVideoPacketProc writeVideo = nullptr;
    CloseMediaFileProc closeFile = nullptr;
    CloseMediaFileWithStatusProc closeFileWithStatus = nullptr;
    CreateMediaFileWithFormProc createFileWithForm = nullptr;
};

// The folder of the running executable.
std::string ExecutableFolder();

// Where the host looks for the plug-in: libravozeve.so beside itself.
std::string PluginPathBesideExecutable();

class Plugin {
public:
    Plugin() = default;
    ~Plugin();
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    // Loads the library at `path` and reads its catalogue. False with a
    // message naming the path when the library cannot be loaded, lacks an
    // accessor, or offers no format with all four file functions.
    bool load(const std::string& path, std::string& error);

    const EncoderDescriptor* encoders() const { return encoders_; }
    const FormatDescriptor* formats() const { return formats_; }
    // The format the host writes: the first entry of the format catalogue.
    const FormatDescriptor& format() const { return *formats_; }
    FileFunctions fileFunctions() const;

private:
    void* handle_ = nullptr;
    const EncoderDescriptor* encoders_ = nullptr;
    const FormatDescriptor* formats_ = nullptr;
    CloseMediaFileWithStatusProc closeWithStatus_ = nullptr;
    CreateMediaFileWithFormProc createWithForm_ = nullptr;
};

}  // namespace host

#endif
