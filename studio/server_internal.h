#pragma once
// What the studio server's parts share: a request as its handlers see it, and replies.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "studio/pictures.h"
#include "studio/store.h"
#include "tools/content/http_core.h"

namespace studio::detail {

// The studio's data shared by every connection's thread: the store behind its lock.
struct Shared {
    std::filesystem::path data_dir;
    std::mutex mutex;
    Store store;
    pictures::Rater rater;  // after the store: it adds the ratings' table
    explicit Shared(const std::filesystem::path& dir) : data_dir(dir), store(dir), rater(dir) {}
};

// A request of a person with a session.
struct Call {
    const http_core::Request& request;
    std::string path;  // decoded, without the query
    Person person;
};

http_core::Reply json_reply(int status, const nlohmann::json& body);
http_core::Reply error_reply(int status, const std::string& message);

// Whether `path` is `pattern` with "{id}" standing for a number of 1 to 18 digits, put in `id`.
bool path_matches(const std::string& pattern, const std::string& path, std::int64_t& id);

// The answer of a request about takes (recordings of words); nullopt when the path is none.
std::optional<http_core::Reply> takes_answer(Shared& shared, const Call& call);

// The answer of a "/studio/api/..." request; nullopt when no route has the path.
std::optional<http_core::Reply> api_answer(Shared& shared, const Call& call);

}  // namespace studio::detail
