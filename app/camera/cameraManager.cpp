#include "app/camera/cameraManager.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <opencv2/imgproc.hpp>
#include <stdexcept>

#include "app/camera/cameraSource.h"
#include "app/camera/unitNumber.h"
#include "app/core/vellixConstants.h"
#include "app/progress/progress.h"
#include "app/store/DataService.h"
#include "app/store/storage.h"
#include "app/study/audio_aids.h"
#include "engine/files.h"
#include "engine/log.h"
#include "engine/settings.h"
#include "engine/worker.h"

using engine::log::write;
using VC = vellixConstants;

namespace camera {

CameraSetup& camera_setup() {
    static CameraSetup setup;
    return setup;
}

}  // namespace camera

namespace {

// Stage 2 follows stage 1 in the next frame: every page stays in recognition throughout, so
// there is nothing to settle, and a child waits for the speakers of the page in front of them.
constexpr double kStage2Delay_s = 0;
constexpr const char* kStage2 = "loadDataSet_";
// The speaker icon fills this share of its hotspot, leaving the word picture's edge visible.
constexpr float kHotspotIconShare = 0.5f;
// A speaker a child's finger finds at once on the 810 x 1440 screen, whatever the word's size
// in the frame: the hotspot at least this wide, its icon at least kMinSpeakerIconPx.
constexpr float kMinHotspotPx = 72;
constexpr float kMinSpeakerIconPx = 48;
// The icons of a hotspot (icon font): its word's speaker, and a microphone while it is recorded.
constexpr const char* kSpeakerIcon = "\ue050";
constexpr const char* kMicrophoneIcon = "\ue029";
// A tapped speaker pulses while its word plays: it grows by up to this share, this many times
// a second.
constexpr float kPulseGrowth = 0.18f;
constexpr double kPulsesPerSecond = 2.5;
// Two pages of different units in view: the unit changes only to a page that has covered this
// many times the area of every page of another unit, for this long.
constexpr double kClearlyDominant = 1.5;
constexpr double kDominantFor_s = 0.3;
// With nothing found for this long the hint line says how to go on.
constexpr double kShowAPageAfter_s = 3;
// Frames that are too dark or swing too much explain a shorter search already.
constexpr double kLookHintAfter_s = 1;

bool has_id(const units& u) {
    return u.id.has_value();
}

}  // namespace

// ---- start-up

void cameraManager::start() {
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
    restore_selection();

    if (engine::settings().get_int(VC::IS_USER_FIRST_TIME_ON_CAMERA) == 0) {
        engine::settings().set_int(VC::IS_USER_FIRST_TIME_ON_CAMERA, 1);
        showCameraInfo();
    }
    start_ar();
}

void cameraManager::wire_controls() {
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
        for (auto& b : ds.getBookExist(bookId))
            VC::SELECTED_BOOK = b;
        auto rows = ds.getUnitExist(unitId, bookId);
        for (auto& u : rows) {
            VC::SELECTED_UNITS = u;
            isSelectedUnitOnLoad = true;
            txtUnitKv->set_text(text_of(u->num) + ". " + text_of(u->kv_name));
            txtUnitNumber->set_text(text_of(u->num));
            txtUnitEngWord->set_text(text_of(u->eng_name));
        }
        infoImagePath = "";
        if (VC::SELECTED_BOOK->info && !VC::SELECTED_BOOK->info->empty())
            infoImagePath = store::book_folder_path(VC::SELECTED_BOOK->id) + "/" +
                            fileNameExtractor::GetFileName(*VC::SELECTED_BOOK->info);
    } catch (const std::exception& e) {
        engine::log::error(std::string("Exception : ") + e.what());
    }
    if (!isSelectedUnitOnLoad) {
        txtUnitKv->set_text("");
        txtUnitNumber->set_text("");
        txtUnitEngWord->set_text("");
    }
}

