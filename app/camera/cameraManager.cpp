/*
 * Brings the camera screen up, drives it frame by frame and takes it down. start() binds the
 * elements, restores the saved book and unit, builds the AR objects and then starts the camera,
 * unless the first visit's info picture holds it back. Each update() runs a pending unit switch
 * first, then the tracker, then whatever reads the tracking results; late_update() smooths the
 * camera pose before the hotspots are placed. The selected book and unit live in vellixConstants,
 * where the page handlers change them too.
 */
#include "app/camera/cameraManager.h"

#include <stdexcept>
#include <utility>

#include "app/core/vellixConstants.h"
#include "app/store/DataService.h"
#include "app/store/storage.h"
#include "app/study/audio_aids.h"
#include "engine/log.h"
#include "engine/settings.h"

using engine::log::write;
using VC = vellixConstants;

namespace camera {

// Made on the first call and shared by reference, so a source or threading mode must be set before
// start_ar() reads it to count for that visit.
CameraSetup& camera_setup() {
    static CameraSetup setup;
    return setup;
}

}  // namespace camera

// ---- start-up

void cameraManager::start() {
    // Bound before anything else, because the steps below and the later hooks use these pointers
    // without a null check.
    txtUnitNumber = &element("txtUnitNumber");
    txtUnitKv = &element("txtUnitKv");
    txtUnitEngWord = &element("txtUnitEngWord");
    topHeader = &element("topHeader");
    btnAudioGuide_ = &element("btnAudioGuide_");
    btnAboutScene_ = &element("btnAboutScene_");
    btnCameraScene_ = &element("btnCameraScene_");
    btnWarning_ = &element("btnWarning_");
    WarningPanel_ = &element("WarningPanel_");
    infoImagePanel = &element("infoImagePanel");
    infoImage = &element("infoImage");
    loadingObj = &element("loadingObj");
    hintText = &element("hintText");
    arWorld = &element("ARWorld");
    cameraView = &element("cameraView");
    objAudioPlay = &engine::Engine::current().audio();
    m_hint = std::make_unique<camera::HintLine>(*hintText, element("btnPlayAgain"));

    txtUnitKv->set_text("");
    txtUnitNumber->set_text("");
    txtUnitEngWord->set_text("");
    txtUnitNumber->label->color = VC::UI_COLOR;
    // The camera button's icon stands for its image: it shows which screen is open.
    if (auto* icon = btnCameraScene_->find("btnCameraSceneIcon"); icon && icon->label)
        icon->label->color = VC::UI_COLOR;
    if (topHeader->picture)
        topHeader->picture->tint = VC::UI_COLOR_LIGHT;
    wire_controls();
    m_recording = std::make_unique<camera::HotspotRecording>(screen());
    // Must come before the hold is compared, since it sets the selected book. The exchange below
    // empties the carried hold even when the book differs, so a hold is used at most once.
    restore_selection();
    // A unit picked in the audio guide holds against the pages that were in view when the
    // child went there.
    if (auto carried = std::exchange(camera::carried_hold(), {});
        carried.bookId == text_of(VC::SELECTED_BOOK->id))
        m_hold.hold(carried.pages);

    // Read before showCameraInfo() can run, so that it keeps the area the layout gave.
    m_infoArea = {infoImage->position.x, infoImage->position.y, infoImage->size.x, infoImage->size.y};
    start_ar();
    // On the first visit the camera waits for the info picture to be closed: a video would
    // otherwise play on, and end, under it.
    if (engine::settings().get_int(VC::IS_USER_FIRST_TIME_ON_CAMERA) == 0) {
        // Stored before the picture is shown: leaving the screen without closing it still counts
        // as the first visit.
        engine::settings().set_int(VC::IS_USER_FIRST_TIME_ON_CAMERA, 1);
        // While this is set, update() returns before it reaches the tracker; start_camera() clears
        // it.
        m_cameraHeld = true;
        showCameraInfo();
    }
    if (!m_cameraHeld)
        start_camera();
}

void cameraManager::wire_controls() {
    // The inner lambda copies both the controller pointer and the member pointer, so the handler
    // stays valid after this helper has gone out of scope.
    auto bind = [this](const char* name, void (cameraManager::*fn)()) {
        element(name).button = engine::Button{[this, fn] { (this->*fn)(); }};
    };
    bind("btnAudioGuide_", &cameraManager::HandleLoadAudioGuide);
    bind("btnAboutScene_", &cameraManager::HandleLoadAbout);
    bind("btnPrevious", &cameraManager::PreviousBtnClick);
    bind("btnNext", &cameraManager::NextBtnClick);
    bind("btnSelectUnit", &cameraManager::SelectUnitBtnClick);
    bind("btnInfo", &cameraManager::showCameraInfo);
    bind("btnInfoClose", &cameraManager::InfoCrossBtnClick);
    btnWarning_->button = engine::Button{[this] { WarningPanel_->active = false; }};
    // The same speed as on the word cards: one setting for every screen that speaks.
    study::restore_speed();
    study::bind_speed_button(element("btnSpeed"));
}

