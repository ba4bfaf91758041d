#include "engine/http.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

#include "base/result.h"
#include "base/sha256.h"
#include "engine/files.h"
#include "engine/http_resume.h"
#include "engine/url.h"

namespace engine {
namespace {

void global_init_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Loopback never goes through a proxy, whatever the environment says; the environment's own
// exceptions still apply.
const std::string& no_proxy_list() {
    static const std::string list = [] {
        std::string out = "localhost,127.0.0.1,::1";
        for (const char* name : {"no_proxy", "NO_PROXY"}) {
            if (const char* value = std::getenv(name); value && *value) {
                out += ",";
                out += value;
                break;
            }
        }
        return out;
    }();
    return list;
}

long whole_seconds_at_least_one(std::chrono::milliseconds ms) {
    auto s = (ms.count() + 999) / 1000;
    return static_cast<long>(std::max<long long>(s, 1));
}

// One transfer's state. Its address stays fixed while curl holds it (callbacks get a pointer).
struct Transfer {
    CURL* easy = nullptr;
    std::shared_ptr<HttpRequest> request;  // none for a blocking GET
    HttpResponse response;
    size_t max_body = 0;
    size_t max_answer = 0;
    std::uint64_t max_file = 0;
    std::uint64_t min_free = 0;
    std::uint64_t next_space_check = 0;  // received bytes at which free space is looked at again
    bool cut_at_limit = false;
    std::string status_line;  // of the last answer, without the line end
    char error_buffer[CURL_ERROR_SIZE] = {};
    // Streaming into a file: the final path, the temporary file beside it and its descriptor.
    std::filesystem::path to_file;
    std::filesystem::path part_file;
    HttpOptions::Placement placement = HttpOptions::Placement::Now;
    int fd = -1;
    std::string write_error;
    std::uint64_t received = 0;
    // What the body must be, and the digest of what came of it so far.
    std::optional<HttpOptions::Expected> expected;
    base::Sha256 hash;
    bool mismatch = false;
    // A queued transfer of the client holds only its address and options: its libcurl handle
    // (some 20 KB with its buffer) is made when it is about to start, so a batch of hundreds of
    // files waiting for the host's connections costs little memory.
    std::string url;
    HttpOptions options;
    // What the current answer says of itself, read from its head.
    struct Head {
        long status = 0;
        std::string content_range, etag, last_modified, encoding;
        std::int64_t length = -1;
    } head;
    // Resumable downloads (HttpOptions::resumable_as): the part's record, the bytes in the file
    // before the current answer's body, and how this attempt goes.
    bool resumable = false;
    bool fresh_start = false;   // a resume was refused: a plain GET that keeps no old part
    bool claimed = false;       // the fixed part name is this transfer's
    bool restart = false;       // the answer did not continue the part: start over
    bool discard_body = false;  // an answer that is no success writes nothing into the file
    std::optional<detail::ResumeRecord> record;
    std::uint64_t resume_from = 0;  // bytes of the part this attempt asked the rest of
    std::uint64_t body_base = 0;
    curl_slist* request_headers = nullptr;

    Transfer() = default;
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;
    ~Transfer() {
        if (easy) {
            curl_easy_cleanup(easy);
        }
        curl_slist_free_all(request_headers);
        end_part();
        if (claimed) {
            detail::release_part(detail::resume_part_path(to_file));
        }
    }

