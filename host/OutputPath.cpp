#include "host/OutputPath.h"

#include <sys/stat.h>

#include "host/ExitCodes.h"

namespace host {

namespace {

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

OutputCheck Refuse(int exitCode, const std::string& message)
{
    OutputCheck check;
    check.exitCode = exitCode;
    check.message = message;
    return check;
}

}  // namespace

OutputCheck CheckOutputPath(const std::string& output, const std::vector<std::string>& inputs)
{
    if (output.size() > kMaxOutputPathBytes)
        return Refuse(kExitCreateFailed, "the output path is longer than " + std::to_string(kMaxOutputPathBytes) +
                                             " bytes");
    const std::string folder = FolderOf(output);
    struct stat folderStatus = {};
    if (stat(folder.c_str(), &folderStatus) != 0 || !S_ISDIR(folderStatus.st_mode))
        return Refuse(kExitCreateFailed, "cannot create " + output + ": the folder " + folder + " does not exist");
    struct stat outputStatus = {};
    if (stat(output.c_str(), &outputStatus) != 0) return OutputCheck{};
    if (S_ISDIR(outputStatus.st_mode))
        return Refuse(kExitCreateFailed, "cannot create " + output + ": it is a folder");
    // The plug-in deletes what it finds at the path: only a file may go.
    if (!S_ISREG(outputStatus.st_mode))
        return Refuse(kExitCreateFailed, "cannot create " + output + ": it is not a regular file");
    for (const std::string& input : inputs) {
        struct stat inputStatus = {};
        if (stat(input.c_str(), &inputStatus) == 0 && SameFile(inputStatus, outputStatus))
            return Refuse(kExitUsage, "the output " + output + " is the input itself (" + input + "); name another with -o");
    }
    OutputCheck check;
    check.replacesFile = true;
    return check;
}

}  // namespace host
