// The element tree in memory that tests and tools give the tracker (ar/tracker.h).
#include "ar/tracker.h"

namespace ar {

ElementId MemoryElements::create_element(std::string_view name) {
    // Parent 0 stands for no parent, so destroy_element(0) would take every such element with its
    // subtree.
    return add_child(0, name);
}

ElementId MemoryElements::add_child(ElementId parent, std::string_view name) {
    // Ids count up and are not reused after a destroy; the parent is not checked to exist.
    ElementId id = m_next++;
    elements[id] = Element{std::string(name), parent, true, {}};
    return id;
}

void MemoryElements::destroy_element(ElementId id) {
    // Children are gathered first, since the recursion erases from the map this loop walks. With 2
    // under 1 and 3 under 2, destroying 1 erases 3, 2, then 1.
    std::vector<ElementId> children;
    for (auto& [child, e] : elements)
        if (e.parent == id)
            children.push_back(child);
    for (ElementId c : children)
        destroy_element(c);
    elements.erase(id);
}

std::string MemoryElements::name(ElementId id) const {
    auto it = elements.find(id);
    return it == elements.end() ? std::string() : it->second.name;
}

void MemoryElements::rename(ElementId id, std::string_view name) {
    if (auto it = elements.find(id); it != elements.end())
        it->second.name = name;
}

void MemoryElements::remove_preview_geometry(ElementId id) {
    if (auto it = elements.find(id); it != elements.end())
        it->second.preview_geometry = false;
}

// Stored as given, in world terms: children keep their own poses, and an unknown id is ignored.
void MemoryElements::set_element_pose(ElementId id, const Pose& world) {
    if (auto it = elements.find(id); it != elements.end())
        it->second.pose = world;
}

}  // namespace ar
