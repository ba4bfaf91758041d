/*
 * Supplies the two halves of a catalogue answer: which file of the tree holds it, and its text
 * with the recorded base address exchanged for the server's own. The recorded address is read from
 * the tree; when it comes back empty, the rewrite passes text through unchanged.
 */
#include "tools/content/catalogue_rewrite.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tools/content/tree.h"

namespace fs = std::filesystem;

namespace content {

std::string published_base_url(const fs::path& root) {
    std::error_code ec;
    const fs::path publish = root / std::string(kPublishFile);
    if (!fs::is_regular_file(publish, ec)) {
        return {};
    }
    std::ifstream in(publish, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // With exceptions turned off, malformed or empty text parses to a discarded value, which fails
    // is_object() and so ends in the empty result.
    auto j = nlohmann::json::parse(text.str(), nullptr, false);
    if (j.is_object() && j.contains("base_url") && j["base_url"].is_string()) {
        return j["base_url"].get<std::string>();
    }
    return {};
}

std::optional<fs::path> catalogue_answer_file(const fs::path& root, const QueryParams& params) {
    auto book = params.find("book");
    if (book == params.end()) {
        return root / std::string(kCatalogueFile);
    }
    std::string id = book->second.substr(0, book->second.find('?'));
    if (!is_tree_book_id(id)) {
        return std::nullopt;
    }
    return root / book_answer_file(id);
}

std::string rewrite_addresses(std::string text, const std::string& published, const std::string& own) {
    // An empty needle matches at every position without advancing `from`, so the loop would never
    // end.
    if (published.empty()) {
        return text;
    }
    // Built anew rather than replaced in place: each replace in place moves the rest of the
    // text, which for a detail answer of thousands of words is quadratic.
    std::string out;
    out.reserve(text.size());
    size_t from = 0;
    for (size_t at = text.find(published); at != std::string::npos; at = text.find(published, from)) {
        out.append(text, from, at - from).append(own);
        // Resuming past the match leaves the inserted text unscanned, so `own` may itself contain
        // `published`.
        from = at + published.size();
    }
    out.append(text, from);
    return out;
}

}  // namespace content
