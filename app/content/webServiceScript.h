#pragma once
// The content web-service client of the library screen: the book detail request and its
// merge into `units` and `words`, and the file downloads of the download and update flows.
//
// Every detail request ends with a Result of its own book (success or a reason), so a flow
// waits for its own book, not for a flag another book's merge may clear;
// isCurrentlyUpdatingData mirrors "some detail request is outstanding". A merge is written in
// one transaction and queues ids (UNIT_UPDATE_IDS, WORD_UPDATE_IDS) only once it committed.
//
// The downloads of the download and update flows are batches (app/content/download_batch.h):
// downloadBatch runs one to its end. Main thread only; a batch's checks and flush run on jobs
// over copies.
#include <atomic>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/content/download_batch.h"
#include "app/core/vellixConstants.h"
#include "base/result.h"
#include "engine/engine.h"

namespace content {
// Shown when the content server cannot be reached or answers with something unusable.
inline const std::string MESSAGE_SERVER_FAILED = "Could not reach the book server. Please try again.";
// Shown when some files of a batch could not be fetched; the next tap fetches them.
inline const std::string MESSAGE_FILES_FAILED = "Some files could not be fetched. Please try again.";
// Shown when the catalogue of a first load lists no book: the server answered, with nothing.
inline const std::string MESSAGE_NO_BOOKS = "The book server has no books yet. Please try again later.";
// Shown when a word's picture or sound could not be fetched or is broken; the next tap fetches it.
inline std::string word_failed_message(const std::string& word) {
    return "The word \"" + word + "\" could not be fetched. Please try again.";
}
// Shown when the download was cancelled from the screen; what arrived stays for the next tap.
inline const std::string MESSAGE_CANCELLED = "The download was stopped. Tap Download to go on.";
// Shown when a book's details list no unit: there is nothing to download yet.
inline const std::string MESSAGE_NO_UNITS = "This book has no pages to download yet. Please try again later.";
}  // namespace content

// The units and words of one detail answer, read and checked.
struct DetailEntries {
    struct Unit {
        std::string id, num, kv_name, eng_name, recog;
        int version = 0;
    };
    struct Word {
        std::string id, kv, en, img, sound, target, unit, ar_only;
        int version = 0;
    };
    std::vector<Unit> units;
    std::vector<Word> words;
    bool wordsNull = false;  // "words" was null: the units are merged, then the merge fails
    // The sizes and SHA-256 digests of the entries' "files", those that read as such.
    ListedFiles files;
};

// The ids a merge found due for download.
struct QueuedIds {
    std::vector<std::string> units, words;
};

// An entry's "files": each address with its size and SHA-256, added to `out`. The member is
// optional; a value that does not read as a size and a digest is logged and left out, so that
// file is placed on its kind checks alone, as from a server that lists none.
void read_listed_files(const nlohmann::json& entry, ListedFiles& out);

// The file name of a download address, or nothing when the address is not absolute http(s)
// or its name would not be one file ("", ".", "..").
std::optional<std::string> download_file_name(const std::string& url);

class webServiceScript {
public:
    webServiceScript(engine::Engine& engine, engine::Screen& screen) : m_engine(engine), m_screen(screen) {}

    engine::Element* contentLoaderPanel = nullptr;
    engine::Element* contentLoadingProgress = nullptr;

    // Starts the detail request of a book without waiting for it (new books of a catalogue
    // sync); a failure is logged.
    void getAllDataOfBook(const std::string& downloadBookId, bool isUpdate);
    // The request as a task that the flows await: the merge done, or why there was none.
    engine::Task<base::Result<void>> getAllBooksDataFromService(std::string bookId, bool isUpdate);
    // Merges one detail answer of `bookId` in one transaction, or says why the answer is
    // refused (nothing is written then; null "words" write the units first). Unreadable optional
    // values and lists that are no lists are logged ("Exception : ") and read as "", 0 or
    // nothing; a missing required value, a null unit id or book refuses the whole answer.
    static base::Result<void> parseBookDetailData(const std::string& responseDetailsBook,
                                                  const std::string& bookId, bool isUpdate);
    // Its three steps. Reads and checks the whole answer before anything is written; entries
    // of another book are skipped with a log line.
    static base::Result<DetailEntries> readDetailAnswer(const std::string& responseDetailsBook,
                                                        const std::string& bookId);
    // Writes the entries in one transaction; gives the ids whose files are due (new, or a grown
    // version), or why nothing was written.
    static base::Result<QueuedIds> mergeDetail(const DetailEntries& entries, const std::string& bookId);
    // Appends the ids to UNIT_UPDATE_IDS and WORD_UPDATE_IDS, once their merge has committed.
    static void queueForDownload(const QueuedIds& queued);

    // Fetches every job of the batch (a BatchDownload, started and stepped each frame until it
    // ends) and gives its counts; `showProgress` drives the content progress panel.
    engine::Task<DownloadBatch> downloadBatch(std::vector<FileJob> jobs, bool showProgress);

    int outstandingDetailRequests() const { return m_outstanding; }
    // The batches' shared progress, where a walk counts a book's bytes.
    BatchProgress& progress() { return m_progress; }

private:
    engine::Task<> requestDetailsUnawaited(std::string bookId, bool isUpdate);

    engine::Engine& m_engine;
    engine::Screen& m_screen;
    int m_outstanding = 0;
    BatchProgress m_progress;  // of the batches under way, shared by them
    // Kind-check jobs running, of all batches (BatchDownload::check_arrivals).
    std::shared_ptr<std::atomic<int>> m_checking = std::make_shared<std::atomic<int>>(0);
};
