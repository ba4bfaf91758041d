#include "app/content/book_share.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>

#include "app/content/answers.h"
#include "app/content/book_flows.h"
#include "app/content/download_batch.h"
#include "app/content/webServiceScript.h"
#include "app/store/DataService.h"
#include "app/store/storage.h"
#include "base/sha256.h"
#include "engine/files.h"
#include "engine/log.h"
#include "engine/url.h"
#include "tools/content/tree.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// A catalogue or a detail answer is text of a few megabytes at most.
constexpr std::uintmax_t kMaxAnswerBytes = 64u << 20;
// Files are copied and hashed in pieces of this size.
constexpr std::size_t kChunkBytes = 1 << 16;

using Expected = engine::HttpOptions::Expected;

bool never_missing(const std::string&) {
    return false;
}

// The files of one unit entry: its own target database and its page database.
std::vector<FileJob> unit_jobs(const books& book, const units& unit) {
    return filesOfUnit(book, unit, {}, {text_of(unit.id)}, {}, false, never_missing).files;
}

// The files of one word entry: its picture, its sound and, when its target is an address, that
// target database (under the name of `unit`'s, as the download places it).
std::vector<FileJob> word_jobs(const books& book, const units& unit, const std::shared_ptr<words>& word,
                               std::vector<std::string>& bad) {
    UnitFiles f = filesOfUnit(book, unit, {word}, {}, {text_of(word->id)}, false, never_missing);
    f.files.insert(f.files.end(), f.wordTargets.begin(), f.wordTargets.end());
    bad.insert(bad.end(), f.badAddresses.begin(), f.badAddresses.end());
    return f.files;
}

// The cover and the info picture.
std::vector<FileJob> cover_jobs(const books& book) {
    std::vector<FileJob> out;
    for (const Text* address : {&book.img, &book.info}) {
        if (auto name = download_file_name(text_of(*address))) {
            out.push_back({text_of(*address), ARFileType::image, store::book_folder_name(book.id), *name});
        }
    }
    return out;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

// The name an escaped path segment stands for; nothing for a bad escape.
std::optional<std::string> percent_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        int hi = i + 2 < text.size() ? hex_value(text[i + 1]) : -1;
        int lo = i + 2 < text.size() ? hex_value(text[i + 2]) : -1;
        if (hi < 0 || lo < 0) {
            return std::nullopt;
        }
        out += char(hi * 16 + lo);
        i += 2;
    }
    return out;
}

// The tree's file of a local file name (an escaped last segment): the name a web server maps
// its address to, or nothing when that would not stay one file of the book's folder.
std::optional<std::string> tree_name(std::string_view escaped) {
    auto name = percent_decode(escaped);
    if (!name || !store::is_safe_file_name(*name) || name->find('\0') != std::string::npos ||
        name->find('\\') != std::string::npos || engine::is_temp_name(*name)) {
        return std::nullopt;
    }
    return name;
}

// Where an address of book `id` lies in the tree at `folder`: only "/files/ID/NAME" with NAME
// one file, so no answer can name another book's files or anything outside the tree.
base::Result<fs::path> source_in_tree(const fs::path& folder, const std::string& id, const std::string& url) {
    auto path = engine::url_escaped_path(url);
    std::string prefix = "/";
    prefix.append(content::kFilesFolder).append("/").append(id).append("/");
    if (!engine::is_http_url(url) || !path || !path->starts_with(prefix) ||
        path->find('/', prefix.size()) != std::string::npos) {
        return base::Error(url.substr(0, 200) + " is not a file of book " + id);
    }
    auto name = tree_name(std::string_view(*path).substr(prefix.size()));
    if (!name) {
        return base::Error(url.substr(0, 200) + " does not name one file");
    }
    return folder / content::kFilesFolder / id / *name;
}

