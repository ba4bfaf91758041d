#pragma once
// The library screen "AboutScene": restores the last selection, lists the books of the
// `books` table with their covers, and leads to the other screens. The catalogue sync and
// the covers (app/catalogue/catalogue_sync.h) and the download and update flows
// (app/content/book_flows.h) run as tasks of this screen, which shows their state; the
// operations below that name them hand over to those rooms. Main thread.
#include <memory>
#include <string>

#include "app/catalogue/catalogue_sync.h"
#include "app/content/book_flows.h"
#include "app/content/webServiceScript.h"
#include "app/library/book_folder_panel.h"
#include "app/library/book_server_panel.h"
#include "engine/engine.h"

class aboutPageManagerScript final : public engine::ScreenController,
                                     private CatalogueScreen,
                                     private BookFlowScreen {
public:
    // The messages the flows end with (app/content/webServiceScript.h).
    static inline const std::string& MESSAGE_SERVER_FAILED = content::MESSAGE_SERVER_FAILED;
    static inline const std::string& MESSAGE_FILES_FAILED = content::MESSAGE_FILES_FAILED;

    // The globe's messages when there is no site to open, or no browser opened it.
    static inline const std::string MESSAGE_NO_SITE = "The book server names no language site.";
    static inline const std::string MESSAGE_NO_BROWSER =
        "No web browser could be started to open the language site.";
    // How long the logo is held for the adult's view; a shorter tap opens the web site.
    static constexpr double LOGO_HOLD_S = 2.0;

    void start() override;
    void update() override;
    // Back closes the Book server panel when it is open.
    bool on_back() override;

    // The list.
    void loadAboutUIWithBooks() override;
    void deselectAllBook();
    void deselectAllYellowHighted();
    void MoveToCameraScreen();
    void HandleCameraButtonClick();
    void HandleAudioGuideClick();
    void zotLanguageLogoBarClick();
    void updateAboutUI();

    // The flows, handed over to the catalogue sync and the book flows. A returned task runs
    // once it is awaited or spawned on this screen's tasks; a tap spawns its own.
    void UpdateDatabaseThenDownload(const std::string& id, engine::Element* object1, bool isUpdate);
    void parseAllBooksApiData(const std::string& allBookResponse, bool isCheckForUpdate);
    engine::Task<> getAllBooksFromService(bool isCheckForUpdate);
    engine::Task<> getDownloadTheBooksCoverStart(bool onlyMissing);
    engine::Task<> waitForUpdateDataThenDownload(std::string id, engine::Element* object1);
    engine::Task<> downloadSpecificBook(std::string id, engine::Element* object1);
    engine::Task<> updateBook(std::string id);
    engine::Task<BookFlows::WalkEnd> getDownloadAllTheContentOfSelectedBook(std::string bookId);
    engine::Task<> uiUpdateAfterDownloadOrUpdate(std::string bookId, bool isDownload, bool allSaved);

    engine::Element* scrollViewCOntent = nullptr;
    engine::Element* btnAudioGuide = nullptr;
    engine::Element* btnCamera_ = nullptr;
    engine::Element* btnAbout_ = nullptr;
    engine::Element* serviceObject = nullptr;
    engine::Element* loadingPanelObj = nullptr;
    engine::Element* loadingText = nullptr;
    engine::Element* sceneLoadingPanel = nullptr;
    engine::Element* sceneLoadingText = nullptr;
    engine::Element* coverPicTexture = nullptr;
    engine::Element* topHeader = nullptr;
    engine::Element* bookIconBackground = nullptr;
    bool isUpdateBtnClick = false;

    webServiceScript* service() { return m_service.get(); }

private:
    engine::Task<> checkForSavedItemAndReload();
    engine::Task<> loadAllBooks();

    // What the rooms see of the screen.
    engine::Element& loadingPanel() override { return *loadingPanelObj; }
    engine::Element& loadingLabel() override { return *loadingText; }
    engine::Element* cancelButton() override { return screen().find("btnCancelDownload"); }
    engine::Element& messagePanel() override { return *sceneLoadingPanel; }
    void showMessage(const std::string& text) override;
    void setUpdating(bool updating) override { isUpdateBtnClick = updating; }
    void downloadedBookTapped(engine::Element& row) override;
    void runAlongside(engine::Task<> task) override { screen().tasks().spawn(std::move(task)); }
    engine::Element* bookRow(const std::string& id) override;

    void writeDefaultCover();
    // The logo's tap: the adult's view after a hold of LOGO_HOLD_S, else the web site.
    void logoTapped();
    // Puts the current child's picture on the header's button; true when the picker is due
    // first (at the start of a run with more than one child).
    bool showCurrentChild();
    void setRowSelected(engine::Element& row);
    void onCoverTap(engine::Element* row, const std::string& id);
    std::string labelOf(engine::Element& row);
    void setLabel(engine::Element& row, const std::string& text);

    double m_logoPressedAt = -1;  // engine time of the press that is on the logo, -1 for none
    engine::Color m_logoTint;

    // Declared in this order: the sync and the flows hold the service.
    std::unique_ptr<webServiceScript> m_service;
    std::unique_ptr<CatalogueSync> m_catalogue;
    std::unique_ptr<BookFlows> m_flows;
    std::unique_ptr<BookServerPanel> m_serverPanel;
    std::unique_ptr<BookFolderPanel> m_folderPanel;  // the Settings panel's "Books folder" section
    // The gear: the Settings panel with its sections filled in.
    void openSettings();
    // No book server is set: the library says so, unless downloaded books can be listed.
    bool showNoServer();
    // The rows of the list as last built, by book id.
    std::vector<std::pair<std::string, engine::Element*>> m_rows;
};
