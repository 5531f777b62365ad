// Loads the built libravozeve.so the way a host does, for the tests that
// reach the plug-in only through its exported symbols.
#ifndef RAVOZEVE_TESTS_PLUGINLOADER_H
#define RAVOZEVE_TESTS_PLUGINLOADER_H

#include <dlfcn.h>

#include <string>

class PluginLibrary {
public:
    // Kept mapped after dlclose, as a host keeps its plug-ins: the process-wide
    // lock and sleep state it made stay reachable for the leak checker.
    PluginLibrary() : handle_(dlopen(RAVOZEVE_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE)) {}
    ~PluginLibrary()
    {
        if (handle_) dlclose(handle_);
    }
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    bool loaded() const { return handle_ != nullptr; }
    void* symbol(const std::string& name) const { return handle_ ? dlsym(handle_, name.c_str()) : nullptr; }
    template <typename T>
    T function(const std::string& name) const
    {
        return reinterpret_cast<T>(symbol(name));
    }

private:
    void* handle_;
};

#endif
