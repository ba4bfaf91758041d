// The studio's takes: a word's recordings, each with its speaker, the speaker's consent (and its
// date) and a licence; one kept take per word is its main voice, the one a publish gives the
// app. Anyone with a session records; the page's "to record" list is every word still without
// a kept take (or a sound brought in with the book).
#include <sodium.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <map>

#include "studio/book_tree.h"
#include "studio/server_internal.h"
#include "studio/takes.h"
#include "studio/voices.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace studio::detail {
namespace {

// Counted in bytes, not letters: a name in UTF-8 with accented or Cyrillic letters reaches the
// bound sooner, since each such letter takes two bytes.
constexpr size_t kMaxSpeaker = 100;
// The licences a speaker may give, as the page offers them.
const char* const kLicences[] = {"this community's books only", "CC BY 4.0", "CC0"};

// The date in UTC, so the day turns at UTC midnight whatever the server's time zone. The text
// needs ten characters and its terminator, which fits the 16-byte buffer.
std::string today() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::gmtime_r(&now, &tm);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &tm);
    return text;
}

// Splits at each '&' and then at the first '=' of a pair, decoding only after the split so that an
// escaped '&' or '=' stays inside its value. A name given twice keeps its last value.
std::map<std::string, std::string> query_of(const std::string& target) {
    std::map<std::string, std::string> out;
    const size_t q = target.find('?');
    if (q == std::string::npos) {
        return out;
    }
    std::string rest = target.substr(q + 1);
    // With "a=1&b" the first pair ends at 3 and the next starts at 4; "b" has no '=', so it maps
    // to an empty string. Its end is 5, the size, so `at` becomes 6 and the loop stops. An empty
    // rest gives one pass with an empty name.
    for (size_t at = 0; at <= rest.size();) {
        const size_t end = std::min(rest.find('&', at), rest.size());
        const std::string pair = rest.substr(at, end - at);
        const size_t eq = pair.find('=');
        out[http_core::percent_decode(pair.substr(0, eq), http_core::Plus::Space)] =
            eq == std::string::npos ? ""
                                    : http_core::percent_decode(pair.substr(eq + 1), http_core::Plus::Space);
        at = end + 1;
    }
    return out;
}

// What is wrong with a take's speaker, consent or licence as given; nullopt when nothing is.
std::optional<std::string> refused_voice(const json& v) {
    // Each field is checked just when it is present, so one function serves both an upload, which
    // fills in speaker, licence and consent, and a change, which may send a single field. Nothing
    // here reports a missing field.
    if (v.contains("speaker")) {
        if (!v["speaker"].is_string() || v["speaker"].get<std::string>().empty()) {
            return "a take needs the speaker's name";
        }
        const std::string s = v["speaker"];
        // The byte is taken as unsigned because UTF-8 bytes above 0x7f could be negative as plain
        // char: 0xC3 would be -61, less than 0x20, and an accented name would be refused as a
        // control character.
        if (s.size() > kMaxSpeaker ||
            std::any_of(s.begin(), s.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; })) {
            return "the speaker's name is too long or holds a control character";
        }
    }
    // An exact match against kLicences, case and spaces included. The type is tested first, so
    // get<std::string>() isn't reached with a number or null, on which it would throw.
    if (v.contains("licence") &&
        (!v["licence"].is_string() ||
         std::none_of(std::begin(kLicences), std::end(kLicences),
                      [&](const char* l) { return v["licence"].get<std::string>() == l; }))) {
        return "the licence must be one of: this community's books only, CC BY 4.0, CC0";
    }
    for (const char* flag : {"consent", "kept"}) {
        if (v.contains(flag) && !v[flag].is_boolean()) {
            return std::string(flag) + " must be true or false";
        }
    }
    return std::nullopt;
}

