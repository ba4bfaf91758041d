#pragma once
// The sizes and SHA-256 digests a detail answer carries for the files its entries name (the
// "files" member of each unit and word entry, see README.md), so that an app places a file only
// once what arrived is what was published.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "base/result.h"

namespace content {

// Adds "files" to every unit and word entry of `detail` (a detail answer as written): for each
// file of the entry that lies in the tree, its address mapped to {"size", "sha256"}. A unit's
// files are its own target database and its page database (`book_recog` + "_" + num); a word's
// its picture, its sound, its extra voices' sounds and, when its target is an address, that
// target database. Addresses
// are those below `base_url`, whose files lie under `out`; others, and files not in the tree (a
// unit still without pages), are left without. A file that cannot be read is an error naming it.
base::Result<void> add_file_hashes(nlohmann::json& detail, const std::string& book_recog,
                                   const std::string& base_url, const std::filesystem::path& out);

// Adds "files" to a catalogue entry: the size and SHA-256 of its cover ("img") and info picture
// ("info"), by the same rules.
base::Result<void> add_picture_hashes(nlohmann::json& catalogue_entry, const std::string& base_url,
                                      const std::filesystem::path& out);

}  // namespace content
