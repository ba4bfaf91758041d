#pragma once
// The download and update flows of one book: the details first when the book has none, then
// a walk over its units, one batch of files per unit, and the book marked downloaded (or its
// update mark cleared) once every file is saved.
//
// Every flow ends, with the truth on screen and in the database: a failed request, merge or
// file stops its flow with a message, hides every "Please wait" panel, and leaves the book's
// flags as they were. A flow follows the book it started with (it carries the id and re-reads
// that book), so taps elsewhere or list rebuilds cannot redirect it. Main thread; only the
// reachability probes run on jobs, each with its own copy of the probe's address.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/content/webServiceScript.h"
#include "app/store/DataService.h"
#include "engine/engine.h"
#include "engine/worker.h"

// The screen that runs the flows, as they see it. The library screen implements it.
class BookFlowScreen {
public:
    virtual ~BookFlowScreen() = default;
    virtual engine::Element& loadingPanel() = 0;  // the "Please wait" panel
    virtual engine::Element& loadingLabel() = 0;  // its text
    virtual engine::Element& messagePanel() = 0;  // the panel showMessage raises
    virtual void showMessage(const std::string& text) = 0;
    // Raised while an update runs (isUpdateBtnClick).
    virtual void setUpdating(bool updating) = 0;
    // Rebuilds the list from the `books` table.
    virtual void loadAboutUIWithBooks() = 0;
    // The option button of a book that is downloaded already: selects its row, or opens the
    // camera when the row is selected.
    virtual void downloadedBookTapped(engine::Element& row) = 0;
    // Runs a task of the flows beside the one that started it, owned by the screen (it ends
    // when the screen closes).
    virtual void runAlongside(engine::Task<> task) = 0;
    // The book's row in the list as it stands now; nullptr when the list shows none. A flow
    // asks after every await: the row that was tapped may have been rebuilt meanwhile.
    virtual engine::Element* bookRow(const std::string& id) = 0;
    // The Cancel button shown while a download walks a book's units; none when the screen has none.
    virtual engine::Element* cancelButton() { return nullptr; }
};

// The files one unit of a book needs, in the order they are fetched.
struct UnitFiles {
    std::vector<FileJob> files;             // target databases, then the words' pictures and sounds
    std::vector<FileJob> wordTargets;       // word targets that are addresses, fetched after `files`
    std::vector<std::string> badAddresses;  // word files skipped for their address
    std::vector<std::string> badWords;      // the word of each of them
    bool badTargetName = false;             // the page or unit target databases were skipped
};

// Which files of `unit` are due: those of a queued unit or word, and with `fetchMissing`
// (a book not yet downloaded) every one that `missing` says is not on disk, whatever the
// queues. Reads nothing but its arguments.
UnitFiles filesOfUnit(const books& book, const units& unit, const Rows<words>& unitWords,
                      const std::vector<std::string>& unitQueue, const std::vector<std::string>& wordQueue,
                      bool fetchMissing, const std::function<bool(const std::string& path)>& missing);

// The reachability probe as the flows run it. `address` is read on the main thread as each
// probe starts; `reachable` runs on a job with its own copy of that address, so a setting that
// the main thread rewrites meanwhile (the server panel) is never read from the job.
struct ReachabilityProbe {
    std::function<std::string()> address;
    std::function<bool(const std::string& address)> reachable;
};

class BookFlows {
public:
    // `screen` and `service` outlive the flows.
    BookFlows(BookFlowScreen& screen, webServiceScript& service, ReachabilityProbe probe)
        : m_screen(screen), m_service(service), m_probe(std::move(probe)) {}

    // Makes `id` the selected book when it is stored.
    static void selectBook(const std::string& id);

    // The flow of a tap: the network check, then the download (or the update) of the book.
    engine::Task<> downloadOrUpdate(std::string id, engine::Element* row, bool isUpdate);
    engine::Task<> waitForUpdateDataThenDownload(std::string id, engine::Element* object1);
    engine::Task<> downloadSpecificBook(std::string id, engine::Element* object1);
    engine::Task<> updateBook(std::string id);
    // The walk of a first download (isDownload) or an update, and its end.
    engine::Task<> walkBook(std::string id, bool isDownload);
    // How a walk of the book's units ended: every file saved, some failed, or stopped with a
    // message of its own (no network, no units), which nothing may cover.
    enum class WalkEnd { Saved, FilesFailed, Stopped, Cancelled };
    engine::Task<WalkEnd> getDownloadAllTheContentOfSelectedBook(std::string bookId);
    // Fetches one unit's files, its word targets after the rest; true when all were saved.
    engine::Task<bool> fetchUnitFiles(UnitFiles due);
    // One unit of the walk, run alongside it: its files, then the log line and its outcome.
    struct UnitLabels;
    struct UnitDownload {
        bool ended = false;
        bool saved = false;
        std::shared_ptr<UnitLabels> labels;  // counts the unit finished when it ends
    };
    engine::Task<> fetchUnitAlongside(size_t index, UnitFiles due, std::shared_ptr<UnitDownload> out);
    // How far the walk has queued its units, for the "Getting Bundle" texts.
    struct UnitLabels {
        size_t queued = 0;
        size_t finished = 0;  // units whose files have all ended
        bool walking = true;
    };
    engine::Task<> labelUnits(std::shared_ptr<UnitLabels> labels, size_t units);
    engine::Task<> uiUpdateAfterDownloadOrUpdate(std::string bookId, bool isDownload, bool allSaved);
    // The probe, off the main thread.
    engine::Task<bool> reachable();
    // The screen's Cancel: the walk under way stops, its transfers given up with their parts
    // kept, and ends with a message; the next tap resumes. Nothing when no walk runs.
    void cancel();

private:
    // The end of a failed flow: the message, no "Please wait" left up, no flag left set.
    void endWithMessage(const std::string& text);

    BookFlowScreen& m_screen;
    bool m_walking = false;  // a walk is under way, which the screen's Cancel stops
    // The first word of this walk whose file could not be fetched, for the message at its end.
    std::string m_failedWord;
    webServiceScript& m_service;
    ReachabilityProbe m_probe;
    // The steps of getDownloadAllTheContentOfSelectedBook, over the walk's state.
    struct Walk;
    // Reads the book and its units, or ends the flow with its message (no book, no units).
    std::optional<Walk> startWalk(const std::string& bookId);
    // The probe before unit `index`, with the probes of the next units started ahead.
    engine::Task<bool> unitReachable(Walk& walk, size_t index);
    // Which files of unit `index` are due; a file that cannot be fetched fails the walk.
    UnitFiles dueFilesOfUnit(Walk& walk, size_t index);
    // Waits while kUnitsInFlight units are under way.
    engine::Task<> roomForUnit(Walk& walk);
    // A probe on a job of its own, which holds copies of the address and of the probe: it may
    // outlive the flows when the screen closes.
    engine::Job<bool> startProbe() const;
    // The probe of a walk's first unit when it was started ahead of the walk, with the request
    // that precedes it; the walk takes it.
    std::optional<engine::Job<bool>> m_firstUnitProbe;
    void startFirstUnitProbe();
};
