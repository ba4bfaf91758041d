/*
 * Draws the stored children as tiles and runs the panel that adds one. start() must come first: it
 * looks up the elements the other methods use, wires the buttons and builds the keys, then
 * showChildren() fills the grid. The typed name is kept as the text of childNameField's label, the
 * chosen picture in m_picture; addChild() hands both to ProgressBook::add_child, which decides,
 * and rebuilds the grid on success. Database work opens a DataService for the length of one try
 * block, and an exception there is logged.
 */
#include "app/progress/child_picker.h"

#include <algorithm>
#include <cctype>
#include <iterator>

#include "app/core/vellixConstants.h"
#include "app/progress/progress.h"
#include "app/store/DataService.h"
#include "engine/log.h"

namespace {

// The chosen child's tile, as the library marks the selected book.
constexpr engine::Color kTile{255, 255, 255, 255};
constexpr engine::Color kTileChosen{255, 243, 176, 255};
constexpr engine::Color kChoice{255, 255, 255, 255};
constexpr engine::Color kChoiceChosen{167, 31, 35, 255};

}  // namespace

void childPickerManager::start() {
    childGrid = &element("childGrid");
    addPanel = &element("addPanel");
    pictureGrid = &element("pictureGrid");
    childNameField = &element("childNameField");
    addError = &element("addError");
    element("btnPickerBack").set_on_tap([] {
        engine::Engine::current().open_screen(vellixConstants::SCENE_ABOUT);
    });
    element("btnAddChild").set_on_tap([this] { addChild(); });
    element("btnCancelAdd").set_on_tap([this] { closeAddPanel(); });
    // The panel starts hidden. buildKeys() belongs here and not in openAddPanel(): it adds keys
    // without removing earlier ones, so a second call would double them.
    addPanel->active = false;
    buildKeys();
    showChildren();
}

void childPickerManager::buildKeys() {
    engine::Element& keys = element("nameKeys");
    struct Row {
        const char* letters;
        float indent;
    };
    // A letter's x is indent + column * 64, so the S of the second row sits at 32 + 64 = 96. Keys
    // are 4 narrower than their pitch, which leaves the gap between them.
    const Row rows[] = {{"QWERTYUIOP", 0}, {"ASDFGHJKL", 32}, {"ZXCVBNM'-", 32}};
    auto add = [&](const std::string& tag, const std::string& shown, float x, float y, float width) {
        engine::Element& key = screen().instantiate("nameKey", keys);
        key.tag = tag;
        key.position = {x, y};
        key.size.x = width;
        key.find("nameKeyLabel")->size.x = width;
        key.find("nameKeyLabel")->set_text(shown);
        // The tag is captured by value, since the tap comes long after the caller's string is
        // gone.
        key.set_on_tap([this, tag] { typeKey(tag); });
    };
    for (size_t r = 0; r < std::size(rows); ++r) {
        const std::string letters = rows[r].letters;
        for (size_t i = 0; i < letters.size(); ++i) {
            add(std::string(1, letters[i]), std::string(1, letters[i]),
                rows[r].indent + float(i) * KEY_PITCH_X, float(r) * KEY_PITCH_Y, KEY_PITCH_X - 4);
        }
    }
    // The bottom row, at y 234: space runs from 96 to 412 (5 * 64 - 4 = 316 wide) and backspace
    // from 416 to 540.
    add(KEY_SPACE, "space", 96, 3 * KEY_PITCH_Y, 5 * KEY_PITCH_X - 4);
    add(KEY_BACKSPACE, "\ue14a", 96 + 5 * KEY_PITCH_X, 3 * KEY_PITCH_Y, 2 * KEY_PITCH_X - 4);
    // Takes the last child of the key element, so backspace has to stay the last key added.
    keys.children().back()->find("nameKeyLabel")->label->font = engine::Font::Icon;  // the backspace glyph
}

