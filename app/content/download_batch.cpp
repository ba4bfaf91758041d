#include "app/content/download_batch.h"

#include <algorithm>
#include <cstdio>
#include <tuple>

#include "app/content/answers.h"
#include "app/store/storage.h"
#include "ar/database.h"
#include "base/picture_header.h"
#include "engine/audio.h"
#include "engine/files.h"
#include "engine/log.h"
#include "engine/url.h"

namespace fs = std::filesystem;

double DownloadBatch::fraction() const {
    if (count <= 0) {
        return 1.0;
    }
    double moving = 0;
    for (const auto& [slot, f] : partial) {
        moving += f;
    }
    return std::min(1.0, (complete + moving) / count);
}

namespace {

std::map<std::string, ListedFiles>& listed_by_book() {
    static std::map<std::string, ListedFiles> books;
    return books;
}

}  // namespace

void remember_listed_files(const std::string& bookId, ListedFiles files) {
    listed_by_book()[bookId] = std::move(files);
}

ListedFiles listed_files_of(const std::string& bookId) {
    auto it = listed_by_book().find(bookId);
    return it == listed_by_book().end() ? ListedFiles{} : it->second;
}

std::optional<engine::HttpOptions::Expected> listed_file(const std::string& url) {
    for (const auto& [book, files] : listed_by_book()) {
        if (auto it = files.find(url); it != files.end()) {
            return it->second;
        }
    }
    return std::nullopt;
}

std::string bytes_of_text(std::uint64_t done, std::uint64_t total) {
    auto mb = [](std::uint64_t bytes) {
        char text[32];
        std::snprintf(text, sizeof text, "%.1f MB", double(bytes) / (1024.0 * 1024.0));
        return std::string(text);
    };
    return mb(std::min(done, total)) + " of " + mb(total);
}

std::optional<std::string> file_path_of(const FileJob& job) {
    if (!store::is_safe_file_name(job.fileName)) {
        return std::nullopt;
    }
    switch (job.kind) {
        case ARFileType::image:
        case ARFileType::audio:
            if (!store::is_safe_file_name(job.folderName)) {
                return std::nullopt;
            }
            return store::root() + "/" + job.folderName + "/" + job.fileName;
        case ARFileType::dat:
            return store::root() + "/" + job.fileName + ".dat";
        case ARFileType::xml:
            return store::root() + "/" + job.fileName + ".xml";
    }
    return std::nullopt;
}

base::Result<void> check_file_kind(ARFileType kind, const std::string& path) {
    try {
        switch (kind) {
            case ARFileType::image: {
                auto header = TRY(base::read_picture_header(path));
                return base::check_picture_size(header, path);
            }
            case ARFileType::audio:
                engine::check_sound(path);  // throws when there is no MPEG audio at its start
                return base::ok();
            case ARFileType::dat:
                return base::ok();  // judged with its ".xml"
            case ARFileType::xml:
                return check_target_pair(path, ar::dat_path_for(path).string());
        }
    } catch (const std::exception& e) {
        return base::Error(e.what());
    }
    return base::ok();
}

base::Result<void> check_target_pair(const std::string& xml, const std::string& dat) {
    if (auto shape = ar::check_database_shape(xml, dat); !shape) {
        return base::Error("target database " + xml + ": " + shape.error());
    }
    return base::ok();
}