// Columns are read by name, so a query whose rows come here must select all of kTakeColumns. The
// stored mp3 is a path relative to the media folder; the prefix turns it into the URL the page
// plays.
json take_row(SQLite::Statement& st) {
    return {{"id", st.getColumn("id").getInt64()},
            {"word", st.getColumn("word").getInt64()},
            {"speaker", st.getColumn("speaker").getString()},
            {"consent", st.getColumn("consent").getInt() != 0},
            {"consent_date", st.getColumn("consent_date").getString()},
            {"licence", st.getColumn("licence").getString()},
            {"main", st.getColumn("main").getInt() != 0},
            {"kept", st.getColumn("kept").getInt() != 0},
            {"sound", "/studio/media/" + st.getColumn("mp3").getString()},
            {"seconds", st.getColumn("seconds").getDouble()},
            {"loudness", st.getColumn("loudness").getDouble()},
            {"by", st.getColumn("by_person").getString()}};
}

// Shared by the single-take and whole-book queries; both must give the takes table the alias t.
constexpr const char* kTakeColumns =
    "t.id, t.word, t.speaker, t.consent, t.consent_date, t.licence, t.main, t.kept, t.mp3, t.seconds, "
    "t.loudness, t.by_person";

// A deleted take counts as none, so callers answer 404 for it just as for an unknown id. It takes
// no lock; the callers here already hold the store's mutex.
std::optional<json> take(SQLite::Database& db, std::int64_t id) {
    SQLite::Statement st(
        db, std::string("SELECT ") + kTakeColumns + " FROM takes t WHERE t.id = ? AND t.deleted = 0");
    st.bind(1, id);
    return st.executeStep() ? std::optional<json>(take_row(st)) : std::nullopt;
}

// A recorder keeps, changes and deletes the takes they made; editors and the owner any take.
constexpr const char* kNotYours = "a recorder may change only the takes they recorded";
// Ownership goes by the name of the person who uploaded the take, not by its speaker: a recorder
// who records someone else may still change that take.
bool may_change(const Person& who, const json& take) {
    return who.role != Role::Recorder || take["by"].get<std::string>() == who.name;
}

// Why `who` may not change the take `t` (none, or one not theirs), or nothing when they may.
std::optional<http_core::Reply> refusal(const Person& who, const std::optional<json>& t) {
    if (!t) {
        return error_reply(404, "no such take");
    }
    if (!may_change(who, *t)) {
        return error_reply(403, kNotYours);
    }
    return std::nullopt;
}

// A word with kept takes has exactly one main voice: the one chosen, else the first kept.
void settle_main(SQLite::Database& db, std::int64_t word) {
    // This must come first: a main mark left on a take no longer kept, or deleted, is cleared
    // before a successor is sought.
    SQLite::Statement none(db, "UPDATE takes SET main = 0 WHERE word = ? AND (kept = 0 OR deleted = 1)");
    none.bind(1, word);
    none.exec();
    // Does nothing while a kept take is already main. With kept takes 4 (main) and 7, dropping 4
    // clears its mark above and 7 gets it here. With no kept take the inner SELECT gives NULL,
    // which matches no id, and the word has no main voice.
    SQLite::Statement first(
        db,
        "UPDATE takes SET main = 1 WHERE id = (SELECT id FROM takes WHERE word = ? AND kept = 1 "
        "AND deleted = 0 ORDER BY id LIMIT 1) AND NOT EXISTS (SELECT 1 FROM takes WHERE word = ? "
        "AND kept = 1 AND deleted = 0 AND main = 1)");
    first.bind(1, word);
    first.bind(2, word);
    first.exec();
}

// The bytes go to a ".part" file that is then renamed, so the final name doesn't show a
// half-written file. The folder must already exist.
bool write_file(const fs::path& path, std::string_view bytes) {
    const fs::path part = path.string() + ".part";
    {
        // The inner block closes the stream before the rename. A failed open needs no test of its
        // own: the stream stays in its failed state and the check after flush catches it.
        std::ofstream out(part, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out.flush()) {
            return false;
        }
    }
    std::error_code ec;
    fs::rename(part, path, ec);
    return !ec;
}

// Eight random bytes make 16 hex digits; the seventeenth place is for the terminator that
// sodium_bin2hex writes.
std::string random_hex() {
    unsigned char bytes[8];
    randombytes_buf(bytes, sizeof bytes);
    char hex[17];
    sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
    return hex;
}

