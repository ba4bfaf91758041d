#pragma once
// Where the app keeps its files: the persistent data folder (read-write, survives updates) and
// the package folder of shipped assets (read-only, the installed app's own files).
#include <filesystem>
#include <optional>
#include <string_view>

#include "engine/files.h"

namespace engine {

struct Paths {
    std::filesystem::path data_dir;
    std::filesystem::path package_dir;
};

// The process-wide folders, set once by the app at start (tests set their own).
Paths& paths();

// $XDG_DATA_HOME/kavuni, else ~/.local/share/kavuni.
std::filesystem::path default_data_dir();

// An asset of the installed package read whole into memory; nothing when it cannot be read.
std::optional<Bytes> read_package_asset(std::string_view name);

}  // namespace engine