    std::filesystem::path record_file() const { return detail::resume_record_path(part_file); }
    // A broken resumable download is worth keeping: it has a record and bytes of its file.
    bool keepable() const {
        return resumable && record && !mismatch && !restart && !part_file.empty() && received > 0 &&
               (record->size == 0 || received < record->size);
    }
    // The end of a transfer whose part was not put in place: kept for a resume, or removed.
    void end_part() {
        if (keepable()) {
            if (fd >= 0) {
                ::close(fd);
                fd = -1;
            }
            part_file.clear();
            return;
        }
        discard_part();
    }
    void discard_part() {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
        if (!part_file.empty()) {
            std::error_code ec;
            if (resumable) {
                std::filesystem::remove(record_file(), ec);
            }
            std::filesystem::remove(part_file, ec);
            part_file.clear();
        }
    }
};

// A name no other transfer uses at the same time, beside the final file, that the start-up
// sweep of temporary files takes for one (a download killed mid-file leaves nothing behind).
std::filesystem::path part_name(const std::filesystem::path& to_file) {
    static std::atomic<unsigned long> counter{0};
    std::string name(kTempPrefix);
    name.append(to_file.filename().string());
    name.append(".").append(std::to_string(::getpid()));
    name.append("-").append(std::to_string(counter.fetch_add(1)));
    name.append(".part");
    return to_file.parent_path() / name;
}

// Free space is looked at again after this many bytes of a file.
constexpr std::uint64_t kSpaceCheckStep = std::uint64_t{8} << 20;

// Whether a file of `t` may take `length` more bytes: its size bound and the disk's free space.
base::Result<void> check_room(Transfer& t, size_t length) {
    curl_off_t announced = -1;
    curl_easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    const std::uint64_t total = std::max<std::uint64_t>(
        t.received + length, announced > 0 ? static_cast<std::uint64_t>(announced) : 0);
    if (t.max_file > 0 && total > t.max_file) {
        return base::Error("file larger than " + std::to_string(t.max_file) +
                           " bytes: " + t.to_file.filename().string());
    }
    if (t.received + length < t.next_space_check) {
        return base::ok();
    }
    t.next_space_check = t.received + length + kSpaceCheckStep;
    struct statvfs disk {};
    if (::fstatvfs(t.fd, &disk) != 0) {
        return base::ok();  // no figure: the write itself will tell
    }
    const std::uint64_t free = static_cast<std::uint64_t>(disk.f_bavail) * disk.f_frsize;
    // What the rest of the file needs, or the next step of an answer of unknown length.
    const std::uint64_t needed = announced > 0 ? total - t.received : kSpaceCheckStep;
    if (free < needed + t.min_free) {
        return base::Error("not enough free space for " + t.to_file.filename().string() + ": " +
                           std::to_string(free) + " bytes free");
    }
    return base::ok();
}

size_t on_file_body(Transfer& t, const char* data, size_t length) {
    if (t.discard_body) {
        return length;
    }
    if (auto room = check_room(t, length); !room) {
        t.write_error = room.error();
        return 0;  // fails the transfer; its partial file is removed
    }
    if (t.expected && t.received + length > t.expected->size) {
        t.write_error = "larger than its listed size of " + std::to_string(t.expected->size) +
                        " bytes: " + t.to_file.filename().string();
        t.mismatch = true;
        return 0;
    }
    size_t done = 0;
    while (done < length) {
        ssize_t n = ::write(t.fd, data + done, length - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            t.write_error = "cannot write " + t.to_file.string() + ": " + std::strerror(errno);
            return 0;  // fails the transfer
        }
        done += static_cast<size_t>(n);
    }
    if (t.expected) {
        t.hash.update(data, length);
    }
    t.received += length;
    return length;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t length = size * count;
    if (t->fd >= 0) {
        return on_file_body(*t, data, length);
    }
    t->received += length;
    auto& body = t->response.body;
    if (t->max_body == 0 && t->max_answer > 0 && body.size() + length > t->max_answer) {
        t->write_error = "answer larger than " + std::to_string(t->max_answer) + " bytes";
        return 0;
    }
    if (t->max_body > 0 && body.size() + length > t->max_body) {
        body.insert(body.end(), data, data + (t->max_body - body.size()));
        t->cut_at_limit = true;
        return 0;  // stops the transfer; finish() counts it as complete
    }
    body.insert(body.end(), data, data + length);
    return length;
}

// The file starts afresh with the current answer's body.
bool start_file_afresh(Transfer& t) {
    t.received = 0;
    t.body_base = 0;
    t.hash.reset();
    if (t.fd >= 0 && (::ftruncate(t.fd, 0) != 0 || ::lseek(t.fd, 0, SEEK_SET) != 0)) {
        t.write_error = "cannot write " + t.to_file.string();
        return false;
    }
    return true;
}

bool is_identity(const std::string& encoding) {
    return encoding.empty() || encoding == "identity";
}

// A 206 continues the part only when it gives exactly its rest, of the same file, uncoded. A part
// whose first answer told no length takes the whole size this answer gives (or the listed one).
bool continues_part(Transfer& t) {
    const Transfer::Head& h = t.head;
    detail::ResumeRecord& r = *t.record;
    std::uint64_t size = r.size;
    if (size == 0) {
        size = t.expected ? t.expected->size : detail::content_range_whole(h.content_range).value_or(0);
    }
    const bool continues =
        h.status == 206 && detail::content_range_continues(h.content_range, t.resume_from, size) &&
        is_identity(h.encoding) && !h.etag.starts_with("W/") && (h.etag.empty() || h.etag == r.etag);
    if (continues && r.size == 0) {
        r.size = size;  // a later break of this transfer knows it
        detail::write_resume_record(t.record_file(), r);
    }
    return continues;
}

// What a whole success answer lets a later attempt resume: its length, a validator, no coding.
void record_answer(Transfer& t) {
    const Transfer::Head& h = t.head;
    t.record.reset();
    std::error_code ec;
    std::filesystem::remove(t.record_file(), ec);
    const std::string etag = detail::is_strong_etag(h.etag) ? h.etag : "";
    if (!is_identity(h.encoding) || (etag.empty() && h.last_modified.empty())) {
        return;
    }
    // No length (a chunked body): the record leaves the size to the 206 that continues it.
    detail::ResumeRecord r{t.options.resumable_as, h.length > 0 ? static_cast<std::uint64_t>(h.length) : 0,
                           etag, h.last_modified};
    if (detail::write_resume_record(t.record_file(), r)) {
        t.record = r;
    }
}

// At the end of the last answer's head: whether its body continues the part, starts the file
// afresh, or is no file at all; false aborts the transfer (the part is then started over).
bool judge_answer(Transfer& t) {
    const long status = t.head.status;
    if (t.resume_from > 0 && status == 416) {
        t.restart = true;
        t.write_error = "the server has no rest of the part (status 416)";
        return false;
    }
    t.discard_body = !t.to_file.empty() && (status < 200 || status > 299);
    if (t.to_file.empty() || t.discard_body) {
        return true;
    }
    if (t.resume_from > 0) {
        if (continues_part(t)) {
            t.body_base = t.resume_from;
            t.received = t.resume_from;
            return true;
        }
        if (status != 200) {
            t.restart = true;
            t.write_error = "the answer does not continue the part (status " + std::to_string(status) + ")";
            return false;
        }
        t.resume_from = 0;
    }
    if (!start_file_afresh(t)) {
        return false;
    }
    if (t.resumable) {
        record_answer(t);
    }
    return true;
}

// The value of header `name` in `line`, when the line is that header.
std::optional<std::string> header_value(std::string_view line, std::string_view name) {
    if (line.size() <= name.size() || line[name.size()] != ':' ||
        !std::equal(name.begin(), name.end(), line.begin(),
                    [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
        return std::nullopt;
    }
    line.remove_prefix(name.size() + 1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
        line.remove_prefix(1);
    }
    return std::string(line);
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t length = size * count;
    std::string_view line(data, length);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) {
        line.remove_suffix(1);
    }
    if (line.starts_with("HTTP/")) {
        t->status_line = line;
        // Each answer of a redirect chain starts afresh; only the last one's body is kept.
        t->response.body.clear();
        t->head = {};
        const size_t space = line.find(' ');
        t->head.status =
            space == std::string_view::npos ? 0 : std::atol(std::string(line.substr(space + 1)).c_str());
        return length;
    }
    if (line.empty()) {
        return t->head.status < 200 || judge_answer(*t) ? length : 0;
    }
    if (auto v = header_value(line, "Content-Range")) {
        t->head.content_range = *v;
    } else if (auto e = header_value(line, "ETag")) {
        t->head.etag = *e;
    } else if (auto m = header_value(line, "Last-Modified")) {
        t->head.last_modified = *m;
    } else if (auto c = header_value(line, "Content-Encoding")) {
        t->head.encoding = *c;
    } else if (auto l = header_value(line, "Content-Length")) {
        t->head.length = std::atoll(l->c_str());
    }
    return length;
}

// Sets up `t` for a GET of `url`, or says why that is impossible.
base::Result<void> prepare(Transfer& t, const std::string& url, const HttpOptions& options) {
    global_init_once();
    if (!is_http_url(url)) {
        return base::Error("not an HTTP address: " + url);
    }
    t.easy = curl_easy_init();
    if (!t.easy) {
        return base::Error("cannot create a transfer");
    }
    t.max_body = options.max_body;
    t.max_answer = options.max_answer_bytes;
    t.max_file = options.max_file_bytes;
    t.min_free = options.min_free_bytes;
    CURL* e = t.easy;
    CURLcode rc = CURLE_OK;
    auto set = [&](CURLoption option, auto value) {
        if (rc == CURLE_OK) {
            rc = curl_easy_setopt(e, option, value);
        }
    };
    set(CURLOPT_URL, url.c_str());
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, 5L);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_NOPROXY, no_proxy_list().c_str());
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
    set(CURLOPT_LOW_SPEED_LIMIT, std::max(options.low_speed_bytes, 1L));
    set(CURLOPT_LOW_SPEED_TIME, whole_seconds_at_least_one(options.low_speed_time));
    if (options.total_timeout.count() > 0) {
        set(CURLOPT_TIMEOUT_MS, static_cast<long>(options.total_timeout.count()));
    }
    set(CURLOPT_WRITEFUNCTION, &on_body);
    set(CURLOPT_WRITEDATA, static_cast<void*>(&t));
    set(CURLOPT_HEADERFUNCTION, &on_header);
    set(CURLOPT_HEADERDATA, static_cast<void*>(&t));
    set(CURLOPT_ERRORBUFFER, t.error_buffer);
    set(CURLOPT_PRIVATE, static_cast<void*>(&t));
    if (rc != CURLE_OK) {
        return base::Error(curl_easy_strerror(rc));
    }
    t.to_file = options.to_file;
    t.placement = options.placement;
    t.expected = options.to_file.empty() ? std::nullopt : options.expected;
    t.resumable = !options.to_file.empty() && !options.resumable_as.empty();
    t.options = options;
    return base::ok();
}

// The bytes of a part that an earlier attempt brought, into the digest: they arrived then.
bool hash_part(Transfer& t, std::uint64_t size) {
    int in = ::open(t.part_file.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        return false;
    }
    std::vector<char> buffer(1 << 16);
    std::uint64_t done = 0;
    while (done < size) {
        ssize_t n = ::read(in, buffer.data(), std::min<std::uint64_t>(buffer.size(), size - done));
        if (n <= 0) {
            break;
        }
        t.hash.update(buffer.data(), static_cast<size_t>(n));
        done += static_cast<std::uint64_t>(n);
    }
    ::close(in);
    return done == size;
}

// The part an earlier attempt left, when it can be continued: its record names this address,
// has a validator, and the part is shorter than the whole. Its size, or 0 to start afresh.
std::uint64_t resumable_part(Transfer& t) {
    if (t.fresh_start) {
        return 0;
    }
    t.record = detail::read_resume_record(t.record_file());
    std::error_code ec;
    const std::uint64_t size = std::filesystem::file_size(t.part_file, ec);
    const std::uint64_t whole = t.record && t.record->size > 0 ? t.record->size
                                : t.expected                   ? t.expected->size
                                                               : 0;
    if (ec || !t.record || t.record->address != t.options.resumable_as || size == 0 ||
        (whole > 0 && size >= whole) || detail::if_range_of(*t.record).empty() ||
        (t.expected && t.record->size > 0 && t.expected->size != t.record->size)) {
        t.record.reset();
        return 0;
    }
    return size;
}

// Asks for the rest of the part from `from` on, of the same file only; never a coded body.
base::Result<void> ask_for_rest(Transfer& t, std::uint64_t from) {
    t.request_headers = curl_slist_append(t.request_headers, "Accept-Encoding: identity");
    if (from > 0) {
        const std::string range = "Range: bytes=" + std::to_string(from) + "-";
        const std::string if_range = "If-Range: " + detail::if_range_of(*t.record);
        t.request_headers = curl_slist_append(t.request_headers, range.c_str());
        t.request_headers = curl_slist_append(t.request_headers, if_range.c_str());
    }
    if (!t.request_headers || curl_easy_setopt(t.easy, CURLOPT_HTTPHEADER, t.request_headers) != CURLE_OK) {
        return base::Error("cannot set up the transfer");
    }
    return base::ok();
}

// A resumable transfer's part: the fixed name, continued when an earlier attempt left one, else
// started afresh. A second transfer of the same file meanwhile gets a name of its own.
base::Result<void> open_resumable_part(Transfer& t) {
    t.part_file = detail::resume_part_path(t.to_file);
    t.claimed = detail::claim_part(t.part_file);
    if (!t.claimed) {
        t.resumable = false;
        t.part_file = part_name(t.to_file);
        return base::ok();
    }
    t.resume_from = resumable_part(t);
    t.received = t.resume_from;
    if (t.resume_from > 0 && t.expected && !hash_part(t, t.resume_from)) {
        t.resume_from = 0;
    }
    if (t.resume_from == 0) {
        t.hash.reset();
        std::error_code ec;
        std::filesystem::remove(t.record_file(), ec);
    }
    // The fixed name is never followed through a link: a planted one would redirect the body.
    t.fd = ::open(t.part_file.c_str(),
                  O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (t.resume_from > 0 ? 0 : O_TRUNC), 0644);
    if (t.fd >= 0 && t.resume_from > 0 && ::lseek(t.fd, static_cast<off_t>(t.resume_from), SEEK_SET) < 0) {
        ::close(t.fd);
        t.fd = -1;
    }
    return ask_for_rest(t, t.resume_from);
}

// Opens the temporary file of a transfer into a file, once it is about to start: a queued
// transfer holds no descriptor.
base::Result<void> open_part(Transfer& t) {
    if (t.to_file.empty()) {
        return base::ok();
    }
    std::error_code ec;
    std::filesystem::create_directories(t.to_file.parent_path(), ec);
    if (t.resumable) {
        TRY(open_resumable_part(t));
    }
    // Made new: a name already taken (a link planted to redirect the body) is passed over.
    for (int tries = 0; !t.resumable && tries < 1000 && (t.fd < 0 && (tries == 0 || errno == EEXIST));
         ++tries) {
        t.part_file = part_name(t.to_file);
        t.fd = ::open(t.part_file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    }
    if (t.fd < 0) {
        std::string error = "cannot write " + t.to_file.string() + ": " + std::strerror(errno);
        t.part_file.clear();
        return base::Error(error);
    }
    return base::ok();
}

// A transfer ready to run: set up, and its temporary file open when it streams into one.
base::Result<void> start(Transfer& t, const std::string& url, const HttpOptions& options) {
    TRY(prepare(t, url, options));
    return open_part(t);
}

// Whether a streamed body is what its caller expects, when it said: the listed size and digest.
base::Result<void> check_expected(Transfer& t) {
    if (!t.expected) {
        return base::ok();
    }
    const std::string name = t.to_file.filename().string();
    if (t.received != t.expected->size) {
        t.mismatch = true;
        return base::Error(std::to_string(t.received) + " bytes, not its listed " +
                           std::to_string(t.expected->size) + ": " + name);
    }
    std::string want = t.expected->sha256;
    std::transform(want.begin(), want.end(), want.begin(), [](unsigned char c) { return std::tolower(c); });
    if (t.hash.hex_digest() != want) {
        t.mismatch = true;
        return base::Error("its SHA-256 is not the listed one: " + name);
    }
    return base::ok();
}

// Whether a streamed body is whole: as many bytes as its announced length, when it had one,
// and what its caller expects.
base::Result<void> check_whole(Transfer& t) {
    curl_off_t length = -1;
    curl_easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    const std::uint64_t body = t.received - t.body_base;
    if (length >= 0 && static_cast<std::uint64_t>(length) != body) {
        return base::Error("short body: " + std::to_string(body) + " of " + std::to_string(length) +
                           " bytes");
    }
    return check_expected(t);
}

// A part that became a whole file needs its record no more.
void forget_record(Transfer& t) {
    if (t.resumable) {
        std::error_code ec;
        std::filesystem::remove(t.record_file(), ec);
    }
}

// Puts a streamed body in place: checked against its announced length, its bytes flushed to
// disk, renamed. The folder's entry is left to the caller to flush (once for many files).
base::Result<void> place_file(Transfer& t) {
    TRY(check_whole(t));
    if (::fdatasync(t.fd) != 0 || ::close(t.fd) != 0) {
        t.fd = -1;
        return base::Error("cannot write " + t.to_file.string() + ": " + std::strerror(errno));
    }
    t.fd = -1;
    if (::rename(t.part_file.c_str(), t.to_file.c_str()) != 0) {
        return base::Error("cannot write " + t.to_file.string() + ": " + std::strerror(errno));
    }
    forget_record(t);
    t.part_file.clear();
    return base::ok();
}

// Hands a whole streamed body over under its temporary name: closed, not flushed, not renamed.
void stage(Transfer& t) {
    HttpResponse& r = t.response;
    r.error = check_whole(t).error();
    if (r.error.empty() && ::close(t.fd) != 0) {
        r.error = "cannot write " + t.to_file.string() + ": " + std::strerror(errno);
    }
    t.fd = -1;
    if (r.error.empty()) {
        forget_record(t);
        r.staged = std::exchange(t.part_file, {});
    }
    r.mismatch = t.mismatch;
    r.complete = r.error.empty();
    t.discard_part();
}

// Puts a streamed file in place (`finish` left it for later) and ends the response with it.
void place(Transfer& t) {
    HttpResponse& r = t.response;
    r.error = place_file(t).error();
    r.mismatch = t.mismatch;
    r.complete = r.error.empty();
    t.discard_part();
}

// Fills in the response once curl has ended the transfer with `code`. A successful answer
// streamed into a file still has to be put in place: true then, and `place` finishes it.
bool finish(Transfer& t, CURLcode code) {
    HttpResponse& r = t.response;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &r.status);
    r.resumed_from = t.body_base;
    if (code == CURLE_OK || (code == CURLE_WRITE_ERROR && t.cut_at_limit)) {
        r.complete = true;
        if (r.status < 200 || r.status > 299) {
            r.error = t.status_line.empty() ? "HTTP " + std::to_string(r.status) : t.status_line;
        } else if (!t.to_file.empty() && t.placement == HttpOptions::Placement::Staged) {
            stage(t);
            return false;
        } else if (!t.to_file.empty()) {
            return true;
        }
        r.kept = t.keepable() ? t.received : 0;
        t.end_part();  // an error page is no end of the part: it stays for the next attempt
        return false;
    }
    r.error = !t.write_error.empty() ? t.write_error
              : t.error_buffer[0]    ? std::string(t.error_buffer)
                                     : std::string(curl_easy_strerror(code));
    r.mismatch = t.mismatch;
    r.body.clear();
    r.kept = t.keepable() ? t.received : 0;
    t.end_part();
    return false;
}

// A staged file whose request was cancelled has no owner: it goes.
void drop_staged(const HttpResponse& r) {
    if (!r.staged.empty()) {
        std::error_code ec;
        std::filesystem::remove(r.staged, ec);
    }
}

HttpResponse failed(std::string error) {
    HttpResponse r;
    r.error = std::move(error);
    return r;
}

}  // namespace