// A new take of `word` from the request's body; its voice in the query (speaker, consent,
// licence). Everything is checked, decoded and made before a file is written.
http_core::Reply upload(Shared& s, const Call& c, std::int64_t word) {
    const auto q = query_of(c.request.target);
    const auto get = [&](const char* k) { return q.count(k) ? q.at(k) : std::string(); };
    // A missing speaker or licence becomes an empty string, which refused_voice turns down.
    // Consent is different: anything but exactly "yes" is stored as no consent, and the upload
    // goes on.
    json voice = {
        {"speaker", get("speaker")}, {"licence", get("licence")}, {"consent", get("consent") == "yes"}};
    if (auto bad = refused_voice(voice)) {
        return error_reply(400, *bad);
    }
    if (c.request.body.size() > takes::kMaxBytes) {
        return error_reply(413, "This recording is too large: at most 8 MB.");
    }
    {
        // Held just for this lookup. Decoding and encoding run without the mutex, so a slow take
        // doesn't keep other requests waiting for the store.
        std::lock_guard lock(s.mutex);
        if (!s.store.book_of("words", word)) {
            return error_reply(404, "no such word");
        }
    }
    auto pcm = takes::decode(c.request.body);
    if (!pcm) {
        return error_reply(422, pcm.error());
    }
    auto made = takes::make_mp3(*pcm);
    if (!made) {
        return error_reply(422, made.error());
    }
    // Relative to the media folder, and stored so in the row. The random part keeps two takes of
    // one word from sharing a file name.
    const std::string stem = "takes/w" + std::to_string(word) + "-" + random_hex();
    const fs::path media = media_folder(s.data_dir);
    std::error_code ec;
    // The error code isn't looked at here: if the folder can't be made, write_file fails and the
    // upload ends with a 500.
    fs::create_directories(media / "takes", ec);
    // The extension comes from the format decode found in the bytes, not from anything the client
    // named. ".original." keeps an uploaded MP3 apart from the MP3 made from it.
    const std::string original = stem + ".original." + pcm->format, mp3 = stem + ".mp3";
    if (!write_file(media / original, c.request.body) || !write_file(media / mp3, made->mp3)) {
        // Both names are removed whichever write failed; removing a file that isn't there is no
        // error.
        fs::remove(media / original, ec);
        fs::remove(media / mp3, ec);
        return error_reply(500, "the take could not be saved");
    }
    std::lock_guard lock(s.mutex);
    SQLite::Database& db = s.store.db();
    // kept and main aren't among the columns, so the table's defaults decide them, and settle_main
    // isn't called here.
    SQLite::Statement st(
        db,
        "INSERT INTO takes (word, speaker, consent, consent_date, licence, original, mp3, seconds, "
        "loudness, by_person, at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    st.bind(1, word);
    st.bind(2, voice["speaker"].get<std::string>());
    st.bind(3, voice["consent"].get<bool>() ? 1 : 0);
    st.bind(4, voice["consent"].get<bool>() ? today() : std::string());
    st.bind(5, voice["licence"].get<std::string>());
    st.bind(6, original);
    st.bind(7, mp3);
    st.bind(8, made->seconds);
    st.bind(9, made->loudness);
    st.bind(10, c.person.name);
    st.bind(11, static_cast<std::int64_t>(std::time(nullptr)));
    st.exec();
    return json_reply(201, *take(db, db.getLastInsertRowid()));
}

// Changes a take's voice, keeps it, or takes consent back; a change of consent is dated.
http_core::Reply change(Shared& s, const Person& who, std::int64_t id, const json& b) {
    if (auto bad = refused_voice(b)) {
        return error_reply(400, *bad);
    }
    std::lock_guard lock(s.mutex);
    SQLite::Database& db = s.store.db();
    // The take as it stood before any update: its consent is compared below, and its word tells
    // settle_main where to look.
    auto was = take(db, id);
    if (auto no = refusal(who, was)) {
        return std::move(*no);
    }
    // Rolled back by its destructor if a statement throws before commit, so the field updates and
    // the choice of main voice take effect together.
    SQLite::Transaction tx(db);
    for (const char* text : {"speaker", "licence"}) {
        if (b.contains(text)) {
            // The column name joined into the SQL comes from the fixed list above; the client's
            // text is bound as a parameter.
            SQLite::Statement st(db, std::string("UPDATE takes SET ") + text + " = ? WHERE id = ?");
            st.bind(1, b[text].get<std::string>());
            st.bind(2, id);
            st.exec();
        }
    }
    // Only a real change moves the date: sending consent true for a take that has it leaves the
    // earlier date. Taking consent back is dated too, so consent_date is then the day of
    // withdrawal.
    if (b.contains("consent") && b["consent"].get<bool>() != (*was)["consent"].get<bool>()) {
        SQLite::Statement st(db, "UPDATE takes SET consent = ?, consent_date = ? WHERE id = ?");
        st.bind(1, b["consent"].get<bool>() ? 1 : 0);
        st.bind(2, today());
        st.bind(3, id);
        st.exec();
    }
    if (b.contains("kept")) {
        SQLite::Statement st(db, "UPDATE takes SET kept = ? WHERE id = ?");
        st.bind(1, b["kept"].get<bool>() ? 1 : 0);
        st.bind(2, id);
        st.exec();
    }
    // Run before the commit because the change of kept may have dropped the main voice or given
    // the word its first kept take.
    settle_main(db, (*was)["word"].get<std::int64_t>());
    tx.commit();
    return json_reply(200, *take(db, id));
}

http_core::Reply make_main(Shared& s, const Person& who, std::int64_t id) {
    std::lock_guard lock(s.mutex);
    SQLite::Database& db = s.store.db();
    auto t = take(db, id);
    if (auto no = refusal(who, t)) {
        return std::move(*no);
    }
    SQLite::Transaction tx(db);
    // One statement moves the mark: `id = ?` is 1 for the chosen take and 0 for the word's others.
    // The chosen one is kept as well, since settle_main would strip the mark from a take that
    // isn't.
    SQLite::Statement others(db,
                             "UPDATE takes SET main = (id = ?), kept = CASE WHEN id = ? THEN 1 ELSE kept END "
                             "WHERE word = ?");
    others.bind(1, id);
    others.bind(2, id);
    others.bind(3, (*t)["word"].get<std::int64_t>());
    others.exec();
    tx.commit();
    return json_reply(200, *take(db, id));
}

// A deleted take leaves the page and the next publish; its files stay until the book's
// history is cleared, as the other deleted rows do.
http_core::Reply remove_take(Shared& s, const Person& who, std::int64_t id) {
    std::lock_guard lock(s.mutex);
    SQLite::Database& db = s.store.db();
    auto t = take(db, id);
    if (auto no = refusal(who, t)) {
        return std::move(*no);
    }
    // kept is left as it was, so a restore brings it back. Clearing main lets settle_main pass the
    // mark to the word's next kept take.
    SQLite::Statement st(db, "UPDATE takes SET deleted = 1, main = 0 WHERE id = ?");
    st.bind(1, id);
    st.exec();
    settle_main(db, (*t)["word"].get<std::int64_t>());
    return json_reply(200, {{"deleted", id}});
}

// The page's Undo of a delete: the take back as it was (the main voice again only when the
// word has no other).
http_core::Reply restore_take(Shared& s, const Person& who, std::int64_t id) {
    std::lock_guard lock(s.mutex);
    SQLite::Database& db = s.store.db();
    // Its own query, because take() doesn't see deleted rows. For the same reason the recorder's
    // rule is checked again below instead of through refusal().
    SQLite::Statement st(db, "SELECT word, by_person FROM takes WHERE id = ? AND deleted = 1");
    st.bind(1, id);
    if (!st.executeStep()) {
        return error_reply(404, "nothing to restore");
    }
    const std::int64_t word = st.getColumn(0).getInt64();
    if (who.role == Role::Recorder && st.getColumn(1).getString() != who.name) {
        return error_reply(403, kNotYours);
    }
    SQLite::Statement back(db, "UPDATE takes SET deleted = 0 WHERE id = ?");
    back.bind(1, id);
    back.exec();
    // If take 4 was main when deleted and 7 took over, restoring 4 leaves 7 as main; 4 gets the
    // mark back only if it is kept and no other kept take holds it.
    settle_main(db, word);
    return json_reply(200, *take(db, id));
}

// The book's takes, and the words still to record.
http_core::Reply book_takes(Shared& s, std::int64_t book) {
    std::lock_guard lock(s.mutex);
    SQLite::Database& db = s.store.db();
    if (!s.store.book(book)) {
        return error_reply(404, "no such book");
    }
    SQLite::Statement st(db,
                         std::string("SELECT ") + kTakeColumns +
                             " FROM takes t JOIN words w ON w.id = t.word JOIN units u ON u.id = w.unit "
                             "WHERE u.book = ? AND t.deleted = 0 AND w.deleted = 0 ORDER BY t.word, t.id");
    st.bind(1, book);
    json all = json::array();
    while (st.executeStep()) {
        all.push_back(take_row(st));
    }
    // A word with takes stays on this list until one is kept; consent plays no part here. Ids
    // break ties between equal positions, so the order is stable.
    SQLite::Statement todo(
        db,
        "SELECT w.id, w.kv, w.en, u.title FROM words w JOIN units u ON u.id = w.unit WHERE u.book = ? "
        "AND w.deleted = 0 AND u.deleted = 0 AND w.sound = '' AND NOT EXISTS (SELECT 1 FROM takes t "
        "WHERE t.word = w.id AND t.kept = 1 AND t.deleted = 0) ORDER BY u.position, u.id, "
        "w.position, w.id");
    todo.bind(1, book);
    json words = json::array();
    while (todo.executeStep()) {
        words.push_back({{"id", todo.getColumn(0).getInt64()},
                         {"kv", todo.getColumn(1).getString()},
                         {"en", todo.getColumn(2).getString()},
                         {"unit", todo.getColumn(3).getString()}});
    }
    // Sends the same kLicences that refused_voice checks against, so the page's choices and the
    // server's rule come from one list.
    return json_reply(200, {{"takes", all}, {"to_record", words}, {"licences", kLicences}});
}

}  // namespace

