/*
 * Maps a book id and a word id to one WAV file under the data folder, writes that file and tells
 * registered listeners about it. recording_path() is the single place where ids become a path, and
 * both has_recording() and keep_recording() go through it, so its check of the ids covers them
 * too.
 */
#include "app/study/recordings.h"

#include <vector>

#include "app/store/storage.h"
#include "engine/paths.h"

namespace study {
namespace {

std::vector<RecordingKept>& listeners() {
    static std::vector<RecordingKept> all;
    return all;
}

}  // namespace

std::optional<std::filesystem::path> recording_path(const std::string& bookId, const std::string& wordId) {
    // Ids come from the content server: one that is not a plain name must not reach a path.
    if (!store::is_safe_file_name(bookId) || !store::is_safe_file_name(wordId + ".wav")) {
        return std::nullopt;
    }
    // Book "3" and word "17" give recordings/3/17.wav. The path is only built here;
    // keep_recording() creates the folders.
    return engine::paths().data_dir / "recordings" / bookId / (wordId + ".wav");
}

bool has_recording(const std::string& bookId, const std::string& wordId) {
    auto path = recording_path(bookId, wordId);
    std::error_code ec;
    // With the error code, a file system failure reads as "no recording" instead of throwing.
    return path && std::filesystem::is_regular_file(*path, ec);
}

void on_recording_kept(RecordingKept listener) {
    listeners().push_back(std::move(listener));
}

void clear_recording_listeners() {
    listeners().clear();
}

base::Result<std::filesystem::path> keep_recording(const std::string& bookId, const std::string& wordId,
                                                   const engine::AudioClip& clip) {
    auto path = recording_path(bookId, wordId);
    if (!path) {
        return base::Error("no file name for the recording of word \"" + wordId + "\" of book \"" + bookId +
                           "\"");
    }
    try {
        std::filesystem::create_directories(path->parent_path());
        engine::save_wav(*path, clip);
    } catch (const std::exception& e) {
        return base::Error(std::string("cannot keep the recording: ") + e.what());
    }
    // Listeners run in the order they were added, once the file is in place. They must not add or
    // clear listeners from inside the call, as the loop walks the live list.
    for (const auto& listener : listeners()) {
        listener(bookId, wordId, *path);
    }
    return *path;
}

}  // namespace study
