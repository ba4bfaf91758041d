#pragma once
// The content web-service client of the library screen: the book detail request and its
// merge into `units` and `words`, and the file downloads of the download and update flows.
//
// Every detail request ends with an outcome of its own book (success or a reason), so a flow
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
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/core/vellixConstants.h"
#include "engine/engine.h"

// The outcome of one detail request.
struct DetailOutcome {
    bool done = false;
    std::string error;  // empty on success
    bool ok() const { return done && error.empty(); }
};

// One file to fetch and where it goes.
struct FileJob {
    std::string url;  // absolute http(s), without the time suffix
    ARFileType kind = ARFileType::image;
    std::string folderName;  // image and audio only
    std::string fileName;    // without ".dat"/".xml" for those kinds
};

// A set of downloads that ends together, with its own counts.
struct DownloadBatch {
    int count = 0;     // files started
    int complete = 0;  // files finished, successfully or not
    int failed = 0;
    // How far each file still in flight has come (0..1), for a bar that moves within a file.
    std::map<int, double> partial;
    bool finished() const { return complete >= count; }
    double fraction() const;
};

// The path a file of `job` lands at; nothing for a name that would leave its folder.
std::optional<std::string> file_path_of(const FileJob& job);

class webServiceScript {
public:
    // Nothing received for this long gives a transfer up.
    static constexpr double kStallSeconds = 10.0;

    webServiceScript(engine::Engine& engine, engine::Screen& screen) : m_engine(engine), m_screen(screen) {}

    engine::Element* contentLoaderPanel = nullptr;
    engine::Element* contentLoadingProgress = nullptr;

    // Starts the detail request of a book without waiting for it (new books of a catalogue
    // sync); the returned outcome fills in when it ends.
    std::shared_ptr<DetailOutcome> getAllDataOfBook(const std::string& downloadBookId, bool isUpdate);
    // The request as a task that the flows await.
    engine::Task getAllBooksDataFromService(std::string bookId, bool isUpdate,
                                            std::shared_ptr<DetailOutcome> out);
    // Merges one detail answer of `bookId` in one transaction. Returns the reason when the
    // answer is refused (nothing is written then), empty on success.
    static std::string parseBookDetailData(const std::string& responseDetailsBook, const std::string& bookId,
                                           bool isUpdate);

    // Fetches every job of the batch; `showProgress` drives the content progress panel.
    engine::Task downloadBatch(std::vector<FileJob> jobs, std::shared_ptr<DownloadBatch> batch,
                               bool showProgress);

    int outstandingDetailRequests() const { return m_outstanding; }

private:
    engine::Engine& m_engine;
    engine::Screen& m_screen;
    int m_outstanding = 0;
    int m_showingProgress = 0;  // batches under way that show the content progress panel
    int m_progressTurn = 0;     // the newest of them, which drives the bar
};
