/*
 * Fetches the catalogue, merges it into the local store, and brings the library screen and the
 * books' pictures up to date. The path runs from getAllBooksFromService() through
 * parseAllBooksApiData(), which merges and counts, to showSyncedBooks(), which decides what the
 * user sees. isCheckForUpdate picks between two flows: a full load waits for the pictures behind a
 * loading panel, while an update check asks for the data of new books and spawns a fetch of only
 * the missing pictures. Without a usable answer the stored books are listed instead.
 */
#include "app/catalogue/catalogue_sync.h"

#include <filesystem>

#include "app/catalogue/book_server.h"
#include "app/content/answers.h"
#include "app/core/vellixConstants.h"
#include "app/store/DataService.h"
#include "app/store/storage.h"
#include "engine/log.h"
#include "engine/settings.h"

namespace fs = std::filesystem;

namespace {

// A book id is a short key: it names the book's folder ("Vellix_<id>", within a file name's
// 255 bytes) and is kept in the settings as the selected book. A longer one is no book of ours.
constexpr std::size_t kMaxBookIdBytes = 64;

// The error_code overload does not throw, so a path that cannot be examined counts as missing.
bool file_missing(const std::string& path) {
    std::error_code ec;
    return !fs::is_regular_file(path, ec);
}

// The "books" list of a catalogue answer, or why there is none.
base::Result<nlohmann::json> read_catalogue(const std::string& allBookResponse) {
    auto answer = content::parse_answer(allBookResponse);
    if (!answer) {
        return base::Error(answer.error());
    }
    if (!answer->is_object() || !answer->contains("books") || !(*answer)["books"].is_array()) {
        return base::Error("no \"books\" list");
    }
    // The language organisation's site, when the catalogue names one, for the library's globe.
    if (auto site = answer->find("site"); site != answer->end() && site->is_string()) {
        bookServer::remember_site(site->get<std::string>());
    } else {
        bookServer::forget_site();  // the globe must not open another server's site
    }
    return std::move((*answer)["books"]);
}

// Merges the entries of `list` into `books` in one transaction, skipping bad ones with a log
// line; gives the ids of the books that were new. Raises when the store fails.
std::vector<std::string> merge_catalogue(DataService& db, const nlohmann::json& list, bool isCheckForUpdate) {
    std::vector<std::string> new_books;
    DataService::Transaction tx(db);
    for (const auto& entry : list) {
        if (!entry.is_object()) {
            engine::log::warn("Skipped a catalogue entry that is not an object");
            continue;
        }
        std::string field[8];
        // The field numbers used below follow this order: 5 is the version, 6 the info picture, 7
        // the download size.
        const char* keys[8] = {"id", "name", "img", "api", "recog", "version", "info", "download_size"};
        bool bad = false;
        for (int i = 0; i < 8; ++i) {
            auto it = entry.find(keys[i]);
            auto t = it == entry.end() ? std::nullopt : content::text_of(*it);
            // Each key must be present and readable as text, but only the id must also be
            // non-empty.
            bad = bad || !t || (i == 0 && t->empty());
            field[i] = t.value_or("");
        }
        auto version = content::version_of(entry.value("version", nlohmann::json()));
        // The id becomes part of a folder path, so separators and the two dot names are refused;
        // an id of 64 bytes passes, one of 65 is skipped.
        if (bad || !version || field[0].size() > kMaxBookIdBytes ||
            field[0].find_first_of("/\\") != std::string::npos || field[0] == "." || field[0] == "..") {
            engine::log::warn("Skipped a bad catalogue entry: " + entry.dump().substr(0, 200));
            continue;
        }
        const std::string& id = field[0];
        std::string folder = store::book_folder_path(id);
        std::error_code ec;
        // The flag comes last because it governs only the log line: placed earlier, it would keep
        // a full load from creating the folder.
        if (!fs::is_directory(folder, ec) && fs::create_directories(folder, ec) && isCheckForUpdate) {
            engine::log::write("Sucessfully Created Directory With info : " + folder);
        }
        auto rows = db.getBookExist(id);
        if (!rows.empty()) {
            const books& s = *rows.back();
            int stored_version = content::version_of(nlohmann::json(text_of(s.version))).value_or(0);
            // The version never goes down: with 3 stored and 2 in the catalogue, 3 stays. A stored
            // version that cannot be read counts as 0.
            std::string merged = *version > stored_version ? field[5] : text_of(s.version);
            // A downloaded book at version 2 meeting version 3 is marked "1", and its row takes
            // version 3 at once. The next sync finds equal versions, so from then on only the
            // mark, carried over in need, tells that the update is pending.
            bool needs_update = s.isNeedUpdate != std::optional<std::string>("1") && downloaded(s) &&
                                stored_version < *version;
            Text need = needs_update ? Text("1") : s.isNeedUpdate;
            // A book not yet downloaded takes today's fields, so its download uses
            // today's addresses; a downloaded one only when it is marked for update.
            bool rewrite = !isCheckForUpdate || needs_update || !downloaded(s);
            // Compares the values the update would change, so that an unchanged row is not written
            // again; the index and the download flag are handed back from the row itself.
            bool same = s.name == field[1] && s.img == field[2] && s.api == field[3] && s.recog == field[4] &&
                        s.version == merged && s.info == field[6] && s.download_size == field[7] &&
                        s.booksDataFolderPath == folder && s.isNeedUpdate == need;
            if (rewrite && !same) {
                db.UpdateBooksData(s.booksIndex, id, field[1], field[2], field[3], field[4], merged,
                                   s.isDownloadedAllData, folder, need, field[6], field[7]);
            }
        } else {
            if (!isCheckForUpdate) {
                engine::log::write("insert from parse database");
            }
            // A new book starts as not downloaded and not marked for update.
            db.InsertBooksData(id, field[1], field[2], field[3], field[4], field[5], "0", folder, "0",
                               field[6], field[7]);
            new_books.push_back(id);
        }
        if (!isCheckForUpdate) {
            engine::log::write("BOOK ID : " + id);
        }
    }
    tx.commit();
    return new_books;
}

}  // namespace

