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

// Files the app reads whole are bounded: the largest shipped asset is a few tens of megabytes.
inline constexpr std::uintmax_t kMaxReadBytes = std::uintmax_t(1) << 30;

// The whole file, or nothing when it cannot be read. Only a regular file of at most
// `max_bytes` is read: a folder, a FIFO or a device is refused without waiting on it (a FIFO
// with no writer would block an ordinary open for ever).
std::optional<Bytes> read_file(const std::filesystem::path& path, std::uintmax_t max_bytes = kMaxReadBytes);

}  // namespace engine
