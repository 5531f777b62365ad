// Data references to output files: a handle holding the file's path,
// zero-terminated, of type 'url '.
#include <unistd.h>

#include <cstring>

#include "platform/System/FileSystem.h"
#include "platform/MovieExport/MovieExport.h"

namespace {

std::string FolderOfPath(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

OSErr QTNewDataReferenceFromCFURL(CFURLRef url, uint32_t /*flags*/, Handle* outDataRef,
                                  OSType* outDataRefType)
{
    if (!url || url->path.empty() || !outDataRef || !outDataRefType) return paramErr;
    const std::string folder = FolderOfPath(url->path);
    bool isFolder = false;
    if (!platform::FileExistsAtPath(folder, &isFolder) || !isFolder) return fnfErr;
    if (access(folder.c_str(), W_OK | X_OK) != 0) return permErr;
    bool pathIsFolder = false;
    if (platform::FileExistsAtPath(url->path, &pathIsFolder) && pathIsFolder) return notAFileErr;
    Handle dataRef = NewHandleClear(long(url->path.size() + 1));
    if (!dataRef) return MemError();
    std::memcpy(*dataRef, url->path.c_str(), url->path.size());
    *outDataRef = dataRef;
    *outDataRefType = URLDataHandlerSubType;
    return noErr;
}

namespace platform {

std::string PathOfDataReference(Handle dataRef)
{
    if (!dataRef || GetHandleSize(dataRef) <= 0) return std::string();
    return std::string(*dataRef, strnlen(*dataRef, size_t(GetHandleSize(dataRef))));
}

}  // namespace platform
