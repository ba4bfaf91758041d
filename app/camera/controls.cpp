// The buttons of the camera screen: stepping to the previous or next unit, the audio guide as a
// unit chooser, the bottom bar, the book's info picture, and playing an ended video again.
#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "app/camera/cameraManager.h"
#include "app/core/vellixConstants.h"
#include "engine/log.h"
#include "engine/settings.h"

using VC = vellixConstants;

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
            m_hold.hold(pages_in_view());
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
    camera::carried_hold() = {text_of(VC::SELECTED_BOOK->id), pages_in_view()};
    VC::isFromCameraScene = true;
    engine::Engine::current().open_screen(VC::SCENE_AUDIOGUIDE);
}

void cameraManager::HandleLoadAudioGuide() {
    VC::isFromCameraScene = false;
    engine::Engine::current().open_screen(VC::SELECTED_UNITS->id.has_value() ? VC::SCENE_AUDIOWORD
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
    if (infoImagePath.empty() || !std::filesystem::is_regular_file(infoImagePath, ec)) {
        release_camera();
        return;
    }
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
        release_camera();
        co_return;
    }
    engine::Vec2 area = infoImage->size;
    auto fitted = engine::fit_picture(images.size(id), area);
    infoImage->size = fitted;
    // Centred where the screen puts it, whatever its shape.
    infoImage->position = {m_infoArea.x + (m_infoArea.w - fitted.x) / 2,
                           m_infoArea.y + (m_infoArea.h - fitted.y) / 2};
    if (!infoImage->picture)
        infoImage->picture.emplace();
    infoImage->picture->image = path;
    infoImagePanel->active = true;
}

void cameraManager::InfoCrossBtnClick() {
    infoImagePanel->active = false;
    release_camera();
}

void cameraManager::release_camera() {
    if (m_cameraHeld)
        start_camera();
}

void cameraManager::play_again() {
    if (m_ar && m_ar->play_again())
        m_hint->found_at(engine::Engine::current().time());
    update_hint();
}
