#include "app/store/prepare.h"

#include <exception>

#include "app/core/vellixConstants.h"
#include "app/store/DataService.h"
#include "engine/log.h"

namespace store {

std::optional<std::string> prepare_database() {
    try {
        DataService first(vellixConstants::DATABASE_AR);
        return std::nullopt;
    } catch (const std::exception& e) {
        engine::log::write(std::string("Database bootstrap failed: ") + e.what());
        return std::string(e.what());
    }
}

}  // namespace store