void cameraManager::restore_selection() {
    isSelectedUnitOnLoad = false;
    try {
        DataService ds(VC::DATABASE_AR);
        std::string bookId = engine::settings().get_string(VC::SELECTED_BOOKID_KEY);
        std::string unitId = engine::settings().get_string(VC::SELECTED_UNITID_KEY);
        // With several rows the last one wins; with none, the book selected earlier stays.
        for (auto& b : ds.getBookExist(bookId))
            VC::SELECTED_BOOK = b;
        auto rows = ds.getUnitExist(unitId, bookId);
        for (auto& u : rows) {
            VC::SELECTED_UNITS = u;
            isSelectedUnitOnLoad = true;
            // A unit with num 3 is shown as "3. " followed by its kv_name.
            txtUnitKv->set_text(text_of(u->num) + ". " + text_of(u->kv_name));
            txtUnitNumber->set_text(text_of(u->num));
            txtUnitEngWord->set_text(text_of(u->eng_name));
        }
        infoImagePath = "";
        if (VC::SELECTED_BOOK->info && !VC::SELECTED_BOOK->info->empty())
            infoImagePath = store::book_folder_path(VC::SELECTED_BOOK->id) + "/" +
                            fileNameExtractor::GetFileName(*VC::SELECTED_BOOK->info);
    } catch (const std::exception& e) {
        // A failed query is only logged. If it failed before a unit row was read, the flag is
        // still false and the header is blanked below.
        engine::log::error(std::string("Exception : ") + e.what());
    }
    if (!isSelectedUnitOnLoad) {
        txtUnitKv->set_text("");
        txtUnitNumber->set_text("");
        txtUnitEngWord->set_text("");
    }
}

// The AR configuration runs once, when the AR engine has started (start_camera): only then is
// there an object tracker. The restored unit's switch follows it, so that the page sets it
// changes exist.
void cameraManager::start_ar() {
    const auto& setup = camera::camera_setup();
    // Without a factory the source is null, but it is wrapped all the same, so the AR objects get
    // built with or without a camera.
    auto source = setup.make_source ? setup.make_source() : nullptr;
    auto switchable = std::make_unique<camera::SwitchableCamera>(std::move(source));
    // The plain pointer is taken before ownership moves into the tracker below.
    m_camera = switchable.get();
    m_elements = std::make_unique<camera::ArElements>(*arWorld);
    m_view = std::make_unique<camera::HotspotView>(*m_elements, *arWorld, *cameraView, objAudioPlay);
    ar::CameraTrackerOptions options;
    options.threading = setup.threading;
    m_ar = std::make_unique<ar::CameraTracker>(*m_elements, std::move(switchable), options);

    camera::CameraRig rig;
    // Smoothing reads and writes the same stored pose that the AR engine sets, so its result
    // replaces the raw one for every later reader.
    rig.get_pose = [this] { return m_elements->camera_pose(); };
    rig.set_pose = [this](const camera::Pose3& p) { m_elements->set_camera(p); };
    m_smooth = std::make_unique<camera::SmoothCamera>(*m_ar, rig);
    // Replaces the component's own default of 2. With 1 the window holds just the newest sample,
    // so the average is that sample.
    m_smooth->smoothingFrames = setup.smoothingFrames;
    m_smooth->tracking = true;
    m_smooth->start();
    m_focus = std::make_unique<camera::CameraFocusController>(*m_ar);
    m_focus->start();

    // The callback keeps its own share of the flag. If it runs after on_destroy(), it reads false
    // and returns before touching the controller.
    m_ar->on_started([this, alive = m_alive] {
        if (!*alive)
            return;
        initializeArConfiguration();
        // Only a row found by restore_selection() is switched to here; otherwise the unit waits
        // for a page or a button.
        if (isSelectedUnitOnLoad) {
            film_page_of(*VC::SELECTED_UNITS);
            setCameraTopHeaderInformation_LoadSelectedUnit();
        }
    });
    element("btnPlayAgain").button = engine::Button{[this] { play_again(); }};
}

void cameraManager::start_camera() {
    m_cameraHeld = false;
    // Stamps the present moment as if a target had just been seen, so time spent on the info
    // picture does not count as searching.
    m_hint->found_at(engine::Engine::current().time());
    if (!m_ar->start()) {
        // A camera that fails to start does not end the screen: the hint line is told and redrawn
        // at once.
        m_hint->set_no_camera(true);
        update_hint();
        return;
    }
    write("camera: " + m_camera->describe());
}
// ---- frames

