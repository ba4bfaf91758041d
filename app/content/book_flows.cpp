#include "app/content/book_flows.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <filesystem>

#include "app/core/vellixConstants.h"
#include "app/store/storage.h"
#include "engine/log.h"
#include "engine/settings.h"
#include "engine/url.h"
#include "engine/worker.h"

namespace fs = std::filesystem;

namespace {

std::shared_ptr<books> read_book(const std::string& id) {
    std::shared_ptr<books> out;
    DataService db(vellixConstants::DATABASE_AR);
    for (auto& row : db.getBookExist(id)) {
        out = row;
    }
    return out;
}

bool file_missing(const std::string& path) {
    std::error_code ec;
    return !fs::is_regular_file(path, ec);
}

// The listed bytes of the book's files that are not on disk: what its download has to bring.
std::uint64_t missing_listed_bytes(const std::string& bookId) {
    std::uint64_t total = 0;
    for (const auto& [url, listed] : listed_files_of(bookId)) {
        auto name = download_file_name(url);
        if (!name) {
            continue;
        }
        const std::string ext = fs::path(*name).extension().string();
        const std::string path = ext == ".dat" || ext == ".xml"
                                     ? store::root() + "/" + *name
                                     : store::root() + "/" + store::book_folder_name(bookId) + "/" + *name;
        total += file_missing(path) ? listed.size : 0;
    }
    return total;
}

}  // namespace

// Coroutine calls with arguments are bound to a local task before they are awaited: GCC 12
// destroys the argument temporaries of a call inside a co_await expression twice.
engine::Job<bool> BookFlows::startProbe() const {
    return engine::run_job(
        [reachable = m_probe.reachable, address = m_probe.address()] { return reachable(address); });
}

engine::Task<bool> BookFlows::reachable() {
    auto probe = startProbe();
    co_return co_await probe;
}

void BookFlows::startFirstUnitProbe() {
    m_firstUnitProbe.emplace(startProbe());
}

void BookFlows::endWithMessage(const std::string& message) {
    m_firstUnitProbe.reset();  // a later walk asks afresh
    m_screen.loadingPanel().active = false;
    m_service.contentLoaderPanel->active = false;
    m_screen.setUpdating(false);
    m_screen.showMessage(message);
}

void BookFlows::cancel() {
    if (m_walking) {
        engine::log::write("Download cancelled from the screen");
        m_service.progress().cancelled = true;
    }
}

void BookFlows::selectBook(const std::string& id) {
    try {
        if (auto b = read_book(id)) {
            vellixConstants::SELECTED_BOOK = b;
        }
    } catch (const std::exception& e) {
        engine::log::error(std::string("Exception on reference : ") + e.what());
    }
}

engine::Task<> BookFlows::downloadOrUpdate(std::string id, engine::Element* row, bool isUpdate) {
    bool ok = false;
    {
        engine::Task<bool> step = reachable();
        ok = co_await std::move(step);
    }
    if (!ok) {
        m_screen.showMessage(vellixMessages::MESSAGE_NO_NETWORK);
        co_return;
    }
    if (isUpdate) {
        engine::Task<> step = updateBook(id);
        co_await std::move(step);
    } else {
        engine::Task<> step = waitForUpdateDataThenDownload(id, row);
        co_await std::move(step);
    }
}

engine::Task<> BookFlows::waitForUpdateDataThenDownload(std::string id, engine::Element* object1) {
    auto book = read_book(id);
    if (!book) {
        co_return;
    }
    vellixConstants::SELECTED_BOOK = book;
    // Every book not downloaded asks for its details first, also one whose flag is neither
    // "0" nor "1": without them the walk would find no units and mark it downloaded empty.
    if (!downloaded(*book)) {
        m_screen.loadingPanel().active = true;
        // The walk's first probe goes out with the details request instead of after it.
        startFirstUnitProbe();
        base::Result<void> merged;
        {
            engine::Task<base::Result<void>> step = m_service.getAllBooksDataFromService(id, false);
            merged = co_await std::move(step);
        }
        if (!merged) {
            endWithMessage(content::MESSAGE_SERVER_FAILED);
            co_return;
        }
        m_screen.loadingPanel().active = false;
    }
    {
        engine::Task<> step = downloadSpecificBook(id, object1);
        co_await std::move(step);
    }
}