PairVerdict judge_target_pairs(
    const std::vector<StagedHalf>& files, std::vector<std::string> errors,
    const std::set<fs::path>& requested, const std::function<bool(const fs::path&)>& on_disk,
    const std::function<base::Result<void>(const std::string& xml, const std::string& dat)>& check_pair) {
    PairVerdict out{std::move(errors), {}};
    // The index of each half in the batch, or none when that half is only on disk.
    std::map<fs::path, std::pair<std::optional<size_t>, std::optional<size_t>>> pairs;
    for (size_t i = 0; i < files.size(); ++i) {
        fs::path xml = files[i].destination;
        if (files[i].kind == ARFileType::xml) {
            pairs[xml].first = i;
        } else if (files[i].kind == ARFileType::dat) {
            pairs[xml.replace_extension(".xml")].second = i;
        }
    }
    for (const auto& [xml, halves] : pairs) {
        const auto [x, d] = halves;
        const fs::path dat = ar::dat_path_for(xml);
        if ((!x && requested.contains(xml)) || (!d && requested.contains(dat))) {
            for (auto half : {x, d}) {
                if (half && out.errors[*half].empty()) {
                    out.errors[*half] = "the other half of its target database did not arrive";
                }
            }
            continue;
        }
        if (!x && !on_disk(xml)) {
            continue;  // a ".dat" alone is judged once its ".xml" comes
        }
        auto agrees = check_pair(x ? files[*x].temporary.string() : xml.string(),
                                 d ? files[*d].temporary.string() : dat.string());
        if (agrees) {
            continue;
        }
        // A new half that does not fit the old pair leaves that pair whole while it still agrees
        // with itself: the camera keeps working on the old pages until a whole new pair comes.
        const bool one_half_new = x.has_value() != d.has_value();
        if (one_half_new && on_disk(xml) && on_disk(dat) && check_pair(xml.string(), dat.string())) {
            out.errors[x ? *x : *d] = agrees.error();
            continue;
        }
        for (auto [half, name] : {std::pair{x, xml}, std::pair{d, dat}}) {
            if (half) {
                out.errors[*half] = agrees.error();
            } else {
                out.on_disk_gone.push_back(name);
            }
        }
    }
    return out;
}

BatchDownload::BatchDownload(engine::Engine& engine, Panel panel, BatchProgress& progress,
                             std::shared_ptr<std::atomic<int>> checking)
    : m_engine(engine), m_panel(panel), m_progress(progress), m_checking(std::move(checking)) {}

BatchDownload::~BatchDownload() {
    m_progress.showing -= m_showing ? 1 : 0;
    m_progress.moving.erase(this);
    // The temporaries a closed screen leaves behind go with the batch.
    for (const auto& f : m_staged) {
        std::error_code ec;
        fs::remove(f.temporary, ec);
    }
}

void BatchDownload::fail_word(const std::string& word) {
    auto& failed = m_batch.failedWords;
    if (!word.empty() && std::find(failed.begin(), failed.end(), word) == failed.end()) {
        failed.push_back(word);
    }
}

void BatchDownload::start(std::vector<FileJob> jobs, bool showProgress) {
    for (auto& job : jobs) {
        auto path = engine::is_http_url(job.url) ? file_path_of(job) : std::nullopt;
        if (!path) {
            // A file that cannot be fetched is a file missing: the book is not complete.
            engine::log::warn("Skipped a file with a bad address or name: " + job.url);
            ++m_batch.failed;
            fail_word(job.word);
            continue;
        }
        engine::HttpOptions options;
        options.to_file = *path;
        options.placement = engine::HttpOptions::Placement::Staged;
        options.expected = listed_file(job.url);
        options.resumable_as = job.url;
        std::string url = content::with_time_suffix(job.url, m_engine.time());
        m_flying.push_back({m_engine.http().get(url, options), url, 0, m_engine.time(), m_batch.count++, job,
                            *path, options, false, false, options.expected.has_value()});
        m_requested.insert(*path);
    }
    m_showing = showProgress && m_panel.panel;
    m_progress.showing += m_showing ? 1 : 0;
    m_turn = m_showing ? ++m_progress.turn : 0;
    if (drives() && m_batch.count > 0) {
        m_panel.bar->set_fill(0);
        m_panel.bar->picture->tint = vellixConstants::UI_COLOR;
        m_panel.panel->active = true;
    }
}

