/*
 * Names a set of inputs by a digest and keeps the folder made from them on disk under that name. A
 * caller feeds its inputs to a digest, takes the hex text as the key and asks for the folder,
 * which is made only when it is absent. Processes share nothing but the file system, so the final
 * rename is what settles a race between them.
 */
#include "testing/disk_cache.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "build_info.h"

namespace testkit {
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kFnvPrime = 1099511628211ull;

// Below the build tree, so that a clean build starts without it and each tree has its own.
fs::path cache_root() {
    return fs::path(KAVUNI_BINARY_DIR) / "test-cache";
}

}  // namespace

Digest& Digest::add(const void* bytes, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(bytes);
    for (std::size_t i = 0; i < size; ++i) {
        m_hash = (m_hash ^ p[i]) * kFnvPrime;
    }
    // The length goes in as eight bytes, lowest first: after "ab" come 2 and seven zeros.
    const std::uint64_t length = size;
    for (int i = 0; i < 8; ++i) {
        m_hash = (m_hash ^ ((length >> (8 * i)) & 0xff)) * kFnvPrime;
    }
    return *this;
}

Digest& Digest::add(std::string_view bytes) {
    return add(bytes.data(), bytes.size());
}

// Hashes the stored bits, so 0.0 and -0.0 give different digests although they compare equal.
Digest& Digest::add(double number) {
    return add(&number, sizeof number);
}

std::string Digest::hex() const {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(m_hash));
    return text;
}

std::string program_identity() {
    const fs::path self = fs::read_symlink("/proc/self/exe");
    const auto stamp = fs::last_write_time(self).time_since_epoch().count();
    return self.string() + " " + std::to_string(fs::file_size(self)) + " " + std::to_string(stamp);
}

fs::path cached_folder(const std::string& name, const std::string& key,
                       const std::function<void(const fs::path&)>& make) {
    const fs::path shelf = cache_root() / name;
    const fs::path folder = shelf / key;
    std::error_code ec;
    // Being there is proof enough that the folder is complete, since it gets this name only by the
    // rename below.
    if (fs::is_directory(folder, ec)) {
        return folder;
    }
    fs::create_directories(shelf);
    // A leading dot keeps a folder being made apart from the finished ones.
    const fs::path making = shelf / ("." + key + "." + std::to_string(getpid()));
    // A killed process may have left a folder under the same process id; its files must not mix
    // with the new ones.
    fs::remove_all(making, ec);
    fs::create_directories(making);
    try {
        make(making);
    } catch (...) {
        fs::remove_all(making, ec);
        throw;
    }
    // rename(2) puts a folder in place whole, or fails when another process placed it first.
    if (std::rename(making.c_str(), folder.c_str()) != 0) {
        fs::remove_all(making, ec);
        if (!fs::is_directory(folder, ec)) {
            throw std::runtime_error("cannot place " + folder.string() + ": " + std::strerror(errno));
        }
        return folder;
    }
    for (const auto& entry : fs::directory_iterator(shelf, ec)) {
        // Dot names are passed over because another process may still be filling one.
        if (entry.path() != folder && entry.path().filename().string().front() != '.') {
            fs::remove_all(entry.path(), ec);
        }
    }
    return folder;
}

}  // namespace testkit