void childPickerManager::typeKey(const std::string& key) {
    std::string text = childNameField->label ? childNameField->label->text : "";
    if (key == KEY_BACKSPACE) {
        // One letter back, whole: UTF-8 continuation bytes go with their lead byte.
        while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) {
            text.pop_back();
        }
        // What is left at the end is a plain letter or a lead byte: for the two bytes C3 A9, the
        // loop above drops A9 and this drops C3.
        if (!text.empty()) {
            text.pop_back();
        }
    } else if (text.size() < progress::kMaxNameBytes) {
        // These keys add one byte each, so the name stops at exactly kMaxNameBytes; after that
        // they do nothing, while backspace still works.
        if (key == KEY_SPACE) {
            text += ' ';
        } else {
            // Keys arrive as capitals and are lowered inside a word. A space or a hyphen starts a
            // word, an apostrophe does not: MARY-ANN gives "Mary-Ann", O'NEIL gives "O'neil".
            const bool word_start = text.empty() || text.back() == ' ' || text.back() == '-';
            text += word_start ? key : std::string(1, char(std::tolower(static_cast<unsigned char>(key[0]))));
        }
    }
    childNameField->set_text(text);
}

bool childPickerManager::on_back() {
    // An open panel takes the press for itself, so going back from it lands on the tiles and not
    // on the other screen.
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
    int current = 0;
    try {
        DataService db(vellixConstants::DATABASE_AR);
        progress::ProgressBook book(db);
        // Asked before children(): with no child stored, current() adds the default one, and the
        // list read next then includes it.
        current = book.current().childIndex;
        children = book.children();
    } catch (const std::exception& e) {
        // The list is filled by the last step of the try block, so after a failure it is empty and
        // the grid shows just the add tile.
        engine::log::write(std::string(progress::kCountFailed) + "picker: " + e.what());
    }
    auto place = [](engine::Element& tile, size_t i) {
        // Two columns: index 3 is column 1, row 1, so x = 345 + 30 = 375 and y = 230 + 30 = 260.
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
        // Captures the number and not `child`, which refers into a vector that ends with this
        // function.
        tile.set_on_tap([this, index = child.childIndex] { chooseChild(index); });
    }
    if (children.size() < size_t(progress::kMaxChildren)) {
        engine::Element& tile = screen().instantiate("addChildTile", *childGrid);
        place(tile, children.size());
        tile.set_on_tap([this] { openAddPanel(); });
    }
}

void childPickerManager::chooseChild(int childIndex) {
    // Stored before the screen changes, so a later current() already finds this child.
    progress::choose_child(childIndex);
    engine::Engine::current().open_screen(vellixConstants::SCENE_ABOUT);
}

void childPickerManager::openAddPanel() {
    std::vector<std::string> taken;
    try {
        DataService db(vellixConstants::DATABASE_AR);
        for (const auto& child : progress::ProgressBook(db).children()) {
            taken.push_back(child.picture);
        }
    } catch (const std::exception& e) {
        // With no list of taken pictures the panel offers them all; add_child() still refuses one
        // that another child has.
        engine::log::write(std::string(progress::kCountFailed) + "picker: " + e.what());
    }
    // Cleared so that a picture from an earlier opening cannot be added without being chosen
    // again.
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
    size_t shown = 0;
    for (const std::string& picture : progress::pictures()) {
        if (std::find(taken.begin(), taken.end(), picture) != taken.end()) {
            continue;  // another child's: every child keeps a picture of its own
        }
        engine::Element& choice = screen().instantiate("pictureChoice", *pictureGrid);
        choice.name = "pictureChoice";
        choice.tag = picture;
        // `shown` counts the choices placed, so skipped pictures leave no holes. The sixth (shown
        // = 5) is column 1, row 1: x = 160 + (160 - 112) / 2 = 184, y = 120.
        choice.position = {float(shown % CHOICE_COLUMNS) * CHOICE_COLUMN + (CHOICE_COLUMN - CHOICE_SIZE) / 2,
                           float(shown / CHOICE_COLUMNS) * CHOICE_ROW};
        choice.find("choicePicture")->picture->image = progress::picture_path(picture);
        choice.picture->tint = kChoice;
        choice.set_on_tap([this, picture] { choosePicture(picture); });
        ++shown;
    }
}

void childPickerManager::choosePicture(const std::string& picture) {
    m_picture = picture;
    // Repaints all the choices by their tag, which also unmarks the one chosen before.
    for (const auto& choice : pictureGrid->children()) {
        choice->picture->tint = choice->tag == picture ? kChoiceChosen : kChoice;
    }
}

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
            // The errors are lower-case phrases: "a name is needed" is shown as "A name is
            // needed.". The panel stays open with its input for another try.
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
