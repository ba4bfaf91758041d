#pragma once
// File helpers shared by every layer that writes what must survive a crash. Any thread: they
// keep no state (a FolderLock belongs to whoever holds it), and jobs use them to write files.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

using Bytes = std::vector<std::uint8_t>;

// Replaces the file atomically: a temporary file beside it is written, flushed to disk and
// renamed over it, so readers (and a restart after a crash) see the old content or the new,
// never a mix. The temporary is created new (open_temp_beside), so nothing planted in the
// folder is written through. `mode` is the new file's (before the umask). The folder must
// exist. Throws std::filesystem::filesystem_error on failure, leaving no temporary file behind.
void write_file_atomic(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                       unsigned mode = 0644);
void write_file_atomic(const std::filesystem::path& path, std::string_view text, unsigned mode = 0644);

// Every temporary file in the data folder starts with this. A downloaded file's name is the last
// segment of an address's path, which never holds a "#" (it would start the fragment), and no
// fixed name of the app starts with it, so the start-up sweep can never mistake a download for
// a leftover, whatever its name ends with.
inline constexpr std::string_view kTempPrefix = "#";

// A temporary name beside `path`, unique to this process and call ("#NAME.tmp-PID-N"), for a
// file that is written whole and then renamed over `path`.
std::filesystem::path temp_path_for(const std::filesystem::path& path);

// A temporary file beside `path`, made new and opened for writing: O_CREAT | O_EXCL |
// O_NOFOLLOW, so a file or a link already at the name (a leftover, or one planted to
// redirect the write) is never opened, and the next name is tried instead. The caller closes
// `fd` and removes or renames `path`. Throws std::filesystem::filesystem_error when no name
// can be made.
struct TempFile {
    int fd = -1;
    std::filesystem::path path;
};
TempFile open_temp_beside(const std::filesystem::path& path, unsigned mode = 0644);

// True for the name of a temporary file (kTempPrefix first), SQLite's side files of one included.
bool is_temp_name(std::string_view file_name);

// Removes, below `folder`, the temporary files that a killed run left: the regular files whose
// names start with kTempPrefix, and nothing else. A resumable download's part and its record
// (engine/http_resume.h) are kept while both are there: the next attempt continues the part.
// Only safe while this process holds the folder's lock. Returns how many it removed; errors are
// skipped.
size_t remove_temp_leftovers(const std::filesystem::path& folder);

// One process per data folder: an advisory lock (flock) on "kavuni.lock" in the folder, held
// while the object lives. The kernel drops it when the process ends, however it ends, so a
// killed run never leaves the folder locked.
class FolderLock {
public:
    enum class Outcome { Locked, HeldByOther, Unlockable };
    // Unlockable: the lock file can be neither made nor opened (a read-only folder); `error`
    // tells why.
    static FolderLock take(const std::filesystem::path& folder);

    FolderLock(FolderLock&& other) noexcept;
    FolderLock& operator=(FolderLock&&) = delete;
    FolderLock(const FolderLock&) = delete;
    ~FolderLock();
    Outcome outcome() const { return m_outcome; }
    const std::string& error() const { return m_error; }

private:
    FolderLock(int fd, Outcome outcome, std::string error);
    int m_fd = -1;
    Outcome m_outcome;
    std::string m_error;
};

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
