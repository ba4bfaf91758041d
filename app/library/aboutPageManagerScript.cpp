#include "app/library/aboutPageManagerScript.h"

#include <algorithm>
#include <deque>
#include <filesystem>
#include <set>

#include "app/catalogue/networkReachability.h"
#include "app/content/answers.h"
#include "app/core/vellixConstants.h"
#include "app/store/DataService.h"
#include "app/store/prepare.h"
#include "app/store/storage.h"
#include "engine/files.h"
#include "engine/image.h"
#include "engine/log.h"
#include "engine/paths.h"
#include "engine/settings.h"
#include "engine/url.h"
#include "engine/worker.h"

namespace fs = std::filesystem;

const std::string aboutPageManagerScript::MESSAGE_SERVER_FAILED =
    "Could not reach the book server. Please try again.";
const std::string aboutPageManagerScript::MESSAGE_FILES_FAILED =
    "Some files could not be fetched. Please try again.";

namespace {

constexpr engine::Color kWhite{255, 255, 255, 255};
// Row height of the list at the reference size; rows stack downwards.
constexpr float kRowHeight = 160;
// Cover proportions of the list: F = kCoverAspect x h / w (a 2:3 cover gives 3.8).
constexpr float kCoverAspect = 2.55f;
const std::string kDefaultCover = "CoverPhoto/CoverImage";

bool downloaded(const books& b) {
    return b.isDownloadedAllData == std::optional<std::string>("1");
}

std::string text(const Text& t) {
    return t.value_or("");
}

// The file name of an address, or nothing when the address is not absolute http(s) or its
// name would not be one file ("", ".", "..").
std::optional<std::string> safe_name(const std::string& url) {
    if (!engine::is_http_url(url)) {
        return std::nullopt;
    }
    try {
        std::string name = fileNameExtractor::GetFileName(url);
        return store::is_safe_file_name(name) ? std::optional<std::string>(name) : std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::shared_ptr<books> read_book(const std::string& id) {
    std::shared_ptr<books> out;
    DataService db(vellixConstants::DATABASE_AR);
    for (auto& row : db.getBookExist(id)) {
        out = row;
    }
    return out;
}

bool file_missing(const std::string& path) {
    std::error_code ec;
    return !fs::is_regular_file(path, ec);
}

}  // namespace

void aboutPageManagerScript::start() {
    scrollViewCOntent = &element("scrollViewCOntent");
    btnAudioGuide = &element("btnAudioGuide");
    btnCamera_ = &element("btnCamera_");
    btnAbout_ = &element("btnAbout_");
    serviceObject = &element("serviceObject");
    loadingPanelObj = &element("loadingPanelObj");
    loadingText = &element("loadingText");
    sceneLoadingPanel = &element("sceneLoadingPanel");
    sceneLoadingText = &element("sceneLoadingText");
    coverPicTexture = &element("coverPicTexture");
    topHeader = &element("topHeader");
    bookIconBackground = &element("bookIconBackground");
    m_service = std::make_unique<webServiceScript>(engine::Engine::current(), screen());
    m_service->contentLoaderPanel = &element("contentLoaderPanel");
    m_service->contentLoadingProgress = &element("contentLoadingProgress");

    writeDefaultCover();
    for (auto* e : {btnAbout_, topHeader, bookIconBackground}) {
        if (e->picture) {
            e->picture->tint = vellixConstants::UI_COLOR;
        }
    }
    screen().tasks().spawn(checkForSavedItemAndReload());
    btnAudioGuide->button->on_tap = [this] { HandleAudioGuideClick(); };
    btnCamera_->button->on_tap = [this] { HandleCameraButtonClick(); };
    element("logoBar").button->on_tap = [this] { zotLanguageLogoBarClick(); };
    element("sceneLoadingClose").button->on_tap = [this] { sceneLoadingPanel->active = false; };
    // Awake while the books are prepared and fetched; the next list build hands it back.
    engine::Engine::current().set_screen_sleep(false);
}

void aboutPageManagerScript::writeDefaultCover() {
    try {
        fs::path folder = engine::paths().data_dir / "CoverPhoto";
        fs::create_directories(folder);
        auto bytes = engine::read_file(engine::paths().package_dir / coverPicTexture->picture->image);
        if (bytes) {
            engine::write_file_atomic(folder / "CoverImage", *bytes);
        } else {
            engine::log::write("The default cover is missing from the package");
        }
    } catch (const std::exception& e) {
        engine::log::write(std::string("Exception on default cover : ") + e.what());
    }
}

// Coroutine calls with arguments are bound to a local task before they are awaited: GCC 12
// destroys the argument temporaries of a call inside a co_await expression twice.
engine::Task aboutPageManagerScript::reachable(std::shared_ptr<bool> out) {
    auto probe = engine::run_job([] { return networkReachability::isNetworkReachable(); });
    *out = co_await probe;
}

void aboutPageManagerScript::showMessage(const std::string& message) {
    sceneLoadingText->set_text(message);
    sceneLoadingPanel->active = true;
}

// The end of a failed flow: the message, no "Please wait" left up, no flag left set.
void aboutPageManagerScript::endWithMessage(const std::string& message) {
    loadingPanelObj->active = false;
    m_service->contentLoaderPanel->active = false;
    isUpdateBtnClick = false;
    showMessage(message);
}

engine::Task aboutPageManagerScript::checkForSavedItemAndReload() {
    std::string bookId = engine::settings().get_string(vellixConstants::SELECTED_BOOKID_KEY);
    std::string unitId = engine::settings().get_string(vellixConstants::SELECTED_UNITID_KEY);
    if (vellixConstants::isAppStart) {
        loadingText->set_text("Preparing Books...Please wait");
        loadingPanelObj->active = true;
        co_await engine::next_frame();  // let the panel show before the bootstrap blocks
        if (auto error = store::prepare_database()) {
            loadingText->set_text("Could not prepare the books: " + *error);
            co_return;
        }
    }
    try {
        DataService db(vellixConstants::DATABASE_AR);
        if (!bookId.empty()) {
            for (auto& row : db.getBookExist(bookId)) {
                vellixConstants::SELECTED_BOOK = row;
            }
        }
        if (!unitId.empty()) {
            for (auto& row : db.getUnitExist(unitId, bookId)) {
                vellixConstants::SELECTED_UNITS = row;
            }
        }
    } catch (const std::exception& e) {
        engine::log::write(std::string("Exception on reference : ") + e.what());
    }
    co_await loadAllBooks();
}

engine::Task aboutPageManagerScript::loadAllBooks() {
    size_t stored = 0;
    try {
        stored = DataService(vellixConstants::DATABASE_AR).GetAllBooks().size();
    } catch (const std::exception& e) {
        engine::log::write(std::string("Exception on reference : ") + e.what());
    }
    auto ok = std::make_shared<bool>(false);
    {
        engine::Task step = reachable(ok);
        co_await std::move(step);
    }
    if (*ok) {
        sceneLoadingPanel->active = false;
        loadingText->set_text(stored == 0 ? "Loading...Please wait..." : "Checking for Updates...");
        loadingPanelObj->active = true;
        {
            engine::Task step = getAllBooksFromService(stored != 0);
            co_await std::move(step);
        }
    } else if (stored == 0) {
        loadingPanelObj->active = false;
        showMessage(vellixMessages::MESSAGE_NO_NETWORK);
    } else {
        engine::log::write("loading all books with no network");
        loadAboutUIWithBooks();
    }
}

engine::Task aboutPageManagerScript::getAllBooksFromService(bool isCheckForUpdate) {
    engine::Engine& e = engine::Engine::current();
    std::string url = content::with_time_suffix(vellixConstants::API_GET_ALL_BOOK, e.time());
    engine::HttpResponse r = co_await engine::http_done(e.http().get(url));
    if (!r.ok()) {
        engine::log::write("Error getting all books data : " + r.error);
        parseAllBooksApiData("", isCheckForUpdate);  // lists what is stored
        co_return;
    }
    parseAllBooksApiData(r.text(), isCheckForUpdate);
    if (!isCheckForUpdate) {
        co_await engine::seconds(1);
        {
            engine::Task step = getDownloadTheBooksCoverStart(false);
            co_await std::move(step);
        }
    }
}

void aboutPageManagerScript::parseAllBooksApiData(const std::string& allBookResponse, bool isCheckForUpdate) {
    engine::log::write("*****************fill all the data into database");
    std::string error;
    auto answer = allBookResponse.empty() ? std::nullopt : content::parse_answer(allBookResponse, error);
    const nlohmann::json* list = nullptr;
    if (answer && answer->is_object() && answer->contains("books") && (*answer)["books"].is_array()) {
        list = &(*answer)["books"];
    } else if (!allBookResponse.empty()) {
        engine::log::write("Error getting all books data : " + (error.empty() ? "no \"books\" list" : error));
    }
    std::vector<std::string> new_books;
    size_t stored = 0;
    try {
        DataService db(vellixConstants::DATABASE_AR);
        if (list) {
            DataService::Transaction tx(db);
            for (const auto& entry : *list) {
                if (!entry.is_object()) {
                    engine::log::write("Skipped a catalogue entry that is not an object");
                    continue;
                }
                std::string field[8];
                const char* keys[8] = {"id",    "name",    "img",  "api",
                                       "recog", "version", "info", "download_size"};
                bool bad = false;
                for (int i = 0; i < 8; ++i) {
                    auto it = entry.find(keys[i]);
                    auto t = it == entry.end() ? std::nullopt : content::text_of(*it);
                    bad = bad || !t || (i == 0 && t->empty());
                    field[i] = t.value_or("");
                }
                auto version = content::version_of(entry.value("version", nlohmann::json()));
                if (bad || !version || field[0].find_first_of("/\\") != std::string::npos ||
                    field[0] == "." || field[0] == "..") {
                    engine::log::write("Skipped a bad catalogue entry: " + entry.dump().substr(0, 200));
                    continue;
                }
                const std::string& id = field[0];
                std::string folder = store::book_folder_path(id);
                std::error_code ec;
                if (!fs::is_directory(folder, ec) && fs::create_directories(folder, ec) && isCheckForUpdate) {
                    engine::log::write("Sucessfully Created Directory With info : " + folder);
                }
                auto rows = db.getBookExist(id);
                if (!rows.empty()) {
                    const books& s = *rows.back();
                    int stored_version = content::version_of(nlohmann::json(text(s.version))).value_or(0);
                    std::string merged = *version > stored_version ? field[5] : text(s.version);
                    bool needs_update = s.isNeedUpdate != std::optional<std::string>("1") && downloaded(s) &&
                                        stored_version < *version;
                    Text need = needs_update ? Text("1") : s.isNeedUpdate;
                    // A book not yet downloaded takes today's fields, so its download uses
                    // today's addresses; a downloaded one only when it is marked for update.
                    bool rewrite = !isCheckForUpdate || needs_update || !downloaded(s);
                    bool same = s.name == field[1] && s.img == field[2] && s.api == field[3] &&
                                s.recog == field[4] && s.version == merged && s.info == field[6] &&
                                s.download_size == field[7] && s.booksDataFolderPath == folder &&
                                s.isNeedUpdate == need;
                    if (rewrite && !same) {
                        db.UpdateBooksData(s.booksIndex, id, field[1], field[2], field[3], field[4], merged,
                                           s.isDownloadedAllData, folder, need, field[6], field[7]);
                    }
                } else {
                    if (!isCheckForUpdate) {
                        engine::log::write("insert from parse database");
                    }
                    db.InsertBooksData(id, field[1], field[2], field[3], field[4], field[5], "0", folder, "0",
                                       field[6], field[7]);
                    new_books.push_back(id);
                }
                if (!isCheckForUpdate) {
                    engine::log::write("BOOK ID : " + id);
                }
            }
            tx.commit();
        }
        stored = db.GetAllBooks().size();
    } catch (const std::exception& e) {
        engine::log::write(std::string("Exception on reference : ") + e.what());
        new_books.clear();
    }
    if (!list || (!isCheckForUpdate && stored == 0)) {
        // Nothing usable came: the stored books, or the message when there are none.
        loadAboutUIWithBooks();
        if (stored == 0) {
            showMessage(list ? vellixMessages::MESSAGE_NO_NETWORK : MESSAGE_SERVER_FAILED);
        }
        return;
    }
    if (isCheckForUpdate) {
        for (const auto& id : new_books) {
            m_service->getAllDataOfBook(id, false);
        }
        loadAboutUIWithBooks();
        screen().tasks().spawn(getDownloadTheBooksCoverStart(true));
    } else {
        loadAboutUIWithBooks();
        loadingPanelObj->active = true;  // until the covers are in
    }
}

engine::Task aboutPageManagerScript::getDownloadTheBooksCoverStart(bool onlyMissing) {
    Rows<books> all;
    try {
        all = DataService(vellixConstants::DATABASE_AR).GetAllBooks();
    } catch (const std::exception& e) {
        engine::log::write(std::string("Exception on reference : ") + e.what());
    }
    int n = static_cast<int>(all.size());
    if (!onlyMissing && n < engine::settings().get_int(vellixConstants::BOOK_COUNT)) {
        loadingPanelObj->active = false;
        loadAboutUIWithBooks();
        co_return;
    }
    std::vector<FileJob> jobs;
    for (const auto& b : all) {
        std::string folder;
        try {
            folder = store::book_folder_name(b->id);
        } catch (const std::exception&) {
            continue;
        }
        for (const Text* address : {&b->img, &b->info}) {
            auto name = safe_name(text(*address));
            if (!text(*address).empty() && !name) {
                engine::log::write("Skipped a picture with a bad address: " + text(*address));
            }
            if (name && (!onlyMissing || file_missing(store::root() + "/" + folder + "/" + *name))) {
                engine::log::write((address == &b->img ? "downloadurl Image:" : "downloadurl Image Info:") +
                                   text(*address));
                jobs.push_back({text(*address), ARFileType::image, folder, *name});
            }
        }
    }
    if (jobs.empty()) {
        loadingPanelObj->active = false;
        co_return;
    }
    loadingText->set_text("Loading...Please wait...");
    loadingPanelObj->active = !onlyMissing;
    auto batch = std::make_shared<DownloadBatch>();
    {
        engine::Task step = m_service->downloadBatch(std::move(jobs), batch, false);
        co_await std::move(step);
    }
    try {
        engine::settings().set_int(vellixConstants::BOOK_COUNT,
                                   int(DataService(vellixConstants::DATABASE_AR).GetAllBooks().size()));
    } catch (const std::exception& e) {
        engine::log::write(std::string("Exception on reference : ") + e.what());
    }
    loadingPanelObj->active = false;
    loadAboutUIWithBooks();
}

// ---- The list ----

std::string aboutPageManagerScript::labelOf(engine::Element& row) {
    auto* t = row.find("optionLabel");
    return t && t->label ? t->label->text : "";
}

void aboutPageManagerScript::setLabel(engine::Element& row, const std::string& label) {
    row.find("optionLabel")->set_text(label);
}

void aboutPageManagerScript::loadAboutUIWithBooks() {
    engine::Engine& frameLoop = engine::Engine::current();
    if (!frameLoop.screen_sleep_allowed()) {
        frameLoop.set_screen_sleep(true);
    }
    scrollViewCOntent->position = {0, 0};
    Rows<books> all;
    try {
        all = DataService(vellixConstants::DATABASE_AR).GetAllBooks();
    } catch (const std::exception& e) {
        engine::log::write(std::string("Exception on reference : ") + e.what());
    }
    for (const auto& child : scrollViewCOntent->children()) {
        child->destroy();
    }
    std::string fallback = store::root() + "/" + kDefaultCover;
    for (size_t i = 0; i < all.size(); ++i) {
        const books& b = *all[i];
        engine::Element& row = screen().instantiate("BookRow", *scrollViewCOntent);
        row.position = {0, kRowHeight * float(i)};
        scrollViewCOntent->size = {scrollViewCOntent->size.x, kRowHeight * float(i + 1)};
        std::string cover = fallback;
        auto name = safe_name(text(b.img));
        std::optional<engine::ImageSize> size;
        if (name) {
            try {
                cover = store::book_folder_path(b.id) + "/" + *name;
                size = engine::image_size(cover);
            } catch (const std::exception&) {
            }
        }
        if (!size) {  // missing, or a picture that does not decode
            cover = fallback;
            size = engine::image_size(cover);
        }
        if (!size) {
            continue;  // not even the default cover: the row keeps the template's look
        }
        engine::Element& coverEl = *row.find("buttonCoverImage");
        engine::Element& title = *row.find("Image");
        engine::Element& highlight = *row.find("backgroundImg");
        engine::Element& option = *row.find("buttonOptions");
        engine::Element& update = *row.find("updateButton");
        coverEl.picture->image = cover;
        title.find("titleLabel")->set_text(text(b.name));
        title.picture->tint = vellixConstants::UI_COLOR;
        option.picture->tint = vellixConstants::UI_COLOR;
        float F = kCoverAspect * float(size->height) / float(size->width);
        float E = coverEl.size.y;
        coverEl.size = {E / F, E};
        setLabel(row, b.isDownloadedAllData == std::optional<std::string>("0")
                          ? vellixMessages::DOWNLOAD_TEXT
                          : vellixMessages::SELECTBOOK_TEXT);
        if (b.isDownloadedAllData != std::optional<std::string>("0")) {
            engine::log::write("UpdateUI not selected, is downloaded");
        }
        std::string id = text(b.id);
        engine::Element* rowPtr = &row;
        option.button->on_tap = [this, id, rowPtr] { UpdateDatabaseThenDownload(id, rowPtr, false); };
        update.button->on_tap = [this, id, rowPtr] { UpdateDatabaseThenDownload(id, rowPtr, true); };
        update.active = b.isNeedUpdate != std::optional<std::string>("0");
        auto* label = option.find("optionLabel");
        if (b.id == vellixConstants::SELECTED_BOOK->id) {
            highlight.active = true;
            option.picture->tint = vellixConstants::UI_COLOR_CONTRAST;
            label->label->color = vellixConstants::UI_COLOR;
            setLabel(row, labelOf(row) == vellixMessages::SELECTBOOK_TEXT
                              ? vellixMessages::EnterCAMERA_TEXT
                              : text(vellixConstants::SELECTED_BOOK->download_size));
        } else {
            highlight.active = false;
            label->label->color = kWhite;
        }
        coverEl.button->on_tap = [this, rowPtr, id] { onCoverTap(rowPtr, id); };
    }
    loadingPanelObj->active = false;
}

void aboutPageManagerScript::setRowSelected(engine::Element& row) {
    row.find("backgroundImg")->active = true;
    row.find("buttonOptions")->picture->tint = vellixConstants::UI_COLOR_CONTRAST;
    row.find("optionLabel")->label->color = vellixConstants::UI_COLOR;
}

void aboutPageManagerScript::onCoverTap(engine::Element* row, const std::string& id) {
    sceneLoadingPanel->active = false;
    if (row->find("backgroundImg")->active) {
        MoveToCameraScreen();
        return;
    }
    deselectAllBook();
    try {
        if (auto b = read_book(id)) {
            vellixConstants::SELECTED_BOOK = b;
        }
    } catch (const std::exception& e) {
        engine::log::write(std::string("Exception on reference : ") + e.what());
    }
    engine::settings().set_string(vellixConstants::SELECTED_BOOKID_KEY, id);
    setRowSelected(*row);
    if (labelOf(*row) == vellixMessages::SELECTBOOK_TEXT) {
        setLabel(*row, vellixMessages::EnterCAMERA_TEXT);
    } else {
        engine::log::write("selected by image: " + labelOf(*row));
        setLabel(*row, text(vellixConstants::SELECTED_BOOK->download_size));
    }
}

void aboutPageManagerScript::deselectAllBook() {
    vellixConstants::SELECTED_BOOK = std::make_shared<books>();
    deselectAllYellowHighted();
}

void aboutPageManagerScript::deselectAllYellowHighted() {
    for (const auto& row : scrollViewCOntent->children()) {
        if (row->pending_destroy() || !row->find("backgroundImg")) {
            continue;
        }
        row->find("backgroundImg")->active = false;
        row->find("optionLabel")->label->color = kWhite;
        row->find("buttonOptions")->picture->tint = vellixConstants::UI_COLOR;
        std::string label = labelOf(*row);
        if (label == vellixMessages::EnterCAMERA_TEXT || label == vellixMessages::SELECTBOOK_TEXT) {
            setLabel(*row, vellixMessages::SELECTBOOK_TEXT);
        } else {
            setLabel(*row, vellixMessages::DOWNLOAD_TEXT);
        }
    }
}

void aboutPageManagerScript::MoveToCameraScreen() {
    if (!downloaded(*vellixConstants::SELECTED_BOOK)) {
        return;
    }
    vellixConstants::isFromCameraScene = false;
    vellixConstants::SELECTED_UNITS = std::make_shared<units>();
    engine::settings().set_string(vellixConstants::SELECTED_UNITID_KEY, "-1");
    showMessage("Loading...");
    engine::Engine::current().open_screen(vellixConstants::SCENE_CAMERA);
}

void aboutPageManagerScript::HandleCameraButtonClick() {
    if (engine::settings().get_string(vellixConstants::SELECTED_BOOKID_KEY).empty()) {
        showMessage(vellixMessages::MESSAGE_SELECT_BOOK);
    } else if (downloaded(*vellixConstants::SELECTED_BOOK)) {
        vellixConstants::isFromCameraScene = false;
        showMessage("Loading...");
        engine::Engine::current().open_screen(vellixConstants::SCENE_CAMERA);
    } else {
        showMessage(vellixMessages::MESSAGE_NO_DATA);
    }
}

void aboutPageManagerScript::HandleAudioGuideClick() {
    if (engine::settings().get_string(vellixConstants::SELECTED_BOOKID_KEY).empty()) {
        showMessage(vellixMessages::MESSAGE_SELECT_BOOK);
    } else if (downloaded(*vellixConstants::SELECTED_BOOK) ||
               vellixConstants::SELECTED_BOOK->id == std::optional<std::string>("1")) {
        vellixConstants::isFromCameraScene = false;
        showMessage("Loading...");
        engine::Engine::current().open_screen(vellixConstants::SCENE_AUDIOGUIDE);
    } else {
        showMessage(vellixMessages::MESSAGE_NO_DATA);
    }
}

void aboutPageManagerScript::zotLanguageLogoBarClick() {
    engine::Engine::current().open_url(vellixConstants::LANGUAGE_SITE_URL);
}

void aboutPageManagerScript::updateAboutUI() {
    screen().tasks().spawn(checkForSavedItemAndReload());
}

// ---- Download and update ----

void aboutPageManagerScript::selectBook(const std::string& id) {
    try {
        if (auto b = read_book(id)) {
            vellixConstants::SELECTED_BOOK = b;
        }
    } catch (const std::exception& e) {
        engine::log::write(std::string("Exception on reference : ") + e.what());
    }
}

void aboutPageManagerScript::UpdateDatabaseThenDownload(const std::string& id, engine::Element* object1,
                                                        bool isUpdate) {
    selectBook(id);
    engine::settings().set_string(vellixConstants::SELECTED_BOOKID_KEY, id);
    auto flow = [](aboutPageManagerScript* self, std::string bookId, engine::Element* row,
                   bool update) -> engine::Task {
        auto ok = std::make_shared<bool>(false);
        {
            engine::Task step = self->reachable(ok);
            co_await std::move(step);
        }
        if (!*ok) {
            self->showMessage(vellixMessages::MESSAGE_NO_NETWORK);
            co_return;
        }
        if (update) {
            {
                engine::Task step = self->updateBook(bookId);
                co_await std::move(step);
            }
        } else {
            {
                engine::Task step = self->waitForUpdateDataThenDownload(bookId, row);
                co_await std::move(step);
            }
        }
    };
    screen().tasks().spawn(flow(this, id, object1, isUpdate));
}

engine::Task aboutPageManagerScript::waitForUpdateDataThenDownload(std::string id, engine::Element* object1) {
    auto book = read_book(id);
    if (!book) {
        co_return;
    }
    vellixConstants::SELECTED_BOOK = book;
    // Every book not downloaded asks for its details first, also one whose flag is neither
    // "0" nor "1": without them the walk would find no units and mark it downloaded empty.
    if (!downloaded(*book)) {
        loadingPanelObj->active = true;
        auto outcome = std::make_shared<DetailOutcome>();
        {
            engine::Task step = m_service->getAllBooksDataFromService(id, false, outcome);
            co_await std::move(step);
        }
        if (!outcome->ok()) {
            endWithMessage(MESSAGE_SERVER_FAILED);
            co_return;
        }
        loadingPanelObj->active = false;
    }
    {
        engine::Task step = downloadSpecificBook(id, object1);
        co_await std::move(step);
    }
}

engine::Task aboutPageManagerScript::downloadSpecificBook(std::string id, engine::Element* object1) {
    auto book = read_book(id);
    if (!book) {
        co_return;
    }
    vellixConstants::SELECTED_BOOK = book;
    engine::settings().set_string(vellixConstants::SELECTED_BOOKID_KEY, id);
    if (!downloaded(*book)) {
        engine::Task walk = walkBook(id, true);
        co_await std::move(walk);
        co_return;
    }
    // A downloaded book: the option button selects it, or opens the camera when selected.
    if (!object1 || object1->pending_destroy() || !object1->find("backgroundImg")) {
        co_return;
    }
    if (object1->find("backgroundImg")->active) {
        MoveToCameraScreen();
        co_return;
    }
    deselectAllYellowHighted();
    setRowSelected(*object1);
    std::string label = labelOf(*object1);
    engine::log::write(
        (label == vellixMessages::SELECTBOOK_TEXT ? "deselected: " : "selected by option button: ") + label);
    setLabel(*object1, vellixMessages::EnterCAMERA_TEXT);
}

engine::Task aboutPageManagerScript::updateBook(std::string id) {
    auto book = read_book(id);
    if (!book) {
        co_return;
    }
    isUpdateBtnClick = true;
    loadingText->set_text("Updating...Please wait...");
    loadingPanelObj->active = true;
    std::vector<FileJob> pictures;
    std::string folder = store::book_folder_name(book->id);
    for (const Text* address : {&book->img, &book->info}) {
        if (auto name = safe_name(text(*address))) {
            pictures.push_back({text(*address), ARFileType::image, folder, *name});
        }
    }
    // No pictures at all: straight on to the details.
    auto batch = std::make_shared<DownloadBatch>();
    {
        engine::Task step = m_service->downloadBatch(std::move(pictures), batch, false);
        co_await std::move(step);
    }
    auto outcome = std::make_shared<DetailOutcome>();
    {
        engine::Task step = m_service->getAllBooksDataFromService(id, true, outcome);
        co_await std::move(step);
    }
    if (!outcome->ok()) {
        endWithMessage(MESSAGE_SERVER_FAILED);
        co_return;
    }
    co_await engine::seconds(1);
    isUpdateBtnClick = false;
    loadingPanelObj->active = false;
    auto ok = std::make_shared<bool>(false);
    {
        engine::Task step = reachable(ok);
        co_await std::move(step);
    }
    if (!*ok) {
        showMessage(vellixMessages::MESSAGE_NO_NETWORK);
        co_return;
    }
    engine::Task walk = walkBook(id, false);
    co_await std::move(walk);
}

engine::Task aboutPageManagerScript::walkBook(std::string id, bool isDownload) {
    sceneLoadingPanel->active = false;
    vellixConstants::SELECTED_BOOK_IS_DOWNLOAD = isDownload;
    auto allSaved = std::make_shared<bool>(false);
    {
        engine::Task step = getDownloadAllTheContentOfSelectedBook(id, allSaved);
        co_await std::move(step);
    }
    engine::Task finish = uiUpdateAfterDownloadOrUpdate(id, isDownload, *allSaved);
    co_await std::move(finish);
}

engine::Task aboutPageManagerScript::getDownloadAllTheContentOfSelectedBook(std::string bookId,
                                                                            std::shared_ptr<bool> allSaved) {
    *allSaved = false;
    loadingPanelObj->active = true;
    auto book = read_book(bookId);
    if (!book) {
        endWithMessage(MESSAGE_SERVER_FAILED);
        co_return;
    }
    std::string folder = store::book_folder_name(book->id);
    Rows<units> all;
    int first = 0, last = 0;
    {
        DataService db(vellixConstants::DATABASE_AR);
        all = db.GetUnitsByBookId(bookId);
        for (auto& u : db.GetFirstUnitByBook(bookId))
            first = u->unitsIndex;
        for (auto& u : db.GetLastUnitByBook(bookId))
            last = u->unitsIndex;
    }
    engine::log::write("first_id: " + std::to_string(first));
    engine::log::write("last_id: " + std::to_string(last));
    // A book not yet downloaded fetches every file it misses on disk, whatever the queues
    // (they live in memory only: a restart or a shipped book has nothing queued).
    const bool fetchMissing = !downloaded(*book);
    auto queued = [](const std::vector<std::string>& q, const Text& id) {
        return id && std::find(q.begin(), q.end(), *id) != q.end();
    };
    auto wanted = [&](const FileJob& job, bool inQueue) {
        auto path = file_path_of(job);
        return inQueue || (fetchMissing && path && file_missing(*path));
    };
    // Units overlap: the next unit's requests go out while the last files of the one before it
    // arrive and are flushed, so the connections never run dry between units; at most
    // kUnitsInFlight units are under way. The next unit's probe runs meanwhile too.
    constexpr size_t kUnitsInFlight = 8;
    std::vector<std::shared_ptr<UnitDownload>> underWay;
    bool failed = false;
    auto settled = [&] {
        for (auto it = underWay.begin(); it != underWay.end();) {
            failed = failed || ((*it)->ended && (*it)->failed);
            it = (*it)->ended ? underWay.erase(it) : it + 1;
        }
    };
    // Each unit is preceded by a probe, started a unit ahead so that its answer is in when the
    // unit's turn comes and the walk does not lose a frame on it.
    std::deque<engine::Job<bool>> probes;
    size_t probed = 0;
    auto probeUpTo = [&](size_t units) {
        for (; probed < std::min(units, all.size()); ++probed) {
            probes.push_back(engine::run_job([] { return networkReachability::isNetworkReachable(); }));
        }
    };
    for (size_t index = 0; index < all.size(); ++index) {
        engine::log::write(std::to_string(index));
        probeUpTo(index + 2);
        engine::Job<bool> probe = probes.front();
        probes.pop_front();
        if (!co_await probe) {
            endWithMessage(vellixMessages::MESSAGE_NO_NETWORK);
            co_return;
        }
        sceneLoadingPanel->active = false;
        const units& unit = *all[index];
        if (text(unit.num) != std::to_string(index + 1)) {
            engine::log::write("Warning: unit " + text(unit.id) + " has num " + text(unit.num) +
                               " at position " + std::to_string(index + 1) +
                               "; the camera names its pages by position");
        }
        std::vector<FileJob> jobs;
        bool unitQueued = queued(vellixConstants::UNIT_UPDATE_IDS, unit.id);
        std::string pageBase = text(book->recog) + "_" + text(unit.num);
        auto pageName = safe_name(pageBase);
        auto unitName = safe_name(text(unit.recog));
        for (auto kind : {ARFileType::dat, ARFileType::xml}) {
            const char* ext = kind == ARFileType::dat ? ".dat" : ".xml";
            if (pageName) {
                FileJob j{pageBase + ext, kind, "", *pageName};
                if (wanted(j, unitQueued))
                    jobs.push_back(j);
            }
            if (unitName) {
                FileJob j{text(unit.recog) + ext, kind, "", *unitName};
                if (wanted(j, unitQueued))
                    jobs.push_back(j);
            }
        }
        if (!pageName || !unitName) {
            engine::log::write("Skipped the target databases of unit " + text(unit.id) + ": bad address");
        }
        loadingText->set_text("Getting Bundle " + std::to_string(index) + " of " +
                              std::to_string(last - first));
        std::vector<FileJob> targets;  // word targets that are addresses, after the unit's pair
        Rows<words> unitWords = DataService(vellixConstants::DATABASE_AR).GetWordsByBookAndUnit(*book, unit);
        for (const auto& w : unitWords) {
            bool wordQueued = queued(vellixConstants::WORD_UPDATE_IDS, w->id);
            for (auto [address, kind] :
                 {std::pair{text(w->img), ARFileType::image}, std::pair{text(w->sound), ARFileType::audio}}) {
                if (address.empty())
                    continue;
                auto name = safe_name(address);
                if (!name) {
                    engine::log::write("Skipped a file with a bad address: " + address);
                    continue;
                }
                FileJob j{address, kind, folder, *name};
                if (wanted(j, wordQueued))
                    jobs.push_back(j);
            }
            if (engine::is_http_url(text(w->target)) && unitName) {
                for (auto kind : {ARFileType::dat, ARFileType::xml}) {
                    FileJob j{text(w->target) + (kind == ARFileType::dat ? ".dat" : ".xml"), kind, "",
                              *unitName};
                    if (wordQueued)
                        targets.push_back(j);
                }
            }
        }
        settled();
        if (underWay.size() >= kUnitsInFlight) {
            co_await engine::until([&] {
                settled();
                return underWay.size() < kUnitsInFlight;
            });
        }
        auto unitDone = std::make_shared<UnitDownload>();
        underWay.push_back(unitDone);
        screen().tasks().spawn(downloadUnit(index, std::move(jobs), std::move(targets), unitDone));
    }
    settled();
    if (!underWay.empty()) {
        co_await engine::until([&] {
            settled();
            return underWay.empty();
        });
    }
    *allSaved = !failed;
}

engine::Task aboutPageManagerScript::downloadUnit(size_t index, std::vector<FileJob> jobs,
                                                  std::vector<FileJob> targets,
                                                  std::shared_ptr<UnitDownload> out) {
    auto batch = std::make_shared<DownloadBatch>();
    vellixConstants::SELECTED_BOOK_DOWNLOADCOUNT = int(jobs.size());
    vellixConstants::SELECTED_BOOK_DOWNLOADCOMPLETE_COUNT = 0;
    {
        engine::Task step = m_service->downloadBatch(std::move(jobs), batch, true);
        co_await std::move(step);
    }
    out->failed = batch->failed > 0;
    if (!targets.empty()) {
        auto second = std::make_shared<DownloadBatch>();
        {
            engine::Task step = m_service->downloadBatch(std::move(targets), second, true);
            co_await std::move(step);
        }
        out->failed = out->failed || second->failed > 0;
    }
    vellixConstants::SELECTED_BOOK_DOWNLOADCOUNT = 0;
    vellixConstants::SELECTED_BOOK_DOWNLOADCOMPLETE_COUNT = 0;
    engine::log::write("All files of Selected booked are downloaded of unit" + std::to_string(index));
    out->ended = true;
}

engine::Task aboutPageManagerScript::uiUpdateAfterDownloadOrUpdate(std::string bookId, bool isDownload,
                                                                   bool allSaved) {
    loadingPanelObj->active = false;
    if (!allSaved) {
        endWithMessage(MESSAGE_FILES_FAILED);
        co_return;
    }
    auto book = read_book(bookId);
    if (!book) {
        co_return;
    }
    engine::log::write(std::string(isDownload ? "True" : "False") + " " + to_string(*book));
    book->isDownloadedAllData = "1";
    try {
        DataService db(vellixConstants::DATABASE_AR);
        if (isDownload) {
            db.updateBooksAfterDownloadALlContent(*book);
        } else {
            engine::log::write("beforedownload");
            db.updateBooksInfoBeforeDownloadALlContent(*book);
        }
    } catch (const std::exception& e) {
        endWithMessage(MESSAGE_FILES_FAILED);
        engine::log::write(std::string("Exception on reference : ") + e.what());
        co_return;
    }
    if (vellixConstants::SELECTED_BOOK->id == book->id) {
        vellixConstants::SELECTED_BOOK->isDownloadedAllData = "1";
    }
    co_await engine::seconds(1);
    loadAboutUIWithBooks();
}