// The AR configuration runs once, when the AR engine has started: only then is there an object
// tracker. The restored unit's switch follows it, so that the page sets it changes exist.
void cameraManager::start_ar() {
    const auto& setup = camera::camera_setup();
    auto source = setup.make_source ? setup.make_source() : nullptr;
    auto switchable = std::make_unique<camera::SwitchableCamera>(std::move(source));
    m_camera = switchable.get();
    m_elements = std::make_unique<camera::ArElements>(*arWorld);
    ar::CameraTrackerOptions options;
    options.threading = setup.threading;
    m_ar = std::make_unique<ar::CameraTracker>(*m_elements, std::move(switchable), options);

    camera::CameraRig rig;
    rig.get_pose = [this] { return m_elements->camera_pose(); };
    rig.set_pose = [this](const camera::Pose3& p) { m_elements->set_camera(p); };
    m_smooth = std::make_unique<camera::SmoothCamera>(*m_ar, rig);
    m_smooth->smoothingFrames = setup.smoothingFrames;
    m_smooth->tracking = true;
    m_smooth->start();
    m_focus = std::make_unique<camera::CameraFocusController>(*m_ar);
    m_focus->start();

    m_ar->on_started([this, alive = m_alive] {
        if (!*alive)
            return;
        initializeArConfiguration();
        if (isSelectedUnitOnLoad) {
            film_page_of(*VC::SELECTED_UNITS);
            setCameraTopHeaderInformation_LoadSelectedUnit();
        }
    });
    element("btnPlayAgain").button = engine::Button{[this] { play_again(); }};
    m_lastFound_s = engine::Engine::current().time();
    if (!m_ar->start()) {
        m_noCamera = true;
        update_hint();
        return;
    }
    write("camera: " + m_camera->describe());
}

void cameraManager::initializeArConfiguration() {
    if (m_configured)
        return;
    m_configured = true;
    try {
        allUnitLoadOfSelectedBook();
        objectTrackerBook = m_ar->object_tracker();
        if (!objectTrackerBook)
            return;
        // Every set is loaded and activated before the tracker starts, once.
        objectTrackerBook->stop();
        for (int k = 1; k <= int(allUnits.size()); ++k)
            initArWithBookDataSetLoadSeparated(k);
        attach_handlers(nullptr);
        objectTrackerBook->start();
        // A unit's words are found on its page through where they are printed there, which
        // takes longer to work out than a frame: worked out now for every unit, off the main
        // thread, so that a page turned to later shows its speakers with its header.
        std::vector<std::filesystem::path> words;
        for (const auto& u : allUnits)
            if (!text_of(u->recog).empty())
                words.push_back(store::root() + "/" + fileNameExtractor::GetFileName(text_of(u->recog)) +
                                ".xml");
        m_ar->prepare_printed_links(std::move(words));
    } catch (const std::exception& e) {
        engine::log::error(std::string("Exception : ") + e.what());
        restart_tracker();
    }
}

void cameraManager::allUnitLoadOfSelectedBook() {
    DataService ds(VC::DATABASE_AR);
    for (auto& u : ds.getAllUnits(VC::SELECTED_BOOK->id))
        allUnits.push_back(u);
}

void cameraManager::initArWithBookDataSetLoadSeparated(int k) {
    objectTrackerBook = m_ar->object_tracker();
    if (!objectTrackerBook)
        return;
    ar::DataSet* set = objectTrackerBook->create_data_set();
    dataSetBooks.push_back(set);
    try {
        std::string base =
            fileNameExtractor::GetFileName(text_of(VC::SELECTED_BOOK->recog) + "_" + std::to_string(k));
        write("dataSetName:" + base);
        std::string path = store::root() + "/" + base + ".xml";
        if (!ar::DataSet::exists(path)) {
            write("Dataset does not exist");
            return;
        }
        if (!set->load(path)) {
            engine::log::warn("Dataset Could not be loaded");
            return;
        }
        objectTrackerBook->activate_data_set(set);
    } catch (const std::exception& e) {
        engine::log::error(std::string("Exception : ") + e.what());
    }
}

