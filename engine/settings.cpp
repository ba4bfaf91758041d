/*
 * Keeps text and integer settings in two maps and mirrors them to a JSON file. The file is read
 * only in the constructor; after that the getters answer from memory, and the setters change a map
 * first and then have save() write the whole file again. parse() and serialize() are the two
 * directions of one format, so a change to either needs the other. The shared store begins without
 * a file and gets its path and values through install_settings().
 */
#include "engine/settings.h"

#include <nlohmann/json.hpp>

#include "engine/files.h"
#include "engine/log.h"

namespace engine {
using nlohmann::json;

namespace {

// Far above anything the app stores; a larger file is not ours.
constexpr std::uintmax_t kMaxSettingsBytes = 1 << 20;
// The owner's only: the book server's address may hold a user name and password.
constexpr unsigned kFileMode = 0600;

}  // namespace

Settings::Settings(std::filesystem::path file) : m_file(std::move(file)) {
    std::error_code ec;
    // Looks at a link itself, not its target, so a dangling link is not taken for a missing file.
    if (!std::filesystem::exists(std::filesystem::symlink_status(m_file, ec))) {
        return;
    }
    auto bytes = read_file(m_file, kMaxSettingsBytes);
    if (!bytes) {
        keep_unreadable_aside();
        return;
    }
    std::optional<Parsed> parsed =
        parse(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    if (parsed) {
        m_values = std::move(parsed->values);
    }
    // A damaged file goes on from here with its good entries already loaded: {"texts": {"a": "x",
    // "b": 5}} keeps a and gives dropped = 1.
    if (parsed && parsed->dropped == 0) {
        return;
    }
    log::warn("Settings file is damaged, " +
              (parsed ? "dropped " + std::to_string(parsed->dropped) + " entries that do not read well"
                      : std::string("starting with no settings")) +
              ": " + m_file.string());
    std::filesystem::path kept = m_file;
    // Appends to the file name, where /= would name a child: settings.json becomes
    // settings.json.damaged.
    kept += ".damaged";
    try {
        write_file_atomic(kept, *bytes, kFileMode);
    } catch (const std::exception& e) {
        log::warn(std::string("Damaged settings file not kept: ") + e.what());
    }
}

void Settings::keep_unreadable_aside() {
    // Too large to be ours, or no regular file: it is moved aside whole, unread, so the next
    // save cannot overwrite it.
    std::filesystem::path kept = m_file;
    kept += ".damaged";
    std::error_code ec;
    std::filesystem::rename(m_file, kept, ec);
    log::warn("Settings file is damaged, starting with no settings: " + m_file.string() +
              (ec ? " (not kept: " + ec.message() + ")" : " (kept as " + kept.filename().string() + ")"));
}

std::optional<Settings::Parsed> Settings::parse(std::string_view text) {
    // Without exceptions, broken JSON gives a discarded value, which is no object and so ends in
    // nullopt.
    json doc = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!doc.is_object()) {
        return std::nullopt;
    }
    Parsed parsed;
    // Passes a section's entries to `keep` and counts those it refuses. A missing section is no
    // damage; one that is not an object counts as a single drop, however much it holds.
    auto section = [&](const char* name, auto keep) {
        auto it = doc.find(name);
        if (it == doc.end()) {
            return;
        }
        if (!it->is_object()) {
            ++parsed.dropped;
            return;
        }
        for (const auto& [key, value] : it->items()) {
            if (!keep(key, value)) {
                ++parsed.dropped;
            }
        }
    };
    section("texts", [&](const std::string& key, const json& value) {
        if (!value.is_string()) {
            return false;
        }
        parsed.values.texts.emplace(key, value.get<std::string>());
        return true;
    });
    section("integers", [&](const std::string& key, const json& value) {
        if (!value.is_number_integer()) {
            return false;
        }
        // Must come before the signed read: 18446744073709551615 would turn into -1 there and pass
        // the range check below.
        if (value.is_number_unsigned() && value.get<unsigned long long>() > INT32_MAX) {
            return false;
        }
        auto n = value.get<long long>();
        if (n < INT32_MIN || n > INT32_MAX) {
            return false;
        }
        parsed.values.integers.emplace(key, static_cast<int>(n));
        return true;
    });
    return parsed;
}

std::string Settings::serialize(const Values& values) {
    // Both sections are written even when empty.
    json doc = {{"texts", json::object()}, {"integers", json::object()}};
    for (const auto& [k, v] : values.texts) {
        doc["texts"][k] = v;
    }
    for (const auto& [k, v] : values.integers) {
        doc["integers"][k] = v;
    }
    return doc.dump(2) + "\n";
}

std::string Settings::get_string(std::string_view key) const {
    auto it = m_values.texts.find(key);
    return it == m_values.texts.end() ? std::string() : it->second;
}

int Settings::get_int(std::string_view key) const {
    auto it = m_values.integers.find(key);
    return it == m_values.integers.end() ? 0 : it->second;
}

// Tells a stored "" or 0 from a missing key, which the getters cannot.
bool Settings::has_key(std::string_view key) const {
    return m_values.texts.contains(key) || m_values.integers.contains(key);
}

bool Settings::set_string(std::string_view key, std::string value) {
    auto it = m_values.texts.find(key);
    std::optional<std::string> before;
    if (it != m_values.texts.end()) {
        before = it->second;
    }
    m_values.texts.insert_or_assign(std::string(key), std::move(value));
    // Measures the serialized text, so escapes, indentation and the integers count too; exactly
    // 1048576 bytes still passes.
    if (serialize(m_values).size() > kMaxSettingsBytes) {
        // Stored, it would make the next start refuse the whole file: it is not stored at all.
        log::error("Setting not stored, the settings would pass " + std::to_string(kMaxSettingsBytes) +
                   " bytes: " + std::string(key));
        if (before) {
            m_values.texts.insert_or_assign(std::string(key), std::move(*before));
        } else {
            // Erases through an iterator because std::map::erase takes no string_view key before
            // C++23.
            m_values.texts.erase(m_values.texts.find(key));
        }
        return false;
    }
    save();
    return true;
}

void Settings::set_int(std::string_view key, int value) {
    m_values.integers.insert_or_assign(std::string(key), value);
    save();
}

void Settings::save() const {
    // A default-constructed store has no path and lives in memory only.
    if (m_file.empty()) {
        return;
    }
    try {
        write_file_atomic(m_file, serialize(m_values), kFileMode);
    } catch (const std::exception& e) {
        log::error(std::string("Settings not saved: ") + e.what());
    }
}

namespace {
Settings& global() {
    // Built on first use, so it does not depend on the order in which static objects are
    // initialized.
    static Settings s;
    return s;
}
}  // namespace

Settings& settings() {
    return global();
}
void install_settings(Settings s) {
    // Assigns into the same object, so references obtained earlier from settings() stay valid and
    // see the new values.
    global() = std::move(s);
}

}  // namespace engine
