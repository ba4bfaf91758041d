#pragma once
// Where the app keeps its files: the persistent data folder (read-write, survives updates) and
// the package folder of shipped assets (read-only, the installed app's own files).
// Set on the main thread before the frame loop and before any job starts; read from any thread
// afterwards (the start-up install and the downloads read the data folder on jobs). Changing the
// folders while a job runs is a race.
#include <filesystem>
#include <optional>
#include <string_view>

#include "engine/files.h"

namespace engine {

struct Paths {
    std::filesystem::path data_dir;
    std::filesystem::path package_dir;
    // Shared modules loaded on demand: beside the program in the build folder, lib/kavuni under
    // an installed program's prefix (cmake/package.cmake's kavuni_add_module puts them there).
    std::filesystem::path module_dir;
};

// The process-wide folders, set once by the app at start (tests set their own).
Paths& paths();

// The data folder by the XDG rules: $XDG_DATA_HOME/kavuni when that is an absolute path (a
// relative one is ignored), else HOME/.local/share/kavuni with HOME from the environment or,
// when unset or relative, from the user database. Nothing when no home can be found: the
// caller refuses to start rather than scatter data into the working folder.
std::optional<std::filesystem::path> default_data_dir();

// The rule above on given values (nullptr for an unset variable), for tests.
std::optional<std::filesystem::path> data_dir_from(const char* xdg_data_home, const char* home,
                                                   const std::optional<std::filesystem::path>& user_home);

// An asset of the installed package read whole into memory; nothing when it cannot be read.
std::optional<Bytes> read_package_asset(std::string_view name);

}  // namespace engine
