#include "engine/paths.h"

#include <cstdlib>

namespace engine {

Paths& paths() {
    static Paths p;
    return p;
}

std::filesystem::path default_data_dir() {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
        return std::filesystem::path(xdg) / "kavuni";
    }
    if (const char* home = std::getenv("HOME"); home && *home) {
        return std::filesystem::path(home) / ".local" / "share" / "kavuni";
    }
    return std::filesystem::path(".kavuni");
}

std::optional<Bytes> read_package_asset(std::string_view name) {
    return read_file(paths().package_dir / name);
}

}  // namespace engine
