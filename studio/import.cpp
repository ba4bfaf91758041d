// import SOURCE: the books of a kavuni-publish source folder brought into the studio.
#include <fstream>

#include "studio/book_tree.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace studio {
namespace {

// A missing key and a null both come back as an empty string. A value of another type comes back
// as its JSON text, so the number 7 gives "7" and true gives "true".
std::string text_of(const json& j, const char* key) {
    auto v = j.find(key);
    if (v == j.end() || v->is_null()) {
        return {};
    }
    return v->is_string() ? v->get<std::string>() : v->dump();
}

// Copies one file that the manifest names into the book's media folder and returns its path
// there, relative to the media folder. Only a relative path that stays inside the source
// folder, links resolved, is taken, so a manifest cannot bring in a file from elsewhere.
class MediaCopier {
public:
    // The source folder is resolved here because copy() compares it with a resolved path. If one
    // side still held a link, files inside the folder would look as if they were outside.
    // canonical() throws when the folder does not exist.
    MediaCopier(const fs::path& source, const fs::path& media, std::int64_t book)
        : m_source(fs::canonical(source)), m_media(media), m_folder("book-" + std::to_string(book)) {}

    base::Result<std::string> copy(const std::string& relative) {
        if (relative.empty()) {
            return std::string();
        }
        const fs::path given(relative);
        bool ok = given.is_relative();
        // An absolute path has to be refused before the join below, because m_source / "/etc/x" is
        // just "/etc/x".
        for (const auto& part : given) {
            ok = ok && part != ".." && part != ".";
        }
        std::error_code ec;
        const fs::path real = ok ? fs::canonical(m_source / given, ec) : fs::path();
        // The two paths are compared part by part, not as text. With source /a/src, the file
        // /a/src/pics/x.png stops with `end` at the end of the source, and `at` on "pics".
        // /a/src2/x.png stops earlier, at "src" against "src2". When `at` is also at its end, the
        // path is the source folder itself.
        auto [end, at] = std::mismatch(m_source.begin(), m_source.end(), real.begin(), real.end());
        if (!ok || ec || end != m_source.end() || at == real.end() || !fs::is_regular_file(real)) {
            return base::Error("\"" + relative + "\" is not a file inside the source folder");
        }
        // The copy keeps the path that the manifest gives, not the resolved one. A file named
        // twice lands in the same place, and overwrite_existing lets the second copy succeed.
        const fs::path to = m_media / m_folder / given;
        fs::create_directories(to.parent_path(), ec);
        if (!ec) {
            fs::copy_file(real, to, fs::copy_options::overwrite_existing, ec);
        }
        if (ec) {
            return base::Error("cannot copy " + relative + ": " + ec.message());
        }
        return (fs::path(m_folder) / given).string();
    }
    fs::path folder() const { return m_media / m_folder; }

private:
    fs::path m_source, m_media, m_folder;
};

// TRY hands the first copy error to import_book, which then removes the book. Rows added before
// that point are not undone here.
base::Result<void> import_unit(Store& store, MediaCopier& media, std::int64_t book, const json& u) {
    const auto unit =
        store.add_unit(book, {{"title", text_of(u, "kv_name")}, {"title_en", text_of(u, "eng_name")}});
    for (const auto& p : u.value("pages", json::array())) {
        store.add_page(*unit, TRY(media.copy(text_of(p, "picture"))), p.value("width_mm", 210.0));
    }
    for (const auto& w : u.value("words", json::array())) {
        // Picture and sound fields may be missing: text_of gives an empty string, and copy()
        // returns that unchanged without touching the disk.
        json fields = {{"kv", text_of(w, "kv")},
                       {"en", text_of(w, "en")},
                       {"picture", TRY(media.copy(text_of(w, "picture")))},
                       {"sound", TRY(media.copy(text_of(w, "sound")))},
                       {"target", text_of(w, "target")},
                       {"target_picture", TRY(media.copy(text_of(w, "target_picture")))},
                       {"target_width_mm", w.value("target_width_mm", 60.0)},
                       {"ar_only", w.value("ar_only", std::string("0"))}};
        store.add_word(*unit, fields);
    }
    return base::ok();
}

base::Result<std::int64_t> import_book(Store& store, const fs::path& data_dir, const fs::path& source,
                                       const json& b) {
    // The row is added before any file is copied, because its id names the media folder (id 7
    // gives book-7). Cover and info are filled in afterwards, once their copies exist.
    const std::int64_t id = store.add_book({{"title", text_of(b, "name")}});
    MediaCopier media(source, media_folder(data_dir), id);
    // The work runs in a lambda so that TRY returns from the lambda and not from import_book.
    // Without it, an error would skip the removal below.
    auto imported = [&]() -> base::Result<void> {
        SQLite::Statement st(store.db(), "UPDATE books SET cover = ?, info = ? WHERE id = ?");
        st.bind(1, TRY(media.copy(text_of(b, "cover"))));
        st.bind(2, TRY(media.copy(text_of(b, "info"))));
        st.bind(3, id);
        st.exec();
        for (const auto& u : b.value("units", json::array())) {
            TRY(import_unit(store, media, id, u));
        }
        return base::ok();
    }();
    if (!imported) {
        SQLite::Statement gone(store.db(), "DELETE FROM books WHERE id = ?");
        gone.bind(1, id);
        gone.exec();
        std::error_code ec;
        fs::remove_all(media.folder(), ec);
        return base::Error("book \"" + text_of(b, "name") + "\": " + imported.error());
    }
    return id;
}

}  // namespace

base::Result<std::vector<std::int64_t>> import_source(Store& store, const fs::path& data_dir,
                                                      const fs::path& source) {
    std::ifstream in(source / "manifest.json");
    if (!in) {
        return base::Error("no manifest.json in " + source.string());
    }
    // With exceptions off, broken JSON gives a discarded value, which is not an object, so the
    // check below refuses it too.
    const json manifest = json::parse(in, nullptr, false);
    if (!manifest.is_object() || !manifest.contains("books") || !manifest["books"].is_array()) {
        return base::Error(source.string() + "/manifest.json is not a book source manifest");
    }
    std::vector<std::int64_t> ids;
    // Books go in one by one, in the manifest's order. The first failure ends the import, and the
    // books before it stay in the store.
    for (const auto& b : manifest["books"]) {
        if (!b.is_object()) {
            return base::Error("a book of the manifest is not an object");
        }
        ids.push_back(TRY(import_book(store, data_dir, source, b)));
    }
    return ids;
}

}  // namespace studio