engine::Task<> BookFlows::downloadSpecificBook(std::string id, engine::Element* object1) {
    auto book = read_book(id);
    if (!book || downloaded(*book)) {
        m_firstUnitProbe.reset();  // no walk follows to take it
    }
    if (!book) {
        co_return;
    }
    vellixConstants::SELECTED_BOOK = book;
    engine::settings().set_string(vellixConstants::SELECTED_BOOKID_KEY, id);
    if (!downloaded(*book)) {
        engine::Task<> walk = walkBook(id, true);
        co_await std::move(walk);
        co_return;
    }
    // A downloaded book: the option button selects it, or opens the camera when selected. The
    // row is found again by the book's id: the tapped one (`object1`) may have been rebuilt,
    // and freed, while the flow awaited the probe or the details (the cover batch, a catalogue
    // merge, the 1 s rebuild).
    (void)object1;
    engine::Element* row = m_screen.bookRow(id);
    if (!row || !row->find("backgroundImg")) {
        co_return;
    }
    m_screen.downloadedBookTapped(*row);
}

engine::Task<> BookFlows::updateBook(std::string id) {
    auto book = read_book(id);
    if (!book) {
        co_return;
    }
    m_screen.setUpdating(true);
    m_screen.loadingLabel().set_text("Updating...Please wait...");
    m_screen.loadingPanel().active = true;
    std::vector<FileJob> pictures;
    std::string folder = store::book_folder_name(book->id);
    for (const Text* address : {&book->img, &book->info}) {
        if (auto name = download_file_name(text_of(*address))) {
            pictures.push_back({text_of(*address), ARFileType::image, folder, *name});
        }
    }
    // No pictures at all: straight on to the details.
    {
        engine::Task<DownloadBatch> step = m_service.downloadBatch(std::move(pictures), false);
        co_await std::move(step);
    }
    base::Result<void> merged;
    {
        engine::Task<base::Result<void>> step = m_service.getAllBooksDataFromService(id, true);
        merged = co_await std::move(step);
    }
    if (!merged) {
        endWithMessage(content::MESSAGE_SERVER_FAILED);
        co_return;
    }
    co_await engine::seconds(1);
    m_screen.setUpdating(false);
    m_screen.loadingPanel().active = false;
    bool ok = false;
    {
        engine::Task<bool> step = reachable();
        ok = co_await std::move(step);
    }
    if (!ok) {
        m_screen.showMessage(vellixMessages::MESSAGE_NO_NETWORK);
        co_return;
    }
    engine::Task<> walk = walkBook(id, false);
    co_await std::move(walk);
}

engine::Task<> BookFlows::walkBook(std::string id, bool isDownload) {
    m_screen.messagePanel().active = false;
    vellixConstants::SELECTED_BOOK_IS_DOWNLOAD = isDownload;
    WalkEnd end = WalkEnd::Stopped;
    m_failedWord.clear();
    // A first download's bar follows the book's bytes; an update's its batches (its files are
    // few of the book's and on disk already in their old form).
    BatchProgress& progress = m_service.progress();
    progress.total = isDownload ? missing_listed_bytes(id) : 0;
    progress.finished = 0;
    progress.cancelled = false;
    m_walking = true;
    if (engine::Element* cancel = m_screen.cancelButton()) {
        cancel->active = true;
    }
    struct EndCount {
        BookFlows& flows;
        BatchProgress& progress;
        ~EndCount() {
            progress.total = 0;
            progress.cancelled = false;
            flows.m_walking = false;
            if (engine::Element* cancel = flows.m_screen.cancelButton()) {
                cancel->active = false;
            }
        }
    } endCount{*this, progress};
    {
        engine::Task<WalkEnd> step = getDownloadAllTheContentOfSelectedBook(id);
        end = co_await std::move(step);
    }
    if (end == WalkEnd::Stopped) {
        co_return;  // its message stays
    }
    if (end == WalkEnd::Cancelled) {
        endWithMessage(content::MESSAGE_CANCELLED);
        co_return;
    }
    engine::Task<> finish = uiUpdateAfterDownloadOrUpdate(id, isDownload, end == WalkEnd::Saved);
    co_await std::move(finish);
}

