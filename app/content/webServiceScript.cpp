#include "app/content/webServiceScript.h"

#include <algorithm>
#include <set>
#include <tuple>

#include "app/content/answers.h"
#include "app/store/DataService.h"
#include "app/store/storage.h"
#include "ar/database.h"
#include "base/picture_header.h"
#include "engine/audio.h"
#include "engine/files.h"
#include "engine/log.h"
#include "engine/staged_files.h"
#include "engine/url.h"
#include "engine/worker.h"

namespace {

using nlohmann::json;

enum class Null { Empty, Refused };

// Takes a required value of an entry into `out`, or says why it is refused. A null reads as ""
// unless refused.
base::Result<void> read_text(const json& entry, const char* key, Null null, std::string& out) {
    auto it = entry.find(key);
    if (it == entry.end()) {
        return base::Error(std::string("missing \"") + key + "\"");
    }
    if (it->is_null() && null == Null::Refused) {
        return base::Error(std::string("\"") + key + "\" is null");
    }
    auto t = content::text_of(*it);
    if (!t) {
        return base::Error(std::string("\"") + key + "\" has the wrong type");
    }
    out = *t;
    return base::ok();
}

// An optional value: missing or unreadable, it is logged and read as "" (the entry is merged).
void read_optional(const json& entry, const char* key, std::string& out) {
    if (auto r = read_text(entry, key, Null::Empty, out); !r) {
        engine::log::write("Exception : " + r.error());
        out.clear();
    }
}

// The version: a JSON number in the 32-bit range, a fraction cut toward zero; anything else
// (missing, null, a string, a boolean, past 32 bits) is logged and read as 0.
void read_version(const json& entry, int& out) {
    auto it = entry.find("version");
    auto v = it != entry.end() && it->is_number() ? content::version_of(*it) : std::nullopt;
    if (!v) {
        engine::log::write(
            std::string("Exception : \"version\" ") +
            (it == entry.end() ? "is missing" : "is not a version: " + it->dump().substr(0, 64)));
    }
    out = v.value_or(0);
}

// The book an entry belongs to, without a query an address may carry.
base::Result<std::string> book_of(const json& entry) {
    std::string book;
    if (auto r = read_text(entry, "book", Null::Refused, book); !r) {
        return base::Error(r.error());
    }
    return book.substr(0, book.find('?'));
}

// The first refusal among the checks of one entry.
base::Result<void> first_refusal(std::initializer_list<base::Result<void>> checks) {
    for (const auto& c : checks) {
        if (!c) {
            return c;
        }
    }
    return base::ok();
}

}  // namespace

double DownloadBatch::fraction() const {
    if (count <= 0) {
        return 1.0;
    }
    double moving = 0;
    for (const auto& [slot, f] : partial) {
        moving += f;
    }
    return std::min(1.0, (complete + moving) / count);
}

std::optional<std::string> file_path_of(const FileJob& job) {
    if (!store::is_safe_file_name(job.fileName)) {
        return std::nullopt;
    }
    switch (job.kind) {
        case ARFileType::image:
        case ARFileType::audio:
            if (!store::is_safe_file_name(job.folderName)) {
                return std::nullopt;
            }
            return store::root() + "/" + job.folderName + "/" + job.fileName;
        case ARFileType::dat:
            return store::root() + "/" + job.fileName + ".dat";
        case ARFileType::xml:
            return store::root() + "/" + job.fileName + ".xml";
    }
    return std::nullopt;
}

std::optional<std::string> file_kind_refusal(ARFileType kind, const std::string& path) {
    try {
        switch (kind) {
            case ARFileType::image: {
                auto header = base::read_picture_header(path);
                if (!header) {
                    return header.error();
                }
                if (auto size = base::check_picture_size(*header, path); !size) {
                    return size.error();
                }
                return std::nullopt;
            }
            case ARFileType::audio:
                engine::check_sound(path);  // throws when there is no MPEG audio at its start
                return std::nullopt;
            case ARFileType::dat:
                return std::nullopt;  // judged with its ".xml"
            case ARFileType::xml:
                return target_pair_refusal(path, ar::dat_path_for(path).string());
        }
    } catch (const std::exception& e) {
        return e.what();
    }
    return std::nullopt;
}

