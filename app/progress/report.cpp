/*
 * Turns the counts kept for a child into per-unit reports and CSV text, and writes that text to
 * one file per child. unit_reports and csv_of walk the same path, from books to units to words,
 * taking names from DataService and counts from ProgressBook, and both pass over a book without an
 * id. export_children settles the folder first, then builds name and text for one child at a time
 * and hands them to an atomic write, so a failure there stays with that child. Nothing is cached
 * between calls; the state lives in the database.
 */
#include "app/progress/report.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string_view>

#include "app/store/DataService.h"
#include "engine/files.h"

namespace fs = std::filesystem;

namespace progress {

namespace {

// Missing and empty look alike afterwards, so code that must tell them apart tests the optional
// first, as the book loops do with b->id.
std::string text_or_empty(const Text& t) {
    return t.value_or("");
}

struct Letter {
    char32_t code;
    size_t bytes;
};

// The UTF-8 letter at `at`; nothing for a byte that starts none, a letter cut short, an
// overlong form, a surrogate or a code past U+10FFFF.
std::optional<Letter> next_letter(std::string_view text, size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    // The lead's high bits give the length: 0xC5 >> 5 is 0x6, so two bytes. A follower byte such
    // as 0x80 matches no row and gives 0.
    const size_t bytes = lead < 0x80           ? 1
                         : (lead >> 5) == 0x6  ? 2
                         : (lead >> 4) == 0xE  ? 3
                         : (lead >> 3) == 0x1E ? 4
                                               : 0;
    // Checked before the loop below reads text[at + i], which would otherwise run past the end for
    // a letter cut short.
    if (bytes == 0 || at + bytes > text.size()) {
        return std::nullopt;
    }
    // The shift leaves just the lead's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for
    // four. For C5 8B that is 5, and the loop then makes (5 << 6) | 0x0B = 0x14B, "ŋ".
    char32_t code = bytes == 1 ? lead : lead & (0x7F >> bytes);
    for (size_t i = 1; i < bytes; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80) {
            return std::nullopt;
        }
        code = (code << 6) | (next & 0x3F);
    }
    // Indexed by byte count: the smallest code that needs that many bytes. E0 80 AF decodes to
    // 0x2F, which is below 0x800 and so is refused as overlong.
    constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kLeast[bytes] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        return std::nullopt;
    }
    return Letter{code, bytes};
}

// Letters that show nothing, or turn the text around them: in a file name they make it read as
// another name ("report<RLO>vsc.exe"), or two names that look alike differ.
bool invisible(char32_t c) {
    // ASCII control characters are not listed because csv_file_name replaces them itself before it
    // asks here.
    return (c >= 0x80 && c <= 0x9F) || c == 0xAD || c == 0x34F || c == 0x61C || c == 0x115F || c == 0x1160 ||
           c == 0x180E || (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) ||
           (c >= 0x2060 && c <= 0x206F) || c == 0x3164 || (c >= 0xFE00 && c <= 0xFE0F) || c == 0xFEFF ||
           c == 0xFFA0 || (c >= 0xFFF0 && c <= 0xFFFB) || (c >= 0xE0000 && c <= 0xE0FFF);
}

// A name as a message line shows it: at most kMaxNameBytes, cut at a letter's edge.
std::string shown_name(const std::string& name) {
    if (name.size() <= kMaxNameBytes) {
        return name;
    }
    size_t cut = kMaxNameBytes;
    // A follower byte at the cut means the cut falls inside a letter, so it moves back to that
    // letter's lead and the letter is dropped whole. The ellipsis comes on top of the limit.
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    return name.substr(0, cut) + "…";
}

}  // namespace

std::string csv_field(const std::string& text) {
    // Words and names come from a book server and from typing; a spreadsheet would run a field
    // that starts like a formula, so such a field is kept as text by a leading quote.
    const bool formula_like =
        !text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos;
    // The prefix goes on before the test for quoting, so a field can get both: =A1,2 becomes
    // '=A1,2 and then "'=A1,2". A plain -2 becomes '-2.
    const std::string value = formula_like ? "'" + text : text;
    if (value.find_first_of(",\"\r\n") == std::string::npos) {
        return value;
    }
    std::string quoted = "\"";
    for (char c : value) {
        quoted += c;
        if (c == '"') {
            quoted += '"';
        }
    }
    return quoted + "\"";
}

