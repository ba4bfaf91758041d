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
// view, the unit changes only to one that has been clearly dominant for a moment.
#include <functional>
#include <map>
#include <memory>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/camera/ArElements.h"
#include "app/camera/PageTrackableEventHandler.h"
#include "app/camera/SmoothCamera.h"
#include "app/camera/SwitchableCamera.h"
#include "app/camera/hotspotRecording.h"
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
inline constexpr const char* kHintVideoEnded = "The video has ended";
inline constexpr const char* kHintCameraStopped = "The camera stopped sending pictures";
inline constexpr const char* kHintShowAPage = "Show a page of the book to the camera";
inline constexpr const char* kHintMoreLight = "More light, please";
inline constexpr const char* kHintHoldStill = "Hold the book still";

// What the frames say about why nothing is recognised, from their statistics: a mean
// brightness too low to find features in, or a picture that moves too much between frames.
class FrameLook {
public:
    void add(const cv::Mat& bgr);  // every new camera frame
    bool too_dark() const { return m_brightness < kDarkMean; }
    bool shaking() const { return m_motion > kShakingMotion; }

    // Grey levels (0..255) of the mean below which a frame is too dark, and of the mean change
    // per pixel between frames (at 160 px wide) above which the camera is swinging.
    static constexpr double kDarkMean = 45;
    static constexpr double kShakingMotion = 14;

private:
    cv::Mat m_last;
    double m_brightness = 255, m_motion = 0;  // steadied over the last few frames
};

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

    // Some other found page belongs to the selected unit while `page` does not: the unit is then
    // left to the dominance check of update().
    bool another_unit_in_view(const PageTrackableEventHandler& page) const;

    // A tap at a screen point: the nearest shown hotspot under it plays its sound. True when one
    // was hit.
    bool tap_at(engine::Vec2 point);
    // A long press at a screen point: the nearest shown hotspot under it records its word. True
    // when a recording was asked for; false leaves the press an ordinary tap.
    bool long_press_at(engine::Vec2 point);
    camera::HotspotRecording* recording() { return m_recording.get(); }

    // What the screen shows, for the script runner and the tests.
    struct ShownHotspot {
        std::string target;
        engine::Rect rect;
        std::string audioPath;
    };
    std::vector<ShownHotspot> visible_hotspots() const;
    // Where a point of the camera image (frame px) is on the screen.
    engine::Vec2 frame_to_screen(double x, double y) const { return mapping().to_screen(x, y); }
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

    struct Hotspot {
        std::shared_ptr<ar::TrackingComponent> target;
        engine::Element* element = nullptr;
        AudioContainer audio;
        double size_m = 0;    // the word picture's width
        Text bookId, wordId;  // the word a tap counts as heard
    };
    struct WordSound {
        std::string sound;
        std::string folder;
        Text bookId, wordId;
    };

    void wire_controls();
    void restore_selection();
    void start_ar();
    void ActivePreviousUnit();
    void LoadingStop();
    // The hint of the unit switch ("" for none); the hint line shows it unless something more
    // urgent is due.
    void show_hint(const std::string& text);
    void update_hint();
    void follow_dominant_page();
    void play_again();
    // Ends a switch that could not run: the tracker runs again and the next sighting retries.
    void switch_failed(const std::string& error);
    void restart_tracker();
    void attach_handlers(ar::DataSet* words);
    void add_hotspot(const std::shared_ptr<ar::TrackingComponent>& target, const WordSound* word);
    void drop_word_targets();
    std::map<std::string, WordSound> word_sounds() const;
    std::string sound_url(const WordSound& w) const;
    void place_hotspots();
    camera::Lens lens() const;
    engine::Rect view_rect() const;
    camera::ViewMapping mapping() const;  // camera image -> screen
    std::vector<std::optional<camera::Projected>> project_hotspots() const;
    engine::Task<> show_info_picture(std::string path);
    void show_camera_image();
    void play_sound(const std::string& soundPath);
    void step_unit(int step, const char* error_prefix);
    // A camera that can choose what it films (the virtual camera) turns to the unit's page.
    void film_page_of(const units& unit);
    bool tap_lands_on_camera_view(engine::Vec2 point) const;
    // Taps and long presses of the pointer on the camera view.
    void follow_pointer();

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
    std::vector<Hotspot> m_hotspots;
    bool m_configured = false;
    bool m_stage1Pending = false;
    std::uint64_t m_soundTicket = 0;
    std::string m_switchHint;
    bool m_noCamera = false;
    double m_lastFound_s = 0;  // when some page or word was last found
    camera::FrameLook m_look;
    PageTrackableEventHandler* m_dominant = nullptr;  // the clearly largest page in view
    double m_dominant_s = 0;                          // since when
    std::string m_tappedTarget;                       // the hotspot whose word plays (it pulses)
    double m_tapped_s = 0;
    int m_frameWidth = 640, m_frameHeight = 480;
    engine::ImageId m_cameraImage = 0;
    const void* m_shownFrame = nullptr;  // pixels of the camera image last shown
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    std::unique_ptr<camera::HotspotRecording> m_recording;
    bool m_pressOnView = false;  // the press that is down began on the camera view
    engine::Vec2 m_pressAt;
};