// The transfers run on a network thread of the client, so that they move on between frames
// and a file's bytes, its flush and its rename never cost the main thread anything. The main
// thread hands new transfers and cancels over under the lock and collects the finished ones
// once per frame in poll(); only it ever completes a request.
struct HttpClient::Impl {
    CURLM* multi = nullptr;
    std::thread thread;

    std::mutex mutex;  // guards the four lists and `stop`
    std::vector<std::unique_ptr<Transfer>> to_add;
    std::vector<std::shared_ptr<HttpRequest>> to_cancel;
    std::vector<std::pair<std::shared_ptr<HttpRequest>, HttpResponse>> finished;
    bool stop = false;

    // Files to put in place: flushing one takes milliseconds, so a few threads do it side by
    // side and the network thread goes on meanwhile.
    std::vector<std::thread> placers;
    std::condition_variable placing;
    std::deque<std::unique_ptr<Transfer>> to_place;

    // Network thread only: the transfers under way, and those waiting for a place among them.
    std::unordered_map<CURL*, std::unique_ptr<Transfer>> transfers;
    std::deque<std::unique_ptr<Transfer>> queued;

    // Main thread only: requests handed over and not yet completed.
    std::vector<std::shared_ptr<HttpRequest>> pending;

    static void complete(HttpRequest& request, HttpResponse response) {
        request.m_response = std::move(response);
        request.m_done = true;
    }

