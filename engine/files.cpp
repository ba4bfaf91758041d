/*
 * Replaces, reads and sweeps files through POSIX calls, and locks a folder for one holder. A write
 * takes a fresh temporary name, fills that file, flushes it, renames it over the target and then
 * flushes the folder, in that order. The sweep finds leftovers by the same name prefix, so naming
 * and sweeping must change together. Writers and the opener report failure by throwing, while the
 * reader, the sweep, the folder flush and the lock do not throw on a failed system call.
 */
#include "engine/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <utility>

#include "engine/http_resume.h"

namespace engine {
namespace fs = std::filesystem;

namespace {

// Takes the errno value as an argument because cleanup calls made before throwing can overwrite
// errno itself.
[[noreturn]] void fail(const std::string& what, const fs::path& path, int err) {
    throw fs::filesystem_error(what, path, std::error_code(err, std::generic_category()));
}

}  // namespace

void sync_folder(const fs::path& folder) {
    // A bare file name has an empty parent path, which here means the current directory.
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

fs::path temp_path_for(const fs::path& path) {
    static std::atomic<unsigned> counter{0};
    std::string name(kTempPrefix);
    name += path.filename().string();
    // The process id separates running processes and the atomic counter separates calls and
    // threads: in process 4321, the first call for "data/map.bin" gives
    // "data/#map.bin.tmp-4321-0", the next ends in "-1".
    name += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    // Staying in the target's folder keeps both names on one file system, which rename needs.
    return path.parent_path() / name;
}

TempFile open_temp_beside(const fs::path& path, unsigned mode) {
    // Names are unique to this process, so only a name someone planted is ever taken: a few
    // tries pass any number of plants made before the write began.
    constexpr int kTries = 1000;
    for (int i = 0; i < kTries; ++i) {
        fs::path tmp = temp_path_for(path);
        int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0) {
            return {fd, tmp};
        }
        // A taken name or an interrupted call uses up one try and moves on to the next counter
        // value. Other errors, such as a missing folder, would recur under each name, so they
        // throw at once.
        if (errno != EEXIST && errno != EINTR) {
            fail("cannot create file", tmp, errno);
        }
    }
    fail("cannot create a temporary file beside", path, EEXIST);
}

bool is_temp_name(std::string_view file_name) {
    return file_name.starts_with(kTempPrefix);
}

namespace {

// A resumable download's part and its record stay together for the next attempt; either alone
// is a leftover.
bool kept_for_resume(const fs::path& file) {
    const std::string name = file.filename().native();
    if (!detail::is_resume_name(name)) {
        return false;
    }
    // Finds the partner in either direction: ".resume" is 7 characters, so the 9 of "#a.resume"
    // are cut to "#a", and "#a" becomes "#a.resume".
    const std::string other = name.ends_with(".resume") ? name.substr(0, name.size() - 7) : name + ".resume";
    std::error_code ec;
    return fs::is_regular_file(file.parent_path() / other, ec);
}

}  // namespace

size_t remove_temp_leftovers(const fs::path& folder) {
    size_t removed = 0;
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    // An error in opening or advancing the walk ends it, and the count so far is returned; a
    // failed removal does not stop it.
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code kind_ec;
        const std::string name = it->path().filename().native();
        if (it->is_regular_file(kind_ec) && is_temp_name(name) && !kept_for_resume(it->path())) {
            std::error_code rm_ec;
            removed += fs::remove(it->path(), rm_ec) ? 1 : 0;
        }
    }
    return removed;
}

FolderLock::FolderLock(int fd, Outcome outcome, std::string error)
    : m_fd(fd), m_outcome(outcome), m_error(std::move(error)) {}

// Leaves -1 behind, so destroying the moved-from object does not close the descriptor and drop the
// lock.
FolderLock::FolderLock(FolderLock&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_outcome(other.m_outcome), m_error(std::move(other.m_error)) {}

FolderLock::~FolderLock() {
    if (m_fd >= 0) {
        ::close(m_fd);  // drops the lock
    }
}

FolderLock FolderLock::take(const fs::path& folder) {
    const fs::path file = folder / "kavuni.lock";
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0 && (errno == EACCES || errno == EROFS)) {
        // Without O_CREAT this succeeds only if the lock file already exists.
        fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);  // flock needs no write access
    }
    if (fd < 0) {
        return FolderLock(-1, Outcome::Unlockable, file.string() + ": " + std::strerror(errno));
    }
    // LOCK_NB makes a held lock fail at once instead of waiting. The lock belongs to this open of
    // the file, so a second take in the same process also gets HeldByOther.
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) {
            continue;
        }
        int err = errno;
        ::close(fd);
        if (err == EWOULDBLOCK) {
            return FolderLock(-1, Outcome::HeldByOther, {});
        }
        return FolderLock(-1, Outcome::Unlockable, file.string() + ": " + std::strerror(err));
    }
    return FolderLock(fd, Outcome::Locked, {});
}

void write_file_atomic(const fs::path& path, std::span<const std::uint8_t> bytes, unsigned mode) {
    auto [fd, tmp] = open_temp_beside(path, mode);
    const std::uint8_t* p = bytes.data();
    size_t left = bytes.size();
    // A write may accept fewer bytes than asked: if 4 of 10 are taken, the next pass sends the
    // other 6. Empty input skips the loop and produces an empty file.
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            int err = errno;
            ::close(fd);
            ::unlink(tmp.c_str());
            fail("cannot write file", tmp, err);
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        fail("cannot flush file", tmp, err);
    }
    // Must follow the flush: renaming first could let a crash leave the final name on incomplete
    // content.
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        fail("cannot replace file", path, err);
    }
    // The file's own flush does not cover its new name, so the folder is flushed too.
    sync_folder(path.parent_path());
}

void write_file_atomic(const fs::path& path, std::string_view text, unsigned mode) {
    write_file_atomic(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), mode);
}

std::optional<Bytes> read_file(const fs::path& path, std::uintmax_t max_bytes) {
    // Anything but a regular file is refused before it is opened (opening a device can act on
    // it); O_NONBLOCK covers a FIFO swapped in between, and regular files ignore it.
    struct stat before {};
    if (::stat(path.c_str(), &before) != 0 || !S_ISREG(before.st_mode)) {
        return std::nullopt;
    }
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return std::nullopt;
    }
    struct stat st {};
    // Checks the opened descriptor again, since the path may name another file by now, and takes
    // the size from it before allocating.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || std::uintmax_t(st.st_size) > max_bytes) {
        ::close(fd);
        return std::nullopt;
    }
    Bytes bytes(static_cast<size_t>(st.st_size));
    size_t done = 0;
    // Reads up to the size seen at fstat; bytes appended later are left out.
    while (done < bytes.size()) {
        ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;  // an error, or the file shrank while we read it
        }
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    // A partial read gives nothing rather than truncated content, while an empty file gives an
    // empty buffer.
    if (done != bytes.size()) {
        return std::nullopt;
    }
    return bytes;
}

}  // namespace engine
