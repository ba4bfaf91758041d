#pragma once
// The camera screen "CameraScene". Its controller restores the selected book and unit, hands the
// AR engine one page target set per unit position of the book, and whenever the unit in front of
// the camera changes replaces the word target set with that unit's, putting a hotspot with the
// word's sound on every word target. A tap on a shown hotspot plays its sound; the screen also
// steps to the previous or next unit, borrows the audio guide as a unit chooser, and shows the
// book's info picture.
//
// Main thread only. The AR engine reads and recognises frames on its own worker; its results and
// callbacks arrive here in update(). Failures never leave a hook: each is logged with its fixed
// prefix and the screen goes on, saying in its hint line when the camera cannot show anything.
//
// The unit switch has two stages half a second apart. Stage 1 (the next frame after the unit
// changed) stops the tracker and drops the old unit's word targets; stage 2 loads the new unit's
// word targets and starts the tracker again. Every page set stays in recognition throughout: the
// AR engine finds a page's word pictures through their page. Every way out after the tracker was stopped
// starts it again; a newer switch cancels a pending stage 2.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/camera/ArElements.h"
#include "app/camera/PageTrackableEventHandler.h"
#include "app/camera/SmoothCamera.h"
#include "app/camera/SwitchableCamera.h"
#include "app/camera/hotspots.h"
#include "app/core/records.h"
#include "engine/engine.h"

// The component of a camera hotspot: the file URL of the sound a tap plays, or "".
struct AudioContainer {
    std::string audioPath;
};

namespace camera {

// What a camera visit needs from the program: where frames come from, how the AR engine runs.
struct CameraSetup {
    // The source of a visit; none means no camera (the screen says so).
    std::function<std::unique_ptr<ar::CameraSource>()> make_source;
    ar::Threading threading = ar::Threading::Worker;
    // One: the tracker follows the page to a third of a pixel frame by frame, and averaging
    // two frames of a moving hand only lags behind it (scripts/bench camera measures both).
    int smoothingFrames = 1;
};
CameraSetup& camera_setup();

// Texts of the hint line.
inline constexpr const char* kHintWordsMissing = "The words of this unit are not downloaded";
inline constexpr const char* kHintWordsUnreadable = "The words of this unit could not be read";
inline constexpr const char* kHintNoCamera = "The camera could not be started";

}  // namespace camera

class cameraManager final : public engine::ScreenController {
public:
    void start() override;
    void update() override;
    void late_update() override;
    void on_pause(bool paused) override;
    void on_destroy() override;
    // The visible hotspots, for `tap-hotspot N` and `dump`; `camera SPEC` switches the source.
    std::vector<ScriptSpot> script_spots() const override;
    std::optional<base::Result<void>> script_command(const std::string& verb,
                                                     const std::vector<std::string>& args) override;

    // Part of the AR start-up and the unit switch.
    void initializeArConfiguration();
    void allUnitLoadOfSelectedBook();
    void initArWithBookDataSetLoadSeparated(int i);
    void loadARDatasetWithSelectedUnit();
    void loadDataSet_();
    void setCameraTopHeaderInformation_LoadSelectedUnit();

    // Controls.
    void PreviousBtnClick();
    void NextBtnClick();
    void SelectUnitBtnClick();
    void HandleLoadAudioGuide();
    void HandleLoadAbout();
    void showCameraInfo();
    void InfoCrossBtnClick();
    engine::Task<> audioClipPlay(std::string soundPath);

    // A tap at a screen point: the nearest shown hotspot under it plays its sound. True when one
    // was hit.
    bool tap_at(engine::Vec2 point);