std::optional<std::string> target_pair_refusal(const std::string& xml, const std::string& dat) {
    if (auto shape = ar::check_database_shape(xml, dat); !shape) {
        return "target database " + xml + ": " + shape.error();
    }
    return std::nullopt;
}

std::optional<std::string> download_file_name(const std::string& url) {
    if (!engine::is_http_url(url)) {
        return std::nullopt;
    }
    try {
        std::string name = fileNameExtractor::GetFileName(url);
        return store::is_safe_file_name(name) ? std::optional<std::string>(name) : std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void webServiceScript::getAllDataOfBook(const std::string& downloadBookId, bool isUpdate) {
    engine::log::write("getAllDataOfBook");
    m_screen.tasks().spawn(requestDetailsUnawaited(downloadBookId, isUpdate));
}

engine::Task<> webServiceScript::requestDetailsUnawaited(std::string bookId, bool isUpdate) {
    // The request logs its own failure; the book asks again when its download is tapped.
    engine::Task<base::Result<void>> request = getAllBooksDataFromService(std::move(bookId), isUpdate);
    (void)co_await std::move(request);
}

engine::Task<base::Result<void>> webServiceScript::getAllBooksDataFromService(std::string bookId,
                                                                              bool isUpdate) {
    engine::log::write("getAllBooksDataFromService");
    ++m_outstanding;
    vellixConstants::isCurrentlyUpdatingData = true;
    // Every way out of this task clears the flag, also when the screen closes.
    struct End {
        webServiceScript& self;
        ~End() { vellixConstants::isCurrentlyUpdatingData = --self.m_outstanding > 0; }
    } end{*this};
    std::string url = content::with_time_suffix(
        vellixConstants::API_GET_BOOK_DETAILS + content::percent_encode(bookId), m_engine.time());
    engine::log::write("bookDetailsModifiedAPI:" + url);
    engine::HttpResponse r = co_await engine::http_done(m_engine.http().get(url));
    if (!r.ok()) {
        engine::log::warn("Error getting details book data : " + r.error);
        co_return base::Error(r.error);
    }
    auto merged = parseBookDetailData(r.text(), bookId, isUpdate);
    if (!merged) {
        engine::log::warn("Error getting details book data : " + merged.error());
    }
    co_return merged;
}

base::Result<void> webServiceScript::parseBookDetailData(const std::string& responseDetailsBook,
                                                         const std::string& bookId, bool isUpdate) {
    auto entries = readDetailAnswer(responseDetailsBook, bookId);
    if (!entries) {
        return base::Error(entries.error());
    }
    auto queued = mergeDetail(*entries, bookId);
    if (!queued) {
        return base::Error(queued.error());
    }
    queueForDownload(*queued);
    if (entries->wordsNull) {
        return base::Error("\"words\" is null");
    }
    engine::log::write(std::string("isUpdate:") + (isUpdate ? "True" : "False"));
    return base::ok();
}

base::Result<DetailEntries> webServiceScript::readDetailAnswer(const std::string& responseDetailsBook,
                                                               const std::string& bookId) {
    auto answer = content::parse_answer(responseDetailsBook);
    if (!answer) {
        return base::Error(answer.error());
    }
    if (!answer->is_object() || !answer->contains("units") || !answer->contains("words")) {
        return base::Error("the answer has no \"units\" and \"words\"");
    }
    const json& units_json = (*answer)["units"];
    const json& words_json = (*answer)["words"];
    // A list that is no list is skipped and the other merged; null units refuse the answer, null
    // words end the merge after the units.
    if (units_json.is_null()) {
        return base::Error("\"units\" is null");
    }
    for (const auto& [name, list] :
         {std::pair<const char*, const json*>{"units", &units_json}, {"words", &words_json}}) {
        if (!list->is_array() && !list->is_null()) {
            engine::log::warn(std::string("Exception : \"") + name + "\" is not a list; skipped");
        }
    }
    DetailEntries out;
    out.wordsNull = words_json.is_null();
    for (const auto& e : units_json.is_array() ? units_json : json::array()) {
        if (!e.is_object()) {
            return base::Error("a unit entry is not an object");
        }
        auto book = book_of(e);
        DetailEntries::Unit u;
        auto checked = first_refusal(
            {book ? base::ok() : base::Error(book.error()), read_text(e, "id", Null::Refused, u.id)});
        if (!checked) {
            return base::Error("unit entry: " + checked.error());
        }
        read_optional(e, "num", u.num);
        read_optional(e, "kv_name", u.kv_name);
        read_optional(e, "eng_name", u.eng_name);
        read_optional(e, "recog", u.recog);
        read_version(e, u.version);
        if (*book != bookId) {
            engine::log::warn("skipped a unit of another book: " + *book);
            continue;
        }
        out.units.push_back(std::move(u));
    }
    for (const auto& e : words_json.is_array() ? words_json : json::array()) {
        if (!e.is_object()) {
            return base::Error("a word entry is not an object");
        }
        auto book = book_of(e);
        DetailEntries::Word w;
        auto checked = first_refusal(
            {book ? base::ok() : base::Error(book.error()), read_text(e, "id", Null::Empty, w.id),
             read_text(e, "unit", Null::Empty, w.unit), read_text(e, "ar_only", Null::Empty, w.ar_only)});
        if (!checked) {
            return base::Error("word entry: " + checked.error());
        }
        for (auto [key, out_text] : {std::pair{"kv", &w.kv},
                                     {"en", &w.en},
                                     {"img", &w.img},
                                     {"sound", &w.sound},
                                     {"target", &w.target}}) {
            read_optional(e, key, *out_text);
        }
        read_version(e, w.version);
        if (*book != bookId || w.id.empty()) {
            engine::log::warn("skipped a word entry of book \"" + *book + "\" with id \"" + w.id + "\"");
            continue;
        }
        out.words.push_back(std::move(w));
    }
    return out;
}

base::Result<QueuedIds> webServiceScript::mergeDetail(const DetailEntries& entries,
                                                      const std::string& bookId) {
    QueuedIds queued;
    try {
        DataService db(vellixConstants::DATABASE_AR);
        DataService::Transaction tx(db);
        for (const auto& u : entries.units) {
            auto rows = db.getUnitExist(u.id, bookId);
            engine::log::write("asset version: " + std::to_string(u.version) +
                               "vs current: " + std::to_string(rows.empty() ? 0 : rows.back()->version));
            if (!rows.empty()) {
                const units& current = *rows.back();
                if (current.version < u.version) {
                    queued.units.push_back(current.id.value_or(""));
                }
                db.UpdateUnitsData(current.unitsIndex, u.id, u.num, u.kv_name, u.eng_name, bookId, u.recog,
                                   u.version);
            } else {
                queued.units.push_back(u.id);
                db.InsertUnitsData(u.id, u.num, u.kv_name, u.eng_name, bookId, u.recog, u.version);
            }
        }
        for (const auto& w : entries.words) {
            auto rows = db.getWordsExist(w.id, bookId);
            engine::log::write("asset version: " + std::to_string(w.version) +
                               "vs current: " + std::to_string(rows.empty() ? 0 : rows.back()->version));
            if (!rows.empty()) {
                const words& current = *rows.back();
                if (current.version < w.version) {
                    queued.words.push_back(current.id.value_or(""));
                }
                db.UpdateWordsData(current.wordsIndex, w.id, w.kv, w.en, w.img, w.sound, bookId, w.unit,
                                   w.ar_only, w.target, current.isSoundPlay, w.version);
            } else {
                queued.words.push_back(w.id);
                db.InsertWordsData(w.id, w.kv, w.en, w.img, w.sound, bookId, w.unit, w.ar_only, w.target,
                                   w.version);
            }
        }
        tx.commit();
    } catch (const std::exception& e) {
        return base::Error(std::string("the details could not be stored: ") + e.what());
    }
    return queued;
}

void webServiceScript::queueForDownload(const QueuedIds& queued) {
    for (const auto& id : queued.units) {
        vellixConstants::UNIT_UPDATE_IDS.push_back(id);
        engine::log::write(id + " added to update queue");
    }
    for (const auto& id : queued.words) {
        vellixConstants::WORD_UPDATE_IDS.push_back(id);
        engine::log::write(id + " added to update word queue");
    }
}

// One task watches the whole batch: every request starts at once (the client keeps six to a
// host on the wire), and each frame the task collects what ended, moves the bar and gives up
// transfers that have received nothing for kStallSeconds. Pictures and sounds are checked for
// their kind as they arrive, on a worker, while the rest of the batch (and the next units') still
// downloads, so the batch's end waits for little more than its one flush.
engine::Task<DownloadBatch> webServiceScript::downloadBatch(std::vector<FileJob> jobs, bool showProgress) {
    struct InFlight {
        std::shared_ptr<engine::HttpRequest> request;
        std::string url;
        std::uint64_t seen = 0;
        double last_progress = 0;
        int slot = 0;
        FileJob job;
        std::string path;
    };
    // Whole files waiting under their temporary names for the batch's one flush; the ones a
    // closed screen leaves behind go with it. `refusals[i]` is set once file i is checked.
    struct Staged {
        std::vector<engine::StagedFile> files;
        std::vector<FileJob> jobs;
        std::vector<std::optional<std::string>> refusals;
        std::vector<bool> checked;
        ~Staged() {
            for (const auto& f : files) {
                std::error_code ec;
                std::filesystem::remove(f.temporary, ec);
            }
        }
    } staged;
    engine::Engine& e = m_engine;
    DownloadBatch batch;
    std::vector<InFlight> flying;
    std::set<std::filesystem::path> requested;  // where each file of the batch is to land
    auto fail_word = [&](const std::string& word) {
        if (!word.empty() &&
            std::find(batch.failedWords.begin(), batch.failedWords.end(), word) == batch.failedWords.end()) {
            batch.failedWords.push_back(word);
        }
    };
    for (auto& job : jobs) {
        auto path = engine::is_http_url(job.url) ? file_path_of(job) : std::nullopt;
        if (!path) {
            // A file that cannot be fetched is a file missing: the book is not complete.
            engine::log::warn("Skipped a file with a bad address or name: " + job.url);
            ++batch.failed;
            fail_word(job.word);
            continue;
        }
        engine::HttpOptions options;
        options.to_file = *path;
        options.placement = engine::HttpOptions::Placement::Staged;
        std::string url = content::with_time_suffix(job.url, e.time());
        flying.push_back({e.http().get(url, options), url, 0, e.time(), batch.count++, job, *path});
        requested.insert(*path);
    }
    // Batches of consecutive units overlap: the newest one drives the bar, and the panel hides
    // when the last of them ends.
    struct Showing {
        int& count;
        bool on;
        ~Showing() { count -= on ? 1 : 0; }
    } showing{m_showingProgress, showProgress && contentLoaderPanel};
    showing.count += showing.on ? 1 : 0;
    const int turn = showing.on ? ++m_progressTurn : 0;
    auto drives = [&] { return showing.on && turn == m_progressTurn; };
    if (drives() && batch.count > 0) {
        contentLoadingProgress->set_fill(0);
        contentLoadingProgress->picture->tint = vellixConstants::UI_COLOR;
        contentLoaderPanel->active = true;
    }
    auto finish = [&](InFlight& f) {
        const engine::HttpResponse& r = f.request->response();
        batch.partial.erase(f.slot);
        if (!r.ok()) {
            engine::log::warn("Download Error:" + r.error + ":" + f.url);
            ++batch.failed;
            fail_word(f.job.word);
        } else if (!r.staged.empty()) {
            staged.files.push_back({r.staged, f.path});
            staged.jobs.push_back(f.job);
            staged.refusals.emplace_back();
            // A target database is judged as a pair at the batch's end, when both halves are in.
            staged.checked.push_back(f.job.kind == ARFileType::dat || f.job.kind == ARFileType::xml);
        }
        ++batch.complete;
        vellixConstants::SELECTED_BOOK_DOWNLOADCOMPLETE_COUNT = batch.complete;
        engine::log::write("Download Complete File vellixConstants.SELECTED_BOOK_DOWNLOADCOUNT :" +
                           std::to_string(batch.count));
    };
    // One check job at a time per batch, over the files that arrived since the last one began:
    // the checks read a few kilobytes each, so a batch holds one thread and little memory for
    // them. The job works on copies of the names; a closed screen drops its answer.
    using Checked = std::vector<std::pair<size_t, std::optional<std::string>>>;
    std::optional<engine::Job<Checked>> checking;
    std::vector<size_t> inCheck;  // the files the running check job has
    auto collect_checks = [&] {
        if (checking && checking->done()) {
            for (auto& [i, why] : checking->result()) {
                staged.refusals[i] = std::move(why);
            }
            checking.reset();
            inCheck.clear();
        }
    };
    auto check_arrivals = [&] {
        collect_checks();
        if (checking || m_checking->load() > 0) {
            return;
        }
        std::vector<std::tuple<size_t, ARFileType, std::string>> due;
        for (size_t i = 0; i < staged.files.size(); ++i) {
            if (!staged.checked[i]) {
                staged.checked[i] = true;
                inCheck.push_back(i);
                due.emplace_back(i, staged.jobs[i].kind, staged.files[i].temporary.string());
            }
        }
        if (!due.empty()) {
            m_checking->fetch_add(1);
            checking.emplace(engine::run_job([due = std::move(due), running = m_checking] {
                struct Ended {
                    std::atomic<int>& running;
                    ~Ended() { running.fetch_sub(1); }
                } ended{*running};
                Checked out;
                for (const auto& [i, kind, path] : due) {
                    out.emplace_back(i, file_kind_refusal(kind, path));
                }
                return out;
            }));
        }
    };
    // Checked once per frame; true when every file of the batch has ended.
    auto step = [&] {
        for (auto it = flying.begin(); it != flying.end();) {
            InFlight& f = *it;
            if (!f.request->done()) {
                if (!f.request->on_wire()) {
                    f.last_progress = e.time();  // queued behind the host's other transfers
                } else if (f.request->bytes_received() != f.seen) {
                    f.seen = f.request->bytes_received();
                    f.last_progress = e.time();
                    if (f.request->bytes_expected() > 0) {
                        batch.partial[f.slot] = double(f.seen) / double(f.request->bytes_expected());
                    }
                } else if (e.time() - f.last_progress >= kStallSeconds) {
                    engine::log::warn("Download stalled, given up: " + f.url);
                    e.http().cancel(f.request);
                }
            }
            if (f.request->done()) {
                finish(f);
                it = flying.erase(it);
            } else {
                ++it;
            }
        }
        // The last arrivals are left to the placing job, which would otherwise wait a frame for them.
        if (!flying.empty()) {
            check_arrivals();
        }
        if (drives()) {
            contentLoadingProgress->set_fill(float(batch.fraction()));
        }
        return flying.empty();
    };
    if (!step()) {
        co_await engine::until([&] { return step(); });
    }
    // A check job still running has only a few files: they are checked again with the rest
    // rather than waited for.
    collect_checks();
    for (size_t i : inCheck) {
        staged.checked[i] = false;
    }
    // What the checks refused never takes its name: its temporary goes. The rest is put in place
    // in one flush, off the main thread, before anyone counts on it (a book marked downloaded).
    // A target database pair is judged there, with each half the batch brought under its
    // temporary name and the other as it lies on disk: a server may answer anything with 200,
    // an HTML page for a database. A pair that does not agree goes together: neither half of
    // the batch is placed, and a half already on disk is removed, and that too is on disk before
    // the job ends, so the next tap fetches both again. A half whose other half the batch asked
    // for and did not get is not placed either: the pair on disk stays as it was, whole. Bound
    // to a local before it is awaited: GCC 12 destroys a temporary inside a co_await twice.
    struct Placed {
        std::vector<std::string> errors;  // per staged file: why it is not in place
    };
    auto place = engine::run_job([files = std::exchange(staged.files, {}), jobs = staged.jobs,
                                  refusals = staged.refusals, checked = staged.checked,
                                  requested = std::move(requested)] {
        Placed out;
        out.errors.assign(files.size(), "");
        for (size_t i = 0; i < files.size(); ++i) {
            auto why =
                checked[i] ? refusals[i] : file_kind_refusal(jobs[i].kind, files[i].temporary.string());
            if (why) {
                out.errors[i] = *why;
            }
        }
        // Each pair the batch touches, by its ".xml" destination: the index of each half in the
        // batch, or none when that half is only on disk.
        std::map<std::filesystem::path, std::pair<std::optional<size_t>, std::optional<size_t>>> pairs;
        for (size_t i = 0; i < files.size(); ++i) {
            std::filesystem::path xml = files[i].destination;
            if (jobs[i].kind == ARFileType::xml) {
                pairs[xml].first = i;
            } else if (jobs[i].kind == ARFileType::dat) {
                pairs[xml.replace_extension(".xml")].second = i;
            }
        }
        std::set<std::filesystem::path> folders;
        for (const auto& [xml, halves] : pairs) {
            const auto [x, d] = halves;
            const std::filesystem::path dat = ar::dat_path_for(xml);
            std::error_code ec;
            if ((!x && requested.contains(xml)) || (!d && requested.contains(dat))) {
                for (auto half : {x, d}) {
                    if (half && out.errors[*half].empty()) {
                        out.errors[*half] = "the other half of its target database did not arrive";
                    }
                }
                continue;
            }
            if (!x && !std::filesystem::is_regular_file(xml, ec)) {
                continue;  // a ".dat" alone is judged once its ".xml" comes
            }
            auto why = target_pair_refusal(x ? files[*x].temporary.string() : xml.string(),
                                           d ? files[*d].temporary.string() : dat.string());
            if (!why) {
                continue;
            }
            for (auto [half, name] : {std::pair{x, xml}, std::pair{d, dat}}) {
                if (half) {
                    out.errors[*half] = *why;
                } else if (std::filesystem::remove(name, ec)) {
                    folders.insert(name.parent_path());
                }
            }
        }
        std::vector<engine::StagedFile> accepted;
        std::vector<size_t> at;
        for (size_t i = 0; i < files.size(); ++i) {
            std::error_code ec;
            if (out.errors[i].empty()) {
                accepted.push_back(files[i]);
                at.push_back(i);
            } else {
                std::filesystem::remove(files[i].temporary, ec);
            }
        }
        auto errors = engine::place_staged(accepted);
        for (size_t k = 0; k < at.size(); ++k) {
            out.errors[at[k]] = errors[k].error();
        }
        for (const auto& folder : folders) {
            engine::sync_folder(folder);
        }
        return out;
    });
    Placed placed = co_await place;
    for (size_t i = 0; i < placed.errors.size(); ++i) {
        if (!placed.errors[i].empty()) {
            engine::log::warn("Download Error:" + placed.errors[i] + ":" + staged.jobs[i].url);
            ++batch.failed;
            fail_word(staged.jobs[i].word);
        }
    }
    if (drives()) {
        contentLoadingProgress->set_fill(1);
    }
    if (showing.on && showing.count == 1) {
        contentLoaderPanel->active = false;
    }
    co_return batch;
}