UnitFiles filesOfUnit(const books& book, const units& unit, const Rows<words>& unitWords,
                      const std::vector<std::string>& unitQueue, const std::vector<std::string>& wordQueue,
                      bool fetchMissing, const std::function<bool(const std::string& path)>& missing) {
    auto queued = [](const std::vector<std::string>& q, const Text& id) {
        return id && std::find(q.begin(), q.end(), *id) != q.end();
    };
    auto wanted = [&](const FileJob& job, bool inQueue) {
        auto path = file_path_of(job);
        return inQueue || (fetchMissing && path && missing(*path));
    };
    UnitFiles out;
    std::string folder = store::book_folder_name(book.id);
    bool unitQueued = queued(unitQueue, unit.id);
    std::string pageBase = text_of(book.recog) + "_" + text_of(unit.num);
    auto pageName = download_file_name(pageBase);
    auto unitName = download_file_name(text_of(unit.recog));
    for (auto kind : {ARFileType::dat, ARFileType::xml}) {
        const char* ext = kind == ARFileType::dat ? ".dat" : ".xml";
        if (pageName) {
            FileJob j{pageBase + ext, kind, "", *pageName};
            if (wanted(j, unitQueued))
                out.files.push_back(j);
        }
        if (unitName) {
            FileJob j{text_of(unit.recog) + ext, kind, "", *unitName};
            if (wanted(j, unitQueued))
                out.files.push_back(j);
        }
    }
    out.badTargetName = !pageName || !unitName;
    for (const auto& w : unitWords) {
        bool wordQueued = queued(wordQueue, w->id);
        const std::string word = text_of(w->en_word).empty() ? text_of(w->kv_word) : text_of(w->en_word);
        for (auto [address, kind] : {std::pair{text_of(w->img), ARFileType::image},
                                     std::pair{text_of(w->sound), ARFileType::audio}}) {
            if (address.empty())
                continue;
            auto name = download_file_name(address);
            if (!name) {
                out.badAddresses.push_back(address);
                out.badWords.push_back(word);
                continue;
            }
            FileJob j{address, kind, folder, *name, word};
            if (wanted(j, wordQueued))
                out.files.push_back(j);
        }
        if (engine::is_http_url(text_of(w->target)) && unitName && wordQueued) {
            for (auto kind : {ARFileType::dat, ARFileType::xml}) {
                out.wordTargets.push_back(
                    {text_of(w->target) + (kind == ARFileType::dat ? ".dat" : ".xml"), kind, "", *unitName});
            }
        }
    }
    return out;
}

// Units overlap: the next units' requests go out while the last files of the ones before arrive
// and are flushed, so the connections never run dry between units (each unit's end costs a
// frame or two: its last files seen, its flush). At most kUnitsInFlight are under way, which
// bounds the requests queued for the host's connections.
constexpr size_t kUnitsInFlight = 8;
// Each unit is preceded by a probe, started a few units ahead so that its answer is in when the
// unit's turn comes and the walk loses no frame on it, also when several units are queued in one
// frame.
constexpr size_t kProbesAhead = 4;
// Units are queued until a few milliseconds of the frame are spent on them (a unit's words are
// read and its files looked for on disk), then the walk yields the frame: a frame per unit would
// hold the next units' requests back for nothing.
constexpr auto kQueueingPerFrame = std::chrono::milliseconds(4);

// One walk over a book's units, as getDownloadAllTheContentOfSelectedBook goes.
struct BookFlows::Walk {
    std::shared_ptr<books> book;
    Rows<units> all;
    // A book not yet downloaded fetches every file it misses on disk, whatever the queues (they
    // live in memory only: a restart or a shipped book has nothing queued).
    bool fetchMissing = false;
    std::vector<std::shared_ptr<UnitDownload>> underWay;
    bool failed = false;
    std::deque<engine::Job<bool>> probes;
    size_t probed = 0;
    // The "Getting Bundle" texts follow the queued units a frame each, so that every unit's text
    // is on screen for a frame although several units are queued in one.
    std::shared_ptr<UnitLabels> labels = std::make_shared<UnitLabels>();
    std::chrono::steady_clock::time_point frameStart = std::chrono::steady_clock::now();

    // Drops the units that ended, noting a failed one.
    void settle() {
        for (auto it = underWay.begin(); it != underWay.end();) {
            failed = failed || ((*it)->ended && !(*it)->saved);
            it = (*it)->ended ? underWay.erase(it) : it + 1;
        }
    }
    void restartFrame() { frameStart = std::chrono::steady_clock::now(); }
};

std::optional<BookFlows::Walk> BookFlows::startWalk(const std::string& bookId) {
    m_screen.loadingPanel().active = true;
    Walk walk;
    walk.book = read_book(bookId);
    if (!walk.book) {
        endWithMessage(content::MESSAGE_SERVER_FAILED);
        return std::nullopt;
    }
    int first = 0, last = 0;
    {
        DataService db(vellixConstants::DATABASE_AR);
        walk.all = db.GetUnitsByBookId(bookId);
        for (auto& u : db.GetFirstUnitByBook(bookId))
            first = u->unitsIndex;
        for (auto& u : db.GetLastUnitByBook(bookId))
            last = u->unitsIndex;
    }
    engine::log::write("first_id: " + std::to_string(first));
    engine::log::write("last_id: " + std::to_string(last));
    if (walk.all.empty()) {
        // Nothing to download is no downloaded book: the camera would have no page to find.
        endWithMessage(content::MESSAGE_NO_UNITS);
        return std::nullopt;
    }
    walk.fetchMissing = !downloaded(*walk.book);
    if (m_firstUnitProbe) {
        walk.probes.push_back(*std::exchange(m_firstUnitProbe, std::nullopt));
        walk.probed = 1;
    }
    return walk;
}

