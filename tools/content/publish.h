#pragma once
// The publisher: turns books described as in a source folder's manifest.json (see
// publish_main.cpp for its shape) into the static content tree of tree.h. kavuni-publish and the
// studio both publish through it, so a book reaches the apps the same way whoever made it.
//
// Every page and word picture is rated as a target before anything of its book is written: a
// book with a page that would be found in fewer than 60 % of webcam-like views is refused with
// the reasons, word pictures below that are warned about on stderr. Any thread; one Publisher per output
// folder at a time.
//
// Failures are thrown as `publish::Failure`, whose code is the program's exit status: 2 for a
// bad source (a manifest that names files outside its folder, a book id that is not a number),
// 1 for a step that failed (a picture that does not read, a write, a page too weak).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/content/picture_rating.h"

namespace ar {
struct Target;
}

namespace publish {

struct Failure : std::runtime_error {
    int code;
    Failure(int c, const std::string& m) : std::runtime_error(m), code(c) {}
};

// Whether every word must name its picture and its sound, and every unit have pictures to
// recognise. The studio publishes books whose pictures and takes are still to come: such a
// word gets empty addresses (the app reads them as "none"), and a unit with nothing to
// recognise gets no target database file. A hand-written source folder that forgets one is
// refused.
enum class Media { Required, Optional };

class Publisher {
public:
    // `source`: the folder the manifest's file entries are relative to; `out`: the tree;
    // `base_url`: the address it will be served from, trailing "/" dropped.
    Publisher(std::filesystem::path source, std::filesystem::path out, std::string base_url,
              Media media = Media::Required);

    // One book of a manifest: its files, its page and word target databases and its detail
    // answer written into the tree; returns its catalogue entry.
    nlohmann::json book(const nlohmann::json& b);

    // The catalogue answer (with the organisation's web site, when it has one) and publish.json.
    void write_catalogue(const nlohmann::json& entries, const std::optional<std::string>& site) const;
    // A server block for nginx that serves the tree as the content server does.
    void write_nginx_site() const;

    // The catalogue's books as rows of the app's database (listed, not downloaded).
    static void write_sql(const std::filesystem::path& file, const nlohmann::json& entries);
    // Replaces `file` whole: readers see the old content or the new.
    static void write(const std::filesystem::path& file, const nlohmann::json& j);

    const std::string& base_url() const { return m_base; }

    // Where ratings are kept between publishes: `known` gives a rating made before of a source
    // picture (by its path as the manifest names it; nothing for a picture not rated as it now
    // is), so that a publish need not rate it again; `made` is told of each rating this
    // publish made. Either may be empty.
    struct KeptRatings {
        std::function<std::optional<PictureRating>(const std::string& relative, PictureUse use)> known;
        std::function<void(const std::string& relative, const PictureRating& rating)> made;
    };
    void keep_ratings(KeptRatings kept) { m_ratings = std::move(kept); }

private:
    std::filesystem::path source_file(const std::string& relative) const;
    std::string copy_file(const std::string& book_id, const std::string& relative);
    std::string file_url(const std::string& book_id, const std::string& name) const;
    void save_targets(const std::string& book_id, const std::string& base_name,
                      const std::vector<ar::Target>& targets);
    void check_input(const std::string& id, const nlohmann::json& b);
    void check_ratings(const std::string& book_id, const nlohmann::json& b) const;
    // `fresh` tells whether the rating is to be made (true) or was known.
    std::future<PictureRating> rating_of(const std::string& relative, PictureUse use, bool& fresh) const;
    nlohmann::json unit(const std::string& id, const nlohmann::json& u, int position, nlohmann::json& words);
    nlohmann::json word(const std::string& id, const std::string& uid, const nlohmann::json& w);

    std::filesystem::path m_source, m_out;
    std::string m_base;
    Media m_media;
    KeptRatings m_ratings;
    std::uintmax_t m_book_bytes = 0;
    std::set<std::string> m_book_ids;  // of the books published so far
};

// What kavuni-publish does: every book of `source`/manifest.json into `out`, the catalogue,
// publish.json and the nginx site, and with a non-empty `sql` the catalogue's rows.
void publish_source(const std::filesystem::path& source, const std::filesystem::path& out,
                    const std::string& base_url, const std::filesystem::path& sql);

}  // namespace publish
