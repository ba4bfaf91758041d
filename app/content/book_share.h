#pragma once
// Books that travel on a stick, an SD card or a network share: the downloaded books of the data
// folder written out as a book tree in the published layout (tools/content/tree.h: the catalogue,
// one detail answer per book whose entries list each file's size and SHA-256, and the files
// under files/BOOK/), and such a tree read back in, each file placed only when its listed size,
// its SHA-256 and its kind agree, the books then stored as if downloaded. No network is used.
//
// What goes out is only what the content database lists for a downloaded book (its pictures,
// sounds and target databases); the children, their progress, recordings and the settings live
// elsewhere and are never read. What comes in is trusted by nothing but its hashes: a tree's
// addresses name a file only as "/files/BOOK/NAME" of the book whose answer lists it, a NAME
// that stays one file; a file without a listed size and SHA-256 is refused; nothing is written
// outside the data folder, and a target database that another book of the data folder names is
// not replaced. A book already downloaded takes only entries of a newer version.
//
// A transfer is planned whole first, then stepped a file at a time, so a screen shows its
// progress between frames and the command line runs it in a loop; finish() writes the answers
// (copy) or the database rows (add). Main thread: it uses the content database.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"

namespace share {

// The address a written tree's answers give (publish.json's "base_url"). A reader maps an
// address by its path alone, and the development server rewrites it to its own.
inline constexpr const char* kTreeBaseUrl = "http://127.0.0.1:8765";

struct ShareOutcome {
    int placed = 0;                     // files written into the tree, or placed in the data folder
    std::vector<std::string> books;     // ids of the books written whole, or installed whole
    std::vector<std::string> current;   // add: ids of the books here already at that version or newer
    std::vector<std::string> problems;  // one line per refused file or book, naming it
    bool ok() const { return problems.empty(); }
};

class BookTransfer {
public:
    // Every downloaded book into `folder` (created when missing). Refused when no book is
    // downloaded, or `folder` is the data folder or lies inside it.
    static base::Result<BookTransfer> copy_to(const std::filesystem::path& folder);
    // The books of the tree at `folder` into the data folder. Refused when the tree has no
    // readable catalogue.
    static base::Result<BookTransfer> add_from(const std::filesystem::path& folder);

    BookTransfer(BookTransfer&&) noexcept;
    BookTransfer& operator=(BookTransfer&&) noexcept;
    ~BookTransfer();  // removes the temporaries it still holds

    // Copies or checks one file; true when none is left.
    bool step();
    std::size_t done() const;
    std::size_t total() const;
    // After the last step: the answers written, or the files placed and the books stored.
    ShareOutcome finish();
    // Every step, then finish().
    ShareOutcome run();

    struct Plan;

private:
    explicit BookTransfer(std::unique_ptr<Plan> plan);
    std::unique_ptr<Plan> m_plan;
};

}  // namespace share
