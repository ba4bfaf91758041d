#pragma once
// The "Books folder" section of the library's "Settings" panel, for adults: "Copy books to a
// folder" writes the downloaded books into the folder named in the field as a book tree that
// another app, or any web server, can take them from; "Add books from a folder" installs the
// books of such a tree, every file checked against its size and SHA-256 (app/content/
// book_share.h). The field shows the folder last used, else "Kavuni books" in the documents
// folder, as the adults' view chooses its export folder.
//
// A transfer runs as a task of the library screen, one file a frame, its progress and then a
// plain message in the section's text; one at a time. Main thread.
#include <functional>
#include <string>

#include "engine/screen.h"
#include "engine/task.h"

class BookFolderPanel {
public:
    // The stored setting: the folder of the last copy or addition that placed a file.
    static constexpr const char* BOOKS_FOLDER_KEY = "BOOKS_FOLDER";

    // Takes the section's elements from `screen`; `added` runs after an addition placed a book,
    // so the screen rebuilds its list.
    BookFolderPanel(engine::Screen& screen, std::function<void()> added);

    // Fills the field with the folder to use, as the panel opens.
    void refresh();
    // What the buttons do, for callers and tests.
    void copyBooks();
    void addBooks();
    bool running() const { return m_running; }

private:
    enum class Way { Copy, Add };
    engine::Task<> run(Way way, std::string folder);

    engine::Screen& m_screen;
    std::function<void()> m_added;
    engine::Element* m_folder = nullptr;
    engine::Element* m_message = nullptr;
    bool m_running = false;
};
