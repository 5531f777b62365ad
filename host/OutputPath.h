// Checks on the output path before the plug-in is asked to create it. The
// plug-in deletes an existing file at the path before it creates the new
// one, so a path that names the input is refused here.
#ifndef RAVOZEVE_HOST_OUTPUTPATH_H
#define RAVOZEVE_HOST_OUTPUTPATH_H

#include <string>
#include <vector>

namespace host {

// The plug-in converts the path into 2047 bytes of UTF-8 with the closing
// zero; a longer path would be cut short.
constexpr size_t kMaxOutputPathBytes = 2046;

struct OutputCheck {
    int exitCode = 0;          // 0 when the path can be written
    std::string message;
    bool replacesFile = false; // a file exists there and will be replaced
};

OutputCheck CheckOutputPath(const std::string& output, const std::vector<std::string>& inputs);

}  // namespace host

#endif