// Matches the path first and the method second: a known path with a wrong method gets 405, while a
// path that is none of these gives nullopt rather than a reply. path_matches puts the number from
// the path into id.
std::optional<http_core::Reply> takes_answer(Shared& shared, const Call& call) {
    std::int64_t id = 0;
    const std::string& m = call.request.method;
    if (path_matches("/studio/api/words/{id}/takes", call.path, id)) {
        return m == "POST" ? upload(shared, call, id) : error_reply(405, "not with this method");
    }
    if (path_matches("/studio/api/books/{id}/takes", call.path, id)) {
        return m == "GET" ? book_takes(shared, id) : error_reply(405, "not with this method");
    }
    if (path_matches("/studio/api/takes/{id}/restore", call.path, id)) {
        return m == "POST" ? restore_take(shared, call.person, id) : error_reply(405, "not with this method");
    }
    if (path_matches("/studio/api/takes/{id}/main", call.path, id)) {
        return m == "POST" ? make_main(shared, call.person, id) : error_reply(405, "not with this method");
    }
    if (path_matches("/studio/api/takes/{id}", call.path, id)) {
        if (m == "DELETE") {
            return remove_take(shared, call.person, id);
        }
        if (m != "PUT") {
            return error_reply(405, "not with this method");
        }
        // With exceptions turned off, bad JSON gives a discarded value, which is not an object, so
        // it gets the same 400 as an array or a bare number.
        const json body = json::parse(call.request.body, nullptr, false);
        return body.is_object() ? change(shared, call.person, id, body)
                                : error_reply(400, "the body must be a JSON object");
    }
    return std::nullopt;
}

}  // namespace studio::detail

namespace studio {

// Both kept and consent are required, so a main take without consent is left out and the lowest id
// among the rest comes first. Otherwise the main voice leads. The sound is the bare stored path,
// without the "/studio/media/" that take_row adds. A word with no such take gives an empty array.
nlohmann::json published_voices(SQLite::Database& db, std::int64_t word) {
    SQLite::Statement st(
        db,
        "SELECT speaker, mp3, licence FROM takes WHERE word = ? AND kept = 1 AND consent = 1 AND "
        "deleted = 0 ORDER BY main DESC, id");
    st.bind(1, word);
    json out = json::array();
    while (st.executeStep()) {
        out.push_back({{"speaker", st.getColumn(0).getString()},
                       {"sound", st.getColumn(1).getString()},
                       {"licence", st.getColumn(2).getString()}});
    }
    return out;
}

}  // namespace studio
