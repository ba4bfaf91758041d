/*
 * Lets an adult type the book server's address, probe it and keep it. A check runs as a task that
 * hands the probe to a job and comes back with words to show; a save stores the address, puts it
 * in use, closes the panel and tells the screen. A counter that opening and closing both raise
 * ties each answer to the opening it was asked in.
 */
#include "app/library/book_server_panel.h"

#include <stdexcept>

#include "app/catalogue/book_server.h"
#include "engine/engine.h"
#include "engine/log.h"
#include "engine/worker.h"

namespace {
engine::Element& part(engine::Screen& screen, std::string_view name) {
    if (engine::Element* e = screen.find(name)) {
        return *e;
    }
    throw std::runtime_error("the library screen has no " + std::string(name));
}

const std::string kChecking = "Checking...";
const std::string kNotAnAddress =
    "This is not a web address: it starts with http:// or https:// and names a server.";
}  // namespace

BookServerPanel::BookServerPanel(engine::Screen& screen, std::function<void()> saved)
    : m_screen(screen), m_saved(std::move(saved)) {
    m_panel = &part(screen, "serverPanel");
    m_address = &part(screen, "serverAddress");
    m_result = &part(screen, "serverCheckText");
    part(screen, "btnServerCheck").button->on_tap = [this] { check(); };
    part(screen, "btnServerSave").button->on_tap = [this] { save(); };
    part(screen, "btnServerClose").button->on_tap = [this] { close(); };
    m_address->field->on_submit = [this] { check(); };
    m_address->field->on_change = [this] { m_result->set_text(""); };
}

void BookServerPanel::open() {
    ++m_generation;
    std::string shown = bookServer::is_set() ? bookServer::current() : bookServer::saved();
    m_address->set_text(shown);
    m_result->set_text("");
    m_panel->active = true;
    engine::Engine::current().focus(m_address);
}

void BookServerPanel::close() {
    ++m_generation;
    m_panel->active = false;
    engine::Engine::current().focus(nullptr);
}

bool BookServerPanel::isOpen() const {
    return m_panel->active;
}

void BookServerPanel::check() {
    if (m_checking) {
        return;  // one probe at a time; its answer is on its way
    }
    m_result->set_text(kChecking);
    m_screen.tasks().spawn(runCheck(m_address->label->text));
}

engine::Task<> BookServerPanel::runCheck(std::string typed) {
    m_checking = true;
    const unsigned generation = m_generation;
    auto job = engine::run_job([typed] { return bookServer::check(typed); });
    bookServer::Check outcome;
    // An exception from the job becomes an ordinary failed outcome; let through, it would skip the
    // reset below and block every later check.
    try {
        outcome = co_await job;
    } catch (const std::exception& e) {
        outcome = {false, std::string("The check failed: ") + e.what()};
    }
    m_checking = false;
    // With a check begun at generation 1, closing makes it 2 and reopening 3, so the late answer
    // is dropped although the panel is open again.
    if (generation == m_generation && isOpen()) {
        m_result->set_text(outcome.words);
    }
}

void BookServerPanel::save() {
    const std::string typed = m_address->label->text;
    if (!bookServer::save(typed)) {
        m_result->set_text(kNotAnAddress);
        return;
    }
    // Reads the address back from the store, so the one put in use is the kept form and not the
    // raw typed text.
    bookServer::use(bookServer::saved());
    engine::log::write("book server set: " + (bookServer::saved().empty() ? "none" : bookServer::saved()));
    close();
    if (m_saved) {
        m_saved();
    }
}
