/*
 * Turns the exceptions of a short-lived DataService, whose constructor does the install, into a
 * Result, and holds the progress value that the unpacking updates.
 */
#include "app/store/prepare.h"

#include <exception>

#include "app/core/vellixConstants.h"
#include "app/store/DataService.h"
#include "engine/log.h"

namespace store {

std::atomic<float>& install_progress() {
    static std::atomic<float> progress{0};
    return progress;
}

base::Result<void> prepare_database() {
    // Otherwise a repeated run would start at the fraction the last one reached.
    install_progress() = 0;
    try {
        DataService first(vellixConstants::DATABASE_AR);
        return base::ok();
    } catch (const std::exception& e) {
        engine::log::write(std::string("Database bootstrap failed: ") + e.what());
        return base::Error(e.what());
    }
}

}  // namespace store
