/*
 * Names, stores and checks the state that lets a broken download go on later. The part's name is
 * derived from the target file, and the record's name from the part, so a later run finds both
 * without any index. The record is a small JSON object, and its validator and size are what a
 * server's answer is held against before bytes are appended. The set of claimed parts is the only
 * state shared in memory, guarded by one mutex and gone when the process ends.
 */
#include "engine/http_resume.h"

#include <charconv>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>

#include "engine/files.h"

namespace fs = std::filesystem;

namespace engine::detail {
namespace {

constexpr std::string_view kPartSuffix = ".partial";
// Must stay kPartSuffix plus the ".resume" that resume_record_path appends, or is_resume_name no
// longer knows the records.
constexpr std::string_view kRecordSuffix = ".partial.resume";
// A record is a few hundred bytes; anything much larger is not one of ours.
constexpr std::uintmax_t kLongestRecord = 16 * 1024;

// The whole text must be digits: "12x", "*", an empty text and a number beyond 64 bits all fail.
// `out` may be written even on failure, so use it only after true.
bool read_number(std::string_view text, std::uint64_t& out) {
    auto [at, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return !text.empty() && ec == std::errc() && at == text.data() + text.size();
}

std::mutex& parts_mutex() {
    static std::mutex m;
    return m;
}

std::set<fs::path>& parts_in_use() {
    static std::set<fs::path> parts;
    return parts;
}

}  // namespace

fs::path resume_part_path(const fs::path& to_file) {
    std::string name(kTempPrefix);
    name += to_file.filename().string();
    name += kPartSuffix;
    return to_file.parent_path() / name;
}

fs::path resume_record_path(const fs::path& part) {
    return fs::path(part.string() + ".resume");
}

bool is_resume_name(std::string_view file_name) {
    return is_temp_name(file_name) &&
           (file_name.ends_with(kPartSuffix) || file_name.ends_with(kRecordSuffix));
}

std::optional<ResumeRecord> read_resume_record(const fs::path& record) {
    std::error_code ec;
    // A failed file_size returns the largest uintmax_t, so it is refused here too.
    if (!fs::is_regular_file(record, ec) || fs::file_size(record, ec) > kLongestRecord || ec) {
        return std::nullopt;
    }
    std::ifstream in(record);
    auto j = nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
    // Malformed JSON parses to a discarded value, which is no object, so the test stops before any
    // lookup. A missing key is inserted as null by operator[] and fails its type test.
    if (!j.is_object() || !j["address"].is_string() || !j["size"].is_number_unsigned() ||
        !j["etag"].is_string() || !j["last_modified"].is_string()) {
        return std::nullopt;
    }
    return ResumeRecord{j["address"].get<std::string>(), j["size"].get<std::uint64_t>(),
                        j["etag"].get<std::string>(), j["last_modified"].get<std::string>()};
}

bool write_resume_record(const fs::path& record, const ResumeRecord& r) {
    nlohmann::json j{
        {"address", r.address}, {"size", r.size}, {"etag", r.etag}, {"last_modified", r.last_modified}};
    std::ofstream out(record, std::ios::trunc);
    out << j.dump();
    return bool(out);
}

bool is_strong_etag(std::string_view etag) {
    // The length test refuses a lone quote, which would be both front and back.
    return etag.size() >= 2 && etag.front() == '"' && etag.back() == '"';
}

std::string if_range_of(const ResumeRecord& r) {
    return is_strong_etag(r.etag) ? r.etag : r.last_modified;
}

bool content_range_continues(std::string_view header, std::uint64_t from, std::uint64_t size) {
    constexpr std::string_view kUnit = "bytes ";
    if (!header.starts_with(kUnit)) {
        return false;
    }
    header.remove_prefix(kUnit.size());
    const size_t dash = header.find('-'), slash = header.find('/');
    // A slash before the dash would make the length slash - dash - 1 below wrap around.
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) {
        return false;
    }
    std::uint64_t first = 0, last = 0, whole = 0;
    // With from 400 and size 1000 only "bytes 400-999/1000" passes. from < size refuses a part
    // that is already whole, and a size of 0, which a wrapped last + 1 could otherwise equal.
    return read_number(header.substr(0, dash), first) &&
           read_number(header.substr(dash + 1, slash - dash - 1), last) &&
           read_number(header.substr(slash + 1), whole) && first == from && whole == size &&
           last + 1 == size && from < size;
}

std::optional<std::uint64_t> content_range_whole(std::string_view header) {
    const size_t slash = header.find('/');
    std::uint64_t whole = 0;
    if (!header.starts_with("bytes ") || slash == std::string_view::npos ||
        !read_number(header.substr(slash + 1), whole)) {
        return std::nullopt;
    }
    return whole;
}

bool claim_part(const fs::path& part) {
    std::lock_guard lock(parts_mutex());
    // Paths are compared as spelled, so claim and release must be given the same form.
    return parts_in_use().insert(part).second;
}

void release_part(const fs::path& part) {
    std::lock_guard lock(parts_mutex());
    parts_in_use().erase(part);
}

}  // namespace engine::detail
