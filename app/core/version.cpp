#include "app/core/version.h"

#include "build_info.h"

// The version of this build, compared with the shipped database's at start.
const char* kavuni_app_version() {
    return KAVUNI_VERSION;
}

namespace {
std::string& installed() {
    static std::string v = KAVUNI_VERSION;
    return v;
}
}  // namespace

const std::string& installed_app_version() {
    return installed();
}
void set_installed_app_version(std::string version) {
    installed() = std::move(version);
}
