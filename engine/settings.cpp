#include "engine/settings.h"

#include <nlohmann/json.hpp>

#include "engine/files.h"
#include "engine/log.h"

namespace engine {
using nlohmann::json;

Settings::Settings(std::filesystem::path file) : m_file(std::move(file)) {
    auto bytes = read_file(m_file);
    if (!bytes) {
        return;
    }
    std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    if (auto values = parse(text)) {
        m_values = std::move(*values);
    } else {
        log::write("Settings file is damaged, starting with no settings: " + m_file.string());
    }
}

std::optional<Settings::Values> Settings::parse(std::string_view text) {
    json doc = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!doc.is_object()) {
        return std::nullopt;
    }
    Values values;
    if (auto it = doc.find("texts"); it != doc.end()) {
        if (!it->is_object()) {
            return std::nullopt;
        }
        for (const auto& [key, value] : it->items()) {
            if (!value.is_string()) {
                return std::nullopt;
            }
            values.texts.emplace(key, value.get<std::string>());
        }
    }
    if (auto it = doc.find("integers"); it != doc.end()) {
        if (!it->is_object()) {
            return std::nullopt;
        }
        for (const auto& [key, value] : it->items()) {
            if (!value.is_number_integer()) {
                return std::nullopt;
            }
            auto n = value.get<long long>();
            if (n < INT32_MIN || n > INT32_MAX) {
                return std::nullopt;
            }
            values.integers.emplace(key, static_cast<int>(n));
        }
    }
    return values;
}

std::string Settings::serialize(const Values& values) {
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

bool Settings::has_key(std::string_view key) const {
    return m_values.texts.contains(key) || m_values.integers.contains(key);
}

void Settings::set_string(std::string_view key, std::string value) {
    m_values.texts.insert_or_assign(std::string(key), std::move(value));
    save();
}

void Settings::set_int(std::string_view key, int value) {
    m_values.integers.insert_or_assign(std::string(key), value);
    save();
}

void Settings::save() const {
    if (m_file.empty()) {
        return;
    }
    try {
        write_file_atomic(m_file, serialize(m_values));
    } catch (const std::exception& e) {
        log::write(std::string("Settings not saved: ") + e.what());
    }
}

namespace {
Settings& global() {
    static Settings s;
    return s;
}
}  // namespace

Settings& settings() {
    return global();
}
void install_settings(Settings s) {
    global() = std::move(s);
}

}  // namespace engine
