#pragma once
// Who is learning on this machine and what each child did: up to eight children per data
// folder, and per child the times each word was heard (a tap on a word card or a camera
// hotspot) and practised (a kept recording), first and last time, and the last visit of each
// unit. Everything stays in the content database's own tables (app/store/migrations.h); nothing
// here talks to the network.
//
// With no child stored, the first count creates the default child silently, so a family that
// never opens the picker sees no change. The chosen child is a stored setting.
//
// A child's recordings are the child's too: they lie in the child's own folder
// (recordings_folder) and go with the child.
//
// Main thread only. `ProgressBook` raises SQLite's exceptions like DataService; the counting
// hooks the screens call catch and log them, since a failed count must never stop a sound.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/records.h"
#include "base/result.h"

class DataService;
namespace SQLite {
class Database;
}

namespace progress {

inline constexpr int kMaxChildren = 8;
// The longest name, in bytes of UTF-8: a name is shown on one line of a picker tile.
inline constexpr std::size_t kMaxNameBytes = 40;
// The stored setting that names the chosen child by its childIndex.
inline constexpr const char* CURRENT_CHILD_KEY = "CURRENT_CHILD";
// Log prefix of a count that failed.
inline constexpr const char* kCountFailed = "Exception on progress : ";
// The screens of this room.
inline constexpr const char* SCENE_PICKER = "ChildPickerScene";
inline constexpr const char* SCENE_ADULT = "AdultViewScene";

struct Child {
    int childIndex = 0;
    std::string name;
    std::string picture;  // one of pictures()
    bool operator==(const Child&) const = default;
};

struct WordProgress {
    std::string booksId;
    std::string wordsId;
    int heard = 0;
    std::optional<int> practised;  // nothing until a recording of the word was kept
    std::string first_time;        // UTC, "2026-12-25T02:30:00Z"
    std::string last_time;
};

// The pictures a child can be chosen by: animals of the sample pictures, shipped in the
// package's "pictures/children/" folder, each named by its file name ("dog.png").
const std::vector<std::string>& pictures();
// The package path of a picture ("pictures/children/dog.png").
std::string picture_path(const std::string& picture);

// A name as it is stored: surrounding spaces dropped; fails for an empty name, one longer than
// kMaxNameBytes, or one holding control characters.
base::Result<std::string> clean_name(std::string_view typed);

// The progress tables over one access object's connection; valid while that object lives.
class ProgressBook {
public:
    explicit ProgressBook(DataService& db);

    // In the order they were added.
    std::vector<Child> children();
    std::optional<Child> child(int childIndex);
    // Fails when there are kMaxChildren already, for a name clean_name refuses, or for a
    // picture not among pictures() or one another child has: a child who cannot read finds
    // itself by its picture.
    base::Result<Child> add_child(std::string_view name, const std::string& picture);
    // The child, its counts, its visits and its recordings, in one step: the rows go in one
    // transaction that commits only once the recordings folder is gone, so a child whose
    // recordings could not be deleted stays (the error is raised). Other children keep theirs.
    void remove_child(int childIndex);

    void heard(int childIndex, const std::string& bookId, const std::string& wordId);
    void practised(int childIndex, const std::string& bookId, const std::string& wordId);
    void visited(int childIndex, const std::string& bookId, const std::string& unitId);

    std::optional<WordProgress> word(int childIndex, const std::string& bookId, const std::string& wordId);
    // The words the child has a count of, by book and then by the order they were first met.
    std::vector<WordProgress> words(int childIndex);
    std::optional<std::string> last_visit(int childIndex, const std::string& bookId,
                                          const std::string& unitId);

    // The child the app counts for: the chosen one while it exists, else the first one; with
    // no child at all, the default child is added first ("Child 1", the first picture).
    Child current();

private:
    void count(int childIndex, const std::string& bookId, const std::string& wordId, const char* column);
    SQLite::Database& m_db;
};

// Stores the choice for the next start too.
void choose_child(int childIndex);

// The folder of a child's recordings: <data folder>/recordings/<childIndex>, which holds
// <book id>/<word file>.
std::filesystem::path recordings_folder(int childIndex);
// The word file of a word id: the id and ".wav", a leading "#" or "%" written "%23" or "%25"
// ("#owl" gives "%23owl.wav"): a name starting with "#" is a temporary the start-up sweep
// removes, and the escape of "%" keeps two ids from sharing one file.
std::string recording_file_name(const std::string& wordId);
// The childIndex of ProgressBook::current(); nothing when the database cannot be read (the
// log says why, after kCountFailed).
std::optional<int> current_child();
// Recordings kept before they were kept per child (recordings/<book id>/<word>.wav) are
// moved into the first child's folder, once a run (later calls do nothing); a recording the
// child already has of that word is kept and the old one left where it lies. Returns how many
// moved.
size_t adopt_unowned_recordings(ProgressBook& book);

// True once per run, at the first call, when more than one child exists: the library then
// shows the picker before anything else. Later calls are false.
bool take_start_pick(ProgressBook& book);
// Back to the state of a fresh start: the start pick not yet taken, the old recordings not yet
// looked for, the real wall clock.
void reset_run_state();

// The hooks of the screens: count for the current child; an absent or empty id counts nothing.
// Never raise: a failure is logged after kCountFailed.
void count_heard(const Text& bookId, const Text& wordId);
void count_practised(const Text& bookId, const Text& wordId);
void count_visit(const Text& bookId, const Text& unitId);

// The wall clock the times come from, as UTC text; a test sets its own and puts it back with
// an empty function.
using WallClock = std::function<std::chrono::system_clock::time_point()>;
void set_wall_clock(WallClock clock);
std::string now();

}  // namespace progress