    void remove(CURL* easy) {
        curl_multi_remove_handle(multi, easy);
        transfers.erase(easy);  // the Transfer's destructor drops its temporary file
    }

    void run() {
        for (;;) {
            std::vector<std::unique_ptr<Transfer>> adding;
            std::vector<std::shared_ptr<HttpRequest>> cancelling;
            {
                std::lock_guard lock(mutex);
                if (stop) {
                    break;
                }
                adding.swap(to_add);
                cancelling.swap(to_cancel);
            }
            for (auto& t : adding) {
                queued.push_back(std::move(t));
            }
            for (auto& r : cancelling) {
                std::erase_if(queued, [&](const auto& t) { return t->request == r; });
                for (auto it = transfers.begin(); it != transfers.end(); ++it) {
                    if (it->second->request == r) {
                        remove(it->first);
                        break;
                    }
                }
            }
            start_queued();
            int running = 0;
            curl_multi_perform(multi, &running);
            for (auto& [easy, t] : transfers) {
                curl_off_t length = -1;
                curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
                curl_off_t pretransfer = 0;  // stays 0 while the handle waits for a connection
                curl_easy_getinfo(easy, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
                t->request->m_received.store(t->received, std::memory_order_relaxed);
                const std::int64_t whole =
                    length >= 0 ? length + static_cast<std::int64_t>(t->body_base) : -1;
                t->request->m_expected.store(whole, std::memory_order_relaxed);
                t->request->m_on_wire.store(pretransfer > 0, std::memory_order_relaxed);
            }
            int left = 0;
            while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
                if (message->msg != CURLMSG_DONE) {
                    continue;
                }
                auto it = transfers.find(message->easy_handle);
                if (it == transfers.end()) {
                    continue;
                }
                Transfer& t = *it->second;
                if (t.restart && !t.fresh_start) {
                    start_over(message->easy_handle);
                    continue;
                }
                if (finish(t, message->data.result)) {
                    curl_multi_remove_handle(multi, message->easy_handle);
                    std::unique_ptr<Transfer> owned = std::move(it->second);
                    transfers.erase(it);
                    {
                        std::lock_guard lock(mutex);
                        to_place.push_back(std::move(owned));
                    }
                    placing.notify_one();
                    continue;
                }
                {
                    std::lock_guard lock(mutex);
                    finished.emplace_back(t.request, std::move(t.response));
                }
                remove(message->easy_handle);
            }
            start_queued();
            curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
        }
        while (!transfers.empty()) {
            remove(transfers.begin()->first);
        }
        queued.clear();
    }

