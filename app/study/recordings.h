#pragma once
// Each child's own recordings of words: kept on this machine only, in the data folder, the
// newest one per child and word, never sent anywhere, and only ever played for the child who
// made them. Progress counts practice from them: it can ask where a word's recording lives and
// hear of each one kept. Main thread only.
//
//   <data folder>/recordings/<childIndex>/<book id>/<word file>   (16-bit PCM, mono)
//
// The word file is the word id and ".wav", except that an id starting with "#" or "%" has that
// letter written "%23" or "%25": a name starting with "#" is a temporary the start-up sweep
// removes (engine::kTempPrefix), and the escape of "%" keeps two ids from sharing one file.
// The calls without a child are for the current child (progress::current_child); they find no
// file when the database cannot be read.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/result.h"
#include "engine/audio.h"

namespace study {

// The word file of a word id ("owl" gives "owl.wav", "#owl" gives "%23owl.wav").
std::string recording_file_name(const std::string& wordId);

// The file of a child's recording of a word, kept or not; nothing when an id cannot name a file.
std::optional<std::filesystem::path> recording_path(int childIndex, const std::string& bookId,
                                                    const std::string& wordId);
std::optional<std::filesystem::path> recording_path(const std::string& bookId, const std::string& wordId);
// Whether the current child has a recording of the word kept.
bool has_recording(const std::string& bookId, const std::string& wordId);

// Called after each recording is kept, with its word and file.
using RecordingKept = std::function<void(const std::string& bookId, const std::string& wordId,
                                         const std::filesystem::path& file)>;
void on_recording_kept(RecordingKept listener);
// Forgets every listener (a fresh start of the app state).
void clear_recording_listeners();

// Keeps `clip` as the current child's recording of the word, replacing the one before atomically, and tells
// the listeners. Fails, keeping nothing, when an id cannot name a file or the file cannot be written.
base::Result<std::filesystem::path> keep_recording(const std::string& bookId, const std::string& wordId,
                                                   const engine::AudioClip& clip);

}  // namespace study