// Handles every target element that still bears the engine's default name: renames it to its
// target, gives it a handler, and a word target its hotspot. A bad element skips only itself.
void cameraManager::attach_handlers(ar::DataSet* words) {
    auto sounds = words ? word_sounds() : std::map<std::string, WordSound>{};
    for (auto& t : m_ar->target_elements()) {
        try {
            write("Trackable Image name : " + t->target_name());
            if (m_elements->name(t->element()) != ar::kDefaultElementName)
                continue;
            m_elements->rename(t->element(), t->target_name());
            bool word = words && words->contains(t->target_name());
            auto kind = word ? PageTrackableEventHandler::Kind::word : PageTrackableEventHandler::Kind::page;
            auto handler = std::make_unique<PageTrackableEventHandler>(*this, t, kind);
            ar::PlaceholderRemoval(*m_elements, t->element()).start();
            if (word) {
                auto it = sounds.find(t->target_name());
                add_hotspot(t, it == sounds.end() ? nullptr : &it->second);
            }
            auto* h = handler.get();
            (word ? m_wordHandlers : m_pageHandlers).push_back(std::move(handler));
            h->start();
        } catch (const std::exception& e) {
            engine::log::error("Exception on trackable : " + std::string(e.what()));
        }
    }
}

void cameraManager::add_hotspot(const std::shared_ptr<ar::TrackingComponent>& target, const WordSound* word) {
    engine::Element* parent = m_elements->element(target->element());
    if (!parent)
        return;
    engine::Element& e = screen().instantiate("AudioHotspot", *parent);
    e.name = "AudioHotspot";
    Hotspot h;
    h.target = target;
    h.element = &e;
    if (word) {
        h.audio.audioPath = sound_url(*word);
        h.bookId = word->bookId;
        h.wordId = word->wordId;
    }
    h.size_m = target->width_mm() / 1000.0;
    m_hotspots.push_back(std::move(h));
}

// The words' sounds by target name, built once per switch; the last word of a target wins.
std::map<std::string, cameraManager::WordSound> cameraManager::word_sounds() const {
    std::map<std::string, WordSound> out;
    DataService ds(VC::DATABASE_AR);
    for (auto& w : ds.GetWordsByBook(*VC::SELECTED_BOOK)) {
        if (!w->target || w->target->empty())
            continue;
        out[*w->target] = {text_of(w->sound), VC::FOLDER_BOOK_PREFIX + text_of(w->booksId), w->booksId,
                           w->id};
    }
    return out;
}

std::string cameraManager::sound_url(const WordSound& w) const {
    if (w.sound.empty())
        return "";
    return "file://" + store::root() + "/" + w.folder + "/" + fileNameExtractor::GetFileName(w.sound);
}

// ---- the unit switch

void cameraManager::setCameraTopHeaderInformation_LoadSelectedUnit() {
    const auto& unit = *VC::SELECTED_UNITS;
    if (!has_id(unit))
        return;
    engine::settings().set_string(VC::SELECTED_UNITID_KEY, *unit.id);
    progress::count_visit(VC::SELECTED_BOOK->id, unit.id);
    txtUnitKv->set_text(text_of(unit.num) + ". " + text_of(unit.kv_name));
    txtUnitNumber->set_text(text_of(unit.num));
    txtUnitEngWord->set_text(text_of(unit.eng_name));
    if (selectedUnit && !unit.id->empty() && unit.id != selectedUnit->id) {
        selectedUnit = VC::SELECTED_UNITS;
        // Stage 1 destroys word target elements, maybe the one whose handler called us.
        m_stage1Pending = true;
        loadingObj->active = true;
    }
}

void cameraManager::loadARDatasetWithSelectedUnit() {
    loadingObj->active = true;
    show_hint("");
    objectTracker = m_ar->object_tracker();
    if (!objectTracker) {
        switch_failed("the AR engine has not started");
        return;
    }
    screen().timed_calls().cancel(kStage2);
    drop_word_targets();

    // The new unit's pages stay in recognition: the AR engine finds the word pictures printed
    // on a page through that page, and a page of the selected unit seen again switches nothing.
    screen().timed_calls().invoke(kStage2, kStage2Delay_s, [this] { loadDataSet_(); });
}

void cameraManager::drop_word_targets() {
    if (!dataSet)
        return;
    objectTracker->stop();
    for (auto& t : m_ar->target_elements())
        if (dataSet->contains(t->target_name()))
            m_ar->destroy_target_elements(t->target_name());
    m_wordHandlers.clear();
    m_hotspots.clear();
    objectTracker->deactivate_data_set(dataSet);
    dataSet = nullptr;
}

// Every loaded page set is recognised again, whichever switch took it out.
void cameraManager::ActivePreviousUnit() {
    for (ar::DataSet* s : dataSetBooks)
        if (s->loaded() && !s->active()) {
            objectTracker->stop();
            objectTracker->activate_data_set(s);
        }
}