struct Closer {
    int fd;
    ~Closer() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

base::Result<void> write_all(int fd, const char* data, std::size_t length) {
    while (length > 0) {
        ssize_t n = ::write(fd, data, length);
        if (n < 0) {
            return base::Error(std::string("cannot write: ") + std::strerror(errno));
        }
        data += n;
        length -= std::size_t(n);
    }
    return base::ok();
}

// Copies `from` to a new temporary beside `to`, hashing what passes; with `limit`, a source
// longer than `limit` bytes is refused as soon as that shows. The caller renames or removes the
// temporary, and flushes it (flush_file_system). Only a regular file is read, never through a
// link.
base::Result<std::pair<fs::path, base::FileDigest>> copy_hashed(const fs::path& from, const fs::path& to,
                                                                std::optional<std::uint64_t> limit) {
    int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    if (in < 0 || ::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        Closer c{in};
        return base::Error("is not a readable file");
    }
    Closer in_closer{in};
    engine::TempFile out = engine::open_temp_beside(to);
    Closer out_closer{out.fd};
    auto fail = [&](const std::string& why) {
        std::error_code ec;
        fs::remove(out.path, ec);
        return base::Error(why);
    };
    base::Sha256 sha;
    std::vector<char> buffer(kChunkBytes);
    std::uint64_t size = 0;
    for (;;) {
        ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0) {
            return fail(std::string("cannot be read: ") + std::strerror(errno));
        }
        if (n == 0) {
            break;
        }
        size += std::uint64_t(n);
        if (limit && size > *limit) {
            return fail("is longer than listed");
        }
        sha.update(buffer.data(), std::size_t(n));
        if (auto w = write_all(out.fd, buffer.data(), std::size_t(n)); !w) {
            return fail(w.error());
        }
    }
    return std::pair{out.path, base::FileDigest{size, sha.hex_digest()}};
}

// Flushes every file written on the file system of `folder` at once: one flush for a transfer's
// hundreds of files instead of one each (which cost half the time on a stick). A file system
// that cannot be flushed leaves the files to the kernel, as a copy with cp would.
void flush_file_system(const fs::path& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        if (::syncfs(fd) != 0) {
            engine::log::warn("Books folder: " + folder.string() +
                              " cannot be flushed: " + std::strerror(errno));
        }
        ::close(fd);
    }
}

void remove_quietly(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

}  // namespace

namespace share {

// One file of the transfer.
struct Move {
    fs::path from, to;
    std::string address;  // copy: its address in the written tree; add: as the answer lists it
    ARFileType kind = ARFileType::image;
    std::size_t book = 0;
    std::string entry;               // "unit ID", "word ID" or "cover": whose file it is
    std::optional<Expected> listed;  // add: what the answer lists
    fs::path staged;                 // add: the checked bytes under a temporary name
    bool ok = false;
};

// One book of the transfer.
struct BookPlan {
    std::string id;
    json catalogue;  // copy: its catalogue entry; add: as the tree gives it
    json detail;     // copy: its detail answer
    // add:
    books record;
    DetailEntries entries;
    std::optional<books> local;
    std::set<std::string> taken;   // "unit ID" and "word ID" of the entries that come in
    std::set<std::string> failed;  // entries with a file refused
    bool whole = true;
};

struct BookTransfer::Plan {
    enum class Way { Copy, Add } way = Way::Copy;
    fs::path folder;
    std::vector<BookPlan> books;
    std::vector<Move> moves;
    std::size_t next = 0;
    ShareOutcome outcome;

    void refuse(std::size_t book, const std::string& entry, const std::string& why) {
        outcome.problems.push_back(why);
        engine::log::warn("Books folder: " + why);
        books[book].whole = false;
        if (!entry.empty()) {
            books[book].failed.insert(entry);
        }
    }
    ~Plan() {
        for (const auto& m : moves) {
            if (!m.staged.empty()) {
                remove_quietly(m.staged);
            }
        }
    }
};

BookTransfer::BookTransfer(std::unique_ptr<Plan> plan) : m_plan(std::move(plan)) {}
BookTransfer::BookTransfer(BookTransfer&&) noexcept = default;
BookTransfer& BookTransfer::operator=(BookTransfer&&) noexcept = default;
BookTransfer::~BookTransfer() = default;

std::size_t BookTransfer::done() const {
    return m_plan->next;
}
std::size_t BookTransfer::total() const {
    return m_plan->moves.size();
}

ShareOutcome BookTransfer::run() {
    while (!step()) {
    }
    return finish();
}

}  // namespace share