engine::Task<bool> BookFlows::unitReachable(Walk& walk, size_t index) {
    for (; walk.probed < std::min(index + 1 + kProbesAhead, walk.all.size()); ++walk.probed) {
        walk.probes.push_back(startProbe());
    }
    engine::Job<bool> probe = walk.probes.front();
    walk.probes.pop_front();
    if (probe.done()) {
        co_return probe.result();
    }
    bool ok = co_await probe;
    walk.restartFrame();
    co_return ok;
}

UnitFiles BookFlows::dueFilesOfUnit(Walk& walk, size_t index) {
    const units& unit = *walk.all[index];
    if (text_of(unit.num) != std::to_string(index + 1)) {
        engine::log::warn("Warning: unit " + text_of(unit.id) + " has num " + text_of(unit.num) +
                          " at position " + std::to_string(index + 1) +
                          "; the camera names its pages by position");
    }
    Rows<words> unitWords = DataService(vellixConstants::DATABASE_AR).GetWordsByBookAndUnit(*walk.book, unit);
    UnitFiles due = filesOfUnit(*walk.book, unit, unitWords, vellixConstants::UNIT_UPDATE_IDS,
                                vellixConstants::WORD_UPDATE_IDS, walk.fetchMissing, file_missing);
    // A file that cannot be fetched leaves the book incomplete: it is not marked downloaded.
    if (due.badTargetName) {
        engine::log::warn("Skipped the target databases of unit " + text_of(unit.id) + ": bad address");
        walk.failed = true;
    }
    for (size_t b = 0; b < due.badAddresses.size(); ++b) {
        engine::log::warn("Skipped a file with a bad address: " + due.badAddresses[b]);
        walk.failed = true;
        if (m_failedWord.empty()) {
            m_failedWord = due.badWords[b];
        }
    }
    return due;
}

engine::Task<> BookFlows::roomForUnit(Walk& walk) {
    walk.settle();
    if (walk.underWay.size() >= kUnitsInFlight) {
        co_await engine::until([&] {
            walk.settle();
            return walk.underWay.size() < kUnitsInFlight;
        });
        walk.restartFrame();
    }
}

engine::Task<BookFlows::WalkEnd> BookFlows::getDownloadAllTheContentOfSelectedBook(std::string bookId) {
    std::optional<Walk> started = startWalk(bookId);
    if (!started) {
        co_return WalkEnd::Stopped;
    }
    Walk& walk = *started;
    struct EndLabels {
        UnitLabels& labels;
        ~EndLabels() { labels.walking = false; }
    } endLabels{*walk.labels};
    m_screen.runAlongside(labelUnits(walk.labels, walk.all.size()));
    walk.restartFrame();
    for (size_t index = 0; index < walk.all.size() && !m_service.progress().cancelled; ++index) {
        engine::log::write(std::to_string(index));
        bool ok = false;
        {
            engine::Task<bool> step = unitReachable(walk, index);
            ok = co_await std::move(step);
        }
        if (!ok) {
            endWithMessage(vellixMessages::MESSAGE_NO_NETWORK);
            co_return WalkEnd::Stopped;
        }
        m_screen.messagePanel().active = false;
        UnitFiles due = dueFilesOfUnit(walk, index);
        walk.labels->queued = index + 1;
        {
            engine::Task<> step = roomForUnit(walk);
            co_await std::move(step);
        }
        auto outcome = std::make_shared<UnitDownload>();
        outcome->labels = walk.labels;
        walk.underWay.push_back(outcome);
        if (index + 1 == walk.all.size()) {
            // The last unit runs inside the walk, which then goes on the moment its files are in
            // place, instead of at the frame after (the walk is stepped before the units beside it).
            engine::Task<> lastUnit = fetchUnitAlongside(index, std::move(due), outcome);
            co_await std::move(lastUnit);
            break;
        }
        m_screen.runAlongside(fetchUnitAlongside(index, std::move(due), outcome));
        if (std::chrono::steady_clock::now() - walk.frameStart >= kQueueingPerFrame) {
            co_await engine::next_frame();
            walk.restartFrame();
        }
    }
    walk.settle();
    if (!walk.underWay.empty()) {
        co_await engine::until([&] {
            walk.settle();
            return walk.underWay.empty();
        });
    }
    if (m_service.progress().cancelled) {
        co_return WalkEnd::Cancelled;
    }
    co_return walk.failed ? WalkEnd::FilesFailed : WalkEnd::Saved;
}

