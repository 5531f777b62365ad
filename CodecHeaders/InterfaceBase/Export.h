// Marks what the plug-in exports to its host; everything else is hidden.
#ifndef RAVOZEVE_QTVINTERFACE_EXPORT_H
#define RAVOZEVE_QTVINTERFACE_EXPORT_H

#define RAVOZEVE_EXPORT __attribute__((visibility("default")))

#endif
