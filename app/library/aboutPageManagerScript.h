#pragma once
// The library screen "AboutScene": restores the last selection, lists the books of the
// `books` table with their covers, syncs the catalogue, fetches covers, and runs the download
// and update flows of a book.
//
// Every flow ends, with the truth on screen and in the database: a failed request, merge or
// file stops its flow with a message in the message panel, hides every "Please wait" panel,
// and leaves the book's flags as they were. A flow follows the book it started with (it
// carries the id and re-reads that book), so taps elsewhere or list rebuilds cannot redirect
// it. The reachability probe runs off the main thread while the flow awaits it. Main thread.
#include <memory>
#include <string>

#include "app/content/webServiceScript.h"
#include "engine/engine.h"

class aboutPageManagerScript final : public engine::ScreenController {
public:
    // Shown when the content server cannot be reached or answers with something unusable.
    static const std::string MESSAGE_SERVER_FAILED;
    // Shown when some files of a batch could not be fetched; the next tap fetches them.
    static const std::string MESSAGE_FILES_FAILED;

    void start() override;

    // The list.
    void loadAboutUIWithBooks();
    void deselectAllBook();
    void deselectAllYellowHighted();
    void MoveToCameraScreen();
    void HandleCameraButtonClick();
    void HandleAudioGuideClick();
    void zotLanguageLogoBarClick();
    void updateAboutUI();

    // The flows; each is a task of this screen.
    void UpdateDatabaseThenDownload(const std::string& id, engine::Element* object1, bool isUpdate);
    void parseAllBooksApiData(const std::string& allBookResponse, bool isCheckForUpdate);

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
    engine::Task checkForSavedItemAndReload();
    engine::Task loadAllBooks();
    engine::Task getAllBooksFromService(bool isCheckForUpdate);
    engine::Task waitForUpdateDataThenDownload(std::string id, engine::Element* object1);
    engine::Task updateBook(std::string id);
    engine::Task downloadSpecificBook(std::string id, engine::Element* object1);
    // Walks the book's units; true when every file of every unit was saved.
    engine::Task getDownloadAllTheContentOfSelectedBook(std::string bookId, std::shared_ptr<bool> allSaved);
    // The walk of a first download (isDownload) or an update, and its end.
    engine::Task walkBook(std::string id, bool isDownload);
    // One unit's files, then the word targets that replace its database files.
    struct UnitDownload {
        bool ended = false;
        bool failed = false;
    };
    engine::Task downloadUnit(size_t index, std::vector<FileJob> jobs, std::vector<FileJob> targets,
                              std::shared_ptr<UnitDownload> out);
    engine::Task uiUpdateAfterDownloadOrUpdate(std::string bookId, bool isDownload, bool allSaved);
    // The covers and info pictures of the books that miss them (or all, on a first load).
    engine::Task getDownloadTheBooksCoverStart(bool onlyMissing);
    engine::Task reachable(std::shared_ptr<bool> out);

    void showMessage(const std::string& text);
    void endWithMessage(const std::string& text);
    void writeDefaultCover();
    void selectBook(const std::string& id);
    void setRowSelected(engine::Element& row);
    void onCoverTap(engine::Element* row, const std::string& id);
    std::string labelOf(engine::Element& row);
    void setLabel(engine::Element& row, const std::string& text);

    std::unique_ptr<webServiceScript> m_service;
};
