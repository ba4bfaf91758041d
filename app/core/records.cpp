/*
 * Turns content records into one-line texts for the debug log. The four overloads follow one
 * pattern: an opening tag, then the printed columns as name and value, with shown() turning an
 * absent text into nothing. They only read the record and keep no state, so they can be called in
 * any order.
 */
#include "app/core/records.h"

namespace {

// The result is a view into the record's own string: nothing is copied, but it is valid only while
// that record lives unchanged. The callers use it up within the same statement.
std::string_view shown(const Text& t) {
    return t ? std::string_view(*t) : std::string_view();
}

}  // namespace

std::string to_string(const books& b) {
    std::string s = "[books: id=";
    s.append(shown(b.id)).append(", name=").append(shown(b.name));
    // The two spaces before img belong to the exact shape, which records_test.cpp compares
    // character by character.
    s.append(",  img=").append(shown(b.img));
    s.append(", api=").append(shown(b.api));
    s.append(", recog=").append(shown(b.recog));
    s.append(", version=").append(shown(b.version));
    s.append(", isDownloadedAllData=").append(shown(b.isDownloadedAllData));
    s.append(", booksDataFolderPath=").append(shown(b.booksDataFolderPath));
    s.append(", isNeedUpdate=").append(shown(b.isNeedUpdate));
    s.append(", info=").append(shown(b.info));
    s.append(", download_size=").append(shown(b.download_size));
    s.append("]");
    return s;
}

std::string to_string(const units& u) {
    std::string s = "[units: id=";
    s.append(shown(u.id)).append(", num=").append(shown(u.num));
    s.append(",  kv_name=").append(shown(u.kv_name));
    s.append(", eng_name=").append(shown(u.eng_name));
    s.append(", booksId=").append(shown(u.booksId));
    s.append(", recog=").append(shown(u.recog));
    return s;
}

std::string to_string(const words& w) {
    std::string s = "[words: id=";
    s.append(shown(w.id)).append(", kv_word=").append(shown(w.kv_word));
    s.append(",  en_word=").append(shown(w.en_word));
    s.append(", img=").append(shown(w.img));
    s.append(", sound=").append(shown(w.sound));
    s.append(", booksId=").append(shown(w.booksId));
    s.append(", unitsId=").append(shown(w.unitsId));
    s.append(", ar_only=").append(shown(w.ar_only));
    s.append(", target=").append(shown(w.target));
    s.append(", isSoundPlay=").append(shown(w.isSoundPlay));
    return s;
}

std::string to_string(const appinfo& a) {
    // The view becomes a std::string first so that + can join it to the literals.
    return "[appinfo: app_version=" + std::string(shown(a.app_version)) + "]";
}
