/*
 * Moves books between the library and a folder typed into the settings, in either direction, and
 * says in words how it went. Both buttons read the field and spawn the same coroutine, which takes
 * one step a frame and ends by turning the outcome into a single message. A shared running flag
 * keeps a second transfer, a refresh and the clearing of the message away while one is under way.
 */
#include "app/library/book_folder_panel.h"

#include <stdexcept>

#include "app/content/book_share.h"
#include "app/progress/report.h"
#include "engine/engine.h"
#include "engine/log.h"
#include "engine/settings.h"

namespace {

// A missing element throws while the panel is being built, so the two pointers the constructor
// keeps are never null.
engine::Element& folder_part(engine::Screen& screen, std::string_view name) {
    if (engine::Element* e = screen.find(name)) {
        return *e;
    }
    throw std::runtime_error("the library screen has no " + std::string(name));
}

std::string count_of(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The message at the end of a transfer, in plain words; the first refused file named.
std::string outcome_text(bool copy, const share::ShareOutcome& out, const std::string& folder) {
    const std::string books = count_of(out.books.size(), "book", "books");
    const std::string files = count_of(std::size_t(out.placed), "file", "files");
    // A transfer with problems is told in files, not books: 3 placed and 2 refused on a copy gives
    // "Copied 3 files; 2 files were left out: " and then the first problem.
    if (!out.ok()) {
        return std::string(copy ? "Copied " : "Added ") + files + "; " +
               count_of(out.problems.size(), "file was", "files were") + " left out: " + out.problems.front();
    }
    if (copy) {
        return "Copied " + books + " (" + files + ") to " + folder + ".";
    }
    if (out.books.empty()) {
        return out.current.empty() ? "There are no books in " + folder + "."
                                   : "The books in " + folder + " are here already.";
    }
    return "Added " + books + " (" + files + ") from " + folder + ".";
}

}  // namespace

BookFolderPanel::BookFolderPanel(engine::Screen& screen, std::function<void()> added)
    : m_screen(screen), m_added(std::move(added)) {
    m_folder = &folder_part(screen, "booksFolder");
    m_message = &folder_part(screen, "booksMessage");
    folder_part(screen, "btnBooksCopy").button->on_tap = [this] { copyBooks(); };
    folder_part(screen, "btnBooksAdd").button->on_tap = [this] { addBooks(); };
    m_folder->field->on_change = [this] {
        if (!m_running) {
            m_message->set_text("");
        }
    };
}

void BookFolderPanel::refresh() {
    if (m_running) {
        return;  // the folder under way stays shown, with its progress
    }
    const std::string remembered = engine::settings().get_string(BOOKS_FOLDER_KEY);
    m_folder->set_text(remembered.empty() ? (progress::documents_folder() / "Kavuni books").string()
                                          : remembered);
    m_message->set_text("");
}

void BookFolderPanel::copyBooks() {
    if (!m_running) {
        m_screen.tasks().spawn(run(Way::Copy, m_folder->label->text));
    }
}

void BookFolderPanel::addBooks() {
    if (!m_running) {
        m_screen.tasks().spawn(run(Way::Add, m_folder->label->text));
    }
}

engine::Task<> BookFolderPanel::run(Way way, std::string folder) {
    const bool copy = way == Way::Copy;
    // A relative path or "~/books" is refused here, before the running flag is set, so the field
    // can be corrected and tried again.
    if (folder.empty() || folder.front() != '/') {
        m_message->set_text("Type the whole path of a folder, starting with /.");
        co_return;
    }
    m_running = true;
    // Clears the flag on each way out, the early return below and an exception included. It is
    // destroyed after the work is done, so the flag is still set while m_added runs.
    struct End {
        bool& running;
        ~End() { running = false; }
    } end{m_running};
    auto transfer = copy ? share::BookTransfer::copy_to(folder) : share::BookTransfer::add_from(folder);
    if (!transfer) {
        m_message->set_text(std::string(copy ? "Nothing copied: " : "Nothing added: ") + transfer.error());
        co_return;
    }
    // A file a frame: the screen stays alive, and the text says how far the transfer has come.
    while (!transfer->step()) {
        m_message->set_text(std::string(copy ? "Copying books: " : "Checking books: ") +
                            std::to_string(transfer->done()) + " of " + std::to_string(transfer->total()) +
                            " files...");
        co_await engine::next_frame();
    }
    share::ShareOutcome out = transfer->finish();
    for (const auto& problem : out.problems) {
        engine::log::warn(std::string("Books folder: ") + problem);
    }
    m_message->set_text(outcome_text(copy, out, folder));
    // A transfer that placed nothing leaves the remembered folder as it was, so a fruitless path
    // does not become the next default.
    if (out.placed > 0) {
        engine::settings().set_string(BOOKS_FOLDER_KEY, folder);
    }
    // Only an addition changes what the library holds; a copy leaves its list as it is.
    if (!copy && !out.books.empty() && m_added) {
        m_added();
    }
}