namespace {

std::string csv_line(const std::vector<std::string>& fields) {
    std::string line;
    for (size_t i = 0; i < fields.size(); ++i) {
        // The comma goes before each field but the first, so an empty field still holds its
        // column.
        if (i > 0) {
            line += ',';
        }
        line += csv_field(fields[i]);
    }
    return line + "\r\n";
}

std::string env(const char* name) {
    // getenv gives null for an unset name, which must not reach std::string; unset and empty
    // therefore read the same to the callers.
    const char* v = std::getenv(name);
    return v ? v : "";
}

// "$HOME/Docs" and "/abs/path" as user-dirs.dirs writes them; anything else is not used.
std::optional<fs::path> expand_user_dir(const std::string& value, const fs::path& home) {
    if (value.rfind("$HOME", 0) == 0) {
        std::string rest = value.substr(5);
        if (rest.empty() || rest == "/") {
            return std::nullopt;  // the home folder itself means "no documents folder"
        }
        // The slash after $HOME is dropped because joining a path with an absolute one discards
        // the left side: home / "/Docs" would be "/Docs".
        return home / rest.substr(rest[0] == '/' ? 1 : 0);
    }
    if (!value.empty() && value[0] == '/') {
        return fs::path(value);
    }
    return std::nullopt;
}

}  // namespace

std::vector<UnitReport> unit_reports(DataService& db, int childIndex) {
    // The child's words are read once and keyed by book id and word id together, so the loops
    // below look counts up in memory instead of asking the book for each word.
    std::map<std::pair<std::string, std::string>, WordProgress> counted;
    ProgressBook book(db);
    for (auto& w : book.words(childIndex)) {
        counted[{w.booksId, w.wordsId}] = w;
    }
    std::vector<UnitReport> out;
    for (const auto& b : db.GetAllBooks()) {
        if (!b->id) {
            continue;
        }
        for (const auto& u : db.GetUnitsByBookId(b->id)) {
            UnitReport r;
            r.bookId = *b->id;
            r.bookName = text_or_empty(b->name);
            r.unitId = text_or_empty(u->id);
            r.unitNum = text_or_empty(u->num);
            r.unitName = text_or_empty(u->kv_name);
            r.unitEnglish = text_or_empty(u->eng_name);
            for (const auto& w : db.getWordsByBookUnit(b->id, u->id)) {
                ++r.words;
                auto it = counted.find({r.bookId, text_or_empty(w->id)});
                // A word can have a record and still be unheard, when it was practised but its
                // heard count is 0; it then belongs in never_heard.
                if (it != counted.end() && it->second.heard > 0) {
                    ++r.heard;
                } else {
                    r.never_heard.push_back(text_or_empty(w->kv_word));
                }
                // A kept count of 0 sets the flag without adding to practised, so "none practised"
                // stays distinct from "no count was kept".
                if (it != counted.end() && it->second.practised) {
                    r.any_practised_count = true;
                    r.practised += *it->second.practised > 0 ? 1 : 0;
                }
            }
            r.last_visit = book.last_visit(childIndex, r.bookId, r.unitId);
            out.push_back(std::move(r));
        }
    }
    return out;
}

std::string csv_of(DataService& db, const Child& child) {
    std::string out = csv_line({"child", "book", "unit", "unit_name", "word", "native", "english", "heard",
                                "practised", "first_time", "last_time", "unit_last_visit"});
    ProgressBook book(db);
    for (const auto& b : db.GetAllBooks()) {
        if (!b->id) {
            continue;
        }
        for (const auto& u : db.GetUnitsByBookId(b->id)) {
            // Read once per unit and repeated on each of its words' lines. A unit without words
            // gives no line here, though unit_reports still lists it.
            const std::string visit =
                book.last_visit(child.childIndex, *b->id, text_or_empty(u->id)).value_or("");
            for (const auto& w : db.getWordsByBookUnit(b->id, u->id)) {
                // A word without a record gets heard 0 and empty times. A practised count that was
                // kept as 0 prints "0", unlike one that was not kept.
                auto counted = book.word(child.childIndex, *b->id, text_or_empty(w->id));
                out +=
                    csv_line({child.name, text_or_empty(b->name), text_or_empty(u->num),
                              text_or_empty(u->kv_name), text_or_empty(w->id), text_or_empty(w->kv_word),
                              text_or_empty(w->en_word), std::to_string(counted ? counted->heard : 0),
                              counted && counted->practised ? std::to_string(*counted->practised) : "",
                              counted ? counted->first_time : "", counted ? counted->last_time : "", visit});
            }
        }
    }
    return out;
}

