#pragma once
// The content web-service client of the library screen: the book detail request and its
// merge into `units` and `words`, and the file downloads of the download and update flows.
//
// Every detail request ends with a Result of its own book (success or a reason), so a flow
// waits for its own book, not for a flag another book's merge may clear;
// isCurrentlyUpdatingData mirrors "some detail request is outstanding". A merge is written in
// one transaction and queues ids (UNIT_UPDATE_IDS, WORD_UPDATE_IDS) only once it committed.
//
// Downloads stream into their files (engine::HttpOptions::to_file): a file lies under its name
// only whole. Each batch keeps its own counts and always ends: a file that fails (status,
// transport, short body, write) counts as finished and is remembered as failed. A transfer
// that receives nothing for kStallSeconds once it is on the wire is given up (cancelled,
// counted failed); one that still moves, or waits for one of the host's connections, is not.
// Main thread only.
#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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
};

// The ids a merge found due for download.
struct QueuedIds {
    std::vector<std::string> units, words;
};

// One file to fetch and where it goes.
struct FileJob {
    std::string url;  // absolute http(s), without the time suffix
    ARFileType kind = ARFileType::image;
    std::string folderName;  // image and audio only
    std::string fileName;    // without ".dat"/".xml" for those kinds
    std::string word;        // the word whose file it is, for the message when it fails; "" for a unit's
};

// A set of downloads that ends together, with its own counts.
struct DownloadBatch {
    int count = 0;     // files started
    int complete = 0;  // files finished, successfully or not
    int failed = 0;
    // The words of the files that failed (fetch, address or kind), in order, without repeats.
    std::vector<std::string> failedWords;
    // How far each file still in flight has come (0..1), for a bar that moves within a file.
    std::map<int, double> partial;
    bool finished() const { return complete >= count; }
    double fraction() const;
};

// The path a file of `job` lands at; nothing for a name that would leave its folder.
std::optional<std::string> file_path_of(const FileJob& job);

// Why a downloaded file is not of its kind, or nothing when it is: a picture whose header reads
// within the size bounds, a sound whose first MPEG audio frames decode, a target database pair
// whose headers and section lengths agree with its files (checked at its ".xml", with the ".dat"
// beside it). Each reads only the start or the headers of its file, so a batch's files are
// checked as they arrive at a small, bounded cost. Any thread.
std::optional<std::string> file_kind_refusal(ARFileType kind, const std::string& path);
// The same for a target database pair whose halves lie under any names (temporaries).
std::optional<std::string> target_pair_refusal(const std::string& xml, const std::string& dat);

// The file name of a download address, or nothing when the address is not absolute http(s)
// or its name would not be one file ("", ".", "..").
std::optional<std::string> download_file_name(const std::string& url);

class webServiceScript {
public:
    // Nothing received for this long gives a transfer up.
    static constexpr double kStallSeconds = 10.0;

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

    // Fetches every job of the batch and gives its counts; `showProgress` drives the content
    // progress panel.
    engine::Task<DownloadBatch> downloadBatch(std::vector<FileJob> jobs, bool showProgress);

    int outstandingDetailRequests() const { return m_outstanding; }

private:
    engine::Task<> requestDetailsUnawaited(std::string bookId, bool isUpdate);

    engine::Engine& m_engine;
    engine::Screen& m_screen;
    int m_outstanding = 0;
    int m_showingProgress = 0;  // batches under way that show the content progress panel
    int m_progressTurn = 0;     // the newest of them, which drives the bar
    // Kind-check jobs running, of all batches: one at a time is enough for checks that read a
    // few kilobytes each, and each thread of its own would keep an allocator arena of its own.
    // The job lowers it when it ends, also after its batch was dropped with a closed screen.
    std::shared_ptr<std::atomic<int>> m_checking = std::make_shared<std::atomic<int>>(0);
};
