#pragma once
// What the adult's view shows and exports: per child, a row per unit of every book the
// database holds (words heard and practised out of the unit's words, the words never heard
// yet, the last visit), and one CSV file per child written into a folder on this machine.
// Nothing is sent anywhere. Main thread only; reads raise SQLite's exceptions.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/progress/progress.h"
#include "base/result.h"

class DataService;

namespace progress {

struct UnitReport {
    std::string bookId, bookName;
    std::string unitId, unitNum, unitName, unitEnglish;
    int words = 0;                         // the unit's words
    int heard = 0;                         // of them heard at least once
    int practised = 0;                     // of them practised at least once
    bool any_practised_count = false;      // a recording was kept of some word of the unit
    std::vector<std::string> never_heard;  // native forms, in the unit's order
    std::optional<std::string> last_visit;
};

// Books in the order of the books table, units in the order of theirs.
std::vector<UnitReport> unit_reports(DataService& db, int childIndex);

// The child's CSV: a header line and one line per word of every unit, never-heard words
// included with 0; a practised count that was never kept is an empty field. Fields are quoted
// as RFC 4180 asks, lines end with CRLF, the text is UTF-8.
std::string csv_of(DataService& db, const Child& child);
// One CSV field: quoted where it holds a comma, quote or line end; a field that a spreadsheet
// would read as a formula starts with a quote.
std::string csv_field(const std::string& text);
// The file name of a child's CSV: "kavuni-progress-<childIndex>-<name>.csv", with what could
// not stand in a file name replaced by "_": separators, wildcards and the shell's special
// characters, bytes that are no UTF-8, and the invisible letters that would make the name read
// as another (bidi overrides and marks, zero-width letters, other format characters). The name
// part is cut to kMaxFileNameBytes at a letter's edge.
inline constexpr std::size_t kMaxFileNameBytes = 100;
std::string csv_file_name(const Child& child);

// The user's documents folder: XDG_DOCUMENTS_DIR from the environment or from user-dirs.dirs
// in the XDG config folder, else "Documents" in the home folder.
std::filesystem::path documents_folder();

// What an export did: the files written, and per child whose file could not be written, its
// name (cut to a line) and why.
struct ExportOutcome {
    std::vector<std::filesystem::path> written;
    std::vector<std::string> failed;  // "Ana: No space left on device"
};

// Writes every child's CSV into `folder` (created when missing; a leading "~/" is the home
// folder), each file replaced whole; one child's failure does not stop the others. Fails for
// a folder that is not named, not a full path, or cannot be made.
base::Result<ExportOutcome> export_children(DataService& db, const std::string& folder);

}  // namespace progress