// ---------------------------------------------------------------------------------------------
// Copy: the data folder's downloaded books into a tree.

namespace {

// A downloaded book's address as the written tree gives it: its file under files/BOOK/.
std::string tree_address(const std::string& id, const std::string& address) {
    auto name = engine::is_http_url(address) ? download_file_name(address) : std::nullopt;
    if (!name) {
        return address;  // no address (a target that names no file, an empty field)
    }
    return std::string(share::kTreeBaseUrl) + "/" + std::string(content::kFilesFolder) + "/" + id + "/" +
           *name;
}

json unit_entry(const std::string& id, const units& u) {
    return {{"id", text_of(u.id)},
            {"book", id},
            {"num", text_of(u.num)},
            {"kv_name", text_of(u.kv_name)},
            {"eng_name", text_of(u.eng_name)},
            {"recog", tree_address(id, text_of(u.recog))},
            {"version", u.version},
            {"files", json::object()}};
}

json word_entry(const std::string& id, const words& w) {
    return {{"id", text_of(w.id)},
            {"book", id},
            {"kv", text_of(w.kv_word)},
            {"en", text_of(w.en_word)},
            {"img", tree_address(id, text_of(w.img))},
            {"sound", tree_address(id, text_of(w.sound))},
            {"target", tree_address(id, text_of(w.target))},
            {"version", w.version},
            {"unit", text_of(w.unitsId)},
            {"ar_only", text_of(w.ar_only)},
            {"files", json::object()}};
}

json catalogue_entry(const books& b) {
    const std::string id = text_of(b.id);
    return {{"id", id},
            {"name", text_of(b.name)},
            {"img", tree_address(id, text_of(b.img))},
            {"api", text_of(b.api)},
            {"recog", tree_address(id, text_of(b.recog))},
            {"version", text_of(b.version)},
            {"info", tree_address(id, text_of(b.info))},
            {"download_size", text_of(b.download_size)},
            {"files", json::object()}};
}

bool inside(const fs::path& folder, const fs::path& root) {
    std::error_code ec;
    const fs::path f = fs::weakly_canonical(folder, ec);
    const fs::path r = fs::weakly_canonical(root, ec);
    auto [end, _] = std::mismatch(r.begin(), r.end(), f.begin(), f.end());
    return end == r.end();
}

}  // namespace

