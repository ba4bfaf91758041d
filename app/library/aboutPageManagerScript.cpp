/*
 * Runs the library screen: it prepares the database if that is still to be done, restores the
 * saved selection, then fills the list either through the catalogue sync or from the stored books.
 * start() binds the elements and builds the helpers that the load task and the tap handlers use,
 * so it has to come first. Taps go from a row to BookFlows for downloads and updates, or open the
 * camera and audio guide once the selected book is downloaded. A row's highlight and its option
 * label serve as its state, and they are kept in step with vellixConstants::SELECTED_BOOK and the
 * stored book id.
 */
#include "app/library/aboutPageManagerScript.h"

#include <algorithm>
#include <filesystem>
#include <set>

#include "app/catalogue/book_server.h"
#include "app/catalogue/networkReachability.h"
#include "app/content/answers.h"
#include "app/core/vellixConstants.h"
#include "app/progress/progress.h"
#include "app/store/DataService.h"
#include "app/store/prepare.h"
#include "app/store/storage.h"
#include "app/study/audio_aids.h"
#include "engine/files.h"
#include "engine/image.h"
#include "engine/log.h"
#include "engine/paths.h"
#include "engine/settings.h"
#include "engine/url.h"
#include "engine/worker.h"

namespace fs = std::filesystem;

namespace {

constexpr engine::Color kWhite{255, 255, 255, 255};
// Row height of the list at the reference size; rows stack downwards.
constexpr float kRowHeight = 160;
// Cover proportions of the list: F = kCoverAspect x h / w (a 2:3 cover gives 3.8).
constexpr float kCoverAspect = 2.55f;
// Relative to store::root(). writeDefaultCover() spells out the same folder and file name itself,
// so the two must change together.
const std::string kDefaultCover = "CoverPhoto/CoverImage";

}  // namespace

// Order matters here: elements are bound first, m_service is built before the two helpers that
// take a reference to it, and the load is spawned once both helpers exist, because it calls them.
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
    // The same object is passed under two interfaces, so the sync and the flows each see just the
    // part of this screen that they call back.
    CatalogueScreen& catalogueView = *this;
    BookFlowScreen& flowView = *this;
    m_catalogue = std::make_unique<CatalogueSync>(catalogueView, screen().tasks(), *m_service);
    // The address is asked for at each probe instead of being captured here, so a book server
    // changed in the settings is used by the next probe.
    ReachabilityProbe probe{
        [] { return networkReachability::probeUrl(); },
        [](const std::string& address) { return networkReachability::isNetworkReachable(address); }};
    m_flows = std::make_unique<BookFlows>(flowView, *m_service, std::move(probe));

    // Runs after coverPicTexture is bound, whose picture names the source file, and before the
    // load, whose rows fall back on the copy.
    writeDefaultCover();
    for (auto* e : {btnAbout_, topHeader, bookIconBackground}) {
        if (e->picture) {
            e->picture->tint = vellixConstants::UI_COLOR;
        }
    }
    screen().tasks().spawn(checkForSavedItemAndReload());
    btnAudioGuide->button->on_tap = [this] { HandleAudioGuideClick(); };
    btnCamera_->button->on_tap = [this] { HandleCameraButtonClick(); };
    element("logoBar").button->on_tap = [this] { logoTapped(); };
    // Kept because update() writes the logo's tint every frame and needs the original to return
    // to.
    m_logoTint = element("logoBar").picture->tint;
    element("btnChildren").button->on_tap = [] {
        engine::Engine::current().open_screen(progress::SCENE_PICKER);
    };
    // The two callbacks differ in reach: the server panel's runs the whole load again,
    // reachability check included, while the folder panel's just rebuilds the rows from the
    // database.
    m_serverPanel = std::make_unique<BookServerPanel>(screen(), [this] { updateAboutUI(); });
    m_folderPanel = std::make_unique<BookFolderPanel>(screen(), [this] { loadAboutUIWithBooks(); });
    element("btnSettings").button->on_tap = [this] { openSettings(); };
    // The "Sound" section of the settings: the listening screens' speed and how many times each
    // word is said.
    if (engine::Element* speed = screen().find("speedRow")) {
        study::bind_speed_choice(*speed);
    }
    if (engine::Element* sayTimes = screen().find("sayTimesRow")) {
        study::bind_say_times(*sayTimes);
    }
    element("btnNoServerSettings").button->on_tap = [this] { openSettings(); };
    element("sceneLoadingClose").button->on_tap = [this] { sceneLoadingPanel->active = false; };
    element("btnCancelDownload").button->on_tap = [this] { m_flows->cancel(); };
    // Awake while the books are prepared and fetched; the next list build hands it back.
    engine::Engine::current().set_screen_sleep(false);
}