    // A transfer whose answer did not continue its part: the part goes and a plain GET of the
    // same request follows, first in the queue.
    void start_over(CURL* easy) {
        const Transfer& t = *transfers.at(easy);
        auto again = std::make_unique<Transfer>();
        again->url = t.url;
        again->options = t.options;
        again->request = t.request;
        again->fresh_start = true;
        remove(easy);
        queued.push_front(std::move(again));
    }

    // Moves queued transfers under way while there is room; files being put in place count,
    // since each still holds its descriptor.
    void start_queued() {
        size_t placing_now = 0;
        {
            std::lock_guard lock(mutex);
            placing_now = to_place.size();
        }
        while (!queued.empty() && transfers.size() + placing_now < kMaxTransfersInFlight) {
            std::unique_ptr<Transfer> t = std::move(queued.front());
            queued.pop_front();
            base::Result<void> started = start(*t, t->url, t->options);
            if (started && curl_multi_add_handle(multi, t->easy) != CURLM_OK) {
                started = base::Error("cannot start the transfer");
            }
            if (!started) {
                std::lock_guard lock(mutex);
                finished.emplace_back(t->request, failed(started.error()));
                continue;
            }
            CURL* easy = t->easy;
            transfers.emplace(easy, std::move(t));
        }
    }

    void place_files() {
        for (;;) {
            std::unique_ptr<Transfer> t;
            {
                std::unique_lock lock(mutex);
                placing.wait(lock, [&] { return stop || !to_place.empty(); });
                if (stop) {
                    return;  // what is left is dropped with its temporary files
                }
                t = std::move(to_place.front());
                to_place.pop_front();
            }
            place(*t);
            {
                std::lock_guard lock(mutex);
                finished.emplace_back(t->request, std::move(t->response));
            }
            wake();  // its place among the transfers is free for a queued one
        }
    }

