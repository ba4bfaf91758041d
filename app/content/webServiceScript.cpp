/*
 * Asks the book server for one book's units and words, merges the answer into the local database
 * and queues the ids whose files are due; it also runs batches of file downloads. An answer passes
 * through steps that must keep their order: it is read and checked in memory, written in one
 * transaction, and only then are its ids queued and its listed sizes and digests remembered. A
 * refusal while reading, or a failed write, ends that path before the queues are touched. Requests
 * share a counter that drives the updating flag, and batches share one progress record and one
 * count of running kind checks.
 */
#include "app/content/webServiceScript.h"

#include <algorithm>

#include "app/content/answers.h"
#include "app/store/DataService.h"
#include "app/store/storage.h"
#include "base/sha256.h"
#include "engine/log.h"
#include "engine/url.h"

namespace {

using nlohmann::json;

// Chosen by the caller for each key. A null unit id or a null book refuses the whole answer, while
// a null word id is let through as "" and costs only that word, which readDetailAnswer then skips.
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
    // read_text writes its target only on success, so the clear is what guarantees "" whatever the
    // target held before.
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
    // Without a '?' find gives npos and substr keeps the whole text; "b7?x=1" becomes "b7", which
    // can then be compared with the plain book id.
    return book.substr(0, book.find('?'));
}

// The first refusal among the checks of one entry.
base::Result<void> first_refusal(std::initializer_list<base::Result<void>> checks) {
    // The checks have all run by the time this is called, in the order they are listed, so this
    // only picks which refusal is reported: the earliest in the list.
    for (const auto& c : checks) {
        if (!c) {
            return c;
        }
    }
    return base::ok();
}

}  // namespace

// The map is shared by all kept entries of an answer, so when two of them list the same address
// the later one replaces the earlier.
void read_listed_files(const nlohmann::json& entry, ListedFiles& out) {
    using nlohmann::json;
    auto files = entry.find("files");
    if (files == entry.end()) {
        return;
    }
    if (!files->is_object()) {
        engine::log::write("Exception : \"files\" is not an object; no file of the entry is checked by hash");
        return;
    }
    for (const auto& [address, listed] : files->items()) {
        // A null pointer stands for an absent member. The contains test has to come first, because
        // indexing a const json object with a key it lacks is undefined.
        const json* size = listed.is_object() && listed.contains("size") ? &listed["size"] : nullptr;
        const json* sha = listed.is_object() && listed.contains("sha256") ? &listed["sha256"] : nullptr;
        // The order matters: presence, then type, then value, so that neither pointer is followed
        // while null and no get runs on the wrong type. A size of -5 or 12.5 fails the unsigned
        // test; one of exactly kMaxFileBytes still passes.
        if (!size || !size->is_number_unsigned() || size->get<std::uint64_t>() > engine::kMaxFileBytes ||
            !sha || !sha->is_string() || !base::is_sha256_hex(sha->get<std::string>())) {
            engine::log::write("Exception : the size and hash of " + address.substr(0, 256) +
                               " do not read; it is not checked by hash");
            continue;
        }
        out[address] = {size->get<std::uint64_t>(), sha->get<std::string>()};
    }
}

