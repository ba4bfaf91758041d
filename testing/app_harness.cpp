/*
 * Puts the app's process-wide state back between tests and supplies small helpers for tests that
 * drive an engine. The reset overwrites the static fields first, then the state that other modules
 * keep behind their own functions, and installs the caller's folders and settings last. The
 * helpers keep no state of their own.
 */
#include "testing/app_harness.h"

#include "app/camera/cameraManager.h"
#include "app/catalogue/networkReachability.h"
#include "app/core/vellixConstants.h"
#include "app/core/version.h"
#include "app/progress/progress.h"
#include "app/store/DataService.h"
#include "app/study/recordings.h"
#include "build_info.h"
#include "engine/paths.h"
#include "engine/settings.h"

namespace testkit {

void reset_app_state(const AppFolders& folders) {
    using C = vellixConstants;
    C::configure(KAVUNI_SERVER_URL);
    // New empty objects, not cleared old ones: a pointer that a test kept no longer leads to what
    // the app uses.
    C::SELECTED_BOOK = std::make_shared<books>();
    C::SELECTED_UNITS = std::make_shared<units>();
    C::PREVIOUS_SELECTED_UNITS = std::make_shared<units>();
    C::SELECTED_WORD = std::make_shared<words>();
    C::TOTAL_UNITS = 0;
    C::CURRENT_UNIT_INDEX = -1;
    C::WORD_UPDATE_IDS.clear();
    C::UNIT_UPDATE_IDS.clear();
    C::isFromCameraScene = false;
    C::SELECTED_BOOK_DOWNLOADCOUNT = 0;
    C::SELECTED_BOOK_DOWNLOADCOMPLETE_COUNT = 0;
    C::SELECTED_BOOK_IS_DOWNLOAD = false;
    C::isAppStart = true;
    C::isCurrentlyUpdatingData = false;

    set_installed_app_version(KAVUNI_VERSION);
    networkReachability::setProbeUrl("");
    camera::camera_setup() = {};
    camera::carried_hold() = {};
    study::clear_recording_listeners();
    (void)DataService::take_repair_notice();
    progress::reset_run_state();

    // With the default argument both paths become empty, so no earlier test's folder stays
    // installed.
    engine::paths() = engine::Paths{folders.data, folders.package};
    engine::install_settings(folders.settings_file.empty() ? engine::Settings()
                                                           : engine::Settings(folders.settings_file));
}

std::filesystem::path built_package() {
    return std::filesystem::path(KAVUNI_BINARY_DIR) / "package";
}

engine::Engine::ControllerFactory stub_screen() {
    return [] { return std::make_unique<engine::ScreenController>(); };
}

std::vector<engine::Element*> live_elements(const engine::Engine& engine, const std::string& name) {
    std::vector<engine::Element*> out;
    for (auto* e : engine.find_active(name)) {
        // An element can be active and already marked for destruction: of two matches with one
        // marked, one is returned.
        if (!e->pending_destroy()) {
            out.push_back(e);
        }
    }
    return out;
}

}  // namespace testkit