void cameraManager::loadDataSet_() {
    try {
        objectTracker = m_ar->object_tracker();
        if (!objectTracker) {
            switch_failed("the AR engine has not started");
            return;
        }
        ActivePreviousUnit();
        dataSet = objectTracker->create_data_set();
        std::string path =
            store::root() + "/" + fileNameExtractor::GetFileName(text_of(selectedUnit->recog)) + ".xml";
        if (!ar::DataSet::exists(path)) {
            write("Dataset does not exist");
            show_hint(camera::kHintWordsMissing);
            LoadingStop();
            restart_tracker();
            return;
        }
        if (!dataSet->load(path)) {
            engine::log::warn("Dataset Could not be loaded");
            show_hint(camera::kHintWordsUnreadable);
            LoadingStop();
            restart_tracker();
            return;
        }
        objectTracker->stop();
        objectTracker->activate_data_set(dataSet);
        attach_handlers(dataSet);
        restart_tracker();
        LoadingStop();
    } catch (const std::exception& e) {
        switch_failed(e.what());
    }
}

void cameraManager::switch_failed(const std::string& error) {
    engine::log::error("Load Unit Dataset Exception :" + error);
    LoadingStop();
    restart_tracker();
    selectedUnit = std::make_shared<units>();
}

void cameraManager::restart_tracker() {
    if (auto* t = m_ar ? m_ar->object_tracker() : nullptr; t && !t->started())
        t->start();
}

void cameraManager::LoadingStop() {
    loadingObj->active = false;
}

void cameraManager::show_hint(const std::string& text) {
    m_switchHint = text;
    update_hint();
}

// One line, the most urgent thing first: what the camera cannot do, what the unit switch could
// not do, then why nothing is found.
void cameraManager::update_hint() {
    const double now = engine::Engine::current().time();
    const ar::SourceState source = m_ar ? m_ar->source_state() : ar::SourceState::Running;
    const double searching = now - m_lastFound_s;
    std::string text;
    if (m_noCamera)
        text = camera::kHintNoCamera;
    else if (source == ar::SourceState::Ended)
        text = camera::kHintVideoEnded;
    else if (source == ar::SourceState::Stopped)
        text = camera::kHintCameraStopped;
    else if (!m_switchHint.empty())
        text = m_switchHint;
    else if (searching >= kLookHintAfter_s && m_look.too_dark())
        text = camera::kHintMoreLight;
    else if (searching >= kLookHintAfter_s && m_look.shaking())
        text = camera::kHintHoldStill;
    else if (searching >= kShowAPageAfter_s)
        text = camera::kHintShowAPage;
    if (hintText->label->text != text)
        hintText->set_text(text);
    hintText->active = !text.empty();
    element("btnPlayAgain").active = source == ar::SourceState::Ended;
}

namespace {

std::optional<std::string> unit_id_of(const PageTrackableEventHandler& page) {
    try {
        if (auto n = camera::unit_number_of(page.target().target_name()))
            return std::to_string(*n);
    } catch (const std::exception&) {
        // a name without a unit is logged by the handler when it is found
    }
    return std::nullopt;
}

double area_in_frame(const ar::TrackingComponent& t) {
    const auto& c = t.corners();
    double a = 0;
    for (std::size_t i = 0; i < 4; ++i)
        a += double(c[i].x) * c[(i + 1) % 4].y - double(c[(i + 1) % 4].x) * c[i].y;
    return std::abs(a) / 2;
}

}  // namespace

bool cameraManager::another_unit_in_view(const PageTrackableEventHandler& page) const {
    const auto selected = VC::SELECTED_UNITS->id;
    if (!selected || unit_id_of(page) == selected)
        return false;
    for (const auto& h : m_pageHandlers)
        if (h.get() != &page && h->found() && unit_id_of(*h) == selected)
            return true;
    return false;
}