    // What the screen shows, for the script runner and the tests.
    struct ShownHotspot {
        std::string target;
        engine::Rect rect;
        std::string audioPath;
    };
    std::vector<ShownHotspot> visible_hotspots() const;
    ar::Engine* ar_engine() { return m_ar.get(); }
    camera::SwitchableCamera* camera_source() { return m_camera; }
    ar::DataSet* word_data_set() const { return dataSet; }
    const std::vector<ar::DataSet*>& page_data_sets() const { return dataSetBooks; }
    const std::vector<std::shared_ptr<units>>& units_of_book() const { return allUnits; }
    const units& selected_unit() const { return *selectedUnit; }

    // Screen data.
    engine::Element* btnAudioGuide_ = nullptr;
    engine::Element* btnAboutScene_ = nullptr;
    engine::Element* btnCameraScene_ = nullptr;
    engine::Element* btnWarning_ = nullptr;
    engine::Element* WarningPanel_ = nullptr;
    engine::Element* txtUnitNumber = nullptr;
    engine::Element* txtUnitKv = nullptr;
    engine::Element* txtUnitEngWord = nullptr;
    bool isSelectedUnitOnLoad = false;
    std::string infoImagePath;
    engine::Element* topHeader = nullptr;
    engine::Element* infoImagePanel = nullptr;
    engine::Element* infoImage = nullptr;
    engine::Element* loadingObj = nullptr;
    engine::Element* hintText = nullptr;
    engine::Element* arWorld = nullptr;
    engine::Element* cameraView = nullptr;

private:
    friend class PageTrackableEventHandler;

    struct Hotspot {
        std::shared_ptr<ar::TrackingComponent> target;
        engine::Element* element = nullptr;
        AudioContainer audio;
        double size_m = 0;  // the word picture's width
    };
    struct WordSound {
        std::string sound;
        std::string folder;
    };

    void wire_controls();
    void restore_selection();
    void start_ar();
    void ActivePreviousUnit();
    void LoadingStop();
    void show_hint(const std::string& text);
    // Ends a switch that could not run: the tracker runs again and the next sighting retries.
    void switch_failed(const std::string& error);
    void restart_tracker();
    void attach_handlers(ar::DataSet* words);
    void add_hotspot(const std::shared_ptr<ar::TrackingComponent>& target, const std::string& soundUrl);
    void drop_word_targets();
    std::map<std::string, WordSound> word_sounds() const;
    std::string sound_url(const WordSound& w) const;
    void place_hotspots();
    camera::Lens lens() const;
    engine::Rect view_rect() const;
    std::vector<std::optional<camera::Projected>> project_hotspots() const;
    engine::Task<> show_info_picture(std::string path);
    void show_camera_image();
    void play_sound(const std::string& soundPath);
    void step_unit(int step, const char* error_prefix);
    bool tap_lands_on_camera_view(engine::Vec2 point) const;

    ar::ObjectTracker* objectTracker = nullptr;
    ar::DataSet* dataSet = nullptr;
    ar::ObjectTracker* objectTrackerBook = nullptr;
    std::vector<ar::DataSet*> dataSetBooks;
    engine::AudioPlayer* objAudioPlay = nullptr;
    std::vector<std::shared_ptr<units>> allUnits;
    std::shared_ptr<units> selectedUnit = std::make_shared<units>();

    std::unique_ptr<camera::ArElements> m_elements;
    camera::SwitchableCamera* m_camera = nullptr;  // owned by the AR engine
    std::unique_ptr<ar::Engine> m_ar;
    std::unique_ptr<camera::SmoothCamera> m_smooth;
    std::unique_ptr<camera::CameraFocusController> m_focus;
    std::vector<std::unique_ptr<PageTrackableEventHandler>> m_pageHandlers;
    std::vector<std::unique_ptr<PageTrackableEventHandler>> m_wordHandlers;
    std::vector<Hotspot> m_hotspots;
    bool m_configured = false;
    bool m_stage1Pending = false;
    std::uint64_t m_soundTicket = 0;
    int m_frameWidth = 640, m_frameHeight = 480;
    engine::ImageId m_cameraImage = 0;
    const void* m_shownFrame = nullptr;  // pixels of the camera image last shown
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