namespace share {

namespace {

// The moves of one downloaded book, with its answer's entries; `entry_of` says in which entry's
// "files" each move's digest goes.
void plan_copy_of(BookTransfer::Plan& plan, std::size_t index, DataService& db) {
    BookPlan& bp = plan.books[index];
    auto stored = db.getBookExist(bp.id);
    const books& book = *stored.back();
    bp.catalogue = catalogue_entry(book);
    bp.detail = {{"units", json::array()}, {"words", json::array()}};
    std::set<fs::path> planned;
    auto add = [&](const std::vector<FileJob>& jobs, const std::string& entry) {
        for (const auto& job : jobs) {
            auto local = file_path_of(job);
            const std::string address = tree_address(bp.id, job.url);
            auto name = download_file_name(address);
            auto in_tree = name ? tree_name(*name) : std::nullopt;
            if (!local || !in_tree) {
                plan.refuse(index, entry,
                            "book " + bp.id + ": " + job.url + " names no file that a tree can hold");
                continue;
            }
            fs::path to = plan.folder / content::kFilesFolder / bp.id / *in_tree;
            if (planned.insert(to).second) {
                plan.moves.push_back({*local, to, address, job.kind, index, entry});
            }
        }
    };
    for (const auto& job : cover_jobs(book)) {
        // The pictures come with the catalogue, not with the book's download: one not here is
        // left out of the tree's entry rather than listed without its file.
        std::error_code ec;
        if (auto local = file_path_of(job); local && fs::is_regular_file(*local, ec)) {
            add({job}, "cover");
        } else {
            bp.catalogue[job.url == text_of(book.img) ? "img" : "info"] = "";
        }
    }
    Rows<units> all_units = db.GetUnitsByBookId(bp.id);
    for (const auto& u : all_units) {
        bp.detail["units"].push_back(unit_entry(bp.id, *u));
        add(unit_jobs(book, *u), "unit " + std::to_string(bp.detail["units"].size() - 1));
    }
    for (const auto& w : db.GetWordsByBook(book)) {
        units unit;
        for (const auto& u : all_units) {
            unit = u->id == w->unitsId ? *u : unit;
        }
        std::vector<std::string> bad;
        bp.detail["words"].push_back(word_entry(bp.id, *w));
        add(word_jobs(book, unit, w, bad), "word " + std::to_string(bp.detail["words"].size() - 1));
    }
}

// The "files" member a copied file's digest goes into.
json& files_member(BookPlan& bp, const std::string& entry) {
    if (entry == "cover") {
        return bp.catalogue["files"];
    }
    const auto space = entry.find(' ');
    const std::size_t at = std::stoul(entry.substr(space + 1));
    return bp.detail[entry.substr(0, space) == "unit" ? "units" : "words"][at]["files"];
}

void copy_step(BookTransfer::Plan& plan, Move& m) {
    std::error_code ec;
    fs::create_directories(m.to.parent_path(), ec);
    auto copied = ec ? base::Result<std::pair<fs::path, base::FileDigest>>(base::Error(ec.message()))
                     : copy_hashed(m.from, m.to, std::nullopt);
    if (copied) {
        fs::rename(copied->first, m.to, ec);
        if (ec) {
            remove_quietly(copied->first);
        }
    }
    if (!copied || ec) {
        const fs::path shown = fs::path(m.from).lexically_relative(store::root());
        plan.refuse(m.book, m.entry, shown.string() + ": " + (copied ? "cannot be written" : copied.error()));
        return;
    }
    m.ok = true;
    ++plan.outcome.placed;
    files_member(plan.books[m.book], m.entry)[m.address] = {{"size", copied->second.size},
                                                            {"sha256", copied->second.sha256}};
}

// The tree's catalogue: the copied books, and the entries of other books it held already.
json merged_catalogue(const BookTransfer::Plan& plan) {
    json list = json::array();
    std::set<std::string> ours;
    for (const auto& bp : plan.books) {
        list.push_back(bp.catalogue);
        ours.insert(bp.id);
    }
    auto old = engine::read_file(plan.folder / content::kCatalogueFile, kMaxAnswerBytes);
    auto parsed = old ? content::parse_answer(std::string(old->begin(), old->end()))
                      : base::Result<json>(base::Error("none"));
    if (parsed && parsed->is_object() && parsed->contains("books") && (*parsed)["books"].is_array()) {
        for (const auto& e : (*parsed)["books"]) {
            auto id = e.is_object() && e.contains("id") ? content::text_of(e["id"]) : std::nullopt;
            if (id && !ours.contains(*id)) {
                list.push_back(e);
            }
        }
    }
    return {{"books", list}};
}

ShareOutcome finish_copy(BookTransfer::Plan& plan) {
    flush_file_system(plan.folder);  // the files are on the stick before the list that names them
    try {
        fs::create_directories(plan.folder / content::kBookFolder);
        for (auto& bp : plan.books) {
            engine::write_file_atomic(plan.folder / content::book_answer_file(bp.id), bp.detail.dump(1));
            if (bp.whole) {
                plan.outcome.books.push_back(bp.id);
            }
        }
        engine::write_file_atomic(plan.folder / content::kCatalogueFile, merged_catalogue(plan).dump(1));
        if (!fs::exists(plan.folder / content::kPublishFile)) {
            engine::write_file_atomic(plan.folder / content::kPublishFile,
                                      json{{"base_url", kTreeBaseUrl}}.dump(1));
        }
    } catch (const std::exception& e) {
        plan.outcome.problems.push_back(std::string("the book list cannot be written: ") + e.what());
    }
    return plan.outcome;
}

}  // namespace

base::Result<BookTransfer> BookTransfer::copy_to(const fs::path& folder) {
    if (inside(folder, store::root())) {
        return base::Error("the folder " + folder.string() + " lies inside the app's data folder");
    }
    auto plan = std::make_unique<Plan>();
    plan->way = Plan::Way::Copy;
    plan->folder = folder;
    try {
        DataService db(vellixConstants::DATABASE_AR);
        for (const auto& b : db.GetAllBooks()) {
            if (!downloaded(*b)) {
                continue;
            }
            plan->books.push_back({});
            plan->books.back().id = text_of(b->id);
            if (!content::is_tree_book_id(text_of(b->id))) {
                plan->refuse(plan->books.size() - 1, "",
                             "book " + text_of(b->id) + ": its id cannot name a folder");
                plan->books.pop_back();
                continue;
            }
            plan_copy_of(*plan, plan->books.size() - 1, db);
        }
    } catch (const std::exception& e) {
        return base::Error(std::string("the books cannot be read: ") + e.what());
    }
    if (plan->books.empty()) {
        return base::Error("no book is downloaded yet");
    }
    return BookTransfer(std::move(plan));
}

}  // namespace share

