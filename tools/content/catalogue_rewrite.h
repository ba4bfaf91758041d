#pragma once
// The catalogue request's answers as the content server gives them: the tree's file that
// answers "/KavuniMediaPlayer/api.php" (the catalogue, or "?book=ID"'s details), with the base
// address the tree was published for replaced by the server's own, so that every address in an
// answer points back at the server that gave it.
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace content {

using QueryParams = std::multimap<std::string, std::string>;

// The base address recorded in the tree's publish.json; empty when it records none.
std::string published_base_url(const std::filesystem::path& root);

// The file that answers the catalogue request with `params`. Everything after a "?" inside the
// book's value is ignored (the app's "time" suffix); a book id that no file of the tree may
// have gets nothing.
std::optional<std::filesystem::path> catalogue_answer_file(const std::filesystem::path& root,
                                                           const QueryParams& params);

// `text` with every `published` address replaced by `own`; an empty `published` changes nothing.
std::string rewrite_addresses(std::string text, const std::string& published, const std::string& own);

}  // namespace content