std::optional<std::string> download_file_name(const std::string& url) {
    if (!engine::is_http_url(url)) {
        return std::nullopt;
    }
    // An exception while the name is extracted counts as having no name, so callers need only test
    // the optional.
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

// The id is taken by value because this coroutine can outlive the string that getAllDataOfBook was
// given by reference.
engine::Task<> webServiceScript::requestDetailsUnawaited(std::string bookId, bool isUpdate) {
    // The request logs its own failure; the book asks again when its download is tapped.
    engine::Task<base::Result<void>> request = getAllBooksDataFromService(std::move(bookId), isUpdate);
    (void)co_await std::move(request);
}

engine::Task<base::Result<void>> webServiceScript::getAllBooksDataFromService(std::string bookId,
                                                                              bool isUpdate) {
    engine::log::write("getAllBooksDataFromService");
    // Counted rather than set, because requests for several books may overlap. With two under way,
    // the first to end takes the count from 2 to 1 and the flag stays true; the second takes it to
    // 0 and clears it. The increment must come before `end` exists, whose destructor takes it
    // back.
    ++m_outstanding;
    vellixConstants::isCurrentlyUpdatingData = true;
    // Every way out of this task clears the flag, also when the screen closes.
    struct End {
        webServiceScript& self;
        ~End() { vellixConstants::isCurrentlyUpdatingData = --self.m_outstanding > 0; }
    } end{*this};
    // Only the address gets the encoded id; the merge below gets the id as it came, since it is
    // compared with the book each entry names.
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
    // A failed write returns here, so no id is queued and no digest remembered for rows that were
    // not stored.
    auto queued = mergeDetail(*entries, bookId);
    if (!queued) {
        return base::Error(queued.error());
    }
    queueForDownload(*queued);
    remember_listed_files(bookId, std::move(entries->files));
    // By now the units are committed and queued. The error only tells the waiting flow that the
    // book's words did not come, so it must stay after the merge.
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
    // Both keys must be present, even if null: an answer without "words" is refused outright,
    // while "words": null goes on and still gets its units merged.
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
        // Null is left out of this warning because it has its own handling: null units have
        // already returned, and null words are carried in wordsNull.
        if (!list->is_array() && !list->is_null()) {
            engine::log::warn(std::string("Exception : \"") + name + "\" is not a list; skipped");
        }
    }
    DetailEntries out;
    out.wordsNull = words_json.is_null();
    // Anything but an array is replaced by an empty one, so the loop makes no turns; iterating an
    // object directly would visit its member values as if they were entries.
    for (const auto& e : units_json.is_array() ? units_json : json::array()) {
        if (!e.is_object()) {
            return base::Error("a unit entry is not an object");
        }
        auto book = book_of(e);
        DetailEntries::Unit u;
        // These checks come before the book is compared, so a malformed entry refuses the answer
        // even if it belongs to another book. `*book` may be read only once they have passed.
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
        // Called after the skip above, so files listed by another book's units are not taken over.
        read_listed_files(e, out.files);
        out.units.push_back(std::move(u));
    }
    for (const auto& e : words_json.is_array() ? words_json : json::array()) {
        if (!e.is_object()) {
            return base::Error("a word entry is not an object");
        }
        auto book = book_of(e);
        DetailEntries::Word w;
        // All four keys must be present, but only a null book is refused here; a null id, unit or
        // ar_only becomes "".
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
        // A word without an id could not be matched to a stored row, so it is dropped and the rest
        // of the answer goes on.
        if (*book != bookId || w.id.empty()) {
            engine::log::warn("skipped a word entry of book \"" + *book + "\" with id \"" + w.id + "\"");
            continue;
        }
        read_listed_files(e, out.files);
        out.words.push_back(std::move(w));
    }
    return out;
}

// Ids are collected while the rows are written but handed out only after the commit. An exception
// on the way drops the list along with the result, so the caller sees either all the due ids or an
// error.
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
            // Should several rows match, the last one is compared and updated. With version 3
            // stored, an answer with 4 queues the unit and one with 3 does not; the row's other
            // values are updated either way, so a changed name arrives without a new download.
            if (!rows.empty()) {
                const units& current = *rows.back();
                if (current.version < u.version) {
                    queued.units.push_back(current.id.value_or(""));
                }
                db.UpdateUnitsData(current.unitsIndex, u.id, u.num, u.kv_name, u.eng_name, bookId, u.recog,
                                   u.version);
            } else {
                // A new unit is queued without comparing versions, so one whose version is 0 or
                // was read as 0 is still fetched.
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
                // isSoundPlay is handed back from the stored row because the answer carries no
                // such value; passing anything else would overwrite it on every refresh.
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

// Ids of different books gather in the same two lists, in merge order; an id already waiting is
// appended again.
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

// Every request starts at once, and each frame the batch collects what ended, moves the bar and
// gives up stalled transfers. Pictures and sounds are checked for their kind as they arrive,
// while the rest of the batch (and the next units') still downloads, so the batch's end waits
// for little more than its one flush.
engine::Task<DownloadBatch> webServiceScript::downloadBatch(std::vector<FileJob> jobs, bool showProgress) {
    // The batch lives in this coroutine's frame, so the reference the lambda below takes stays
    // valid between frames.
    BatchDownload batch(m_engine, {contentLoaderPanel, contentLoadingProgress}, m_progress, m_checking);
    batch.start(std::move(jobs), showProgress);
    // The first step is taken at once, so a batch that has already ended, such as one with nothing
    // left to fetch, need not enter the wait.
    if (!batch.step()) {
        co_await engine::until([&] { return batch.step(); });
    }
    engine::Task<DownloadBatch> end = batch.finish();
    co_return co_await std::move(end);
}
