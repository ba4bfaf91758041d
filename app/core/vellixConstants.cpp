/*
 * Defines the storage and start values behind the app's shared state, fixed names and messages.
 * The two API addresses live in private strings that configure() rewrites, while the rest of the
 * program reads them through const references bound to those strings. The other mutable fields are
 * plain statics that screens assign directly. Many of these are strings and shared pointers built
 * at run time before main(), so a static initialiser in another source file must not count on them
 * being ready.
 */
#include "app/core/vellixConstants.h"

#include "build_info.h"

// One translation unit, so the fields initialise in declaration order before main().

namespace {
constexpr std::string_view api_path = "/KavuniMediaPlayer/api.php";
}

// Joined as it stands, without the trimming that configure() does, so the build's URL has to come
// without a trailing slash to give the same form.
std::string vellixConstants::s_api_get_all_book = std::string(KAVUNI_SERVER_URL) + std::string(api_path);
// Built from the string above, so it must stay below it: the initialisers run from top to bottom.
std::string vellixConstants::s_api_get_book_details = s_api_get_all_book + "?book=";

void vellixConstants::configure(std::string_view server_url) {
    while (server_url.ends_with('/')) {
        server_url.remove_suffix(1);
    }
    s_api_get_all_book = std::string(server_url) + std::string(api_path);
    // Must follow the assignment above, or the detail address would still name the previous
    // server.
    s_api_get_book_details = s_api_get_all_book + "?book=";
}

// These are references, not copies, so a new address set by configure() shows through them at
// once. Code that has to keep one address through a longer flow needs its own copy of the string.
const std::string& vellixConstants::API_GET_ALL_BOOK = s_api_get_all_book;
const std::string& vellixConstants::API_GET_BOOK_DETAILS = s_api_get_book_details;
const std::string vellixConstants::LANGUAGE_SITE_URL = KAVUNI_LANGUAGE_SITE_URL;
const std::string vellixConstants::DATABASE_AR = "vellixDatabase.db";

// The selections start as blank records rather than null pointers, so they can be dereferenced
// before the user has chosen anything. Each has its own record: the current and the previous unit
// do not share one at the start.
std::shared_ptr<books> vellixConstants::SELECTED_BOOK = std::make_shared<books>();
std::shared_ptr<units> vellixConstants::SELECTED_UNITS = std::make_shared<units>();
std::shared_ptr<units> vellixConstants::PREVIOUS_SELECTED_UNITS = std::make_shared<units>();
std::shared_ptr<words> vellixConstants::SELECTED_WORD = std::make_shared<words>();

const std::string vellixConstants::FOLDER_BOOK_PREFIX = "Vellix_";
const std::string vellixConstants::SELECTED_BOOKID_KEY = "AR-SelectedBookIdKey";
const std::string vellixConstants::SELECTED_UNITID_KEY = "AR-SelectedUnitIdKey";
const std::string vellixConstants::BOOK_COUNT = "Number_Of_Vellix";
const std::string vellixConstants::IS_USER_FIRST_TIME_ON_CAMERA = "IsUserFirstTimeOnCamera";

std::int32_t vellixConstants::TOTAL_UNITS = 0;
// Not 0, which as an index would already name a first unit.
std::int32_t vellixConstants::CURRENT_UNIT_INDEX = -1;
std::vector<std::string> vellixConstants::WORD_UPDATE_IDS;
std::vector<std::string> vellixConstants::UNIT_UPDATE_IDS;

const std::string vellixConstants::SCENE_AUDIOWORD = "AudioWordsScene";
const std::string vellixConstants::SCENE_ABOUT = "AboutScene";
const std::string vellixConstants::SCENE_CAMERA = "CameraScene";
const std::string vellixConstants::SCENE_AUDIOGUIDE = "AudioGuideScene";

bool vellixConstants::isFromCameraScene = false;
std::int32_t vellixConstants::SELECTED_BOOK_DOWNLOADCOUNT = 0;
std::int32_t vellixConstants::SELECTED_BOOK_DOWNLOADCOMPLETE_COUNT = 0;
bool vellixConstants::SELECTED_BOOK_IS_DOWNLOAD = false;
bool vellixConstants::isAppStart = true;
bool vellixConstants::isCurrentlyUpdatingData = false;

const std::string vellixMessages::MESSAGE_NO_NETWORK = "Please check your network...";
const std::string vellixMessages::MESSAGE_SELECT_BOOK = "Please select a book...";
const std::string vellixMessages::DOWNLOAD_TEXT = "Download";
const std::string vellixMessages::SELECTBOOK_TEXT = "Select Book";
const std::string vellixMessages::EnterCAMERA_TEXT = "Enter Camera";
const std::string vellixMessages::MESSAGE_NO_DATA = "Please download book data.";
