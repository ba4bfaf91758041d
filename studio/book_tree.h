#pragma once
// The published book tree that the studio serves at "/", and the two ways books move in and out
// of the studio: a source folder imported, a book published.
//
//   DIR/public          a link to the tree being served, swapped whole by a publish
//   DIR/trees/NAME/     trees: the one served and the one before it (a reader that fetched the
//                       old catalogue a moment ago still finds its files)
//   DIR/media/          the files that the books name (pictures, sounds, pages)
//   DIR/publish.lock    held while a publish writes, so the server and a command take turns
//
// A publish writes a new tree beside the served one (the other books' files linked, not copied,
// and this book written fresh through the publisher's library), syncs it, then swaps the link by
// rename: a reader sees the old tree or the new, never half of one. A failed publish removes
// what it wrote and leaves the served tree as it was. Published versions rise only for what
// changed since the book's last publish, so an app fetches only the changed files.
//
// Any thread; the store is the caller's (one thread at a time uses it).
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"
#include "studio/store.h"

namespace studio {

// The address the trees are published for; the server answers with its own in its place.
inline constexpr const char* kPublishedBaseUrl = "http://kavuni-studio.invalid";

std::filesystem::path served_tree(const std::filesystem::path& data_dir);
std::filesystem::path media_folder(const std::filesystem::path& data_dir);

// Makes the folders and, when nothing was ever published, an empty tree to serve.
base::Result<void> prepare_folders(const std::filesystem::path& data_dir);

// Publishes book `book` as `who`; the publish log records the outcome either way. The value is
// a line for the person who asked ("Published book 3: 2 units, 9 words"), which also names the
// units that still lack a page picture (the app cannot download the book until they have one).
base::Result<std::string> publish_book(Store& store, const std::filesystem::path& data_dir, std::int64_t book,
                                       const std::string& who);

// Imports every book of a kavuni-publish source folder, its files copied into the media folder;
// returns the new books' ids. A book that fails leaves nothing behind.
base::Result<std::vector<std::int64_t>> import_source(Store& store, const std::filesystem::path& data_dir,
                                                      const std::filesystem::path& source);

}  // namespace studio
