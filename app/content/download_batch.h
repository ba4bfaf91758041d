#pragma once
// One batch of file downloads, from the first request to the one flush that puts its files in
// place: the room behind webServiceScript::downloadBatch, which the download, update and cover
// flows await.
//
// Files stream into temporaries (engine::HttpOptions::Placement::Staged) and take their names
// only whole, all in one flush at the batch's end, after their kinds were checked: a server may
// answer anything with 200, an HTML page for a picture or a database. A batch always ends: a
// file that fails (status, transport, short body, write, kind) counts as finished and is
// remembered as failed. A transfer that receives nothing for kStallSeconds once it is on the
// wire is given up (cancelled, counted failed); one that still moves, or waits for one of the
// host's connections, is not. A file whose book lists its size and SHA-256 (listed_file) is
// placed only when it matches; one that arrives otherwise is fetched once more, then counts failed.
// Every file is resumable (engine::HttpOptions::resumable_as): one whose transfer breaks is asked
// for the rest once within the batch, and a later batch (the next tap, the next start) resumes
// what is left of it.
//
// Main thread; the kind checks and the flush run on jobs that work on copies, so a batch
// dropped with a closed screen leaves them nothing of its own to touch. Its destructor removes
// the temporaries it still holds.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/core/vellixConstants.h"
#include "base/result.h"
#include "engine/engine.h"
#include "engine/staged_files.h"
#include "engine/worker.h"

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

// The sizes and SHA-256 digests that the detail answers of this process listed for their files
// (their "files" members), by book; each merge of a book's details replaces that book's list.
// A file listed here is placed only when what arrived matches. Main thread only.
using ListedFiles = std::map<std::string, engine::HttpOptions::Expected>;  // by address
void remember_listed_files(const std::string& bookId, ListedFiles files);
// What the book's last detail answer listed; empty when it listed nothing.
ListedFiles listed_files_of(const std::string& bookId);
// What some book lists for the address (without the time suffix); nothing when none does.
std::optional<engine::HttpOptions::Expected> listed_file(const std::string& url);

// The path a file of `job` lands at; nothing for a name that would leave its folder.
std::optional<std::string> file_path_of(const FileJob& job);

// Succeeds when a downloaded file is of its kind, else says why not: a picture whose header
// reads within the size bounds, a sound whose first MPEG audio frames decode, a target database
// pair whose headers and section lengths agree with its files (checked at its ".xml", with the
// ".dat" beside it). Each reads only the start or the headers of its file, so a batch's files
// are checked as they arrive at a small, bounded cost. Any thread.
base::Result<void> check_file_kind(ARFileType kind, const std::string& path);
// The same for a target database pair whose halves lie under any names (temporaries).
base::Result<void> check_target_pair(const std::string& xml, const std::string& dat);

// A file of a batch that arrived whole, under its temporary name.
struct StagedHalf {
    std::filesystem::path temporary, destination;
    ARFileType kind = ARFileType::image;
};
// What the judge of the target database pairs decided.
struct PairVerdict {
    std::vector<std::string> errors;                  // per staged file: why it is not placed, "" when it is
    std::vector<std::filesystem::path> on_disk_gone;  // halves on disk that go with a refused pair
};
// Judges each target database pair a batch touches, by its ".xml" destination, with each half
// the batch brought under its temporary name and the other as it lies on disk. A pair that does
// not agree goes together: neither staged half is placed. A pair on disk that still agrees with
// itself stays whole beside a refused new half; a half on disk that belongs to no pair that
// agrees is to be removed, so the next tap fetches both again. A half whose other half the batch asked for
// (`requested`, the destinations of every file of the batch) and did not get is not placed either, and a
// ".dat" alone is left until its ".xml" comes. `errors` are the reasons found so far, one per
// file (kept where the judge has nothing to add). Reads nothing but its arguments.
PairVerdict judge_target_pairs(
    const std::vector<StagedHalf>& files, std::vector<std::string> errors,
    const std::set<std::filesystem::path>& requested,
    const std::function<bool(const std::filesystem::path&)>& on_disk,
    const std::function<base::Result<void>(const std::string& xml, const std::string& dat)>& check_pair);

