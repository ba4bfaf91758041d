#pragma once
// The version of the installed build. The database bootstrap compares it with the version
// that the installed database was shipped with.
#include <string>

// The build's own version (KAVUNI_VERSION).
const char* kavuni_app_version();

// The version name of the installed build, as the platform reports it: the build's version
// unless set_installed_version() said otherwise.
const std::string& installed_app_version();

// Stands in for another installed build: tests and benchmarks that install a package made for
// a different version call it. The app itself never does.
void set_installed_app_version(std::string version);
