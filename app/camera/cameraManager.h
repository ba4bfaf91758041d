#pragma once
// The camera screen "CameraScene". Its controller restores the selected book and unit, hands the
// AR engine one page target set per unit position of the book, and whenever the unit in front of
// the camera changes replaces the word target set with that unit's, putting a hotspot with the
// word's sound on every word target. A tap on a shown hotspot plays its sound, and a long press
// on one records the child saying its word (HotspotRecording); the screen also
// steps to the previous or next unit, borrows the audio guide as a unit chooser, and shows the
// book's info picture.
//
// Main thread only. The AR engine reads and recognises frames on its own worker; its results and
// callbacks arrive here in update(). Failures never leave a hook: each is logged with its fixed
// prefix and the screen goes on, saying in its hint line when the camera cannot show anything.
//
// The unit switch has two stages, one frame apart. Stage 1 (the next frame after the unit
// changed) stops the tracker and drops the old unit's word targets; stage 2 loads the new unit's
// word targets and starts the tracker again. Every page set stays in recognition throughout: the
// AR engine finds a page's word pictures through their page. Every way out after the tracker was stopped
// starts it again; a newer switch cancels a pending stage 2. With two pages of different units in
// view, the unit changes only to one that has been clearly dominant for a moment; a unit chosen
// with a button stays until a page that was not in view then comes into view.
//
// The rooms of the screen live in their own files: the hint line (hint_line.h), the page that
// names the unit when several are in view (dominant_page.h), the camera image and the hotspots
// over it (hotspot_view.h). The controller's own operations are spread by job: start-up and the
// frame hooks here, the AR configuration and the unit switch in unit_switch.cpp, the pointer
// and the sounds in pointer_input.cpp, the buttons in controls.cpp, the script verbs in
// script_verbs.cpp.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/camera/PageTrackableEventHandler.h"
#include "app/camera/SmoothCamera.h"
#include "app/camera/ar_elements.h"
#include "app/camera/dominant_page.h"
#include "app/camera/hint_line.h"
#include "app/camera/hotspot_recording.h"
#include "app/camera/hotspot_view.h"
#include "app/camera/switchable_camera.h"
#include "app/camera/unit_switch.h"
#include "app/core/records.h"
#include "engine/engine.h"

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
    base::Result<Taken> script_command(const std::string& verb,
                                       const std::vector<std::string>& args) override;

    // The AR start-up and the unit switch (unit_switch.cpp).
    void initializeArConfiguration();
    void allUnitLoadOfSelectedBook();
    void initArWithBookDataSetLoadSeparated(int i);
    void loadARDatasetWithSelectedUnit();
    void loadDataSet_();
    void setCameraTopHeaderInformation_LoadSelectedUnit();

    // Controls (controls.cpp) and the sound of a tap (pointer_input.cpp).
    void PreviousBtnClick();
    void NextBtnClick();
    void SelectUnitBtnClick();
    void HandleLoadAudioGuide();
    void HandleLoadAbout();
    void showCameraInfo();
    void InfoCrossBtnClick();
    engine::Task<> audioClipPlay(std::string soundPath);

    // Some other found page belongs to the selected unit while `page` does not: the unit is then
    // left to the dominance check of update().
    bool another_unit_in_view(const PageTrackableEventHandler& page) const;
    // A page came into view: whether it may name its unit (not while a unit chosen with a
    // button holds against it).
    bool page_found(const PageTrackableEventHandler& page);

    // A tap at a screen point: the nearest shown hotspot under it plays its sound. True when one
    // was hit.
    bool tap_at(engine::Vec2 point);
    // A long press at a screen point: the nearest shown hotspot under it records its word. True
    // when a recording was asked for; false leaves the press an ordinary tap.
    bool long_press_at(engine::Vec2 point);
    camera::HotspotRecording* recording() { return m_recording.get(); }

    // What the screen shows, for the script runner and the tests.
    using ShownHotspot = camera::ShownHotspot;
    std::vector<ShownHotspot> visible_hotspots() const;
    // Where a point of the camera image (frame px) is on the screen.
    engine::Vec2 frame_to_screen(double x, double y) const;
    ar::CameraTracker* camera_tracker() { return m_ar.get(); }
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

    // Start-up and the rooms (cameraManager.cpp).
    void wire_controls();
    void restore_selection();
    // Builds the AR engine of the visit; start_camera() opens its camera and starts it.
    void start_ar();
    void start_camera();
    // The hint of the unit switch ("" for none); the hint line shows it unless something more
    // urgent is due.
    void show_hint(const std::string& text);
    void update_hint();
    void follow_dominant_page();
    // The pages in view now, against which a unit chosen with a button holds.
    std::vector<std::string> pages_in_view() const;

    // The AR configuration and the unit switch (unit_switch.cpp).
    void ActivePreviousUnit();
    void LoadingStop();
    // Ends a switch that could not run: the tracker runs again and the next sighting retries.
    void switch_failed(const std::string& error);
    void restart_tracker();
    // Loads page set k into `set` and activates it; a missing or unreadable set is logged.
    void load_page_set(ar::DataSet* set, int k);
    void prepare_printed_links();
    // Loads and activates the selected unit's word set; false ended the switch.
    bool load_word_set();
    void attach_handlers(ar::DataSet* words);
    void add_hotspot(const std::shared_ptr<ar::TrackingComponent>& target, const camera::WordSound* word);
    void drop_word_targets();

    // The pointer (pointer_input.cpp).
    // Taps and long presses of the pointer on the camera view.
    void follow_pointer();
    bool tap_lands_on_camera_view(engine::Vec2 point) const;
    void play_sound(const std::string& soundPath);

    // The buttons (controls.cpp).
    void step_unit(int step, const char* error_prefix);
    // A camera that can choose what it films (the virtual camera) turns to the unit's page.
    void film_page_of(const units& unit);
    engine::Task<> show_info_picture(std::string path);
    // The camera held for the first visit's info picture starts.
    void release_camera();
    void play_again();

    ar::ObjectTracker* objectTracker = nullptr;
    ar::DataSet* dataSet = nullptr;
    ar::ObjectTracker* objectTrackerBook = nullptr;
    std::vector<ar::DataSet*> dataSetBooks;
    engine::AudioPlayer* objAudioPlay = nullptr;
    std::vector<std::shared_ptr<units>> allUnits;
    std::shared_ptr<units> selectedUnit = std::make_shared<units>();

    std::unique_ptr<camera::ArElements> m_elements;
    camera::SwitchableCamera* m_camera = nullptr;  // owned by the AR engine
    std::unique_ptr<ar::CameraTracker> m_ar;
    std::unique_ptr<camera::SmoothCamera> m_smooth;
    std::unique_ptr<camera::CameraFocusController> m_focus;
    std::vector<std::unique_ptr<PageTrackableEventHandler>> m_pageHandlers;
    std::vector<std::unique_ptr<PageTrackableEventHandler>> m_wordHandlers;
    std::unique_ptr<camera::HotspotView> m_view;
    std::unique_ptr<camera::HintLine> m_hint;
    camera::DominantPage m_dominant;
    camera::UnitHold m_hold;
    bool m_configured = false;
    bool m_cameraHeld = false;  // until the first visit's info picture is closed
    engine::Rect m_infoArea;    // where the screen puts the info picture, before any fit
    bool m_stage1Pending = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    std::unique_ptr<camera::HotspotRecording> m_recording;
    bool m_pressOnView = false;  // the press that is down began on the camera view
    engine::Vec2 m_pressAt;
};
