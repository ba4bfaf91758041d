/*
 * Runs the adult's screen: one tab per child, a report of the units for the shown child, the
 * export and the removal. Everything hangs on m_child: showChild sets it and rebuilds the tabs and
 * then the rows from the database, so a tap, the first opening and a removal all repaint by the
 * same path. Each operation opens its own DataService inside a try block; an exception is logged,
 * and the screen carries on with whatever was read. The title is also state, since askRemove takes
 * the child's name from it.
 */
#include "app/progress/adult_view.h"

#include <algorithm>

#include "app/core/vellixConstants.h"
#include "app/progress/progress.h"
#include "app/progress/report.h"
#include "app/store/DataService.h"
#include "engine/log.h"
#include "engine/settings.h"

namespace {

constexpr engine::Color kTab{255, 255, 255, 255};
constexpr engine::Color kTabShown{255, 243, 176, 255};
constexpr const char* kFailed = "Exception on adult view : ";

// Puts ", " before a word once the output holds text, so "cat", "dog" gives "cat, dog" and an
// empty list gives an empty string.
std::string joined(const std::vector<std::string>& words) {
    std::string out;
    for (const auto& w : words) {
        if (!out.empty()) {
            out += ", ";
        }
        out += w;
    }
    return out;
}

}  // namespace

// Looks up the elements first, because the handlers and showChild work through these pointers. If
// the current child cannot be read, m_child stays 0 and the screen is still drawn.
void adultViewManager::start() {
    childTabs = &element("childTabs");
    childTitle = &element("childTitle");
    unitListContent = &element("unitListContent");
    unitList = &element("unitList");
    folderField = &element("folderField");
    exportMessage = &element("exportMessage");
    confirmPanel = &element("confirmPanel");
    confirmText = &element("confirmText");
    element("btnAdultBack").set_on_tap([] {
        engine::Engine::current().open_screen(vellixConstants::SCENE_ABOUT);
    });
    element("btnExport").set_on_tap([this] { exportAll(); });
    element("btnRemoveChild").set_on_tap([this] { askRemove(); });
    element("btnConfirmRemove").set_on_tap([this] { confirmRemove(); });
    element("btnCancelRemove").set_on_tap([this] { cancelRemove(); });
    confirmPanel->active = false;
    const std::string remembered = engine::settings().get_string(EXPORT_FOLDER_KEY);
    // Before any folder has been stored the setting reads as empty, and the field then offers the
    // documents folder.
    folderField->set_text(remembered.empty() ? progress::documents_folder().string() : remembered);
    exportMessage->set_text("");
    try {
        DataService db(vellixConstants::DATABASE_AR);
        m_child = progress::ProgressBook(db).current().childIndex;
    } catch (const std::exception& e) {
        engine::log::write(std::string(kFailed) + e.what());
    }
    showChild(m_child);
}

// An open confirmation takes the back action first, so going back dismisses the question and a
// second back leaves the screen.
bool adultViewManager::on_back() {
    if (confirmPanel->active) {
        cancelRemove();
    } else {
        engine::Engine::current().open_screen(vellixConstants::SCENE_ABOUT);
    }
    return true;
}

void adultViewManager::showChild(int childIndex) {
    m_child = childIndex;
    showTabs();
    showUnits();
}

// Rebuilds the tabs from the database, so names, pictures and the highlight follow m_child after
// each change.
void adultViewManager::showTabs() {
    for (const auto& tab : childTabs->children()) {
        tab->destroy();
    }
    std::vector<progress::Child> children;
    try {
        DataService db(vellixConstants::DATABASE_AR);
        children = progress::ProgressBook(db).children();
    } catch (const std::exception& e) {
        engine::log::write(std::string(kFailed) + e.what());
    }
    // Cleared before the loop: if the read failed or no tab matches m_child, the title stays
    // empty, and askRemove then does nothing.
    childTitle->set_text("");
    for (size_t i = 0; i < children.size(); ++i) {
        const progress::Child& child = children[i];
        engine::Element& tab = screen().instantiate("childTab", *childTabs);
        tab.position = {float(i) * TAB_WIDTH, 0};
        tab.find("tabPicture")->picture->image = progress::picture_path(child.picture);
        tab.find("tabName")->set_text(child.name);
        tab.picture->tint = child.childIndex == m_child ? kTabShown : kTab;
        if (child.childIndex == m_child) {
            childTitle->set_text(child.name);
        }
        // The index is copied into the handler because child refers to a local vector that is gone
        // by the time of a tap.
        tab.set_on_tap([this, index = child.childIndex] { showChild(index); });
    }
}

