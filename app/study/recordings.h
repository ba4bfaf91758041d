#pragma once
// The child's own recordings of words: kept on this machine only, in the data folder, the
// newest one per word, never sent anywhere. Progress counts practice from them: it can ask
// where a word's recording lives and hear of each one kept. Main thread only.
//
//   <data folder>/recordings/<book id>/<word id>.wav   (16-bit PCM, mono)
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/result.h"
#include "engine/audio.h"

namespace study {

// The file of a word's recording, kept or not; nothing when an id cannot name a file.
std::optional<std::filesystem::path> recording_path(const std::string& bookId, const std::string& wordId);
// Whether a recording of the word is kept.
bool has_recording(const std::string& bookId, const std::string& wordId);

// Called after each recording is kept, with its word and file.
using RecordingKept = std::function<void(const std::string& bookId, const std::string& wordId,
                                         const std::filesystem::path& file)>;
void on_recording_kept(RecordingKept listener);
// Forgets every listener (a fresh start of the app state).
void clear_recording_listeners();

// Keeps `clip` as the word's recording, replacing the one before atomically, and tells the
// listeners. Fails, keeping nothing, when an id cannot name a file or the file cannot be
// written.
base::Result<std::filesystem::path> keep_recording(const std::string& bookId, const std::string& wordId,
                                                   const engine::AudioClip& clip);

}  // namespace study