void cameraManager::follow_dominant_page() {
    PageTrackableEventHandler* best = nullptr;
    double best_area = 0;
    for (const auto& h : m_pageHandlers)
        if (h->found() && area_in_frame(h->target()) > best_area)
            best = h.get(), best_area = area_in_frame(h->target());
    bool alone = true;  // no page of another unit in view
    if (best) {
        const auto unit = unit_id_of(*best);
        for (const auto& h : m_pageHandlers)
            if (h.get() != best && h->found() && unit_id_of(*h) != unit) {
                alone = false;
                if (best_area < kClearlyDominant * area_in_frame(h->target()))
                    best = nullptr;
            }
    }
    const double now = engine::Engine::current().time();
    if (best != m_dominant) {
        m_dominant = best;
        m_dominant_s = now;
    }
    // A page left alone in view (the other one gone) decides at once, as when it is found alone.
    if (!m_dominant || (!alone && now - m_dominant_s < kDominantFor_s))
        return;
    const auto unit = unit_id_of(*m_dominant);
    if (unit && unit != VC::SELECTED_UNITS->id &&
        std::any_of(allUnits.begin(), allUnits.end(), [&](auto& u) { return u->id == unit; }))
        m_dominant->select_its_unit();
}

void cameraManager::play_again() {
    if (m_ar && m_ar->play_again())
        m_lastFound_s = engine::Engine::current().time();
    update_hint();
}

void camera::FrameLook::add(const cv::Mat& bgr) {
    // A small grey copy is enough for a mean and a change, and costs little on the main thread.
    constexpr int kWidth = 160;
    constexpr double kFollow = 0.3;  // share of a new frame in the steadied figures
    cv::Mat small, gray;
    cv::resize(bgr, small, {kWidth, std::max(1, bgr.rows * kWidth / std::max(1, bgr.cols))}, 0, 0,
               cv::INTER_AREA);
    cv::cvtColor(small, gray, small.channels() == 4 ? cv::COLOR_BGRA2GRAY : cv::COLOR_BGR2GRAY);
    m_brightness += kFollow * (cv::mean(gray)[0] - m_brightness);
    if (m_last.size() == gray.size()) {
        cv::Mat change;
        cv::absdiff(gray, m_last, change);
        m_motion += kFollow * (cv::mean(change)[0] - m_motion);
    }
    m_last = gray;
}

// ---- frames

void cameraManager::update() {
    if (m_stage1Pending) {
        m_stage1Pending = false;
        try {
            loadARDatasetWithSelectedUnit();
        } catch (const std::exception& e) {
            switch_failed(e.what());
        }
    }
    if (!m_ar)
        return;
    m_ar->update();
    for (const auto& t : m_ar->target_elements())
        if (ar::is_found(t->status())) {
            m_lastFound_s = engine::Engine::current().time();
            break;
        }
    follow_dominant_page();
    update_hint();
    follow_pointer();
    m_recording->update();
    if (m_recording->pair_playing() && m_tappedTarget != m_recording->target()) {
        // The recorded word's speaker pulses while the pair plays, as a tapped one does.
        m_tappedTarget = m_recording->target();
        m_tapped_s = engine::Engine::current().time();
    }
}

void cameraManager::follow_pointer() {
    engine::Engine& engine = engine::Engine::current();
    const engine::Pointer& pointer = engine.pointer();
    if (!m_recording->available()) {
        // Nothing to hold a hotspot for: the word plays as the finger goes down.
        if (pointer.pressed && tap_lands_on_camera_view(pointer.position))
            tap_at(pointer.position);
        return;
    }
    // A press may turn into a long press, so only its release says it was a tap.
    if (pointer.pressed) {
        m_pressOnView = tap_lands_on_camera_view(pointer.position);
        m_pressAt = pointer.position;
    }
    if (pointer.long_pressed && m_pressOnView && long_press_at(m_pressAt))
        engine.take_long_press();
    if (pointer.tapped && m_pressOnView) {
        if (m_recording->recording())
            m_recording->finish();  // a tap ends the take, as the panel's button does
        else
            tap_at(pointer.position);
    }
    if (pointer.released)
        m_pressOnView = false;
}

// A press on a control is the control's; only one on the camera image or a hotspot casts.
bool cameraManager::tap_lands_on_camera_view(engine::Vec2 point) const {
    engine::Element* top = engine::Engine::current().hit_test(point);
    for (engine::Element* e = top; e; e = e->parent())
        if (e == arWorld || e == cameraView)
            return true;
    return top == nullptr;
}

