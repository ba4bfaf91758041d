#pragma once
// The adult's view "AdultViewScene", opened by holding the library's logo (so a child does not
// stumble into it): a tab per child; for the chosen tab a row per unit with the words heard and
// practised out of the unit's words and the words not heard yet; Export, which writes one CSV
// file per child into a folder the adult names (the documents folder until one is named; the
// folder of the last export that saved something is shown next time) and says where; and Remove, which after
// a confirmation deletes the child and everything kept of it. Main thread only.
#include <string>

#include "engine/engine.h"

class adultViewManager final : public engine::ScreenController {
public:
    // The stored setting: the folder of the last export that saved a file.
    static constexpr const char* EXPORT_FOLDER_KEY = "EXPORT_FOLDER";
    static constexpr float TAB_WIDTH = 96;
    static constexpr float ROW_MIN_HEIGHT = 150;
    static constexpr float ROW_TEXT_MARGIN = 24;
    static constexpr const char* PRACTISED_NONE = "Practised: none kept yet";

    void start() override;
    bool on_back() override;

    void showChild(int childIndex);
    void exportAll();
    void askRemove();
    void confirmRemove();
    void cancelRemove();

    engine::Element* childTabs = nullptr;
    engine::Element* childTitle = nullptr;
    engine::Element* unitListContent = nullptr;
    engine::Element* unitList = nullptr;
    engine::Element* folderField = nullptr;
    engine::Element* exportMessage = nullptr;
    engine::Element* confirmPanel = nullptr;
    engine::Element* confirmText = nullptr;

    int shownChild() const { return m_child; }

private:
    void showTabs();
    void showUnits();
    int m_child = 0;
};
