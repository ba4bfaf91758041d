#pragma once
// The layout of a published content tree, shared by the publisher, the development server
// and the nginx site configuration:
//
//   publish.json                          {"base_url": URL}: the address the tree was made for
//   KavuniMediaPlayer/catalogue.json      the answer of the catalogue request
//   KavuniMediaPlayer/book/ID.json        the answer of the detail request of book ID
//   files/BOOK/...                        pictures, sounds and target databases
#include <string>
#include <string_view>

namespace content {

inline constexpr std::string_view kApiPath = "/KavuniMediaPlayer/api.php";
inline constexpr std::string_view kPublishFile = "publish.json";
inline constexpr std::string_view kCatalogueFile = "KavuniMediaPlayer/catalogue.json";
inline constexpr std::string_view kBookFolder = "KavuniMediaPlayer/book";
inline constexpr std::string_view kFilesFolder = "files";

// Book ids that may name a file of the tree: letters, digits, "-" and "_", 1 to 64 of them.
inline bool is_tree_book_id(std::string_view id) {
    if (id.empty() || id.size() > 64) {
        return false;
    }
    for (char c : id) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '_';
        if (!ok) {
            return false;
        }
    }
    return true;
}

inline std::string book_answer_file(std::string_view id) {
    return std::string(kBookFolder) + "/" + std::string(id) + ".json";
}

}  // namespace content