// Times a press on the logo. m_logoPressedAt holds the time at which the press began, or -1 when
// there is no press on the logo to count; logoTapped() reads it to tell a long press from a short
// one.
void aboutPageManagerScript::update() {
    engine::Engine& frameLoop = engine::Engine::current();
    const engine::Pointer& pointer = frameLoop.pointer();
    engine::Element& logo = element("logoBar");
    if (pointer.pressed) {
        m_logoPressedAt = -1;
        // The hit may be a child drawn on the logo bar, so the walk goes up through the parents
        // until it meets the bar or runs out.
        for (engine::Element* e = frameLoop.hit_test(pointer.position); e; e = e->parent()) {
            if (e == &logo) {
                m_logoPressedAt = frameLoop.time();
            }
        }
    }
    // The release's tap has been handled by now (input comes before this hook).
    if (!pointer.down) {
        m_logoPressedAt = -1;
    }
    // Lit once held long enough, so the adult knows to let go.
    const bool held = m_logoPressedAt >= 0 && frameLoop.time() - m_logoPressedAt >= LOGO_HOLD_S;
    // Written on each frame, so the tint goes back by itself in the frame after the hold ends.
    logo.picture->tint = held ? engine::Color{255, 255, 255, 150} : m_logoTint;
}

// One tap handler with two outcomes: a press of at least LOGO_HOLD_S opens the adult screen, a
// shorter one opens the language site. It relies on running before update() clears the press time
// on release.
void aboutPageManagerScript::logoTapped() {
    engine::Engine& frameLoop = engine::Engine::current();
    if (m_logoPressedAt >= 0 && frameLoop.time() - m_logoPressedAt >= LOGO_HOLD_S) {
        // Ends the hold, so the next update() gives the logo its own tint again.
        m_logoPressedAt = -1;
        frameLoop.open_screen(progress::SCENE_ADULT);
        return;
    }
    zotLanguageLogoBarClick();
}

// Puts the current child's picture on the button and returns whether the picker has to open before
// the library loads. An exception at any step is logged and gives false, so trouble with the
// progress data does not keep the books from being listed.
bool aboutPageManagerScript::showCurrentChild() {
    try {
        DataService db(vellixConstants::DATABASE_AR);
        progress::ProgressBook book(db);
        element("btnChildrenPicture").picture->image = progress::picture_path(book.current().picture);
        progress::adopt_unowned_recordings(book);
        return progress::take_start_pick(book);
    } catch (const std::exception& e) {
        engine::log::write(std::string(progress::kCountFailed) + "library: " + e.what());
        return false;
    }
}

// Copies the picture that coverPicTexture shows from the package into the data folder, again at
// each start. A failure is logged and nothing more; rows without a cover of their own then have no
// fallback picture unless an earlier copy is there.
void aboutPageManagerScript::writeDefaultCover() {
    try {
        fs::path folder = engine::paths().data_dir / "CoverPhoto";
        fs::create_directories(folder);
        auto bytes = engine::read_file(engine::paths().package_dir / coverPicTexture->picture->image);
        if (bytes) {
            engine::write_file_atomic(folder / "CoverImage", *bytes);
        } else {
            engine::log::warn("The default cover is missing from the package");
        }
    } catch (const std::exception& e) {
        engine::log::error(std::string("Exception on default cover : ") + e.what());
    }
}

// The panel stays up until something hides it: its close button, a tap on a cover, or a load that
// finds the server reachable.
void aboutPageManagerScript::showMessage(const std::string& message) {
    sceneLoadingText->set_text(message);
    sceneLoadingPanel->active = true;
}

// The flows and the sync, run by their rooms.

engine::Task<> aboutPageManagerScript::getAllBooksFromService(bool isCheckForUpdate) {
    // The forwarding methods below hand back the helper's own task and are not coroutines
    // themselves, so the caller awaits the helper directly.
    return m_catalogue->getAllBooksFromService(isCheckForUpdate);
}

void aboutPageManagerScript::parseAllBooksApiData(const std::string& allBookResponse, bool isCheckForUpdate) {
    m_catalogue->parseAllBooksApiData(allBookResponse, isCheckForUpdate);
}

