#pragma once
// The catalogue sync and the cover pictures of the library: requests the catalogue, merges it
// entry by entry into the `books` table in one transaction (new books inserted, downloaded
// books whose version grew marked for update), and fetches the cover and info pictures into
// the book folders.
//
// A bad entry is skipped with a log line and the rest of the catalogue is merged; an answer
// that is not a catalogue lists what is stored, or says so when nothing is. Every way out
// rebuilds the list through the screen and leaves no "Please wait" panel up. Main thread.
#include <string>
#include <vector>

#include "app/content/webServiceScript.h"
#include "engine/engine.h"

// The screen that shows the books, as the sync sees it. The library screen implements it.
class CatalogueScreen {
public:
    virtual ~CatalogueScreen() = default;
    virtual engine::Element& loadingPanel() = 0;  // the "Please wait" panel
    virtual engine::Element& loadingLabel() = 0;  // its text
    virtual void showMessage(const std::string& text) = 0;
    // Rebuilds the list from the `books` table.
    virtual void loadAboutUIWithBooks() = 0;
};

class CatalogueSync {
public:
    // `screen` and `service` outlive the sync; `tasks` owns what the sync spawns.
    CatalogueSync(CatalogueScreen& screen, engine::TaskScope& tasks, webServiceScript& service)
        : m_screen(screen), m_tasks(tasks), m_service(service) {}

    // Requests the catalogue and merges it; a first load (not isCheckForUpdate) goes on to
    // the covers one second later.
    engine::Task<> getAllBooksFromService(bool isCheckForUpdate);
    // Merges one catalogue answer; the empty text stands for a failed request.
    void parseAllBooksApiData(const std::string& allBookResponse, bool isCheckForUpdate);
    // The covers and info pictures of the books that miss them (or all, on a first load).
    engine::Task<> getDownloadTheBooksCoverStart(bool onlyMissing);

private:
    // The list after a merge: the stored books, with a message when nothing usable came.
    void showSyncedBooks(bool answered, size_t stored, const std::vector<std::string>& new_books,
                         bool isCheckForUpdate);

    CatalogueScreen& m_screen;
    engine::TaskScope& m_tasks;
    webServiceScript& m_service;
};
