/*
 * Maps a book id and a word id to one WAV file per child, and writes that file. Both forms of
 * recording_path check the ids before building a path, and has_recording and keep_recording go
 * through the form that looks up the current child. keep_recording tells the registered listeners
 * once the file is in place.
 */
#include "app/study/recordings.h"

#include <vector>

#include "app/progress/progress.h"
#include "app/store/storage.h"

namespace study {
namespace {

std::vector<RecordingKept>& listeners() {
    static std::vector<RecordingKept> all;
    return all;
}

}  // namespace

std::string recording_file_name(const std::string& wordId) {
    return progress::recording_file_name(wordId);
}

namespace {

bool ids_name_files(const std::string& bookId, const std::string& wordId) {
    // Ids come from the content server: one that is not a plain name must not reach a path.
    return store::is_safe_file_name(bookId) && store::is_safe_file_name(recording_file_name(wordId));
}

}  // namespace

std::optional<std::filesystem::path> recording_path(int childIndex, const std::string& bookId,
                                                    const std::string& wordId) {
    if (!ids_name_files(bookId, wordId)) {
        return std::nullopt;
    }
    return progress::recordings_folder(childIndex) / bookId / recording_file_name(wordId);
}

std::optional<std::filesystem::path> recording_path(const std::string& bookId, const std::string& wordId) {
    if (!ids_name_files(bookId, wordId)) {
        return std::nullopt;
    }
    auto child = progress::current_child();
    if (!child) {
        return std::nullopt;
    }
    return recording_path(*child, bookId, wordId);
}

bool has_recording(const std::string& bookId, const std::string& wordId) {
    auto path = recording_path(bookId, wordId);
    // With an error code, trouble in the file system reads as no recording instead of raising an
    // exception.
    std::error_code ec;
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
    // An exception from making the folder or writing the file becomes the returned error, and the
    // listeners are then not called.
    try {
        std::filesystem::create_directories(path->parent_path());
        engine::save_wav(*path, clip);
    } catch (const std::exception& e) {
        return base::Error(std::string("cannot keep the recording: ") + e.what());
    }
    // Called in the order they registered, before this returns. A listener must not add or clear
    // listeners here, as that would change the vector under the loop.
    for (const auto& listener : listeners()) {
        listener(bookId, wordId, *path);
    }
    return *path;
}

}  // namespace study
