#pragma once
// The picker "ChildPickerScene": who is reading now. A tile per child (its picture and its
// name) chooses that child and goes back to the library; while there are fewer than eight, a
// last tile opens the panel where an adult adds a child with a picture no other child has and
// a typed name. The library opens it at start when more than one child exists, and from the
// small button in its header. The name is typed on the panel's own keys (a tablet has no
// keyboard); the first letter of each word comes out capital. Main thread only.
#include <string>
#include <vector>

#include "engine/engine.h"

class childPickerManager final : public engine::ScreenController {
public:
    static constexpr float TILE_WIDTH = 345;
    static constexpr float TILE_HEIGHT = 230;
    static constexpr float TILE_GAP = 30;
    static constexpr float CHOICE_COLUMN = 160;
    static constexpr float CHOICE_ROW = 120;
    static constexpr float CHOICE_SIZE = 112;
    static constexpr int CHOICE_COLUMNS = 4;
    static constexpr float KEY_PITCH_X = 64;
    static constexpr float KEY_PITCH_Y = 78;  // keys 72 high, an adult's control
    // The keys' tags for the two that are not letters.
    static constexpr const char* KEY_SPACE = "space";
    static constexpr const char* KEY_BACKSPACE = "backspace";

    void start() override;
    bool on_back() override;

    // Rebuilds the tiles from the database.
    void showChildren();
    void chooseChild(int childIndex);
    void openAddPanel();
    void closeAddPanel();
    void choosePicture(const std::string& picture);
    // Adds the child of the panel's picture and name; says why not in the panel when it cannot.
    void addChild();
    // A key of the panel: a letter, "'", "-", KEY_SPACE or KEY_BACKSPACE.
    void typeKey(const std::string& key);

    engine::Element* childGrid = nullptr;
    engine::Element* addPanel = nullptr;
    engine::Element* pictureGrid = nullptr;
    engine::Element* childNameField = nullptr;
    engine::Element* addError = nullptr;

private:
    void buildKeys();
    void showPictureChoices(const std::vector<std::string>& taken);
    std::string m_picture;  // chosen in the panel; "" for none yet
};