// Moves the bar with a transfer that receives, and gives up one that has received nothing for
// kStallSeconds once it is on the wire.
void BatchDownload::watch(InFlight& f) {
    if (f.request->done()) {
        return;
    }
    const double now = m_engine.time();
    if (!f.request->on_wire()) {
        f.last_progress = now;  // queued behind the host's other transfers
    } else if (f.request->bytes_received() != f.seen) {
        f.seen = f.request->bytes_received();
        f.last_progress = now;
        if (!f.sized && f.request->bytes_expected() > 0 && m_progress.total > 0) {
            f.sized = true;  // a file the book did not list: its length as the server tells it
            m_progress.total += static_cast<std::uint64_t>(f.request->bytes_expected());
        }
        if (f.request->bytes_expected() > 0) {
            m_batch.partial[f.slot] = double(f.seen) / double(f.request->bytes_expected());
        }
    } else if (now - f.last_progress >= kStallSeconds) {
        engine::log::warn("Download stalled, given up: " + f.url);
        m_engine.http().cancel(f.request);
    }
}

bool BatchDownload::finish_file(InFlight& f) {
    const engine::HttpResponse& r = f.request->response();
    m_batch.partial.erase(f.slot);
    if (!r.ok() && r.kept > 0 && !f.resumed) {
        // A transfer that broke (a drop, a stall) kept what it had: the rest is asked for once.
        engine::log::warn("Download Error:" + r.error + ":" + f.url + "; asking for the rest");
        f.resumed = true;
        f.seen = r.kept;
        f.last_progress = m_engine.time();
        f.url = content::with_time_suffix(f.job.url, m_engine.time());
        f.request = m_engine.http().get(f.url, f.options);
        return false;
    }
    if (!r.ok() && r.mismatch && !f.refetched) {
        // A body spoilt on the way, or a file changed on the server since its list: once more.
        engine::log::warn("Download Error:" + r.error + ":" + f.url + "; fetching it once more");
        f.refetched = true;
        f.seen = 0;
        f.last_progress = m_engine.time();
        f.url = content::with_time_suffix(f.job.url, m_engine.time());
        f.request = m_engine.http().get(f.url, f.options);
        return false;
    }
    if (!r.ok()) {
        engine::log::warn("Download Error:" + r.error + ":" + f.url);
        ++m_batch.failed;
        fail_word(f.job.word);
    } else if (!r.staged.empty()) {
        m_progress.finished += f.request->bytes_received();
        m_staged.push_back({r.staged, f.path});
        m_stagedJobs.push_back(f.job);
        m_refusals.emplace_back();
        m_checked.push_back(f.job.kind == ARFileType::dat || f.job.kind == ARFileType::xml);
    }
    ++m_batch.complete;
    vellixConstants::SELECTED_BOOK_DOWNLOADCOMPLETE_COUNT = m_batch.complete;
    engine::log::write("Download Complete File vellixConstants.SELECTED_BOOK_DOWNLOADCOUNT :" +
                       std::to_string(m_batch.count));
    return true;
}

void BatchDownload::collect_checks() {
    if (m_checkJob && m_checkJob->done()) {
        for (auto& [i, why] : m_checkJob->result()) {
            m_refusals[i] = std::move(why);
        }
        m_checkJob.reset();
        m_inCheck.clear();
    }
}

// One check job at a time, of all batches: the checks read a few kilobytes each, and each
// thread of its own would keep an allocator arena of its own. The job works on copies of the
// names and lowers the count when it ends, also after its batch was dropped.
void BatchDownload::check_arrivals() {
    collect_checks();
    if (m_checkJob || m_checking->load() > 0) {
        return;
    }
    std::vector<std::tuple<size_t, ARFileType, std::string>> due;
    for (size_t i = 0; i < m_staged.size(); ++i) {
        if (!m_checked[i]) {
            m_checked[i] = true;
            m_inCheck.push_back(i);
            due.emplace_back(i, m_stagedJobs[i].kind, m_staged[i].temporary.string());
        }
    }
    if (due.empty()) {
        return;
    }
    m_checking->fetch_add(1);
    m_checkJob.emplace(engine::run_job([due = std::move(due), running = m_checking] {
        struct Ended {
            std::atomic<int>& running;
            ~Ended() { running.fetch_sub(1); }
        } ended{*running};
        Checked out;
        for (const auto& [i, kind, path] : due) {
            out.emplace_back(i, check_file_kind(kind, path));
        }
        return out;
    }));
}

