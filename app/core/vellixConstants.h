#pragma once
// The process-wide shared state and fixed names of the app, and the message texts that more
// than one screen shows. Screens meet only through these holders and the stored settings:
// each field is read and assigned directly, there are no operations.
//
// Main thread (every screen hook, callback and task runs there), so no locks, with one
// exception: the start-up install job (store::prepare_database) reads DATABASE_AR and
// FOLDER_BOOK_PREFIX and reads and clears isAppStart while the loader holds the main thread
// off the store (LoaderManager.h). A job that needs another field is handed a copy. Nothing
// here is saved; what must survive a restart goes to the stored settings under the keys below.
// The fields start with their initial values when the process starts; only the content
// server's addresses are set once more, by configure(), before the first screen opens.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/records.h"
#include "engine/element.h"

// Kind of a downloaded file; it picks where and how the file is saved.
enum class ARFileType : std::int32_t {
    image = 0,  // picture: cover, cover info picture, word picture, saved in its folder
    audio = 1,  // word sound, saved in its folder
    dat = 2,    // data file of an AR target database, saved with ".dat" appended
    xml = 3,    // description file of an AR target database, saved with ".xml" appended
};

// An interface colour, four 8-bit channels: the engine's own, so screens tint with it directly.
using Color32 = engine::Color;

struct vellixConstants {
    // Points the content API at `server_url` (scheme and host, optionally a port; a trailing
    // "/" is dropped). The program calls it at start, before anything reads the addresses
    // (until then they name the build's server), and again when the user saves another book
    // server; a flow in progress keeps the addresses it already read.
    static void configure(std::string_view server_url);

private:
    static std::string s_api_get_all_book;
    static std::string s_api_get_book_details;

public:
    // Fixed names. The two API addresses are read-only views of what configure() set.
    static const std::string& API_GET_ALL_BOOK;      // catalogue request
    static const std::string& API_GET_BOOK_DETAILS;  // detail request prefix; the book id follows
    static const std::string LANGUAGE_SITE_URL;
    static constexpr Color32 UI_COLOR{167, 31, 35, 255};
    static constexpr Color32 UI_COLOR_LIGHT{235, 114, 106, 255};
    static constexpr Color32 UI_COLOR_DARK{193, 89, 97, 255};
    static constexpr Color32 UI_COLOR_CONTRAST{241, 231, 64, 255};
    static const std::string DATABASE_AR;

    // Shared state. Selections are replaced as whole records, never edited in place (except
    // the downloaded flag of SELECTED_BOOK when a download batch ends); after one holder takes
    // another's record, both name the same record until one of them is replaced.
    static std::shared_ptr<books> SELECTED_BOOK;
    static std::shared_ptr<units> SELECTED_UNITS;  // an absent id means no unit is selected
    static std::shared_ptr<units> PREVIOUS_SELECTED_UNITS;
    static std::shared_ptr<words> SELECTED_WORD;

    static const std::string FOLDER_BOOK_PREFIX;
    // Stored-settings keys.
    static const std::string SELECTED_BOOKID_KEY;
    static const std::string SELECTED_UNITID_KEY;
    static const std::string BOOK_COUNT;
    static const std::string IS_USER_FIRST_TIME_ON_CAMERA;

    static std::int32_t TOTAL_UNITS;
    static std::int32_t CURRENT_UNIT_INDEX;  // -1 until a unit is chosen
    // Ids queued by the detail merge for download, in insertion order, duplicates allowed.
    static std::vector<std::string> WORD_UPDATE_IDS;
    static std::vector<std::string> UNIT_UPDATE_IDS;

    // Screen names.
    static const std::string SCENE_AUDIOWORD;
    static const std::string SCENE_ABOUT;
    static const std::string SCENE_CAMERA;
    static const std::string SCENE_AUDIOGUIDE;

    static bool isFromCameraScene;
    static std::int32_t SELECTED_BOOK_DOWNLOADCOUNT;
    static std::int32_t SELECTED_BOOK_DOWNLOADCOMPLETE_COUNT;
    static bool SELECTED_BOOK_IS_DOWNLOAD;
    static bool isAppStart;  // cleared by the first database access object of the process
    static bool isCurrentlyUpdatingData;
};

// The user-facing texts. The three option-button labels double as the button's state, so
// they must stay distinct from each other and from any download size text.
struct vellixMessages {
    static const std::string MESSAGE_NO_NETWORK;
    static const std::string MESSAGE_SELECT_BOOK;
    static const std::string DOWNLOAD_TEXT;
    static const std::string SELECTBOOK_TEXT;
    static const std::string EnterCAMERA_TEXT;
    static const std::string MESSAGE_NO_DATA;
};
