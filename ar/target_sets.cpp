// The target sets of a tracker and their tracking components (ar/tracker.h): loading a set,
// activating it, and the handlers that hear a target's status. Main thread, as every call of
// the tracker.
#include <algorithm>

#include "ar/log.h"
#include "ar/tracker.h"

namespace ar {

// ---- TrackingComponent

void TrackingComponent::register_handler(TrackingHandler* handler) {
    // A null handler or a destroyed component is passed over silently, so the caller gets no sign
    // that nothing was registered.
    if (!handler || m_destroyed)
        return;
    // A second registration adds no second entry, yet the call below still runs, so the handler
    // hears the current status again.
    if (std::find(m_handlers.begin(), m_handlers.end(), handler) == m_handlers.end())
        m_handlers.push_back(handler);
    // A handler that joins late learns the current status at once, as a change from NoPose, even
    // if that status is NoPose too.
    handler->on_status_changed(Status::NoPose, m_status);
}

void TrackingComponent::unregister_handler(TrackingHandler* handler) {
    std::erase(m_handlers, handler);
}

// ---- DataSet and ObjectTracker

bool DataSet::exists(const std::filesystem::path& xml) {
    return database_exists(xml);
}

// A set loads once; a refused file is logged and leaves the targets and the engine's components
// untouched, because both are filled only after the database has decoded.
bool DataSet::load(const std::filesystem::path& xml) {
    if (loaded()) {
        log("target set: already loaded, refusing " + xml.string());
        return false;
    }
    auto r = load_database(xml);
    if (!r) {
        log("target set: refused " + xml.string() + ": " + r.error());
        return false;
    }
    m_targets = r->targets;
    // Components are made here, one per target, and not at activation. Each keeps a plain pointer
    // back to this set.
    for (const auto& t : m_targets) {
        auto c = std::make_shared<TrackingComponent>();
        c->m_target = t;
        c->m_set = this;
        c->m_element = m_engine.m_elements.create_element(kDefaultElementName);
        m_engine.m_components.push_back(std::move(c));
    }
    return true;
}

bool DataSet::contains(std::string_view target_name) const {
    return std::any_of(m_targets.begin(), m_targets.end(),
                       [&](const TargetPtr& t) { return t->name == target_name; });
}

std::vector<std::string> DataSet::target_names() const {
    std::vector<std::string> names;
    for (const auto& t : m_targets)
        names.push_back(t->name);
    return names;
}

DataSet* ObjectTracker::create_data_set() {
    m_engine.m_sets.push_back(std::unique_ptr<DataSet>(new DataSet(m_engine)));
    return m_engine.m_sets.back().get();
}

bool ObjectTracker::activate_data_set(DataSet* set) {
    // Also refuses a set that is already active or belongs to another engine, so the index below
    // is rebuilt only for a real change.
    if (!set || !set->loaded() || set->m_active || &set->m_engine != &m_engine)
        return false;
    set->m_active = true;
    m_engine.rebuild_index();
    return true;
}

bool ObjectTracker::deactivate_data_set(DataSet* set) {
    if (!set || !set->m_active)
        return false;
    set->m_active = false;
    m_engine.rebuild_index();
    return true;
}

}  // namespace ar
