// Compile-only: built with -m32, the records have the host's exact layout.
#include "HostRecordLayout.h"
