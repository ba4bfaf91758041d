// Unpacking a ZIP archive held in memory into a folder, refusing every entry that would be
// written anywhere but below that folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/store/DataService.h"
#include "app/store/prepare.h"
#include "app/store/storage.h"
#include "engine/files.h"
#include "engine/log.h"

namespace fs = std::filesystem;

namespace {

// The buffer every entry streams through: memory stays bounded whatever an entry's size, and
// at 64 KiB the system calls per megabyte no longer dominate the install.
constexpr size_t chunk_size = 64 * 1024;

struct ArchiveCloser {
    void operator()(zip_t* z) const { zip_discard(z); }
};
struct EntryCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

class UnzipError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::string errno_text(const std::string& what, const fs::path& path, int err) {
    return what + " " + path.string() + ": " + std::strerror(err);
}

enum class EntryKind { file, folder, other };

EntryKind kind_of(zip_t* za, zip_uint64_t index, std::string_view name) {
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(za, index, 0, &opsys, &attributes) == 0 && opsys == ZIP_OPSYS_UNIX) {
        mode_t mode = attributes >> 16;
        if (S_ISDIR(mode)) {
            return EntryKind::folder;
        }
        if ((mode & S_IFMT) != 0 && !S_ISREG(mode)) {
            return EntryKind::other;  // symbolic links, devices, pipes
        }
    }
    return name.ends_with('/') ? EntryKind::folder : EntryKind::file;
}

// Creates the folders of `relative` below `root` one by one, refusing to pass through
// anything that is not a real folder: an existing link could point anywhere. `checked` holds
// the folders this unpacking has already made or checked.
fs::path make_parent_folders(const fs::path& root, const fs::path& relative, std::set<fs::path>& checked) {
    fs::path at = root;
    for (const fs::path& segment : relative.parent_path()) {
        if (segment.empty() || segment == ".") {
            continue;
        }
        at /= segment;
        if (checked.contains(at)) {
            continue;
        }
        std::error_code ec;
        fs::file_status st = fs::symlink_status(at, ec);
        if (fs::is_symlink(st)) {
            throw UnzipError("refused archive entry \"" + relative.string() + "\": goes through a link");
        }
        if (!fs::exists(st)) {
            if (::mkdir(at.c_str(), 0755) != 0 && errno != EEXIST) {
                throw UnzipError(errno_text("cannot create folder", at, errno));
            }
        } else if (!fs::is_directory(st)) {
            throw UnzipError("cannot create folder " + at.string() + ": a file is in the way");
        }
        checked.insert(at);
    }
    return at;
}

// Bytes unpacked of all the archive's files, reported as the install's progress.
struct Progress {
    zip_uint64_t total = 0;
    zip_uint64_t done = 0;
    void add(zip_uint64_t n) {
        done += n;
        if (total > 0) {
            store::install_progress() =
                static_cast<float>(static_cast<double>(done) / static_cast<double>(total));
        }
    }
};

zip_uint64_t unpacked_size(zip_t* za, zip_int64_t count) {
    zip_uint64_t total = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        if (zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE)) {
            total += st.size;
        }
    }
    return total;
}

void extract_entry(zip_t* za, zip_uint64_t index, const fs::path& target, std::vector<unsigned char>& buffer,
                   Progress& progress) {
    std::unique_ptr<zip_file_t, EntryCloser> entry(zip_fopen_index(za, index, 0));
    if (!entry) {
        throw UnzipError(zip_strerror(za));
    }
    // Written beside its final name and renamed: a crash never leaves half an entry under
    // its real name, and renaming replaces a link at that name instead of writing through it.
    engine::TempFile made;
    try {
        made = engine::open_temp_beside(target);
    } catch (const fs::filesystem_error& e) {
        throw UnzipError(e.what());
    }
    const int fd = made.fd;
    const fs::path& tmp = made.path;
    auto fail = [&](const std::string& message) {
        ::close(fd);
        ::unlink(tmp.c_str());
        throw UnzipError(message);
    };
    for (;;) {
        zip_int64_t n = zip_fread(entry.get(), buffer.data(), buffer.size());
        if (n < 0) {
            fail(zip_file_strerror(entry.get()));
        }
        if (n == 0) {
            break;
        }
        const unsigned char* p = buffer.data();
        auto left = static_cast<size_t>(n);
        while (left > 0) {
            ssize_t w = ::write(fd, p, left);
            if (w < 0) {
                if (errno == EINTR) {
                    continue;
                }
                fail(errno_text("cannot write file", target, errno));
            }
            p += w;
            left -= static_cast<size_t>(w);
        }
        progress.add(static_cast<zip_uint64_t>(n));
    }
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        throw UnzipError(errno_text("cannot write file", target, err));
    }
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        throw UnzipError(errno_text("cannot replace file", target, err));
    }
}

void extract_all(zip_t* za, const fs::path& root) {
    zip_int64_t count = zip_get_num_entries(za, 0);
    std::set<fs::path> checked;
    std::vector<unsigned char> buffer(chunk_size);
    Progress progress{unpacked_size(za, count)};
    for (zip_int64_t i = 0; i < count; ++i) {
        auto index = static_cast<zip_uint64_t>(i);
        const char* raw = zip_get_name(za, index, 0);
        if (!raw) {
            throw UnzipError(zip_strerror(za));
        }
        std::string name = raw;
        EntryKind kind = kind_of(za, index, name);
        if (kind == EntryKind::folder) {
            continue;
        }
        if (kind == EntryKind::other) {
            throw UnzipError("refused archive entry \"" + name + "\": not a plain file");
        }
        if (auto name_ok = store::check_archive_entry_name(name); !name_ok) {
            throw UnzipError("refused archive entry \"" + name + "\": " + name_ok.error());
        }
        fs::path relative = fs::path(name).lexically_normal();
        fs::path folder = make_parent_folders(root, relative, checked);
        extract_entry(za, index, folder / relative.filename(), buffer, progress);
    }
}

}  // namespace

base::Result<void> DataService::ExtractBytesZipFile(std::span<const std::uint8_t> data,
                                                    const std::string& outFolder) {
    base::Result<void> complete = base::Error("not unpacked");
    zip_error_t error;
    zip_error_init(&error);
    // No bytes at all would open as an empty archive; they are no archive.
    zip_source_t* source =
        data.empty() ? nullptr : zip_source_buffer_create(data.data(), data.size(), 0, &error);
    zip_t* opened = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
    if (data.empty()) {
        complete = base::Error("no archive data");
    } else if (!opened) {
        complete = base::Error(zip_error_strerror(&error));
        if (source) {
            zip_source_free(source);
        }
    } else {
        std::unique_ptr<zip_t, ArchiveCloser> archive(opened);
        try {
            fs::path root(outFolder);
            std::error_code ec;
            fs::create_directories(root, ec);
            if (ec) {
                throw UnzipError("cannot create folder " + root.string() + ": " + ec.message());
            }
            extract_all(archive.get(), root);
            complete = base::ok();
        } catch (const std::exception& e) {
            complete = base::Error(e.what());
        }
    }
    if (!complete) {
        engine::log::error("Error: " + complete.error());
    }
    zip_error_fini(&error);
    engine::log::write("Unzip DONE!");
    return complete;
}
