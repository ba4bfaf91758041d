#pragma once
// Pictures in the studio: a word's picture, a unit's page pictures and the book's cover, uploaded
// from the page, and their stars.
//
// An upload is checked before anything is decoded (its size by the server's bound, its format and
// pixel size by base/'s header reader) and before anything is written (its file name, the row it
// is for, the person's role); then it is decoded, fitted to the size its use needs and encoded
// anew, so that no uploaded file reaches an app as it came (nor the metadata inside it). Every
// stored picture is rated by the publisher's own rating on the Rater's threads, and the page
// reads the stars and the reasons, in plain words, from the book's pictures answer.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/result.h"
#include "tools/content/http_core.h"
#include "tools/content/picture_rating.h"

namespace SQLite {
class Database;
}

namespace studio {

namespace detail {
struct Shared;
struct Call;
}  // namespace detail

namespace pictures {

// The largest upload: a 12-megapixel photo as a PNG, with room to spare.
inline constexpr size_t kMaxUploadBytes = 40 * 1024 * 1024;

enum class Use { Word, Page, Cover };

// The upload `bytes` named `name` by the person's computer (empty: no name given), decoded and
// fitted to `use`; the error is a sentence for the person who uploaded it.
base::Result<std::string> store_upload(const std::filesystem::path& media, std::int64_t book, Use use,
                                       std::string_view bytes, const std::string& name);

// Rates stored pictures, one at a time on each of its threads, and keeps the outcome in the
// database (table picture_ratings, keyed by the picture's path in the media folder). Pictures
// still waiting when the studio last ended are rated again at the start. Any thread may ask.
class Rater {
public:
    explicit Rater(const std::filesystem::path& data_dir);
    ~Rater();  // waits for the ratings under way
    Rater(const Rater&) = delete;
    Rater& operator=(const Rater&) = delete;

    // Marks `file` as being rated (through `db`, the caller's connection) and queues it.
    void rate(SQLite::Database& db, const std::string& file, Use use);
    // Waits, at most `limit`, until none of `files` is queued or being rated: a publish takes
    // their ratings then instead of making its own.
    void wait_for(const std::vector<std::string>& files, std::chrono::milliseconds limit);

private:
    struct Job {
        std::string file;
        Use use;
    };
    void work();
    std::filesystem::path m_dir;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_jobs;
    std::multiset<std::string> m_busy;  // queued or being rated
    std::condition_variable m_rated;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

// Makes the ratings' table; the Rater calls it at its start.
void prepare_table(SQLite::Database& db);

// The rating of `file` (a path in the media folder) if it was rated as it now is, judged for
// `use`: what a publish takes instead of rating the picture again.
std::optional<publish::PictureRating> known_rating(SQLite::Database& db, const std::filesystem::path& media,
                                                   const std::string& file, publish::PictureUse use);
// Keeps a rating that a publish made of `file`, as the Rater would have.
void keep_rating(SQLite::Database& db, const std::filesystem::path& media, const std::string& file,
                 const publish::PictureRating& rating);

}  // namespace pictures

namespace detail {
// The answer of a picture request ("/studio/api/words/ID/picture" and the others); nullopt
// when the path is none of them.
std::optional<http_core::Reply> picture_answer(Shared& shared, const Call& call);
// Waits a while for the ratings under way of book `book`'s pictures (see Rater::wait_for).
void wait_for_ratings(Shared& shared, std::int64_t book);
// The bound of a request body with this head: uploads may be large, the rest stays small.
size_t body_limit_for(const http_core::Request& head, size_t otherwise);
}  // namespace detail

}  // namespace studio
