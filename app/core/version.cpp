#include "build_info.h"

// The version of this build, compared with the shipped database's at start.
const char* kavuni_app_version() { return KAVUNI_VERSION; }
