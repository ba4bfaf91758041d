#pragma once
// The picker "ChildPickerScene": who is reading now. A tile per child (its picture and its
// name) chooses that child and goes back to the library; while there are fewer than eight, a
// last tile opens the panel where an adult adds a child with a picture no other child has and
// a typed name. The library opens it at start when more than one child exists, and from the
// small button in its header. Main thread only.
#include <string>
#include <vector>

#include "engine/engine.h"

class childPickerManager final : public engine::ScreenController {
public:
    static constexpr float TILE_WIDTH = 345;
    static constexpr float TILE_HEIGHT = 230;
    static constexpr float TILE_GAP = 30;
    static constexpr float CHOICE_SIZE = 160;
    static constexpr int CHOICE_COLUMNS = 4;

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

    engine::Element* childGrid = nullptr;
    engine::Element* addPanel = nullptr;
    engine::Element* pictureGrid = nullptr;
    engine::Element* childNameField = nullptr;
    engine::Element* addError = nullptr;

private:
    void showPictureChoices(const std::vector<std::string>& taken);
    std::string m_picture;  // chosen in the panel; "" for none yet
};
