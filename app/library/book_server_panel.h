#pragma once
// The library's "Settings" panel ("serverPanel"; its "Sound" section is bound by the screen) and
// its "Book server" section: the address field, Check (the reachability probe on the typed
// address, its outcome in words) and Save (kept in the settings and used at once). It owns
// only its own elements of the library screen ("serverPanel" and its children) and runs
// its check as a task of that screen; the screen learns of a saved address through `saved`.
// Main thread; the check's probe runs on a job with its own copy of the typed address.
#include <functional>
#include <string>

#include "engine/screen.h"
#include "engine/task.h"

class BookServerPanel {
public:
    // Takes the panel's elements from `screen`; `saved` runs after an address was kept (or
    // forgotten: an empty field saved), with the panel closed.
    BookServerPanel(engine::Screen& screen, std::function<void()> saved);

    // Shows the panel with the address in use (the saved one when none is in use), focused.
    void open();
    void close();
    bool isOpen() const;

    // What the buttons do, for callers and tests.
    void check();
    void save();

private:
    engine::Task<> runCheck(std::string typed);

    engine::Screen& m_screen;
    std::function<void()> m_saved;
    engine::Element* m_panel = nullptr;
    engine::Element* m_address = nullptr;
    engine::Element* m_result = nullptr;
    bool m_checking = false;
    unsigned m_generation = 0;  // a check started before the last open or save is not shown
};