engine::Task<> BookFlows::labelUnits(std::shared_ptr<UnitLabels> labels, size_t units) {
    // Counted from 1 over the units there are, the unit named is the first not yet finished
    // ("Getting Bundle 1 of 3" until the first of three is in), one step a frame so that each
    // is on screen; beside it the book's bytes, when the walk counts them.
    const BatchProgress& progress = m_service.progress();
    for (size_t shown = 0; labels->walking;) {
        const size_t due = std::min({labels->finished + 1, labels->queued, units});
        shown += shown < due ? 1 : 0;
        if (shown > 0) {
            std::string text = "Getting Bundle " + std::to_string(shown) + " of " + std::to_string(units);
            if (progress.total > 0) {
                text += ": " + bytes_of_text(progress.done(), progress.total);
            }
            m_screen.loadingLabel().set_text(text);
        }
        co_await engine::next_frame();
    }
}

engine::Task<> BookFlows::fetchUnitAlongside(size_t index, UnitFiles due, std::shared_ptr<UnitDownload> out) {
    {
        engine::Task<bool> step = fetchUnitFiles(std::move(due));
        out->saved = co_await std::move(step);
    }
    engine::log::write("All files of Selected booked are downloaded of unit" + std::to_string(index));
    out->ended = true;
    if (out->labels) {
        ++out->labels->finished;
    }
}

engine::Task<bool> BookFlows::fetchUnitFiles(UnitFiles due) {
    DownloadBatch batch;
    vellixConstants::SELECTED_BOOK_DOWNLOADCOUNT = int(due.files.size());
    vellixConstants::SELECTED_BOOK_DOWNLOADCOMPLETE_COUNT = 0;
    {
        engine::Task<DownloadBatch> step = m_service.downloadBatch(std::move(due.files), true);
        batch = co_await std::move(step);
    }
    bool failed = batch.failed > 0;
    if (!batch.failedWords.empty() && m_failedWord.empty()) {
        m_failedWord = batch.failedWords.front();
    }
    failed = failed || (m_service.progress().cancelled && !due.wordTargets.empty());
    if (!due.wordTargets.empty() && !m_service.progress().cancelled) {
        DownloadBatch second;
        {
            engine::Task<DownloadBatch> step = m_service.downloadBatch(std::move(due.wordTargets), true);
            second = co_await std::move(step);
        }
        failed = failed || second.failed > 0;
    }
    vellixConstants::SELECTED_BOOK_DOWNLOADCOUNT = 0;
    vellixConstants::SELECTED_BOOK_DOWNLOADCOMPLETE_COUNT = 0;
    co_return !failed;
}

engine::Task<> BookFlows::uiUpdateAfterDownloadOrUpdate(std::string bookId, bool isDownload, bool allSaved) {
    m_screen.loadingPanel().active = false;
    if (!allSaved) {
        // Which word could not be fetched, when a word's file is among the failed ones.
        endWithMessage(m_failedWord.empty() ? content::MESSAGE_FILES_FAILED
                                            : content::word_failed_message(m_failedWord));
        co_return;
    }
    auto book = read_book(bookId);
    if (!book) {
        co_return;
    }
    engine::log::write(std::string(isDownload ? "True" : "False") + " " + to_string(*book));
    book->isDownloadedAllData = "1";
    try {
        DataService db(vellixConstants::DATABASE_AR);
        if (isDownload) {
            db.updateBooksAfterDownloadALlContent(*book);
        } else {
            engine::log::write("beforedownload");
            db.updateBooksInfoBeforeDownloadALlContent(*book);
        }
    } catch (const std::exception& e) {
        endWithMessage(content::MESSAGE_FILES_FAILED);
        engine::log::error(std::string("Exception on reference : ") + e.what());
        co_return;
    }
    if (vellixConstants::SELECTED_BOOK->id == book->id) {
        vellixConstants::SELECTED_BOOK->isDownloadedAllData = "1";
    }
    // The row says "Enter Camera" in the frame the book is marked downloaded.
    m_screen.loadAboutUIWithBooks();
    co_await engine::next_frame();
}
