// Files of a target database: read with a bound, and a pair written so that a failure at any
// step leaves the old pair as it was.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "ar/database_format.h"

namespace fs = std::filesystem;

namespace ar {
namespace detail {

base::Result<std::string> read_bounded(const fs::path& path, std::uintmax_t limit) {
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    if (ec)
        return base::Error("cannot read " + path.filename().string());
    if (size > limit)
        return base::Error(path.filename().string() + " is too large");
    std::ifstream in(path, std::ios::binary);
    std::string bytes(size, '\0');
    if (!in.read(bytes.data(), std::streamsize(size)))
        return base::Error("cannot read " + path.filename().string());
    return bytes;
}

}  // namespace detail

namespace {

// A name beside `path` that no other process or call uses.
fs::path temp_name(const fs::path& path, const char* kind) {
    static std::atomic<unsigned> counter{0};
    fs::path tmp = path;
    tmp += std::string(".") + kind + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    return tmp;
}

// Writes `bytes` to a new temporary file beside `path`, flushed to disk, and returns its name;
// nothing is left behind when it cannot be written.
base::Result<fs::path> write_temp(const fs::path& path, const std::string& bytes) {
    fs::path tmp = temp_name(path, "tmp");
    const base::Error failed("cannot write " + path.string());
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return failed;
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += std::size_t(n);
    }
    bool ok = done == bytes.size() && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        ::unlink(tmp.c_str());
        return failed;
    }
    return tmp;
}

}  // namespace

base::Result<void> save_database(const fs::path& base, const std::vector<Target>& targets) {
    if (targets.empty())
        return base::Error("no targets");
    if (targets.size() > detail::kMaxTargets)
        return base::Error("too many targets");
    for (std::size_t i = 0; i < targets.size(); ++i)
        for (std::size_t j = i + 1; j < targets.size(); ++j)
            if (targets[i].name == targets[j].name)
                return base::Error("two targets are named " + targets[i].name);
    fs::path xml = base;
    xml += ".xml";
    fs::path dat = base;
    dat += ".dat";
    std::string dat_bytes = encode_dat(targets);
    // Both halves are written in full before either replaces the old pair, and the old .dat
    // stays reachable until the new .xml is in place: on any failure the old pair is as it was.
    const fs::path dat_tmp = TRY(write_temp(dat, dat_bytes));
    auto written_xml = write_temp(xml, encode_xml(targets, dat.filename().string(), dat_bytes));
    if (!written_xml) {
        ::unlink(dat_tmp.c_str());
        return base::Error(written_xml.error());
    }
    const fs::path xml_tmp = *written_xml;
    fs::path old_dat = temp_name(dat, "old");
    bool had_dat = ::link(dat.c_str(), old_dat.c_str()) == 0;
    auto undo = [&](const fs::path& failed, int err) -> base::Result<void> {
        ::unlink(dat_tmp.c_str());
        ::unlink(xml_tmp.c_str());
        if (had_dat)
            ::rename(old_dat.c_str(), dat.c_str());
        return base::Error("cannot replace " + failed.string() + ": " + std::strerror(err));
    };
    if (::rename(dat_tmp.c_str(), dat.c_str()) != 0)
        return undo(dat, errno);
    if (::rename(xml_tmp.c_str(), xml.c_str()) != 0) {
        int err = errno;
        if (!had_dat)
            ::unlink(dat.c_str());  // no old pair to go back to
        return undo(xml, err);
    }
    if (had_dat)
        ::unlink(old_dat.c_str());
    if (int dir = ::open(base.has_parent_path() ? base.parent_path().c_str() : ".",
                         O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return base::ok();
}

}  // namespace ar
