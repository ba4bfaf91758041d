/*
 * Turns an uploaded picture into a checked, shrunken file in the media folder, and rates stored
 * pictures on background threads. store_upload returns a path relative to the media folder, and
 * that path is the key for ratings. A row of picture_ratings goes from "rating" to "done" or
 * "failed", while a queue and a collection of busy files, both under one mutex, track the same
 * jobs in memory. The table outlives the process, so a new Rater takes up the jobs that were left.
 * known_rating and keep_rating use the table without a Rater, and a rating counts only while the
 * file's stamp still matches.
 */
#include "studio/pictures.h"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "base/picture_header.h"
#include "studio/book_tree.h"
#include "studio/server_internal.h"
#include "tools/content/picture_rating.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace studio::pictures {
namespace {

// Threads that rate: a rating takes seconds, and two pictures uploaded one after the other
// should not wait for each other.
constexpr int kRaters = 2;
// The largest side each use keeps: a word picture and a cover are shown on a phone, a page is
// recognised from a printed sheet (an A4 page at 300 dpi).
constexpr int kMaxWordSide = 1024;
// The long side of that sheet: 297 mm / 25.4 * 300 = 3508 pixels.
constexpr int kMaxPageSide = 3508;
// A file name from the person's computer, only ever shown back: never a path.
constexpr size_t kMaxNameBytes = 200;

// These words are stored in the ratings table and form part of file names. use_named() reads them
// back, so a new use needs a change in both.
const char* use_name(Use use) {
    switch (use) {
        case Use::Word:
            return "word";
        case Use::Page:
            return "page";
        case Use::Cover:
            return "cover";
    }
    return "word";
}

// An unknown word counts as Word, the same fallback as in use_name().
Use use_named(const std::string& name) {
    return name == "page" ? Use::Page : name == "cover" ? Use::Cover : Use::Word;
}

// A cover is rated by the rules for a word picture.
publish::PictureUse rating_use(Use use) {
    return use == Use::Page ? publish::PictureUse::Page : publish::PictureUse::Word;
}

// Returns the reason for a refusal, or nothing when the name is accepted. ".." is refused anywhere
// in the name, so "a..b.png" fails too.
std::optional<std::string> refused_name(const std::string& name) {
    if (name.size() > kMaxNameBytes) {
        return "the file name is too long";
    }
    const bool folders = name.find('/') != std::string::npos || name.find('\\') != std::string::npos ||
                         name.find("..") != std::string::npos;
    // The cast matters where char is signed: the bytes of "é" in UTF-8 would be negative, so below
    // 0x20, and the name would be refused.
    const bool control = std::any_of(
        name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
    if (folders || control) {
        return "the file name must be a plain name, without folders or \"..\"";
    }
    return std::nullopt;
}

// The header is read first, so a small file that claims a huge picture is refused before memory
// for its pixels is taken. The result has 8 bits a channel, with one, three or four channels.
base::Result<cv::Mat> decode(std::string_view bytes) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    auto header = base::parse_picture_header({data, bytes.size()});
    if (!header ||
        (header->format != base::PictureFormat::Png && header->format != base::PictureFormat::Jpeg)) {
        return base::Error("this is not a PNG or JPEG picture");
    }
    if (!base::check_picture_size(*header, "upload")) {
        return base::Error("the picture is " + std::to_string(header->width) + " x " +
                           std::to_string(header->height) + " pixels: at most " +
                           std::to_string(base::kMaxPictureSide) + " pixels a side and " +
                           std::to_string(base::kMaxPicturePixels / 1'000'000) + " million pixels are taken");
    }
    // This Mat only points at the upload's bytes and copies nothing, so they must outlive the
    // decoding. The const_cast is there because the constructor takes a non-const pointer;
    // imdecode only reads. The length fits an int because store_upload checks the size first.
    const cv::Mat raw(1, static_cast<int>(bytes.size()), CV_8U, const_cast<unsigned char*>(data));
    // A photo's own turn (its EXIF orientation) is applied, as a viewer shows it; a PNG keeps its
    // transparency, printed as paper.
    cv::Mat picture = cv::imdecode(
        raw, header->format == base::PictureFormat::Png ? cv::IMREAD_UNCHANGED : cv::IMREAD_COLOR);
    if (picture.empty()) {
        return base::Error("the picture cannot be read: the file may be damaged");
    }
    // A 16-bit PNG is brought down to 8 bits: 32768 / 256 gives 128, and 65535 / 256 rounds to 256
    // and is capped at 255.
    if (picture.depth() != CV_8U) {
        picture.convertTo(picture, CV_8U, 1 / 256.0);
    }
    return picture;
}

// Only shrinks, never enlarges. A word photo of 4032 x 3024 gets the scale 1024 / 4032 and becomes
// 1024 x 768. A picture that already fits is returned as it is, sharing its pixels with the
// argument. INTER_AREA averages the pixels that merge, which keeps fine lines from turning into
// patterns.
cv::Mat fitted(const cv::Mat& picture, Use use) {
    const int side = use == Use::Page ? kMaxPageSide : kMaxWordSide;
    const int longest = std::max(picture.cols, picture.rows);
    if (longest <= side) {
        return picture;
    }
    const double scale = double(side) / longest;
    cv::Mat out;
    cv::resize(picture, out, cv::Size(), scale, scale, cv::INTER_AREA);
    return out;
}

// Writes `bytes` as `file`, whole or not at all.
base::Result<void> write_whole(const fs::path& file, const std::vector<unsigned char>& bytes) {
    // The temporary file lies beside the final one, so the rename stays within one file system and
    // replaces the name in a single step.
    const fs::path tmp = file.string() + ".tmp";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    bool ok = fd >= 0;
    // write() may take only part of the bytes, so the loop goes on from where it stopped. A result
    // of 0 or less ends it as a failure.
    for (size_t at = 0; ok && at < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
        ok = n > 0;
        at += ok ? static_cast<size_t>(n) : 0;
    }
    // The bytes are synced before the rename. The other way round, a crash could leave the final
    // name on a file whose content never reached the disk.
    ok = ok && ::fsync(fd) == 0;
    if (fd >= 0) {
        ::close(fd);
    }
    std::error_code ec;
    if (ok) {
        fs::rename(tmp, file, ec);
    }
    if (!ok || ec) {
        fs::remove(tmp, ec);
        return base::Error("the studio cannot store the picture");
    }
    return base::ok();
}

// The file as it is now, so that a rating of another content under the same name is not taken.
std::string stamp_of(const fs::path& file) {
    // The stamp is "SIZE:TIME", or empty when either cannot be read. The time is asked for only
    // when the size was read, so the first error is not overwritten.
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    const auto time = ec ? 0 : fs::last_write_time(file, ec).time_since_epoch().count();
    return ec ? std::string() : std::to_string(size) + ":" + std::to_string(time);
}

// 8 random bytes give 16 hex digits; the array has one more place for the closing zero.
std::string random_hex() {
    unsigned char bytes[8];
    randombytes_buf(bytes, sizeof bytes);
    char hex[sizeof bytes * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
    return hex;
}

}  // namespace

// The cheap checks come first, then the picture is decoded, shrunk and encoded in memory, so a bad
// upload leaves nothing on the disk. `name` is only checked: it plays no part in the stored path.
base::Result<std::string> store_upload(const fs::path& media, std::int64_t book, Use use,
                                       std::string_view bytes, const std::string& name) {
    if (auto bad = refused_name(name)) {
        return base::Error(*bad);
    }
    if (bytes.size() > kMaxUploadBytes) {
        return base::Error("the file is too large: pictures up to 40 MB are taken");
    }
    auto picture = TRY(decode(bytes));
    // A photo is kept as a JPEG, a drawing (PNG, maybe with transparency) as a PNG.
    // A page is only printed and recognised, never sent to an app: it stays lossless.
    const bool png = use == Use::Page || picture.channels() != 3 || bytes.substr(1, 3) == "PNG";
    // So a JPEG is written only for a word or cover with three channels that did not arrive as a
    // PNG, whose bytes 1 to 3 spell "PNG". The shortest accepted file is long enough for that
    // look, since decode() has read its header.
    std::vector<unsigned char> encoded;
    const std::vector<int> options = png ? std::vector<int>{cv::IMWRITE_PNG_COMPRESSION, 6}
                                         : std::vector<int>{cv::IMWRITE_JPEG_QUALITY, 90};
    if (!cv::imencode(png ? ".png" : ".jpg", fitted(picture, use), encoded, options)) {
        return base::Error("the studio cannot store the picture");
    }
    const std::string folder = "book-" + std::to_string(book);
    // The random part gives each upload a file of its own, as in book-3/word-0123456789abcdef.jpg,
    // so a new picture does not overwrite one that a published or edited book still names.
    const std::string file = folder + "/" + use_name(use) + "-" + random_hex() + (png ? ".png" : ".jpg");
    // The error is not looked at here: without the folder, write_whole cannot open its file and
    // reports the failure.
    std::error_code ec;
    fs::create_directories(media / folder, ec);
    TRY(write_whole(media / file, encoded));
    return file;
}

// May be called any number of times. The defaults let Rater::rate insert a row with just its file,
// use and state.
void prepare_table(SQLite::Database& db) {
    db.exec(
        "CREATE TABLE IF NOT EXISTS picture_ratings ("
        "file TEXT PRIMARY KEY, use TEXT NOT NULL, state TEXT NOT NULL, stars INTEGER NOT NULL DEFAULT 0, "
        "reasons TEXT NOT NULL DEFAULT '[]', stamp TEXT NOT NULL DEFAULT '', found REAL NOT NULL DEFAULT 0)");
}

namespace {

// What rating a stored picture came to: "done" with its stars, or "failed" (the file is gone or
// does not decode, or the rating threw).
struct Outcome {
    // Failure is the starting state, so only a rating that runs to its end changes it.
    std::string state = "failed";
    int stars = 0;
    json reasons = json::array();
    double found = 0;  // the share of webcam-like views it will be found in
    std::string stamp;
};

// The stamp is taken before the picture is read. If the file is replaced during the rating, the
// old stamp no longer matches and known_rating ignores the result. Exceptions end here as
// "failed", because one that left a worker thread would end the process.
Outcome rated(const fs::path& file, Use use) {
    Outcome out;
    try {
        out.stamp = stamp_of(file);
        const cv::Mat picture = cv::imread(file.string(), cv::IMREAD_UNCHANGED);
        if (!picture.empty()) {
            const auto r = publish::rate_for_use(picture, rating_use(use));
            out.stars = r.stars;
            out.reasons = r.reasons;
            out.found = r.found_share;
            out.state = "done";
        }
    } catch (const std::exception&) {
        out.state = "failed";
    }
    return out;
}

}  // namespace

// Rows still in state "rating" are jobs that an earlier run did not finish, so they are queued
// again. No lock is needed while the queue is filled, because the threads start only after that.
Rater::Rater(const fs::path& data_dir) : m_dir(data_dir) {
    Store store(data_dir);
    prepare_table(store.db());
    SQLite::Statement left(store.db(), "SELECT file, use FROM picture_ratings WHERE state = 'rating'");
    while (left.executeStep()) {
        m_jobs.push_back({left.getColumn(0).getString(), use_named(left.getColumn(1).getString())});
        m_busy.insert(m_jobs.back().file);
    }
    for (int i = 0; i < kRaters; ++i) {
        m_threads.emplace_back([this] { work(); });
    }
}

// Queued jobs are dropped, but their rows stay "rating" and the next Rater takes them up. A rating
// already running is finished first, so the join can take seconds. The flag is set under the mutex
// so that no worker can miss it between its check and its sleep.
Rater::~Rater() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_jobs.clear();
    }
    m_wake.notify_all();
    m_rated.notify_all();
    for (auto& t : m_threads) {
        t.join();
    }
}