bool BatchDownload::step() {
    for (auto it = m_flying.begin(); it != m_flying.end();) {
        if (m_progress.cancelled && !it->request->done()) {
            it->resumed = it->refetched = true;  // nothing is asked for again
            m_engine.http().cancel(it->request);
        }
        watch(*it);
        if (it->request->done() && finish_file(*it)) {
            it = m_flying.erase(it);
        } else {
            ++it;
        }
    }
    // The last arrivals are left to the placing job, which would otherwise wait a frame for them.
    if (!m_flying.empty()) {
        check_arrivals();
    }
    std::uint64_t moving = 0;
    for (const auto& f : m_flying) {
        moving += f.request->done() ? 0 : f.request->bytes_received();
    }
    m_progress.moving[this] = moving;
    if (drives()) {
        m_panel.bar->set_fill(float(m_progress.total > 0 ? m_progress.fraction() : m_batch.fraction()));
    }
    return m_flying.empty();
}

// Off the main thread: what the checks refused never takes its name (its temporary goes), the
// pairs are judged, and the rest is put in place in one flush, together with the removal of
// the on-disk halves of refused pairs, before anyone counts on it (a book marked downloaded).
BatchDownload::Placed BatchDownload::place(Flush flush) {
    const auto& files = flush.files;
    std::vector<std::string> errors(files.size());
    std::vector<StagedHalf> halves;
    for (size_t i = 0; i < files.size(); ++i) {
        auto why = flush.checked[i] ? flush.refusals[i]
                                    : check_file_kind(flush.jobs[i].kind, files[i].temporary.string());
        errors[i] = why.error();
        halves.push_back({files[i].temporary, files[i].destination, flush.jobs[i].kind});
    }
    auto on_disk = [](const fs::path& p) {
        std::error_code ec;
        return fs::is_regular_file(p, ec);
    };
    PairVerdict verdict =
        judge_target_pairs(halves, std::move(errors), flush.requested, on_disk, check_target_pair);
    std::set<fs::path> folders;
    for (const auto& gone : verdict.on_disk_gone) {
        std::error_code ec;
        if (fs::remove(gone, ec)) {
            folders.insert(gone.parent_path());
        }
    }
    Placed out{std::move(verdict.errors)};
    std::vector<engine::StagedFile> accepted;
    std::vector<size_t> at;
    for (size_t i = 0; i < files.size(); ++i) {
        std::error_code ec;
        if (out.errors[i].empty()) {
            accepted.push_back(files[i]);
            at.push_back(i);
        } else {
            fs::remove(files[i].temporary, ec);
        }
    }
    auto placed = engine::place_staged(accepted);
    for (size_t k = 0; k < at.size(); ++k) {
        out.errors[at[k]] = placed[k].error();
    }
    for (const auto& folder : folders) {
        engine::sync_folder(folder);
    }
    return out;
}

engine::Task<DownloadBatch> BatchDownload::finish() {
    // A check job still running has only a few files: they are checked again with the rest
    // rather than waited for.
    collect_checks();
    for (size_t i : m_inCheck) {
        m_checked[i] = false;
    }
    // Bound to a local before it is awaited: GCC 12 destroys a temporary inside a co_await twice.
    auto job = engine::run_job(
        [flush = Flush{std::exchange(m_staged, {}), m_stagedJobs, m_refusals, m_checked,
                       std::move(m_requested)}]() mutable { return place(std::move(flush)); });
    Placed placed = co_await job;
    for (size_t i = 0; i < placed.errors.size(); ++i) {
        if (!placed.errors[i].empty()) {
            engine::log::warn("Download Error:" + placed.errors[i] + ":" + m_stagedJobs[i].url);
            ++m_batch.failed;
            fail_word(m_stagedJobs[i].word);
        }
    }
    m_progress.moving.erase(this);
    if (drives()) {
        m_panel.bar->set_fill(m_progress.total > 0 ? float(m_progress.fraction()) : 1.0f);
    }
    if (m_showing && m_progress.showing == 1) {
        m_panel.panel->active = false;
    }
    co_return m_batch;
}
