// The studio's picture requests: uploads of word pictures, page pictures and covers, a page's
// removal, and a book's pictures with their stars.
#include <SQLiteCpp/SQLiteCpp.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/picture_header.h"
#include "studio/book_tree.h"
#include "studio/pictures.h"
#include "studio/server_internal.h"
#include "tools/content/picture_rating.h"
#include "tools/print/pdf.h"

using nlohmann::json;

namespace studio::detail {
namespace {

using pictures::Use;

// "/studio/api/KIND/ID/ACTION" taken apart; nothing when the path has another shape.
struct Asked {
    // The first segment after the prefix, taken as it stands. A kind that no picture request uses
    // is turned away later, by the comparisons in picture_answer.
    std::string kind;
    std::int64_t id = 0;
    // Empty when the path ends at the id, with or without a closing slash: "pages/7" and
    // "pages/7/" both mean the page itself.
    std::string action;
};

// Splits what follows the prefix at each slash, so "/studio/api/words/12/picture" becomes
// {"words", 12, "picture"}. The path must come decoded and without its query, because neither is
// dealt with here.
std::optional<Asked> asked(const std::string& path) {
    const std::string api = "/studio/api/";
    if (path.rfind(api, 0) != 0) {
        return std::nullopt;
    }
    std::vector<std::string> parts;
    // At the last segment find gives npos, which min turns into the path's length; `at` then
    // becomes one more than that and the loop ends. The <= lets an empty segment after a closing
    // slash count as a part of its own.
    for (size_t at = api.size(); at <= path.size();) {
        const size_t end = std::min(path.find('/', at), path.size());
        parts.push_back(path.substr(at, end - at));
        at = end + 1;
    }
    // Eighteen digits reach 999999999999999999, which fits an int64, so std::stoll below cannot
    // overflow. The digits test also refuses signs and spaces, which stoll would accept, and an
    // empty id, on which it would throw.
    if (parts.size() < 2 || parts.size() > 3 || parts[1].empty() || parts[1].size() > 18 ||
        parts[1].find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    return Asked{parts[0], std::stoll(parts[1]), parts.size() == 3 ? parts[2] : ""};
}

// Both picture_answer and body_limit_for ask this, so a path that is routed as an upload is also
// one that gets the larger body bound. A new kind of upload has to be added here and in upload_for
// and place.
bool is_upload(const Asked& a) {
    return (a.kind == "words" && a.action == "picture") || (a.kind == "books" && a.action == "cover") ||
           (a.kind == "units" && a.action == "pages") || (a.kind == "pages" && a.action == "picture");
}

// The query's "name", decoded: the name of the file on the person's computer.
std::string name_in(const std::string& target) {
    const size_t q = target.find('?');
    if (q == std::string::npos) {
        return {};
    }
    std::string query = target.substr(q + 1);
    for (size_t at = 0; at <= query.size();) {
        const size_t end = std::min(query.find('&', at), query.size());
        const std::string pair = query.substr(at, end - at);
        // Pairs are split while still encoded and the value is decoded last, so an ampersand
        // inside a file name survives: name=a%26b.png gives a&b.png. The first such pair wins.
        if (pair.rfind("name=", 0) == 0) {
            return http_core::percent_decode(pair.substr(5), http_core::Plus::Space);
        }
        at = end + 1;
    }
    return {};
}

// The first column of the first row found, with `id` bound to the statement's one parameter;
// nullopt means no row matched. It uses the shared connection, so the caller holds the lock.
std::optional<std::int64_t> one_number(SQLite::Database& db, const char* sql, std::int64_t id) {
    SQLite::Statement st(db, sql);
    st.bind(1, id);
    if (!st.executeStep()) {
        return std::nullopt;
    }
    return st.getColumn(0).getInt64();
}

// What an upload is for: its use, and the book whose media folder takes it; nothing for a row
// that does not exist (or was deleted).
struct Upload {
    Use use;
    std::int64_t book;
};
// Finds the row behind an upload and follows it to its book. Expects a request that is_upload
// accepted, since whatever the first two branches do not match is taken for a page picture.
std::optional<Upload> upload_for(SQLite::Database& db, const Asked& a) {
    if (a.kind == "words" && a.action == "picture") {
        auto b = one_number(db,
                            "SELECT u.book FROM words w JOIN units u ON u.id = w.unit "
                            "WHERE w.id = ? AND w.deleted = 0 AND u.deleted = 0",
                            a.id);
        return b ? std::optional(Upload{Use::Word, *b}) : std::nullopt;
    }
    if (a.kind == "books" && a.action == "cover") {
        auto b = one_number(db, "SELECT id FROM books WHERE id = ? AND deleted = 0", a.id);
        return b ? std::optional(Upload{Use::Cover, *b}) : std::nullopt;
    }
    // The id means different things here: in units/4/pages it is a unit, in pages/9/picture a page
    // whose unit leads to the book. Pages have no deleted mark in this query; a page counts as
    // gone when its unit is deleted.
    const char* sql = a.kind == "units" && a.action == "pages"
                          ? "SELECT book FROM units WHERE id = ? AND deleted = 0"
                          : "SELECT u.book FROM pages p JOIN units u ON u.id = p.unit WHERE p.id = ? AND "
                            "u.deleted = 0";
    auto b = one_number(db, sql, a.id);
    return b ? std::optional(Upload{Use::Page, *b}) : std::nullopt;
}

// Binds the text first and the id second, which suits both the numbered and the plain placeholders
// used in place.
void run(SQLite::Database& db, const char* sql, const std::string& file, std::int64_t id) {
    SQLite::Statement st(db, sql);
    st.bind(1, file);
    st.bind(2, id);
    st.exec();
}

// Puts the stored `file` where the upload asked: the word's picture (and the picture its
// camera finds it by), the cover, a new page of the unit or a page's new picture.
json place(Store& store, const Asked& a, const std::string& file) {
    SQLite::Database& db = store.db();
    if (a.kind == "words") {
        // One bound value fills both columns. wait_for_ratings collects target_picture, so the two
        // must change together for a publish to wait for the new picture's rating.
        run(db, "UPDATE words SET picture = ?1, target_picture = ?1 WHERE id = ?2", file, a.id);
        // Only an empty target is filled, for word 12 with "word_12"; one that is already set
        // stays. The name travels through run's text parameter.
        run(db, "UPDATE words SET target = ?1 WHERE id = ?2 AND target = ''", "word_" + std::to_string(a.id),
            a.id);
        return {{"word", *store.row("words", a.id)}};
    }
    if (a.kind == "books") {
        run(db, "UPDATE books SET cover = ? WHERE id = ?", file, a.id);
        return {{"book", a.id}};
    }
    // A unit gets a new page, and the answer carries the new row's id. An existing page keeps its
    // id, position and printed width, and only its picture changes.
    std::int64_t page = a.id;
    if (a.kind == "units") {
        page = *store.add_page(a.id, file, 210);
    } else {
        run(db, "UPDATE pages SET picture = ? WHERE id = ?", file, a.id);
    }
    return {{"page", page}};
}

// Works in three steps: the row is found under the lock, the picture is stored without it, then
// the row is changed and the rating queued under the lock again. Finding the row first means that
// an upload for an unknown item costs no decoding.
http_core::Reply upload(Shared& s, const Call& c, const Asked& a) {
    if (c.person.role == Role::Recorder) {
        return error_reply(403, "your role (recorder) may not do this");
    }
    std::optional<Upload> u;
    {
        std::lock_guard lock(s.mutex);
        u = upload_for(s.store.db(), a);
    }
    if (!u) {
        return error_reply(404, "no such item");
    }
    // Decoded and encoded outside the lock: a large photo takes a moment.
    auto file = pictures::store_upload(media_folder(s.data_dir), u->book, u->use, c.request.body,
                                       name_in(c.request.target));
    // store_upload words its errors for the person who uploaded, so the text goes out unchanged.
    if (!file) {
        return error_reply(422, file.error());
    }
    std::lock_guard lock(s.mutex);
    // The row is changed before the rating is queued, and both use the shared connection, hence
    // the one lock around them.
    json answer = place(s.store, a, *file);
    // A cover is only shown, never looked for by the camera: it has no stars to earn.
    if (u->use != Use::Cover) {
        s.rater.rate(s.store.db(), *file, u->use);
    }
    answer["file"] = *file;
    // The same words that rating_of uses, so the page can treat a fresh upload like an entry of
    // the pictures answer.
    answer["state"] = u->use == Use::Cover ? "none" : "rating";
    return json_reply(201, answer);
}

// A picture's rating as the page shows it. A picture never rated (one imported with its book)
// is queued for rating now, so that every picture of a book the page shows gets its stars.
json rating_of(Shared& s, const std::string& file, publish::PictureUse use) {
    json out = {{"file", file}, {"state", "none"}};
    // An empty name means that no picture was set, and it must not be queued for rating.
    if (file.empty()) {
        return out;
    }
    SQLite::Database& db = s.store.db();
    SQLite::Statement st(db, "SELECT state, stars, reasons, found FROM picture_ratings WHERE file = ?");
    st.bind(1, file);
    if (!st.executeStep()) {
        // The caller holds the lock, as rate is given the shared connection. Covers do not come
        // this way: book_pictures answers for them itself.
        s.rater.rate(db, file, use == publish::PictureUse::Page ? Use::Page : Use::Word);
        out["state"] = "rating";
        return out;
    }
    out["state"] = st.getColumn(0).getString();
    // Any other state is passed on as it is, without stars or reasons, because the verdict below
    // needs a finished rating.
    if (out["state"] != "done") {
        return out;
    }
    // With false as its last argument, parse returns a discarded value for broken text instead of
    // throwing. That is no array, so the loop below then sees an empty list.
    const json reasons = json::parse(st.getColumn(2).getString(), nullptr, false);
    std::vector<std::string> given;
    for (const auto& r : reasons.is_array() ? reasons : json::array()) {
        given.push_back(r.get<std::string>());
    }
    // The row is kept per file, while the verdict depends on the use. The stars and reasons shown
    // are therefore the verdict's, worked out at each request, and not the row's own.
    const auto verdict = publish::judged(st.getColumn(1).getInt(), given, st.getColumn(3).getDouble(), use);
    out["stars"] = verdict.stars;
    out["refused"] = verdict.refused;
    out["weak"] = verdict.weak;
    out["reasons"] = json::array();
    for (const auto& r : verdict.reasons) {
        out["reasons"].push_back(publish::in_plain_words(r));
    }
    return out;
}

// The book's pictures with their ratings: the cover, each word's, each unit's pages.
http_core::Reply book_pictures(Shared& s, std::int64_t book) {
    // Held for the whole answer: rating_of reads through the same connection and may queue ratings
    // with it.
    std::lock_guard lock(s.mutex);
    SQLite::Database& db = s.store.db();
    SQLite::Statement cover(db, "SELECT cover FROM books WHERE id = ? AND deleted = 0");
    cover.bind(1, book);
    if (!cover.executeStep()) {
        return error_reply(404, "no such book");
    }
    // Words and units start as empty objects, so a book without pictures answers {} for them and
    // not null.
    json out = {{"cover", {{"file", cover.getColumn(0).getString()}, {"state", "none"}}},
                {"words", json::object()},
                {"units", json::object()}};
    // Words without a picture are left out of the answer. The ids become text below because JSON
    // keys are strings.
    SQLite::Statement words(db,
                            "SELECT w.id, w.picture FROM words w JOIN units u ON u.id = w.unit "
                            "WHERE u.book = ? AND w.deleted = 0 AND u.deleted = 0 AND w.picture != ''");
    words.bind(1, book);
    while (words.executeStep()) {
        out["words"][std::to_string(words.getColumn(0).getInt64())] =
            rating_of(s, words.getColumn(1).getString(), publish::PictureUse::Word);
    }
    // The order matters within a unit: its pages are appended as they come, so the array follows
    // their positions, with the id settling ties.
    SQLite::Statement pages(
        db,
        "SELECT p.id, p.unit, p.picture, p.width_mm FROM pages p JOIN units u ON u.id = p.unit "
        "WHERE u.book = ? AND u.deleted = 0 ORDER BY p.position, p.id");
    pages.bind(1, book);
    while (pages.executeStep()) {
        json page = rating_of(s, pages.getColumn(2).getString(), publish::PictureUse::Page);
        page["id"] = pages.getColumn(0).getInt64();
        page["width_mm"] = pages.getColumn(3).getDouble();
        // A unit's first page finds a null value under its id, and push_back turns that into an
        // array. A unit without pages thus has no entry at all.
        out["units"][std::to_string(pages.getColumn(1).getInt64())].push_back(page);
    }
    return json_reply(200, out);
}

// A page's printed width: the camera sizes what it finds by it, and the printable pages are
// drawn at it. The publisher's range (a stamp to a poster).
http_core::Reply set_page_width(Shared& s, const Call& c, std::int64_t page) {
    if (c.person.role == Role::Recorder) {
        return error_reply(403, "your role (recorder) may not do this");
    }
    // Broken JSON gives a discarded value here, which fails the is_object test and ends in the 400
    // below.
    const json body = json::parse(c.request.body, nullptr, false);
    // The tests run left to right and each one guards the next: the key must exist and hold a
    // number before it is read as one. Both ends belong to the range, so 10 and 1200 pass, while
    // 9.9 and the text "210" are refused.
    if (!body.is_object() || !body.contains("width_mm") || !body["width_mm"].is_number() ||
        !(body["width_mm"].get<double>() >= 10 && body["width_mm"].get<double>() <= 1200)) {
        return error_reply(400, "a page's printed width is a number of 10 to 1200 mm");
    }
    std::lock_guard lock(s.mutex);
    SQLite::Statement st(s.store.db(), "UPDATE pages SET width_mm = ? WHERE id = ?");
    st.bind(1, body["width_mm"].get<double>());
    st.bind(2, page);
    // SQLite counts a matched row as changed even when the new value equals the old one, so a
    // count of 0 means that no page has this id.
    return st.exec() == 1 ? json_reply(200, {{"page", page}, {"width_mm", body["width_mm"]}})
                          : error_reply(404, "no such page");
}

// Takes the row out for good, where words, units and books carry a deleted mark. The picture's
// file in the media folder is left alone.
http_core::Reply remove_page(Shared& s, const Call& c, std::int64_t page) {
    if (c.person.role == Role::Recorder) {
        return error_reply(403, "your role (recorder) may not do this");
    }
    std::lock_guard lock(s.mutex);
    SQLite::Statement st(s.store.db(), "DELETE FROM pages WHERE id = ?");
    st.bind(1, page);
    return st.exec() == 1 ? json_reply(200, {{"deleted", page}}) : error_reply(404, "no such page");
}

// The book's page pictures, unit by unit, as one PDF to print, each page at the size it is printed
// (its width in millimetres).
http_core::Reply book_pdf(Shared& s, std::int64_t book) {
    std::vector<print::Page> pages;
    {
        std::lock_guard lock(s.mutex);
        // This is the order of the printed book: units by position, then pages by position, with
        // ids settling ties.
        SQLite::Statement st(
            s.store.db(),
            "SELECT p.picture, p.width_mm FROM pages p JOIN units u ON u.id = p.unit "
            "WHERE u.book = ? AND u.deleted = 0 ORDER BY u.position, u.id, p.position, p.id");
        st.bind(1, book);
        while (st.executeStep()) {
            const auto file = media_folder(s.data_dir) / st.getColumn(0).getString();
            // The header alone tells the format and the pixel width, so nothing is decoded under
            // the lock. One page that is unreadable or not a PNG refuses the whole book; the
            // number in the message is its place in print order, counted from 1.
            auto header = base::read_picture_header(file);
            if (!header || header->format != base::PictureFormat::Png) {
                return error_reply(422, "page " + std::to_string(pages.size() + 1) +
                                            " is not a PNG picture: upload it again to print it");
            }
            // Pixels per inch from the pixel width and the printed width: 2480 pixels over 210 mm
            // give 2480 * 25.4 / 210, about 300. The width is a divisor and may not be zero;
            // set_page_width accepts nothing below 10.
            pages.push_back({file, header->width * 25.4 / st.getColumn(1).getDouble()});
        }
    }
    // An unknown book ends here too, since the query does not look at the books table.
    if (pages.empty()) {
        return error_reply(404, "this book has no page pictures yet");
    }
    // The random part keeps two requests that print at the same moment from writing to one file.
    const auto out = s.data_dir / ("print-" + std::to_string(randombytes_random()) + ".pdf");
    if (const std::string failed = print::write_pdf(out, pages); !failed.empty()) {
        return error_reply(500, "the pages could not be printed: " + failed);
    }
    // Opened before its name is removed: the open descriptor keeps the content readable, and the
    // system frees the space once it is closed, so no PDF stays behind in the data folder.
    const int fd = ::open(out.c_str(), O_RDONLY | O_CLOEXEC);
    ::unlink(out.c_str());
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        return error_reply(500, "the pages could not be printed");
    }
    http_core::Reply r;
    // The file name is built from the numeric id alone, so nothing in it could break the quoted
    // header value.
    r.headers = {
        {"Content-Type", "application/pdf"},
        {"Content-Disposition", "attachment; filename=\"book-" + std::to_string(book) + "-pages.pdf\""}};
    r.body = http_core::Body(fd, 0, static_cast<std::uint64_t>(st.st_size));
    return r;
}

}  // namespace

// Nullopt leaves the path to the caller, while a known path with the wrong method is answered here
// with 405. GET on words/5/picture gives 405, for example, and words/5 gives nullopt.
std::optional<http_core::Reply> picture_answer(Shared& shared, const Call& call) {
    const auto a = asked(call.path);
    if (!a) {
        return std::nullopt;
    }
    const std::string& method = call.request.method;
    if (is_upload(*a)) {
        return method == "POST" ? upload(shared, call, *a) : error_reply(405, "not with this method");
    }
    if (a->kind == "books" && a->action == "pages.pdf") {
        return method == "GET" ? book_pdf(shared, a->id) : error_reply(405, "not with this method");
    }
    if (a->kind == "books" && a->action == "pictures") {
        return method == "GET" ? book_pictures(shared, a->id) : error_reply(405, "not with this method");
    }
    // Without an action the path names the page itself: PUT changes its printed width and DELETE
    // removes it.
    if (a->kind == "pages" && a->action.empty()) {
        if (method == "PUT") {
            return set_page_width(shared, call, a->id);
        }
        return method == "DELETE" ? remove_page(shared, call, a->id)
                                  : error_reply(405, "not with this method");
    }
    return std::nullopt;
}

// Collects the file names under the lock and waits after releasing it; waiting inside would hold
// up the other requests that need the lock for up to 20 seconds.
void wait_for_ratings(Shared& s, std::int64_t book) {
    // Longer than a rating takes, shorter than anyone waits for a button: past it the publish
    // rates what is left itself.
    constexpr auto kLimit = std::chrono::seconds(20);
    std::vector<std::string> files;
    {
        std::lock_guard lock(s.mutex);
        // UNION drops duplicates, so a picture used twice is waited for once. Covers are not asked
        // for, as they are never queued for rating.
        SQLite::Statement st(
            s.store.db(),
            "SELECT w.target_picture FROM words w JOIN units u ON u.id = w.unit "
            "WHERE u.book = ?1 AND w.deleted = 0 AND u.deleted = 0 AND w.target_picture != '' "
            "UNION SELECT p.picture FROM pages p JOIN units u ON u.id = p.unit "
            "WHERE u.book = ?1 AND u.deleted = 0");
        st.bind(1, book);
        while (st.executeStep()) {
            files.push_back(st.getColumn(0).getString());
        }
    }
    s.rater.wait_for(files, kLimit);
}

// Works from the head alone, before there is a body. The query is cut off before decoding, so an
// encoded question mark stays part of the path. Server::Impl::body_limit compares the result with
// its own default to tell whether this is an upload.
size_t body_limit_for(const http_core::Request& head, size_t otherwise) {
    const std::string path = http_core::percent_decode(head.target.substr(0, head.target.find('?')));
    const auto a = asked(path);
    return a && is_upload(*a) ? pictures::kMaxUploadBytes : otherwise;
}

}  // namespace studio::detail
