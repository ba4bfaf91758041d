#pragma once
// The library screen "AboutScene": restores the last selection, lists the books of the
// `books` table with their covers, and leads to the other screens. The catalogue sync and
// the covers (app/catalogue/catalogueSync.h) and the download and update flows
// (app/content/bookFlows.h) run as tasks of this screen, which shows their state; the
// operations below that name them hand over to those rooms. Main thread.
#include <memory>
#include <string>

#include "app/catalogue/catalogueSync.h"
#include "app/content/bookFlows.h"
#include "app/content/webServiceScript.h"
#include "engine/engine.h"

class aboutPageManagerScript final : public engine::ScreenController,
                                     private CatalogueScreen,
                                     private BookFlowScreen {
public:
    // The messages the flows end with (app/content/webServiceScript.h).
    static inline const std::string& MESSAGE_SERVER_FAILED = content::MESSAGE_SERVER_FAILED;
    static inline const std::string& MESSAGE_FILES_FAILED = content::MESSAGE_FILES_FAILED;

    void start() override;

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
    engine::Element& messagePanel() override { return *sceneLoadingPanel; }
    void showMessage(const std::string& text) override;
    void setUpdating(bool updating) override { isUpdateBtnClick = updating; }
    void downloadedBookTapped(engine::Element& row) override;
    engine::Element* bookRow(const std::string& id) override;

    void writeDefaultCover();
    void setRowSelected(engine::Element& row);
    void onCoverTap(engine::Element* row, const std::string& id);
    std::string labelOf(engine::Element& row);
    void setLabel(engine::Element& row, const std::string& text);

    // Declared in this order: the sync and the flows hold the service.
    std::unique_ptr<webServiceScript> m_service;
    std::unique_ptr<CatalogueSync> m_catalogue;
    std::unique_ptr<BookFlows> m_flows;
    // The rows of the list as last built, by book id.
    std::vector<std::pair<std::string, engine::Element*>> m_rows;
};
