/*
 * Lets a child be picked as the current one, or a new one be added with a name and a picture. The
 * grid of children is rebuilt from the database on opening and after each successful add, while
 * picking a child stores the choice and leaves the screen. Adding goes through a panel:
 * openAddPanel resets it, choosePicture records the picture in m_picture, and addChild needs that
 * picture before it touches the database. Database exceptions are logged, and the screen stays
 * usable.
 */
#include "app/progress/childPickerManager.h"

#include <algorithm>

#include "app/core/vellixConstants.h"
#include "app/progress/progress.h"
#include "app/store/DataService.h"
#include "engine/log.h"

namespace {

// The chosen child's tile, as the library marks the selected book.
constexpr engine::Color kTile{255, 255, 255, 255};
// Compared with the current child on each rebuild in showChildren, so the mark follows the stored
// choice.
constexpr engine::Color kTileChosen{255, 243, 176, 255};
constexpr engine::Color kChoice{255, 255, 255, 255};
constexpr engine::Color kChoiceChosen{167, 31, 35, 255};

// Gives an element a button if it has none and replaces its tap handler, so plain tiles made from
// a template can be tapped like the fixed buttons.
void bind(engine::Element& e, std::function<void()> on_tap) {
    if (!e.button) {
        e.button.emplace();
    }
    e.button->on_tap = std::move(on_tap);
}

}  // namespace

void childPickerManager::start() {
    childGrid = &element("childGrid");
    addPanel = &element("addPanel");
    pictureGrid = &element("pictureGrid");
    childNameField = &element("childNameField");
    addError = &element("addError");
    bind(element("btnPickerBack"),
         [] { engine::Engine::current().open_screen(vellixConstants::SCENE_ABOUT); });
    bind(element("btnAddChild"), [this] { addChild(); });
    bind(element("btnCancelAdd"), [this] { closeAddPanel(); });
    addPanel->active = false;
    showChildren();
}

// With the add panel open, back closes only the panel; otherwise it leaves the picker.
bool childPickerManager::on_back() {
    if (addPanel->active) {
        closeAddPanel();
    } else {
        engine::Engine::current().open_screen(vellixConstants::SCENE_ABOUT);
    }
    return true;
}

void childPickerManager::showChildren() {
    for (const auto& tile : childGrid->children()) {
        tile->destroy();
    }
    std::vector<progress::Child> children;
    // Keeps its 0 if the read fails; children is then empty too, unless the exception came later
    // than both reads.
    int current = 0;
    try {
        DataService db(vellixConstants::DATABASE_AR);
        progress::ProgressBook book(db);
        current = book.current().childIndex;
        children = book.children();
    } catch (const std::exception& e) {
        engine::log::write(std::string(progress::kCountFailed) + "picker: " + e.what());
    }
    auto place = [](engine::Element& tile, size_t i) {
        // Two columns, filled row by row: i = 3 gives column 3 % 2 = 1 and row 3 / 2 = 1. The
        // division is done on integers before the cast, which is what keeps both tiles of a row at
        // the same height.
        tile.position = {float(i % 2) * (TILE_WIDTH + TILE_GAP), float(i / 2) * (TILE_HEIGHT + TILE_GAP)};
        tile.size = {TILE_WIDTH, TILE_HEIGHT};
    };
    for (size_t i = 0; i < children.size(); ++i) {
        const progress::Child& child = children[i];
        engine::Element& tile = screen().instantiate("childTile", *childGrid);
        place(tile, i);
        tile.find("childPicture")->picture->image = progress::picture_path(child.picture);
        tile.find("childName")->set_text(child.name);
        tile.picture->tint = child.childIndex == current ? kTileChosen : kTile;
        bind(tile, [this, index = child.childIndex] { chooseChild(index); });
    }
    // The add tile takes the slot after the last child and disappears once kMaxChildren is
    // reached, so the panel cannot be opened from a full grid.
    if (children.size() < size_t(progress::kMaxChildren)) {
        engine::Element& tile = screen().instantiate("addChildTile", *childGrid);
        place(tile, children.size());
        bind(tile, [this] { openAddPanel(); });
    }
}

void childPickerManager::chooseChild(int childIndex) {
    progress::choose_child(childIndex);
    engine::Engine::current().open_screen(vellixConstants::SCENE_ABOUT);
}

// Starts each add from a blank form. The pictures in use are read afresh, so one given to a child
// added a moment ago is no longer offered.
void childPickerManager::openAddPanel() {
    std::vector<std::string> taken;
    try {
        DataService db(vellixConstants::DATABASE_AR);
        for (const auto& child : progress::ProgressBook(db).children()) {
            taken.push_back(child.picture);
        }
    } catch (const std::exception& e) {
        engine::log::write(std::string(progress::kCountFailed) + "picker: " + e.what());
    }
    // Must be emptied along with the form, or addChild would accept the picture chosen the last
    // time the panel was open.
    m_picture.clear();
    childNameField->set_text("");
    addError->set_text("");
    showPictureChoices(taken);
    addPanel->active = true;
}

void childPickerManager::closeAddPanel() {
    addPanel->active = false;
}

void childPickerManager::showPictureChoices(const std::vector<std::string>& taken) {
    for (const auto& choice : pictureGrid->children()) {
        choice->destroy();
    }
    // Counts the choices placed, not the pictures looped over, so a skipped picture leaves no hole
    // in the grid.
    size_t shown = 0;
    for (const std::string& picture : progress::pictures()) {
        if (std::find(taken.begin(), taken.end(), picture) != taken.end()) {
            continue;  // another child's: every child keeps a picture of its own
        }
        engine::Element& choice = screen().instantiate("pictureChoice", *pictureGrid);
        choice.name = "pictureChoice";
        // choosePicture compares this tag to find the tile to highlight.
        choice.tag = picture;
        choice.position = {float(shown % CHOICE_COLUMNS) * CHOICE_SIZE,
                           float(shown / CHOICE_COLUMNS) * CHOICE_SIZE};
        choice.find("choicePicture")->picture->image = progress::picture_path(picture);
        choice.picture->tint = kChoice;
        // The name is captured by copy, so the handler does not depend on the loop's reference.
        bind(choice, [this, picture] { choosePicture(picture); });
        ++shown;
    }
}

// Repaints all the choices, which clears the earlier highlight without having to remember which
// tile had it.
void childPickerManager::choosePicture(const std::string& picture) {
    m_picture = picture;
    for (const auto& choice : pictureGrid->children()) {
        choice->picture->tint = choice->tag == picture ? kChoiceChosen : kChoice;
    }
}

// A refusal or an exception returns with the panel still open, so the typed name and chosen
// picture remain for another try. Only a successful add closes it and redraws the grid.
void childPickerManager::addChild() {
    if (m_picture.empty()) {
        addError->set_text("Choose a picture first.");
        return;
    }
    const std::string typed = childNameField->label ? childNameField->label->text : "";
    try {
        DataService db(vellixConstants::DATABASE_AR);
        auto added = progress::ProgressBook(db).add_child(typed, m_picture);
        if (!added) {
            std::string why = added.error();
            // Turns the error text into a sentence: "name too long" would show as "Name too long."
            // The cast is needed because toupper is undefined for negative char values other than
            // EOF.
            why[0] = char(std::toupper(static_cast<unsigned char>(why[0])));
            addError->set_text(why + ".");
            return;
        }
    } catch (const std::exception& e) {
        engine::log::write(std::string(progress::kCountFailed) + "add a child: " + e.what());
        addError->set_text("The child could not be added.");
        return;
    }
    closeAddPanel();
    showChildren();
}