engine::Task<> aboutPageManagerScript::getDownloadTheBooksCoverStart(bool onlyMissing) {
    return m_catalogue->getDownloadTheBooksCoverStart(onlyMissing);
}

void aboutPageManagerScript::UpdateDatabaseThenDownload(const std::string& id, engine::Element* object1,
                                                        bool isUpdate) {
    // The selection and its stored key are set before the flow starts, so they already name this
    // book while it downloads. Nothing here puts the former selection back if the flow ends early.
    BookFlows::selectBook(id);
    engine::settings().set_string(vellixConstants::SELECTED_BOOKID_KEY, id);
    screen().tasks().spawn(m_flows->downloadOrUpdate(id, object1, isUpdate));
}

engine::Task<> aboutPageManagerScript::waitForUpdateDataThenDownload(std::string id,
                                                                     engine::Element* object1) {
    return m_flows->waitForUpdateDataThenDownload(std::move(id), object1);
}

engine::Task<> aboutPageManagerScript::downloadSpecificBook(std::string id, engine::Element* object1) {
    return m_flows->downloadSpecificBook(std::move(id), object1);
}

engine::Task<> aboutPageManagerScript::updateBook(std::string id) {
    return m_flows->updateBook(std::move(id));
}

engine::Task<BookFlows::WalkEnd> aboutPageManagerScript::getDownloadAllTheContentOfSelectedBook(
    std::string bookId) {
    return m_flows->getDownloadAllTheContentOfSelectedBook(std::move(bookId));
}

engine::Task<> aboutPageManagerScript::uiUpdateAfterDownloadOrUpdate(std::string bookId, bool isDownload,
                                                                     bool allSaved) {
    return m_flows->uiUpdateAfterDownloadOrUpdate(std::move(bookId), isDownload, allSaved);
}

// ---- Start ----

engine::Task<> aboutPageManagerScript::checkForSavedItemAndReload() {
    // Both ids are copied before the wait below, so a selection stored during that frame is not
    // seen by this run.
    std::string bookId = engine::settings().get_string(vellixConstants::SELECTED_BOOKID_KEY);
    std::string unitId = engine::settings().get_string(vellixConstants::SELECTED_UNITID_KEY);
    // Still true when the loader did not get to prepare the database. Once the first database
    // access has cleared it, reloads through updateAboutUI() skip this block.
    if (vellixConstants::isAppStart) {
        loadingText->set_text("Preparing Books...Please wait");
        loadingPanelObj->active = true;
        co_await engine::next_frame();  // let the panel show before the bootstrap blocks
        if (auto prepared = store::prepare_database(); !prepared) {
            // The panel is left up with the reason in it, and the run ends: without a prepared
            // database there is nothing to list.
            loadingText->set_text("Could not prepare the books: " + prepared.error());
            co_return;
        }
    }
    if (showCurrentChild()) {
        engine::Engine::current().open_screen(progress::SCENE_PICKER);  // it comes back here
        co_return;
    }
    try {
        // The connection object lives inside the try block, so it is gone before loadAllBooks()
        // opens its own.
        DataService db(vellixConstants::DATABASE_AR);
        // If the stored id matches no row, the loop does not run and SELECTED_BOOK stays as it
        // was. The unit below works the same way, and the "-1" that MoveToCameraScreen() stores is
        // looked up like any other id.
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
        // A failed restore costs the selection, not the list: the load goes on.
        engine::log::error(std::string("Exception on reference : ") + e.what());
    }
    co_await loadAllBooks();
}

void aboutPageManagerScript::openSettings() {
    m_serverPanel->open();
    m_folderPanel->refresh();
}

// Returns true when the back action was used up by closing the settings. The null check covers a
// call before start() has built the panel.
bool aboutPageManagerScript::on_back() {
    if (m_serverPanel && m_serverPanel->isOpen()) {
        m_serverPanel->close();
        return true;
    }
    return false;
}