engine::Task<> CatalogueSync::getAllBooksFromService(bool isCheckForUpdate) {
    engine::Engine& e = engine::Engine::current();
    std::string url = content::with_time_suffix(vellixConstants::API_GET_ALL_BOOK, e.time());
    engine::HttpResponse r = co_await engine::http_done(e.http().get(url));
    if (!r.ok()) {
        engine::log::warn("Error getting all books data : " + r.error);
        parseAllBooksApiData("", isCheckForUpdate);  // lists what is stored
        co_return;
    }
    parseAllBooksApiData(r.text(), isCheckForUpdate);
    // Only a full load awaits the pictures here; for an update check showSyncedBooks() has already
    // spawned that work, and doing it here too would fetch twice.
    if (!isCheckForUpdate) {
        co_await engine::seconds(1);
        {
            engine::Task<> step = getDownloadTheBooksCoverStart(false);
            co_await std::move(step);
        }
    }
}

void CatalogueSync::parseAllBooksApiData(const std::string& allBookResponse, bool isCheckForUpdate) {
    engine::log::write("*****************fill all the data into database");
    // An empty "books" array still counts as an answer: the optional then holds an empty list,
    // which leads to a different message than no answer at all.
    std::optional<nlohmann::json> list;  // nothing: no usable answer
    if (!allBookResponse.empty()) {
        auto read = read_catalogue(allBookResponse);
        if (read) {
            list = std::move(*read);
        } else {
            engine::log::warn("Error getting all books data : " + read.error());
        }
    }
    std::vector<std::string> new_books;
    size_t stored = 0;
    try {
        DataService db(vellixConstants::DATABASE_AR);
        if (list) {
            new_books = merge_catalogue(db, *list, isCheckForUpdate);
        }
        // Counts the whole store, not just the books of this answer, so it is also right when
        // there was nothing to merge.
        stored = db.GetAllBooks().size();
    } catch (const std::exception& e) {
        engine::log::error(std::string("Exception on reference : ") + e.what());
        new_books.clear();
    }
    showSyncedBooks(list.has_value(), stored, new_books, isCheckForUpdate);
}

