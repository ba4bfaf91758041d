/*
 * Maps a request path to a file below a root, opens it, names its media type and works out which
 * bytes a Range header asks for. The path check looks at the text alone and never touches the
 * disk, so links are caught only at the open, which asks the kernel where the descriptor really
 * leads. The functions share no state, and refusals come back as values, not exceptions.
 */
#include "tools/content/sandboxed_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <sstream>

namespace fs = std::filesystem;

namespace content {

std::optional<fs::path> tree_file(const fs::path& root, const std::string& path) {
    if (path.empty() || path[0] != '/') {
        return std::nullopt;
    }
    fs::path out = root;
    std::stringstream parts(path.substr(1));
    std::string part;
    // getline yields no empty part after a final slash, so "/a/" maps like "/a" and "/" gives the
    // root itself, while "//a" is refused.
    while (std::getline(parts, part, '/')) {
        if (part.empty() || part == "." || part == ".." || part.find('\\') != std::string::npos ||
            part.find('\0') != std::string::npos) {
            return std::nullopt;
        }
        out /= part;
    }
    return out;
}

int open_inside(const fs::path& real_root, const fs::path& file) {
    // Without O_NONBLOCK, opening a FIFO that has no writer would hang here before the file type
    // could be checked.
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return -1;
    }
    struct stat st {};
    std::error_code ec;
    fs::path real = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
    // Compared by whole path components, so /srv/tree2 is not inside /srv/tree. real_root must
    // already be resolved and have no trailing slash, or nothing matches.
    auto [root_end, real_at] = std::mismatch(real_root.begin(), real_root.end(), real.begin(), real.end());
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ec || root_end != real_root.end() ||
        real_at == real.end()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Case matters: ".PNG" gets the fallback type.
std::string content_type_of(const fs::path& file) {
    std::string ext = file.extension().string();
    if (ext == ".png")
        return "image/png";
    if (ext == ".jpg" || ext == ".jpeg")
        return "image/jpeg";
    if (ext == ".mp3")
        return "audio/mpeg";
    if (ext == ".json")
        return "application/json";
    if (ext == ".xml")
        return "application/xml";
    if (ext == ".html")
        return "text/html";
    return "application/octet-stream";
}

RangeAnswer parse_range(std::string_view header, std::uint64_t size) {
    while (!header.empty() && header.front() == ' ') {
        header.remove_prefix(1);
    }
    if (!header.starts_with("bytes=")) {
        return {};
    }
    std::string_view spec = header.substr(6);
    while (!spec.empty() && (spec.back() == ' ' || spec.back() == '\t')) {
        spec.remove_suffix(1);
    }
    if (spec.find(',') != std::string_view::npos) {
        return {};
    }
    size_t dash = spec.find('-');
    if (dash == std::string_view::npos) {
        return {};
    }
    // The whole text must be digits; a sign, a space or a value beyond 64 bits fails.
    auto number = [](std::string_view s, std::uint64_t& v) {
        auto [at, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
        return !s.empty() && ec == std::errc() && at == s.data() + s.size();
    };
    std::string_view a = spec.substr(0, dash), b = spec.substr(dash + 1);
    std::uint64_t first = 0, last = 0;
    if (a.empty()) {  // the last N bytes
        if (!number(b, last)) {
            return {};
        }
        if (last == 0 || size == 0) {
            return {RangeAsk::Unsatisfiable, {}};
        }
        // With size 1000, "-200" gives 800 to 999 and "-5000" gives 0 to 999.
        return {RangeAsk::One, {size - std::min(last, size), size - 1}};
    }
    if (!number(a, first) || (!b.empty() && (!number(b, last) || last < first))) {
        return {};
    }
    // An empty body always ends here, so size - 1 below cannot wrap.
    if (first >= size) {
        return {RangeAsk::Unsatisfiable, {}};
    }
    // Both ends are inclusive: with size 1000, "900-5000" gives 900 to 999.
    return {RangeAsk::One, {first, b.empty() ? size - 1 : std::min(last, size - 1)}};
}

}  // namespace content
