#include "host/Plugin.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>

namespace host {

std::string ExecutableFolder()
{
    char buffer[PATH_MAX + 1];
    const ssize_t length = readlink("/proc/self/exe", buffer, PATH_MAX);
    if (length <= 0) return ".";
    const std::string path(buffer, size_t(length));
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

std::string PluginPathBesideExecutable()
{
    return ExecutableFolder() + "/libravozeve.so";
}

Plugin::~Plugin()
{
    // The library stays loaded: a closed export run may still be letting go
    // of its last reference on the export thread when the host finishes.
}

namespace {

bool HasFileFunctions(const FormatDescriptor& format)
{
    return format.createFile && format.writeAudio && format.writeVideo && format.closeFile;
}

}  // namespace

bool Plugin::load(const std::string& path, std::string& error)
{
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* reason = dlerror();
        error = "cannot load the plug-in " + path + ": " + (reason ? reason : "unknown reason");
        return false;
    }
    using GetEncodersProc = const EncoderDescriptor* (*)();
    using GetFileFormatsProc = const FormatDescriptor* (*)();
    auto getEncoders = reinterpret_cast<GetEncodersProc>(dlsym(handle, "GetEncoders"));
    auto getFileFormats = reinterpret_cast<GetFileFormatsProc>(dlsym(handle, "GetFileFormats"));
    if (!getEncoders || !getFileFormats) {
        error = "the plug-in " + path + " has no catalogue (GetEncoders, GetFileFormats)";
        dlclose(handle);
        return false;
    }
    const EncoderDescriptor* encoders = getEncoders();
    const FormatDescriptor* formats = getFileFormats();
    if (!encoders || !formats || !formats->tag || !HasFileFunctions(*formats)) {
        error = "the plug-in " + path + " offers no file format with its four file functions";
        dlclose(handle);
        return false;
    }
    handle_ = handle;
    encoders_ = encoders;
    formats_ = formats;
    closeWithStatus_ = reinterpret_cast<CloseMediaFileWithStatusProc>(dlsym(handle, kCloseMediaFileWithStatusName));
    createWithForm_ = reinterpret_cast<CreateMediaFileWithFormProc>(dlsym(handle, kCreateMediaFileWithFormSymbol));
    return true;
}

FileFunctions Plugin::fileFunctions() const
{
    FileFunctions functions;
    if (!formats_) return functions;
    functions.createFile = formats_->createFile;
    functions.writeAudio = formats_->writeAudio;
    functions.writeVideo = formats_->writeVideo;
    functions.closeFile = formats_->closeFile;
    functions.closeFileWithStatus = closeWithStatus_;
    functions.createFileWithForm = createWithForm_;
    return functions;
}

}  // namespace host