// ---------------------------------------------------------------------------------------------
// Add: a tree's books into the data folder.

namespace share {

namespace {

// The target databases (".dat" and ".xml", side by side in the data folder for all books) that
// each stored book names, by file name: a tree must not replace another book's.
std::map<std::string, std::string> target_names_of_books(DataService& db) {
    std::map<std::string, std::string> out;
    for (const auto& b : db.GetAllBooks()) {
        Rows<units> all_units = db.GetUnitsByBookId(b->id);
        std::vector<FileJob> jobs;
        for (const auto& u : all_units) {
            auto more = unit_jobs(*b, *u);
            jobs.insert(jobs.end(), more.begin(), more.end());
            std::vector<std::string> bad;
            for (const auto& w : db.GetWordsByBookAndUnit(*b, *u)) {
                auto of_word = word_jobs(*b, *u, w, bad);
                jobs.insert(jobs.end(), of_word.begin(), of_word.end());
            }
        }
        for (const auto& j : jobs) {
            if (auto path =
                    j.kind == ARFileType::dat || j.kind == ARFileType::xml ? file_path_of(j) : std::nullopt) {
                out.emplace(fs::path(*path).filename().string(), text_of(b->id));
            }
        }
    }
    return out;
}

// A tree's book as records, for the same file rules as a download's.
void records_of(BookPlan& bp, Rows<units>& all_units) {
    const json& e = bp.catalogue;
    auto field = [&](const char* key) -> Text {
        auto t = e.contains(key) ? content::text_of(e[key]) : std::nullopt;
        return t ? Text(*t) : Text("");
    };
    bp.record = {0,
                 bp.id,
                 field("name"),
                 field("img"),
                 field("api"),
                 field("recog"),
                 field("version"),
                 Text("0"),
                 Text(""),
                 Text("0"),
                 field("info"),
                 field("download_size")};
    for (const auto& u : bp.entries.units) {
        all_units.push_back(
            std::make_shared<units>(units{0, u.id, u.num, u.kv_name, u.eng_name, bp.id, u.recog, u.version}));
    }
}

// True for an entry of a tree's book that comes in: every entry of a book not downloaded here,
// only a new or newer one of a downloaded book.
template <class Stored>
bool newer(const Rows<Stored>& stored, int version, const std::optional<books>& local) {
    return !local || !downloaded(*local) || stored.empty() || stored.back()->version < version;
}

struct AddContext {
    DataService& db;
    std::map<std::string, std::string> targets;  // target database names of the stored books
    std::map<fs::path, std::string> claimed;     // destinations of this tree's books so far
};

void plan_move(BookTransfer::Plan& plan, AddContext& cx, std::size_t index, const FileJob& job,
               const std::string& entry) {
    BookPlan& bp = plan.books[index];
    auto from = source_in_tree(plan.folder, bp.id, job.url);
    auto to = file_path_of(job);
    if (!from || !to) {
        plan.refuse(index, entry,
                    "book " + bp.id + ": " + (from ? job.url + " names no file" : from.error()));
        return;
    }
    const std::string shown = from->lexically_relative(plan.folder).string();
    auto listed = bp.entries.files.find(job.url);
    if (listed == bp.entries.files.end()) {
        plan.refuse(index, entry, shown + ": no size and SHA-256 are listed for it");
        return;
    }
    const std::string name = fs::path(*to).filename().string();
    if (auto owner = cx.targets.find(name); (job.kind == ARFileType::dat || job.kind == ARFileType::xml) &&
                                            owner != cx.targets.end() && owner->second != bp.id) {
        plan.refuse(index, entry, shown + ": it would replace " + name + " of book " + owner->second);
        return;
    }
    auto [claim, fresh] = cx.claimed.emplace(*to, bp.id);
    if (!fresh) {
        if (claim->second != bp.id) {
            plan.refuse(index, entry, shown + ": book " + claim->second + " of this folder has it too");
        }
        return;
    }
    plan.moves.push_back({*from, *to, job.url, job.kind, index, entry, listed->second});
}

void plan_add_of(BookTransfer::Plan& plan, AddContext& cx, std::size_t index) {
    BookPlan& bp = plan.books[index];
    Rows<units> all_units;
    records_of(bp, all_units);
    read_listed_files(bp.catalogue, bp.entries.files);
    auto moves = [&](const std::vector<FileJob>& jobs, const std::string& entry) {
        bp.taken.insert(entry);
        for (const auto& j : jobs) {
            plan_move(plan, cx, index, j, entry);
        }
    };
    moves(cover_jobs(bp.record), "cover");
    for (std::size_t i = 0; i < all_units.size(); ++i) {
        const units& u = *all_units[i];
        if (newer(cx.db.getUnitExist(u.id, bp.id), u.version, bp.local)) {
            moves(unit_jobs(bp.record, u), "unit " + text_of(u.id));
        }
    }
    for (const auto& w : bp.entries.words) {
        auto word = std::make_shared<words>(words{0, w.id, w.kv, w.en, w.img, w.sound, bp.id, w.unit,
                                                  w.ar_only, w.target, std::nullopt, w.version});
        if (!newer(cx.db.getWordsExist(w.id, bp.id), w.version, bp.local)) {
            continue;
        }
        units unit;
        for (const auto& u : all_units) {
            unit = u->id == word->unitsId ? *u : unit;
        }
        std::vector<std::string> bad;
        moves(word_jobs(bp.record, unit, word, bad), "word " + w.id);
        for (const auto& b : bad) {
            plan.refuse(index, "word " + w.id, "book " + bp.id + ": " + b.substr(0, 200) + " names no file");
        }
    }
}

// Reads one catalogue entry's book: false when it is left out (refused, or current here).
bool read_tree_book(BookTransfer::Plan& plan, AddContext& cx, const json& entry) {
    auto id = entry.is_object() && entry.contains("id") ? content::text_of(entry["id"]) : std::nullopt;
    auto version =
        entry.is_object() && entry.contains("version") ? content::version_of(entry["version"]) : std::nullopt;
    plan.books.push_back({});
    BookPlan& bp = plan.books.back();
    bp.id = id.value_or("");
    bp.catalogue = entry;
    auto refuse = [&](const std::string& why) {
        plan.refuse(plan.books.size() - 1, "", why);
        plan.books.pop_back();
        return false;
    };
    if (!id || !content::is_tree_book_id(*id) || !version) {
        return refuse("a book of the folder has no usable id and version: " + entry.dump().substr(0, 120));
    }
    for (const auto& b : cx.db.getBookExist(*id)) {
        bp.local = *b;
    }
    if (bp.local && downloaded(*bp.local) &&
        content::version_of(json(text_of(bp.local->version))).value_or(0) >= *version) {
        plan.outcome.current.push_back(*id);
        plan.books.pop_back();
        return false;
    }
    const fs::path answer = plan.folder / content::book_answer_file(*id);
    auto text = engine::read_file(answer, kMaxAnswerBytes);
    if (!text) {
        return refuse("book " + *id + ": " + content::book_answer_file(*id) + " cannot be read");
    }
    auto entries = webServiceScript::readDetailAnswer(std::string(text->begin(), text->end()), *id);
    if (!entries || entries->units.empty()) {
        return refuse("book " + *id +
                      ": its details do not read: " + (entries ? "no units" : entries.error()));
    }
    bp.entries = std::move(*entries);
    return true;
}

}  // namespace

base::Result<BookTransfer> BookTransfer::add_from(const fs::path& folder) {
    auto text = engine::read_file(folder / content::kCatalogueFile, kMaxAnswerBytes);
    auto answer = text ? content::parse_answer(std::string(text->begin(), text->end()))
                       : base::Result<json>(base::Error("it cannot be read"));
    if (!answer || !answer->is_object() || !answer->contains("books") || !(*answer)["books"].is_array()) {
        return base::Error("no book list in " + (folder / content::kCatalogueFile).string() + ": " +
                           (answer ? "no \"books\" list" : answer.error()));
    }
    auto plan = std::make_unique<Plan>();
    plan->way = Plan::Way::Add;
    plan->folder = folder;
    try {
        DataService db(vellixConstants::DATABASE_AR);
        AddContext cx{db, target_names_of_books(db), {}};
        plan->books.reserve((*answer)["books"].size());
        for (const auto& entry : (*answer)["books"]) {
            if (read_tree_book(*plan, cx, entry)) {
                std::error_code ec;
                fs::create_directories(store::book_folder_path(plan->books.back().id), ec);
                plan_add_of(*plan, cx, plan->books.size() - 1);
            }
        }
    } catch (const std::exception& e) {
        return base::Error(std::string("the books cannot be read: ") + e.what());
    }
    return BookTransfer(std::move(plan));
}

}  // namespace share