// The row is written before the job is queued. In the other order a quick worker could store its
// result first, and this statement would then set the row back to "rating". An earlier result
// stays in the other columns, but known_rating skips it while the state is "rating".
void Rater::rate(SQLite::Database& db, const std::string& file, Use use) {
    SQLite::Statement st(db,
                         "INSERT INTO picture_ratings (file, use, state) VALUES (?, ?, 'rating') "
                         "ON CONFLICT(file) DO UPDATE SET use = excluded.use, state = 'rating'");
    st.bind(1, file);
    st.bind(2, use_name(use));
    st.exec();
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back({file, use});
        m_busy.insert(file);
    }
    m_wake.notify_one();
}

// The loop of each rating thread. The store is opened at the first result and belongs to this
// thread alone; if opening fails, the next job tries again. The mutex is held only around the
// queue and the busy files, never during a rating, so rate() does not wait for one.
void Rater::work() {
    std::optional<Store> store;
    for (;;) {
        Job job;
        {
            std::unique_lock lock(m_mutex);
            // The condition is checked again after each wake, since a wake may come with no job
            // left. Stopping goes before any queued job.
            m_wake.wait(lock, [&] { return m_stopping || !m_jobs.empty(); });
            if (m_stopping) {
                return;
            }
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        Outcome done = rated(media_folder(m_dir) / job.file, job.use);
        try {
            if (!store) {
                store.emplace(m_dir);
            }
            SQLite::Statement st(store->db(),
                                 "UPDATE picture_ratings SET state = ?, stars = ?, reasons = ?, stamp = ?, "
                                 "found = ? WHERE file = ?");
            st.bind(1, done.state);
            st.bind(2, done.stars);
            st.bind(3, done.reasons.dump());
            st.bind(4, done.stamp);
            st.bind(5, done.found);
            st.bind(6, job.file);
            st.exec();
        } catch (const std::exception&) {
            // The picture stays "rating" in the table and is rated again at the next start.
        }
        {
            // The file stops being busy only after its result is stored, so a caller that wait_for
            // lets go finds it in the table. This happens after a failed store too, or the caller
            // would wait out its whole limit.
            std::lock_guard lock(m_mutex);
            if (auto at = m_busy.find(job.file); at != m_busy.end()) {
                m_busy.erase(at);
            }
        }
        // All waiters are woken, because each waits for files of its own and must check for
        // itself.
        m_rated.notify_all();
    }
}

// Returns when none of `files` is busy, when the limit has passed or when the Rater stops, and
// does not say which; the caller has to look in the table. An empty list, or files that were never
// queued, return at once.
void Rater::wait_for(const std::vector<std::string>& files, std::chrono::milliseconds limit) {
    std::unique_lock lock(m_mutex);
    m_rated.wait_for(lock, limit, [&] {
        return m_stopping || std::none_of(files.begin(), files.end(),
                                          [&](const std::string& f) { return m_busy.count(f) > 0; });
    });
}

// Returns nothing when there is no finished rating for the file as it is now, so the caller has to
// rate it. The stored use is not consulted: stars, reasons and share are judged again for the use
// asked for.
std::optional<publish::PictureRating> known_rating(SQLite::Database& db, const fs::path& media,
                                                   const std::string& file, publish::PictureUse use) {
    json reasons;
    int stars = 0;
    double found = 0;
    try {
        SQLite::Statement st(
            db, "SELECT stars, reasons, stamp, found FROM picture_ratings WHERE file = ? AND state = 'done'");
        st.bind(1, file);
        if (!st.executeStep() || st.getColumn(2).getString() != stamp_of(media / file)) {
            return std::nullopt;
        }
        stars = st.getColumn(0).getInt();
        // Reasons that do not parse give a value that is no array, and the loop below then treats
        // them as an empty list.
        reasons = json::parse(st.getColumn(1).getString(), nullptr, false);
        found = st.getColumn(3).getDouble();
    } catch (const SQLite::Exception&) {
        return std::nullopt;  // a studio whose server never ran has no ratings yet
    }
    std::vector<std::string> given;
    for (const auto& r : reasons.is_array() ? reasons : json::array()) {
        given.push_back(r.is_string() ? r.get<std::string>() : r.dump());
    }
    return publish::judged(stars, given, found, use);
}

// Stores a rating made outside the Rater, with the file's present stamp, so known_rating can find
// it later. The table is created first, since no Rater may ever have run on this folder. A row
// that already exists keeps its use.
void keep_rating(SQLite::Database& db, const fs::path& media, const std::string& file,
                 const publish::PictureRating& rating) {
    try {
        prepare_table(db);
        SQLite::Statement st(
            db,
            "INSERT INTO picture_ratings (file, use, state, stars, reasons, stamp, found) "
            "VALUES (?, 'word', 'done', ?, ?, ?, ?) ON CONFLICT(file) DO UPDATE SET "
            "state = 'done', stars = excluded.stars, reasons = excluded.reasons, stamp = excluded.stamp, "
            "found = excluded.found");
        st.bind(1, file);
        st.bind(2, rating.stars);
        st.bind(3, json(rating.reasons).dump());
        st.bind(4, stamp_of(media / file));
        st.bind(5, rating.found_share);
        st.exec();
    } catch (const SQLite::Exception&) {
        // Only a saving of time is lost: the next publish rates the picture again.
    }
}

}  // namespace studio::pictures