void cameraManager::late_update() {
    if (!m_ar)
        return;
    m_smooth->late_update();
    show_camera_image();
    place_hotspots();
}

// The frame of the latest AR result as the screen's background, converted only when a new one
// came.
void cameraManager::show_camera_image() {
    cv::Mat frame = m_ar->camera_image();
    if (frame.empty() || frame.data == m_shownFrame)
        return;
    m_shownFrame = frame.data;
    m_frameWidth = frame.cols;
    m_frameHeight = frame.rows;
    m_look.add(frame);
    auto& images = engine::Engine::current().images();
    if (!m_cameraImage)
        m_cameraImage = images.create_buffer();
    // The part of the image that covers the view, scaled the way the hotspots are projected;
    // the rest is cut off rather than leaving bars.
    const engine::Rect view = view_rect();
    const auto map = mapping();
    cv::Rect shown(int(std::floor((view.x - map.offset_x) / map.scale)),
                   int(std::floor((view.y - map.offset_y) / map.scale)), int(std::ceil(view.w / map.scale)),
                   int(std::ceil(view.h / map.scale)));
    shown &= cv::Rect(0, 0, frame.cols, frame.rows);
    if (shown.empty())
        return;
    images.update_buffer(m_cameraImage, camera::to_pixels(frame(shown)));
    cameraView->picture->buffer = m_cameraImage;
    cameraView->quad =
        engine::Quad{{map.to_screen(shown.x, shown.y), map.to_screen(shown.br().x, shown.y),
                      map.to_screen(shown.br().x, shown.br().y), map.to_screen(shown.x, shown.br().y)}};
}

camera::Lens cameraManager::lens() const {
    auto in = ar::Intrinsics::for_frame({m_frameWidth, m_frameHeight});
    return {in.fx, in.fy, in.cx, in.cy};
}

engine::Rect cameraManager::view_rect() const {
    return cameraView->screen_rect();
}

camera::ViewMapping cameraManager::mapping() const {
    return camera::ViewMapping::fill(m_frameWidth, m_frameHeight, view_rect());
}

std::vector<std::optional<camera::Projected>> cameraManager::project_hotspots() const {
    auto view = mapping();
    engine::Vec2 corner = view.to_screen(0, 0), far = view.to_screen(m_frameWidth, m_frameHeight);
    const engine::Rect image =
        engine::Rect{corner.x, corner.y, far.x - corner.x, far.y - corner.y}.intersect(view_rect());
    const double now = engine::Engine::current().time();
    const bool playing = objAudioPlay && objAudioPlay->is_playing();
    std::vector<std::optional<camera::Projected>> out;
    for (const auto& h : m_hotspots) {
        std::optional<camera::Projected> p;
        auto world = m_elements->world_pose(h.target->element());
        if (world && h.element->active_in_tree())
            p = camera::project_hotspot(m_elements->camera_pose(), world->position, h.size_m, lens(), view);
        // A word outside the camera image is not seen, whatever the pose says.
        if (p && !image.contains(camera::centre(p->rect)))
            p.reset();
        if (p) {
            float grow = std::max(0.0f, kMinHotspotPx - p->rect.w);
            if (playing && h.target->target_name() == m_tappedTarget)
                grow += p->rect.w * kPulseGrowth *
                        float(0.5 - 0.5 * std::cos(2 * M_PI * kPulsesPerSecond * (now - m_tapped_s)));
            p->rect = {p->rect.x - grow / 2, p->rect.y - grow / 2, p->rect.w + grow, p->rect.h + grow};
        }
        out.push_back(p);
    }
    return out;
}

