#pragma once
// What a resumable download keeps between attempts (engine/http.h, HttpOptions::resumable_as):
// its partial file under a fixed temporary name beside the file, and a small record beside the
// part saying what the part is a beginning of, so that a later attempt, in this run or the next,
// asks only for the rest, and only of the same file. Internal to the HTTP client; any thread.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace engine::detail {

struct ResumeRecord {
    std::string address;  // as the caller names the file, without per-request suffixes
    // The whole file's length, as its first answer announced it; 0 when that answer told none
    // (a chunked body): the first 206 that continues the part tells it, in its Content-Range.
    std::uint64_t size = 0;
    std::string etag;           // the strong ETag of that answer, or ""
    std::string last_modified;  // its Last-Modified, or ""
};

// "#NAME.partial" beside `to_file`: a temporary name that the start-up sweep spares while its
// record lies beside it.
std::filesystem::path resume_part_path(const std::filesystem::path& to_file);
// The record beside a part: the part's name with ".resume" after it.
std::filesystem::path resume_record_path(const std::filesystem::path& part);
// True for a part or a record name (which the sweep keeps when its other half is there).
bool is_resume_name(std::string_view file_name);

// Nothing when the record is missing or does not read as one.
std::optional<ResumeRecord> read_resume_record(const std::filesystem::path& record);
// Written plainly, without a flush: a record lost or cut by a crash reads as none, and the
// download then starts over.
bool write_resume_record(const std::filesystem::path& record, const ResumeRecord& r);

// A strong ETag: quoted, not "W/"-prefixed.
bool is_strong_etag(std::string_view etag);
// The validator If-Range carries for the record: its strong ETag, else its Last-Modified; empty
// when it has neither (such a part is never resumed).
std::string if_range_of(const ResumeRecord& r);
// Whether a Content-Range header ("bytes A-B/T") gives exactly the rest of a file of `size`
// bytes from `from` on.
bool content_range_continues(std::string_view header, std::uint64_t from, std::uint64_t size);
// The whole size a Content-Range header ("bytes A-B/T") gives; nothing when it gives none.
std::optional<std::uint64_t> content_range_whole(std::string_view header);

// One transfer at a time per part: a second download of the same file while one runs uses a
// name of its own and does not resume. True when `part` was free and is now this caller's.
bool claim_part(const std::filesystem::path& part);
void release_part(const std::filesystem::path& part);

}  // namespace engine::detail