    void wake() { curl_multi_wakeup(multi); }
};

// Threads that put streamed files in place.
constexpr int kPlacers = 4;

HttpClient::HttpClient() : m_impl(std::make_unique<Impl>()) {
    global_init_once();
    m_impl->multi = curl_multi_init();
    if (m_impl->multi) {
        curl_multi_setopt(m_impl->multi, CURLMOPT_MAX_HOST_CONNECTIONS, kMaxConnectionsPerHost);
        m_impl->thread = std::thread([impl = m_impl.get()] { impl->run(); });
        for (int i = 0; i < kPlacers; ++i) {
            m_impl->placers.emplace_back([impl = m_impl.get()] { impl->place_files(); });
        }
    }
}

HttpClient::~HttpClient() {
    if (m_impl->thread.joinable()) {
        {
            std::lock_guard lock(m_impl->mutex);
            m_impl->stop = true;
        }
        m_impl->wake();
        m_impl->placing.notify_all();
        m_impl->thread.join();
        for (auto& p : m_impl->placers) {
            p.join();
        }
    }
    m_impl->to_add.clear();
    m_impl->to_place.clear();
    for (auto& [request, response] : m_impl->finished) {
        drop_staged(response);
    }
    for (auto& r : m_impl->pending) {
        if (!r->done()) {
            Impl::complete(*r, failed("cancelled"));
        }
    }
    if (m_impl->multi) {
        curl_multi_cleanup(m_impl->multi);
    }
}

