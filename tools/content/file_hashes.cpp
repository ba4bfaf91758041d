/*
 * Both entry points gather the addresses an entry names and pass them to describe(), which maps
 * each to a path under the output tree and digests the file there. The caller then moves the
 * resulting object into the entry. The JSON is edited in place, so an error midway leaves earlier
 * entries with their "files" and later ones without.
 */
#include "tools/content/file_hashes.h"

#include <vector>

#include "base/sha256.h"

namespace content {
namespace {

using nlohmann::json;

// A missing or non-string member reads as empty, which describe() skips because it lacks the
// prefix, so callers need no checks.
std::string text_at(const json& entry, const char* key) {
    auto it = entry.find(key);
    return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The entry's "files": each address below the base with the size and digest of its file.
base::Result<json> describe(const std::vector<std::string>& addresses, const std::string& base_url,
                            const std::filesystem::path& out) {
    // Starts as an object so that an entry with no files gets {} and not null.
    json files = json::object();
    const std::string prefix = base_url + "/";
    for (const auto& address : addresses) {
        if (address.rfind(prefix, 0) != 0) {
            continue;
        }
        const std::filesystem::path file = out / address.substr(prefix.size());
        std::error_code ec;
        if (!std::filesystem::exists(file, ec)) {
            continue;  // a unit of a book still being made may have no target database yet
        }
        auto digest = base::digest_file(file);
        if (!digest) {
            return base::Error(digest.error());
        }
        files[address] = {{"size", digest->size}, {"sha256", digest->sha256}};
    }
    return files;
}

}  // namespace

base::Result<void> add_file_hashes(json& detail, const std::string& book_recog, const std::string& base_url,
                                   const std::filesystem::path& out) {
    for (auto& unit : detail.at("units")) {
        const std::string page = book_recog + "_" + text_at(unit, "num");
        const std::string recog = text_at(unit, "recog");
        auto files = describe({page + ".dat", page + ".xml", recog + ".dat", recog + ".xml"}, base_url, out);
        if (!files) {
            return base::Error(files.error());
        }
        unit["files"] = std::move(*files);
    }
    for (auto& word : detail.at("words")) {
        std::vector<std::string> addresses{text_at(word, "img"), text_at(word, "sound")};
        const std::string target = text_at(word, "target");
        if (target.rfind("http://", 0) == 0 || target.rfind("https://", 0) == 0) {
            addresses.push_back(target + ".dat");
            addresses.push_back(target + ".xml");
        }
        // contains() comes first because operator[] on a mutable object would insert a null
        // "voices" into the answer.
        if (word.contains("voices") && word["voices"].is_array()) {
            for (const auto& voice : word["voices"]) {
                addresses.push_back(text_at(voice, "sound"));
            }
        }
        auto files = describe(addresses, base_url, out);
        if (!files) {
            return base::Error(files.error());
        }
        word["files"] = std::move(*files);
    }
    return base::ok();
}

base::Result<void> add_picture_hashes(json& catalogue_entry, const std::string& base_url,
                                      const std::filesystem::path& out) {
    auto files = describe({text_at(catalogue_entry, "img"), text_at(catalogue_entry, "info")}, base_url, out);
    if (!files) {
        return base::Error(files.error());
    }
    catalogue_entry["files"] = std::move(*files);
    return base::ok();
}

}  // namespace content
