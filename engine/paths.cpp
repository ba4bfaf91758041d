/*
 * Works out the data folder from the environment, with the user database as the last resort, and
 * reads assets from the package folder in the process-wide Paths object. Gathering is kept apart
 * from deciding: default_data_dir fetches the values and data_dir_from applies the rule to them.
 */
#include "engine/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace engine {

Paths& paths() {
    static Paths p;
    return p;
}

namespace {

bool usable(const char* value) {
    // The null test comes first, since a path cannot be built from a null pointer.
    return value && *value && std::filesystem::path(value).is_absolute();
}

// The home folder that the user database records for this user.
std::optional<std::filesystem::path> user_database_home() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system names no limit.
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    // A user without an entry gives 0 with `found` null, so both are tested. The strings of
    // `entry` lie in `buffer`, so the folder is copied into a path before returning.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
        !usable(found->pw_dir)) {
        return std::nullopt;
    }
    return std::filesystem::path(found->pw_dir);
}

}  // namespace

std::optional<std::filesystem::path> data_dir_from(const char* xdg_data_home, const char* home,
                                                   const std::optional<std::filesystem::path>& user_home) {
    if (usable(xdg_data_home)) {
        return std::filesystem::path(xdg_data_home) / "kavuni";
    }
    std::optional<std::filesystem::path> base;
    if (usable(home)) {
        base = std::filesystem::path(home);
    } else if (user_home && user_home->is_absolute()) {
        base = *user_home;
    }
    if (!base) {
        return std::nullopt;
    }
    return *base / ".local" / "share" / "kavuni";
}

std::optional<std::filesystem::path> default_data_dir() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    if (usable(xdg) || usable(home)) {
        return data_dir_from(xdg, home, std::nullopt);
    }
    return data_dir_from(xdg, home, user_database_home());
}

std::optional<Bytes> read_package_asset(std::string_view name) {
    return read_file(paths().package_dir / name);
}

}  // namespace engine
