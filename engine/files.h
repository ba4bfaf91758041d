#pragma once
// File helpers shared by every layer that writes what must survive a crash.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace engine {

using Bytes = std::vector<std::uint8_t>;

// Replaces the file atomically: a temporary file beside it is written, flushed to disk and
// renamed over it, so readers (and a restart after a crash) see the old content or the new,
// never a mix. The folder must exist. Throws std::filesystem::filesystem_error on failure,
// leaving no temporary file behind.
void write_file_atomic(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
void write_file_atomic(const std::filesystem::path& path, std::string_view text);

// Flushes a folder's entries (new names, renames) to disk; errors are ignored, since not every
// file system can sync a folder.
void sync_folder(const std::filesystem::path& folder);

// The whole file, or nothing when it cannot be read.
std::optional<Bytes> read_file(const std::filesystem::path& path);

}  // namespace engine