std::string csv_file_name(const Child& child) {
    std::string name;
    const std::string_view text = child.name;
    for (size_t at = 0; at < text.size() && name.size() < kMaxFileNameBytes;) {
        const auto u = static_cast<unsigned char>(text[at]);
        if (u < 0x80) {
            // Digits, letters and "-" stay; the rest could be a separator, a wildcard or a
            // shell's special character.
            name += (std::isalnum(u) || u == '-') ? text[at] : '_';
            ++at;
            continue;
        }
        const auto letter = next_letter(text, at);
        // An invisible letter becomes one "_" however many bytes it has, while broken input moves
        // on by a single byte: U+202E gives "_", but ED A0 80 gives "___".
        if (!letter || invisible(letter->code)) {
            name += '_';
            at += letter ? letter->bytes : 1;
            continue;
        }
        // Stops rather than skipping to a shorter letter, so the result stays a prefix of the
        // name. "a" followed by two-byte letters ends at 99 bytes, since the next would make 101.
        if (name.size() + letter->bytes > kMaxFileNameBytes) {
            break;
        }
        name.append(text.substr(at, letter->bytes));
        at += letter->bytes;
    }
    // The index keeps files apart when names become equal: "A b" and "A_b" both turn into "A_b".
    return "kavuni-progress-" + std::to_string(child.childIndex) + "-" + name + ".csv";
}

fs::path documents_folder() {
    const fs::path home = env("HOME");
    if (auto set = expand_user_dir(env("XDG_DOCUMENTS_DIR"), home)) {
        return *set;
    }
    const fs::path config =
        env("XDG_CONFIG_HOME").empty() ? home / ".config" : fs::path(env("XDG_CONFIG_HOME"));
    // A file that is missing or can't be opened needs no check: the first getline fails and the
    // default below is used.
    std::ifstream dirs(config / "user-dirs.dirs");
    std::string line;
    while (std::getline(dirs, line)) {
        const std::string key = "XDG_DOCUMENTS_DIR=";
        if (line.rfind(key, 0) != 0) {
            continue;
        }
        std::string value = line.substr(key.size());
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        // A value that expand_user_dir refuses does not end the search; a later line with the same
        // key may still be taken.
        if (auto found = expand_user_dir(value, home)) {
            return *found;
        }
    }
    return home / "Documents";
}

base::Result<ExportOutcome> export_children(DataService& db, const std::string& typed) {
    std::string folder_text = typed;
    while (!folder_text.empty() && folder_text.back() == ' ') {
        folder_text.pop_back();
    }
    while (!folder_text.empty() && folder_text.front() == ' ') {
        folder_text.erase(0, 1);
    }
    if (folder_text.empty()) {
        return base::Error("no folder is named");
    }
    fs::path folder = folder_text;
    // "~/Docs" is cut to "Docs" so that it joins below the home folder. "~ana" is not expanded and
    // is then refused as no full path.
    if (folder_text == "~" || folder_text.rfind("~/", 0) == 0) {
        folder = fs::path(env("HOME")) / folder_text.substr(folder_text.size() > 1 ? 2 : 1);
    }
    if (!folder.is_absolute()) {
        return base::Error("the folder must be a full path, such as " + documents_folder().string());
    }
    try {
        // A folder that already exists is no error. A failure here ends the export before any
        // child's file is touched.
        fs::create_directories(folder);
    } catch (const std::exception& e) {
        return base::Error(e.what());
    }
    ExportOutcome outcome;
    for (const auto& child : ProgressBook(db).children()) {
        try {
            const fs::path file = folder / csv_file_name(child);
            engine::write_file_atomic(file, csv_of(db, child));
            // Reached only when the write has returned, so a file whose text or write failed is
            // never listed as written.
            outcome.written.push_back(file);
        } catch (const std::exception& e) {
            outcome.failed.push_back(shown_name(child.name) + ": " + e.what());
        }
    }
    return outcome;
}

}  // namespace progress
