#pragma once
// The on-disk layout under the persistent data folder (the root), the rule that turns a
// download address into a local file name, and the saves that write downloaded files.
//
//   root/vellixDatabase.db            the content database
//   root/CoverPhoto/CoverImage        the default cover
//   root/Vellix_<book id>/<name>      a book's cover, info picture, word pictures and sounds
//   root/<name>.dat, root/<name>.xml  AR target databases, side by side for all books
//
// Paths are joined with "/". Nothing here deletes a file. Names that come from the server
// are checked before they touch the disk: a name that is empty, "." or "..", or holds a "/",
// and a book id that would step out of its folder, are refused with std::invalid_argument.
// Main thread, and the start-up install job (store::prepare_database), which unpacks while the
// main thread leaves the store alone; the name checks read nothing shared and serve any thread.
#include <optional>
#include <string>
#include <string_view>

#include "app/core/records.h"
#include "app/core/vellixConstants.h"
#include "base/result.h"
#include "engine/files.h"

// The local file name of a download address: the last segment of the address's escaped path
// with upper-case escapes ("a b.png" and "a%20b.png" both give "a%20b.png", "ä.png",
// "%c3%a4.png" and "%C3%A4.png" all "%C3%A4.png"); "" for a path that ends in "/".
// Raises std::invalid_argument for an address that is not an absolute URI.
class fileNameExtractor {
public:
    static std::string GetFileName(const std::string& url);
};

namespace store {

// The persistent data folder, as the root of every content path.
std::string root();

// "Vellix_" and the book id. Raises std::invalid_argument for an absent id, "", ".", "..",
// or an id with "/" or "\" in it.
std::string book_folder_name(const Text& bookId);
// root, "/", book_folder_name(bookId).
std::string book_folder_path(const Text& bookId);

// True for a name that stays one file inside its folder: not "", "." or "..", no "/".
bool is_safe_file_name(std::string_view name);

// Write the bytes to root/foldername/filename (images and sounds), root/filename.dat and
// root/filename.xml. Each replaces the file atomically (temporary file, flush, rename); the
// folder must exist. Absent bytes write nothing. Raise std::filesystem::filesystem_error on
// a file error and std::invalid_argument for a refused name.
void saveBookImageAsset(const std::optional<engine::Bytes>& bytes, const std::string& filename,
                        const std::string& foldername);
void saveBookAudioAsset(const std::optional<engine::Bytes>& bytes, const std::string& filename,
                        const std::string& foldername);
void saveDatAsset(const std::optional<engine::Bytes>& bytes, const std::string& filename);
void saveXmlAsset(const std::optional<engine::Bytes>& bytes, const std::string& filename);
// The save for a file of kind `type`; `foldername` is used by images and sounds only.
void saveAsset(ARFileType type, const std::optional<engine::Bytes>& bytes, const std::string& filename,
               const std::string& foldername);

// Succeeds for a safe relative path; else says why an archive entry of that name is refused.
base::Result<void> check_archive_entry_name(std::string_view name);

}  // namespace store