namespace share {

namespace {

void add_step(BookTransfer::Plan& plan, Move& m) {
    const std::string shown = m.from.lexically_relative(plan.folder).string();
    auto copied = copy_hashed(m.from, m.to, m.listed->size);
    if (!copied) {
        plan.refuse(m.book, m.entry, shown + ": " + copied.error());
        return;
    }
    m.staged = copied->first;
    std::string lower = m.listed->sha256;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    if (copied->second.size != m.listed->size || copied->second.sha256 != lower) {
        remove_quietly(m.staged);
        m.staged.clear();
        plan.refuse(m.book, m.entry,
                    shown + (copied->second.size != m.listed->size ? ": it is shorter than listed"
                                                                   : ": its SHA-256 is not the listed one"));
        return;
    }
    m.ok = true;
}

void refuse_move(BookTransfer::Plan& plan, Move& m, const std::string& why) {
    plan.refuse(m.book, m.entry, m.from.lexically_relative(plan.folder).string() + ": " + why);
    remove_quietly(m.staged);
    m.staged.clear();
    m.ok = false;
}

// The kind checks of what passed its hash, as a download makes them: a picture or a sound by its
// start, a target database pair by both halves (the other half staged, else as on disk).
void check_kinds(BookTransfer::Plan& plan) {
    std::map<fs::path, Move*> staged;
    for (auto& m : plan.moves) {
        if (m.ok) {
            staged[m.to] = &m;
        }
    }
    auto half = [&](const fs::path& to) { return staged.contains(to) ? staged[to]->staged : to; };
    for (auto& m : plan.moves) {
        if (!m.ok) {
            continue;
        }
        if (m.kind == ARFileType::dat) {
            // A half whose ".xml" did not pass stays out unless it agrees with the one on disk.
            fs::path xml = fs::path(m.to).replace_extension(".xml");
            if (!(staged.contains(xml) && staged[xml]->ok) &&
                !check_target_pair(xml.string(), m.staged.string())) {
                refuse_move(plan, m, "its target database's other half did not come whole");
            }
            continue;
        }
        if (m.kind != ARFileType::xml) {
            if (auto kind = check_file_kind(m.kind, m.staged.string()); !kind) {
                refuse_move(plan, m, "it is not what its name says: " + kind.error());
            }
            continue;
        }
        fs::path dat = fs::path(m.to).replace_extension(".dat");
        if (auto pair = check_target_pair(m.staged.string(), half(dat).string()); !pair) {
            refuse_move(plan, m, "its target database does not load: " + pair.error());
            if (staged.contains(dat) && staged[dat]->ok) {
                refuse_move(plan, *staged[dat], "its target database does not load");
            }
        }
    }
}

// The book's rows: the entries that came in merged, the book stored as downloaded when every
// file of it is in place.
void store_book(BookTransfer::Plan& plan, BookPlan& bp) {
    const bool was_downloaded = bp.local && downloaded(*bp.local);
    DetailEntries merged;
    for (const auto& u : bp.entries.units) {
        if (!was_downloaded || (bp.taken.contains("unit " + u.id) && !bp.failed.contains("unit " + u.id))) {
            merged.units.push_back(u);
        }
    }
    for (const auto& w : bp.entries.words) {
        if (!was_downloaded || (bp.taken.contains("word " + w.id) && !bp.failed.contains("word " + w.id))) {
            merged.words.push_back(w);
        }
    }
    if (auto m = webServiceScript::mergeDetail(merged, bp.id); !m) {
        plan.refuse(std::size_t(&bp - plan.books.data()), "", "book " + bp.id + ": " + m.error());
        return;
    }
    if (was_downloaded && !bp.whole) {
        return;  // the book stays as it was, beside the newer entries that came whole
    }
    const books& r = bp.record;
    const Text flag = bp.whole ? Text("1") : Text("0");
    DataService db(vellixConstants::DATABASE_AR);
    const std::string folder = store::book_folder_path(bp.id);
    if (bp.local) {
        db.UpdateBooksData(bp.local->booksIndex, r.id, r.name, r.img, r.api, r.recog, r.version, flag, folder,
                           "0", r.info, r.download_size);
    } else {
        db.InsertBooksData(r.id, r.name, r.img, r.api, r.recog, r.version, flag, folder, "0", r.info,
                           r.download_size);
    }
    if (bp.whole) {
        plan.outcome.books.push_back(bp.id);
    }
}

ShareOutcome finish_add(BookTransfer::Plan& plan) {
    flush_file_system(store::root());  // the checked bytes are on disk before they take their names
    check_kinds(plan);
    for (auto& m : plan.moves) {
        if (!m.ok) {
            continue;
        }
        std::error_code ec;
        fs::rename(m.staged, m.to, ec);
        if (ec) {
            refuse_move(plan, m, "it cannot be placed: " + ec.message());
            continue;
        }
        m.staged.clear();
        ++plan.outcome.placed;
    }
    engine::sync_folder(store::root());
    try {
        for (auto& bp : plan.books) {
            store_book(plan, bp);
        }
    } catch (const std::exception& e) {
        plan.outcome.problems.push_back(std::string("the books cannot be stored: ") + e.what());
    }
    return plan.outcome;
}

}  // namespace

bool BookTransfer::step() {
    if (m_plan->next < m_plan->moves.size()) {
        Move& m = m_plan->moves[m_plan->next++];
        if (m_plan->way == Plan::Way::Copy) {
            copy_step(*m_plan, m);
        } else {
            add_step(*m_plan, m);
        }
    }
    return m_plan->next >= m_plan->moves.size();
}

ShareOutcome BookTransfer::finish() {
    return m_plan->way == Plan::Way::Copy ? finish_copy(*m_plan) : finish_add(*m_plan);
}

}  // namespace share
