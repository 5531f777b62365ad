// Where the plug-in's log lines go during one run of the host. The plug-in
// reads $RAVOZEVE_LOG when it is loaded; the host points it at a file of
// its own so that the lines do not fill the terminal, and names the file
// only when the conversion fails.
#ifndef RAVOZEVE_HOST_PLUGINLOG_H
#define RAVOZEVE_HOST_PLUGINLOG_H

#include <string>

namespace host {

class PluginLog {
public:
    PluginLog() = default;
    ~PluginLog();
    PluginLog(const PluginLog&) = delete;
    PluginLog& operator=(const PluginLog&) = delete;

    // Before the plug-in is loaded. `verbose`: standard error, as the
    // plug-in does by itself. A $RAVOZEVE_LOG already set is the caller's
    // choice and stays. Otherwise a new file in the temporary folder.
    void choose(bool verbose);

    // After a failure: the file's path when it holds lines (it is kept),
    // else empty (an empty file is removed).
    std::string keepForFailure();

    // The host's own file, empty when it has none.
    const std::string& path() const { return path_; }

private:
    std::string path_;
    bool kept_ = false;
};

}  // namespace host

#endif