void cameraManager::update() {
    if (m_stage1Pending) {
        // Cleared before the call. If it stayed set, a throw would run stage 1 again on every
        // frame; and a request made during the call now survives to the next one.
        m_stage1Pending = false;
        try {
            loadARDatasetWithSelectedUnit();
        } catch (const std::exception& e) {
            switch_failed(e.what());
        }
    }
    // Held for the info picture, the camera has not begun to search: nothing to hint at yet.
    if (!m_ar || m_cameraHeld)
        return;
    // Goes first because it delivers the new target states, which the loop, the dominance check
    // and the hint below then read.
    m_ar->update();
    for (const auto& t : m_ar->target_elements())
        if (ar::is_found(t->status())) {
            // One found target is enough, whether page or word, so the loop stops there.
            m_hint->found_at(engine::Engine::current().time());
            break;
        }
    follow_dominant_page();
    update_hint();
    follow_pointer();
    m_recording->update();
    if (m_recording->pair_playing() && m_view->pulsing() != m_recording->target()) {
        // The recorded word's speaker pulses while the pair plays, as a tapped one does.
        m_view->pulse(m_recording->target(), engine::Engine::current().time());
    }
}

void cameraManager::late_update() {
    if (!m_ar)
        return;
    // Smoothing precedes place(), so the stored camera pose is settled for this frame when the
    // hotspots are laid out.
    m_smooth->late_update();
    const cv::Mat frame = m_ar->camera_image();
    if (m_view->show_camera_image(frame))
        m_hint->look().add(frame);
    m_view->place(m_recording && m_recording->recording() ? m_recording->target() : "");
}

void cameraManager::on_pause(bool paused) {
    // The pause hook may come while no AR objects exist, before start_ar() or after on_destroy().
    if (m_focus)
        m_focus->OnApplicationPause(paused);
}

// Handlers and components unregister from the AR engine before it goes, and with it the target
// sets of the visit.
void cameraManager::on_destroy() {
    *m_alive = false;
    m_recording.reset();  // the microphone closes with the screen
    // The handlers' destructors unregister from their targets, so they run while the tracker still
    // exists.
    m_wordHandlers.clear();
    m_pageHandlers.clear();
    m_view.reset();
    m_smooth.reset();
    m_focus.reset();
    m_ar.reset();
    // Goes last, because the view, the smoothing rig and the tracker were all built on it.
    m_elements.reset();
}

// ---- the rooms

void cameraManager::show_hint(const std::string& text) {
    m_hint->set_switch_hint(text);
    update_hint();
}

void cameraManager::update_hint() {
    // Without a tracker the source counts as running, so its absence is not passed on as a camera
    // fault.
    m_hint->show(engine::Engine::current().time(), m_ar ? m_ar->source_state() : ar::SourceState::Running);
}

bool cameraManager::another_unit_in_view(const PageTrackableEventHandler& page) const {
    // The qualifier is needed: without it the name would find this member function and not the
    // free one.
    return camera::another_unit_in_view(m_pageHandlers, page, VC::SELECTED_UNITS->id);
}

bool cameraManager::page_found(const PageTrackableEventHandler& page) {
    // OnTrackingFound() asks this before another_unit_in_view(), so the hold hears of every page
    // found, even one that then leaves the unit alone.
    return m_hold.found(page.target().target_name());
}

std::vector<std::string> cameraManager::pages_in_view() const {
    std::vector<std::string> out;
    // Only page handlers are asked; word targets in view do not count towards a hold.
    for (const auto& h : m_pageHandlers)
        if (h->found())
            out.push_back(h->target().target_name());
    return out;
}

void cameraManager::follow_dominant_page() {
    auto* page =
        m_dominant.follow(m_pageHandlers, engine::Engine::current().time(), VC::SELECTED_UNITS->id, allUnits);
    // A dominant page that the hold still covers changes nothing. select_its_unit() logs standard
    // exceptions itself, so they do not leave the frame hook.
    if (page && !m_hold.holds(page->target().target_name()))
        page->select_its_unit();
}

std::vector<cameraManager::ShownHotspot> cameraManager::visible_hotspots() const {
    // Before start_ar() and after on_destroy() there is no view, and the list is empty.
    return m_view ? m_view->visible() : std::vector<ShownHotspot>{};
}

engine::Vec2 cameraManager::frame_to_screen(double x, double y) const {
    // Without a view nothing can be mapped and the point comes back as it was: (320, 240) stays
    // (320, 240).
    return m_view ? m_view->frame_to_screen(x, y) : engine::Vec2{float(x), float(y)};
}
