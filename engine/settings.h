#pragma once
// Stored key-value settings of the app: text and integer values under text keys, kept in one
// JSON file in the data folder. A missing text reads as "", a missing integer as 0. Every
// change is saved at once by an atomic replace, so a crash leaves the old file or the new one.
// Not thread-safe: one thread at a time. That is the main thread, except while the start-up
// install runs on a job (app/core/LoaderManager.cpp), which writes a setting while the main
// thread holds the library back and touches no setting.
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace engine {

class Settings {
public:
    struct Values {
        std::map<std::string, std::string, std::less<>> texts;
        std::map<std::string, int, std::less<>> integers;
    };

    // What a settings text holds: every entry that reads well, and how many did not.
    struct Parsed {
        Values values;
        size_t dropped = 0;
    };

    Settings() = default;  // kept in memory only, never saved
    // Loads `file` if it exists. A damaged file keeps every entry that reads well; it is
    // logged and copied once to "settings.json.damaged" (beside it) before it can be
    // overwritten, so nothing the user had is lost without a trace. A file that cannot be
    // read at all (larger than 1 MB, not a regular file) is moved there instead. The file is
    // written readable by its owner only.
    explicit Settings(std::filesystem::path file);

    std::string get_string(std::string_view key) const;
    int get_int(std::string_view key) const;
    bool has_key(std::string_view key) const;
    // A failed save is logged; the value stays set for this run. A text that would make the
    // file larger than a start reads (1 MB) is refused, logged and not set: false.
    bool set_string(std::string_view key, std::string value);
    void set_int(std::string_view key, int value);

    // Reads the file format entry by entry; nothing when the text is not a JSON object at all.
    static std::optional<Parsed> parse(std::string_view text);
    static std::string serialize(const Values& values);

private:
    void save() const;
    void keep_unreadable_aside();

    std::filesystem::path m_file;
    Values m_values;
};

// The process-wide store that the app's screens share (the app installs it at start).
Settings& settings();
void install_settings(Settings s);

}  // namespace engine
