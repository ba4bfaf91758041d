#include "engine/staged_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "engine/files.h"

namespace engine {
namespace fs = std::filesystem;

namespace {

base::Error reason(const fs::path& file) {
    return base::Error("cannot write " + file.string() + ": " + std::strerror(errno));
}

// Flushes one file's data by itself; the way back when a file system refuses to be flushed whole.
bool flush_file(const fs::path& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    bool ok = ::fdatasync(fd) == 0;
    ::close(fd);
    return ok;
}

// Flushes the file system that holds `file`, with everything on it; false when it cannot be.
bool flush_file_system(const fs::path& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    bool ok = ::syncfs(fd) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

std::vector<base::Result<void>> place_staged(std::span<const StagedFile> files) {
    std::vector<base::Result<void>> placed(files.size());
    // One flush per file system: a batch usually lies on one.
    std::set<dev_t> flushed, refused;
    for (size_t i = 0; i < files.size(); ++i) {
        struct stat st {};
        if (::stat(files[i].temporary.c_str(), &st) != 0) {
            placed[i] = reason(files[i].destination);
            continue;
        }
        if (refused.contains(st.st_dev) ||
            (!flushed.contains(st.st_dev) && !flush_file_system(files[i].temporary))) {
            refused.insert(st.st_dev);
            if (!flush_file(files[i].temporary)) {
                placed[i] = reason(files[i].destination);
            }
            continue;
        }
        flushed.insert(st.st_dev);
    }
    std::set<fs::path> folders;
    for (size_t i = 0; i < files.size(); ++i) {
        if (placed[i] && ::rename(files[i].temporary.c_str(), files[i].destination.c_str()) != 0) {
            placed[i] = reason(files[i].destination);
        }
        if (placed[i]) {
            folders.insert(files[i].destination.parent_path());
        } else {
            std::error_code ec;
            fs::remove(files[i].temporary, ec);
        }
    }
    for (const auto& folder : folders) {
        sync_folder(folder);
    }
    return placed;
}

}  // namespace engine