void cameraManager::place_hotspots() {
    auto projected = project_hotspots();
    engine::Rect origin = arWorld->screen_rect();
    const std::string& listening = m_recording && m_recording->recording() ? m_recording->target() : "";
    for (std::size_t i = 0; i < m_hotspots.size(); ++i) {
        if (!projected[i])
            continue;
        // The word being recorded shows a microphone where its speaker was.
        if (engine::Element* icon = m_hotspots[i].element->find("hotspotIcon"))
            icon->set_text(m_hotspots[i].target->target_name() == listening ? kMicrophoneIcon : kSpeakerIcon);
        const engine::Rect& r = projected[i]->rect;
        engine::Element& e = *m_hotspots[i].element;
        // The target element sits at the AR root's corner; its hotspot is placed in screen px,
        // and its parts are drawn and hit on the same square.
        e.position = {r.x - origin.x, r.y - origin.y};
        e.size = {r.w, r.h};
        engine::Quad q{{engine::Vec2{r.x, r.y}, {r.x + r.w, r.y}, {r.x + r.w, r.y + r.h}, {r.x, r.y + r.h}}};
        e.quad = q;
        for (auto& part : e.children()) {
            part->size = e.size;
            if (part->picture)
                part->quad = q;
            if (part->label)
                part->label->font_size = std::max(kMinSpeakerIconPx, kHotspotIconShare * r.h);
        }
    }
}

std::vector<cameraManager::ShownHotspot> cameraManager::visible_hotspots() const {
    std::vector<ShownHotspot> out;
    auto projected = project_hotspots();
    for (std::size_t i = 0; i < m_hotspots.size(); ++i)
        if (projected[i])
            out.push_back(
                {m_hotspots[i].target->target_name(), projected[i]->rect, m_hotspots[i].audio.audioPath});
    return out;
}

std::vector<engine::ScreenController::ScriptSpot> cameraManager::script_spots() const {
    std::vector<ScriptSpot> out;
    for (auto& h : visible_hotspots()) {
        const engine::Vec2 centre{h.rect.x + h.rect.w / 2, h.rect.y + h.rect.h / 2};
        std::string cover;
        if (!tap_lands_on_camera_view(centre))
            cover = engine::Engine::current().hit_test(centre)->name;
        out.push_back({h.target, h.rect, {{"audioPath", h.audioPath}}, cover});
    }
    return out;
}

std::optional<base::Result<void>> cameraManager::script_command(const std::string& verb,
                                                                const std::vector<std::string>& args) {
    if (verb != "camera" || args.size() != 1)
        return std::nullopt;
    if (!m_camera)
        return base::Error("the camera screen has no AR engine");
    auto choice = camera::choose_camera(args[0]);
    write("camera choice: " + choice.description);
    if (!choice.source || !m_camera->replace(std::move(choice.source)))
        return base::Error("cannot film with " + args[0] + ": " + choice.description);
    // A screen whose first camera could not be started starts with this one.
    if (!m_ar->start())
        return base::Error("cannot start the AR engine with " + args[0]);
    m_noCamera = false;
    write("camera: " + m_camera->describe());
    play_again();  // a source that had ended is replaced by one that plays
    return base::ok();
}

bool cameraManager::tap_at(engine::Vec2 point) {
    int hit = camera::nearest_hit(project_hotspots(), point);
    if (hit < 0)
        return false;
    const Hotspot& spot = m_hotspots[std::size_t(hit)];
    // Played at once rather than through a task, which would start a frame later.
    if (!spot.audio.audioPath.empty()) {
        play_sound(spot.audio.audioPath);
        m_tappedTarget = spot.target->target_name();
        m_tapped_s = engine::Engine::current().time();
        progress::count_heard(spot.bookId, spot.wordId);
    }
    return true;
}

bool cameraManager::long_press_at(engine::Vec2 point) {
    if (m_recording->recording())
        return false;
    int hit = camera::nearest_hit(project_hotspots(), point);
    if (hit < 0)
        return false;
    const Hotspot& spot = m_hotspots[std::size_t(hit)];
    return m_recording->record({text_of(spot.bookId), text_of(spot.wordId), spot.audio.audioPath},
                               spot.target->target_name());
}

// The engine's player reads the clip off the main thread and plays only the newest request, so
// the newest tap is heard whichever file is read first; a clip that cannot be read logs
// "Exception on Sound Play : " and plays nothing.
engine::Task<> cameraManager::audioClipPlay(std::string soundPath) {
    play_sound(soundPath);
    co_return;
}

void cameraManager::play_sound(const std::string& soundPath) {
    if (m_recording)
        m_recording->stop_pair();  // the word replaces the pair; its speaker pulses instead
    if (objAudioPlay->is_playing())
        objAudioPlay->stop();
    study::play_word(soundPath);
}

void cameraManager::on_pause(bool paused) {
    if (m_focus)
        m_focus->OnApplicationPause(paused);
}