// Draws one row per unit report for m_child, stacking them by a running y that ends up as the
// height of the scrolled content.
void adultViewManager::showUnits() {
    for (const auto& row : unitListContent->children()) {
        row->destroy();
    }
    // Back to the top, or a child with a short list could open at the scroll position left by a
    // longer one.
    unitList->scroll->offset = 0;
    std::vector<progress::UnitReport> reports;
    try {
        DataService db(vellixConstants::DATABASE_AR);
        reports = progress::unit_reports(db, m_child);
    } catch (const std::exception& e) {
        engine::log::write(std::string(kFailed) + e.what());
    }
    // The test below compares each report's book with the first one's. reports[0] is read only
    // inside the predicate, which does not run for an empty list.
    engine::Engine& engine = engine::Engine::current();
    // The book's name only tells the rows apart when there is more than one book.
    const bool books = std::any_of(reports.begin(), reports.end(),
                                   [&](const auto& r) { return r.bookId != reports[0].bookId; });
    float y = 0;
    for (const auto& r : reports) {
        engine::Element& row = screen().instantiate("unitRow", *unitListContent);
        row.position = {0, y};
        row.find("unitTitle")
            ->set_text(r.unitNum + ". " + r.unitName +
                       (books ? " (" + r.bookName + ")" : " · " + r.unitEnglish));
        row.find("unitHeard")
            ->set_text("Heard " + std::to_string(r.heard) + " of " + std::to_string(r.words));
        // Without any practised count the row shows a fixed text, so missing records are not
        // presented as "0 of" the unit's words.
        row.find("unitPractised")
            ->set_text(r.any_practised_count
                           ? "Practised " + std::to_string(r.practised) + " of " + std::to_string(r.words)
                           : PRACTISED_NONE);
        engine::Element& never = *row.find("unitNeverHeard");
        // Zero words is tested first, since a unit without words can also have an empty
        // never_heard list and would otherwise read "Every word heard".
        never.set_text(r.words == 0            ? "No words downloaded yet"
                       : r.never_heard.empty() ? "Every word heard"
                                               : "Not heard yet: " + joined(r.never_heard));
        // A long list of words wraps; the row grows to hold it.
        const float text = engine.layout_label(never);
        // With the label at y 90 and a wrapped text 80 high, the row needs 90 + 80 + 24 = 194,
        // which beats the minimum of 150. A text 20 high needs only 134, so the row stays at 150.
        const float height = std::max(ROW_MIN_HEIGHT, never.position.y + text + ROW_TEXT_MARGIN);
        never.size.y = text;
        row.size.y = height;
        // Ten units shorter than the row, which leaves a gap between neighbouring backgrounds.
        row.find("unitRowBackground")->size.y = height - 10;
        y += height;
    }
    // Also reached when the read above threw, because reports is then still empty.
    if (reports.empty()) {
        engine::Element& row = screen().instantiate("unitRow", *unitListContent);
        row.find("unitTitle")->set_text("No book has been downloaded yet");
        // The row comes from the same template as a unit's, so its other labels are blanked.
        for (const char* part : {"unitHeard", "unitPractised", "unitNeverHeard"}) {
            row.find(part)->set_text("");
        }
        y = row.size.y;
    }
    unitListContent->size = {unitListContent->size.x, y};
}

// Writes the files through export_children and reports one of three results: an error for the
// whole export, nothing written with the failures listed, or a count of files with any failures
// after it. The two early returns leave the remembered folder unchanged.
void adultViewManager::exportAll() {
    const std::string folder = folderField->label ? folderField->label->text : "";
    try {
        DataService db(vellixConstants::DATABASE_AR);
        auto outcome = progress::export_children(db, folder);
        if (!outcome) {
            exportMessage->set_text("Nothing saved: " + outcome.error());
            return;
        }
        const size_t n = outcome->written.size();
        std::string failed;
        for (const std::string& f : outcome->failed) {
            failed += (failed.empty() ? "" : "; ") + f;
            engine::log::write(std::string(kFailed) + "not exported: " + f);
        }
        if (n == 0 && !failed.empty()) {
            exportMessage->set_text("Nothing saved: " + failed);
            return;
        }
        // The folder shown is taken from the first written path, and the typed text serves only
        // when there is no such path.
        const std::string where = n ? outcome->written.front().parent_path().string() : folder;
        // Said as it is: what was saved first, then who was not.
        exportMessage->set_text("Saved " + std::to_string(n) + (n == 1 ? " file" : " files") + " in " +
                                where + (failed.empty() ? "" : ". Not saved: " + failed));
        engine::settings().set_string(EXPORT_FOLDER_KEY, folder);
        engine::log::write("progress exported: " + std::to_string(n) + " files in " + where);
    } catch (const std::exception& e) {
        engine::log::write(std::string(kFailed) + e.what());
        exportMessage->set_text(std::string("Nothing saved: ") + e.what());
    }
}

// Only asks; the deletion waits for confirmRemove. An empty title means no child is shown, so the
// panel stays closed.
void adultViewManager::askRemove() {
    const std::string name = childTitle->label ? childTitle->label->text : "";
    if (name.empty()) {
        return;
    }
    confirmText->set_text("Remove " + name + "? Everything kept of " + name +
                          " on this computer is deleted.");
    confirmPanel->active = true;
}

void adultViewManager::cancelRemove() {
    confirmPanel->active = false;
}

// Deletes the shown child, then moves the view to the first one left, or to 0 when none is. If the
// deletion throws, m_child is unchanged and the same child is drawn again.
void adultViewManager::confirmRemove() {
    confirmPanel->active = false;
    try {
        DataService db(vellixConstants::DATABASE_AR);
        progress::ProgressBook book(db);
        // Compared before remove_child, while the setting still stands as it did when the adult
        // confirmed.
        const bool was_current = engine::settings().get_int(progress::CURRENT_CHILD_KEY) == m_child;
        book.remove_child(m_child);
        auto left = book.children();
        m_child = left.empty() ? 0 : left.front().childIndex;
        // A new current child is chosen only if the removed one was current; removing another
        // child leaves the choice alone.
        if (was_current && m_child != 0) {
            progress::choose_child(m_child);
        }
    } catch (const std::exception& e) {
        engine::log::write(std::string(kFailed) + e.what());
    }
    showChild(m_child);
}
