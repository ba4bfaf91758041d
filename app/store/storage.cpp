/*
 * Builds the paths below the data folder and checks each outside name before it becomes part of
 * one. A save runs from saveAsset or a per-kind function into save_in_folder or save_in_root,
 * which check the names and then hand the joined path to save for an atomic write. Book folders
 * and archive entries have checks of their own, stricter than is_safe_file_name about backslashes.
 * Nothing is kept between calls.
 */
#include "app/store/storage.h"

#include <cctype>
#include <stdexcept>

#include "engine/paths.h"
#include "engine/url.h"

namespace fs = std::filesystem;

std::string fileNameExtractor::GetFileName(const std::string& url) {
    auto path = engine::url_escaped_path(url);
    if (!path) {
        throw std::invalid_argument("not an absolute address: " + url);
    }
    // "/img/a.png" gives "a.png"; "/img/" gives "", which the saves later refuse as a name.
    auto slash = path->rfind('/');
    return slash == std::string::npos ? *path : path->substr(slash + 1);
}

namespace store {
namespace {

void refuse(const std::string& what, std::string_view value) {
    throw std::invalid_argument("refused " + what + " \"" + std::string(value) + "\"");
}

// A relative folder below the root whose every segment is a plain name.
void check_folder_name(const std::string& foldername) {
    if (foldername.empty() || foldername.front() == '/' || foldername.find('\\') != std::string::npos) {
        refuse("folder name", foldername);
    }
    size_t start = 0;
    // With <=, a trailing slash still yields its empty last segment: for "a/" the second round
    // starts at 2, the size, and refuses "". Without a trailing slash, start ends at size + 1 and
    // the loop stops.
    while (start <= foldername.size()) {
        size_t end = foldername.find('/', start);
        if (end == std::string::npos) {
            end = foldername.size();
        }
        if (!is_safe_file_name(std::string_view(foldername).substr(start, end - start))) {
            refuse("folder name", foldername);
        }
        start = end + 1;
    }
}

// The callers check names first, so a bad name raises even when there are no bytes to write.
void save(const std::optional<engine::Bytes>& bytes, const std::string& path) {
    if (bytes) {
        engine::write_file_atomic(path, *bytes);
    }
}

void save_in_folder(const std::optional<engine::Bytes>& bytes, const std::string& filename,
                    const std::string& foldername) {
    if (!is_safe_file_name(filename)) {
        refuse("download name", filename);
    }
    check_folder_name(foldername);
    save(bytes, root() + "/" + foldername + "/" + filename);
}

void save_in_root(const std::optional<engine::Bytes>& bytes, const std::string& filename,
                  const char* suffix) {
    // Checked before the suffix is added: an empty name would otherwise pass as ".dat".
    if (!is_safe_file_name(filename)) {
        refuse("download name", filename);
    }
    save(bytes, root() + "/" + filename + suffix);
}

}  // namespace

std::string root() {
    return engine::paths().data_dir.string();
}

std::string book_folder_name(const Text& bookId) {
    // An absent id is refused like an empty one, and the message shows it as "".
    if (!bookId || !is_safe_file_name(*bookId) || bookId->find('\\') != std::string::npos) {
        refuse("book id", bookId.value_or(""));
    }
    return vellixConstants::FOLDER_BOOK_PREFIX + *bookId;
}

std::string book_folder_path(const Text& bookId) {
    return root() + "/" + book_folder_name(bookId);
}

// A NUL is refused because the system's file calls end a path there: "a", NUL, "b" would open "a".
// A backslash passes here, so callers that must refuse it test for it themselves.
bool is_safe_file_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

void saveBookImageAsset(const std::optional<engine::Bytes>& bytes, const std::string& filename,
                        const std::string& foldername) {
    save_in_folder(bytes, filename, foldername);
}

void saveBookAudioAsset(const std::optional<engine::Bytes>& bytes, const std::string& filename,
                        const std::string& foldername) {
    save_in_folder(bytes, filename, foldername);
}

void saveDatAsset(const std::optional<engine::Bytes>& bytes, const std::string& filename) {
    save_in_root(bytes, filename, ".dat");
}

void saveXmlAsset(const std::optional<engine::Bytes>& bytes, const std::string& filename) {
    save_in_root(bytes, filename, ".xml");
}

void saveAsset(ARFileType type, const std::optional<engine::Bytes>& bytes, const std::string& filename,
               const std::string& foldername) {
    switch (type) {
        case ARFileType::image:
            saveBookImageAsset(bytes, filename, foldername);
            return;
        case ARFileType::audio:
            saveBookAudioAsset(bytes, filename, foldername);
            return;
        case ARFileType::dat:
            saveDatAsset(bytes, filename);
            return;
        case ARFileType::xml:
            saveXmlAsset(bytes, filename);
            return;
    }
    // Reached only by a value that matches none of the cases.
    throw std::invalid_argument("unknown file kind " + std::to_string(static_cast<int>(type)));
}

base::Result<void> check_archive_entry_name(std::string_view name) {
    if (name.empty()) {
        return base::Error("empty name");
    }
    if (name.front() == '/') {
        return base::Error("absolute path");
    }
    if (name.find('\\') != std::string_view::npos) {
        return base::Error("backslash in path");
    }
    // The cast matters: isalpha is undefined for a negative char, which a byte above 127 can be.
    // "c:x" is refused, "1:x" is not.
    if (name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':') {
        return base::Error("drive letter");
    }
    std::string_view last;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string_view::npos) {
            end = name.size();
        }
        std::string_view segment = name.substr(start, end - start);
        // Any ".." is refused, even in "a/../b", which would stay inside. Empty and "." segments
        // may stand in the middle, since the unpacking normalizes "a/./b" to "a/b".
        if (segment == "..") {
            return base::Error("parent folder segment");
        }
        last = segment;
        start = end + 1;
    }
    // "a/" and "a/." end here; normalized, they would leave no file name to write to.
    if (last.empty() || last == ".") {
        return base::Error("no file name");
    }
    return base::ok();
}

}  // namespace store