void CatalogueSync::showSyncedBooks(bool answered, size_t stored, const std::vector<std::string>& new_books,
                                    bool isCheckForUpdate) {
    // An answered update check does not stop here even with an empty store; an answered full load
    // does, and shows MESSAGE_NO_BOOKS.
    if (!answered || (!isCheckForUpdate && stored == 0)) {
        // Nothing usable came: the stored books, or the message when there are none.
        m_screen.loadAboutUIWithBooks();
        if (stored == 0) {
            // A list came, so the network is there: an empty one is the server's, not the network's.
            m_screen.showMessage(answered ? content::MESSAGE_NO_BOOKS : content::MESSAGE_SERVER_FAILED);
        }
        return;
    }
    if (isCheckForUpdate) {
        for (const auto& id : new_books) {
            m_service.getAllDataOfBook(id, false);
        }
        m_screen.loadAboutUIWithBooks();
        // This method is no coroutine and cannot await, so the task is handed to m_tasks and the
        // list is already on screen while pictures arrive.
        m_tasks.spawn(getDownloadTheBooksCoverStart(true));
    } else {
        m_screen.loadAboutUIWithBooks();
        m_screen.loadingPanel().active = true;  // until the covers are in
    }
}

engine::Task<> CatalogueSync::getDownloadTheBooksCoverStart(bool onlyMissing) {
    // If the store fails this stays empty, and one of the two early exits below then hides the
    // loading panel.
    Rows<books> all;
    try {
        all = DataService(vellixConstants::DATABASE_AR).GetAllBooks();
    } catch (const std::exception& e) {
        engine::log::error(std::string("Exception on reference : ") + e.what());
    }
    int n = static_cast<int>(all.size());
    // BOOK_COUNT is the number of books this method stored after its last batch. With 5 kept and 4
    // books now, a full load fetches no pictures; with 5 or more it goes on.
    if (!onlyMissing && n < engine::settings().get_int(vellixConstants::BOOK_COUNT)) {
        m_screen.loadingPanel().active = false;
        m_screen.loadAboutUIWithBooks();
        co_return;
    }
    std::vector<FileJob> jobs;
    for (const auto& b : all) {
        std::string folder;
        try {
            folder = store::book_folder_name(b->id);
        } catch (const std::exception&) {
            // An id that gives no folder name costs only its own book's pictures, not the batch.
            continue;
        }
        for (const Text* address : {&b->img, &b->info}) {
            auto name = download_file_name(text_of(*address));
            if (!text_of(*address).empty() && !name) {
                engine::log::warn("Skipped a picture with a bad address: " + text_of(*address));
            }
            // A full load queues each picture that has a usable name, even one already on disk;
            // the other flow queues only those without a file.
            if (name && (!onlyMissing || file_missing(store::root() + "/" + folder + "/" + *name))) {
                engine::log::write((address == &b->img ? "downloadurl Image:" : "downloadurl Image Info:") +
                                   text_of(*address));
                jobs.push_back({text_of(*address), ARFileType::image, folder, *name});
            }
        }
    }
    if (jobs.empty()) {
        m_screen.loadingPanel().active = false;
        co_return;
    }
    m_screen.loadingLabel().set_text("Loading...Please wait...");
    // Fetching only missing pictures keeps the panel hidden, so the library stays usable
    // meanwhile.
    m_screen.loadingPanel().active = !onlyMissing;
    {
        engine::Task<DownloadBatch> step = m_service.downloadBatch(std::move(jobs), false);
        co_await std::move(step);
    }
    try {
        // Counted afresh instead of reusing n, because the store may have changed while the
        // coroutine was suspended in the download.
        engine::settings().set_int(vellixConstants::BOOK_COUNT,
                                   int(DataService(vellixConstants::DATABASE_AR).GetAllBooks().size()));
    } catch (const std::exception& e) {
        engine::log::error(std::string("Exception on reference : ") + e.what());
    }
    // Reached after a failed count as well, so the panel cannot stay up over the list.
    m_screen.loadingPanel().active = false;
    m_screen.loadAboutUIWithBooks();
}
