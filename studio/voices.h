#pragma once
// The voices a publish gives a word: its kept takes whose speakers agreed, the main voice first,
// each as the manifest's {"speaker", "sound" (relative to the media folder), "licence"}.
// A take without consent is never among them. The caller holds the store.
#include <SQLiteCpp/SQLiteCpp.h>

#include <cstdint>
#include <nlohmann/json.hpp>

namespace studio {

nlohmann::json published_voices(SQLite::Database& db, std::int64_t word);

}  // namespace studio
