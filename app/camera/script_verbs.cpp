// What the script runner sees of the camera screen and the verb it adds: the shown hotspots for
// `tap-hotspot N` and `dump`, and `camera SPEC`, which films with another source.
#include "app/camera/cameraManager.h"
#include "app/camera/camera_source.h"
#include "engine/log.h"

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

base::Result<cameraManager::Taken> cameraManager::script_command(const std::string& verb,
                                                                 const std::vector<std::string>& args) {
    if (verb != "camera" || args.size() != 1)
        return Taken::No;
    if (!m_camera)
        return base::Error("the camera screen has no AR engine");
    auto choice = camera::choose_camera(args[0]);
    engine::log::write("camera choice: " + choice.description);
    if (!choice.source || !m_camera->replace(std::move(choice.source)))
        return base::Error("cannot film with " + args[0] + ": " + choice.description);
    // A screen whose first camera could not be started (or is held for the info picture)
    // starts with this one.
    m_cameraHeld = false;
    if (!m_ar->start())
        return base::Error("cannot start the AR engine with " + args[0]);
    m_hint->set_no_camera(false);
    engine::log::write("camera: " + m_camera->describe());
    play_again();  // a source that had ended is replaced by one that plays
    return Taken::Yes;
}