std::shared_ptr<HttpRequest> HttpClient::get(const std::string& url, const HttpOptions& options) {
    auto request = std::make_shared<HttpRequest>();
    request->m_url = url;
    auto t = std::make_unique<Transfer>();
    t->url = url;
    t->options = options;
    base::Result<void> accepted = base::ok();
    if (!is_http_url(url)) {
        accepted = base::Error("not an HTTP address: " + url);
    } else if (!m_impl->thread.joinable()) {
        accepted = base::Error("cannot create the transfer set");
    }
    if (!accepted) {
        Impl::complete(*request, failed(accepted.error()));
        return request;
    }
    t->request = request;
    {
        std::lock_guard lock(m_impl->mutex);
        m_impl->to_add.push_back(std::move(t));
    }
    m_impl->pending.push_back(request);
    m_impl->wake();
    return request;
}

std::shared_ptr<HttpRequest> HttpClient::get(const std::string& url) {
    return get(url, HttpOptions{});
}

void HttpClient::cancel(const std::shared_ptr<HttpRequest>& request) {
    if (!request || request->done()) {
        return;
    }
    auto& pending = m_impl->pending;
    auto it = std::find(pending.begin(), pending.end(), request);
    if (it == pending.end()) {
        return;  // another client's
    }
    pending.erase(it);
    Impl::complete(*request, failed("cancelled"));
    {
        std::lock_guard lock(m_impl->mutex);
        m_impl->to_cancel.push_back(request);
    }
    m_impl->wake();
}

void HttpClient::poll() {
    std::vector<std::pair<std::shared_ptr<HttpRequest>, HttpResponse>> done;
    {
        std::lock_guard lock(m_impl->mutex);
        done.swap(m_impl->finished);
    }
    auto& pending = m_impl->pending;
    for (auto& [request, response] : done) {
        auto it = std::find(pending.begin(), pending.end(), request);
        if (it == pending.end() || request->done()) {
            drop_staged(response);  // cancelled meanwhile
            continue;
        }
        pending.erase(it);
        Impl::complete(*request, std::move(response));
    }
}

size_t HttpClient::in_flight() const {
    return m_impl->pending.size();
}

HttpResponse http_get_blocking(const std::string& url, const HttpOptions& options) {
    for (bool fresh : {false, true}) {
        Transfer t;
        t.fresh_start = fresh;
        if (auto started = start(t, url, options); !started) {
            return failed(started.error());
        }
        const CURLcode code = curl_easy_perform(t.easy);
        if (t.restart && !fresh) {
            continue;  // the answer did not continue the part: once more, plainly
        }
        if (finish(t, code)) {
            place(t);
        }
        return std::move(t.response);
    }
    return failed("the transfer could not be resumed");
}

}  // namespace engine
