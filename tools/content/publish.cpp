#include "tools/content/publish.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <future>
#include <iomanip>
#include <iostream>
#include <map>
#include <opencv2/imgcodecs.hpp>
#include <sstream>
#include <thread>

#include "ar/database.h"
#include "tools/content/file_hashes.h"
#include "tools/content/picture_rating.h"
#include "tools/content/tree.h"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace content;

namespace publish {
namespace {

// The printed width of a page or a word picture, in millimetres: from a stamp to a poster. The
// camera sizes what it finds by it, so a width of 0, below it or past it is a typing error.
constexpr double kMinWidthMm = 10;
constexpr double kMaxWidthMm = 1200;

std::string text_of(const json& j, const char* key) {
    if (!j.contains(key)) {
        throw Failure(2, std::string("manifest: missing \"") + key + "\"");
    }
    const json& v = j[key];
    return v.is_string() ? v.get<std::string>() : v.dump();
}

// A printed width from the manifest, `fallback` when it gives none.
double width_of(const json& j, const char* key, double fallback, const std::string& what) {
    if (!j.contains(key)) {
        return fallback;
    }
    const json& v = j[key];
    if (!v.is_number() || !(v.get<double>() >= kMinWidthMm && v.get<double>() <= kMaxWidthMm)) {
        std::ostringstream range;
        range << kMinWidthMm << " to " << kMaxWidthMm;
        throw Failure(2, "manifest: " + what + ": " + key + " " + v.dump() + " is not a printed width of " +
                             range.str() + " mm");
    }
    return v.get<double>();
}

cv::Mat read_picture(const fs::path& file) {
    std::error_code ec;
    cv::Mat img = fs::is_regular_file(file, ec) ? cv::imread(file.string(), cv::IMREAD_UNCHANGED) : cv::Mat();
    if (img.empty()) {
        throw Failure(1, "cannot read picture " + file.string());
    }
    if (img.depth() != CV_8U) {
        img.convertTo(img, CV_8U, 1 / 256.0);
    }
    return img;
}

// Names inside the tree: one path segment of plain characters, so that addresses need no
// escaping and every file name the app derives from them is the same on disk.
void check_segment(const std::string& name, const std::string& what) {
    bool ok = !name.empty() && name != "." && name != "..";
    for (char c : name) {
        ok = ok && (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.');
    }
    if (!ok) {
        throw Failure(2, what + " \"" + name + "\" is not a plain file name");
    }
}

std::string size_text(uintmax_t bytes) {
    std::ostringstream s;
    s << std::fixed << std::setprecision(1) << double(bytes) / (1024.0 * 1024.0) << " MB";
    return s.str();
}

std::string sql_text(const json& v) {
    std::string t = v.is_string() ? v.get<std::string>() : v.dump();
    std::string out = "'";
    for (char c : t) {
        out += c == '\'' ? std::string("''") : std::string(1, c);
    }
    return out + "'";
}

struct Rated {
    std::string what;
    bool page;
    std::future<PictureRating> rating;
    std::string file;    // as the manifest names it
    bool fresh = false;  // rated now, not known before
};

// Rates every picture, a few at a time: the machine may be building other things. Each worker
// takes the next picture as it finishes one, so a slow picture holds up no other.
std::vector<PictureRating> rate_all(std::vector<Rated>& rated) {
    const std::size_t at_once = std::max(1u, std::min(4u, std::thread::hardware_concurrency()));
    std::vector<PictureRating> ratings(rated.size());
    std::atomic<std::size_t> next{0};
    std::vector<std::future<void>> workers;
    for (std::size_t w = 0; w < std::min(at_once, rated.size()); ++w)
        workers.push_back(std::async(std::launch::async, [&] {
            for (std::size_t i; (i = next++) < rated.size();)
                ratings[i] = rated[i].rating.get();
        }));
    for (auto& w : workers)
        w.get();
    return ratings;
}

}  // namespace

Publisher::Publisher(fs::path source, fs::path out, std::string base_url, Media media)
    : m_source(std::move(source)), m_out(std::move(out)), m_base(std::move(base_url)), m_media(media) {
    while (!m_base.empty() && m_base.back() == '/') {
        m_base.pop_back();
    }
}

// A file the manifest names: a relative path that stays inside the source folder, links
// resolved, so that a manifest cannot publish /etc/passwd or ../../anything.
fs::path Publisher::source_file(const std::string& relative) const {
    const fs::path given(relative);
    bool ok = !relative.empty() && given.is_relative();
    for (const auto& part : given) {
        ok = ok && part != "..";
    }
    std::error_code ec;
    const fs::path real_source = fs::canonical(m_source, ec);
    const fs::path real = ok && !ec ? fs::weakly_canonical(m_source / given, ec) : fs::path();
    auto [source_end, real_at] =
        std::mismatch(real_source.begin(), real_source.end(), real.begin(), real.end());
    if (!ok || ec || source_end != real_source.end() || real_at == real.end()) {
        throw Failure(2, "manifest: \"" + relative + "\" is not a file inside the source folder");
    }
    return m_source / given;  // named as given: a link's own name is the published one
}

std::string Publisher::copy_file(const std::string& book_id, const std::string& relative) {
    fs::path from = source_file(relative);
    std::string name = from.filename().string();
    check_segment(name, "file");
    fs::path to = m_out / std::string(kFilesFolder) / book_id / name;
    std::error_code ec;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        throw Failure(1, "cannot copy " + from.string() + ": " + ec.message());
    }
    m_book_bytes += fs::file_size(to);
    return file_url(book_id, name);
}

std::string Publisher::file_url(const std::string& book_id, const std::string& name) const {
    return m_base + "/" + std::string(kFilesFolder) + "/" + book_id + "/" + name;
}

void Publisher::save_targets(const std::string& book_id, const std::string& base_name,
                             const std::vector<ar::Target>& t) {
    if (t.empty() && m_media == Media::Optional) {
        return;
    }
    fs::path at = m_out / std::string(kFilesFolder) / book_id / base_name;
    if (auto saved = ar::save_database(at, t); !saved) {
        throw Failure(1, saved.error());
    }
    m_book_bytes += fs::file_size(at.string() + ".xml") + fs::file_size(at.string() + ".dat");
}

// Rates the pictures of a book (each takes a fraction of a second) and throws for pages too
// weak to be recognised, after listing every one of them.
// The checks of a book's input that read no picture, before the slow rating: one id per book,
// one source file per published file name (a book's files lie in one folder, so two of one name
// would overwrite each other, and the target databases' names are taken), and printed widths in
// range.
void Publisher::check_input(const std::string& id, const json& b) {
    if (!m_book_ids.insert(id).second) {
        throw Failure(2, "manifest: two books have the id \"" + id + "\"");
    }
    std::map<std::string, std::string> names;  // published name -> the file it is from
    auto claim = [&](const std::string& relative) {
        const std::string name = source_file(relative).filename().string();
        const std::string database = "b" + id + "_";
        if (name.rfind(database + "pages_", 0) == 0 || name.rfind(database + "words_", 0) == 0) {
            throw Failure(2,
                          "manifest: \"" + relative + "\" has the name of a target database of book " + id);
        }
        auto [at, fresh] = names.emplace(name, relative);
        std::error_code ec;
        if (!fresh && !fs::equivalent(source_file(at->second), source_file(relative), ec)) {
            throw Failure(2, "manifest: \"" + at->second + "\" and \"" + relative + "\" of book " + id +
                                 " would both be published as " + name);
        }
    };
    // A word of a book still being made may have no picture or sound yet.
    auto claim_media = [&](const json& w, const char* key) {
        if (m_media == Media::Optional && w.value(key, std::string()).empty()) {
            return;
        }
        claim(text_of(w, key));
    };
    for (const char* key : {"cover", "info"}) {
        if (b.contains(key)) {
            claim(text_of(b, key));
        }
    }
    for (const auto& u : b.at("units")) {
        const std::string uid = text_of(u, "id");
        for (const auto& p : u.at("pages")) {
            width_of(p, "width_mm", 0, "page " + text_of(p, "picture") + " of unit " + uid);
        }
        for (const auto& w : u.at("words")) {
            claim_media(w, "picture");
            claim_media(w, "sound");
            for (const auto& v : w.value("voices", json::array())) {
                claim(text_of(v, "sound"));
            }
            width_of(w, "target_width_mm", 0, "word " + text_of(w, "id") + " of unit " + uid);
        }
    }
}

// A rating made before (the studio's), or one to be made when rate_all asks for it.
std::future<PictureRating> Publisher::rating_of(const std::string& relative, PictureUse use,
                                                bool& fresh) const {
    fresh = false;
    if (m_ratings.known) {
        if (auto known = m_ratings.known(relative, use)) {
            return std::async(std::launch::deferred, [r = *known] { return r; });
        }
    }
    fresh = true;
    cv::Mat picture = read_picture(source_file(relative));
    return std::async(std::launch::deferred, rate_for_use, picture, use);
}

void Publisher::check_ratings(const std::string& book_id, const json& b) const {
    std::vector<Rated> rated;
    for (const auto& u : b.at("units")) {
        const std::string uid = text_of(u, "id");
        for (const auto& p : u.at("pages")) {
            Rated r{"page " + text_of(p, "picture") + " of unit " + uid, true, {}, text_of(p, "picture")};
            r.rating = rating_of(r.file, PictureUse::Page, r.fresh);
            rated.push_back(std::move(r));
        }
        for (const auto& w : u.at("words"))
            if (!text_of(w, "target").empty()) {
                Rated r{"word picture " + text_of(w, "target_picture") + " (" + text_of(w, "target") + ")",
                        false,
                        {},
                        text_of(w, "target_picture")};
                r.rating = rating_of(r.file, PictureUse::Word, r.fresh);
                rated.push_back(std::move(r));
            }
    }
    const std::vector<PictureRating> ratings = rate_all(rated);
    std::vector<std::string> refused;
    for (std::size_t i = 0; i < rated.size(); ++i) {
        const PictureRating& r = ratings[i];
        if (rated[i].fresh && m_ratings.made) {
            m_ratings.made(rated[i].file, r);
        }
        std::string why;
        for (const auto& reason : r.reasons)
            why += (why.empty() ? "" : ", ") + reason;
        // Shown rounded down, so that a picture refused never reads as found in 60 %.
        const std::string line = rated[i].what + ": " + std::to_string(r.stars) +
                                 (r.stars == 1 ? " star" : " stars") + (why.empty() ? "" : " (" + why + ")") +
                                 ", found in " + std::to_string(int(std::floor(100 * r.found_share))) +
                                 " % of webcam-like views";
        if (r.refused)
            refused.push_back(line);
        else if (r.weak)
            std::cerr << "kavuni-publish: warning: book " << book_id << ": weak " << line << "\n";
    }
    if (refused.empty())
        return;
    std::string message = "book " + book_id + ": pages that would not be recognised (found in fewer than " +
                          std::to_string(int(std::lround(100 * kMinFoundShare))) +
                          " % of webcam-like views):";
    for (const auto& line : refused)
        message += "\n  " + line;
    throw Failure(1, message);
}

json Publisher::word(const std::string& id, const std::string& uid, const json& w) {
    auto media = [&](const char* key) -> std::string {
        if (m_media == Media::Optional && w.value(key, std::string()).empty()) {
            return {};
        }
        return copy_file(id, text_of(w, key));
    };
    json entry = {{"id", text_of(w, "id")},
                  {"book", id},
                  {"kv", text_of(w, "kv")},
                  {"en", text_of(w, "en")},
                  {"img", media("picture")},
                  {"sound", media("sound")},
                  {"target", text_of(w, "target")},
                  {"version", w.value("version", 1)},
                  {"unit", uid},
                  {"ar_only", w.value("ar_only", std::string("0"))}};
    // Who speaks the word, and the other speakers' takes: optional, so older apps read on.
    if (!w.value("speaker", std::string()).empty()) {
        entry["speaker"] = text_of(w, "speaker");
    }
    if (w.contains("voices") && !w["voices"].empty()) {
        entry["voices"] = json::array();
        for (const auto& v : w["voices"]) {
            entry["voices"].push_back({{"speaker", text_of(v, "speaker")},
                                       {"sound", copy_file(id, text_of(v, "sound"))},
                                       {"licence", v.value("licence", std::string())}});
        }
    }
    return entry;
}

// One unit: its page and word target databases; its words go to `words`.
json Publisher::unit(const std::string& id, const json& u, int position, json& words) {
    // Target database names have three "_"-separated parts, the last the unit's position:
    // the camera reads unit numbers out of them.
    const std::string prefix = "b" + id;
    std::string uid = text_of(u, "id"), num = text_of(u, "num");
    if (uid != std::to_string(position) || num != std::to_string(position)) {
        throw Failure(2, "unit " + uid + " of book " + id + ": id and num must be its position " +
                             std::to_string(position));
    }
    std::vector<ar::Target> pages;
    int page_no = 0;
    for (const auto& p : u.at("pages")) {
        ++page_no;
        std::string name = prefix + "-page_p" + std::to_string(page_no) + "_u" + uid;
        pages.push_back(ar::build_target(read_picture(source_file(text_of(p, "picture"))), name,
                                         width_of(p, "width_mm", 210.0, "page")));
    }
    save_targets(id, prefix + "_pages_" + num, pages);
    std::string unit_base = prefix + "_words_" + uid;
    std::vector<ar::Target> word_targets;
    for (const auto& w : u.at("words")) {
        std::string target = text_of(w, "target");
        if (!target.empty()) {
            word_targets.push_back(ar::build_target(read_picture(source_file(text_of(w, "target_picture"))),
                                                    target, width_of(w, "target_width_mm", 60.0, "word")));
        }
        words.push_back(word(id, uid, w));
    }
    save_targets(id, unit_base, word_targets);
    return {{"id", uid},
            {"book", id},
            {"num", num},
            {"kv_name", text_of(u, "kv_name")},
            {"eng_name", text_of(u, "eng_name")},
            {"recog", file_url(id, unit_base)},
            {"version", u.value("version", 1)}};
}

json Publisher::book(const json& b) {
    std::string id = text_of(b, "id");
    // The app asks for a book's details by its id as a number.
    if (id.empty() || id.size() > 18 || id.find_first_not_of("0123456789") != std::string::npos) {
        throw Failure(2, "book id \"" + id + "\" must be a number");
    }
    check_input(id, b);
    check_ratings(id, b);
    fs::create_directories(m_out / std::string(kFilesFolder) / id);
    m_book_bytes = 0;
    const std::string book_recog = file_url(id, "b" + id + "_pages");
    json units = json::array(), words = json::array();
    int position = 0;
    for (const auto& u : b.at("units")) {
        units.push_back(unit(id, u, ++position, words));
    }
    json entry = {{"id", id},
                  {"name", text_of(b, "name")},
                  {"img", b.contains("cover") ? copy_file(id, text_of(b, "cover")) : ""},
                  {"api", b.value("api", std::string())},
                  {"recog", book_recog},
                  {"version", text_of(b, "version")},
                  {"info", b.contains("info") ? copy_file(id, text_of(b, "info")) : ""}};
    entry["download_size"] = size_text(m_book_bytes);
    if (b.value("sample", false)) {
        entry["sample"] = true;
    }
    if (b.value("invented_words", false)) {  // a sample's words that belong to no language
        entry["invented_words"] = true;
    }
    json detail{{"units", units}, {"words", words}};
    for (auto hashed :
         {add_file_hashes(detail, book_recog, m_base, m_out), add_picture_hashes(entry, m_base, m_out)}) {
        if (!hashed) {
            throw Failure(1, hashed.error());
        }
    }
    write(m_out / book_answer_file(id), detail);
    return entry;
}

void Publisher::write(const fs::path& file, const json& j) {
    fs::create_directories(file.parent_path());
    fs::path tmp = file.string() + ".tmp";
    {
        std::ofstream o(tmp);
        o << j.dump(1) << "\n";
        if (!o) {
            throw Failure(1, "cannot write " + file.string());
        }
    }
    fs::rename(tmp, file);
}

void Publisher::write_catalogue(const json& entries, const std::optional<std::string>& site) const {
    json answer{{"books", entries}};
    if (site) {  // the language organisation's web site
        answer["site"] = *site;
    }
    write(m_out / std::string(kCatalogueFile), answer);
    write(m_out / std::string(kPublishFile), json{{"base_url", m_base}});
}

void Publisher::write_sql(const fs::path& file, const json& catalogue) {
    std::ofstream o(file);
    o << "-- The books of the published catalogue, listed and not downloaded.\n";
    for (const auto& b : catalogue) {
        o << "INSERT INTO books (id, name, img, api, recog, version, isDownloadedAllData, isNeedUpdate, "
             "info, "
             "download_size) VALUES ("
          << sql_text(b["id"]) << ", " << sql_text(b["name"]) << ", " << sql_text(b["img"]) << ", "
          << sql_text(b["api"]) << ", " << sql_text(b["recog"]) << ", " << sql_text(b["version"])
          << ", '0', '0', " << sql_text(b["info"]) << ", " << sql_text(b["download_size"]) << ");\n";
    }
    if (!o) {
        throw Failure(1, "cannot write " + file.string());
    }
}

// The catalogue and detail requests onto the static answers, the files as they lie. The listen
// address comes from the base address.
void Publisher::write_nginx_site() const {
    std::string hostport = m_base.substr(m_base.find("://") + 3);
    hostport = hostport.substr(0, hostport.find('/'));
    if (hostport.find(':') == std::string::npos) {
        hostport += ":80";
    }
    std::ofstream o(m_out / "nginx-site.conf");
    if (!o) {
        throw Failure(1, "cannot write the nginx site configuration");
    }
    o << "# The content site as published for " << m_base << ".\n"
      << "server {\n"
      << "    listen " << hostport << ";\n"
      << "    root " << fs::absolute(m_out).string() << ";\n"
      << "    types {\n"
      << "        application/json json;\n        image/png png;\n        image/jpeg jpg;\n"
      << "        audio/mpeg mp3;\n        application/xml xml;\n        application/octet-stream dat;\n"
      << "    }\n"
      << "    location = " << kApiPath << " {\n"
      << "        if ($arg_book = \"\") {\n"
      << "            rewrite ^ /" << kCatalogueFile << "? last;\n"
      << "        }\n"
      << "        # The value may carry the app's \"?time=\" suffix: only the id before it counts.\n"
      << "        if ($arg_book ~ \"^(?<kavuni_book>[A-Za-z0-9_-]+)\") {\n"
      << "            rewrite ^ /" << kBookFolder << "/$kavuni_book.json? last;\n"
      << "        }\n"
      << "        return 404;\n"
      << "    }\n"
      << "    location /KavuniMediaPlayer/ {\n"
      << "        internal;\n"
      << "    }\n"
      << "    location /" << kFilesFolder << "/ {\n"
      << "    }\n"
      << "    location = / {\n"
      << "        default_type text/plain;\n"
      << "        return 200 \"Kavuni content\\n\";\n"
      << "    }\n"
      << "    location / {\n"
      << "        return 404;\n"
      << "    }\n"
      << "}\n";
}

void publish_source(const fs::path& source, const fs::path& out, const std::string& base_url,
                    const fs::path& sql) {
    Publisher p{source, out, base_url};
    std::ifstream in(source / "manifest.json");
    json manifest = json::parse(in);
    fs::create_directories(out);
    json catalogue = json::array();
    for (const auto& b : manifest.at("books")) {
        catalogue.push_back(p.book(b));
    }
    p.write_catalogue(catalogue,
                      manifest.contains("site") ? std::optional(text_of(manifest, "site")) : std::nullopt);
    p.write_nginx_site();
    if (!sql.empty()) {
        Publisher::write_sql(sql, catalogue);
    }
}

}  // namespace publish
