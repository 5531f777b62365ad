// Driving the movie export component through its Component Manager calls,
// as the plug-in does, for the component's tests and the benchmarks: open the
// exporter, hand it a settings container, export to a file.
#ifndef RAVOZEVE_TESTS_EXPORTCOMPONENTDRIVER_H
#define RAVOZEVE_TESTS_EXPORTCOMPONENTDRIVER_H

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/MovieExport/MovieExport.h"
#include "platform/MovieExport/MovieExportSettings.h"
#include "platform/System/FileSystem.h"
#include "platform/System/MemoryHandles.h"

inline ComponentInstance OpenExporter()
{
    EnterMovies();
    const ComponentDescription description = {MovieExportType, MovieFileType, kAppleManufacturer,
                                              canMovieExportFromProcedures, canMovieExportFromProcedures};
    return OpenComponent(FindNextComponent(nullptr, &description));
}

// A settings container of these bytes, as a profile file holds it.
inline OSErr ApplySettings(ComponentInstance instance, const std::vector<uint8_t>& bytes)
{
    Handle container = NewHandle(long(bytes.size()));
    if (!bytes.empty()) std::memcpy(*container, bytes.data(), bytes.size());
    const OSErr status = MovieExportSetSettingsFromAtomContainer(instance, container);
    DisposeHandle(container);   // the component keeps its own copy
    return status;
}

// The run of an exporter whose sources are added, into the file at `path`.
inline OSErr ExportToFile(ComponentInstance instance, const std::string& path)
{
    Handle dataRef = nullptr;
    OSType dataRefType = 0;
    OSErr status = QTNewDataReferenceFromCFURL(platform::FileURLWithPath(path), 0, &dataRef, &dataRefType);
    if (status == noErr) status = MovieExportFromProceduresToDataRef(instance, dataRef, dataRefType);
    DisposeHandle(dataRef);
    return status;
}

#endif