// Returns true when it has settled what the screen shows, and loadAllBooks() must then stop; false
// means a server is set and the normal load goes on. Without a server, one downloaded book among
// three stored is enough to show the list instead of the card.
bool aboutPageManagerScript::showNoServer() {
    engine::Element& card = element("noServerPanel");
    if (bookServer::is_set()) {
        card.active = false;
        return false;
    }
    size_t downloadedBooks = 0;
    try {
        for (const auto& b : DataService(vellixConstants::DATABASE_AR).GetAllBooks()) {
            downloadedBooks += downloaded(*b);
        }
    } catch (const std::exception& e) {
        // The count stays 0 after a failed read, so the card appears just as it does for a library
        // without downloads.
        engine::log::error(std::string("Exception on reference : ") + e.what());
    }
    loadingPanelObj->active = false;
    if (downloadedBooks > 0) {
        card.active = false;
        engine::log::write("loading the downloaded books with no book server set");
        // The list holds every stored book, including those not downloaded; the count above
        // decides only between list and card.
        loadAboutUIWithBooks();
        return true;
    }
    for (const auto& row : scrollViewCOntent->children()) {
        row->destroy();
    }
    card.active = true;
    // This path does not pass through loadAboutUIWithBooks(), which otherwise gives back the sleep
    // that start() switched off.
    engine::Engine::current().set_screen_sleep(true);
    return true;
}