// Handlers and components unregister from the AR engine before it goes, and with it the target
// sets of the visit.
void cameraManager::on_destroy() {
    *m_alive = false;
    m_recording.reset();  // the microphone closes with the screen
    m_wordHandlers.clear();
    m_pageHandlers.clear();
    m_hotspots.clear();
    m_smooth.reset();
    m_focus.reset();
    m_ar.reset();
    m_elements.reset();
}

// ---- controls

namespace {

// The unit `step` places away from the selected one in `all`; nothing at either end or when the
// selected unit is not among them.
std::shared_ptr<units> unit_beside(const std::vector<std::shared_ptr<units>>& all, int step) {
    auto it = std::find_if(all.begin(), all.end(), [](auto& u) { return u->id == VC::SELECTED_UNITS->id; });
    if (it == all.end() || !VC::SELECTED_UNITS->id)
        return nullptr;
    auto i = std::distance(all.begin(), it) + step;
    if (i < 0 || i >= std::ssize(all))
        return nullptr;
    return all[std::size_t(i)];
}

}  // namespace

void cameraManager::PreviousBtnClick() {
    step_unit(-1, "Camera AR Previous : ");
}

void cameraManager::NextBtnClick() {
    step_unit(+1, "Camera AR Next : ");
}

void cameraManager::step_unit(int step, const char* error_prefix) {
    try {
        if (auto u = unit_beside(allUnits, step)) {
            VC::PREVIOUS_SELECTED_UNITS = VC::SELECTED_UNITS;
            VC::SELECTED_UNITS = u;
            engine::settings().set_string(VC::SELECTED_UNITID_KEY, text_of(u->id));
            film_page_of(*u);
            setCameraTopHeaderInformation_LoadSelectedUnit();
        }
    } catch (const std::exception& e) {
        engine::log::error(error_prefix + std::string(e.what()));
    }
}

void cameraManager::film_page_of(const units& unit) {
    if (!m_camera)
        return;
    auto it = std::find_if(allUnits.begin(), allUnits.end(), [&](auto& u) { return u->id == unit.id; });
    const auto k = std::size_t(std::distance(allUnits.begin(), it));
    if (it == allUnits.end() || k >= dataSetBooks.size())
        return;
    for (const std::string& page : dataSetBooks[k]->target_names())
        if (m_camera->show(page))
            return;
}

void cameraManager::SelectUnitBtnClick() {
    VC::isFromCameraScene = true;
    engine::Engine::current().open_screen(VC::SCENE_AUDIOGUIDE);
}

void cameraManager::HandleLoadAudioGuide() {
    VC::isFromCameraScene = false;
    engine::Engine::current().open_screen(has_id(*VC::SELECTED_UNITS) ? VC::SCENE_AUDIOWORD
                                                                      : VC::SCENE_AUDIOGUIDE);
}

void cameraManager::HandleLoadAbout() {
    VC::isFromCameraScene = false;
    engine::Engine::current().open_screen(VC::SCENE_ABOUT);
}

// The picture is decoded off the main thread before the panel opens; one that does not decode
// leaves the panel hidden.
void cameraManager::showCameraInfo() {
    std::error_code ec;
    if (infoImagePath.empty() || !std::filesystem::is_regular_file(infoImagePath, ec))
        return;
    screen().tasks().spawn(show_info_picture(infoImagePath));
}

engine::Task<> cameraManager::show_info_picture(std::string path) {
    // Decoded once, by the picture table on its threads, which then draws it: the panel shows
    // once it is in.
    engine::Images& images = engine::Engine::current().images();
    const engine::ImageId id = images.file(path);
    images.pixels(id);  // asks for it
    co_await engine::until([&images, id] { return !images.decoding(id); });
    if (!images.ready(id)) {
        engine::log::warn("Info picture : " + path + " does not decode");
        co_return;
    }
    engine::Vec2 area = infoImage->size;
    auto fitted = engine::fit_picture(images.size(id), area);
    infoImage->size = fitted;
    if (!infoImage->picture)
        infoImage->picture.emplace();
    infoImage->picture->image = path;
    infoImagePanel->active = true;
}

void cameraManager::InfoCrossBtnClick() {
    infoImagePanel->active = false;
}