// The content progress panel that overlapping batches share: the newest batch that shows it
// drives the bar, and the panel hides when the last of them ends.
struct BatchProgress {
    int showing = 0;  // batches under way that show the panel
    int turn = 0;     // the newest of them
    // The bytes of a whole book's download, while a walk counts them (`total` 0: none does, and
    // the bar follows each batch's files): the listed sizes of the files it misses, and the
    // announced length of each unlisted file once known. The bar then follows these bytes.
    std::uint64_t total = 0;
    std::uint64_t finished = 0;                   // of files that arrived whole
    std::map<const void*, std::uint64_t> moving;  // per batch, of its files in flight
    // Set by the screen's Cancel: every batch gives its transfers up at its next step, each
    // keeping its part for the next attempt to resume, and asks for nothing more.
    bool cancelled = false;
    std::uint64_t done() const {
        std::uint64_t out = finished;
        for (const auto& [batch, bytes] : moving) {
            out += bytes;
        }
        return out;
    }
    double fraction() const { return total > 0 ? std::min(1.0, double(done()) / double(total)) : 0.0; }
};
// "12.4 MB of 56.6 MB", in the catalogue's megabytes (2^20 bytes).
std::string bytes_of_text(std::uint64_t done, std::uint64_t total);

class BatchDownload {
public:
    // Nothing received for this long gives a transfer up.
    static constexpr double kStallSeconds = 10.0;

    struct Panel {
        engine::Element* panel = nullptr;  // none: the batch shows nothing
        engine::Element* bar = nullptr;
    };
    // `progress` and `checking` (the kind-check jobs running, of all batches) are shared with
    // the other batches of the same client, which outlives the batch.
    BatchDownload(engine::Engine& engine, Panel panel, BatchProgress& progress,
                  std::shared_ptr<std::atomic<int>> checking);
    ~BatchDownload();
    BatchDownload(const BatchDownload&) = delete;
    BatchDownload& operator=(const BatchDownload&) = delete;

    // Sends every request at once (the HTTP client keeps six to a host on the wire) and raises
    // the panel when this batch drives it.
    void start(std::vector<FileJob> jobs, bool showProgress);
    // Once per frame: collects what ended, gives up stalled transfers, starts the kind check of
    // what arrived and moves the bar. True when every file has ended.
    bool step();
    // After step() said true: checks what is left, places the accepted files in one flush off
    // the main thread, and gives the counts.
    engine::Task<DownloadBatch> finish();

private:
    struct InFlight {
        std::shared_ptr<engine::HttpRequest> request;
        std::string url;
        std::uint64_t seen = 0;
        double last_progress = 0;
        int slot = 0;
        FileJob job;
        std::string path;
        engine::HttpOptions options;
        bool refetched = false;  // after a body that did not match its listed size and hash
        bool resumed = false;    // after a transfer that broke and kept its part
        bool sized = false;      // its length is in the book's byte total
    };
    using Checked = std::vector<std::pair<size_t, base::Result<void>>>;
    struct Placed {
        std::vector<std::string> errors;  // per staged file: why it is not in place
    };
    // What the flush job takes, by value.
    struct Flush {
        std::vector<engine::StagedFile> files;
        std::vector<FileJob> jobs;
        std::vector<base::Result<void>> refusals;
        std::vector<bool> checked;
        std::set<std::filesystem::path> requested;
    };

    bool drives() const { return m_showing && m_turn == m_progress.turn; }
    void fail_word(const std::string& word);
    void watch(InFlight& f);
    // Counts a file that ended, or sends it once more (false then) when it did not match its hash.
    bool finish_file(InFlight& f);
    void collect_checks();
    void check_arrivals();
    static Placed place(Flush flush);

    engine::Engine& m_engine;
    Panel m_panel;
    BatchProgress& m_progress;
    std::shared_ptr<std::atomic<int>> m_checking;
    bool m_showing = false;
    int m_turn = 0;
    DownloadBatch m_batch;
    std::vector<InFlight> m_flying;
    std::set<std::filesystem::path> m_requested;  // where each file of the batch is to land
    // Whole files waiting under their temporary names for the batch's one flush. `m_refusals[i]`
    // holds file i's check once it is done; `m_checked[i]` says a check has it (or needs none:
    // a target database is judged as a pair at the batch's end, when both halves are in).
    std::vector<engine::StagedFile> m_staged;
    std::vector<FileJob> m_stagedJobs;
    std::vector<base::Result<void>> m_refusals;
    std::vector<bool> m_checked;
    // One check job at a time, over the files that arrived since the last one began.
    std::optional<engine::Job<Checked>> m_checkJob;
    std::vector<size_t> m_inCheck;  // the files the running check job has
};