// The stored count and the server's reachability choose the outcome. Reachable with 0 stored means
// a first fetch; reachable with 12 stored means an update check; unreachable with 0 stored means
// the no-network message; unreachable with 12 stored means the list as it stands in the database.
engine::Task<> aboutPageManagerScript::loadAllBooks() {
    if (showNoServer()) {
        co_return;
    }
    size_t stored = 0;
    try {
        stored = DataService(vellixConstants::DATABASE_AR).GetAllBooks().size();
    } catch (const std::exception& e) {
        // A failed count reads as 0, so the load goes on as if no book were stored.
        engine::log::error(std::string("Exception on reference : ") + e.what());
    }
    bool ok = false;
    {
        engine::Task<bool> step = m_flows->reachable();
        ok = co_await std::move(step);
    }
    if (ok) {
        sceneLoadingPanel->active = false;
        loadingText->set_text(stored == 0 ? "Loading...Please wait..." : "Checking for Updates...");
        loadingPanelObj->active = true;
        {
            // Nothing in this branch hides loadingPanelObj; it goes away when
            // loadAboutUIWithBooks() has built the list.
            engine::Task<> step = getAllBooksFromService(stored != 0);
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

// ---- The list ----

std::string aboutPageManagerScript::labelOf(engine::Element& row) {
    // Gives an empty string for a row without the label, so callers may compare the result without
    // a null check. setLabel() has no such check and needs the label to be there.
    auto* t = row.find("optionLabel");
    return t && t->label ? t->label->text : "";
}

void aboutPageManagerScript::setLabel(engine::Element& row, const std::string& label) {
    row.find("optionLabel")->set_text(label);
}

// Throws the rows away and builds them anew from the database, so highlights, labels and tap
// handlers follow the stored flags and SELECTED_BOOK. If the read fails, the list ends up empty.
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
        engine::log::error(std::string("Exception on reference : ") + e.what());
    }
    for (const auto& child : scrollViewCOntent->children()) {
        child->destroy();
    }
    // The entries point at the rows just destroyed, so they must go before new ones are added.
    m_rows.clear();
    std::string fallback = store::root() + "/" + kDefaultCover;
    for (size_t i = 0; i < all.size(); ++i) {
        const books& b = *all[i];
        engine::Element& row = screen().instantiate("BookRow", *scrollViewCOntent);
        row.position = {0, kRowHeight * float(i)};
        // The content grows with each row so that the scroll area covers it: the third row (i = 2)
        // sits at 320 and makes the content 480 high.
        scrollViewCOntent->size = {scrollViewCOntent->size.x, kRowHeight * float(i + 1)};
        std::string cover = fallback;
        auto name = download_file_name(text_of(b.img));
        std::optional<engine::ImageSize> size;
        if (name) {
            // An exception while finding the folder or the size leaves size empty, which leads to
            // the default cover below just as a missing file does.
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
        // The skip also passes over the wiring below, so such a row has no tap handlers and
        // bookRow() does not find it.
        if (!size) {
            continue;  // not even the default cover: the row keeps the template's look
        }
        engine::Element& coverEl = *row.find("buttonCoverImage");
        engine::Element& title = *row.find("Image");
        engine::Element& highlight = *row.find("backgroundImg");
        engine::Element& option = *row.find("buttonOptions");
        engine::Element& update = *row.find("updateButton");
        coverEl.picture->image = cover;
        title.find("titleLabel")->set_text(text_of(b.name));
        title.picture->tint = vellixConstants::UI_COLOR;
        option.picture->tint = vellixConstants::UI_COLOR;
        // The height stays and the width follows the picture's shape. A 200 x 300 cover gives F =
        // 2.55 x 1.5 = 3.825, so an element 153 high becomes 40 wide.
        float F = kCoverAspect * float(size->height) / float(size->width);
        float E = coverEl.size.y;
        coverEl.size = {E / F, E};
        // Just the exact value "0" counts as not downloaded here; an absent flag compares unequal
        // to it and gets the select label.
        setLabel(row, b.isDownloadedAllData == std::optional<std::string>("0")
                          ? vellixMessages::DOWNLOAD_TEXT
                          : vellixMessages::SELECTBOOK_TEXT);
        if (b.isDownloadedAllData != std::optional<std::string>("0")) {
            engine::log::write("UpdateUI not selected, is downloaded");
        }
        std::string id = text_of(b.id);
        engine::Element* rowPtr = &row;
        m_rows.emplace_back(id, rowPtr);
        // The handlers copy the id and the row pointer because the loop's locals are gone by the
        // time of a tap. The buttons are part of the row they point to.
        option.button->on_tap = [this, id, rowPtr] { UpdateDatabaseThenDownload(id, rowPtr, false); };
        update.button->on_tap = [this, id, rowPtr] { UpdateDatabaseThenDownload(id, rowPtr, true); };
        // Hidden for the exact value "0" alone; an absent flag shows the button.
        update.active = b.isNeedUpdate != std::optional<std::string>("0");
        auto* label = option.find("optionLabel");
        if (b.id == vellixConstants::SELECTED_BOOK->id) {
            highlight.active = true;
            option.picture->tint = vellixConstants::UI_COLOR_CONTRAST;
            label->label->color = vellixConstants::UI_COLOR;
            // Reads the label set a few lines above, so it must come after it: a downloaded
            // selected book offers the camera, one not downloaded shows its download size.
            setLabel(row, labelOf(row) == vellixMessages::SELECTBOOK_TEXT
                              ? vellixMessages::EnterCAMERA_TEXT
                              : text_of(vellixConstants::SELECTED_BOOK->download_size));
        } else {
            highlight.active = false;
            label->label->color = kWhite;
        }
        coverEl.button->on_tap = [this, rowPtr, id] { onCoverTap(rowPtr, id); };
    }
    loadingPanelObj->active = false;
}

// The active highlight is what later taps read as "this row is selected". Other rows are not
// cleared and the label is not changed, so callers deselect first and set the label afterwards.
void aboutPageManagerScript::setRowSelected(engine::Element& row) {
    row.find("backgroundImg")->active = true;
    row.find("buttonOptions")->picture->tint = vellixConstants::UI_COLOR_CONTRAST;
    row.find("optionLabel")->label->color = vellixConstants::UI_COLOR;
}

// The first tap on a cover selects the book, a tap on the already highlighted row goes on to the
// camera. No download starts from here.
void aboutPageManagerScript::onCoverTap(engine::Element* row, const std::string& id) {
    sceneLoadingPanel->active = false;
    if (row->find("backgroundImg")->active) {
        MoveToCameraScreen();
        return;
    }
    // Must come before the selection, since it empties SELECTED_BOOK and clears every highlight.
    // It also reduces this row's label to select or download, which is how the test further down
    // tells whether the book is downloaded.
    deselectAllBook();
    BookFlows::selectBook(id);
    engine::settings().set_string(vellixConstants::SELECTED_BOOKID_KEY, id);
    setRowSelected(*row);
    if (labelOf(*row) == vellixMessages::SELECTBOOK_TEXT) {
        setLabel(*row, vellixMessages::EnterCAMERA_TEXT);
    } else {
        engine::log::write("selected by image: " + labelOf(*row));
        setLabel(*row, text_of(vellixConstants::SELECTED_BOOK->download_size));
    }
}

void aboutPageManagerScript::deselectAllBook() {
    // A new record replaces the old one instead of being cleared in place, so another holder of
    // the old record keeps its contents. The stored book id is left alone.
    vellixConstants::SELECTED_BOOK = std::make_shared<books>();
    deselectAllYellowHighted();
}

void aboutPageManagerScript::deselectAllYellowHighted() {
    for (const auto& row : scrollViewCOntent->children()) {
        // Destroyed rows can still be among the children after a rebuild, and a child without a
        // highlight is no book row.
        if (row->pending_destroy() || !row->find("backgroundImg")) {
            continue;
        }
        row->find("backgroundImg")->active = false;
        row->find("optionLabel")->label->color = kWhite;
        row->find("buttonOptions")->picture->tint = vellixConstants::UI_COLOR;
        std::string label = labelOf(*row);
        // Turns a selected row's label back into its unselected form: the camera label becomes
        // select, and other text, such as a download size, becomes download. This works only while
        // the labels differ from each other and from every size text.
        if (label == vellixMessages::EnterCAMERA_TEXT || label == vellixMessages::SELECTBOOK_TEXT) {
            setLabel(*row, vellixMessages::SELECTBOOK_TEXT);
        } else {
            setLabel(*row, vellixMessages::DOWNLOAD_TEXT);
        }
    }
}

// Does nothing, and says nothing, when the selected book is not downloaded; the highlighted row
// then simply stays as it is.
void aboutPageManagerScript::MoveToCameraScreen() {
    if (!downloaded(*vellixConstants::SELECTED_BOOK)) {
        return;
    }
    vellixConstants::isFromCameraScene = false;
    // Entering through a row starts the book without a unit, both in memory and in the settings.
    // HandleCameraButtonClick() leaves the unit alone, so the one chosen before stays.
    vellixConstants::SELECTED_UNITS = std::make_shared<units>();
    engine::settings().set_string(vellixConstants::SELECTED_UNITID_KEY, "-1");
    showMessage("Loading...");
    engine::Engine::current().open_screen(vellixConstants::SCENE_CAMERA);
}

// The stored id tells whether a book was ever chosen, the record in memory whether it can be
// opened. An id whose record could not be restored therefore ends in the no-data message, not the
// select-a-book one.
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

// Same gate as the camera button, and the selected unit is kept here too.
void aboutPageManagerScript::HandleAudioGuideClick() {
    if (engine::settings().get_string(vellixConstants::SELECTED_BOOKID_KEY).empty()) {
        showMessage(vellixMessages::MESSAGE_SELECT_BOOK);
    } else if (downloaded(*vellixConstants::SELECTED_BOOK)) {
        // No exception for the first book: one whose download failed would open with silent
        // words and pictures missing, and the guide's camera button would open its pages.
        vellixConstants::isFromCameraScene = false;
        showMessage("Loading...");
        engine::Engine::current().open_screen(vellixConstants::SCENE_AUDIOGUIDE);
    } else {
        showMessage(vellixMessages::MESSAGE_NO_DATA);
    }
}

// Two different failures get their own message: no site address to open, and an address that the
// platform would not open.
void aboutPageManagerScript::zotLanguageLogoBarClick() {
    // The site the book server's catalogue names: the book server's own address is no site.
    const std::string site = bookServer::language_site(vellixConstants::LANGUAGE_SITE_URL);
    if (site.empty()) {
        showMessage(MESSAGE_NO_SITE);
    } else if (!engine::Engine::current().open_url(site)) {
        showMessage(MESSAGE_NO_BROWSER);
    }
}

void aboutPageManagerScript::updateAboutUI() {
    // Spawned, not awaited, so the caller gets control back before the list is up to date.
    screen().tasks().spawn(checkForSavedItemAndReload());
}

// Finds the row by id, because a row pointer kept across a rebuild of the list may name a
// destroyed row. Returns null when the book has no live row, so callers must check.
engine::Element* aboutPageManagerScript::bookRow(const std::string& id) {
    for (const auto& [book, row] : m_rows) {
        if (book == id && !row->pending_destroy()) {
            return row;
        }
    }
    return nullptr;
}

void aboutPageManagerScript::downloadedBookTapped(engine::Element& row) {
    if (row.find("backgroundImg")->active) {
        MoveToCameraScreen();
        return;
    }
    // Clears just the rows' looks and keeps SELECTED_BOOK, which deselectAllBook() would empty. It
    // has to run before setRowSelected(), or it would take away the new highlight.
    deselectAllYellowHighted();
    setRowSelected(row);
    std::string label = labelOf(row);
    engine::log::write(
        (label == vellixMessages::SELECTBOOK_TEXT ? "deselected: " : "selected by option button: ") + label);
    // The deselection above has reset this label to its unselected form, so the camera label is
    // put back last.
    setLabel(row, vellixMessages::EnterCAMERA_TEXT);
}
